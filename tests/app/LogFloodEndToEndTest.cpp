// The log after an attack, through the program: floods of one host's refused commands and of a client that stopped
// reading leave the program's start and its incidents in the log, and every line they left out is told, exactly;
// the lines that follow a handled command say what happened, and a client's stopped sending is logged once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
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
