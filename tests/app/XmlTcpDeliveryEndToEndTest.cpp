// The built program on the demo layout and XML-over-TCP clients whose requests and answers could go astray: clients
// whose names begin one another each get their own answers and every broadcast, whichever connected first, and the
// answers of a gone client reach no client whose name begins its own; a client that asks and closes at once
// without reading its answers (the kernel then resets the connection) still has its configuration change applied,
// and the connection still ends at once; so has one whose unread answers stopped the program's sending to it. A
// client reading at a steady 64 KiB a second gets every answer that others ask for it, and two clients reading at
// 8 KiB a second keep a third client's message waiting at most about a second. The readers run at real speeds; the
// rules themselves are covered with a manual clock in tests/messaging (ClientSharesPropertyTest.cpp).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../http/HttpTestSupport.h"
#include "AppProcess.h"
#include "ProcessHoldings.h"
#include "ProgramProbe.h"
#include "foundation/IXML_Node.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::kDeviceName;
using app_test::Repeat;
using app_test::WaitUntil;
using Clock = std::chrono::steady_clock;

std::string Head(const std::string& source) { return "<VNX source=\"" + source + "\" dest=\"" + kDeviceName + "\">"; }

std::string Dest(IXML_Node* message) {
  const char* dest = message->GetAttributeStringRef("dest");
  return dest != nullptr ? dest : "";
}

// A named client on a raw connection with a receive buffer of a few KiB, reading what the program sends at a
// steady rate and counting the frames that hold needle, until it is destroyed or the connection ends.
class PacedReader {
 public:
  PacedReader(int port, const std::string& name, size_t bytesPerSecond, const std::string& needle)
      : name_(name), rate_(bytesPerSecond), needle_(needle) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~PacedReader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  // Names the connection, has the name's first answer read and starts reading at the rate.
  bool Start() {
    if (fd_ < 0 || !app_test::SendAllBytes(fd_, app_test::VnxFrameOf(Head(name_) + "<ReqAnaEnum /></VNX>"))) {
      return false;
    }
    thread_ = std::thread([this] { Run(); });
    return WaitUntil(60, [&] { return named_.load() || ended_.load(); }) && named_.load();
  }
  // Sends a message on the connection (blocking until the program has read it).
  bool Send(const std::string& text) { return app_test::SendAllBytes(fd_, app_test::VnxFrameOf(text)); }
  size_t Count() const { return count_.load(); }
  bool Ended() const { return ended_.load(); }
  // The bytes of every frame read, all kinds.
  size_t BytesRead() const { return read_.load(); }
  // The bytes of the frames read whose text holds the needle.
  size_t NeedleBytes() const { return needleBytes_.load(); }

 private:
  void Run() {
    std::string bytes;
    auto next = Clock::now();
    size_t allowed = 0;
    while (!stop_.load()) {
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
      allowed += rate_ / 100;
      while (allowed > 0) {
        char chunk[4096];
        const ssize_t got = recv(fd_, chunk, allowed < sizeof chunk ? allowed : sizeof chunk, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
          ended_ = true;
          return;
        }
        if (got < 0) {
          allowed = 0;  // nothing waits: a steady reader does not save up
          break;
        }
        allowed -= static_cast<size_t>(got);
        read_ += static_cast<size_t>(got);
        bytes.append(chunk, static_cast<size_t>(got));
      }
      size_t at = 0;
      while (bytes.size() - at >= 4) {
        const size_t length = static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
                              static_cast<unsigned char>(bytes[at + 2]) << 16 |
                              static_cast<size_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
        if (bytes.size() - at - 4 < length) break;
        const std::string text = bytes.substr(at + 4, length);
        if (text.find("<AnaEnum") != std::string::npos) named_ = true;
        if (text.find(needle_) != std::string::npos) {
          ++count_;
          needleBytes_ += 4 + length;
        }
        at += 4 + length;
      }
      bytes.erase(0, at);
    }
  }

  const std::string name_;
  const size_t rate_;
  const std::string needle_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> named_{false};
  std::atomic<bool> ended_{false};
  std::atomic<size_t> count_{0};
  std::atomic<size_t> read_{0};
  std::atomic<size_t> needleBytes_{0};
};

// Connects to the program from a local address of its own (another host to the program) and closes at once, again
// and again, until stopped; counts the connections made.
class Connector {
 public:
  Connector(int port, const std::string& from) : port_(port), from_(from) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Connector() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t Made() const { return made_.load(); }

 private:
  void Run() {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from_.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    while (!stop_.load()) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
          connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        ++made_;
      }
      close(fd);
    }
  }

  const int port_;
  const std::string from_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> made_{0};
  std::thread thread_;
};

