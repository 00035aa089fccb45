// CFileRec500: the recorder of sequence files version 500 (type code 0). Behaviour as CFileRecFile with the
// 256-entry incident table without text (the reference frame reported is the first image's display size).
#pragma once

#include "sequence/CFileRecFile.h"

// Sequence file version 500: the version-600 design (CFileRec600.h) with these differences.
// Header, 27536 bytes at 0 (the first block at 27536); every header write is whole (no leading part):
//     0..351 as version 600, magic 27012004, incident count 0..256 at 328, reports at 332
//     352    256 incident entries of 104 bytes: 0 dt begin, 28 dt event, 56 dt end, 84 i32 type,
//            88 i32 lane, 92 u8 open, 96 i32 row, 100 i32 column
//   26976  i32 classification code / 26980 i32 archived / 26984 i32 reserved
//   26988  char[256] classification text / 27244 char[128] camera name / 27372 char[164] reserved text
// Block header: 512 bytes, laid out as version 600; object sizes at most 1000000.
class CFileRec500 : public CFileRecFile {
 public:
  CFileRec500();
};
