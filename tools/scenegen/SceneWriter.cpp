#include "scenegen/SceneWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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
// A stamp is the frame's 17-digit UTC time. Frames shared with another render are links to its files (hard ones
// where they can be made).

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

// The same file under a second name: a hard link, or a symbolic one to the absolute path where hard links cannot
// reach (another file system).
bool ShareFile(const std::string& absolute, const std::string& path) {
  return ::link(absolute.c_str(), path.c_str()) == 0 || ::symlink(absolute.c_str(), path.c_str()) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool SceneWriter::Write(const std::string& folder, std::string* error) const {
  const std::string mask = SceneMask(generator_.Scene()).Text();
  if (mask.empty()) return *error = "cannot build the mask", false;
  if (!shared_.empty() && !SameScene(mask, error)) return false;
  if (!MakeFolder(folder, error) || !MakeFolder(folder + "/frames", error)) return false;
  const std::string truth = TruthText();
  return WriteFile(folder + "/masque.xml", mask, nullptr, 0, error) &&
         WriteFile(folder + "/truth.csv", truth, nullptr, 0, error) && WriteFrames(folder + "/frames", error);
}

bool SceneWriter::SameScene(const std::string& mask, std::string* error) const {
  bool same = ReadFile(shared_ + "/masque.xml") == mask && ReadFile(shared_ + "/truth.csv") == TruthText();
  std::vector<uint8_t> uyvy;
  for (int n = 0; same && n < generator_.FrameCount(); ++n) {
    if (generator_.ShowsTexturedVehicle(n)) continue;
    generator_.RenderUyvy(n, &uyvy);
    same = ReadFile(shared_ + "/frames/" + generator_.Stamp(n) + ".uyvy") == std::string(uyvy.begin(), uyvy.end());
    break;
  }
  if (!same) *error = shared_ + " is not a render of the same scene";
  return same;
}

std::string SceneWriter::TruthText() const {
  std::string text =
      "vehicle,lane,stop_frame,leave_frame,stop_stamp,leave_stamp,centre_row,centre_column,top,left,bottom,right\n";
  for (const StopTruth& s : generator_.Stops()) {
    char line[256];
    std::snprintf(line, sizeof(line), "%d,%d,%d,%d,%s,%s,%d,%d,%d,%d,%d,%d\n", s.vehicle, s.laneId, s.stopFrame,
                  s.leaveFrame, generator_.Stamp(s.stopFrame).c_str(), generator_.Stamp(s.leaveFrame).c_str(),
                  s.centreRow, s.centreColumn, s.box.top, s.box.left, s.box.bottom, s.box.right);
    text += line;
  }
  return text;
}

bool SceneWriter::WriteFrames(const std::string& folder, std::string* error) const {
  const std::string pgmHead =
      "P5\n" + std::to_string(kSceneFrameWidth) + " " + std::to_string(kSceneFrameHeight) + "\n255\n";
  std::vector<uint8_t> grey, uyvy;
  std::string shared;
  if (!shared_.empty()) {
    char* resolved = ::realpath((shared_ + "/frames").c_str(), nullptr);
    if (resolved != nullptr) shared = resolved;
    std::free(resolved);
  }
  for (int n = 0; n < generator_.FrameCount(); ++n) {
    const std::string name = "/" + generator_.Stamp(n);
    const std::string base = folder + name;
    // Whatever is there goes first: writing into a file linked from another render would change that render too.
    ::unlink((base + ".pgm").c_str());
    ::unlink((base + ".uyvy").c_str());
    if (!shared.empty() && !generator_.ShowsTexturedVehicle(n) && ShareFile(shared + name + ".pgm", base + ".pgm")) {
      if (ShareFile(shared + name + ".uyvy", base + ".uyvy")) continue;
      ::unlink((base + ".pgm").c_str());
    }
    generator_.RenderGrey(n, &grey);
    SceneGenerator::GreyToUyvy(grey, &uyvy);
    if (!WriteFile(base + ".pgm", pgmHead, grey.data(), grey.size(), error) ||
        !WriteFile(base + ".uyvy", std::string(), uyvy.data(), uyvy.size(), error))
      return false;
  }
  return true;
}
