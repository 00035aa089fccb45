#include "scenegen/SceneWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "scenegen/SceneGenerator.h"
#include "scenegen/SceneMask.h"

// Folder layout:
//   masque.xml            the scene's mask (mask frame 640x480)
//   truth.csv             a header line, then one line per stop:
//                         vehicle,lane,stop_frame,leave_frame,stop_stamp,leave_stamp,centre_row,centre_column,
//                         top,left,bottom,right   (mask-frame pixels; the vehicle stands in [stop_frame, leave_frame))
//   frames/<stamp>.pgm    grey frame, binary PGM ("P5", 320x240, maxval 255)
//   frames/<stamp>.uyvy   the same frame as raw UYVY 4:2:2, grey in the odd bytes
// A stamp is the frame's 17-digit UTC time.

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool MakeFolder(const std::string& path, std::string* error) {
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  }
  *error = "cannot create folder " + path + ": " + std::strerror(errno);
  return false;
}

// Writes head then body; the file is closed and checked before success is reported.
bool WriteFile(const std::string& path, const std::string& head, const void* body, size_t size, std::string* error) {
  File file(std::fopen(path.c_str(), "wb"));
  bool ok = file != nullptr;
  if (ok) ok = std::fwrite(head.data(), 1, head.size(), file.get()) == head.size();
  if (ok && size > 0) ok = std::fwrite(body, 1, size, file.get()) == size;
  if (file && std::fclose(file.release()) != 0) ok = false;
  if (!ok) *error = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

}  // namespace

bool SceneWriter::Write(const std::string& folder, std::string* error) const {
  if (!MakeFolder(folder, error) || !MakeFolder(folder + "/frames", error)) return false;
  const std::string mask = SceneMask(generator_.Scene()).Text();
  if (mask.empty()) return *error = "cannot build the mask", false;
  return WriteFile(folder + "/masque.xml", mask, nullptr, 0, error) && WriteTruth(folder + "/truth.csv", error) &&
         WriteFrames(folder + "/frames", error);
}

bool SceneWriter::WriteTruth(const std::string& path, std::string* error) const {
  std::string text =
      "vehicle,lane,stop_frame,leave_frame,stop_stamp,leave_stamp,centre_row,centre_column,top,left,bottom,right\n";
  for (const StopTruth& s : generator_.Stops()) {
    char line[256];
    std::snprintf(line, sizeof(line), "%d,%d,%d,%d,%s,%s,%d,%d,%d,%d,%d,%d\n", s.vehicle, s.laneId, s.stopFrame,
                  s.leaveFrame, generator_.Stamp(s.stopFrame).c_str(), generator_.Stamp(s.leaveFrame).c_str(),
                  s.centreRow, s.centreColumn, s.box.top, s.box.left, s.box.bottom, s.box.right);
    text += line;
  }
  return WriteFile(path, text, nullptr, 0, error);
}

bool SceneWriter::WriteFrames(const std::string& folder, std::string* error) const {
  const std::string pgmHead =
      "P5\n" + std::to_string(kSceneFrameWidth) + " " + std::to_string(kSceneFrameHeight) + "\n255\n";
  std::vector<uint8_t> grey, uyvy;
  for (int n = 0; n < generator_.FrameCount(); ++n) {
    generator_.RenderGrey(n, &grey);
    SceneGenerator::GreyToUyvy(grey, &uyvy);
    const std::string base = folder + "/" + generator_.Stamp(n);
    if (!WriteFile(base + ".pgm", pgmHead, grey.data(), grey.size(), error) ||
        !WriteFile(base + ".uyvy", std::string(), uyvy.data(), uyvy.size(), error))
      return false;
  }
  return true;
}
