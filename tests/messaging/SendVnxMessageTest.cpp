/*
 * Sends XML messages through the message router and checks who receives them, in what order and in
 * what form. Test consumers and a test network output append each call they get to one shared,
 * locked list, which a test takes and compares after sending. Registrations and the installed
 * output outlive a single test, so the fixture removes them after each one. The last test uses
 * threads of its own to show that unregistering a consumer does not return while that consumer is
 * still being called.
 */
#include "messaging/SendVnxMessage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WaitFor.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

// One recorded hand-off. For a consumer, element is the node turned back into text; for the
// network it is the text exactly as it was routed.
struct Seen {
  std::string who;
  std::string kind;
  std::string dest;  // "<none>" when the message had no "dest"
  std::string element;
};

// Consumers and the network output share this one list, so the order of its entries is the order
// of the calls across all of them.
std::mutex seenLock;
std::vector<Seen> seen;

// The buffer from XmlToString is copied before it is handed back to DeleteXMLBuffer, so the
// returned string does not depend on it.
std::string Text(IXML_Node* node) {
  char* text = node->XmlToString();
  std::string copy = text;
  DeleteXMLBuffer(text);
  return copy;
}

class RecordingConsumer : public IVnxMessageConsumer {
 public:
  explicit RecordingConsumer(const char* name) : name_(name) {}
  // The node is turned into text during the call and its pointer is not kept, so a test can read
  // the entry after the message is gone.
  void OnVnxMessage(const char* kind, const char* dest, IXML_Node* element) override {
    std::lock_guard<std::mutex> guard(seenLock);
    seen.push_back(Seen{name_, kind, dest != nullptr ? dest : "<none>", Text(element)});
  }

 private:
  std::string name_;
};

class RecordingOutput : public IVnxNetworkOutput {
 public:
  // Keeps the text rather than the node, which lets tests compare what was routed byte for byte.
  void RouteToDestinators(const char* kind, const char* dest, const char* text, IXML_Node*) override {
    std::lock_guard<std::mutex> guard(seenLock);
    seen.push_back(Seen{"network", kind != nullptr ? kind : "<none>", dest != nullptr ? dest : "<none>", text});
  }
};

class SendVnxMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { seen.clear(); }
  // The recorders are members of the fixture and die with it, so no registration may still point
  // at them. This also runs after a failed ASSERT, and it unregisters all three whether or not the
  // test registered them.
  void TearDown() override {
    for (RecordingConsumer* consumer : {&http_, &push_, &waiters_}) UnregisterVnxMessageConsumer(consumer);
    SetVnxNetworkOutput(nullptr);
  }
  // Swapping leaves the shared list empty, so the next call returns only what was recorded since
  // this one.
  std::vector<Seen> Taken() {
    std::lock_guard<std::mutex> guard(seenLock);
    std::vector<Seen> taken;
    taken.swap(seen);
    return taken;
  }

  RecordingConsumer http_{"http"};
  RecordingConsumer push_{"push"};
  RecordingConsumer waiters_{"waiters"};
  RecordingOutput network_;
};

TEST_F(SendVnxMessageTest, LocalConsumersSeeOnlyTheKindTheyRegisteredFor) {
  ASSERT_TRUE(RegisterVnxMessageConsumer("CurImage", &waiters_));
  ASSERT_TRUE(RegisterVnxMessageConsumer("PtzPreset", &waiters_));
  ASSERT_TRUE(RegisterVnxMessageConsumer("State", &push_, VnxIncidentImage::kWithout));  // no matter here
  ASSERT_TRUE(RegisterVnxMessageConsumer("State", &http_));

  struct Case {
    const char* message;
    std::vector<std::string> who;  // consumers called, in order
    const char* dest;
  };
  // The State row expects push before http, the order in which they registered. Rows with no
  // consumers leave dest empty because it is then never compared.
  const Case cases[] = {
      {"<VNX source=\"CAM\" dest=\"HTTP\"><CurImage Type=\"JPEG\"/></VNX>", {"waiters"}, "HTTP"},
      {"<VNX source=\"CAM\" dest=\"A\"><PtzPreset><Mask/></PtzPreset></VNX>", {"waiters"}, "A"},
      {"<VNX source=\"CAM\"><State value=\"Running\"/></VNX>", {"push", "http"}, "<none>"},
      // The kind is the first child's exact name.
      {"<VNX source=\"CAM\"><state value=\"Running\"/></VNX>", {}, ""},
      {"<VNX source=\"CAM\"><Measures/><State value=\"Running\"/></VNX>", {}, ""},
      {"<VNX source=\"CAM\" dest=\"A\"/>", {}, ""},
  };
  for (const Case& c : cases) {
    SendVnxMessage(c.message);
    std::vector<Seen> calls = Taken();
    // Fatal on a mismatch, so the loop below can index both lists with the same i.
    ASSERT_EQ(c.who.size(), calls.size()) << c.message;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(c.who[i], calls[i].who) << c.message;
      EXPECT_EQ(c.dest, calls[i].dest) << c.message;
    }
  }
}

