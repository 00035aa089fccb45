#include "messaging/VnxProcessingLoop.h"

#include <string>
#include <system_error>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/CoreMessageProcessor.h"
#include "messaging/DestinatorTable.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/VnxInputQueues.h"
#include "messaging/XmlTcpService.h"

namespace {
// Bound of each wait for a text, so that a stop is seen soon.
constexpr int kPopWaitMs = 200;
}  // namespace

VnxProcessingLoop::VnxProcessingLoop(const VnxProcessingLoopParams& params) : params_(params) {
  if (params_.input == nullptr) params_.input = &VnxInputQueues::Global();
  if (params_.destinators == nullptr) params_.destinators = &DestinatorTable::Global();
}

VnxProcessingLoop::~VnxProcessingLoop() { Stop(); }

int VnxProcessingLoop::Start() {
  if (thread_.joinable() || params_.processor == nullptr) return 0;
  stop_ = false;
  SetVnxNetworkOutput(params_.destinators);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

void VnxProcessingLoop::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  params_.input->WakeAll();
  thread_.join();
}

void VnxProcessingLoop::Run() {
  while (!stop_.load() && ServiceStopFlag.load() == 0) {
    VnxInput from = VnxInput::kEthernet;
    std::string text;
    if (!params_.input->Pop(&from, &text, kPopWaitMs)) continue;
    if (from == VnxInput::kRs485) {
      IXML_Node* message = ImportXMLNode(text.c_str());
      const char* source = message != nullptr ? message->GetAttributeStringRef("source") : nullptr;
      if (params_.destinators->BindRs485(source)) {
        LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 0, "%s connected by rs485", source);
      }
      DeleteXMLNode(message);
    }
    params_.processor->ProcessXMLMessage(text.c_str());
  }
}
