// The file recorder: the recorder operations over the sequence file engine, for every version.
#include "sequence/CFileRecFile.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Carries out the recorder operations by turning them into calls on one engine, which gives access
// to the file header and the current block. Create or Open has to come first: without an engine
// the reading and writing operations answer 0 or null. A move goes through the engine, copies its
// position into the current fields and marks the cached picture stale when the block changes. The
// next picture request then decodes into image_, and callers receive copies or bitmaps of it.
// Incidents, classification and the archive flag are kept in the header, and the variant flags
// decide where versions differ.
constexpr int kMaxDisplaySide = 4096;

bool SameTime(const SystemDateTime& a, const SystemDateTime& b) { return SystemDateTimeEquals(a, b); }

}  // namespace

// The layout is held by reference, so it must outlive the recorder; the variant is copied.
CFileRecFile::CFileRecFile(int32_t typeCode, const SequenceLayout& layout, const FileRecVariant& variant,
                           const char* logPrefix)
    : CFileRec(typeCode), layout_(layout), variant_(variant), logPrefix_(logPrefix) {
  GetSystemDateTime(&currentTime_);
}

CFileRecFile::~CFileRecFile() {
  FreeObjet(&image_);
  CloseEngine();
}

// R is deduced from the failure value, so every return of the body has to fit it. That is why
// pointer operations pass a cast null: a bare nullptr would make R the null pointer type.
template <typename R, typename F>
R CFileRecFile::Guard(const char* operation, R failure, F body) {
  try {
    return body();
  } catch (...) {
    // Only an exception is logged here. A body that merely returns its failure value passes
    // through silently unless it calls LogFailure itself.
    LogFailure(operation);
    return failure;
  }
}

void CFileRecFile::LogFailure(const char* operation) { LogFileRecFailure((logPrefix_ + operation).c_str()); }

// Also run by the destructor. With no engine there is nothing to write, which counts as success.
int CFileRecFile::CloseEngine() {
  if (engine_ == nullptr) return 1;
  const bool ok = engine_->Close();
  // The engine is dropped even when Close failed, so a failure is reported once and a second call
  // returns 1.
  engine_.reset();
  if (!ok) LogFailure("CloseSequenceFile");
  return ok ? 1 : 0;
}

int CFileRecFile::Create(const char* path, const SystemDateTime* start) {
  return Guard("Create", 0, [&] {
    SeqOpenError error = SeqOpenError::kNone;
    engine_ = SequenceFileEngine::CreateOrAppend(layout_, path, start, &error);
    if (engine_ == nullptr) {
      LogFailure("Create");
      return 0;
    }
    options_ = 0;
    return 1;
  });
}

// The result 0 has two meanings that the caller separates through foreign: true for a file of
// another version, which is not logged, and false for a real failure, which is.
int CFileRecFile::Open(const char* path, bool* foreign) {
  if (foreign != nullptr) *foreign = false;
  return Guard("Open", 0, [&] {
    SeqOpenError error = SeqOpenError::kNone;
    engine_ = SequenceFileEngine::OpenForRead(layout_, path, &error);
    if (engine_ == nullptr) {
      // Another version's file is no failure of this one: the caller tries the next version.
      if (error == SeqOpenError::kNotThisVersion) {
        if (foreign != nullptr) *foreign = true;
      } else {
        LogFailure("Open");
      }
      return 0;
    }
    options_ = engine_->HeaderInt(kSeqOptionsOffset);
    imageLoaded_ = false;
    currentNumber_ = 0;
    currentFrame_ = 0;
    // The block must be current before an object can be read from it. If image 0 cannot be
    // reached, the engine is dropped again, so a failed Open leaves none behind.
    if (!GotoImage(0)) {
      LogFailure("Open");
      engine_.reset();
      return 0;
    }
    // Bit 2 of the options selects the search over several object kinds; without it only kind 0 is
    // tried. A missing picture does not fail Open: imageLoaded_ stays false and GetImage tries
    // again later.
    VN_OBJET2* first = FirstImageObject((options_ & 2) != 0);
    if (first != nullptr) {
      FreeObjet(&image_);
      image_ = first;
      imageLoaded_ = true;
      if (variant_.displayFromImage) {
        // The reference size is the stored size times its reduction: 288 x 352 with reduction 2
        // gives 576 x 704, the same as the default fields.
        displayHeight_ = image_->reduction * image_->height;
        displayWidth_ = image_->reduction * image_->width;
      }
    }
    return 1;
  });
}

