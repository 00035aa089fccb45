// The network side of the router: receives every routed message once the local consumers have seen it and queues
// copies for the clients named in "dest" (every client when it is empty). Installed by the client-facing service.
#pragma once

class IVnxNetworkOutput {
 public:
  virtual ~IVnxNetworkOutput() = default;
  // kind: the first child's name, or null; dest: the root's "dest", or null; text: the message as clients must get
  // it (without an incident's image), valid only during the call, so whatever is queued is a copy.
  virtual void RouteToDestinators(const char* kind, const char* dest, const char* text) = 0;
};
