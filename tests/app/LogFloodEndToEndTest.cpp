// The log after an attack, through the program: floods of one host's refused commands and of a client that stopped
// reading leave the program's start and its incidents in the log, and every line they left out is told, exactly;
// the lines that follow a handled command say what happened, and a client's stopped sending is logged once. Every
// line a client causes counts for it, whatever path it takes: the analysis's lines for its requests, its queued
// texts run after it left, its subscriptions' sends; what the program says about a client is never another's.
// Other loopback addresses stand for other hosts.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "ProcessHoldings.h"
#include "ProgramProbe.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::kDeviceName;
using app_test::Program;
using app_test::WaitUntil;

std::string Head(const std::string& source) {
  return "<VNX source=\"" + source + "\" dest=\"" + kDeviceName + "\">";
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  all.reserve(text.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// The FreeText column of every log line.
std::vector<std::string> FreeTexts(const std::string& log) {
  std::vector<std::string> texts;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = 0;
    for (int field = 0; field < 14 && at != std::string::npos; ++field) at = line.find(';', at == 0 ? 0 : at + 1);
    if (at != std::string::npos) texts.push_back(line.substr(at + 1));
  }
  return texts;
}

// How many lines of a cause the log holds: those written whose text begins with written, and the counts the
// summaries give for the cause (its format, as summaries name it).
uint64_t LinesOf(const std::string& log, const std::string& written, const std::string& cause) {
  uint64_t count = 0;
  const std::string told = " of \"" + cause;
  for (const std::string& text : FreeTexts(log)) {
    if (text.rfind(written, 0) == 0) ++count;
    if (text.find(" left out in ") == std::string::npos) continue;
    for (size_t at = text.find(told); at != std::string::npos; at = text.find(told, at + 1)) {
      size_t start = text.rfind(' ', at - 1);
      start = start == std::string::npos ? 0 : start + 1;
      count += std::strtoull(text.c_str() + start, nullptr, 10);
    }
  }
  return count;
}

// The Level column of the first log line that holds piece; empty when none does.
std::string LevelOf(const std::string& log, const std::string& piece) {
  const size_t at = log.find(piece);
  if (at == std::string::npos) return std::string();
  const size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  size_t field = begin;
  for (int i = 0; i < 4; ++i) field = log.find(';', field) + 1;
  return log.substr(field, log.find(';', field) - field);
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// One log line: its UTC stamp on the device's clock (ms), Level and FreeText columns.
struct LogLine {
  int64_t ms = 0;
  std::string level;
  std::string text;
};

std::vector<LogLine> LogLines(const std::string& log) {
  std::vector<LogLine> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (int field = 0; field < 14; ++field) {
      const size_t at = line.find(';', from);
      if (at == std::string::npos) break;
      fields.push_back(line.substr(from, at - from));
      from = at + 1;
    }
    if (fields.size() < 14) continue;
    struct tm parts = {};
    int ms = 0;
    if (sscanf(fields[0].c_str(), "%d/%d/%d %d:%d:%d.%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
               &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &ms) != 7)
      continue;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    lines.push_back(LogLine{static_cast<int64_t>(timegm(&parts)) * 1000 + ms, fields[4], line.substr(from)});
  }
  return lines;
}

// The most lines of those that mine picks written in a period of them: a period begins with the first of them and
// lasts 60 s of the device's clock; the next begins with the first after.
size_t MostInAPeriod(const std::vector<LogLine>& lines, const std::function<bool(const std::string&)>& mine) {
  size_t most = 0;
  size_t count = 0;
  int64_t start = -1;
  for (const LogLine& line : lines) {
    if (!mine(line.text)) continue;
    if (start < 0 || line.ms >= start + 60000) {
      start = line.ms;
      count = 0;
    }
    most = std::max(most, ++count);
  }
  return most;
}

// The most of those that mine picks written in one of the client's periods that its summaries tell of (a period
// begins with the client's first line of any cause, which this test may not see).
size_t MostInATold(const std::vector<LogLine>& lines, const std::string& client,
                   const std::function<bool(const std::string&)>& mine) {
  size_t most = 0;
  for (const LogLine& summary : lines) {
    const size_t from = summary.text.find(" s from ");
    if (summary.text.find(" lines of " + client + " left out in ") == std::string::npos || from == std::string::npos)
      continue;
    const std::vector<LogLine> start = LogLines(summary.text.substr(from + 8, 23) + std::string(14, ';'));
    if (start.empty()) continue;
    size_t count = 0;
    for (const LogLine& line : lines) {
      if (mine(line.text) && line.ms >= start[0].ms && line.ms < start[0].ms + 60000) ++count;
    }
    most = std::max(most, count);
  }
  return most;
}

// The "Lines left out" lines of the client; each period with lines left out has one.
std::vector<LogLine> SummariesOf(const std::vector<LogLine>& lines, const std::string& client) {
  std::vector<LogLine> found;
  for (const LogLine& line : lines) {
    if (line.text.find(" lines of " + client + " left out in ") != std::string::npos) found.push_back(line);
  }
  return found;
}

// Whether two summaries tell of the same period (their "from" texts are equal).
bool OnePerPeriod(const std::vector<LogLine>& summaries) {
  std::vector<std::string> starts;
  for (const LogLine& summary : summaries) {
    const size_t from = summary.text.find(" s from ");
    starts.push_back(summary.text.substr(from, summary.text.find(" UTC:", from) - from));
  }
  std::sort(starts.begin(), starts.end());
  return std::adjacent_find(starts.begin(), starts.end()) == starts.end();
}

// A connection of another host (a loopback address of its own) that reads and drops whatever comes, so that the
// device never stops its sending; paced, it reads about bytesPerHalfSecond twice a second.
class Host {
 public:
  Host(const char* address, int port, size_t bytesPerHalfSecond = 0)
      : fd_(app_test::ConnectFrom(address, port)), pace_(bytesPerHalfSecond) {
    if (fd_ >= 0) reader_ = std::thread([this] { Read(); });
  }
  ~Host() { Close(); }
  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& text) { return fd_ >= 0 && app_test::SendAllBytes(fd_, app_test::VnxFrameOf(text)); }
  // Ends the connection once the device has taken every byte sent (an answer left unread would reset it).
  void Close() {
    if (fd_ >= 0) app_test::WaitUntil(30, [this] { return app_test::UnsentBytes({fd_}) == 0; });
    closing_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  void Read() {
    std::vector<char> buffer(pace_ > 0 ? pace_ : 65536);
    while (!closing_.load()) {
      pollfd readable = {fd_, POLLIN, 0};
      if (poll(&readable, 1, 1000) < 0) return;
      if ((readable.revents & POLLIN) == 0 && (readable.revents & (POLLHUP | POLLERR)) == 0) continue;
      if (recv(fd_, buffer.data(), buffer.size(), 0) <= 0) return;
      if (pace_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  int fd_;
  size_t pace_;
  std::atomic<bool> closing_{false};
  std::thread reader_;
};

const std::string kLevel4 =
    "<SetConfig><Config><Pars Module=\"log\"><Par Var=\"logLevel\" Val=\"4\" Type=\"Int\"/></Pars></Config>"
    "</SetConfig>";

class LogFloodEndToEnd : public app_test::DemoRootTest {
 protected:
  // Polls the log, at a pace that leaves the processor to the program, until the condition holds or the deadline.
  bool WaitForLog(int seconds, const std::function<bool(const std::string& log)>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition(LogText())) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
  }
  bool Connect(VnxClient* client, Program* program) {
    return WaitUntil(30, [&] { return client->Connect("127.0.0.1", port_) || !program->Running(); }) &&
           program->Running();
  }
  // Starts the program on the demo at the pace given; a client reached it.
  void StartProgram(std::unique_ptr<Program>* program, VnxClient* reader, const std::string& pacing = "20x") {
    LayOut(pacing);
    program->reset(new Program(root_));
    ASSERT_TRUE(Connect(reader, program->get())) << (*program)->Output();
    ASSERT_TRUE(Ask(reader, Head("reader") + "<ReqVerInfo /></VNX>", "")) << (*program)->Output();
  }
  // Level 4, which writes every request.
  void LogEveryRequest(VnxClient* reader) {
    ASSERT_TRUE(reader->Send(Head("reader") + kLevel4 + "</VNX>"));
    ASSERT_TRUE(Ask(reader, Head("reader") + "<GetConfig /></VNX>", "Var=\"logLevel\" Val=\"4\""));
  }
  // Sends the request and waits for an answer whose text holds expected.
  bool Ask(VnxClient* client, const std::string& request, const std::string& expected) {
    if (!client->Send(request)) return false;
    return app_test::AwaitVnxMessage(
               *client, [&](IXML_Node* message) { return expected.empty() || std::string(message->XmlToStringRef()).find(expected) != std::string::npos; },
               60) != nullptr;
  }
};

}  // namespace

TEST_F(LogFloodEndToEnd, AfterFloodsOfRefusedCmdsAndANonReadersRequestsTheStartAndTheIncidentsAreStillThere) {
  LayOut("20x");
  Program program(root_);
  VnxClient reader;
  ASSERT_TRUE(Connect(&reader, &program)) << program.Output();
  ASSERT_TRUE(Ask(&reader, Head("reader") + "<ReqVerInfo /></VNX>", "")) << program.Output();
  std::string log;
  ASSERT_TRUE(WaitForLog(180, [&](const std::string& now) {
    log = now;
    return now.find("Start of Incident") != std::string::npos;
  })) << "no incident in time; " << program.Output();
  std::vector<std::string> before;
  for (const std::string& text : FreeTexts(log)) {
    if (text.find("Start of Application") != std::string::npos || text.find("Start of Incident") != std::string::npos)
      before.push_back(text);
  }

  // 96,000 unknown programs named by "Cmd", in three messages, all answered (an empty "RetCmd" each).
  const int kCmdsPerMessage = 32000;
  const int kCmds = 3 * kCmdsPerMessage;
  std::atomic<int> answers{0};
  std::thread counting([&] {
    std::string text;
    while (answers.load() < kCmds && reader.Receive(&text, 60000)) answers += text.find("<RetCmd") != std::string::npos;
  });
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(reader.Send(Head("reader") + Repeat("<Cmd command=\"nosuch\" />", kCmdsPerMessage) + "</VNX>"));
  }
  counting.join();
  ASSERT_EQ(answers.load(), kCmds) << program.Output();
  EXPECT_TRUE(WaitForLog(120, [&](const std::string& now) {
    return LinesOf(now, "Cmd refused - nosuch", "Cmd refused - %.200s") == static_cast<uint64_t>(kCmds);
  })) << "every refusal written or told: " << LinesOf(LogText(), "Cmd refused - nosuch", "Cmd refused - %.200s");

  // Level 4, which writes every request; then a client sends 20,000 requests and reads nothing.
  const std::string level4 =
      "<SetConfig><Config><Pars Module=\"log\"><Par Var=\"logLevel\" Val=\"4\" Type=\"Int\"/></Pars></Config>"
      "</SetConfig>";
  ASSERT_TRUE(reader.Send(Head("reader") + level4 + "</VNX>"));
  ASSERT_TRUE(Ask(&reader, Head("reader") + "<GetConfig /></VNX>", "Var=\"logLevel\" Val=\"4\"")) << program.Output();
  const int kRequests = 20000;
  VnxClient nonReader;
  ASSERT_TRUE(Connect(&nonReader, &program));
  std::atomic<bool> sent{false};
  std::thread sending([&] {
    const std::string request = Head("nonreader") + "<ReqState /></VNX>";
    for (int i = 0; i < kRequests && nonReader.Send(request); ++i) {
    }
    sent = true;
  });
  // Each request is run (its "ReqState" line) or dropped once the sending stopped (its "requests ... dropped" line).
  const auto nonReaderLines = [](const std::string& now) {
    return LinesOf(now, "ReqState", "ReqState") +
           LinesOf(now, "1 requests of nonreader dropped", "%d requests of %.64s dropped");
  };
  EXPECT_TRUE(WaitForLog(180, [&](const std::string& now) {
    return sent.load() && nonReaderLines(now) == static_cast<uint64_t>(kRequests);
  })) << nonReaderLines(LogText()) << " of " << kRequests;
  if (!sent.load()) nonReader.Close();
  sending.join();

  // A command the device carried out is not followed by the analysis's refusal; one nobody knows still is.
  ASSERT_TRUE(reader.Send(Head("reader") + level4 + "</VNX>"));  // changes nothing now
  ASSERT_TRUE(reader.Send(Head("reader") + "<RestoreBackUp FileName=\"BACKUP_x.tar.gz\" SubFolder=\"/etc\" /></VNX>"));
  ASSERT_TRUE(reader.Send(Head("reader") + "<NoSuchCommand /></VNX>"));
  ASSERT_TRUE(WaitForLog(60, [](const std::string& now) {
    return now.find("Command Request[NoSuchCommand] not supported.") != std::string::npos;
  })) << program.Output();

  log = LogText();
  for (const std::string& text : before) EXPECT_NE(log.find(text), std::string::npos) << "gone: " << text;
  EXPECT_EQ(log.find("Command Request[SetConfig]"), std::string::npos);
  EXPECT_EQ(log.find("Command Request[RestoreBackUp]"), std::string::npos);
  // The non-reader's stopped sending: once, at level 1, with its cause.
  EXPECT_EQ(Count(log, "Sending to nonreader stopped: it took no byte for 10 s"), 1u) << program.Output();
  EXPECT_EQ(LevelOf(log, "Sending to nonreader stopped"), "1");
  EXPECT_LT(log.size(), 2u << 20) << "the floods took this much of the log";
  std::printf("the log holds %zu bytes after the floods\n", log.size());
}

// One host floods "StartLive" under one name, another under a new name in each message, for 60 s: the start
// record and the incidents stay in the log, each host writes at most its share a period (60 lines) and tells the
// rest in one "Lines left out" line a period, and the program's memory stays within 1.25 times what it was (each
// name was a live stream kept 30 s, and each frame's live messages went to every name).
TEST_F(LogFloodEndToEnd, AStartLiveFloodWritesWithinItsHostsShareAndKeepsTheProgramsLines) {
  app_test::SmallSanitizerQuarantine quarantine;
  std::unique_ptr<Program> program;
  VnxClient reader;
  StartProgram(&program, &reader);
  if (HasFatalFailure()) return;
  std::string log;
  ASSERT_TRUE(WaitForLog(180, [&](const std::string& now) {
    log = now;
    return now.find("Start of Incident") != std::string::npos;
  })) << "no incident in time; " << program->Output();
  std::vector<std::string> before;
  for (const LogLine& line : LogLines(log)) {
    if (line.text.find("Start of Application") != std::string::npos ||
        line.text.find("Start of Incident") != std::string::npos)
      before.push_back(line.text);
  }
  // The same traffic first asks what keeps nothing ("StopLive" of names that have no stream): the memory the
  // program then holds, its buffers and caches at work, is the start the flood is judged against.
  std::atomic<bool> keeping{false};
  std::atomic<bool> flooding{true};
  std::atomic<long> sent{0};
  const auto flood = [&](const char* address, bool newNames) {
    Host host(address, port_);
    for (long i = 0; flooding.load() && host.Connected(); ++i) {
      const std::string name = newNames ? "flood-new-" + std::to_string(i) : std::string("flood-one");
      const char* request = keeping.load() ? "<StartLive Quality=\"LOW\" />" : "<StopLive />";
      if (!host.Send(Head(name) + request + "</VNX>")) break;
      sent += keeping.load() ? 1 : 0;
    }
  };
  std::thread one([&] { flood("127.0.0.2", false); });
  std::thread many([&] { flood("127.0.0.3", true); });
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const pid_t pid = program->Pid();
  const long baseKb = ResidentKb(pid);
  ASSERT_GT(baseKb, 0);
  keeping = true;
  long largestKb = baseKb;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end && program->Running()) {
    largestKb = std::max(largestKb, ResidentKb(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  flooding = false;
  one.join();
  many.join();
  ASSERT_TRUE(program->Running()) << program->Output();
  // A period of each host with lines left out ends within 60 s of the device's clock, at the pace 3 s.
  EXPECT_TRUE(WaitForLog(60, [](const std::string& now) {
    return now.find("lines of 127.0.0.2 left out") != std::string::npos &&
           now.find("lines of 127.0.0.3 left out") != std::string::npos;
  })) << sent.load() << " sent; " << program->Output();

  log = LogText();
  const std::vector<LogLine> lines = LogLines(log);
  for (const std::string& text : before) EXPECT_NE(log.find(text), std::string::npos) << "gone: " << text;
  // Within each period a summary tells of, at most the share; in any span of a period, two periods' share.
  const auto ofOne = [](const std::string& text) { return text.find("flood-one") != std::string::npos; };
  const auto ofNew = [](const std::string& text) { return text.find("flood-new-") != std::string::npos; };
  EXPECT_LE(MostInATold(lines, "127.0.0.2", ofOne), 60u);
  EXPECT_LE(MostInATold(lines, "127.0.0.3", ofNew), 60u);
  EXPECT_LE(MostInAPeriod(lines, ofOne), 120u);
  EXPECT_LE(MostInAPeriod(lines, ofNew), 120u);
  for (const char* host : {"127.0.0.2", "127.0.0.3"}) {
    EXPECT_TRUE(OnePerPeriod(SummariesOf(lines, host))) << host;
  }
  EXPECT_LE(largestKb, baseKb + baseKb / 4) << "from " << baseKb << " kB";
  std::printf("%ld StartLive sent; resident memory %ld kB, at most %ld kB during the flood\n", sent.load(), baseKb,
              largestKb);
}

// Host A floods refused "SetLocalTime" over three connections and leaves before the third runs; host B then sends
// one, which waits behind A's, and leaves: each host's first line is written, and A writes no more than its share of
// one cause a period (20 lines): its texts count for its address after it left as before, not for a name every
// host shares. At the 4x pace a period is 15 s, which A's texts take less than.
TEST_F(LogFloodEndToEnd, AQueuedTextCountsForTheHostThatSentItAfterItLeft) {
  std::unique_ptr<Program> program;
  VnxClient reader;
  StartProgram(&program, &reader, "4x");
  if (HasFatalFailure()) return;
  // Two of A's messages fill most of the large messages' room: the third waits for it, and B's behind them.
  const std::string flood = Repeat("<SetLocalTime value=\"bad-A\" />", 30000);
  {
    Host a1("127.0.0.2", port_);
    Host a2("127.0.0.2", port_);
    Host a3("127.0.0.2", port_);
    ASSERT_TRUE(a1.Send(Head("hostA1") + flood + "</VNX>"));
    ASSERT_TRUE(a2.Send(Head("hostA2") + flood + "</VNX>"));
    ASSERT_TRUE(a3.Send(Head("hostA3") + flood + "</VNX>"));
  }
  ASSERT_TRUE(WaitForLog(60, [](const std::string& now) { return now.find("Time:[bad-A]") != std::string::npos; }))
      << program->Output();
  std::string attributes;
  for (int i = 0; i < 8000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  {
    Host b("127.0.0.3", port_);
    ASSERT_TRUE(b.Send(Head("hostB") + "<SetLocalTime value=\"bad-B\"" + attributes + " /></VNX>"));
  }
  EXPECT_TRUE(WaitForLog(120, [](const std::string& now) {
    return now.find("SetLocalTime refused - Time:[bad-B]") != std::string::npos;
  })) << "B's line never written; " << program->Output();
  EXPECT_TRUE(WaitForLog(120, [](const std::string& now) {
    return now.find("lines of 127.0.0.2 left out") != std::string::npos;
  })) << program->Output();
  const std::vector<LogLine> lines = LogLines(LogText());
  const auto ofA = [](const std::string& text) { return text.find("Time:[bad-A]") != std::string::npos; };
  EXPECT_GE(MostInATold(lines, "127.0.0.2", ofA), 1u);
  EXPECT_LE(MostInATold(lines, "127.0.0.2", ofA), 20u);
  EXPECT_LE(MostInAPeriod(lines, ofA), 40u);
}

// Host A asks, at level 4, requests of three causes and "ReqState" in turn (64,000 in one message, the asker's
// share spent within every period), whose answers go to it and to a slow reader of another host (1 KiB a second),
// until the reader's sending stops: that stop is the reader's line, written, not the asker's, left out.
TEST_F(LogFloodEndToEnd, TheStopOfAReadersSendingIsWrittenAfterTheAskerSpentItsShare) {
  std::unique_ptr<Program> program;
  VnxClient reader;
  StartProgram(&program, &reader);
  if (HasFatalFailure()) return;
  LogEveryRequest(&reader);
  if (HasFatalFailure()) return;
  Host slow("127.0.0.5", port_, 512);
  ASSERT_TRUE(slow.Send(Head("slowreader") + "<ReqVerInfo /></VNX>"));
  ASSERT_TRUE(WaitForLog(60, [](const std::string& now) {
    return now.find("slowreader connected by ethernet") != std::string::npos;
  })) << program->Output();
  Host asker("127.0.0.4", port_);
  // Three causes a turn: in every period the asker's first 60 lines spend its share.
  ASSERT_TRUE(asker.Send(Head("asker,slowreader") +
                         Repeat("<ReqVerInfo /><ReqLocalTime /><ReqTime /><ReqState />", 16000) + "</VNX>"));
  EXPECT_TRUE(WaitForLog(120, [](const std::string& now) {
    return now.find("Output overflow for slowreader") != std::string::npos ||
           now.find("Sending to slowreader stopped") != std::string::npos;
  })) << "the reader's stop is not in the log; " << program->Output();
  EXPECT_TRUE(WaitForLog(60, [](const std::string& now) {
    return now.find("lines of 127.0.0.4 left out") != std::string::npos;
  })) << "the asker spent no share";
}

// A client of 127.0.0.6 subscribes 32 receivers that do not listen, then sends 40 "setconfig": the sends and
// failures of its subscriptions are its lines, at most its share a period, however many receivers it names.
TEST_F(LogFloodEndToEnd, ASubscriptionsLinesCountForTheClientThatSubscribed) {
  std::unique_ptr<Program> program;
  VnxClient reader;
  StartProgram(&program, &reader);
  if (HasFatalFailure()) return;
  const int httpPort = WaitForHttpPort(*program);
  ASSERT_GT(httpPort, 0) << program->Output();
  LogEveryRequest(&reader);
  if (HasFatalFailure()) return;
  const int deadPort = FreeProgramPort();
  const auto exchange = [&](const std::string& request) {
    return app_test::HttpExchangeFrom("127.0.0.6", httpPort, request);
  };
  for (int i = 0; i < 32; ++i) {
    const std::string reply = exchange("GET /subscription?IPAddress=127.0.1." + std::to_string(i + 1) +
                                       "&timeout=600&Port=" + std::to_string(deadPort) + " HTTP/1.0\r\n\r\n");
    ASSERT_NE(reply.find("OK"), std::string::npos) << reply;
  }
  for (int i = 0; i < 40; ++i) {
    const std::string body = "<Config><Pars Module=\"log\"><Par Var=\"statusPeriodSec\" Val=\"" +
                             std::to_string(60 + i % 2) + "\" Type=\"Int\"/></Pars></Config>";
    exchange("POST /setconfig HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  EXPECT_TRUE(WaitForLog(60, [](const std::string& now) {
    return now.find("lines of 127.0.0.6 left out") != std::string::npos;
  })) << program->Output();
  const std::vector<LogLine> lines = LogLines(LogText());
  const auto ofReceivers = [](const std::string& text) { return text.find("127.0.1.") != std::string::npos; };
  EXPECT_GE(MostInATold(lines, "127.0.0.6", ofReceivers), 1u);
  EXPECT_LE(MostInATold(lines, "127.0.0.6", ofReceivers), 60u);
  EXPECT_LE(MostInAPeriod(lines, ofReceivers), 120u);
}