// Tries kinds 1, 16 and 0 in that order and returns the first that can be read and, for kind 1,
// decoded. A broken kind 1 object therefore falls through to the next kind. The caller owns the
// result.
VN_OBJET2* CFileRecFile::FirstImageObject(bool compressed) {
  if (!compressed) return GetImageObject(0);
  for (int kind : {1, 16, 0}) {
    VN_OBJET2* record = GetImageObject(kind);
    if (record != nullptr) return record;
  }
  return nullptr;
}

// Kinds 1 to 3 are decoded and then have red and blue swapped, kind 0 is only swapped, and a
// higher kind such as 16 is returned as read. GetObject skips all of this and gives the stored
// form.
VN_OBJET2* CFileRecFile::GetImageObject(int kind) {
  if (engine_ == nullptr) return nullptr;
  VN_OBJET2* record = engine_->ReadObject(kind);
  if (record == nullptr) return nullptr;
  if (kind == 1 || kind == 2 || kind == 3) {
    VN_OBJET2* decoded = VN_DeCompressionImage(record);
    // The compressed record is released before the decoded one is tested, so a failed decode leaks
    // nothing.
    FreeObjet(&record);
    record = decoded;
    if (record == nullptr) return nullptr;
  }
  if (kind <= 3) SwapRedBlue(record);
  return record;
}

// Fills the cache for the current block. It uses engine_ without a test, so callers must have
// checked it. The full kind search runs whatever the options say; the option bit matters only for
// the black substitute below.
bool CFileRecFile::LoadCurrentImage() {
  FreeObjet(&image_);
  image_ = FirstImageObject(true);
  // The header is read afresh instead of options_, because SetFileInfo changes the header without
  // updating that field.
  if (image_ == nullptr && (engine_->HeaderInt(kSeqOptionsOffset) & 2) != 0) {
    int height = engine_->HeaderInt(kSeqImageHeightOffset);
    int width = engine_->HeaderInt(kSeqImageWidthOffset);
    int reduction = engine_->HeaderInt(kSeqImageReductionOffset);
    // Reduction 4 is turned into 2 with doubled sides, which keeps the full size: 144 x 176 at 4
    // becomes 288 x 352 at 2, both standing for 576 x 704.
    if (reduction == 4) {
      height *= 2;
      width *= 2;
      reduction = 2;
    }
    // The sides come straight from the file, so they are limited to 1 to 4096 before a picture of
    // that size is allocated. Outside that range no substitute is made and the load fails.
    if (height > 0 && width > 0 && height <= kMaxDisplaySide && width <= kMaxDisplaySide) {
      image_ = VN_CreateDefaultBlackObjet(height, width, reduction);
    }
  }
  imageLoaded_ = image_ != nullptr;
  return imageLoaded_;
}

// Takes the position from the engine, so the fields show where it really stands and not what was
// asked for.
void CFileRecFile::ReportBlock() {
  const SeqBlock& b = engine_->Current();
  currentNumber_ = b.number;
  currentFrame_ = b.frame;
  currentTime_ = b.time;
}

// A failed write is logged and gives 0, but header values set before the call are not rolled back.
int CFileRecFile::WriteHeaderResult() {
  if (!engine_->WriteHeader(false)) {
    LogFailure("WriteHeader");
    return 0;
  }
  return 1;
}

// The output is cleared first, so it reads 0 for a version without file state or when no engine is
// open. It becomes 1 only for an engine in reading mode.
int CFileRecFile::GetFileState(int* complete) {
  if (complete != nullptr) *complete = 0;
  if (!variant_.hasFileState || engine_ == nullptr || complete == nullptr) return 0;
  *complete = engine_->GetMode() == SequenceFileEngine::kReading ? 1 : 0;
  return 1;
}

int CFileRecFile::SetFileState(int /*complete*/) { return 0; }

// A write that returns false is not logged here, unlike in WriteHeaderResult; only an exception
// is.
int CFileRecFile::Flush() {
  return Guard("Flush", 0, [&] { return engine_ != nullptr && engine_->WriteHeader(false) ? 1 : 0; });
}

int CFileRecFile::FlushInfo() {
  return Guard("Flush", 0, [&] { return engine_ != nullptr && engine_->WriteHeader(true) ? 1 : 0; });
}

