/*
 * Restarts the analyzer through the instance's host and then logs who asked; the context's
 * instance must be set, as it is used unchecked.
 */
#include "analysis/host/XMLCommandHandlerReInit.h"

#include "analysis/host/XMLCommandContext.h"
#include "analysis/host/XMLCommandReply.h"
#include "foundation/LogEvent.h"

XMLCommandHandler* CreateXMLCommandHandlerReInit() { return new XMLCommandHandlerReInit(); }

int XMLCommandHandlerReInit::Execute(XMLCommandContext* context) {
  context->instance->host.ReInit();
  LogEvent("XMLCommandHandlerReInit", 1, "system", -1, "OEM", LogTypeEvent, 724, "Source=[%s]",
           XMLCommandReply::RequestSource(context));
  return 0;
}
