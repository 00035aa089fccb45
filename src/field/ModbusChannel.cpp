/*
 * Sets the coils of a remote device as a Modbus TCP client. UpdateOutputs turns a text of states
 * into a bit mask and builds a write request when the mask changed or a refresh is due;
 * QueueLocked notes the reply to expect and puts the frame into output_. The service thread keeps
 * the link up and moves frames from output_ to the connection, whose receive thread brings replies
 * back through OnReceived to OnReply. mutex_ guards the send and reply state these threads share,
 * where a lastBits_ of -1 means that no written mask is on record.
 */
#include "field/ModbusChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/ImageProcessingCommandQueue.h"
#include "field/ChannelSlot.h"
#include "field/FieldSockets.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/ModbusPendingOutputs.h"

namespace {
ChannelSlot<ModbusChannel> running;

// A configured count of 0 or less becomes 1, so a request covers at least one coil.
int ClampCoils(int count) { return count < 1 ? 1 : count > Modbus::kMaxCoils ? Modbus::kMaxCoils : count; }

// The single-coil requests are diagnostics: their bytes go to the console.
void PrintFrame(const std::string& frame) {
  // Without the cast through uint8_t, a byte such as 0xFF would be sign-extended where char is
  // signed and print as ffffffff.
  for (char byte : frame) printf("%x ", static_cast<unsigned>(static_cast<uint8_t>(byte)));
  printf("\n");
}
}  // namespace

ModbusChannel::ModbusChannel(FieldChannelParams params) : params_(std::move(params)) {}

ModbusChannel::~ModbusChannel() { Stop(); }

void ModbusChannel::Start() {
  if (!stop_.load()) return;
  // The peer's address and port are fixed here until the next Start, whereas UpdateOutputsText
  // reads the settings again on each call.
  peer_ = CommunicationSettings::Global().GetModbus();
  printf("Starting Modbus\n");
  printf("Modbus: %s:%d\n", peer_.ipAddress.c_str(), peer_.port);
  LogEvent(__FILE__, 1, "system", -1, "Modbus", LogTypeEvent, 10, "Starting Modbus service at %s:%d",
           peer_.ipAddress.c_str(), peer_.port);
  FieldClientParams client;
  client.socketType = SOCK_STREAM;
  client.bindAddress = params_.bindAddress;
  client.peerAddress = peer_.ipAddress;
  client.peerPort = peer_.port;
  connection_ = std::make_unique<FieldClientConnection>(client, [this](const std::string& bytes) { OnReceived(bytes); });
  char request[256];
  snprintf(request, sizeof(request), "<VNX source=\"DIASER\" dest=\"%s\" ><ReqConfig/></VNX>",
           params_.deviceName.c_str());
  ImageProcessingCommandQueue::Global().AppendCopy(request);
  printf("\tModbus_ethernet_loop pid=%d\n", static_cast<int>(getpid()));
  // Cleared before the thread starts, because ServiceLoop ends as soon as it sees stop_ set.
  stop_.store(false);
  service_ = std::thread([this] { ServiceLoop(); });
}

void ModbusChannel::Stop() {
  if (stop_.exchange(true)) return;
  printf("Stopping Modbus\n");
  output_.Wake();
  // The service thread uses connection_ without a lock, so it is joined before the connection is
  // destroyed.
  if (service_.joinable()) service_.join();
  connection_.reset();
  LogEvent(__FILE__, 1, "system", -1, "Modbus", LogTypeEvent, 11, "Stopping Modbus service");
}

bool ModbusChannel::Connected() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

// Coil 0 is the lowest bit. A coil takes its state only when statusCode is below 2 and its mask
// character exists and is not '1'; otherwise it takes the failsafe value, so a null mask puts
// every coil there. With 4 coils, states "1010", mask "0100", failsafe 1 and normal logic, coils 0
// and 2 are on by state, coil 1 by failsafe and coil 3 is off, which gives 1 + 2 + 4 = 7.
int ModbusChannel::CoilBits(const ModbusSettings& settings, const char* states, int statusCode,
                            const char* failsafeMask) {
  const int count = ClampCoils(settings.outputsNb);
  const int failsafe = settings.failsafeState != 0 ? 1 : 0;
  const size_t stateLength = states != nullptr ? std::strlen(states) : 0;
  const size_t maskLength = failsafeMask != nullptr ? std::strlen(failsafeMask) : 0;
  int bits = 0;
  for (int i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i);
    int bit = failsafe;
    // A coil without its own state character keeps the failsafe value.
    if (statusCode < 2 && at < maskLength && failsafeMask[at] != '1' && at < stateLength) {
      const char c = states[at];
      bit = settings.inverseLogic ? (c == '0' ? 1 : 0) : (c == '1' ? 1 : 0);
    }
    bits |= bit << i;
  }
  return bits;
}

int ModbusChannel::UpdateOutputs(IXML_Node* element, int statusCode, const char* failsafeMask) {
  // The returned array is freed here. A null element or text still goes on to the update, where
  // the missing states count as failsafe.
  char* text = element != nullptr ? element->GetText() : nullptr;
  int result = UpdateOutputsText(text, statusCode, failsafeMask);
  delete[] text;
  return result;
}

