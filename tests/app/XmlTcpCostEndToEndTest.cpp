// The built program on the demo layout against XML-over-TCP clients whose texts would cost far more than their
// bytes, or hold the others: 16 MiB frames of empty elements and of attributes, frames only announced, and floods
// of commands from clients that then leave. The largest legitimate texts still pass, the program's peak resident
// memory grows within a stated bound, and another client is answered within a stated delay all the while. Every
// command of a message runs, in turn with the others'; the requests of a client that has gone still run while
// their answers reach a client; a name with a blank or a comma gets its answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "LargestSceneMask.h"
#include "ProgramProbe.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::Program;
using app_test::ReadAll;
using app_test::WaitUntil;
using Clock = std::chrono::steady_clock;

// Peak growth of the program's resident memory allowed while clients send 16 MiB texts that would build huge
// trees (two of empty elements, one of attributes, at once). Before the cap a single 8 MiB frame made the parser
// ask for about 200 MiB.
constexpr long kGrowthBoundKb = 128 * 1024;
// Longest wait for an answer of a client polling the status while others flood the device with "GetConfig", and
// after they have gone. A request waits for the command under way and one of each other client with commands
// under way; a "GetConfig" asks the streamer for the view sizes (child processes), up to about a second on a
// loaded machine. Before, the flood held every other client for 10 to 26 s, also after it had gone.
constexpr auto kLatencyBound = std::chrono::milliseconds(3000);

const std::string kDeviceName = "020000000001";  // the platform's default eth0 address

std::string Head(const std::string& source) { return "<VNX source=\"" + source + "\" dest=\"" + kDeviceName + "\">"; }

std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::string Attribute(IXML_Node* element, const char* name) {
  const char* value = element != nullptr ? element->GetAttributeStringRef(name) : nullptr;
  return value != nullptr ? value : "";
}

// Takes a text handed out by the tree and frees it.
std::string AdoptedText(char* text) {
  std::string copy(text != nullptr ? text : "");
  DeleteXMLBuffer(text);
  return copy;
}

std::string Base64Of(const std::string& bytes) {
  std::unique_ptr<char[]> text(Base64::Encode(bytes.data(), bytes.size(), nullptr));
  return text.get();
}

class XmlTcpCost : public app_test::DemoRootTest {
 protected:
  bool Connect(VnxClient* client, Program* program) {
    return WaitUntil(60, [&] { return !program->Running() || client->Connect("127.0.0.1", port_); }) &&
           program->Running();
  }
  // Sends children under source and waits for the answer addressed to it whose first child is kind.
  std::unique_ptr<IXML_Node> Ask(VnxClient* client, const std::string& source, const std::string& children,
                                 const char* kind, int seconds = 30) {
    if (!client->Send(Head(source) + children + "</VNX>")) return nullptr;
    return app_test::AwaitVnxMessage(
        *client,
        [&](IXML_Node* m) { return Attribute(m, "dest") == source && m->GetChildByName(kind) != nullptr; },
        seconds);
  }
  // Forgets the program's peak so that VmHWM tells the peak from now on; false when the kernel would not.
  bool ResetPeak(pid_t pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
  }

  app_test::SmallSanitizerQuarantine quarantine_;
};

