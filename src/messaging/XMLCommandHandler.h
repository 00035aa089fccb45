// The base of every analysis command handler: created by name for one queued request, executed with the
// analysis' command context on the main thread, then deleted.
#pragma once

class XMLCommandContext;

class XMLCommandHandler {
 public:
  virtual ~XMLCommandHandler() = default;
  virtual int Execute(XMLCommandContext* context) = 0;
  // Non-zero when the request is finished; otherwise it stays queued for the next frame.
  virtual int IsRequestDone() = 0;
};