// Reloads the header only: the position fields, options_ and the cached picture stay as they were.
int CFileRecFile::ReOpen() {
  return Guard("ReOpen", 0, [&] { return engine_ != nullptr && engine_->ReloadHeader() ? 1 : 0; });
}

// Sets the header values without calling WriteHeader, so they reach the file with a later header
// write such as Flush.
int CFileRecFile::SetFileInfo(int cameraNumber, int options, const char* cameraName) {
  return Guard("SetFileInfo", 0, [&] {
    if (engine_ == nullptr) return 0;
    engine_->SetHeaderInt(kSeqCameraNumberOffset, cameraNumber);
    engine_->SetHeaderInt(kSeqOptionsOffset, options);
    engine_->SetHeaderText(layout_.hCameraName, kSeqCameraNameSize, cameraName);
    return 1;
  });
}

// A nonzero start opens an incident and zero closes it. Both times are required in either case,
// although closing uses only event, as the end time. Every path that changes the header also
// writes it.
int CFileRecFile::AddIncidentToHeader(int lane, int type, uint8_t start, const SystemDateTime* begin,
                                      const SystemDateTime* event, int row, int column, int refHeight, int refWidth,
                                      const char* text) {
  return Guard("AddIncidentToHeader", 0, [&] {
    if (engine_ == nullptr || begin == nullptr || event == nullptr) return 0;
    SequenceFileEngine& e = *engine_;
    const int count = e.IncidentCount();
    if (start != 0) {
      for (int i = 0; i < count; ++i) {
        const int at = e.IncidentOffset(i);
        // The same begin, event, type and lane mean a repeated report: it succeeds without a
        // second entry and without raising the report count.
        if (SameTime(e.HeaderTime(at + kSeqIncBegin), *begin) && SameTime(e.HeaderTime(at + kSeqIncEvent), *event) &&
            e.HeaderInt(at + kSeqIncType) == type && e.HeaderInt(at + kSeqIncLane) == lane) {
          return 1;
        }
      }
      const int32_t reports = e.HeaderInt(layout_.hIncidentReports);
      // Type 2 is late when its event lies 60 seconds or more before the file start. With a start
      // at 12:01:00, an event at 12:00:00 gets no entry, while one at 12:00:01 gives 59 and is
      // stored.
      const bool late = type == 2 && e.HeaderTime(kSeqStartTimeOffset).DiffSeconds(*event) >= 60;
      if (count < layout_.incidentEntries && !late) {
        const int at = e.IncidentOffset(count);
        e.SetHeaderTime(at + kSeqIncBegin, *begin);
        e.SetHeaderTime(at + kSeqIncEvent, *event);
        // Until the incident is closed, its end equals its event time.
        e.SetHeaderTime(at + kSeqIncEnd, *event);
        e.SetHeaderInt(at + kSeqIncType, type);
        e.SetHeaderInt(at + kSeqIncLane, lane);
        e.SetHeaderByte(at + kSeqIncOpen, 1);
        e.SetHeaderInt(at + kSeqIncRow, row);
        e.SetHeaderInt(at + kSeqIncColumn, column);
        if (variant_.keepsIncidentText) {
          e.SetHeaderText(at + kSeqIncText, kSeqIncidentTextSize, text);
          e.SetHeaderInt(at + kSeqIncRefHeight, refHeight);
          e.SetHeaderInt(at + kSeqIncRefWidth, refWidth);
        }
        // The count goes up after the fields are filled, so an exception halfway leaves the
        // partial entry outside the table.
        e.SetHeaderInt(layout_.hIncidentCount, count + 1);
      }
      // Counted even when the incident was late or the table was full, so the report count can
      // exceed the number of entries.
      e.SetHeaderInt(layout_.hIncidentReports, reports + 1);
    } else {
      for (int i = 0; i < count; ++i) {
        const int at = e.IncidentOffset(i);
        // An entry already closed at this very time means a repeated close: nothing is changed,
        // not even other entries still open for that type and lane.
        if (e.HeaderInt(at + kSeqIncType) == type && e.HeaderInt(at + kSeqIncLane) == lane &&
            e.HeaderByte(at + kSeqIncOpen) == 0 && SameTime(e.HeaderTime(at + kSeqIncEnd), *event)) {
          return 1;
        }
      }
      // There is no early exit, so every open entry of this type and lane gets the same end. When
      // none matches, the header is still written and the call succeeds.
      for (int i = 0; i < count; ++i) {
        const int at = e.IncidentOffset(i);
        if (e.HeaderInt(at + kSeqIncType) == type && e.HeaderInt(at + kSeqIncLane) == lane &&
            e.HeaderByte(at + kSeqIncOpen) != 0) {
          e.SetHeaderByte(at + kSeqIncOpen, 0);
          e.SetHeaderTime(at + kSeqIncEnd, *event);
        }
      }
    }
    return WriteHeaderResult();
  });
}

