/*
 * Keeps single settings in atomics, so threads read them without waiting for a lock. The Modbus
 * record and the name of the asking client are too large for that and are copied under the mutex.
 * Requests and marks are flags that one thread sets and another takes, which clears them.
 */
#include "core/CommunicationSettings.h"

#include "foundation/LogClientScope.h"

CommunicationSettings& CommunicationSettings::Global() {
  static CommunicationSettings* settings = new CommunicationSettings();  // never destroyed: read by late threads
  return *settings;
}

ModbusSettings CommunicationSettings::GetModbus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return modbus_;
}

void CommunicationSettings::SetModbus(const ModbusSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  modbus_ = settings;
  if (modbus_.ipAddress.size() > kMaxModbusAddressLength) modbus_.ipAddress.resize(kMaxModbusAddressLength);
}

bool CommunicationSettings::IsChannelEnabled(FieldChannel channel) const {
  return channels_[static_cast<int>(channel)].load();
}

void CommunicationSettings::SetChannelEnabled(FieldChannel channel, bool on) {
  channels_[static_cast<int>(channel)].store(on);
}

void CommunicationSettings::RequestProtocolsRefresh() {
  {
    // The client is stored before the flag is raised, so whoever takes the flag finds a client for
    // it.
    std::lock_guard<std::mutex> lock(mutex_);
    refreshAskedBy_ = LogClientScope::Current();
  }
  protocolsRefresh_.store(true);
}

bool CommunicationSettings::TakeProtocolsRefresh(std::string* askedBy) {
  // exchange reads and clears in one step: two requests before a take give one true.
  if (!protocolsRefresh_.exchange(false)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (askedBy != nullptr) *askedBy = refreshAskedBy_;
  return true;
}

void CommunicationSettings::MarkChanged(CommChange change) { changes_[static_cast<int>(change)].store(true); }

bool CommunicationSettings::TakeChanged(CommChange change) {
  return changes_[static_cast<int>(change)].exchange(false);
}

void CommunicationSettings::Reset() {
  port_ = kDefaultXmlPort;
  enableVexoXml_ = false;
  xmlRatePeriodMin_ = 5;
  xmlRateMaxMsg_ = 3000;
  httpRatePeriodMin_ = 5;
  httpRateMaxMsg_ = 3000;
  httpQueueMaxMsg_ = 500;
  httpPort_ = kDefaultHttpPort;
  rs485Master_ = 0;
  for (auto& channel : channels_) channel = false;
  for (auto& change : changes_) change = false;
  protocolsRefresh_ = false;
  SetModbus(ModbusSettings());
}
