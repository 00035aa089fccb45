/*
 * Decides when an output frame is sent, repeated or given up. UpdateOutputsText queues a frame for
 * changed or stale outputs, OnReceived clears the pending flags, and CheckAcknowledgement, called
 * regularly by the service thread, acts on flags still set after the limit. ResetLink must report
 * a connection before updates are accepted.
 */
#include "field/DiaserBState.h"

#include "field/DiaserFrame.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"

namespace {
char HexDigit(int value) { return "0123456789ABCDEF"[value & 0xF]; }
}  // namespace

// Digit 0 is the status, and digits 1 to 8 hold the outputs with the highest first. Text "10001"
// sets outputs 0 and 4, which are bit 0 of the last two digits, giving "000000011".
std::string DiaserBState::OutputsText(const char* text, int statusCode) {
  if (statusCode < 0) statusCode = 0;
  if (statusCode > 15) statusCode = 15;
  int digits[9] = {statusCode, 0, 0, 0, 0, 0, 0, 0, 0};
  if (statusCode == 0 && text != nullptr)
    for (int i = 0; i < 32 && text[i] != '\0'; ++i)
      if (text[i] == '1') digits[8 - i / 4] += 1 << (i % 4);
  std::string out;
  for (int digit : digits) out += HexDigit(digit);
  return out;
}

std::string DiaserBState::OutputFrame(const std::string& outputsText) { return BuildDiaserFrame("Cj09" + outputsText); }

void DiaserBState::UpdateOutputs(IXML_Node* element, int statusCode, int /*extra*/) {
  char* text = element != nullptr ? element->GetText() : nullptr;
  UpdateOutputsText(text, statusCode);
  delete[] text;
}

void DiaserBState::UpdateOutputsText(const char* text, int statusCode) {
  std::string outputs = OutputsText(text, statusCode);
  const int64_t now = Env::Clock().MonotonicNs();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!connected_) return;
  // ResetLink empties lastOutputs_, so the first update on a new link differs from it and is sent
  // without waiting for the 5 s pace.
  if (outputs == lastOutputs_ && now - lastSendNs_ < kResendNs) return;
  lastOutputs_ = outputs;
  awaiting_ = true;
  QueueLocked(now);
}

// The caller holds mutex_. Each call restarts the acknowledgement time, so a repeat gets its own
// full 30 ms.
void DiaserBState::QueueLocked(int64_t nowNs) {
  lastSendNs_ = nowNs;
  ackFromNs_ = Env::KernelClock().MonotonicNs();
  ++framesQueued_;
  output_.Push(OutputFrame(lastOutputs_));
}

void DiaserBState::OnReceived(const std::string& block) {
  if (block.size() < 3 || block[1] != 'C' || block[2] != '!') return;
  std::lock_guard<std::mutex> lock(mutex_);
  awaiting_ = false;
  repeated_ = false;
}

bool DiaserBState::CheckAcknowledgement(int64_t nowNs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The acknowledgement is the peer's answer: awaited on the kernel's clock, as the link's socket waits.
  if (Env::KernelClock().MonotonicNs() - ackFromNs_ <= kAckNs) return true;
  // First expiry: awaiting_ gives way to repeated_ and the last outputs are queued again. If that
  // also expires, the branch below marks the link down, and updates are dropped until
  // ResetLink(true).
  if (awaiting_) {
    awaiting_ = false;
    repeated_ = true;
    QueueLocked(nowNs);
    return true;
  }
  if (repeated_) {
    repeated_ = false;
    connected_ = false;
    return false;
  }
  return true;
}

void DiaserBState::ResetLink(bool connected) {
  std::lock_guard<std::mutex> lock(mutex_);
  connected_ = connected;
  awaiting_ = repeated_ = false;
  lastOutputs_.clear();
  output_.Clear();
}

void DiaserBState::SetConnected(bool connected) {
  std::lock_guard<std::mutex> lock(mutex_);
  connected_ = connected;
}

int DiaserBState::FramesQueued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return framesQueued_;
}

bool DiaserBState::Awaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return awaiting_ || repeated_;
}

bool DiaserBState::Connected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}
