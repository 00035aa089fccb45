// What a received text may cost the device and for how long: bytes are charged as they arrive (an announced length
// holds nothing), frames that began can always end, a text that would build too large a tree is refused with the
// connection kept, senders are served command by command in turn (every command of a message, each generic
// command of "Commands" one), and requests of a sender that has gone are dropped when their answers would reach
// no client.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogSettle.h"
#include "LogTestSupport.h"
#include "VnxTestSupport.h"
#include "WaitFor.h"
#include "messaging/Comm.h"
#include "messaging/DiagnosticCommandRunner.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Queues text as the given sender's, as a connection does.
void Queue(VnxInputQueues& input, uint64_t sender, const std::string& text) {
  ASSERT_EQ(input.Reserve(sender, text.size(), [] { return false; }), VnxInputQueues::Grant::kGranted);
  ASSERT_TRUE(input.PushReserved(VnxInput::kEthernet, sender, text, [] { return false; }));
}

TEST(VnxInputCost, AnnouncedBytesHoldNothing) {
  VnxInputQueues input;  // product limits
  const size_t announced = 16u << 20;
  const size_t chunk = 64u << 10;
  for (uint64_t sender : {1, 2, 3}) {
    EXPECT_EQ(input.Draw(sender, chunk, announced, false, [] { return false; }), VnxInputQueues::Grant::kGranted);
  }
  EXPECT_EQ(input.ChargedBytes(), 3 * chunk);
  // Another sender's 1 MiB frame gets in at once, whole.
  EXPECT_EQ(input.Draw(4, 1u << 20, 1u << 20, false, [] { return false; }), VnxInputQueues::Grant::kGranted);
  // A frame that could never fit one sender's share is refused at its first bytes.
  EXPECT_EQ(input.Draw(5, chunk, announced + 1, false, [] { return false; }), VnxInputQueues::Grant::kTooLarge);
  for (uint64_t sender : {1, 2, 3}) input.Release(sender, chunk);
  input.Release(4, 1u << 20);
  EXPECT_EQ(input.ChargedBytes(), 0u);
}

// Senders that each draw their frame piece by piece, more of them than the shared budget holds whole frames for,
// all end: a sender goes on only while the rest of its frame fits, so they never all wait on each other.
TEST(VnxInputCost, FramesThatBeganAlwaysEnd) {
  VnxInputLimits limits;
  limits.allowanceBytes = 1024;
  limits.sharedBytes = 8 * 1024;
  limits.senderBytes = 8 * 1024;
  VnxInputQueues input(limits);
  const size_t frame = 6 * 1024;
  const size_t piece = 512;
  const int senders = 6;
  const auto limit = Clock::now() + std::chrono::seconds(20);
  auto inTime = [&] { return Clock::now() < limit; };
  std::atomic<int> ended{0};
  std::vector<std::thread> threads;
  for (int s = 1; s <= senders; ++s) {
    threads.emplace_back([&, s] {
      const uint64_t id = static_cast<uint64_t>(s);
      for (int round = 0; round < 3; ++round) {
        size_t charged = 0;
        while (charged < frame) {
          if (input.Draw(id, piece, frame - charged, charged > 0, inTime) != VnxInputQueues::Grant::kGranted) return;
          charged += piece;
          std::this_thread::yield();
        }
        if (!input.PushReserved(VnxInput::kEthernet, id, std::string(frame, 'x'), inTime)) return;
      }
      ++ended;
    });
  }
  int taken = 0;
  while (taken < 3 * senders && inTime()) {
    VnxInput from;
    std::string text;
    if (input.Pop(&from, &text, 50)) ++taken;
    EXPECT_LE(input.ChargedBytes(), limits.sharedBytes + senders * limits.allowanceBytes);
  }
  input.WakeAll();  // a sender still waiting now gives up instead of hanging the test
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ended.load(), senders);
  EXPECT_EQ(taken, 3 * senders);
  EXPECT_EQ(input.ChargedBytes(), 0u);
}

// A frame's first bytes drawn on a thread of its own, as a connection's receive thread draws them.
class FrameDrawn {
 public:
  static constexpr size_t kStep = 512;
  FrameDrawn(VnxInputQueues& input, uint64_t sender, size_t rest)
      : input_(input), thread_([this, sender, rest] {
          granted_ = input_.Draw(sender, kStep, rest, false, [this] { return !abandon_.load(); }) ==
                     VnxInputQueues::Grant::kGranted;
          done_ = true;
        }) {}
  ~FrameDrawn() { Join(); }
  // Whether it got in; one still waiting after a while gives up.
  bool Join() {
    if (thread_.joinable()) {
      WaitFor([this] { return done_.load(); });
      abandon_ = true;
      input_.WakeAll();
      thread_.join();
    }
    return granted_.load();
  }

