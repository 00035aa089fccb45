// Version-600 recorder: layout, type code, log prefix and its variant of the shared behaviour.
#include "sequence/CFileRec600.h"

namespace {

constexpr FileRecVariant kVariant = {true, true, true, true, true, true, false};

}  // namespace

CFileRec600::CFileRec600()
    : CFileRecFile(kFileRecType600, SequenceLayout600(), kVariant, "FileRecApi600.CFileRec600::") {}
