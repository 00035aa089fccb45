// Record layouts and payloads: byte-exact records, golden JSON per record type with and without picture,
// escaping and Latin-1 names, XML read back as a tree, and records of the wrong size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datapush/DataPushChannel.h"
#include "datapush/DataPushMngr.h"
#include "datapush/DataPushRecords.h"
#include "datapush/PayloadBuilders.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

// Baseline incident that the tests below encode or alter. Type 20 and category 2 come out as
// "ParkingViolation" and "Aid", and begin = false gives the event "end" and lets the stop time
// into the record. A changed value here has to be followed in the byte offsets, the golden JSON
// and the XML table.
IncidentFields Incident() {
  IncidentFields f;
  f.lane = 2;
  f.type = 20;
  f.begin = false;
  f.category = 2;
  f.column = 120;
  f.line = 80;
  f.position = 12.5f;
  f.eventTime = "2026-03-12T08:01:02.003Z";
  f.startTime = "2026-03-12T08:01:00.000Z";
  f.stopTime = "2026-03-12T08:02:00.000Z";
  f.deviceName = "0011AABBCCDD";
  f.preset = "Gate";
  return f;
}

// Uses a default context, and an empty image leaves the picture out of the body. A refusing
// builder only records a failure here; the test goes on with whatever out holds, normally an empty
// string.
std::string Build(PayloadBuilder builder, const std::vector<uint8_t>& record, const std::string& image = "") {
  std::string out;
  EXPECT_TRUE(builder(record.data(), record.size(), image, PayloadContext(), &out));
  return out;
}

}  // namespace

TEST(DataPushRecords, IncidentRecordIsByteExact) {
  const std::vector<uint8_t> r = EncodeIncidentRecord(Incident());
  // Five text slots of 32 bytes follow the 28 bytes of numbers: 28 + 5 * 32 = 188. The slots start
  // at 28, 60, 92, 124 and 156; the start time at 60 is not compared here.
  ASSERT_EQ(r.size(), 188u);
  // Each whole number takes four bytes, lowest first. The values are all below 256, so comparing
  // the first byte is enough to tell the fields apart.
  EXPECT_EQ(r[0], 2);
  EXPECT_EQ(r[4], 20);
  EXPECT_EQ(r[8], 0);
  EXPECT_EQ(r[12], 2);
  EXPECT_EQ(r[16], 120);
  EXPECT_EQ(r[20], 80);
  // 12.5 has an exact binary form, 0x41480000, so its little-endian bytes can be compared without
  // rounding: 00 00 48 41.
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 24, r.begin() + 28), (std::vector<uint8_t>{0, 0, 0x48, 0x41}));
  // Reading from the slot's start relies on a terminating zero inside the slot: 24 characters plus
  // the zero fit in 32 bytes. The comparison ends at that zero, so the padding after it is not
  // covered.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[28])), "2026-03-12T08:01:02.003Z");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[92])), "2026-03-12T08:02:00.000Z");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[124])), "0011AABBCCDD");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r[156])), "Gate");
  IncidentFields begin = Incident();
  begin.begin = true;
  const std::vector<uint8_t> b = EncodeIncidentRecord(begin);
  EXPECT_EQ(b[92], 0);  // a begin record has no stop time
  StatusFields s;
  s.liveCount = 3;
  s.instanceState = 7;
  const std::vector<uint8_t> st = EncodeStatusRecord(s);
  ASSERT_EQ(st.size(), 264u);
  EXPECT_EQ(st[68], 7);
  EXPECT_EQ(st[72], 3);
  // This field was not set above: a status record does not start out as all zeros.
  EXPECT_EQ(st[32], 0xFF);
  InfoFields i;
  i.ramMB = 512;
  const std::vector<uint8_t> in = EncodeInfoRecord(i);
  ASSERT_EQ(in.size(), 672u);
  // 512 needs both bytes: the low one is 0 and the high one 2, and 0 | 2 << 8 gives 512.
  EXPECT_EQ(in[612] | in[613] << 8, 512);
}