// One incident gives three entries: http with the image, then push and the network without it.
TEST_F(SendVnxMessageTest, IncidentReachesTheNetworkWithoutItsImage) {
  ASSERT_TRUE(RegisterVnxMessageConsumer("Incident", &push_, VnxIncidentImage::kWithout));
  ASSERT_TRUE(RegisterVnxMessageConsumer("Incident", &http_, VnxIncidentImage::kWith));
  SetVnxNetworkOutput(&network_);

  SendVnxMessage(
      "<VNX source=\"CAM\"><Incident type=\"STOP_F\" LaneId=\"3\" Event=\"begin\" "
      "Base64JPEGImage=\"/9j/4AAQ\" PtzPreset=\"P1\"/></VNX>");

  std::vector<Seen> calls = Taken();
  ASSERT_EQ(3u, calls.size());
  // The viewer that wants the image comes first, whatever the registration order.
  EXPECT_EQ("http", calls[0].who);
  EXPECT_NE(std::string::npos, calls[0].element.find("Base64JPEGImage=\"/9j/4AAQ\""));
  EXPECT_EQ("push", calls[1].who);
  EXPECT_EQ(std::string::npos, calls[1].element.find("Base64JPEGImage"));
  EXPECT_EQ("network", calls[2].who);
  EXPECT_EQ("Incident", calls[2].kind);
  EXPECT_EQ(std::string::npos, calls[2].element.find("Base64JPEGImage"));

  // Parsing the routed text again shows that taking the image out left well-formed XML, with the
  // other attributes and the source still in place.
  IXML_Node* routed = ImportXMLNode(calls[2].element.c_str());
  ASSERT_NE(nullptr, routed);
  IXML_Node* incident = routed->GetChildByName("Incident");
  ASSERT_NE(nullptr, incident);
  EXPECT_STREQ("3", incident->GetAttributeStringRef("LaneId"));
  EXPECT_STREQ("P1", incident->GetAttributeStringRef("PtzPreset"));
  EXPECT_STREQ("CAM", routed->GetAttributeStringRef("source"));
  DeleteXMLNode(routed);
}

// Four sends leave two entries: the truncated message and the null one add nothing, and the two
// readable ones arrive unchanged and in order.
TEST_F(SendVnxMessageTest, NetworkGetsEveryReadableMessageAsSent) {
  SetVnxNetworkOutput(&network_);
  const char* state = "<VNX source=\"CAM\" dest=\"SUP1,SUP2\"><State value=\"Running\"/></VNX>";
  const char* incident = "<VNX source=\"CAM\"><Incident type=\"USER\"/></VNX>";
  SendVnxMessage(state);
  SendVnxMessage(incident);
  SendVnxMessage("<VNX source=\"CAM\"><Incident");  // unreadable: dropped
  SendVnxMessage(nullptr);

  std::vector<Seen> calls = Taken();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("State", calls[0].kind);
  EXPECT_EQ("SUP1,SUP2", calls[0].dest);
  EXPECT_EQ(state, calls[0].element);
  EXPECT_EQ("<none>", calls[1].dest);
  EXPECT_EQ(incident, calls[1].element);

  // Without a network output the local consumers still get their messages.
  SetVnxNetworkOutput(nullptr);
  ASSERT_TRUE(RegisterVnxMessageConsumer("State", &http_));
  SendVnxMessage(state);
  calls = Taken();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("http", calls[0].who);
}

