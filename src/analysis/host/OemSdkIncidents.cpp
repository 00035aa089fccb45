// OemSdkIncidents: begin and end of reported incidents, and the platform's parking-violation state.
#include "analysis/host/OemSdkIncidents.h"

#include <cstring>
#include <memory>
#include <string>

#include "analysis/host/OemSdkContext.h"
#include "camera/VuroEventManager.h"
#include "core/IncidentVocabulary.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"

namespace {

constexpr const char* kSourceFile = "OEM_SDK";
// Serves both as the alarm type looked for and as the name of the event sent to the platform.
constexpr const char* kParkingViolation = "ParkingViolation";

// Turns a null attribute value into an empty string, because strcmp and assignment to a
// std::string must not be given null.
const char* Text(const char* value) { return value != nullptr ? value : ""; }

// Type and lane together identify an alarm. Position is left out, so two incidents of one type on
// one lane count as a single alarm.
bool SameIncident(const OemAlarm& alarm, const char* type, int laneId) {
  return alarm.laneId == laneId && alarm.type == type;
}

}  // namespace

// Walks Lanes, Lane, Incidents, Incident. Whatever is absent on that path means not inhibited, so
// without a configuration every incident is reported.
bool OemSdkIncidents::IsIncidentInhibited(IXML_Node* configuration, const char* type, int laneId) {
  if (configuration == nullptr || type == nullptr) return false;
  IXML_Node* lanes = configuration->GetChildByName("Lanes");
  if (lanes == nullptr) return false;
  for (int i = 0; i < lanes->GetNbChilds(); ++i) {
    IXML_Node* lane = lanes->GetChild(i);
    if (std::strcmp(Text(lane->GetNameRef()), "Lane") != 0) continue;
    const int id = lane->GetAttributeInt("LaneId");
    // Lane 100 is skipped even when laneId is 100, so its incidents are never inhibited.
    if (id == 100 || id != laneId) continue;
    IXML_Node* incidents = lane->GetChildByName("Incidents");
    // Goes on instead of returning, since a later "Lane" element may carry the same id.
    if (incidents == nullptr) continue;
    for (int j = 0; j < incidents->GetNbChilds(); ++j) {
      IXML_Node* incident = incidents->GetChild(j);
      if (std::strcmp(Text(incident->GetNameRef()), "Incident") != 0) continue;
      if (std::strcmp(Text(incident->GetAttributeStringRef("IncType")), type) != 0) continue;
      // Only the exact text "True" inhibits; "true" or "1" does not, and the search then goes on
      // to later entries.
      if (std::strcmp(Text(incident->GetAttributeStringRef("InhibitInc")), "True") == 0) return true;
    }
  }
  return false;
}

void OemSdkIncidents::SendEnd(const OemSdkContext* context, const OemAlarm& alarm) {
  context->SendIncidentEnd(alarm);
  LogEvent(kSourceFile, 1, "system", alarm.laneId, "OEM", LogTypeAlarm, 1006,
           "Type=[%s] LaneId=[%d] %s=[%s] %s=[%s] %s=[%s] PtzPreset=[%s]", alarm.type.c_str(), alarm.laneId,
           "timestampEvt", alarm.timestampEvt.c_str(), "timestampStart", alarm.timestampStart.c_str(),
           "timestampEnd", alarm.timestampEnd.c_str(), alarm.ptzPreset.c_str());
}

void OemSdkIncidents::Reconcile(OemSdkContext* context, const unsigned char* frame, const char* stamp) {
  // The list lives for this one call: the unique_ptr frees it through DeleteXMLNode once
  // ReconcileList has returned.
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> list(CreateXMLNode("ListAlarms", nullptr), DeleteXMLNode);
  // Without a list nothing is known about this frame: ending every alarm on it would be wrong.
  if (!list) return;
  context->host.ListAlarms(list.get());
  ReconcileList(context, list.get(), frame, stamp);
}

