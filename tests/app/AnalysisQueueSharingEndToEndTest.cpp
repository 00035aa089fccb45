// The analysis's queue shared between clients, through the program on the demo layout: one XML-over-TCP client
// sends "ReqTuning" as fast as the device takes it (and drops the answers as they come), while another host asks
// over HTTP for the tuning and sets it back, and a third asks "ReqTuning" over XML-over-TCP. The flooder holds at
// most its share of the queue, so the others' requests get in: their HTTP requests are answered, 95 % at least,
// and every XML "ReqTuning" gets its "Tuning". Before, the flood held the whole queue and the others got about 8 % of
// their answers. A mask request that waits its turn is offered in its own client's name. Other loopback addresses
// stand for other hosts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppProcess.h"
#include "ProgramProbe.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::Flooder;
using app_test::kDeviceName;
using app_test::WaitUntil;

// HTTP requests asked during the flood, settuning and gettuning in turn (about 5 s in the test build).
constexpr int kHttpRequests = 40;

std::string BodyOf(const std::string& reply) {
  const size_t blank = reply.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : reply.substr(blank + 4);
}

// Asks "ReqTuning" under its own name and waits for the "Tuning" addressed to it, at most 10 s.
bool TuningAnswered(VnxClient* client) {
  if (!client->Send("<VNX source=\"asker\" dest=\"" + kDeviceName + "\"><ReqTuning /></VNX>")) return false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text;
  while (std::chrono::steady_clock::now() < limit) {
    if (!client->Receive(&text, 200)) {
      if (client->TimedOut()) continue;
      return false;
    }
    if (text.find("dest=\"asker\"") != std::string::npos && text.find("<Tuning") != std::string::npos) return true;
  }
  return false;
}

class AnalysisQueueSharing : public app_test::DemoProgramTest {};

TEST_F(AnalysisQueueSharing, OneClientsFloodLeavesOtherHostsTheirAnswers) {
  ASSERT_NO_FATAL_FAILURE(StartOnDemo());
  const char* kHttpHost = "127.0.0.3";
  const std::string getTuning = "GET /gettuning HTTP/1.0\r\n\r\n";
  const std::string tuning = BodyOf(app_test::ExchangeFrom(kHttpHost, httpPort_, getTuning));
  ASSERT_EQ(tuning.rfind("<Tuning", 0), 0u) << tuning << program_->Output();
  VnxClient asker;
  ASSERT_TRUE(WaitUntil(30, [&] { return asker.Connect("127.0.0.1", port_); }));
  ASSERT_TRUE(TuningAnswered(&asker)) << program_->Output();

  Flooder flood("127.0.0.2", port_, {"<VNX source=\"flood\" dest=\"" + kDeviceName + "\"><ReqTuning/></VNX>"});
  ASSERT_TRUE(flood.Connected());
  // The flood is under way once the device has taken a good many of its requests.
  ASSERT_TRUE(WaitUntil(30, [&] { return flood.Sent() >= 2000; })) << flood.Sent();

  std::atomic<bool> flooding{true};
  int xmlAsked = 0;
  int xmlAnswered = 0;
  std::thread xml([&] {
    while (flooding.load()) {
      ++xmlAsked;
      if (TuningAnswered(&asker)) ++xmlAnswered;
    }
  });
  int asked = 0;
  int answered = 0;
  std::vector<std::string> unanswered;
  for (int n = 0; n < kHttpRequests; ++n) {
    const bool set = n % 2 == 0;
    const std::string request =
        set ? "POST /settuning HTTP/1.0\r\nContent-Length: " + std::to_string(tuning.size()) + "\r\n\r\n" + tuning
            : getTuning;
    const std::string reply = app_test::ExchangeFrom(kHttpHost, httpPort_, request);
    const std::string body = BodyOf(reply);
    ++asked;
    if (set ? body == "OK" : body.rfind("<Tuning", 0) == 0) {
      ++answered;
    } else if (unanswered.size() < 3) {
      unanswered.push_back(reply.substr(0, 200));
    }
  }
  flooding = false;
  xml.join();
  const size_t sent = flood.Sent();
  flood.Stop();

  EXPECT_GE(answered * 100, asked * 95) << answered << " of " << asked << " answered; first unanswered: "
                                        << (unanswered.empty() ? std::string() : unanswered[0]);
  EXPECT_GE(xmlAsked, 3);
  EXPECT_EQ(xmlAnswered, xmlAsked);
  // The flood went on all the while: the device kept taking its requests, its share of them.
  EXPECT_GE(sent, 4000u);
  EXPECT_TRUE(program_->Running()) << program_->Output();
}

