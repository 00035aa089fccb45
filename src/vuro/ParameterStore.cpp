/*
 * Answers camera parameters by name from a configuration file laid over built-in defaults, and
 * writes changes back to that file. Get and Set hold lock_ and call ReloadIfChanged first, so
 * edits made to the file from outside are picked up at the next use. View gathers several
 * parameters through Get into one channel's picture settings.
 */
#include "vuro/ParameterStore.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "foundation/Env.h"
#include "foundation/FileOps.h"
#include "vuro/ConfigLines.h"
#include "vuro/PlatformJournal.h"

namespace vuro {

namespace {

std::string ImageKey(int index, const char* leaf) { return "root.Image.I" + std::to_string(index) + "." + leaf; }

}  // namespace

ParameterStore::ParameterStore(PlatformJournal& journal) : journal_(journal) {
  for (int i = 0; i < 8; ++i) {
    defaults_[ImageKey(i, "Enabled")] = i == 0 ? "yes" : "no";
    defaults_[ImageKey(i, "Name")] = "View Area " + std::to_string(i + 1);
    defaults_[ImageKey(i, "Source")] = "0";
    defaults_[ImageKey(i, "Appearance.Resolution")] = "640x480";
    defaults_[ImageKey(i, "Appearance.Rotation")] = "0";
    defaults_[ImageKey(i, "Appearance.MirrorEnabled")] = "no";
    defaults_["Properties.Image.I" + std::to_string(i) + ".Resolution"] = "640x480";
  }
  defaults_["root.Brand.Brand"] = "Vuro";
  defaults_["root.Brand.ProdShortName"] = "Vuro Q1700";
  defaults_["root.Brand.ProdType"] = "Network Camera";
  defaults_["root.Properties.Image.NbrOfViews"] = "8";
  defaults_["root.Properties.Image.Resolution"] = "1920x1080,1280x720,640x480,320x240";
  defaults_["root.Properties.Image.Rotation"] = "0,90,180,270";
  defaults_["root.Properties.Firmware.Version"] = "10.12.0";
  defaults_["root.Time.POSIXTimeZone"] = "UTC";
}

// Must be called with lock_ held. Without the file, only the defaults apply, and the -1 time makes
// a file that appears later count as changed.
void ParameterStore::ReloadIfChanged() {
  std::string path = Env::RootPath("/etc/vuro/parameters.conf");
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    file_.clear();
    loadedPath_ = path;
    loadedMtimeNs_ = -1;
    return;
  }
  int64_t mtimeNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  // Size and inode are compared besides the time, so a file swapped for another with the same
  // timestamp is still noticed.
  if (path == loadedPath_ && mtimeNs == loadedMtimeNs_ && info.st_size == loadedSize_ && info.st_ino == loadedInode_)
    return;
  loadedPath_ = path;
  loadedMtimeNs_ = mtimeNs;
  loadedSize_ = info.st_size;
  loadedInode_ = info.st_ino;
  file_.clear();
  std::string text;
  if (!ReadWholeFile(path, &text)) return;
  ParseConfigLines(
      text, [&](const ConfigLine& line) { file_[line.name] = line.value; },
      [&](int number, const std::string& raw) {
        journal_.Record("platform",
                        path + ":" + std::to_string(number) + ": not a \"name = value\" line: " + raw + "; skipped");
      });
}

bool ParameterStore::Get(const std::string& name, std::string* value) {
  std::lock_guard<std::mutex> guard(lock_);
  ReloadIfChanged();
  auto found = file_.find(name);
  if (found == file_.end()) {
    found = defaults_.find(name);
    if (found == defaults_.end()) return false;
  }
  *value = found->second;
  return true;
}

void ParameterStore::SetDefault(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> guard(lock_);
  defaults_[name] = value;
}

bool ParameterStore::Set(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> guard(lock_);
  ReloadIfChanged();
  std::string path = Env::RootPath("/etc/vuro/parameters.conf");
  std::string old;
  ReadWholeFile(path, &old);
  // The line of that name is replaced where it stands (a later duplicate goes); other lines stay as written.
  std::string text;
  bool placed = false;
  std::istringstream lines(old);
  std::string line;
  while (std::getline(lines, line)) {
    size_t equals = line.find('=');
    std::string trimmed = Trim(line);
    // A commented-out line does not count as the parameter. Setting a to 5 in "a = 1", "# a = 2",
    // "a = 3" leaves "a = 5" and "# a = 2".
    bool same = equals != std::string::npos && !trimmed.empty() && trimmed[0] != '#' &&
                Trim(line.substr(0, equals)) == name;
    if (same && placed) continue;
    text += same ? name + " = " + value : line;
    text += "\n";
    placed = placed || same;
  }
  if (!placed) text += name + " = " + value + "\n";
  mkdir(Env::RootPath("/etc").c_str(), 0755);
  mkdir(Env::RootPath("/etc/vuro").c_str(), 0755);
  if (!ReplaceFileContents(path.c_str(), text.data(), text.size())) return false;
  file_[name] = value;
  loadedMtimeNs_ = -1;  // read back at the next use
  return true;
}

// Channels count from 1 while the parameter groups count from 0, so channel 1 reads I0. A channel
// outside 1 to 8 gets a default view. Get locks for each value separately, so this method must not
// hold lock_ itself.
ChannelView ParameterStore::View(int channel) {
  ChannelView view;
  if (channel < 1 || channel > 8) return view;
  int index = channel - 1;
  std::string value;
  view.enabled = Get(ImageKey(index, "Enabled"), &value) && value == "yes";
  if (Get(ImageKey(index, "Appearance.Resolution"), &value)) {
    int w = 0, h = 0;
    if (std::sscanf(value.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
      view.width = w;
      view.height = h;
      view.resolution = value;
    }
  }
  if (Get(ImageKey(index, "Appearance.Rotation"), &value)) view.rotation = std::atoi(value.c_str());
  // A quarter turn exchanges the sides: "1920x1080" at 90 gives width 1080 and height 1920, while
  // resolution keeps the text as configured.
  if (view.rotation == 90 || view.rotation == 270) std::swap(view.width, view.height);
  view.mirror = Get(ImageKey(index, "Appearance.MirrorEnabled"), &value) && value == "yes";
  return view;
}

}  // namespace vuro
