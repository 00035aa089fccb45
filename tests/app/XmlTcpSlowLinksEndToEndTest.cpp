// The built program on the demo layout against XML-over-TCP frames that arrive slowly: two connections that send most
// of a 16 MiB frame and then trickle it, beside a client sending a 1 MiB part, and honest slow links (a steady 20 KiB a
// second, 10 or 20 KiB a second with a pause) that keep nobody waiting (about a minute, the 1 MiB frame at 20 KiB a
// second alone 51 s); eight stallers paying above the rate floor beside a 1 MiB part; an honest part beside floods; and
// the slow link of docs/BOUNDS.md on the demo's clock, four times faster than the link's. The links run at real speeds;
// the rules themselves are covered with given times in tests/messaging (FramePaceTest.cpp).
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "ProgramProbe.h"
#include "foundation/Base64.h"
#include "foundation/IXML_Node.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::Program;
using app_test::WaitUntil;
using Clock = std::chrono::steady_clock;

// A frame within its share waits for room 3 s at most in all, and a verdict a look (a quarter second) late at most.
constexpr long long kHoldMs = 3000;
constexpr long long kLookMs = 250;
// The read after a stopped sending: 10 s of waiting for the client's bytes, a quiet second.
constexpr long long kDrainWaitMs = 10000;
constexpr long long kQuietMs = 1000;

// How long a part beside others that keep it waiting may take: the hold, a look, and four times what the same part
// took alone in the same run (its own reading, parse and answer, the verdicts and closes of those that give way, the
// rest of the part once it has room: each slowed by the machine's load as the part alone is), so that a busy machine
// stays green while a wait past the hold does not. Before the hold counted each frame's waits in all, the part waited
// 8-9 s beside eight stallers; before the trickles gave way, 20-28 s beside two of them.
long long BesideBoundMs(long long aloneMs) { return kHoldMs + kLookMs + 4 * aloneMs; }

std::string Head(const std::string& source) {
  return "<VNX source=\"" + source + "\" dest=\"" + app_test::kDeviceName + "\">";
}

std::string Base64Of(const std::string& bytes) {
  std::unique_ptr<char[]> text(Base64::Encode(bytes.data(), bytes.size(), nullptr));
  return text.get();
}

// A PutFile part of text bytes for source.
std::string PutFileFrame(const std::string& source, const std::string& name, size_t bytes) {
  const std::string part = Base64Of(std::string(bytes / 4 * 3, 'm'));
  return app_test::VnxFrameOf(Head(source) + "<PutFile name=\"" + name +
                              "\" num=\"0\" total=\"2\" filetype=\"BACKUP\">" + part + "</PutFile></VNX>");
}

// A state request padded to about bytes.
std::string PaddedStateFrame(const std::string& source, size_t bytes) {
  return app_test::VnxFrameOf(Head(source) + "<ReqState /><Junk data=\"" + std::string(bytes, 'j') + "\" /></VNX>");
}

