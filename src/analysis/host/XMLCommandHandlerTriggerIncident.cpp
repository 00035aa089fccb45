/*
 * Feeds a simulated incident to the analyzer as ordinary measures on the requested lane. Execute
 * translates the type name into a code and, when the code is known, passes it and an optional
 * duration to AddMeasure.
 */
#include "analysis/host/XMLCommandHandlerTriggerIncident.h"

#include <memory>

#include "analysis/host/XMLCommandContext.h"
#include "analysis/host/XMLCommandReply.h"
#include "core/IncidentVocabulary.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "imaging/ICMesure.h"

namespace {

constexpr int kAggregationLast = 0;
constexpr int kCategorySys = 4;

void AddMeasure(ImageProc& host, int laneId, const char* type, int value) {
  // The measure is owned here and destroyed on return, after the host has been given its raw
  // pointer.
  std::unique_ptr<MesuresDll::CMesure> measure(
      CreateCMesure(laneId, -1, type, nullptr, 0, kAggregationLast, kCategorySys, static_cast<float>(value)));
  host.AddSimulatedMeasure(measure.get());
}

}  // namespace

XMLCommandHandler* CreateXMLCommandHandlerTriggerIncident() { return new XMLCommandHandlerTriggerIncident(); }

int XMLCommandHandlerTriggerIncident::Execute(XMLCommandContext* context) {
  IXML_Node* command = XMLCommandReply::Command(context);
  const char* typeText = command != nullptr ? command->GetAttributeStringRef("IncType") : nullptr;
  const char* type = typeText != nullptr ? typeText : "";
  const int laneId = command != nullptr ? command->GetAttributeInt("LaneId") : 0;
  const bool hasDuration = command != nullptr && command->GetAttributeStringRef("DurationSec") != nullptr;
  // Looking for the attribute first separates a missing duration, kept as -1, from an explicit 0.
  const int duration = hasDuration ? command->GetAttributeInt("DurationSec") : -1;
  const int code = IncidentTypeCodeFromName(type);
  if (code != -1) {
    ImageProc& host = context->instance->host;
    AddMeasure(host, laneId, "siminctype", code);
    // A duration of 15 adds "simlensec" 15.0 beside the type code, and 0 is added as well. A
    // negative value given by the client counts as no duration.
    if (duration >= 0) AddMeasure(host, laneId, "simlensec", duration);
  }
  LogEvent("XMLCommandHandlerTriggerIncident", 1, "system", -1, "OEM", LogTypeEvent, 1008,
           "Source=[%s] IncType=[%s] LaneID=[%d] DurationSec=[%d]", XMLCommandReply::RequestSource(context), type,
           laneId, duration);
  return 0;
}
