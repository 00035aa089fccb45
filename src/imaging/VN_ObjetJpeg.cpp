// JPEG operations of the image records, through the stamped codec.
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/SystemDateTime.h"
#include "imaging/JpegSharedIo.h"
#include "imaging/JpegStampCompressor.h"
#include "imaging/JpegStampDecompressor.h"
#include "imaging/PackedDib.h"
#include "imaging/VN_OBJET2.h"
#include "imaging/VnImageLog.h"

namespace {

const uint8_t kFourCCJpeg[4] = {'j', 'p', 'e', 'g'};

// Requires an exact length, which is how callers tell colour from grey: at 640 x 480, 921600 bytes
// are colour and 307200 are grey.
bool RawDataOfLength(const VN_OBJET2* record, uint64_t length) {
  return record != nullptr && record->kind == VN_OBJET_RAW && record->width > 0 && record->height > 0 &&
         record->total == VN_OBJET_HEADER_SIZE + static_cast<uint64_t>(record->length) && record->length == length;
}

}  // namespace

// Accepts raw records of 1 or 3 bytes per pixel and returns a new JPEG record with the source's
// size, reduction and aux bytes 0 and 3. The date, text and number go to the codec unchanged.
VN_OBJET2* VN_CompressionImageJpeg(const VN_OBJET2* record, int rate, int year, int month, int day, int hour,
                                   int minute, int second, int millisecond, const char* text, int number) {
  if (record == nullptr) return nullptr;
  // Negative sizes count as 0 before the cast, which would otherwise turn them into huge unsigned
  // values.
  const uint64_t pixels = static_cast<uint64_t>(record->width > 0 ? record->width : 0) *
                          static_cast<uint64_t>(record->height > 0 ? record->height : 0);
  const bool colour = RawDataOfLength(record, 3 * pixels);
  if (!colour && !RawDataOfLength(record, pixels)) return nullptr;

  // The compressor is one shared instance, so this lock is held from setting the quality until the
  // result is copied. The shared io lock is taken second; other code that needs both must keep
  // this order to avoid a deadlock.
  std::lock_guard<std::mutex> hold(JpegStampCompressorLock());
  // Blue, green, red pixels are put in order on a copy: the caller's record stays as it is.
  ObjetPtr ordered;
  const VN_OBJET2* source = record;
  if (colour && record->swapped == 1) {
    ordered.reset(VN_DuplicateObjet(record));
    if (!ordered || RestoreRedBlue(ordered.get()) != 1) {
      VnImageLog::Record(VnImageLog::kFatalException, "Exception in VN_CompressionImageJpeg");
      return nullptr;
    }
    source = ordered.get();
  }
  JpegStampCompressor& compressor = JpegStampCompressor::Instance();
  // Rate runs against quality: rate 20 sets quality 80.
  compressor.SetQuality(100 - rate);
  std::lock_guard<std::recursive_mutex> io(JpegSharedIo::Instance().Lock());
  int length = 0;
  const unsigned char* jpeg =
      JpegCompressWithStamp(&compressor, source->width, source->height, colour ? 1 : 0, ObjetData(source), &length,
                            year, month, day, hour, minute, second, millisecond, text, number);
  if (jpeg == nullptr) {
    VnImageLog::Record(VnImageLog::kSystemException, "Exception in VN_CompressionImageJpeg");
    return nullptr;
  }
  VN_OBJET2* result = AllocateObjet(length);
  if (result == nullptr) {
    VnImageLog::Record(VnImageLog::kFatalException, "Exception in VN_CompressionImageJpeg");
    return nullptr;
  }
  // The codec's bytes are copied while both locks are still held, and jpeg is not freed here.
  std::memcpy(ObjetData(result), jpeg, length);
  result->height = record->height;
  result->width = record->width;
  result->reduction = record->reduction;
  result->aux[0] = record->aux[0];
  result->aux[3] = record->aux[3];
  std::memcpy(result->fourCC, kFourCCJpeg, 4);
  // AllocateObjet leaves the kind at 0, which means raw, so it has to be set. The swapped flag
  // stays 0, matching the red, green, blue order given to the codec.
  result->kind = VN_OBJET_JPEG;
  return result;
}

