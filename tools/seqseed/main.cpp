// seqseed <folder>: writes small sequence files of versions 600, 500 and 400 (three images with raw, JPEG,
// relay and side objects, and two incidents) as seeds for the sequence-file fuzzers.
#include <cstdio>
#include <cstring>
#include <string>

#include "sequence/FileRecApi.h"

namespace {

VN_OBJET2* Object(int kind, int length, int height, int width) {
  VN_OBJET2* object = AllocateObjet(length);
  object->kind = static_cast<uint8_t>(kind);
  object->height = height;
  object->width = width;
  object->reduction = 1;
  std::memset(ObjetData(object), 0x40 + kind, static_cast<size_t>(length));
  return object;
}

bool WriteSeed(CFileRec* rec) {
  if (rec == nullptr) return false;
  SystemDateTime t{2024, 3, 1, 10, 0, 0, 0};
  FILEREC_API_SetFileInfo(rec, 1, 3, "seed");
  for (int i = 0; i < 3; ++i) {
    t.millisecond = 200 * i;
    VN_OBJET2* raw = Object(0, 8 * 8, 8, 8);
    VN_OBJET2* side = Object(4, 12, 0, 0);
    VN_OBJET2* relay = Object(29, 512, 0, 0);
    const bool ok = FILEREC_API_OpenImageOffset(rec, 10 + i, &t) && FILEREC_API_WriteAndCompressImage(rec, raw, 2) &&
                    FILEREC_API_WriteImage(rec, side) && FILEREC_API_WriteImage(rec, relay) &&
                    FILEREC_API_CloseImageOffset(rec);
    FreeObjet(&raw);
    FreeObjet(&side);
    FreeObjet(&relay);
    if (!ok) return false;
  }
  SystemDateTime begin{2024, 3, 1, 10, 0, 0, 200};
  FILEREC_API_AddIncidentToHeader(rec, 1, 20, 1, &begin, &begin, 4, 4, "seed incident");
  FILEREC_API_AddIncidentToHeader(rec, 1, 20, 0, &begin, &t, 4, 4);
  return FILEREC_API_Close(rec) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seqseed <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  SystemDateTime start{2024, 3, 1, 10, 0, 0, 0};
  const bool ok = WriteSeed(FILEREC_API_Create_600((folder + "/seed600.seq").c_str(), &start)) &&
                  WriteSeed(FILEREC_API_Create_500((folder + "/seed500.seq").c_str(), &start)) &&
                  WriteSeed(FILEREC_API_Create400((folder + "/seed400.seq").c_str(), &start));
  if (!ok) std::fprintf(stderr, "seqseed: could not write the seeds into %s\n", folder.c_str());
  return ok ? 0 : 1;
}
