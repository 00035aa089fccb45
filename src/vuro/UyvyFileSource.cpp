/*
 * Serves frames out of one raw file by their byte offset, opening the file anew through
 * ReadUyvyFrame for each read.
 */
#include "vuro/UyvyFileSource.h"

#include <sys/stat.h>

#include "vuro/ScenegenSource.h"

namespace vuro {

UyvyFileSource::UyvyFileSource(const std::string& path, int width, int height)
    : path_(path), width_(width), height_(height) {
  struct stat info;
  size_t frameSize = static_cast<size_t>(width) * static_cast<size_t>(height) * 2;
  // A missing file or a folder leaves count_ at 0; 1500000 bytes at 640x480 hold 2 frames of
  // 614400.
  if (frameSize > 0 && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    count_ = static_cast<size_t>(info.st_size) / frameSize;
}

bool UyvyFileSource::Read(size_t n, SourceFrame* frame, std::string* error) {
  size_t frameSize = static_cast<size_t>(width_) * static_cast<size_t>(height_) * 2;
  return ReadUyvyFrame(path_, n * frameSize, width_, height_, frame, error);
}

}  // namespace vuro
