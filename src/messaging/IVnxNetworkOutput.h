// The network side of the router: receives every routed message once the local consumers have seen it and queues
// copies for the clients named in "dest" (every client when it has none). Installed by the client-facing service.
#pragma once

#include <memory>
#include <string>

class IXML_Node;

class IVnxNetworkOutput {
 public:
  virtual ~IVnxNetworkOutput() = default;
  // kind: the first child's name, or null; dest: the root's "dest", or null; text: the message as clients must get
  // it (without an incident's image), valid only during the call, so whatever is queued is a copy; element: the
  // first child (its attributes as sent), or null.
  virtual void RouteToDestinators(const char* kind, const char* dest, const char* text, IXML_Node* element) = 0;
  // The same for a text its caller made for this message alone and gives up: an output may queue that very text
  // rather than a copy of it (a status answer is 7.6 KB).
  virtual void RouteOwned(const char* kind, const char* dest, std::shared_ptr<const std::string> text,
                          IXML_Node* element) {
    RouteToDestinators(kind, dest, text->c_str(), element);
  }
  // The same for an announcement to every client, which tells how something stands now: a newer one makes one not
  // yet sent stale, so an output may put it in that one's place rather than queue it again.
  virtual void RouteAnnouncement(const char* kind, const char* text, IXML_Node* element) {
    RouteToDestinators(kind, nullptr, text, element);
  }
  // The same for what the analysis tells everybody of how something stands ("State", "Mask", "Tuning"), whoever
  // asked for it: a newer one makes one of its kind not yet sent stale.
  virtual void RouteStanding(const char* kind, const char* text, IXML_Node* element) {
    RouteToDestinators(kind, nullptr, text, element);
  }
};
