/*
 * Takes a VNX message as XML text, decides whether it is for this device, and runs its commands a
 * turn at a time so that a caller can serve other clients in between. Begin parses the text and
 * checks the root, then RunNext is called until it returns false; between turns Suspend may drop
 * the parsed tree and Resume rebuilds it from the kept text. Each directed command goes through a
 * table to a handler here or on to the device commands. A message that no command has consumed is
 * offered whole to the analysis queue by Finish. The position, the forward flag and the drop
 * counters live in the message, while the device name is shared by the processor and refreshed by
 * each Begin.
 */
#include "messaging/CoreMessageProcessor.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/ImageProcessingCommandQueue.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/AttachedCameraList.h"
#include "messaging/IVnxConfiguration.h"
#include "messaging/IVnxDevice.h"
#include "messaging/IVnxHub.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/VexoStatusManager.h"
#include "messaging/VnxReply.h"
#include "messaging/VnxText.h"

namespace {

// Attributes of "SetCameraParameters" that make up its log text, in this order (after the scanned "Zoom").
const char* const kCameraParameterNames[] = {
    "ColOffset",           "LinOffset",           "DayNight",
    "OMV_GammaMode",       "OMV_AECMode",         "OMV_AECFastSpeed",
    "OMV_AECTarget",       "OMV_MaxAGCGain_ZoomOn", "OMV_MaxAGCGain_ZoomOff",
    "OMV_FPS",             "OMV_SeuilSombre",     "OMV_SeuilNoir",
    "OMV_SeuilClair",      "OMV_SeuilBlanc",      "OMV_SensibiliteSombre",
    "OMV_SensibiliteNoir", "OMV_SensibiliteClair", "OMV_SensibiliteBlanc",
    "OMV_Brightness",      "OMV_Contrast",        "MaxGain_Zoom1",
    "MaxGain_Zoom2",       "MaxGain_Zoom3",       "MaxGain_Zoom4",
    "MaxGainShort_Zoom1",  "MaxGainShort_Zoom2",  "MaxGainShort_Zoom3",
    "MaxGainShort_Zoom4",  "MaxExposure_Zoom1",   "MaxExposure_Zoom2",
    "MaxExposure_Zoom3",   "MaxExposure_Zoom4",   "MaxExposureShort_Zoom1",
    "MaxExposureShort_Zoom2", "MaxExposureShort_Zoom3", "MaxExposureShort_Zoom4",
    "MaxGain",             "MaxGainShort",        "MaxExposure",
    "MaxExposureShort",    "NightThreshold_HDR",  "DayThreshold_HDR",
    "ConfirmationTime_HDR"};

// Requests whose only effect is an answer to their sender (the core's, the device commands' and the analysis's).
// Once the sender has gone they are dropped when their answer would reach nobody: running them would spend the
// processing thread on answers for no one, while every other client waits.
const char* const kAnswerOnly[] = {
    "GetConfig",     "ReqCameraParameters", "ReqStatus",      "ReqInfo",          "ReqState",
    "ReqAnaEnum",    "GetFile",             "ReqVerInfo",     "ReqEthConfig",     "ReqWatchDogConfig",
    "Cmd",           "ReqLegalNoticeLocation", "ReqFullFrameImage", "ReqTimeServer", "ReqTime",
    "ReqLocalTime",  "ReqTimeZone",         "ReqLogsAvailableDays", "ReqModbusConfig", "ReqCommProtocols",
    "GetFileList",   "Reboot",              "ReqCurImage",    "ReqImageWithOSD",  "ReqConfig",
    "ReqOutputsList", "ReqTuning"};

// Case-sensitive linear search. The name must not be null, which RunNext ensures by using "" for
// an element without one.
bool IsAnswerOnly(const char* name) {
  for (const char* known : kAnswerOnly) {
    if (std::strcmp(known, name) == 0) return true;
  }
  return false;
}

// A null node or a node without a name matches nothing, so callers need no check of their own.
bool NameIs(IXML_Node* node, const char* name) {
  const char* own = node != nullptr ? node->GetNameRef() : nullptr;
  return own != nullptr && std::strcmp(own, name) == 0;
}

// A "Commands" element with generic commands in it: they run one per turn.
bool HoldsGenericCommands(IXML_Node* child) { return NameIs(child, "Commands") && child->GetNbChilds() > 0; }

// Appends " name=value" to text, cut at the bound.
void AppendSetting(std::string* text, const char* name, const char* value, size_t bound) {
  // With a bound of 10 and 6 characters already in text, " A=123" is cut to its first 4
  // characters, " A=1".
  std::string piece = std::string(" ") + name + "=" + value;
  // Must come before the subtraction below: the sizes are unsigned, so a text longer than the
  // bound would wrap to a huge count.
  if (text->size() >= bound) return;
  text->append(piece, 0, bound - text->size());
}

}  // namespace

