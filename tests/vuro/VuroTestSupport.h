// Shared pieces of the platform tests: a temporary root with a small synthetic scenegen folder, and a started
// platform whose end-of-source SIGTERM is counted instead of raised.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "vuro/Platform.h"

namespace vuro_test {

// Byte j of source frame i: distinct per frame and position, so a wrong frame or offset shows.
inline uint8_t SceneByte(int frame, size_t j) { return static_cast<uint8_t>((frame * 37 + j * 3) & 0xff); }

inline std::vector<uint8_t> SceneFrame(int frame, int width, int height) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 2);
  for (size_t j = 0; j < bytes.size(); ++j) bytes[j] = SceneByte(frame, j);
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
}

inline void WriteAll(const std::string& path, const std::string& text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::string ReadAll(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  std::fclose(file);
  return text;
}

// Writes <root>/scene/frames/<stamp>.uyvy for frames 0..count-1 at 200 ms from 2024-05-01 08:00:00.000 UTC.
inline void WriteScene(const TempRoot& root, int count, int width, int height) {
  mkdir(root("/scene").c_str(), 0755);
  mkdir(root("/scene/frames").c_str(), 0755);
  for (int i = 0; i < count; ++i) {
    int ms = i * 200;
    char name[64];
    std::snprintf(name, sizeof name, "/scene/frames/20240501080%d%02d%03d.uyvy", ms / 60000, (ms / 1000) % 60,
                  ms % 1000);
    WriteBytes(root(name), SceneFrame(i, width, height));
  }
}

// 2024-05-01 08:00:00 UTC in ns.
constexpr int64_t kSceneStartNs = 1714550400LL * 1000000000LL;

inline vuro::PlatformConfig SceneConfig(int width, int height, bool loop) {
  vuro::PlatformConfig config;
  config.capture.kind = vuro::CaptureSourceKind::kScenegen;
  config.capture.path = "scene";
  config.capture.width = width;
  config.capture.height = height;
  config.capture.pacing = vuro::CapturePacing::kConsumed;
  config.capture.loop = loop;
  config.controlFifo = false;
  return config;
}

// A started platform for one test; SIGTERM at a source end only counts.
class StartedPlatform {
 public:
  explicit StartedPlatform(const vuro::PlatformConfig& config) : platform_(config) {
    platform_.Capture().SetTerminateRaiser([this] { ++terminations_; });
    started_ = platform_.Start();
  }
  ~StartedPlatform() { platform_.Stop(); }
  vuro::Platform* operator->() { return &platform_; }
  vuro::Platform& operator*() { return platform_; }
  bool Started() const { return started_; }
  int Terminations() const { return terminations_; }

 private:
  vuro::Platform platform_;
  std::atomic<int> terminations_{0};
  bool started_ = false;
};

}  // namespace vuro_test
