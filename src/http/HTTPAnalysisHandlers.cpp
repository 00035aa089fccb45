/*
 * Turns HTTP commands into XML requests on the analysis queue, or into XML answers from the
 * device's preset data. Init and OnParam first gather the parameters and body; Process then
 * validates them, builds the text and queues it. The anonymous helpers share the refusal rules: a
 * missing hub or device ends in a negative reply, and a queue refusal caused by the client's share
 * gets its own. For commands that write or trigger, "OK" means queued, not carried out. Mask and
 * tuning reads queue a reply here only when their request is refused.
 */
#include "http/HTTPAnalysisHandlers.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "http/HTTPCommManager.h"
#include "http/HTTPConnection.h"
#include "http/Http.h"
#include "http/HttpDeviceServices.h"
#include "http/HttpQueryString.h"
#include "http/HttpReplies.h"
#include "http/HttpRequestBody.h"

namespace {

constexpr const char* kSourceFile = "Dir_Fwk_CommHTTP/Sources/http_cmd_handler";

using XmlTree = std::unique_ptr<IXML_Node, int (*)(IXML_Node*)>;

// Null when the connection has no manager, so callers test the result before they queue anything.
Http* HubOf(HTTPConnection* connection) {
  return connection->GetManager() ? connection->GetManager()->GetHub() : nullptr;
}

// A refusal for the client's share of the analysis queue says so, so that the client knows to ask again.
void Answer(HTTPConnection* connection, bool ok) {
  // The caller's queue attempt is the argument ok, so it has already run when this flag is taken.
  // Success wins over busy, and a refusal without the flag gets the plain negative reply.
  const bool busy = connection->TakeAnalysisBusy();
  connection->QueueConst(ok ? ReplyOk : busy ? ReplyAnalysisBusy : ReplyNok, nullptr, true);
}

// A request that starts an incident (told to every client) waits for the room every steady reader keeps, as an
// XML-over-TCP command whose answers reach everybody does: HTTP's requests cannot wait, so it is refused, told
// why, and its line counts for its client.
bool RefusedForReaders(HTTPConnection* connection, const char* what) {
  HttpDeviceServices* device = connection->GetDevice();
  // Without a device there is no room to ask about, so the request goes on to the queueing step. A
  // true result means the reply is already queued, and the caller must return without answering
  // again.
  if (device == nullptr || device->RoomForWhatEverybodyIsTold()) return false;
  LogEvent(__FILE__, 1, "system", -1, "VexoHTTP", LogTypeError, 0,
           "%s refused: a steady reader's list holds its room for what every client is told", what);
  connection->QueueConst(ReplyReadersBusy, nullptr, true);
  return true;
}

// Queues one fixed request and answers "OK" only when the queue took it.
void QueueFixed(HTTPConnection* connection, const char* inner) {
  Http* hub = HubOf(connection);
  Answer(connection, hub != nullptr && hub->QueueForAnalysis(hub->AnalysisRequest(inner), connection));
}

// Wraps a parsed body in a VNX element with the given name attribute and queues it when the body has children.
bool QueueElementBody(HTTPConnection* connection, const char* body, const char* nameKey, const std::string& name) {
  Http* hub = HubOf(connection);
  HttpDeviceServices* device = connection->GetDevice();
  if (hub == nullptr || device == nullptr || body == nullptr) return false;
  XmlTree vnx(CreateXMLNode("VNX", nullptr), DeleteXMLNode);
  IXML_Node* child = ImportXMLNode(body);
  if (!vnx || child == nullptr) {
    // Until AddChild hangs it under vnx, child has no owner and is freed by hand. After that,
    // deleting vnx is the only clean-up on each way out.
    DeleteXMLNode(child);
    return false;
  }
  vnx->SetAttribute("source", "HTTP");
  vnx->SetAttribute("dest", device->GetDeviceName().c_str());
  if (nameKey != nullptr) vnx->SetAttribute(nameKey, name.c_str());
  vnx->AddChild(child);
  // A body holding just an empty element, such as <Config/>, is refused before the configuration
  // time is touched or anything is queued.
  if (child->GetNbChilds() == 0) return false;
  device->TouchLastConfigUpdateTime();
  char* text = vnx->XmlToString();
  bool queued = text != nullptr && hub->QueueForAnalysis(text, connection);
  DeleteXMLBuffer(text);
  return queued;
}

bool IsTrueParameter(const char* value) {
  int number = 0;
  // "TRUE" and "1" give true and "0" gives false; text that is neither "true" nor a parsable
  // number also counts as false.
  return strcasecmp(value, "true") == 0 || (ParseDecimalInt(value, &number) && number != 0);
}

}  // namespace