// A text made for its message alone reaches the network output as that very text, unless the hand-offs rewrite the
// message: then the clients get the rewritten text, never the one given.
TEST_F(SendVnxMessageTest, AnOwnedTextIsRoutedItselfUnlessTheMessageIsRewritten) {
  // Records like its base, but also keeps the shared text it was handed so the test can tell
  // whether it is the same object.
  struct OwningOutput : RecordingOutput {
    void RouteOwned(const char* kind, const char* dest, std::shared_ptr<const std::string> text,
                    IXML_Node* element) override {
      // Holding a share keeps the routed string alive, so its address can still be compared after
      // the send.
      owned = text;
      RouteToDestinators(kind, dest, text->c_str(), element);
    }
    std::shared_ptr<const std::string> owned;
  };
  struct Case {
    const char* text;
    bool routedItself;
    const char* absent;  // what the network must not get
  };
  const Case cases[] = {
      {"<VNX source=\"CAM\" dest=\"SUP1\"><Status><Tag/></Status></VNX>", true, nullptr},
      {"<VNX source=\"CAM\"><Incident type=\"USER\" Base64JPEGImage=\"/9j/4AAQ\"/></VNX>", false, "Base64JPEGImage"},
  };
  for (const Case& c : cases) {
    OwningOutput output;
    SetVnxNetworkOutput(&output);
    auto text = std::make_shared<const std::string>(c.text);
    // Taken before the pointer is moved away below; it serves only for comparing addresses and is
    // not dereferenced.
    const std::string* given = text.get();
    IXML_Node* message = ImportXMLNode(c.text);
    ASSERT_NE(nullptr, message);
    SendVnxParsedMessage(message, std::move(text));
    // The caller still owns the parsed message after the send and frees it here.
    DeleteXMLNode(message);
    // The output lives for one turn of the loop, so it is uninstalled before it goes out of scope.
    SetVnxNetworkOutput(nullptr);
    std::vector<Seen> calls = Taken();
    ASSERT_EQ(1u, calls.size()) << c.text;
    // For the incident row, a different string or none at all passes; the count above already
    // shows that something was routed.
    EXPECT_EQ(c.routedItself, output.owned.get() == given) << c.text;
    if (c.routedItself) {
      EXPECT_EQ(c.text, calls[0].element);
    }
    if (c.absent != nullptr) {
      EXPECT_EQ(std::string::npos, calls[0].element.find(c.absent)) << calls[0].element;
    }
  }
}

TEST_F(SendVnxMessageTest, RegistrationRulesAndRemoval) {
  EXPECT_FALSE(RegisterVnxMessageConsumer("Measures", &http_));
  EXPECT_FALSE(RegisterVnxMessageConsumer(nullptr, &http_));
  EXPECT_FALSE(RegisterVnxMessageConsumer("Config", nullptr));
  EXPECT_TRUE(RegisterVnxMessageConsumer("Config", &http_));
  EXPECT_FALSE(RegisterVnxMessageConsumer("Config", &http_));  // once per kind
  EXPECT_TRUE(RegisterVnxMessageConsumer("Mask", &http_));

  SendVnxMessage("<VNX><Config><Lanes/></Config></VNX>");
  SendVnxMessage("<VNX><Mask/></VNX>");
  // Two messages, one call each: had the refused second Config registration taken effect, there
  // would be a third entry.
  EXPECT_EQ(2u, Taken().size());

  UnregisterVnxMessageConsumer(&http_);
  SendVnxMessage("<VNX><Config><Lanes/></Config></VNX>");
  EXPECT_TRUE(Taken().empty());
}

// A consumer that holds its hand-off until released.
class BlockingConsumer : public IVnxMessageConsumer {
 public:
  // Sets exited as its last act, so seeing it true means the hand-off was over.
  void OnVnxMessage(const char*, const char*, IXML_Node*) override {
    entered = true;
    while (!release) std::this_thread::yield();
    exited = true;
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> exited{false};
};

TEST_F(SendVnxMessageTest, UnregisterWaitsForAHandOffInProgress) {
  BlockingConsumer consumer;
  ASSERT_TRUE(RegisterVnxMessageConsumer("LiveImage", &consumer));
  std::thread router([] { SendVnxMessage("<VNX dest=\"HTTP\"><LiveImage/></VNX>"); });
  // Unregistering starts only once the consumer is inside its call, so the two overlap.
  ASSERT_TRUE(WaitFor([&] { return consumer.entered.load(); }));

  std::atomic<bool> exitedBeforeReturn{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> ownerStarted{false};
  std::thread owner([&] {
    ownerStarted = true;
    UnregisterVnxMessageConsumer(&consumer);
    // Read straight after unregistering returns: false here would mean it came back while the
    // consumer was still running.
    exitedBeforeReturn = consumer.exited.load();
    returned = true;
  });
  ASSERT_TRUE(WaitFor([&] { return ownerStarted.load(); }));
  std::this_thread::yield();
  // Must come before the joins: the router thread spins until released, and the owner waits for
  // it, so joining first would hang.
  consumer.release = true;
  owner.join();
  router.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(exitedBeforeReturn);
}

}  // namespace
