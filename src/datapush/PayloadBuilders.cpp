// JSON and XML bodies of info, status and incident records.
#include "datapush/PayloadBuilders.h"

#include <cstdio>
#include <memory>

#include "core/IncidentVocabulary.h"
#include "datapush/DataPushRecords.h"
#include "datapush/JSONObject.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/StatusTags.h"

namespace {

constexpr int kEqual = 1;
constexpr int kGreaterThan = 2;
constexpr int kDifferent = 7;

// T is deduced from the argument and picks the JSONKeyValuePair constructor: an int32_t prints as
// a whole number, a float with one decimal, a bool as true or false. Texts held in a std::string
// go through AddText instead.
template <typename T>
void Add(JSONObject* object, const char* name, T value) {
  object->Add(std::unique_ptr<JSONElement>(new JSONKeyValuePair(name, value)));
}

// The constructor copies the escaped text into the element, so value need not outlive the call.
void AddText(JSONObject* object, const char* name, const std::string& value) {
  object->Add(std::unique_ptr<JSONElement>(new JSONKeyValuePair(name, value.c_str())));
}

// Adds the picture last and only when there is one, so a body without an image has no "picture"
// key. The image has to be added before GetLength is asked, or the reservation would miss the
// largest part. Whatever out held before is dropped.
void Finish(JSONObject* object, const std::string& image, std::string* out) {
  if (!image.empty()) object->Add(std::unique_ptr<JSONElement>(new JSONObjectImage(image)));
  out->clear();
  out->reserve(object->GetLength());
  object->ToString(out);
}

// Renders and frees the tree.
void Render(IXML_Node* root, std::string* out) {
  // The text is copied into out before its buffer is released, and a null text gives an empty
  // body. The root is gone afterwards, so a builder calls this last and must not touch any of its
  // nodes again.
  char* text = root->XmlToString();
  out->assign(text != nullptr ? text : "");
  DeleteXMLBuffer(text);
  DeleteXMLNode(root);
}

// An empty text is passed as null, so the element is still present but is created without a value,
// as with StopDateTimeUtc when the record has no stop time.
void Child(IXML_Node* parent, const char* name, const std::string& text) {
  parent->AddChild(CreateXMLNode(name, text.empty() ? nullptr : text.c_str()));
}

// The 64 bytes suffice for the one use here: the largest float printed with "%.3f" takes 39
// digits, a point, three decimals and perhaps a sign, 44 characters in all.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The root with its TagList, for the info and status bodies.
IXML_Node* TagListRoot(const char* name, IXML_Node** list) {
  // Hands back two pointers into one tree: the caller fills the list but renders and frees through
  // the root, which also covers the list.
  IXML_Node* root = CreateXMLNode(name, nullptr);
  *list = CreateXMLNode("TagList", nullptr);
  root->AddChild(*list);
  return root;
}

}  // namespace

// Returns false when the record does not decode, and out is then left as it was, since Finish is
// the first step to touch it. The other JSON builders work the same way.
bool BuildIncidentPayloadJson(const uint8_t* record, size_t size, const std::string& image,
                              const PayloadContext& /*context*/, std::string* out) {
  IncidentFields f;
  if (!DecodeIncidentRecord(record, size, &f)) return false;
  JSONObject object;
  AddText(&object, "EntityID", f.deviceName);
  AddText(&object, "IncType", IncidentTypeNameByIndex(f.type));
  Add(&object, "LaneId", f.lane);
  AddText(&object, "Event", f.begin ? "begin" : "end");
  AddText(&object, "IncCategory", IncidentCategoryName(f.category));
  AddText(&object, "StartDateTimeUtc", f.startTime);
  AddText(&object, "StopDateTimeUtc", f.stopTime);
  AddText(&object, "EventDateTimeUtc", f.eventTime);
  // The float constructor keeps one decimal, while the XML body prints three: 12.345 is sent as
  // 12.3 here and as 12.345 there.
  Add(&object, "pos", f.position);
  Add(&object, "Line", f.line);
  Add(&object, "Column", f.column);
  AddText(&object, "PtzPreset", f.preset);
  Finish(&object, image, out);
  return true;
}

