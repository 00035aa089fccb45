// Version-500 recorder: layout, type code, log prefix and its variant of the shared behaviour.
#include "sequence/CFileRec500.h"

namespace {

constexpr FileRecVariant kVariant = {false, false, false, true, true, true, true};

}  // namespace

CFileRec500::CFileRec500()
    : CFileRecFile(kFileRecType500, SequenceLayout500(), kVariant, "FileRecApi500.CFileRec500::") {}
