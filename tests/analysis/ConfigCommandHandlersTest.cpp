// Mask, configuration, tuning, incident and user-alarm requests, run through a real analysis instance.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "LogSettle.h"
#include "OemSdkTestSupport.h"
#include "analysis/host/OemSdkHandlers.h"
#include "analysis/host/XMLCommandContext.h"
#include "core/Incident.h"
#include "core/IncidentManager.h"
#include "foundation/LogClientScope.h"
#include "imaging/ICListMesures.h"
#include "imaging/ICMesure.h"
#include "messaging/XMLCommandHandlerFactoryImpl.h"

namespace {

std::string Attr(IXML_Node* node, const char* name) {
  const char* value = node != nullptr ? node->GetAttributeStringRef(name) : nullptr;
  return value != nullptr ? value : "<none>";
}

// rootAttributes is pasted directly behind the tag name, so it must be empty or begin with a
// space, as in " source=\"Client\"". Nothing is escaped here: callers pass text that is already
// valid XML.
std::string Request(const std::string& rootAttributes, const std::string& body) {
  return "<VNX" + rootAttributes + ">" + body + "</VNX>";
}

// A lane that watches parking violations, on the outline of RoadLaneXml.
std::string WatchedLaneXml(int laneId) {
  std::string lane = RoadLaneXml(laneId);
  const std::string incidents =
      "<Incidents><Incident IncType=\"ParkingViolation\" ActiveInc=\"True\" InhibitInc=\"False\"/></Incidents>";
  // Inserting before the last closing tag makes the incidents the final child of the lane.
  // RoadLaneXml must contain "</Lane>": otherwise rfind gives npos and insert throws
  // std::out_of_range.
  lane.insert(lane.rfind("</Lane>"), incidents);
  return lane;
}

// A watched lane whose parking threshold is no number.
std::string UnreadableSettingLaneXml(int laneId) {
  std::string lane = RoadLaneXml(laneId);
  const std::string incidents =
      "<Incidents><Incident IncType=\"ParkingViolation\" ActiveInc=\"True\" InhibitInc=\"False\"><Settings>"
      "<ParkingViolation_ThresholdSec Value=\"soon\"/></Settings></Incident></Incidents>";
  lane.insert(lane.rfind("</Lane>"), incidents);
  return lane;
}

// Requests reach their handler in two ways. Run posts the text and lets a frame process it, which
// shows the messages a client would get; Execute calls the handler directly, so a test can look at
// what it left behind before a frame consumes it.
class ConfigCommandTest : public OemSdkTest {
 protected:
  // The camera stands on preset 2 "Gate"; preset 4 "Bridge" exists too.
  void StartOnGate() {
    // The preset list is moved to preset 2 before Start, so the instance begins with a current
    // preset that agrees with the name and number passed to it.
    bool changed = false;
    presets_->GetPresetList()->SetCurrentPreset(2, 1, &changed);
    Start(1, "Gate", 2);
  }
  // Posts one request and runs frame index on it.
  void Run(const std::string& text, int index) {
    // A failed ASSERT leaves this helper and not the calling test, which goes on to its own
    // checks.
    ASSERT_EQ(0, Post(text)) << text;
    ASSERT_EQ(0, Process(index));
  }
  // Kinds of the messages sent so far, less the per-frame "State2".
  static std::vector<std::string> ReplyKinds() {
    // A plain status reply has no kind and shows up here as an empty string, so a list of {""}
    // means one status reply and nothing else.
    std::vector<std::string> kinds;
    for (const std::string& kind : Kinds()) {
      if (kind != "State2") kinds.push_back(kind);
    }
    return kinds;
  }
  // Runs one request through its registered handler on this instance outside a frame.
  void Execute(const std::string& text, std::vector<std::string>* requesters = nullptr) {
    XmlTree request = ParseXml(text);
    ASSERT_TRUE(request);
    XMLCommandHandlerFactoryImpl handlers;
    OemSdk_RegisterCommandHandlers(&handlers);
    // The first child of the root selects the handler, so the body must start with the request
    // element. The context below holds raw pointers into request and frame_, which is why the tree
    // stays in a local until the handler has run.
    std::unique_ptr<XMLCommandHandler> handler(handlers.Create(request->GetChild(0)->GetNameRef()));
    ASSERT_TRUE(handler);
    XMLCommandContext context;
    context.request = request.get();
    context.instance = instance_;
    context.frame = frame_.data();
    context.rawFrame = frame_.data();
    context.outputRequesters = requesters;
    context.stamp = "20261212120000000";
    // Every request run this way must report success and be done in a single call, even one it
    // ignores, such as a TriggerIncident with an unknown type.
    EXPECT_EQ(0, handler->Execute(&context));
    EXPECT_EQ(1, handler->IsRequestDone());
  }
  // Names in the data folder, sorted.
  std::vector<std::string> DataFiles() const {
    std::vector<std::string> names;
    DIR* dir = opendir(folder_.c_str());
    // A folder that cannot be opened gives an empty list. Otherwise the names are sorted, because
    // readdir promises no order and callers compare two listings with ==.
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }
  // The only reply expected of a refused request: "Error", to the requester when it gave its name.
  static void ExpectOneError(const std::string& dest) {
    // Status replies are the messages without a kind. Messages of other kinds are not counted
    // here, so a test that must rule out a "Mask" or "State" checks for them itself.
    std::vector<XmlTree> replies;
    for (const std::string& text : SentMessages()) {
      if (MessageKind(text).empty()) replies.push_back(ParseXml(text));
    }
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ("Error", Attr(replies[0].get(), "status"));
    EXPECT_EQ(dest, Attr(replies[0].get(), "dest"));
    EXPECT_EQ(kHostDevice, Attr(replies[0].get(), "source"));
  }
};

// --- Mask ---------------------------------------------------------------------------------------------

TEST_F(ConfigCommandTest, MaskForTheCurrentPresetAppliesAtOnce) {
  // All three targets lead to preset 2, where the camera stands: no target, its preset name and
  // its file name.
  const std::string cases[] = {"", " presetname=\"Gate\"", " filename=\"masque2.xml\""};
  int frame = 1;
  for (const std::string& target : cases) {
    SCOPED_TRACE(target);
    StartOnGate();
    // The name changes with each round (Applied1, Applied2, Applied3), so a mask left over from
    // the round before cannot satisfy the checks below.
    const std::string name = "Applied" + std::to_string(frame);
    Run(Request(" source=\"Client\"" + target, HostMaskXml(name)), frame++);

    const std::vector<std::string> kinds = ReplyKinds();
    // The analyzer restarts around the change: "Starting", then the new mask, then "Running". The
    // order is part of what is checked.
    ASSERT_EQ((std::vector<std::string>{"State", "Mask", "State"}), kinds);
    std::vector<XmlTree> states = MessagesOf("State");
    EXPECT_EQ("Starting", Attr(states[0]->GetChild(0), "value"));
    EXPECT_EQ("Running", Attr(states[1]->GetChild(0), "value"));
    std::vector<XmlTree> configs = MessagesOf("Mask");
    // The mask goes out without an addressee although the request named "Client", since the new
    // configuration concerns everyone who listens.
    EXPECT_EQ("<none>", Attr(configs[0].get(), "dest"));
    EXPECT_EQ(name, MaskNameOf(configs[0]->GetChild(0)));
    // The same name must appear in the message, in the configuration in memory and in masque.xml;
    // if one lagged behind, clients and the analyzer would work with different masks.
    EXPECT_EQ(name, MaskNameOf(instance_->configuration));
    EXPECT_NE(std::string::npos, FileText(Path("masque.xml")).find(name));
    EXPECT_TRUE(instance_->host.IsValidationPending());
    EXPECT_TRUE(FileExists(Path("masque2.image.jpg"))) << "snapshot of the current preset";
    // Each round needs its own instance, so this one is freed by hand, and the pointer is cleared
    // so that it does not keep pointing at freed memory.
    OemSdk_Free(instance_);
    instance_ = nullptr;
  }
}

TEST_F(ConfigCommandTest, MaskForAnotherPresetWaitsInItsOwnFile) {
  // The four targets all mean preset 4. The padded "masque04.xml" must still be stored as
  // masque4.xml.tmp, and in the last case the file name wins over the name of the current preset.
  const std::string cases[] = {" filename=\"masque4.xml\"", " presetname=\"Bridge\"", " filename=\"masque04.xml\"",
                               " filename=\"masque4.xml\" presetname=\"Gate\""};
  for (const std::string& target : cases) {
    SCOPED_TRACE(target);
    StartOnGate();
    // Read after the start and before the request, so the later comparison shows what the request
    // alone did to the active mask.
    const std::string active = FileText(Path("masque.xml"));
    Run(Request(" source=\"Client\"" + target, HostMaskXml("ForBridge")), 1);

    ASSERT_EQ((std::vector<std::string>{""}), ReplyKinds()) << "only the status reply";
    XmlTree reply = ParseXml(SentMessages()[0]);
    EXPECT_EQ("Success", Attr(reply.get(), "status"));
    // The mask waits under the .tmp name; the .part file checked below must not outlive a
    // successful store.
    EXPECT_NE(std::string::npos, FileText(Path("masque4.xml.tmp")).find("ForBridge"));
    EXPECT_EQ(active, FileText(Path("masque.xml"))) << "the analyzer keeps its mask";
    EXPECT_FALSE(instance_->host.IsValidationPending());
    EXPECT_NE("ForBridge", MaskNameOf(instance_->configuration));
    EXPECT_FALSE(FileExists(Path("masque4.image.jpg"))) << "this frame shows another preset";
    EXPECT_FALSE(FileExists(Path("masque4.xml.tmp.part")));
    // Without this removal the next round would find "ForBridge" in the old file and pass even if
    // its own request had stored nothing.
    std::remove(Path("masque4.xml.tmp").c_str());
    OemSdk_Free(instance_);
    instance_ = nullptr;
  }
}

TEST_F(ConfigCommandTest, RefusedMaskChangesNothing) {
  struct Case {
    std::string root;
    std::string mask;
    std::string dest;
  } cases[] = {
      {" source=\"Client\" filename=\"masque9.xml\"", HostMaskXml("X"), "Client"},  // no such preset
      {" source=\"Client\" filename=\"../masque4.xml\"", HostMaskXml("X"), "Client"},
      {" source=\"Client\" filename=\"/tmp/masque4.xml\"", HostMaskXml("X"), "Client"},
      {" source=\"Client\" filename=\"masque4.xml/../../x\"", HostMaskXml("X"), "Client"},
      {" source=\"Client\" filename=\"masque4.xmlx\"", HostMaskXml("X"), "Client"},
      {" source=\"Client\" filename=\"xmasque4.xml\"", HostMaskXml("X"), "Client"},
      {" source=\"Client\" presetname=\"Nowhere\"", HostMaskXml("X"), "Client"},
      {" presetname=\"Nowhere\"", HostMaskXml("X"), "<none>"},
      // Masks drawn for another frame size, for the current preset and for another one.
      {" source=\"Client\"", HostMaskXml("X", RoadLaneXml(1), 1280, 704), "Client"},
      {" source=\"Client\" filename=\"masque4.xml\"", HostMaskXml("X", RoadLaneXml(1), 1280, 704), "Client"},
      {" source=\"Client\"", "<Mask/>", "Client"},
      // Masks whose incident settings the detection module cannot read: it would watch nothing.
      {" source=\"Client\"", HostMaskXml("X", UnreadableSettingLaneXml(1)), "Client"},
      {" source=\"Client\" filename=\"masque4.xml\"", HostMaskXml("X", UnreadableSettingLaneXml(1)), "Client"},
      // Lane ids that would make incidents name the wrong lane.
      {" source=\"Client\"", HostMaskXml("X", RoadLaneXml(1, 100) + RoadLaneXml(1, 190)), "Client"},
      {" source=\"Client\" filename=\"masque4.xml\"", HostMaskXml("X", RoadLaneXml(-3)), "Client"},
  };
  // Several reasons for refusal are tried both for the current preset, where the mask would be
  // applied at once, and for preset 4, where it would only be stored. Both paths have to check the
  // mask before they write anything.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " " + c.mask);
    StartOnGate();
    // Listed after the start, so files the instance creates by starting do not count as written by
    // the request. The list holds names only, which is why the text of masque.xml is compared
    // separately.
    const std::vector<std::string> files = DataFiles();
    const std::string active = FileText(Path("masque.xml"));
    Run(Request(c.root, c.mask), 1);

    ExpectOneError(c.dest);
    // No "State" message means the analyzer was not even restarted for the refused mask.
    EXPECT_TRUE(MessagesOf("State").empty());
    EXPECT_TRUE(MessagesOf("Mask").empty());
    EXPECT_EQ(files, DataFiles()) << "no file written";
    EXPECT_EQ(active, FileText(Path("masque.xml")));
    EXPECT_FALSE(instance_->host.IsValidationPending());
    OemSdk_Free(instance_);
    instance_ = nullptr;
  }
}

