// CFileRecFile: the recorder over a sequence file of one version, shared by CFileRec600, CFileRec500 and
// CFileRec400, which differ only in their layout and the few behaviours of FileRecVariant. No exception leaves it.
#pragma once

#include <memory>
#include <string>

#include "sequence/CFileRec.h"
#include "sequence/SequenceFileEngine.h"

// What a version does differently from version 600.
struct FileRecVariant {
  bool keepsIncidentText;      // incident text and reference frame stored (600)
  bool writesNbrIncidents;     // FileSetNbrIncidents writes the header (600)
  bool storesTotalImages;      // SetTotalFileLengthInImages stores the count (600)
  bool hasFileState;           // GetFileState / SetFileState answer (600, 500)
  bool setsIncidents;          // FileSetNbrIncidents / FileSetIncidents supported (600, 500)
  bool makesBitmap;            // GetBitmap supported (600, 500)
  bool displayFromImage;       // reference size reported from the first image (500, 400)
};

class CFileRecFile : public CFileRec {
 public:
  ~CFileRecFile() override;

  // Continues a sound file of this version, or creates a new one where there is none (or an empty file).
  // Any other existing file is left untouched and refused. 1 on success.
  int Create(const char* path, const SystemDateTime* start);
  // Opens for reading and loads the first image. 1 on success; *foreign tells a file of another version.
  int Open(const char* path, bool* foreign = nullptr);
  // Closes the engine (a writer writes its complete header); 1 on success, also when none was open.
  int CloseEngine();
  // The engine (tests and benchmarks count its block reads); null when none is open.
  SequenceFileEngine* Engine() { return engine_.get(); }

  int GetFileState(int* complete) override;
  int SetFileState(int complete) override;
  int Flush() override;
  int FlushInfo() override;
  int ReOpen() override;
  int SetFileInfo(int cameraNumber, int options, const char* cameraName) override;
  int AddIncidentToHeader(int lane, int type, uint8_t start, const SystemDateTime* begin, const SystemDateTime* event,
                          int row, int column, int refHeight, int refWidth, const char* text) override;
  int OpenImageOffset(int frameCounter, const SystemDateTime* time) override;
  int WriteAndCompressImage(const VN_OBJET2* image, int rate) override;
  int WriteImage(const VN_OBJET2* image) override;
  int CloseImageOffset() override;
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
  VN_OBJET2* GetImage() override;
  VN_OBJET2* GetObject(uint8_t kind) override;
  VN_OBJET2* GetLastObject(uint8_t kind) override;
  int WriteImageBmp(const char* directory, const char* name) override;
  ICBitmap* GetBitmap(unsigned char** pixels) override;
  int FreeBitmap(ICBitmap* bitmap) override;
  int ReadRelayState(uint8_t* records, int maximum, int* count) override;
  int GetClassifFichier(int* code, char* text) override;
  int SetClassifFichier(int code, const char* text) override;
  int GetIsArchived(uint8_t* flag) override;
  int SetIsArchived(uint8_t flag) override;
  int SetTotalFileLengthInImages(int count) override;
  int SetTotalFileLengthInSec(int seconds) override;
  int GetTotalFileLengthInImages(int* count) override;
  int GetFirstAndLastImageNumber(int* first, int* last) override;
  int IsInvalidImagePositionRequested(int* number) override;
  int IsInvalidImageTimeRequested(SystemDateTime* time) override;

 protected:
  CFileRecFile(int32_t typeCode, const SequenceLayout& layout, const FileRecVariant& variant, const char* logPrefix);

 private:
  // Runs one operation; an exception gives the failure value and one event-log record.
  template <typename R, typename F>
  R Guard(const char* operation, R failure, F body);
  void LogFailure(const char* operation);
  bool LoadCurrentImage();
  VN_OBJET2* GetImageObject(int kind);
  VN_OBJET2* FirstImageObject(bool compressed);
  ICBitmap* MakeBitmap();
  int WriteHeaderResult();
  void ReportBlock();

  const SequenceLayout& layout_;
  FileRecVariant variant_;
  std::string logPrefix_;
  std::unique_ptr<SequenceFileEngine> engine_;
  int displayHeight_ = 576;
  int displayWidth_ = 704;
  int32_t options_ = 0;
  bool imageLoaded_ = false;
  int32_t currentNumber_ = 0;
  int32_t currentFrame_ = 0;
  SystemDateTime currentTime_{};
  VN_OBJET2* image_ = nullptr;
};

// Goes to the image at time on any recorder and saves it as a bitmap at path; 1 on success.
int SaveImageBitmapAtTime(CFileRec* recorder, const char* path, const SystemDateTime* time);
