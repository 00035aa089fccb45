// Feeds arbitrary bytes as the texts a client sets the clock with: a zone text ("SetTimeZone") and a date-time
// ("SetTime", "SetLocalTime", "Time"). A zone text opens at most a regular file of the zone database and converts
// every instant both ways; a date-time is taken only when the one date rule takes its fields.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "foundation/SystemDateTime.h"
#include "foundation/TimeZone.h"
#include "messaging/VnxDateTime.h"

namespace {

constexpr int64_t kStretch = 50 * 3600;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::shared_ptr<const TimeZone> zone = TimeZone::FromText(text);
  Check(zone != nullptr);
  // Instants across the device's years: the local fields read back as the same instant, but where the clocks
  // skip or repeat a stretch, within that stretch: the change between two offsets of a rule (each within a day
  // and an hour of UTC, so the stretch within two days and two hours).
  for (const int64_t seconds : {int64_t{0}, int64_t{951782400}, int64_t{1719835200}, int64_t{4102444799}}) {
    struct tm fields {};
    if (!zone->ToLocal(seconds, &fields)) continue;
    Check(fields.tm_mon >= 0 && fields.tm_mon <= 11 && fields.tm_mday >= 1 && fields.tm_mday <= 31);
    const int64_t wall = seconds + fields.tm_gmtoff;
    int64_t back = 0;
    if (zone->WallToUtc(wall, &back)) Check(back - seconds <= kStretch && seconds - back <= kStretch);
  }

  SystemDateTime when{};
  if (ParseVnxDateTime(text.c_str(), &when)) Check(IsValidClockDateTime(when));
  return 0;
}
