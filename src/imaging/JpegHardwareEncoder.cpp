/*
 * Sends frames to a JPEG encoder device and returns its output as a new array or in a ByteBuffer.
 * Run does the common work: it checks the frame, pads it to whole bands, passes the settings and
 * the frame address by ioctl and reads the JPEG into output_. Encode and EncodeToByteBuffer then
 * copy from output_, which the next Run overwrites, so calls on one encoder must not overlap.
 */
#include "imaging/JpegHardwareEncoder.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/ByteBuffer.h"
#include "foundation/Env.h"

namespace {

// Size of output_ and the most that a single read can return.
constexpr int kOutputSize = 102400;
// Device requests, in the order they are sent.
constexpr unsigned long kSetQuality = 10;
constexpr unsigned long kSetWidth = 20;
constexpr unsigned long kSetHeight = 21;
constexpr unsigned long kSetFrame = 1;
constexpr unsigned long kSetFormat = 25;

JpegHardwareEncoder* g_encoder = nullptr;

}  // namespace

// Construction does not report failure: a failed open leaves fd_ negative and a failed allocation
// leaves output_ null, and Run checks both before each frame.
JpegHardwareEncoder::JpegHardwareEncoder()
    : fd_(open(Env::RootPath("/dev/jpeg_bw").c_str(), O_RDONLY)),
      output_(new (std::nothrow) unsigned char[kOutputSize]) {}

JpegHardwareEncoder::~JpegHardwareEncoder() {
  if (fd_ >= 0) close(fd_);
  delete[] output_;
}

// Returns the JPEG's length in output_, or -1.
int JpegHardwareEncoder::Run(const unsigned char* pixels, int width, int height, int format, int quality) {
  if (fd_ < 0 || output_ == nullptr || pixels == nullptr || width <= 0 || height <= 0) return -1;
  if (format != 1 && format != 422) return -1;
  // Height 1080 becomes 1095 / 16 * 16 = 1088, which adds 8 rows.
  const int padded = (height + 15) / 16 * 16;
  // Counts 2 bytes per pixel, the larger of the two formats, and multiplies in 64 bits so the test
  // itself cannot overflow.
  if (static_cast<long long>(width) * padded * 2 > INT_MAX) return -1;
  // Declared at function level because the device is given only an address; the padded frame has
  // to stay alive until the read is done.
  std::vector<unsigned char> copy;
  const unsigned char* frame = pixels;
  if (padded != height) {
    // The device works on whole 16-row bands: added rows are the pair 0x80, 0x00 for every pixel.
    // A grey frame holds 1 byte per pixel: only that much is read from it.
    const size_t frameBytes = static_cast<size_t>(width) * height * (format == 1 ? 1 : 2);
    copy.resize(static_cast<size_t>(width) * 2 * padded);
    std::memcpy(copy.data(), pixels, frameBytes);
    // In 4:2:2 order the pair puts 128 in Cb and Cr and 0 in luma, which is black. Start and size
    // are both even, so i + 1 stays inside the copy.
    for (size_t i = static_cast<size_t>(width) * 2 * height; i < copy.size(); i += 2) {
      copy[i] = 0x80;
      copy[i + 1] = 0x00;
    }
    frame = copy.data();
  }
  ioctl(fd_, kSetQuality, quality);
  ioctl(fd_, kSetWidth, width);
  // The device is told the real height, not the padded one.
  ioctl(fd_, kSetHeight, height);
  ioctl(fd_, kSetFrame, frame);
  ioctl(fd_, kSetFormat, format == 1 ? 0 : 1);
  // An empty read counts as failure too, so a result other than -1 is at least 1.
  const ssize_t count = read(fd_, output_, kOutputSize);
  return count > 0 ? static_cast<int>(count) : -1;
}

unsigned char* JpegHardwareEncoder::Encode(const unsigned char* pixels, int width, int height, int format,
                                           int quality, int* outLength) {
  if (outLength != nullptr) *outLength = 0;
  const int length = Run(pixels, width, height, format, quality);
  if (length <= 0) return nullptr;
  unsigned char* jpeg = new (std::nothrow) unsigned char[length];
  if (jpeg == nullptr) return nullptr;
  std::memcpy(jpeg, output_, length);
  if (outLength != nullptr) *outLength = length;
  return jpeg;
}

unsigned char* JpegHardwareEncoder::EncodeToByteBuffer(const unsigned char* pixels, int width, int height,
                                                       int format, int quality, ByteBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  const int length = Run(pixels, width, height, format, quality);
  if (length <= 0) return nullptr;
  buffer->Release();
  if (!buffer->Allocate(length) || buffer->Append(output_, length) != length) return nullptr;
  return buffer->BufferAt(0);
}

// The pointer is borrowed: the previous encoder is not deleted, and the caller must set null or
// another encoder before destroying this one.
void SetJpegHardwareEncoder(JpegHardwareEncoder* encoder) { g_encoder = encoder; }

unsigned char* JpegHardwareEncode(const unsigned char* pixels, int width, int height, int format, int quality,
                                  int* outLength) {
  if (g_encoder == nullptr) {
    // Encode would clear the count, but it is not reached without an encoder.
    if (outLength != nullptr) *outLength = 0;
    return nullptr;
  }
  return g_encoder->Encode(pixels, width, height, format, quality, outLength);
}

unsigned char* JpegHardwareEncodeToByteBuffer(const unsigned char* pixels, int width, int height, int format,
                                              int quality, ByteBuffer* buffer) {
  return g_encoder != nullptr ? g_encoder->EncodeToByteBuffer(pixels, width, height, format, quality, buffer)
                              : nullptr;
}
