// Sequence file engine: one implementation of creation, appending, reading, link upkeep and moves for every layout.
#include "sequence/SequenceFileEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/BufferedFile.h"

// Stores a sequence of images in one file: a header, then for each image a block followed by its
// data objects. A writer calls OpenImage, WriteObject in rising order of kind, then CloseImage;
// the header copy in memory tracks where the next block goes and reaches the file through
// WriteHeader. Blocks are linked by file offsets to their neighbours and to more distant anchor
// blocks, and GotoImage and GotoTime follow these links from current_, the block the engine stands
// on. Header and block numbers are stored lowest byte first, whatever the machine.
int32_t SeqReadI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

int64_t SeqReadI64(const uint8_t* p) {
  uint64_t value = 0;
  // Starts at the highest byte, so p[0] ends up lowest: the bytes 0x10, 0x27 and six zeros give
  // 10000.
  for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  return static_cast<int64_t>(value);
}

// Shifting the unsigned value keeps the bit pattern of negative numbers: -2 is stored as FE FF FF
// FF, and SeqReadI32 turns that back into -2.
void SeqWriteI32(uint8_t* p, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void SeqWriteI64(uint8_t* p, int64_t value) {
  const uint64_t v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Seven 32-bit fields in a row, 28 bytes, in the order SeqWriteTime uses. Nothing is checked here,
// so code that computes with a time from a file has to check it first, as GotoTime does with
// SaneTime.
SystemDateTime SeqReadTime(const uint8_t* p) {
  SystemDateTime t;
  t.year = SeqReadI32(p);
  t.month = SeqReadI32(p + 4);
  t.day = SeqReadI32(p + 8);
  t.hour = SeqReadI32(p + 12);
  t.minute = SeqReadI32(p + 16);
  t.second = SeqReadI32(p + 20);
  t.millisecond = SeqReadI32(p + 24);
  return t;
}

void SeqWriteTime(uint8_t* p, const SystemDateTime& t) {
  SeqWriteI32(p, t.year);
  SeqWriteI32(p + 4, t.month);
  SeqWriteI32(p + 8, t.day);
  SeqWriteI32(p + 12, t.hour);
  SeqWriteI32(p + 16, t.minute);
  SeqWriteI32(p + 20, t.second);
  SeqWriteI32(p + 24, t.millisecond);
}

namespace {

constexpr SystemDateTime kEpoch2000 = {2000, 1, 1, 0, 0, 0, 0};

bool ValidOffset(int64_t offset) { return offset >= 0 && offset <= kSeqMaxOffset; }

// An object size whose object can be located and read: none, or a record header and its data within the limit.
bool UsableSize(int32_t size, int32_t limit) { return size == 0 || (size >= kSeqObjectHeaderSize && size <= limit); }

// Whether a block numbered number holds anchor level i itself (the rule of closing and of re-deriving alike):
// image 0 and below anchor every level, others the levels whose distance divides their number.
bool AnchorsLevel(int32_t number, int level) { return number <= 0 || number % kSeqSkipDistances[level] == 0; }

// Clamps where a plain cast would wrap: an image count of INT32_MAX stays there when OpenImage
// adds one, and does not turn negative.
int32_t SaturatedInt32(int64_t value) {
  return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(value, INT32_MAX)));
}

// A stored date-time beyond these bounds would overflow the millisecond arithmetic of moves by time.
bool SaneTime(const SystemDateTime& t) {
  return t.year > -100000 && t.year < 100000 && t.month > -1000 && t.month < 1000 && t.day > -100000 &&
         t.day < 100000 && t.hour > -100000 && t.hour < 100000 && t.minute > -100000 && t.minute < 100000 &&
         t.second > -100000 && t.second < 100000 && t.millisecond > -100000000 && t.millisecond < 100000000;
}

}  // namespace

// Takes over the file handle, which Close or the destructor closes. The header starts as zeros;
// the factory methods fill it or swap in the one read from the file.
SequenceFileEngine::SequenceFileEngine(const SequenceLayout& layout, FILE* file, Mode mode)
    : layout_(layout), file_(file), mode_(mode), header_(static_cast<size_t>(layout.headerSize), 0) {}

// Only closes the handle. A writer dropped without Close leaves the header in the file as the last
// WriteHeader stored it, without the final state byte.
SequenceFileEngine::~SequenceFileEngine() {
  if (file_ != nullptr) CloseFile(file_);
}

// These accessors work on the header copy in memory and check no bounds: the whole field must lie
// within layout_.headerSize. A changed value reaches the file only with the next WriteHeader that
// covers it.
int32_t SequenceFileEngine::HeaderInt(int offset) const { return SeqReadI32(&header_[offset]); }
void SequenceFileEngine::SetHeaderInt(int offset, int32_t value) { SeqWriteI32(&header_[offset], value); }
int64_t SequenceFileEngine::HeaderOffset(int offset) const { return SeqReadI64(&header_[offset]); }
void SequenceFileEngine::SetHeaderOffset(int offset, int64_t value) { SeqWriteI64(&header_[offset], value); }
SystemDateTime SequenceFileEngine::HeaderTime(int offset) const { return SeqReadTime(&header_[offset]); }
void SequenceFileEngine::SetHeaderTime(int offset, const SystemDateTime& value) {
  SeqWriteTime(&header_[offset], value);
}