// The message owns its tree. The root is null here after a Suspend or a failed parse.
CoreMessageProcessor::Message::~Message() { DeleteXMLNode(request_.root); }

// The last field says whether the command consumes the message: if true, request.forward is
// cleared once it has run or been dropped, and Finish no longer offers the text to the analysis.
// One consuming command is enough for the whole message: after "SetConfig" then "ReqState", the
// text is not offered. A name absent from this table goes to the device commands and leaves the
// flag alone.
const CoreMessageProcessor::Command CoreMessageProcessor::kCommands[] = {
    {"GetConfig", &CoreMessageProcessor::GetConfig, false},
    {"SetConfig", &CoreMessageProcessor::SetConfig, false},
    {"SetCameraParameters", &CoreMessageProcessor::SetCameraParameters, true},
    {"ReqCameraParameters", &CoreMessageProcessor::ReqCameraParameters, true},
    {"Switch", &CoreMessageProcessor::Switch, true},
    {"StartLive", &CoreMessageProcessor::StartLive, true},
    {"ReqStatus", &CoreMessageProcessor::ReqStatus, true},
    {"ReqInfo", &CoreMessageProcessor::ReqInfo, true},
    {"ReqState", &CoreMessageProcessor::ReqState, true},
    {"ReqAnaEnum", &CoreMessageProcessor::ReqAnaEnum, true},
    {"PutFile", &CoreMessageProcessor::Delegated, true},
    {"GetFile", &CoreMessageProcessor::Delegated, true},
    {"ReqVerInfo", &CoreMessageProcessor::ReqVerInfo, true},
    {"ReqEthConfig", &CoreMessageProcessor::Delegated, true},
    {"UpdEthConfig", &CoreMessageProcessor::Delegated, false},
    {"ReqWatchDogConfig", &CoreMessageProcessor::Delegated, true},
    {"UpdWatchDogConfig", &CoreMessageProcessor::Delegated, false},
    {"Start", &CoreMessageProcessor::Start, false},
    {"Stop", &CoreMessageProcessor::Stop, false},
    {"RestartIP", &CoreMessageProcessor::RestartIP, false},
    {"Cmd", &CoreMessageProcessor::Delegated, true},
    {"ReqLegalNoticeLocation", &CoreMessageProcessor::ReqLegalNoticeLocation, true},
    {"ReqFullFrameImage", &CoreMessageProcessor::ReqFullFrameImage, false},
};

CoreMessageProcessor::CoreMessageProcessor(const CoreMessageProcessorParams& params) : params_(params) {
  // A null queue or camera list in the parameters stands for the process-wide one, so the rest of
  // the code uses both pointers without a check. The device, configuration, status and device
  // commands may stay null and are tested where used.
  if (params_.analysisQueue == nullptr) params_.analysisQueue = &ImageProcessingCommandQueue::Global();
  if (params_.attached == nullptr) params_.attached = &AttachedCameraList::Global();
}

// False without a device, so code that has seen true may use params_.device directly, as Discover
// and ReqAnaEnum do.
bool CoreMessageProcessor::HasInstance() { return params_.device != nullptr && params_.device->HasAnalysisInstance(); }

