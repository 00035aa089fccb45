// Incident capture.
#include "datapush/DataPushObjectIncident.h"

#include <cstdlib>
#include <cstring>

#include "core/IncidentVocabulary.h"
#include "datapush/DataPushChannel.h"
#include "datapush/DataPushImageAttach.h"
#include "datapush/DataPushMngr.h"
#include "datapush/DataPushRecords.h"
#include "foundation/IXML_Node.h"

namespace {

std::string Attribute(IXML_Node* element, const char* name) {
  const char* value = element->GetAttributeStringRef(name);
  return value != nullptr ? value : "";
}

std::string Stamp(IXML_Node* element, const char* name) {
  char text[32];
  FormatUtcStamp(Attribute(element, name).c_str(), text, sizeof text);
  return text;
}

}  // namespace

int DataPushObjectIncident::OnEvent(int code, IXML_Node* message) {
  if (message == nullptr) return 0;
  if (code == kPushImage) return AttachRequestedImage(channel_, &imageRequested_, message);
  if (code != kPushIncident) return 0;
  IncidentFields f;
  const std::string type = Attribute(message, "type");
  if (type.empty()) return 0;
  f.lane = message->GetAttributeInt("LaneId");
  f.type = IncidentTypeCodeFromName(type.c_str());
  if (f.type < 0) f.type = 0;
  f.begin = Attribute(message, "Event") == "begin";
  const std::string category = Attribute(message, "category");
  f.category = category == "Record" ? 1 : category == "Aid" ? 2 : 0;
  f.column = message->GetAttributeInt("x");
  f.line = message->GetAttributeInt("y");
  f.position = std::strtof(Attribute(message, "pos").c_str(), nullptr);
  f.eventTime = Stamp(message, "timestampEvt");
  f.startTime = Stamp(message, "timestampStart");
  if (!f.begin) f.stopTime = Stamp(message, "timestampEnd");
  f.deviceName = manager_ != nullptr ? manager_->GetDeviceName() : std::string();
  f.preset = Attribute(message, "PtzPreset");
  const std::vector<uint8_t> record = EncodeIncidentRecord(f);
  RecordTime time;
  const bool stored = channel_->Buffer().StoreRecord(record.data(), record.size(), nullptr, 0, &time);
  if (stored && channel_->GetSettings().includeImage && manager_ != nullptr) {
    imageRequested_.store(true);
    manager_->RequestCurrentImage();
  }
  return stored ? 1 : 0;
}
