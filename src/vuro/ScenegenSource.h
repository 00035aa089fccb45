// Frames of a scenegen output folder: "frames/<17-digit UTC stamp>.uyvy" files in name order, each one raw
// UYVY frame of the configured size; frame 0's time comes from the first name. Each pass through the frames reads
// the folder the path names at its start, so another render of the scene put in its place plays from the next pass.
#pragma once

#include "vuro/FrameSource.h"

namespace vuro {

class ScenegenSource : public FrameSource {
 public:
  ScenegenSource(const std::string& folder, int width, int height);
  size_t Count() const override { return names_.size(); }
  bool Read(size_t n, SourceFrame* frame, std::string* error) override;
  int64_t FirstStampNs() const override { return firstStampNs_; }

 private:
  std::string folder_;
  std::string passFrames_;  // the frames folder of the pass under way
  int width_;
  int height_;
  std::vector<std::string> names_;
  int64_t firstStampNs_ = 0;
};

// A whole raw UYVY frame file of width x height; false with the reason when missing or of another size.
bool ReadUyvyFrame(const std::string& path, size_t offset, int width, int height, SourceFrame* frame,
                   std::string* error);

}  // namespace vuro