// With notHttp set, a message whose "source" is exactly "HTTP" leaves no log line, though its
// command still runs.
void CoreMessageProcessor::Log(const Request& request, int level, bool notHttp, const char* format, ...) {
  if (notHttp && request.source == "HTTP") return;
  va_list args;
  va_start(args, format);
  LogVnxCommandV(level, request.source.c_str(), format, args);
  va_end(args);
}

// Handlers pass their answer tree here and neither use nor delete it afterwards. An empty source
// is passed on as "", not as null.
void CoreMessageProcessor::Reply(const Request& request, IXML_Node* answer) {
  SendVnxReply(deviceName_.c_str(), request.source.c_str(), answer);
}

CoreMessageProcessor::~CoreMessageProcessor() = default;

size_t CoreMessageProcessor::Items(const Message& message) { return message.items_; }

// Gives the text back and ends the message: the parameter is destroyed on return, and the tree
// with it.
std::string CoreMessageProcessor::Release(std::unique_ptr<Message> message) { return std::move(message->text_); }

// Frees the tree but keeps the text, the position and the strings already copied out of it, such
// as source and zoom. The command and name pointers can point into the tree, so they are cleared
// with it; RunNext sets them again.
void CoreMessageProcessor::Suspend(Message& message) {
  DeleteXMLNode(message.request_.root);
  message.request_.root = nullptr;
  message.request_.command = nullptr;
  message.request_.name = nullptr;
}

// Parses the same text under the same item limit, so the child indexes kept in the message still
// point at the same commands. Does nothing if the tree is there. RunNext uses the root unchecked,
// so it must not be called after a false.
bool CoreMessageProcessor::Resume(Message& message) {
  if (message.request_.root != nullptr) return true;
  message.request_.root = ImportXMLNode(message.text_.c_str(), kXmlMaxParsedItems, nullptr);
  return message.request_.root != nullptr;
}

// Runs the whole message in one call. It passes no reach test, so no request is dropped for want
// of a listener.
int CoreMessageProcessor::ProcessXMLMessage(const char* text) {
  if (text == nullptr) return kUnreadable;
  int result = kUnreadable;
  std::unique_ptr<Message> message = Begin(text, &result);
  if (message != nullptr) {
    while (RunNext(*message, nullptr)) {
    }
  }
  return result;
}

