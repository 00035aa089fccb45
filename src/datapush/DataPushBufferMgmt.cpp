// Channel record buffer: records, images and the index in the channel's folder.
#include "datapush/DataPushBufferMgmt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "datapush/MutexHold.h"
#include "foundation/Base64.h"
#include "foundation/Env.h"
#include "foundation/FileEnumerator.h"
#include "foundation/FileOps.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"

namespace {

// Keeps a channel's records as files and their times as a list in memory, with an index file that
// carries the list over a restart. SetFolder loads and reconciles the list; StoreRecord then
// purges, writes and lists, while a sender reads with ReadOldest and removes by time with
// RemoveRecord. The methods that change files copy times and paths under mutex_ and mostly do the
// slow work after releasing it. Neither mutex is recursive, so a method that locks mutex_ must not
// be called with it held, and indexMutex_ is taken before mutex_.
constexpr char kIndexName[] = "timestamps";
constexpr char kImageSuffix[] = ".jpg";
constexpr char kTempSuffix[] = ".tmp";

bool AllDigits(const std::string& text) {
  // Refuses the signs and leading spaces that std::stoull would accept, and the empty text on
  // which it would throw.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  // Strictly longer, so a file named just ".jpg" or ".tmp" does not match.
  return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

// Whole or not at all, under the buffer's own temporary name.
bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
  return ReplaceFileContents(path.c_str(), data, size, kTempSuffix);
}

// Temporaries of the files being written; "timestamps.XXXXXX" too, the index's temporaries of earlier versions.
bool IsTemporaryName(const std::string& name) {
  // The second form is 17 characters, the 10 of "timestamps", a dot and six more, so the index
  // itself does not match.
  return EndsWith(name, kTempSuffix) ||
         (name.size() == std::strlen(kIndexName) + 7 && name.compare(0, std::strlen(kIndexName) + 1,
                                                                     std::string(kIndexName) + ".") == 0);
}

}  // namespace

std::string RecordTime::Name() const {
  char text[32];
  // The padding matters: 5 s and 7 ms give "5.007", and Reconcile passes over names without
  // exactly three digits after the dot.
  std::snprintf(text, sizeof text, "%lu.%03u", static_cast<unsigned long>(sec), static_cast<unsigned>(msec));
  return text;
}

bool RecordTime::Parse(const std::string& text, RecordTime* out) {
  const size_t dot = text.find('.');
  const std::string seconds = text.substr(0, dot);
  const std::string millis = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  // The digits after the dot are a count of milliseconds, not a fraction: "12.5" is 12 s and 5 ms.
  // Ten digits at most keep std::stoull from overflowing.
  if (!AllDigits(seconds) || seconds.size() > 10 || (!millis.empty() && (!AllDigits(millis) || millis.size() > 3))) {
    return false;
  }
  const unsigned long long s = std::stoull(seconds);
  const unsigned long m = millis.empty() ? 0 : std::stoul(millis);
  // Ten digits can still exceed 32 bits: 4294967295 passes, 4294967296 does not. out is untouched
  // on failure.
  if (s > UINT32_MAX || m > 999) return false;
  out->sec = static_cast<uint32_t>(s);
  out->msec = static_cast<uint16_t>(m);
  return true;
}

DataPushBufferMgmt::DataPushBufferMgmt(DataPushBufferOwner* owner) : owner_(owner) {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_mutex_init(&indexMutex_, nullptr);
}

DataPushBufferMgmt::~DataPushBufferMgmt() {
  // Saved before the mutexes are destroyed, since SaveIndex locks both.
  if (!GetFolder().empty()) SaveIndex();
  pthread_mutex_destroy(&indexMutex_);
  pthread_mutex_destroy(&mutex_);
}

void DataPushBufferMgmt::SetLocked(bool locked) {
  MutexHold hold(&mutex_);
  locked_ = locked;
}

bool DataPushBufferMgmt::IsLocked() {
  MutexHold hold(&mutex_);
  return locked_;
}

void DataPushBufferMgmt::SetBufferLengthSec(int seconds) {
  MutexHold hold(&mutex_);
  bufferLengthSec_ = seconds;
}

void DataPushBufferMgmt::SetStorageFullCheck(std::function<bool()> check) {
  MutexHold hold(&mutex_);
  storageFull_ = std::move(check);
}

