// Fuzzes the version-500 sequence-file reader with whole files (seeds from tools/seqseed).
#include "SequenceFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return RunSequenceFuzzInput(FILEREC_API_Open_500, data, size);
}
