// The platform's parameters: built-in defaults overlaid by "etc/vuro/parameters.conf" under the root prefix,
// which is read again whenever it changes. Thread-safe.
//
// File format: one "name = value" per line ("root.Image.I0.Appearance.Resolution = 640x480"), '#' starts a
// comment line; a later line for the same name wins; a bad line is logged to the journal and skipped.
// Channel c (1 to 8) is parameter group root.Image.I<c-1>: Enabled (yes/no), Name, Appearance.Resolution
// (<W>x<H>), Appearance.Rotation (0, 90, 180, 270) and Appearance.MirrorEnabled (yes/no).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vuro {

class PlatformJournal;

// One channel's view as the streamer reports it.
struct ChannelView {
  bool enabled = false;
  int width = 0;
  int height = 0;
  int rotation = 0;
  bool mirror = false;
  std::string resolution;
};

class ParameterStore {
 public:
  explicit ParameterStore(PlatformJournal& journal);

  // The value of a known parameter; false when the name is unknown.
  bool Get(const std::string& name, std::string* value);
  // Changes the built-in value (the file still wins); used by the platform for its identity parameters.
  void SetDefault(const std::string& name, const std::string& value);
  // Writes name = value into the file (replacing the file whole), so that every reader sees it.
  bool Set(const std::string& name, const std::string& value);
  // The view of channel 1 to 8 from its parameters; a rotated view (90, 270) swaps width and height.
  ChannelView View(int channel);

 private:
  void ReloadIfChanged();  // REQUIRES: lock_ held

  PlatformJournal& journal_;
  std::mutex lock_;
  std::map<std::string, std::string> defaults_;
  std::map<std::string, std::string> file_;
  std::string loadedPath_;
  int64_t loadedMtimeNs_ = -1;
  off_t loadedSize_ = -1;
  ino_t loadedInode_ = 0;
};

}  // namespace vuro
