/*
 * Runs the client side of the output-state link on one service thread. Callers put new outputs
 * into state_, which queues frames; ServiceLoop moves them to connection_, and received blocks
 * come back to state_ through the callback as acknowledgements. The same loop connects, checks for
 * overdue acknowledgements and reconnects.
 */
#include "field/DiaserBChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "core/ImageProcessingCommandQueue.h"
#include "field/ChannelSlot.h"
#include "field/FieldSockets.h"
#include "foundation/Env.h"
#include "foundation/LogEvent.h"

namespace {
ChannelSlot<DiaserBChannel> running;

FieldClientParams ClientParams(const FieldChannelParams& params) {
  FieldClientParams client;
  client.socketType = SOCK_DGRAM;
  client.bindAddress = params.bindAddress;
  client.peerAddress = params.peerAddress;
  client.peerPort = params.port;
  return client;
}
}  // namespace

// The callback uses state_, which is declared before connection_ and therefore outlives it.
DiaserBChannel::DiaserBChannel(FieldChannelParams params)
    : params_(params),
      connection_(ClientParams(params), [this](const std::string& block) { state_.OnReceived(block); }) {}

DiaserBChannel::~DiaserBChannel() { Stop(); }

void DiaserBChannel::Start() {
  // stop_ is true while the channel is not running, so a second Start does nothing.
  if (!stop_.load()) return;
  stop_.store(false);
  LogEvent(__FILE__, 1, "system", -1, "DiaserB", LogTypeEvent, 10, "Starting DiaserB service at %s:%d",
           params_.peerAddress.c_str(), params_.port);
  char request[256];
  snprintf(request, sizeof(request), "<VNX source=\"DIASER\" dest=\"%s\" ><ReqConfig/></VNX>",
           params_.deviceName.c_str());
  ImageProcessingCommandQueue::Global().AppendCopy(request);
  printf("\tdiaserB_ethernet_loop pid=%d\n", static_cast<int>(getpid()));
  service_ = std::thread([this] { ServiceLoop(); });
}

void DiaserBChannel::Stop() {
  // The exchange lets only the first call join, so the destructor may follow an explicit Stop.
  if (stop_.exchange(true)) return;
  state_.Output().Wake();
  if (service_.joinable()) service_.join();
  LogEvent(__FILE__, 1, "system", -1, "DiaserB", LogTypeEvent, 11, "Stopping DiaserB service");
}

void DiaserBChannel::ServiceLoop() {
  while (!stop_.load()) {
    if (!connection_.Connected()) {
      state_.SetConnected(false);
      // A socket left from an earlier attempt means this is a reconnection, which has to wait; the
      // first connection is tried at once.
      if (connection_.HasSocket()) {
        printf("waiting 15 sec\n");
        if (!FieldSockets::SleepUntil(Env::Clock().MonotonicNs() + kReconnectWaitNs, stop_)) break;
      }
      printf("connecting to %s:%d\n", params_.peerAddress.c_str(), params_.port);
      ++attempts_;
      bool connected = connection_.Connect();
      // Clears frames and flags of the previous link, so an old pending acknowledgement cannot
      // bring down the new one.
      state_.ResetLink(connected);
      // A refused attempt is retried after one poll slice, not in a busy loop.
      if (!connected) {
        std::string ignored;
        state_.Output().PopWait(&ignored, FieldSockets::kPollSliceMs);
      }
      continue;
    }
    if (!state_.CheckAcknowledgement(Env::Clock().MonotonicNs())) {
      connection_.Drop();
      continue;
    }
    std::string frame;
    // The short wait brings the loop back to CheckAcknowledgement often enough for its 30 ms
    // limit, even when no frame is queued.
    if (state_.Output().PopWait(&frame, 1)) {
      connection_.Queue(frame);
      for (std::string& more : state_.Output().TakeAll()) connection_.Queue(more);
    }
  }
  connection_.Close();
  state_.SetConnected(false);
}

void StartDiaserBServerThread(const FieldChannelParams& params) { running.Start(params); }
void StopDiaserBServerThread() { running.Stop(); }
DiaserBChannel* RunningDiaserBChannel() { return running.Get(); }
