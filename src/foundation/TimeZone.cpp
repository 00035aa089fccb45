#include "foundation/TimeZone.h"

#include <atomic>
#include <cctype>

#include "foundation/CheckedPath.h"
#include "foundation/Env.h"
#include "foundation/SystemDateTime.h"

namespace {

const int64_t kDay = 86400;
// Years beyond four digits are not dates a camera stamps.
const int64_t kFirstSecond = -62135596800LL;  // 0001-01-01 00:00:00
const int64_t kLastSecond = 253402300799LL;   // 9999-12-31 23:59:59

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// Weekday (0 Sunday) of a day count since the epoch (a Thursday).
int WeekDay(int64_t days) { return static_cast<int>(((days % 7) + 11) % 7); }

// A cursor over a rule text; every reader leaves it unmoved on failure.
class Cursor {
 public:
  explicit Cursor(const std::string& text) : text_(text) {}
  bool AtEnd() const { return pos_ == text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }

  // "<...>" (letters, digits, '+', '-') or three or more letters.
  bool Name() {
    const size_t start = pos_;
    if (Take('<')) {
      size_t n = 0;
      while (std::isalnum(static_cast<unsigned char>(Peek())) || Peek() == '+' || Peek() == '-') ++pos_, ++n;
      if (n >= 3 && Take('>')) return true;
    } else {
      while (std::isalpha(static_cast<unsigned char>(Peek()))) ++pos_;
      if (pos_ - start >= 3) return true;
    }
    pos_ = start;
    return false;
  }

  bool Number(int min, int max, int* out) {
    const size_t start = pos_;
    long value = 0;
    while (std::isdigit(static_cast<unsigned char>(Peek())) && pos_ - start < 4) value = value * 10 + (text_[pos_++] - '0');
    if (pos_ == start || value < min || value > max) {
      pos_ = start;
      return false;
    }
    *out = static_cast<int>(value);
    return true;
  }

  // [+-]hh[:mm[:ss]] in seconds, hours up to maxHours.
  bool Duration(int maxHours, int32_t* out) {
    const size_t start = pos_;
    int sign = 1;
    if (Take('-')) {
      sign = -1;
    } else {
      Take('+');
    }
    int hours = 0, minutes = 0, seconds = 0;
    if (!Number(0, maxHours, &hours) || (Take(':') && (!Number(0, 59, &minutes) || (Take(':') && !Number(0, 59, &seconds))))) {
      pos_ = start;
      return false;
    }
    *out = sign * (hours * 3600 + minutes * 60 + seconds);
    return true;
  }

  bool Date(TimeZone::Rule* rule) {
    const size_t start = pos_;
    bool ok;
    if (Take('M')) {
      rule->kind = 'M';
      ok = Number(1, 12, &rule->month) && Take('.') && Number(1, 5, &rule->week) && Take('.') &&
           Number(0, 6, &rule->day);
    } else if (Take('J')) {
      rule->kind = 'J';
      ok = Number(1, 365, &rule->day);
    } else {
      rule->kind = 'D';
      ok = Number(0, 365, &rule->day);
    }
    rule->time = 7200;
    if (ok && Take('/')) ok = Duration(167, &rule->time);
    if (!ok) pos_ = start;
    return ok;
  }

 private:
  const std::string& text_;
  size_t pos_ = 0;
};

// The POSIX rule a zone file ends with (version 2 and later): the text between its last two line feeds. The name is
// the database's own (below its folder, no link out of it), and only a regular file of a zone file's size is read:
// a client's text never opens a pipe, a device or a file elsewhere, and never waits in the open.
std::string FooterOfZoneFile(const std::string& name) {
  std::string data;
  if (!CheckedPath::ReadRegular(TimeZone::DatabaseFolder(), name, CheckedPath::Form::kNested,
                                TimeZone::kMaxNameLength, TimeZone::kMaxFileBytes, &data)) {
    return "";
  }
  if (data.compare(0, 4, "TZif") != 0 || data.size() < 6 || data[4] < '2' || data.back() != '\n') return "";
  const size_t open = data.rfind('\n', data.size() - 2);
  if (open == std::string::npos) return "";
  return data.substr(open + 1, data.size() - open - 2);
}

}  // namespace

std::shared_ptr<const TimeZone> TimeZone::FromText(const std::string& text) {
  auto zone = std::make_shared<TimeZone>();
  zone->text_ = text;
  zone->named_ = zone->Parse(text);
  if (!zone->named_) {
    zone->hasDst_ = false;
    zone->stdEast_ = 0;
  }
  return zone;
}

namespace {

// The device's zone, read and replaced with std::atomic_load / std::atomic_store.
std::shared_ptr<const TimeZone>& LocalSlot() {
  static std::shared_ptr<const TimeZone> slot = TimeZone::FromText("UTC-00:00");
  return slot;
}

}  // namespace

std::string TimeZone::DatabaseFolder() { return Env::RootPath("/usr/share/zoneinfo"); }

std::shared_ptr<const TimeZone> TimeZone::Local() { return std::atomic_load(&LocalSlot()); }

void TimeZone::SetLocal(const std::string& text) { SetLocal(FromText(text)); }