void SequenceFileEngine::HeaderText(int offset, int fieldSize, char* out, int outSize) const {
  if (out == nullptr || outSize <= 0) return;
  // Both limits leave room for the closing zero: a field of 32 bytes and a buffer of 10 give at
  // most 9 characters. A stored text without a zero byte is cut at the field's end and does not
  // run into the next field.
  const int limit = std::min(fieldSize - 1, outSize - 1);
  int n = 0;
  while (n < limit && header_[offset + n] != 0) {
    out[n] = static_cast<char>(header_[offset + n]);
    ++n;
  }
  out[n] = '\0';
}

void SequenceFileEngine::SetHeaderText(int offset, int fieldSize, const char* text) {
  // Clearing the whole field first removes the rest of a longer old text and supplies the closing
  // zero, since at most fieldSize - 1 bytes are copied. A null text leaves the field empty.
  std::memset(&header_[offset], 0, static_cast<size_t>(fieldSize));
  if (text == nullptr) return;
  const size_t length = strnlen(text, static_cast<size_t>(fieldSize - 1));
  std::memcpy(&header_[offset], text, length);
}

// The stored count comes from the file, so it is held between 0 and the entries the layout has
// room for; a loop up to it stays inside the header.
int SequenceFileEngine::IncidentCount() const {
  const int32_t count = HeaderInt(layout_.hIncidentCount);
  return std::max(0, std::min(count, layout_.incidentEntries));
}

void SequenceFileEngine::InitNewHeader(const SystemDateTime* start) {
  std::fill(header_.begin(), header_.end(), 0);
  SetHeaderInt(kSeqMagicOffset, layout_.magic);
  const int times[] = {kSeqStartTimeOffset, kSeqLastTimeOffset, kSeqCreationCopyAOffset, kSeqCreationCopyBOffset};
  for (int offset : times) {
    SystemDateTime t{};
    if (start != nullptr) {
      t = *start;
    } else {
      GetSystemDateTime(&t);
    }
    SetHeaderTime(offset, t);
  }
  SetHeaderInt(kSeqImageHeightOffset, 300);
  SetHeaderInt(kSeqImageWidthOffset, 400);
  SetHeaderInt(kSeqImageReductionOffset, 4);
  SetHeaderInt(kSeqOptionsOffset, 1);
  SetHeaderByte(kSeqStateOffset, 0);
  // Next and last block both at the end of the header, with an image count of 0, is the mark by
  // which OpenForAppend recognises a file without images.
  const int64_t first = layout_.headerSize;
  SetHeaderOffset(layout_.hNextBlock, first);
  SetHeaderOffset(layout_.hLastBlock, first);
  for (int i = 0; i < layout_.levels; ++i) {
    // The anchors point to where image 0 will lie. That block thus gets back links to itself,
    // which the moves do not follow because they only go back to lower offsets.
    SetHeaderOffset(layout_.hAnchor + 8 * i, first);
    SetHeaderTime(layout_.hAnchorTime + kSeqDateTimeSize * i, kEpoch2000);
  }
  SetHeaderOffset(layout_.hCarrier2, first);
  SetHeaderOffset(layout_.hCarrier4, first);
  SetHeaderText(layout_.hCameraName, kSeqCameraNameSize, "?");
}

std::unique_ptr<SequenceFileEngine> SequenceFileEngine::Create(const SequenceLayout& layout, const char* path,
                                                               const SystemDateTime* start) {
  if (path == nullptr) return nullptr;
  FILE* created = CreateFileReadWrite(path);
  if (created == kBadFile) return nullptr;
  CloseFile(created);
  FILE* file = OpenFileUpdate(path);
  if (file == kBadFile) return nullptr;
  std::unique_ptr<SequenceFileEngine> engine(new SequenceFileEngine(layout, file, kWriting));
  // The first header write already holds the new-file positions: a writer cut before its first flush
  // leaves a file that an appender can continue and a reader refuses (state 0).
  engine->InitNewHeader(start);
  // On failure the engine is destroyed here, and its destructor closes the file.
  if (!engine->WriteHeader(false)) return nullptr;
  engine->SetHeaderByte(kSeqStateOffset, 1);
  engine->current_ = SeqBlock{};
  engine->running_ = 0;
  return engine;
}

// Reads the magic number on its own first, to tell the two errors apart: a file that cannot be
// opened or has another magic gives kNotThisVersion, so a caller may try another layout, while a
// matching file with a header cut short gives kDamaged. The caller owns the returned handle.
FILE* SequenceFileEngine::OpenChecked(const SequenceLayout& layout, const char* path, bool update,
                                      SeqOpenError* error, std::vector<uint8_t>* header) {
  *error = SeqOpenError::kNotThisVersion;
  if (path == nullptr) return nullptr;
  FILE* file = update ? OpenFileUpdate(path) : OpenFileRead(path);
  if (file == kBadFile) return nullptr;
  header->assign(static_cast<size_t>(layout.headerSize), 0);
  if (!ReadFileBytes(file, header->data(), 4) || SeqReadI32(header->data()) != layout.magic) {
    CloseFile(file);
    return nullptr;
  }
  if (!ReadFileBytes(file, header->data() + 4, static_cast<size_t>(layout.headerSize - 4))) {
    *error = SeqOpenError::kDamaged;
    CloseFile(file);
    return nullptr;
  }
  *error = SeqOpenError::kNone;
  return file;
}

