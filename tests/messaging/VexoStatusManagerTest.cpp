/*
 * Checks the status answers in the two forms the manager gives: Tags linked under an XML element
 * for the length of a scope, and one shared text. The fixture puts a manager over a fake device, a
 * contributor and a push status, and the tests alter those fakes between answers to see what an
 * answer picks up. Tags reached through Find are the manager's own nodes, so they are read between
 * Lock and Unlock. The later tests follow Tags into outgoing messages, where an envelope may carry
 * them but must not free them.
 */
#include "messaging/VexoStatusManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RoutedRecorder.h"
#include "VnxTestSupport.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/CoreMessageProcessor.h"
#include "messaging/StatusTags.h"
#include "messaging/VexoXMLStatusUpdateEventListener.h"

namespace {

// The buffer from XmlToString is copied first and then handed to DeleteXMLBuffer, so callers hold
// a plain string. Neither the node nor the buffer may be null here.
std::string Text(IXML_Node* node) {
  char* text = node->XmlToString();
  std::string copy = text;
  DeleteXMLBuffer(text);
  return copy;
}

// Name of every Tag under parent, in order.
std::vector<std::string> TagNames(IXML_Node* parent) {
  std::vector<std::string> names;
  for (int i = 0; i < parent->GetNbChilds(); ++i) {
    char* name = parent->GetChild(i)->GetChildByName("Name")->GetText();
    // A Name without text gives "", which keeps each entry at its Tag's place in the list.
    names.push_back(name != nullptr ? name : "");
    DeleteXMLBuffer(name);
  }
  return names;
}

std::string ValueOf(IXML_Node* tag) {
  char* value = tag->GetChildByName("Value")->GetText();
  std::string copy = value != nullptr ? value : "";
  DeleteXMLBuffer(value);
  return copy;
}

class RecordingContributor : public IStatusTagContributor {
 public:
  void AddStatusTags(StatusTagStore& store, IXML_Node* parent) override {
    if (IXML_Node* tag = store.SetStatusString("PtzStatus", state.c_str(), 1, 7, "OK")) parent->AddChild(tag);
  }
  std::string state = "OK";
};

class FakeDataPush : public IVnxDataPushStatus {
 public:
  VnxDataPushStatus GetDataPushStatus() override { return status; }
  VnxDataPushStatus status;
};

class VexoStatusManagerTest : public ::testing::Test {
 protected:
  VexoStatusManagerTest() {
    VexoStatusSources sources;
    sources.device = &device_;
    manager_.reset(new VexoStatusManager(sources));
    manager_->AddContributor(&contributor_);
    manager_->SetDataPushStatus(&push_);
  }
  // One answer's tags as text, unlinked again afterwards.
  std::vector<std::string> Build(std::string* whole = nullptr) {
    IXML_Node* status = CreateXMLNode("Status", nullptr);
    std::vector<std::string> names;
    {
      // The Tags hang under status only while link lives, so names and text are taken inside this
      // block.
      StatusTagsLink link(*manager_, status);
      names = TagNames(status);
      if (whole != nullptr) *whole = Text(status);
    }
    // The element must be empty before it is deleted, because the Tags stay with the manager and
    // serve the next answer.
    EXPECT_EQ(status->GetNbChilds(), 0);
    DeleteXMLNode(status);
    return names;
  }