// A raw connection whose sends give up after a minute without progress; -1 when refused.
int ConnectWithSendLimit(int port) {
  const int fd = app_test::RawConnect(port);
  const struct timeval limit = {60, 0};
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

// Sends bytes at bytesPerSec in tenth-of-a-second steps, stopping for pauseMs once pauseAt bytes are out, or
// until stop is set; false once the connection fails.
bool SendPaced(int fd, const std::string& bytes, size_t bytesPerSec, size_t pauseAt, int pauseMs,
               const std::atomic<bool>& stop) {
  const size_t step = bytesPerSec / 10;
  auto due = Clock::now();
  size_t done = 0;
  while (done < bytes.size() && !stop.load()) {
    std::this_thread::sleep_until(due);
    const size_t length = std::min(step, bytes.size() - done);
    if (!app_test::SendAllBytes(fd, bytes.substr(done, length))) return false;
    done += length;
    due += std::chrono::milliseconds(100);
    if (done - length < pauseAt && done >= pauseAt) due += std::chrono::milliseconds(pauseMs);
  }
  return true;
}

// Sends bytes at bytesPerSec in tenth-of-a-second steps, pausing for pauseMs at the end of every periodMs, until all
// are out or stop is set; false once the connection fails.
bool SendPausing(int fd, const std::string& bytes, size_t bytesPerSec, int periodMs, int pauseMs,
                 const std::atomic<bool>& stop) {
  const size_t step = bytesPerSec / 10;
  const auto start = Clock::now();
  auto due = start;
  size_t done = 0;
  while (done < bytes.size() && !stop.load()) {
    std::this_thread::sleep_until(due);
    due += std::chrono::milliseconds(100);
    const auto into = std::chrono::duration_cast<std::chrono::milliseconds>(due - start).count() % periodMs;
    if (into > periodMs - pauseMs) continue;
    const size_t length = std::min(step, bytes.size() - done);
    if (!app_test::SendAllBytes(fd, bytes.substr(done, length))) return false;
    done += length;
  }
  return true;
}

// Reads frames from a raw connection until one holds both needles; false at the end of the connection or after
// seconds.
bool AwaitRawAnswer(int fd, const std::string& first, const std::string& second, int seconds) {
  const auto limit = Clock::now() + std::chrono::seconds(seconds);
  std::string stream;
  char chunk[65536];
  while (Clock::now() < limit) {
    while (stream.size() >= 4) {
      const size_t length = static_cast<unsigned char>(stream[0]) | static_cast<unsigned char>(stream[1]) << 8 |
                            static_cast<unsigned char>(stream[2]) << 16 |
                            static_cast<size_t>(static_cast<unsigned char>(stream[3])) << 24;
      if (stream.size() < 4 + length) break;
      const std::string text = stream.substr(4, length);
      stream.erase(0, 4 + length);
      if (text.find(first) != std::string::npos && text.find(second) != std::string::npos) return true;
    }
    struct pollfd readable = {fd, POLLIN, 0};
    if (poll(&readable, 1, 200) <= 0) continue;
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    stream.append(chunk, static_cast<size_t>(got));
  }
  return false;
}

// Connections that send frames of text at full speed in 1 MiB slices until stopped, counting what they sent.
class Floods {
 public:
  Floods(int port, int count, size_t frameBytes) {
    const std::string open = "<VNX source=\"flood\"><Junk data=\"";
    const std::string close = "\" /></VNX>";
    frame_ = app_test::VnxLength(static_cast<uint32_t>(frameBytes)) + open +
             std::string(frameBytes - open.size() - close.size(), 'f') + close;
    for (int i = 0; i < count; ++i) {
      const int fd = ConnectWithSendLimit(port);
      if (fd < 0) continue;
      fds_.push_back(fd);
      threads_.emplace_back([this, fd] {
        while (!stop_.load()) {
          for (size_t at = 0; at < frame_.size() && !stop_.load(); at += kSlice) {
            if (!app_test::SendAllBytes(fd, frame_.substr(at, kSlice))) return;
            sent_ += std::min(kSlice, frame_.size() - at);
          }
        }
      });
    }
  }
  ~Floods() {
    stop_ = true;
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    for (std::thread& thread : threads_) thread.join();
    for (int fd : fds_) close(fd);
  }
  size_t Count() const { return fds_.size(); }
  size_t Sent() const { return sent_.load(); }

 private:
  static constexpr size_t kSlice = 1u << 20;
  std::string frame_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
};

class XmlTcpSlowLinks : public app_test::DemoRootTest {
 protected:
  // Starts the program on the demo layout with the clock given, and waits for its XML-over-TCP port.
  std::unique_ptr<Program> StartProgram(const std::string& clock) {
    LayOut("4x", 0, "demo_stop.scene", clock);
    std::unique_ptr<Program> program(new Program(root_));
    EXPECT_TRUE(WaitUntil(60, [&] {
      const int fd = app_test::RawConnect(port_);
      if (fd >= 0) close(fd);
      return fd >= 0 || !program->Running();
    }));
    return program;
  }
  int LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
  }
  // How long the watcher's 1 MiB part named name waits for its answer (-1: no answer within 60 s).
  long long PartAnsweredMs(int watch, const std::string& name) {
    const auto start = Clock::now();
    const bool received = app_test::SendAllBytes(watch, PutFileFrame("watch", name, 1u << 20)) &&
                          AwaitRawAnswer(watch, "dest=\"watch\"", "<RcvFile", 60);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return received ? static_cast<long long>(took.count()) : -1;
  }
  // The same part alone, the control: the longer of two, sent before the contenders came and after they left.
  struct Timed {
    long long beside = -1;
    long long alone = -1;
  };
  // Eight stallers each send the first bulkBytes of a frame at once and its rest at rate bytes a second while the
  // watcher sends a 1 MiB part: how long the part waits for its answer beside them and alone.
  Timed PartBesideStallers(int watch, size_t frame, size_t bulkBytes, size_t rate) {
    Timed timed;
    timed.alone = PartAnsweredMs(watch, "alone.bin");
    const std::string open = "<VNX source=\"staller\"><Junk data=\"";
    const std::string bulk = app_test::VnxLength(frame) + open + std::string(bulkBytes - open.size(), 's');
    const std::string rest(frame - bulkBytes, 's');
    std::atomic<bool> stop{false};
    std::atomic<int> bulkSent{0};
    std::vector<int> stallers;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      const int fd = ConnectWithSendLimit(port_);
      if (fd < 0) break;
      stallers.push_back(fd);
      threads.emplace_back([fd, &bulk, &rest, &stop, &bulkSent, rate] {
        if (!app_test::SendAllBytes(fd, bulk)) return;
        ++bulkSent;
        SendPaced(fd, rest, rate, 0, 0, stop);
      });
    }
    EXPECT_EQ(8u, stallers.size());
    EXPECT_TRUE(WaitUntil(60, [&] { return bulkSent.load() == 8; }));
    timed.beside = PartAnsweredMs(watch, "one.bin");
    stop = true;
    for (int fd : stallers) shutdown(fd, SHUT_RDWR);
    for (std::thread& thread : threads) thread.join();
    for (int fd : stallers) close(fd);
    timed.alone = std::max(timed.alone, PartAnsweredMs(watch, "again.bin"));
    return timed;
  }
  // The part beside stallers sending frames of frame bytes (bulkBytes at once, the rest at rate bytes a second) waits
  // no longer than the hold beyond what it takes alone.
  void ExpectPartBesideStallersWithinTheHold(Program& program, int watch, size_t frame, size_t bulkBytes, size_t rate) {
    const Timed timed = PartBesideStallers(watch, frame, bulkBytes, rate);
    EXPECT_GE(timed.beside, 0) << program.Output();
    EXPECT_GE(timed.alone, 0) << program.Output();
    EXPECT_LT(timed.beside, BesideBoundMs(timed.alone));
    std::printf("1 MiB part beside eight stallers with %zu MiB frames at %zu KiB/s answered in %lld ms (alone %lld ms)\n",
                frame >> 20, rate >> 10, timed.beside, timed.alone);
  }
  // A raw connection named source (its state request answered); -1 when that failed.
  int NamedConnection(const std::string& source) {
    const int fd = ConnectWithSendLimit(port_);
    if (fd < 0) return -1;
    if (!app_test::SendAllBytes(fd, PaddedStateFrame(source, 0)) ||
        !AwaitRawAnswer(fd, "dest=\"" + source + "\"", "<State", 60)) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // Log lines about frames from name (a source name, or the address and port of an unnamed connection).
  size_t LoggedFor(const std::string& name, const char* what) {
    return app_test::CountIn(LogText(), "Frame from " + name + " " + what);
  }
  std::string Unnamed(int fd) { return "127.0.0.1:" + std::to_string(LocalPort(fd)); }
};

