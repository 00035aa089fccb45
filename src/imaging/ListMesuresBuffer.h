// The list buffer: the flat form in which measure lists cross between the host and the detection module.
// Readers check a buffer (count and every item offset against its stated data size) before they touch an item.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/ICMesure.h"

constexpr int32_t kListMesuresMagic = 20012007;
constexpr int kListMesuresHeaderSize = 1040;
constexpr int kListMesuresItemSize = 48;
constexpr int kListMesuresMaxItems = 256;
// Data area of the fixed-size form prepared by InitListMesuresBuffer.
constexpr int kListMesuresMaxDataSize = 25600;

// One item as stored; texts are NUL-terminated within their 12 bytes.
struct ListMesuresItem {
  char type[kMesureNameLength + 1];
  char subtype[kMesureNameLength + 1];
  int32_t laneID;
  int32_t subLaneID;
  int32_t unit;
  int32_t agregMethod;
  int32_t category;
  float value;
};

namespace ListMesuresBuffer {

// Header fields; the caller has checked that the buffer is not null.
int32_t Magic(const void* buffer);
int32_t Count(const void* buffer);
int32_t DataSize(const void* buffer);
int32_t MaxDataSize(const void* buffer);
int32_t Offset(const void* buffer, int k);

// True when the buffer carries the magic, a count of 0 to 256, a data size within its maximum and within
// the largest data area, and an offset for every item that keeps the whole item inside the data.
bool IsValid(const void* buffer);
// Item k of a buffer that IsValid accepted; texts longer than kMesureNameLength are cut.
ListMesuresItem ReadItem(const void* buffer, int k);

// Writes the header (the offsets are left to the caller).
void WriteHeader(void* buffer, int32_t count, int32_t dataSize, int32_t maxDataSize);
void WriteOffset(void* buffer, int k, int32_t offset);
// Writes an item at a byte position of the data area.
void WriteItem(void* buffer, int32_t offset, const ListMesuresItem& item);
// Writes the 48 bytes of an item at out.
void EncodeItem(void* out, const ListMesuresItem& item);
// The item that stores a measure (its value count is not stored).
ListMesuresItem ItemOf(ICMesure& measure);
// Copies count, data size, offset table and data of source into destination (its maximum stays).
void CopyContent(const void* source, void* destination);

}  // namespace ListMesuresBuffer