int CFileRecFile::OpenImageOffset(int frameCounter, const SystemDateTime* time) {
  return Guard("OpenImageOffset", 0, [&] {
    if (engine_ == nullptr || time == nullptr) return 0;
    if (!engine_->OpenImage(frameCounter, *time)) return 0;
    // A new image is current now, so the cached picture no longer belongs to it. A refused open
    // leaves the cache valid.
    imageLoaded_ = false;
    return 1;
  });
}

// Accepts only an uncompressed picture, kind 0. The rate is just a switch: 0 or 1 stores the
// picture as it is, while 2 and 50 both compress it in the same way. Unlike WriteImage, it leaves
// the picture size in the header alone.
int CFileRecFile::WriteAndCompressImage(const VN_OBJET2* image, int rate) {
  return Guard("WriteAndCompressImage", 0, [&] {
    if (engine_ == nullptr || image == nullptr || image->kind != 0) return 0;
    if (rate < 2) return engine_->WriteObject(image, 0) ? 1 : 0;
    // Compressed pictures are refused unless option bit 2 is set, the same bit that makes Open
    // search for them.
    if ((engine_->HeaderInt(kSeqOptionsOffset) & 2) == 0) return 0;
    VN_OBJET2* compressed = CompressImageJpegNow(image);
    if (compressed == nullptr) return 0;
    const bool ok = engine_->WriteObject(compressed, 1);
    FreeObjet(&compressed);
    return ok ? 1 : 0;
  });
}

int CFileRecFile::WriteImage(const VN_OBJET2* image) {
  return Guard("WriteImage", 0, [&] {
    if (engine_ == nullptr || image == nullptr || image->kind >= kSeqObjectKinds) return 0;
    // The header keeps the size of the last uncompressed picture, which LoadCurrentImage uses for
    // its black substitute.
    if (image->kind == 0) {
      engine_->SetHeaderInt(kSeqImageHeightOffset, image->height);
      engine_->SetHeaderInt(kSeqImageWidthOffset, image->width);
      engine_->SetHeaderInt(kSeqImageReductionOffset, image->reduction);
    }
    return engine_->WriteObject(image, image->kind) ? 1 : 0;
  });
}

int CFileRecFile::CloseImageOffset() {
  return Guard("CloseImageOffset", 0, [&] { return engine_ != nullptr && engine_->CloseImage() ? 1 : 0; });
}

int CFileRecFile::SeekFileFromCurrentPosition(int delta) {
  return Guard("SeekFileFromCurrentPosition", 0, [&] {
    // The sum is made in 64 bits and clamped to 0 up to INT32_MAX, so it cannot overflow: from
    // image 3, a delta of -10 gives -7 and goes to image 0.
    const int64_t target = static_cast<int64_t>(currentNumber_) + delta;
    return GotoImage(static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(target, INT32_MAX))));
  });
}

int CFileRecFile::GotoImage(int number) {
  return Guard("GotoImage", 0, [&] {
    if (engine_ == nullptr) return 0;
    // Normally replaced by ReportBlock. If the engine throws, the requested number stays and the
    // next relative seek counts from it.
    currentNumber_ = number;
    // Compared before the move, because the engine's current block changes with it. Going to the
    // image already current keeps the decoded picture.
    const bool same = engine_->Current().number == number;
    const bool ok = engine_->GotoImage(number);
    // Runs after a failed move too, so the fields keep matching the engine.
    ReportBlock();
    if (ok && !same) imageLoaded_ = false;
    return ok ? 1 : 0;
  });
}

int CFileRecFile::GotoImageByTime(const SystemDateTime* time) {
  return Guard("GotoImageByTime", 0, [&] {
    if (engine_ == nullptr || time == nullptr) return 0;
    currentTime_ = *time;
    // Blocks are compared by their own value here, since the caller gives a time and no number to
    // compare.
    const int64_t before = engine_->Current().own;
    const bool ok = engine_->GotoTime(*time);
    ReportBlock();
    if (ok && engine_->Current().own != before) imageLoaded_ = false;
    return ok ? 1 : 0;
  });
}

