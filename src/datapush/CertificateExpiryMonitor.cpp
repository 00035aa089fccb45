// Certificate monitor: the platform CA copy and the bundle's remaining days.
#include "datapush/CertificateExpiryMonitor.h"

#include <mbedtls/x509_crt.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "core/IAlarmSource.h"
#include "datapush/MutexHold.h"
#include "foundation/CheckedPath.h"
#include "foundation/Env.h"
#include "foundation/FileEnumerator.h"
#include "foundation/FileOps.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"

namespace {

constexpr int64_t kDayNs = 86400LL * 1000000000LL;
// A certificate file is a few kilobytes; a chain, some tens.
constexpr int64_t kMaxCertificateFileBytes = 1024 * 1024;

// Empty before the package paths exist.
std::string StampPath() {
  return GetTempDir() != nullptr ? std::string(GetTempDir()) + "/lastcertupdatetime" : std::string();
}

// Returns -1 when there is no path or stat fails, so a file that disappears also shows up as a
// changed time.
time_t ModifiedTime(const char* path) {
  struct stat status;
  return path != nullptr && stat(path, &status) == 0 ? status.st_mtime : -1;
}

SystemDateTime EndOf(const mbedtls_x509_crt* c) {
  return SystemDateTime{c->valid_to.year, c->valid_to.mon, c->valid_to.day, c->valid_to.hour, c->valid_to.min,
                        c->valid_to.sec, 0};
}

// Rounds towards minus infinity where C++ division rounds towards zero. For -1 / 86400 the
// quotient is 0 with a remainder and differing signs, so the result is -1; 90000 / 86400 stays 1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

CertificateExpiryMonitor::CertificateExpiryMonitor() { pthread_mutex_init(&mutex_, nullptr); }

CertificateExpiryMonitor::~CertificateExpiryMonitor() { pthread_mutex_destroy(&mutex_); }

// The stored time has to be read before CheckFolder, which would otherwise compare with 0 and
// rebuild an unchanged copy. The day for TakeDailyTurn also starts here, so Start comes before the
// first Poll.
void CertificateExpiryMonitor::Start() {
  ReadLastUpdateTime();
  {
    MutexHold hold(&mutex_);
    lastCheckNs_ = Env::Clock().MonotonicNs();
  }
  CheckFolder();
  CheckCertificate();
}

void CertificateExpiryMonitor::ReadLastUpdateTime() {
  FILE* f = StampPath().empty() ? nullptr : std::fopen(StampPath().c_str(), "r");
  if (f == nullptr) return;
  long long value = 0;
  if (std::fscanf(f, "%lld", &value) == 1) {
    MutexHold hold(&mutex_);
    lastCertUpdateTime_ = value;
  }
  std::fclose(f);
}

bool CertificateExpiryMonitor::WriteLastUpdateTime(int64_t t) {
  const std::string text = std::to_string(static_cast<long long>(t));
  // The file is replaced first; if that fails, the time in memory stays old and the next
  // CheckFolder rebuilds again.
  if (StampPath().empty() || !ReplaceFileContents(StampPath().c_str(), text.data(), text.size(), ".temp")) {
    return false;
  }
  MutexHold hold(&mutex_);
  lastCertUpdateTime_ = t;
  return true;
}

void CertificateExpiryMonitor::SetAlarmSource(IAlarmSource* source) {
  MutexHold hold(&mutex_);
  alarm_ = source;
}

// Measures on the monotonic clock, so setting the wall clock neither skips nor repeats a turn. The
// test and the new start share one lock, so two callers cannot both get the same turn. A check
// made for a renewed bundle does not restart the day.
bool CertificateExpiryMonitor::TakeDailyTurn() {
  const int64_t now = Env::Clock().MonotonicNs();
  MutexHold hold(&mutex_);
  if (now - lastCheckNs_ <= kDayNs) return false;
  lastCheckNs_ = now;
  return true;
}

void CertificateExpiryMonitor::CheckDaily() {
  if (TakeDailyTurn()) CheckCertificate();
}

void CertificateExpiryMonitor::Poll() {
  const bool daily = TakeDailyTurn();
  bool renewed = false;
  {
    MutexHold hold(&mutex_);
    // Any difference counts, not just a later time, so a bundle with an older date or a removed
    // one is noticed too.
    renewed = ModifiedTime(GetCABundlePath()) != bundleModified_;
  }
  // A renewed bundle counts at once, not a day later.
  if (daily || renewed) CheckCertificate();
  CheckFolder();
}

bool CertificateExpiryMonitor::CheckFolder() {
  if (GetMgmtCADir() == nullptr || GetPlatformCACertPath() == nullptr) return false;
  const std::string platform = GetMgmtCADir();
  // Taken before the folder is listed: a change during the rebuild that moves the folder's time
  // differs from the stored value and causes another rebuild.
  const time_t modified = ModifiedTime(platform.c_str());
  {
    MutexHold hold(&mutex_);
    // A platform folder that cannot be examined is no failure; the existing copy is left as it is.
    if (modified < 0 || modified == lastCertUpdateTime_) return true;
  }
  MakeDirs(GetCACertsDir());
  std::vector<std::string> names;
  FileEnumerator files;
  files.Init(platform.c_str(), "*");
  char name[512];
  while (files.Next(name, sizeof name)) names.push_back(name);
  files.Close();
  // Sorting makes the copy independent of the order in which the folder is enumerated.
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& n : names) {
    // The platform's folder holds certificates: a regular file of it, of a certificate's size, never a pipe, a
    // device or a link out of the folder (CheckedPath).
    std::string content;
    // A file that is refused is left out, and the rebuild goes on with the others.
    if (CheckedPath::ReadRegular(platform, n, CheckedPath::Form::kPrintable, NAME_MAX, kMaxCertificateFileBytes,
                                 &content)) {
      joined += content;
    }
  }
  // Fixed temporary names: a rebuild after a kill reuses what the kill left instead of adding to it.
  if (!ReplaceFileContents(GetPlatformCACertPath(), joined.data(), joined.size(), ".temp")) {
    LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeError, 12000, "Cannot rebuild %s", GetPlatformCACertPath());
    return false;
  }
  // The time is kept only once the copy is in place, so a failed rebuild is tried again.
  return WriteLastUpdateTime(modified);
}