 private:
  VnxInputQueues& input_;
  std::atomic<bool> abandon_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> granted_{false};
  std::thread thread_;
};

// Limits scaled down: 1 KiB a sender outside the shared 8 KiB.
VnxInputLimits SmallInput() {
  VnxInputLimits limits;
  limits.allowanceBytes = 1024;
  limits.sharedBytes = 8 * 1024;
  limits.senderBytes = 8 * 1024;
  return limits;
}

// The room a waiting frame needs is kept for it: a later frame that would fit what is left waits behind it (before,
// it took every slice freed, and a large frame waited as long as smaller ones kept coming); a short request within
// its sender's allowance still goes at once.
TEST(VnxInputOrder, AWaitingFrameKeepsItsRestBeforeLaterFramesTakeRoom) {
  VnxInputQueues input(SmallInput());
  const size_t K = 1024;
  // Sender 1 holds 7 KiB in two texts: 6 KiB of the shared budget, 2 KiB left.
  ASSERT_EQ(input.Reserve(1, 2 * K, [] { return false; }), VnxInputQueues::Grant::kGranted);
  ASSERT_EQ(input.Reserve(1, 5 * K, [] { return false; }), VnxInputQueues::Grant::kGranted);
  FrameDrawn large(input, 2, 6 * K);  // needs 5 KiB of the shared budget
  ASSERT_TRUE(WaitFor([&] { return input.Waiting() == 1; }));
  FrameDrawn later(input, 3, 3 * K);  // needs 2 KiB: what is left, but kept for the large one
  ASSERT_TRUE(WaitFor([&] { return input.Waiting() == 2; }));
  EXPECT_EQ(input.Draw(4, 512, 512, false, [] { return false; }), VnxInputQueues::Grant::kGranted);
  input.Release(4, 512);
  input.Release(1, 2 * K);  // 4 KiB left: not enough for the large one, and kept for it
  EXPECT_EQ(input.ChargedBytes(), 5 * K);
  EXPECT_EQ(input.Waiting(), 2u);
  input.Release(1, 5 * K);
  EXPECT_TRUE(large.Join());
  EXPECT_TRUE(later.Join());
  EXPECT_EQ(input.ChargedBytes(), 2 * FrameDrawn::kStep);
}

// While others wait, a sender that holds more than its share of the shared budget has nothing kept for its next
// frame: the room it waits for goes to a sender that holds none, and it goes once it is alone in line.
TEST(VnxInputOrder, WhileOthersWaitASenderTakesNoMoreThanItsShare) {
  VnxInputQueues input(SmallInput());
  const size_t K = 1024;
  ASSERT_EQ(input.Reserve(1, 6 * K, [] { return false; }), VnxInputQueues::Grant::kGranted);  // 5 KiB shared
  ASSERT_EQ(input.Reserve(2, 3 * K, [] { return false; }), VnxInputQueues::Grant::kGranted);  // 2 KiB shared
  FrameDrawn heavy(input, 1, 2 * K);  // 2 KiB more of the shared budget; 1 KiB is left
  ASSERT_TRUE(WaitFor([&] { return input.Waiting() == 1; }));
  // Three senders share the 8 KiB: sender 1 would hold 7 KiB of it.
  EXPECT_EQ(input.Draw(3, 512, 2 * K, false, [] { return false; }), VnxInputQueues::Grant::kGranted);
  EXPECT_EQ(input.Waiting(), 1u);
  input.Release(3, 512);
  input.Release(2, 3 * K);
  EXPECT_TRUE(heavy.Join());
  EXPECT_EQ(input.ChargedBytes(), 6 * K + FrameDrawn::kStep);
}

