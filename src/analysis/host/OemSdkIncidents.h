// Turns the analyzer's incident list of each frame into "Incident" begin and end messages, keeps the instance's
// active alarms in step with it and publishes the parking-violation state to the camera platform.
#pragma once

#include <list>

#include "analysis/host/OemAlarm.h"

class IXML_Node;
class OemSdkContext;

class OemSdkIncidents {
 public:
  // One frame's reconciliation: ends what the analyzer no longer lists (or the mask now inhibits), begins what
  // is new, refreshes the end stamps of the rest, then publishes the platform state.
  static void Reconcile(OemSdkContext* context, const unsigned char* frame, const char* stamp);
  // The same on a given "ListAlarms" element (one "Incident" child per current incident), which stays the
  // caller's.
  static void ReconcileList(OemSdkContext* context, IXML_Node* list, const unsigned char* frame, const char* stamp);
  // Ends every active alarm with its stored stamps (the instance goes away); the list is left empty.
  static void EndAll(OemSdkContext* context);
  // True when the configuration's lane laneId has an "Incidents" entry of exactly this "IncType" with
  // "InhibitInc" "True".
  static bool IsIncidentInhibited(IXML_Node* configuration, const char* type, int laneId);
  // The "ParkingViolation" platform state: active with the last such alarm's lane, stamp and preset, else
  // inactive. The platform event manager sends only a change.
  static void PublishAlarmPlatformEvent(const OemSdkContext* context, const std::list<OemAlarm>& alarms);
  // Sends the end message of one alarm and logs it (code 1006).
  static void SendEnd(const OemSdkContext* context, const OemAlarm& alarm);
};
