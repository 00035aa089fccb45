// In-memory recorder: entries, look-ups by position and time, invalid-request memory and the debug trace.
#include "sequence/ICMemRec.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/CErrorLog.h"
#include "foundation/CSystemDebug.h"

namespace {

// Limits without the terminating zero. The getters copy size + 1 bytes into a buffer whose size
// they are not told, so raising a limit enlarges what each caller must supply: 128 and 256 bytes
// today.
constexpr int kCameraNameMax = 127;
constexpr int kClassifTextMax = 255;

// strnlen stops at the limit, so a text without a terminating zero is not read beyond it. Null
// becomes an empty string.
std::string BoundedText(const char* text, size_t limit) {
  return text == nullptr ? std::string() : std::string(text, strnlen(text, limit));
}

// The remainders keep each field to two digits and at most a sign, so the longest result is 11
// characters plus the zero and fits the 16 bytes.
void TimeText(const SystemDateTime& t, char out[16]) {
  std::snprintf(out, 16, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
}

// True only beyond the margin, not on it. With images 100 to 500 and a margin of 1000, positions
// -900 to 1500 are inside, while -901 and 1501 are outside. The 64-bit sums cannot overflow for
// int limits.
bool OutsideMargin(int64_t position, int first, int last, int margin) {
  return position + margin < first || static_cast<int64_t>(last) + margin < position;
}

}  // namespace

ICMemRec::ICMemRec(const SystemDateTime* start) : CFileRec(kFileRecTypeMemory) {
  if (start != nullptr) startTime_ = *start;
  Trace(true, "ICMemRec::ICMemRec");
}

// Entry holds plain pointers and has no destructor, so destroying the vector alone would leak the
// images.
ICMemRec::~ICMemRec() {
  Trace(true, "ICMemRec::~ICMemRec()");
  for (Entry& entry : entries_) FreeEntry(&entry);
}

// Must run before an entry is removed from the vector. Because copying an Entry copies only the
// pointers, the vector can move entries about freely, but no second live copy may be freed.
void ICMemRec::FreeEntry(Entry* entry) {
  FreeObjet(&entry->compressed);
  FreeObjet(&entry->debug);
}

void ICMemRec::Fail(const char* operation) { LogFileRecFailure((std::string("ICMemRec.ICMemRec::") + operation).c_str()); }

// Returns before any formatting when debugging is off. Lines are cut to 255 characters, and write
// selects which of two logs receives them.
void ICMemRec::Trace(bool write, const char* format, ...) {
  if (!GetSystemDebug().IsSystemDebug()) return;
  try {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    CErrorLog log(write ? "FileRecMem_Write" : "FileRecMem_Read");
    log.Log(0, line);
  } catch (...) {
    // A failed trace is reported and swallowed here, so that tracing cannot turn a working
    // operation into a failing one.
    LogFileRecFailure("error in ICMemRec::Log");
  }
}

// Traced in both logs because it affects writing and reading alike. The current position is kept,
// so after a refill the look-ups go on from the same number.
int ICMemRec::InitImages() {
  Trace(true, "ICMemRec::InitImages()");
  Trace(false, "ICMemRec::InitImages()");
  for (Entry& entry : entries_) FreeEntry(&entry);
  entries_.clear();
  return 1;
}

int ICMemRec::GetFileState(int* complete) {
  if (complete != nullptr) *complete = complete_ == 0 ? 1 : 0;
  return 1;
}

int ICMemRec::SetFileState(int complete) {
  complete_ = complete;
  Trace(true, complete ? "ICMemRec::SetFileState  : complete=true" : "ICMemRec::SetFileState  : complete=false");
  return 1;
}

int ICMemRec::SetFileInfo(int cameraNumber, int options, const char* cameraName) {
  cameraNumber_ = cameraNumber;
  options_ = options;
  if (cameraName != nullptr) cameraName_ = BoundedText(cameraName, kCameraNameMax);
  return 1;
}

int ICMemRec::GetCameraName(char* name) {
  if (name != nullptr) {
    std::memcpy(name, cameraName_.c_str(), cameraName_.size() + 1);
  }
  return 1;
}

// A null text changes the code only and leaves the earlier text in place.
int ICMemRec::SetClassifFichier(int code, const char* text) {
  classifCode_ = code;
  if (text != nullptr) classifText_ = BoundedText(text, kClassifTextMax);
  return 1;
}

int ICMemRec::GetClassifFichier(int* code, char* text) {
  if (code != nullptr) *code = classifCode_;
  if (text != nullptr) std::memcpy(text, classifText_.c_str(), classifText_.size() + 1);
  return 1;
}

// This is the last position requested, which need not belong to a buffered image.
int ICMemRec::GetCurrentImage(int* number) {
  if (number != nullptr) *number = currentPosition_;
  Trace(false, "ICMemRec::GetCurrentImage : currentImage=%d", currentPosition_);
  return 1;
}

// Entries hold no frame counter of their own for reading, so the output is zeroed and the result
// is 0.
int ICMemRec::GetCurrentCompteurTrame(int* counter) {
  if (counter != nullptr) *counter = 0;
  return 0;
}

int ICMemRec::GetFileLengthInImages(int* count) {
  if (count != nullptr) *count = totalImages_;
  return 1;
}

// The trace shows the declared total beside the number of entries really held; the two are
// independent.
int ICMemRec::GetTotalFileLengthInImages(int* count) {
  if (count != nullptr) *count = totalImages_;
  Trace(false, "ICMemRec::GetTotalFileLengthInImages : totalFileLength=%d  currentFileLgth=%d", totalImages_,
        static_cast<int>(entries_.size()));
  return 1;
}

int ICMemRec::GetFileLengthInSeconds(int* seconds) {
  if (seconds != nullptr) *seconds = totalSeconds_;
  return 1;
}

int ICMemRec::SetTotalFileLengthInImages(int count) {
  totalImages_ = count;
  Trace(true, "ICMemRec::SetTotalFileLengthInImages : totalFileLengthInImages=%d", count);
  return 1;
}

int ICMemRec::SetTotalFileLengthInSec(int seconds) {
  totalSeconds_ = seconds;
  Trace(true, "ICMemRec::SetTotalFileLengthInSec : totalFileLength=%d", seconds);
  return 1;
}

ICBitmap* ICMemRec::GetBitmap(unsigned char** pixels) {
  if (pixels != nullptr) *pixels = nullptr;
  return nullptr;
}

int ICMemRec::FileGetNbrIncidents(int* count, int* reports) {
  const int n = static_cast<int>(incidents_.size());
  if (count != nullptr) *count = n;
  if (reports != nullptr) *reports = n;
  Trace(false, "ICMemRec::FileGetNbrIncidents : nbInc=%d", n);
  return 1;
}

// Resizing keeps the incidents below the new count and adds zeroed ones above it. A negative count
// empties the list.
int ICMemRec::FileSetNbrIncidents(int count) {
  try {
    incidents_.resize(count < 0 ? 0 : static_cast<size_t>(count));
  } catch (...) {
    Fail("FileSetNbrIncidents");
    return 0;
  }
  Trace(true, "ICMemRec::FileSetNbrIncidents : nbIncidents=%d", count);
  return 1;
}

int ICMemRec::FileSetIncidents(int index, int cameraNumber, int lane, int type, uint8_t open,
                               const SystemDateTime* begin, const SystemDateTime* event, const SystemDateTime* end,
                               int row, int column, int refHeight, int refWidth, const char* /*text*/) {
  // An index does not extend the list: FileSetNbrIncidents or AddIncidentToHeader must have
  // created the slot first.
  if (index < 0 || static_cast<size_t>(index) >= incidents_.size()) return 0;
  Incident& incident = incidents_[static_cast<size_t>(index)];
  incident.cameraNumber = cameraNumber;
  incident.lane = lane;
  incident.type = type;
  incident.open = open;
  if (begin != nullptr) incident.begin = *begin;
  if (event != nullptr) incident.event = *event;
  if (end != nullptr) incident.end = *end;
  incident.row = row;
  incident.column = column;
  incident.refHeight = refHeight;
  incident.refWidth = refWidth;
  Trace(true, "ICMemRec::FileSetIncidents : numInc=%d", index);
  return 1;
}

int ICMemRec::FileGetIncidents(int index, int* cameraNumber, int* lane, int* type, uint8_t* open,
                               SystemDateTime* begin, SystemDateTime* event, SystemDateTime* end, int* row,
                               int* column, int* refHeight, int* refWidth, char* /*text*/) {
  if (index < 0 || static_cast<size_t>(index) >= incidents_.size()) return 0;
  const Incident& incident = incidents_[static_cast<size_t>(index)];
  if (cameraNumber != nullptr) *cameraNumber = incident.cameraNumber;
  if (lane != nullptr) *lane = incident.lane;
  if (type != nullptr) *type = incident.type;
  if (open != nullptr) *open = incident.open;
  if (begin != nullptr) *begin = incident.begin;
  if (event != nullptr) *event = incident.event;
  if (end != nullptr) *end = incident.end;
  if (row != nullptr) *row = incident.row;
  if (column != nullptr) *column = incident.column;
  if (refHeight != nullptr) *refHeight = incident.refHeight;
  if (refWidth != nullptr) *refWidth = incident.refWidth;
  Trace(false, "ICMemRec::FileGetIncidents : numInc=%d", index);
  return 1;
}

// The incident is built completely before it is appended, so a failed allocation leaves the list
// as it was. Its end time stays zeroed until FileSetIncidents supplies one.
int ICMemRec::AddIncidentToHeader(int lane, int type, uint8_t start, const SystemDateTime* begin,
                                  const SystemDateTime* event, int row, int column, int refHeight, int refWidth,
                                  const char* /*text*/) {
  try {
    Incident incident;
    incident.cameraNumber = cameraNumber_;
    incident.lane = lane;
    incident.type = type;
    incident.open = start;
    if (begin != nullptr) incident.begin = *begin;
    if (event != nullptr) incident.event = *event;
    incident.row = row;
    incident.column = column;
    incident.refHeight = refHeight;
    incident.refWidth = refWidth;
    incidents_.push_back(incident);
  } catch (...) {
    Fail("AddIncidentToHeader");
    return 0;
  }
  Trace(true, "AddIncidentToHeader");
  return 1;
}

// The new entry becomes the back of the buffer, where WriteImage stores, and makes the previous
// entry visible to the look-ups. A null time leaves the entry's time zeroed.
int ICMemRec::OpenImageOffset(int frameCounter, const SystemDateTime* time) {
  try {
    Entry entry;
    entry.number = frameCounter;
    if (time != nullptr) entry.time = *time;
    entries_.push_back(entry);
  } catch (...) {
    Fail("OpenImageOffset");
    return 0;
  }
  return 1;
}

// Each entry counts as a flat 32 bytes plus the total of each image it holds: totals of 50000 and
// 10000 give 60032. Incidents are not counted. The whole buffer is walked on each call.
int64_t ICMemRec::MemoryEstimate() const {
  int64_t estimate = 0;
  for (const Entry& entry : entries_) {
    estimate += 32;
    if (entry.compressed != nullptr) estimate += entry.compressed->total;
    if (entry.debug != nullptr) estimate += entry.debug->total;
  }
  return estimate;
}

// The images are freed first, since erase discards the only pointers to them. Erasing at the front
// shifts the remaining entries and invalidates references into the vector.
void ICMemRec::DropOldest() {
  if (entries_.empty()) return;
  FreeEntry(&entries_.front());
  entries_.erase(entries_.begin());
  // The escapes are single Latin-1 bytes. A hex escape runs on through following hex digits, so
  // the letter after each one matters if the text is edited.
  Trace(true, "Suppression de la premi\xe8re image car on d\xe9passe 300 Mo d'allocation m\xe9moire");
}

// Stores a duplicate in the newest entry, so OpenImageOffset must come first; the caller keeps its
// own image. Kind 15 goes to the debug slot, 1 and 19 share the compressed slot, and other kinds
// are refused.
int ICMemRec::WriteImage(const VN_OBJET2* image) {
  if (image == nullptr) {
    Trace(true, "ICMemRec::WriteImage   pImage == NULL");
    return 0;
  }
  const uint8_t kind = image->kind;
  if (kind != 1 && kind != 15 && kind != 19) return 0;
  if (entries_.empty()) {
    Fail("WriteImage");
    return 0;
  }
  // Only the entry being filled is never dropped: the image goes there.
  if (entries_.size() > 1 && MemoryEstimate() > kMemoryBound) DropOldest();
  // Taken only after DropOldest, whose erase would invalidate the reference. At most one entry
  // goes per write and the bound is tested before the new image is added, so the estimate can
  // exceed it for a while.
  Entry& entry = entries_.back();
  char time[16];
  TimeText(entry.time, time);
  VN_OBJET2** slot = kind == 15 ? &entry.debug : &entry.compressed;
  Trace(true, kind == 15 ? "ICMemRec::WriteImageDebug : numImage=%d  imageTime=%s"
                         : "ICMemRec::WriteImageCpr : numImage=%d  imageTime=%s",
        entry.number, time);
  // The first image of a slot wins: a second one for the same entry is ignored and still answers
  // 1.
  if (*slot == nullptr) {
    *slot = VN_DuplicateObjet(image);
    if (*slot == nullptr) {
      Fail("WriteImage");
      return 0;
    }
  }
  return 1;
}

// The last entry is left out because it may still be filling. Writing the bound as i + 1 < size
// also keeps an empty buffer from wrapping the unsigned size. A negative kind accepts either
// compressed kind; with repeated numbers the oldest match wins.
int ICMemRec::FindCompressed(int32_t position, int kind) const {
  for (size_t i = 0; i + 1 < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    if (entry.number == position && entry.compressed != nullptr && (kind < 0 || entry.compressed->kind == kind)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int ICMemRec::FindDebug(int32_t position) const {
  for (size_t i = 0; i + 1 < entries_.size(); ++i) {
    if (entries_[i].number == position && entries_[i].debug != nullptr) return static_cast<int>(i);
  }
  return -1;
}

// Kinds 1 and 19 must match the stored image exactly: asking for 1 where a 19 is held finds
// nothing.
VN_OBJET2* ICMemRec::GetObject(uint8_t kind) {
  int index = -1;
  VN_OBJET2* found = nullptr;
  if (kind == 1 || kind == 19) {
    index = FindCompressed(currentPosition_, kind);
    if (index >= 0) found = entries_[static_cast<size_t>(index)].compressed;
  } else if (kind == 15) {
    index = FindDebug(currentPosition_);
    if (index >= 0) found = entries_[static_cast<size_t>(index)].debug;
  }
  if (found == nullptr) {
    Trace(false, "No image (type=%d) at position=%d ", kind, currentPosition_);
    return nullptr;
  }
  Trace(false, kind == 15 ? "Get image Debug OK" : "Get Image CPR OK");
  // A duplicate is returned because DropOldest or InitImages may free the buffered image later.
  return VN_DuplicateObjet(found);
}

// Unlike GetObject this reads the newest entry, ignores the current position and takes the
// compressed slot whatever kind is asked for.
VN_OBJET2* ICMemRec::GetLastObject(uint8_t /*kind*/) {
  if (entries_.empty()) return nullptr;
  Trace(false, "GetLastObject");
  return VN_DuplicateObjet(entries_.back().compressed);
}

// Tries a compressed image of either kind at the current position, then a debug image. When
// neither exists, time still receives the oldest entry's time, so callers must use the result to
// tell the cases apart.
int ICMemRec::GetCurrentDateTime(SystemDateTime* time) {
  if (entries_.empty() || time == nullptr) return 0;
  int index = FindCompressed(currentPosition_, -1);
  if (index >= 0) {
    *time = entries_[static_cast<size_t>(index)].time;
    char text[16];
    TimeText(*time, text);
    Trace(false, "ICMemRec::GetCurrentDateTime : currentDate=%s", text);
    return 1;
  }
  index = FindDebug(currentPosition_);
  if (index >= 0) {
    *time = entries_[static_cast<size_t>(index)].time;
    return 1;
  }
  *time = entries_.front().time;
  return 0;
}

// Searches from both ends for entries with a compressed image, skipping debug-only ones. Unlike
// the look-ups it includes the newest entry. The numbers follow the order of insertion and are not
// sorted.
bool ICMemRec::FirstAndLast(int* first, int* last) const {
  *first = 0;
  *last = 0;
  bool found = false;
  for (const Entry& entry : entries_) {
    if (entry.compressed != nullptr) {
      *first = entry.number;
      found = true;
      break;
    }
  }
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->compressed != nullptr) {
      *last = it->number;
      break;
    }
  }
  return found;
}

// The outputs are zeroed first, so they are defined on failure. An empty buffer is an ordinary 0,
// while entries without any compressed image are logged as a failure.
int ICMemRec::GetFirstAndLastImageNumber(int* first, int* last) {
  int f = 0;
  int l = 0;
  if (first != nullptr) *first = 0;
  if (last != nullptr) *last = 0;
  if (entries_.empty()) return 0;
  if (!FirstAndLast(&f, &l)) {
    Fail("GetFirstAndLastImageNumber");
    return 0;
  }
  if (first != nullptr) *first = f;
  if (last != nullptr) *last = l;
  Trace(false, "ICMemRec::GetFirstAndLastImageNumber : firstImage=%d  lastImage=%d", f, l);
  return 1;
}

// The position is taken over even when it lies outside the buffer, and an earlier invalid request
// is forgotten. With no compressed image there is no range to test, so nothing is marked.
int ICMemRec::GotoImage(int number) {
  currentPosition_ = number;
  positionInvalid_ = false;
  int first = 0;
  int last = 0;
  if (entries_.empty() || !FirstAndLast(&first, &last)) return 1;
  if (OutsideMargin(number, first, last, kGotoMargin)) {
    positionInvalid_ = true;
    invalidPosition_ = number;
    Trace(false, "GotoImage Invalid position : requestPosition=%d  firstImage=%d  lastImage=%d", number, first, last);
  } else {
    Trace(false, "GotoImage Valid position : requestPosition=%d  firstImage=%d  lastImage=%d", number, first, last);
  }
  return 1;
}

// Works like GotoImage from the current position but with the narrower margin: with a last image
// of 500, a seek to 1501 is remembered as invalid while GotoImage(1501) is not. The sum is formed
// in 64 bits to avoid signed overflow.
int ICMemRec::SeekFileFromCurrentPosition(int delta) {
  const int position = static_cast<int>(static_cast<int64_t>(currentPosition_) + delta);
  currentPosition_ = position;
  positionInvalid_ = false;
  int first = 0;
  int last = 0;
  if (entries_.empty() || !FirstAndLast(&first, &last)) return 1;
  if (OutsideMargin(position, first, last, kSeekMargin)) {
    positionInvalid_ = true;
    invalidPosition_ = position;
    Trace(false, "Seek to invalid position : offset=%d  requestPosition=%d  firstImage=%d  lastImage=%d", delta,
          position, first, last);
  } else {
    Trace(false, "Seek to valid position : offset=%d  requestPosition=%d  firstImage=%d  lastImage=%d", delta,
          position, first, last);
  }
  return 1;
}

// Based on the declared lengths: 40 seconds over 1000 images gives 40 ms. Zero images gives 0,
// which GotoImageByTime treats as no period.
float ICMemRec::MeanPeriodMs() const {
  if (totalImages_ == 0) return 0.0f;
  return static_cast<float>(totalSeconds_) / static_cast<float>(totalImages_) * 1000.0f;
}

// Looks for an exact time first, then estimates a position from the oldest entry. With number 200
// in front and a 40 ms period, a time 1000 ms later gives 200 + 1000 / 40 = 225.
int ICMemRec::GotoImageByTime(const SystemDateTime* time) {
  if (time == nullptr || entries_.empty()) return 0;
  timeInvalid_ = false;
  char text[16];
  TimeText(*time, text);
  for (const Entry& entry : entries_) {
    // Only a difference of zero milliseconds counts as a match, and the newest entry takes part
    // here too.
    if (time->DiffMilliseconds(entry.time) == 0) {
      currentPosition_ = entry.number;
      Trace(false, "GotoImageByTime valid position : vantTime=%s  currentPosition=%d", text, currentPosition_);
      return 1;
    }
  }
  const float period = MeanPeriodMs();
  // Without lengths there is no period to interpolate with: the move fails and the position stays.
  if (!(period > 0.0f)) return 0;
  const Entry& front = entries_.front();
  const int64_t d = time->DiffMilliseconds(front.time);
  double position = d > 0 ? front.number + static_cast<double>(d) / period
                          : front.number - static_cast<double>(front.time.DiffMilliseconds(*time)) / period;
  // Clamped before the cast, because converting a double outside the int32_t range is undefined.
  // The cast then drops the fraction.
  if (position > INT32_MAX) position = INT32_MAX;
  if (position < INT32_MIN) position = INT32_MIN;
  currentPosition_ = static_cast<int32_t>(position);
  int first = 0;
  int last = 0;
  if (FirstAndLast(&first, &last) && OutsideMargin(currentPosition_, first, last, kGotoMargin)) {
    timeInvalid_ = true;
    invalidTime_ = *time;
  }
  Trace(false, "GotoImageByTime Invalid position : vantTime=%s  currentPosition=%d", text, currentPosition_);
  return 1;
}

// Reports a remembered request once. The number must be read and the flag cleared here because
// InitImages does neither; it only empties the buffer.
int ICMemRec::IsInvalidImagePositionRequested(int* number) {
  { CErrorLog probe("Vesk_Test_Memory_Streaming"); }
  if (!positionInvalid_) return 0;
  if (number != nullptr) *number = invalidPosition_;
  positionInvalid_ = false;
  InitImages();
  return 1;
}

// An invalid time takes precedence and is returned as it was requested; an invalid position has to
// be converted first. A null time returns before anything is cleared, so the request is still
// pending.
int ICMemRec::IsInvalidImageTimeRequested(SystemDateTime* time) {
  if (time == nullptr) return 0;
  if (timeInvalid_) {
    *time = invalidTime_;
    timeInvalid_ = false;
    if (entries_.size() >= 3) {
      char requested[16];
      char first[16];
      char last[16];
      TimeText(invalidTime_, requested);
      TimeText(entries_.front().time, first);
      TimeText(entries_.back().time, last);
      Trace(false, "IsInvalidImageTimeRequested=TRUE :  invalideTime=%s  firstTime=%s  lastTime=%s", requested, first,
            last);
    }
    InitImages();
    return 1;
  }
  if (positionInvalid_) {
    if (entries_.empty()) return 0;
    const double ms = static_cast<double>(invalidPosition_) * MeanPeriodMs();
    // Bounded to the uint32_t range before the cast, since an out-of-range conversion is
    // undefined. A zero or negative product adds nothing and yields the oldest entry's time.
    const uint32_t add = ms <= 0 ? 0u : ms >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(ms);
    // Must precede InitImages, which removes the entry this time is computed from.
    entries_.front().time.AddMilliseconds(add, time);
    char text[16];
    TimeText(*time, text);
    Trace(false, "IsInvalidImageTimeRequested=TRUE :  _lastInvalidImagePositionRequest=%d  invalidImageTime=%s",
          invalidPosition_, text);
    positionInvalid_ = false;
    InitImages();
    return 1;
  }
  return 0;
}