// Uses rate 50, so quality 50, and stamps the current system time with no text and number 0.
VN_OBJET2* CompressImageJpegNow(const VN_OBJET2* record) {
  SystemDateTime now{};
  GetSystemDateTime(&now);
  return VN_CompressionImageJpeg(record, 50, now.year, now.month, now.day, now.hour, now.minute, now.second,
                                 now.millisecond, nullptr, 0);
}

// Wraps bytes that are already compressed without parsing them; height and width are stored as
// given. Length 0 is accepted, but VN_DeCompressionImageJpeg refuses such a record.
VN_OBJET2* VN_CreateImageJpegFromBuffer(int height, int width, int reduction, int tag, int length,
                                        const unsigned char* bytes) {
  if (length < 0 || (length > 0 && bytes == nullptr)) return nullptr;
  VN_OBJET2* result = AllocateObjet(length);
  if (result == nullptr) return nullptr;
  if (length > 0) std::memcpy(ObjetData(result), bytes, length);
  result->kind = VN_OBJET_JPEG;
  result->height = height;
  result->width = width;
  result->reduction = reduction;
  std::memcpy(result->fourCC, kFourCCJpeg, 4);
  // The low byte of tag goes to aux 0 and the next to aux 3: 0x1234 is stored as 0x34 and 0x12.
  // Higher bits are dropped.
  result->aux[0] = static_cast<uint8_t>(tag & 0xFF);
  result->aux[3] = static_cast<uint8_t>((tag >> 8) & 0xFF);
  return result;
}

// Neither kind nor FourCC is tested here, just that data is present. The picture size comes from
// the decoded stream and not from the record's header.
VN_OBJET2* VN_DeCompressionImageJpeg(const VN_OBJET2* record) {
  if (record == nullptr || record->length == 0 ||
      record->total != VN_OBJET_HEADER_SIZE + static_cast<uint64_t>(record->length)) {
    return nullptr;
  }
  // The decompressor is a shared instance too, with a lock of its own, separate from the
  // compressor's.
  std::lock_guard<std::mutex> hold(JpegStampDecompressorLock());
  int width = 0;
  int height = 0;
  int colour = 0;
  std::unique_ptr<unsigned char[]> pixels(JpegDecompressBuffer(&JpegStampDecompressor::Instance(), ObjetData(record),
                                                               static_cast<int>(record->length), &width, &height,
                                                               &colour));
  if (!pixels) {
    // Corrupt or truncated data is the caller's input, not a fault of this process.
    VnImageLog::Record(VnImageLog::kSystemException, "Exception in VN_DeCompressionImageJpeg");
    return nullptr;
  }
  VN_OBJET2* result = AllocateImage(height, width, colour ? 2 : 1, 0);
  if (result == nullptr) {
    VnImageLog::Record(VnImageLog::kFatalException, "Exception in VN_DeCompressionImageJpeg");
    return nullptr;
  }
  std::memcpy(ObjetData(result), pixels.get(), result->length);
  result->reduction = record->reduction;
  result->aux[0] = record->aux[0];
  result->aux[3] = record->aux[3];
  return result;
}

// The FourCC decides, not the kind: a record marked "jp2k" or "jp2m" gives null.
VN_OBJET2* VN_DeCompressionImage(const VN_OBJET2* record) {
  if (record == nullptr || std::memcmp(record->fourCC, kFourCCJpeg, 4) != 0) return nullptr;
  return VN_DeCompressionImageJpeg(record);
}

bool VN_IsCompressedImage(const VN_OBJET2* record) {
  if (record == nullptr) return false;
  if (record->kind == VN_OBJET_JPEG) {
    const uint64_t pixels = static_cast<uint64_t>(record->width > 0 ? record->width : 0) *
                            static_cast<uint64_t>(record->height > 0 ? record->height : 0);
    // A JPEG record whose length equals its raw grey or colour size is taken as uncompressed: at
    // 100 x 100, lengths 10000 and 30000 return false.
    return record->length != pixels && record->length != 3 * pixels;
  }
  if (record->kind == VN_OBJET_BITMAP) {
    const bool whole = record->total == VN_OBJET_HEADER_SIZE + static_cast<uint64_t>(record->length);
    // The order matters: the data must be present and hold a full 40-byte bitmap header before
    // IsDIBCompressed is given its address.
    return whole && record->length >= kDibHeaderSize && IsDIBCompressed(ObjetData(record));
  }
  return false;
}