// Returns null when there is nothing to run here, with the reason in *result: kUnreadable for a
// failed parse or a nameless root, kNotVnx for another root name, kOtherDevice for a relayed
// message. The result pointer must not be null.
std::unique_ptr<CoreMessageProcessor::Message> CoreMessageProcessor::Begin(std::string text, int* result,
                                                                          const VnxSender& sender) {
  const LogClientScope client(sender.logClient);
  std::unique_ptr<Message> message(new Message());
  message->text_ = std::move(text);
  XmlParseReport report;
  // Parsed from the message's own copy, because text has just been moved from.
  IXML_Node* root = ImportXMLNode(message->text_.c_str(), kXmlMaxParsedItems, &report);
  *result = kUnreadable;
  if (root == nullptr) {
    // Only the item limit is logged; other parse failures show in the result alone.
    if (report.fault == XmlParseFault::kTooManyItems) {
      LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
               "Message of %zu bytes refused (more than %zu elements and attributes)", message->text_.size(),
               kXmlMaxParsedItems);
    }
    return nullptr;
  }
  Request& request = message->request_;
  // From here the message owns the tree, so the early returns below free it by dropping the
  // message.
  request.root = root;
  message->items_ = report.items;
  const char* rootName = root->GetNameRef();
  if (rootName == nullptr || *rootName == '\0') return nullptr;
  if (std::strcmp(rootName, "VNX") != 0) {
    *result = kNotVnx;
    return nullptr;
  }
  deviceName_ = params_.device != nullptr ? params_.device->GetDeviceName() : std::string();
  const char* destAttribute = root->GetAttributeStringRef("dest");
  const std::string dest = destAttribute != nullptr ? destAttribute : "";
  const char* sourceAttribute = root->GetAttributeStringRef("source");
  request.source = sourceAttribute != nullptr ? sourceAttribute : "";
  request.sender = sender;
  // An empty "dest" makes the message a broadcast and is handled here. Any other name than our own
  // sends the original text on to the attached cameras, and none of its commands run here.
  if (!dest.empty() && dest != deviceName_) {
    params_.attached->RelayTo(dest, message->text_.c_str());
    *result = kOtherDevice;
    return nullptr;
  }
  *result = kProcessed;
  message->broadcast_ = dest.empty();
  // What AnalysisAdmits asks before each command, found once: a message may hold thousands of commands.
  for (int i = 0; !message->broadcast_ && i < root->GetNbChilds(); ++i) {
    const char* name = root->GetChild(i)->GetNameRef();
    if (name == nullptr) continue;
    // Both fields end up with the highest matching index. For "SetConfig", "StartLive",
    // "ReqState", "Start", lastLive_ is 1 and lastConsumer_ is 2, since "SetConfig" and "Start" do
    // not consume.
    if (std::strcmp(name, "StartLive") == 0) message->lastLive_ = i;
    for (const Command& command : kCommands) {
      if (command.consumes && std::strcmp(command.name, name) == 0) message->lastConsumer_ = i;
    }
  }
  // The estimate is needed only if the text can reach the analysis: either no command consumes it,
  // so Finish will offer it, or a "StartLive" will append it.
  if (!message->broadcast_ && (message->lastConsumer_ < 0 || message->lastLive_ >= 0)) {
    message->answers_ = params_.analysisQueue->EstimateAnswers(message->text_.c_str());
  }
  // The last "Zoom" found wins and serves every "SetCameraParameters" of the message: with "2" in
  // the first and "5" in the second, both commands start their log text with 5.
  for (int i = 0; !message->broadcast_ && i < root->GetNbChilds(); ++i) {
    IXML_Node* child = root->GetChild(i);
    if (NameIs(child, "SetCameraParameters")) {
      const char* zoom = child->GetAttributeStringRef("Zoom");
      if (zoom != nullptr) request.zoom = zoom;
    }
  }
  return message;
}

// Runs at most one command, passing over skipped and dropped ones on the way. Returns true while
// the caller must call again, either for more commands or because the analysis queue was busy.
bool CoreMessageProcessor::RunNext(Message& message, const ReplyReach& reaches, IVnxDeferral* deferral) {
  Request& request = message.request_;
  const LogClientScope client(request.sender.logClient);
  request.deferral = deferral;
  IXML_Node* root = request.root;
  const bool withDevice = params_.deviceCommands != nullptr;
  int reached = -1;  // asked once a call: the requests dropped in a row all ask about the same name
  while (message.next_ < root->GetNbChilds()) {
    request.command = root->GetChild(message.next_);
    request.name = request.command->GetNameRef() != nullptr ? request.command->GetNameRef() : "";
    int generic = -1;
    // A "Commands" element with 3 children takes three turns, with generic 0, 1 and 2. The
    // position moves past the element only on the third, when generic_ goes back to 0 for the next
    // such element.
    if (!message.broadcast_ && withDevice && HoldsGenericCommands(request.command)) {
      generic = message.generic_++;
      if (message.generic_ >= request.command->GetNbChilds()) {
        message.generic_ = 0;
        ++message.next_;
      }
    } else {
      ++message.next_;
    }
    // A broadcast gets an answer to "ReqAnaEnum" and nothing else; its other commands are skipped
    // without being counted as dropped.
    if (message.broadcast_ && std::strcmp(request.name, "ReqAnaEnum") != 0) continue;
    const bool answerOnly = IsAnswerOnly(request.name);
    // Remembers that something other than an answer was asked for, which Finish needs to decide
    // whether a message with dropped requests still goes to the analysis.
    if (!answerOnly) message.handsOn_ = true;
    if (answerOnly && reaches && reached < 0) reached = AnswerReaches(message, reaches) ? 1 : 0;
    if (answerOnly && reached == 0) {
      ++message.dropped_;
      // A dropped command still consumes its message, as it would have run.
      for (const Command& command : kCommands) {
        if (command.consumes && std::strcmp(command.name, request.name) == 0) request.forward = false;
      }
      // Goes straight to the next command, so a run of dropped requests costs a single turn.
      continue;
    }
    if (message.broadcast_) {
      Discover(request);
    } else if (generic >= 0) {
      params_.deviceCommands->RunGenericCommand(root, request.command, generic, request.sender);
    } else {
      Directed(request);
    }
    // After the last command the code falls through to Finish in the same call. If skipped
    // commands end the message, the loop simply runs out and reaches it too.
    if (message.next_ < root->GetNbChilds()) return true;
    break;
  }
  // When Finish reports a busy queue this returns true with no command left, so the next call
  // skips the loop and only offers the text again.
  return !Finish(message, deferral != nullptr);
}