int CFileRecFile::GetCurrentImage(int* number) {
  if (engine_ == nullptr || number == nullptr) return 0;
  *number = engine_->Current().number;
  return 1;
}

int CFileRecFile::GetCurrentDateTime(SystemDateTime* time) {
  if (engine_ == nullptr || time == nullptr) return 0;
  *time = engine_->Current().time;
  return 1;
}

int CFileRecFile::GetCurrentCompteurTrame(int* counter) {
  if (engine_ == nullptr || counter == nullptr) return 0;
  *counter = engine_->Current().frame;
  return 1;
}

// Reports the count stored in the header; no blocks are counted.
int CFileRecFile::GetFileLengthInImages(int* count) {
  if (engine_ == nullptr || count == nullptr) return 0;
  *count = engine_->HeaderInt(kSeqImageCountOffset);
  return 1;
}

int CFileRecFile::GetFileLengthInSeconds(int* seconds) {
  if (engine_ == nullptr || seconds == nullptr) return 0;
  // Last time minus start time, so 10:00:00 to 10:01:30 gives 90. A last time before the start
  // gives 0 instead of a negative length.
  const int64_t s = engine_->HeaderTime(kSeqLastTimeOffset).DiffSeconds(engine_->HeaderTime(kSeqStartTimeOffset));
  *seconds = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(s, INT32_MAX)));
  return 1;
}

// The buffer must hold kFileRecCameraNameSize characters, as that size is passed on as its
// capacity.
int CFileRecFile::GetCameraName(char* name) {
  if (engine_ == nullptr) return 0;
  engine_->HeaderText(layout_.hCameraName, kSeqCameraNameSize, name, kFileRecCameraNameSize);
  return 1;
}

int CFileRecFile::FileGetNbrIncidents(int* count, int* reports) {
  if (engine_ == nullptr) return 0;
  if (count != nullptr) *count = engine_->IncidentCount();
  if (reports != nullptr) *reports = engine_->HeaderInt(layout_.hIncidentReports);
  return 1;
}

// Changes only the count: entries are neither cleared nor filled, so a lower count hides the later
// ones and a higher one exposes whatever their slots hold.
int CFileRecFile::FileSetNbrIncidents(int count) {
  return Guard("FileSetNbrIncidents", 0, [&] {
    if (engine_ == nullptr || !variant_.setsIncidents) return 0;
    if (count < 0 || count > layout_.incidentEntries) return 0;
    engine_->SetHeaderInt(layout_.hIncidentCount, count);
    return variant_.writesNbrIncidents ? WriteHeaderResult() : 1;
  });
}

int CFileRecFile::FileGetIncidents(int index, int* cameraNumber, int* lane, int* type, uint8_t* open,
                                   SystemDateTime* begin, SystemDateTime* event, SystemDateTime* end, int* row,
                                   int* column, int* refHeight, int* refWidth, char* text) {
  return Guard("FileGetIncidents", 0, [&] {
    if (engine_ == nullptr) return 0;
    // These versions store no text or reference size, so defaults are given. This happens before
    // the index test, so they are set even when the index is refused.
    if (!variant_.keepsIncidentText) {
      if (text != nullptr) text[0] = '\0';
      if (refHeight != nullptr) *refHeight = displayHeight_;
      if (refWidth != nullptr) *refWidth = displayWidth_;
    }
    if (index < 0 || index >= engine_->IncidentCount()) return 0;
    const SequenceFileEngine& e = *engine_;
    const int at = e.IncidentOffset(index);
    // The camera number belongs to the file, so every incident reports the same one.
    if (cameraNumber != nullptr) *cameraNumber = e.HeaderInt(kSeqCameraNumberOffset);
    if (lane != nullptr) *lane = e.HeaderInt(at + kSeqIncLane);
    if (type != nullptr) *type = e.HeaderInt(at + kSeqIncType);
    if (open != nullptr) *open = e.HeaderByte(at + kSeqIncOpen);
    if (begin != nullptr) *begin = e.HeaderTime(at + kSeqIncBegin);
    if (event != nullptr) *event = e.HeaderTime(at + kSeqIncEvent);
    if (end != nullptr) *end = e.HeaderTime(at + kSeqIncEnd);
    if (row != nullptr) *row = e.HeaderInt(at + kSeqIncRow);
    if (column != nullptr) *column = e.HeaderInt(at + kSeqIncColumn);
    if (variant_.keepsIncidentText) {
      if (refHeight != nullptr) *refHeight = e.HeaderInt(at + kSeqIncRefHeight);
      if (refWidth != nullptr) *refWidth = e.HeaderInt(at + kSeqIncRefWidth);
      e.HeaderText(at + kSeqIncText, kSeqIncidentTextSize, text, kFileRecIncidentTextSize);
    }
    return 1;
  });
}