std::string DataPushBufferMgmt::GetFolder() {
  MutexHold hold(&mutex_);
  return folder_;
}

// Reads folder_ without locking, as does ImagePath, so callers hold mutex_; calling GetFolder here
// instead would lock it twice.
std::string DataPushBufferMgmt::RecordPath(const RecordTime& time) const { return folder_ + "/" + time.Name(); }

std::string DataPushBufferMgmt::ImagePath(const RecordTime& time) const {
  return folder_ + "/" + time.Name() + kImageSuffix;
}

long DataPushBufferMgmt::GetRecordSize(const std::string& name) {
  RecordTime time;
  // Only a record's own name: nothing outside the folder is ever looked at.
  if (!RecordTime::Parse(name, &time) || time.Name() != name) return 0;
  std::string record;
  std::string image;
  {
    MutexHold hold(&mutex_);
    if (folder_.empty()) return 0;
    record = RecordPath(time);
    image = ImagePath(time);
  }
  if (!FileExistsBinary(record.c_str())) return 0;
  return GetFileSize(record.c_str()) + (FileExistsBinary(image.c_str()) ? GetFileSize(image.c_str()) : 0);
}

void DataPushBufferMgmt::DeleteFolder() {
  // Held until the tree is gone, so that no SaveIndex writes into the folder during the removal.
  MutexHold index(&indexMutex_);
  std::string folder;
  {
    MutexHold hold(&mutex_);
    folder = folder_;
    if (folder.empty()) return;
    // The list is emptied before the files go, so readers that come now find no record rather than
    // a vanishing file.
    records_.clear();
  }
  RemoveDirectoryTree(folder.c_str());
  sync();
}

bool DataPushBufferMgmt::SetFolder(const std::string& folder) {
  {
    MutexHold hold(&mutex_);
    // Set before the folder is made, and kept when that fails.
    folder_ = folder;
  }
  if (!MakeDirs(folder.c_str())) {
    LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeError, 12000, "Cannot create the buffer folder %s",
             folder.c_str());
    return false;
  }
  return LoadIndex();
}

bool DataPushBufferMgmt::LoadIndex() {
  // Reconcile deletes temporaries, and a SaveIndex running alongside could lose the one it is
  // about to rename.
  MutexHold saving(&indexMutex_);
  MutexHold hold(&mutex_);
  std::deque<RecordTime> listed;
  FILE* f = std::fopen((folder_ + "/" + kIndexName).c_str(), "r");
  // A missing index is no failure: the list starts empty and Reconcile fills it from the record
  // files.
  if (f != nullptr) {
    char line[64];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      std::string text(line);
      text = text.substr(0, text.find_first_of("\r\n"));
      RecordTime time;
      if (RecordTime::Parse(text, &time)) listed.push_back(time);
    }
    std::fclose(f);
  }
  Reconcile(&listed);
  records_.swap(listed);
  // Keeps new times after the loaded ones even if the clock now stands earlier: with 100.500
  // loaded and the clock at 90.000, the next record gets 100.501.
  if (!records_.empty()) last_ = std::max(last_, records_.back());
  return true;
}

void DataPushBufferMgmt::Reconcile(std::deque<RecordTime>* listed) {
  std::set<RecordTime> files;
  std::set<RecordTime> images;
  FileEnumerator names;
  names.Init(folder_.c_str(), "*");
  char name[512];
  std::vector<std::string> temporaries;
  while (names.Next(name, sizeof name)) {
    std::string text(name);
    if (IsTemporaryName(text)) {
      // Gathered now and unlinked after the enumeration closes, so the folder does not change
      // while it is being listed.
      temporaries.push_back(folder_ + "/" + text);
      continue;
    }
    const bool image = EndsWith(text, kImageSuffix);
    // Without its suffix an image name parses like its record's, so both sets can be compared by
    // time.
    if (image) text.resize(text.size() - std::strlen(kImageSuffix));
    // The length test counts the dot and three digits as 4, so "5.007" passes while "5.7" does
    // not.
    RecordTime time;
    // Only "<sec>.<3 digits>" names are records: the index and anything else are left alone.
    if (text.find('.') == std::string::npos || text.size() - text.find('.') != 4 || !RecordTime::Parse(text, &time)) {
      continue;
    }
    (image ? images : files).insert(time);
  }
  names.Close();
  // Cut by a kill before their rename: never listed, never sent.
  for (const std::string& path : temporaries) unlink(path.c_str());
  std::deque<RecordTime> kept;
  std::set<RecordTime> seen;
  for (const RecordTime& time : *listed) {
    // Keeps the order of the index, and drops times without a file as well as repeated lines.
    if (files.count(time) != 0 && seen.insert(time).second) kept.push_back(time);
  }
  // Record files the index misses (a kill after their rename, before the index) are whole: listed again, in
  // time order.
  for (const RecordTime& time : files) {
    // The binary search relies on kept being in time order: with 10.000 and 30.000 kept, a file
    // 20.000 goes between them.
    if (seen.count(time) == 0) kept.insert(std::upper_bound(kept.begin(), kept.end(), time), time);
  }
  for (const RecordTime& time : images) {
    if (files.count(time) == 0) unlink(ImagePath(time).c_str());
  }
  // The corrected list is in memory only; the index file follows at the next SaveIndex.
  listed->swap(kept);
}

