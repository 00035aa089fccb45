/*
 * Passes each question of the messaging layer straight to the communication settings, the
 * configuration functions or the configuration manager, keeping no copy of what they answer.
 */
#include "messaging/CoreVnxConfiguration.h"

#include "core/CommunicationSettings.h"
#include "core/ConfigManager.h"

bool CoreVnxConfiguration::IsVexoXmlEnabled() { return CommunicationSettings::Global().GetEnableVexoXML(); }

int CoreVnxConfiguration::GetXmlPort() { return CommunicationSettings::Global().GetPort(); }

int CoreVnxConfiguration::GetXmlRatePeriodMin() { return CommunicationSettings::Global().GetXMLRatePeriodMin(); }

int CoreVnxConfiguration::GetXmlRateMaxMsg() { return CommunicationSettings::Global().GetXMLRateMaxMsg(); }

bool CoreVnxConfiguration::IsDiaserAEnabled() {
  return CommunicationSettings::Global().IsChannelEnabled(FieldChannel::kDiaserA);
}

bool CoreVnxConfiguration::IsModbusEnabled() {
  return CommunicationSettings::Global().IsChannelEnabled(FieldChannel::kModbus);
}

// The leading :: picks the free function; without it the name would find this method, which would
// call itself endlessly.
IXML_Node* CoreVnxConfiguration::GetConfigXml() { return ::GetConfigXml(); }

int CoreVnxConfiguration::ApplyConfigXml(IXML_Node* config) { return ::ApplyConfigXml(config); }

void CoreVnxConfiguration::ApplyDataPushChanges() { ::ApplyDataPushChanges(); }

void CoreVnxConfiguration::TouchLastConfigUpdateTime() {
  ConfigManager* manager = ConfigManager::GetInstance();
  // Without a manager the update time simply stays as it was.
  if (manager != nullptr) manager->TouchLastConfigUpdateTime();
}
