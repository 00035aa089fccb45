/*
 * Turns raw frames into JPEG bytes held in the shared memory destination and, for two of the entry
 * points, copies them out. JpegCompressFrame chooses the path by format: grey and RGB rows go
 * through the inherited CompressRows, while packed 4:2:2 is split into planes eight lines at a
 * time and given to libjpeg as raw data. The copying functions set the quality on the process-wide
 * compressor, compress and copy under one hold of the shared lock, because the next compression
 * overwrites those bytes.
 */
#include "imaging/JpegFrameCompressor.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "foundation/ByteBuffer.h"
#include "imaging/JpegSharedIo.h"

JpegFrameCompressor& JpegFrameCompressor::Instance() {
  static JpegFrameCompressor instance;
  return instance;
}

namespace {

// Rows of one 8-line group of the three planes; widths rounded up to whole MCUs (16 luma samples),
// because libjpeg reads raw rows up to the block edge.
struct Planes422 {
  int lumaWidth = 0;
  int chromaWidth = 0;
  std::vector<unsigned char> y, cb, cr;
  JSAMPROW yRows[DCTSIZE], cbRows[DCTSIZE], crRows[DCTSIZE];
  // These point at this object's own row arrays, so a copied Planes422 would still refer to the
  // original's rows; pass it by pointer.
  JSAMPARRAY planes[3] = {yRows, cbRows, crRows};

  explicit Planes422(int width) {
    // Width 642 gives 657 / 16 = 41 MCUs, so 656 luma and 328 chroma bytes per row.
    lumaWidth = (width + 15) / 16 * 16;
    chromaWidth = lumaWidth / 2;
    y.resize(static_cast<size_t>(lumaWidth) * DCTSIZE);
    cb.resize(static_cast<size_t>(chromaWidth) * DCTSIZE);
    cr.resize(static_cast<size_t>(chromaWidth) * DCTSIZE);
    for (int r = 0; r < DCTSIZE; ++r) {
      yRows[r] = &y[static_cast<size_t>(r) * lumaWidth];
      cbRows[r] = &cb[static_cast<size_t>(r) * chromaWidth];
      crRows[r] = &cr[static_cast<size_t>(r) * chromaWidth];
    }
  }

  // Row r of the group from one source row of (Cb, Y0, Cr, Y1) pairs, or black (Y 0, Cb and Cr 128) for
  // the rows that complete the last group. Padding columns repeat the last sample.
  void Fill(int r, const unsigned char* source, int width) {
    unsigned char* yRow = yRows[r];
    unsigned char* cbRow = cbRows[r];
    unsigned char* crRow = crRows[r];
    const int pairs = width / 2;
    if (source == nullptr) {
      std::memset(yRow, 0, lumaWidth);
      std::memset(cbRow, 128, chromaWidth);
      std::memset(crRow, 128, chromaWidth);
      return;
    }
    // Each 4 source bytes carry two pixels that share one Cb and one Cr, so a row of width 4
    // yields Y0..Y3 but only two samples of each chroma plane.
    for (int p = 0; p < pairs; ++p) {
      cbRow[p] = source[4 * p];
      yRow[2 * p] = source[4 * p + 1];
      crRow[p] = source[4 * p + 2];
      yRow[2 * p + 1] = source[4 * p + 3];
    }
    // With width 642 this repeats luma sample 641 over 14 bytes, and chroma sample 320 over 7.
    // Repeating the edge avoids a sharp step inside the last block. The index pairs - 1 is valid
    // because CompressYCbCr422 refuses widths below 2.
    std::memset(yRow + width, yRow[width - 1], lumaWidth - width);
    std::memset(cbRow + pairs, cbRow[pairs - 1], chromaWidth - pairs);
    std::memset(crRow + pairs, crRow[pairs - 1], chromaWidth - pairs);
  }
};

}  // namespace