// Takes only the place of the last block from the header and rebuilds the writing positions,
// anchors, image count and last time from that block. If it has number 41, the next image gets 42
// and the count becomes 42.
std::unique_ptr<SequenceFileEngine> SequenceFileEngine::OpenForAppend(const SequenceLayout& layout,
                                                                      const char* path, SeqOpenError* error) {
  std::vector<uint8_t> header;
  FILE* file = OpenChecked(layout, path, true, error, &header);
  if (file == nullptr) return nullptr;
  std::unique_ptr<SequenceFileEngine> engine(new SequenceFileEngine(layout, file, kWriting));
  engine->header_.swap(header);
  const int64_t last = engine->HeaderOffset(layout.hLastBlock);
  const int64_t next = engine->HeaderOffset(layout.hNextBlock);
  if (engine->HeaderInt(kSeqImageCountOffset) <= 0 && next == layout.headerSize && last == layout.headerSize) {
    // No image was ever recorded: continue as a new file would.
    engine->current_ = SeqBlock{};
    engine->running_ = 0;
    return engine;
  }
  SeqBlock block;
  // A last block numbered INT32_MAX leaves no number for the next image.
  if (!engine->ReadBlock(last, &block) || !engine->WholeBlock(block) || block.number == INT32_MAX) {
    *error = SeqOpenError::kDamaged;
    return nullptr;
  }
  engine->current_ = block;
  engine->DeriveHeaderFromBlock(block);
  engine->running_ = int64_t{block.number} + 1;
  // The image count follows the blocks that exist, whatever the last header write said.
  engine->SetHeaderInt(kSeqImageCountOffset, static_cast<int32_t>(engine->running_));
  engine->SetHeaderTime(kSeqLastTimeOffset, block.time);
  return engine;
}

std::unique_ptr<SequenceFileEngine> SequenceFileEngine::CreateOrAppend(const SequenceLayout& layout,
                                                                       const char* path,
                                                                       const SystemDateTime* start,
                                                                       SeqOpenError* error) {
  *error = SeqOpenError::kNone;
  if (path == nullptr) return nullptr;
  struct stat status;
  // A path that stat cannot find and an empty regular file are both started anew. Anything else
  // must open as a file of this layout, so a file with foreign content is refused and not
  // overwritten.
  if (stat(path, &status) != 0 || (S_ISREG(status.st_mode) && status.st_size == 0)) {
    std::unique_ptr<SequenceFileEngine> engine = Create(layout, path, start);
    if (engine == nullptr) *error = SeqOpenError::kDamaged;
    return engine;
  }
  return OpenForAppend(layout, path, error);
}

// Positions the engine on the first block, which lies directly behind the header.
std::unique_ptr<SequenceFileEngine> SequenceFileEngine::OpenForRead(const SequenceLayout& layout, const char* path,
                                                                    SeqOpenError* error) {
  std::vector<uint8_t> header;
  // Update mode is tried first so that WriteHeader can work on a file opened for reading too; a
  // file without write permission still opens through the second, read-only attempt.
  FILE* file = OpenChecked(layout, path, true, error, &header);
  if (file == nullptr) file = OpenChecked(layout, path, false, error, &header);
  if (file == nullptr) return nullptr;
  std::unique_ptr<SequenceFileEngine> engine(new SequenceFileEngine(layout, file, kReading));
  engine->header_.swap(header);
  if (engine->HeaderByte(kSeqStateOffset) == 0) {
    *error = SeqOpenError::kDamaged;
    return nullptr;
  }
  SeqBlock first;
  if (!engine->ReadBlock(layout.headerSize, &first)) {
    *error = SeqOpenError::kDamaged;
    return nullptr;
  }
  engine->current_ = first;
  engine->running_ = int64_t{first.number} + 1;
  return engine;
}

// A writer stores state 2 and the full header before the handle goes; a reader leaves the file as
// it is. The handle is given up even if that write fails, and the result reports either failure.
bool SequenceFileEngine::Close() {
  bool ok = true;
  if (mode_ == kWriting) {
    SetHeaderByte(kSeqStateOffset, 2);
    ok = WriteHeader(false);
  }
  if (file_ != nullptr && !CloseFile(file_)) ok = false;
  file_ = nullptr;
  return ok;
}

