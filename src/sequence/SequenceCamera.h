// SequenceCamera: a frame source that replays a sequence file (any version) at a fixed frame rate, images 1 to
// N-1 over and over, paced on Env::Clock(). Colour frames have 2 bytes per pixel (128, then the luma: the UYVY
// layout of the analysis), grey frames 1; frames wider than 400 pixels play at half size. One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/TextFile.h"
#include "sequence/Camera.h"
#include "sequence/CFileRec.h"

class SequenceCamera : public Camera {
 public:
  // Opens the recorder (FILEREC_API_Open; a null path gives an empty memory recorder) and reads image 0 for the
  // frame size. A frame rate of 0 or less, a recorder that does not open or an unreadable first image leave a
  // source without frames (one console line).
  SequenceCamera(float frameRate, const char* path);
  ~SequenceCamera() override;

  // Pacing: 1 on the first call, then once per frame period; a caller that fell behind gets 1 on each call
  // until the schedule has caught up.
  int HasNewFrame() override;
  // The current image in the frame buffer; an image that cannot be read leaves the last good frame (one line).
  unsigned char* GetFrame() override;
  int GetWidth() override { return width_; }
  int GetHeight() override { return height_; }
  float GetFrameRate() override { return frameRate_; }
  void Release() override;
  int Operation(int number) override { return CameraConstantResult(number); }

  bool IsColour() const { return colour_; }
  int PeriodMs() const { return periodMs_; }
  int CurrentImage() const { return current_; }

 private:
  struct TimeRecord {
    int64_t sec = 0;
    int64_t usec = 0;
  };
  static TimeRecord Now();
  static int64_t ElapsedMs(const TimeRecord& from, const TimeRecord& to);
  // Fills the frame from a raw record (halved when the source is wider than 400 pixels).
  void Fill(const VN_OBJET2* record);

  float frameRate_;
  int periodMs_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool halve_ = false;
  bool colour_ = false;
  CFileRec* recorder_ = nullptr;
  int current_ = 1;
  int count_ = 0;
  TimeRecord schedule_;
  TimeRecord last_;
  bool firstCall_ = true;
  std::vector<unsigned char> frame_;
  TextFile pages_;  // the sequence file, kept open to drop its cached pages after each frame
};
