// What the messaging layer needs of the configuration manager: the "communication" module's XML-over-TCP keys and
// the whole-configuration calls. The application registers the real manager; tests use a fake. Any thread.
#pragma once

class IXML_Node;

class IVnxConfiguration {
 public:
  virtual ~IVnxConfiguration() = default;

  // "EnableVexoXML", "port" (0 lets the kernel pick, for tests), "XMLRate_PeriodMin", "XMLRate_MaxMsg".
  virtual bool IsVexoXmlEnabled() = 0;
  virtual int GetXmlPort() = 0;
  virtual int GetXmlRatePeriodMin() = 0;
  virtual int GetXmlRateMaxMsg() = 0;
  // The "DiaserA" and "Modbus" switches of the communication module.
  virtual bool IsDiaserAEnabled() = 0;
  virtual bool IsModbusEnabled() = 0;

  // A new "Config" element (caller owns), null when not available.
  virtual IXML_Node* GetConfigXml() = 0;
  // Applies a "Config" element of "Pars"; 1 when the process must restart, 0 otherwise, negative on error.
  virtual int ApplyConfigXml(IXML_Node* config) = 0;
  virtual void ApplyDataPushChanges() = 0;
  virtual void TouchLastConfigUpdateTime() = 0;
};
