/*
 * Runs a station's life cycle and routes each received block to its answer. Start registers for
 * configuration messages, requests the configuration and opens the server; from then on blocks
 * arrive through the server's callback in ProcessFrame, while configurations arrive through
 * OnVnxMessage. The derived class supplies only the 'M' answers and the handling of lanes.
 */
#include "field/DiaserStationChannel.h"

#include <cstdio>
#include <unistd.h>

#include "core/ImageProcessingCommandQueue.h"
#include "field/DiaserFrame.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/SendVnxMessage.h"

namespace {
FieldServerParams ServerParams(const FieldChannelParams& params, const DiaserStationTexts& texts) {
  FieldServerParams server;
  server.bindAddress = params.bindAddress;
  server.port = params.port;
  server.idleTimeoutSec = params.idleTimeoutSec;
  server.stateSource = params.deviceName;
  server.module = texts.module;
  server.socketLabel = std::string(texts.loopName) + "_sock";
  server.connectionLabel = texts.loopName;
  server.timeoutText = std::string("timeout on ") + texts.commName;
  server.removingText = std::string("removing ") + texts.commName;
  return server;
}
}  // namespace

DiaserStationChannel::DiaserStationChannel(FieldChannelParams params, const DiaserStationTexts& texts)
    : params_(params),
      texts_(texts),
      general_(DiaserIdentity{texts.stationText, params.deviceName, params.softwareVersion}),
      server_(ServerParams(params, texts), [this](const std::string& block) { return ProcessFrame(block); }) {}

DiaserStationChannel::~DiaserStationChannel() { Stop(); }

void DiaserStationChannel::Start() {
  // A second Start without a Stop does nothing. The flag is a plain bool, which is why one thread
  // has to control both calls.
  if (running_) return;
  running_ = true;
  LogEvent(__FILE__, 1, "system", -1, texts_.module, LogTypeEvent, 10, "Starting %s service at %s:%d",
           texts_.module, params_.bindAddress.c_str(), params_.port);
  // Registration precedes the request below, so that its answer finds a consumer.
  RegisterVnxMessageConsumer("Config", this);
  RegisterVnxMessageConsumer("Mask", this);
  char request[256];
  snprintf(request, sizeof(request), "<VNX source=\"%s\" dest=\"%s\" ><ReqConfig/></VNX>", texts_.requestSource,
           params_.deviceName.c_str());
  ImageProcessingCommandQueue::Global().AppendCopy(request);
  printf("\t%s_ethernet_loop pid=%d\n", texts_.loopName, static_cast<int>(getpid()));
  printf("\t%s_process_message_loop pid=%d\n", texts_.loopName, static_cast<int>(getpid()));
  server_.Start();
}

void DiaserStationChannel::Stop() {
  if (!running_) return;
  running_ = false;
  LogEvent(__FILE__, 1, "system", -1, texts_.module, LogTypeEvent, 11, "Stopping %s service", texts_.module);
  // Configuration messages are cut off first, then the server; after both, a later Start can
  // register and listen again.
  UnregisterVnxMessageConsumer(this);
  server_.Stop();
}

void DiaserStationChannel::OnVnxMessage(const char* /*kind*/, const char* /*dest*/, IXML_Node* element) {
  // Both registered kinds are treated alike: what counts is a "Lanes" child, and other messages
  // are dropped.
  if (element != nullptr && element->GetChildByName("Lanes") != nullptr) OnConfiguration(element);
}

std::string DiaserStationChannel::ProcessFrame(const std::string& block) {
  std::string body;
  std::string error = CheckDiaserRequest(block, &body);
  // Errors are framed like normal answers, so each block gets exactly one frame back.
  if (!error.empty()) return BuildDiaserFrame(error);
  if (body[0] == '*') return BuildDiaserFrame(general_.Answer(block, body));
  // Only class 'M' can get here, as the check above lets through just '*' and 'M'.
  return BuildDiaserFrame(StationAnswer(body));
}
