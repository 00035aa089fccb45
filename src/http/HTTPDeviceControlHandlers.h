// Configuration and device control commands: "getconfig", "setconfig", "command", "reboot", "reset",
// "resetcameramotion", "resetsoftrebootcnt", "dbgkillprocess", "Commands" and "getvncloudjson". Actions that end
// the process or reset the device run only after their "OK" has left the connection.
#pragma once

#include <string>

#include "http/HTTPCmdHandler.h"

// Carries out configuration and control requests by calling the connection's device, then queues a
// reply that closes the connection. Where a request carries a body or parameters, Init stores them
// in the handler and Process acts on them. Actions deferred until after the reply capture the
// device pointer and plain values, not the handler, which is deleted once the request is
// dispatched.
class HTTPGetConfigHandler : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPSetConfigHandler : public HTTPCmdHandler {
 public:
  ~HTTPSetConfigHandler() override;
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  // A restart skips ApplyDataPushChanges; a refused body still calls it.
  void Process(HTTPConnection* connection) override;

 private:
  char* body_ = nullptr;
};

// "command", "reboot" and "reset": a "type" word mapped to a code (0: none or unknown).
class HTTPTypedCommand : public HTTPCmdHandler, public HTTPQueryParserCallback {
 public:
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  // The last known word wins: "type=software&type=foo" keeps code 1 in HTTPReboot.
  void OnParam(const char* key, const char* value) override;

 protected:
  virtual int CodeOf(const char* value) const = 0;
  int code_ = 0;
  std::string value_;
};

class HTTPCommand : public HTTPTypedCommand {
 public:
  void Process(HTTPConnection* connection) override;

 protected:
  int CodeOf(const char* value) const override;
};

class HTTPReboot : public HTTPTypedCommand {
 public:
  void Process(HTTPConnection* connection) override;

 protected:
  // "hardware" maps to 2, which Process answers with "NOK".
  int CodeOf(const char* value) const override;
};

class HTTPReset : public HTTPTypedCommand {
 public:
  // Code 1 calls ResetSettings(0), code 2 ResetSettings(1).
  void Process(HTTPConnection* connection) override;

 protected:
  int CodeOf(const char* value) const override;
};

class HTTPResetCameraMove : public HTTPCmdHandler {
 public:
  // Answers "NOK" without asking the device.
  void Process(HTTPConnection* connection) override;
};

class HTTPResetRebootCount : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPDbgKillProcess : public HTTPCmdHandler, public HTTPQueryParserCallback {
 public:
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  // A bad value sticks: "signal=99&signal=9" is still refused.
  void OnParam(const char* key, const char* value) override;
  // An empty name signals the watchers. For another process the signal goes first, as its result
  // decides the reply.
  void Process(HTTPConnection* connection) override;

 private:
  std::string name_;
  int signal_ = 9;
  bool badValue_ = false;
};

class HTTPGenericCommandHandler : public HTTPCmdHandler {
 public:
  ~HTTPGenericCommandHandler() override;
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void Process(HTTPConnection* connection) override;

 private:
  // Allocated with new[] by the body reader and owned here; null counts as an empty list.
  char* body_ = nullptr;
};

class HTTPGetJSONCloudTemplate : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};
