// The Diaser output-state client: reports up to 32 binary outputs to a Diaser peer over connected UDP whenever
// they change (and at most every 5 s while unchanged), repeats an unacknowledged frame once after 30 ms and
// reconnects, after a 15 s wait, when the repeat is not acknowledged either. All times run on Env::Clock()'s
// monotonic clock. Start and Stop belong to one controlling thread; State() is safe from any thread.
#pragma once
#include <atomic>
#include <thread>

#include "field/DiaserBState.h"
#include "field/FieldChannelParams.h"
#include "field/FieldClientConnection.h"

class DiaserBChannel {
 public:
  static constexpr int64_t kReconnectWaitNs = 15LL * 1000000000LL;

  // params.peerAddress and params.port name the peer; params.bindAddress the local address.
  explicit DiaserBChannel(FieldChannelParams params);
  ~DiaserBChannel();
  DiaserBChannel(const DiaserBChannel&) = delete;
  DiaserBChannel& operator=(const DiaserBChannel&) = delete;

  void Start();
  // Sets the stop flag and joins the service thread, which closes the link.
  void Stop();
  DiaserBState& State() { return state_; }
  // Connection attempts so far, and the local port of the current socket (0 without one).
  int ConnectAttempts() const { return attempts_.load(); }
  int LocalPort() const { return connection_.LocalPort(); }

 private:
  void ServiceLoop();

  FieldChannelParams params_;
  DiaserBState state_;
  FieldClientConnection connection_;
  std::atomic<bool> stop_{true};
  std::atomic<int> attempts_{0};
  std::thread service_;
};

void StartDiaserBServerThread(const FieldChannelParams& params);
void StopDiaserBServerThread();
DiaserBChannel* RunningDiaserBChannel();
