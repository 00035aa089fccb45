// ICMemRec: the in-memory recorder (type code 3), a rolling buffer of image entries (one compressed and one
// debug image each) bounded by a 300000000-byte estimate, the oldest entry dropped first. No disk access.
// One thread at a time (the C API holds Mutex()); no exception leaves an operation.
//
// GotoImageByTime to a time no entry has interpolates with the mean period of the lengths set; without lengths it
// fails and keeps the position.
// GetFileState reports 1 while the complete flag set by SetFileState is 0, and 0 once it is set: the inverted
// answer is kept because callers of this recorder rely on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sequence/CFileRec.h"

class ICMemRec : public CFileRec {
 public:
  // The estimate above which the oldest entry is dropped on a write.
  static constexpr int64_t kMemoryBound = 300000000;
  // Requests this far outside the buffer are remembered as invalid (positions and times; seeks use 1000).
  static constexpr int kGotoMargin = 15000;
  static constexpr int kSeekMargin = 1000;

  // start: the start time, or null (FILEREC_API_Open_MEM).
  explicit ICMemRec(const SystemDateTime* start);
  ~ICMemRec() override;

  // Frees every image of every entry and removes the entries; incidents, lengths and flags stay. 1.
  int InitImages();
  // Number of entries (tests and the owner's statistics).
  size_t EntryCount() const { return entries_.size(); }

  int GetFileState(int* complete) override;
  int SetFileState(int complete) override;
  int Flush() override { return 1; }
  int FlushInfo() override { return 1; }
  int ReOpen() override { return 1; }
  int SetFileInfo(int cameraNumber, int options, const char* cameraName) override;
  int AddIncidentToHeader(int lane, int type, uint8_t start, const SystemDateTime* begin, const SystemDateTime* event,
                          int row, int column, int refHeight, int refWidth, const char* text) override;
  int OpenImageOffset(int frameCounter, const SystemDateTime* time) override;
  int WriteAndCompressImage(const VN_OBJET2*, int) override { return 1; }
  int WriteImage(const VN_OBJET2* image) override;
  int CloseImageOffset() override { return 1; }
  int SeekFileFromCurrentPosition(int delta) override;
  int GotoImage(int number) override;
  int GotoImageByTime(const SystemDateTime* time) override;
  int GetCurrentImage(int* number) override;
  int GetCurrentDateTime(SystemDateTime* time) override;
  int GetCurrentCompteurTrame(int* counter) override;
  int GetFileLengthInImages(int* count) override;
  int GetFileLengthInSeconds(int* seconds) override;
  int GetCameraName(char* name) override;
  int FileGetNbrIncidents(int* count, int* reports) override;
  int FileSetNbrIncidents(int count) override;
  int FileGetIncidents(int index, int* cameraNumber, int* lane, int* type, uint8_t* open, SystemDateTime* begin,
                       SystemDateTime* event, SystemDateTime* end, int* row, int* column, int* refHeight,
                       int* refWidth, char* text) override;
  int FileSetIncidents(int index, int cameraNumber, int lane, int type, uint8_t open, const SystemDateTime* begin,
                       const SystemDateTime* event, const SystemDateTime* end, int row, int column, int refHeight,
                       int refWidth, const char* text) override;
  VN_OBJET2* GetImage() override { return nullptr; }
  VN_OBJET2* GetObject(uint8_t kind) override;
  VN_OBJET2* GetLastObject(uint8_t kind) override;
  int WriteImageBmp(const char*, const char*) override { return 0; }
  ICBitmap* GetBitmap(unsigned char** pixels) override;
  int FreeBitmap(ICBitmap*) override { return 0; }
  int ReadRelayState(uint8_t*, int, int*) override { return 0; }
  int GetClassifFichier(int* code, char* text) override;
  int SetClassifFichier(int code, const char* text) override;
  int GetIsArchived(uint8_t*) override { return 0; }
  int SetIsArchived(uint8_t) override { return 0; }
  int SetTotalFileLengthInImages(int count) override;
  int SetTotalFileLengthInSec(int seconds) override;
  int GetTotalFileLengthInImages(int* count) override;
  int GetFirstAndLastImageNumber(int* first, int* last) override;
  int IsInvalidImagePositionRequested(int* number) override;
  int IsInvalidImageTimeRequested(SystemDateTime* time) override;

 private:
  struct Entry {
    VN_OBJET2* compressed = nullptr;  // kind 1 or 19
    VN_OBJET2* debug = nullptr;       // kind 15
    SystemDateTime time{};
    int32_t number = 0;
  };
  struct Incident {
    int32_t cameraNumber = 0;
    int32_t lane = 0;
    int32_t type = 0;
    uint8_t open = 0;
    SystemDateTime begin{};
    SystemDateTime event{};
    SystemDateTime end{};
    int32_t row = 0;
    int32_t column = 0;
    int32_t refHeight = 0;
    int32_t refWidth = 0;
  };

  // Index of the first entry before the last that holds the image at position; -1 when none.
  int FindCompressed(int32_t position, int kind) const;
  int FindDebug(int32_t position) const;
  bool FirstAndLast(int* first, int* last) const;
  int64_t MemoryEstimate() const;
  void DropOldest();
  float MeanPeriodMs() const;
  void Trace(bool write, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Fail(const char* operation);
  static void FreeEntry(Entry* entry);

  std::vector<Entry> entries_;
  std::vector<Incident> incidents_;
  int32_t currentPosition_ = 0;
  SystemDateTime startTime_{};
  int32_t cameraNumber_ = 0;
  int32_t options_ = 0;
  std::string cameraName_;
  int32_t classifCode_ = 0;
  std::string classifText_;
  int32_t totalImages_ = 0;
  int32_t totalSeconds_ = 0;
  int32_t complete_ = 0;
  bool timeInvalid_ = false;
  SystemDateTime invalidTime_{};
  bool positionInvalid_ = false;
  int32_t invalidPosition_ = 0;
};
