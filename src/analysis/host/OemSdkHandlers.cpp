// OemSdk_LinkCommandHandlers: one reference to each handler's creator.
#include "analysis/host/OemSdkHandlers.h"

#include "messaging/XMLCommandHandlerFactoryImpl.h"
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

void OemSdk_LinkCommandHandlers() {
  static volatile XMLCommandHandlerCreator creators[] = {
      // Image and live-view handlers.
      CreateXMLCommandHandler_CurImage,
      CreateXMLCommandHandlerGetCurPtzPresetMaskAndImage,
      CreateXMLCommandHandler_StartLive,
      CreateXMLCommandHandlerStopLive,
      CreateXMLCommandHandler_ReqImageWithOSD,
      // Mask, configuration, tuning, incident and user-alarm handlers.
      CreateXMLCommandHandlerMask,
      CreateXMLCommandHandlerReInit,
      CreateXMLCommandHandlerReqConfig,
      CreateXMLCommandHandlerReqOutputsList,
      CreateXMLCommandHandlerReqTuning,
      CreateXMLCommandHandlerStartUser,
      CreateXMLCommandHandlerStopUser,
      CreateXMLCommandHandlerTriggerIncident,
      CreateXMLCommandHandlerTuning,
      nullptr,
  };
  (void)creators;
}
