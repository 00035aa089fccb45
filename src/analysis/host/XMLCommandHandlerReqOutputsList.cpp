/*
 * Records the request's "source" in the context's requester list. A request without that attribute
 * or a context without a list is ignored, and repeated requests add repeated entries.
 */
#include "analysis/host/XMLCommandHandlerReqOutputsList.h"

#include "analysis/host/XMLCommandContext.h"
#include "foundation/IXML_Node.h"

XMLCommandHandler* CreateXMLCommandHandlerReqOutputsList() { return new XMLCommandHandlerReqOutputsList(); }

int XMLCommandHandlerReqOutputsList::Execute(XMLCommandContext* context) {
  const char* source = context->request != nullptr ? context->request->GetAttributeStringRef("source") : nullptr;
  if (source != nullptr && context->outputRequesters != nullptr) context->outputRequesters->emplace_back(source);
  return 0;
}