bool DataPushBufferMgmt::SaveIndex() {
  // Without this lock across both steps, a save that copied the list earlier could finish later
  // and put back an index without the newest record.
  MutexHold saving(&indexMutex_);
  std::string text;
  std::string path;
  {
    MutexHold hold(&mutex_);
    if (folder_.empty()) return false;
    for (const RecordTime& time : records_) text += time.Name() + "\n";
    path = folder_ + "/" + kIndexName;
  }
  // Written after mutex_ is released, so capture and sending do not wait on the flash for it. An
  // empty list gives an empty index.
  if (!WriteWholeFile(path, text.data(), text.size())) {
    LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeError, 12000, "Cannot save the buffer index %s",
             path.c_str());
    return false;
  }
  return true;
}

RecordTime DataPushBufferMgmt::Now() {
  const int64_t ns = Env::Clock().RealtimeNs();
  RecordTime time;
  time.sec = static_cast<uint32_t>(ns / 1000000000);
  // Truncates to whole milliseconds: 1700000000123456789 ns gives 1700000000 s and 123 ms.
  time.msec = static_cast<uint16_t>((ns / 1000000) % 1000);
  return time;
}

void DataPushBufferMgmt::LogPurge(const RecordTime& time) {
  LogEvent(__FILE__, 2, "system", -1, "DataPush", LogTypeEvent, 12010,
           "Purging data with timestamp %s from buffer of channel %s", time.Name().c_str(),
           owner_ != nullptr ? owner_->Description().c_str() : "");
}

void DataPushBufferMgmt::DeleteRecordFiles(const RecordTime& time) {
  std::string record;
  std::string image;
  {
    MutexHold hold(&mutex_);
    record = RecordPath(time);
    image = ImagePath(time);
  }
  // The record goes first: a kill between the two leaves an image without a record, which
  // Reconcile removes. The other way round, the record would be kept without its image. A missing
  // image is ignored.
  unlink(record.c_str());
  unlink(image.c_str());
}

int DataPushBufferMgmt::PurgeExpired() {
  std::deque<RecordTime> expired;
  {
    MutexHold hold(&mutex_);
    if (locked_) return 0;
    const int64_t now = Now().sec;
    // Widened to 64 bits so the sum cannot wrap. With a length of 3600, a record of second 1000
    // stays at 4600 and goes at 4601. The loop stops at the first record still young enough.
    while (!records_.empty() && static_cast<int64_t>(records_.front().sec) + bufferLengthSec_ < now) {
      expired.push_back(records_.front());
      records_.pop_front();
      ++counters_.droppedByAge;
    }
  }
  for (const RecordTime& time : expired) {
    LogPurge(time);
    DeleteRecordFiles(time);
  }
  // The index is not saved here; StoreRecord does it when the count is above 0. Until a save, the
  // index may name deleted records, which loading forgets.
  return static_cast<int>(expired.size());
}