// A client on the library's connection that reads everything as it comes, counting the frames that hold needle.
class FastReader {
 public:
  explicit FastReader(const std::string& needle) : needle_(needle) {}
  ~FastReader() { Stop(); }
  bool Connect(int port) { return client_.Connect("127.0.0.1", port); }
  bool Send(const std::string& text) { return client_.Send(text); }
  void Start() {
    thread_ = std::thread([this] {
      std::string text;
      while (!stop_.load()) {
        if (client_.Receive(&text, 200)) {
          if (text.find(needle_) != std::string::npos) ++count_;
        } else if (!client_.TimedOut()) {
          return;
        }
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t Count() const { return count_.load(); }

 private:
  const std::string needle_;
  VnxClient client_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> count_{0};
};

class XmlTcpDeliveryEndToEnd : public app_test::DemoProgramTest {
 protected:
  void Start() {
    StartOnDemo();
    if (HasFatalFailure()) return;
    VnxClient probe;
    ASSERT_TRUE(WaitUntil(60, [&] { return !program_->Running() || probe.Connect("127.0.0.1", port_); }));
    ASSERT_TRUE(program_->Running()) << program_->Output();
  }
  // The next message to client with that "dest" ("" for a broadcast) whose first child is kind; every message with
  // another client's "dest" seen meanwhile goes to strays, and every broadcast "State" is counted for the client.
  bool Await(VnxClient* client, const std::string& name, const std::string& dest, const char* kind,
             std::vector<std::string>* strays, int seconds = 30) {
    return app_test::AwaitVnxMessage(
               *client,
               [&](IXML_Node* m) {
                 const std::string to = Dest(m);
                 if (!to.empty() && to != name) strays->push_back(to);
                 IXML_Node* first = m->GetChild(0);
                 const bool state = first != nullptr && std::string(first->GetNameRef()) == "State";
                 if (to.empty() && state) ++statesHeard_[client];
                 return to == dest && first != nullptr && std::string(first->GetNameRef()) == kind;
               },
               seconds) != nullptr;
  }

  std::map<const VnxClient*, size_t> statesHeard_;
};

// "CAM1" and "CAM10", in either order of connecting: each gets its own answers only, and both hear the state announced
// for a connection (once, as it is told again only when it changes). Then a client named "CAM10" asks and leaves while "CAM1" is connected: its answers reach
// nobody, and its nameless request after them is answered to everybody.
TEST_F(XmlTcpDeliveryEndToEnd, ANameThatBeginsAnotherIsAClientOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::vector<std::pair<std::string, std::string>> orders = {{"CAM1", "CAM10"}, {"CAM10", "CAM1"}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.first + " connects first");
    const std::string names[2] = {order.first, order.second};
    VnxClient clients[2];
    std::vector<std::string> strays[2];
    for (int k = 0; k < 2; ++k) {
      ASSERT_TRUE(clients[k].Connect("127.0.0.1", port_));
      ASSERT_TRUE(clients[k].Send(Head(names[k]) + "<ReqInfo /></VNX>"));
      ASSERT_TRUE(Await(&clients[k], names[k], names[k], "Info", &strays[k])) << names[k] << "\n" << LogText();
    }
    // Both ask before either answer is read: each answer follows its own name, not the client that sent last.
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(clients[k].Send(Head(names[k]) + "<ReqState /></VNX>"));
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(Await(&clients[k], names[k], names[k], "State", &strays[k])) << names[k];
    VnxClient newcomer;
    ASSERT_TRUE(newcomer.Connect("127.0.0.1", port_));
    for (int k = 0; k < 2; ++k) {
      EXPECT_TRUE(statesHeard_[&clients[k]] > 0 || Await(&clients[k], names[k], "", "State", &strays[k]))
          << names[k] << " missed the broadcast";
      EXPECT_TRUE(strays[k].empty()) << names[k] << " got an answer to " << strays[k].front();
    }
  }

  VnxClient live;
  std::vector<std::string> strays;
  ASSERT_TRUE(live.Connect("127.0.0.1", port_));
  ASSERT_TRUE(live.Send(Head("CAM1") + "<ReqInfo /></VNX>"));
  ASSERT_TRUE(Await(&live, "CAM1", "CAM1", "Info", &strays));
  VnxClient gone;
  ASSERT_TRUE(gone.Connect("127.0.0.1", port_));
  ASSERT_TRUE(gone.Send(Head("CAM10") + "<GetConfig /><GetConfig /><ReqState /><ReqInfo /></VNX>"));
  ASSERT_TRUE(gone.Send("<VNX dest=\"" + kDeviceName + "\"><ReqLegalNoticeLocation /></VNX>"));
  gone.Close();
  EXPECT_TRUE(Await(&live, "CAM1", "", "LegalNoticeLocation", &strays, 60)) << LogText();
  EXPECT_TRUE(strays.empty()) << "CAM1 got an answer to " << strays.front();
  EXPECT_TRUE(program_->Running());
}

// Twenty times, each on a fresh connection: a client sends more status requests than the program queues for one
// client, then a "SetConfig" of a threshold (a value of its own each time), and closes without reading, so that the
// kernel resets the connection with the "SetConfig" still unread in the program's socket. Each threshold is applied.
TEST_F(XmlTcpDeliveryEndToEnd, ASetConfigSentJustBeforeAResetIsApplied) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string updated = "Number of parameters updated: [1]";
  const size_t before = app_test::CountIn(LogText(), updated);
  size_t sockets = 0;  // the program's network sockets, once the first run's threshold is applied
  std::string statusRequests;
  for (int n = 0; n < 1500; ++n) {
    statusRequests += app_test::VnxFrameOf(Head("abrupt") + "<ReqStatus /></VNX>");
  }
  for (int run = 0; run < 20; ++run) {
    const std::string threshold = std::to_string(70 + run);
    SCOPED_TRACE("run " + std::to_string(run) + ", threshold " + threshold);
    const int fd = app_test::RawConnect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(app_test::SendAllBytes(fd, statusRequests));
    const std::string setConfig = Head("abrupt") +
                                  "<SetConfig><Config><Pars Module=\"triggers\"><Par Var=\"RAM_Occupation\" "
                                  "Type=\"Int\" Val=\"" + threshold + "\" /></Pars></Config></SetConfig></VNX>";
    ASSERT_TRUE(app_test::SendAllBytes(fd, app_test::VnxFrameOf(setConfig)));
    // Every byte in the program's socket, then a reset: the close discards the answers and the keep-alives unread.
    EXPECT_TRUE(WaitUntil(30, [&] { return app_test::UnsentBytes({fd}) == 0; }));
    const struct linger reset = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
    ASSERT_TRUE(WaitUntil(60, [&] { return app_test::CountIn(LogText(), updated) == before + run + 1; }))
        << "the threshold " << threshold << " was lost\n" << LogText();
    if (run == 0) sockets = NetworkSocketCount(program_->Pid());
  }
  const std::string stored =
      app_test::ReadAll(root_ + "/usr/local/packages/curbwarden/localdata/Config/triggers.xml");
  EXPECT_NE(stored.find("\"89\""), std::string::npos) << stored;
  // Each connection has ended: its threads joined, its socket closed (the first may still have been open).
  EXPECT_TRUE(WaitUntil(30, [&] { return NetworkSocketCount(program_->Pid()) <= sockets; }))
      << NetworkSocketCount(program_->Pid()) << " network sockets, " << sockets << " before";
  EXPECT_TRUE(program_->Running());
}

// A client sends 20,000 status requests, one frame each, then a "SetConfig", and reads its answers only once all is
// sent: its answers fill what the program holds for it, the program's sending to it stops once its sends stop
// moving, and what it sent is still read: the threshold is applied, and the client then reads to the end.
TEST_F(XmlTcpDeliveryEndToEnd, ASetConfigAfterManyUnreadAnswersIsApplied) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string updated = "Number of parameters updated: [1]";
  const size_t before = app_test::CountIn(LogText(), updated);
  std::string frames;
  for (int n = 0; n < 20000; ++n) frames += app_test::VnxFrameOf(Head("heavy") + "<ReqState /></VNX>");
  frames += app_test::VnxFrameOf(Head("heavy") +
                                 "<SetConfig><Config><Pars Module=\"triggers\"><Par Var=\"RAM_Occupation\" "
                                 "Type=\"Int\" Val=\"77\" /></Pars></Config></SetConfig></VNX>");
  const int fd = app_test::RawConnect(port_);
  ASSERT_GE(fd, 0);
  // Blocks while the program does not read, until its sending to this client has stopped.
  ASSERT_TRUE(app_test::SendAllBytes(fd, frames));
  ASSERT_TRUE(WaitUntil(600, [&] { return app_test::CountIn(LogText(), updated) == before + 1; }))
      << "the threshold was lost\n" << LogText();
  EXPECT_NE(app_test::ReadAll(root_ + "/usr/local/packages/curbwarden/localdata/Config/triggers.xml").find("\"77\""),
            std::string::npos);
  // The answers sent before the sending stopped, then the end.
  char chunk[65536];
  ssize_t got = 0;
  EXPECT_TRUE(WaitUntil(600, [&] { return (got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) == 0; })) << got;
  close(fd);
  EXPECT_EQ(app_test::CountIn(LogText(), "Output overflow"), 0u);
  EXPECT_TRUE(program_->Running());
}

// Two clients ask 20,000 "ReqState" each at once, one without a "source" (answered to every client) and one with a
// "source" naming itself and the reader: the reader, at 64 KiB a second, gets all 40,000 answers and its sending
// never stops. Before, the program waited only for room on the asker's own connection, and the reader was cut off
// ("Output overflow") after 1,329-7,242 answers.
TEST_F(XmlTcpDeliveryEndToEnd, ASteadyReaderGetsTheAnswersOthersAskForIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  constexpr size_t kRequests = 20000;
  PacedReader steady(port_, "STEADY", 64 * 1024, "<State ");
  ASSERT_TRUE(steady.Start());
  FastReader everybody("<State "), named("<State ");
  ASSERT_TRUE(everybody.Connect(port_));
  ASSERT_TRUE(named.Connect(port_));
  // Named first: answers without "dest" go to the named clients.
  ASSERT_TRUE(everybody.Send(Head("EVERYBODY") + "</VNX>"));
  ASSERT_TRUE(named.Send(Head("OTHER") + "</VNX>"));
  everybody.Start();
  named.Start();
  const auto start = Clock::now();
  const size_t before = steady.Count();
  ASSERT_TRUE(everybody.Send("<VNX dest=\"" + kDeviceName + "\">" + Repeat("<ReqState />", kRequests) + "</VNX>"));
  ASSERT_TRUE(named.Send(Head("OTHER,STEADY") + Repeat("<ReqState />", kRequests) + "</VNX>"));
  const bool all = WaitUntil(300, [&] { return steady.Count() >= before + 2 * kRequests || steady.Ended(); });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("a reader at 64 KiB/s got %zu answers of %zu asked for it in %.1f s\n", steady.Count() - before,
              2 * kRequests, seconds);
  EXPECT_TRUE(all) << steady.Count() - before;
  EXPECT_FALSE(steady.Ended());
  const std::string log = LogText();
  EXPECT_EQ(app_test::CountIn(log, "Output overflow for STEADY"), 0u);
  EXPECT_EQ(app_test::CountIn(log, "spent: STEADY"), 0u);
  EXPECT_TRUE(program_->Running());
}

// 300 "ReqCurImage" of uncompressed images, sent at once without "source" (each answered to every client, about
// 205 KB apiece in the demo), leave a reader at 64 KiB a second with its sending: the answers a request will bring
// count for its asker from its queueing until its frame has handed them on, so a frame answers at most the asker's
// share of them, and the next waits while the reader's list holds its room. Before, the analysis answered 256 of
// them at its next frame, 52 MB to every client, and the reader's sending stopped ("Output overflow") 4 s later.
TEST_F(XmlTcpDeliveryEndToEnd, ImagesAskedForEveryClientLeaveASteadyReaderItsSending) {
  ASSERT_NO_FATAL_FAILURE(Start());
  PacedReader steady(port_, "STEADY", 64 * 1024, "<CurImage");
  ASSERT_TRUE(steady.Start());
  FastReader asker("<CurImage");
  ASSERT_TRUE(asker.Connect(port_));
  ASSERT_TRUE(asker.Send(Head("ASKER") + "</VNX>"));
  asker.Start();
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(asker.Send("<VNX dest=\"" + kDeviceName + "\"><ReqCurImage Quality=\"UNCOMPRESSED\" /></VNX>"));
  }
  ASSERT_TRUE(WaitUntil(60, [&] { return asker.Count() > 0; })) << program_->Output();
  // Three times as long as the reader kept its sending before: it must not end meanwhile.
  const bool stopped = WaitUntil(12, [&] {
    return steady.Ended() || app_test::CountIn(LogText(), "Output overflow for STEADY") > 0 ||
           app_test::CountIn(LogText(), "spent: STEADY") > 0;
  });
  std::printf("a reader at 64 KiB/s got %zu images, the asker %zu\n", steady.Count(), asker.Count());
  EXPECT_FALSE(stopped) << LogText().substr(0, 2000);
  EXPECT_GT(steady.Count(), 0u);
  EXPECT_TRUE(program_->Running());
}

