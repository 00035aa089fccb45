/*
 * Holds the device's time settings (NTP server, time source, zone, manual or NTP mode) and carries
 * them out on the clocks. Setters check their input, change the shared fields under mutex_, and
 * only after releasing it write the configuration file, log or start a thread, so slow work never
 * holds up a getter. A manual time goes through SetDateTime to the system clock and then the
 * hardware clock; NTP mode hands a copy of the server name to a detached thread that corrects the
 * clock. The zone is kept both as text and parsed, and the parsed form gives local time and the
 * UTC offset.
 */
#include "core/TimeSettings.h"

#include <strings.h>
#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "core/ConfigModule.h"
#include "core/NetworkAddress.h"
#include "core/SntpClient.h"
#include "foundation/CXml.h"
#include "foundation/ChildProcess.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/TimeZone.h"

namespace {

const char kLogModule[] = "Time";
const char kDefaultZone[] = "UTC-00:00";

// Keyed by minutes east of UTC, while the text carries the POSIX sign, which runs the other way:
// 330 goes with "-5:30" and -570 with "9:30". Angle brackets are held as XML entities, so these
// entries don't compare equal to raw zone text such as "<UTC-11>11".
const struct {
  int minutes;
  const char* text;
} kZones[] = {{-720, "DatelineStandardTime12"},
              {-660, "&lt;UTC-11&gt;11"},
              {-600, "HawaiianStandardTime10"},
              {-570, "MarquesasStandardTime9:30"},
              {-540, "&lt;UTC-09&gt;9"},
              {-480, "&lt;UTC-08&gt;8"},
              {-420, "USMountainStandardTime7"},
              {-360, "CentralAmericaStandardTime6"},
              {-300, "SAPacificStandardTime5"},
              {-240, "SAWesternStandardTime4"},
              {-180, "SAEasternStandardTime3"},
              {-120, "&lt;UTC-02&gt;2"},
              {-60, "CapeVerdeStandardTime1"},
              {0, "UTC0"},
              {60, "WCentralAfricaStandardTime-1"},
              {120, "SouthAfricaStandardTime-2"},
              {180, "RussianStandardTime-3"},
              {240, "ArabianStandardTime-4"},
              {300, "WestAsiaStandardTime-5"},
              {330, "IndiaStandardTime-5:30"},
              {345, "NepalStandardTime-5:45"},
              {360, "CentralAsiaStandardTime-6"},
              {390, "MyanmarStandardTime-6:30"},
              {420, "SEAsiaStandardTime-7"},
              {480, "ChinaStandardTime-8"},
              {510, "NorthKoreaStandardTime-8:30"},
              {525, "AusCentralWStandardTime-8:45"},
              {540, "TokyoStandardTime-9"},
              {570, "AUSCentralStandardTime-9:30"},
              {600, "EAustraliaStandardTime-10"},
              {660, "CentralPacificStandardTime-11"},
              {720, "&lt;UTC+12&gt;-12"},
              {780, "TongaStandardTime-13"},
              {840, "LineIslandsStandardTime-14"}};

const char* const kTimeSources[] = {"NTP", "Vantrel", "Communication Board"};

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

// zone_ has to be set here, because ParseUtcOffset dereferences it without a check and may be
// called before any SetTimezone.
TimeSettings::TimeSettings() {
  // The device's local times follow the zone the settings hold, from their first one on. The environment is never
  // changed, so threads converting meanwhile never race a setenv.
  zone_ = TimeZone::FromText(kDefaultZone);
  TimeZone::SetLocal(zone_);
  std::lock_guard<std::mutex> lock(mutex_);
  SetTimeSourceLocked("Vantrel");
  for (const auto& zone : kZones) zones_.emplace(zone.minutes, zone.text);
}

std::string TimeSettings::GetNtpServer() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ntpServer_;
}

std::string TimeSettings::GetTimeSource() {
  std::lock_guard<std::mutex> lock(mutex_);
  return timeSource_;
}

std::string TimeSettings::GetTimezone() {
  std::lock_guard<std::mutex> lock(mutex_);
  return timezone_;
}

// An empty name is accepted and clears the server; StartNtpSync then refuses to run and
// SetDateTimeType starts no thread. Null is refused. A running sync keeps the name it was started
// with.
bool TimeSettings::SetNtpServer(const char* server, bool save) {
  if (!server) return false;
  if (*server && (std::strlen(server) > kMaxServerLength || !(IsValidIpv4Address(server) || IsValidHostName(server)))) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 8000, "Invalid NTP Server %s", server);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ntpServer_ = server;
  }
  if (save) {
    ConfigModule::SetStringParamInFile("time", "NTP_Server_Address", server);
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 8000, "Update NTP timeserver=%s", server);
  }
  return true;
}

