// Frames from image elements: decode the JPEG into the spare buffer, then swap it in.
#include "sequence/NetCamera.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/Base64.h"
#include "foundation/IXML_Node.h"
#include "imaging/JpegFrameDecompressor.h"

// Negative sizes become 0. Both buffers hold one byte per pixel and are sized from width_ and
// height_, so the class must declare those two first.
NetCamera::NetCamera(float frameRate, int width, int height, int /*unused*/)
    : frameRate_(frameRate),
      width_(width > 0 ? width : 0),
      height_(height > 0 ? height : 0),
      spare_(static_cast<size_t>(width_) * height_),
      current_(static_cast<size_t>(width_) * height_) {}

int NetCamera::OnImage(IXML_Node* element) {
  // A picture arriving while the previous one is unclaimed is dropped before any decoding.
  if (element == nullptr || newFrame_.load()) return 1;
  const char* bits = element->GetAttributeStringRef("Bits");
  if (bits == nullptr) {
    std::printf("NetCamera: image without Bits ignored\n");
    return 1;
  }
  size_t length = 0;
  std::unique_ptr<unsigned char[]> jpeg(Base64::Decode(bits, std::strlen(bits), &length));
  int width = 0;
  int height = 0;
  int colour = 0;
  // The decoder reads the header first and refuses a picture that does not fit the buffer.
  unsigned char* decoded =
      jpeg == nullptr || spare_.empty()
          ? nullptr
          : JpegDecompressIntoWithSize(&JpegFrameDecompressor::Instance(), jpeg.get(), static_cast<int>(length),
                                       spare_.data(), spare_.size(), &width, &height, &colour);
  // Decoding touched only spare_, so a refused picture leaves the last good frame in current_.
  if (decoded == nullptr || width != width_ || height != height_ || colour != 0) {
    std::printf("NetCamera: picture ignored, a grey JPEG of %dx%d is expected\n", width_, height_);
    return 1;
  }
  // Swapping exchanges the buffers without copying pixels; the flag is set afterwards so that it
  // announces a complete frame.
  spare_.swap(current_);
  newFrame_.store(true);
  return 1;
}

// Reading and clearing in one atomic step reports each frame once.
int NetCamera::HasNewFrame() { return newFrame_.exchange(false) ? 1 : 0; }

// Swapping with a temporary gives the memory back, which clear would not. OnImage then refuses
// pictures because spare_ is empty.
void NetCamera::Release() {
  std::vector<unsigned char>().swap(spare_);
  std::vector<unsigned char>().swap(current_);
}