// Overwrites an existing entry; it cannot append, so the count has to cover the index first. A
// null time keeps the stored one.
int CFileRecFile::FileSetIncidents(int index, int cameraNumber, int lane, int type, uint8_t open,
                                   const SystemDateTime* begin, const SystemDateTime* event,
                                   const SystemDateTime* end, int row, int column, int refHeight, int refWidth,
                                   const char* text) {
  return Guard("FileSetIncidents", 0, [&] {
    if (engine_ == nullptr || !variant_.setsIncidents) return 0;
    if (index < 0 || index >= engine_->IncidentCount()) return 0;
    SequenceFileEngine& e = *engine_;
    const int at = e.IncidentOffset(index);
    // This is the number of the whole file, so setting one incident changes it for all of them.
    e.SetHeaderInt(kSeqCameraNumberOffset, cameraNumber);
    e.SetHeaderInt(at + kSeqIncLane, lane);
    e.SetHeaderInt(at + kSeqIncType, type);
    e.SetHeaderByte(at + kSeqIncOpen, open);
    if (begin != nullptr) e.SetHeaderTime(at + kSeqIncBegin, *begin);
    if (event != nullptr) e.SetHeaderTime(at + kSeqIncEvent, *event);
    if (end != nullptr) e.SetHeaderTime(at + kSeqIncEnd, *end);
    e.SetHeaderInt(at + kSeqIncRow, row);
    e.SetHeaderInt(at + kSeqIncColumn, column);
    if (variant_.keepsIncidentText) {
      e.SetHeaderInt(at + kSeqIncRefHeight, refHeight);
      e.SetHeaderInt(at + kSeqIncRefWidth, refWidth);
      e.SetHeaderText(at + kSeqIncText, kSeqIncidentTextSize, text);
    }
    return WriteHeaderResult();
  });
}

VN_OBJET2* CFileRecFile::GetImage() {
  return Guard("GetImage", static_cast<VN_OBJET2*>(nullptr), [&]() -> VN_OBJET2* {
    if (engine_ == nullptr) return nullptr;
    if (!imageLoaded_ && !LoadCurrentImage()) return nullptr;
    // The caller gets its own copy to free, so the cached picture survives for the next call and
    // for MakeBitmap.
    return VN_DuplicateObjet(image_);
  });
}

// Returns the object as stored, neither decoded nor colour-swapped, which lets a copy write it
// back unchanged.
VN_OBJET2* CFileRecFile::GetObject(uint8_t kind) {
  return Guard("GetObject", static_cast<VN_OBJET2*>(nullptr), [&]() -> VN_OBJET2* {
    return engine_ == nullptr ? nullptr : engine_->ReadObject(kind);
  });
}

// Looks in the block named by carrier4 of the current block instead of in the current block, and
// does not move the position.
VN_OBJET2* CFileRecFile::GetLastObject(uint8_t kind) {
  return Guard("GetLastObject", static_cast<VN_OBJET2*>(nullptr), [&]() -> VN_OBJET2* {
    if (engine_ == nullptr) return nullptr;
    SeqBlock carrier;
    if (!engine_->ReadBlock(engine_->Current().carrier4, &carrier)) return nullptr;
    return engine_->ReadObject(carrier, kind);
  });
}

// Callers must have checked engine_, since loading the picture uses it. On success image_ stays
// filled, and WriteImageBmp relies on that for its scaling.
ICBitmap* CFileRecFile::MakeBitmap() {
  if (!imageLoaded_ && !LoadCurrentImage()) return nullptr;
  if (image_->height <= 0 || image_->width <= 0) return nullptr;
  ICBitmap* bitmap = CBITMAP_CreateBitmap(image_->height, image_->width, 24, nullptr);
  if (bitmap == nullptr) return nullptr;
  if (bitmap->FromObjet(image_, 1) == 0) {
    ::FreeBitmap(bitmap);
    return nullptr;
  }
  return bitmap;
}

