// Output states of the Diaser output-state client: the last 9-character outputs text sent, its send time and
// acknowledgement flags, and the bounded queue of frames waiting for the link. Every member takes the state's
// mutex; the caller of UpdateOutputs, the service thread and the receive thread share it.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "field/FrameQueue.h"

class IXML_Node;

class DiaserBState {
 public:
  // A frame is re-sent unchanged at most this often while the outputs stay the same.
  static constexpr int64_t kResendNs = 5000LL * 1000000LL;
  // Time a frame waits for its acknowledgement before it is repeated, and the repeat before the link is given up.
  static constexpr int64_t kAckNs = 30LL * 1000000LL;

  // The element's text: character i '1' sets output i (at most 32); statusCode 0 to 15 (clamped) is sent as the
  // first digit, and a non-zero code sends every output as 0. Nothing while the link is down.
  void UpdateOutputs(IXML_Node* element, int statusCode, int extra);
  void UpdateOutputsText(const char* text, int statusCode);
  // The 9 characters of a frame for those inputs: status digit and 8 hex digits of the outputs.
  static std::string OutputsText(const char* text, int statusCode);
  // "\x02Cj09" outputs "\x03" BCC.
  static std::string OutputFrame(const std::string& outputsText);

  // Receive side: a block whose bytes 1 and 2 are "C!" acknowledges the last frame.
  void OnReceived(const std::string& block);
  // Service side, once per pass: repeats an unacknowledged frame once; false when the repeat went
  // unacknowledged too and the link must be given up. nowNs (clock of Env) stamps a repeat for the re-send pace;
  // the acknowledgement itself is awaited on the kernel's clock.
  bool CheckAcknowledgement(int64_t nowNs);
  // After a (re)connection attempt: the link state, no pending acknowledgement, no last text, no queued frame.
  void ResetLink(bool connected);
  void SetConnected(bool connected);
  FrameQueue& Output() { return output_; }
  // Frames queued since creation (first sends and repeats).
  int FramesQueued();
  bool Awaiting();
  bool Connected();

 private:
  void QueueLocked(int64_t nowNs);

  std::mutex mutex_;
  int64_t lastSendNs_ = 0;
  int64_t ackFromNs_ = 0;  // the same send on the kernel's clock, from which its acknowledgement is awaited
  std::string lastOutputs_;
  bool awaiting_ = false;
  bool repeated_ = false;
  bool connected_ = false;
  int framesQueued_ = 0;
  FrameQueue output_;
};
