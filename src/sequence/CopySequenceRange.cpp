// Time-range copy between sequence files through the recorder C API.
#include "sequence/CopySequenceRange.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/FileOps.h"
#include "sequence/FileRecApi.h"

namespace {

// Copies the images and incidents of a time span from a sequence file of any supported version
// into a version 600 file. The source is opened and moved to the start before the target is
// created, so an unusable source leaves no target behind. Header data and incidents go first, then
// the images one by one until the end time or the end of the source. A new target is written under
// a temporary name and committed only after it closed well; an existing one is extended in place.
constexpr int kSpanLane = 100;
constexpr int kSpanType = 12;

// Compares device and inode, so links to one file are recognised. A path that cannot be read, such
// as a target not yet made, counts as different.
bool SameFile(const char* a, const char* b) {
  struct stat sa;
  struct stat sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Both limits are excluded: a time equal to start or end is outside.
bool Inside(const SystemDateTime& t, const SystemDateTime& start, const SystemDateTime& end) {
  return t.DiffMilliseconds(start) > 0 && end.DiffMilliseconds(t) > 0;
}

void CopyIncidents(CFileRec* source, CFileRec* target, const SystemDateTime& start, const SystemDateTime& end) {
  int count = 0;
  int reports = 0;
  if (!FILEREC_API_FileGetNbrIncidents(source, &count, &reports)) return;
  for (int i = 0; i < count; ++i) {
    int camera = 0, lane = 0, type = 0, open = 0, row = 0, column = 0, height = 0, width = 0;
    SystemDateTime begin{}, event{}, finish{};
    char text[kFileRecIncidentTextSize] = {};
    if (!FILEREC_API_FileGetIncidents(source, i, &camera, &lane, &type, &open, &begin, &event, &finish, &row, &column,
                                      &height, &width, text)) {
      continue;
    }
    // Span markers of earlier copies are left out, as this copy adds its own.
    if (type == kSpanType || !(Inside(event, start, end) || Inside(finish, start, end))) continue;
    FILEREC_API_AddIncidentToHeader(target, lane, type, 1, &begin, &event, row, column, height, width, text);
    // The first call always leaves the entry open, so a closed incident needs a second one to set
    // its end.
    if (open == 0) {
      FILEREC_API_AddIncidentToHeader(target, lane, type, 0, &begin, &finish, row, column, height, width, text);
    }
  }
}

// How the image loop ended. A source that ends before the end date-time gives a sound target but the result 0.
enum class CopyEnd { kFailed, kReachedEnd, kSourceEnded };

CopyEnd CopyImages(CFileRec* source, CFileRec* target, const SystemDateTime& end) {
  for (int copied = 0;; ++copied) {
    SystemDateTime time{};
    if (!FILEREC_API_GetCurrentDateTime(source, &time)) return CopyEnd::kFailed;
    // An image exactly at the end time is still copied; one a millisecond later stops the loop.
    if (time.DiffMilliseconds(end) >= 1) return CopyEnd::kReachedEnd;
    int frame = 0;
    if (!FILEREC_API_GetCurrentCompteurTrame(source, &frame)) return CopyEnd::kFailed;
    if (!FILEREC_API_OpenImageOffset(target, frame, &time)) return CopyEnd::kFailed;
    for (int kind = 0; kind < 32; ++kind) {
      // For the first image, kind 17 is fetched through GetLastObject, because the block holding
      // it may lie before the copied span.
      VN_OBJET2* object = copied == 0 && kind == 17 ? FILEREC_API_GetLastObject(source, kind)
                                                    : FILEREC_API_GetObject(source, kind);
      if (object == nullptr) continue;
      FILEREC_API_WriteImage(target, object);
      FreeObjet(&object);
    }
    if (!FILEREC_API_CloseImageOffset(target)) return CopyEnd::kFailed;
    if (!FILEREC_API_SeekFileFromCurrentPosition(source, 1)) return CopyEnd::kSourceEnded;
  }
}

}  // namespace

int CopySequenceRange(const char* sourcePath, const char* targetPath, const SystemDateTime* start,
                      const SystemDateTime* end) {
  if (sourcePath == nullptr || targetPath == nullptr || start == nullptr || end == nullptr) return kCopyFailed;
  if (std::string(sourcePath) == targetPath || SameFile(sourcePath, targetPath)) return kCopyFailed;
  struct stat status;
  const bool targetExists = stat(targetPath, &status) == 0;
  if (targetExists && !FILEREC_API_Check600(targetPath)) return kCopyFailed;

  CFileRec* source = FILEREC_API_Open400(sourcePath);
  if (source == nullptr) source = FILEREC_API_Open_500(sourcePath);
  if (source == nullptr) source = FILEREC_API_Open_600(sourcePath);
  if (source == nullptr) return kCopyFailed;
  if (!FILEREC_API_GotoImageByTime(source, start)) {
    FILEREC_API_Close(source);
    return kCopyFailed;
  }

  // A new target grows under a temporary name beside its final one.
  std::string writePath = targetPath;
  if (!targetExists) {
    std::string pattern = std::string(targetPath) + ".XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
      FILEREC_API_Close(source);
      return kCopyFailed;
    }
    // Only the reserved name is needed; Create_600 accepts the empty file left here.
    close(fd);
    writePath = pattern;
  }
  CFileRec* target = FILEREC_API_Create_600(writePath.c_str(), start);
  if (target == nullptr) {
    FILEREC_API_Close(source);
    if (!targetExists) DeleteFile(writePath.c_str());
    return kCopyFailed;
  }

  SystemDateTime ignored{};
  int camera = 0;
  int lane = 0;
  int type = 0;
  if (!FILEREC_API_CheckEx600(sourcePath, &ignored, &ignored, &ignored, &camera, &lane, &type) &&
      !FILEREC_API_CheckEx500(sourcePath, &ignored, &ignored, &ignored, &camera, &lane, &type) &&
      !FILEREC_API_CheckEx400(sourcePath, &ignored, &ignored, &ignored, &camera, &lane, &type)) {
    camera = 0;
  }
  char name[kFileRecCameraNameSize] = {};
  FILEREC_API_GetCameraName(source, name);
  FILEREC_API_SetFileInfo(target, camera, 1, name);
  // Marks the copied span as an incident, opened here with the start time and closed after the
  // images with the end time.
  FILEREC_API_AddIncidentToHeader(target, kSpanLane, kSpanType, 1, start, start, -1, -1, 576, 704, "");
  CopyIncidents(source, target, *start, *end);

  CopyEnd ended = CopyImages(source, target, *end);
  FILEREC_API_AddIncidentToHeader(target, kSpanLane, kSpanType, 0, start, end, -1, -1, 576, 704, "");
  FILEREC_API_Close(source);
  if (!FILEREC_API_Close(target)) ended = CopyEnd::kFailed;
  if (!targetExists) {
    // A source that ended early still has its target committed, though the function returns
    // kCopyFailed. Only a real failure deletes the temporary file.
    if (ended == CopyEnd::kFailed) {
      DeleteFile(writePath.c_str());
    } else if (!CommitTemporaryFile(writePath.c_str(), targetPath)) {
      ended = CopyEnd::kFailed;
    }
  }
  return ended == CopyEnd::kReachedEnd ? kCopyReachedEnd : kCopyFailed;
}
