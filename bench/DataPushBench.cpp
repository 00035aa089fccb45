// Data push: incident records captured per second (OnIncident to flash, with and without a 30 KB image), and
// records sent per second end to end to an endpoint on 127.0.0.1 that answers 204, over HTTP and HTTPS, one
// connection per record. The endpoint is tests/datapush/push_endpoint.py (python3); certificates are made with
// openssl in the temporary root.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tests/datapush/DataPushTestSupport.h"
#include "PushEndpointSupport.h"
#include "TempRoot.h"
#include "core/ImageProcessingCommandQueue.h"
#include "datapush/DataPushMngr.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/PackagePaths.h"

namespace {

IXML_Node* Incident() {
  IXML_Node* e = CreateXMLNode("Incident", nullptr);
  e->SetAttribute("type", "STOP_F");
  e->SetAttribute("Event", "begin");
  e->SetAttribute("LaneId", 1);
  e->SetAttribute("timestampStart", "20260312080100000");
  return e;
}

struct PushSetup {
  TempRoot root;
  ImageProcessingCommandQueue queue;
  DataPushMngr manager;
  PushSetup() { PrepareManager(&manager, &queue, 1); }
  DataPushChannel* Start(int port, bool includeImage, bool https) {
    DataPushChannelSettings s = IncidentChannel(port);
    s.includeImage = includeImage;
    s.enableHttps = https;
    manager.SetChannelSettings(1, s);
    manager.StartChannels(root.Path() + "/DataPush");
    return manager.GetChannel(1);
  }
};

void BM_DataPushCapture(benchmark::State& state) {
  const bool image = state.range(0) != 0;
  PushSetup setup;
  DataPushChannel* channel = setup.Start(9, image, false);
  const std::string jpeg(30 * 1024, '\x55');
  size_t length = 0;
  std::unique_ptr<char[]> bits(Base64::Encode(jpeg.data(), jpeg.size(), &length));
  IXML_Node* incident = Incident();
  IXML_Node* answer = CreateXMLNode("CurImage", nullptr);
  IXML_Node* picture = CreateXMLNode("Image", nullptr);
  picture->SetAttribute("Bits", bits.get());
  answer->AddChild(picture);
  for (auto _ : state) {
    setup.manager.OnIncident(incident);
    if (image) setup.manager.OnImage(answer);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["records"] = static_cast<double>(channel->Buffer().Count());
  DeleteXMLNode(incident);
  DeleteXMLNode(answer);
  state.SetLabel(image ? "with a 30 KB image" : "without image");
}
BENCHMARK(BM_DataPushCapture)->Arg(0)->Arg(1)->Iterations(300)->UseRealTime();

void BM_DataPushSend(benchmark::State& state) {
  const bool https = state.range(0) != 0;
  PushSetup setup;
  const std::string certs = setup.root.Path() + "/certs";
  if (https && (!MakeTestCertificates(certs) ||
                !CopyFileContents(GetCABundlePath(), (certs + "/ca.pem").c_str()))) {
    state.SkipWithError("no certificates");
    return;
  }
  PushEndpoint endpoint(setup.root.Path() + "/requests.jsonl", https ? certs + "/good" : std::string());
  endpoint.Tell("status 204");
  DataPushChannel* channel = setup.Start(endpoint.Port(), false, https);
  IXML_Node* incident = Incident();
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 20; ++i) setup.manager.OnIncident(incident);
    state.ResumeTiming();
    channel->SendRecords();
  }
  DeleteXMLNode(incident);
  state.SetItemsProcessed(state.iterations() * 20);
  state.counters["delivered"] = static_cast<double>(channel->Buffer().Counters().delivered);
  state.SetLabel(https ? "HTTPS" : "HTTP");
  setup.manager.StopChannels();
}
BENCHMARK(BM_DataPushSend)->Arg(0)->Arg(1)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