// Slow: about a minute, at real link speeds.
TEST_F(XmlTcpSlowLinks, TricklingFramesGiveWayAndHonestSlowLinksAreAnswered) {
  LayOut("4x", 0, "demo_stop.scene", "real");
  Program program(root_);
  ASSERT_TRUE(WaitUntil(60, [&] {
    const int fd = app_test::RawConnect(port_);
    if (fd >= 0) close(fd);
    return fd >= 0 || !program.Running();
  }));
  const int watch = NamedConnection("watch");
  ASSERT_GE(watch, 0) << program.Output();
  // The control: the same part alone.
  const long long alone = PartAnsweredMs(watch, "alone.bin");
  ASSERT_GE(alone, 0) << program.Output();

  // Two connections send a 16 MiB frame but for its last 400 KiB, then trickle the rest at 9 KiB a second:
  // together they hold nearly all the input's shared room, and trickle just above the rate a frame that keeps
  // nobody waiting must keep.
  const size_t frame = 16u << 20;
  const std::string open = "<VNX source=\"trickle\"><Junk data=\"";
  const std::string rest(400u << 10, 't');
  const std::string bulk = app_test::VnxLength(frame) + open + std::string(frame - open.size() - rest.size(), 't');
  std::atomic<bool> stopTrickles{false};
  std::vector<int> trickling;
  std::vector<std::thread> tricklers;
  std::atomic<int> bulkSent{0};
  for (int i = 0; i < 2; ++i) {
    const int fd = ConnectWithSendLimit(port_);
    ASSERT_GE(fd, 0);
    trickling.push_back(fd);
    tricklers.emplace_back([fd, &bulk, &rest, &stopTrickles, &bulkSent] {
      if (!app_test::SendAllBytes(fd, bulk)) return;
      ++bulkSent;
      SendPaced(fd, rest, 9u << 10, 0, 0, stopTrickles);
    });
  }
  EXPECT_TRUE(WaitUntil(60, [&] { return bulkSent.load() == 2 && app_test::UnsentBytes(trickling) == 0; }));
  const long long took = PartAnsweredMs(watch, "one.bin");
  stopTrickles = true;
  for (std::thread& trickler : tricklers) trickler.join();
  EXPECT_GE(took, 0) << program.Output();
  EXPECT_LT(took, BesideBoundMs(alone));
  std::printf("1 MiB part beside two frames trickling at 9 KiB/s answered in %lld ms (alone %lld ms)\n", took, alone);
  for (int fd : trickling) {
    EXPECT_TRUE(WaitUntil(10, [&] { return LoggedFor(Unnamed(fd), "arriving too slowly") == 1; })) << LogText();
    close(fd);
  }

  // Honest slow links, each alone in wanting room: a 1 MiB part at a steady 20 KiB a second, and 200 KiB requests
  // at 10 KiB a second with a 2 s pause and at 20 KiB a second with a 6 s pause. Before, the first met the 30 s
  // deadline and the others were closed for a 5 s slice with too few bytes.
  struct Link {
    const char* source;
    std::string frame;
    size_t bytesPerSec;
    int pauseMs;
    const char* answer;
    int fd = -1;
    std::atomic<bool> answered{false};
  };
  Link links[] = {
      {"steady", PutFileFrame("steady", "two.bin", 1u << 20), 20u << 10, 0, "<RcvFile"},
      {"pausing", PaddedStateFrame("pausing", 200u << 10), 10u << 10, 2000, "<State"},
      {"resting", PaddedStateFrame("resting", 200u << 10), 20u << 10, 6000, "<State"},
  };
  std::atomic<bool> never{false};
  std::vector<std::thread> senders;
  for (Link& link : links) {
    link.fd = NamedConnection(link.source);
    ASSERT_GE(link.fd, 0) << program.Output();
    senders.emplace_back([&link, &never] {
      link.answered = SendPaced(link.fd, link.frame, link.bytesPerSec, link.frame.size() / 2, link.pauseMs, never) &&
                      AwaitRawAnswer(link.fd, "dest=\"" + std::string(link.source) + "\"", link.answer, 30);
    });
  }
  for (std::thread& sender : senders) sender.join();
  for (Link& link : links) {
    SCOPED_TRACE(link.source);
    EXPECT_TRUE(link.answered.load()) << LogText();
    EXPECT_EQ(LoggedFor(link.source, "arriving too slowly") + LoggedFor(link.source, "incomplete after"), 0u);
    close(link.fd);
  }
  close(watch);
  EXPECT_TRUE(program.Running());
}

