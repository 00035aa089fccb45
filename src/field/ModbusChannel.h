// The Modbus TCP coil client: turns output states into coil bits (failsafe mask, inverse logic, forced outputs)
// and writes them with Write Multiple Coils when they change and at the refresh period otherwise. A request
// without its reply within 1 s drops the link; reconnection waits 1 s after closing and after each failed
// attempt, on Env::Clock()'s monotonic clock. Settings come from CommunicationSettings at each update (peer
// address and port at start), forced outputs from ModbusPendingOutputs.
// UpdateOutputs and the queuing operations take only the channel mutex and are safe from any thread; Start and
// Stop belong to one controlling thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/CommunicationSettings.h"
#include "field/FieldChannelParams.h"
#include "field/FieldClientConnection.h"
#include "field/FrameQueue.h"
#include "field/ModbusFrames.h"

class IXML_Node;

class ModbusChannel {
 public:
  static constexpr int64_t kReplyTimeoutNs = 1000LL * 1000000LL;
  static constexpr int64_t kReconnectWaitNs = 1000LL * 1000000LL;

  // params: bind address and device name; the peer comes from the communication settings.
  explicit ModbusChannel(FieldChannelParams params);
  ~ModbusChannel();
  ModbusChannel(const ModbusChannel&) = delete;
  ModbusChannel& operator=(const ModbusChannel&) = delete;

  void Start();
  void Stop();

  // The element's text has one state character per coil; statusCode 2 or more puts every coil in failsafe;
  // failsafeMask character i '1' puts coil i in failsafe. Returns the transaction counter when a frame was
  // queued, -1 when nothing had to be sent, 0 while not connected.
  int UpdateOutputs(IXML_Node* element, int statusCode, const char* failsafeMask);
  int UpdateOutputsText(const char* states, int statusCode, const char* failsafeMask);
  // Coil bits for the settings (pure): bit i is coil i.
  static int CoilBits(const ModbusSettings& settings, const char* states, int statusCode, const char* failsafeMask);

  // Each queues one request and returns the transaction counter after its increment.
  int WriteMultipleCoils(int unitId, int startingAddress, int quantity, int bits);
  int WriteSingleCoil(int unitId, int address, bool on);
  int ReadSingleCoil(int unitId, int address);

  bool Connected();
  int ConnectAttempts() const { return attempts_.load(); }
  // Replies accepted and replies refused (exceptions, mismatches, malformed frames) since start.
  int RepliesAccepted() const { return accepted_.load(); }
  int RepliesRefused() const { return refused_.load(); }

 private:
  struct Expected {
    uint16_t transaction = 0;
    uint8_t function = 0;
    uint16_t address = 0;
    uint16_t quantity = 0;
  };
  void ServiceLoop();
  void OnReceived(const std::string& bytes);
  void OnReply(const std::string& frame);
  int QueueLocked(const std::string& frame, const Expected& expected);
  int CoilCount();

  FieldChannelParams params_;
  ModbusSettings peer_;
  std::mutex mutex_;
  int64_t lastSendNs_ = 0;
  int64_t replyFromNs_ = 0;  // the same instant on the link's clock, from which a reply is awaited
  int64_t firstSendNs_ = 0;
  int sentMarker_ = -1;  // -1 until the first frame on a connection, then seconds since it
  bool awaiting_ = false;
  bool connected_ = false;
  int transaction_ = 0;
  int lastBits_ = -1;
  bool forcing_ = false;
  Expected expected_;
  ModbusFrameAssembler assembler_;
  FrameQueue output_;
  std::unique_ptr<FieldClientConnection> connection_;
  std::atomic<bool> stop_{true};
  std::atomic<int> attempts_{0};
  std::atomic<int> accepted_{0};
  std::atomic<int> refused_{0};
  std::thread service_;
};

// The process's one Modbus channel; nothing in the application calls these.
void StartModbusServerThread(const FieldChannelParams& params);
void StopModbusServerThread();
ModbusChannel* RunningModbusChannel();
