#include "http/HTTPCommandFactory.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "http/HTTPAnalysisHandlers.h"
#include "http/HTTPCmdHandler.h"
#include "http/HTTPLiveHandlers.h"

namespace {

using Creator = HTTPCmdHandler* (*)();

template <typename Handler>
HTTPCmdHandler* Make() {
  return new Handler;
}

struct CommandRow {
  const char* word;
  bool postOnly;
  Creator create;  // null: the handler is not part of this build and the word answers "UNKNOWN"
};

// Comparison order matters: the first match wins.
const CommandRow kCommands[] = {
    {"getlive", false, &Make<HTTPLiveHandler>},
    {"live_chrome", false, &Make<HTTPLiveChromeHandler>},
    {"getsnap", false, &Make<HTTPSnapHandler>},
    {"getmask", false, &Make<HTTPGetMaskHandler>},
    {"setmask", true, &Make<HTTPPostMaskHandler>},
    {"subscription", false, nullptr},
    {"removesubscription", false, nullptr},
    {"checksubscription", false, nullptr},
    {"getsubscriptionlist", false, nullptr},
    {"getinfo", false, nullptr},
    {"getstatus", false, nullptr},
    {"getutctime", false, nullptr},
    {"setutctime", false, nullptr},
    {"gettimezone", false, nullptr},
    {"settimezone", true, nullptr},
    {"gettuning", false, &Make<HTTPGetTuningHandler>},
    {"settuning", true, &Make<HTTPPostTuningHandler>},
    {"getstartedincidentlist", false, nullptr},
    {"getincidentlist", false, nullptr},
    {"startuser", false, &Make<HTTPStartUserHandler>},
    {"enduser", false, &Make<HTTPEndUserHandler>},
    {"stopuser", false, &Make<HTTPEndUserHandler>},
    {"getsequencelist", false, nullptr},
    {"getvideocliplist", false, nullptr},
    {"getprotocolversion", false, nullptr},
    {"getmeasure", false, nullptr},
    {"reboot", false, nullptr},
    {"getstreamlist", false, nullptr},
    {"getconfig", false, nullptr},
    {"command", false, nullptr},
    {"setconfig", true, nullptr},
    {"getlogfilelist", false, nullptr},
    {"getlogfile", false, nullptr},
    {"resetcameramotion", false, nullptr},
    {"resetsoftrebootcnt", false, nullptr},
    {"reinit", false, &Make<HTTPResetReinit>},
    {"getmeasurefilelist", false, nullptr},
    {"getmeasurefile", false, nullptr},
    {"getindividualmeasurefilelist", false, nullptr},
    {"getindividualmeasurefile", false, nullptr},
    {"getlegalnotice", false, nullptr},
    {"reset", false, nullptr},
    {"getvncloudjson", false, nullptr},
    {"dbggetbugreport", false, nullptr},
    {"dbgkillprocess", false, nullptr},
    {"getfilelist", false, nullptr},
    {"Commands", true, nullptr},
    {"getcurrentpreset", false, &Make<HTTPGetCurrentPreset>},
    {"getptzpresetlist", false, &Make<HTTPGetPresetList>},
    {"triggerincident", false, &Make<HTTPTriggerIncident>},
};

constexpr int kRowCount = static_cast<int>(sizeof(kCommands) / sizeof(kCommands[0]));
static_assert(kRowCount == 50, "the command table has 50 words");

}  // namespace

HTTPCommandFactory* HTTPCommandFactory::GetInstance() {
  static std::once_flag once;
  static HTTPCommandFactory* factory = nullptr;
  std::call_once(once, [] { factory = new HTTPCommandFactory; });
  return factory;
}

int HTTPCommandFactory::RowCount() { return kRowCount; }

const char* HTTPCommandFactory::RowWord(int row) { return row >= 0 && row < kRowCount ? kCommands[row].word : ""; }

int HTTPCommandFactory::FindRow(const char* word, int method) {
  for (int row = 0; row < kRowCount; ++row) {
    if (kCommands[row].postOnly && method != 2) continue;
    if (strcasecmp(word, kCommands[row].word) == 0) return row;
  }
  return -1;
}

char* HTTPCommandFactory::ParseMethod(char* text, int* method) {
  *method = 0;
  if (text == nullptr) return nullptr;
  char* blank = strchr(text, ' ');
  if (blank == nullptr) return nullptr;
  *blank = '\0';
  if (strcmp(text, "GET") == 0)
    *method = 1;
  else if (strcmp(text, "POST") == 0)
    *method = 2;
  return blank + 1;
}

HTTPCmdHandler* HTTPCommandFactory::Create(char* requestText, HTTPConnection* connection) {
  int method = 0;
  char* rest = ParseMethod(requestText, &method);
  if (rest == nullptr) return nullptr;
  return MakeHandler(rest, method, connection);
}

HTTPCmdHandler* HTTPCommandFactory::MakeHandler(char* text, int method, HTTPConnection* connection) {
  if (*text == '/') ++text;
  char* end = strpbrk(text, " ?");
  // A word with no end runs to the end of the text and leaves no query.
  char* query = text + strlen(text);
  if (end != nullptr) {
    *end = '\0';
    query = end + 1;
  }
  int row = FindRow(text, method);
  HTTPCmdHandler* handler = nullptr;
  if (row >= 0 && kCommands[row].create != nullptr) handler = kCommands[row].create();
  if (handler == nullptr) handler = new HTTPUnknownHandler;
  handler->Init(method, query, text, connection);
  return handler;
}