// A mask request that waits its turn behind another is offered in its own client's name and answered, never left
// for the reply deadline. One host floods the analysis with requests named "HTTP" that ask for an image and the
// mask, so the hub's mask requests are answered while the analysis serves that host; meanwhile a second host asks
// for the mask over HTTP, and right after it the flooding host or a third host ask for a preset's, which waits
// its turn: the flooding host hears its mask or "503" (its share taken), the third host its mask, well before the
// 10 s after which an unanswered request hears "NOK".
TEST_F(AnalysisQueueSharing, AMaskRequestWaitingItsTurnIsOfferedForItsOwnClient) {
  // The PTZ camera on, with a preset: a mask request by its name is one other than the current mask's.
  LayOut("4x");
  std::ofstream(root_ + "/etc/vuro/platform.conf", std::ios::app) << "ptz = on\n";
  program_ = std::make_unique<app_test::Program>(root_);
  httpPort_ = WaitForHttpPort(*program_);
  ASSERT_GT(httpPort_, 0) << program_->Output();
  ASSERT_TRUE(Control("ptz preset 3 10 0 1000 Gate"));
  ASSERT_TRUE(Control("ptz ready true"));
  ASSERT_TRUE(Control("ptz goto 3"));
  ASSERT_TRUE(WaitUntil(60, [&] { return LogText().find("Preset #3 'Gate' Activated") != std::string::npos; }))
      << program_->Output();
  const std::string byPreset = "GET /getmask?presetname=Gate HTTP/1.0\r\n\r\n";
  // Known once the preset list is read: the request is then asked of the analysis, no longer refused.
  ASSERT_TRUE(WaitUntil(60, [&] {
    return BodyOf(app_test::ExchangeFrom("127.0.0.5", httpPort_, byPreset)).rfind("<", 0) == 0;
  })) << program_->Output();
  Flooder flood("127.0.0.2", port_,
                {"<VNX source=\"HTTP\" dest=\"" + kDeviceName + "\"><ReqCurImage quality=\"HIGH\"/><ReqConfig/></VNX>"});
  ASSERT_TRUE(flood.Connected());
  ASSERT_TRUE(WaitUntil(30, [&] { return flood.Sent() >= 200; })) << flood.Sent();
  const std::string current = "GET /getmask HTTP/1.0\r\n\r\n";
  const std::string busy = "HTTP/1.0 503 Service Unavailable\r\n";
  auto mask = [](const std::string& reply) {
    const std::string body = BodyOf(reply);
    return reply.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 && (body.rfind("<Config", 0) == 0 || body.rfind("<Mask", 0) == 0);
  };
  for (int round = 0; round < 4; ++round) {
    for (const char* second : {"127.0.0.2", "127.0.0.4"}) {
      std::string first;
      std::thread asker([&] { first = app_test::ExchangeFrom("127.0.0.3", httpPort_, current); });
      const std::string reply = app_test::ExchangeFrom(second, httpPort_, byPreset);
      asker.join();
      EXPECT_TRUE(mask(first)) << round << ": " << first.substr(0, 200);
      if (std::string(second) == "127.0.0.2") {
        // "503" when its host holds its share as its turn comes (its flood, held back by its own answers, may not).
        EXPECT_TRUE(reply.rfind(busy, 0) == 0 || mask(reply)) << round << ": " << reply.substr(0, 200);
      } else {
        EXPECT_TRUE(mask(reply)) << round << ": " << reply.substr(0, 200);
      }
    }
  }
  flood.Stop();
  EXPECT_TRUE(program_->Running()) << program_->Output();
}

}  // namespace