// Null means that everyone is addressed. This must agree with how Discover sets "dest", or
// requests would be dropped or kept for the wrong client. The pointer is into the message and
// lasts no longer than its source.
const char* CoreMessageProcessor::AnswerDest(const Message& message) {
  // Without a "dest" the answer goes to every client: to a broadcast without analysis, and to a nameless sender.
  if (message.request_.source.empty() || (message.broadcast_ && !HasInstance())) return nullptr;
  return message.request_.source.c_str();
}

// Asked before a command runs, while next_ is still its index. With lastConsumer_ at 2 and next_
// at 1, a consumer lies ahead, so the final offer will not happen and only a remaining "StartLive"
// can make the queue matter.
bool CoreMessageProcessor::AnalysisAdmits(const Message& message) {
  const Request& request = message.request_;
  if (message.broadcast_) return true;
  // The text goes to the analysis at the end unless a command left consumes it; each "StartLive" queues it too.
  const bool queues = message.lastLive_ >= message.next_ || (request.forward && message.lastConsumer_ < message.next_);
  if (!queues) return true;
  const size_t weight = message.text_.size() + message.items_ * kXmlParsedItemBytes;
  return params_.analysisQueue->Admits(request.sender.logClient, weight, message.answers_);
}

// The callback is set on the queue, not on this processor, so with the default queue it is set
// process-wide.
void CoreMessageProcessor::SetOnAnalysisRoom(std::function<void()> onRoom) {
  params_.analysisQueue->SetOnRoom(std::move(onRoom));
}

// An answer for everyone counts as reaching somebody, without asking. Otherwise reaches must hold
// a function: calling an empty one throws, which is why RunNext tests it first.
bool CoreMessageProcessor::AnswerReaches(const Message& message, const ReplyReach& reaches) {
  const char* dest = AnswerDest(message);
  return dest == nullptr || reaches(dest);
}

// Returns true when the message is done with, and false only if the queue is busy and the caller
// can wait. It may therefore run several times for one message, and finished_ keeps the drop count
// from being logged again.
bool CoreMessageProcessor::Finish(Message& message, bool canWait) {
  Request& request = message.request_;
  if (message.dropped_ > 0 && !message.finished_) {
    LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 0,
             "%d requests of %.64s dropped: their answers would reach no client", message.dropped_,
             request.source.c_str());
  }
  message.finished_ = true;
  if (message.broadcast_ || !request.forward) return true;
  // A message of which nothing but dropped requests remained is not worth analysing: two dropped
  // "ReqTime" end here. One other command sets handsOn_ and the whole text is offered, as is a
  // message without any command, since nothing was dropped.
  if (!message.handsOn_ && message.dropped_ > 0) return true;
  // The analysis parses the text again and may hold its tree until its next frame: the queue counts that too.
  const size_t weight = message.text_.size() + message.items_ * kXmlParsedItemBytes;
  // Each attempt offers a fresh copy with its terminator, and the message keeps its own text for a
  // later try.
  char* text = new char[message.text_.size() + 1];
  std::memcpy(text, message.text_.c_str(), message.text_.size() + 1);
  // For a caller that cannot wait, a busy queue also ends the message and the text is not offered
  // again.
  return params_.analysisQueue->Offer(text, weight) != ImageProcessingCommandQueue::Outcome::kBusy || !canWait;
}

