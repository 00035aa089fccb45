/*
 * Turns the text of a request into a handler object that is ready to process it. Create splits off
 * the method, MakeHandler splits off the command word, and FindRow looks that word up in a
 * constant table whose rows hold a creation function. The text is cut in place by writing
 * terminators into the caller's buffer, so it must be writable and cannot be parsed a second time.
 * The caller owns the handler it gets.
 */
#include "http/HTTPCommandFactory.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "http/HTTPAnalysisHandlers.h"
#include "http/HTTPCmdHandler.h"
#include "http/HTTPDeviceControlHandlers.h"
#include "http/HTTPDeviceInfoHandlers.h"
#include "http/HTTPFileHandlers.h"
#include "http/HTTPLiveHandlers.h"
#include "http/HTTPMeasureHandlers.h"
#include "http/HTTPSubscriptionHandlers.h"

namespace {

using Creator = HTTPCmdHandler* (*)();

// Gives each handler class a plain function of the same signature, so that its address fits in a
// table row. The class needs a default constructor; the request's details come later through Init.
template <typename Handler>
HTTPCmdHandler* Make() {
  return new Handler;
}

struct CommandRow {
  const char* word;
  bool postOnly;
  Creator create;
};

// Comparison order matters: the first match wins.
const CommandRow kCommands[] = {
    {"getlive", false, &Make<HTTPLiveHandler>},
    {"live_chrome", false, &Make<HTTPLiveChromeHandler>},
    {"getsnap", false, &Make<HTTPSnapHandler>},
    {"getmask", false, &Make<HTTPGetMaskHandler>},
    {"setmask", true, &Make<HTTPPostMaskHandler>},
    {"subscription", false, &Make<HTTPSubscriptionHandler>},
    {"removesubscription", false, &Make<HTTPRemoveSubscriptionHandler>},
    {"checksubscription", false, &Make<HTTPCheckSubscriptionHandler>},
    {"getsubscriptionlist", false, &Make<HTTPSubscriptionListHandler>},
    {"getinfo", false, &Make<HTTPInfoHandler>},
    {"getstatus", false, &Make<HTTPStatusHandler>},
    {"getutctime", false, &Make<HTTPUTCTimeHandler>},
    {"setutctime", false, &Make<HTTPSetUTCTimeHandler>},
    {"gettimezone", false, &Make<HTTPTimezoneHandler>},
    {"settimezone", true, &Make<HTTPPostTimezoneHandler>},
    {"gettuning", false, &Make<HTTPGetTuningHandler>},
    {"settuning", true, &Make<HTTPPostTuningHandler>},
    {"getstartedincidentlist", false, &Make<HTTPIncidentsListHandler>},
    {"getincidentlist", false, &Make<HTTPPastIncidentsListHandler>},
    {"startuser", false, &Make<HTTPStartUserHandler>},
    {"enduser", false, &Make<HTTPEndUserHandler>},
    {"stopuser", false, &Make<HTTPEndUserHandler>},
    {"getsequencelist", false, &Make<HTTPSequencesListHandler>},
    {"getvideocliplist", false, &Make<HTTPSequencesListHandler>},
    {"getprotocolversion", false, &Make<HTTPProtocolVersionHandler>},
    {"getmeasure", false, &Make<HTTPGetMeasurements>},
    {"reboot", false, &Make<HTTPReboot>},
    {"getstreamlist", false, &Make<HTTPGetStream>},
    {"getconfig", false, &Make<HTTPGetConfigHandler>},
    {"command", false, &Make<HTTPCommand>},
    {"setconfig", true, &Make<HTTPSetConfigHandler>},
    {"getlogfilelist", false, &Make<HTTPGetLogFileList>},
    {"getlogfile", false, &Make<HTTPGetLogFile>},
    {"resetcameramotion", false, &Make<HTTPResetCameraMove>},
    {"resetsoftrebootcnt", false, &Make<HTTPResetRebootCount>},
    {"reinit", false, &Make<HTTPResetReinit>},
    {"getmeasurefilelist", false, &Make<HTTPGetMeasureFileList>},
    {"getmeasurefile", false, &Make<HTTPGetMeasureFile>},
    {"getindividualmeasurefilelist", false, &Make<HTTPGetIndividualMeasureFileList>},
    {"getindividualmeasurefile", false, &Make<HTTPGetIndividualMeasureFile>},
    {"getlegalnotice", false, &Make<HTTPGetLegalNotice>},
    {"reset", false, &Make<HTTPReset>},
    {"getvncloudjson", false, &Make<HTTPGetJSONCloudTemplate>},
    {"dbggetbugreport", false, &Make<HTTPDbgGetBugReport>},
    {"dbgkillprocess", false, &Make<HTTPDbgKillProcess>},
    {"getfilelist", false, &Make<HTTPGetFileList>},
    {"Commands", true, &Make<HTTPGenericCommandHandler>},
    {"getcurrentpreset", false, &Make<HTTPGetCurrentPreset>},
    {"getptzpresetlist", false, &Make<HTTPGetPresetList>},
    {"triggerincident", false, &Make<HTTPTriggerIncident>},
};

constexpr int kRowCount = static_cast<int>(sizeof(kCommands) / sizeof(kCommands[0]));
// Stops the build when a row is added or removed without changing the number here.
static_assert(kRowCount == 50, "the command table has 50 words");

}  // namespace

