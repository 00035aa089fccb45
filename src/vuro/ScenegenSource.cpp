/*
 * Plays a folder of single-frame files: the constructor lists the names and takes the start time
 * from the first, and Read loads frame n by its name. The list is made once, so a render swapped
 * in later is read under the same names.
 */
#include "vuro/ScenegenSource.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/SystemDateTime.h"
#include "foundation/Timestamp.h"

namespace vuro {

bool ReadUyvyFrame(const std::string& path, size_t offset, int width, int height, SourceFrame* frame,
                   std::string* error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open " + path;
    return false;
  }
  size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 2;
  frame->uyvy.assign(size, 0);
  // Needs size bytes from offset on, 614400 for 640x480. Bytes after them are ignored, which lets
  // UyvyFileSource read frames from inside a larger file.
  bool ok = std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
            std::fread(frame->uyvy.data(), 1, size, file) == size;
  std::fclose(file);
  if (!ok) {
    *error = path + " is shorter than a " + std::to_string(width) + "x" + std::to_string(height) + " UYVY frame";
    return false;
  }
  frame->width = width;
  frame->height = height;
  return true;
}

ScenegenSource::ScenegenSource(const std::string& folder, int width, int height)
    : folder_(folder), passFrames_(folder + "/frames"), width_(width), height_(height) {
  names_ = ListFolder(passFrames_, {".uyvy"});
  if (names_.empty()) return;
  SystemDateTime first{};
  if (names_[0].size() >= 17 && UnpackTimestamp(names_[0].substr(0, 17).c_str(), &first)) {
    int64_t seconds = DateTimeFieldsToSeconds(first.year, first.month, first.day, first.hour, first.minute,
                                              first.second);
    // 1000 s and 250 ms give 1000250000000 ns; a name that does not parse leaves the stamp at 0.
    firstStampNs_ = (seconds * 1000 + first.millisecond) * 1000000LL;
  }
}

bool ScenegenSource::Read(size_t n, SourceFrame* frame, std::string* error) {
  if (n == 0) {
    // Resolved once per pass: a link moved to another render while a pass plays does not mix the two.
    char* resolved = realpath(folder_.c_str(), nullptr);
    // If the path does not resolve, the folder used so far stays in use.
    if (resolved != nullptr) passFrames_ = std::string(resolved) + "/frames";
    std::free(resolved);
  }
  return ReadUyvyFrame(passFrames_ + "/" + names_[n], 0, width_, height_, frame, error);
}

}  // namespace vuro
