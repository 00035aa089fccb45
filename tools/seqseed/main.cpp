// seqseed <folder>: writes small sequence files of versions 600, 500 and 400 (three images with raw, JPEG,
// relay and side objects, and two incidents) as seeds for the sequence-file fuzzers, and beside each two copies
// whose image count and image numbers sit at the 32-bit limits.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sequence/FileRecApi.h"
#include "sequence/SequenceFileEngine.h"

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

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Copies of the seed with the count and the block numbers at the limits: "-limits-a" holds the count INT32_MIN
// and a last block numbered INT32_MAX; "-limits-b" the count INT32_MAX, a first block numbered INT32_MAX and a
// last block numbered INT32_MAX - 1, whose successor an appender would number INT32_MAX.
bool WriteLimitSeeds(const std::string& seed, const SequenceLayout& layout) {
  std::vector<uint8_t> bytes = ReadFile(seed);
  if (static_cast<int64_t>(bytes.size()) < layout.headerSize + layout.blockSize) return false;
  const int64_t lastBlock = SeqReadI64(&bytes[static_cast<size_t>(layout.hLastBlock)]);
  if (lastBlock <= layout.headerSize || lastBlock + layout.blockSize > static_cast<int64_t>(bytes.size())) return false;
  uint8_t* firstNumber = &bytes[static_cast<size_t>(layout.headerSize + layout.bNumber)];
  uint8_t* lastNumber = &bytes[static_cast<size_t>(lastBlock + layout.bNumber)];
  const std::string stem = seed.substr(0, seed.size() - 4);
  SeqWriteI32(&bytes[kSeqImageCountOffset], INT32_MIN);
  SeqWriteI32(lastNumber, INT32_MAX);
  if (!WriteFile(stem + "-limits-a.seq", bytes)) return false;
  SeqWriteI32(&bytes[kSeqImageCountOffset], INT32_MAX);
  SeqWriteI32(firstNumber, INT32_MAX);
  SeqWriteI32(lastNumber, INT32_MAX - 1);
  return WriteFile(stem + "-limits-b.seq", bytes);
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
                  WriteSeed(FILEREC_API_Create400((folder + "/seed400.seq").c_str(), &start)) &&
                  WriteLimitSeeds(folder + "/seed600.seq", SequenceLayout600()) &&
                  WriteLimitSeeds(folder + "/seed500.seq", SequenceLayout500()) &&
                  WriteLimitSeeds(folder + "/seed400.seq", SequenceLayout400());
  if (!ok) std::fprintf(stderr, "seqseed: could not write the seeds into %s\n", folder.c_str());
  return ok ? 0 : 1;
}