// The instance is created once, even when several threads ask together, and is not deleted here,
// so the pointer stays valid for threads still running at exit.
HTTPCommandFactory* HTTPCommandFactory::GetInstance() {
  static std::once_flag once;
  static HTTPCommandFactory* factory = nullptr;
  std::call_once(once, [] { factory = new HTTPCommandFactory; });
  return factory;
}

int HTTPCommandFactory::RowCount() { return kRowCount; }

// A row out of range gives an empty string, not null, so the result can be compared or printed
// directly.
const char* HTTPCommandFactory::RowWord(int row) { return row >= 0 && row < kRowCount ? kCommands[row].word : ""; }

int HTTPCommandFactory::FindRow(const char* word, int method) {
  for (int row = 0; row < kRowCount; ++row) {
    // A POST-only row is passed over, not refused: "setmask" gives row 4 with method 2 but -1 with
    // method 1.
    if (kCommands[row].postOnly && method != 2) continue;
    // Whole words are compared, so "getlogfilelist" does not stop at the row of "getlogfile".
    if (strcasecmp(word, kCommands[row].word) == 0) return row;
  }
  return -1;
}

// For "GET /getsnap?x=1 HTTP/1.1" the method becomes 1 and the result points at "/getsnap?x=1
// HTTP/1.1".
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
  // Null makes DispatchRequest return false, which ReadRequest answers as a bad request. An
  // unknown method is no such case: it goes on with code 0 and still reaches the rows that are not
  // POST-only.
  if (rest == nullptr) return nullptr;
  return MakeHandler(rest, method, connection);
}

HTTPCmdHandler* HTTPCommandFactory::MakeHandler(char* text, int method, HTTPConnection* connection) {
  // Just one slash is dropped; with "//getsnap" the second stays in the word and no row matches.
  if (*text == '/') ++text;
  // "getsnap?x=1 HTTP/1.1" is cut into the word "getsnap" and the query "x=1 HTTP/1.1": what
  // follows the query in the request stays attached to it.
  char* end = strpbrk(text, " ?");
  // A word with no end runs to the end of the text and leaves no query.
  char* query = text + strlen(text);
  if (end != nullptr) {
    *end = '\0';
    query = end + 1;
  }
  int row = FindRow(text, method);
  HTTPCmdHandler* handler = row >= 0 ? kCommands[row].create() : new HTTPUnknownHandler;
  // Query and word point into the caller's buffer; DispatchRequest runs and deletes the handler
  // while that buffer is still in place.
  handler->Init(method, query, text, connection);
  return handler;
}