TEST(DataPushPayload, GoldenJsonPerRecordType) {
  const std::vector<uint8_t> incident = EncodeIncidentRecord(Incident());
  // The whole text is compared, so key order, spacing and number format are part of the contract
  // with the receiver, not just the values.
  EXPECT_EQ(Build(BuildIncidentPayloadJson, incident),
            "{ \"EntityID\": \"0011AABBCCDD\", \"IncType\": \"ParkingViolation\", \"LaneId\": 2, \"Event\": \"end\", "
            "\"IncCategory\": \"Aid\", \"StartDateTimeUtc\": \"2026-03-12T08:01:00.000Z\", "
            "\"StopDateTimeUtc\": \"2026-03-12T08:02:00.000Z\", \"EventDateTimeUtc\": \"2026-03-12T08:01:02.003Z\", "
            "\"pos\": 12.5, \"Line\": 80, \"Column\": 120, \"PtzPreset\": \"Gate\" }");
  // The picture is a JSON object carried as a string inside the JSON body, so its own quotes
  // arrive escaped. It follows the last ordinary key, which is why only the tail is compared.
  const std::string withPicture = Build(BuildIncidentPayloadJson, incident, "/9j/AA==");
  const std::string picture =
      "\"PtzPreset\": \"Gate\", \"picture\": \"{\\\"content-type\\\": \\\"image/jpeg\\\", \\\"content\\\": \\\"/9j/AA==\\\"}\" }";
  // Without this stop, a body shorter than the expected tail would make the unsigned subtraction
  // below wrap, and substr would throw instead of reporting a plain failure.
  ASSERT_GE(withPicture.size(), picture.size());
  EXPECT_EQ(withPicture.substr(withPicture.size() - picture.size()), picture);

  InfoFields info;
  info.deviceName = "0011AABBCCDD";
  info.cameraName = std::string("a\"b\\c \xe9\x01", 8);  // Latin-1 e-acute and a control character
  info.firmware = "fw";
  info.product = "Curbwarden";
  info.options = "A;B";
  info.softwareVersion = "1.0.1-1";
  info.cpuModel = "mips";
  info.ramMB = 512;
  info.freeFlashMB = 100;
  // A negative size must go through the record and come out as -1, neither clamped to zero nor
  // left out.
  info.freeSdMB = -1;
  info.macAddress = "0011AABBCCDD";
  info.captureTime = "2026/03/12 08:00:00.000";
  EXPECT_EQ(Build(BuildInfoPayloadJson, EncodeInfoRecord(info)),
            "{ \"EntityID\": \"0011AABBCCDD\", \"DateTimeUtc\": \"2026/03/12 08:00:00.000\", "
            "\"CameraName\": \"a\\\"b\\\\c \xc3\xa9\\u0001\", \"FirmwareVersion\": \"fw\", "
            "\"ProductName\": \"Curbwarden\", \"ProductOption\": \"A;B\", \"ProductVersion\": \"1.0.1-1\", "
            "\"CPU model\": \"mips\", \"Total RAM MB\": 512, \"Total NAND MB\": 100, \"Total SD MB\": -1, "
            "\"MacAddress\": \"0011AABBCCDD\" }");

  StatusFields status;
  status.deviceName = "0011AABBCCDD";
  status.captureTime = "2026/03/12 08:00:00.000";
  status.cameraInactive = true;
  status.cpuLoad = 12;
  status.liveCount = 2;
  status.night = true;
  status.preset = "Gate";
  status.ptzState = "OK";
  // Fields not set above are compared too, so this also pins the defaults: the counters are 0,
  // CameraInit is false and Fps is -1.0, written with one decimal.
  EXPECT_EQ(Build(BuildStatusPayloadJson, EncodeStatusRecord(status)),
            "{ \"EntityID\": \"0011AABBCCDD\", \"DateTimeUtc\": \"2026/03/12 08:00:00.000\", "
            "\"CameraInactiveError\": true, \"CameraInit\": false, \"CPU Load %\": 12, \"CPU Max %\": 0, "
            "\"RAM occupation %\": 0, \"NAND occupation %\": 0, \"SD occupation %\": 0, \"NbVideoClip\": 0, "
            "\"NbLive\": 2, \"Fps\": -1.0, \"UpTimeHardwareSec\": 0, \"UpTimeSoftwareSec\": 0, \"Failsafe\": 0, "
            "\"LightMode\": \"Night\", \"ActivePtzPreset\": \"Gate\", \"PtzStatus\": \"OK\" }");
}

