// The device's own processor of received VNX requests: drops messages for other names, answers only "ReqAnaEnum"
// to a broadcast, runs the core's commands of a directed message child by child, hands the others to the device
// commands, and queues the whole text for the analysis unless one of its commands consumed it. A message is parsed
// once (Begin) and its commands run one per call (RunNext), each generic command of a "Commands" element counting
// as one, so the caller can serve several senders in turn; every command of a message runs. One caller thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "messaging/VnxSender.h"

class AttachedCameraList;
class IVnxConfiguration;
class IVnxDeferral;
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
  // deferral (may be null): where a command may hand a slow part off the processing thread.
  virtual void RunCoreCommand(const char* name, IXML_Node* message, IXML_Node* command, IVnxDeferral* deferral) = 0;
  // Any other name the core does not know, with the message's sender; the result is not used.
  virtual int RunSpecific(const char* name, IXML_Node* message, IXML_Node* command, const VnxSender& sender) = 0;
  // The generic command at index of a "Commands" element (the first one logs the element), with its sender.
  virtual void RunGenericCommand(IXML_Node* message, IXML_Node* commands, int index, const VnxSender& sender) = 0;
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
  // One command being run and what the commands of its message share.
  struct Request {
    IXML_Node* root = nullptr;
    IXML_Node* command = nullptr;
    const char* name = nullptr;
    std::string source;
    VnxSender sender;
    std::string zoom;  // the last "Zoom" of any "SetCameraParameters" child
    bool forward = true;
    IVnxDeferral* deferral = nullptr;  // for the command running
  };

 public:
  // Results of ProcessXMLMessage.
  enum Result { kProcessed = 0, kUnreadable = 1, kNotVnx = 2, kOtherDevice = 3 };
  // Characters of the "SetCameraParameters" log text at most.
  static constexpr size_t kCameraParametersTextMax = 1023;
  // Whether a reply addressed to dest would reach a client now (the router's table decides).
  using ReplyReach = std::function<bool(const char* dest)>;

  // A received message under way: its text and parsed tree, and the commands still to run.
  class Message {
   public:
    Message() = default;
    ~Message();
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

   private:
    friend class CoreMessageProcessor;
    std::string text_;
    Request request_;  // root owned
    size_t items_ = 0;
    int next_ = 0;             // index of the next child to run
    int generic_ = 0;          // index of the next generic command in that child, when it is "Commands"
    bool broadcast_ = false;   // no "dest": only "ReqAnaEnum" is answered
    bool handsOn_ = false;     // a child that is more than a request for an answer
    int dropped_ = 0;          // requests dropped because their reply would reach nobody
    int lastConsumer_ = -1;    // index of its last child that consumes it (the text then never goes on whole)
    int lastLive_ = -1;        // index of its last "StartLive" (each queues the text for the analysis)
    size_t answers_ = 0;       // what its answers from the analysis will take, once it queues its text
    bool finished_ = false;    // its commands have all run; it may still wait for room in the analysis queue
  };

  explicit CoreMessageProcessor(const CoreMessageProcessorParams& params);
  ~CoreMessageProcessor();

  // Processes one received text (the caller's) at once. 1 when it does not parse whole (also when it needs more
  // than kXmlMaxParsedItems elements and attributes, logged) or its root has no name, 2 when the root is not
  // "VNX", 3 when it is addressed to another name, 0 otherwise.
  int ProcessXMLMessage(const char* text);

  // Parses text and judges it as ProcessXMLMessage does (result). A directed message or a broadcast comes back
  // under way; null for the others, which are done with. sender is who sent it.
  std::unique_ptr<Message> Begin(std::string text, int* result, const VnxSender& sender = VnxSender());
  // Runs the message's next command. True while commands remain, or (with a deferral: the processing loop) while
  // its text waits for its sender's room in the analysis queue; false once the message is finished (handed to the
  // analysis unless a command consumed it). With reaches (its sender has gone), a request whose only effect is
  // an answer is dropped without running when that answer would reach nobody now: it has a "dest" (the request's
  // "source") that reaches does not find; a message made only of dropped requests is not handed on. Null reaches:
  // every request runs. deferral (may be null): where the command may hand a slow part off this thread (the
  // caller then holds the message and its sender's later commands until that part has ended).
  bool RunNext(Message& message, const ReplyReach& reaches, IVnxDeferral* deferral = nullptr);
  // The "dest" the answers to a message's commands go to: its "source", or null when they go to every client (a
  // message without "source", a broadcast while no analysis runs).
  const char* AnswerDest(const Message& message);
  // Whether the analysis queue has room now for what the message's commands left would queue for its sender's
  // client (its text, with the answers it will bring); when not, the client waits for room there in its turn
  // (ImageProcessingCommandQueue::Admits). True for a message that queues nothing.
  bool AnalysisAdmits(const Message& message);
  // Called when the analysis queue has room again for clients waiting there (null: nobody is told).
  void SetOnAnalysisRoom(std::function<void()> onRoom);
  // Elements and attributes of a message's tree (what holding it costs).
  static size_t Items(const Message& message);
  // The text of a message that has not run, its tree freed: Begin takes it again later.
  static std::string Release(std::unique_ptr<Message> message);
  // Frees the tree of a message under way between two commands, keeping its text and where it stands; Resume
  // parses it again before its next command (the same text gives the same tree). False when the parse failed.
  static void Suspend(Message& message);
  static bool Resume(Message& message);

  void SetDeviceCommands(IVnxDeviceCommands* commands) { params_.deviceCommands = commands; }

 private:
  using Handler = void (CoreMessageProcessor::*)(Request& request);
  struct Command {
    const char* name;
    Handler handler;
    bool consumes;
  };
  static const Command kCommands[];

  void Discover(Request& request);
  // Runs one child of a directed message.
  void Directed(Request& request);
  // Whether the answer to the request running would reach a client (reaches asked about its "dest").
  bool AnswerReaches(const Message& message, const ReplyReach& reaches);
  // Hands a finished directed message to the analysis unless consumed or made only of dropped answers. False when
  // the queue refused it for its sender's share and canWait: the message then waits for room as before its
  // commands (the share may have gone to its client's other requests since it was admitted), never dropped.
  bool Finish(Message& message, bool canWait);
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
