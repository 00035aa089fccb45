// SequenceLayout: where each field of a sequence file sits, for the three versions that share one design.
// The layouts themselves are written down in the headers of their writers (CSeqFile600.h, CSeqFile500.h, CSeqFile400.h).
#pragma once

#include <cstdint>

struct SequenceLayout {
  const char* name;           // "600", "500", "400" (log texts)
  int32_t magic;
  int64_t headerSize;         // also the offset of the first block
  int leadingPartSize;        // bytes written by a leading-part flush; 0 = the whole header
  int levels;                 // skip-link levels: 4 (10..10000) or 2 (10, 100)
  int blockSize;              // block header bytes
  int32_t objectLimit;        // largest object size accepted in a block header

  // Header offsets.
  int hNextBlock;
  int hLastBlock;
  int hAnchor;                // levels x 8 bytes
  int hCarrier2;
  int hCarrier4;
  int hAnchorTime;            // levels x 28 bytes
  int hIncidentCount;
  int hIncidentReports;
  int hIncidentTable;
  int incidentEntries;
  int incidentEntrySize;      // 360 with text and reference frame, 104 without
  int hClassifCode;
  int hArchived;
  int hReservedInt;
  int hClassifText;           // 256 bytes
  int hCameraName;            // 128 bytes
  int hReservedText;          // 164 bytes

  // Block header offsets.
  int bForward;               // levels x 8
  int bForwardTime;           // levels x 28
  int bPrevious;
  int bBack;                  // levels x 8
  int bBackTime;              // levels x 28
  int bNumber;
  int bCarrier2;
  int bCarrier4;
  int bFrame;
  int bTime;
  int bSizes;                 // 32 x int32

  bool HasIncidentText() const { return incidentEntrySize >= 240; }
};

// Fields shared by every version.
constexpr int kSeqMagicOffset = 0;
constexpr int kSeqCameraNumberOffset = 4;
constexpr int kSeqStartTimeOffset = 8;
constexpr int kSeqLastTimeOffset = 36;
constexpr int kSeqImageCountOffset = 64;
constexpr int kSeqImageHeightOffset = 68;
constexpr int kSeqImageWidthOffset = 72;
constexpr int kSeqImageReductionOffset = 76;
constexpr int kSeqOptionsOffset = 80;
constexpr int kSeqStateOffset = 84;
constexpr int kSeqCreationCopyAOffset = 96;
constexpr int kSeqCreationCopyBOffset = 124;
constexpr int kSeqDateTimeSize = 28;
constexpr int kSeqObjectKinds = 32;
constexpr int kSeqObjectHeaderSize = 40;
// The largest block header of any version.
constexpr int kSeqMaxBlockSize = 512;
// Offsets above this are refused wherever they are read.
constexpr int64_t kSeqMaxOffset = int64_t{1} << 38;
constexpr int kSeqClassifTextSize = 256;
constexpr int kSeqCameraNameSize = 128;
constexpr int kSeqReservedTextSize = 164;
constexpr int kSeqIncidentTextSize = 128;

// Incident entry offsets (the first 104 bytes are common; text and reference frame only with 360-byte entries).
constexpr int kSeqIncBegin = 0;
constexpr int kSeqIncEvent = 28;
constexpr int kSeqIncEnd = 56;
constexpr int kSeqIncType = 84;
constexpr int kSeqIncLane = 88;
constexpr int kSeqIncOpen = 92;
constexpr int kSeqIncRow = 96;
constexpr int kSeqIncColumn = 100;
constexpr int kSeqIncText = 104;
constexpr int kSeqIncRefHeight = 232;
constexpr int kSeqIncRefWidth = 236;

// The skip distances, nearest first.
constexpr int kSeqSkipDistances[4] = {10, 100, 1000, 10000};

const SequenceLayout& SequenceLayout600();
const SequenceLayout& SequenceLayout500();
const SequenceLayout& SequenceLayout400();
