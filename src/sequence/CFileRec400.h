// CFileRec400: the recorder of sequence files version 400 (type code 1). As CFileRec500, with two link levels
// and without file state, incident setters or GetBitmap (they give 0 or null).
#pragma once

#include "sequence/CFileRecFile.h"

// Sequence file version 400: the version-500 design (CFileRec500.h) with two link levels.
// Header, 27464 bytes at 0 (the first block at 27464):
//     0..151 as version 600, magic 4092003
//   152 u64 next-block, 160 u64 last-block, 168 u64 anchor 10, 176 u64 anchor 100,
//   184 u64 kind-2 carrier, 192 u64 kind-4/14/31 carrier, 200 dt anchor-10 time, 228 dt anchor-100 time,
//   256 i32 incident count (0..256), 260 i32 reports, 280 256 entries of 104 bytes (as version 500),
//   26904 i32 classification code, 26908 i32 archived, 26912 i32 reserved, 26916 char[256] classification
//   text, 27172 char[128] camera name, 27300 char[164] reserved text.
// Block header, 368 bytes:
//     0 u64 own, 8 u64 next (own + 368 + sizes), 16 u64 forward 10, 24 u64 forward 100,
//    32 dt forward-10 time, 60 dt forward-100 time, 88 u64 previous, 96 u64 back 10, 104 u64 back 100,
//   112 dt back-10 time, 140 dt back-100 time, 168 i32 image number, 176 u64 kind-2 carrier,
//   184 u64 kind-4/14/31 carrier, 192 i32 frame counter, 196 dt date-time, 224 16 zero bytes,
//   240 i32x32 object sizes (at most 1000000).
class CFileRec400 : public CFileRecFile {
 public:
  CFileRec400();
};