int CFileRecFile::WriteImageBmp(const char* directory, const char* name) {
  return Guard("WriteImageBmp", 0, [&] {
    if (engine_ == nullptr || directory == nullptr || name == nullptr) return 0;
    ICBitmap* bitmap = MakeBitmap();
    if (bitmap == nullptr) return 0;
    const uint32_t h = static_cast<uint32_t>(image_->height);
    const uint32_t w = static_cast<uint32_t>(image_->width);
    const uint32_t r = static_cast<uint32_t>(image_->reduction);
    // Tested before the loop, which divides by the reduction.
    if (image_->reduction <= 0) {
      ::FreeBitmap(bitmap);
      return 0;
    }
    const uint32_t H = static_cast<uint32_t>(bitmap->GetHeight());
    const uint32_t W = static_cast<uint32_t>(bitmap->GetWidth());
    const int count = engine_->IncidentCount();
    for (int i = 0; i < count; ++i) {
      const int at = engine_->IncidentOffset(i);
      const int32_t row = engine_->HeaderInt(at + kSeqIncRow);
      const int32_t column = engine_->HeaderInt(at + kSeqIncColumn);
      // Entries without a position are skipped, such as the span incident of CopySequenceRange
      // with row and column -1, and so is type 1.
      if (row <= 0 || column <= 0 || engine_->HeaderInt(at + kSeqIncType) == 1) continue;
      // Incident positions are in full-size units. With reduction 2, row 100 and column 200 become
      // 50 and 100 in the stored picture.
      const uint32_t scaledRow = static_cast<uint32_t>(row) / r;
      const uint32_t scaledColumn = static_cast<uint32_t>(column) / r;
      // A row equal to the height is allowed because it maps to 0 below; a larger one would wrap
      // in the unsigned subtraction.
      if (scaledRow > h || scaledColumn >= w) continue;  // outside the picture
      // Rows are counted from the opposite side: scaled row 50 of 288 in a 288-row bitmap gives
      // 238. Scaled row 0 gives 288, which the next test rejects.
      const uint64_t markRow = static_cast<uint64_t>(H) * (h - scaledRow) / h;
      const uint64_t markColumn = static_cast<uint64_t>(W) * scaledColumn / w;
      if (markRow >= H || markColumn >= W) continue;
      bitmap->DrawMark(static_cast<int>(markRow), static_cast<int>(markColumn));
    }
    const std::string path = std::string(directory) + "/" + name;
    const int saved = bitmap->SaveBmp(path.c_str());
    ::FreeBitmap(bitmap);
    return saved != 0 ? 1 : 0;
  });
}

ICBitmap* CFileRecFile::GetBitmap(unsigned char** pixels) {
  if (pixels != nullptr) *pixels = nullptr;
  if (!variant_.makesBitmap) return nullptr;
  return Guard("GetBitmap", static_cast<ICBitmap*>(nullptr), [&]() -> ICBitmap* {
    if (engine_ == nullptr) return nullptr;
    ICBitmap* bitmap = MakeBitmap();
    // The pointer leads into the bitmap's own memory, so it is valid only until the bitmap is
    // freed.
    if (bitmap != nullptr && pixels != nullptr) *pixels = bitmap->GetDIB() + bitmap->GetBitsOffset();
    return bitmap;
  });
}

int CFileRecFile::FreeBitmap(ICBitmap* bitmap) {
  // The global function needs its qualifier, because this member of the same name hides it.
  if (variant_.makesBitmap) ::FreeBitmap(bitmap);
  return 1;
}

int CFileRecFile::ReadRelayState(uint8_t* records, int maximum, int* count) {
  if (count != nullptr) *count = 0;
  return Guard("ReadRelayState", 0, [&] {
    if (engine_ == nullptr || count == nullptr) return 0;
    VN_OBJET2* relay = engine_->ReadObject(29);
    if (relay == nullptr) return 0;
    // Only an object of exactly 32 records is accepted, so the copy below cannot read past its
    // end.
    if (relay->length != 32 * kFileRecRelayRecordSize) {
      FreeObjet(&relay);
      return 0;
    }
    // At most 32 records are given: a maximum of 40 copies 32, and 10 copies 10. A maximum of 0 or
    // less copies nothing and comes back as the count. A null buffer leaves the count at 0, still
    // with result 1.
    const int n = std::min(maximum, 32);
    if (n <= 0) {
      *count = maximum;
    } else if (records != nullptr) {
      std::memcpy(records, ObjetData(relay), static_cast<size_t>(n) * kFileRecRelayRecordSize);
      *count = n;
    }
    FreeObjet(&relay);
    return 1;
  });
}

