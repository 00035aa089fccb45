// Replay of a sequence file as a paced frame source.
#include "sequence/SequenceCamera.h"

#include <fcntl.h>

#include <cstdio>

#include "foundation/Env.h"
#include "sequence/FileRecApi.h"

namespace {

// Plays the images of a sequence file as frames at a steady pace. The constructor opens the
// recorder and fixes size, colour and scale from image 0. HasNewFrame then decides by the clock
// which image is current, and GetFrame reads, decodes and converts that image into the one frame
// buffer, so a caller polls HasNewFrame and calls GetFrame when it answers 1.
constexpr int kHalvingWidth = 400;

// Gives 0, which callers take as unusable, when the data does not divide evenly: 640x480 with
// 614400 bytes gives 2, with one byte more 0.
int BytesPerPixel(const VN_OBJET2* record) {
  const int64_t pixels = static_cast<int64_t>(record->height) * record->width;
  if (pixels <= 0 || record->length % pixels != 0) return 0;
  return static_cast<int>(record->length / pixels);
}

// The luma of one source pixel: grey as it is, the second byte of a (128, luma) pair, the mean of a 3-byte pixel.
unsigned char Luma(const unsigned char* pixel, int bpp) {
  if (bpp == 2) return pixel[1];
  if (bpp >= 3) return static_cast<unsigned char>((pixel[0] + pixel[1] + pixel[2]) / 3);
  return pixel[0];
}

}  // namespace

SequenceCamera::TimeRecord SequenceCamera::Now() {
  const int64_t ns = Env::Clock().RealtimeNs();
  return TimeRecord{ns / 1000000000, (ns % 1000000000) / 1000};
}

// A negative microsecond part corrects the seconds: from 1.900000 to 2.100000 gives 1000 - 800 =
// 200 ms.
int64_t SequenceCamera::ElapsedMs(const TimeRecord& from, const TimeRecord& to) {
  return (to.sec - from.sec) * 1000 + (to.usec - from.usec) / 1000;
}

SequenceCamera::SequenceCamera(float frameRate, const char* path) : frameRate_(frameRate) {
  if (!(frameRate > 0.0f)) {
    std::printf("SequenceCamera: frame rate %.2f refused\n", frameRate);
    return;
  }
  periodMs_ = static_cast<int>(1000.0f / frameRate);
  recorder_ = FILEREC_API_Open(path);
  if (recorder_ == nullptr) {
    std::printf("SequenceCamera: cannot open %s\n", path != nullptr ? path : "(memory)");
    return;
  }
  FILEREC_API_GotoImage(recorder_, 0);
  std::printf("before FILEREC_API_GetImage\n");
  VN_OBJET2* record = FILEREC_API_GetImage(recorder_);
  std::printf("after FILEREC_API_GetImage\n");
  // The stored record is freed whether or not decoding works; a null result then ends in the
  // failure branch below.
  if (record != nullptr && record->kind != VN_OBJET_RAW) {
    VN_OBJET2* decoded = VN_DeCompressionImage(record);
    FreeObjet(&record);
    record = decoded;
  }
  if (record == nullptr || BytesPerPixel(record) == 0) {
    std::printf("SequenceCamera: no readable first image in %s\n", path != nullptr ? path : "(memory)");
    FreeObjet(&record);
    FILEREC_API_Close(recorder_);
    recorder_ = nullptr;
    return;
  }
  width_ = record->width;
  height_ = record->height;
  // Must come before the halving: a grey 800x600 image has 480000 bytes, which would look like
  // colour against 400x300 pixels.
  colour_ = static_cast<int64_t>(width_) * height_ < static_cast<int64_t>(record->length);
  if (width_ > kHalvingWidth) {
    halve_ = true;
    width_ /= 2;
    height_ /= 2;
  }
  FreeObjet(&record);
  std::printf("camera delivers %dx%d images @ %.2f fps (color= %d)\n", width_, height_, frameRate_, colour_ ? 1 : 0);
  frame_.assign(static_cast<size_t>(width_) * height_ * (colour_ ? 2 : 1), 0);
  FILEREC_API_GetFileLengthInImages(recorder_, &count_);
  if (path != nullptr) pages_.Open(path, "rb");
}