  FakeVnxDevice device_;
  RecordingContributor contributor_;
  FakeDataPush push_;
  // Declared last so that it is destroyed first, while the device, contributor and push status it
  // was given by address still exist.
  std::unique_ptr<VexoStatusManager> manager_;
};

TEST_F(VexoStatusManagerTest, TheAnswerListsEveryStatusInOrder) {
  // The contributor's PtzStatus stands between the built-in figures and the push Tags. No
  // certificate Tags appear, as the fake push status has no secure channel, which leaves 19 names.
  const std::vector<std::string> expected = {
      "CameraInactiveError", "CameraInit",   "CPU Load %",  "CPU Max %",         "RAM occupation %",
      "NAND occupation %",   "SD occupation %", "SD filesystem", "NbVideoClip",   "NbLive",
      "Fps",                 "UpTimeHardwareSec", "Failsafe", "LightMode",        "HttpNotificationError",
      "PtzStatus",           "PushDataLoss", "PushEmptyChannel", "PushBufferSizeIssue"};
  std::string whole;
  EXPECT_EQ(Build(&whole), expected);
  // (1000 - 250) * 100 / 1000.
  EXPECT_NE(whole.find("<Name>RAM occupation %</Name><DataType>Int</DataType><Value xsi:type=\"xsd:int\">75</Value>"),
            std::string::npos);
  EXPECT_NE(whole.find("<Value xsi:type=\"xsd:float\">5.0</Value>"), std::string::npos);  // Fps 4.96
  EXPECT_NE(whole.find("<Value xsi:type=\"xsd:string\">Day</Value>"), std::string::npos);
}

TEST_F(VexoStatusManagerTest, FirstAnswerSetsTriggersLaterOnesOnlyValues) {
  device_.imageInactive = true;
  device_.storage.nandThreshold = 90;
  // Called for its effect: this first answer makes the Tags, with 90 as the NAND trigger.
  Build();
  manager_->Lock();
  IXML_Node* inactive = manager_->Find("CameraInactiveError");
  ASSERT_NE(inactive, nullptr);
  // A Tag just made spells its boolean "true"; the second answer only replaces the value and
  // writes "1".
  EXPECT_EQ(ValueOf(inactive), "true");
  manager_->Unlock();

  // The Tag exists by now, so the new threshold must not reach its trigger, which still reads 90
  // below.
  device_.storage.nandThreshold = 50;
  device_.ramTotalKB = 0;  // unknown RAM size: 0 %, no division by zero
  Build();
  manager_->Lock();
  EXPECT_EQ(ValueOf(manager_->Find("CameraInactiveError")), "1");
  EXPECT_NE(Text(manager_->Find("NAND occupation %")).find(">90</TriggerValue>"), std::string::npos);
  EXPECT_EQ(ValueOf(manager_->Find("RAM occupation %")), "0");
  manager_->Unlock();
}

TEST_F(VexoStatusManagerTest, CertificateTagsOnlyWithASecureChannelButKept) {
  EXPECT_EQ(Build().size(), 19u);
  push_.status.secureCloudChannel = true;
  push_.status.certificateRemainingDays = 30;
  std::vector<std::string> names = Build();
  // The secure channel adds three Tags at the end, 19 + 3 = 22, so index 21 is the last one.
  ASSERT_EQ(names.size(), 22u);
  EXPECT_EQ(names[21], "SSL certificate remaining days");
  manager_->Lock();
  std::string remaining = Text(manager_->Find("SSL certificate remaining days"));
  manager_->Unlock();
  // The Tag carries two triggers, checked one by one: an ERROR for less than or equal, and a
  // WARNING for less than 180.
  EXPECT_NE(remaining.find("<TriggerCat>ERROR</TriggerCat><TriggerOperator>LESSTHANEQUAL</TriggerOperator>"),
            std::string::npos);
  EXPECT_NE(remaining.find("<TriggerCat>WARNING</TriggerCat><TriggerOperator>LESSTHAN</TriggerOperator>"
                           "<TriggerValue xsi:type=\"xsd:int\">180</TriggerValue>"),
            std::string::npos);
  push_.status.secureCloudChannel = false;
  EXPECT_EQ(Build().size(), 19u);
  manager_->Lock();
  // Left out of the answer is not the same as removed: the Tag made earlier can still be found in
  // the manager.
  EXPECT_NE(manager_->Find("SSL certificate remaining days"), nullptr);
  manager_->Unlock();
}

// The shared text of the answers: written again only when a Tag changed (a value, a trigger, the Tags listed), handed
// out again otherwise, and always the same text the Tags linked under an element give.
TEST_F(VexoStatusManagerTest, TheTagsTextIsReusedUntilATagChanges) {
  std::shared_ptr<const std::string> first = manager_->StatusTagsText();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->find("<Value xsi:type=\"xsd:boolean\">false</Value>"), std::string::npos);
  // The Tags made by the first answer read "0" and "1" from the next one on, as the linked Tags do.
  std::shared_ptr<const std::string> second = manager_->StatusTagsText();
  // Comparing the shared pointers compares addresses, so unequal means a newly written string, and
  // equal, as for third below, means the same object was handed out again.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->find("<Value xsi:type=\"xsd:boolean\">false</Value>"), std::string::npos);
  std::shared_ptr<const std::string> third = manager_->StatusTagsText();
  EXPECT_EQ(third, second);
  EXPECT_NE(first->find("<Value xsi:type=\"xsd:boolean\">false</Value>"), std::string::npos);  // still the holder's
  std::string whole;
  Build(&whole);
  // Serialising the linked Tags must give the shared text byte for byte, with only the Status
  // element round it.
  EXPECT_EQ(whole, "<Status>" + *third + "</Status>");
  EXPECT_EQ(manager_->StatusTagsText(), third);  // the linked answer changed no Tag

