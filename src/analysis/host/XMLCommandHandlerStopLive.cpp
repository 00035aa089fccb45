// XMLCommandHandlerStopLive: removal of a requester's live viewers.
#include "analysis/host/XMLCommandHandlerStopLive.h"

#include <string>

#include "analysis/host/OemSdkContext.h"
#include "analysis/host/XMLCommandContext.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"

namespace {

constexpr const char* kSourceFile = "XMLCommandHandlerStopLive";

}  // namespace

XMLCommandHandler* CreateXMLCommandHandlerStopLive() { return new XMLCommandHandlerStopLive(); }

// Matches viewers by the exact "source" text. A request without one is treated as the empty name
// and removes only viewers whose name is empty too.
int XMLCommandHandlerStopLive::Execute(XMLCommandContext* context) {
  if (context == nullptr || context->instance == nullptr || context->request == nullptr) return 0;
  OemSdkContext& instance = *context->instance;
  const char* source = context->request->GetAttributeStringRef("source");
  const std::string name = source != nullptr ? source : "";

  const size_t before = instance.lives.size();
  // One request removes all entries of that name: with viewers A, A and B, a stop from A takes the
  // list from 3 to 1.
  instance.lives.remove_if([&name](const ActiveLive& live) { return live.name == name; });
  instance.LivesChanged();
  const int count = instance.CountLives();
  // The list size, not the count, tells whether something was removed, so a stop from an unknown
  // name sends no message.
  if (instance.lives.size() != before) {
    instance.SendLiveCount(count);
    LogEvent(kSourceFile, 1, "system", -1, "OEM", LogTypeEvent, 552, "STOPLIVE Source=[%s] NbLives=[%d]",
             name.c_str(), count);
  }
  LogEvent(kSourceFile, 5, "system", -1, "OEM", LogTypeEvent, 0, "STOPLIVE %d", count);
  // Also runs when nothing was removed, as long as the count is zero.
  if (count == 0) instance.liveParts.parts = -1;
  return 0;
}