SequenceCamera::~SequenceCamera() { Release(); }

int SequenceCamera::HasNewFrame() {
  if (recorder_ == nullptr) return 0;
  const TimeRecord now = Now();
  // The first call starts the schedule without advancing, so playing begins with image 1.
  if (firstCall_) {
    schedule_ = now;
    firstCall_ = false;
    return 1;
  }
  last_ = now;
  int64_t elapsed = ElapsedMs(schedule_, now);
  // The clock was set back; without a new start no frame would be due until it had caught up
  // again.
  if (elapsed < 0) {
    schedule_ = now;
    elapsed = 0;
  }
  if (elapsed < periodMs_) return 0;
  // With 5 images the sequence runs 1, 2, 3, 4 and then 1 again, as number 5 does not exist.
  if (++current_ >= count_) {
    std::printf("ReStarting sequence\n");
    current_ = 1;
  }
  // Advances by one period and not to now, so lateness does not add up: with 40 ms, a call at 47
  // still leaves the next frame due at 80.
  schedule_.usec += static_cast<int64_t>(periodMs_) * 1000;
  if (schedule_.usec > 999999) {
    schedule_.sec += schedule_.usec / 1000000;
    schedule_.usec %= 1000000;
    if (ElapsedMs(schedule_, now) > periodMs_) schedule_ = now;
  }
  return 1;
}

void SequenceCamera::Fill(const VN_OBJET2* record) {
  const int bpp = BytesPerPixel(record);
  const int outBytes = colour_ ? 2 : 1;
  const int step = halve_ ? 2 : 1;
  // The record must cover the frame at its scale.
  if (bpp == 0 || record->width < width_ * step || record->height < height_ * step) {
    std::printf("SequenceCamera: image %d does not match the %dx%d frame\n", current_, width_, height_);
    return;
  }
  const unsigned char* pixels = ObjetData(record);
  for (int r = 0; r < height_; ++r) {
    // The stride follows the record's own width, not the frame's: halved from 800 pixels of 2
    // bytes, row 3 starts at 3 * 2 * 800 * 2 = 9600.
    const unsigned char* row = pixels + static_cast<size_t>(r) * step * record->width * bpp;
    unsigned char* out = &frame_[static_cast<size_t>(r) * width_ * outBytes];
    for (int i = 0; i < width_; ++i) {
      const unsigned char luma = Luma(row + static_cast<size_t>(i) * step * bpp, bpp);
      if (colour_) {
        out[2 * i] = 128;
        out[2 * i + 1] = luma;
      } else {
        out[i] = luma;
      }
    }
  }
}

// The pointer leads into frame_: the next call overwrites the picture and Release frees it.
unsigned char* SequenceCamera::GetFrame() {
  if (recorder_ == nullptr) return frame_.empty() ? nullptr : frame_.data();
  VN_OBJET2* record = nullptr;
  if (FILEREC_API_GotoImage(recorder_, current_)) record = FILEREC_API_GetImage(recorder_);
  if (record != nullptr && record->kind != VN_OBJET_RAW) {
    VN_OBJET2* decoded = VN_DeCompressionImage(record);
    FreeObjet(&record);
    record = decoded;
  }
  if (record == nullptr) {
    std::printf("SequenceCamera: image %d cannot be read, the last frame stays\n", current_);
  } else {
    Fill(record);
    FreeObjet(&record);
  }
  // Only this file's pages leave the cache: replaying a long file must not fill memory, nor empty it for others.
  pages_.Advise(0, 0, POSIX_FADV_DONTNEED);
  return frame_.data();
}

// The swap gives the memory back, where clear() would keep the capacity.
void SequenceCamera::Release() {
  if (recorder_ != nullptr) FILEREC_API_Close(recorder_);
  recorder_ = nullptr;
  pages_.Close();
  std::vector<unsigned char>().swap(frame_);
}