bool SequenceFileEngine::WriteHeader(bool leadingPartOnly) {
  if (file_ == nullptr) return false;
  // Blocks and objects reach storage before the header that points to them.
  if (!FlushFile(file_)) return false;
  // The sync is needed only if a block or object was written since the last one. If it fails, the
  // old header stays in the file and unsynced_ stays set, so the next call tries again.
  if (unsynced_ && fdatasync(fileno(file_)) != 0) return false;
  unsynced_ = false;
  // The short form rewrites just the first leadingPartSize bytes. A layout that has no such part
  // gets the whole header either way.
  const size_t size = leadingPartOnly && layout_.leadingPartSize > 0 ? static_cast<size_t>(layout_.leadingPartSize)
                                                                      : header_.size();
  if (!SeekFile(file_, 0) || !WriteFileBytes(file_, header_.data(), size)) return false;
  return FlushFile(file_);
}

// Reads into a separate buffer and swaps it in only when it is complete and has the right magic,
// so a failed reload leaves the header in memory unchanged.
bool SequenceFileEngine::ReloadHeader() {
  if (file_ == nullptr) return false;
  std::vector<uint8_t> header(header_.size());
  if (!SeekFile(file_, 0) || !ReadFileBytes(file_, header.data(), header.size())) return false;
  if (SeqReadI32(header.data()) != layout_.magic) return false;
  header_.swap(header);
  return true;
}

// fstat sees only what has left the stream's buffer, so a writer flushes first; otherwise blocks
// just written would seem to lie beyond the end of the file. file_ must be open.
bool SequenceFileEngine::FileSize(int64_t* size) const {
  if (mode_ == kWriting) FlushFile(file_);
  struct stat status;
  if (fstat(fileno(file_), &status) != 0) return false;
  *size = status.st_size;
  return true;
}

// The buffer starts as zeros, so bytes of the layout that no field covers are always stored as 0
// and equal blocks give equal bytes.
void SequenceFileEngine::EncodeBlock(const SeqBlock& b, std::vector<uint8_t>* out) const {
  out->assign(static_cast<size_t>(layout_.blockSize), 0);
  uint8_t* p = out->data();
  SeqWriteI64(p + 0, b.own);
  SeqWriteI64(p + 8, b.next);
  for (int i = 0; i < layout_.levels; ++i) {
    SeqWriteI64(p + layout_.bForward + 8 * i, b.forward[i]);
    SeqWriteTime(p + layout_.bForwardTime + kSeqDateTimeSize * i, b.forwardTime[i]);
    SeqWriteI64(p + layout_.bBack + 8 * i, b.back[i]);
    SeqWriteTime(p + layout_.bBackTime + kSeqDateTimeSize * i, b.backTime[i]);
  }
  SeqWriteI64(p + layout_.bPrevious, b.previous);
  SeqWriteI32(p + layout_.bNumber, b.number);
  SeqWriteI64(p + layout_.bCarrier2, b.carrier2);
  SeqWriteI64(p + layout_.bCarrier4, b.carrier4);
  SeqWriteI32(p + layout_.bFrame, b.frame);
  SeqWriteTime(p + layout_.bTime, b.time);
  for (int k = 0; k < kSeqObjectKinds; ++k) SeqWriteI32(p + layout_.bSizes + 4 * k, b.sizes[k]);
}

// Checks upper limits only, for offsets and object sizes; negative values pass. A reader can
// therefore still use the sound links of a partly damaged block, while WholeBlock sets the
// stricter rule for writers.
bool SequenceFileEngine::DecodeBlock(const uint8_t* p, SeqBlock* b) const {
  *b = SeqBlock{};
  b->own = SeqReadI64(p);
  b->next = SeqReadI64(p + 8);
  int64_t highest = std::max(b->own, b->next);
  for (int i = 0; i < layout_.levels; ++i) {
    b->forward[i] = SeqReadI64(p + layout_.bForward + 8 * i);
    b->forwardTime[i] = SeqReadTime(p + layout_.bForwardTime + kSeqDateTimeSize * i);
    b->back[i] = SeqReadI64(p + layout_.bBack + 8 * i);
    b->backTime[i] = SeqReadTime(p + layout_.bBackTime + kSeqDateTimeSize * i);
    highest = std::max({highest, b->forward[i], b->back[i]});
  }
  b->previous = SeqReadI64(p + layout_.bPrevious);
  b->number = SeqReadI32(p + layout_.bNumber);
  b->carrier2 = SeqReadI64(p + layout_.bCarrier2);
  b->carrier4 = SeqReadI64(p + layout_.bCarrier4);
  b->frame = SeqReadI32(p + layout_.bFrame);
  b->time = SeqReadTime(p + layout_.bTime);
  highest = std::max({highest, b->previous, b->carrier2, b->carrier4});
  bool ok = highest <= kSeqMaxOffset;
  for (int k = 0; k < kSeqObjectKinds; ++k) {
    b->sizes[k] = SeqReadI32(p + layout_.bSizes + 4 * k);
    if (b->sizes[k] > layout_.objectLimit) ok = false;
  }
  return ok;
}

