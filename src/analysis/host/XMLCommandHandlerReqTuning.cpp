/*
 * Has the analyzer build its tuning element for each request and passes it straight to the reply
 * helper, keeping nothing between calls.
 */
#include "analysis/host/XMLCommandHandlerReqTuning.h"

#include "analysis/host/XMLCommandContext.h"
#include "analysis/host/XMLCommandReply.h"

XMLCommandHandler* CreateXMLCommandHandlerReqTuning() { return new XMLCommandHandlerReqTuning(); }

int XMLCommandHandlerReqTuning::Execute(XMLCommandContext* context) {
  XMLCommandReply::SendChild(context, context->instance->host.BuildTuning(), true);
  return 0;
}