// Answers a broadcast "ReqAnaEnum" with a single envelope, which can carry several "AnaEnum"
// elements.
void CoreMessageProcessor::Discover(Request& request) {
  const std::string& source = request.source;
  Log(request, 4, false, "ReqAnaEnum");
  const std::string product = params_.device != nullptr ? params_.device->GetProductName() : std::string();
  IXML_Node* envelope = CreateXMLNode("VNX", nullptr);
  if (envelope == nullptr) return;
  envelope->SetAttribute("source", deviceName_.c_str());
  if (!HasInstance()) {
    // Without analysis the device answers for the cameras behind it, or for itself; to everybody.
    std::vector<AttachedCamera> cameras = params_.attached->Snapshot();
    // The device names itself only when no camera is attached; with two cameras the envelope holds
    // two elements and none for the device.
    if (cameras.empty()) {
      IXML_Node* answer = NewVnxElement("AnaEnum");
      answer->SetAttribute("id", deviceName_.c_str());
      answer->SetAttribute("ProductName", product.c_str());
      envelope->AddChild(answer);
    }
    for (const AttachedCamera& camera : cameras) {
      IXML_Node* answer = NewVnxElement("AnaEnum");
      answer->SetAttribute("id", camera.name.c_str());
      if (!camera.productName.empty()) answer->SetAttribute("ProductName", camera.productName.c_str());
      if (!camera.option.empty()) answer->SetAttribute("Option", camera.option.c_str());
      envelope->AddChild(answer);
    }
  } else {
    // With analysis the answer goes to the sender alone, or to everyone if the sender gave no
    // name.
    if (!source.empty()) envelope->SetAttribute("dest", source.c_str());
    std::string option = params_.device->GetOptionsString();
    if (params_.configuration != nullptr && params_.configuration->IsDiaserAEnabled()) {
      // The separator is added only after existing text: options "A" with both features on give
      // "A;DiaserA;Modbus", and empty options give "DiaserA;Modbus".
      option += option.empty() ? "DiaserA" : ";DiaserA";
    }
    if (params_.configuration != nullptr && params_.configuration->IsModbusEnabled()) {
      option += option.empty() ? "Modbus" : ";Modbus";
    }
    IXML_Node* answer = NewVnxElement("AnaEnum");
    answer->SetAttribute("id", deviceName_.c_str());
    answer->SetAttribute("ProductName", product.c_str());
    if (!option.empty()) answer->SetAttribute("Option", option.c_str());
    envelope->AddChild(answer);
  }
  SendVnxMessage(envelope->XmlToStringRef());
  DeleteXMLNode(envelope);
}

// The table is searched first. An unknown name goes to the device commands and leaves the forward
// flag as it was, so the analysis may still get the text.
void CoreMessageProcessor::Directed(Request& request) {
  const Command* selected = nullptr;
  for (const Command& command : kCommands) {
    if (std::strcmp(command.name, request.name) == 0) {
      selected = &command;
      break;
    }
  }
  if (selected == nullptr) {
    if (params_.deviceCommands != nullptr) {
      params_.deviceCommands->RunSpecific(request.name, request.root, request.command, request.sender);
    }
    return;
  }
  (this->*selected->handler)(request);
  // Cleared after the handler and never set again here, so later commands cannot bring the offer
  // back.
  if (selected->consumes) request.forward = false;
}

// Without a configuration no answer is sent.
void CoreMessageProcessor::GetConfig(Request& request) {
  Log(request, 4, false, "GetConfig");
  if (params_.configuration != nullptr) Reply(request, params_.configuration->GetConfigXml());
}