TEST_F(ConfigCommandTest, MaskThatCannotBeStoredIsAnError) {
  StartOnGate();
  // The directory occupies the final name, so the store fails at its last step. The checks below
  // require that such a late failure leaves neither a snapshot nor a .part file behind.
  ASSERT_EQ(0, mkdir(Path("masque4.xml.tmp").c_str(), 0777));  // no file can take its place
  Run(Request(" source=\"Client\" filename=\"masque4.xml\"", HostMaskXml("ForBridge")), 1);
  ExpectOneError("Client");
  EXPECT_FALSE(FileExists(Path("masque4.image.jpg")));
  EXPECT_FALSE(FileExists(Path("masque4.xml.tmp.part")));
}

// --- ReqConfig ----------------------------------------------------------------------------------------

TEST_F(ConfigCommandTest, ReqConfigAnswersTheNamedConfiguration) {
  StartOnGate();
  // Both forms of each stored file get the same text, so the expected answer does not depend on
  // which of the two is read.
  for (const char* name : {"masque2", "masque4"}) {
    const std::string text = HostMaskXml(std::string("Stored-") + name);
    WriteFileText(Path(std::string(name) + ".xml"), text);
    WriteFileText(Path(std::string(name) + ".ok.xml"), text);
  }
  // The name of the mask in use differs from the stored ones. That separates a request for preset
  // "Gate", answered from its stored file, from one without attributes, answered with the active
  // mask, although the camera stands on "Gate" in both cases.
  const std::string activeName = MaskNameOf(instance_->configuration);
  struct Case {
    std::string attributes;
    std::string maskName;
  } cases[] = {
      {" filename=\"masque4.xml\"", "Stored-masque4"},
      {" presetname=\"Bridge\"", "Stored-masque4"},
      {" filename=\"masque4.xml\" presetname=\"Gate\"", "Stored-masque4"},  // the file name wins
      {" presetname=\"Gate\"", "Stored-masque2"},
      {"", activeName},
      {" filename=\"masque.xml\"", activeName},
  };
  int frame = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    // The instance lives through all rounds, so earlier answers must be dropped for the count of
    // one to mean this round's reply.
    SentMessages().clear();
    Run(Request(" source=\"Client\"", "<ReqConfig" + c.attributes + "/>"), frame++);
    std::vector<XmlTree> replies = MessagesOf("Mask");
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ("Client", Attr(replies[0].get(), "dest"));
    EXPECT_EQ(c.maskName, MaskNameOf(replies[0]->GetChild(0)));
  }
  // Without "source" the answer goes to nobody in particular.
  SentMessages().clear();
  // The loop leaves frame one past the last index it used (7 after six cases), so this request
  // gets a frame of its own.
  Run(Request("", "<ReqConfig/>"), frame);
  std::vector<XmlTree> replies = MessagesOf("Mask");
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ("<none>", Attr(replies[0].get(), "dest"));
}

