// Where the simulated capture takes its frames: a scenegen folder, a raw UYVY file or a folder of JPEG files.
// Each source numbers its frames from 0 and reads one on demand; frames keep the source's own size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vuro {

struct CaptureSettings;

// One frame as UYVY 4:2:2 (2 bytes per pixel, stride 2 x width).
struct SourceFrame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> uyvy;
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Number of frames; 0 when the source holds none.
  virtual size_t Count() const = 0;
  // Reads frame n (n < Count()); false with the reason when it cannot be used (the capture skips it).
  virtual bool Read(size_t n, SourceFrame* frame, std::string* error) = 0;
  // Time of frame 0 in ns since the epoch when the source carries one (scenegen stamps), else 0.
  virtual int64_t FirstStampNs() const { return 0; }
};

// The source the settings name; null with the reason when there is none or it cannot be opened.
std::unique_ptr<FrameSource> MakeFrameSource(const CaptureSettings& settings, std::string* error);

// Names in a folder that end with one of the suffixes (compared without case), sorted by name.
std::vector<std::string> ListFolder(const std::string& folder, const std::vector<std::string>& suffixes);

}  // namespace vuro