// Eight connections fill the input's shared room with the first 3 MiB of a 16 MiB frame each and then pay just above
// the 256 KiB a second that spares a frame for its rate: a 1 MiB part beside them is answered within seconds, for
// a frame keeps others waiting 3 s at most in all, and one asking more than its share keeps no room from it.
// Before, they held it 37-57 s.
TEST_F(XmlTcpSlowLinks, StallersPayingAboveTheRateFloorGiveWayWithinSeconds) {
  std::unique_ptr<Program> program = StartProgram("real");
  const int watch = NamedConnection("watch");
  ASSERT_GE(watch, 0) << program->Output();
  ExpectPartBesideStallersWithinTheHold(*program, watch, 16u << 20, 3u << 20, 260u << 10);
  close(watch);
  EXPECT_TRUE(program->Running());
}

// A 4 MiB part whose last 512 KiB come at 128 KiB a second, beside nine connections flooding 16 MiB frames: the
// floods ask more than their share, so they never make the part "over its share", and it is answered. Before,
// it was closed as "arriving too slowly while others wait for room".
TEST_F(XmlTcpSlowLinks, FloodsNeverMakeAnHonestPartOverItsShare) {
  std::unique_ptr<Program> program = StartProgram("real");
  const int honest = NamedConnection("honest");
  ASSERT_GE(honest, 0) << program->Output();
  Floods floods(port_, 9, 16u << 20);
  ASSERT_EQ(floods.Count(), 9u);
  // The input's shared room and the kernel's buffers are full.
  ASSERT_TRUE(WaitUntil(60, [&] { return floods.Sent() >= (48u << 20); }));
  const std::string part = PutFileFrame("honest", "part.bin", 4u << 20);
  ASSERT_TRUE(app_test::SendAllBytes(honest, part.substr(0, part.size() - (512u << 10))));
  std::atomic<bool> never{false};
  ASSERT_TRUE(SendPaced(honest, part.substr(part.size() - (512u << 10)), 128u << 10, 0, 0, never));
  EXPECT_TRUE(AwaitRawAnswer(honest, "dest=\"honest\"", "<RcvFile", 60)) << LogText();
  EXPECT_EQ(LoggedFor("honest", "arriving too slowly") + LoggedFor("honest", "kept others waiting"), 0u);
  close(honest);
  EXPECT_TRUE(program->Running());
}