bool BuildIncidentPayloadXml(const uint8_t* record, size_t size, const std::string& image,
                             const PayloadContext& /*context*/, std::string* out) {
  IncidentFields f;
  // Decoding comes before any node is created, so this early return has no tree to free. The other
  // XML builders keep this order too.
  if (!DecodeIncidentRecord(record, size, &f)) return false;
  IXML_Node* root = CreateXMLNode("Incident", nullptr);
  Child(root, "EntityID", f.deviceName);
  Child(root, "IncType", IncidentTypeNameByIndex(f.type));
  Child(root, "LaneId", std::to_string(f.lane));
  Child(root, "Event", f.begin ? "begin" : "end");
  Child(root, "IncCategory", IncidentCategoryName(f.category));
  Child(root, "StartDateTimeUtc", f.startTime);
  Child(root, "StopDateTimeUtc", f.stopTime);
  Child(root, "EventDateTimeUtc", f.eventTime);
  Child(root, "pos", Format("%.3f", f.position));
  Child(root, "Line", std::to_string(f.line));
  Child(root, "Column", std::to_string(f.column));
  Child(root, "PtzPreset", f.preset);
  if (!image.empty()) Child(root, "Image", image);
  Render(root, out);
  return true;
}

bool BuildInfoPayloadJson(const uint8_t* record, size_t size, const std::string& image,
                          const PayloadContext& /*context*/, std::string* out) {
  InfoFields f;
  if (!DecodeInfoRecord(record, size, &f)) return false;
  JSONObject object;
  AddText(&object, "EntityID", f.deviceName);
  AddText(&object, "DateTimeUtc", f.captureTime);
  // The camera name is kept in Latin-1; JSON texts are UTF-8.
  AddText(&object, "CameraName", Latin1ToUtf8(f.cameraName));
  AddText(&object, "FirmwareVersion", f.firmware);
  AddText(&object, "ProductName", f.product);
  AddText(&object, "ProductOption", f.options);
  AddText(&object, "ProductVersion", f.softwareVersion);
  AddText(&object, "CPU model", f.cpuModel);
  Add(&object, "Total RAM MB", f.ramMB);
  Add(&object, "Total NAND MB", f.freeFlashMB);
  Add(&object, "Total SD MB", f.freeSdMB);
  AddText(&object, "MacAddress", f.macAddress);
  Finish(&object, image, out);
  return true;
}

bool BuildInfoPayloadXml(const uint8_t* record, size_t size, const std::string& image,
                         const PayloadContext& /*context*/, std::string* out) {
  InfoFields f;
  if (!DecodeInfoRecord(record, size, &f)) return false;
  IXML_Node* list = nullptr;
  IXML_Node* root = TagListRoot("Info", &list);
  list->AddChild(CreateStringTagNoTrigger("EntityID", f.deviceName.c_str()));
  // The converted name is a temporary that lives until the end of this whole statement, so its
  // pointer stays valid during the call.
  list->AddChild(CreateStringTagNoTrigger("CameraName", Latin1ToUtf8(f.cameraName).c_str()));
  list->AddChild(CreateStringTagNoTrigger("FirmwareVersion", f.firmware.c_str()));
  list->AddChild(CreateStringTagNoTrigger("ProductName", f.product.c_str()));
  list->AddChild(CreateStringTagNoTrigger("ProductOption", f.options.c_str()));
  list->AddChild(CreateStringTagNoTrigger("ProductVersion", f.softwareVersion.c_str()));
  list->AddChild(CreateStringTagNoTrigger("CPU model", f.cpuModel.c_str()));
  // The three zeros stand where BuildStatusPayloadXml passes a comparison code and a reference
  // value for the tags that have a condition.
  list->AddChild(CreateIntTag("Total RAM MB", f.ramMB, 0, 0, 0));
  list->AddChild(CreateIntTag("Total NAND MB", f.freeFlashMB, 0, 0, 0));
  list->AddChild(CreateIntTag("Total SD MB", f.freeSdMB, 0, 0, 0));
  list->AddChild(CreateStringTagNoTrigger("MacAddress", f.macAddress.c_str()));
  if (!image.empty()) list->AddChild(CreateBase64Tag("Image", image.c_str()));
  Render(root, out);
  return true;
}

