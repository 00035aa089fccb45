// Fuzzes the version-600 sequence-file reader with whole files (seeds from tools/seqseed).
#include "SequenceFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return RunSequenceFuzzInput(FILEREC_API_Open_600, data, size);
}
