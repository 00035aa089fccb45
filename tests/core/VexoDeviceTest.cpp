#include "core/VexoDevice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "LogSettle.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "core/ConfigManager.h"
#include "core/ConfigModule.h"
#include "core/DeviceID.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/CXml.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogClientScope.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"

namespace {

class VexoDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpPackageDirs("curbwarden", "0A1B2C3D4E5F");
    device_ = std::make_unique<VexoDevice>();
    device_->SetCommandQueue(&queue_);
    device_->GetDeviceID()->SetName("0A1B2C3D4E5F");
    device_->SetEndSignal([this] { ++ends_; });
  }

  static void Write(const std::string& path, const std::string& text) {
    CreateDirectoryPath(path.substr(0, path.rfind('/')).c_str());
    std::ofstream(path) << text;
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  // A "ReqCurImage" answer as the analysis words it: VNX > CurImage > Image, the picture in "Bits" (the program's
  // own answer reaches the device in tests/app).
  static std::string CurImageReply(const std::string& dest, const std::string& bits) {
    return "<VNX source=\"0A1B2C3D4E5F\" dest=\"" + dest +
           "\"><CurImage><Image Type=\"JPEG\" Quality=\"MEDIUM\" Width=\"320\" Height=\"240\" Reduction=\"2\" "
           "timestamp=\"20261212120000000\" Bits=\"" + bits + "\"/></CurImage></VNX>";
  }
  std::string Drain() {
    std::string all;
    queue_.Drain([&](const char* text) { all += text; });
    return all;
  }

  TempRoot root_;
  ManualTimeSource clock_;
  ScopedClock scoped_{&clock_};
  ImageProcessingCommandQueue queue_;
  std::unique_ptr<VexoDevice> device_;
  int ends_ = 0;
};

TEST_F(VexoDeviceTest, EndProcessLogsItsReasonAndRaisesTheStop) {
  LogCapture& capture = SettledLogCapture();
  device_->EndProcess("");
  device_->StopProcess("SetConfig");
  std::vector<LogRecord> records = capture.WaitFor(2, "Device");
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("Due to Unspecified reason!", records[0].freeText);
  EXPECT_EQ("Due to SetConfig", records[1].freeText);
  EXPECT_EQ(2, ends_);
}

TEST_F(VexoDeviceTest, StartupMaskIsSentOnceAndAnUnreadableOneStays) {
  const std::string path = std::string(GetLocalDataDir()) + "/masque.restore.xml";
  Write(path, "<Mask preset=\"1\"><Lane id=\"1\"/></Mask>");
  device_->SendStartupMask();
  EXPECT_EQ("<VNX source=\"0A1B2C3D4E5F\" dest=\"0A1B2C3D4E5F\"><Mask preset=\"1\"><Lane id=\"1\" /></Mask></VNX>",
            Drain());
  EXPECT_FALSE(Exists(path));

  Write(path, "<Mask preset=\"1\"><Lane");
  device_->SendStartupMask();
  EXPECT_EQ("", Drain());
  EXPECT_TRUE(Exists(path));
}

TEST_F(VexoDeviceTest, CurrentImageReplyForTheRequesterBecomesTheThumbnail) {
  const std::string thumbnail = std::string(GetBinDir()) + "/thumbnail.jpg";
  CreateDirectoryPath(GetBinDir());
  std::thread requester([&] { device_->RequestCurrentImage("Backup"); });
  ASSERT_TRUE(WaitFor([&] { return queue_.Size() == 1; }));
  EXPECT_EQ("<VNX source=\"Backup\" dest=\"0A1B2C3D4E5F\" ><ReqCurImage quality=\"MEDIUM\" /></VNX>", Drain());
  // Another requester's reply is ignored; the pending one gets "JPEG" (Base64 "SlBFRw=="), in the "Image" element
  // where the analysis puts it.
  std::unique_ptr<IXML_Node> other(ImportXMLNode(CurImageReply("HTTP", "AAAA").c_str()));
  device_->OnCurrentImageReply("HTTP", other.get());
  std::unique_ptr<IXML_Node> reply(ImportXMLNode(CurImageReply("Backup", "SlBFRw==").c_str()));
  device_->OnCurrentImageReply("Backup", reply.get());
  requester.join();
  std::ifstream in(thumbnail);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("JPEG", bytes);
}

// Without an "Image" holding "Bits" (also with "Bits" on "CurImage" itself, where the analysis never puts it).
TEST_F(VexoDeviceTest, ReplyWithoutAnImageWakesTheRequesterAndWritesNothing) {
  const std::string thumbnail = std::string(GetBinDir()) + "/thumbnail.jpg";
  CreateDirectoryPath(GetBinDir());
  for (const char* body : {"<CurImage/>", "<CurImage><Image Type=\"JPEG\"/></CurImage>",
                           "<CurImage Bits=\"SlBFRw==\"/>"}) {
    std::thread requester([&] { device_->RequestCurrentImage("Backup"); });
    ASSERT_TRUE(WaitFor([&] { return queue_.Size() == 1; }));
    Drain();
    std::unique_ptr<IXML_Node> reply(ImportXMLNode((std::string("<VNX dest=\"Backup\">") + body + "</VNX>").c_str()));
    device_->OnCurrentImageReply("Backup", reply.get());
    requester.join();
    EXPECT_FALSE(Exists(thumbnail)) << body;
  }
}