// The rule for a block that a writer may continue from: its objects must end before the next block
// and the file must reach that far. With the block at 5000, a block size of 1000 and 250 bytes of
// objects, next must be at least 6250 and the file at least next bytes long.
bool SequenceFileEngine::WholeBlock(const SeqBlock& b) const {
  bool ok = ValidOffset(b.own) && ValidOffset(b.next) && ValidOffset(b.previous) && ValidOffset(b.carrier2) &&
            ValidOffset(b.carrier4);
  for (int i = 0; i < layout_.levels; ++i) ok = ok && ValidOffset(b.forward[i]) && ValidOffset(b.back[i]);
  int64_t sum = 0;
  for (int k = 0; k < kSeqObjectKinds; ++k) {
    ok = ok && UsableSize(b.sizes[k], layout_.objectLimit);
    sum += b.sizes[k];
  }
  int64_t size = 0;
  return ok && b.own + layout_.blockSize + sum <= b.next && FileSize(&size) && b.next <= size;
}

// A block carries its own offset, and a mismatch means that the link led to something other than a
// block. The output is set only on success, so the caller's block survives a failed read.
bool SequenceFileEngine::ReadBlock(int64_t offset, SeqBlock* block) {
  ++blockReads_;
  if (file_ == nullptr || offset < layout_.headerSize || !ValidOffset(offset)) return false;
  uint8_t bytes[kSeqMaxBlockSize];
  if (layout_.blockSize > kSeqMaxBlockSize) return false;
  if (!SeekFile(file_, offset) || !ReadFileBytes(file_, bytes, static_cast<size_t>(layout_.blockSize))) return false;
  SeqBlock b;
  if (!DecodeBlock(bytes, &b) || b.own != offset) return false;
  *block = b;
  return true;
}

// If the first seek is refused, one byte is appended at the end of the file and the seek tried
// once more; only that second result counts.
bool SequenceFileEngine::SeekForWrite(int64_t offset) {
  if (SeekFile(file_, offset)) return true;
  SeekFileEnd(file_);
  WriteFileByte(file_, ' ');
  return SeekFile(file_, offset);
}

bool SequenceFileEngine::WriteBlock(const SeqBlock& block) {
  if (file_ == nullptr || !ValidOffset(block.own)) return false;
  std::vector<uint8_t> bytes;
  EncodeBlock(block, &bytes);
  // Set before the write, so that even a write that fails halfway is synced before the next
  // header.
  unsynced_ = true;
  return SeekForWrite(block.own) && WriteFileBytes(file_, bytes.data(), bytes.size());
}

// Objects lie directly behind the block in order of kind, and absent ones take no room. With the
// block at 5000, a block size of 1000, sizes[0] = 200 and sizes[2] = 50, kind 2 starts at 6200.
// Passing kSeqObjectKinds gives the end of all objects, 6250.
int64_t SequenceFileEngine::ObjectStart(const SeqBlock& block, int kind) const {
  int64_t start = block.own + layout_.blockSize;
  for (int k = 0; k < kind; ++k) start += block.sizes[k];
  return start;
}

// Writes the block at once, still without object sizes, at the place the header names as next. The
// positions in the header stay as they are until CloseImage succeeds, so an image that is not
// completed does not become part of the chain. Numbers are 32 bits wide, hence the refusal once
// running_ goes beyond them.
bool SequenceFileEngine::OpenImage(int32_t frame, const SystemDateTime& time) {
  if (mode_ != kWriting || file_ == nullptr || running_ > INT32_MAX) return false;
  SeqBlock b;
  b.own = HeaderOffset(layout_.hNextBlock);
  b.next = b.own + layout_.blockSize;
  for (int i = 0; i < layout_.levels; ++i) {
    // A forward link to the block itself means that no later anchor is known yet;
    // UpdateLinksAfterClose fills it in when that anchor is closed. The back links are the anchors
    // in force before this image.
    b.forward[i] = b.own;
    b.forwardTime[i] = time;
    b.back[i] = HeaderOffset(layout_.hAnchor + 8 * i);
    b.backTime[i] = HeaderTime(layout_.hAnchorTime + kSeqDateTimeSize * i);
  }
  b.previous = HeaderOffset(layout_.hLastBlock);
  b.number = static_cast<int32_t>(running_);
  b.carrier2 = HeaderOffset(layout_.hCarrier2);
  b.carrier4 = HeaderOffset(layout_.hCarrier4);
  b.frame = frame;
  b.time = time;
  if (!WriteBlock(b)) return false;
  current_ = b;
  blockOpen_ = true;
  const int32_t count = HeaderInt(kSeqImageCountOffset);
  // The first image replaces the times set at creation, so the start time is that of the recording
  // and not that of opening the file.
  if (count <= 0) {
    SetHeaderTime(kSeqStartTimeOffset, time);
    SetHeaderTime(kSeqCreationCopyAOffset, time);
    SetHeaderTime(kSeqCreationCopyBOffset, time);
  }
  SetHeaderInt(kSeqImageCountOffset, SaturatedInt32(int64_t{std::max(count, 0)} + 1));
  SetHeaderTime(kSeqLastTimeOffset, time);
  return true;
}