// How long a client's message of count "ReqState" took to begin: to its first answer; -1 ms when none came in a
// minute.
std::chrono::milliseconds FirstAnswerAfter(int port, const std::string& name, size_t count) {
  VnxClient client;
  if (!client.Connect("127.0.0.1", port)) return std::chrono::milliseconds(-1);
  const auto asked = Clock::now();
  if (!client.Send(Head(name) + Repeat("<ReqState />", count) + "</VNX>")) return std::chrono::milliseconds(-1);
  const bool answered =
      app_test::AwaitVnxMessage(
          client,
          [&](IXML_Node* m) {
            const char* dest = m->GetAttributeStringRef("dest");
            return dest != nullptr && dest == name && m->GetChildByName("State") != nullptr;
          },
          60) != nullptr;
  if (!answered) return std::chrono::milliseconds(-1);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
}

// Two clients reading at 8 KiB a second each have a message at the bound of a text's parse (65,533 "ReqState"), so
// together they fill the room of the large messages, and their answers fill their outgoing lists: a third
// client's message of 300 "ReqState" begins within about a second of when the same message begins alone, measured
// just before and just after under the same load. Before, a message waiting for room for its answers kept its
// class's room until its client had read a whole batch of them, about 20 s at that rate.
TEST_F(XmlTcpDeliveryEndToEnd, MessagesWaitingForTheirReadersKeepNoOtherMessageWaiting) {
  ASSERT_NO_FATAL_FAILURE(Start());
  constexpr size_t kRequests = 65533;  // with "VNX", "source" and "dest": 65,536 items
  // The same message alone: what the program takes for it without others' messages, at this moment's load.
  const std::chrono::milliseconds alone = FirstAnswerAfter(port_, "alone", 300);
  ASSERT_GE(alone.count(), 0);
  std::unique_ptr<PacedReader> slow[2];
  for (int i = 0; i < 2; ++i) {
    slow[i].reset(new PacedReader(port_, "slow" + std::to_string(i + 1), 8 * 1024, "<State "));
    ASSERT_TRUE(slow[i]->Start());
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(slow[i]->Send(Head("slow" + std::to_string(i + 1)) + Repeat("<ReqState />", kRequests) + "</VNX>"));
  }
  // Both under way; then their answers fill what the kernel holds for their readers and half their lists (about
  // 4,000 of them each, a few seconds of the test build's processing), and both wait for their readers.
  ASSERT_TRUE(WaitUntil(120, [&] { return slow[0]->Count() > 0 && slow[1]->Count() > 0; })) << program_->Output();
  std::this_thread::sleep_for(std::chrono::seconds(8));
  const std::chrono::milliseconds waited = FirstAnswerAfter(port_, "third", 300);
  const std::chrono::milliseconds after = FirstAnswerAfter(port_, "after", 1);
  EXPECT_FALSE(slow[0]->Ended() || slow[1]->Ended());
  const size_t read[2] = {slow[0]->Count(), slow[1]->Count()};
  // The same message alone again once the slow readers have gone, the load as it is now: the second of two, as the
  // first meets what is left of their messages.
  for (std::unique_ptr<PacedReader>& reader : slow) reader.reset();
  FirstAnswerAfter(port_, "again", 300);
  const std::chrono::milliseconds again = FirstAnswerAfter(port_, "again", 300);
  std::printf("a 300-item message began after %lld ms beside two slow readers' messages (alone: %lld ms before, "
              "%lld ms after; a one-item message meanwhile: %lld ms), which had %zu and %zu answers read\n",
              static_cast<long long>(waited.count()), static_cast<long long>(alone.count()),
              static_cast<long long>(again.count()), static_cast<long long>(after.count()), read[0], read[1]);
  ASSERT_GE(waited.count(), 0) << "the third message never began";
  // About a second more than alone: the slice of a message under way (500 ms) and a turn, whatever the load adds,
  // which the same message alone before and after and the one-item message meanwhile show.
  EXPECT_LT(waited.count(), 1000 + std::max({alone, after, again}).count());
  EXPECT_TRUE(program_->Running());
}

