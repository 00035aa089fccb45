// The device's own processor of received VNX requests: drops messages for other names, answers only "ReqAnaEnum"
// to a broadcast, runs the core's commands of a directed message child by child, hands the others to the device
// commands, and queues the whole text for the analysis unless one of its commands consumed it. One caller thread.
#pragma once

#include <string>

class AttachedCameraList;
class IVnxConfiguration;
class IVnxDevice;
class IXML_Node;
class ImageProcessingCommandQueue;
class VexoStatusManager;

// The commands another part builds: the file transfers, network, watchdog and shell rows of the core table, and
// every command name the core does not know. Registered at start; called on the processing thread.
class IVnxDeviceCommands {
 public:
  virtual ~IVnxDeviceCommands() = default;
  // "PutFile", "GetFile", "ReqEthConfig", "UpdEthConfig", "ReqWatchDogConfig", "UpdWatchDogConfig", "Cmd".
  virtual void RunCoreCommand(const char* name, IXML_Node* message, IXML_Node* command) = 0;
  // Any other name the core does not know; the result is not used.
  virtual int RunSpecific(const char* name, IXML_Node* message, IXML_Node* command) = 0;
};

struct CoreMessageProcessorParams {
  IVnxDevice* device = nullptr;                 // required
  IVnxConfiguration* configuration = nullptr;   // required
  VexoStatusManager* status = nullptr;          // null: "ReqStatus" answers an empty "Status"
  ImageProcessingCommandQueue* analysisQueue = nullptr;  // null: ImageProcessingCommandQueue::Global()
  AttachedCameraList* attached = nullptr;       // null: AttachedCameraList::Global()
  IVnxDeviceCommands* deviceCommands = nullptr;  // null: those commands are logged as not available
};

class CoreMessageProcessor {
 public:
  // Results of ProcessXMLMessage.
  enum Result { kProcessed = 0, kUnreadable = 1, kNotVnx = 2, kOtherDevice = 3 };
  // Characters of the "SetCameraParameters" log text at most.
  static constexpr size_t kCameraParametersTextMax = 1023;

  explicit CoreMessageProcessor(const CoreMessageProcessorParams& params);

  // Processes one received text (the caller's). 1 when it does not parse whole or its root has no name, 2 when the
  // root is not "VNX", 3 when it is addressed to another name, 0 otherwise.
  int ProcessXMLMessage(const char* text);

  void SetDeviceCommands(IVnxDeviceCommands* commands) { params_.deviceCommands = commands; }

 private:
  struct Request;
  using Handler = void (CoreMessageProcessor::*)(Request& request);
  struct Command {
    const char* name;
    Handler handler;
    bool consumes;
  };
  static const Command kCommands[];

  void Discover(IXML_Node* root, const std::string& source);
  void Directed(const char* text, IXML_Node* root, const std::string& source);
  void Reply(const Request& request, IXML_Node* answer);
  void Log(const Request& request, int level, bool notHttp, const char* format, ...)
      __attribute__((format(printf, 5, 6)));
  bool HasInstance();

  void GetConfig(Request& request);
  void SetConfig(Request& request);
  void SetCameraParameters(Request& request);
  void ReqCameraParameters(Request& request);
  void Switch(Request& request);
  void StartLive(Request& request);
  void ReqStatus(Request& request);
  void ReqInfo(Request& request);
  void ReqState(Request& request);
  void ReqAnaEnum(Request& request);
  void ReqVerInfo(Request& request);
  void Start(Request& request);
  void Stop(Request& request);
  void RestartIP(Request& request);
  void ReqLegalNoticeLocation(Request& request);
  void ReqFullFrameImage(Request& request);
  void Delegated(Request& request);

  CoreMessageProcessorParams params_;
  std::string deviceName_;
};