// On the demo's clock, which runs four times faster than the link's: the slow link of docs/BOUNDS.md, 8 KiB a second
// with a 4 s pause, brings a frame larger than a window's minimum and is answered. Before, the rate window passed on
// the device's clock and closed it after 2.5 s ("20480 bytes in the last 10000 ms").
TEST_F(XmlTcpSlowLinks, TheReadmesSlowLinkIsAnsweredOnTheDemosClock) {
  std::unique_ptr<Program> program = StartProgram("frame");
  const int slow = NamedConnection("slow");
  ASSERT_GE(slow, 0) << program->Output();
  const std::string frame = PaddedStateFrame("slow", 42u << 10);
  std::atomic<bool> never{false};
  ASSERT_TRUE(SendPaced(slow, frame, 8u << 10, frame.size() / 2, 4000, never));
  EXPECT_TRUE(AwaitRawAnswer(slow, "dest=\"slow\"", "<State", 30)) << LogText();
  EXPECT_EQ(LoggedFor("slow", "arriving too slowly") + LoggedFor("slow", "incomplete after"), 0u);
  close(slow);
  EXPECT_TRUE(program->Running());
}

// The slow link of docs/BOUNDS.md, 8 KiB a second pausing 4 s in every 10, as a connection's first frame on the demo's
// clock: its 160 KiB take about 28 s, more than the 60 s of the device's clock (15 real seconds) a client has to send a
// "source", and it is answered, for a connection whose frame is arriving on its pace is not silent. Before, it was
// closed after 15 s ("sent no source").
TEST_F(XmlTcpSlowLinks, TheReadmesSlowLinkAsAFirstFrameIsAnsweredOnTheDemosClock) {
  std::unique_ptr<Program> program = StartProgram("frame");
  const int slow = ConnectWithSendLimit(port_);
  ASSERT_GE(slow, 0) << program->Output();
  const std::string frame = PaddedStateFrame("first", 160u << 10);
  const auto start = Clock::now();
  std::atomic<bool> never{false};
  EXPECT_TRUE(SendPausing(slow, frame, 8u << 10, 10000, 4000, never));
  EXPECT_TRUE(AwaitRawAnswer(slow, "dest=\"first\"", "<State", 30)) << LogText();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("160 KiB first frame at 8 KiB/s pausing 4 s in 10 answered after %lld ms\n",
              static_cast<long long>(took.count()));
  EXPECT_EQ(app_test::CountIn(LogText(), "sent no source"), 0u);
  close(slow);
  EXPECT_TRUE(program->Running());
}

