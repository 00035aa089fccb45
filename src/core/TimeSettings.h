// The device's time configuration: the POSIX time zone of its local times, the time source, the NTP server
// and the date-time type; sets the wall clock and the hardware clock through the host-operation seam.
// Settings changed with save are stored in the "time" module file. Every field is guarded by the settings'
// mutex, which is never held across a save or a log record; getters return copies. Any thread.
#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/SystemDateTime.h"

class IXML_Node;
class TimeZone;

class TimeSettings {
 public:
  static constexpr size_t kMaxTimezoneLength = 128;
  static constexpr size_t kMaxServerLength = 256;

  // Time zone "UTC-00:00" (made the device's zone), time source "Vantrel", no NTP server, date-time type 0.
  TimeSettings();
  TimeSettings(const TimeSettings&) = delete;
  TimeSettings& operator=(const TimeSettings&) = delete;

  std::string GetNtpServer();
  // Null: false. Empty: clears the server. An IPv4 address or valid host name (at most 256 characters) is taken;
  // anything else is refused with "Invalid NTP Server %s". With save, stores "NTP_Server_Address" and logs.
  bool SetNtpServer(const char* server, bool save);
  std::string GetTimeSource();
  // "NTP", "Vantrel" or "Communication Board" (exact case; "Morvick" is the last); others are ignored (false).
  bool SetTimeSource(const char* source, bool save);
  std::string GetTimezone();
  // Null or empty applies "UTC-00:00"; a text longer than 128 characters is refused (false, error logged).
  // Every local time of the device follows the new zone (TimeZone::SetLocal; the process's TZ is left alone). The
  // text is parsed here once (a zone name read from the zone database by its checked rule, never a path the text
  // spells), outside the settings' lock.
  // With save, stores "Posix_TZ" and logs.
  bool SetTimezone(const char* tz, bool save);
  // Sets the wall clock to the UTC fields, then the hardware clock; false (error logged, clock left alone) for
  // fields IsValidClockDateTime refuses or a refused host request.
  bool SetDateTime(const SystemDateTime& when);
  // The same from a struct tm (year - 1900, month 0-11), then the time zone; date-time type 0.
  bool SetDateTimeAndTimezone(const struct tm& when, const char* tz, bool save);
  // The time zone applied and saved, date-time type 1, then one NTP synchronisation on a detached thread.
  bool StartNtpSync(const char* tz);
  void SetDateTimeType(int type);
  void SetDateTimeTypeText(const char* text);
  int GetDateTimeType();
  const char* GetDateTimeTypeText();

  // "TimeZoneOffset" with "STOffsetMn": the zone's offset in minutes, east of UTC positive.
  IXML_Node* BuildUtcOffsetXml();
  // The standard-time offset in minutes of the time-zone text (east positive), also in its parts: the offset of
  // its rule, or, for a text that names no zone, the first "-", "+" or digit read as UtcOffsetMinutes does. Reads
  // the zone parsed when it was set: no file is read here.
  int ParseUtcOffset(int* hours, int* minutes, bool* east);
  // The zone table's text for exactly that offset in minutes, null when none.
  const char* FindZoneName(int minutes) const;

  static bool IsValidTime(const struct tm& when);
  static void GetUtcTime(struct tm* out);
  static void GetLocalTime(struct tm* out);

 private:
  bool SetTimeSourceLocked(const std::string& source);

  std::mutex mutex_;
  std::string timezone_ = "UTC-00:00";
  // timezone_ parsed once when it was set: what the offset requests read.
  std::shared_ptr<const TimeZone> zone_;
  std::string timeSource_;
  std::string ntpServer_;
  int dateTimeType_ = 0;
  std::map<int, const char*> zones_;
};

// "UTCTime" with "Date" (YYYY/MM/DD) and "Time" (hh:mm:ss.mmm) of the current UTC time.
IXML_Node* BuildDateTimeXml();
// Offset in minutes of a POSIX time-zone text: the first "-", "+" or digit decides ("-" east), hours then ":mm".
int UtcOffsetMinutes(const char* tz, int* hours, int* minutes, bool* east);
// Asks the NTP server for the clock offset and applies it; the body of the NTP synchronisation thread.
void NtpSyncThread(const std::string& server);
