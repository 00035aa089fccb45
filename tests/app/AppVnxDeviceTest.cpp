// The device's router taps fed what a real analysis instance sends: its answer to the device's own current-image
// request becomes "thumbnail.jpg" (before, the tap looked for the picture on "CurImage" itself, found none, and no
// backup ever held a thumbnail), its night flag reaches the status, its configuration the identity's copy.
#include "app/AppVnxDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AnalysisPeer.h"
#include "JpegSize.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "core/DeviceID.h"
#include "core/ImageProcessingCommandQueue.h"
#include "core/VexoDevice.h"
#include "foundation/PackagePaths.h"
#include "messaging/SendVnxMessage.h"

namespace {

constexpr const char* kName = "0A1B2C3D4E5F";

class AppVnxDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpPackageDirs("curbwarden", kName);
    device_.SetCommandQueue(&queue_);
    device_.GetDeviceID()->SetName(kName);
    taps_.AttachToRouter();
    peer_ = std::make_unique<AnalysisPeer>(kName);
    ASSERT_TRUE(peer_->Started());
  }
  void TearDown() override {
    peer_.reset();
    UnregisterVnxMessageConsumer(&taps_);
  }

  // What the device queued for the analysis, run by the analysis on its next frame; every message the analysis sent
  // meanwhile routed as the program routes it. False when the device had queued nothing.
  bool AnswerQueued(unsigned char night = 0) {
    std::vector<std::string> requests;
    queue_.Drain([&](const char* text) { requests.emplace_back(text); });
    if (requests.empty()) return false;
    for (const std::string& request : requests) Route(peer_->Run(request, night));
    return true;
  }
  static void Route(const std::vector<std::string>& messages) {
    for (const std::string& text : messages) SendVnxMessage(text.c_str());
  }

  TempRoot root_;
  ImageProcessingCommandQueue queue_;
  VexoDevice device_;
  AppVnxDevice taps_{&device_, nullptr};
  std::unique_ptr<AnalysisPeer> peer_;
};

TEST_F(AppVnxDeviceTest, TheAnalysisAnswerToTheCurrentImageRequestBecomesTheThumbnail) {
  const std::string thumbnail = std::string(GetBinDir()) + "/thumbnail.jpg";
  CreateDirectoryPath(GetBinDir());
  std::thread requester([&] { device_.RequestCurrentImage("Backup"); });
  ASSERT_TRUE(WaitFor([&] { return queue_.Size() == 1; }));
  ASSERT_TRUE(AnswerQueued());
  requester.join();
  std::ifstream in(thumbnail, std::ios::binary);
  const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(jpeg.empty()) << "no thumbnail written";
  EXPECT_EQ(JpegSize(jpeg), std::make_pair(AnalysisPeer::kWidth, AnalysisPeer::kHeight));
}

TEST_F(AppVnxDeviceTest, TheAnalysisNightFlagAndConfigurationReachTheDevice) {
  // The flag goes with the first frame that changes it.
  Route(peer_->Run("", 1));
  EXPECT_TRUE(taps_.IsNight());
  Route(peer_->Run("", 0));
  EXPECT_FALSE(taps_.IsNight());
  // The configuration the analysis answers (with the lanes of its mask) becomes the identity's copy.
  Route(peer_->Run("<VNX source=\"HTTP\" dest=\"" + std::string(kName) + "\"><ReqConfig /></VNX>"));
  const std::string config = device_.GetDeviceID()->GetSdkConfig();
  EXPECT_NE(std::string::npos, config.find("<Lanes")) << config;
  EXPECT_NE(std::string::npos, config.find("Rue Haute")) << config;
}

}  // namespace