bool SequenceFileEngine::WriteObject(const VN_OBJET2* record, int kind) {
  if (!blockOpen_ || record == nullptr || kind < 0 || kind >= kSeqObjectKinds) return false;
  // The record's total must agree with its data length, because the place of the following objects
  // is computed from the length.
  if (record->total != kSeqObjectHeaderSize + static_cast<uint64_t>(record->length)) return false;
  // Kinds must be written in rising order, each at most once: the start of an object depends on
  // the sizes of all lower kinds. After kind 4, kind 2 is refused, because its bytes would land
  // where kind 4 already lies.
  for (int k = kind; k < kSeqObjectKinds; ++k) {
    if (current_.sizes[k] != 0) return false;  // would overlap an object already written
  }
  const int64_t size = kSeqObjectHeaderSize + static_cast<int64_t>(record->length);
  if (size > layout_.objectLimit) return false;
  unsigned char head[kSeqObjectHeaderSize];
  VN_StoreObjetHeader(record, head);
  head[0] = static_cast<unsigned char>(kind);
  const int64_t start = ObjectStart(current_, kind);
  unsynced_ = true;
  if (!SeekForWrite(start) || !WriteFileBytes(file_, head, sizeof head) ||
      !WriteFileBytes(file_, ObjetData(record), record->length)) {
    return false;
  }
  // The new size and end are noted in memory only, and only after a complete write; the block in
  // the file learns of them in CloseImage. After a failed write the same kind can be tried again
  // at the same place.
  current_.sizes[kind] = static_cast<int32_t>(size);
  current_.next = ObjectStart(current_, kSeqObjectKinds);
  return true;
}

// Writes the block a second time, now with its sizes and its final next offset, and only then
// moves the header positions and the running number on.
bool SequenceFileEngine::CloseImage() {
  if (!blockOpen_) return false;
  blockOpen_ = false;
  // A carrier offset names the latest block with an object of certain kinds. OpenImage copied the
  // former carrier from the header, so it is replaced only if this image brings such an object
  // itself.
  if (current_.sizes[2] != 0) current_.carrier2 = current_.own;
  if (current_.sizes[4] != 0 || current_.sizes[14] != 0 || current_.sizes[31] != 0) current_.carrier4 = current_.own;
  if (!WriteBlock(current_)) {
    // The block is given up: its place is reused by the next image and the count forgets it.
    SetHeaderInt(kSeqImageCountOffset, std::max(HeaderInt(kSeqImageCountOffset) - 1, 0));
    return false;
  }
  UpdateLinksAfterClose();
  ++running_;
  return true;
}

// Makes the closed block the end of the chain and keeps one current anchor for each level. If a
// level had distance 10, closing image 20 would write a forward link into block 10 and make block
// 20 the anchor, while images 21 to 29 would leave it in place.
void SequenceFileEngine::UpdateLinksAfterClose() {
  const SeqBlock& b = current_;
  SetHeaderOffset(layout_.hNextBlock, b.next);
  SetHeaderOffset(layout_.hLastBlock, b.own);
  SetHeaderOffset(layout_.hCarrier2, b.carrier2);
  SetHeaderOffset(layout_.hCarrier4, b.carrier4);
  for (int i = 0; i < layout_.levels; ++i) {
    const int anchor = layout_.hAnchor + 8 * i;
    const int anchorTime = layout_.hAnchorTime + kSeqDateTimeSize * i;
    if (AnchorsLevel(b.number, i)) {
      if (b.number > 0) {
        SeqBlock previous;
        const int64_t at = HeaderOffset(anchor);
        // A failure here does not undo the image: the former anchor keeps the forward link to
        // itself, which moves skip, and walks take shorter steps instead.
        if (at != b.own && ReadBlock(at, &previous)) {
          previous.forward[i] = b.own;
          previous.forwardTime[i] = b.time;
          WriteBlock(previous);
        }
      }
      SetHeaderOffset(anchor, b.own);
      SetHeaderTime(anchorTime, b.time);
    } else {
      SetHeaderOffset(anchor, b.back[i]);
      SetHeaderTime(anchorTime, b.backTime[i]);
    }
  }
}

// Sets the header positions as if b had just been closed, but touches no other block. The next
// OpenImage then continues directly behind b with the right back links.
void SequenceFileEngine::DeriveHeaderFromBlock(const SeqBlock& b) {
  SetHeaderOffset(layout_.hNextBlock, b.next);
  SetHeaderOffset(layout_.hLastBlock, b.own);
  SetHeaderOffset(layout_.hCarrier2, b.carrier2);
  SetHeaderOffset(layout_.hCarrier4, b.carrier4);
  // The rule of closing, so that a file appended to equals one written in one go.
  for (int i = 0; i < layout_.levels; ++i) {
    const bool self = AnchorsLevel(b.number, i);
    SetHeaderOffset(layout_.hAnchor + 8 * i, self ? b.own : b.back[i]);
    SetHeaderTime(layout_.hAnchorTime + kSeqDateTimeSize * i, self ? b.time : b.backTime[i]);
  }
}

// Makes a block the current one. For a writer this also moves the point of recording: the next
// image is placed behind this block and gets its number plus one, so a block that is not whole is
// refused.
bool SequenceFileEngine::Adopt(const SeqBlock& block) {
  if (mode_ == kWriting && !WholeBlock(block)) return false;
  current_ = block;
  // A reader keeps the header positions of the file: a later header write must not point them into the middle.
  if (mode_ == kWriting) {
    DeriveHeaderFromBlock(block);
    running_ = int64_t{block.number} + 1;
  }
  return true;
}

