// OemSdk_RegisterCommandHandlers: the table of request names and handler creators.
#include "analysis/host/OemSdkHandlers.h"

#include <cstring>

// Image and live-view handlers.
#include "analysis/host/XMLCommandHandlerGetCurPtzPresetMaskAndImage.h"
#include "analysis/host/XMLCommandHandlerStopLive.h"
#include "analysis/host/XMLCommandHandler_CurImage.h"
#include "analysis/host/XMLCommandHandler_ReqImageWithOSD.h"
#include "analysis/host/XMLCommandHandler_StartLive.h"
// Mask, configuration, tuning, incident and user-alarm handlers.
#include "analysis/host/XMLCommandHandlerMask.h"
#include "analysis/host/XMLCommandHandlerReInit.h"
#include "analysis/host/XMLCommandHandlerReqConfig.h"
#include "analysis/host/XMLCommandHandlerReqOutputsList.h"
#include "analysis/host/XMLCommandHandlerReqTuning.h"
#include "analysis/host/XMLCommandHandlerStartUser.h"
#include "analysis/host/XMLCommandHandlerStopUser.h"
#include "analysis/host/XMLCommandHandlerTriggerIncident.h"
#include "analysis/host/XMLCommandHandlerTuning.h"

namespace {

// Both functions below walk the same rows of this table, so a name that passes the check is also
// one that gets registered. A new command needs a single new row.
struct CommandHandler {
  // Matched with strcmp over the whole string, so case counts: "startlive" is not "StartLive".
  const char* name;
  XMLCommandHandlerCreator create;
};

// "StartOSD" and "StopOSD" have no handler: they are refused at once rather than left queued without an answer.
constexpr CommandHandler kHandlers[] = {
    {"ReqCurImage", CreateXMLCommandHandler_CurImage},
    {"GetCurPtzPresetMaskAndImage", CreateXMLCommandHandlerGetCurPtzPresetMaskAndImage},
    {"StartLive", CreateXMLCommandHandler_StartLive},
    {"StopLive", CreateXMLCommandHandlerStopLive},
    {"ReqImageWithOSD", CreateXMLCommandHandler_ReqImageWithOSD},
    {"Mask", CreateXMLCommandHandlerMask},
    {"ReInit", CreateXMLCommandHandlerReInit},
    {"ReqConfig", CreateXMLCommandHandlerReqConfig},
    {"ReqOutputsList", CreateXMLCommandHandlerReqOutputsList},
    {"ReqTuning", CreateXMLCommandHandlerReqTuning},
    {"StartUser", CreateXMLCommandHandlerStartUser},
    {"StopUser", CreateXMLCommandHandlerStopUser},
    {"TriggerIncident", CreateXMLCommandHandlerTriggerIncident},
    {"Tuning", CreateXMLCommandHandlerTuning},
};

}  // namespace

// Answers from the static table alone, without a factory or an instance, so it can be asked before
// either exists. A null name, like an unknown one, gives false; the scan stops at the first match.
bool OemSdk_IsCommandAccepted(const char* name) {
  if (name == nullptr) return false;
  for (const CommandHandler& handler : kHandlers) {
    if (std::strcmp(name, handler.name) == 0) return true;
  }
  return false;
}

// Hands over the creator functions without calling them, so no handler object is made here. Rows
// go in from top to bottom, and a null factory leaves nothing registered.
void OemSdk_RegisterCommandHandlers(XMLCommandHandlerFactory* factory) {
  if (factory == nullptr) return;
  for (const CommandHandler& handler : kHandlers) factory->Register(handler.name, handler.create);
}
