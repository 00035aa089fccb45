/*
 * Drives an OEMXMLMessageManager from both ends: requests go in through its methods and come out
 * as XML texts on a command queue, and replies handed back reach the callbacks waiting under the
 * requester's name. The fixture joins the manager to a queue, to a clock moved by hand and to a
 * device id that the texts carry as their destination. Draining the queue shows whether a request
 * was newly queued or joined one still outstanding. Most tests call the reply methods directly;
 * the last sends its replies through the message router.
 */
#include "analysis/host/OEMXMLMessageManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "WaitFor.h"
#include "core/DeviceID.h"
#include "core/ImageProcessingCommandQueue.h"
#include "core/LogAccessors.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogClientScope.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/SendVnxMessage.h"

namespace {

// Puts the element name, the destination and the name of the element received into one string, so
// a single comparison checks all three arguments. It keeps no pointer to the element, which
// belongs to the reply's tree. The lock allows calls from another thread.
class RecordingCallBack : public OEMXMLMessageCallBack {
 public:
  void OnMessage(const char* elementName, const char* dest, IXML_Node* element) override {
    std::lock_guard<std::mutex> guard(lock_);
    calls.push_back(std::string(elementName) + "->" + dest + ":" + element->GetNameRef());
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> calls;
};

// Parsed reply elements built from text, freed with the test.
class Reply {
 public:
  explicit Reply(const char* text) : root_(ImportXMLNode(text)) {}
  ~Reply() { DeleteXMLNode(root_); }
  // The element belongs to root_, so it is valid as long as this Reply lives. The text must parse,
  // since root_ is used unchecked.
  IXML_Node* Element() { return root_->GetChild(0); }

 private:
  IXML_Node* root_;
};

class OEMXMLMessageManagerTest : public ::testing::Test {
 protected:
  static constexpr int64_t kLifetimeMs = 5000;

  void SetUp() override {
    identity_.SetName("00408C1A2B3C");
    RegisterLogContext(&identity_, nullptr);
  }
  // The log context was given the address of identity_, so it is unregistered before the fixture's
  // members are destroyed.
  void TearDown() override { UnregisterLogContext(); }

  // Takes the texts out, so a second call returns just what was queued since the first.
  std::vector<std::string> Queued() {
    std::vector<std::string> texts;
    queue_.Drain([&](const char* text) { texts.push_back(text); });
    return texts;
  }