  struct Change {
    const char* what;
    std::function<void()> make;
    const char* seen;
  };
  // The rows run in order and add up, each judged against the text left by the one before. The
  // float goes from 4.96 to 4.99 and both print as 5.0, so that row must give the very same string
  // object.
  const Change changes[] = {
      {"a device figure", [this] { device_.night = true; }, "<Value xsi:type=\"xsd:string\">Night</Value>"},
      {"a float that rounds alike", [this] { device_.fps = 4.99f; }, "<Value xsi:type=\"xsd:float\">5.0</Value>"},
      {"a contributor's Tag", [this] { contributor_.state = "Moved"; }, "<Value xsi:type=\"xsd:string\">Moved</Value>"},
      {"a trigger", [this] { EXPECT_TRUE(manager_->UpdateTagTrigger("RAM occupation %", 1, 2, 77)); },
       ">77</TriggerValue>"},
      {"the Tags listed", [this] { push_.status.secureCloudChannel = true; }, "SSL certificate remaining days"},
  };
  std::shared_ptr<const std::string> before = third;
  for (const Change& change : changes) {
    change.make();
    std::shared_ptr<const std::string> after = manager_->StatusTagsText();
    EXPECT_NE(after->find(change.seen), std::string::npos) << change.what;
    // The one row that expects no new text is known by its label, so the two strings must be
    // changed together.
    if (std::string(change.what) == "a float that rounds alike") {
      EXPECT_EQ(after, before) << change.what;  // the same text: nothing written
    } else {
      EXPECT_NE(after, before) << change.what;
    }
    before = after;
  }
  // Certificate Tags left out again: no Tag changed, yet the answer lists fewer.
  push_.status.secureCloudChannel = false;
  std::shared_ptr<const std::string> fewer = manager_->StatusTagsText();
  EXPECT_EQ(fewer->find("SSL certificate"), std::string::npos);
  Build(&whole);
  EXPECT_EQ(whole, "<Status>" + *fewer + "</Status>");
}

// The values of one answer are gathered into the storage of earlier ones: a Tag gathered where another stood in the
// last answer is made with its own trigger, never the one its place held before.
TEST_F(VexoStatusManagerTest, ATagGatheredWhereAnotherStoodHasItsOwnTrigger) {
  struct Swapping : IStatusTagContributor {
    void AddStatusTags(StatusTagStore& store, IXML_Node*) override {
      store.SetStatusString(name.c_str(), "on", 1, 7, trigger);
    }
    std::string name = "Alpha";
    const char* trigger = "Tripped";
  } swapping;
  manager_->AddContributor(&swapping);
  EXPECT_NE(manager_->StatusTagsText()->find("Alpha"), std::string::npos);
  // The second answer gathers one contributed Tag again, now Beta without a trigger, where Alpha
  // with "Tripped" was. A trigger left over in that place would show up in Beta's XML.
  swapping.name = "Beta";
  swapping.trigger = nullptr;
  EXPECT_NE(manager_->StatusTagsText()->find("Beta"), std::string::npos);
  manager_->Lock();
  // Alpha is no longer gathered but is still found, with the trigger it was made with.
  const std::string alpha = Text(manager_->Find("Alpha"));
  const std::string beta = Text(manager_->Find("Beta"));
  manager_->Unlock();
  EXPECT_NE(alpha.find(">Tripped<"), std::string::npos);
  EXPECT_EQ(beta.find("Tripped"), std::string::npos) << beta;
}

// Answers taken on many threads at once while a figure changes: each is whole, and once the change is made every
// answer begun afterwards shows it.
TEST_F(VexoStatusManagerTest, ConcurrentAnswersAreWholeAndSeeAChangeMadeBeforeThem) {
  // Raised only after device_.night is set, so a thread that reads true here knows the figure had
  // already changed.
  std::atomic<bool> night{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        // The flag is read before the answer is asked for. Read afterwards, it could turn true in
        // between, and a proper earlier answer would count as wrong.
        const bool changed = night.load();
        std::shared_ptr<const std::string> text = manager_->StatusTagsText();
        // The text is a run of Tags with no root of its own, so it is wrapped in one to be parsed.
        // Nineteen children show that no Tag was lost.
        std::unique_ptr<IXML_Node> parsed(ImportXMLNode(("<Status>" + *text + "</Status>").c_str()));
        if (!parsed || parsed->GetNbChilds() != 19) ++wrong;
        if (changed && text->find(">Night</Value>") == std::string::npos) ++wrong;
      }
    });
  }
  device_.night = true;
  night = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_NE(manager_->StatusTagsText()->find(">Night</Value>"), std::string::npos);
}

