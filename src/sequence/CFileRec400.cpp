// Version-400 recorder: layout, type code, log prefix and its variant of the shared behaviour.
#include "sequence/CFileRec400.h"

namespace {

constexpr FileRecVariant kVariant = {false, false, false, false, false, false, true};

}  // namespace

CFileRec400::CFileRec400()
    : CFileRecFile(kFileRecType400, SequenceLayout400(), kVariant, "FileRecApi400.CFileRec400::") {}
