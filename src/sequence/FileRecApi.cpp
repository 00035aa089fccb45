// The recorder C API: dispatch by version and the locked forwarders.
#include "sequence/FileRecApi.h"

#include <memory>

#include "foundation/Portability.h"
#include "sequence/CFileRec400.h"
#include "sequence/CFileRec500.h"
#include "sequence/CFileRec600.h"
#include "sequence/ICMemRec.h"
#include "sequence/SequenceFileEngine.h"

namespace {

// One recorder call under the recorder's mutex; an exception gives the failure value and frees the mutex.
template <typename R, typename F>
R Locked(CFileRec* recorder, R failure, F call) {
  // Tested before the mutex is asked for, since the mutex belongs to the recorder. The forwarders
  // below rely on this test and have no null check of their own.
  if (recorder == nullptr) return failure;
  // When the lock is not obtained within the timeout, the call is not run at all. The caller gets
  // the same value as for a failed call and cannot tell the two apart.
  if (!ApiMutexLockTimeout(recorder->Mutex(), 30000)) return failure;
  R result = failure;
  try {
    // The callable runs to its end while the mutex is held, which is why the lambdas below can
    // capture their arguments by reference.
    result = call(recorder);
  } catch (...) {
    result = failure;
  }
  // Reached after success and after an exception alike, because the handler above swallows the
  // exception instead of leaving the function. A return placed inside the try block would skip
  // this and leave the recorder locked.
  ApiMutexUnlock(recorder->Mutex());
  return result;
}

// Shared body of the file-based Create functions; Recorder needs a default constructor and
// Create(path, start). The path is passed on unchecked, so the callers reject null first. On
// success the caller owns the recorder and ends it with the matching Close function.
template <typename Recorder>
CFileRec* CreateVersion(const char* path, const SystemDateTime* start, const char* failure) {
  try {
    std::unique_ptr<Recorder> recorder(new Recorder());
    // A plain refusal returns null without a log entry; only an exception is logged. In both cases
    // the unique_ptr destroys the half-made recorder.
    if (!recorder->Create(path, start)) return nullptr;
    return recorder.release();
  } catch (...) {
    LogFileRecFailure(failure);
    return nullptr;
  }
}

// Counterpart of CreateVersion for existing files, with the same ownership and logging rules. The
// null path is rejected here, so the Open functions pass theirs straight on.
template <typename Recorder>
CFileRec* OpenVersion(const char* path, const char* failure) {
  if (path == nullptr) return nullptr;
  try {
    std::unique_ptr<Recorder> recorder(new Recorder());
    if (!recorder->Open(path)) return nullptr;
    return recorder.release();
  } catch (...) {
    LogFileRecFailure(failure);
    return nullptr;
  }
}

// Common end of the 400, 500 and 600 recorders. The mutex is not taken, and the object is deleted,
// so no other thread may still be using the recorder.
int CloseVersion(CFileRec* recorder) {
  if (recorder == nullptr) return 1;
  // The cast is not checked at run time: the recorder must really derive from CFileRecFile. A
  // memory recorder has to go through FILEREC_API_Close_MEM instead.
  CFileRecFile* file = static_cast<CFileRecFile*>(recorder);
  // The result is kept before the delete. The recorder is destroyed even when CloseEngine reports
  // a failure, so the pointer is dead whatever this returns, and a second close to retry is not
  // possible.
  const int result = file->CloseEngine();
  delete file;
  return result;
}

}  // namespace

// The three Check functions share one probe and differ only in the layout they hand it. They need
// no recorder and therefore take no mutex.
int FILEREC_API_Check600(const char* path) {
  return SequenceFileEngine::ProbeSequenceFile(SequenceLayout600(), path) ? 1 : 0;
}
int FILEREC_API_Check500(const char* path) {
  return SequenceFileEngine::ProbeSequenceFile(SequenceLayout500(), path) ? 1 : 0;
}
int FILEREC_API_Check400(const char* path) {
  return SequenceFileEngine::ProbeSequenceFile(SequenceLayout400(), path) ? 1 : 0;
}

