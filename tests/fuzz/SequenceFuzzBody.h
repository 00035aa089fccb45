// The body shared by the sequence-file fuzzers: the input becomes a file that one version's reader opens,
// moves over, and reads images, objects and incidents from; then the summaries read it and a version-600
// appender adds an image. Nothing may crash, overrun, overflow or loop.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sequence/FileRecApi.h"

// Each input overwrites one temporary file, named once per process, and that path then goes
// through three stages. RunSequenceFuzzInput has the given open function's reader walk the file,
// then calls the summary check, and last lets the appender work on it. Each handle is closed
// before the next stage starts, and results are mostly ignored.
inline const std::string& FuzzFilePath() {
  static const std::string path = [] {
    // mkstemp writes the chosen name over the X's, so this must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/seqfuzz-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    return std::string(pattern);
  }();
  return path;
}

// Opens, moves and reads with one version's reader.
inline void ReadSequenceFuzzFile(CFileRec* rec) {
  int count = 0;
  FILEREC_API_GetFileLengthInImages(rec, &count);
  int firstNumber = 0, lastNumber = 0;
  FILEREC_API_GetFirstAndLastImageNumber(rec, &firstNumber, &lastNumber);
  // The moves go back and forth and past both ends: a count of 10 gives 9 and 15, a count of 0
  // gives -1 and 5. The sums are 64-bit because a count near INT32_MAX would overflow an int.
  for (int64_t target : {int64_t{1}, int64_t{0}, int64_t{11}, int64_t{3}, int64_t{count} - 1, int64_t{count} + 5,
                         int64_t{lastNumber}, int64_t{2}}) {
    const int64_t clamped = std::max<int64_t>(INT32_MIN, std::min<int64_t>(target, INT32_MAX));
    FILEREC_API_GotoImage(rec, static_cast<int>(clamped));
    VN_OBJET2* image = FILEREC_API_GetImage(rec);
    FreeObjet(&image);
    for (int kind : {0, 1, 4, 16, 29}) {
      VN_OBJET2* object = FILEREC_API_GetObject(rec, kind);
      FreeObjet(&object);
    }
    VN_OBJET2* last = FILEREC_API_GetLastObject(rec, 14);
    FreeObjet(&last);
  }
  SystemDateTime when{2024, 3, 1, 10, 0, 1, 0};
  FILEREC_API_GotoImageByTime(rec, &when);
  // Room for 32 entries of 16 bytes, 512 in all; the call is given the 32.
  uint8_t relay[32 * 16];
  int relays = 0;
  FILEREC_API_ReadRelayState(rec, relay, 32, &relays);
  int incidents = 0;
  int reports = 0;
  FILEREC_API_FileGetNbrIncidents(rec, &incidents, &reports);
  // A count left at zero, or a negative one, skips the loop.
  for (int i = 0; i < incidents; ++i) {
    char text[kFileRecIncidentTextSize];
    SystemDateTime begin{}, event{}, end{};
    int camera, lane, type, open, row, column, h, w;
    FILEREC_API_FileGetIncidents(rec, i, &camera, &lane, &type, &open, &begin, &event, &end, &row, &column, &h, &w,
                                 text);
  }
  char name[kFileRecCameraNameSize];
  FILEREC_API_GetCameraName(rec, name);
}

inline int RunSequenceFuzzInput(CFileRec* (*open)(const char*), const uint8_t* data, size_t size) {
  const std::string& path = FuzzFilePath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  // An empty input still runs, as an empty file.
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  CFileRec* rec = open(path.c_str());
  if (rec != nullptr) ReadSequenceFuzzFile(rec);
  FILEREC_API_Close(rec);

  SystemDateTime incident{}, first{}, last{};
  int camera = 0, lane = 0, type = 0;
  FILEREC_API_CheckEx(path.c_str(), &incident, &first, &last, &camera, &lane, &type);
  const SystemDateTime when{2024, 3, 1, 10, 0, 1, 0};
  CFileRec* appender = FILEREC_API_Create(path.c_str(), &when);
  if (appender != nullptr) {
    // The image is closed only if it was opened; the appender is closed either way.
    if (FILEREC_API_OpenImageOffset(appender, 1, &when)) FILEREC_API_CloseImageOffset(appender);
    FILEREC_API_Close(appender);
  }
  return 0;
}