TEST_F(ConfigCommandTest, ReqConfigRefusesOtherNames) {
  StartOnGate();
  // The file exists and holds a valid mask, so a handler that followed the path would have
  // something to answer with. The refusal therefore comes from the name and not from a missing
  // file.
  WriteFileText(root_.Path() + "/outside.xml", HostMaskXml("Outside"));
  // Going up past the root directory stays at the root, so the surplus ".." steps do no harm: the
  // path climbs to the root and then descends along the absolute path of the test folder.
  const std::string outside = "../../../../../../../.." + root_.Path() + "/outside.xml";
  const std::string cases[] = {" presetname=\"Nowhere\"", " filename=\"" + outside + "\"",
                               " filename=\"../masque4.xml\"", " filename=\"masque4.ok.xml\"",
                               " filename=\"masque4.xml.tmp\""};
  int frame = 1;
  for (const std::string& attributes : cases) {
    SCOPED_TRACE(attributes);
    SentMessages().clear();
    Run(Request(" source=\"Client\"", "<ReqConfig" + attributes + "/>"), frame++);
    ExpectOneError("Client");
    EXPECT_TRUE(MessagesOf("Mask").empty());
  }
}

// --- Requests answered by nobody -------------------------------------------------------------------------

TEST_F(ConfigCommandTest, SilentRequestsSendNothing) {
  // These requests get no status reply either. The list includes a StopUser with no alarm open and
  // a trigger of an unknown type, which are ignored without an "Error".
  const std::string cases[] = {
      "<ReInit/>", "<ReqOutputsList/>", "<StopUser/>",
      "<TriggerIncident IncType=\"ParkingViolation\" LaneId=\"2\"/>", "<TriggerIncident IncType=\"Bogus\"/>"};
  Start();
  int frame = 1;
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    SentMessages().clear();
    Run(Request(" source=\"Client\"", body), frame++);
    EXPECT_TRUE(ReplyKinds().empty());
    // The analyzer must be there again by the end of the frame, which matters most for ReInit.
    EXPECT_TRUE(instance_->host.HasAnalyzer());
  }
}