TEST(StatusAnswerText, TheTagsGoInsideTheLastElement) {
  // The rows cover an empty element that has to be opened, a nested element that takes the Tags
  // instead of its parent, an attribute value that looks like the end of an element but must not
  // be taken for it, and empty tags, which leave the message as it is.
  const struct {
    const char* message;
    const char* tags;
    const char* written;
  } cases[] = {
      {"<VNX source=\"DEV\" dest=\"me\"><Status /></VNX>", "<Tag />",
       "<VNX source=\"DEV\" dest=\"me\"><Status><Tag /></Status></VNX>"},
      {"<Status><TagList /></Status>", "<Tag>a</Tag><Tag>b</Tag>", "<Status><TagList><Tag>a</Tag><Tag>b</Tag></TagList></Status>"},
      {"<VNX source=\"a /&gt;\"><Status kind=\"x\" /></VNX>", "<Tag />",
       "<VNX source=\"a /&gt;\"><Status kind=\"x\"><Tag /></Status></VNX>"},
      {"<VNX source=\"DEV\"><Status /></VNX>", "", "<VNX source=\"DEV\"><Status /></VNX>"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<IXML_Node> message(ImportXMLNode(c.message));
    ASSERT_TRUE(message) << c.message;
    EXPECT_EQ(StatusAnswerText(message.get(), c.tags), c.written) << c.message;
    // The HTTP answer's own buffer holds the same text, ended.
    std::unique_ptr<char[]> buffer(StatusAnswerBuffer(message.get(), c.tags));
    ASSERT_TRUE(buffer) << c.message;
    EXPECT_STREQ(buffer.get(), c.written) << c.message;
  }
  EXPECT_EQ(StatusAnswerText(nullptr, "<Tag />"), "");
  EXPECT_EQ(StatusAnswerBuffer(nullptr, "<Tag />"), nullptr);
}

// Two requests, the second without source: each answer is sent once, the second without dest, and the manager's
// tags survive both envelopes (the sanitizers report any double free).
TEST_F(VexoStatusManagerTest, StatusRequestsAnswerWithTheManagersTags) {
  RoutedRecorder routed;
  FakeVnxConfiguration configuration;
  ImageProcessingCommandQueue queue(16);
  CoreMessageProcessorParams params;
  params.device = &device_;
  params.configuration = &configuration;
  params.status = manager_.get();
  params.analysisQueue = &queue;
  CoreMessageProcessor processor(params);
  processor.ProcessXMLMessage("<VNX source=\"me\" dest=\"DEV\"><ReqStatus /></VNX>");
  processor.ProcessXMLMessage("<VNX dest=\"DEV\"><ReqStatus /></VNX>");
  std::vector<std::string> replies = routed.Take();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].find("<VNX source=\"DEV\" dest=\"me\"><Status><Tag "), 0u) << replies[0].substr(0, 80);
  EXPECT_EQ(replies[1].find("<VNX source=\"DEV\"><Status><Tag "), 0u) << replies[1].substr(0, 80);
  // Uses the manager's Tags once more after both replies, which would touch freed nodes had an
  // envelope deleted them.
  EXPECT_EQ(Build().size(), 19u);
}

TEST(VexoXMLStatusUpdateEventListener, EachUpdateSendsOnlyItsOwnTagsAndKeepsNone) {
  RoutedRecorder routed;
  VexoXMLStatusUpdateEventListener listener("DEV");
  IXML_Node* cpu = CreateIntTag("CPU Load %", 12, 1, 2, 80);
  IXML_Node* ram = CreateIntTag("RAM occupation %", 40, 1, 2, 90);
  // The same ram node goes into two updates, which works only if the first one leaves it unlinked.
  listener.OnStatusUpdate({cpu, ram});
  listener.OnStatusUpdate({ram});
  // The owners free their tags at once; the listener holds none of them.
  DeleteXMLNode(cpu);
  DeleteXMLNode(ram);
  IXML_Node* notification = CreateXMLNode("BackUpNotification", nullptr);
  listener.OnSendNotification("backup", notification, 0);
  DeleteXMLNode(notification);

  std::vector<std::string> sent = routed.Take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].find("<VNX source=\"DEV\"><Status><Tag "), 0u);
  EXPECT_NE(sent[0].find("CPU Load %"), std::string::npos);
  EXPECT_NE(sent[0].find("RAM occupation %"), std::string::npos);
  EXPECT_EQ(sent[1].find("CPU Load %"), std::string::npos);
  EXPECT_NE(sent[1].find("RAM occupation %"), std::string::npos);
  // Compared whole, since nothing of the earlier Status updates may ride along, their Tags having
  // been freed by now.
  EXPECT_EQ(sent[2], "<VNX source=\"DEV\"><BackUpNotification /></VNX>");
}

}  // namespace