bool BuildStatusPayloadJson(const uint8_t* record, size_t size, const std::string& image,
                            const PayloadContext& /*context*/, std::string* out) {
  StatusFields f;
  if (!DecodeStatusRecord(record, size, &f)) return false;
  JSONObject object;
  AddText(&object, "EntityID", f.deviceName);
  AddText(&object, "DateTimeUtc", f.captureTime);
  Add(&object, "CameraInactiveError", f.cameraInactive);
  Add(&object, "CameraInit", f.cameraInit);
  Add(&object, "CPU Load %", f.cpuLoad);
  Add(&object, "CPU Max %", f.cpuMax);
  Add(&object, "RAM occupation %", f.ramPercent);
  Add(&object, "NAND occupation %", f.flashPercent);
  Add(&object, "SD occupation %", f.sdPercent);
  Add(&object, "NbVideoClip", f.clipCount);
  Add(&object, "NbLive", f.liveCount);
  Add(&object, "Fps", f.fps);
  Add(&object, "UpTimeHardwareSec", f.hardwareUptime);
  Add(&object, "UpTimeSoftwareSec", f.softwareUptime);
  Add(&object, "Failsafe", f.failsafe);
  AddText(&object, "LightMode", f.night ? "Night" : "Day");
  AddText(&object, "ActivePtzPreset", f.preset);
  AddText(&object, "PtzStatus", f.ptzState);
  Finish(&object, image, out);
  return true;
}

// The one builder that reads the context: its four thresholds go into the load and occupation tags
// as reference values. The JSON status body carries the bare values without them.
bool BuildStatusPayloadXml(const uint8_t* record, size_t size, const std::string& image,
                           const PayloadContext& context, std::string* out) {
  StatusFields f;
  if (!DecodeStatusRecord(record, size, &f)) return false;
  IXML_Node* list = nullptr;
  IXML_Node* root = TagListRoot("Status", &list);
  list->AddChild(CreateStringTagNoTrigger("EntityID", f.deviceName.c_str()));
  list->AddChild(CreateBoolTag("CameraInactiveError", f.cameraInactive, 2, kEqual, true));
  list->AddChild(CreateBoolTag("CameraInit", f.cameraInit, 1, kEqual, true));
  list->AddChild(CreateIntTag("CPU Load %", f.cpuLoad, 1, kGreaterThan, context.cpuLoadThreshold));
  list->AddChild(CreateIntTag("CPU Max %", f.cpuMax, 0, 0, 0));
  list->AddChild(CreateIntTag("RAM occupation %", f.ramPercent, 1, kGreaterThan, context.ramThreshold));
  list->AddChild(CreateIntTag("NAND occupation %", f.flashPercent, 1, kGreaterThan, context.nandThreshold));
  list->AddChild(CreateIntTag("SD occupation %", f.sdPercent, 1, kGreaterThan, context.sdThreshold));
  list->AddChild(CreateIntTag("NbVideoClip", f.clipCount, 0, 0, 0));
  list->AddChild(CreateIntTag("NbLive", f.liveCount, 0, 0, 0));
  list->AddChild(CreateFloatTag("Fps", f.fps, 0, 0, 0.0f));
  list->AddChild(CreateIntTag("UpTimeHardwareSec", f.hardwareUptime, 0, 0, 0));
  list->AddChild(CreateIntTag("UpTimeSoftwareSec", f.softwareUptime, 0, 0, 0));
  // The reference is a fixed 0 rather than a context threshold, because a failsafe mask of 0 means
  // no bit is set.
  list->AddChild(CreateIntTag("Failsafe", f.failsafe, 1, kGreaterThan, 0));
  list->AddChild(CreateStringTagNoTrigger("LightMode", f.night ? "Night" : "Day"));
  list->AddChild(CreateStringTagNoTrigger("ActivePtzPreset", f.preset.c_str()));
  list->AddChild(CreateStringTag("PtzStatus", f.ptzState.c_str(), 1, kDifferent, "OK"));
  if (!image.empty()) list->AddChild(CreateBase64Tag("Image", image.c_str()));
  Render(root, out);
  return true;
}

namespace {

// The order must match the eleven ints of a record's lane entry, because the measure builders use
// one index for both the name and the value. Index 0, the lane id, is written separately by each
// of them.
const char* const kMeasureNames[11] = {"Id", "C1", "C2", "C3", "C4", "C5", "Speed", "Occupancy", "Headway", "LOS",
                                       "speedM"};

}  // namespace

