// Measure capture: aggregated and individual measure messages become byte-exact measure records of the channel
// of the matching type (only the first usable measures element), read back as golden JSON; the image asked for
// after the record is attached to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataPushTestSupport.h"
#include "TempRoot.h"
#include "core/ImageProcessingCommandQueue.h"
#include "datapush/DataPushMngr.h"
#include "datapush/DataPushRecords.h"
#include "datapush/PayloadBuilders.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"

namespace {

// Values of dataType. They select both which messages a channel stores and, through
// PayloadBuilderFor, how its records are turned into JSON.
constexpr int kMeasure = 3;
constexpr int kIndividual = 4;

// One channel, a manual clock and a temporary folder. Tests start the channel with a type, send a
// message as XML and read the stored bytes back. As manager_ is declared last it is destroyed
// first, before the queue and clock it uses.
class MeasureCapture : public ::testing::Test {
 protected:
  void SetUp() override { PrepareManager(&manager_, &queue_, 1); }

  // One channel of the given type with PeriodSec 60 that never sends during the test (nothing listens on port 9
  // and the manual clock does not reach its emission period).
  DataPushChannel* Start(int dataType, bool includeImage = false) {
    DataPushChannelSettings s = IncidentChannel(9);
    s.dataType = dataType;
    s.periodSec = 60;
    s.includeImage = includeImage;
    manager_.SetChannelSettings(1, s);
    manager_.StartChannels(root_.Path() + "/DataPush");
    return manager_.GetChannel(1);
  }

  // The message lives on the stack and is gone when this returns, so the record has to be complete
  // by then. The flag says which kind of measure it is; the XML does not decide that alone.
  void Send(const char* xml, bool individual) {
    IXML_Node message(IXML_Node::FromText{}, xml);
    manager_.OnMeasure(&message, individual);
  }

  // Copies the bytes out, since the buffer that holds them is local. The check is an EXPECT
  // because gtest's ASSERT macros cannot be used in a function that returns a value.
  std::vector<uint8_t> Oldest(DataPushChannel* channel, std::string* image = nullptr) {
    ByteBuffer record;
    EXPECT_TRUE(channel->Buffer().ReadOldest(&record, image, nullptr));
    return std::vector<uint8_t>(record.DataAt(0), record.DataAt(0) + record.GetSize());
  }

  TempRoot root_;
  ManualTimeSource clock_{1773302400LL * 1000000000LL};
  ScopedClock scoped_{&clock_};
  ImageProcessingCommandQueue queue_;
  DataPushMngr manager_;
};

// Reads a little-endian 32-bit value: the bytes 60 EA 00 00 give 60000. The top byte is made
// unsigned before the shift so that negative values such as -1 do not shift into the sign bit of
// an int.
int32_t IntAt(const std::vector<uint8_t>& r, size_t offset) {
  return static_cast<int32_t>(r[offset] | r[offset + 1] << 8 | r[offset + 2] << 16 | static_cast<uint32_t>(r[offset + 3]) << 24);
}

// Text fields have a fixed size and end at the first zero byte. Without one, find gives npos and
// the whole field is returned.
std::string TextAt(const std::vector<uint8_t>& r, size_t offset, size_t size) {
  std::string text(reinterpret_cast<const char*>(&r[offset]), size);
  return text.substr(0, text.find('\0'));
}

}  // namespace

