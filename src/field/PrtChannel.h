// The PRT service: answers two-byte UDP requests ("GI" identity, "GO" lane data, "GS" state) with a CRC-16,
// on one thread woken by the kernel's signal-driven input on its socket. Each wake-up drains every waiting
// datagram. Start and Stop belong to one controlling thread; State() is safe from any thread.
#pragma once
#include <atomic>
#include <string>
#include <thread>

#include "field/FieldChannelParams.h"
#include "field/PrtState.h"
#include "messaging/IVnxMessageConsumer.h"

class PrtChannel : public IVnxMessageConsumer {
 public:
  static constexpr size_t kDatagramSize = 512;
  // Longest options text of the identity answer.
  static constexpr size_t kMaxOptions = 255;

  explicit PrtChannel(FieldChannelParams params);
  ~PrtChannel() override;
  PrtChannel(const PrtChannel&) = delete;
  PrtChannel& operator=(const PrtChannel&) = delete;

  // Binds the socket (false when it cannot), wires its signal and starts the service thread.
  bool Start();
  // Sets the stop flag, wakes the thread, joins it and closes the socket.
  void Stop();
  int BoundPort() const { return boundPort_; }
  PrtState& State() { return state_; }
  void OnVnxMessage(const char* kind, const char* dest, IXML_Node* element) override;

  // The answer to one request, "" when it gets none.
  std::string Answer(const std::string& request);
  // "GI" and the identity texts (without the CRC).
  std::string IdentityText();

 private:
  void ServiceLoop();
  void Drain();

  FieldChannelParams params_;
  PrtState state_;
  int fd_ = -1;
  int wakeFd_ = -1;
  int boundPort_ = 0;
  std::atomic<bool> stop_{true};
  std::thread service_;
};

bool StartPrtServerThread(const FieldChannelParams& params);
void StopPrtServerThread();
PrtChannel* RunningPrtChannel();