  // The order of these members matters: scopedClock_ points to clock_ and manager_ to queue_, so
  // each is built after, and destroyed before, what it points to.
  ManualTimeSource clock_;
  ScopedClock scopedClock_{&clock_};
  DeviceID identity_;
  ImageProcessingCommandQueue queue_{8};
  OEMXMLMessageManager manager_{&queue_, kLifetimeMs};
};

TEST_F(OEMXMLMessageManagerTest, RequestTextsNameTheRequesterAndTheDevice) {
  struct Case {
    std::function<int(OEMXMLMessageManager&)> request;
    const char* child;
    std::vector<std::pair<const char*, const char*>> attributes;  // on the child; null value: must be absent
  };
  // A null argument leaves its attribute out, as does a duration of -1, while lane 0 is still
  // written. Flags become "1" or "0". Lane 99 and 3600 seconds are the largest values accepted;
  // the test of rejected arguments has 100 and 3601.
  const Case cases[] = {
      {[](OEMXMLMessageManager& m) { return m.RequestCurImage("HTTP", "LOW", "P2", nullptr); },
       "ReqCurImage",
       {{"quality", "LOW"}, {"presetname", "P2"}}},
      {[](OEMXMLMessageManager& m) { return m.RequestCurImage("HTTP", nullptr, nullptr, nullptr); },
       "ReqCurImage",
       {{"quality", nullptr}, {"presetname", nullptr}}},
      {[](OEMXMLMessageManager& m) { return m.RequestConfig("HTTP", "masque2.xml", nullptr, nullptr); },
       "ReqConfig",
       {{"filename", "masque2.xml"}, {"presetname", nullptr}}},
      {[](OEMXMLMessageManager& m) { return m.TriggerIncident("HTTP", "STOP_F", 99, 3600, nullptr); },
       "TriggerIncident",
       {{"IncType", "STOP_F"}, {"LaneId", "99"}, {"DurationSec", "3600"}}},
      {[](OEMXMLMessageManager& m) { return m.TriggerIncident("HTTP", "USER", 0, -1, nullptr); },
       "TriggerIncident",
       {{"LaneId", "0"}, {"DurationSec", nullptr}}},
      {[](OEMXMLMessageManager& m) { return m.GetCurPtzPresetMaskAndImage("HTTP", true, false, nullptr); },
       "GetCurPtzPresetMaskAndImage",
       {{"includemask", "1"}, {"includeimage", "0"}}},
  };
  for (const Case& c : cases) {
    // No callback is passed, so nothing stays outstanding: the second image request for "HTTP"
    // queues its own text although the first was never answered.
    ASSERT_EQ(1, c.request(manager_)) << c.child;
    std::vector<std::string> texts = Queued();
    ASSERT_EQ(1u, texts.size()) << c.child;
    IXML_Node* root = ImportXMLNode(texts[0].c_str());
    ASSERT_NE(nullptr, root) << texts[0];
    EXPECT_STREQ("VNX", root->GetNameRef());
    EXPECT_STREQ("HTTP", root->GetAttributeStringRef("source"));
    EXPECT_STREQ("00408C1A2B3C", root->GetAttributeStringRef("dest"));
    IXML_Node* child = root->GetChild(0);
    ASSERT_NE(nullptr, child);
    EXPECT_STREQ(c.child, child->GetNameRef());
    for (const auto& attribute : c.attributes) {
      const char* value = child->GetAttributeStringRef(attribute.first);
      if (attribute.second == nullptr) {
        EXPECT_EQ(nullptr, value) << texts[0] << " " << attribute.first;
      } else {
        EXPECT_STREQ(attribute.second, value) << texts[0];
      }
    }
    DeleteXMLNode(root);
  }
}

// Here the file and preset names are attributes of the root, not of its child. The mask travels as
// parsed elements below the root, so its Config and Lanes can be reached as nodes.
TEST_F(OEMXMLMessageManagerTest, MaskRequestCarriesTheParsedMaskAndItsTarget) {
  ASSERT_EQ(1, manager_.SendMaskFile("HTTP", "masque4.xml", "P4", "<Config><Lanes><Lane id=\"1\"/></Lanes></Config>",
                                     nullptr));
  std::vector<std::string> texts = Queued();
  ASSERT_EQ(1u, texts.size());
  IXML_Node* root = ImportXMLNode(texts[0].c_str());
  ASSERT_NE(nullptr, root);
  EXPECT_STREQ("masque4.xml", root->GetAttributeStringRef("filename"));
  EXPECT_STREQ("P4", root->GetAttributeStringRef("presetname"));
  ASSERT_NE(nullptr, root->GetChild(0));
  EXPECT_STREQ("Config", root->GetChild(0)->GetNameRef());
  EXPECT_NE(nullptr, root->GetChild(0)->GetChildByName("Lanes"));
  DeleteXMLNode(root);
}

TEST_F(OEMXMLMessageManagerTest, RejectedArgumentsQueueNothingAndLeaveNoWaiter) {
  RecordingCallBack callback;
  // Every case passes a callback, so a waiter registered before the arguments were checked would
  // show in the count below.
  const std::function<int()> rejected[] = {
      [&] { return manager_.TriggerIncident("HTTP", "STOP_F", 100, 10, &callback); },
      [&] { return manager_.TriggerIncident("HTTP", "STOP_F", -1, 10, &callback); },
      [&] { return manager_.TriggerIncident("HTTP", "STOP_F", 1, 3601, &callback); },
      [&] { return manager_.TriggerIncident("HTTP", nullptr, 1, 10, &callback); },
      [&] { return manager_.SendMaskFile("HTTP", nullptr, nullptr, "<Config/>", &callback); },
      [&] { return manager_.SendMaskFile("HTTP", nullptr, nullptr, "<Config><Lanes>", &callback); },
      [&] { return manager_.SendMaskFile("HTTP", nullptr, nullptr, "", &callback); },
      [&] { return manager_.SendMaskFile("HTTP", nullptr, nullptr, nullptr, &callback); },
      [&] { return manager_.GetCurPtzPresetMaskAndImage(nullptr, true, true, &callback); },
      [&] { return manager_.RequestCurImage("", nullptr, nullptr, &callback); },
  };
  for (size_t i = 0; i < sizeof(rejected) / sizeof(rejected[0]); ++i) {
    EXPECT_EQ(0, rejected[i]()) << "case " << i;
  }
  EXPECT_EQ(0u, queue_.Size());
  EXPECT_EQ(0, manager_.WaiterCount());
}

TEST_F(OEMXMLMessageManagerTest, OneRequestPerNameAndRepliesMatchedByName) {
  RecordingCallBack a1, a2, b;
  EXPECT_EQ(1, manager_.GetCurPtzPresetMaskAndImage("A", true, true, &a1));
  EXPECT_EQ(1, manager_.GetCurPtzPresetMaskAndImage("A", true, true, &a2));
  EXPECT_EQ(1, manager_.GetCurPtzPresetMaskAndImage("B", true, true, &b));
  // A callback-less request joins the outstanding one of its name.
  EXPECT_EQ(1, manager_.GetCurPtzPresetMaskAndImage("A", true, true, nullptr));
  std::vector<std::string> texts = Queued();
  // Four requests under two names give two texts, since the second and fourth join A's first.
  // Taking the texts off the queue does not answer them: a1, a2 and b still wait.
  ASSERT_EQ(2u, texts.size());
  EXPECT_NE(std::string::npos, texts[0].find("source=\"A\""));
  EXPECT_NE(std::string::npos, texts[1].find("source=\"B\""));

  Reply other("<VNX dest=\"C\"><PtzPreset/></VNX>");
  manager_.OnPtzPresetReply("PtzPreset", "C", other.Element());
  // A reply in another list does not reach these waiters.
  manager_.OnCurImageReply("CurImage", "A", other.Element());
  EXPECT_EQ(3, manager_.WaiterCount());

  Reply forA("<VNX dest=\"A\"><PtzPreset/></VNX>");
  // One reply serves both waiters of A, which takes the count from 3 to 1 and leaves b waiting.
  manager_.OnPtzPresetReply("PtzPreset", "A", forA.Element());
  EXPECT_EQ(std::vector<std::string>{"PtzPreset->A:PtzPreset"}, a1.Calls());
  EXPECT_EQ(std::vector<std::string>{"PtzPreset->A:PtzPreset"}, a2.Calls());
  EXPECT_TRUE(b.Calls().empty());
  EXPECT_EQ(1, manager_.WaiterCount());

  // Each waiter is served once; A may ask again.
  manager_.OnPtzPresetReply("PtzPreset", "A", forA.Element());
  EXPECT_EQ(1u, a1.Calls().size());
  EXPECT_EQ(1, manager_.GetCurPtzPresetMaskAndImage("A", true, true, &a1));
  // A new text shows that the reply had freed the name; otherwise this request would have joined
  // the old one and queued nothing.
  EXPECT_EQ(1u, Queued().size());
}

TEST_F(OEMXMLMessageManagerTest, AnUnansweredRequestExpiresAndFreesItsName) {
  RecordingCallBack first, joiner;
  ASSERT_EQ(1, manager_.RequestCurImage("HTTP", nullptr, nullptr, &first));
  EXPECT_EQ(1u, Queued().size());
  // At 4999 of 5000 ms the request still counts as outstanding, so the joiner queues no text. One
  // more millisecond reaches the limit, and reaching it is enough to expire.
  clock_.AdvanceMs(kLifetimeMs - 1);
  ASSERT_EQ(1, manager_.RequestCurImage("HTTP", nullptr, nullptr, &joiner));
  EXPECT_TRUE(Queued().empty());  // still outstanding

  // The joiner does not extend the lost request: both expire with it and the name is free again.
  clock_.AdvanceMs(1);
  ASSERT_EQ(1, manager_.RequestCurImage("HTTP", nullptr, nullptr, &first));
  EXPECT_EQ(1u, Queued().size());
  // The one waiter is the request just made. The joiner has gone with the lost request, though it
  // had waited just 1 ms.
  EXPECT_EQ(1, manager_.WaiterCount());

  Reply reply("<VNX dest=\"HTTP\"><CurImage/></VNX>");
  manager_.OnCurImageReply("CurImage", "HTTP", reply.Element());
  EXPECT_EQ(1u, first.Calls().size());
  EXPECT_TRUE(joiner.Calls().empty());
  EXPECT_EQ(0, manager_.WaiterCount());

  // An expired waiter gets no late reply.
  ASSERT_EQ(1, manager_.RequestCurImage("HTTP", nullptr, nullptr, &first));
  clock_.AdvanceMs(kLifetimeMs);
  manager_.OnCurImageReply("CurImage", "HTTP", reply.Element());
  EXPECT_EQ(1u, first.Calls().size());
  EXPECT_EQ(0, manager_.WaiterCount());
}

TEST_F(OEMXMLMessageManagerTest, ARefusedRequestLeavesNoWaiterBehind) {
  AnalysisQueueLimits limits;
  // With one shared text and no allowance, the single text appended below fills the queue for this
  // client.
  limits.sharedTexts = 1;
  limits.allowanceTexts = 0;
  ImageProcessingCommandQueue full(limits);
  // A client's: the program's own texts are never refused.
  const LogClientScope client("10.0.0.9");
  ASSERT_TRUE(full.AppendCopy("<VNX/>"));
  OEMXMLMessageManager manager(&full, kLifetimeMs);
  RecordingCallBack callback;
  EXPECT_EQ(0, manager.TriggerIncident("HTTP", "USER", 1, -1, &callback));
  // A waiter left behind would hold the name "HTTP", and the request after the drain would join
  // it, return 1 and queue nothing. The queue size checked at the end rules that out.
  EXPECT_EQ(0, manager.WaiterCount());

  full.Drain([](const char*) {});
  EXPECT_EQ(1, manager.TriggerIncident("HTTP", "USER", 1, -1, &callback));
  EXPECT_EQ(1u, full.Size());
}

// Holds its reply until released, to cancel while the router runs it.
class BlockingCallBack : public OEMXMLMessageCallBack {
 public:
  // The flags are set on entry and just before returning, so another thread can tell whether the
  // callback is still running. It spins until release is set, so a test must set that before
  // joining the thread that runs it.
  void OnMessage(const char*, const char*, IXML_Node*) override {
    entered = true;
    while (!release) std::this_thread::yield();
    exited = true;
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> exited{false};
};

TEST_F(OEMXMLMessageManagerTest, CancelFromAnotherThreadWaitsForARunningCallback) {
  BlockingCallBack running;
  RecordingCallBack idle;
  ASSERT_EQ(1, manager_.GetCurPtzPresetMaskAndImage("HTTP", true, true, &running));
  ASSERT_EQ(1, manager_.RequestConfig("HTTP", nullptr, nullptr, &idle));
  ASSERT_EQ(1, manager_.RequestCurImage("HTTP", nullptr, nullptr, &idle));
  // One Cancel removes the callback from every list it waits in, here the configuration and the
  // image list, and returns how many waiters went. The blocking callback's own waiter remains.
  EXPECT_EQ(2, manager_.Cancel(&idle));
  EXPECT_EQ(1, manager_.WaiterCount());

  Reply reply("<VNX dest=\"HTTP\"><PtzPreset/></VNX>");
  std::thread router([&] { manager_.OnPtzPresetReply("PtzPreset", "HTTP", reply.Element()); });
  // The callback must be inside OnMessage before the owner cancels, or Cancel could simply remove
  // a waiter that had not been called yet.
  ASSERT_TRUE(WaitFor([&] { return running.entered.load(); }));
  std::atomic<bool> exitedBeforeReturn{false};
  std::atomic<bool> ownerStarted{false};
  std::thread owner([&] {
    ownerStarted = true;
    manager_.Cancel(&running);
    // Read straight after Cancel returns, the moment from which an owner may destroy its callback.
    // Cancel therefore has to wait until OnMessage has finished.
    exitedBeforeReturn = running.exited.load();
  });
  // This shows that the owner thread runs, not that it is already inside Cancel. The expectation
  // holds either way, because Cancel must not return before the callback has ended, whenever it is
  // called.
  ASSERT_TRUE(WaitFor([&] { return ownerStarted.load(); }));
  std::this_thread::yield();
  // Release comes before the joins: the router thread spins in the callback until then, and the
  // owner waits for it inside Cancel.
  running.release = true;
  owner.join();
  router.join();
  EXPECT_TRUE(exitedBeforeReturn);
  EXPECT_EQ(0, manager_.WaiterCount());
  EXPECT_TRUE(idle.Calls().empty());
}

TEST_F(OEMXMLMessageManagerTest, RouterHandsRepliesToWaiters) {
  manager_.AttachToRouter();
  RecordingCallBack http, ods, preset;
  ASSERT_EQ(1, manager_.RequestCurImage("HTTP", nullptr, nullptr, &http));
  ASSERT_EQ(1, manager_.RequestCurImage("ODS", nullptr, nullptr, &ods));
  ASSERT_EQ(1, manager_.GetCurPtzPresetMaskAndImage("HTTP", false, true, &preset));

  // The reply's element name selects the list and its dest the waiter in it. So http gets the
  // image but not the preset, although both carry "HTTP".
  SendVnxMessage("<VNX source=\"00408C1A2B3C\" dest=\"ODS\"><CurImage/></VNX>");
  SendVnxMessage("<VNX source=\"00408C1A2B3C\" dest=\"HTTP\"><CurImage/></VNX>");
  SendVnxMessage("<VNX source=\"00408C1A2B3C\" dest=\"HTTP\"><PtzPreset/></VNX>");
  // The calls are checked right after this without waiting, so the replies have to be delivered by
  // the time the manager is detached.
  manager_.DetachFromRouter();

  EXPECT_EQ(std::vector<std::string>{"CurImage->HTTP:CurImage"}, http.Calls());
  EXPECT_EQ(std::vector<std::string>{"PtzPreset->HTTP:PtzPreset"}, preset.Calls());
  EXPECT_TRUE(ods.Calls().empty());  // the device's own image waiter takes "ODS" replies
  // The result 1 shows that ods was still waiting. The callbacks are locals and end before the
  // fixture's manager, so none should stay registered.
  EXPECT_EQ(1, manager_.Cancel(&ods));
}

}  // namespace