const unsigned char* JpegFrameCompressor::CompressYCbCr422(int width, int height, const unsigned char* pixels,
                                                          int* outLength) {
  if (outLength != nullptr) *outLength = 0;
  if (pixels == nullptr || width < 2 || width % 2 != 0 || height <= 0 || width > JPEG_MAX_DIMENSION ||
      height > JPEG_MAX_DIMENSION) {
    return nullptr;
  }
  // Built outside the guarded body: a libjpeg error leaves that body by longjmp, which would skip
  // the destructors of the vectors.
  Planes422 group(width);
  std::lock_guard<std::recursive_mutex> hold(JpegSharedIo::Instance().Lock());
  // Must come before jpeg_start_compress, which calls the destination's init callback.
  JpegSharedIo::Instance().Destination().Attach(Info());
  jpeg_compress_struct* cinfo = Info();
  const int quality = Quality();
  const size_t rowBytes = static_cast<size_t>(width) * 2;
  Planes422* planes = &group;
  const bool ok = JpegRunGuarded(Errors(), [=] {
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_YCbCr;
    // Needs in_color_space set beforehand, and resets the sampling factors, raw_data_in and the
    // quality tables, so all of those are set after it.
    jpeg_set_defaults(cinfo);
    // Luma at 2x1 against chroma at 1x1 makes an MCU 16 pixels wide and 8 high, which is why one
    // group of DCTSIZE lines is exactly what each jpeg_write_raw_data call takes.
    cinfo->comp_info[0].h_samp_factor = 2;
    cinfo->comp_info[0].v_samp_factor = 1;
    for (int c = 1; c < 3; ++c) {
      cinfo->comp_info[c].h_samp_factor = 1;
      cinfo->comp_info[c].v_samp_factor = 1;
    }
    cinfo->raw_data_in = TRUE;
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    // Height 20 gives groups starting at 0, 8 and 16; the last one takes rows 16 to 19 from the
    // frame and 4 black rows. The header still says 20, so decoders drop the extra rows.
    for (int top = 0; top < height; top += DCTSIZE) {
      for (int r = 0; r < DCTSIZE; ++r) {
        const int source = top + r;
        planes->Fill(r, source < height ? pixels + source * rowBytes : nullptr, width);
      }
      jpeg_write_raw_data(cinfo, planes->planes, DCTSIZE);
    }
    jpeg_finish_compress(cinfo);
  });
  return Finish(ok, outLength);
}

namespace {
// The process-wide compressor at quality 100 - rate; the caller holds the shared lock.
const unsigned char* CompressAtRate(const unsigned char* pixels, int width, int height, int format, int rate,
                                    int* length) {
  JpegFrameCompressor& compressor = JpegFrameCompressor::Instance();
  // A higher rate means lower quality: rate 20 asks for 80. The value is stored in the one shared
  // compressor, so setting it and compressing must happen under the same hold of the lock.
  compressor.SetQuality(100 - rate);
  return JpegCompressFrame(&compressor, width, height, format, pixels, length);
}
}  // namespace

const unsigned char* JpegCompressFrame(JpegFrameCompressor* compressor, int width, int height, int format,
                                       const unsigned char* pixels, int* outLength) {
  if (outLength != nullptr) *outLength = 0;
  if (compressor == nullptr) return nullptr;
  // The same thread may take this lock again, as the copying functions and CompressYCbCr422 do
  // around and inside this call.
  std::lock_guard<std::recursive_mutex> hold(JpegSharedIo::Instance().Lock());
  switch (format) {
    case JPEG_FORMAT_GREY:
      // The null and 0 are the stamp arguments, which JpegCompressWithStamp fills in.
      return compressor->CompressRows(width, height, 1, pixels, nullptr, 0, outLength);
    case JPEG_FORMAT_RGB:
      return compressor->CompressRows(width, height, 3, pixels, nullptr, 0, outLength);
    case JPEG_FORMAT_YCBCR422:
      return compressor->CompressYCbCr422(width, height, pixels, outLength);
    default:
      return nullptr;
  }
}

unsigned char* JpegCompressToBuffer(const unsigned char* pixels, int width, int height, int format, int rate,
                                    int* outLength) {
  if (outLength != nullptr) *outLength = 0;
  std::lock_guard<std::recursive_mutex> hold(JpegSharedIo::Instance().Lock());
  // Kept apart from outLength so that the caller sees a nonzero count only together with a
  // returned array.
  int length = 0;
  const unsigned char* jpeg = CompressAtRate(pixels, width, height, format, rate, &length);
  if (jpeg == nullptr) return nullptr;
  unsigned char* copy = new (std::nothrow) unsigned char[length];
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, jpeg, length);
  if (outLength != nullptr) *outLength = length;
  return copy;
}

unsigned char* JpegCompressToByteBuffer(const unsigned char* pixels, int width, int height, int format, int rate,
                                        ByteBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(JpegSharedIo::Instance().Lock());
  int length = 0;
  const unsigned char* jpeg = CompressAtRate(pixels, width, height, format, rate, &length);
  // The old content of the buffer is still in place here; it is given up only once a JPEG exists.
  if (jpeg == nullptr) return nullptr;
  // A fresh block: whatever the buffer held before is replaced by the JPEG.
  buffer->Release();
  // A short append would leave an incomplete JPEG, so it counts as a failure and the block is
  // released.
  if (!buffer->Allocate(length) || buffer->Append(jpeg, length) != length) {
    buffer->Release();
    return nullptr;
  }
  return buffer->BufferAt(0);
}