void CoreMessageProcessor::SetConfig(Request& request) {
  Log(request, 2, false, "SetConfig");
  // Only the first child of the command is applied; further ones are ignored.
  IXML_Node* config = request.command->GetChild(0);
  if (config == nullptr) {
    LogEventWithName(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, ("Receive from " + request.source).c_str(),
                     "SetConfig without a configuration element: nothing applied");
    return;
  }
  if (params_.configuration == nullptr) return;
  const int result = params_.configuration->ApplyConfigXml(config);
  // A result of 1 calls EndProcess on the device and 0 applies the data push changes. Any other
  // value leads to no further step.
  if (result == 1) {
    if (params_.device != nullptr) params_.device->EndProcess("SetConfig");
  } else if (result == 0) {
    params_.configuration->ApplyDataPushChanges();
  }
}

// Builds the log text, then marks the configuration as updated and sends it to the hub's
// subscribers. A zoom of "2" with ColOffset "5" and MaxGain "30" logs "2 ColOffset=5 MaxGain=30",
// in the order of the name list and not of the attributes.
void CoreMessageProcessor::SetCameraParameters(Request& request) {
  std::string settings;
  bool any = false;
  if (!request.zoom.empty()) {
    settings = request.zoom.substr(0, kCameraParametersTextMax);
    any = true;
  }
  for (const char* name : kCameraParameterNames) {
    const char* value = request.command->GetAttributeStringRef(name);
    if (value == nullptr) continue;
    // An attribute that is present but empty still counts. Without a zoom or a listed attribute
    // the command is logged and nothing is sent.
    any = true;
    AppendSetting(&settings, name, value, kCameraParametersTextMax);
  }
  Log(request, 2, false, "SetCameraParameters - %s", settings.c_str());
  if (!any || params_.configuration == nullptr) return;
  params_.configuration->TouchLastConfigUpdateTime();
  IVnxHub* hub = GetVnxHub();
  if (hub != nullptr) {
    // The tree belongs to this method, which deletes it after sending; in GetConfig it is passed
    // to Reply instead.
    IXML_Node* config = params_.configuration->GetConfigXml();
    if (config != nullptr) hub->SendConfigToSubscribers(config);
    DeleteXMLNode(config);
  }
}

void CoreMessageProcessor::ReqCameraParameters(Request& request) {
  Log(request, 4, false, "ReqCameraParameters");
  Reply(request, NewVnxElement("CameraParameters"));
}

void CoreMessageProcessor::Switch(Request& request) {
  Log(request, 4, false, "Switch");
  if (!HasInstance()) {
    LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 0, "Switching : Not running !");
  }
}

// Queues the whole message rather than this one command, written anew from the tree, so two
// "StartLive" append it twice. Append reports nothing back that could be retried here, so room has
// to be checked beforehand through AnalysisAdmits. The table marks the command as consuming, which
// keeps Finish from queueing the text once more.
void CoreMessageProcessor::StartLive(Request& request) {
  Log(request, 2, false, "StartLive");
  if (!HasInstance()) {
    LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 0, "StartLive : Not running !");
    return;
  }
  char* whole = AdoptXmlText(request.root->XmlToString());
  if (whole != nullptr) params_.analysisQueue->Append(whole);
}

void CoreMessageProcessor::ReqStatus(Request& request) {
  IXML_Node* envelope = CreateXMLNode("VNX", nullptr);
  IXML_Node* status = CreateXMLNode("Status", nullptr);
  // Either node may have failed alone, so both are passed to DeleteXMLNode, one of them possibly
  // null.
  if (envelope == nullptr || status == nullptr) {
    DeleteXMLNode(envelope);
    DeleteXMLNode(status);
    return;
  }
  // The addressing has to be in place before StatusAnswerText writes the envelope out, since the
  // routed tree and the text must agree.
  envelope->SetAttribute("source", deviceName_.c_str());
  if (!request.source.empty()) envelope->SetAttribute("dest", request.source.c_str());
  envelope->AddChild(status);
  // The answer is routed as built: parsing its own text again cost twice as much as building and writing it. The
  // tags are the status manager's shared text, taken without its lock; the tree routed names the kind and the
  // addressing only ("Status" has no local consumer that would read its tags). The text written is the one queued.
  auto text = std::make_shared<const std::string>(
      StatusAnswerText(envelope, params_.status != nullptr ? *params_.status->StatusTagsText() : std::string()));
  // The text is shared, so it can outlive this call in a queue, while the envelope is freed right
  // after.
  SendVnxParsedMessage(envelope, std::move(text));
  DeleteXMLNode(envelope);
  Log(request, 4, true, "ReqStatus");
}