int HTTPGetMaskHandler::Init(int, char* query, const char*, HTTPConnection*) {
  ParseQueryString(this, query);
  return 1;
}

void HTTPGetMaskHandler::OnParam(const char* key, const char* value) {
  // Names are stored as received and cleaned in Process. If a key is repeated, its last value
  // stays.
  if (strcasecmp(key, "filename") == 0) fileName_ = value;
  if (strcasecmp(key, "presetname") == 0) presetName_ = value;
}

// A file name takes precedence over a preset name, and with neither the request names no preset.
// With device "cam" and cleaned file name "m1" the text is <VNX source="HTTP"
// dest="cam"><ReqConfig filename="m1" /></VNX>.
void HTTPGetMaskHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getmask", 4);
  Http* hub = HubOf(connection);
  HttpDeviceServices* device = connection->GetDevice();
  if (hub == nullptr || device == nullptr) {
    Answer(connection, false);
    return;
  }
  std::string head = "<VNX source=\"HTTP\" dest=\"" + EscapeXmlAttribute(device->GetDeviceName()) + "\">";
  std::string text;
  if (!fileName_.empty()) {
    std::string name = CleanNameParameter(fileName_.c_str());
    // The device is asked with the cleaned but unescaped name; escaping is applied only to the
    // copy that goes into the XML.
    if (!device->PresetFromMaskFileName(name.c_str())) {
      Answer(connection, false);
      return;
    }
    text = head + "<ReqConfig filename=\"" + EscapeXmlAttribute(name) + "\" /></VNX>";
  } else if (!presetName_.empty()) {
    std::string name = CleanNameParameter(presetName_.c_str());
    if (!device->PresetExists(name.c_str())) {
      Answer(connection, false);
      return;
    }
    text = head + "<ReqConfig presetname=\"" + EscapeXmlAttribute(name) + "\" /></VNX>";
  } else {
    text = hub->AnalysisRequest("<ReqConfig/>");
  }
  if (!hub->RequestMask(connection, text)) Answer(connection, false);
}

HTTPPostMaskHandler::~HTTPPostMaskHandler() { delete[] body_; }

int HTTPPostMaskHandler::Init(int method, char* query, const char* commandWord, HTTPConnection* connection) {
  // The parser cuts its text: it works on a copy so that the body reader still finds the head.
  std::string copy = query ? query : "";
  // A null query has become an empty string, whose first character is still a valid terminator.
  // The copy dies at the end of this method, which is harmless because OnParam stores the values
  // in strings of its own.
  HTTPGetMaskHandler::Init(method, &copy[0], commandWord, connection);
  // A body that was not obtained does not fail Init: body_ stays null, and QueueElementBody
  // refuses it later in Process.
  ReadRequestBody(connection, query, &body_);
  return 1;
}

void HTTPPostMaskHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "setmask", 2);
  HttpDeviceServices* device = connection->GetDevice();
  // Both names are cleaned before the choice, so a file name that cleans to nothing falls back to
  // the preset name here, whereas getmask chooses by the raw names.
  std::string fileName = CleanNameParameter(fileName_.c_str());
  std::string presetName = CleanNameParameter(presetName_.c_str());
  bool ok = device != nullptr;
  if (ok && !fileName.empty()) {
    ok = device->PresetFromMaskFileName(fileName.c_str());
    if (!ok) {
      LogEventWithName(kSourceFile, 1, "system", -1, "VexoHTTP", LogTypeError, "setmask",
                       "Invalid filename parameter - %s", fileName.c_str());
    }
  } else if (ok && !presetName.empty()) {
    ok = device->PresetExists(presetName.c_str());
    if (!ok) {
      LogEventWithName(kSourceFile, 1, "system", -1, "VexoHTTP", LogTypeError, "setmask",
                       "Invalid preset name parameter - %s", presetName.c_str());
    }
  }
  if (ok) {
    // The attribute follows the same precedence as the checks above, so the name sent is the one
    // that was validated. With no name the key is null and the VNX element carries no name
    // attribute.
    const char* key = !fileName.empty() ? "filename" : (!presetName.empty() ? "presetname" : nullptr);
    ok = QueueElementBody(connection, body_, key, !fileName.empty() ? fileName : presetName);
  }
  Answer(connection, ok);
}

void HTTPGetTuningHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "gettuning", 4);
  Http* hub = HubOf(connection);
  if (hub == nullptr || !hub->RequestTuning(connection)) Answer(connection, false);
}

HTTPPostTuningHandler::~HTTPPostTuningHandler() { delete[] body_; }

int HTTPPostTuningHandler::Init(int, char* query, const char*, HTTPConnection* connection) {
  // No parameters are parsed for this command, so the query is still uncut and can go to the body
  // reader without a copy.
  ReadRequestBody(connection, query, &body_);
  return 1;
}

void HTTPPostTuningHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "settuning", 2);
  Answer(connection, QueueElementBody(connection, body_, nullptr, std::string()));
}

int HTTPTriggerIncident::Init(int, char* query, const char*, HTTPConnection*) {
  ParseQueryString(this, query);
  return 1;
}

void HTTPTriggerIncident::OnParam(const char* key, const char* value) {
  // Values arrive without percent-decoding, so quotes around the type appear as %22 and are
  // removed: %22Stop%22 becomes Stop.
  if (strcasecmp(key, "IncType") == 0) incType_ = ReplaceAll(value, "%22", "");
  // One unparsable number marks the whole request as bad, and a later valid duplicate does not
  // clear the mark.
  if (strcasecmp(key, "LaneId") == 0 && !ParseDecimalInt(value, &laneId_)) badNumber_ = true;
  if (strcasecmp(key, "DurationSec") == 0 && !ParseDecimalInt(value, &durationSec_)) badNumber_ = true;
}

void HTTPTriggerIncident::Process(HTTPConnection* connection) {
  Http* hub = HubOf(connection);
  if (hub == nullptr || badNumber_) {
    Answer(connection, false);
    return;
  }
  if (RefusedForReaders(connection, "Simulated incident")) return;
  // Numbers that were not given go out as -1: IncType=Stop with LaneId=2 yields <TriggerIncident
  // IncType="Stop" LaneId="2" DurationSec="-1" />. Only the type is free text and needs escaping.
  std::string inner = "<TriggerIncident IncType=\"" + EscapeXmlAttribute(incType_) + "\" LaneId=\"" +
                      std::to_string(laneId_) + "\" DurationSec=\"" + std::to_string(durationSec_) + "\" />";
  Answer(connection, hub->QueueForAnalysis(hub->AnalysisRequest(inner), connection));
}

void HTTPStartUserHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "startuser", 2);
  ConsolePrint(__FILE__, "Starting User Recording http->_currentSequence=%x\n", 0u);
  HttpDeviceServices* device = connection->GetDevice();
  // The client's own share is checked before the readers' room, so a client over its share is told
  // that reason. Each refusal queues its reply and returns, which keeps it to one reply per
  // request.
  if (device != nullptr && device->IncidentShareHeld(connection->GetClientIp())) {
    connection->QueueConst(ReplyIncidentShareFull, nullptr, true);
    return;
  }
  if (RefusedForReaders(connection, "User alarm")) return;
  QueueFixed(connection, "<StartUser/>");
}

void HTTPEndUserHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "stopuser", 2);
  ConsolePrint(__FILE__, "Ending User Recording http->_currentSequence=%x\n", 0u);
  // Unlike the start, a stop is not held back by the incident share or the readers' room.
  QueueFixed(connection, "<StopUser/>");
}

void HTTPResetReinit::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "reinit", 2);
  QueueFixed(connection, "<ReInit/>");
}

int HTTPGetPresetList::Init(int, char* query, const char*, HTTPConnection*) {
  ParseQueryString(this, query);
  return 1;
}

void HTTPGetPresetList::OnParam(const char* key, const char* value) {
  if (strcasecmp(key, "includemask") == 0) includeMask_ = IsTrueParameter(value);
  if (strcasecmp(key, "includeimage") == 0) includeImage_ = IsTrueParameter(value);
}


void HTTPGetPresetList::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getptzpresetlist", 4);
  HttpDeviceServices* device = connection->GetDevice();
  if (device == nullptr) {
    Answer(connection, false);
    return;
  }
  IXML_Node* root = CreateXMLNode("PtzPresetList", nullptr);
  IXML_Node* list = CreateXMLNode("List", nullptr);
  if (root == nullptr || list == nullptr) {
    // Either allocation may have failed alone, so both nodes are released; they are not linked
    // yet.
    DeleteXMLNode(root);
    DeleteXMLNode(list);
    Answer(connection, false);
    return;
  }
  root->AddChild(list);
  // Created unlocked, so that a plain list never waits for one with images or masks. When taken,
  // the lock lasts until return, after AnswerWithXml has serialised and destroyed the tree.
  std::unique_lock<std::mutex> building(ImageListMutex(), std::defer_lock);
  if (includeMask_ || includeImage_) building.lock();
  device->BuildPresetListXml(list, includeMask_, includeImage_);
  AnswerWithXml(connection, root);
}

void HTTPGetCurrentPreset::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getcurrentpreset", 4);
  HttpDeviceServices* device = connection->GetDevice();
  // A missing device is passed on as a null element, which AnswerWithXml turns into the negative
  // reply.
  AnswerWithXml(connection, device ? device->GetCurrentPresetXml() : nullptr);
}
