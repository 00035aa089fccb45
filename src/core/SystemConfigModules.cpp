/*
 * Fills the parameter tables of the "System" modules. The constructors only add entries; the
 * getters and setters given to them run later, when the table base writes a module or sets a
 * parameter, and reach the live object at that moment. Since they capture the targets or the
 * manager by reference, those objects must outlive the modules. The numbers of an integer or float
 * entry are default, minimum, maximum and level, in that order. Two modules go beyond their table
 * when a value changes: "axevent" declares its events again and "triggers" passes a threshold on
 * to the status Tags.
 */
#include "core/SystemConfigModules.h"

#include <strings.h>

#include <climits>
#include <memory>

#include "core/AlarmRule.h"
#include "core/ConfigManager.h"
#include "core/ConfigTargets.h"
#include "core/DeviceID.h"
#include "core/FailsafeManager.h"
#include "core/IAlarmSource.h"
#include "core/RuntimeSettings.h"
#include "foundation/Logger.h"

ConfigModuleFailsafe::ConfigModuleFailsafe(ConfigTargets& targets) : TableConfigModule("failsafe", "System") {
  FailsafeManager* failsafe = FailsafeManager::GetInstance();
  // The default is read once, here, while the threshold itself is asked for at each write.
  AddFloat(
      "LowFPS_Threshold", failsafe->GetDefaultLowFpsThreshold(), 1.0f, 10.0f, 2,
      [failsafe] { return failsafe->GetLowFpsThreshold(); }, [failsafe](float v) { failsafe->SetLowFpsThreshold(v); });
  AddBool(
      "ConsiderOutOfPresetAsFailSafe", true, 2, [&targets] { return targets.Ptz().GetOutOfPresetAsFailsafe(); },
      [&targets](bool on) { targets.Ptz().SetOutOfPresetAsFailsafe(on); });
}

ConfigModuleImage::ConfigModuleImage(ConfigTargets& targets) : TableConfigModule("image", "System") {
  // Must stay in the constructor body: the base constructor has just cleared the flag.
  SetRestartNeeded(true);
  // The choices are a callback, so each write lists the view areas enabled at that time.
  AddString(
      "ViewArea", "", 1, [] { return RuntimeSettings::Global().GetViewArea(); },
      [](const std::string& name) { RuntimeSettings::Global().SetViewArea(name); },
      RuntimeSettings::kMaxViewAreaLength, [&targets] { return targets.ViewAreas().GetEnabledViewAreaNames(); });
}

// The new view area is only saved: the camera channel is chosen at start.
void ConfigModuleImage::SetFromXml(IXML_Node*, IXML_Node*) {}

ConfigModuleWatchdog::ConfigModuleWatchdog(ConfigTargets& targets) : TableConfigModule("watchdog", "System") {
  // Bounded by the RAM of the device; while that is unknown, by the largest figure a value can hold.
  AddIntDynamicMax(
      "MinRequiredFreeMem_MB", 20, 0,
      [&targets] {
        DeviceID* identity = targets.GetDeviceID();
        int total = identity ? identity->GetTotalMemoryMB() : 0;
        // A maximum of 0 would leave 0 as the only value in range. With 512 MB known the range is
        // 0 to 512; with no identity, or a total of 0, it is 0 to INT_MAX.
        return total > 0 ? total : INT_MAX;
      },
      2, [] { return RuntimeSettings::Global().GetMinRequiredFreeMemMB(); },
      [](int v) { RuntimeSettings::Global().SetMinRequiredFreeMemMB(v); });
}