// Walks along the links, trying the widest level first. If the only level had distance 10, going
// from 0 to 25 would step to 10, to 20 and then singly to 25. On failure the engine stays on the
// last block it reached, which need not be the one it started from.
bool SequenceFileEngine::GotoImage(int32_t target) {
  if (file_ == nullptr) return false;
  if (target == current_.number) return true;
  int64_t size = 0;
  if (!FileSize(&size)) return false;
  // Each step reads one block; no walk needs more steps than there are blocks.
  int64_t steps = size / layout_.blockSize + 8;
  int64_t left = -1;
  while (target != current_.number) {
    if (--steps < 0) return false;
    const SeqBlock& b = current_;
    const int64_t n = b.number;
    int64_t chosen = -1;
    if (target < n) {
      for (int i = layout_.levels - 1; i >= 0 && chosen < 0; --i) {
        // The last anchor before a block is at most one distance away, so a target further back
        // than that cannot be jumped over. From 25 with distance 10, target 3 is below 15 and the
        // link to 20 is taken.
        if (target < n - kSeqSkipDistances[i] && b.back[i] < b.own) chosen = b.back[i];
      }
      if (chosen < 0 && b.previous < b.own) chosen = b.previous;
    } else {
      for (int i = layout_.levels - 1; i >= 0 && chosen < 0; --i) {
        if (target > n + kSeqSkipDistances[i] && b.forward[i] > b.own) chosen = b.forward[i];
      }
      if (chosen < 0 && b.next > b.own) chosen = b.next;
    }
    if (chosen < 0 || chosen == left) return false;
    SeqBlock reached;
    if (!ReadBlock(chosen, &reached)) return false;
    // Numbers must move towards the target, or a file with gaps could make the walk swing for ever.
    if ((target < n && reached.number >= n) || (target > n && reached.number <= n)) return false;
    // b refers to current_, so its offset must be kept before Adopt replaces that block.
    left = b.own;
    if (!Adopt(reached)) return false;
  }
  return true;
}

// Ends on the image with exactly this time or, if there is none, on the first later one. With
// images at 0, 40 and 80 ms and target 50, a start at 80 goes back to 40 and then forward to 80,
// where it stops. A target before the first or after the last image fails.
bool SequenceFileEngine::GotoTime(const SystemDateTime& target) {
  if (file_ == nullptr) return false;
  int64_t size = 0;
  if (!FileSize(&size)) return false;
  int64_t steps = size / layout_.blockSize + 8;
  bool movedForward = false;
  for (;;) {
    const SeqBlock& b = current_;
    // Date-times out of all reason would overflow the millisecond arithmetic: such a block ends the move, such a
    // link is not taken.
    if (!SaneTime(b.time)) return false;
    const int64_t d = target.DiffMilliseconds(b.time);
    // A later block is the answer only if the walk came to it from an earlier one; otherwise an
    // image nearer to the target may still lie before it.
    if (d == 0 || (d < 0 && movedForward)) return true;
    if (--steps < 0) return false;
    int64_t chosen = -1;
    if (d < 0) {
      for (int i = layout_.levels - 1; i >= 0 && chosen < 0; --i) {
        // A back link is taken only if it leads to a time still after the target, and a forward
        // link below only to one still before it, so no jump passes the wanted image. Single steps
        // do the rest.
        if (SaneTime(b.backTime[i]) && b.backTime[i].DiffMilliseconds(target) > 0 && b.back[i] < b.own) {
          chosen = b.back[i];
        }
      }
      if (chosen < 0 && b.previous < b.own) chosen = b.previous;
    } else {
      for (int i = layout_.levels - 1; i >= 0 && chosen < 0; --i) {
        if (SaneTime(b.forwardTime[i]) && b.forwardTime[i].DiffMilliseconds(target) < 0 && b.forward[i] > b.own) {
          chosen = b.forward[i];
        }
      }
      if (chosen < 0 && b.next > b.own) chosen = b.next;
    }
    if (chosen < 0) return false;
    SeqBlock reached;
    if (!ReadBlock(chosen, &reached)) return false;
    // Image numbers must change in the direction of the move, whatever the stored times say;
    // otherwise links in a damaged file could lead round in a circle.
    if ((d < 0 && reached.number >= b.number) || (d > 0 && reached.number <= b.number)) return false;
    if (d > 0) movedForward = true;
    if (!Adopt(reached)) return false;
  }
}

