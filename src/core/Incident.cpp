/*
 * Turns an analysis event element into an owned record, and the record back into an "Incident"
 * element. FromEvent fills the fields from attributes and derives the category from the type;
 * ToXml writes them out and converts the compact stamps to ISO on the way. Matching an end event
 * to its start rests on IsSameIncident, so the fields it compares must stay as they were read.
 * Nothing here locks: a record that threads share needs its holder's mutex.
 */
#include "core/Incident.h"

#include <strings.h>

#include <cstring>

#include "core/IncidentVocabulary.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

// A std::string may not be built from null, so a missing attribute becomes "" here.
std::string Text(IXML_Node* node, const char* name) {
  const char* value = node->GetAttributeStringRef(name);
  return value ? value : "";
}

// The element is added even for an empty text, which is passed as null.
void AddText(IXML_Node* parent, const char* name, const std::string& text) {
  parent->AddChild(CreateXMLNode(name, text.empty() ? nullptr : text.c_str()));
}

}  // namespace

// The ISO form takes 24 characters and its terminator, so 32 bytes hold it.
std::string IsoStamp(const std::string& compact) {
  char buffer[32];
  FormatUtcStamp(compact.c_str(), buffer, sizeof buffer);
  return buffer;
}

namespace Vexo {

// ptzPreset_ and image_ start empty, so ToXml of the copy leaves both elements out.
Incident::Incident(const Incident& other, int width, int height)
    : type_(other.type_),
      eventStamp_(other.eventStamp_),
      startStamp_(other.startStamp_),
      stopStamp_(other.stopStamp_),
      category_(other.category_),
      sequenceName_(other.sequenceName_),
      begin_(other.begin_),
      x_(other.x_),
      y_(other.y_),
      lane_(other.lane_),
      pos_(other.pos_),
      width_(width),
      height_(height) {}

// A null event still gives a record, with its size set and the other fields at their defaults.
Incident* Incident::FromEvent(IXML_Node* event, int width, int height) {
  Incident* incident = new Incident(width, height);
  if (!event) return incident;
  incident->type_ = Text(event, "type");
  if (event->GetAttributeStringRef("timestampEnd")) incident->stopStamp_ = Text(event, "timestampEnd");
  const char* kind = event->GetAttributeStringRef("Event");
  // Only the exact lower-case "begin" counts; a missing or different "Event" reads as an end.
  incident->begin_ = kind && std::strcmp(kind, "begin") == 0;
  incident->x_ = event->GetAttributeInt("x");
  incident->y_ = event->GetAttributeInt("y");
  incident->lane_ = event->GetAttributeInt("LaneId");
  incident->pos_ = event->GetAttributeFloat("pos");
  incident->eventStamp_ = Text(event, "timestampEvt");
  incident->startStamp_ = Text(event, "timestampStart");
  incident->ptzPreset_ = Text(event, "PtzPreset");
  incident->image_ = Text(event, "Base64JPEGImage");
  incident->SetCategoryFromType(incident->type_.c_str());
  return incident;
}

IXML_Node* Incident::ToXml(bool includeImage) const {
  IXML_Node* node = CreateXMLNode("Incident", nullptr);
  if (!node) return nullptr;
  AddText(node, "IncType", GetPublicTypeName());
  AddText(node, "LaneId", std::to_string(lane_));
  AddText(node, "IncCategory", category_);
  AddText(node, "StartDateTimeUtc", IsoStamp(startStamp_));
  if (!stopStamp_.empty()) AddText(node, "StopDateTimeUtc", IsoStamp(stopStamp_));
  AddText(node, "EventDateTimeUtc", IsoStamp(eventStamp_));
  if (!sequenceName_.empty()) AddText(node, "SeqName", sequenceName_);
  AddText(node, "Width", std::to_string(width_));
  AddText(node, "Height", std::to_string(height_));
  // The vertical position goes out as Line and the horizontal one as Column.
  AddText(node, "Line", std::to_string(y_));
  AddText(node, "Column", std::to_string(x_));
  if (!ptzPreset_.empty()) AddText(node, "PtzPreset", ptzPreset_);
  if (includeImage && !image_.empty()) AddText(node, "Base64JPEGImage", image_);
  return node;
}

const char* Incident::GetPublicTypeName() const { return IncidentPublicTypeName(type_.c_str()); }

int Incident::GetTypeCode() const { return IncidentTypeCodeFromName(type_.c_str()); }

int Incident::GetCategoryCode() const {
  if (category_ == "Record") return 1;
  if (category_ == "Aid") return 2;
  return 0;
}

void Incident::SetCategoryFromType(const char* type) {
  if (!type) return;
  if (strcasecmp(type, "USER") == 0) {
    category_ = "Record";
    return;
  }
  static const char* const kAid[] = {"STOP_F",     "STOP_CNG", "CAMERA_MOVING",  "DEBRIS",    "PEDESTRIAN",
                                     "SLOW_VEH",   "SLOW_DOWN", "LOS_VISIBILITY", "WRONG_WAY", "DEP_VITESSE"};
  for (const char* aid : kAid) {
    if (strcasecmp(type, aid) == 0) category_ = "Aid";
  }
}

// The stop stamp is left out because an end event may carry one that its start lacks. Comparing
// pos as bytes makes a NaN equal to the same NaN, while 0.0 and -0.0 differ.
bool Incident::IsSameIncident(const Incident& other) const {
  return x_ == other.x_ && y_ == other.y_ && lane_ == other.lane_ && type_ == other.type_ &&
         eventStamp_ == other.eventStamp_ && startStamp_ == other.startStamp_ &&
         std::memcmp(&pos_, &other.pos_, sizeof pos_) == 0;
}

}  // namespace Vexo