// Like the Check functions, the three CheckEx functions work from the path alone and differ only
// in the layout; the output pointers go to the engine unchanged.
int FILEREC_API_CheckEx600(const char* path, SystemDateTime* incidentTime, SystemDateTime* firstTime,
                           SystemDateTime* lastTime, int* cameraNumber, int* lane, int* type) {
  return SequenceFileEngine::GetSequenceSummary(SequenceLayout600(), path, incidentTime, firstTime, lastTime,
                                                cameraNumber, lane, type) ? 1 : 0;
}

int FILEREC_API_CheckEx500(const char* path, SystemDateTime* incidentTime, SystemDateTime* firstTime,
                           SystemDateTime* lastTime, int* cameraNumber, int* lane, int* type) {
  return SequenceFileEngine::GetSequenceSummary(SequenceLayout500(), path, incidentTime, firstTime, lastTime,
                                                cameraNumber, lane, type) ? 1 : 0;
}

int FILEREC_API_CheckEx400(const char* path, SystemDateTime* incidentTime, SystemDateTime* firstTime,
                           SystemDateTime* lastTime, int* cameraNumber, int* lane, int* type) {
  return SequenceFileEngine::GetSequenceSummary(SequenceLayout400(), path, incidentTime, firstTime, lastTime,
                                                cameraNumber, lane, type) ? 1 : 0;
}

// Stops at the first version that accepts the file, newest first. The || operators bind tighter
// than the ?:, so the conditional covers all three tests and not just the last one.
int FILEREC_API_Check(const char* path) {
  return FILEREC_API_Check600(path) || FILEREC_API_Check500(path) || FILEREC_API_Check400(path) ? 1 : 0;
}

int FILEREC_API_CheckEx(const char* path, SystemDateTime* incidentTime, SystemDateTime* firstTime,
                        SystemDateTime* lastTime, int* cameraNumber, int* lane, int* type) {
  // The outputs belong to the first version that succeeds, and later versions are then not tried.
  // For a version-500 file the 600 summary fails, the 500 one fills the outputs, and the 400 one
  // does not run.
  return FILEREC_API_CheckEx600(path, incidentTime, firstTime, lastTime, cameraNumber, lane, type) ||
                 FILEREC_API_CheckEx500(path, incidentTime, firstTime, lastTime, cameraNumber, lane, type) ||
                 FILEREC_API_CheckEx400(path, incidentTime, firstTime, lastTime, cameraNumber, lane, type)
             ? 1
             : 0;
}

CFileRec* FILEREC_API_Create_600(const char* path, const SystemDateTime* start) {
  // A null path is refused here rather than turned into a memory recorder; that choice is made
  // only in FILEREC_API_Create. The string is the name logged when an exception is caught.
  return path == nullptr ? nullptr : CreateVersion<CFileRec600>(path, start, "FileRecApi600.FILEREC_API_Create_600");
}
CFileRec* FILEREC_API_Create_500(const char* path, const SystemDateTime* start) {
  return path == nullptr ? nullptr : CreateVersion<CFileRec500>(path, start, "FileRecApi500.FILEREC_API_Create_500");
}
CFileRec* FILEREC_API_Create400(const char* path, const SystemDateTime* start) {
  return path == nullptr ? nullptr : CreateVersion<CFileRec400>(path, start, "FileRecApi400.FILEREC_API_Create400");
}
CFileRec* FILEREC_API_Open_600(const char* path) {
  return OpenVersion<CFileRec600>(path, "FileRecApi600.FILEREC_API_Open_600");
}
CFileRec* FILEREC_API_Open_500(const char* path) {
  return OpenVersion<CFileRec500>(path, "FileRecApi500.FILEREC_API_Open_500");
}
CFileRec* FILEREC_API_Open400(const char* path) {
  return OpenVersion<CFileRec400>(path, "FileRecApi400.FILEREC_API_Open400");
}
int FILEREC_API_Close_600(CFileRec* recorder) { return CloseVersion(recorder); }
int FILEREC_API_Close_500(CFileRec* recorder) { return CloseVersion(recorder); }
int FILEREC_API_Close_400(CFileRec* recorder) { return CloseVersion(recorder); }

