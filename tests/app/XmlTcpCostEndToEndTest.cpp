// The built program on the demo layout against XML-over-TCP clients whose texts would cost far more than their
// bytes, or hold the others: 16 MiB frames of empty elements and of attributes, frames only announced or stopped
// one byte short, floods of large frames, and floods of commands from clients that then leave. The largest
// legitimate texts still pass, the program's peak resident memory and what the kernel holds for its clients grow
// within stated bounds, and another client is answered within a stated delay all the while. Every command of a
// message runs, in turn with the others'; the requests of a client that has gone still run while their answers
// reach a client; a name with a blank or a comma gets its answers.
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
using app_test::Repeat;
using app_test::WaitUntil;
using Clock = std::chrono::steady_clock;

// Peak growth of the program's resident memory allowed while six clients send 16 MiB texts that would build huge
// trees (four of empty elements, two of attributes, at once). Before the cap a single 8 MiB frame made the parser
// ask for about 200 MiB; before large blocks went back to the kernel when freed, six such clients grew the Release
// program by 90-125 MiB and under the sanitizer past the bound.
constexpr long kGrowthBoundKb = 128 * 1024;
// What the kernel may hold in one connection's receive queue: the program's fixed receive buffer (the kernel
// doubles the 128 KiB asked) and a segment of slack. Before, it grew to several MiB while a frame waited for room.
constexpr size_t kKernelQueueBound = 384 * 1024;
// Longest wait for an answer of a client polling the status while others flood the device with "GetConfig", and
// after they have gone. A request waits for the command under way and one of each other client with commands
// under way; a "GetConfig" asks the streamer for the view sizes (child processes), up to about a second on a
// loaded machine. Before, the flood held every other client for 10 to 26 s, also after it had gone.
constexpr auto kLatencyBound = std::chrono::milliseconds(3000);
// A wait beside contending clients is judged against the same request alone, asked just before under the same
// machine load: it may take the stated bound and this many times the control. A quiet machine's controls (tens to a
// few hundreds of milliseconds) leave the bound about as it is; a busy machine slows the control and the contended
// request alike, while the faults the bounds catch cost many times the control.
constexpr int kControlTimes = 4;
std::chrono::milliseconds BesideControl(std::chrono::milliseconds bound, std::chrono::milliseconds control) {
  return bound + kControlTimes * control;
}

using app_test::kDeviceName;