TEST_F(ConfigCommandTest, ReqOutputsListAddsTheRequester) {
  Start();
  std::vector<std::string> requesters;
  // Executed directly because the handler writes into a list that the context supplies. The second
  // request names no source and must not add an empty entry.
  Execute(Request(" source=\"Viewer\"", "<ReqOutputsList/>"), &requesters);
  Execute(Request("", "<ReqOutputsList/>"), &requesters);
  EXPECT_EQ((std::vector<std::string>{"Viewer"}), requesters);
}

// --- TriggerIncident ------------------------------------------------------------------------------------

TEST_F(ConfigCommandTest, TriggerIncidentQueuesMeasuresForOneFrame) {
  // Each case pairs the request with the measures it should queue, as type and value. Without
  // DurationSec there is no "simlensec" measure, while a duration of "0" still queues one with
  // value 0. An unknown type queues nothing, even with a duration.
  struct Case {
    std::string attributes;
    std::vector<std::pair<std::string, int>> measures;
  } cases[] = {
      {" IncType=\"ParkingViolation\" LaneId=\"2\"", {{"siminctype", 20}}},
      {" IncType=\"ParkingViolation\" LaneId=\"2\" DurationSec=\"5\"", {{"siminctype", 20}, {"simlensec", 5}}},
      {" IncType=\"StopC\" LaneId=\"2\" DurationSec=\"0\"", {{"siminctype", 3}, {"simlensec", 0}}},
      {" IncType=\"Bogus\" LaneId=\"2\" DurationSec=\"5\"", {}},
  };
  Start();
  int frame = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    // Run would process a frame and use up the list before it could be examined, so the handler is
    // called on its own and the frame follows at the end of the round.
    Execute(Request(" source=\"Client\"", "<TriggerIncident" + c.attributes + "/>"));
    MesuresDll::CListMesures* list = instance_->host.GetSimulationList();
    // A missing list counts as zero measures, which is how the unknown type may leave it.
    const int count = list != nullptr ? list->GetNbMeasures() : 0;
    ASSERT_EQ(static_cast<int>(c.measures.size()), count);
    for (int i = 0; i < count; ++i) {
      // GetMeasure hands over an object that the caller must delete, hence the unique_ptr.
      std::unique_ptr<MesuresDll::CMesure> measure(list->GetMeasure(i));
      EXPECT_EQ(c.measures[i].first, measure->GetType());
      EXPECT_EQ(c.measures[i].second, measure->GetValueInt());
      EXPECT_EQ(2, measure->GetLaneId());
      EXPECT_EQ(-1, measure->GetSubLaneId());
    }
    ASSERT_EQ(0, Process(frame++));
    EXPECT_EQ(nullptr, instance_->host.GetSimulationList()) << "consumed by one frame";
  }
}

