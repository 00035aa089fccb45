// Measure capture.
#include "datapush/DataPushObjectMeasure.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "datapush/DataPushChannel.h"
#include "datapush/DataPushImageAttach.h"
#include "datapush/DataPushMngr.h"
#include "datapush/DataPushRecords.h"
#include "foundation/IXML_Node.h"

namespace {

// Turns one usable measures element of an analysis message into a single record, a header followed
// by its lane entries, and stores it in the channel's buffer. OnEvent matches the message code
// with the channel's data type, and CaptureMeasures then picks the element by name, period and
// time stamp. After a successful store it may raise imageRequested_ and ask the manager for an
// image, whose answer returns through OnEvent.
constexpr int kMeasureType = 3;
constexpr int kIndividualMeasureType = 4;

// Attribute order of a lane entry; C4, C5 and speedM read -1 when missing, the others 0.
const char* const kLaneAttributes[11] = {"Id", "C1", "C2", "C3", "C4", "C5", "Speed", "Occupancy", "Headway",
                                         "LOS", "speedM"};

// A present attribute is read as a leading decimal number: "12.7" gives 12, and text without a
// leading number gives 0, even for the three whose missing value is -1.
int32_t LaneValue(IXML_Node* lane, size_t index) {
  const char* text = lane->GetAttributeStringRef(kLaneAttributes[index]);
  if (text == nullptr) return index == 4 || index == 5 || index == 10 ? -1 : 0;
  return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

// An element without a name matches nothing; the comparison is case-sensitive.
bool NameIs(IXML_Node* element, const char* name) {
  const char* own = element->GetNameRef();
  return own != nullptr && std::strcmp(own, name) == 0;
}

// "YYYYMMDDhhmmss..." as "YYYY-MM-DDThh:mm:ss.000"; the caller has checked the length.
std::string MeasureTime(const std::string& stamp) {
  // Digits after the seconds are dropped: "20240131120509123" becomes "2024-01-31T12:05:09.000".
  const std::string s = stamp.substr(0, 14);
  return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + "T" + s.substr(8, 2) + ":" +
         s.substr(10, 2) + ":" + s.substr(12, 2) + ".000";
}

}  // namespace

// Image answers are handled before the data type is looked at. Message codes and data types are
// numbered apart (code 2 goes with type 3, code 3 with type 4), so they must be compared through
// their own constants.
int DataPushObjectMeasure::OnEvent(int code, IXML_Node* message) {
  if (message == nullptr) return 0;
  if (code == kPushImage) return AttachRequestedImage(channel_, &imageRequested_, message);
  const int type = channel_->GetSettings().dataType;
  if (code == kPushMeasure && type == kMeasureType) return CaptureMeasures(message, false) ? 1 : 0;
  if (code == kPushIndividualMeasure && type == kIndividualMeasureType) return CaptureMeasures(message, true) ? 1 : 0;
  return 0;
}

// Looks only at the message's first child as the list, and its name must fit the mode. Elements
// with another name, period or an unusable stamp are passed over; the first one that fits ends the
// walk, even when its store fails, so a message gives at most one record.
bool DataPushObjectMeasure::CaptureMeasures(IXML_Node* message, bool individual) {
  IXML_Node* list = message->GetChild(0);
  if (list == nullptr) return false;
  if (individual ? !NameIs(list, "IndividualMeasure")
                 : !NameIs(list, "AgregatedList") && !NameIs(list, "AgregatedListLocalTime")) {
    return false;
  }
  // One copy serves the whole call, so the period test and the image choice rest on the same
  // settings.
  const DataPushChannelSettings settings = channel_->GetSettings();
  const char* preset = list->GetAttributeStringRef("PtzPreset");
  for (int i = 0; i < list->GetNbChilds(); ++i) {
    IXML_Node* measures = list->GetChild(i);
    if (!NameIs(measures, "AgregatedMeasures")) continue;
    const int period = measures->GetAttributeInt("Period");
    // With periodSec 60 only elements of Period 60 are taken, and their header carries 60000 ms.
    // Individual measures must have Period 0, and the channel's period plays no part.
    if (individual ? period != 0 : period != settings.periodSec) continue;
    const char* stamp = measures->GetAttributeStringRef("timestamp");
    // A stamp too short for a date, or with an unknown time ('X' in its ninth place), is not a measure time.
    if (stamp == nullptr || std::strlen(stamp) < 14 || stamp[8] == 'X') continue;

    MeasureFields header;
    header.time = MeasureTime(stamp);
    header.deviceName = manager_ != nullptr ? manager_->GetDeviceName() : std::string();
    header.preset = preset != nullptr ? preset : "";
    header.periodMs = individual ? 0 : period * 1000;
    header.los = measures->GetAttributeInt("LOS");
    header.failsafe = measures->GetAttributeInt("Failsafe");
    std::vector<std::vector<uint8_t>> entries;
    // Other children are neither stored nor counted. An element without lanes still gives a
    // record, with a header and a lane count of 0.
    for (int l = 0; l < measures->GetNbChilds(); ++l) {
      IXML_Node* lane = measures->GetChild(l);
      if (!NameIs(lane, "Lane")) continue;
      MeasureLane entry;
      for (size_t v = 0; v < 11; ++v) entry.values[v] = LaneValue(lane, v);
      entries.push_back(EncodeMeasureLane(entry));
    }
    // Stored whole in one write: the sender never finds a header without its lanes.
    std::vector<uint8_t> record = EncodeMeasureHeader(header, static_cast<int32_t>(entries.size()));
    // Entries follow the header in message order, as DecodeMeasureRecord expects.
    for (const std::vector<uint8_t>& entry : entries) record.insert(record.end(), entry.begin(), entry.end());
    RecordTime time;
    if (!channel_->Buffer().StoreRecord(record.data(), record.size(), nullptr, 0, &time)) return false;
    if (settings.includeImage && manager_ != nullptr) {
      // Set before asking, so that a quick answer is not taken for an unrequested image.
      imageRequested_.store(true);
      manager_->RequestCurrentImage();
    }
    return true;
  }
  return false;
}
