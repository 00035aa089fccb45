// The body shared by the sequence-file fuzzers: the input becomes a file that one version's reader opens,
// moves over, and reads images, objects and incidents from. Nothing may crash, overrun or loop.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "sequence/FileRecApi.h"

inline const std::string& FuzzFilePath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/seqfuzz-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    return std::string(pattern);
  }();
  return path;
}

inline int RunSequenceFuzzInput(CFileRec* (*open)(const char*), const uint8_t* data, size_t size) {
  const std::string& path = FuzzFilePath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  CFileRec* rec = open(path.c_str());
  if (rec == nullptr) return 0;
  int count = 0;
  FILEREC_API_GetFileLengthInImages(rec, &count);
  for (int target : {1, 0, 11, 3, count - 1, count + 5, 2}) {
    FILEREC_API_GotoImage(rec, target);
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
  uint8_t relay[32 * 16];
  int relays = 0;
  FILEREC_API_ReadRelayState(rec, relay, 32, &relays);
  int incidents = 0;
  int reports = 0;
  FILEREC_API_FileGetNbrIncidents(rec, &incidents, &reports);
  for (int i = 0; i < incidents; ++i) {
    char text[kFileRecIncidentTextSize];
    SystemDateTime begin{}, event{}, end{};
    int camera, lane, type, open, row, column, h, w;
    FILEREC_API_FileGetIncidents(rec, i, &camera, &lane, &type, &open, &begin, &event, &end, &row, &column, &h, &w,
                                 text);
  }
  char name[kFileRecCameraNameSize];
  FILEREC_API_GetCameraName(rec, name);
  FILEREC_API_Close(rec);
  return 0;
}
