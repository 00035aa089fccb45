// The device commands of directed VNX messages that the core processor does not answer itself: time and time
// zone, Modbus settings, reset and reboot, protocol refresh, log and file lists, backups, generic commands, and
// the record of analysis commands. Runs on the processing thread only; answers through the router.
#pragma once

#include <functional>
#include <string>

#include "messaging/CoreMessageProcessor.h"
#include "messaging/FileTransferCommands.h"

class IVnxConfiguration;
class IVnxDevice;
class IXML_Node;

struct DeviceCommandProcessorParams {
  IVnxDevice* device = nullptr;                // required
  IVnxConfiguration* configuration = nullptr;  // required
  FileTransferLimits transfers;                // bounds of "PutFile"
  // Whether the analysis carries out a command of that name (it gets every message no command consumed); null:
  // any name. A name neither the device nor the analysis carries out is logged as not supported.
  std::function<bool(const char* name)> analysisCommand;
};

class DeviceCommandProcessor : public IVnxDeviceCommands {
 public:
  explicit DeviceCommandProcessor(const DeviceCommandProcessorParams& params)
      : params_(params), transfers_(params.device, params.transfers) {}

  // File transfer, network, watchdog and shell commands; "Cmd" hands its program to deferral when there is one.
  void RunCoreCommand(const char* name, IXML_Node* message, IXML_Node* command, IVnxDeferral* deferral) override;
  // Every other command name; always 0.
  int RunSpecific(const char* name, IXML_Node* message, IXML_Node* command, const VnxSender& sender) override;
  // One generic command of a "Commands" element.
  void RunGenericCommand(IXML_Node* message, IXML_Node* commands, int index, const VnxSender& sender) override;
  // Once at start, before the first command: the file parts a previous run left (FileTransferCommands).
  void TakeOverLeftParts() { transfers_.TakeOverLeftParts(); }

 private:
  struct Request {
    const char* name;
    IXML_Node* command;
    std::string source;
    VnxSender sender;
  };

  void Reply(const Request& request, IXML_Node* answer);
  void TouchConfiguration();
  void PostConfiguration();
  void UpdTimeServer(const Request& request);
  void SetTime(const Request& request);
  void SetLocalTime(const Request& request);
  void Time(const Request& request);
  void ReqLogsAvailableDays(const Request& request);
  void UpdModbusConfig(const Request& request);
  void ReqModbusConfig(const Request& request);
  void SetModbusOutputs(const Request& request);
  void GetFileList(const Request& request);
  void RestoreBackUp(const Request& request);

  DeviceCommandProcessorParams params_;
  // Keeps the parts of unfinished transfers between messages.
  FileTransferCommands transfers_;
};
