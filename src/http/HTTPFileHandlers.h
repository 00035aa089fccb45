// File, log and incident list commands: "getfilelist", "getlogfilelist", "getlogfile", "getlegalnotice",
// "dbggetbugreport", "getstartedincidentlist", "getincidentlist". A log file is served only when it is a regular
// file the logger lists; one bug-report archive is built at a time and reused for a few minutes.
#pragma once

#include <string>

#include "http/HTTPCmdHandler.h"

class HTTPGetFileList : public HTTPCmdHandler, public HTTPQueryParserCallback {
 public:
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void OnParam(const char* key, const char* value) override;
  void Process(HTTPConnection* connection) override;

 private:
  std::string filter_;
};

class HTTPGetLogFileList : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPGetLogFile : public HTTPCmdHandler, public HTTPQueryParserCallback {
 public:
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void OnParam(const char* key, const char* value) override;
  void Process(HTTPConnection* connection) override;

 private:
  std::string fileName_;
};

class HTTPGetLegalNotice : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPDbgGetBugReport : public HTTPCmdHandler {
 public:
  // How long a built archive is handed out again instead of pausing the analysis for a new one.
  static constexpr int64_t kReuseNs = 5LL * 60 * 1000000000LL;
  void Process(HTTPConnection* connection) override;
};

class HTTPIncidentsListHandler : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPPastIncidentsListHandler : public HTTPCmdHandler, public HTTPQueryParserCallback {
 public:
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void OnParam(const char* key, const char* value) override;
  void Process(HTTPConnection* connection) override;

 private:
  bool includeImage_ = false;
};