void CoreMessageProcessor::ReqInfo(Request& request) {
  Log(request, 4, true, "ReqInfo");
  if (params_.device != nullptr) Reply(request, params_.device->BuildInfoXml());
}

void CoreMessageProcessor::ReqState(Request& request) {
  Log(request, 4, true, "ReqState");
  IXML_Node* answer = NewVnxElement("State");
  if (answer != nullptr) answer->SetAttribute("value", CurrentStateText().c_str());
  Reply(request, answer);
}

// The directed form of the discovery. Unlike Discover it answers for this device alone even with
// cameras attached, gives "?" as the option without analysis, and does not add the DiaserA and
// Modbus options.
void CoreMessageProcessor::ReqAnaEnum(Request& request) {
  Log(request, 4, false, "ReqAnaEnum");
  IXML_Node* answer = NewVnxElement("AnaEnum");
  if (answer == nullptr) return;
  answer->SetAttribute("id", deviceName_.c_str());
  answer->SetAttribute("ProductName", params_.device != nullptr ? params_.device->GetProductName().c_str() : "");
  if (!HasInstance()) {
    answer->SetAttribute("Option", "?");
  } else {
    const std::string option = params_.device->GetOptionsString();
    if (!option.empty()) answer->SetAttribute("Option", option.c_str());
  }
  Reply(request, answer);
}

void CoreMessageProcessor::ReqVerInfo(Request& request) {
  Log(request, 4, true, "ReqVerInfo");
  if (params_.device != nullptr) Reply(request, params_.device->BuildVerInfo(false));
}

// A false from AskAnalysis is logged as already running. The sender gets no answer, and since the
// command does not consume, the text can still go on to the analysis.
void CoreMessageProcessor::Start(Request& request) {
  Log(request, 2, false, "Start");
  if (params_.device != nullptr && !params_.device->AskAnalysis(true)) {
    LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 0, "Already running");
  }
}

void CoreMessageProcessor::Stop(Request& request) {
  Log(request, 2, false, "Stop");
  if (params_.device != nullptr && !params_.device->AskAnalysis(false)) {
    LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 0, "Already stopped");
  }
}

// The table entry still matters: it keeps the name from being passed to the device commands, and
// it leaves the message free to go to the analysis.
void CoreMessageProcessor::RestartIP(Request&) {}

// Without a device the answer is still sent, with an empty "Value".
void CoreMessageProcessor::ReqLegalNoticeLocation(Request& request) {
  Log(request, 4, false, "ReqLegalNoticeFileName");
  IXML_Node* answer = NewVnxElement("LegalNoticeLocation");
  if (answer == nullptr) return;
  answer->SetAttribute("Value", params_.device != nullptr ? params_.device->GetLegalNoticeFilePath().c_str() : "");
  Reply(request, answer);
}

// Sends no answer itself. Its entry does not consume, so the text goes on to the analysis unless
// another command of the message prevents it.
void CoreMessageProcessor::ReqFullFrameImage(Request& request) { Log(request, 4, false, "ReqFullFrameImage"); }

// One handler for several table entries, told apart by request.name. The deferral given to RunNext
// is passed along to the device commands.
void CoreMessageProcessor::Delegated(Request& request) {
  if (std::strcmp(request.name, "ReqEthConfig") == 0 || std::strcmp(request.name, "ReqWatchDogConfig") == 0) {
    Log(request, 4, false, "%s", request.name);
  }
  if (params_.deviceCommands != nullptr) {
    params_.deviceCommands->RunCoreCommand(request.name, request.root, request.command, request.deferral);
  } else {
    // The table's consume flag applies even in this case, so an unavailable "Cmd" still keeps the
    // message from the analysis.
    LogEvent(__FILE__, 2, "system", -1, "VexoXML", LogTypeError, 0, "%s: not available", request.name);
  }
}
