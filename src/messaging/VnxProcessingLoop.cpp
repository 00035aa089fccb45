#include "messaging/VnxProcessingLoop.h"

#include <deque>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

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

// Who sent a taken text: its connection (there while the table holds it), the RS485 link or multicast.
VnxSender SenderOf(const VnxInputQueues::Taken& taken, DestinatorTable* table) {
  VnxSender sender;
  switch (taken.input) {
    case VnxInput::kRs485:
      sender.key = "RS485";
      break;
    case VnxInput::kMulticast:
      sender.key = "multicast";
      break;
    case VnxInput::kEthernet: {
      const uint64_t id = taken.sender;
      sender.key = "connection " + std::to_string(id);
      sender.present = [table, id] { return table->HasConnection(id); };
      break;
    }
  }
  return sender;
}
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
  struct UnderWay {
    VnxInputQueues::Taken taken;
    std::unique_ptr<CoreMessageProcessor::Message> message;
  };
  std::deque<UnderWay> underWay;  // in turn, next first
  size_t items = 0;
  // Asked only for a sender that has gone: whether an answer to that name still reaches a client.
  const CoreMessageProcessor::ReplyReach reaches = [this](const char* dest) {
    return params_.destinators->Reaches(dest);
  };
  while (!stop_.load() && ServiceStopFlag.load() == 0) {
    // One more sender's message begins while there is room; the thread waits only when nothing is under way.
    VnxInputQueues::Taken taken;
    if (items < kMaxItemsUnderWay && params_.input->Take(&taken, underWay.empty() ? kPopWaitMs : 0)) {
      if (taken.input == VnxInput::kRs485) BindRs485(taken.text);
      int result = 0;
      std::unique_ptr<CoreMessageProcessor::Message> message =
          params_.processor->Begin(std::move(taken.text), &result, SenderOf(taken, params_.destinators));
      if (message != nullptr) {
        items += CoreMessageProcessor::Items(*message);
        underWay.push_back(UnderWay{std::move(taken), std::move(message)});
      } else {
        params_.input->Done(taken);
      }
    }
    if (underWay.empty()) continue;
    UnderWay current = std::move(underWay.front());
    underWay.pop_front();
    // Judged as each command runs: the client may have come back under its name, or its name gone meanwhile.
    const bool ended = current.taken.senderEnded || params_.input->Ended(current.taken.sender);
    if (params_.processor->RunNext(*current.message, ended ? reaches : nullptr)) {
      underWay.push_back(std::move(current));
    } else {
      items -= CoreMessageProcessor::Items(*current.message);
      params_.input->Done(current.taken);
    }
  }
  for (UnderWay& left : underWay) params_.input->Done(left.taken);
}

void VnxProcessingLoop::BindRs485(const std::string& text) {
  IXML_Node* message = ImportXMLNode(text.c_str());
  const char* source = message != nullptr ? message->GetAttributeStringRef("source") : nullptr;
  if (params_.destinators->BindRs485(source)) {
    LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 0, "%s connected by rs485", source);
  }
  DeleteXMLNode(message);
}
