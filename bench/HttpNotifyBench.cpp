// The cost on the notifying thread of one notification to HTTP subscribers: an incident handed to the router (as
// the capture thread does) and a status update published by the event manager, with 1, 10 and 50 subscribers that
// are real HTTP listeners on 127.0.0.1. Deliveries run on the subscribers' own threads; only the queueing counts.
// Reports mean, p50, p99 and max in microseconds per notification.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "FrameTimes.h"
#include "HttpReceiver.h"
#include "HttpTestSupport.h"
#include "TempRoot.h"
#include "core/EventManager.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/SendVnxMessage.h"

namespace {

// A hub in a temporary root with n subscribers of every notification.
struct SubscribedHub {
  explicit SubscribedHub(int n) {
    device.events = &events;
    runner.reset(new ServiceRunner(&device));
    int port = runner->Port();
    for (int i = 0; i < n; ++i) {
      receivers.emplace_back(new HttpReceiver);
      Exchange(port, "GET /subscription?IPAddress=127.0.0.1&Port=" + std::to_string(receivers.back()->Port()) +
                         "&timeout=100000 HTTP/1.0\r\n\r\n");
    }
  }
  TempRoot root;
  EventManager events;
  FakeHttpDevice device;
  std::vector<std::unique_ptr<HttpReceiver>> receivers;
  std::unique_ptr<ServiceRunner> runner;  // stopped before the receivers go
  ~SubscribedHub() { runner.reset(); }
};

void BM_Incident(benchmark::State& state) {
  SubscribedHub hub(static_cast<int>(state.range(0)));
  // A begin and its end by turns, so that the started incidents do not pile up; each carries a small image.
  const std::string image(4096, 'A');
  const std::string begin = "<VNX source=\"A\"><Incident Event=\"begin\" type=\"STOP_F\" LaneId=\"1\" "
                            "timestampStart=\"20240131080000123\" Base64JPEGImage=\"" + image + "\"/></VNX>";
  const std::string end = "<VNX source=\"A\"><Incident Event=\"end\" type=\"STOP_F\" LaneId=\"1\"/></VNX>";
  bool beginNext = true;
  TimeFrames(state, [&] {
    SendVnxMessage(beginNext ? begin.c_str() : end.c_str());
    beginNext = !beginNext;
  });
}

void BM_Status(benchmark::State& state) {
  SubscribedHub hub(static_cast<int>(state.range(0)));
  IXML_Node* tag = CreateXMLNode("Tag", nullptr);
  tag->SetAttribute("Name", "CPU");
  tag->SetAttribute("Value", "42");
  TimeFrames(state, [&] { hub.events.NotifyStatus({tag}); });
  DeleteXMLNode(tag);
}

}  // namespace

BENCHMARK(BM_Incident)->Arg(1)->Arg(10)->Arg(50)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Status)->Arg(1)->Arg(10)->Arg(50)->Iterations(2000)->Unit(benchmark::kMicrosecond);