// Gives a new record that the caller frees with FreeObjet, or null if the image has no object of
// this kind or its data does not fit together. The engine's current block is not changed.
VN_OBJET2* SequenceFileEngine::ReadObject(const SeqBlock& block, int kind) {
  if (file_ == nullptr || kind < 0 || kind >= kSeqObjectKinds) return nullptr;
  const int32_t size = block.sizes[kind];
  if (size == 0 || !UsableSize(size, layout_.objectLimit)) return nullptr;
  // The object lies after those of the lower kinds: a size there that no object can have leaves it unplaced.
  for (int k = 0; k < kind; ++k) {
    if (!UsableSize(block.sizes[k], layout_.objectLimit)) return nullptr;
  }
  const int64_t start = ObjectStart(block, kind);
  uint8_t head[kSeqObjectHeaderSize];
  if (!SeekFile(file_, start) || !ReadFileBytes(file_, head, sizeof head)) return nullptr;
  // Read as unsigned, a stored -1 becomes 4294967295 and fails the comparison with the block's
  // size below, before anything is allocated.
  const int64_t length = static_cast<uint32_t>(SeqReadI32(head + 4));
  const int32_t height = SeqReadI32(head + 8);
  const int32_t width = SeqReadI32(head + 12);
  if (length != size - kSeqObjectHeaderSize) return nullptr;
  if (height < 0 || width < 0 || height > 65535 || width > 65535) return nullptr;
  if (kind == 0) {
    // A raw image holds whole pixels of 1 to 4 bytes.
    const int64_t pixels = static_cast<int64_t>(height) * width;
    if (pixels == 0 || length % pixels != 0 || length / pixels > 4) return nullptr;
  }
  VN_OBJET2* record = AllocateObjet(static_cast<int>(length));
  if (record == nullptr) return nullptr;
  // The kind comes from the object's place in the block, not from the first byte of the stored
  // header.
  record->kind = static_cast<uint8_t>(kind);
  record->height = height;
  record->width = width;
  record->swapped = SeqReadI32(head + 16);
  std::memcpy(record->fourCC, head + 20, 4);
  record->reduction = SeqReadI32(head + 24);
  std::memcpy(record->aux, head + 28, 4);
  // The data follows the header directly, so the read goes on without another seek. If it falls
  // short, the record is freed and the caller gets no half-filled image.
  if (length > 0 && !ReadFileBytes(file_, ObjetData(record), static_cast<size_t>(length))) {
    FreeObjet(&record);
    return nullptr;
  }
  return record;
}

namespace {

// Moves to image 0 and then to the last one, so the engine is left standing at the end. Either
// output may be null, but both moves are made and must succeed.
bool FirstAndLast(SequenceFileEngine* engine, SystemDateTime* first, SystemDateTime* last) {
  if (engine->Current().number != 0 && !engine->GotoImage(0)) return false;
  if (first != nullptr) *first = engine->Current().time;
  // Computed in 64 bits, because a damaged count of INT32_MIN minus 1 would overflow. A count of 0
  // or less is taken as image 0 alone.
  const int64_t count = engine->HeaderInt(kSeqImageCountOffset);
  const int32_t lastNumber = static_cast<int32_t>(std::max<int64_t>(count - 1, 0));
  if (lastNumber != engine->Current().number && !engine->GotoImage(lastNumber)) return false;
  if (last != nullptr) *last = engine->Current().time;
  return true;
}

}  // namespace

// The tests of OpenForRead are the whole probe: the magic, a complete header, a state other than 0
// and a readable first block. Later blocks are not looked at.
bool SequenceFileEngine::ProbeSequenceFile(const SequenceLayout& layout, const char* path) {
  SeqOpenError error;
  std::unique_ptr<SequenceFileEngine> engine = OpenForRead(layout, path, &error);
  if (engine == nullptr) return false;
  engine->Close();
  return true;
}

// The last image is found through the count in the header, so the call fails if that count names
// an image the links do not reach.
bool SequenceFileEngine::GetSequenceTimeRange(const SequenceLayout& layout, const char* path, SystemDateTime* first,
                                              SystemDateTime* last) {
  SeqOpenError error;
  std::unique_ptr<SequenceFileEngine> engine = OpenForRead(layout, path, &error);
  if (engine == nullptr) return false;
  const bool ok = FirstAndLast(engine.get(), first, last);
  engine->Close();
  return ok;
}

bool SequenceFileEngine::GetSequenceSummary(const SequenceLayout& layout, const char* path, SystemDateTime* event,
                                            SystemDateTime* first, SystemDateTime* last, int* cameraNumber,
                                            int* lane, int* type) {
  SeqOpenError error;
  std::unique_ptr<SequenceFileEngine> engine = OpenForRead(layout, path, &error);
  if (engine == nullptr) return false;
  // Without an incident there is nothing to sum up, and no output is touched. Past this point the
  // outputs of the first entry are filled before the time range is looked up, so they may be set
  // even when the result is false.
  if (engine->IncidentCount() <= 0) {
    engine->Close();
    return false;
  }
  const int entry = engine->IncidentOffset(0);
  if (event != nullptr) *event = engine->HeaderTime(entry + kSeqIncEvent);
  if (lane != nullptr) *lane = engine->HeaderInt(entry + kSeqIncLane);
  if (type != nullptr) *type = engine->HeaderInt(entry + kSeqIncType);
  if (cameraNumber != nullptr) *cameraNumber = engine->HeaderInt(kSeqCameraNumberOffset);
  const bool ok = FirstAndLast(engine.get(), first, last);
  engine->Close();
  return ok;
}