CFileRec* FILEREC_API_Open_MEM() {
  try {
    // The null start is what distinguishes this from FILEREC_API_Create_MEM, which hands the
    // constructor the caller's start. The caller owns the result in both cases.
    return new ICMemRec(nullptr);
  } catch (...) {
    LogFileRecFailure("ICMemRec.FILEREC_API_Open_MEM");
    return nullptr;
  }
}

CFileRec* FILEREC_API_Create_MEM(const SystemDateTime* start) {
  try {
    return new ICMemRec(start);
  } catch (...) {
    LogFileRecFailure("ICMemRec.FILEREC_API_Create_MEM");
    return nullptr;
  }
}

int FILEREC_API_Close_MEM(CFileRec* recorder) {
  // Deleting a null pointer does nothing, so null also gives 1, as in the other Close functions.
  // The cast is unchecked: only a recorder made by one of the two MEM functions may come here.
  delete static_cast<ICMemRec*>(recorder);
  return 1;
}

CFileRec* FILEREC_API_Create(const char* path, const SystemDateTime* start) {
  // The path selects the kind of recorder: null gives one in memory, anything else a version-600
  // file. Files of version 500 or 400 are made only through their own Create functions.
  return path == nullptr ? FILEREC_API_Create_MEM(start) : FILEREC_API_Create_600(path, start);
}

CFileRec* FILEREC_API_Open(const char* path) {
  if (path == nullptr) return FILEREC_API_Open_MEM();
  // The versions are tried one after the other, oldest first, which is the reverse of
  // FILEREC_API_Check. A failed attempt has already destroyed its recorder when the next one
  // starts, so only the successful one remains. If all three fail, the result is null.
  CFileRec* recorder = FILEREC_API_Open400(path);
  if (recorder == nullptr) recorder = FILEREC_API_Open_500(path);
  if (recorder == nullptr) recorder = FILEREC_API_Open_600(path);
  return recorder;
}

int FILEREC_API_Close(CFileRec* recorder) {
  if (recorder == nullptr) return 1;
  // The type code picks the Close function, which matters because the memory recorder and the file
  // recorders are cast to different classes before the delete. A new recorder type needs its own
  // case here.
  switch (recorder->TypeCode()) {
    case kFileRecType500:
      return FILEREC_API_Close_500(recorder);
    case kFileRecType400:
      return FILEREC_API_Close_400(recorder);
    case kFileRecTypeMemory:
      return FILEREC_API_Close_MEM(recorder);
    case kFileRecType600:
      return FILEREC_API_Close_600(recorder);
    default:
      // An unknown type is not deleted, since its real class is not known here; the caller still
      // owns the recorder after this 0.
      return 0;
  }
}

int FILEREC_API_GetFileState(CFileRec* recorder, int* complete) {
  // Cleared before any test, so the caller reads 0 and not an old value when the recorder is null,
  // of an unsupported type, or cannot be locked.
  if (complete != nullptr) *complete = 0;
  if (recorder == nullptr) return 0;
  const int32_t type = recorder->TypeCode();
  // Version 400 is not in this list, so such a recorder gives 0 with complete at 0, and its
  // GetFileState is not called. The type is tested before the mutex is taken, so this answer does
  // not wait for a busy recorder.
  if (type != kFileRecType500 && type != kFileRecTypeMemory && type != kFileRecType600) return 0;
  return Locked(recorder, 0, [&](CFileRec* r) { return r->GetFileState(complete); });
}

int FILEREC_API_GetFileInfo(CFileRec* /*recorder*/, int* a, int* b, int* c) {
  if (a != nullptr) *a = -1;
  if (b != nullptr) *b = -1;
  if (c != nullptr) *c = -1;
  return 0;
}