// The text buffer must hold kFileRecClassifTextSize characters.
int CFileRecFile::GetClassifFichier(int* code, char* text) {
  if (engine_ == nullptr) return 0;
  if (code != nullptr) *code = engine_->HeaderInt(layout_.hClassifCode);
  engine_->HeaderText(layout_.hClassifText, kSeqClassifTextSize, text, kFileRecClassifTextSize);
  return 1;
}

int CFileRecFile::SetClassifFichier(int code, const char* text) {
  return Guard("SetClassifFichier", 0, [&] {
    if (engine_ == nullptr) return 0;
    engine_->SetHeaderInt(layout_.hClassifCode, code);
    engine_->SetHeaderText(layout_.hClassifText, kSeqClassifTextSize, text);
    return WriteHeaderResult();
  });
}

int CFileRecFile::GetIsArchived(uint8_t* flag) {
  if (engine_ == nullptr || flag == nullptr) return 0;
  *flag = engine_->HeaderInt(layout_.hArchived) != 0 ? 1 : 0;
  return 1;
}

int CFileRecFile::SetIsArchived(uint8_t flag) {
  return Guard("SetIsArchived", 0, [&] {
    if (engine_ == nullptr) return 0;
    engine_->SetHeaderInt(layout_.hArchived, flag);
    return WriteHeaderResult();
  });
}

int CFileRecFile::SetTotalFileLengthInImages(int count) {
  return Guard("SetTotalFileLengthInImages", 0, [&] {
    if (engine_ == nullptr) return 0;
    // Versions 500 and 400 keep the count of the images they hold and only write the header.
    if (variant_.storesTotalImages) engine_->SetHeaderInt(kSeqImageCountOffset, count);
    return WriteHeaderResult();
  });
}

// The seconds are ignored, since GetFileLengthInSeconds derives the length from the header times;
// only the header is written.
int CFileRecFile::SetTotalFileLengthInSec(int /*seconds*/) {
  return Guard("SetTotalFileLengthInSec", 0, [&] { return engine_ == nullptr ? 0 : WriteHeaderResult(); });
}

int CFileRecFile::GetTotalFileLengthInImages(int* count) { return GetFileLengthInImages(count); }

int CFileRecFile::GetFirstAndLastImageNumber(int* first, int* last) {
  if (engine_ == nullptr) return 0;
  if (first != nullptr) *first = 0;
  // A count of 0 or below (a damaged header) means no image: -1.
  const int64_t count = engine_->HeaderInt(kSeqImageCountOffset);
  // A count of 25 gives last image 24. The 64-bit subtraction keeps the lowest 32-bit count from
  // overflowing.
  if (last != nullptr) *last = static_cast<int>(std::max<int64_t>(count - 1, -1));
  return 1;
}

int CFileRecFile::IsInvalidImagePositionRequested(int* number) {
  if (number != nullptr) *number = 0;
  return 0;
}

int CFileRecFile::IsInvalidImageTimeRequested(SystemDateTime* /*time*/) { return 0; }

// Uses only the CFileRec interface, so it works with any recorder, and leaves the recorder at the
// image it found. No incident marks are drawn.
int SaveImageBitmapAtTime(CFileRec* recorder, const char* path, const SystemDateTime* time) {
  if (recorder == nullptr || path == nullptr || time == nullptr) return 0;
  if (!recorder->GotoImageByTime(time)) return 0;
  VN_OBJET2* image = recorder->GetImage();
  if (image == nullptr) return 0;
  int result = 0;
  if (image->height > 0 && image->width > 0) {
    // The depth follows from the data size: 304128 bytes for 288 x 352 pixels give 24 bits. The
    // test above keeps the divisor from being zero.
    const uint64_t bits = static_cast<uint64_t>(image->length) * 8 /
                          (static_cast<uint64_t>(image->height) * static_cast<uint64_t>(image->width));
    ICBitmap* bitmap = CBITMAP_CreateBitmap(image->height, image->width, static_cast<int>(bits), ObjetData(image));
    if (bitmap != nullptr) {
      result = bitmap->SaveBmp(path) != 0 ? 1 : 0;
      FreeBitmap(bitmap);
    }
  }
  FreeObjet(&image);
  return result;
}
