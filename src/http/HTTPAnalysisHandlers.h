// The commands that reach the analysis through its command queue (mask and tuning read and write, simulated
// incidents, user alarms, re-initialisation) or the PTZ preset manager (preset list, current preset).
// Every request text carries source "HTTP" and the device protocol name as dest; client values are escaped.
#pragma once

#include <string>

#include "http/HTTPCmdHandler.h"

class HTTPGetMaskHandler : public HTTPCmdHandler, public HTTPQueryParserCallback {
 public:
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void OnParam(const char* key, const char* value) override;
  void Process(HTTPConnection* connection) override;

 protected:
  std::string fileName_;
  std::string presetName_;
};

class HTTPPostMaskHandler : public HTTPGetMaskHandler {
 public:
  ~HTTPPostMaskHandler() override;
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void Process(HTTPConnection* connection) override;

 private:
  char* body_ = nullptr;
};

class HTTPGetTuningHandler : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPPostTuningHandler : public HTTPCmdHandler {
 public:
  ~HTTPPostTuningHandler() override;
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void Process(HTTPConnection* connection) override;

 private:
  char* body_ = nullptr;
};

class HTTPTriggerIncident : public HTTPCmdHandler, public HTTPQueryParserCallback {
 public:
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void OnParam(const char* key, const char* value) override;
  void Process(HTTPConnection* connection) override;

 private:
  std::string incType_;
  int laneId_ = -1;
  int durationSec_ = -1;
  bool badNumber_ = false;
};

// "startuser", "enduser"/"stopuser" and "reinit": one fixed request, "OK" once it is queued.
class HTTPStartUserHandler : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPEndUserHandler : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPResetReinit : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPGetPresetList : public HTTPCmdHandler, public HTTPQueryParserCallback {
 public:
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void OnParam(const char* key, const char* value) override;
  void Process(HTTPConnection* connection) override;

 private:
  bool includeMask_ = false;
  bool includeImage_ = false;
};

class HTTPGetCurrentPreset : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};