TEST_F(ConfigCommandTest, TriggeredIncidentBeginsAndEndsOverFrames) {
  Start();
  // The lane has to watch parking violations before one is triggered on it, so the mask is applied
  // on frame 1 and the trigger follows on frame 2.
  Run(Request(" source=\"Client\"", HostMaskXml("Watched", WatchedLaneXml(1))), 1);
  ASSERT_EQ("Watched", MaskNameOf(instance_->configuration));
  SentMessages().clear();
  Run(Request(" source=\"Client\"", "<TriggerIncident IncType=\"ParkingViolation\" LaneId=\"1\" DurationSec=\"2\"/>"),
      2);
  // The begin message is expected from the very frame that ran the request.
  std::vector<XmlTree> incidents = MessagesOf("Incident");
  ASSERT_EQ(1u, incidents.size());
  EXPECT_EQ("ParkingViolation", Attr(incidents[0]->GetChild(0), "type"));
  EXPECT_EQ("begin", Attr(incidents[0]->GetChild(0), "Event"));
  EXPECT_EQ("1", Attr(incidents[0]->GetChild(0), "LaneId"));
  // The limit of 60 frames below ends the loop if no end message comes, and the size check after
  // it then fails the test.
  int frame = 3;
  while (MessagesOf("Incident").size() < 2 && frame < 60) ASSERT_EQ(0, Process(frame++));
  incidents = MessagesOf("Incident");
  ASSERT_EQ(2u, incidents.size());
  EXPECT_EQ("end", Attr(incidents[1]->GetChild(0), "Event"));
  // Frames come every 200 ms: the lane shows it until the first frame more than 2 s after the trigger.
  EXPECT_EQ(FrameStamp(frame - 2), Attr(incidents[1]->GetChild(0), "timestampEnd"));
  // Ten frames of 200 ms make the 2 s asked for, counted from the trigger on frame 2, so the end
  // may not come before frame 12.
  EXPECT_GE(frame - 1, 2 + 10);
}

// --- User alarm -----------------------------------------------------------------------------------------