// The caller must hold mutex_, and this must not lock it again since std::mutex is not recursive.
// One alternate name is first mapped to its listed choice; the match is then exact and
// case-sensitive, and an unknown source leaves timeSource_ as it was.
bool TimeSettings::SetTimeSourceLocked(const std::string& source) {
  const std::string value = source == "Morvick" ? "Communication Board" : source;
  for (const char* choice : kTimeSources) {
    if (value == choice) {
      timeSource_ = value;
      return true;
    }
  }
  return false;
}

bool TimeSettings::SetTimeSource(const char* source, bool save) {
  if (!source) return false;
  std::string stored;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!SetTimeSourceLocked(source)) return false;
    // The copy is taken under the lock so that the file and the log get the mapped name, not the
    // caller's spelling.
    stored = timeSource_;
  }
  if (save) {
    ConfigModule::SetStringParamInFile("time", "TimeSource", stored.c_str());
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 8000, "Update TimeSource=%s", stored.c_str());
  }
  return true;
}

bool TimeSettings::SetTimezone(const char* tz, bool save) {
  // Null and empty both select the default zone, and that default is also what gets saved.
  const std::string value = tz && *tz ? tz : kDefaultZone;
  if (value.size() > kMaxTimezoneLength) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 8000, "Invalid time zone (over %zu characters)",
             kMaxTimezoneLength);
    return false;
  }
  ConsolePrint(__FILE__, "%s - tztemp=>'%s'  tz=>'%s'\n", "SetTimezone", tz ? tz : "", kDefaultZone);
  // Parsed once, here and outside the lock: every later request reads the result, never the text again.
  std::shared_ptr<const TimeZone> zone = TimeZone::FromText(value);
  {
    // Under the lock, so that the zone held and the zone in force change together.
    std::lock_guard<std::mutex> lock(mutex_);
    // Must come before the move below, which leaves zone empty.
    TimeZone::SetLocal(zone);
    timezone_ = value;
    zone_ = std::move(zone);
  }
  if (save) {
    ConfigModule::SetStringParamInFile("time", "Posix_TZ", value.c_str());
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 8000, "Update Timezone(Posix_TZ)=%s", value.c_str());
  }
  return true;
}

// The hardware clock is synchronised only once the system clock has been set. If that second step
// fails the result is false although the system clock has already changed.
bool TimeSettings::SetDateTime(const SystemDateTime& when) {
  if (!IsValidClockDateTime(when)) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 8000,
             "Invalid date and time %04d/%02d/%02d %02d:%02d:%02d.%03d", when.year, when.month, when.day, when.hour,
             when.minute, when.second, when.millisecond);
    return false;
  }
  if (!SetSystemDateTime(when.year, when.month, when.day, when.hour, when.minute, when.second, when.millisecond) ||
      SyncHardwareClock() != 0) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 8000, "Failed to set the time and date");
    return false;
  }
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 8000,
           "Update Time and Date Settings - %04d/%02d/%02d %02d:%02d:%02d", when.year, when.month, when.day, when.hour,
           when.minute, when.second);
  return true;
}

// Checks each field alone: tm_mon counts from 0, a leap second of 60 is refused, the year is not
// looked at, and 31 February passes here.
bool TimeSettings::IsValidTime(const struct tm& when) {
  return InRange(when.tm_sec, 0, 59) && InRange(when.tm_min, 0, 59) && InRange(when.tm_hour, 0, 23) &&
         InRange(when.tm_mday, 1, 31) && InRange(when.tm_mon, 0, 11);
}

bool TimeSettings::SetDateTimeAndTimezone(const struct tm& when, const char* tz, bool save) {
  if (!IsValidTime(when)) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 8000, "Invalid time value min=%d sec=%d",
             when.tm_min, when.tm_sec);
    return false;
  }
  // struct tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become 2024
  // and 1.
  SystemDateTime fields{when.tm_year + 1900, when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, 0};
  if (!SetDateTime(fields)) return false;
  // Type 0 starts no sync. The mode changes only after the clock was set, so a failed set leaves
  // the former mode in force.
  SetDateTimeType(0);
  if (save) ConfigModule::SetIntParamInFile("time", "datetimetype", 0);
  return SetTimezone(tz, save);
}

// True means that the sync was started, not that the server answered. The mode and zone are saved
// regardless of how the query ends.
bool TimeSettings::StartNtpSync(const char* tz) {
  const std::string server = GetNtpServer();
  if (server.empty()) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 8000,
             "Timeserver setting is empty. Cannot perform NTP time sync");
    return false;
  }
  SetTimezone(tz, true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set directly, since SetDateTimeType(1) would start a sync thread of its own besides the one
    // below.
    dateTimeType_ = 1;
  }
  ConfigModule::SetIntParamInFile("time", "datetimetype", 1);
  // std::thread copies the string, so the detached thread doesn't depend on this function's local.
  std::thread(NtpSyncThread, server).detach();
  return true;
}

// Changes the mode in memory only; callers save it. Each call with 1 starts a new sync, even when
// the mode was already 1, provided a server is set.
void TimeSettings::SetDateTimeType(int type) {
  std::string server;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dateTimeType_ = type;
    server = ntpServer_;
  }
  if (type == 1 && !server.empty()) std::thread(NtpSyncThread, server).detach();
}