// Handles both kinds of measure and tells them apart by the period: a non-zero one gives a flat
// set of keys per lane, while 0 marks an individual measure, sent as one lane, one class and its
// values.
bool BuildMeasurePayloadJson(const uint8_t* record, size_t size, const std::string& image,
                             const PayloadContext& /*context*/, std::string* out) {
  MeasureFields f;
  if (!DecodeMeasureRecord(record, size, &f)) return false;
  JSONObject object;
  AddText(&object, "EntityID", f.deviceName);
  Add(&object, "failsafe", f.failsafe);
  AddText(&object, "DateTimeUtc", f.time);
  Add(&object, "PeriodMSec", f.periodMs);
  Add(&object, "LOS", f.los);
  AddText(&object, "PTZPreset", f.preset);
  for (const MeasureLane& lane : f.lanes) {
    const int32_t* v = lane.values;
    if (f.periodMs != 0) {
      for (int m = 1; m < 11; ++m) {
        // A -1 in C4 or C5 leaves that key out. In the other columns -1 is sent like any other
        // number.
        if ((m == 4 || m == 5) && v[m] == -1) continue;
        // The lane id becomes a suffix that keeps keys of different lanes apart in the one flat
        // object: Speed 87 on lane 3 is sent as "Speed_3": 87.
        Add(&object, (std::string(kMeasureNames[m]) + "_" + std::to_string(v[0])).c_str(), v[m]);
      }
      continue;
    }
    int vehicleClass = 0;
    // The class is the first of C1 to C5 with a positive count, and the loop stops there: counts
    // 0, 0, 1, 0, 0 give class 3.
    for (int c = 1; c <= 5 && vehicleClass == 0; ++c) {
      if (v[c] > 0) vehicleClass = c;
    }
    // With no positive count there is no class to report, so the entry adds nothing and the body
    // keeps only the common fields.
    if (vehicleClass == 0) continue;
    // These keys have no lane suffix, which relies on an individual measure holding a single lane
    // entry.
    Add(&object, "LaneId", v[0]);
    Add(&object, "Class", vehicleClass);
    for (int m = 6; m < 11; ++m) Add(&object, kMeasureNames[m], v[m]);
  }
  Finish(&object, image, out);
  return true;
}

// Unlike the JSON form, this one lays out period and individual measures alike: each lane gets its
// own element with one MeasureObject per value, and no class is worked out.
bool BuildMeasurePayloadXml(const uint8_t* record, size_t size, const std::string& image,
                            const PayloadContext& /*context*/, std::string* out) {
  MeasureFields f;
  if (!DecodeMeasureRecord(record, size, &f)) return false;
  IXML_Node* root = CreateXMLNode("MeasureCamera", nullptr);
  Child(root, "EntityID", f.deviceName);
  Child(root, "DateTimeUtc", f.time);
  Child(root, "PTZPreset", f.preset);
  Child(root, "PeriodMSec", std::to_string(f.periodMs));
  Child(root, "LOS", std::to_string(f.los));
  IXML_Node* lanes = CreateXMLNode("ListMeasureLane", nullptr);
  root->AddChild(lanes);
  // The XML lists Occupancy before Speed.
  const int order[] = {1, 2, 3, 4, 5, 7, 6, 8, 9, 10};
  for (const MeasureLane& lane : f.lanes) {
    IXML_Node* measureLane = CreateXMLNode("MeasureLane", nullptr);
    // Each node is attached to its parent as soon as it is created, so the whole tree hangs from
    // root when Render frees it.
    lanes->AddChild(measureLane);
    Child(measureLane, "LaneId", std::to_string(lane.values[0]));
    IXML_Node* objects = CreateXMLNode("ListMeasureObject", nullptr);
    measureLane->AddChild(objects);
    // Index 0 is absent from the order because the lane id has already been written as LaneId. The
    // numbers index values and kMeasureNames alike, so 7 before 6 moves name and value together.
    for (int m : order) {
      if ((m == 4 || m == 5) && lane.values[m] == -1) continue;
      IXML_Node* object = CreateXMLNode("MeasureObject", nullptr);
      objects->AddChild(object);
      Child(object, "Value", std::to_string(lane.values[m]));
      Child(object, "Type", kMeasureNames[m]);
      Child(object, "Category", "Traffic");
      Child(object, "Unit", "None");
    }
  }
  if (!image.empty()) Child(root, "Image", image);
  Render(root, out);
  return true;
}

// Protocol 3 selects XML and any other value JSON. Types 3 and 4 share the measure builders, which
// tell the two apart by the record's period. Types without a builder, such as 5, give null, so the
// caller must check before calling. These numbers are not the DataPushEvent codes: 2 means status
// here, but kPushMeasure there.
PayloadBuilder PayloadBuilderFor(int dataType, int protocol) {
  const bool xml = protocol == 3;
  switch (dataType) {
    case 1:
      return xml ? BuildInfoPayloadXml : BuildInfoPayloadJson;
    case 2:
      return xml ? BuildStatusPayloadXml : BuildStatusPayloadJson;
    case 3:
    case 4:
      return xml ? BuildMeasurePayloadXml : BuildMeasurePayloadJson;
    case 6:
      return xml ? BuildIncidentPayloadXml : BuildIncidentPayloadJson;
    default:
      return nullptr;
  }
}
