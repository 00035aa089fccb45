// CertificateExpiryMonitor: keeps the package's copy of the platform's management CA certificates up to date and
// watches how many days the VNCloud CA bundle stays valid. Poll runs on the housekeeping thread; the getters are
// safe from any thread (one mutex).
//
// Files: <CACerts>/DOVivuvOZAvar.pem is the concatenation of the regular files of the platform folder in name
// order; <Temp>/lastcertupdatetime holds, as "%ld", the platform folder's modification time of the last successful
// rebuild. Both are replaced whole through "<name>.temp" and a rename.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "foundation/SystemDateTime.h"

class IAlarmSource;
struct mbedtls_x509_crt;

class CertificateExpiryMonitor {
 public:
  CertificateExpiryMonitor();
  ~CertificateExpiryMonitor();
  CertificateExpiryMonitor(const CertificateExpiryMonitor&) = delete;
  CertificateExpiryMonitor& operator=(const CertificateExpiryMonitor&) = delete;

  // Reads the stored update time, rebuilds the platform file when needed and checks the bundle.
  void Start();
  // Every second: the platform folder, the bundle when its modification time changed, and once a day the
  // bundle anyway.
  void Poll();
  // Reads the current bundle's earliest end; days = floor((end - now) / 86400). False when it cannot be read.
  bool CheckCertificate();
  // Rebuilds the platform CA file when the platform folder changed; true when nothing failed.
  bool CheckFolder();
  void SetAlarmSource(IAlarmSource* source);
  // The stored update time into lastCertUpdateTime; kept as it is when the file is missing or unreadable.
  void ReadLastUpdateTime();
  // Stores t as the update time, in memory and in the file; false when the file could not be replaced.
  bool WriteLastUpdateTime(int64_t t);
  // The daily part of Poll alone: checks the bundle when a day has passed since the last check.
  void CheckDaily();
  // Takes the certificate's end of validity as the end date (nothing for null).
  void SetEndDate(const mbedtls_x509_crt* certificate);
  // Stores the remaining days and feeds them to the alarm source.
  void SetRemainingDays(int days);

  bool IsCertAvailable();
  // "%04d/%02d/%02d" of the bundle's earliest end, "" before one was read.
  std::string GetExpiryDate();
  int GetRemainingDays();

 private:
  // True once a day (and then the day starts again).
  bool TakeDailyTurn();

  pthread_mutex_t mutex_;
  int64_t lastCertUpdateTime_ = 0;
  int64_t lastCheckNs_ = 0;
  time_t bundleModified_ = -1;
  SystemDateTime endDate_{};
  int remainingDays_ = -1;
  bool certAvailable_ = false;
  IAlarmSource* alarm_ = nullptr;
};