// Eight connections fill the input's shared room with the first 3.75 MiB of a 7 MiB frame each, whose rest fits
// beside the others', and then pay just above the 256 KiB a second that spares a frame for its rate: a 1 MiB part
// beside them waits 3 s at most in all, whichever of them keep it waiting. Before, each staller's 3 s began only
// once the one before was closed, for closing one raised the share and the room freed went to their frames first.
TEST_F(XmlTcpSlowLinks, APartBesideStallersWhoseFramesFitWaitsAtMostTheHold) {
  std::unique_ptr<Program> program = StartProgram("real");
  const int watch = NamedConnection("watch");
  ASSERT_GE(watch, 0) << program->Output();
  ExpectPartBesideStallersWithinTheHold(*program, watch, 7u << 20, 15u << 18, 275u << 10);
  close(watch);
  EXPECT_TRUE(program->Running());
}

// Whether the program's side of the connection from clientPort to its port has shut its sending (no longer
// ESTABLISHED in /proc/net/tcp): the device stopped sending to that client.
bool SendingShut(int port, int clientPort) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    unsigned local = 0;
    unsigned remote = 0;
    unsigned state = 0;
    if (std::sscanf(line.c_str(), " %*d: %*8X:%4X %*8X:%4X %2X", &local, &remote, &state) == 3 &&
        static_cast<int>(local) == port && static_cast<int>(remote) == clientPort) {
      return state != 1;
    }
  }
  return true;
}

