// The process-wide record of the communication settings: XML-over-TCP port and switch, message-rate and queue
// limits, the HTTP port, the Modbus and field-protocol switches, and the marks that ask for a service restart.
// The "communication" configuration module writes it; the messaging, HTTP and field layers read it from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

// Field-protocol channels that the settings switch on or off, and the per-setting change flags that go with
// the protocols refresh.
enum class FieldChannel { kDiaserA = 0, kDiaserB = 1, kDiaserC = 2, kModbus = 3, kPrt = 4 };
enum class CommChange { kXmlPort = 0, kDiaserA = 1, kDiaserB = 2, kDiaserC = 3, kPrt = 4 };

struct ModbusSettings {
  std::string ipAddress = "192.168.123.100";
  int port = 502;
  bool inverseLogic = false;
  int failsafeState = 1;
  int refreshTime = 5;
  int slaveId = 1;
  int outputsNb = 4;
  int startingAddress = 0;
};

class CommunicationSettings {
 public:
  static constexpr int kDefaultXmlPort = 20800;
  static constexpr int kDefaultHttpPort = 80;
  // Longest Modbus peer address text.
  static constexpr size_t kMaxModbusAddressLength = 31;

  // The one record of the process.
  static CommunicationSettings& Global();

  CommunicationSettings() = default;
  CommunicationSettings(const CommunicationSettings&) = delete;
  CommunicationSettings& operator=(const CommunicationSettings&) = delete;

  // XML-over-TCP service ("port", "EnableVexoXML"): off on port 20800 unless configured.
  int GetPort() const { return port_.load(); }
  void SetPort(int port) { port_.store(port); }
  bool GetEnableVexoXML() const { return enableVexoXml_.load(); }
  void SetEnableVexoXML(bool on) { enableVexoXml_.store(on); }

  // Overload checks of each XML-over-TCP connection and of the HTTP side, read at each check.
  int GetXMLRatePeriodMin() const { return xmlRatePeriodMin_.load(); }
  void SetXMLRatePeriodMin(int minutes) { xmlRatePeriodMin_.store(minutes); }
  int GetXMLRateMaxMsg() const { return xmlRateMaxMsg_.load(); }
  void SetXMLRateMaxMsg(int count) { xmlRateMaxMsg_.store(count); }
  int GetHTTPRatePeriodMin() const { return httpRatePeriodMin_.load(); }
  void SetHTTPRatePeriodMin(int minutes) { httpRatePeriodMin_.store(minutes); }
  int GetHTTPRateMaxMsg() const { return httpRateMaxMsg_.load(); }
  void SetHTTPRateMaxMsg(int count) { httpRateMaxMsg_.store(count); }
  // Queue limit of each HTTP subscriber.
  int GetHTTPNbQueueMaxMsg() const { return httpQueueMaxMsg_.load(); }
  void SetHTTPNbQueueMaxMsg(int count) { httpQueueMaxMsg_.store(count); }

  // Port of the HTTP entry ("http_port"); a change acts after the next start.
  int GetHttpPort() const { return httpPort_.load(); }
  void SetHttpPort(int port) { httpPort_.store(port); }

  ModbusSettings GetModbus() const;
  void SetModbus(const ModbusSettings& settings);
  int GetRs485Master() const { return rs485Master_.load(); }
  void SetRs485Master(int value) { rs485Master_.store(value); }
  bool IsChannelEnabled(FieldChannel channel) const;
  void SetChannelEnabled(FieldChannel channel, bool on);

  // CommProtocolsRefresh: set when the XML-over-TCP or field services must restart; the main loop takes it. The
  // asking thread's log client (LogClientScope) is kept: what the refresh prints for it is that client's line.
  void RequestProtocolsRefresh();
  // True once per request (the flag is cleared); askedBy (may be null) gets the client of the last request.
  bool TakeProtocolsRefresh(std::string* askedBy = nullptr);
  bool IsProtocolsRefreshRequested() const { return protocolsRefresh_.load(); }
  void MarkChanged(CommChange change);
  // True once per mark (the mark is cleared).
  bool TakeChanged(CommChange change);

  // Back to the start values (tests and a reset of the settings).
  void Reset();

 private:
  std::atomic<int> port_{kDefaultXmlPort};
  std::atomic<bool> enableVexoXml_{false};
  std::atomic<int> xmlRatePeriodMin_{5};
  std::atomic<int> xmlRateMaxMsg_{3000};
  std::atomic<int> httpRatePeriodMin_{5};
  std::atomic<int> httpRateMaxMsg_{3000};
  std::atomic<int> httpQueueMaxMsg_{500};
  std::atomic<int> httpPort_{kDefaultHttpPort};
  std::atomic<int> rs485Master_{0};
  std::atomic<bool> channels_[5] = {};
  std::atomic<bool> protocolsRefresh_{false};
  std::string refreshAskedBy_;  // under mutex_
  std::atomic<bool> changes_[5] = {};
  mutable std::mutex mutex_;  // guards modbus_ and refreshAskedBy_
  ModbusSettings modbus_;
};
