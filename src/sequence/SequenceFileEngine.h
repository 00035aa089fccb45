// SequenceFileEngine: writes and reads one sequence file of any version through its SequenceLayout; it owns the
// open stream, the header image and the current block image. Results are bool / null; one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/SystemDateTime.h"
#include "imaging/VN_OBJET2.h"
#include "sequence/SequenceLayout.h"

// One block header, decoded. Levels beyond the layout's are unused.
struct SeqBlock {
  int64_t own = 0;
  int64_t next = 0;
  int64_t forward[4] = {};
  SystemDateTime forwardTime[4] = {};
  int64_t previous = 0;
  int64_t back[4] = {};
  SystemDateTime backTime[4] = {};
  int32_t number = 0;
  int64_t carrier2 = 0;
  int64_t carrier4 = 0;
  int32_t frame = 0;
  SystemDateTime time = {};
  int32_t sizes[kSeqObjectKinds] = {};
};

// Why an opening failed: a file of another version (or no sequence file) is told apart from a damaged one.
enum class SeqOpenError { kNone, kNotThisVersion, kDamaged };

class SequenceFileEngine {
 public:
  enum Mode { kWriting = 1, kReading = 2 };

  ~SequenceFileEngine();
  SequenceFileEngine(const SequenceFileEngine&) = delete;
  SequenceFileEngine& operator=(const SequenceFileEngine&) = delete;

  // New file (truncated): the new-file header is written with state 0, then state 1 in memory. Null on failure.
  static std::unique_ptr<SequenceFileEngine> Create(const SequenceLayout& layout, const char* path,
                                                    const SystemDateTime* start);
  // Existing file of this version positioned after its last block; the next image gets the last number + 1.
  // The last block must be whole (its objects within the file), or appending would overwrite or leave holes.
  static std::unique_ptr<SequenceFileEngine> OpenForAppend(const SequenceLayout& layout, const char* path,
                                                           SeqOpenError* error);
  // Append when the file is of this version and sound; create when it does not exist or is empty. Any other
  // file is left untouched and refused (error kNotThisVersion or kDamaged).
  static std::unique_ptr<SequenceFileEngine> CreateOrAppend(const SequenceLayout& layout, const char* path,
                                                            const SystemDateTime* start, SeqOpenError* error);
  // Reader on the first block; a file in state 0 is refused as damaged. Opened for update when it can be, so
  // that header annotations can be stored (a reader keeps the file's header positions), else read-only.
  static std::unique_ptr<SequenceFileEngine> OpenForRead(const SequenceLayout& layout, const char* path,
                                                         SeqOpenError* error);
  // Writer: state 2 and the whole header (flushed). Closes the stream. False when a write or the close failed.
  bool Close();

  const SequenceLayout& Layout() const { return layout_; }
  Mode GetMode() const { return mode_; }

  // Header image.
  int32_t HeaderInt(int offset) const;
  void SetHeaderInt(int offset, int32_t value);
  int64_t HeaderOffset(int offset) const;
  void SetHeaderOffset(int offset, int64_t value);
  SystemDateTime HeaderTime(int offset) const;
  void SetHeaderTime(int offset, const SystemDateTime& value);
  uint8_t HeaderByte(int offset) const { return header_[offset]; }
  void SetHeaderByte(int offset, uint8_t value) { header_[offset] = value; }
  // Copies a NUL-terminated text field into out (size bytes, cut and terminated).
  void HeaderText(int offset, int fieldSize, char* out, int outSize) const;
  void SetHeaderText(int offset, int fieldSize, const char* text);
  // Incident count clamped to the table.
  int IncidentCount() const;
  int IncidentOffset(int index) const { return layout_.hIncidentTable + layout_.incidentEntrySize * index; }

  // Writes the whole header (or the leading part) at 0 after flushing the blocks to storage; then flushes.
  bool WriteHeader(bool leadingPartOnly);
  // Re-reads the header and checks the magic; false keeps the old image.
  bool ReloadHeader();

