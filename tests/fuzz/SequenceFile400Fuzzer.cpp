// Fuzzes the version-400 sequence-file reader with whole files (seeds from tools/seqseed).
#include "SequenceFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return RunSequenceFuzzInput(FILEREC_API_Open400, data, size);
}
