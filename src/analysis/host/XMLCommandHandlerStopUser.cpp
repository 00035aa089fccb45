/*
 * Closes the alarm that StartUser opened, using the same userAlarm flag and the "USER" entry in
 * the instance's alarms. The entry gets its end stamp, is sent and logged, and is then erased, in
 * that order because both the message and the log read it.
 */
#include "analysis/host/XMLCommandHandlerStopUser.h"

#include "analysis/host/XMLCommandContext.h"
#include "analysis/host/XMLCommandReply.h"
#include "foundation/LogEvent.h"

namespace {

constexpr const char* kSourceFile = "XMLCommandHandlerStopUser";


}  // namespace

XMLCommandHandler* CreateXMLCommandHandlerStopUser() { return new XMLCommandHandlerStopUser(); }

int XMLCommandHandlerStopUser::Execute(XMLCommandContext* context) {
  OemSdkContext* instance = context->instance;
  LogEvent(kSourceFile, 5, "system", -1, "OEM", LogTypeEvent, 0, "%s", "Stop User");
  if (!instance->userAlarm) return 0;
  LogEvent(kSourceFile, 5, "system", -1, "OEM", LogTypeEvent, 0, "#1 >> %d", static_cast<int>(instance->alarms.size()));
  // Cleared before the search, so a new user alarm can be opened even if the list holds no "USER"
  // entry.
  instance->userAlarm = false;
  for (auto it = instance->alarms.begin(); it != instance->alarms.end(); ++it) {
    LogEvent(kSourceFile, 5, "system", -1, "OEM", LogTypeEvent, 0, "*iteAlarm)->_alarmType=%s", it->type.c_str());
    if (it->type != "USER") continue;
    it->timestampEnd = context->stamp;
    instance->SendIncidentEnd(*it);
    LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeAlarm, 1006,
             "Type=[USER] Source=[%s] %s=[%s] %s=[%s] %s=[%s] PtzPreset=[%s]", XMLCommandReply::RequestSource(context),
             "timestampEvt", it->timestampEvt.c_str(), "timestampStart", it->timestampStart.c_str(), "timestampEnd",
             it->timestampEnd.c_str(), it->ptzPreset.c_str());
    // Erasing invalidates the iterator, so the loop must end here; at most one entry is closed per
    // request.
    instance->alarms.erase(it);
    break;
  }
  return 0;
}