// A backup's image request is the program's own, made for the client whose backup it serves (on the backup thread,
// in that client's scope): that client holding every text it may hold refuses none of it, and the reply comes.
// Before, the request was refused and the backup waited 10 s for an answer that could not come.
TEST_F(VexoDeviceTest, ABackupsImageRequestIsQueuedWhileItsClientHoldsItsShare) {
  const std::string thumbnail = std::string(GetBinDir()) + "/thumbnail.jpg";
  CreateDirectoryPath(GetBinDir());
  {
    const LogClientScope client("10.0.0.9");
    while (queue_.AppendCopy("<VNX/>")) {
    }
  }
  std::thread requester([&] {
    const LogClientScope client("10.0.0.9");
    device_->RequestCurrentImage("Backup");
  });
  ASSERT_TRUE(WaitFor([&] { return clock_.Waiters() == 1; }));
  EXPECT_EQ(queue_.Clients()[""].texts, 1u);
  std::unique_ptr<IXML_Node> reply(ImportXMLNode(CurImageReply("Backup", "SlBFRw==").c_str()));
  device_->OnCurrentImageReply("Backup", reply.get());
  requester.join();
  std::ifstream in(thumbnail);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "JPEG");
}

TEST_F(VexoDeviceTest, NoReplyReturnsAfterTheWait) {
  std::thread requester([&] { device_->RequestCurrentImage("Backup"); });
  ASSERT_TRUE(WaitFor([&] { return clock_.Waiters() == 1; }));
  clock_.AdvanceMs(10001);
  requester.join();
  EXPECT_FALSE(Exists(std::string(GetBinDir()) + "/thumbnail.jpg"));
}

// The demo's frame clock stands still once frames stop (the main loop has left at the stop, the stream still open):
// a backup asking the current image then gets no answer, and its wait ends on the kernel's clock.
TEST_F(VexoDeviceTest, NoReplyWhileTheClockStandsStillReturnsAfterTheWaitOnTheKernelsClock) {
  device_->SetCurrentImageWaitNs(200 * 1000000LL);  // the manual clock is never advanced
  std::atomic<bool> returned{false};
  std::thread requester([&] {
    device_->RequestCurrentImage("Backup");
    returned = true;
  });
  const bool ended = WaitFor([&] { return returned.load(); });
  if (!ended) {  // only so that the thread ends
    std::unique_ptr<IXML_Node> reply(ImportXMLNode("<VNX dest=\"Backup\"><CurImage/></VNX>"));
    device_->OnCurrentImageReply("Backup", reply.get());
  }
  requester.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(Exists(std::string(GetBinDir()) + "/thumbnail.jpg"));
}

TEST_F(VexoDeviceTest, ResetEmptiesTheDataFoldersWithoutAShellAndKeepsThemOutside) {
  const std::string local = GetLocalDataDir();
  Write(local + "/masque.xml", "<Mask/>");
  Write(std::string(GetDataDir()) + "/a/b.txt", "x");
  const std::string outside = root_.Path() + "/outside.txt";
  Write(outside, "keep");
  ASSERT_EQ(0, symlink(outside.c_str(), (std::string(GetDataDir()) + "/link").c_str()));
  MakeDirs(GetConfigDir());
  ConfigManager config;
  config.SaveAll();
  const std::string failsafe = std::string(GetConfigDir()) + "/failsafe.xml";
  ASSERT_TRUE(Exists(failsafe));
  device_->SetConfigManager(&config);
  device_->ResetSettings(2);
  EXPECT_FALSE(Exists(local + "/masque.xml"));
  EXPECT_TRUE(Exists(local));
  EXPECT_FALSE(Exists(std::string(GetDataDir()) + "/a"));
  EXPECT_FALSE(Exists(std::string(GetDataDir()) + "/link"));
  EXPECT_TRUE(Exists(outside));
  for (int k = 0; ConfigModule* module = config.GetModule(k); ++k) {
    EXPECT_FALSE(Exists(module->GetFilePath())) << module->GetName();
  }
}

// The integer the device keeps: 0 at first, then the last value set, read whole while another thread sets it.
TEST_F(VexoDeviceTest, TheIntegerAttributeIsTheLastValueSet) {
  EXPECT_EQ(device_->GetIntAttribute(), 0);
  for (int value : {7, -1, 2147483647, -2147483647 - 1, 0}) {
    device_->SetIntAttribute(value);
    EXPECT_EQ(device_->GetIntAttribute(), value);
  }
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 1; i <= 20000; ++i) device_->SetIntAttribute(i % 2 == 0 ? 0x55555555 : -0x55555556);
    done.store(true);
  });
  bool whole = true;
  while (!done.load()) {
    const int seen = device_->GetIntAttribute();
    whole = whole && (seen == 0 || seen == 0x55555555 || seen == -0x55555556);
  }
  setter.join();
  EXPECT_TRUE(whole);
  EXPECT_EQ(device_->GetIntAttribute(), 0x55555555);
}

TEST_F(VexoDeviceTest, NightFollowsTheStateMessage) {
  std::unique_ptr<IXML_Node> night(ImportXMLNode("<State2 isNight=\"1\"/>"));
  device_->SetIsNight(night.get());
  EXPECT_TRUE(device_->IsNight());
  std::unique_ptr<IXML_Node> day(ImportXMLNode("<State2 isNight=\"0\"/>"));
  device_->SetIsNight(day.get());
  EXPECT_FALSE(device_->IsNight());
  device_->SetImageActive(false);
  EXPECT_TRUE(device_->IsImageInactive());
}

}  // namespace
