// Helpers of the analysis instance tests: an instance of a 320 x 176 analysis on a temporary root, the device
// services it reaches (presets, view areas), every message it sends captured in order, frames and 5 fps stamps.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "MaskTestSupport.h"
#include "analysis/host/OEM_SDK.h"
#include "camera/PTZPresetManager.h"
#include "camera/PTZPresetSource.h"
#include "camera/ViewAreaManager.h"
#include "core/DeviceID.h"
#include "core/EventManager.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "imaging/JpegFrameDecompressor.h"

// Every text the instance handed to its send callback, oldest first.
inline std::vector<std::string>& SentMessages() {
  static std::vector<std::string> messages;
  return messages;
}
inline void CaptureMessage(const char* text) { SentMessages().emplace_back(text != nullptr ? text : ""); }

// The name of a message's first child ("State", "Incident", ...), "" when it has none or does not parse.
inline std::string MessageKind(const std::string& text) {
  XmlTree tree = ParseXml(text);
  IXML_Node* child = tree ? tree->GetChild(0) : nullptr;
  const char* name = child != nullptr ? child->GetNameRef() : nullptr;
  return name != nullptr ? name : "";
}

// Decodes a Base64 JPEG text; false when it is not one. width, height and colour (1 for 3 bytes a pixel) out.
inline bool DecodeBase64Jpeg(const char* text, int* width, int* height, int* colour) {
  if (text == nullptr) return false;
  size_t length = 0;
  std::unique_ptr<unsigned char[]> bytes(Base64::Decode(text, std::char_traits<char>::length(text), &length));
  if (!bytes || length == 0) return false;
  std::unique_ptr<unsigned char[]> pixels(JpegDecompressWithSize(&JpegFrameDecompressor::Instance(), bytes.get(),
                                                                 static_cast<int>(length), width, height, colour));
  return pixels != nullptr;
}

// A stamp of frame index at 5 frames a second from 2026-12-12 12:00:00.000.
inline std::string FrameStamp(int index) {
  const long long ms = 200LL * index;
  const long long seconds = ms / 1000;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "20261212%02lld%02lld%02lld%03lld", 12 + seconds / 3600, (seconds / 60) % 60,
                seconds % 60, ms % 1000);
  return stamp;
}

// A preset list of the PTZ library: preset 2 "Gate" and preset 4 "Bridge".
class FakePresetSource : public PTZPresetSource {
 public:
  bool QueryPresets(int, std::vector<std::string>& out, std::string&) override {
    out.insert(out.end(), entries.begin(), entries.end());
    return true;
  }
  std::vector<std::string> entries{"presetposno2=Gate:pan=1:tilt=2:zoom=3", "presetposno4=Bridge:pan=4:tilt=5:zoom=6"};
};

class OemSdkTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    identity_.SetName(kHostDevice);
    presets_.reset(new PTZPresetManager(&events_, &identity_, &presetSource_));
    presets_->Init(1);
    viewAreas_.reset(new ViewAreaManager(&events_));
    device_.presets = presets_.get();
    device_.viewAreas = viewAreas_.get();
    SentMessages().clear();
  }
  void TearDown() override {
    if (instance_ != nullptr) OemSdk_Free(instance_);
    instance_ = nullptr;
    SentMessages().clear();
  }

  // Creates and starts the instance (Init, SetPreset, SetImageInfo at frame 0's stamp), then forgets the start
  // messages.
  void Start(int pixelFormat = 1, const char* presetName = "", int presetNumber = 0) {
    ASSERT_EQ(0, OemSdk_Init(kHostDevice, kHostWidth, kHostHeight, pixelFormat, 10, CaptureMessage, &instance_));
    OemSdk_SetDevice(instance_, device_);
    OemSdk_SetPreset(instance_, presetName, presetNumber);
    ASSERT_EQ(0, OemSdk_SetImageInfo(instance_, FrameStamp(0).c_str()));
    frame_ = Frame(pixelFormat);
    SentMessages().clear();
  }
  // A frame of the instance's format: a grey ramp (4:2:2 with neutral chroma).
  static std::vector<unsigned char> Frame(int pixelFormat) {
    const size_t pixels = static_cast<size_t>(kHostWidth) * kHostHeight;
    std::vector<unsigned char> frame(pixelFormat == 422 ? 2 * pixels : pixels);
    for (size_t i = 0; i < pixels; ++i) {
      const unsigned char grey = static_cast<unsigned char>(60 + (i % kHostWidth) / 4);
      if (pixelFormat == 422) {
        frame[2 * i] = 128;
        frame[2 * i + 1] = grey;
      } else {
        frame[i] = grey;
      }
    }
    return frame;
  }
  int Post(const std::string& text) { return OemSdk_PostCommand(instance_, text.c_str()); }
  // Runs frame index (its stamp) on the current frame buffer.
  int Process(int index, unsigned char night = 0) {
    return OemSdk_ProcessFrame(instance_, frame_.data(), FrameStamp(index).c_str(), 0.5f, 0.5f, -1.0f, -1.0f, -1.0f,
                               -1.0f, 0, 0, night, 0);
  }
  // The messages sent so far whose first child is named kind, parsed.
  static std::vector<XmlTree> MessagesOf(const std::string& kind) {
    std::vector<XmlTree> found;
    for (const std::string& text : SentMessages()) {
      if (MessageKind(text) == kind) found.push_back(ParseXml(text));
    }
    return found;
  }
  static std::vector<std::string> Kinds() {
    std::vector<std::string> kinds;
    for (const std::string& text : SentMessages()) kinds.push_back(MessageKind(text));
    return kinds;
  }

  EventManager events_;
  DeviceID identity_;
  FakePresetSource presetSource_;
  std::unique_ptr<PTZPresetManager> presets_;
  std::unique_ptr<ViewAreaManager> viewAreas_;
  OemSdkContext* instance_ = nullptr;
  OemSdkDevice device_;  // given to each instance that Start creates
  std::vector<unsigned char> frame_;
};