  // Current block and the running image number (the number the next opened image gets; beyond INT32_MAX no
  // image can be opened).
  const SeqBlock& Current() const { return current_; }
  int64_t RunningNumber() const { return running_; }

  // Writing one image.
  bool OpenImage(int32_t frame, const SystemDateTime& time);
  // Writes the record into the slot of kind; refuses a kind at or below one already in the block.
  bool WriteObject(const VN_OBJET2* record, int kind);
  bool CloseImage();

  // Moves; a failed move leaves the current block as it was.
  bool GotoImage(int32_t target);
  bool GotoTime(const SystemDateTime& target);

  // The object of kind from the current block (or a given block), as stored; null when absent or unreadable.
  VN_OBJET2* ReadObject(const SeqBlock& block, int kind);
  VN_OBJET2* ReadObject(int kind) { return ReadObject(current_, kind); }
  // Reads the block header at offset. Only its offsets and sizes are limited: a damaged object fails when it is
  // read, a damaged link when it is followed, so the block's image and its other links stay reachable.
  bool ReadBlock(int64_t offset, SeqBlock* block);

  // Block header reads since the engine was made (navigation cost in tests and benchmarks).
  int64_t BlockReads() const { return blockReads_; }

  // True when the file opens for reading as a sound file of this version (OpenForRead); the engine is closed again
  // at once and nothing of the file changes.
  static bool ProbeSequenceFile(const SequenceLayout& layout, const char* path);
  // Opens the file for reading and reports the first and last image date-times; false on any failure.
  static bool GetSequenceTimeRange(const SequenceLayout& layout, const char* path, SystemDateTime* first,
                                   SystemDateTime* last);
  // The same plus incident 0's event date-time, lane and type and the camera number; false without incidents.
  static bool GetSequenceSummary(const SequenceLayout& layout, const char* path, SystemDateTime* event,
                                 SystemDateTime* first, SystemDateTime* last, int* cameraNumber, int* lane,
                                 int* type);

 private:
  SequenceFileEngine(const SequenceLayout& layout, FILE* file, Mode mode);
  static FILE* OpenChecked(const SequenceLayout& layout, const char* path, bool update, SeqOpenError* error,
                           std::vector<uint8_t>* header);
  void InitNewHeader(const SystemDateTime* start);
  bool WriteBlock(const SeqBlock& block);
  void EncodeBlock(const SeqBlock& block, std::vector<uint8_t>* out) const;
  bool DecodeBlock(const uint8_t* bytes, SeqBlock* block) const;
  void DeriveHeaderFromBlock(const SeqBlock& block);
  void UpdateLinksAfterClose();
  bool SeekForWrite(int64_t offset);
  // Adopts a block reached by a move from the block left; a writer continues after it, so it takes only a
  // block that is whole.
  bool Adopt(const SeqBlock& block);
  // Every link a valid offset, every size 0 or a whole object, the objects before next and next within the file.
  bool WholeBlock(const SeqBlock& block) const;
  int64_t ObjectStart(const SeqBlock& block, int kind) const;
  bool FileSize(int64_t* size) const;

  const SequenceLayout& layout_;
  FILE* file_;
  Mode mode_;
  std::vector<uint8_t> header_;
  SeqBlock current_;
  int64_t running_ = 0;
  bool blockOpen_ = false;  // between OpenImage and CloseImage
  bool unsynced_ = false;   // blocks or objects written since the last header write
  int64_t blockReads_ = 0;
};

// Little-endian field access shared by the engine and the tools that inspect files.
int32_t SeqReadI32(const uint8_t* p);
int64_t SeqReadI64(const uint8_t* p);
void SeqWriteI32(uint8_t* p, int32_t value);
void SeqWriteI64(uint8_t* p, int64_t value);
SystemDateTime SeqReadTime(const uint8_t* p);
void SeqWriteTime(uint8_t* p, const SystemDateTime& value);