ConfigModuleLog::ConfigModuleLog(ConfigManager& manager) : TableConfigModule("log", "System") {
  AddInt(
      "statusPeriodSec", 900, 1, 3600, 2, [] { return RuntimeSettings::Global().GetStatusPeriodSec(); },
      [](int v) { RuntimeSettings::Global().SetStatusPeriodSec(v); });
  AddInt(
      "logLevel", 1, 0, 10, 2, [] { return Logger::GetInstance()->GetVerbosity(); },
      [](int v) { Logger::GetInstance()->SetVerbosity(v); });
  // Only the size can be configured; the second argument is 10 at every change.
  AddInt(
      "maxLogSizeMB", 10, 1, 1024, 2, [] { return Logger::GetInstance()->GetMaxSizeMB(); },
      [](int v) { Logger::GetInstance()->SetMaxSize(v, 10); });
  // The hours belong to the configuration manager, not to the logger, hence the captured manager.
  AddInt(
      "AdvanceLogDurationHrs", 24, 4, 24, 2, [&manager] { return manager.GetLogLevelResetHours(); },
      [&manager](int v) { manager.SetLogLevelResetHours(v); });
}

ConfigModuleStream::ConfigModuleStream() : TableConfigModule("stream", "System") {
  AddBool(
      "draw_OSD", true, 1, [] { return RuntimeSettings::Global().GetDrawOSD(); },
      [](bool on) { RuntimeSettings::Global().SetDrawOSD(on); });
}

ConfigModulePTZ::ConfigModulePTZ(ConfigTargets& targets) : TableConfigModule("PTZ", "System") {
  // Pan and tilt take fractions and zoom whole numbers, hence the two entry types.
  AddFloat(
      "PresetTolerance_Pan", 1.0f, 0.0f, 360.0f, 2, [&targets] { return targets.Ptz().GetPanTolerance(); },
      [&targets](float v) { targets.Ptz().SetPanTolerance(v); });
  AddFloat(
      "PresetTolerance_Tilt", 1.0f, 0.0f, 360.0f, 2, [&targets] { return targets.Ptz().GetTiltTolerance(); },
      [&targets](float v) { targets.Ptz().SetTiltTolerance(v); });
  AddInt(
      "PresetTolerance_Zoom", 1, 0, 9999, 2, [&targets] { return targets.Ptz().GetZoomTolerance(); },
      [&targets](int v) { targets.Ptz().SetZoomTolerance(v); });
}

ConfigModuleAXEvent::ConfigModuleAXEvent(ConfigTargets& targets)
    : TableConfigModule("axevent", "System"), targets_(targets) {
  // The key is what the platform events are asked for, the prefix what the parameter names start
  // with. They differ for LaneId, whose parameters are LaneID_KeyEnable and LaneID_KeyType.
  static const struct {
    const char* key;
    const char* prefix;
  } kKeys[] = {{"PTZPreset", "PTZPreset"}, {"LaneId", "LaneID"}, {"StartDateTimeUTC", "StartDateTimeUTC"}};
  for (const auto& k : kKeys) {
    // The lambdas copy this pointer; it points to a string literal, so it stays valid after the
    // loop.
    const char* key = k.key;
    std::string prefix = k.prefix;
    // The joined name is a temporary that lives until the call ends, which is enough because
    // AddBool copies it into its entry.
    AddBool(
        (prefix + "_KeyEnable").c_str(), false, 2, [&targets, key] { return targets.PlatformEvents().GetKeyEnabled(key); },
        [&targets, key](bool on) { targets.PlatformEvents().SetKeyEnabled(key, on); });
    AddString(
        (prefix + "_KeyType").c_str(), "Data", 2,
        [&targets, key] { return std::string(targets.PlatformEvents().GetKeyType(key) == 2 ? "Source" : "Data"); },
        [&targets, key](const std::string& text) {
          // The comparison ignores case and any other text counts as "Data": "source" gives 2,
          // "Data" or an empty text gives 1. The getter mirrors this by writing every type but 2
          // as "Data".
          targets.PlatformEvents().SetKeyType(key, strcasecmp(text.c_str(), "Source") == 0 ? 2 : 1);
        },
        0, Fixed({"Data", "Source"}));
  }
}

// Declaring here and not in the setters lets changes to several of the six parameters (three keys,
// two each) share one declaration. The node is not looked at, and the result is true in every
// case.
bool ConfigModuleAXEvent::ApplyChanges(IXML_Node*) {
  targets_.PlatformEvents().Redeclare();
  return true;
}

