/*
 * Connects each parameter to its store through a getter and a setter lambda given to the table
 * base. The lens type module has no parameters, so it reports a bare header and ignores whatever
 * is set.
 */
#include "core/UnregisteredConfigModules.h"

#include <cstring>

#include "core/ConfigProfile.h"
#include "core/RuntimeSettings.h"

ConfigModuleLensType::ConfigModuleLensType() : ConfigModule("lenstype", "System", true) {}

IXML_Node* ConfigModuleLensType::ToXml(bool) { return BuildHeader(); }

void ConfigModuleLensType::SetParam(const char*, IXML_Node*) {}

ConfigModuleProfile::ConfigModuleProfile() : TableConfigModule("profile", "Profile") {
  SetRestartNeeded(true);
  // Only the exact text "incoming" stores 1; anything else, "Incoming" included, stores 0 and
  // reads back as "outgoing".
  AddString(
      "traffic_direction", "outgoing", 1, [this] { return std::string(TrafficDirectionName(direction_.load())); },
      [this](const std::string& text) { direction_.store(std::strcmp(text.c_str(), "incoming") == 0 ? 1 : 0); }, 0,
      Fixed({"outgoing", "incoming"}));
}

ConfigModuleSequence::ConfigModuleSequence() : TableConfigModule("videoclip", "VideoClip") {
  AddBool(
      "AutomaticVideoClipUpload", false, 2, [] { return RuntimeSettings::Global().GetAutomaticVideoClipUpload(); },
      [](bool on) { RuntimeSettings::Global().SetAutomaticVideoClipUpload(on); });
}