// Returns 0 without a connection, -1 when nothing had to be written, and otherwise the transaction
// counter after the queued request.
int ModbusChannel::UpdateOutputsText(const char* states, int statusCode, const char* failsafeMask) {
  const ModbusSettings settings = CommunicationSettings::Global().GetModbus();
  const int count = ClampCoils(settings.outputsNb);
  int bits = CoilBits(settings, states, statusCode, failsafeMask);
  std::string forced;
  int64_t forcedEndSec = 0;
  const bool hasForced = ModbusPendingOutputs::Global().Get(&forced, &forcedEndSec);
  const int64_t now = Env::Clock().MonotonicNs();

  std::lock_guard<std::mutex> lock(mutex_);
  if (!connected_) return 0;
  if (hasForced && !forced.empty()) {
    // The end time is compared in whole seconds: with an end of 50, forcing still applies at 50.9
    // s and ends at 51 s. While it applies, the forced text replaces the whole mask, and coils
    // beyond its length are off.
    if (now / 1000000000LL > forcedEndSec) {
      if (forcing_) printf("ending force outputs\n");
      forcing_ = false;
    } else {
      forcing_ = true;
      bits = 0;
      for (int i = 0; i < count && static_cast<size_t>(i) < forced.size(); ++i)
        if (forced[static_cast<size_t>(i)] == '1') bits |= 1 << i;
    }
  }
  const int64_t elapsedMs = (now - lastSendNs_) / 1000000LL;
  // An unchanged mask is written again only after the refresh time: with 5 seconds, 5000 ms is
  // still skipped and 5001 ms writes. A sentMarker_ of -1 means nothing was sent since the link
  // came up, so the first update goes out whatever its mask.
  if (bits == lastBits_ && elapsedMs <= static_cast<int64_t>(settings.refreshTime) * 1000 && sentMarker_ != -1)
    return -1;
  if (sentMarker_ == -1) firstSendNs_ = now;
  // Whole seconds since the first send on this link; the first send gives 0, which replaces the
  // -1.
  sentMarker_ = static_cast<int>((now - firstSendNs_) / 1000000000LL);
  lastSendNs_ = now;
  // The reply time-out runs on the link clock, while the refresh above follows Env's clock.
  replyFromNs_ = FieldSockets::LinkNowNs();
  lastBits_ = bits;
  Expected expected;
  expected.function = Modbus::kWriteMultipleCoils;
  expected.address = static_cast<uint16_t>(settings.startingAddress);
  expected.quantity = static_cast<uint16_t>(count);
  return QueueLocked(ModbusWriteMultipleCoils(static_cast<uint16_t>(transaction_), static_cast<uint8_t>(settings.slaveId),
                                              expected.address, count, bits),
                     expected);
}

// The caller holds mutex_ and has built the frame with the current transaction_, so the number is
// noted before it is raised: a frame sent as 7 makes this return 8. One expectation is kept, and a
// further request replaces it.
int ModbusChannel::QueueLocked(const std::string& frame, const Expected& expected) {
  expected_ = expected;
  expected_.transaction = static_cast<uint16_t>(transaction_);
  awaiting_ = true;
  output_.Push(frame);
  return ++transaction_;
}

int ModbusChannel::WriteMultipleCoils(int unitId, int startingAddress, int quantity, int bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The transaction of 0 is overwritten in QueueLocked.
  Expected expected{0, Modbus::kWriteMultipleCoils, static_cast<uint16_t>(startingAddress),
                    static_cast<uint16_t>(ClampCoils(quantity))};
  return QueueLocked(ModbusWriteMultipleCoils(static_cast<uint16_t>(transaction_), static_cast<uint8_t>(unitId),
                                              expected.address, quantity, bits),
                     expected);
}

int ModbusChannel::WriteSingleCoil(int unitId, int address, bool on) {
  printf("Modbus::WriteSingleCoil\n");
  std::lock_guard<std::mutex> lock(mutex_);
  Expected expected{0, Modbus::kWriteSingleCoil, static_cast<uint16_t>(address), 0};
  const std::string frame =
      ModbusWriteSingleCoil(static_cast<uint16_t>(transaction_), static_cast<uint8_t>(unitId), expected.address, on);
  const int counter = QueueLocked(frame, expected);
  PrintFrame(frame);
  return counter;
}

int ModbusChannel::ReadSingleCoil(int unitId, int address) {
  printf("Modbus::ReadSingleCoil\n");
  std::lock_guard<std::mutex> lock(mutex_);
  Expected expected{0, Modbus::kReadCoils, static_cast<uint16_t>(address), 1};
  const std::string frame =
      ModbusReadSingleCoil(static_cast<uint16_t>(transaction_), static_cast<uint8_t>(unitId), expected.address);
  const int counter = QueueLocked(frame, expected);
  PrintFrame(frame);
  return counter;
}