bool DataPushBufferMgmt::StoreRecord(const void* record, size_t size, const char* imageText, size_t imageLength,
                                     RecordTime* stored) {
  const int purged = PurgeExpired();
  std::function<bool()> full;
  bool locked = false;
  {
    MutexHold hold(&mutex_);
    // Copied so that the check runs without mutex_ and may itself call methods of this buffer.
    full = storageFull_;
    locked = locked_;
  }
  // An unlocked buffer stores even when the flash is full. Testing full first matters, as calling
  // an empty std::function throws.
  if (locked && full && full()) {
    {
      MutexHold hold(&mutex_);
      ++counters_.refused;
    }
    if (owner_ != nullptr) owner_->SetDataLoss(true);
    LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeError, 12009,
             "Record refused: flash over its occupation limit and the buffer of channel %s is locked",
             owner_ != nullptr ? owner_->Description().c_str() : "");
    return false;
  }
  RecordTime time = Now();
  std::string path;
  std::string imagePath;
  {
    MutexHold hold(&mutex_);
    // Times are identities: a second record in the same millisecond (or a clock set back) moves forward.
    if (!(last_ < time)) {
      // After 100.999 a second record in that millisecond becomes 101.000.
      time = last_;
      if (++time.msec > 999) {
        time.msec = 0;
        ++time.sec;
      }
    }
    // Advanced before the write, so concurrent stores get different times; a failed write leaves
    // its time unused.
    last_ = time;
    path = RecordPath(time);
    imagePath = ImagePath(time);
  }
  // The image first: once the record is in place, the sender may take it with whatever image is there.
  if (imageText != nullptr && imageLength > 0) WriteImage(time, imageText, imageLength);
  const bool ok = WriteWholeFile(path, record, size);
  if (ok) {
    MutexHold hold(&mutex_);
    // Listed only after the file is in place, so ReadOldest does not meet a listed record still
    // being written.
    records_.push_back(time);
    ++counters_.captured;
  } else {
    // The image was written first and would otherwise stay without a record until the next load.
    unlink(imagePath.c_str());
    LogEvent(__FILE__, 1, "system", -1, "DataPush", LogTypeError, 12000, "Cannot store record %s of channel %s",
             path.c_str(), owner_ != nullptr ? owner_->Description().c_str() : "");
  }
  // Passed on at each store that gets this far, written or not: true if it purged records, false
  // if not, even after an earlier refusal.
  if (owner_ != nullptr) owner_->SetDataLoss(purged > 0);
  // A purge changes the list too, so the index is saved even when the new record failed.
  if (purged > 0 || ok) SaveIndex();
  // Set after a failed write as well, but not after a refusal, so callers go by the return value.
  if (stored != nullptr) *stored = time;
  return ok;
}

bool DataPushBufferMgmt::AppendToRecord(const RecordTime& time, const void* data, size_t size) {
  std::string path;
  {
    MutexHold hold(&mutex_);
    if (std::find(records_.begin(), records_.end(), time) == records_.end()) return false;
    path = RecordPath(time);
  }
  ByteBuffer record;
  if (record.LoadFile(path.c_str()) <= 0) return false;
  // The whole record is read and rewritten rather than appended in place, so a kill leaves either
  // the old or the extended file.
  std::string bytes(reinterpret_cast<const char*>(record.DataAt(0)), static_cast<size_t>(record.GetSize()));
  bytes.append(static_cast<const char*>(data), size);
  return WriteWholeFile(path, bytes.data(), bytes.size());
}

void DataPushBufferMgmt::AttachImageToLast(const char* imageText, size_t length) {
  RecordTime time;
  {
    MutexHold hold(&mutex_);
    if (records_.empty()) return;
    time = records_.back();
  }
  // Delivered or dropped while the image was written: the image would stay behind without its record.
  if (WriteImage(time, imageText, length) > 0 && !HasRecord(time)) DeleteRecordFiles(time);
}

size_t DataPushBufferMgmt::WriteImage(const RecordTime& time, const char* imageText, size_t length) {
  // Does not ask whether the record is listed, because StoreRecord calls this before listing it.
  if (imageText == nullptr || length == 0) return 0;
  std::string path;
  {
    MutexHold hold(&mutex_);
    path = ImagePath(time);
  }
  size_t decodedLength = 0;
  std::unique_ptr<unsigned char[]> decoded(Base64::Decode(imageText, length, &decodedLength));
  // Text that decodes to nothing leaves an image already in place as it was.
  if (decoded == nullptr || decodedLength == 0) return 0;
  return WriteWholeFile(path, decoded.get(), decodedLength) ? decodedLength : 0;
}