// One start: the largest texts a client sends pass; texts that would build huge trees are refused while their
// senders and another client are answered and the program's peak stays within the bound; frames only announced
// hold nothing that another client's 1 MiB part waits for.
TEST_F(XmlTcpCost, TreesAreBoundedAndAnnouncedFramesHoldNothing) {
  LayOut("4x");
  Program program(root_);
  VnxClient watch;
  ASSERT_TRUE(Connect(&watch, &program)) << program.Output();
  const pid_t pid = app_test::ProgramPid();
  ASSERT_GT(pid, 0);

  // The largest legitimate texts: the configuration, a mask of the largest scene the analysis takes, a file part.
  std::unique_ptr<IXML_Node> config = Ask(&watch, "watch", "<GetConfig />", "Config", 60);
  ASSERT_TRUE(config) << program.Output();
  XmlParseReport report;
  std::unique_ptr<IXML_Node> again(
      ImportXMLNode(AdoptedText(config->XmlToString()).c_str(), kXmlMaxParsedItems, &report));
  ASSERT_TRUE(again);
  EXPECT_LT(report.items * 8, kXmlMaxParsedItems) << report.items;
  std::printf("the configuration answer has %zu elements and attributes\n", report.items);

  const std::string demo = ReadAll(root_ + "/scene/masque.xml");
  std::unique_ptr<IXML_Node> demoMask(ImportXMLNode(demo.c_str()));
  ASSERT_TRUE(demoMask);
  IXML_Node* global = demoMask->GetChildByName("Global");
  ASSERT_NE(global, nullptr);
  const std::string largest =
      largest_scene::Mask(AdoptedText(global->XmlToString()),
                          AdoptedText(demoMask->GetChildByName("Geometry")->XmlToString()),
                          global->GetAttributeInt("ImgWidth"), global->GetAttributeInt("ImgHeight"));
  ASSERT_TRUE(watch.Send(Head("watch") + largest + "</VNX>"));
  // The analysis answers a new mask to every client.
  std::unique_ptr<IXML_Node> applied = app_test::AwaitVnxMessage(
      watch, [](IXML_Node* m) { return Attribute(m, "dest").empty() && m->GetChildByName("Mask") != nullptr; }, 60);
  ASSERT_TRUE(applied) << LogText();
  EXPECT_TRUE(WaitUntil(10, [&] { return LogText().find("NumLanes=[32]") != std::string::npos; })) << LogText();
  ASSERT_TRUE(watch.Send(Head("watch") + demo + "</VNX>"));
  ASSERT_TRUE(app_test::AwaitVnxMessage(
      watch, [](IXML_Node* m) { return Attribute(m, "dest").empty() && m->GetChildByName("Mask") != nullptr; }, 60))
      << LogText();

  const std::string part = Base64Of(std::string(4u << 20, 'p'));
  std::unique_ptr<IXML_Node> received =
      Ask(&watch, "watch", "<PutFile name=\"big.bin\" num=\"0\" total=\"2\" filetype=\"BACKUP\">" + part + "</PutFile>",
          "RcvFile", 60);
  ASSERT_TRUE(received) << program.Output();
  EXPECT_EQ(Attribute(received->GetChild(0), "num"), "0");

  // Three clients at once send 16 MiB that would each build millions of elements or attributes.
  const size_t frame = 16u << 20;
  const std::string open = Head("tree");
  const std::string elements = open + Repeat("<a/>", (frame - open.size() - 6) / 4) + "</VNX>";
  const std::string attributes = open + "<A" + Repeat(" a=\"\"", (frame - open.size() - 10) / 5) + "/></VNX>";
  const long baseKb = ResidentKb(pid);
  ASSERT_GT(baseKb, 0);
  const bool peakReset = ResetPeak(pid);
  std::atomic<int> refusedAnswered{0};
  std::vector<std::thread> senders;
  for (const std::string* text : {&elements, &elements, &attributes}) {
    senders.emplace_back([this, text, &refusedAnswered] {
      VnxClient client;
      if (!client.Connect("127.0.0.1", port_) || !client.Send(*text)) return;
      // The connection is kept: the same client is answered next.
      if (Ask(&client, "tree", "<ReqState />", "State", 60)) ++refusedAnswered;
    });
  }
  long largestKb = baseKb;
  bool answered = true;
  while (refusedAnswered.load() < 3 && answered) {
    answered = Ask(&watch, "watch", "<ReqState />", "State", 30) != nullptr;
    largestKb = std::max(largestKb, ResidentKb(pid));
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_TRUE(answered) << program.Output();
  EXPECT_EQ(refusedAnswered.load(), 3);
  if (peakReset) largestKb = std::max(largestKb, StatusKb(pid, "VmHWM:"));
  EXPECT_LT(largestKb - baseKb, kGrowthBoundKb) << "grew by " << largestKb - baseKb << " kB";
  std::printf("peak growth with three 16 MiB tree frames: %ld kB (bound %ld kB, %s)\n", largestKb - baseKb,
              kGrowthBoundKb, peakReset ? "peak from VmHWM" : "sampled");
  EXPECT_TRUE(WaitUntil(10, [&] {
    const std::string log = LogText();
    size_t refusals = 0;
    for (size_t at = log.find("refused (more than 65536 elements and attributes)"); at != std::string::npos;
         at = log.find("refused (more than 65536 elements and attributes)", at + 1)) {
      ++refusals;
    }
    return refusals == 3;
  })) << LogText();

  // Two connections announce 16 MiB and send 8 bytes; another client's 1 MiB part is answered at once.
  std::vector<int> announcers;
  const std::string announced = app_test::VnxLength(16u << 20) + "<VNX sou";
  for (int i = 0; i < 2; ++i) {
    const int fd = app_test::RawConnect(port_);
    ASSERT_GE(fd, 0);
    announcers.push_back(fd);
    ASSERT_EQ(send(fd, announced.data(), announced.size(), MSG_NOSIGNAL), static_cast<ssize_t>(announced.size()));
  }
  const std::string mebibyte = Base64Of(std::string(3u << 18, 'm'));  // 1 MiB of text
  const auto start = Clock::now();
  received = Ask(&watch, "watch",
                 "<PutFile name=\"one.bin\" num=\"0\" total=\"2\" filetype=\"BACKUP\">" + mebibyte + "</PutFile>",
                 "RcvFile", 30);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(received) << program.Output();
  EXPECT_EQ(Attribute(received->GetChild(0), "num"), "0");
  EXPECT_LT(took, std::chrono::seconds(10)) << "the announced frames' deadline is 30 s";
  std::printf("1 MiB part beside two announced 16 MiB frames answered in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  for (int fd : announcers) close(fd);
  EXPECT_TRUE(program.Running());
}

// One start: two clients each send 20 frames of 500 "GetConfig"; one leaves at once, the other stays a few
// seconds and then leaves. A client polling the status waits at most the stated delay all the while and after,
// and a client asking 20 "ReqStatus" in one message meanwhile gets all 20 answers, the poller answered in between.
// Then, with the program idle: the requests of clients that have gone run while their answers still reach a
// client (one that connects again under the name, every client for a request without "source"), and names with a
// trailing blank or a comma get their answers.
TEST_F(XmlTcpCost, FloodsOfCommandsHoldOthersBrieflyAndNotAfterTheirClientsLeft) {
  LayOut("4x");
  Program program(root_);
  VnxClient poller;
  ASSERT_TRUE(Connect(&poller, &program)) << program.Output();
  ASSERT_TRUE(Ask(&poller, "poll", "<ReqStatus />", "Status", 60)) << program.Output();

  // The first streamer query after the start takes longer; the bound is about the turns, not about that.
  ASSERT_TRUE(Ask(&poller, "poll", "<GetConfig />", "Config", 60)) << program.Output();

  // Two clients of their own names: once the first has gone, its answers would reach nobody.
  const std::string floods[] = {Head("floodA") + Repeat("<GetConfig />", 500) + "</VNX>",
                                Head("floodB") + Repeat("<GetConfig />", 500) + "</VNX>"};
  std::atomic<bool> leave{false};
  std::atomic<int> sent{0};
  std::atomic<int> gone{0};
  std::vector<std::thread> flooders;
  for (int stays = 0; stays < 2; ++stays) {
    flooders.emplace_back([this, &floods, &leave, &sent, &gone, stays] {
      VnxClient client;
      if (client.Connect("127.0.0.1", port_)) {
        for (int n = 0; n < 20 && client.Send(floods[stays]); ++n) {
        }
        ++sent;
        // Never reads: its answers pile up on the device until it leaves.
        while (stays == 1 && !leave.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      client.Close();
      ++gone;
    });
  }
  // Once the floods are in: one message of 20 "ReqStatus", its answers counted as they come.
  const auto start = Clock::now();
  std::atomic<int> manyAnswers{0};
  Clock::time_point manyFirst;
  Clock::time_point manyLast;
  std::thread many([&] {
    VnxClient client;
    if (!WaitUntil(30, [&] { return sent.load() == 2; }) || !client.Connect("127.0.0.1", port_) ||
        !client.Send(Head("many") + Repeat("<ReqStatus />", 20) + "</VNX>")) {
      return;
    }
    while (manyAnswers.load() < 20 && app_test::AwaitVnxMessage(
                                          client,
                                          [](IXML_Node* m) {
                                            return Attribute(m, "dest") == "many" &&
                                                   m->GetChildByName("Status") != nullptr;
                                          },
                                          60)) {
      manyLast = Clock::now();
      if (manyAnswers.fetch_add(1) == 0) manyFirst = manyLast;
    }
  });
  struct Poll {
    Clock::time_point asked;
    Clock::time_point answered;
  };
  std::vector<Poll> polls;
  std::chrono::milliseconds longest(0);
  std::chrono::milliseconds longestAfter(0);
  bool answered = true;
  auto end = start + std::chrono::seconds(60);
  bool allGone = false;
  while (answered && Clock::now() < end) {
    const bool after = gone.load() == 2;
    const auto asked = Clock::now();
    answered = Ask(&poller, "poll", "<ReqStatus />", "Status", 60) != nullptr;
    polls.push_back(Poll{asked, Clock::now()});
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    longest = std::max(longest, waited);
    if (after) longestAfter = std::max(longestAfter, waited);
    if (Clock::now() - start > std::chrono::seconds(4)) leave = true;
    if (!allGone && gone.load() == 2 && manyAnswers.load() == 20) {
      allGone = true;
      end = Clock::now() + std::chrono::seconds(5);
    }
  }
  leave = true;
  for (std::thread& flooder : flooders) flooder.join();
  many.join();
  EXPECT_TRUE(answered) << program.Output();
  EXPECT_TRUE(allGone);
  EXPECT_LT(longest, kLatencyBound) << "longest wait " << longest.count() << " ms over " << polls.size() << " polls";
  std::printf("longest status answer: %lld ms while two clients flood, %lld ms after they left, over %zu polls\n",
              static_cast<long long>(longest.count()), static_cast<long long>(longestAfter.count()), polls.size());
  ASSERT_EQ(manyAnswers.load(), 20) << program.Output();
  const bool between = std::any_of(polls.begin(), polls.end(), [&](const Poll& poll) {
    return poll.asked > manyFirst && poll.answered < manyLast;
  });
  EXPECT_TRUE(between) << "20 answers over "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(manyLast - manyFirst).count()
                       << " ms, no poll asked and answered in between";

  // A client asks and leaves while its earlier commands still run (the "GetConfig" ahead, a streamer query each);
  // another client has taken its name meanwhile and gets the answer. A nameless request of a client that has gone
  // is answered to every client.
  const std::string ahead = Repeat("<GetConfig />", 8);
  VnxClient first;
  ASSERT_TRUE(first.Connect("127.0.0.1", port_));
  // Its first answer: the message is in and under way, so the name is bound no more by it.
  ASSERT_TRUE(Ask(&first, "again", ahead + "<ReqState />", "Config", 60)) << LogText();
  VnxClient second;
  ASSERT_TRUE(second.Connect("127.0.0.1", port_));
  // Once answered, the name is the second client's; the first leaves with most of its requests still waiting.
  ASSERT_TRUE(Ask(&second, "again", "<ReqInfo />", "Info", 60)) << LogText();
  first.Close();
  EXPECT_TRUE(app_test::AwaitVnxMessage(
      second, [](IXML_Node* m) { return Attribute(m, "dest") == "again" && m->GetChildByName("State") != nullptr; },
      60))
      << LogText();
  VnxClient nameless;
  ASSERT_TRUE(nameless.Connect("127.0.0.1", port_));
  ASSERT_TRUE(nameless.Send(Head("gone") + ahead + "</VNX>"));
  ASSERT_TRUE(nameless.Send("<VNX dest=\"" + kDeviceName + "\"><ReqLegalNoticeLocation /></VNX>"));
  nameless.Close();
  EXPECT_TRUE(app_test::AwaitVnxMessage(
      poller,
      [](IXML_Node* m) { return Attribute(m, "dest").empty() && m->GetChildByName("LegalNoticeLocation") != nullptr; },
      60))
      << LogText();

  // Names that a trailing blank or a comma ends the same way in their answers' "dest".
  for (const std::string name : {"blank ", "a,b"}) {
    SCOPED_TRACE("source \"" + name + "\"");
    VnxClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port_));
    EXPECT_TRUE(Ask(&client, name, "<ReqState />", "State", 30));
  }
  EXPECT_TRUE(program.Running());
}

}  // namespace
