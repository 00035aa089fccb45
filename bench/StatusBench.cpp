// What a status answer costs the thread that makes it, as the program makes it now ("after") and as it made it
// before the system figures were sampled once a second and the Tags' text reused ("before": figures read from the
// system at every answer, Tags linked and written under the manager's lock). The figures are the machine's own
// (RAM from the kernel's /proc, flash by statvfs), as on the device.
//   BM_ReqStatusAnswer   one "ReqStatus" answer made and routed (no network output), CPU time per answer; the
//                        "processor" row goes through the core processor from the request's text, as the processing
//                        thread does.
//   BM_StatusText        the "getstatus" body taken by 1, 8 and 32 threads at once from one manager.
// The README's figures: build/release/bench/StatusBench (about 20 s).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "VnxTestSupport.h"
#include "core/AHw.h"
#include "core/DeviceID.h"
#include "core/ImageProcessingCommandQueue.h"
#include "core/SystemFigures.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "messaging/CoreMessageProcessor.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/VexoStatusManager.h"

namespace {

// The device's figures as the program reads them: sampled once a second (after) or at every call (before).
class SystemDevice : public FakeVnxDevice {
 public:
  explicit SystemDevice(bool sampled) : sampled_(sampled), figures_(GetHardware(), &identity_) {}
  void GetRamKB(long* total, long* available) override {
    const SystemFigureSample sample = sampled_ ? *figures_.Get() : SystemFigures::Sample(GetHardware(), nullptr);
    *total = sample.ramTotalKB;
    *available = sample.ramAvailableKB;
  }
  VnxStorageStatus GetStorageStatus() override {
    const SystemFigureSample sample = sampled_ ? *figures_.Get() : SystemFigures::Sample(nullptr, &identity_);
    VnxStorageStatus status;
    status.nandPercent = sample.nandPercent;
    status.sdPercent = sample.sdPercent;
    status.sdFileSystem = sample.sdFileSystem;
    return status;
  }

 private:
  bool sampled_;
  DeviceID identity_;
  SystemFigures figures_;
};

// One device and status manager per variant, shared by the threads of a run.
struct Wiring {
  explicit Wiring(bool after) : device(after) {
    VexoStatusSources sources;
    sources.device = &device;
    status = std::make_unique<VexoStatusManager>(sources);
  }
  SystemDevice device;
  std::unique_ptr<VexoStatusManager> status;
};

Wiring& Shared(bool after) {
  static Wiring* before = new Wiring(false);
  static Wiring* now = new Wiring(true);
  return after ? *now : *before;
}

// The "ReqStatus" answer to "me", routed.
void Answer(VexoStatusManager& status, bool after) {
  IXML_Node* envelope = CreateXMLNode("VNX", nullptr);
  IXML_Node* element = CreateXMLNode("Status", nullptr);
  envelope->SetAttribute("source", "DEV");
  envelope->SetAttribute("dest", "me");
  if (after) {
    envelope->AddChild(element);
    const std::string text = StatusAnswerText(envelope, *status.StatusTagsText());
    SendVnxParsedMessage(envelope, text.c_str());
  } else {
    StatusTagsLink link(status, element);
    envelope->AddChild(element);
    SendVnxParsedMessage(envelope, envelope->XmlToStringRef());
  }
  DeleteXMLNode(envelope);
}

// arg 0: 0 before, 1 after, 2 after through the core processor.
void BM_ReqStatusAnswer(benchmark::State& state) {
  const int variant = static_cast<int>(state.range(0));
  Wiring& wiring = Shared(variant != 0);
  FakeVnxConfiguration configuration;
  ImageProcessingCommandQueue queue(16);
  CoreMessageProcessorParams params;
  params.device = &wiring.device;
  params.configuration = &configuration;
  params.status = wiring.status.get();
  params.analysisQueue = &queue;
  CoreMessageProcessor processor(params);
  for (auto _ : state) {
    if (variant == 2) {
      processor.ProcessXMLMessage("<VNX source=\"me\" dest=\"DEV\"><ReqStatus /></VNX>");
    } else {
      Answer(*wiring.status, variant == 1);
    }
  }
  state.SetLabel(variant == 0 ? "before" : variant == 1 ? "after" : "after, processor");
}
BENCHMARK(BM_ReqStatusAnswer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// arg 0: 0 before (the body written under the manager's lock), 1 after (the shared text copied).
void BM_StatusText(benchmark::State& state) {
  const bool after = state.range(0) != 0;
  Wiring& wiring = Shared(after);
  size_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<IXML_Node> element(CreateXMLNode("Status", nullptr));
    IXML_Node* list = CreateXMLNode("TagList", nullptr);
    element->AddChild(list);
    char* body = nullptr;
    if (after) {
      const std::string text = StatusAnswerText(element.get(), *wiring.status->StatusTagsText());
      body = new char[text.size() + 1];
      std::memcpy(body, text.c_str(), text.size() + 1);
    } else {
      StatusTagsLink link(*wiring.status, list);
      body = element->XmlToString();
    }
    bytes += std::strlen(body);
    delete[] body;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(after ? "after" : "before");
}
BENCHMARK(BM_StatusText)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
