// CFileRec: the one recorder interface over sequence files (versions 600, 500, 400) and the in-memory recorder.
// Results are 1 for success and 0 for failure unless stated; one thread at a time (the C API holds Mutex()).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/SystemDateTime.h"
#include "imaging/ICBitmap.h"
#include "imaging/VN_OBJET2.h"

// Type codes; FILEREC_API_Close dispatches on them.
enum CFileRecType : int32_t {
  kFileRecType500 = 0,
  kFileRecType400 = 1,
  kFileRecTypeMemory = 3,
  kFileRecType600 = 4,
};

// Out-buffer sizes that callers give to the text getters.
constexpr int kFileRecCameraNameSize = 128;
constexpr int kFileRecClassifTextSize = 256;
constexpr int kFileRecIncidentTextSize = 128;
// One relay-state record.
constexpr int kFileRecRelayRecordSize = 16;

class CFileRec {
 public:
  explicit CFileRec(int32_t typeCode);
  virtual ~CFileRec();
  CFileRec(const CFileRec&) = delete;
  CFileRec& operator=(const CFileRec&) = delete;

  int32_t TypeCode() const { return typeCode_; }
  pthread_mutex_t* Mutex() { return &mutex_; }

  virtual int GetFileState(int* complete) = 0;                                    // 0
  virtual int SetFileState(int complete) = 0;                                     // 1
  virtual int Flush() = 0;                                                        // 2
  virtual int FlushInfo() = 0;                                                    // 3
  virtual int ReOpen() = 0;                                                       // 4
  virtual int SetFileInfo(int cameraNumber, int options, const char* cameraName) = 0;  // 5
  virtual int AddIncidentToHeader(int lane, int type, uint8_t start, const SystemDateTime* begin,
                                  const SystemDateTime* event, int row, int column, int refHeight, int refWidth,
                                  const char* text) = 0;                          // 6
  virtual int OpenImageOffset(int frameCounter, const SystemDateTime* time) = 0;  // 7
  virtual int WriteAndCompressImage(const VN_OBJET2* image, int rate) = 0;        // 8
  virtual int WriteImage(const VN_OBJET2* image) = 0;                             // 9
  virtual int CloseImageOffset() = 0;                                             // 10
  virtual int SeekFileFromCurrentPosition(int delta) = 0;                         // 11
  virtual int GotoImage(int number) = 0;                                          // 12
  virtual int GotoImageByTime(const SystemDateTime* time) = 0;                    // 13
  virtual int GetCurrentImage(int* number) = 0;                                   // 14
  virtual int GetCurrentDateTime(SystemDateTime* time) = 0;                       // 15
  virtual int GetCurrentCompteurTrame(int* counter) = 0;                          // 16
  virtual int GetFileLengthInImages(int* count) = 0;                              // 17
  virtual int GetFileLengthInSeconds(int* seconds) = 0;                           // 18
  // name: kFileRecCameraNameSize bytes or null.
  virtual int GetCameraName(char* name) = 0;                                      // 19
  virtual int FileGetNbrIncidents(int* count, int* reports) = 0;                  // 20
  virtual int FileSetNbrIncidents(int count) = 0;                                 // 21
  // text: kFileRecIncidentTextSize bytes or null.
  virtual int FileGetIncidents(int index, int* cameraNumber, int* lane, int* type, uint8_t* open,
                               SystemDateTime* begin, SystemDateTime* event, SystemDateTime* end, int* row,
                               int* column, int* refHeight, int* refWidth, char* text) = 0;  // 22
  virtual int FileSetIncidents(int index, int cameraNumber, int lane, int type, uint8_t open,
                               const SystemDateTime* begin, const SystemDateTime* event, const SystemDateTime* end,
                               int row, int column, int refHeight, int refWidth, const char* text) = 0;  // 23
  // New records owned by the caller (FreeObjet), or null.
  virtual VN_OBJET2* GetImage() = 0;                                              // 24
  virtual VN_OBJET2* GetObject(uint8_t kind) = 0;                                 // 25
  virtual VN_OBJET2* GetLastObject(uint8_t kind) = 0;                             // 26
  virtual int WriteImageBmp(const char* directory, const char* name) = 0;         // 27
  virtual ICBitmap* GetBitmap(unsigned char** pixels) = 0;                        // 28
  virtual int FreeBitmap(ICBitmap* bitmap) = 0;                                   // 29
  // records: maximum x kFileRecRelayRecordSize bytes.
  virtual int ReadRelayState(uint8_t* records, int maximum, int* count) = 0;      // 30
  // text: kFileRecClassifTextSize bytes or null.
  virtual int GetClassifFichier(int* code, char* text) = 0;                       // 31
  virtual int SetClassifFichier(int code, const char* text) = 0;                  // 32
  virtual int GetIsArchived(uint8_t* flag) = 0;                                   // 33
  virtual int SetIsArchived(uint8_t flag) = 0;                                    // 34
  virtual int SetTotalFileLengthInImages(int count) = 0;                          // 35
  virtual int SetTotalFileLengthInSec(int seconds) = 0;                           // 36
  virtual int GetTotalFileLengthInImages(int* count) = 0;                         // 37
  virtual int GetFirstAndLastImageNumber(int* first, int* last) = 0;              // 38
  virtual int IsInvalidImagePositionRequested(int* number) = 0;                   // 39
  virtual int IsInvalidImageTimeRequested(SystemDateTime* time) = 0;              // 40

 private:
  int32_t typeCode_;
  pthread_mutex_t mutex_;
};

// Writes one failure of a recorder operation to the event log (module "FileRec", category "SYSTEM").
// Always event code 1: code 2 would end the process, and a damaged file must never do that.
void LogFileRecFailure(const char* text);