// A client asks 400 "ReqStatus" (about 3 MB of answers) and reads nothing: its sending stops ("Sending to mute
// stopped: it took no byte for 10 s") within 12 s of the request, beside the program's own answer time meanwhile
// (the longest another client's "ReqStatus" took). Before, the 10 s were counted per send call, and a call whose
// kernel took a few bytes returned and the next waited 10 s anew: the line came about 30 s after the request.
TEST_F(XmlTcpDeliveryEndToEnd, AClientThatReadsNothingHasItsSendingStoppedTenSecondsAfterItsLastByte) {
  ASSERT_NO_FATAL_FAILURE(Start());
  VnxClient watch;
  std::vector<std::string> strays;
  ASSERT_TRUE(watch.Connect("127.0.0.1", port_));
  ASSERT_TRUE(watch.Send(Head("watch") + "<ReqInfo /></VNX>"));
  ASSERT_TRUE(Await(&watch, "watch", "watch", "Info", &strays));
  std::string requests;
  for (int n = 0; n < 400; ++n) requests += app_test::VnxFrameOf(Head("mute") + "<ReqStatus /></VNX>");
  const int fd = app_test::RawConnect(port_);
  ASSERT_GE(fd, 0);
  const auto asked = Clock::now();
  ASSERT_TRUE(app_test::SendAllBytes(fd, requests));
  const std::string line = "Sending to mute stopped: it took no byte for 10 s";
  std::chrono::milliseconds control(0);
  bool stopped = false;
  auto seen = asked;
  while (!stopped && Clock::now() - asked < std::chrono::seconds(90)) {
    const auto before = Clock::now();
    ASSERT_TRUE(watch.Send(Head("watch") + "<ReqStatus /></VNX>"));
    ASSERT_TRUE(Await(&watch, "watch", "watch", "Status", &strays));
    control = std::max(control, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before));
    stopped = WaitUntil(1, [&] { return LogText().find(line) != std::string::npos; });
    seen = Clock::now();
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(seen - asked);
  std::printf("the sending to a client that read nothing stopped %lld ms after its 400 requests (the program "
              "answered another client within %lld ms meanwhile)\n",
              static_cast<long long>(took.count()), static_cast<long long>(control.count()));
  close(fd);
  ASSERT_TRUE(stopped) << LogText();
  EXPECT_LT(took.count(), 12000 + control.count());
  EXPECT_TRUE(program_->Running());
}