TEST_F(MeasureCapture, AggregatedMeasuresBecomeOneByteExactRecord) {
  DataPushChannel* channel = Start(kMeasure);
  manager_.SetDeviceName("0011AABBCCDD");
  // The first element has another period, the second an unknown time: the third is the one stored, the fourth
  // is not looked at.
  Send("<Measures><AgregatedList PtzPreset=\"Gate\">"
       "<AgregatedMeasures Period=\"300\" timestamp=\"20260312080000\"><Lane Id=\"9\"/></AgregatedMeasures>"
       "<AgregatedMeasures Period=\"60\" timestamp=\"20260312XX0000\"><Lane Id=\"9\"/></AgregatedMeasures>"
       "<AgregatedMeasures Period=\"60\" timestamp=\"20260312080100123\" LOS=\"2\" Failsafe=\"1\">"
       "<Lane Id=\"1\" C1=\"4\" C2=\"1\" C3=\"0\" C4=\"2\" C5=\"0\" Speed=\"55\" Occupancy=\"12\" Headway=\"3\""
       " LOS=\"2\" speedM=\"50\"/><Other/><Lane Id=\"2\" C2=\"7\"/></AgregatedMeasures>"
       "<AgregatedMeasures Period=\"60\" timestamp=\"20260312080200\"><Lane Id=\"5\"/></AgregatedMeasures>"
       "</AgregatedList></Measures>",
       false);
  ASSERT_EQ(channel->Buffer().Count(), 1u);
  const std::vector<uint8_t> r = Oldest(channel);
  // A header of 112 bytes, then 44 bytes, or 11 integers of 4 bytes, for each lane: 200 in all.
  // The Other element between the lanes takes no space.
  ASSERT_EQ(r.size(), 112u + 2 * 44u);
  // The message's time ends in 123 ms, and the record keeps whole seconds.
  EXPECT_EQ(TextAt(r, 0, 32), "2026-03-12T08:01:00.000");
  EXPECT_EQ(TextAt(r, 32, 32), "0011AABBCCDD");
  EXPECT_EQ(TextAt(r, 64, 32), "Gate");
  // The period is stored in milliseconds: 60 s becomes 60000. After it come the LOS, the failsafe
  // flag and the number of lanes.
  EXPECT_EQ(IntAt(r, 96), 60000);
  EXPECT_EQ(IntAt(r, 100), 2);
  EXPECT_EQ(IntAt(r, 104), 1);
  EXPECT_EQ(IntAt(r, 108), 2);
  // Order of a lane's values: Id, C1 to C5, Speed, Occupancy, Headway, LOS, speedM. The second
  // lane starts at 112 + 44 = 156.
  const int32_t first[11] = {1, 4, 1, 0, 2, 0, 55, 12, 3, 2, 50};
  const int32_t second[11] = {2, 0, 7, 0, -1, -1, 0, 0, 0, 0, -1};  // C4, C5 and speedM missing read -1
  for (size_t v = 0; v < 11; ++v) {
    EXPECT_EQ(IntAt(r, 112 + 4 * v), first[v]) << v;
    EXPECT_EQ(IntAt(r, 156 + 4 * v), second[v]) << v;
  }
  std::string json;
  ASSERT_TRUE(PayloadBuilderFor(kMeasure, 1)(r.data(), r.size(), "", PayloadContext(), &json));
  // The -1 of a missing C4 or C5 leaves the field out of the JSON, so C4_2 and C5_2 do not appear,
  // while a missing speedM is written as -1.
  EXPECT_EQ(json,
            "{ \"EntityID\": \"0011AABBCCDD\", \"failsafe\": 1, \"DateTimeUtc\": \"2026-03-12T08:01:00.000\", "
            "\"PeriodMSec\": 60000, \"LOS\": 2, \"PTZPreset\": \"Gate\", \"C1_1\": 4, \"C2_1\": 1, \"C3_1\": 0, "
            "\"C4_1\": 2, \"C5_1\": 0, \"Speed_1\": 55, \"Occupancy_1\": 12, \"Headway_1\": 3, \"LOS_1\": 2, "
            "\"speedM_1\": 50, \"C1_2\": 0, \"C2_2\": 7, \"C3_2\": 0, \"Speed_2\": 0, \"Occupancy_2\": 0, "
            "\"Headway_2\": 0, \"LOS_2\": 0, \"speedM_2\": -1 }");
  manager_.StopChannels();
}

