// CFileRec600: the recorder of sequence files version 600 (type code 4), the version that new files get.
// Behaviour as CFileRecFile; this header holds the file layout, which the engine follows through SequenceLayout600().
#pragma once

#include "sequence/CFileRecFile.h"

// Sequence file version 600. Integers little-endian; offsets uint64; a date-time is 7 x int32 (year, month,
// day, hour, minute, second, millisecond; 28 bytes); texts NUL-terminated in their field.
//
// Header, 369552 bytes at 0 (the first block follows at 369552):
//        0  i32   magic 26102011
//        4  i32   camera number
//        8  dt    start date-time (first image)
//       36  dt    last date-time (last image opened)
//       64  i32   image count
//       68  i32   image height / 72 width / 76 reduction (of the last raw image written)
//       80  i32   options (bit value 2: images may be compressed)
//       84  u8    state: 0 being created, 1 recording, 2 complete
//       96  dt    creation copy A / 124 dt creation copy B
//      152  u64   next-block offset (end of the last block)
//      160  u64   last-block offset
//      168  u64x4 anchors 10, 100, 1000, 10000 (latest block whose number is a multiple)
//      200  u64   kind-2 carrier / 208 u64 kind-4/14/31 carrier
//      216  dtx4  anchor date-times
//      328  i32   incident count (0..1024)   -- the leading part (FlushInfo) is bytes 0..331
//      332  i32   incident start reports
//      352        1024 incident entries of 360 bytes:
//                   0 dt begin, 28 dt event, 56 dt end, 84 i32 type, 88 i32 lane, 92 u8 open,
//                   96 i32 row, 100 i32 column, 104 char[128] text, 232 i32 ref height, 236 i32 ref width
//   368992  i32   classification code
//   368996  i32   archived flag
//   369000  i32   reserved (0)
//   369004  char[256] classification text
//   369260  char[128] camera name ("?" when new)
//   369388  char[164] reserved text
//
// Block header, 512 bytes at the block's offset, followed by its objects in kind order:
//     0 u64 own, 8 u64 next (own + 512 + sum of sizes),
//    16 u64x4 forward 10..10000 (the next block of the same multiple, once written; else own),
//    48 dtx4 forward date-times, 160 u64 previous, 168 u64x4 back 10..10000 (header anchors when opened),
//   200 dtx4 back date-times, 312 i32 image number (0, 1, 2, ... in writing order), 320 u64 kind-2 carrier,
//   328 u64 kind-4/14/31 carrier, 336 i32 frame counter, 340 dt date-time, 368 16 zero bytes,
//   384 i32x32 object sizes (0 = none, else 40 + data length, at most 10000000).
// Object of kind k at own + 512 + sizes of kinds 0..k-1: the 40-byte image record header (VN_OBJET2.h, byte 0 =
// kind, bytes 36..39 written as 0) and its data. Every offset is at most 2^38.
class CFileRec600 : public CFileRecFile {
 public:
  CFileRec600();
};