std::string Head(const std::string& source) { return "<VNX source=\"" + source + "\" dest=\"" + kDeviceName + "\">"; }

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
  // Connects and has the first "ReqStatus" of "poll" answered.
  bool Answered(VnxClient* poller, Program* program) {
    return Connect(poller, program) && Ask(poller, "poll", "<ReqStatus />", "Status", 60) != nullptr;
  }
  // Sends the first 1 MiB part of a file named name and waits at most 30 s for it to be taken; how long that took
  // (the test fails when it was not taken).
  std::chrono::milliseconds PutMebibytePart(VnxClient* client, const std::string& name) {
    static const std::string part = Base64Of(std::string(3u << 18, 'm'));  // 1 MiB of text
    const auto start = Clock::now();
    std::unique_ptr<IXML_Node> received =
        Ask(client, "watch", "<PutFile name=\"" + name + "\" num=\"0\" total=\"2\" filetype=\"BACKUP\">" + part +
                                 "</PutFile>",
            "RcvFile", 30);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_TRUE(received);
    EXPECT_EQ(Attribute(received ? received->GetChild(0) : nullptr, "num"), "0");
    return took;
  }
  // How long the client's request takes alone to its first answer of kind, as a control under the machine's present
  // load: the median of three (zero, with a failure, when it is not answered); each time all of its answers are
  // read before the next.
  std::chrono::milliseconds Alone(VnxClient* client, const std::string& source, const std::string& children,
                                  const char* kind, size_t answers = 1) {
    auto answer = [&](IXML_Node* m) { return Attribute(m, "dest") == source && m->GetChildByName(kind) != nullptr; };
    std::vector<std::chrono::milliseconds> took;
    for (int i = 0; i < 3; ++i) {
      const auto asked = Clock::now();
      bool all = client->Send(Head(source) + children + "</VNX>");
      for (size_t n = 0; all && n < answers; ++n) {
        all = app_test::AwaitVnxMessage(*client, answer, 60) != nullptr;
        if (n == 0) took.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked));
      }
      if (!all) {
        ADD_FAILURE() << "the control " << children.substr(0, 40) << " was not answered";
        return std::chrono::milliseconds(0);
      }
    }
    std::sort(took.begin(), took.end());
    return took[1];
  }
  static int LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
  }
  // A raw connection whose sends give up after a minute without progress, so that a program that stops reading
  // fails the test instead of hanging it; -1 when refused.
  int ConnectWithSendLimit() {
    const int fd = app_test::RawConnect(port_);
    const struct timeval limit = {60, 0};
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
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

  // Six clients at once send 16 MiB that would each build millions of elements or attributes.
  const size_t frame = 16u << 20;
  const std::string open = Head("tree");
  const std::string elements = open + Repeat("<a/>", (frame - open.size() - 6) / 4) + "</VNX>";
  const std::string attributes = open + "<A" + Repeat(" a=\"\"", (frame - open.size() - 10) / 5) + "/></VNX>";
  const long baseKb = ResidentKb(pid);
  ASSERT_GT(baseKb, 0);
  const bool peakReset = ResetPeak(pid);
  std::atomic<int> refusedAnswered{0};
  std::atomic<int> done{0};
  std::vector<std::thread> senders;
  int index = 0;
  for (const std::string* text : {&elements, &elements, &elements, &elements, &attributes, &attributes}) {
    const std::string source = "tree" + std::to_string(index++);
    senders.emplace_back([this, text, source, &refusedAnswered, &done] {
      VnxClient client;
      // Named first: a client whose first frame waits for room would be taken for one that never names itself.
      // The connection is kept after the refusal: the same client is answered next.
      if (client.Connect("127.0.0.1", port_) && Ask(&client, source, "<ReqState />", "State", 60) &&
          client.Send(*text) && Ask(&client, source, "<ReqState />", "State", 120)) {
        ++refusedAnswered;
      }
      ++done;
    });
  }
  long largestKb = baseKb;
  size_t largestQueue = 0;
  bool answered = true;
  while (done.load() < 6 && answered) {
    answered = Ask(&watch, "watch", "<ReqState />", "State", 30) != nullptr;
    largestKb = std::max(largestKb, ResidentKb(pid));
    largestQueue = std::max(largestQueue, PortQueues(port_).largestReceive);
  }
  // A client still sending when the program stopped answering is freed by its end.
  if (done.load() < 6) program.Signal(SIGKILL);
  for (std::thread& sender : senders) sender.join();
  EXPECT_TRUE(answered) << program.Output();
  EXPECT_EQ(refusedAnswered.load(), 6);
  if (peakReset) largestKb = std::max(largestKb, StatusKb(pid, "VmHWM:"));
  EXPECT_LT(largestKb - baseKb, kGrowthBoundKb) << "grew by " << largestKb - baseKb << " kB";
  EXPECT_LE(largestQueue, kKernelQueueBound);
  std::printf("six 16 MiB tree frames: peak growth %ld kB (bound %ld kB, %s), largest kernel receive queue %zu bytes\n",
              largestKb - baseKb, kGrowthBoundKb, peakReset ? "peak from VmHWM" : "sampled", largestQueue);
  EXPECT_TRUE(WaitUntil(10, [&] {
    return app_test::CountIn(LogText(), "refused (more than 65536 elements and attributes)") == 6;
  })) << LogText();

  // Two connections announce 16 MiB and send 8 bytes; another client's 1 MiB part is answered at once: within 10 s
  // and a few times the same part alone (the announced frames' deadline is 30 s).
  const std::chrono::milliseconds partAlone = PutMebibytePart(&watch, "zero.bin");
  std::vector<int> announcers;
  const std::string announced = app_test::VnxLength(16u << 20) + "<VNX sou";
  for (int i = 0; i < 2; ++i) {
    const int fd = app_test::RawConnect(port_);
    ASSERT_GE(fd, 0);
    announcers.push_back(fd);
    ASSERT_EQ(send(fd, announced.data(), announced.size(), MSG_NOSIGNAL), static_cast<ssize_t>(announced.size()));
  }
  const std::chrono::milliseconds took = PutMebibytePart(&watch, "one.bin");
  EXPECT_LT(took, BesideControl(std::chrono::seconds(10), partAlone)) << "alone " << partAlone.count() << " ms";
  std::printf("1 MiB part beside two announced 16 MiB frames answered in %lld ms (alone %lld ms)\n",
              static_cast<long long>(took.count()), static_cast<long long>(partAlone.count()));
  for (int fd : announcers) close(fd);

  // Two connections send all but the last bytes of a 16 MiB frame and stop: together they hold the input's shared
  // budget until the rate window closes them, not until their 30 s deadline as before (on the program's clock,
  // which runs 4 times faster here).
  const std::string almost = app_test::VnxLength(16u << 20) + "<VNX source=\"stall\"><Junk data=\"" +
                             std::string((16u << 20) - 35, 's');
  std::vector<int> stalled;
  std::vector<std::thread> stallers;
  for (int i = 0; i < 2; ++i) {
    const int fd = ConnectWithSendLimit();
    ASSERT_GE(fd, 0);
    stalled.push_back(fd);
    stallers.emplace_back([fd, &almost] { app_test::SendAllBytes(fd, almost); });
  }
  for (std::thread& staller : stallers) staller.join();
  // Every byte sent has been read by the program.
  EXPECT_TRUE(WaitUntil(30, [&] { return app_test::UnsentBytes(stalled) == 0 && PortQueues(port_).receive == 0; }));
  const std::chrono::milliseconds stallTook = PutMebibytePart(&watch, "two.bin");
  // Closed for their rate, or for keeping the part waiting, not held to their deadline.
  for (int fd : stalled) {
    const std::string from = "Frame from 127.0.0.1:" + std::to_string(LocalPort(fd));
    EXPECT_TRUE(WaitUntil(10, [&] {
      const std::string log = LogText();
      return app_test::CountIn(log, from + " arriving too slowly") +
                 app_test::CountIn(log, from + " kept others waiting for room too long") ==
             1;
    })) << LogText();
    EXPECT_EQ(app_test::CountIn(LogText(), from + " incomplete after"), 0u);
  }
  std::printf("1 MiB part beside two frames stopped short of 16 MiB answered in %lld ms\n",
              static_cast<long long>(stallTook.count()));
  for (int fd : stalled) close(fd);

  // Four clients flood the device with 512 KiB frames that each ask for the configuration (a streamer query each,
  // so the texts pile up in the input) and read the answers; a 2 MiB frame and a "ReqInfo" behind it are answered
  // while they go on. Before, every slice of room freed went to a flood frame and the 2 MiB one waited as long as
  // the flood lasted.
  std::atomic<bool> flooding{true};
  std::atomic<size_t> flooded{0};
  std::vector<int> flooderFds;
  std::vector<std::thread> flooders;
  for (int i = 0; i < 4; ++i) {
    const int fd = ConnectWithSendLimit();
    ASSERT_GE(fd, 0);
    flooderFds.push_back(fd);
    const std::string flood = app_test::VnxFrameOf(Head("flood" + std::to_string(i)) + "<GetConfig /><Junk data=\"" +
                                                   std::string(512u << 10, 'f') + "\" /></VNX>");
    flooders.emplace_back([fd, flood, &flooding, &flooded] {
      while (flooding.load() && app_test::SendAllBytes(fd, flood)) flooded += flood.size();
    });
    flooders.emplace_back([fd] {
      char scrap[65536];
      while (recv(fd, scrap, sizeof scrap, 0) > 0) {
      }
    });
  }
  // More than the input's shared budget has been sent: the flooders wait on the program.
  EXPECT_TRUE(WaitUntil(60, [&] { return flooded.load() > (48u << 20); }));
  VnxClient big;
  ASSERT_TRUE(Connect(&big, &program));
  // Named first: while its frame waits, it must not be taken for a client that never names itself.
  ASSERT_TRUE(Ask(&big, "big", "<ReqState />", "State", 60)) << program.Output();
  const auto floodStart = Clock::now();
  std::atomic<bool> bigSent{false};
  std::thread bigSender(
      [&big, &bigSent] { bigSent = big.Send(Head("big") + "<Junk data=\"" + std::string(2u << 20, 'b') + "\" /></VNX>"); });
  const bool sent = WaitUntil(120, [&] { return bigSent.load(); });
  if (!sent) program.Signal(SIGKILL);  // frees the send still blocked
  bigSender.join();
  std::unique_ptr<IXML_Node> info = sent ? Ask(&big, "big", "<ReqInfo />", "Info", 60) : nullptr;
  const auto floodTook = Clock::now() - floodStart;
  const size_t floodedWhile = flooded.load();
  flooding = false;
  for (int fd : flooderFds) shutdown(fd, SHUT_RDWR);
  for (std::thread& flooder : flooders) flooder.join();
  for (int fd : flooderFds) close(fd);
  EXPECT_TRUE(info) << program.Output();
  std::printf("2 MiB frame and ReqInfo beside four flooders answered in %lld ms (%zu MiB flooded by then)\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(floodTook).count()),
              floodedWhile >> 20);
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

  // The first streamer query after the start takes longer; the bound is about the turns, not about that. The
  // control: the costliest command of the floods, alone.
  ASSERT_TRUE(Ask(&poller, "poll", "<GetConfig />", "Config", 60)) << program.Output();
  const std::chrono::milliseconds configAlone = Alone(&poller, "poll", "<GetConfig />", "Config");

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
  EXPECT_LT(longest, BesideControl(kLatencyBound, configAlone))
      << "longest wait " << longest.count() << " ms over " << polls.size() << " polls; a GetConfig alone "
      << configAlone.count() << " ms";
  std::printf("longest status answer: %lld ms while two clients flood, %lld ms after they left, over %zu polls (a "
              "GetConfig alone %lld ms)\n",
              static_cast<long long>(longest.count()), static_cast<long long>(longestAfter.count()), polls.size(),
              static_cast<long long>(configAlone.count()));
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

// One message at the bound of a text's parse (65,533 "ReqState", 786 KB) runs command by command while another
// client's "ReqStatus" is answered within the stated delay, long before the big one's commands have all run.
// Before, no other client's message began until every one of its commands had run.
TEST_F(XmlTcpCost, AMessageAtTheItemBoundHoldsNoOtherClient) {
  LayOut("4x");
  Program program(root_);
  VnxClient poller;
  ASSERT_TRUE(Answered(&poller, &program)) << program.Output();
  const std::chrono::milliseconds statusAlone = Alone(&poller, "poll", "<ReqStatus />", "Status");

  constexpr size_t kCommands = 65533;  // with "VNX", "source" and "dest": the 65,536 items a text may build
  VnxClient big;
  ASSERT_TRUE(Connect(&big, &program));
  ASSERT_TRUE(big.Send(Head("big") + Repeat("<ReqState />", kCommands) + "</VNX>"));
  // Reads every answer, so that its outgoing list never overflows and it stays a client with commands under way.
  std::atomic<size_t> answers{0};
  std::atomic<bool> done{false};
  std::atomic<bool> dropped{false};
  std::thread reader([&] {
    std::string text;
    while (!done.load() && answers.load() < kCommands) {
      if (big.Receive(&text, 200)) {
        if (text.find("dest=\"big\"") != std::string::npos) ++answers;
      } else if (!big.TimedOut()) {
        dropped = true;
        return;
      }
    }
  });
  const bool begun = WaitUntil(60, [&] { return answers.load() > 0 || dropped.load(); });
  const auto asked = Clock::now();
  const bool answered = begun && Ask(&poller, "poll", "<ReqStatus />", "Status", 60) != nullptr;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  const size_t before = answers.load();
  done = true;
  reader.join();
  ASSERT_TRUE(begun) << program.Output();
  EXPECT_TRUE(answered) << program.Output();
  EXPECT_FALSE(dropped.load());
  EXPECT_LT(waited, BesideControl(kLatencyBound, statusAlone)) << "alone " << statusAlone.count() << " ms";
  EXPECT_LT(before, kCommands / 2);
  std::printf("status answered in %lld ms (alone %lld ms) beside a message of %zu commands, %zu of them answered by "
              "then\n",
              static_cast<long long>(waited.count()), static_cast<long long>(statusAlone.count()), kCommands, before);
}

// Clients looping "Cmd" (each runs "ps" and waits for it, two at a time, the others in the order asked) hold no
// other client: a "ReqStatus" and a fresh client's "ReqAnaEnum" are answered within the stated delay. Before, each
// "Cmd" ran its program on the thread every client's commands run on: with 60 such clients a "ReqStatus" waited
// 6 s.
TEST_F(XmlTcpCost, ClientsLoopingCmdHoldNoOtherClient) {
  LayOut("4x");
  Program program(root_);
  VnxClient poller;
  ASSERT_TRUE(Answered(&poller, &program)) << program.Output();
  // The control: one "Cmd" alone, its program started and waited for.
  const std::chrono::milliseconds cmdAlone = Alone(&poller, "poll", "<Cmd command=\"ps\" />", "RetCmd");

  constexpr int kClients = 64;
  std::atomic<bool> stop{false};
  std::atomic<int> asking{0};
  std::atomic<int> answers{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int n = 0; n < kClients; ++n) {
    clients.emplace_back([&, n] {
      VnxClient client;
      // Of one width: a name that begins another would bind the other's connection.
      const std::string name = "cmd" + std::to_string(1000 + n);
      const std::string request = Head(name) + "<Cmd command=\"ps\" /></VNX>";
      bool first = true;
      if (!client.Connect("127.0.0.1", port_)) {
        ++failed;
        return;
      }
      while (!stop.load()) {
        if (!client.Send(request)) break;
        if (first) ++asking;
        first = false;
        // Read in short slices, so that the test's end does not wait for the answers under way.
        std::string text;
        bool got = false;
        const auto limit = Clock::now() + std::chrono::seconds(120);
        while (!got && !stop.load() && Clock::now() < limit) {
          if (client.Receive(&text, 100)) {
            got = text.find("<RetCmd") != std::string::npos && text.find("dest=\"" + name + "\"") != std::string::npos;
          } else if (!client.TimedOut()) {
            break;
          }
        }
        if (!got) break;
        ++answers;
      }
      if (!stop.load()) ++failed;
    });
  }
  // Every client has a "Cmd" under way, and the first answers came.
  const bool looping =
      WaitUntil(120, [&] { return (asking.load() == kClients && answers.load() > 0) || failed.load() > 0; }) &&
      failed.load() == 0;
  std::chrono::milliseconds longest(0);
  bool answered = looping;
  int polls = 0;
  // Polls for a few seconds while the programs run one after the other.
  for (const auto end = Clock::now() + std::chrono::seconds(3); answered && (polls < 5 || Clock::now() < end);
       ++polls) {
    const auto asked = Clock::now();
    answered = Ask(&poller, "poll", "<ReqStatus />", "Status", 60) != nullptr;
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked));
  }
  const auto freshAsked = Clock::now();
  VnxClient fresh;
  const bool enumerated =
      answered && fresh.Connect("127.0.0.1", port_) && fresh.Send("<VNX source=\"fresh\"><ReqAnaEnum /></VNX>") &&
      app_test::AwaitVnxMessage(
          fresh, [](IXML_Node* m) { return m->GetChildByName("AnaEnum") != nullptr; }, 60) != nullptr;
  const auto freshWaited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - freshAsked);
  const int during = answers.load();
  stop = true;
  for (std::thread& client : clients) client.join();
  ASSERT_TRUE(looping) << program.Output();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(during, 0);
  EXPECT_TRUE(answered) << program.Output();
  EXPECT_TRUE(enumerated) << program.Output();
  EXPECT_LT(longest, BesideControl(kLatencyBound, cmdAlone)) << "a Cmd alone " << cmdAlone.count() << " ms";
  EXPECT_LT(freshWaited, BesideControl(kLatencyBound, cmdAlone)) << "a Cmd alone " << cmdAlone.count() << " ms";
  std::printf("beside %d clients looping \"Cmd\" (%d answers): longest status answer %lld ms over %d polls, a "
              "fresh client's enumeration %lld ms (a Cmd alone %lld ms)\n",
              kClients, during, static_cast<long long>(longest.count()), polls,
              static_cast<long long>(freshWaited.count()), static_cast<long long>(cmdAlone.count()));
  EXPECT_TRUE(program.Running());
}