TEST(DataPushPayload, XmlReadsBackAsTheExpectedTree) {
  std::string xml = Build(BuildIncidentPayloadXml, EncodeIncidentRecord(Incident()), "/9j/AA==");
  IXML_Node* root = ImportXMLNode(xml.c_str());
  ASSERT_NE(root, nullptr) << xml;
  EXPECT_STREQ(root->GetNameRef(), "Incident");
  // Listed in document order, since the children are compared by index. Two entries differ from
  // the JSON form: pos has three decimals, and the image is a plain Image element instead of an
  // escaped object.
  const char* expected[][2] = {{"EntityID", "0011AABBCCDD"},
                               {"IncType", "ParkingViolation"},
                               {"LaneId", "2"},
                               {"Event", "end"},
                               {"IncCategory", "Aid"},
                               {"StartDateTimeUtc", "2026-03-12T08:01:00.000Z"},
                               {"StopDateTimeUtc", "2026-03-12T08:02:00.000Z"},
                               {"EventDateTimeUtc", "2026-03-12T08:01:02.003Z"},
                               {"pos", "12.500"},
                               {"Line", "80"},
                               {"Column", "120"},
                               {"PtzPreset", "Gate"},
                               {"Image", "/9j/AA=="}};
  // Must stop the test on a mismatch, because the loop uses the same 13 to index both the table
  // and the children.
  ASSERT_EQ(root->GetNbChilds(), 13);
  for (int i = 0; i < 13; ++i) {
    IXML_Node* child = root->GetChild(i);
    EXPECT_STREQ(child->GetNameRef(), expected[i][0]);
    // The text is a buffer handed to the caller, to be released with DeleteXMLBuffer; the name
    // from GetNameRef is only borrowed from the node.
    char* text = child->GetText();
    EXPECT_STREQ(text, expected[i][1]) << expected[i][0];
    DeleteXMLBuffer(text);
  }
  DeleteXMLNode(root);

  StatusFields status;
  status.ptzState = "Moving";
  xml = Build(BuildStatusPayloadXml, EncodeStatusRecord(status));
  root = ImportXMLNode(xml.c_str());
  ASSERT_NE(root, nullptr) << xml;
  EXPECT_STREQ(root->GetNameRef(), "Status");
  IXML_Node* list = root->GetChildByName("TagList");
  ASSERT_NE(list, nullptr);
  // Only ptzState was set, yet the list has its full length: fields at their defaults are written
  // as well.
  EXPECT_EQ(list->GetNbChilds(), 17);
  DeleteXMLNode(root);
}

TEST(DataPushPayload, ARecordOfTheWrongSizeGivesNoBody) {
  // One byte less than the smallest of the three fixed-size records (188) and, below, one more
  // than the largest (672), so both lengths are wrong for all six builders. The measure builders
  // are not in the list because their records grow with the number of lanes.
  const std::vector<uint8_t> shortRecord(187, 0);
  const std::vector<uint8_t> longRecord(673, 0);
  for (PayloadBuilder builder : {BuildIncidentPayloadJson, BuildIncidentPayloadXml, BuildInfoPayloadJson,
                                 BuildInfoPayloadXml, BuildStatusPayloadJson, BuildStatusPayloadXml}) {
    // The marker shows that a refusing builder leaves the caller's string alone instead of
    // clearing it or writing part of a body.
    std::string out = "untouched";
    EXPECT_FALSE(builder(shortRecord.data(), shortRecord.size(), "", PayloadContext(), &out));
    EXPECT_FALSE(builder(longRecord.data(), longRecord.size(), "", PayloadContext(), &out));
    EXPECT_FALSE(builder(nullptr, 0, "", PayloadContext(), &out));
    EXPECT_EQ(out, "untouched");
  }
  // Type 5 has no builder, so the result has to be checked for null before it is called.
  EXPECT_EQ(PayloadBuilderFor(5, 1), nullptr);
  EXPECT_EQ(PayloadBuilderFor(3, 1), BuildMeasurePayloadJson);
  EXPECT_EQ(PayloadBuilderFor(6, 3), BuildIncidentPayloadXml);
}

