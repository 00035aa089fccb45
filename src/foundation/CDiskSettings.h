// Disk-space limits of the settings store (Software\VANTREL\SYSTEM\compression), bounded and written back.
// Setters accept 0 to 10000; Save writes in the order Critical, Purge, NbDay and stops at the first failure.
#pragma once

class CDiskSettings {
 public:
  // Reads CriticalDiskSpaceInMb (2000, 2000..10000), PurgeDiskSpaceInMb (4000, 4000..10000) and
  // NbDayStorageFor24H (7, 0..10000). Always true.
  bool Load();
  bool Save() const;

  int GetCriticalDiskSpaceInMb() const { return criticalDiskSpaceInMb_; }
  int GetNbDayStorageFor24H() const { return nbDayStorageFor24H_; }
  int GetPurgeDiskSpaceInMb() const { return purgeDiskSpaceInMb_; }
  bool SetCriticalDiskSpaceInMb(int value) { return Set(value, &criticalDiskSpaceInMb_); }
  bool SetNbDayStorageFor24H(int value) { return Set(value, &nbDayStorageFor24H_); }
  bool SetPurgeDiskSpaceInMb(int value) { return Set(value, &purgeDiskSpaceInMb_); }

 private:
  static bool Set(int value, int* field);

  int criticalDiskSpaceInMb_ = 0;
  int nbDayStorageFor24H_ = 0;
  int purgeDiskSpaceInMb_ = 0;
};