// Null and any text other than "NTP", in whatever case, mean manual.
void TimeSettings::SetDateTimeTypeText(const char* text) {
  SetDateTimeType(text && strcasecmp(text, "NTP") == 0 ? 1 : 0);
}

int TimeSettings::GetDateTimeType() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dateTimeType_;
}

const char* TimeSettings::GetDateTimeTypeText() { return GetDateTimeType() == 1 ? "NTP" : "Manual"; }

// Reads the first sign or digit in the text as the start of the offset and returns minutes east of
// UTC. A minus means east, as in POSIX: "NepalStandardTime-5:45" gives 5, 45, east and 345, while
// "SAPacificStandardTime5" gives -300. Text without an offset gives 0, and each output pointer may
// be null.
int UtcOffsetMinutes(const char* tz, int* hours, int* minutes, bool* east) {
  int h = 0, m = 0;
  bool e = false;
  const char* p = tz ? tz : "";
  while (*p && *p != '-' && *p != '+' && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
  if (*p) {
    e = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    while (std::isdigit(static_cast<unsigned char>(*p)) && h < 1000) h = h * 10 + (*p++ - '0');
    if (*p == ':') {
      ++p;
      while (std::isdigit(static_cast<unsigned char>(*p)) && m < 1000) m = m * 10 + (*p++ - '0');
    }
  }
  if (hours) *hours = h;
  if (minutes) *minutes = m;
  if (east) *east = e;
  // The digit loops stop once a value reaches 1000, so h and m are at most 9999 and this cannot
  // overflow an int.
  int offset = h * 60 + m;
  return e ? offset : -offset;
}

int TimeSettings::ParseUtcOffset(int* hours, int* minutes, bool* east) {
  std::shared_ptr<const TimeZone> zone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sharing the pointer keeps this zone alive after the lock is released, even if SetTimezone
    // replaces it meanwhile.
    zone = zone_;
  }
  if (!zone->Named()) return UtcOffsetMinutes(zone->Text().c_str(), hours, minutes, east);
  // The offset of the rule in force: the first sign of a quoted name such as "<UTC-11>11" is no offset.
  const int offset = zone->StandardEast() / 60;
  // Split from the magnitude so that hours and minutes are never negative: -570 gives 9, 30, not
  // east, and returns -570.
  const int magnitude = offset < 0 ? -offset : offset;
  if (hours) *hours = magnitude / 60;
  if (minutes) *minutes = magnitude % 60;
  if (east) *east = offset > 0;
  return offset;
}

IXML_Node* TimeSettings::BuildUtcOffsetXml() {
  IXML_Node* root = CreateXMLNode("TimeZoneOffset", nullptr);
  if (root) root->AddChild(CreateXMLNode("STOffsetMn", std::to_string(ParseUtcOffset(nullptr, nullptr, nullptr)).c_str()));
  return root;
}

// Exact match only: 330 finds a name, 331 gives null. The result is a string constant that the
// caller must not free.
const char* TimeSettings::FindZoneName(int minutes) const {
  auto found = zones_.find(minutes);
  return found == zones_.end() ? nullptr : found->second;
}

void TimeSettings::GetUtcTime(struct tm* out) {
  if (!out) return;
  time_t now = static_cast<time_t>(Env::Clock().RealtimeNs() / 1000000000LL);
  gmtime_r(&now, out);
}

void TimeSettings::GetLocalTime(struct tm* out) {
  if (!out) return;
  const int64_t now = Env::Clock().RealtimeNs() / 1000000000LL;
  // Falls back to UTC fields when the zone in force yields none, so out is filled either way.
  if (!TimeZone::LocalFields(now, out)) GetUtcTime(out);
}

// Fields are zero-padded to a fixed width, for example 2024/03/05 and 07:08:09.045. Gives null
// when the root node cannot be made.
IXML_Node* BuildDateTimeXml() {
  SystemDateTime now;
  GetSystemDateTime(&now);
  char date[32], time[32];
  std::snprintf(date, sizeof date, "%.4d/%.2d/%.2d", now.year, now.month, now.day);
  std::snprintf(time, sizeof time, "%.2d:%.2d:%.2d.%.3d", now.hour, now.minute, now.second, now.millisecond);
  IXML_Node* root = CreateXMLNode("UTCTime", nullptr);
  if (!root) return nullptr;
  root->AddChild(CreateXMLNode("Date", date));
  root->AddChild(CreateXMLNode("Time", time));
  return root;
}

// Touches no TimeSettings member, so it can run detached without the lock. Unless the query
// returns 1 the clock is left alone, and there is no retry here.
void NtpSyncThread(const std::string& server) {
  int seconds = 0, milliseconds = 0;
  bool negative = false;
  if (SntpQueryOffset(server.c_str(), &seconds, &milliseconds, &negative) == 1) {
    ApplyClockOffset(seconds, milliseconds, negative);
  }
}
