/*
 * Runs each "Pars" element of the command through a tuner chain for one module and reports the
 * outcome. The chain adds up the applied parameters over all elements, while a local flag
 * remembers whether some element was accepted. The reply is built from these two results once the
 * loop is done.
 */
#include "analysis/host/XMLCommandHandlerTuning.h"

#include <cstring>
#include <memory>

#include "analysis/host/Tuner.h"
#include "analysis/host/XMLCommandContext.h"
#include "analysis/host/XMLCommandReply.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"

namespace {

constexpr const char* kSourceFile = "XMLCommandHandlerTuning";
// The error text in Execute spells this name out again, so the two must be changed together.
constexpr const char* kModule = "IP_Parking";


}  // namespace

XMLCommandHandler* CreateXMLCommandHandlerTuning() { return new XMLCommandHandlerTuning(); }

int XMLCommandHandlerTuning::Execute(XMLCommandContext* context) {
  LogEvent(kSourceFile, 5, "system", -1, "OEM", LogTypeEvent, 0, "%s", "OEM Tuning");
  Tuner chain("Stub", new TunerIPModule(kModule, &context->instance->host));
  IXML_Node* command = XMLCommandReply::Command(context);
  // Set when Apply returns nonzero for at least one element; it only serves to choose the error
  // text when the total is zero.
  bool taken = false;
  for (int i = 0; command != nullptr && i < command->GetNbChilds(); ++i) {
    IXML_Node* pars = command->GetChild(i);
    const char* name = pars->GetNameRef();
    if (name == nullptr || std::strcmp(name, "Pars") != 0) continue;
    if (chain.Apply(pars) != 0) taken = true;
  }
  const int updated = chain.TotalCount();
  LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeEvent, 632, "Source=[%s] ParametersUpdated=[%d]",
           XMLCommandReply::RequestSource(context), updated);

  // The element stays named "Tuning" and otherwise empty, so clients that wait for it still match it.
  IXML_Node* reply = CreateXMLNode("Tuning", nullptr);
  if (reply != nullptr) {
    reply->SetAttribute("ParametersUpdated", updated);
    // If no "Pars" element was taken, the text says there were none for the module; if one was
    // taken but the total is 0, it says none was applied. With a total of 2 there is no "Error"
    // attribute.
    if (updated == 0) reply->SetAttribute("Error", taken ? "No parameter applied" : "No parameters for IP_Parking");
  }
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> message(XMLCommandReply::NewMessage(context, false),
                                                               DeleteXMLNode);
  if (!message) {
    // The reply is not yet attached to a message, so nothing else would free it. After AddChild
    // below it is part of the message tree.
    DeleteXMLNode(reply);
    return 0;
  }
  message->AddChild(reply);
  const char* text = message->XmlToStringRef();
  LogEvent(kSourceFile, 5, "system", -1, "OEM", LogTypeEvent, 0, "ReqTuning --> %s", text != nullptr ? text : "");
  context->instance->Send(message.get());
  return 0;
}