void OemSdkIncidents::ReconcileList(OemSdkContext* context, IXML_Node* list, const unsigned char* frame,
                                    const char* stamp) {
  if (context == nullptr || list == nullptr || stamp == nullptr) return;
  const int count = list->GetNbChilds();

  // Alarms that go on, and those that end.
  for (auto it = context->alarms.begin(); it != context->alarms.end();) {
    // User alarms are not looked up in the analyzer's list, so its silence does not end them.
    // Their end stamp simply follows the current frame.
    if (it->type == "USER") {
      it->timestampEnd = stamp;
      ++it;
      continue;
    }
    bool listed = false;
    for (int i = 0; i < count && !listed; ++i) {
      IXML_Node* incident = list->GetChild(i);
      const char* type = Text(incident->GetAttributeStringRef("type"));
      const int lane = incident->GetAttributeInt("LaneId");
      // An inhibited incident counts as not listed, so inhibiting a type while its alarm is active
      // ends that alarm at the next reconciliation.
      listed = SameIncident(*it, type, lane) && !IsIncidentInhibited(context->configuration, type, lane);
    }
    if (listed) {
      ++it;
      continue;
    }
    // The end stamp is still that of the last frame that listed the incident, because only the
    // second loop refreshes it. Listed in frames 1 to 3 and gone in frame 4, the alarm ends with
    // the stamp of frame 3.
    SendEnd(context, *it);
    it = context->alarms.erase(it);
  }

  // New incidents begin; known ones are refreshed.
  for (int i = 0; i < count; ++i) {
    IXML_Node* incident = list->GetChild(i);
    const char* type = Text(incident->GetAttributeStringRef("type"));
    const int lane = incident->GetAttributeInt("LaneId");
    // Must agree with the test in the first loop; otherwise an inhibited incident would begin and
    // end again on alternate passes.
    if (IsIncidentInhibited(context->configuration, type, lane)) continue;
    bool known = false;
    for (OemAlarm& alarm : context->alarms) {
      if (!SameIncident(alarm, type, lane)) continue;
      alarm.timestampEnd = stamp;
      known = true;
    }
    if (known) continue;
    OemAlarm alarm;
    alarm.type = type;
    alarm.timestampEvt = Text(incident->GetAttributeStringRef("timestamp"));
    alarm.timestampStart = stamp;
    alarm.timestampEnd = stamp;
    alarm.pos = Text(incident->GetAttributeStringRef("pos"));
    alarm.x = incident->GetAttributeInt("x");
    alarm.y = incident->GetAttributeInt("y");
    alarm.laneId = lane;
    alarm.ptzPreset = context->presetName;
    // Sent before the push_back below, which moves the alarm's contents away. Once stored, a
    // second entry with the same type and lane in this list is found as known and sends no second
    // begin.
    context->SendIncidentBegin(alarm, frame);
    LogEvent(kSourceFile, 1, "system", lane, "OEM", LogTypeAlarm, 1005,
             "Type=[%s] LaneId=[%d] %s=[%s] %s=[%s] PtzPreset=[%s]", type, lane, "timestampEvt",
             alarm.timestampEvt.c_str(), "timestampStart", stamp, alarm.ptzPreset.c_str());
    context->alarms.push_back(std::move(alarm));
  }

  // Runs after both loops, so the state reflects this frame's endings and beginnings together.
  PublishAlarmPlatformEvent(context, context->alarms);
}

void OemSdkIncidents::EndAll(OemSdkContext* context) {
  // SendEnd reads each alarm, so the list is cleared only after the loop.
  for (const OemAlarm& alarm : context->alarms) SendEnd(context, alarm);
  context->alarms.clear();
}

void OemSdkIncidents::PublishAlarmPlatformEvent(const OemSdkContext* context, const std::list<OemAlarm>& alarms) {
  int active = 0;
  int lane = -1;
  char when[32] = "";
  std::string preset;
  for (const OemAlarm& alarm : alarms) {
    // The loop does not stop at a match, so the last one wins: violations on lanes 2 and 5, in
    // that order, publish active 1 with lane 5. With none, the event carries 0, lane -1 and empty
    // texts.
    if (alarm.type != kParkingViolation) continue;
    active = 1;
    lane = alarm.laneId;
    FormatUtcStamp(alarm.timestampEvt.c_str(), when, sizeof when);
    preset = alarm.ptzPreset;
  }
  VuroEventManager* events = context->device.events;
  if (events != nullptr) events->SendEvent(kParkingViolation, active, lane, when, preset.c_str());
}