TEST(DataPushPayload, SamplePayloadsOfTheConfiguredChannels) {
  DataPushChannel channel(nullptr);
  std::string text;
  EXPECT_FALSE(channel.GetSamplePayload(&text));  // no type yet
  // Even when the call returns false the text is replaced by an empty object, so a caller can show
  // it either way.
  EXPECT_EQ(text, "{ }");
  DataPushChannelSettings s;
  s.dataType = 6;
  s.protocol = 1;
  s.includeImage = true;
  channel.SetSettings(s);
  ASSERT_TRUE(channel.GetSamplePayload(&text));
  EXPECT_EQ(text.substr(0, 46), "{ \"EntityID\": \"\", \"IncType\": \"StopF\", \"LaneId\"");
  // A sample has no image to show, but with includeImage set the key still appears with empty
  // content. This differs from building a record with an empty image, where the key is missing.
  const std::string picture =
      ", \"picture\": \"{\\\"content-type\\\": \\\"image/jpeg\\\", \\\"content\\\": \\\"\\\"}\" }";
  ASSERT_GE(text.size(), picture.size());
  EXPECT_EQ(text.substr(text.size() - picture.size()), picture);
  s.protocol = 3;
  channel.SetSettings(s);
  // Protocol 3 selects the XML builders, and no sample is offered for it; the earlier JSON sample
  // must not remain in the text.
  EXPECT_FALSE(channel.GetSamplePayload(&text));
  EXPECT_EQ(text, "{ }");
}

TEST(DataPushPayload, MeasureKeysPerLaneAndVehicleClass) {
  MeasureFields f;
  f.time = "2026-03-12T08:00:00.000";
  f.deviceName = "D";
  f.preset = "P";
  f.periodMs = 60000;
  MeasureLane lane;
  // In order: lane number, classes C1 to C5, speed, occupancy, headway, LOS and speedM. The lane
  // number 7 becomes the suffix of every key. The -1 in the C4 place drops that key, whereas the
  // -1 of speedM is still written.
  const int32_t values[11] = {7, 1, 2, 3, -1, 5, 60, 10, 2, 1, -1};
  std::copy(values, values + 11, lane.values);
  std::vector<uint8_t> record = EncodeMeasureHeader(f, 2);  // says 2 lanes, holds 1: the second is not read
  const std::vector<uint8_t> entry = EncodeMeasureLane(lane);
  record.insert(record.end(), entry.begin(), entry.end());
  EXPECT_EQ(Build(BuildMeasurePayloadJson, record),
            "{ \"EntityID\": \"D\", \"failsafe\": 0, \"DateTimeUtc\": \"2026-03-12T08:00:00.000\", "
            "\"PeriodMSec\": 60000, \"LOS\": 0, \"PTZPreset\": \"P\", \"C1_7\": 1, \"C2_7\": 2, \"C3_7\": 3, "
            "\"C5_7\": 5, \"Speed_7\": 60, \"Occupancy_7\": 10, \"Headway_7\": 2, \"LOS_7\": 1, "
            "\"speedM_7\": -1 }");
  // With a period of 0 the same builder describes a single vehicle with LaneId, Class and Speed
  // keys instead of keys with a lane suffix.
  f.periodMs = 0;
  MeasureLane vehicle;
  // Lane 3 and speed 50 are taken over as they are. The only positive entry among the five class
  // places is the second, and the vehicle is reported as class 2.
  const int32_t individual[11] = {3, 0, 3, 0, -1, -1, 50, 0, 0, 0, 0};
  std::copy(individual, individual + 11, vehicle.values);
  record = EncodeMeasureHeader(f, 1);
  const std::vector<uint8_t> one = EncodeMeasureLane(vehicle);
  record.insert(record.end(), one.begin(), one.end());
  const std::string json = Build(BuildMeasurePayloadJson, record);
  EXPECT_NE(json.find("\"LaneId\": 3, \"Class\": 2, \"Speed\": 50"), std::string::npos) << json;
  const std::string xml = Build(BuildMeasurePayloadXml, record);
  EXPECT_NE(xml.find("<Type>Occupancy</Type>"), std::string::npos) << xml;
  EXPECT_LT(xml.find("<Type>Occupancy</Type>"), xml.find("<Type>Speed</Type>"));
  EXPECT_EQ(xml.find("<Type>C4</Type>"), std::string::npos);
}

