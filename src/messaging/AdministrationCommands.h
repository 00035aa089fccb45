// The administration commands of directed VNX messages: the device's IP settings and XML-over-TCP port
// ("ReqEthConfig", "UpdEthConfig"), the watchdog settings ("ReqWatchDogConfig", "UpdWatchDogConfig") and the
// diagnostic "Cmd" (a text outside its fixed table runs nothing and gets an empty "RetCmd"; an allowed one runs its
// program through the deferral when one is given). Processing thread only; the update commands store their values
// and end the process.
#pragma once

#include <string>

class IVnxConfiguration;
class IVnxDeferral;
class IVnxDevice;
class IXML_Node;

class AdministrationCommands {
 public:
  // deferral: where "Cmd" hands its program (null: it runs it and waits).
  AdministrationCommands(IVnxDevice* device, IVnxConfiguration* configuration, IVnxDeferral* deferral = nullptr)
      : device_(device), configuration_(configuration), deferral_(deferral) {}

  // requester: the message's "source" (may be empty). False for a name that is none of the five.
  bool Run(const char* name, const std::string& requester, IXML_Node* command);

 private:
  void ReqEthConfig(const std::string& requester);
  void UpdEthConfig(const std::string& requester, IXML_Node* command);
  void ReqWatchDogConfig(const std::string& requester);
  void UpdWatchDogConfig(const std::string& requester, IXML_Node* command);
  void Cmd(const std::string& requester, IXML_Node* command);
  std::string DeviceName();
  void Reply(const std::string& requester, IXML_Node* answer);

  IVnxDevice* device_;
  IVnxConfiguration* configuration_;
  IVnxDeferral* deferral_;
};
