// The analysis instance through its C-style entry points: creation errors, start messages, request acceptance,
// frame checks, night and init reports, incident begin and end messages, hand-over on a preset change and free.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LogSettle.h"
#include "OemSdkTestSupport.h"
#include "analysis/host/OemSdkContext.h"
#include "analysis/host/OemSdkIncidents.h"
#include "camera/VuroEventManager.h"
#include "foundation/ByteBuffer.h"
#include "imaging/ICMesure.h"

namespace {

// A lane watched for parking violations, with its incident entry.
std::string WatchedLaneXml(int laneId, int leftCol, bool inhibited = false) {
  // The three cross-sections narrow from 80 to 60 to 40 columns as the first coordinate falls from
  // 300 to 120. With leftCol 120 they span 120 to 200, 130 to 190 and 140 to 180, so a second lane
  // at leftCol 220 does not overlap the first.
  return "<Lane LaneId=\"" + std::to_string(laneId) + "\" LaneType=\"LANE\"><Segments>" +
         SegmentXml(300, leftCol, 300, leftCol + 80) + SegmentXml(210, leftCol + 10, 210, leftCol + 70) +
         SegmentXml(120, leftCol + 20, 120, leftCol + 60) +
         "</Segments><Incidents><Incident IncType=\"ParkingViolation\" ActiveInc=\"True\" InhibitInc=\"" +
         (inhibited ? "True" : "False") + "\"/></Incidents></Lane>";
}

// Records what the platform event manager sends: the "active" value of each event.
class RecordingSender : public PlatformEventSender {
 public:
  // Declaring succeeds with the same id each time, so one recorder can stand in for one event
  // only; the id is not looked at again when events are sent.
  bool Declare(const char*, const std::vector<PlatformEventKey>&, unsigned* id) override {
    *id = 7;
    return true;
  }
  void Undeclare(unsigned) override {}
  void Send(unsigned, const std::vector<PlatformEventKey>& keys) override {
    // Other keys are skipped, so sent reads as a plain history of state changes: "1" then "0"
    // means one activation followed by one deactivation.
    for (const PlatformEventKey& key : keys) {
      if (key.key == "active") sent.push_back(key.value);
    }
  }
  std::vector<std::string> sent;
};

// Attribute names of an element in document order.
std::vector<std::string> AttributeOrder(const std::string& text) {
  // Scans the raw text instead of a parsed tree, because the tests check the order in which the
  // attributes were written.
  std::vector<std::string> names;
  const size_t open = text.find("<Incident ");
  if (open == std::string::npos) return names;
  // The searched tag text is 10 characters long including its space, so this is the first
  // character of the first attribute name.
  size_t at = open + 10;
  const size_t end = text.find('>', at);
  while (at < end) {
    const size_t eq = text.find("=\"", at);
    // An equals sign beyond the closing bracket belongs to a later element, which must not add
    // names to this one.
    if (eq == std::string::npos || eq > end) break;
    // The name runs from just after the last space before the equals sign. In <Incident type="a"
    // x="1"> the first round yields "type" and the second "x".
    size_t start = text.rfind(' ', eq) + 1;
    names.push_back(text.substr(start, eq - start));
    // Jumping past the closing quote keeps spaces and equals signs inside a value from being taken
    // for another attribute.
    at = text.find('"', eq + 2) + 1;
  }
  return names;
}

// Each bad argument adds its own negative amount: width 0 gives -1, height 0 gives -2, an
// unsupported format -4 and an empty or null name -16. All four together give -1 - 2 - 4 - 16 =
// -23, so the caller can tell from one result everything that was wrong.
TEST(OemSdkInit, ErrorSumsCreateNothing) {
  struct Case {
    const char* name;
    int width, height, format, expected;
  } cases[] = {
      {"", 0, 0, 3, -23}, {"", 320, 176, 1, -16}, {"DEV", 320, 0, 1, -2},
      {"DEV", 0, 176, 422, -1}, {"DEV", 320, 176, 2, -4}, {nullptr, 320, 176, 1, -16},
  };
  for (const Case& c : cases) {
    // Starts as a non-null dummy so that the null check below proves a failed OemSdk_Init
    // overwrites the handle, rather than leaving what the caller had in it.
    OemSdkContext* handle = reinterpret_cast<OemSdkContext*>(0x1);
    SentMessages().clear();
    EXPECT_EQ(c.expected, OemSdk_Init(c.name, c.width, c.height, c.format, 10, CaptureMessage, &handle))
        << c.width << "x" << c.height << " format " << c.format;
    EXPECT_EQ(nullptr, handle);
    EXPECT_TRUE(SentMessages().empty());
  }
  // Freeing a null handle is refused with 1 and must not send a closing state message.
  EXPECT_EQ(1, OemSdk_Free(nullptr));
  EXPECT_TRUE(SentMessages().empty());
}

TEST_F(OemSdkTest, StartSendsStartingRunningAndTheConfiguration) {
  // Calls OemSdk_Init directly because the Start helper clears the messages that this test is
  // about.
  ASSERT_EQ(0, OemSdk_Init(kHostDevice, kHostWidth, kHostHeight, 422, 10, CaptureMessage, &instance_));
  EXPECT_EQ(std::vector<std::string>{"State"}, Kinds());
  SentMessages().clear();
  ASSERT_EQ(0, OemSdk_SetImageInfo(instance_, FrameStamp(0).c_str()));
  // Repeating the call restarts the instance: the five messages are Running and Mask from the
  // first call, then Starting, Running and Mask from this one. That is why states[1] below is
  // "Starting" although the instance was already running.
  ASSERT_EQ(0, OemSdk_SetImageInfo(instance_, FrameStamp(1).c_str()));
  // The first start is already "Starting"; a second one moves through "Starting" again.
  EXPECT_EQ((std::vector<std::string>{"State", "Mask", "State", "State", "Mask"}), Kinds());
  std::vector<XmlTree> states = MessagesOf("State");
  ASSERT_EQ(3u, states.size());
  EXPECT_STREQ("Running", states[0]->GetChild(0)->GetAttributeStringRef("value"));
  EXPECT_STREQ("0", states[0]->GetChild(0)->GetAttributeStringRef("enableIndividualMeasure"));
  EXPECT_STREQ(kHostDevice, states[0]->GetAttributeStringRef("source"));
  EXPECT_STREQ("Starting", states[1]->GetChild(0)->GetAttributeStringRef("value"));
  EXPECT_STREQ("Running", states[2]->GetChild(0)->GetAttributeStringRef("value"));
  // MessagesOf returns a temporary vector, so the tree is moved out of it to outlive this
  // statement.
  XmlTree mask = std::move(MessagesOf("Mask")[0]);
  IXML_Node* global = mask->GetChild(0)->GetChildByName("Global");
  ASSERT_NE(nullptr, global);
  // Mask coordinates are twice as fine as the analysis frame, so a 320 pixel wide analysis reports
  // a mask width of 640.
  EXPECT_EQ(2 * kHostWidth, global->GetAttributeInt("ImgWidth"));
  EXPECT_STREQ("True", global->GetAttributeStringRef("Error")) << "no stored mask: the default is used";

  SentMessages().clear();
  EXPECT_EQ(0, OemSdk_Free(instance_));
  // Cleared so that TearDown does not free the instance a second time.
  instance_ = nullptr;
  std::vector<XmlTree> last = MessagesOf("State");
  ASSERT_EQ(1u, last.size());
  EXPECT_STREQ("Not running", last[0]->GetChild(0)->GetAttributeStringRef("value"));
}

// The result tells how far a request got: 1 when the text is not one whole XML document, 2 when it
// is but its root or its request name is not known, 3 when it is addressed to another device, and
// 0 when it was queued. A missing or empty dest counts as addressed to this instance, trailing
// white space is tolerated, and names are case sensitive.
TEST_F(OemSdkTest, PostCommandAcceptsOnlyWholeRequestsForThisInstance) {
  Start();
  const std::string self = std::string("dest=\"") + kHostDevice + "\"";
  struct Case {
    std::string text;
    int expected;
  } cases[] = {
      {"<VNX><ReqCurImage/></VNX>", 0},
      {"<VNX dest=\"\"><ReqConfig/></VNX>", 0},
      {"<VNX " + self + "><StartLive/></VNX>", 0},
      {"<VNX><ReqCurImage/></VNX>\r\n  ", 0},
      {"<VNX dest=\"00408CFFFFFF\"><ReqCurImage/></VNX>", 3},
      {"<VNX><ReqCurImage/></VNX>junk", 1},
      {"<VNX><ReqCurImage/>", 1},
      {"not xml", 1},
      {"", 1},
      {"<ABC><ReqCurImage/></ABC>", 2},
      {"<VNX/>", 2},
      {"<VNX><Foo/></VNX>", 2},
      {"<VNX><reqcurimage/></VNX>", 2},
      {"<VNX><StartOSD/></VNX>", 2},
      {"<VNX><StopOSD/></VNX>", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Post(c.text)) << c.text;
  // Exactly the four requests answered with 0 were queued; a refused request leaves nothing
  // behind. No frame is processed in this test, so the queue still holds them all.
  EXPECT_EQ(4u, instance_->commands.size());
  EXPECT_EQ(1, OemSdk_PostCommand(instance_, nullptr));
}

// Every message no device command consumed comes here, the device's own commands ("SetConfig") too: the others are
// dropped unsaid, since the device logs the names that nobody carries out.
TEST_F(OemSdkTest, RequestsOfOtherNamesAreDroppedUnsaid) {
  Start();
  LogCapture& capture = SettledLogCapture();
  // The logger is shared by the whole process, so its verbosity is remembered here and put back
  // before the checks.
  const int32_t verbosity = Logger::GetInstance()->GetVerbosity();
  SetLogVerbosity(4);
  EXPECT_EQ(2, Post("<VNX><Foo/></VNX>"));
  EXPECT_EQ(2, Post("<VNX/>"));
  EXPECT_EQ(2, Post("<VNX><SetConfig/></VNX>"));
  // This marker is logged after the three posts and gives the wait below something to end on. The
  // check then demands that it is the sole "Camera" text, so a line logged there by one of the
  // posts would fail the test.
  LogEvent("OemSdkTest.cpp", 1, "system", -1, "Camera", LogTypeEvent, 0, "after");
  SetLogVerbosity(verbosity);
  std::vector<std::string> texts;
  for (const LogRecord& record : capture.WaitFor(1, "Camera")) texts.push_back(record.freeText);
  EXPECT_EQ((std::vector<std::string>{"after"}), texts);
  EXPECT_TRUE(instance_->commands.empty());
}

// The result is a sum of flags: 1 for a null frame, 2 for a missing or malformed stamp and 4 for a
// null instance. The first call has a null frame and a short stamp, hence 3; the last one has all
// three faults, hence 7.
TEST_F(OemSdkTest, ProcessFrameRefusesBadArguments) {
  Start();
  // A full stamp has 17 digits, down to the millisecond; one digit less is enough to have it
  // refused.
  const std::string stamp16 = FrameStamp(1).substr(0, 16);
  EXPECT_EQ(3, OemSdk_ProcessFrame(instance_, nullptr, stamp16.c_str(), 0.5f, 0.5f, -1, -1, -1, -1, 0, 0, 0, 0));
  EXPECT_EQ(2, OemSdk_ProcessFrame(instance_, frame_.data(), nullptr, 0.5f, 0.5f, -1, -1, -1, -1, 0, 0, 0, 0));
  EXPECT_EQ(4, OemSdk_ProcessFrame(nullptr, frame_.data(), FrameStamp(1).c_str(), 0.5f, 0.5f, -1, -1, -1, -1, 0, 0,
                                   0, 0));
  EXPECT_EQ(7, OemSdk_ProcessFrame(nullptr, nullptr, "", 0.5f, 0.5f, -1, -1, -1, -1, 0, 0, 0, 0));
  EXPECT_TRUE(SentMessages().empty());
}

// State2 is sent on change only. Frame 1 reports because nothing was reported before, frame 2
// repeats the same values and stays silent, and frame 3 switches night on and brings the second
// report.
TEST_F(OemSdkTest, NightAndInitChangesAreReportedOnce) {
  Start(422);
  ASSERT_EQ(0, Process(1, 0));
  ASSERT_EQ(0, Process(2, 0));
  std::vector<XmlTree> reports = MessagesOf("State2");
  ASSERT_EQ(1u, reports.size()) << "the first frame reports, the same values do not";
  EXPECT_EQ(0, reports[0]->GetChild(0)->GetAttributeInt("isNight"));
  ASSERT_EQ(0, Process(3, 1));
  reports = MessagesOf("State2");
  ASSERT_EQ(2u, reports.size());
  EXPECT_EQ(1, reports[1]->GetChild(0)->GetAttributeInt("isNight"));
}

TEST_F(OemSdkTest, PresetNameIsCutAt32Characters) {
  Start();
  // A name of 40 characters is shortened instead of refused, and the preset number is still taken
  // over.
  OemSdk_SetPreset(instance_, std::string(40, 'p').c_str(), 7);
  EXPECT_EQ(std::string(32, 'p'), instance_->presetName);
  EXPECT_EQ(7, instance_->presetNumber);
}

TEST_F(OemSdkTest, FrameEncodersGiveRawPixelsOrAJpegOfTheFrame) {
  Start(422);
  // Covers an unallocated buffer, one that is too small and one that is larger than needed. The
  // 4:2:2 frame takes 2 x 320 x 176 = 112640 bytes, and GetSize must report exactly that in each
  // case, not the capacity.
  for (int capacity : {0, 16, 1 << 20}) {
    ByteBuffer raw;
    if (capacity > 0) raw.Allocate(capacity);
    // A quality of -1 asks for the raw pixels, so the buffer must match the frame byte for byte;
    // the quality of 30 used further down gives a JPEG.
    ASSERT_TRUE(instance_->EncodeFrameJpeg(frame_.data(), -1, kHostWidth, kHostHeight, &raw)) << capacity;
    ASSERT_EQ(static_cast<int>(frame_.size()), raw.GetSize());
    EXPECT_TRUE(raw.CompareAt(frame_.data(), 0, raw.GetSize()));
  }
  ByteBuffer jpeg;
  ASSERT_TRUE(instance_->EncodeFrameJpeg(frame_.data(), 30, kHostWidth, kHostHeight, &jpeg));
  const std::string base64 = instance_->EncodeFrameBase64(frame_.data(), 30, kHostWidth, kHostHeight);
  int width = 0, height = 0, colour = -1;
  ASSERT_TRUE(DecodeBase64Jpeg(base64.c_str(), &width, &height, &colour));
  EXPECT_EQ(kHostWidth, width);
  EXPECT_EQ(kHostHeight, height);
  // A null frame is reported as a failure even though the buffer still holds the JPEG of the call
  // before.
  EXPECT_FALSE(instance_->EncodeFrameJpeg(nullptr, 30, kHostWidth, kHostHeight, &jpeg));
}

// Incidents through the analyzer's simulation input on a mask with two watched lanes.
class OemSdkIncidentTest : public OemSdkTest {
 protected:
  // The mask files and the event manager have to be in place before a test calls Start, because
  // Start hands device_ to the new instance and then starts it, and without a stored mask the
  // instance falls back to a default that lacks these lanes.
  void SetUp() override {
    OemSdkTest::SetUp();
    const std::string mask = HostMaskXml("two-lanes", WatchedLaneXml(1, 120) + WatchedLaneXml(2, 220));
    WriteFileText(Path("masque.xml"), mask);
    WriteFileText(Path("masque.ok.xml"), mask);
    events_.reset(new VuroEventManager("curbwarden", &sender_));
    events_->DeclareEvents();
    device_.events = events_.get();
  }
  void TearDown() override {
    // The base class frees the instance first. That can end an open incident and report it through
    // events_, so the event manager has to outlive the instance.
    OemSdkTest::TearDown();
    events_.reset();
  }
  // Queues a simulated parking violation of durationSec seconds on a lane for the next frame.
  void Simulate(int laneId, int durationSec) {
    // One simulated incident takes two measures on the same lane, one for its type and one for its
    // length in seconds. Start must have run before, since they are queued on the instance's host.
    for (const auto& m : {std::make_pair("siminctype", 20), std::make_pair("simlensec", durationSec)}) {
      MesuresDll::CMesure* measure = CreateCMesure(laneId, -1, m.first, "", 0, 0, 4, static_cast<float>(m.second));
      instance_->host.AddSimulatedMeasure(measure);
      // The measure still belongs to this method after it was queued.
      FreeCMesure(measure);
    }
  }
  std::vector<XmlTree> Incidents(const char* event) {
    std::vector<XmlTree> found;
    // Reads all messages since the last clear, so a test that wants just the newest ones must
    // clear SentMessages first.
    for (XmlTree& message : MessagesOf("Incident")) {
      if (std::strcmp(message->GetChild(0)->GetAttributeStringRef("Event"), event) == 0)
        found.push_back(std::move(message));
    }
    return found;
  }
  // The "InhibitInc" of lane laneId's incident entry in the instance's configuration.
  void SetInhibited(int laneId, bool inhibited) {
    // Edits the live configuration in place, so the change counts from the next processed frame
    // without a restart. It touches the first incident entry of the lane, which is the sole one
    // WatchedLaneXml writes.
    IXML_Node* lanes = instance_->configuration->GetChildByName("Lanes");
    for (int i = 0; i < lanes->GetNbChilds(); ++i) {
      IXML_Node* lane = lanes->GetChild(i);
      if (lane->GetAttributeInt("LaneId") != laneId) continue;
      lane->GetChildByName("Incidents")->GetChild(0)->SetAttribute("InhibitInc", inhibited ? "True" : "False");
    }
  }

  RecordingSender sender_;
  std::unique_ptr<VuroEventManager> events_;
};

TEST_F(OemSdkIncidentTest, ListedIncidentBeginsOnceAndEndsWithTheLastStampThatListedIt) {
  Start(1, "Gate", 2);
  ASSERT_TRUE(instance_->host.HasAnalyzer());
  Simulate(1, 2);
  int frame = 1;
  // The 2 s incident lasts about 10 frames at 5 fps; the limit of 40 frames keeps the loop finite
  // should no end arrive. The counter is raised once more after the frame that sent the end, so
  // that frame was frame - 1.
  for (; frame <= 40 && Incidents("end").empty(); ++frame) ASSERT_EQ(0, Process(frame));
  std::vector<XmlTree> begins = Incidents("begin");
  std::vector<XmlTree> ends = Incidents("end");
  ASSERT_EQ(1u, begins.size());
  ASSERT_EQ(1u, ends.size());
  IXML_Node* begin = begins[0]->GetChild(0);
  IXML_Node* end = ends[0]->GetChild(0);
  EXPECT_STREQ("ParkingViolation", begin->GetAttributeStringRef("type"));
  EXPECT_EQ(1, begin->GetAttributeInt("LaneId"));
  EXPECT_STREQ("Gate", begin->GetAttributeStringRef("PtzPreset"));
  // A begin message has no end stamp, and without a dest attribute it is not addressed to a
  // particular receiver.
  EXPECT_EQ(nullptr, begin->GetAttributeStringRef("timestampEnd"));
  EXPECT_EQ(nullptr, begins[0]->GetAttributeStringRef("dest"));
  EXPECT_STREQ(FrameStamp(1).c_str(), begin->GetAttributeStringRef("timestampStart"));
  // Both messages carry the same event stamp, which lets a receiver match an end to its begin.
  EXPECT_STREQ(begin->GetAttributeStringRef("timestampEvt"), end->GetAttributeStringRef("timestampEvt"));
  EXPECT_STREQ(FrameStamp(1).c_str(), end->GetAttributeStringRef("timestampStart"));
  // The end message goes out on the first frame without it and carries the stamp of the frame before.
  EXPECT_STREQ(FrameStamp(frame - 2).c_str(), end->GetAttributeStringRef("timestampEnd"));
  EXPECT_EQ(nullptr, end->GetAttributeStringRef("Base64JPEGImage"));

  int width = 0, height = 0, colour = -1;
  ASSERT_TRUE(DecodeBase64Jpeg(begin->GetAttributeStringRef("Base64JPEGImage"), &width, &height, &colour));
  EXPECT_EQ(kHostWidth, width);
  EXPECT_EQ(kHostHeight, height);

  // The two orders differ in two places: an end adds timestampEnd right after timestampStart, and
  // it leaves out the image that closes a begin.
  const std::vector<std::string> beginOrder{"type", "timestampEvt", "timestampStart", "x",   "y",
                                            "pos",  "LaneId",       "Event",          "PtzPreset", "Base64JPEGImage"};
  const std::vector<std::string> endOrder{"type", "timestampEvt", "timestampStart", "timestampEnd", "x",
                                          "y",    "pos",          "LaneId",         "Event",        "PtzPreset"};
  std::string beginText, endText;
  for (const std::string& text : SentMessages()) {
    if (text.find("\"begin\"") != std::string::npos) beginText = text;
    if (text.find("\"end\"") != std::string::npos) endText = text;
  }
  EXPECT_EQ(beginOrder, AttributeOrder(beginText));
  EXPECT_EQ(endOrder, AttributeOrder(endText));

  // The platform state went active with the incident and inactive with its end, once each.
  EXPECT_EQ((std::vector<std::string>{"1", "0"}), sender_.sent);
}

TEST_F(OemSdkIncidentTest, InhibitedLaneNeverBeginsAndInhibitionEndsARunningIncident) {
  Start();
  // Set before the first frame, so lane 2 is inhibited from the moment the analyzer can list its
  // incident. Five frames are just 1 s of the simulated 30 s, so the silence does not come from
  // the incident having run out.
  SetInhibited(2, true);
  Simulate(2, 30);
  for (int frame = 1; frame <= 5; ++frame) ASSERT_EQ(0, Process(frame));
  EXPECT_TRUE(Incidents("begin").empty()) << "lane 2 inhibits parking violations";

  Simulate(1, 30);
  ASSERT_EQ(0, Process(6));
  // The second frame with the same incident must not send another begin.
  ASSERT_EQ(0, Process(7));
  ASSERT_EQ(1u, Incidents("begin").size());
  // Inhibiting a lane with a running incident works like the incident vanishing from the list: the
  // next frame sends its end and drops it from alarms.
  SetInhibited(1, true);
  ASSERT_EQ(0, Process(8));
  ASSERT_EQ(1u, Incidents("end").size()) << "inhibited while the analyzer still lists it";
  ASSERT_EQ(0, Process(9));
  EXPECT_EQ(1u, Incidents("begin").size()) << "while inhibited it does not begin again";
  EXPECT_TRUE(instance_->alarms.empty());
}

TEST_F(OemSdkIncidentTest, FreeEndsOpenIncidentsUnlessHandedOver) {
  Start();
  Simulate(1, 60);
  ASSERT_EQ(0, Process(1));
  ASSERT_EQ(1u, instance_->alarms.size());

  // A preset change: the new instance takes the open incident, the old one ends nothing.
  OemSdkContext* next = nullptr;
  // The new instance must exist before the old one is freed, because OemSdk_CopySettings needs
  // both to move the open incident across.
  ASSERT_EQ(0, OemSdk_Init(kHostDevice, kHostWidth, kHostHeight, 1, 10, CaptureMessage, &next));
  OemSdk_SetPreset(next, "Bridge", 4);
  OemSdk_CopySettings(instance_, next);
  // Drops the messages so far, including what creating the new instance sent, so that the checks
  // below see just what freeing the old one causes.
  SentMessages().clear();
  EXPECT_EQ(0, OemSdk_Free(instance_));
  // The fixture now owns the new instance; TearDown would otherwise free the old one again and
  // leak this one.
  instance_ = next;
  EXPECT_TRUE(Incidents("end").empty());
  ASSERT_EQ(1u, instance_->alarms.size());
  // The platform state stays active across the hand-over, without a "0" and a second "1" in
  // between.
  EXPECT_EQ((std::vector<std::string>{"1"}), sender_.sent);

  // The last instance goes away with the incident still open: it ends, and the platform state with it.
  SentMessages().clear();
  EXPECT_EQ(0, OemSdk_Free(instance_));
  instance_ = nullptr;
  // The end of the incident goes out before the closing state message, so a receiver learns of it
  // while the instance still counts as running.
  EXPECT_EQ((std::vector<std::string>{"Incident", "State"}), Kinds());
  EXPECT_EQ((std::vector<std::string>{"1", "0"}), sender_.sent);
}

TEST_F(OemSdkIncidentTest, HandedOverIncidentNotListedByTheNewInstanceEndsOnItsFirstFrame) {
  Start();
  Simulate(1, 60);
  ASSERT_EQ(0, Process(1));
  OemSdkContext* next = nullptr;
  ASSERT_EQ(0, OemSdk_Init(kHostDevice, kHostWidth, kHostHeight, 1, 10, CaptureMessage, &next));
  OemSdk_CopySettings(instance_, next);
  OemSdk_Free(instance_);
  instance_ = next;
  // The new instance has to be started before it can process a frame. Its analyzer was given no
  // simulated incident, so the one it took over is missing from its first list.
  ASSERT_EQ(0, OemSdk_SetImageInfo(instance_, FrameStamp(2).c_str()));
  SentMessages().clear();
  ASSERT_EQ(0, Process(2));
  ASSERT_EQ(1u, Incidents("end").size());
  // The end carries the stamp of frame 1, when the old instance last listed the incident, so that
  // stamp is handed over along with the incident.
  EXPECT_STREQ(FrameStamp(1).c_str(), Incidents("end")[0]->GetChild(0)->GetAttributeStringRef("timestampEnd"));
  EXPECT_TRUE(instance_->alarms.empty());
}

// The analyzer's list is given frame by frame, so duplicates and inhibited types can be set at will.
TEST_F(OemSdkIncidentTest, ReconciliationFollowsTheListedIncidentsFrameByFrame) {
  Start(1, "Gate", 2);
  // The released tree passes into the instance's ownership and takes the place of the stored mask,
  // leaving one inhibition: STOP_F on lane 2.
  instance_->ReplaceConfiguration(ParseXml("<Mask><Lanes><Lane LaneId=\"2\"><Incidents>"
                                           "<Incident IncType=\"STOP_F\" InhibitInc=\"True\"/>"
                                           "</Incidents></Lane></Lanes></Mask>")
                                      .release());
  struct Listed {
    // One entry of the analyzer's list; detected is the analyzer's own stamp, kept apart from the
    // stamp of the frame that lists it.
    const char* type;
    int lane;
    const char* detected;
  };
  struct Step {
    // The whole list of one frame, not a change to the one before: whatever is left out here has
    // ended.
    std::vector<Listed> listed;
    std::vector<std::string> sent;  // "Event type LaneId" of each incident message, in order
  } steps[] = {
      // A duplicate begins once (with the first one's stamp); STOP_F is inhibited on lane 2 only.
      {{{"ParkingViolation", 1, "20260312080000100"},
        {"ParkingViolation", 1, "20260312080000150"},
        {"STOP_F", 2, "20260312080000100"},
        {"ParkingViolation", 2, "20260312080000100"}},
       {"begin ParkingViolation 1", "begin ParkingViolation 2"}},
      {{{"ParkingViolation", 1, "20260312080000100"}, {"STOP_F", 1, "20260312080000300"}},
       {"end ParkingViolation 2", "begin STOP_F 1"}},
      {{{"ParkingViolation", 1, "20260312080000100"}, {"STOP_F", 1, "20260312080000300"}}, {}},
      {{{"STOP_F", 1, "20260312080000300"}}, {"end ParkingViolation 1"}},
      {{}, {"end STOP_F 1"}},
  };
  int frame = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    SentMessages().clear();
    XmlTree list = ParseXml("<ListAlarms/>");
    for (const Listed& l : step.listed) {
      IXML_Node* incident = CreateXMLNode("Incident", nullptr);
      incident->SetAttribute("type", l.type);
      incident->SetAttribute("x", 10);
      incident->SetAttribute("y", 20);
      incident->SetAttribute("pos", "1.5");
      incident->SetAttribute("LaneId", l.lane);
      incident->SetAttribute("timestamp", l.detected);
      list->AddChild(incident);
    }
    // Called directly, past the analyzer, with the hand-made list. In the second step it must send
    // the end for lane 2 before the begin of STOP_F on lane 1, so ends precede begins within a
    // frame.
    OemSdkIncidents::ReconcileList(instance_, list.get(), frame_.data(), FrameStamp(frame).c_str());
    std::vector<std::string> sent;
    for (XmlTree& message : MessagesOf("Incident")) {
      IXML_Node* incident = message->GetChild(0);
      const std::string event = incident->GetAttributeStringRef("Event");
      sent.push_back(event + " " + incident->GetAttributeStringRef("type") + " " +
                     incident->GetAttributeStringRef("LaneId"));
      if (event != "end") continue;
      // An end carries the last frame that listed it.
      EXPECT_STREQ(FrameStamp(frame - 1).c_str(), incident->GetAttributeStringRef("timestampEnd"));
      if (std::strcmp(incident->GetAttributeStringRef("LaneId"), "1") == 0 &&
          std::strcmp(incident->GetAttributeStringRef("type"), "ParkingViolation") == 0) {
        // The event stamp is the one of the first duplicate, ending in 100 and not 150, while
        // timestampStart is the stamp of frame 1, which first listed the incident. Neither may
        // move while the incident goes on.
        EXPECT_STREQ("20260312080000100", incident->GetAttributeStringRef("timestampEvt"));
        EXPECT_STREQ(FrameStamp(1).c_str(), incident->GetAttributeStringRef("timestampStart"));
      }
    }
    EXPECT_EQ(step.sent, sent);
    ++frame;
  }
  EXPECT_TRUE(instance_->alarms.empty());
  // Some parking violation stayed active from frame 1 to frame 3.
  EXPECT_EQ((std::vector<std::string>{"1", "0"}), sender_.sent);
}

TEST(OemSdkIncidents, InhibitionMatchesLaneAndExactType) {
  XmlTree config = ParseXml(
      "<Mask><Lanes><Lane LaneId=\"3\"><Incidents>"
      "<Incident IncType=\"ParkingViolation\" InhibitInc=\"True\"/><Incident IncType=\"STOP_F\" InhibitInc=\"False\"/>"
      "</Incidents></Lane><Lane LaneId=\"100\"><Incidents><Incident IncType=\"USER\" InhibitInc=\"True\"/>"
      "</Incidents></Lane><Lane LaneId=\"4\"/></Lanes></Mask>");
  // Type and lane must both match exactly, including upper and lower case. Lane 4 has no incident
  // entries at all and counts as not inhibited. For USER on lane 100 the answer is false although
  // its entry says "True".
  struct Case {
    const char* type;
    int lane;
    bool inhibited;
  } cases[] = {{"ParkingViolation", 3, true}, {"parkingviolation", 3, false}, {"STOP_F", 3, false},
               {"ParkingViolation", 4, false}, {"USER", 100, false}, {"StopF", 3, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.inhibited, OemSdkIncidents::IsIncidentInhibited(config.get(), c.type, c.lane))
        << c.type << " lane " << c.lane;
  }
  // Without a configuration nothing is inhibited, so incidents are still reported.
  EXPECT_FALSE(OemSdkIncidents::IsIncidentInhibited(nullptr, "ParkingViolation", 3));
}

}  // namespace