// A sender holding more than its share crowds the others only while a frame of another sender waits for room
// within its own share: not while nobody waits, nor while the one waiting waits for its own texts to be taken, nor
// for a flood's frame asking more than its share (before, such floods made an honest part "over its share"); a
// sender within its share never does.
TEST(VnxInputOrder, ASenderOverItsShareCrowdsOnlyFramesWaitingWithinTheirShare) {
  VnxInputQueues input(SmallInput());
  const size_t K = 1024;
  ASSERT_EQ(input.Reserve(1, 6 * K, [] { return false; }), VnxInputQueues::Grant::kGranted);  // 5 KiB shared
  ASSERT_EQ(input.Reserve(2, 3 * K, [] { return false; }), VnxInputQueues::Grant::kGranted);  // 2 KiB shared
  ASSERT_EQ(input.Reserve(3, 2 * K, [] { return false; }), VnxInputQueues::Grant::kGranted);  // 1 KiB shared
  EXPECT_FALSE(input.Crowding(1));
  FrameDrawn flood(input, 2, 6 * K);  // beyond what one sender may hold until its text is taken
  ASSERT_TRUE(WaitFor([&] { return input.Waiting() == 1; }));
  EXPECT_FALSE(input.Crowding(1));
  input.Release(2, 3 * K);  // now it waits for 5 KiB of the shared budget, 2 KiB free: more than its share
  ASSERT_EQ(input.Waiting(), 1u);
  EXPECT_FALSE(input.Crowding(1));
  FrameDrawn part(input, 4, 2 * K);  // 1 KiB of the shared budget, within a share of the four (2 KiB)
  ASSERT_TRUE(WaitFor([&] { return input.Waiting() == 2; }));
  EXPECT_TRUE(input.Crowding(1));
  EXPECT_FALSE(input.Crowding(2));
  EXPECT_FALSE(input.Crowding(3));
  input.Release(1, 6 * K);
  EXPECT_TRUE(flood.Join());
  EXPECT_TRUE(part.Join());
  EXPECT_FALSE(input.Crowding(3));
  input.Release(2, FrameDrawn::kStep);
  input.Release(4, FrameDrawn::kStep);
  input.Release(3, 2 * K);
  EXPECT_EQ(input.ChargedBytes(), 0u);
}

// A begun frame asking more than its share waits for its rest as room comes: nothing is kept for it from a later
// frame within its share, which goes at once (before, it waited behind that rest). Within its share, its rest is
// kept.
TEST(VnxInputOrder, ABegunFrameBeyondItsShareKeepsNoRoomFromFramesWithinTheirs) {
  const size_t K = 1024;
  struct Case {
    const char* what;
    size_t rest;  // of sender 1's begun frame
    VnxInputQueues::Grant later;
  };
  const Case cases[] = {{"beyond its share", 6 * K, VnxInputQueues::Grant::kGranted},
                        {"within its share", 5 * K / 2, VnxInputQueues::Grant::kGaveUp}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VnxInputQueues input(SmallInput());
    ASSERT_EQ(input.Reserve(2, 7 * K, [] { return false; }), VnxInputQueues::Grant::kGranted);  // 6 KiB shared
    ASSERT_EQ(input.Reserve(1, K, [] { return false; }), VnxInputQueues::Grant::kGranted);      // 2 KiB free
    std::atomic<bool> abandon{false};
    std::thread begun([&] { input.Draw(1, 512, c.rest, true, [&] { return !abandon.load(); }); });
    ASSERT_TRUE(WaitFor([&] { return input.Waiting() == 1; }));
    EXPECT_EQ(input.Draw(3, 512, 2 * K, false, [] { return false; }), c.later);
    abandon = true;
    input.WakeAll();
    begun.join();
  }
}

// A text taken stays charged, and its sender waits its turn, until the consumer is done with it.
TEST(VnxInputCost, ATextStaysChargedUntilDone) {
  VnxInputQueues input;
  Queue(input, 1, "<VNX a1/>");
  Queue(input, 1, "<VNX a2/>");
  Queue(input, 2, "<VNX b1/>");
  VnxInputQueues::Taken first;
  ASSERT_TRUE(input.Take(&first, 0));
  EXPECT_EQ(first.text, "<VNX a1/>");
  EXPECT_EQ(input.ChargedBytes(), 27u);
  VnxInputQueues::Taken second;
  ASSERT_TRUE(input.Take(&second, 0));
  EXPECT_EQ(second.text, "<VNX b1/>");  // sender 1 has a text under way
  VnxInputQueues::Taken none;
  EXPECT_FALSE(input.Take(&none, 0));
  input.EndSender(1);
  EXPECT_TRUE(input.Ended(1));
  EXPECT_FALSE(input.Ended(2));
  input.Done(first);
  EXPECT_EQ(input.ChargedBytes(), 18u);
  VnxInputQueues::Taken third;
  ASSERT_TRUE(input.Take(&third, 0));
  EXPECT_EQ(third.text, "<VNX a2/>");
  EXPECT_TRUE(third.senderEnded);
  input.Done(second);
  input.Done(third);
  EXPECT_EQ(input.ChargedBytes(), 0u);
  EXPECT_FALSE(input.Ended(1));  // forgotten with its last text
}

