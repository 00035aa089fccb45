// Device information and time commands: "getinfo", "getstatus", "getutctime", "setutctime", "gettimezone",
// "settimezone", "getprotocolversion", "getstreamlist". Clock and zone changes are checked in full before they
// reach the time settings.
#pragma once

#include <string>

#include "http/HTTPCmdHandler.h"

class IXML_Node;
struct SystemDateTime;

class HTTPInfoHandler : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPStatusHandler : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPUTCTimeHandler : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPSetUTCTimeHandler : public HTTPCmdHandler, public HTTPQueryParserCallback {
 public:
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void OnParam(const char* key, const char* value) override;
  void Process(HTTPConnection* connection) override;

 private:
  std::string date_;
  std::string time_;
  bool hasDate_ = false;
  bool hasTime_ = false;
};

class HTTPTimezoneHandler : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPPostTimezoneHandler : public HTTPCmdHandler {
 public:
  ~HTTPPostTimezoneHandler() override;
  int Init(int method, char* query, const char* commandWord, HTTPConnection* connection) override;
  void Process(HTTPConnection* connection) override;

 private:
  char* body_ = nullptr;
};

class HTTPProtocolVersionHandler : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

class HTTPGetStream : public HTTPCmdHandler {
 public:
  void Process(HTTPConnection* connection) override;
};

// Date "YYYY?MM?DD" (10 characters) and time "hh?mm?ss" or "hh?mm?ss?mmm" (8 or 12): digits at every digit
// position and a date and time IsValidClockDateTime takes; false otherwise.
bool ParseUtcDateTime(const std::string& date, const std::string& time, SystemDateTime* out);
// "UTC-%02d:%02d" for minutes east of UTC >= 0, "UTC+%02d:%02d" for negative ones; false for an element without
// a decimal text or an offset beyond 24 hours.
bool BuildPosixTzOffset(IXML_Node* offset, std::string* out);
// ",M<month>.<which>.<day>/<time>" from the texts of the rule element's children "month", "which", "day" and
// "time" (names in any case), e.g. ",M3.5.0/2" (the last Sunday of March at 02:00), the form a daylight-saving
// part of a zone gives its start and end in; false, out untouched, unless all four are there with a text.
bool BuildPosixTzDstRule(IXML_Node* rule, std::string* out);
// The daylight-saving part of a "UTC±hh:mm..." zone (after its first 9 characters); empty for other zones.
std::string SkipUtcTzPrefix(const std::string& tz);