// Each case spoils one condition for storing: period, list element, time, or the match between
// message and channel type. The channel is stopped after each case so that the next can start it
// with another type.
TEST_F(MeasureCapture, MessagesThatGiveNoRecord) {
  struct Case {
    const char* what;
    int channelType;
    bool individual;
    const char* xml;
  };
  const Case cases[] = {
      {"period differs from PeriodSec", kMeasure, false,
       "<M><AgregatedList><AgregatedMeasures Period=\"300\" timestamp=\"20260312080000\"/></AgregatedList></M>"},
      {"unknown list element", kMeasure, false,
       "<M><Other><AgregatedMeasures Period=\"60\" timestamp=\"20260312080000\"/></Other></M>"},
      {"missing time", kMeasure, false, "<M><AgregatedList><AgregatedMeasures Period=\"60\"/></AgregatedList></M>"},
      {"time too short", kMeasure, false,
       "<M><AgregatedList><AgregatedMeasures Period=\"60\" timestamp=\"2026\"/></AgregatedList></M>"},
      {"empty message", kMeasure, false, "<M/>"},
      {"individual measure on a measure channel", kMeasure, true,
       "<M><IndividualMeasure><AgregatedMeasures Period=\"0\" timestamp=\"20260312080000\"/></IndividualMeasure></M>"},
      {"aggregated list on an individual channel", kIndividual, false,
       "<M><AgregatedList><AgregatedMeasures Period=\"60\" timestamp=\"20260312080000\"/></AgregatedList></M>"},
      {"individual measure with a period", kIndividual, true,
       "<M><IndividualMeasure><AgregatedMeasures Period=\"60\" timestamp=\"20260312080000\"/></IndividualMeasure></M>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataPushChannel* channel = Start(c.channelType);
    Send(c.xml, c.individual);
    EXPECT_EQ(channel->Buffer().Count(), 0u);
    manager_.StopChannels();
  }
}

TEST_F(MeasureCapture, IndividualMeasureStoresOneVehicleAndItsRequestedImage) {
  DataPushChannel* channel = Start(kIndividual, true);
  Send("<M><IndividualMeasure PtzPreset=\"A-very-long-preset-name-beyond-31-chars\">"
       "<AgregatedMeasures Period=\"0\" timestamp=\"20260312080100\">"
       "<Lane Id=\"3\" C2=\"1\" Speed=\"48\"/></AgregatedMeasures></IndividualMeasure></M>",
       true);
  ASSERT_EQ(channel->Buffer().Count(), 1u);
  // The record was stored, then one image asked for; its answer goes to that record.
  EXPECT_EQ(queue_.Size(), 1u);
  // Plays the part of the image source: the queued request is not run, and the answer is handed
  // straight to the manager.
  IXML_Node answer(IXML_Node::FromText{}, "<CurImage dest=\"DataPush\"><Image Bits=\"/9j/AA==\"/></CurImage>");
  manager_.OnImage(&answer);
  std::string image;
  const std::vector<uint8_t> r = Oldest(channel, &image);
  // The 112-byte header and a single entry of 44 bytes, as an individual measure describes one
  // vehicle.
  ASSERT_EQ(r.size(), 156u);
  EXPECT_EQ(IntAt(r, 96), 0);
  EXPECT_EQ(IntAt(r, 108), 1);
  // The field has 32 bytes and the last is kept for the closing zero, so the name is cut after
  // "beyond-".
  EXPECT_EQ(TextAt(r, 64, 32), "A-very-long-preset-name-beyond-");  // at most 31 characters
  // The image stays in Base64 exactly as it came; it is not decoded on the way into the buffer.
  EXPECT_EQ(image, "/9j/AA==");
  std::string json;
  ASSERT_TRUE(PayloadBuilderFor(kIndividual, 1)(r.data(), r.size(), "", PayloadContext(), &json));
  // The vehicle's class comes from which counter is set: C2="1" gives Class 2.
  EXPECT_NE(json.find("\"LaneId\": 3, \"Class\": 2, \"Speed\": 48"), std::string::npos) << json;
  manager_.StopChannels();
}