TEST_F(ConfigCommandTest, UserAlarmOpensOnceAndClosesOnce) {
  Start(1, "Gate", 2);
  // The repeated start and the repeated stop must have no effect: five frames give exactly one
  // begin and one end, and the start stamp stays that of frame 1.
  Run(Request(" source=\"Operator\"", "<StartUser/>"), 1);
  Run(Request(" source=\"Operator\"", "<StartUser/>"), 2);
  ASSERT_EQ(0, Process(3));
  Run(Request(" source=\"Operator\"", "<StopUser/>"), 4);
  Run(Request(" source=\"Operator\"", "<StopUser/>"), 5);

  std::vector<XmlTree> incidents = MessagesOf("Incident");
  ASSERT_EQ(2u, incidents.size());
  IXML_Node* begin = incidents[0]->GetChild(0);
  IXML_Node* end = incidents[1]->GetChild(0);
  EXPECT_EQ("<none>", Attr(incidents[0].get(), "dest"));
  EXPECT_EQ("USER", Attr(begin, "type"));
  EXPECT_EQ("begin", Attr(begin, "Event"));
  EXPECT_EQ(FrameStamp(1), Attr(begin, "timestampStart"));
  EXPECT_EQ("100", Attr(begin, "LaneId"));
  // A user alarm has no place in the picture or on the lane, so its coordinates are sent as -1.
  EXPECT_EQ("-1", Attr(begin, "x"));
  EXPECT_EQ("-1.0", Attr(begin, "pos"));
  EXPECT_EQ("Gate", Attr(begin, "PtzPreset"));
  // The value comes second in EXPECT_LT: the image text must be longer than 100 characters, so an
  // empty or token image fails.
  EXPECT_LT(100u, Attr(begin, "Base64JPEGImage").size());
  EXPECT_EQ("end", Attr(end, "Event"));
  EXPECT_EQ(FrameStamp(1), Attr(end, "timestampStart"));
  EXPECT_EQ(FrameStamp(4), Attr(end, "timestampEnd"));
  EXPECT_FALSE(instance_->userAlarm);
  EXPECT_TRUE(instance_->alarms.empty());
}

TEST_F(ConfigCommandTest, UserAlarmEndStampFollowsFrames) {
  Start();
  Run(Request("", "<StartUser/>"), 1);
  for (int frame = 2; frame <= 6; ++frame) {
    ASSERT_EQ(0, Process(frame));
    // While the alarm is open its end stamp moves along with every frame and its start stamp stays
    // put, so the stored record can be closed with the latest frame.
    ASSERT_EQ(1u, instance_->alarms.size());
    EXPECT_EQ(FrameStamp(frame), instance_->alarms.front().timestampEnd);
    EXPECT_EQ(FrameStamp(1), instance_->alarms.front().timestampStart);
  }
}

