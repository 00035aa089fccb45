/*
 * Answers the device information and clock requests. Process fetches what it needs through the
 * connection and hands AnswerWithXml a document, or queues a fixed reply or the status text. The
 * two setters gather their input in Init, so Init has to run before Process. A zone change
 * replaces only the standard offset: BuildPosixTzOffset writes the new front part, and
 * SkipUtcTzPrefix supplies the daylight-saving tail of the zone in force.
 */
#include "http/HTTPDeviceInfoHandlers.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/TimeSettings.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/SystemDateTime.h"
#include "http/HTTPCommManager.h"
#include "http/HTTPConnection.h"
#include "http/HttpDeviceServices.h"
#include "http/HttpQueryString.h"
#include "http/HttpReplies.h"
#include "http/HttpRequestBody.h"

namespace {

bool HubRuns(HTTPConnection* connection) {
  return connection->GetManager() != nullptr && connection->GetManager()->GetHub() != nullptr;
}

// The digits of text[from, from + count); -1 when one is not a digit.
int Digits(const std::string& text, size_t from, size_t count) {
  // There is no bounds check, so the caller must have made sure that from + count lies within the
  // text. "031" runs through 0 and 3 to 31.
  int value = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

// The length test comes first because it keeps every fixed position below inside the strings.
// Separators are not looked at, so "2024-03-31" and "2024/03/31" read the same. A -1 from Digits
// lands in its field and is left to IsValidClockDateTime to refuse; out is written only after that
// check.
bool ParseUtcDateTime(const std::string& date, const std::string& time, SystemDateTime* out) {
  if (date.size() != 10 || (time.size() != 8 && time.size() != 12)) return false;
  SystemDateTime t;
  t.year = Digits(date, 0, 4);
  t.month = Digits(date, 5, 2);
  t.day = Digits(date, 8, 2);
  t.hour = Digits(time, 0, 2);
  t.minute = Digits(time, 3, 2);
  t.second = Digits(time, 6, 2);
  // Only the 12-character form has a fraction: "10:20:30.250" gives 250, "10:20:30" gives 0.
  t.millisecond = time.size() == 12 ? Digits(time, 9, 3) : 0;
  if (!IsValidClockDateTime(t)) return false;
  *out = t;
  return true;
}

// POSIX counts zone offsets west of UTC as positive, so the sign is turned round: 60 gives
// "UTC-01:00" and -210 gives "UTC+03:30".
bool BuildPosixTzOffset(IXML_Node* offset, std::string* out) {
  char* text = offset ? offset->GetText() : nullptr;
  int minutes = 0;
  bool ok = text != nullptr && ParseDecimalInt(text, &minutes) && minutes >= -24 * 60 && minutes <= 24 * 60;
  // The buffer is released before the result is looked at, so both ways out are covered.
  DeleteXMLBuffer(text);
  if (!ok) return false;
  // Splitting the negative value itself would put a minus into both fields: -210 / 60 is -3 and
  // -210 % 60 is -30. The range check above keeps the negation from overflowing.
  int magnitude = minutes < 0 ? -minutes : minutes;
  // The longest result, such as "UTC-24:00", has 9 characters. SkipUtcTzPrefix counts on exactly
  // that length.
  char zone[16];
  snprintf(zone, sizeof(zone), minutes >= 0 ? "UTC-%02d:%02d" : "UTC+%02d:%02d", magnitude / 60, magnitude % 60);
  *out = zone;
  return true;
}

bool BuildPosixTzDstRule(IXML_Node* rule, std::string* out) {
  if (rule == nullptr || out == nullptr) return false;
  const char* parts[4] = {};
  const char* const names[4] = {"month", "which", "day", "time"};
  for (int i = 0; i < 4; ++i) {
    IXML_Node* child = rule->GetChildByName(names[i]);
    // GetTextRef's pointers are used in place and not freed here, unlike the buffer GetText gives
    // in BuildPosixTzOffset.
    parts[i] = child != nullptr ? child->GetTextRef() : nullptr;
    if (parts[i] == nullptr || *parts[i] == '\0') return false;
  }
  *out = std::string(",M") + parts[0] + "." + parts[1] + "." + parts[2] + "/" + parts[3];
  return true;
}

std::string SkipUtcTzPrefix(const std::string& tz) {
  if (tz.compare(0, 3, "UTC") != 0) {
    ConsolePrint(__FILE__, "%s - timeZone is NOT the expected UTC format. Probably set via ONVIF.\n", tz.c_str());
    return std::string();
  }
  // "UTC-01:00CEST,M3.5.0/2,M10.5.0/3" leaves "CEST,M3.5.0/2,M10.5.0/3". The size test keeps
  // substr from throwing on a zone shorter than 9 characters.
  return tz.size() > 9 ? tz.substr(9) : std::string();
}

void HTTPInfoHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getinfo", 4);
  HttpDeviceServices* device = connection->GetDevice();
  AnswerWithXml(connection, HubRuns(connection) && device ? device->BuildInfoXml() : nullptr);
}

void HTTPStatusHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getstatus", 4);
  HttpDeviceServices* device = connection->GetDevice();
  // The status text goes out as written: no second document, no second writing.
  char* text = HubRuns(connection) && device ? device->BuildStatusText() : nullptr;
  if (text == nullptr) {
    connection->QueueConst(ReplyNok, nullptr, true);
    return;
  }
  connection->QueueBody(text, nullptr, true);
}

void HTTPUTCTimeHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getutctime", 4);
  // Needs neither hub nor device, so the time can be read without them.
  AnswerWithXml(connection, BuildDateTimeXml());
}

int HTTPSetUTCTimeHandler::Init(int, char* query, const char*, HTTPConnection*) {
  ParseQueryString(this, query);
  return 1;
}

// Keys match in any case, and the last value wins when one is repeated.
void HTTPSetUTCTimeHandler::OnParam(const char* key, const char* value) {
  if (strcasecmp(key, "Date") == 0) {
    date_ = value;
    hasDate_ = true;
  } else if (strcasecmp(key, "Time") == 0) {
    time_ = value;
    hasTime_ = true;
  }
}

void HTTPSetUTCTimeHandler::Process(HTTPConnection* connection) {
  std::string logged = "setutctime?Date=" + date_ + "&Time=" + time_;
  LogRequestReceived(connection, logged.c_str(), 2);
  HttpDeviceServices* device = connection->GetDevice();
  TimeSettings* settings = device ? device->GetTimeSettings() : nullptr;
  SystemDateTime when;
  // The order matters: when is filled by ParseUtcDateTime, and SetDateTime is reached only with a
  // complete, accepted value.
  bool ok = settings != nullptr && hasDate_ && hasTime_ && ParseUtcDateTime(date_, time_, &when) &&
            settings->SetDateTime(when);
  connection->QueueConst(ok ? ReplyOk : ReplyNok, nullptr, true);
}

void HTTPTimezoneHandler::Process(HTTPConnection* connection) {
  HttpDeviceServices* device = connection->GetDevice();
  TimeSettings* settings = device ? device->GetTimeSettings() : nullptr;
  AnswerWithXml(connection, settings ? settings->BuildUtcOffsetXml() : nullptr);
}

// body_ belongs to this handler; deleting it is harmless when it is still null.
HTTPPostTimezoneHandler::~HTTPPostTimezoneHandler() { delete[] body_; }

int HTTPPostTimezoneHandler::Init(int, char* query, const char*, HTTPConnection* connection) {
  ReadRequestBody(connection, query, &body_);
  return 1;
}

void HTTPPostTimezoneHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "settimezone", 2);
  HttpDeviceServices* device = connection->GetDevice();
  TimeSettings* settings = device ? device->GetTimeSettings() : nullptr;
  // The tree is released on every way out. A missing body gives a null root, for which unique_ptr
  // does not call the deleter.
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> root(body_ ? ImportXMLNode(body_) : nullptr, DeleteXMLNode);
  std::string zone;
  bool ok = settings != nullptr && root && BuildPosixTzOffset(root->GetChildByName("STOffsetMn"), &zone);
  if (ok) {
    // With 60 sent and "UTC+05:00EDT,M3.2.0/2,M11.1.0/2" in force, the zone becomes
    // "UTC-01:00EDT,M3.2.0/2,M11.1.0/2".
    zone += SkipUtcTzPrefix(settings->GetTimezone());
    ok = zone.size() <= TimeSettings::kMaxTimezoneLength;
  }
  if (ok) {
    // device needs no test of its own: ok implies settings, and settings came from device.
    device->TouchLastConfigUpdateTime();
    ok = settings->SetTimezone(zone.c_str(), true);
  }
  connection->QueueConst(ok ? ReplyOk : ReplyNok, nullptr, true);
}

void HTTPProtocolVersionHandler::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getprotocolversion", 4);
  connection->QueueConst(ReplyProtocolVersion, nullptr, true);
}

void HTTPGetStream::Process(HTTPConnection* connection) {
  LogRequestReceived(connection, "getstreamlist", 4);
  HttpDeviceServices* device = connection->GetDevice();
  AnswerWithXml(connection, device ? device->BuildStreamListXml() : nullptr);
}