// Eight clients that never read ask for thousands of answers and then send a 16 MiB frame at 8 KiB a second: once
// the device has stopped sending to each (its side of the connection shut), the read of what the client sent ends
// within its 10 s of waiting for the client's bytes (and what the machine's load adds, judged by the program's own
// answer time meanwhile), for every wait for its bytes counts, inside the frame too. Before, they kept their sockets,
// slots and threads 132-136 s after their sending stopped.
TEST_F(XmlTcpSlowLinks, NonReadersSendingSlowlyAreClosedSoonAfterTheirSendingStops) {
  std::unique_ptr<Program> program = StartProgram("real");
  // The control: the program's own answer time meanwhile, a state request of a named client every half second.
  const int watch = NamedConnection("watch");
  ASSERT_GE(watch, 0) << program->Output();
  std::atomic<bool> watching{true};
  std::atomic<long long> slowestAnswerMs{0};
  std::thread watcher([&] {
    for (int n = 0; watching.load(); ++n) {
      const auto asked = Clock::now();
      if (!app_test::SendAllBytes(watch, PaddedStateFrame("watch", 0)) ||
          !AwaitRawAnswer(watch, "dest=\"watch\"", "<State", 60)) {
        slowestAnswerMs = 60000;
        return;
      }
      const long long took =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
      slowestAnswerMs = std::max(slowestAnswerMs.load(), took);
      for (int i = 0; i < 25 && watching.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  constexpr int kClients = 8;
  std::atomic<bool> stop{false};
  std::vector<int> fds;
  std::vector<std::thread> threads;
  std::vector<std::atomic<int64_t>> closedMs(kClients);
  const auto start = Clock::now();
  auto sinceStartMs = [start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  std::vector<int> clientPorts;
  std::vector<int64_t> stoppedMs(kClients, -1);
  for (int i = 0; i < kClients; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    fds.push_back(fd);
    clientPorts.push_back(LocalPort(fd));
    closedMs[i] = -1;
    std::string asks;
    for (int n = 0; n < 5000; ++n) asks += "<ReqState />";
    const std::string requests = app_test::VnxFrameOf(Head("nonreader" + std::to_string(i)) + asks + "</VNX>");
    threads.emplace_back([fd, requests, i, &stop, &closedMs, sinceStartMs] {
      const size_t frame = 16u << 20;
      const std::string open = "<VNX source=\"slow\"><Junk data=\"";
      const std::string slow = app_test::VnxLength(frame) + open + std::string(frame - open.size(), 'n');
      bool sending = app_test::SendAllBytes(fd, requests);
      auto due = Clock::now();
      // 8 KiB a second in tenth-of-a-second steps.
      for (size_t done = 0; sending && done < slow.size() && !stop.load(); done += 819) {
        std::this_thread::sleep_until(due += std::chrono::milliseconds(100));
        sending = app_test::SendAllBytes(fd, slow.substr(done, 819));
      }
      if (!sending) closedMs[i] = sinceStartMs();
    });
  }
  // The read's own bounds, and four of the program's slowest answers meanwhile for what the machine's load adds
  // (the reads, the device's waits for room, the test's own looks).
  const auto bound = [&slowestAnswerMs] { return kDrainWaitMs + kQuietMs + 4 * slowestAnswerMs.load(); };
  // Until every client is closed, or one still open after its bound and a minute more since its sending stopped.
  // When the sending stops depends on how fast the loaded machine runs what they asked: no fixed time is waited for.
  const bool ended = WaitUntil(600, [&] {
    bool all = true;
    for (int i = 0; i < kClients; ++i) {
      if (stoppedMs[i] < 0 && SendingShut(port_, clientPorts[i])) stoppedMs[i] = sinceStartMs();
      const bool over = stoppedMs[i] >= 0 && sinceStartMs() - stoppedMs[i] > bound() + 60000;
      all = all && (closedMs[i].load() >= 0 || over);
    }
    return all;
  });
  const int64_t endedMs = sinceStartMs();
  stop = true;
  watching = false;
  watcher.join();
  close(watch);
  for (int fd : fds) shutdown(fd, SHUT_RDWR);
  for (std::thread& thread : threads) thread.join();
  for (int fd : fds) close(fd);
  EXPECT_TRUE(ended) << LogText();
  int64_t longest = 0;
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(stoppedMs[i], 0);
    // One still open when the wait ended counts as closed then.
    const int64_t closed = closedMs[i].load() >= 0 ? closedMs[i].load() : endedMs;
    longest = std::max(longest, closed - stoppedMs[i]);
  }
  EXPECT_LT(longest, bound()) << LogText();
  std::printf("eight non-readers sending at 8 KiB/s closed at most %lld ms after their sending stopped (slowest "
              "answer meanwhile %lld ms)\n",
              static_cast<long long>(longest), slowestAnswerMs.load());
  EXPECT_TRUE(program->Running());
}

}  // namespace
