// The image commands: "getlive" (an MJPEG stream of the analysis image), "live_chrome" (a page around it) and
// "getsnap" (one JPEG). Frames and snapshots come later from the hub on the routing thread.
#pragma once

#include <string>

#include "http/HTTPCmdHandler.h"

class HTTPLiveHandler : public HTTPCmdHandler, public HTTPQueryParserCallback {
 public:
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void OnParam(const char* key, const char* value) override;
  void Process(HTTPConnection* connection) override;
  int Fps() const { return fps_; }

 private:
  int fps_ = -2;
};

class HTTPLiveChromeHandler : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPSnapHandler : public HTTPCmdHandler, public HTTPQueryParserCallback {
 public:
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void OnParam(const char* key, const char* value) override;
  void Process(HTTPConnection* connection) override;

 private:
  std::string presetName_;
};