ConfigModuleBackUp::ConfigModuleBackUp(ConfigTargets& targets) : TableConfigModule("backUp", "System") {
  // Each setter changes one field of the backup settings.
  auto get = [&targets] { return targets.Backup().GetBackupSettings(); };
  // Reads the whole settings, edits that copy and writes it back, so the fields that edit leaves
  // alone go back as they were read.
  auto change = [&targets](const std::function<void(BackupSettings&)>& edit) {
    BackupSettings settings = targets.Backup().GetBackupSettings();
    edit(settings);
    targets.Backup().SetBackupSettings(settings);
  };
  // The helpers are locals of this constructor, so the entries must capture them by value; a
  // reference would dangle once it returns.
  AddBool(
      "AutoBk_Enable", false, 2, [get] { return get().autoEnable; },
      [change](bool on) { change([on](BackupSettings& s) { s.autoEnable = on; }); });
  // A minute of the day: 24 * 60 - 1 = 1439 is the last one, and 06:30 is 390.
  AddInt(
      "AutoBk_CreateTimeUTC", 0, 0, 1439, 2, [get] { return get().autoMinuteUtc; },
      [change](int v) { change([v](BackupSettings& s) { s.autoMinuteUtc = v; }); });
  AddInt(
      "AutoBk_StabilityPeriodSec", 3600, 60, 100000, 2, [get] { return get().autoMinAgeSec; },
      [change](int v) { change([v](BackupSettings& s) { s.autoMinAgeSec = v; }); });
  AddInt(
      "ManualBk_MaxBackupFiles", 10, 1, 20, 2, [get] { return get().manualMaxFiles; },
      [change](int v) { change([v](BackupSettings& s) { s.manualMaxFiles = v; }); });
}

ConfigModuleTriggers::ConfigModuleTriggers(ConfigTargets& targets)
    : TableConfigModule("triggers", "System"), targets_(targets) {
  using Member = IAlarmSource* TriggerSources::*;
  // A member pointer names a slot of TriggerSources without reading it, so a source may be put
  // there after this module was built.
  static const struct {
    const char* var;
    Member source;
    int def;
  } kTriggers[] = {{"CPU_Load", &TriggerSources::cpuLoad, 80},
                   {"RAM_Occupation", &TriggerSources::ramOccupation, 90},
                   {"NAND_Occupation", &TriggerSources::nandOccupation, 80},
                   {"SD_Occupation", &TriggerSources::sdOccupation, 80}};
  for (const auto& t : kTriggers) {
    // Until its source exists the module keeps the threshold itself.
    auto held = std::make_shared<int>(t.def);
    Member member = t.source;
    // Getter and setter share one int through the pointer; with a plain int captured by value the
    // setter's write would not reach the getter. They also hold this, so the module must stay at
    // its address.
    AddInt(
        t.var, t.def, 0, 100, 2,
        [this, member, held] {
          IAlarmSource* source = targets_.GetTriggerSources().*member;
          return source ? source->GetRuleIntValue(0, *held) : *held;
        },
        [this, member, held](int v) {
          *held = v;
          // With no source yet, setting 75 ends in held alone, and the getter then returns 75 from
          // there.
          SetThreshold(targets_.GetTriggerSources().*member, v);
        });
  }
}

// Changes the source's rule 0, the same one the getter reads, and then the trigger of the Tag that
// bears the source's name. Both steps are needed: without the second the Tag would keep showing
// the old threshold.
void ConfigModuleTriggers::SetThreshold(IAlarmSource* source, int value) {
  if (!source) return;
  source->SetRuleIntValue(0, value);
  targets_.StatusTriggers().UpdateTagTrigger(source->GetName(), ALARM_WARNING, ALARM_GREATERTHAN, value);
}

// The minimum of 1 keeps a configured size of 0 from reaching SetFifoSize.
ConfigModuleIncident::ConfigModuleIncident(ConfigTargets& targets) : TableConfigModule("incident", "System") {
  AddInt(
      "IncidentFifoSize", 100, 1, 1000, 1, [&targets] { return targets.Incidents().GetFifoSize(); },
      [&targets](int v) { targets.Incidents().SetFifoSize(v); });
}