// Through the service with the product limits: frames only announced hold nothing of the shared budget, so a
// 1 MiB frame of another client is answered at once, not at the announcers' deadline; a text that would build
// too large a tree is refused, logged, and its client is still answered.
TEST(VnxInputCost, TheServiceChargesWhatArrivesAndRefusesTreesTooLarge) {
  LogCapture& capture = SettledLogCapture();
  VnxServiceHarness rig;
  ASSERT_TRUE(rig.Start());
  std::vector<std::unique_ptr<VnxTestClient>> announcers;
  for (int i = 0; i < 3; ++i) {
    announcers.emplace_back(new VnxTestClient(rig.Port()));
    ASSERT_TRUE(announcers.back()->SendRaw(VnxLengthBytes(16u << 20) + "<VNX sou"));
  }
  VnxTestClient sender(rig.Port());
  const auto start = Clock::now();
  ASSERT_TRUE(sender.Send("<VNX source=\"big\" dest=\"DEV\"><ReqState /><Junk data=\"" + std::string(1u << 20, 'j') +
                          "\" /></VNX>"));
  EXPECT_NE(sender.WaitForMessage("<State"), "");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));  // the announcers' deadline is 30 s
  EXPECT_TRUE(WaitFor([&] { return rig.input.ChargedBytes() < (1u << 20); }));

  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty elements", "<VNX source=\"tree\" dest=\"DEV\">" + Repeat("<a/>", 2u << 20) + "</VNX>"},
      {"attributes", "<VNX source=\"tree\" dest=\"DEV\"><A" + Repeat(" a=\"\"", 1u << 20) + "/></VNX>"},
  };
  VnxTestClient client(rig.Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    capture.Clear();
    ASSERT_TRUE(client.Send(c.text));
    EXPECT_TRUE(WaitFor([&] {
      return CountLogRecords(capture, "Message of " + std::to_string(c.text.size()) + " bytes from ") == 1 &&
             CountLogRecords(capture, "refused (more than 65536 elements and attributes)") == 1;
    }));
    ASSERT_TRUE(client.Send("<VNX source=\"tree\" dest=\"DEV\"><ReqState /></VNX>"));
    EXPECT_NE(client.WaitForMessage("<State"), "");
    EXPECT_EQ(rig.AnalysisQueue().Size(), 0u);
  }
  EXPECT_TRUE(WaitFor([&] { return rig.input.ChargedBytes() < (1u << 20); }));
}

// A destinator table that keeps what is routed, in order, instead of sending it.
class RecordingTable : public DestinatorTable {
 public:
  void RouteToDestinators(const char*, const char* dest, const char*, IXML_Node* element) override {
    std::lock_guard<std::mutex> guard(lock_);
    routed_.push_back(std::string(dest != nullptr ? dest : "") + ":" +
                      (element != nullptr && element->GetNameRef() != nullptr ? element->GetNameRef() : ""));
  }
  void RouteOwned(const char* kind, const char* dest, std::shared_ptr<const std::string> text,
                  IXML_Node* element) override {
    RouteToDestinators(kind, dest, text->c_str(), element);
  }
  std::vector<std::string> Routed() {
    std::lock_guard<std::mutex> guard(lock_);
    return routed_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> routed_;
};

// The processing loop and the core processor over private queues, fakes and a recording table.
class ProcessingTurns : public ::testing::Test {
 protected:
  ~ProcessingTurns() override { SetVnxNetworkOutput(nullptr); }
  std::vector<std::string> Forwarded() {
    std::vector<std::string> texts;
    rig_.AnalysisQueue().Drain([&](const char* text) { texts.push_back(text); });
    return texts;
  }
  bool Idle() { return input_.ChargedBytes() == 0; }