TEST(DataPushPayload, SamplesTableOfEveryDataType) {
  // Declared before the channel, which keeps a pointer to it, so that it is destroyed after the
  // channel.
  DataPushMngr manager;
  DataPushChannel channel(&manager);
  struct Case {
    int dataType;
    bool image;
    const char* start;     // the sample begins with this
    const char* contains;  // and holds this (empty: nothing more to check)
    // Must not appear in the sample; empty means no check. The guard in the loop is needed because
    // searching for an empty string always succeeds, which is also why an empty contains needs no
    // guard.
    const char* lacks;
  };
  // For type 3 the unwanted text is "_": lane keys such as C1_7 carry an underscore and the header
  // keys do not, so its absence proves that no lane was written.
  const Case cases[] = {
      {1, false, "{ \"EntityID\": \"\", \"DateTimeUtc\": \"\"", "\"CameraName\": \"\"", "picture"},
      {2, false, "{ \"EntityID\": \"\"", "\"Fps\": ", "picture"},
      {6, true, "{ \"EntityID\": \"\", \"IncType\": \"StopF\"", "\"picture\": ", ""},
      // No configured lane: the header pairs only.
      {3, false, "{ \"EntityID\": \"\", \"failsafe\": 0", "\"PeriodMSec\": 60000, \"LOS\": 0, \"PTZPreset\": \"\" }", "_"},
      {4, false, "{ \"EntityID\": \"\"", "\"LaneId\": 0, \"Class\": 1, \"Speed\": 0", "picture"},
      {5, false, "{ }", "", "EntityID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataType);
    DataPushChannelSettings s;
    s.dataType = c.dataType;
    s.protocol = 1;
    s.includeImage = c.image;
    channel.SetSettings(s);
    std::string text;
    // Type 5 succeeds with an empty object although it has no builder, unlike a channel whose type
    // was never set, which returns false.
    EXPECT_TRUE(channel.GetSamplePayload(&text));
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
    EXPECT_NE(text.find(c.contains), std::string::npos) << text;
    if (*c.lacks != '\0') {
      EXPECT_EQ(text.find(c.lacks), std::string::npos) << text;
    }
  }
  // Measures show the keys of every configured lane, without the unused vehicle classes 4 and 5.
  IXML_Node config(IXML_Node::FromText{}, "<Config><Lanes><Lane LaneId=\"1\" LaneType=\"LANE\"/>"
                                          "<Lane LaneId=\"2\" LaneType=\"EXIT\"/><Lane LaneId=\"3\" LaneType=\"LANE\"/>"
                                          "</Lanes></Config>");
  // The lanes reach the channel through its manager, so the sample changes without the channel
  // being created again.
  manager.OnConfig(&config);
  DataPushChannelSettings s;
  s.dataType = 3;
  s.protocol = 2;
  s.includeImage = false;
  channel.SetSettings(s);
  std::string text;
  ASSERT_TRUE(channel.GetSamplePayload(&text));
  EXPECT_NE(text.find("\"C1_1\": 0"), std::string::npos) << text;
  // The last key of the last lane shows that the sample runs through to the end of the lane list.
  EXPECT_NE(text.find("\"speedM_3\": 0"), std::string::npos) << text;
  // Lane 2 is of type EXIT and gets no keys. The closing quote in the search ties the match to the
  // end of a key name.
  EXPECT_EQ(text.find("_2\""), std::string::npos) << text;
  EXPECT_EQ(text.find("C4_"), std::string::npos) << text;
}