void TimeZone::SetLocal(std::shared_ptr<const TimeZone> zone) {
  if (zone) std::atomic_store(&LocalSlot(), std::move(zone));
}

bool TimeZone::LocalFields(int64_t seconds, struct tm* out) { return Local()->ToLocal(seconds, out); }

bool TimeZone::LocalSeconds(int64_t wall, int64_t* out) { return Local()->WallToUtc(wall, out); }

bool TimeZone::Parse(const std::string& text) {
  if (!text.empty() && text[0] != ':' && ParsePosix(text)) return true;
  const std::string name = !text.empty() && text[0] == ':' ? text.substr(1) : text;
  const std::string footer = FooterOfZoneFile(name);
  return !footer.empty() && ParsePosix(footer);
}

bool TimeZone::ParsePosix(const std::string& text) {
  Cursor at(text);
  int32_t stdWest = 0;
  if (!at.Name() || !at.Duration(24, &stdWest)) return false;
  stdEast_ = -stdWest;
  hasDst_ = false;
  if (at.AtEnd()) return true;
  if (!at.Name()) return false;
  hasDst_ = true;
  int32_t dstWest = stdWest - 3600;
  if (at.Peek() != ',' && !at.AtEnd() && !at.Duration(24, &dstWest)) return false;
  dstEast_ = -dstWest;
  if (at.AtEnd()) {
    // No rule: the C library's default, the United States' rule since 2007.
    start_ = Rule{'M', 3, 2, 0, 7200};
    end_ = Rule{'M', 11, 1, 0, 7200};
    return true;
  }
  return at.Take(',') && at.Date(&start_) && at.Take(',') && at.Date(&end_) && at.AtEnd();
}

int64_t TimeZone::TransitionUtc(const Rule& rule, int year, int32_t eastBefore) const {
  const int64_t jan1 = DaysFromCivil(year, 1, 1);
  int64_t day;
  if (rule.kind == 'J') {
    day = jan1 + rule.day - 1 + ((IsLeap(year) && rule.day >= 60) ? 1 : 0);
  } else if (rule.kind == 'D') {
    day = jan1 + rule.day;
  } else {
    const int64_t first = DaysFromCivil(year, rule.month, 1);
    const int64_t next = rule.month == 12 ? DaysFromCivil(year + 1, 1, 1) : DaysFromCivil(year, rule.month + 1, 1);
    day = first + (rule.day - WeekDay(first) + 7) % 7 + 7 * (rule.week - 1);
    while (day >= next) day -= 7;  // week 5: the last such weekday
  }
  return day * kDay + rule.time - eastBefore;
}

bool TimeZone::ToLocal(int64_t seconds, struct tm* out) const {
  if (out == nullptr) return false;
  if (seconds < kFirstSecond || seconds > kLastSecond) return false;
  int32_t east = stdEast_;
  bool dst = false;
  if (hasDst_) {
    int64_t year;
    int month, day;
    CivilFromDays(FloorDiv(seconds + stdEast_, kDay), &year, &month, &day);
    const int64_t start = TransitionUtc(start_, static_cast<int>(year), stdEast_);
    const int64_t end = TransitionUtc(end_, static_cast<int>(year), dstEast_);
    dst = start < end ? (seconds >= start && seconds < end) : !(seconds >= end && seconds < start);
    if (dst) east = dstEast_;
  }
  const int64_t local = seconds + east;
  const int64_t days = FloorDiv(local, kDay);
  const int64_t inDay = local - days * kDay;
  int64_t year;
  int month, day;
  CivilFromDays(days, &year, &month, &day);
  *out = {};
  out->tm_year = static_cast<int>(year - 1900);
  out->tm_mon = month - 1;
  out->tm_mday = day;
  out->tm_hour = static_cast<int>(inDay / 3600);
  out->tm_min = static_cast<int>(inDay % 3600 / 60);
  out->tm_sec = static_cast<int>(inDay % 60);
  out->tm_wday = WeekDay(days);
  out->tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
  out->tm_isdst = dst ? 1 : 0;
  out->tm_gmtoff = east;
  out->tm_zone = "";
  return true;
}

bool TimeZone::WallToUtc(int64_t wall, int64_t* out) const {
  if (out == nullptr || wall < kFirstSecond - kDay || wall > kLastSecond + kDay) return false;
  // An instant shows the wall-clock reading when the offset then in force is the one taken off.
  const int32_t offsets[] = {stdEast_, hasDst_ ? dstEast_ : stdEast_};
  bool found = false;
  int64_t first = 0;
  for (int32_t east : offsets) {
    const int64_t candidate = wall - east;
    struct tm shown;
    if (!ToLocal(candidate, &shown) || shown.tm_gmtoff != east) continue;
    if (!found || candidate < first) first = candidate;
    found = true;
  }
  if (!found) {
    // Skipped: the clocks went forward, from the smaller offset to the larger one.
    first = wall - (offsets[0] < offsets[1] ? offsets[0] : offsets[1]);
    struct tm shown;
    if (!ToLocal(first, &shown)) return false;
  }
  *out = first;
  return true;
}
