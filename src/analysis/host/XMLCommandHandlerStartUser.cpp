/*
 * Opens the user alarm by sending its begin message and adding a "USER" entry to the instance's
 * active alarms. The userAlarm flag guards against a second one, and the StopUser handler later
 * clears the flag and looks the entry up by its type.
 */
#include "analysis/host/XMLCommandHandlerStartUser.h"

#include "analysis/host/XMLCommandContext.h"
#include "analysis/host/XMLCommandReply.h"
#include "core/IncidentManager.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"

namespace {

constexpr const char* kSourceFile = "XMLCommandHandlerStartUser";
constexpr int kUserLane = 100;

}  // namespace

XMLCommandHandler* CreateXMLCommandHandlerStartUser() { return new XMLCommandHandlerStartUser(); }

int XMLCommandHandlerStartUser::Execute(XMLCommandContext* context) {
  OemSdkContext* instance = context->instance;
  LogEvent(kSourceFile, 5, "system", -1, "OEM", LogTypeEvent, 0, "%s", "Start User");
  if (instance->userAlarm) return 0;
  // The request runs in its asker's scope: that client's incidents waiting to be written are judged.
  IncidentManager* incidents = instance->device.incidents;
  // Tested before the flag is set, so a refused request leaves the way open for a later one.
  if (incidents != nullptr && incidents->RefusesUserAlarmOf(LogClientScope::Current())) {
    XMLCommandReply::SendError(context);
    return 0;
  }
  instance->userAlarm = true;

  OemAlarm alarm;
  alarm.type = "USER";
  // All three stamps start equal to this frame's stamp; StopUser overwrites the end stamp when it
  // closes the alarm.
  alarm.timestampEvt = context->stamp;
  alarm.timestampStart = context->stamp;
  alarm.timestampEnd = context->stamp;
  // A user alarm has no place in the image, so text position and coordinates hold -1.
  alarm.pos = "-1.0";
  alarm.x = -1;
  alarm.y = -1;
  alarm.laneId = kUserLane;
  alarm.ptzPreset = instance->presetName;
  instance->SendIncidentBegin(alarm, context->frame);
  LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeAlarm, 1005,
           "Type=[USER] Source=[%s] %s=[%s] %s=[%s] PtzPreset=[%s]", XMLCommandReply::RequestSource(context),
           "timestampEvt", context->stamp, "timestampStart", context->stamp, instance->presetName.c_str());
  const int before = static_cast<int>(instance->alarms.size());
  // StopUser finds the alarm only through this list, so the entry must stay in step with the flag.
  instance->alarms.push_back(alarm);
  LogEvent(kSourceFile, 5, "system", -1, "OEM", LogTypeEvent, 0, "{1} >> %d {2} >> %d", before,
           static_cast<int>(instance->alarms.size()));
  return 0;
}