// Three other hosts connect and close 12,000 times, as fast as the program takes them, while two named clients read,
// one at 16 KiB a second and one at 1 KiB a second: each connection is announced to both ("State"), but each keeps
// one announcement waiting at most, and is told the state only when it differs from the last one it was sent, so
// both keep their sending and hear the state (once, as it does not change). Before, every
// announcement was queued: beyond what the slow reader reads (16 a second), 12,000 are more than its list (4096
// texts) and the kernel's buffers (about 4,000 more) hold at any rate above 50 connections a second, which the test
// requires (the sanitizer build takes about 110-130), and in the Release build three hosts connecting 770 times a
// second cut off a reader at 16 KiB a second after 44 s ("Output overflow").
TEST_F(XmlTcpDeliveryEndToEnd, ReadersKeepTheirSendingWhileOtherHostsConnectAndCloseWithoutEnd) {
  ASSERT_NO_FATAL_FAILURE(Start());
  constexpr size_t kConnections = 12000;
  PacedReader fast(port_, "FAST", 16 * 1024, "<State ");
  PacedReader slow(port_, "SLOW", 1024, "<State ");
  ASSERT_TRUE(fast.Start());
  ASSERT_TRUE(slow.Start());
  const size_t heardBefore[2] = {fast.Count(), slow.Count()};
  std::vector<std::unique_ptr<Connector>> hosts;
  const auto start = Clock::now();
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) hosts.emplace_back(new Connector(port_, from));
  auto made = [&] {
    size_t all = 0;
    for (const std::unique_ptr<Connector>& host : hosts) all += host->Made();
    return all;
  };
  const bool all = WaitUntil(600, [&] {
    return made() >= kConnections || fast.Ended() || slow.Ended() || !program_->Running();
  });
  for (std::unique_ptr<Connector>& host : hosts) host->Stop();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("other hosts connected and closed %zu times in %.1f s (%.0f a second); the readers heard %zu and %zu "
              "states\n",
              made(), seconds, static_cast<double>(made()) / seconds, fast.Count() - heardBefore[0],
              slow.Count() - heardBefore[1]);
  EXPECT_TRUE(all);
  EXPECT_GE(made(), kConnections);
  EXPECT_GT(static_cast<double>(made()) / seconds, 50.0) << "too few connections a second to show the fault";
  EXPECT_FALSE(fast.Ended());
  EXPECT_FALSE(slow.Ended());
  EXPECT_GT(fast.Count(), 0u);
  EXPECT_GT(slow.Count(), 0u);
  const std::string log = LogText();
  for (const char* name : {"FAST", "SLOW"}) {
    EXPECT_EQ(app_test::CountIn(log, std::string("Output overflow for ") + name), 0u) << name;
    EXPECT_EQ(app_test::CountIn(log, std::string("spent: ") + name), 0u) << name;
    EXPECT_EQ(app_test::CountIn(log, std::string("Sending to ") + name + " stopped"), 0u) << name << "\n" << log;
  }
  EXPECT_TRUE(program_->Running());
}