// A client whose incidents waiting to be written hold its share of the incident writer has its "StartUser"
// refused: an "Error" to it, no incident, the refusal written as its line; another client's alarm opens, and once
// the writer has taken one of the first client's writes its next alarm opens again. The store is given the
// instance's own incident messages in the asker's scope, as the program routes them.
TEST_F(ConfigCommandTest, AClientsUserAlarmIsRefusedWhileItsIncidentsHoldItsShareOfTheWriter) {
  LogCapture& capture = SettledLogCapture();
  IncidentManager store;
  ASSERT_TRUE(store.Start(Path("Incidents").c_str(), false));  // no writer thread: the writes wait until carried
  device_.incidents = &store;
  Start(1, "Gate", 2);
  int frame = 0;
  // Index of the first sent message not yet passed to the store. It lives outside the lambda so
  // that each message is routed once over all calls.
  size_t routed = 0;
  // Runs one request of the named client (its address its scope) at the next frame; what it sent but "State2".
  auto run = [&](const std::string& address, const std::string& name, const std::string& body) {
    // The scope covers posting, processing and routing, so the queued writes and the log lines are
    // all charged to this address.
    const LogClientScope scope(address);
    // EXPECT is used here because ASSERT returns without a value and the lambda returns a list.
    EXPECT_EQ(0, Post(Request(" source=\"" + name + "\"", body)));
    EXPECT_EQ(0, Process(++frame));
    std::vector<std::string> sent;
    for (; routed < SentMessages().size(); ++routed) {
      const std::string& text = SentMessages()[routed];
      if (MessageKind(text) != "State2") sent.push_back(text);
      if (MessageKind(text) != "Incident") continue;
      XmlTree message = ParseXml(text);
      std::unique_ptr<Vexo::Incident> record(Vexo::Incident::FromEvent(message->GetChild(0), -1, -1));
      EXPECT_TRUE(record) << text;
      if (!record) continue;
      if (Attr(message->GetChild(0), "Event") == "begin") {
        // The store takes ownership of a started incident. A stop only reads the record, which the
        // unique_ptr then frees, and the node it returns has to be deleted here.
        store.OnIncidentStart(record.release());
      } else {
        DeleteXMLNode(store.OnIncidentStop(*record));
      }
    }
    return sent;
  };
  auto opens = [&](const std::string& address, const std::string& name) {
    // A sole "Incident" message means the alarm opened. It is closed at once because a second
    // StartUser while one is open sends nothing, which would look like a failure to open. After a
    // refusal there is nothing to close.
    const std::vector<std::string> sent = run(address, name, "<StartUser/>");
    const bool opened = sent.size() == 1 && MessageKind(sent[0]) == "Incident";
    if (opened) run(address, name, "<StopUser/>");
    return opened;
  };
  int marks = 0;
  // The refusal lines written so far (the logger writes on its own thread: up to a mark logged now).
  auto refusals = [&] {
    // The mark is logged after any refusal, so once it has been captured, earlier lines have been
    // too. Waiting for as many marks as were logged so far keeps an older mark from ending the
    // wait early.
    const std::string mark = "refusals " + std::to_string(++marks);
    LogEvent("ConfigCommandHandlersTest.cpp", 1, "system", -1, "TestMark", LogTypeNone, 0, "%s", mark.c_str());
    EXPECT_EQ(static_cast<size_t>(marks), capture.WaitFor(static_cast<size_t>(marks), "TestMark").size());
    size_t lines = 0;
    for (const LogRecord& record : capture.Records()) {
      // Counts over the whole capture, not since the last call. The number 8 is written out in the
      // expected text, while the loop below uses kClientShare, so a different share needs this
      // text changed as well.
      lines += record.module == "Incident" &&
               record.freeText == "User alarm refused: 8 incidents of this client wait to be written";
    }
    return lines;
  };
  const std::string flooder = "10.0.0.7";
  // Each alarm is one write: its end takes the place of its begin while that waits.
  for (int n = 0; n < IncidentManager::kClientShare; ++n) ASSERT_TRUE(opens(flooder, "Flood")) << n;
  // Were begin and end queued separately, this would be twice the share, and the loop above would
  // have been refused halfway.
  ASSERT_EQ(static_cast<size_t>(IncidentManager::kClientShare), store.QueuedWritesOf(flooder));
  EXPECT_EQ(0u, refusals());

  const std::vector<std::string> refused = run(flooder, "Flood", "<StartUser/>");
  ASSERT_EQ(1u, refused.size());
  XmlTree answer = ParseXml(refused[0]);
  EXPECT_EQ("Error", Attr(answer.get(), "status"));
  EXPECT_EQ("Flood", Attr(answer.get(), "dest"));
  EXPECT_EQ(kHostDevice, Attr(answer.get(), "source"));
  EXPECT_FALSE(instance_->userAlarm);
  EXPECT_TRUE(instance_->alarms.empty());
  EXPECT_EQ(1u, refusals());
  // The refused request must not have added a write of its own.
  EXPECT_EQ(static_cast<size_t>(IncidentManager::kClientShare), store.QueuedWritesOf(flooder));

  // Another client's alarm is its own share's.
  EXPECT_TRUE(opens("10.0.0.8", "Other"));
  // The refusal is the flooder's line: once it has spent its lines, the next refusal is left out.
  {
    const ProductLogShares shares;
    SpendLogShare(flooder);
    // The client still gets its reply; only the log line is left out, so the total below stays at
    // 1.
    EXPECT_EQ(1u, run(flooder, "Flood", "<StartUser/>").size());
    EXPECT_EQ(1u, refusals());
  }
  // The writer took one of its writes: its next alarm opens.
  ASSERT_TRUE(store.CarryNext());
  EXPECT_TRUE(opens(flooder, "Flood"));
  store.Stop();
}

// --- Tuning ---------------------------------------------------------------------------------------------

std::string Pars(const std::string& module, const std::string& fileName, const std::vector<std::string>& pairs) {
  // pairs alternates name and value. The test i + 1 < size skips a trailing name without a value
  // and handles an empty list, where size() - 1 would wrap around.
  std::string xml = "<Pars Module=\"" + module + "\" FileName=\"" + fileName + "\">";
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) xml += "<Par Var=\"" + pairs[i] + "\" Val=\"" + pairs[i + 1] + "\"/>";
  return xml + "</Pars>";
}