// Two clients' messages of 32,766 "Cmd" each fill the room of the large messages, and their programs run at some
// 40 a second: another client's large message (300 "ReqState") begins beside them within the stated delay, long
// before their programs have all run. Before, it waited for one of them to end, about 27 minutes.
TEST_F(XmlTcpCost, MessagesOfManyCmdAtTheItemBoundHoldNoOtherLargeMessage) {
  LayOut("4x");
  Program program(root_);
  VnxClient poller;
  ASSERT_TRUE(Answered(&poller, &program)) << program.Output();
  const std::chrono::milliseconds largeAlone = Alone(&poller, "poll", Repeat("<ReqState />", 300), "State", 300);

  constexpr size_t kCommands = 32766;  // with "VNX", "source" and "dest": 65,535 items
  struct Big {
    std::string name;
    VnxClient client;
    std::atomic<size_t> answers{0};
    std::atomic<bool> dropped{false};
    std::thread reader;
  };
  Big bigs[2];
  std::atomic<bool> done{false};
  for (int i = 0; i < 2; ++i) {
    Big& big = bigs[i];
    big.name = "big" + std::to_string(i + 1);
    ASSERT_TRUE(Connect(&big.client, &program));
    ASSERT_TRUE(big.client.Send(Head(big.name) + Repeat("<Cmd command=\"ps\" />", kCommands) + "</VNX>"));
    big.reader = std::thread([&big, &done] {
      std::string text;
      while (!done.load()) {
        if (big.client.Receive(&text, 200)) {
          if (text.find("dest=\"" + big.name + "\"") != std::string::npos) ++big.answers;
        } else if (!big.client.TimedOut()) {
          big.dropped = true;
          return;
        }
      }
    });
  }
  const bool begun = WaitUntil(120, [&] {
    return (bigs[0].answers.load() > 0 && bigs[1].answers.load() > 0) || bigs[0].dropped || bigs[1].dropped;
  });
  const auto asked = Clock::now();
  const bool answered = begun && Ask(&poller, "poll", Repeat("<ReqState />", 300), "State", 60) != nullptr;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  const size_t before = bigs[0].answers.load() + bigs[1].answers.load();
  done = true;
  for (Big& big : bigs) big.reader.join();
  ASSERT_TRUE(begun) << program.Output();
  EXPECT_TRUE(answered) << program.Output();
  EXPECT_FALSE(bigs[0].dropped.load() || bigs[1].dropped.load());
  EXPECT_LT(waited, BesideControl(kLatencyBound, largeAlone)) << "alone " << largeAlone.count() << " ms";
  EXPECT_LT(before, kCommands);
  std::printf("a large message answered in %lld ms (alone %lld ms) beside two of %zu \"Cmd\", %zu of their programs "
              "run by then\n",
              static_cast<long long>(waited.count()), static_cast<long long>(largeAlone.count()), kCommands, before);
  EXPECT_TRUE(program.Running());
}

}  // namespace
