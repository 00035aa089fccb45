// DataPushBufferMgmt: one channel's records on flash, oldest first, until they are delivered. Results are bool;
// failures are logged (module "DataPush"). Thread-safe: the mutex guards the list and the counters; files are
// written and read outside it (capture on the router and producer threads, sending on the sender thread,
// purging on the housekeeping thread).
//
// Folder layout (every file directly in the channel's folder):
//   <sec>.<msec>       one record, its bytes exactly as captured (sec: decimal seconds since 1970 UTC,
//                      msec: three digits)
//   <sec>.<msec>.jpg   the JPEG attached to that record (Base64-decoded), optional
//   timestamps         the index: one "<sec>.<msec>\n" line per listed record, oldest first
//   <any of these>.tmp a temporary of the file being written
// Every file is written whole under its ".tmp" name and renamed into place (ReplaceFileContents), so a name
// without ".tmp" always holds a complete file: a record comes into sight only once its bytes are all on flash,
// an image given with its record is in place before the record, and an image attached later appears whole or not
// at all. A record is listed after its rename, and the index saved after that.
// A record's time is its identity: two records stored in one millisecond get distinct times (the later one moves
// forward by a millisecond). At load, temporaries are removed (a kill left them), record files missing from the
// index (a kill between the rename and the index) are listed again in time order, listed records without a file
// are forgotten, and images without a record are removed.
//
// Bound and loss policy:
//   - Unlocked buffers drop their oldest records once they are older than bufferLengthSec (at each store), and
//     the oldest record on request of the flash-occupancy purge (DropOldest). Each drop is counted.
//   - A locked buffer keeps every unsent record: age and purge leave it alone. While the flash is over its
//     occupation limit (the storage-full check), a locked buffer refuses new records instead, sets data loss and
//     counts the refusal.
//   - A delivered record, or one the endpoint refused for good, leaves by its own time (RemoveRecord), locked or
//     not, so nothing is sent twice and a refused record never holds back the newer ones.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "datapush/PushOutcome.h"
#include "foundation/ByteBuffer.h"

struct RecordTime {
  uint32_t sec = 0;
  uint16_t msec = 0;

  // "<sec>.<msec>" with three digits of milliseconds.
  std::string Name() const;
  // Parses "<sec>" or "<sec>.<msec>"; false for anything else (signs, spaces, overflow, milliseconds > 999).
  static bool Parse(const std::string& text, RecordTime* out);
  bool operator==(const RecordTime& other) const { return sec == other.sec && msec == other.msec; }
  bool operator<(const RecordTime& other) const {
    return sec < other.sec || (sec == other.sec && msec < other.msec);
  }
};

// What the buffer tells its channel and asks of it.
class DataPushBufferOwner {
 public:
  virtual ~DataPushBufferOwner() = default;
  // "ProtocolType=... DataType=... Destination=..." for log texts.
  virtual std::string Description() = 0;
  virtual void SetDataLoss(bool loss) = 0;
};

// Counts since the buffer was made (tests and benchmarks).
struct DataPushCounters {
  int64_t captured = 0;
  int64_t delivered = 0;
  int64_t failedAttempts = 0;
  int64_t droppedByAge = 0;
  int64_t droppedByPurge = 0;
  int64_t refused = 0;           // new records refused while locked and the flash is full
  int64_t refusedByEndpoint = 0;  // records the endpoint refused for good, removed
  int64_t unreadable = 0;
};

class DataPushBufferMgmt {
 public:
  explicit DataPushBufferMgmt(DataPushBufferOwner* owner);
  virtual ~DataPushBufferMgmt();
  DataPushBufferMgmt(const DataPushBufferMgmt&) = delete;
  DataPushBufferMgmt& operator=(const DataPushBufferMgmt&) = delete;

  void SetLocked(bool locked);
  bool IsLocked();
  void SetBufferLengthSec(int seconds);
  // True while the flash is above its occupation limit; without a check it never is.
  void SetStorageFullCheck(std::function<bool()> check);

  // Stores the folder, creates it and loads its index; false when the folder cannot be made.
  bool SetFolder(const std::string& folder);
  std::string GetFolder();
  bool LoadIndex();
  bool SaveIndex();

  // Purges by age, then writes the record (and its image when imageText is not empty) and lists it. False, with
  // an Error log record and nothing listed, when the record was refused or its file could not be written.
  bool StoreRecord(const void* record, size_t size, const char* imageText, size_t imageLength, RecordTime* time);
  // Replaces the listed record by itself followed by data; false when it is not listed or cannot be rewritten.
  bool AppendToRecord(const RecordTime& time, const void* data, size_t size);
  // The image goes with the newest record; dropped when the buffer is empty or the record left meanwhile.
  void AttachImageToLast(const char* imageText, size_t length);
  // Decoded bytes written, 0 on failure.
  size_t WriteImage(const RecordTime& time, const char* imageText, size_t length);

  // The oldest record's bytes and its image as Base64 (empty without one); false when the list is empty or the
  // record file is missing or empty (the record stays listed).
  bool ReadOldest(ByteBuffer* record, std::string* imageBase64, RecordTime* time);
  bool GetOldest(RecordTime* time);
  // The newest listed record's time; false when the list is empty.
  bool GetNewest(RecordTime* time);
  // Removes a record by its own time (delivered or unreadable), locked or not; false when it is not listed.
  bool RemoveRecord(const RecordTime& time);
  // Removes the oldest record for the flash purge; false (nothing removed) when locked or empty.
  bool DropOldest();
  // Removes the records older than bufferLengthSec; none when locked. The number removed.
  int PurgeExpired();
  size_t Count();
  bool HasRecord(const RecordTime& time);
  // Bytes of the record named "<sec>.<msec>" and of its image when it has one; 0 for a missing record or a name
  // that is not a record's.
  long GetRecordSize(const std::string& name);
  // Removes the folder with everything in it, forgets the listed records and syncs; nothing without a folder.
  void DeleteFolder();

  DataPushCounters Counters();
  void CountAttempt(PushOutcome outcome);
  void CountUnreadable();

 private:
  RecordTime Now();
  std::string RecordPath(const RecordTime& time) const;
  std::string ImagePath(const RecordTime& time) const;
  void DeleteRecordFiles(const RecordTime& time);
  void LogPurge(const RecordTime& time);
  // Rebuilds the list from the index and the files found, removing temporaries; called with the mutex held.
  void Reconcile(std::deque<RecordTime>* listed);

  DataPushBufferOwner* owner_;
  pthread_mutex_t mutex_;
  // Held across taking the list and replacing the index, so that saves land in list order and share one
  // temporary; taken before mutex_.
  pthread_mutex_t indexMutex_;
  bool locked_ = false;
  int bufferLengthSec_ = 3600;
  std::function<bool()> storageFull_;
  std::string folder_;
  std::deque<RecordTime> records_;
  RecordTime last_;  // the newest time handed out, so that times stay distinct
  DataPushCounters counters_;
};