// Builds on a watched lane because the detector it brings writes the tuning file that these tests
// change and compare.
class TuningCommandTest : public ConfigCommandTest {
 protected:
  // Starts on a mask with a lane, whose detector writes the module's tuning file with every key.
  void StartWithTuningFile() {
    Start();
    Run(Request("", HostMaskXml("Watched", WatchedLaneXml(1))), 1);
    tuningPath_ = instance_->host.GetTuningPath();
    ASSERT_TRUE(FileExists(tuningPath_));
    // Applying the mask has already sent messages; dropping them leaves the tests with their own
    // replies. Frame 1 is used up too, so the tests go on from frame 2.
    SentMessages().clear();
  }
  IXML_Node* TuningReply() {
    // The trees are kept in a member because the returned node belongs to one of them; it stays
    // valid until the next call. Anything but exactly one reply gives null, so a doubled reply
    // fails like a missing one.
    replies_ = MessagesOf("Tuning");
    return replies_.size() == 1 ? replies_[0]->GetChild(0) : nullptr;
  }
  std::string tuningPath_;
  std::vector<XmlTree> replies_;
};

TEST_F(TuningCommandTest, AppliesOnlyTheModulesOwnParameters) {
  StartWithTuningFile();
  const std::string body = "<Tuning>" +
                           Pars("IP_Parking", "IP_Parking.xml",
                                {"remanenceIncSec", "42", "inhibAfterIncSec", "43", "ShowDebug", "yes"}) +
                           Pars("IP_Other", "IP_Other.xml", {"a", "1", "b", "2"}) + "</Tuning>";
  Run(Request(" source=\"Client\"", body), 2);
  IXML_Node* reply = TuningReply();
  ASSERT_NE(nullptr, reply);
  // Of the five parameters sent, the three for IP_Parking count and the two for IP_Other are
  // passed over without an error.
  EXPECT_EQ("3", Attr(reply, "ParametersUpdated"));
  EXPECT_EQ("<none>", Attr(reply, "Error"));
  EXPECT_EQ(0, reply->GetNbChilds());
  XmlTree file = ParseXml(FileText(tuningPath_));
  ASSERT_TRUE(file);
  // Each comparison adds 0 or 1. The total reaches 3 when all three keys in the file hold their
  // new values, so the reply's count is checked against what was really stored.
  int found = 0;
  for (int i = 0; i < file->GetNbChilds(); ++i) {
    const std::string var = Attr(file->GetChild(i), "Var");
    const std::string val = Attr(file->GetChild(i), "Val");
    if (var == "remanenceIncSec") found += val == "42";
    if (var == "inhibAfterIncSec") found += val == "43";
    if (var == "ShowDebug") found += val == "yes";
  }
  EXPECT_EQ(3, found);
  EXPECT_FALSE(FileExists(Path("IP_Other.xml")));
}

TEST_F(TuningCommandTest, ReplySaysWhyNothingWasApplied) {
  // Two different reasons are told apart: no block for this module at all, or a block whose
  // contents could not be used, because its file name carries a path or its key is unknown.
  struct Case {
    std::string pars;
    std::string error;
  } cases[] = {
      {Pars("IP_Other", "IP_Other.xml", {"a", "1"}), "No parameters for IP_Parking"},
      {"", "No parameters for IP_Parking"},
      {Pars("IP_Parking", "../../../etc/IP_Parking.xml", {"remanenceIncSec", "42"}), "No parameter applied"},
      {Pars("IP_Parking", "IP_Parking.xml", {"NoSuchKey", "1"}), "No parameter applied"},
  };
  StartWithTuningFile();
  // Comparing the whole text also catches a file rewritten with other values or with the unknown
  // key added.
  const std::string before = FileText(tuningPath_);
  int frame = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pars);
    SentMessages().clear();
    Run(Request(" source=\"Client\"", "<Tuning>" + c.pars + "</Tuning>"), frame++);
    IXML_Node* reply = TuningReply();
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ("0", Attr(reply, "ParametersUpdated"));
    EXPECT_EQ(c.error, Attr(reply, "Error"));
    EXPECT_EQ(before, FileText(tuningPath_));
  }
}

TEST_F(TuningCommandTest, ReqTuningAnswersTheModulesParameters) {
  StartWithTuningFile();
  Run(Request(" source=\"Client\"", "<ReqTuning/>"), 2);
  IXML_Node* reply = TuningReply();
  ASSERT_NE(nullptr, reply);
  EXPECT_EQ("Client", Attr(replies_[0].get(), "dest"));
  EXPECT_EQ(kHostDevice, Attr(replies_[0].get(), "source"));
  // ReqTuning is answered with the same "Tuning" kind as a change. Finding one known key shows
  // that the parameters themselves are in the message and not just a result count.
  EXPECT_NE(std::string::npos, std::string(replies_[0]->XmlToStringRef()).find("remanenceIncSec"));
}

}  // namespace