// An HTTP client posts the scene's own mask again and again for 10 s, three connections at a time: each post has the
// analysis tell every named client the mask and its state (Starting, then Running), whoever reads them. A client
// reading at 16 KiB a second keeps its sending, and what the program holds for it stays within its socket's buffers
// and one mask and one state waiting, the newer in the older's place: once the program has told its last mask, the
// masks it reads come to 400 KB at most. Before, every mask and state was queued for every client outside any wait for room (HTTP's requests wait
// for nobody): 169 KB a second, which the reader's list held until it overflowed (a reader of 16 KiB a second was
// cut off after 73 s in the Release build, "Output overflow"); here it still had megabytes to read.
TEST_F(XmlTcpDeliveryEndToEnd, AReaderKeepsItsSendingWhileAnHttpClientPostsTheMaskWithoutEnd) {
  constexpr int kFloodSeconds = 10;
  // The kernel's buffers (the connection's 256 KiB send buffer, the reader's few KiB) and one mask waiting.
  constexpr size_t kMasksHeldAtMost = 400 * 1000;
  constexpr size_t kReadAfterAtMost = 600 * 1000;
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string reply = Exchange(httpPort_, "GET /getmask HTTP/1.0\r\n\r\n");
  const std::string mask = reply.substr(reply.find("\r\n\r\n") + 4);
  ASSERT_EQ(mask.rfind("<Mask", 0), 0u) << reply;
  PacedReader reader(port_, "READER", 16 * 1024, "<Mask");
  ASSERT_TRUE(reader.Start());
  FastReader everything("<Mask");
  ASSERT_TRUE(everything.Connect(port_));
  ASSERT_TRUE(everything.Send(Head("EVERYTHING") + "</VNX>"));
  everything.Start();
  const std::string post =
      "POST /setmask HTTP/1.0\r\nContent-Length: " + std::to_string(mask.size()) + "\r\n\r\n" + mask;
  std::atomic<size_t> posted{0};
  const auto start = Clock::now();
  std::vector<std::thread> posters;
  for (int i = 0; i < 3; ++i) {
    posters.emplace_back([&] {
      while (Clock::now() - start < std::chrono::seconds(kFloodSeconds) && !reader.Ended() && program_->Running()) {
        if (Exchange(httpPort_, post).find("\r\n\r\nOK") != std::string::npos) ++posted;
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Posts answered may still wait for the analysis, which on a loaded machine tells their masks for a while yet:
  // what is held for the reader is judged from when it has told them all. The analysis takes its requests in the
  // order they came, so once a "gettuning" asked now is answered, every posted mask has been told.
  const std::string tuning = "GET /gettuning HTTP/1.0\r\n\r\n";
  EXPECT_TRUE(WaitUntil(150, [&] { return Exchange(httpPort_, tuning).find("\r\n\r\n<Tuning") != std::string::npos; }));
  const double toldAfter = std::chrono::duration<double>(Clock::now() - start).count() - seconds;
  const size_t readAtEnd = reader.BytesRead();
  const size_t masksAtEnd = reader.NeedleBytes();
  // Then the reader reads what is left, until nothing but keep-alives comes for 2 s, or it has read enough for every
  // mask held to have come (the scene's own incidents may go on meanwhile).
  size_t lastRead = reader.BytesRead();
  auto lastChange = Clock::now();
  const bool quiet = WaitUntil(90, [&] {
    const size_t read = reader.BytesRead();
    if (read - lastRead > 64) {
      lastRead = read;
      lastChange = Clock::now();
    }
    return Clock::now() - lastChange > std::chrono::seconds(2) || read - readAtEnd > kReadAfterAtMost ||
           reader.Ended();
  });
  const size_t after = reader.BytesRead() - readAtEnd;
  const size_t masksAfter = reader.NeedleBytes() - masksAtEnd;
  std::printf("%zu masks posted in %.1f s; a client reading at once heard %zu (%.0f KB a second of masks), all "
              "told %.1f s after the posts; one reading at 16 KiB a second %zu in %zu bytes read, after all were told "
              "%zu bytes, %zu of them masks\n",
              posted.load(), seconds, everything.Count(),
              static_cast<double>(everything.Count() * mask.size()) / seconds / 1000.0,
              toldAfter, reader.Count(), reader.BytesRead(), after, masksAfter);
  EXPECT_GT(posted.load(), 0u);
  EXPECT_TRUE(quiet);
  EXPECT_LE(masksAfter, kMasksHeldAtMost);
  EXPECT_GT(reader.Count(), 0u);
  EXPECT_FALSE(reader.Ended());
  const std::string log = LogText();
  EXPECT_EQ(app_test::CountIn(log, "Output overflow for READER"), 0u);
  EXPECT_EQ(app_test::CountIn(log, "spent: READER"), 0u);
  EXPECT_EQ(app_test::CountIn(log, "Sending to READER stopped"), 0u) << log;
  EXPECT_TRUE(program_->Running());
}

// An HTTP client alternates "startuser" and "enduser" for 10 s or more, three connections at a time: each user
// alarm's begin and end ("Incident") go to every named client. A request that starts an incident waits for the room
// a steady reader keeps, as an XML-over-TCP command whose answers reach everybody does; HTTP's requests cannot wait,
// so such a start is refused ("NOK Busy", 503) while a reader's list holds that room, and a client reading at 8 KiB
// a second keeps its sending. Before, every incident was queued for every client whoever read it: in the Release build a
// reader at 16 KiB a second was cut off within 6 s ("Output overflow"); here, with the old routing, a reader at 8 KiB a
// second was cut off after 15 s of alarms.
TEST_F(XmlTcpDeliveryEndToEnd, AReaderKeepsItsSendingWhileAnHttpClientAlternatesUserAlarms) {
  constexpr int kFloodSeconds = 10;
  constexpr int kFloodSecondsAtMost = 60;
  ASSERT_NO_FATAL_FAILURE(Start());
  PacedReader reader(port_, "READER", 8 * 1024, "<Incident");
  ASSERT_TRUE(reader.Start());
  std::atomic<size_t> ok{0}, readersBusy{0}, other{0};
  const auto start = Clock::now();
  std::vector<std::thread> alarms;
  // A loaded machine makes incidents more slowly: the alarms go on past their seconds until a start has been
  // refused for the reader's room, at most a minute (the old routing cut the reader off well within it).
  auto flooding = [&] {
    const auto spent = Clock::now() - start;
    return spent < std::chrono::seconds(kFloodSeconds) ||
           (readersBusy.load() == 0 && spent < std::chrono::seconds(kFloodSecondsAtMost));
  };
  for (int i = 0; i < 3; ++i) {
    alarms.emplace_back([&] {
      for (bool begin = true; flooding() && !reader.Ended() && program_->Running(); begin = !begin) {
        const std::string reply = Exchange(httpPort_, begin ? "GET /startuser HTTP/1.0\r\n\r\n"
                                                            : "GET /enduser HTTP/1.0\r\n\r\n");
        const std::string body = reply.substr(std::min(reply.size(), reply.find("\r\n\r\n") + 4));
        if (body == "OK") {
          ++ok;
        } else if (body.rfind("NOK Busy: a reader's list", 0) == 0) {
          ++readersBusy;
        } else {
          ++other;  // the client's share of the analysis queue or of the incident writer
        }
      }
    });
  }
  for (std::thread& thread : alarms) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string log = LogText();
  std::printf("user alarms for %.1f s: %zu OK, %zu refused for the reader's room, %zu otherwise; the reader at 8 KiB "
              "a second heard %zu incidents\n",
              seconds, ok.load(), readersBusy.load(), other.load(), reader.Count());
  EXPECT_GT(ok.load(), 0u);
  // The test build makes incidents too slowly to cut the reader off within seconds (it took 25 s and more with the
  // old routing, and then went on reading what the kernel held for half a minute): the starts refused while its
  // list held its room show the rule at work, in the Release build too (bench/shares_check.py user-alarms).
  EXPECT_GT(readersBusy.load(), 0u);
  EXPECT_GT(reader.Count(), 0u);
  EXPECT_FALSE(reader.Ended());
  EXPECT_EQ(app_test::CountIn(log, "Output overflow for READER"), 0u);
  EXPECT_EQ(app_test::CountIn(log, "spent: READER"), 0u);
  EXPECT_EQ(app_test::CountIn(log, "Sending to READER stopped"), 0u) << log.substr(0, 2000);
  EXPECT_TRUE(program_->Running());
}

// A client reading at 8 KiB a second asks "ReqStatus" every 3 s while three other hosts connect and close as fast as
// the program takes them: each connection is announced to every named client ("State"), but a client is told the
// state only when it differs from the last one it was sent, so each answer comes within 2 s of the same request's
// answer before the hosts began. Before, every announcement went into the reader's socket as soon as the kernel
// took it: the kernel's buffers filled with the same state, and the answers came 23-24 s late in the Release build
// at 406 connections a second.
TEST_F(XmlTcpDeliveryEndToEnd, ASteadyReaderIsAnsweredInTimeWhileOtherHostsConnectAndClose) {
  ASSERT_NO_FATAL_FAILURE(Start());
  PacedReader reader(port_, "STEADY", 8 * 1024, "<Status");
  ASSERT_TRUE(reader.Start());
  // How long the answer takes: -1 ms when none came in a minute.
  auto ask = [&] {
    const size_t before = reader.Count();
    const auto asked = Clock::now();
    if (!reader.Send(Head("STEADY") + "<ReqStatus /></VNX>")) return std::chrono::milliseconds(-1);
    if (!WaitUntil(60, [&] { return reader.Count() > before || reader.Ended(); }) || reader.Ended()) {
      return std::chrono::milliseconds(-1);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  };
  const std::chrono::milliseconds control = ask();
  ASSERT_GE(control.count(), 0) << LogText();
  std::vector<std::unique_ptr<Connector>> hosts;
  const auto start = Clock::now();
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) hosts.emplace_back(new Connector(port_, from));
  std::vector<long long> answers;
  for (int round = 0; round < 5; ++round) {
    std::this_thread::sleep_until(start + std::chrono::seconds(3 * (round + 1)));
    answers.push_back(ask().count());
  }
  size_t made = 0;
  for (std::unique_ptr<Connector>& host : hosts) {
    host->Stop();
    made += host->Made();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::string times;
  for (long long took : answers) times += " " + std::to_string(took);
  std::printf("other hosts connected and closed %zu times in %.1f s (%.0f a second); a reader at 8 KiB a second was "
              "answered in%s ms (%lld ms before)\n",
              made, seconds, static_cast<double>(made) / seconds, times.c_str(),
              static_cast<long long>(control.count()));
  EXPECT_GT(static_cast<double>(made) / seconds, 50.0) << "too few connections a second to show the fault";
  for (long long took : answers) {
    EXPECT_GE(took, 0) << "an answer never came";
    EXPECT_LT(took, 2000 + control.count());
  }
  EXPECT_FALSE(reader.Ended());
  EXPECT_TRUE(program_->Running());
}

// A text that begins with anything but "<VNX" (an XML declaration, a byte-order mark, white space, a root in lower
// case) is no message: each cause is logged at the default level once per connection, so a client's developer
// sees why the device stays silent. Before, only a level-2 line told it.
TEST_F(XmlTcpDeliveryEndToEnd, ATextNotBeginningWithTheRootIsToldOncePerConnectionAndCause) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string request = "<VNX source=\"decl\" dest=\"" + kDeviceName + "\"><ReqInfo /></VNX>";
  const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + request;
  const std::string marked = "\xEF\xBB\xBF" + request;
  const std::string spaced = "\n" + request;
  const std::string lower = "<vnx" + request.substr(4, request.size() - 8) + "vnx>";
  for (int connection = 0; connection < 2; ++connection) {
    const int fd = app_test::RawConnect(port_);
    ASSERT_GE(fd, 0);
    for (int twice = 0; twice < 2; ++twice) {
      for (const std::string* text : {&declared, &marked, &spaced, &lower}) {
        ASSERT_TRUE(app_test::SendAllBytes(fd, app_test::VnxFrameOf(*text)));
      }
    }
    // The request itself, as it should be, is answered: everything before it was read.
    ASSERT_TRUE(app_test::SendAllBytes(fd, app_test::VnxFrameOf(request)));
    std::string seen;
    char chunk[4096];
    ASSERT_TRUE(WaitUntil(60, [&] {
      const ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got > 0) seen.append(chunk, static_cast<size_t>(got));
      return seen.find("<Info") != std::string::npos;
    })) << LogText();
    close(fd);
  }
  const std::vector<std::pair<std::string, std::string>> causes = {
      {"it begins with an XML declaration (\"<?xm\")", "declaration"},
      {"it begins with a byte-order mark (\"\\xef\\xbb\\xbf<\")", "byte-order mark"},
      {"it begins with white space (\"\\x0a<VN\")", "white space"},
      {"its root is not \"VNX\" in upper case (\"<vnx\")", "lower-case root"}};
  std::string log;
  for (const auto& cause : causes) {
    // Two connections, each sending it twice: two lines at the default level.
    EXPECT_TRUE(WaitUntil(30, [&] {
      log = LogText();
      return app_test::CountIn(log, cause.first + ". A message is one text") >= 2;
    })) << cause.second << "\n" << log;
    EXPECT_EQ(app_test::CountIn(log, cause.first + ". A message is one text"), 2u) << cause.second;
  }
  EXPECT_TRUE(program_->Running());
}

}  // namespace
