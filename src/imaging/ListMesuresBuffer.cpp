/*
 * Reads, checks and writes the flat buffer that carries a list of measures. A reader calls IsValid
 * first and then ReadItem, which finds an item through the offset table and relies on that check.
 * A writer combines WriteHeader, WriteOffset and WriteItem, with ItemOf turning a measure into the
 * stored form. The load and store helpers fix the byte order for all integer fields.
 */
#include "imaging/ListMesuresBuffer.h"

#include <cstring>

// List buffer (all integers little-endian int32, values IEEE single):
//      0   magic 20012007
//      4   item count n (at most 256)
//      8   data size in bytes (48 * n when written by ToBuffer)
//     12   maximum data size (capacity of the data area; 25600 in the fixed-size form)
//     16   256 item offsets, offset k = position of item k relative to byte 1040
//   1040   data: 48-byte items
// Item: type (12 bytes, NUL-terminated), subtype (12 bytes, NUL-terminated), laneID, subLaneID, unit,
//       agregMethod, category (int32 each), value (float). The value count of a measure is not stored.

namespace {

constexpr size_t kOffsetsAt = 16;

// Building the value from single bytes works at any alignment and whatever the byte order of the
// machine.
uint32_t LoadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

int32_t LoadI32(const unsigned char* p) {
  const uint32_t u = LoadU32(p);
  int32_t v;
  // Copying the bits keeps negative values without depending on how an out-of-range unsigned value
  // converts to signed.
  std::memcpy(&v, &u, sizeof v);
  return v;
}

void StoreU32(unsigned char* p, uint32_t u) {
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}

void StoreI32(unsigned char* p, int32_t v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  StoreU32(p, u);
}

const unsigned char* Bytes(const void* buffer) { return static_cast<const unsigned char*>(buffer); }
unsigned char* Bytes(void* buffer) { return static_cast<unsigned char*>(buffer); }

}  // namespace

namespace ListMesuresBuffer {

int32_t Magic(const void* buffer) { return LoadI32(Bytes(buffer)); }
int32_t Count(const void* buffer) { return LoadI32(Bytes(buffer) + 4); }
int32_t DataSize(const void* buffer) { return LoadI32(Bytes(buffer) + 8); }
int32_t MaxDataSize(const void* buffer) { return LoadI32(Bytes(buffer) + 12); }
int32_t Offset(const void* buffer, int k) { return LoadI32(Bytes(buffer) + kOffsetsAt + 4 * static_cast<size_t>(k)); }

bool IsValid(const void* buffer) {
  if (buffer == nullptr || Magic(buffer) != kListMesuresMagic) return false;
  const int32_t count = Count(buffer);
  const int32_t dataSize = DataSize(buffer);
  if (count < 0 || count > kListMesuresMaxItems) return false;
  // The stated maximum comes from the buffer itself, so the data size is also held to the fixed
  // limit of 25600.
  if (dataSize < 0 || dataSize > MaxDataSize(buffer) || dataSize > kListMesuresMaxDataSize) return false;
  for (int k = 0; k < count; ++k) {
    const int32_t offset = Offset(buffer, k);
    // With a data size of 96 the offsets 0 to 48 pass. Below 48 the right side is negative and no
    // offset passes, so only an empty list can have so little data. Offsets may repeat or be in
    // any order.
    if (offset < 0 || offset > dataSize - kListMesuresItemSize) return false;
  }
  return true;
}

ListMesuresItem ReadItem(const void* buffer, int k) {
  const unsigned char* p = Bytes(buffer) + kListMesuresHeaderSize + Offset(buffer, k);
  // Starting from zeros leaves a NUL behind each text, since at most kMesureNameLength characters
  // go into arrays one longer.
  ListMesuresItem item{};
  const size_t typeLength = strnlen(reinterpret_cast<const char*>(p), kMesureNameLength);
  std::memcpy(item.type, p, typeLength);
  const size_t subtypeLength = strnlen(reinterpret_cast<const char*>(p + 12), kMesureNameLength);
  std::memcpy(item.subtype, p + 12, subtypeLength);
  item.laneID = LoadI32(p + 24);
  item.subLaneID = LoadI32(p + 28);
  item.unit = LoadI32(p + 32);
  item.agregMethod = LoadI32(p + 36);
  item.category = LoadI32(p + 40);
  // The float travels as its 32-bit pattern, so its bytes follow the same order as the integers.
  const uint32_t bits = LoadU32(p + 44);
  std::memcpy(&item.value, &bits, sizeof item.value);
  return item;
}

void WriteHeader(void* buffer, int32_t count, int32_t dataSize, int32_t maxDataSize) {
  unsigned char* p = Bytes(buffer);
  StoreI32(p, kListMesuresMagic);
  StoreI32(p + 4, count);
  StoreI32(p + 8, dataSize);
  StoreI32(p + 12, maxDataSize);
}

void WriteOffset(void* buffer, int k, int32_t offset) {
  StoreI32(Bytes(buffer) + kOffsetsAt + 4 * static_cast<size_t>(k), offset);
}

// The offset counts from the start of the data area, as in the table. The table entry is not
// touched; WriteOffset has to record the same value for ReadItem to find the item.
void WriteItem(void* buffer, int32_t offset, const ListMesuresItem& item) {
  EncodeItem(Bytes(buffer) + kListMesuresHeaderSize + offset, item);
}

void EncodeItem(void* out, const ListMesuresItem& item) {
  unsigned char* p = Bytes(out);
  // Clearing both text fields first pads short texts with zeros and removes what an earlier item
  // left there.
  std::memset(p, 0, 24);
  std::memcpy(p, item.type, strnlen(item.type, kMesureNameLength));
  std::memcpy(p + 12, item.subtype, strnlen(item.subtype, kMesureNameLength));
  StoreI32(p + 24, item.laneID);
  StoreI32(p + 28, item.subLaneID);
  StoreI32(p + 32, item.unit);
  StoreI32(p + 36, item.agregMethod);
  StoreI32(p + 40, item.category);
  uint32_t bits;
  std::memcpy(&bits, &item.value, sizeof bits);
  StoreU32(p + 44, bits);
}

ListMesuresItem ItemOf(ICMesure& m) {
  ListMesuresItem item{};
  CopyMesureName(item.type, m.GetType());
  CopyMesureName(item.subtype, m.GetSubType());
  item.laneID = m.GetLaneId();
  item.subLaneID = m.GetSubLaneId();
  item.unit = m.GetUnit();
  item.agregMethod = m.GetAgregMethod();
  item.category = m.GetCategory();
  item.value = m.GetValue();
  return item;
}

// The source must have passed IsValid, because its data size is used directly as a copy length.
// The caller ensures that the destination has room for that data and does not overlap the source.
// The destination's magic and maximum are left as they were.
void CopyContent(const void* source, void* destination) {
  const int32_t dataSize = DataSize(source);
  unsigned char* d = Bytes(destination);
  const unsigned char* s = Bytes(source);
  std::memcpy(d + 4, s + 4, 8);  // count and data size
  // The whole table is copied, including the entries beyond the item count.
  std::memcpy(d + kOffsetsAt, s + kOffsetsAt, 4 * kListMesuresMaxItems);
  std::memcpy(d + kListMesuresHeaderSize, s + kListMesuresHeaderSize, static_cast<size_t>(dataSize));
}

}  // namespace ListMesuresBuffer
