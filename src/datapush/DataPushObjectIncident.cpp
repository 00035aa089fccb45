// Incident capture.
#include "datapush/DataPushObjectIncident.h"

#include <strings.h>

#include <memory>

#include "core/Incident.h"
#include "core/IncidentVocabulary.h"
#include "datapush/DataPushChannel.h"
#include "datapush/DataPushImageAttach.h"
#include "datapush/DataPushMngr.h"
#include "datapush/DataPushRecords.h"
#include "foundation/IXML_Node.h"

namespace {

std::string Stamp(const std::string& compact) {
  char text[32];
  FormatUtcStamp(compact.c_str(), text, sizeof text);
  return text;
}

// The code whose name the readers print. Types that have a public name but no code of their own ("USER" is
// "User", "CAMERA_MOVING" is "CameraMove") take the code of that name, so their records do not go out nameless.
int PushTypeCode(const Vexo::Incident& incident) {
  const int code = incident.GetTypeCode();
  if (code >= 0) return code;
  const char* name = IncidentPublicTypeName(incident.GetType().c_str());
  for (int index = 0; name != nullptr && *name != '\0' && *IncidentTypeNameByIndex(index) != '\0'; ++index) {
    if (strcasecmp(IncidentTypeNameByIndex(index), name) == 0) return index;
  }
  return code;
}

}  // namespace

int DataPushObjectIncident::OnEvent(int code, IXML_Node* message) {
  if (message == nullptr) return 0;
  if (code == kPushImage) return AttachRequestedImage(channel_, &imageRequested_, message);
  if (code != kPushIncident) return 0;
  const char* type = message->GetAttributeStringRef("type");
  if (type == nullptr || *type == '\0') return 0;
  // The core's own record gives the type code and the category, so every consumer names an incident alike.
  std::unique_ptr<Vexo::Incident> incident(Vexo::Incident::FromEvent(message, -1, -1));
  if (!incident) return 0;
  IncidentFields f;
  f.lane = incident->GetLane();
  f.type = PushTypeCode(*incident);
  f.begin = incident->IsBegin();
  f.category = incident->GetCategoryCode();
  f.column = incident->GetX();
  f.line = incident->GetY();
  f.position = incident->GetPos();
  f.eventTime = Stamp(incident->GetEventStamp());
  f.startTime = Stamp(incident->GetStartStamp());
  if (!f.begin) f.stopTime = Stamp(incident->GetStopStamp());
  f.deviceName = manager_ != nullptr ? manager_->GetDeviceName() : std::string();
  f.preset = incident->GetPtzPreset();
  const std::vector<uint8_t> record = EncodeIncidentRecord(f);
  RecordTime time;
  const bool stored = channel_->Buffer().StoreRecord(record.data(), record.size(), nullptr, 0, &time);
  if (stored && channel_->GetSettings().includeImage && manager_ != nullptr) {
    imageRequested_.store(true);
    manager_->RequestCurrentImage();
  }
  return stored ? 1 : 0;
}
