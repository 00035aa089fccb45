/*
 * Turns a client's mask request into either an immediate change of the analyzer or a file kept for
 * a later preset. Execute first settles a target preset number from the file name, the preset name
 * or the current preset, then compares it with the current number to choose ApplyNow or
 * StoreForPreset. Both helpers answer the client themselves, through Refuse on failure, and return
 * whether the mask was accepted. Only an accepted mask reaches the last steps, which update the
 * preset state, the preset snapshot and the view area failsafe.
 */
#include "analysis/host/XMLCommandHandlerMask.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "analysis/host/MaskFiles.h"
#include "analysis/host/MaskValidator.h"
#include "analysis/host/XMLCommandContext.h"
#include "analysis/host/XMLCommandReply.h"
#include "camera/PTZPresetManager.h"
#include "camera/ViewAreaManager.h"
#include "foundation/ByteBuffer.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"

namespace {

constexpr const char* kSourceFile = "XMLCommandHandlerMask";
constexpr int kSnapshotRate = 30;


// Logs the refusal and answers the requester with "Error"; nothing else changes.
__attribute__((format(printf, 2, 3))) void Refuse(XMLCommandContext* context, const char* format, ...) {
  // Longer texts are cut to 511 characters plus the terminator, so a long client name cannot
  // overrun the buffer.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes through "%s" because it can hold client input, whose percent signs must
  // not be read as format directives.
  LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeError, 631, "%s", text);
  XMLCommandReply::SendError(context);
}

// The mask becomes the analyzer's at once; clients get the new configuration between "Starting" and "Running".
bool ApplyNow(XMLCommandContext* context, IXML_Node* mask) {
  OemSdkContext* instance = context->instance;
  ImageProc& host = instance->host;
  std::string reason;
  // This comes before any state message, so a rejected mask leaves clients without a "Starting"
  // that no "Running" would follow.
  if (!host.ApplyMask(mask, context->imageInfo, &reason)) {
    Refuse(context, "Invalid mask - %s", reason.c_str());
    return false;
  }
  instance->SendState(OemSdkContext::kStateStarting);
  // The configuration is read back from the analyzer after ApplyMask instead of reusing the
  // request's node, which belongs to the request tree.
  instance->ReplaceConfiguration(host.LoadMask());
  instance->DropOsdLanes();
  LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeEvent, 631,
           "Updated mask parameters - Source=[%s] Maskname=[%s] NumLanes=[%d]", XMLCommandReply::RequestSource(context),
           host.GetMaskName().c_str(), host.GetLaneCount());
  // The reply gets its own LoadMask call; the tree handed to ReplaceConfiguration above is not
  // used again here.
  XMLCommandReply::SendChild(context, host.LoadMask(), false);
  instance->SendStateWithMeasures(OemSdkContext::kStateRunning);
  instance->DropLiveTrees();
  return true;
}

// The mask waits as "masque<target>.xml.tmp" until the camera reaches that preset.
bool StoreForPreset(XMLCommandContext* context, IXML_Node* mask, int target) {
  OemSdkContext* instance = context->instance;
  std::string reason;
  // ApplyMask is not called on this path, so the mask is checked here against the instance's frame
  // size before anything is written.
  if (!MaskValidator::Check(mask, instance->width, instance->height, &reason)) {
    Refuse(context, "Invalid mask - %s", reason.c_str());
    return false;
  }
  const char* folder = GetLocalDataDir();
  char* text = mask->XmlToString();
  // With folder "/data" and target 3 this gives "/data/masque3.xml.tmp". A null folder still
  // yields a path for the log text, but the next line then skips the write.
  const std::string path = std::string(folder != nullptr ? folder : "") + "/masque" + std::to_string(target) + ".xml.tmp";
  const bool written = folder != nullptr && text != nullptr && MaskFiles::WriteTextReplacing(path, text);
  // Released before the result is tested, so the success and failure paths both free the buffer.
  DeleteXMLBuffer(text);
  if (!written) {
    Refuse(context, "Cannot write mask file - %s", path.c_str());
    return false;
  }
  XMLCommandReply::SendStatus(context, "Success", false);
  return true;
}

}  // namespace

XMLCommandHandler* CreateXMLCommandHandlerMask() { return new XMLCommandHandlerMask(); }

int XMLCommandHandlerMask::Execute(XMLCommandContext* context) {
  OemSdkContext* instance = context->instance;
  IXML_Node* mask = XMLCommandReply::Command(context);
  const char* fileName = XMLCommandReply::NonEmpty(context->request, "filename");
  const char* presetName = XMLCommandReply::NonEmpty(context->request, "presetname");
  const OemSdkDevice& device = instance->device;
  PTZPresetManager* presets = device.presets;

  // Client names select a preset only; the file written is always that preset's own.
  const int current = presets != nullptr ? presets->GetCurrentPresetNumber() : instance->presetNumber;
  // Without names the mask is for the current preset. Without a preset manager both name branches
  // refuse, so target stays equal to current and the mask is applied at once.
  int target = current;
  // The file name wins when both names are given; presetname is then not looked at.
  if (fileName != nullptr) {
    if (presets == nullptr || !presets->PresetFromMaskFileName(fileName)) {
      Refuse(context, "Invalid mask filename parameter - %s", fileName);
      return 0;
    }
    target = presets->PresetNumberFromMaskFileName(fileName);
  } else if (presetName != nullptr) {
    PTZPreset preset;
    if (presets == nullptr || !presets->GetPresetList()->FindByName(presetName, &preset)) {
      Refuse(context, "Invalid PTZ Preset name parameter - %s", presetName);
      return 0;
    }
    target = preset.number;
  }

  const bool now = target == current;
  // On false the helper has already answered with the error, so preset state, snapshot and
  // failsafe stay untouched.
  if (!(now ? ApplyNow(context, mask) : StoreForPreset(context, mask, target))) return 0;

  if (presets != nullptr) {
    presets->UpdatePresetState(target, true);
    // The frame shows the current preset: it is no snapshot of another one.
    ByteBuffer jpeg;
    if (now && instance->EncodeFrameJpeg(context->frame, kSnapshotRate, instance->width, instance->height, &jpeg)) {
      presets->SaveSnapshot(target, &jpeg);
    }
  }
  ViewAreaManager* viewAreas = device.viewAreas;
  // Done for stored masks as well as applied ones; the second argument passes on whether bit 2 is
  // set.
  if (viewAreas != nullptr && viewAreas->TestStateBit(1) != 0) {
    viewAreas->SetViewAreaFailsafe(false, viewAreas->TestStateBit(2) != 0);
  }
  return 0;
}