bool CertificateExpiryMonitor::CheckCertificate() {
  // Read before parsing, so a bundle replaced meanwhile has a different time at the next Poll and
  // is checked again.
  const time_t modified = ModifiedTime(GetCABundlePath());
  mbedtls_x509_crt chain;
  mbedtls_x509_crt_init(&chain);
  // mbedTLS returns a positive count when only some certificates parse, so comparing with 0
  // accepts the bundle only if all of them did.
  const bool parsed = GetCABundlePath() != nullptr && mbedtls_x509_crt_parse_file(&chain, GetCABundlePath()) == 0;
  SystemDateTime end{};
  bool found = false;
  for (const mbedtls_x509_crt* c = parsed ? &chain : nullptr; c != nullptr && c->raw.len > 0; c = c->next) {
    const SystemDateTime t = EndOf(c);
    // Keeps the earliest end, since the bundle is only as good as its first certificate to expire:
    // ends in 2030 and 2027 give 2027.
    if (!found || t.DiffSeconds(end) < 0) end = t;
    found = true;
  }
  mbedtls_x509_crt_free(&chain);
  int days = -1;
  {
    MutexHold hold(&mutex_);
    // Stored even when parsing failed, so Poll does not parse the same unreadable file every
    // second.
    bundleModified_ = modified;
    if (!found) {
      // The end date and remaining days keep their last values and the alarm is not fed; only this
      // flag tells that they are no longer current.
      certAvailable_ = false;
      return false;
    }
    SystemDateTime now{};
    GetSystemDateTime(&now);
    endDate_ = end;
    // Half a day left gives 0, and one second past the end gives -1, so a negative number of days
    // means expired.
    days = static_cast<int>(FloorDiv(end.DiffSeconds(now), 86400));
    certAvailable_ = true;
  }
  // Called after the lock is released because SetRemainingDays takes the same mutex, which is not
  // recursive.
  SetRemainingDays(days);
  return true;
}

// Changes the date alone; the remaining days and the alarm stay as they were.
void CertificateExpiryMonitor::SetEndDate(const mbedtls_x509_crt* certificate) {
  if (certificate == nullptr) return;
  MutexHold hold(&mutex_);
  endDate_ = EndOf(certificate);
}

void CertificateExpiryMonitor::SetRemainingDays(int days) {
  IAlarmSource* alarm = nullptr;
  {
    MutexHold hold(&mutex_);
    remainingDays_ = days;
    alarm = alarm_;
  }
  // Called outside the lock so that code run by the alarm can use the getters. The source is not
  // owned and must outlive its use here.
  if (alarm != nullptr) alarm->SetIntValue(days);
}

bool CertificateExpiryMonitor::IsCertAvailable() {
  MutexHold hold(&mutex_);
  return certAvailable_;
}

std::string CertificateExpiryMonitor::GetExpiryDate() {
  MutexHold hold(&mutex_);
  // Year 0 marks that no end date was stored yet. After a later failed check the old date is still
  // returned, so IsCertAvailable has to be asked as well.
  if (endDate_.year == 0) return std::string();
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d", endDate_.year, endDate_.month, endDate_.day);
  return text;
}

int CertificateExpiryMonitor::GetRemainingDays() {
  MutexHold hold(&mutex_);
  return remainingDays_;
}