  VnxInputQueues input_;
  RecordingTable table_;
  ProcessingLoopRig rig_{&input_, &table_};
};

std::string Message(const std::string& source, const std::string& children) {
  return "<VNX source=\"" + source + "\" dest=\"DEV\">" + children + "</VNX>";
}

// Every command of a message runs, in turn with the other senders': 40 "GetConfig" and 20 generic commands of one
// "Commands" each get their answer, while another sender is answered after the first few.
TEST_F(ProcessingTurns, EveryCommandOfAMessageRunsInTurnWithOthers) {
  const std::string many = Message("A", Repeat("<GetConfig />", 40));
  const std::string generic =
      Message("A", "<Commands>" + Repeat("<C CommandType=\"Reboot\" />", 20) + "</Commands>");
  Queue(input_, 1, many);
  Queue(input_, 1, generic);
  Queue(input_, 2, Message("B", "<ReqInfo />"));
  ASSERT_TRUE(rig_.Start());
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  const std::vector<std::string> routed = table_.Routed();
  auto count = [&](const std::string& answer) { return std::count(routed.begin(), routed.end(), answer); };
  EXPECT_EQ(count("A:Config"), 40);
  EXPECT_EQ(count("A:Reboot"), 20);
  ASSERT_EQ(routed.size(), 61u);
  const auto info = std::find(routed.begin(), routed.end(), "B:Info");
  ASSERT_NE(info, routed.end());
  EXPECT_LE(info - routed.begin(), 3);
  // The analysis gets both messages whole (B's "ReqInfo" consumed its own).
  EXPECT_EQ(Forwarded(), (std::vector<std::string>{many, generic}));
}

// One message of many commands holds another sender for one command, not for the whole message.
TEST_F(ProcessingTurns, SendersAreServedCommandByCommand) {
  Queue(input_, 1, Message("A", Repeat("<ReqState />", 16)));
  Queue(input_, 2, Message("B", "<ReqInfo />"));
  Queue(input_, 3, Message("C", "<ReqState />"));
  Queue(input_, 3, Message("C", "<ReqInfo />"));
  ASSERT_TRUE(rig_.Start());
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  const std::vector<std::string> routed = table_.Routed();
  ASSERT_EQ(routed.size(), 19u);
  auto at = [&](const std::string& answer) {
    for (size_t i = 0; i < routed.size(); ++i) {
      if (routed[i] == answer) return static_cast<int>(i);
    }
    return -1;
  };
  EXPECT_GE(at("B:Info"), 0);
  EXPECT_LE(at("B:Info"), 3);
  EXPECT_GE(at("C:Info"), 0);
  EXPECT_LE(at("C:Info"), 7);
  EXPECT_LT(at("C:State"), at("C:Info"));  // one sender's messages keep their order
}

// Once a sender has gone, what would only answer it is dropped while no client would get the answer; what changes
// the device still runs, and so do requests whose answers still reach a client: those without "source" (answered
// to everybody), a broadcast "ReqAnaEnum" without analysis (answered to everybody), and those of a name that a
// live connection holds now.
TEST_F(ProcessingTurns, RequestsOfAGoneSenderRunOnlyWhileTheirAnswersReachAClient) {
  int pair[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Comm::Params params;
  params.socket = pair[0];
  params.id = 77;
  params.peerAddress = "127.0.0.1";
  params.destinators = &table_;
  params.input = &input_;
  std::shared_ptr<Comm> live = std::make_shared<Comm>(params);
  table_.AddConnection(live);
  ASSERT_TRUE(table_.BindConnection("returned", live->Id(), nullptr));

  struct Case {
    const char* children;
    bool forwarded;  // to the analysis
  };
  const std::vector<Case> cases = {
      {"<GetConfig /><ReqStatus /><ReqInfo />", false},
      {"<GetConfig />", false},  // forwarded when its sender is still there
      {"<ReqConfig />", false},
      {"<GetConfig /><SetConfig><Config><Pars Module=\"m\" /></Config></SetConfig>", true},
      {"<Mask />", true},
      {"<ReqStatus /><Mask />", false},  // consumed as ever
  };
  for (const Case& c : cases) Queue(input_, 1, Message("gone", c.children));
  for (const Case& c : cases) Queue(input_, 2, Message("here", c.children));
  Queue(input_, 3, "<VNX dest=\"DEV\"><ReqState /></VNX>");
  Queue(input_, 3, "<VNX source=\"gone\"><ReqAnaEnum /></VNX>");
  Queue(input_, 4, Message("returned", "<ReqState /><ReqInfo />"));
  input_.EndSender(1);
  input_.EndSender(3);
  input_.EndSender(4);
  ASSERT_TRUE(rig_.Start());
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  std::vector<std::string> routed = table_.Routed();
  for (const std::string& answer : routed) EXPECT_EQ(answer.find("gone:"), std::string::npos) << answer;
  EXPECT_EQ(std::count(routed.begin(), routed.end(), ":State"), 1);
  EXPECT_EQ(std::count(routed.begin(), routed.end(), ":AnaEnum"), 1);
  EXPECT_EQ(std::count(routed.begin(), routed.end(), "returned:State"), 1);
  EXPECT_EQ(std::count(routed.begin(), routed.end(), "returned:Info"), 1);
  EXPECT_EQ(routed.size(), 10u);  // and every request of the sender still there is answered
  EXPECT_EQ(rig_.configuration.applied.size(), 2u);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    if (c.forwarded) expected.push_back(Message("gone", c.children));
  }
  std::vector<std::string> forwarded;
  for (const std::string& text : Forwarded()) {
    if (text.find("source=\"gone\"") != std::string::npos) forwarded.push_back(text);
  }
  EXPECT_EQ(forwarded, expected);

  // Once that connection has ended too, its name reaches nobody.
  live->Close();
  const std::string late = Message("returned", "<ReqState />");
  ASSERT_EQ(input_.Reserve(4, late.size(), [] { return false; }), VnxInputQueues::Grant::kGranted);
  input_.EndSender(4);  // marked before the loop can take it
  ASSERT_TRUE(input_.PushReserved(VnxInput::kEthernet, 4, late, [] { return false; }));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  EXPECT_EQ(table_.Routed().size(), 10u);
  table_.RemoveConnection(live->Id());
  live.reset();
  close(pair[1]);
}

// The position of the first answer, -1 when none.
int At(const std::vector<std::string>& routed, const std::string& answer) {
  const auto found = std::find(routed.begin(), routed.end(), answer);
  return found != routed.end() ? static_cast<int>(found - routed.begin()) : -1;
}
int LastAt(const std::vector<std::string>& routed, const std::string& answer) {
  const auto found = std::find(routed.rbegin(), routed.rend(), answer);
  return found != routed.rend() ? static_cast<int>(routed.rend() - found) - 1 : -1;
}

// A loop of its own over its own queues and table, for cases that each need a fresh one.
struct LoopUnderTest {
  explicit LoopUnderTest(const VnxProcessingLimits& limits = VnxProcessingLimits()) : rig(&input, &table, limits) {}
  ~LoopUnderTest() {
    rig.Stop();
    SetVnxNetworkOutput(nullptr);
  }
  VnxInputQueues input;
  RecordingTable table;
  ProcessingLoopRig rig;
};

// Messages at the item bound (one of 65,533 "ReqState", or two of 33,000 from two senders) keep no other sender
// from beginning: another sender's "ReqStatus" is answered within the first turns, not after them.
TEST(ProcessingItems, AMessageAtTheItemBoundKeepsNoOtherSenderFromBeginning) {
  struct Case {
    const char* what;
    std::vector<size_t> large;  // "ReqState" of each large sender's message
  };
  const std::vector<Case> cases = {{"one message at the bound", {65533}}, {"two of 33,000", {33000, 33000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopUnderTest loop;
    uint64_t sender = 1;
    for (size_t count : c.large) Queue(loop.input, sender++, Message("big", Repeat("<ReqState />", count)));
    Queue(loop.input, 9, Message("C", "<ReqStatus />"));
    ASSERT_TRUE(loop.rig.Start());
    ASSERT_TRUE(WaitFor([&] { return At(loop.table.Routed(), "C:Status") >= 0; }));
    EXPECT_LE(At(loop.table.Routed(), "C:Status"), 10);
  }
}

// What the messages under way hold together is bounded by size class: a large message beyond the large ones' room
// waits for one of them to end, a small one beyond the small ones' room for a small one, and neither class keeps
// the other from beginning.
TEST(ProcessingItems, MessagesWaitForRoomOnlyBehindTheirOwnClass) {
  VnxProcessingLimits limits;
  limits.smallMessageItems = 8;  // "VNX", "source", "dest" and five commands
  limits.smallItems = 16;
  limits.largeItems = 64;
  limits.classSliceMs = 600000;  // no message here yields its room: each waits for one of its class to end
  LoopUnderTest loop(limits);
  Queue(loop.input, 1, Message("L1", Repeat("<ReqState />", 30)));  // 33 items each: two do not fit
  Queue(loop.input, 2, Message("L2", Repeat("<ReqState />", 30)));
  Queue(loop.input, 3, Message("S1", Repeat("<ReqState />", 5)));  // 8 items each: two fit
  Queue(loop.input, 4, Message("S2", Repeat("<ReqState />", 5)));
  Queue(loop.input, 5, Message("S3", Repeat("<ReqState />", 5)));
  ASSERT_TRUE(loop.rig.Start());
  ASSERT_TRUE(WaitFor([&] { return loop.input.ChargedBytes() == 0; }));
  const std::vector<std::string> routed = loop.table.Routed();
  ASSERT_EQ(routed.size(), 75u);
  EXPECT_LT(LastAt(routed, "L1:State"), At(routed, "L2:State"));
  EXPECT_LT(At(routed, "S1:State"), At(routed, "L2:State"));
  EXPECT_LT(std::min(LastAt(routed, "S1:State"), LastAt(routed, "S2:State")), At(routed, "S3:State"));
  EXPECT_LT(At(routed, "S3:State"), LastAt(routed, "L1:State"));
}

// A diagnostic program that runs only when the test lets it: how many run at once, and which ran.
class GatedRunner : public IDiagnosticCommandRunner {
 public:
  GatedRunner() { SetDiagnosticRunner(this); }
  ~GatedRunner() override { SetDiagnosticRunner(nullptr); }
  bool Run(const std::vector<std::string>& arguments, const std::atomic<bool>& stopping,
           std::string* output) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ran_.push_back(arguments[0]);
    most_ = std::max(most_, ++running_);
    while (!open_ && !stopping.load()) changed_.wait_for(lock, std::chrono::milliseconds(5));
    --running_;
    if (stopping.load()) {
      ++stopped_;
      return false;
    }
    *output = "ran " + arguments[0] + "\n";
    return true;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  struct Counts {
    int running;
    int most;     // running at once at most
    int stopped;  // ended by a stop
    std::vector<std::string> ran;
  };
  Counts Now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Counts{running_, most_, stopped_, ran_};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int running_ = 0;
  int most_ = 0;
  int stopped_ = 0;
  std::vector<std::string> ran_;
};

// A "Cmd" waits for its program off the processing thread, two at a time, the others in the order asked: another
// client is answered meanwhile, each client's later commands wait for its "RetCmd" (its answers keep their order),
// and a "Cmd" whose client has gone by the time it would start runs nothing.
TEST_F(ProcessingTurns, ACommandsProgramRunsOffTheProcessingThread) {
  GatedRunner runner;
  Queue(input_, 1, Message("A", "<Cmd command=\"ps\" /><ReqInfo />"));
  Queue(input_, 2, Message("B", "<Cmd command=\"date\" />"));
  Queue(input_, 2, Message("B", "<ReqInfo />"));
  Queue(input_, 3, Message("gone", "<Cmd command=\"uptime\" />"));
  Queue(input_, 4, Message("C", "<Cmd command=\"df\" />"));
  Queue(input_, 5, Message("D", "<ReqStatus />"));
  ASSERT_TRUE(rig_.Start());
  // Answered while two programs run and two wait.
  ASSERT_TRUE(WaitFor([&] { return At(table_.Routed(), "D:Status") >= 0; }));
  EXPECT_TRUE(WaitFor([&] { return runner.Now().running == 2; }));
  input_.EndSender(3);
  EXPECT_EQ(At(table_.Routed(), "A:Info"), -1);
  EXPECT_EQ(At(table_.Routed(), "B:Info"), -1);
  runner.Open();
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  const std::vector<std::string> routed = table_.Routed();
  EXPECT_EQ(runner.Now().most, 2);
  std::vector<std::string> ran = runner.Now().ran;
  ASSERT_EQ(ran.size(), 3u);
  std::sort(ran.begin(), ran.begin() + 2);  // the first two start together
  EXPECT_EQ(ran, (std::vector<std::string>{"/bin/date", "/bin/ps", "/bin/df"}));
  EXPECT_LT(At(routed, "A:RetCmd"), At(routed, "A:Info"));
  EXPECT_LT(At(routed, "B:RetCmd"), At(routed, "B:Info"));
  EXPECT_GE(At(routed, "C:RetCmd"), 0);
  EXPECT_EQ(At(routed, "gone:RetCmd"), -1);
  EXPECT_EQ(routed.size(), 6u);
}

// Two messages of many "Cmd" fill the large class, and their programs take long: a third sender's large message
// begins once one of them has had its slice, which then waits for room and goes on where it stopped (before, it
// waited for all their programs to have run). No command runs twice or is lost.
// Limits where two messages of 20 "Cmd" (43 items each) fill the large class, and a slice is over at once.
VnxProcessingLimits TwoProgramMessagesFillTheLargeClass() {
  VnxProcessingLimits limits;
  limits.smallMessageItems = 8;
  limits.largeItems = 86;
  limits.classSliceMs = 0;
  return limits;
}
void QueueTwoProgramMessages(VnxInputQueues& input) {
  Queue(input, 1, Message("L1", Repeat("<Cmd command=\"ps\" />", 20)));
  Queue(input, 2, Message("L2", Repeat("<Cmd command=\"ps\" />", 20)));
}

TEST(ProcessingItems, MessagesOfManyProgramsGiveTheirClassToAnotherAfterTheirSlice) {
  GatedRunner runner;
  runner.Open();
  LoopUnderTest loop(TwoProgramMessagesFillTheLargeClass());
  QueueTwoProgramMessages(loop.input);
  Queue(loop.input, 3, Message("L3", Repeat("<ReqState />", 10)));
  ASSERT_TRUE(loop.rig.Start());
  ASSERT_TRUE(WaitFor([&] { return loop.input.ChargedBytes() == 0; }));
  const std::vector<std::string> routed = loop.table.Routed();
  EXPECT_EQ(std::count(routed.begin(), routed.end(), "L1:RetCmd"), 20);
  EXPECT_EQ(std::count(routed.begin(), routed.end(), "L2:RetCmd"), 20);
  EXPECT_EQ(std::count(routed.begin(), routed.end(), "L3:State"), 10);
  EXPECT_LT(At(routed, "L3:State"), std::min(LastAt(routed, "L1:RetCmd"), LastAt(routed, "L2:RetCmd")));
  EXPECT_EQ(runner.Now().ran.size(), 40u);
}

// A message whose "Cmd" waits for its program gives its class's room up after its slice as at its turn: two such
// messages fill the large class while their programs are held, and a third sender's large message is answered
// meanwhile (before, it waited for their programs); they go on where they stopped once the programs end.
TEST(ProcessingItems, MessagesWaitingForTheirProgramsGiveTheirClassToAnother) {
  GatedRunner runner;
  LoopUnderTest loop(TwoProgramMessagesFillTheLargeClass());
  QueueTwoProgramMessages(loop.input);
  ASSERT_TRUE(loop.rig.Start());
  ASSERT_TRUE(WaitFor([&] { return runner.Now().running == 2; }));
  Queue(loop.input, 3, Message("L3", Repeat("<ReqState />", 10)));
  EXPECT_TRUE(WaitFor([&] { return At(loop.table.Routed(), "L3:State") >= 0; }));
  EXPECT_EQ(runner.Now().ran.size(), 2u);
  runner.Open();
  ASSERT_TRUE(WaitFor([&] { return loop.input.ChargedBytes() == 0; }));
  const std::vector<std::string> routed = loop.table.Routed();
  EXPECT_EQ(std::count(routed.begin(), routed.end(), "L1:RetCmd"), 20);
  EXPECT_EQ(std::count(routed.begin(), routed.end(), "L2:RetCmd"), 20);
  EXPECT_EQ(std::count(routed.begin(), routed.end(), "L3:State"), 10);
  EXPECT_EQ(runner.Now().ran.size(), 40u);
}

// The loop's stop ends the programs under way (their requesters get nothing) and drops the waiting ones.
TEST_F(ProcessingTurns, TheStopEndsTheCommandsPrograms) {
  GatedRunner runner;
  for (uint64_t sender = 1; sender <= 3; ++sender) {
    Queue(input_, sender, Message("S" + std::to_string(sender), "<Cmd command=\"ps\" />"));
  }
  ASSERT_TRUE(rig_.Start());
  // The third is waiting once the loop has taken it: until then the stop has nothing of it to drop.
  ASSERT_TRUE(WaitFor([&] { return runner.Now().running == 2 && input_.Size(VnxInput::kEthernet) == 0; }));
  rig_.Stop();
  EXPECT_EQ(runner.Now().running, 0);
  EXPECT_EQ(runner.Now().stopped, 2);
  EXPECT_EQ(runner.Now().ran.size(), 2u);
  EXPECT_TRUE(table_.Routed().empty());
  EXPECT_TRUE(Idle());
}

}  // namespace
