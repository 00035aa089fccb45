// Frames of one raw UYVY file: back-to-back frames of the configured size; a partial last frame is ignored.
#pragma once

#include "vuro/FrameSource.h"

namespace vuro {

class UyvyFileSource : public FrameSource {
 public:
  UyvyFileSource(const std::string& path, int width, int height);
  size_t Count() const override { return count_; }
  bool Read(size_t n, SourceFrame* frame, std::string* error) override;

 private:
  std::string path_;
  int width_;
  int height_;
  size_t count_ = 0;
};

}  // namespace vuro
