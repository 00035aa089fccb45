// Frames of a folder of JPEG files (".jpg", ".jpeg") in name order, decoded with libjpeg into UYVY.
// A file that does not decode is reported by Read and skipped by the capture; an odd width loses its last column.
#pragma once

#include "vuro/FrameSource.h"

namespace vuro {

class JpegFolderSource : public FrameSource {
 public:
  explicit JpegFolderSource(const std::string& folder);
  size_t Count() const override { return names_.size(); }
  bool Read(size_t n, SourceFrame* frame, std::string* error) override;

 private:
  std::string folder_;
  std::vector<std::string> names_;
};

// Decodes a JPEG file into UYVY (BT.601); false with libjpeg's reason.
bool DecodeJpegFile(const std::string& path, SourceFrame* frame, std::string* error);

}  // namespace vuro