int FILEREC_API_SetFileState(CFileRec* recorder, int complete) {
  // The usual pattern of the forwarders from here on: the member function's own result is passed
  // back, and 0 stands for a null recorder, a lock not obtained or an exception.
  return Locked(recorder, 0, [&](CFileRec* r) { return r->SetFileState(complete); });
}
int FILEREC_API_Flush(CFileRec* recorder) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->Flush(); });
}
int FILEREC_API_FlushInfo(CFileRec* recorder) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->FlushInfo(); });
}
int FILEREC_API_ReOpen(CFileRec* recorder) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->ReOpen(); });
}
int FILEREC_API_SetFileInfo(CFileRec* recorder, int cameraNumber, int options, const char* cameraName) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->SetFileInfo(cameraNumber, options, cameraName); });
}
int FILEREC_API_AddIncidentToHeader(CFileRec* recorder, int lane, int type, int start, const SystemDateTime* begin,
                                    const SystemDateTime* event, int row, int column) {
  // The shorter forms fill in a reference size of 576 x 704 and call the longest overload, which
  // alone takes the mutex. The number of arguments selects the overload, so dropping one here
  // could make the function call itself.
  return FILEREC_API_AddIncidentToHeader(recorder, lane, type, start, begin, event, row, column, 576, 704, "");
}
int FILEREC_API_AddIncidentToHeader(CFileRec* recorder, int lane, int type, int start, const SystemDateTime* begin,
                                    const SystemDateTime* event, int row, int column, const char* text) {
  return FILEREC_API_AddIncidentToHeader(recorder, lane, type, start, begin, event, row, column, 576, 704, text);
}
int FILEREC_API_AddIncidentToHeader(CFileRec* recorder, int lane, int type, int start, const SystemDateTime* begin,
                                    const SystemDateTime* event, int row, int column, int refHeight, int refWidth,
                                    const char* text) {
  return Locked(recorder, 0, [&](CFileRec* r) {
    // The start flag is narrowed to one byte, so only its low 8 bits count: 1 stays 1, but 256
    // becomes 0. Callers should pass 0 or a value up to 255.
    return r->AddIncidentToHeader(lane, type, static_cast<uint8_t>(start), begin, event, row, column, refHeight,
                                  refWidth, text);
  });
}
int FILEREC_API_OpenImageOffset(CFileRec* recorder, int frameCounter, const SystemDateTime* time) {
  // The image calls are locked one by one. The mutex is free again between opening an offset,
  // writing into it and closing it, so threads that share a recorder must arrange among themselves
  // that such a series is not interleaved.
  return Locked(recorder, 0, [&](CFileRec* r) { return r->OpenImageOffset(frameCounter, time); });
}
int FILEREC_API_WriteAndCompressImage(CFileRec* recorder, const VN_OBJET2* image, int rate) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->WriteAndCompressImage(image, rate); });
}
int FILEREC_API_WriteImage(CFileRec* recorder, const VN_OBJET2* image) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->WriteImage(image); });
}
int FILEREC_API_CloseImageOffset(CFileRec* recorder) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->CloseImageOffset(); });
}
int FILEREC_API_SeekFileFromCurrentPosition(CFileRec* recorder, int delta) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->SeekFileFromCurrentPosition(delta); });
}
int FILEREC_API_GotoImage(CFileRec* recorder, int number) {
  // The lock ends with this call. If another thread moves the same recorder before the next
  // FILEREC_API_GetImage, that call works from the other thread's position.
  return Locked(recorder, 0, [&](CFileRec* r) { return r->GotoImage(number); });
}
int FILEREC_API_GotoImageByTime(CFileRec* recorder, const SystemDateTime* time) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->GotoImageByTime(time); });
}
int FILEREC_API_GetCurrentImage(CFileRec* recorder, int* number) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->GetCurrentImage(number); });
}
int FILEREC_API_GetCurrentDateTime(CFileRec* recorder, SystemDateTime* time) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->GetCurrentDateTime(time); });
}
int FILEREC_API_GetCurrentCompteurTrame(CFileRec* recorder, int* counter) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->GetCurrentCompteurTrame(counter); });
}
int FILEREC_API_GetFileLengthInImages(CFileRec* recorder, int* count) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->GetFileLengthInImages(count); });
}
int FILEREC_API_GetFileLengthInSeconds(CFileRec* recorder, int* seconds) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->GetFileLengthInSeconds(seconds); });
}
int FILEREC_API_GetCameraName(CFileRec* recorder, char* name) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->GetCameraName(name); });
}
int FILEREC_API_FileGetNbrIncidents(CFileRec* recorder, int* count, int* reports) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->FileGetNbrIncidents(count, reports); });
}
int FILEREC_API_FileSetNbrIncidents(CFileRec* recorder, int count) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->FileSetNbrIncidents(count); });
}
int FILEREC_API_FileGetIncidents(CFileRec* recorder, int index, int* cameraNumber, int* lane, int* type, int* open,
                                 SystemDateTime* begin, SystemDateTime* event, SystemDateTime* end, int* row,
                                 int* column) {
  int refHeight = 0;
  int refWidth = 0;
  // The text and the reference size are read into locals and dropped, because the longest overload
  // passes all its pointers on to the recorder. The buffer has the full incident text size, so the
  // text has room even though nobody reads it.
  char text[kFileRecIncidentTextSize];
  return FILEREC_API_FileGetIncidents(recorder, index, cameraNumber, lane, type, open, begin, event, end, row,
                                      column, &refHeight, &refWidth, text);
}
int FILEREC_API_FileGetIncidents(CFileRec* recorder, int index, int* cameraNumber, int* lane, int* type, int* open,
                                 SystemDateTime* begin, SystemDateTime* event, SystemDateTime* end, int* row,
                                 int* column, char* text) {
  int refHeight = 0;
  int refWidth = 0;
  // Here the text goes into the caller's buffer, which needs the same room as the local one in the
  // form above: kFileRecIncidentTextSize characters.
  return FILEREC_API_FileGetIncidents(recorder, index, cameraNumber, lane, type, open, begin, event, end, row,
                                      column, &refHeight, &refWidth, text);
}
int FILEREC_API_FileGetIncidents(CFileRec* recorder, int index, int* cameraNumber, int* lane, int* type, int* open,
                                 SystemDateTime* begin, SystemDateTime* event, SystemDateTime* end, int* row,
                                 int* column, int* refHeight, int* refWidth, char* text) {
  return Locked(recorder, 0, [&](CFileRec* r) {
    // The recorder delivers the open flag as one byte while this interface uses an int. Handing
    // over the caller's int pointer with a cast would set just one of its bytes, hence the local.
    uint8_t flag = 0;
    const int result =
        r->FileGetIncidents(index, cameraNumber, lane, type, &flag, begin, event, end, row, column, refHeight,
                            refWidth, text);
    // Written only on success, so after a failure the caller's open keeps its old value. A null
    // open is accepted and skips the flag.
    if (result && open != nullptr) *open = flag;
    return result;
  });
}
int FILEREC_API_FileSetIncidents(CFileRec* recorder, int index, int cameraNumber, int lane, int type, int open,
                                 const SystemDateTime* begin, const SystemDateTime* event, const SystemDateTime* end,
                                 int row, int column) {
  // Supplies the same 576 x 704 reference size as the short forms of
  // FILEREC_API_AddIncidentToHeader, here with an empty text.
  return FILEREC_API_FileSetIncidents(recorder, index, cameraNumber, lane, type, open, begin, event, end, row, column,
                                      576, 704, "");
}
int FILEREC_API_FileSetIncidents(CFileRec* recorder, int index, int cameraNumber, int lane, int type, int open,
                                 const SystemDateTime* begin, const SystemDateTime* event, const SystemDateTime* end,
                                 int row, int column, const char* text) {
  return FILEREC_API_FileSetIncidents(recorder, index, cameraNumber, lane, type, open, begin, event, end, row, column,
                                      576, 704, text);
}
int FILEREC_API_FileSetIncidents(CFileRec* recorder, int index, int cameraNumber, int lane, int type, int open,
                                 const SystemDateTime* begin, const SystemDateTime* event, const SystemDateTime* end,
                                 int row, int column, int refHeight, int refWidth, const char* text) {
  return Locked(recorder, 0, [&](CFileRec* r) {
    // The open flag is cut to its low 8 bits, as with the start flag of
    // FILEREC_API_AddIncidentToHeader; the value read back by FILEREC_API_FileGetIncidents is
    // therefore between 0 and 255.
    return r->FileSetIncidents(index, cameraNumber, lane, type, static_cast<uint8_t>(open), begin, event, end, row,
                               column, refHeight, refWidth, text);
  });
}
VN_OBJET2* FILEREC_API_GetImage(CFileRec* recorder) {
  // The cast gives the template its result type: a bare nullptr would make R std::nullptr_t, which
  // cannot hold the image pointer. Null can mean that no image was delivered or that the call did
  // not run.
  return Locked(recorder, static_cast<VN_OBJET2*>(nullptr), [&](CFileRec* r) { return r->GetImage(); });
}
VN_OBJET2* FILEREC_API_GetObject(CFileRec* recorder, int kind) {
  return Locked(recorder, static_cast<VN_OBJET2*>(nullptr),
                [&](CFileRec* r) { return r->GetObject(static_cast<uint8_t>(kind)); });
}
VN_OBJET2* FILEREC_API_GetLastObject(CFileRec* recorder, int kind) {
  return Locked(recorder, static_cast<VN_OBJET2*>(nullptr),
                [&](CFileRec* r) { return r->GetLastObject(static_cast<uint8_t>(kind)); });
}
int FILEREC_API_WriteImageBmp(CFileRec* recorder, const char* directory, const char* name) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->WriteImageBmp(directory, name); });
}
ICBitmap* FILEREC_API_GetBitmap(CFileRec* recorder, unsigned char** pixels) {
  // The bitmap pointer is handed out after the mutex has been released; give it back through
  // FILEREC_API_FreeBitmap with the same recorder. When the call does not run, pixels is left
  // untouched, so test the result before using it.
  return Locked(recorder, static_cast<ICBitmap*>(nullptr), [&](CFileRec* r) { return r->GetBitmap(pixels); });
}
int FILEREC_API_FreeBitmap(CFileRec* recorder, ICBitmap* bitmap) {
  // The release also needs the lock: if it is not obtained, 0 comes back and FreeBitmap has not
  // been called, so the bitmap is still the caller's.
  return Locked(recorder, 0, [&](CFileRec* r) { return r->FreeBitmap(bitmap); });
}
int FILEREC_API_ReadRelayState(CFileRec* recorder, uint8_t* records, int maximum, int* count) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->ReadRelayState(records, maximum, count); });
}
int FILEREC_API_GetClassifFichier(CFileRec* recorder, int* code, char* text) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->GetClassifFichier(code, text); });
}
int FILEREC_API_SetClassifFichier(CFileRec* recorder, int code, const char* text) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->SetClassifFichier(code, text); });
}
int FILEREC_API_GetIsArchived(CFileRec* recorder, int* flag) {
  return Locked(recorder, 0, [&](CFileRec* r) {
    // Same conversion as for the open flag of an incident: the byte is read into a local and
    // widened only on success, so a failure leaves the caller's flag unchanged and a null flag is
    // accepted.
    uint8_t value = 0;
    const int result = r->GetIsArchived(&value);
    if (result && flag != nullptr) *flag = value;
    return result;
  });
}
int FILEREC_API_SetIsArchived(CFileRec* recorder, int flag) {
  // Narrowed to one byte like the other flags: 256 would be stored as 0, so pass 0 or a value up
  // to 255.
  return Locked(recorder, 0, [&](CFileRec* r) { return r->SetIsArchived(static_cast<uint8_t>(flag)); });
}
int FILEREC_API_SetTotalFileLengthInImages(CFileRec* recorder, int count) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->SetTotalFileLengthInImages(count); });
}
int FILEREC_API_SetTotalFileLengthInSec(CFileRec* recorder, int seconds) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->SetTotalFileLengthInSec(seconds); });
}
int FILEREC_API_GetTotalFileLengthInImages(CFileRec* recorder, int* count) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->GetTotalFileLengthInImages(count); });
}
int FILEREC_API_GetFirstAndLastImageNumber(CFileRec* recorder, int* first, int* last) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->GetFirstAndLastImageNumber(first, last); });
}
int FILEREC_API_IsInvalidImagePositionRequested(CFileRec* recorder, int* number) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->IsInvalidImagePositionRequested(number); });
}
int FILEREC_API_IsInvalidImageTimeRequested(CFileRec* recorder, SystemDateTime* time) {
  return Locked(recorder, 0, [&](CFileRec* r) { return r->IsInvalidImageTimeRequested(time); });
}
