/*
 * Finds one configuration tree and sends it back to the requester. Execute tries three sources in
 * a fixed order: the file name, then the preset name through PresetNumberOf, then the analyzer's
 * active mask. Each failing path leaves the configuration null, so a single test at the end
 * decides between the error reply and the configuration.
 */
#include "analysis/host/XMLCommandHandlerReqConfig.h"

#include <string>

#include "analysis/host/MaskFiles.h"
#include "analysis/host/XMLCommandContext.h"
#include "analysis/host/XMLCommandReply.h"
#include "camera/PTZPresetManager.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"

namespace {

constexpr const char* kSourceFile = "XMLCommandHandlerReqConfig";

// The preset's number, 0 when no preset has that name.
int PresetNumberOf(PTZPresetManager* presets, const char* presetName) {
  PTZPreset preset;
  // A missing preset manager counts as an unknown name, so the caller has one failure value to
  // test.
  if (presets == nullptr || !presets->GetPresetList()->FindByName(presetName, &preset)) return 0;
  return preset.number;
}

}  // namespace

XMLCommandHandler* CreateXMLCommandHandlerReqConfig() { return new XMLCommandHandlerReqConfig(); }

int XMLCommandHandlerReqConfig::Execute(XMLCommandContext* context) {
  IXML_Node* command = XMLCommandReply::Command(context);
  const char* fileName = XMLCommandReply::NonEmpty(command, "filename");
  const char* presetName = XMLCommandReply::NonEmpty(command, "presetname");
  ImageProc& host = context->instance->host;
  IXML_Node* configuration = nullptr;
  if (fileName != nullptr) {
    // Only a mask file of the data folder may be named; nothing else is ever opened for a client.
    if (!MaskFiles::IsMaskFileName(fileName)) {
      LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeError, 631, "Invalid mask filename parameter - %s",
               fileName);
    } else {
      configuration = host.LoadMaskByName(fileName);
      if (configuration == nullptr) {
        LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeError, 631, "Unreadable mask file - %s", fileName);
      }
    }
  } else if (presetName != nullptr) {
    const int number = PresetNumberOf(context->instance->device.presets, presetName);
    if (number <= 0) {
      LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeError, 631, "Invalid PTZ Preset name parameter - %s",
               presetName);
    } else {
      // Preset 7 is read from "masque7.xml", without the ".tmp" ending that the Mask handler gives
      // to waiting masks. A null result adds no log entry here but is still answered with an
      // error.
      configuration = host.LoadMaskByName(("masque" + std::to_string(number) + ".xml").c_str());
    }
  } else {
    configuration = host.LoadMask();
  }
  if (configuration == nullptr) {
    XMLCommandReply::SendError(context);
    return 0;
  }
  XMLCommandReply::SendChild(context, configuration, true);
  return 0;
}
