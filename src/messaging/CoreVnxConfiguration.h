// The messaging layer's view of the configuration over the real core: the communication settings record for the
// XML-over-TCP keys and the configuration manager for the whole configuration. Stateless; any thread.
#pragma once

#include "messaging/IVnxConfiguration.h"

class CoreVnxConfiguration : public IVnxConfiguration {
 public:
  bool IsVexoXmlEnabled() override;
  int GetXmlPort() override;
  int GetXmlRatePeriodMin() override;
  int GetXmlRateMaxMsg() override;
  bool IsDiaserAEnabled() override;
  bool IsModbusEnabled() override;
  IXML_Node* GetConfigXml() override;
  int ApplyConfigXml(IXML_Node* config) override;
  void ApplyDataPushChanges() override;
  void TouchLastConfigUpdateTime() override;
};
