#include "analysis/host/XMLCommandHandlerReqTuning.h"

#include "analysis/host/XMLCommandContext.h"
#include "analysis/host/XMLCommandReply.h"
#include "messaging/XMLCommandHandlerFactoryImpl.h"

namespace {
XMLCommandHandlerRegistration g_registration("ReqTuning", CreateXMLCommandHandlerReqTuning);
}  // namespace

XMLCommandHandler* CreateXMLCommandHandlerReqTuning() { return new XMLCommandHandlerReqTuning(); }

int XMLCommandHandlerReqTuning::Execute(XMLCommandContext* context) {
  XMLCommandReply::SendChild(context, context->instance->host.BuildTuning(), true);
  return 0;
}