bool DataPushBufferMgmt::GetOldest(RecordTime* time) {
  MutexHold hold(&mutex_);
  if (records_.empty()) return false;
  // A null time is allowed, which makes the call a plain test for a record.
  if (time != nullptr) *time = records_.front();
  return true;
}

bool DataPushBufferMgmt::GetNewest(RecordTime* time) {
  MutexHold hold(&mutex_);
  if (records_.empty()) return false;
  if (time != nullptr) *time = records_.back();
  return true;
}

bool DataPushBufferMgmt::ReadOldest(ByteBuffer* record, std::string* imageBase64, RecordTime* time) {
  RecordTime oldest;
  std::string recordPath;
  std::string imagePath;
  {
    MutexHold hold(&mutex_);
    if (records_.empty()) return false;
    oldest = records_.front();
    recordPath = RecordPath(oldest);
    imagePath = ImagePath(oldest);
  }
  // Set before the file is read, so that after a failed read the caller still has the time to pass
  // to RemoveRecord.
  if (time != nullptr) *time = oldest;
  // Cleared before loading, so a failure does not leave the previous record's image with the
  // caller.
  if (imageBase64 != nullptr) imageBase64->clear();
  if (record == nullptr || record->LoadFile(recordPath.c_str()) <= 0) return false;
  if (imageBase64 != nullptr) {
    ByteBuffer image;
    // A missing or empty image is not a failure: the text stays empty and the result is true.
    if (image.LoadFile(imagePath.c_str()) > 0) {
      size_t encodedLength = 0;
      std::unique_ptr<char[]> encoded(
          Base64::Encode(image.DataAt(0), static_cast<size_t>(image.GetSize()), &encodedLength));
      if (encoded != nullptr) imageBase64->assign(encoded.get(), encodedLength);
    }
  }
  return true;
}

bool DataPushBufferMgmt::RemoveRecord(const RecordTime& time) {
  {
    MutexHold hold(&mutex_);
    // Searched by time because the front may have changed since ReadOldest: if 10.000 was purged
    // while being sent, removing it returns false and 20.000, now the front, stays.
    auto it = std::find(records_.begin(), records_.end(), time);
    if (it == records_.end()) return false;
    records_.erase(it);
  }
  // Files before index: a kill in between leaves an index line without a file, which loading
  // forgets. Saving first could leave a file without a line, which loading would list and send
  // again.
  DeleteRecordFiles(time);
  SaveIndex();
  return true;
}

bool DataPushBufferMgmt::DropOldest() {
  RecordTime oldest;
  {
    MutexHold hold(&mutex_);
    // Tested under the same lock as the removal, so SetLocked cannot take effect between the two.
    if (locked_ || records_.empty()) return false;
    oldest = records_.front();
    records_.pop_front();
    ++counters_.droppedByPurge;
  }
  LogPurge(oldest);
  DeleteRecordFiles(oldest);
  SaveIndex();
  return true;
}

size_t DataPushBufferMgmt::Count() {
  MutexHold hold(&mutex_);
  return records_.size();
}

bool DataPushBufferMgmt::HasRecord(const RecordTime& time) {
  MutexHold hold(&mutex_);
  // A linear search, so the cost grows with the number of records held.
  return std::find(records_.begin(), records_.end(), time) != records_.end();
}

DataPushCounters DataPushBufferMgmt::Counters() {
  MutexHold hold(&mutex_);
  // Copied under the lock, so the numbers belong to one moment.
  return counters_;
}

void DataPushBufferMgmt::CountAttempt(PushOutcome outcome) {
  MutexHold hold(&mutex_);
  // Only counts: a delivered or refused record stays listed until RemoveRecord is called for it.
  switch (outcome) {
    case PushOutcome::kDelivered: ++counters_.delivered; break;
    case PushOutcome::kRetry: ++counters_.failedAttempts; break;
    case PushOutcome::kRefused: ++counters_.refusedByEndpoint; break;
  }
}

void DataPushBufferMgmt::CountUnreadable() {
  MutexHold hold(&mutex_);
  // Leaves the unreadable record listed; taking it out is a separate RemoveRecord.
  ++counters_.unreadable;
}
