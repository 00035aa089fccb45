// The configuration modules of SubType "Communication": "communication" (HTTP port, message-rate and queue
// limits, XML-over-TCP service, Modbus and field-protocol switches, all in CommunicationSettings), "datapush" and
// one "datapush_ch<n>" per data-push channel (live values behind the data-push target).
// Changes of http_port, Modbus, modbus_ipaddress, modbus_port and rs485_master, and of NbOfChannel, need a new
// start; the XML-over-TCP and field switches ask the main loop to restart those services.
#pragma once

#include "core/TableConfigModule.h"

class ConfigManager;
class ConfigTargets;
class CommunicationSettings;

class ConfigModuleCommunication : public TableConfigModule {
 public:
  ConfigModuleCommunication(CommunicationSettings& settings, ConfigTargets& targets);
  void SetFromXml(IXML_Node* node, IXML_Node* received) override;
  bool ApplyChanges(IXML_Node* node) override;
  std::string CheckValue(const char* name, const char* text) override;

 private:
  CommunicationSettings& settings_;
  bool serviceChanged_ = false;
  bool outputsChanged_ = false;
};

class ConfigModuleDataPush : public TableConfigModule {
 public:
  ConfigModuleDataPush(ConfigManager& manager, ConfigTargets& targets);
  void SetFromXml(IXML_Node* node, IXML_Node* received) override;
  // Creates the channels and appends, loaded, one channel module per channel.
  void OnLoaded(IXML_Node* node) override;

 private:
  ConfigManager& manager_;
  ConfigTargets& targets_;
  bool channelsCreated_ = false;
};

class ConfigModuleDataPushChannel : public TableConfigModule {
 public:
  ConfigModuleDataPushChannel(int channel, ConfigTargets& targets);
  // Null when the channel does not exist.
  IXML_Node* ToXml(bool all) override;
  void SetFromXml(IXML_Node* node, IXML_Node* received) override;

 private:
  int channel_;
  ConfigTargets& targets_;
};