void ModbusChannel::OnReceived(const std::string& bytes) {
  // Feed calls back into code that locks mutex_, so the mutex must not be held here.
  assembler_.Feed(
      bytes, [this](const std::string& frame) { OnReply(frame); },
      [this](const std::string& garbage) {
        ++refused_;
        LogEvent(__FILE__, 1, "system", -1, "Modbus", LogTypeError, 0, "Malformed Modbus reply of %d bytes dropped",
                 static_cast<int>(garbage.size()));
        std::lock_guard<std::mutex> lock(mutex_);
        lastBits_ = -1;
      });
}

void ModbusChannel::OnReply(const std::string& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  // In a Modbus TCP frame the transaction fills bytes 0 and 1 and the function is byte 7, so at
  // least 8 bytes are needed. A write reply echoes the address at 8 and the quantity or value at
  // 10, which makes 12 bytes.
  const uint16_t transaction = ModbusField16(frame, 0);
  const uint8_t function = static_cast<uint8_t>(frame[7]);
  bool matches = awaiting_ && transaction == expected_.transaction && function == expected_.function;
  if (matches && function == Modbus::kWriteMultipleCoils)
    matches = frame.size() == 12 && ModbusField16(frame, 8) == expected_.address &&
              ModbusField16(frame, 10) == expected_.quantity;
  if (matches && function == Modbus::kWriteSingleCoil) matches = frame.size() == 12 && ModbusField16(frame, 8) == expected_.address;
  if (matches) {
    // A repeated copy of the same reply is refused from now on, since nothing is awaited.
    awaiting_ = false;
    ++accepted_;
    return;
  }
  ++refused_;
  // The peer did not confirm what was written: the next update writes again.
  lastBits_ = -1;
  // An exception reply carries the function with its top bit set, such as 0x8F for 0x0F, so it
  // fails the match above and the log masks the bit off. It still answers the request and ends the
  // wait; after another mismatch the reply time-out keeps running.
  if (function & Modbus::kExceptionBit) {
    if (transaction == expected_.transaction) awaiting_ = false;
    LogEvent(__FILE__, 1, "system", -1, "Modbus", LogTypeError, 0, "Modbus exception %d for function 0x%02X",
             frame.size() > 8 ? static_cast<uint8_t>(frame[8]) : -1, function & 0x7F);
  } else {
    LogEvent(__FILE__, 1, "system", -1, "Modbus", LogTypeError, 0,
             "Unexpected Modbus reply (transaction %u, function 0x%02X)", transaction, function);
  }
}

void ModbusChannel::ServiceLoop() {
  while (!stop_.load()) {
    if (!connection_->Connected()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Marked as down first, so that UpdateOutputsText returns 0 instead of queueing frames
        // during the reconnect.
        sentMarker_ = -1;
        connected_ = false;
      }
      // An open socket here belongs to a lost link. Close joins its receive thread, which must be
      // gone before assembler_ is cleared below. The first attempt after Start has no socket and
      // skips the wait.
      if (connection_->HasSocket()) {
        connection_->Close();
        if (!FieldSockets::SleepUntil(Env::Clock().MonotonicNs() + kReconnectWaitNs, stop_)) break;
      }
      ++attempts_;
      assembler_.Clear();  // before the new receive thread starts
      if (!connection_->Connect()) {
        FieldSockets::SleepUntil(Env::Clock().MonotonicNs() + kReconnectWaitNs, stop_);
        continue;
      }
      printf("Modbus connected\n");
      std::lock_guard<std::mutex> lock(mutex_);
      lastSendNs_ = Env::Clock().MonotonicNs();
      replyFromNs_ = FieldSockets::LinkNowNs();
      sentMarker_ = -1;
      lastBits_ = -1;
      connected_ = true;
      awaiting_ = false;
      // Frames queued while the link was down are dropped, so the peer does not receive outdated
      // coil states.
      output_.Clear();
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (awaiting_ && FieldSockets::LinkNowNs() - replyFromNs_ > kReplyTimeoutNs) {
        // Drop only marks the link as given up; the next turn finds it unconnected, closes the
        // socket, waits and reconnects.
        connection_->Drop();
        sentMarker_ = -1;
        awaiting_ = false;
        connected_ = false;
        continue;
      }
    }
    std::string frame;
    // The wait of 1 ms keeps the checks above running often. Once one frame is there, the rest of
    // the queue is moved along in order.
    if (output_.PopWait(&frame, 1)) {
      connection_->Queue(frame);
      for (std::string& more : output_.TakeAll()) connection_->Queue(more);
    }
  }
  // Close joins the receive thread, which may be waiting for mutex_ in OnReply, so it runs before
  // the mutex is taken.
  connection_->Close();
  std::lock_guard<std::mutex> lock(mutex_);
  connected_ = false;
}

void StartModbusServerThread(const FieldChannelParams& params) { running.Start(params); }
void StopModbusServerThread() { running.Stop(); }
ModbusChannel* RunningModbusChannel() { return running.Get(); }
