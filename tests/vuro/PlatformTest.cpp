/*
 * Runs the camera platform inside the test process, with its files under a temporary root, and
 * checks what callers can observe of it. A configuration comes either from a file under that root
 * or from a PlatformConfig filled in by hand. The running platform is then questioned through its
 * parameters, journal, bus address, host operations and video. Most tests end the platform inside
 * the test body, often by closing a block, because what must hold after the stop is part of the
 * check. The process environment and the current platform are shared by the tests, so a platform
 * has to end before the next one can start.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include "DecodedJpeg.h"
#include "VideoClient.h"
#include "VuroTestSupport.h"
#include "WaitFor.h"
#include "foundation/ChildProcess.h"
#include "foundation/HostOperations.h"
#include "vuro/NetHttp.h"
#include "vuro/PlatformBus.h"
#include "vuro/VideoService.h"
#include "vuro/VuParameter.h"

namespace {

using vuro_test::ReadAll;
using vuro_test::StartedPlatform;
using vuro_test::WriteAll;

// Folds both outcomes of a lookup into one string, so a found value and a refusal can each be
// compared with a single EXPECT_EQ. A failed lookup gives "error: " followed by the library's
// message. The value and the error are both released here, so callers have nothing to free.
std::string Parameter(VuParameter* handle, const char* name) {
  gchar* value = nullptr;
  GError* error = nullptr;
  if (!vu_parameter_get(handle, name, &value, &error)) {
    std::string message = std::string("error: ") + (error ? error->message : "none");
    if (error) g_error_free(error);
    return message;
  }
  std::string text = value;
  g_free(value);
  return text;
}

TEST(PlatformTest, ConfigFileSettingsApplyAndBadLinesAreLoggedOnceAndSkipped) {
  TempRoot root;
  mkdir(root("/etc").c_str(), 0755);
  mkdir(root("/etc/vuro").c_str(), 0755);
  WriteAll(root("/etc/vuro/platform.conf"),
           "# demo camera\n"
           "capture.source = uyvy\n"
           "capture.path = clip.uyvy\n"
           "capture.size = 64x48\n"
           "capture.pacing = 4x\n"
           "capture.end = stop\n"
           "capture.start = 20240501080000000\n"
           "clock = frame\n"
           "eth0.mac = 02:00:00:ab:cd:ef\n"
           "eth0.address = 10.1.2.3\n"
           "eth0.netmask = 255.255.0.0\n"
           "ptz = on\n"
           "no equals sign here\n"
           "capture.size = 63x48\n"
           "eth0.address = 10.1.2\n"
           "warp.drive = on\n"
           "clock = sundial\n");
  vuro::PlatformJournal journal(false);
  vuro::PlatformConfig config = vuro::PlatformConfig::Read(journal);
  EXPECT_EQ(config.capture.kind, vuro::CaptureSourceKind::kUyvyFile);
  // The file gives the relative path "clip.uyvy", which resolves against the temporary root.
  EXPECT_EQ(vuro::PlatformConfig::ResolvePath(config.capture.path), root("/clip.uyvy"));
  EXPECT_EQ(config.capture.width, 64);
  EXPECT_EQ(config.capture.height, 48);
  // "4x" sets two fields: the pacing kind and the factor 4.
  EXPECT_EQ(config.capture.pacing, vuro::CapturePacing::kFaster);
  EXPECT_EQ(config.capture.speedup, 4);
  EXPECT_FALSE(config.capture.loop);
  EXPECT_EQ(config.capture.startNs, vuro_test::kSceneStartNs);
  EXPECT_TRUE(config.frameClock);
  EXPECT_TRUE(config.ptz);
  EXPECT_EQ(config.address, "10.1.2.3");
  std::vector<std::string> lines = journal.Lines("platform");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[0].find(":13: not a \"name = value\" line"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(":14: bad value \"63x48\" for capture.size"), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find("unknown setting \"warp.drive\""), std::string::npos) << lines[3];

  vuro::NetworkIdentity eth0;
  eth0.mac = config.mac;
  eth0.address = config.address;
  eth0.netmask = config.netmask;
  EXPECT_EQ(eth0.IpAddrShowText(),
            "2: eth0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 1000\n"
            "    link/ether 02:00:00:ab:cd:ef brd ff:ff:ff:ff:ff:ff\n"
            "    inet 10.1.2.3/16 brd 10.1.255.255 scope global eth0\n"
            "       valid_lft forever preferred_lft forever\n");
}

TEST(PlatformTest, ParametersHaveDefaultsFollowTheFileAndRefuseUnknownNames) {
  TempRoot root;
  vuro::PlatformConfig config;
  config.controlFifo = false;
  StartedPlatform platform(config);
  VuParameter* handle = vu_parameter_new("curbwarden", nullptr);
  ASSERT_NE(handle, nullptr);
  // No parameters file exists yet, so these answers are the defaults, including the MAC address
  // taken from the default configuration.
  EXPECT_EQ(Parameter(handle, "root.Image.I0.Enabled"), "yes");
  EXPECT_EQ(Parameter(handle, "root.Image.I0.Appearance.Resolution"), "640x480");
  EXPECT_EQ(Parameter(handle, "root.Image.I0.Appearance.Rotation"), "0");
  EXPECT_EQ(Parameter(handle, "root.Image.I1.Enabled"), "no");
  EXPECT_EQ(Parameter(handle, "root.Network.eth0.MACAddress"), "02:00:00:00:00:01");
  EXPECT_EQ(Parameter(handle, "root.No.Such.Thing"), "error: Parameter root.No.Such.Thing not found");

  mkdir(root("/etc").c_str(), 0755);
  mkdir(root("/etc/vuro").c_str(), 0755);
  // Written after the platform and the handle were created: the same handle must pick up the new
  // file. The second line has no spaces around its equals sign, which matters for the rewrite
  // checked below.
  WriteAll(root("/etc/vuro/parameters.conf"),
           "root.Image.I0.Appearance.Resolution = 1280x720\nroot.Image.I0.Appearance.Rotation=90\nbroken line\n");
  EXPECT_EQ(Parameter(handle, "root.Image.I0.Appearance.Resolution"), "1280x720");
  // Channel 1 is described by the I0 parameters: names count from 0, views from 1.
  vuro::ChannelView view = platform->Parameters().View(1);
  EXPECT_EQ(view.width, 720);  // rotated a quarter turn
  EXPECT_EQ(view.height, 1280);
  EXPECT_EQ(platform->Journal().Count("platform", "broken line"), 1u);
  // Re-read only when changed: the bad line is not logged again.
  EXPECT_EQ(Parameter(handle, "root.Image.I0.Appearance.Rotation"), "90");
  EXPECT_EQ(platform->Journal().Count("platform", "broken line"), 1u);
  // A set replaces its own line and keeps the others as written.
  ASSERT_TRUE(platform->Parameters().Set("root.Image.I0.Appearance.Rotation", "180"));
  ASSERT_TRUE(platform->Parameters().Set("root.Image.I0.Name", "Street"));
  // Rotation keeps its place in the file but is written anew with spaces around the equals sign.
  // The malformed line is kept, and Name, which the file did not have, goes to the end.
  EXPECT_EQ(ReadAll(root("/etc/vuro/parameters.conf")),
            "root.Image.I0.Appearance.Resolution = 1280x720\nroot.Image.I0.Appearance.Rotation = 180\n"
            "broken line\nroot.Image.I0.Name = Street\n");
  EXPECT_EQ(Parameter(handle, "root.Image.I0.Appearance.Rotation"), "180");
  vu_parameter_free(handle);

  GError* error = nullptr;
  // Without an application name there is no handle, and the error that explains it belongs to the
  // caller.
  EXPECT_EQ(vu_parameter_new(nullptr, &error), nullptr);
  ASSERT_NE(error, nullptr);
  g_error_free(error);
}

TEST(PlatformTest, StartSetsTheBusAddressAndRecordsHostOperationsUntilStop) {
  TempRoot root;
  vuro::PlatformConfig config;
  config.controlFifo = false;
  {
    StartedPlatform platform(config);
    ASSERT_TRUE(platform.Started());
    // Declared inside the block, so it is destroyed before the first platform. The checks that
    // follow run after its refused start and so also show that the refusal leaves the running
    // platform's settings alone.
    vuro::Platform second(config, false);
    EXPECT_FALSE(second.Start());  // one platform at a time
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr);
    // Without a private bus the variable names a socket path under the temporary root, so D-Bus
    // clients that honour it do not go to the machine's own system bus.
    EXPECT_EQ(std::string(bus), "unix:path=" + root("/var/run/vuro/no_system_bus"));
    EXPECT_EQ(vuro::CurrentEth0().address, "127.0.0.1");
    EXPECT_EQ(SyncHardwareClock(), 0);
    EXPECT_TRUE(Env::Host().RunNetworkCommand({"route", "del", "default"}));
    EXPECT_TRUE(Env::Host().Reboot("test"));
    // Compares the whole list, so an extra, missing or reordered operation fails the test.
    EXPECT_EQ(platform->Journal().Lines("host"),
              (std::vector<std::string>{"hardware-clock", "network route del default", "reboot test"}));
    EXPECT_EQ(ReadAll(root("/var/log/vuro/host.log")).find("hardware-clock") != std::string::npos, true);
    EXPECT_EQ(net_http_waitfor_and_handle_req(5), 0);
  }
  EXPECT_EQ(vuro::Platform::Current(), nullptr);
  // After the stop, requests reach the default recorder again.
  const size_t before = Env::DefaultHost().Records().size();
  EXPECT_TRUE(Env::Host().Reboot("after stop"));
  EXPECT_EQ(Env::DefaultHost().Records().size(), before + 1);
}

}  // namespace

namespace {

// Covers the entry points that take no configuration: StartPlatform finds the file under the root
// by itself. The malformed third line is logged and does not stop the start.
TEST(PlatformMainTest, StartPlatformReadsItsFileLogsBadLinesAndStopPlatformEndsIt) {
  TempRoot root;
  mkdir(root("/etc").c_str(), 0755);
  mkdir(root("/etc/vuro").c_str(), 0755);
  vuro_test::WriteAll(root("/etc/vuro/platform.conf"), "control = off\neth0.address = 10.9.8.7\nbogus\n");
  ASSERT_TRUE(vuro::StartPlatform());
  vuro::Platform* platform = vuro::Platform::Current();
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(vuro::CurrentEth0().address, "10.9.8.7");
  EXPECT_EQ(platform->Journal().Count("platform", "bogus"), 1u);
  // The journal's entry must also reach the log file, not just the lines held in memory.
  EXPECT_NE(vuro_test::ReadAll(root("/var/log/vuro/platform.log")).find("bogus"), std::string::npos);
  vuro::StopPlatform();
  EXPECT_EQ(vuro::Platform::Current(), nullptr);
}

}  // namespace

namespace {

TEST(PlatformBusStartTest, APrivateBusIsTheSystemBusWhileThePlatformRunsAndLeavesNoDaemon) {
  TempRoot root;
  const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Copied into a string because a later change to the environment may invalidate the pointer
  // getenv returned.
  const std::string previous = before ? before : "";
  vuro::PlatformConfig config;
  config.controlFifo = false;
  config.privateBus = true;
  // Kept outside the block so the process can still be looked up once the platform is gone.
  pid_t daemon = 0;
  {
    StartedPlatform platform(config);
    ASSERT_TRUE(platform.Started());
    ASSERT_NE(platform->Bus(), nullptr) << platform->Journal().Lines("platform").back();
    daemon = platform->Bus()->DaemonPid();
    EXPECT_GT(daemon, 0);
    EXPECT_EQ(std::string(std::getenv("DBUS_SYSTEM_BUS_ADDRESS")), platform->BusAddress());
    EXPECT_EQ(platform->BusAddress(), platform->Bus()->Address());
  }
  // Signal 0 delivers nothing and just reports whether the process exists. An exited child that
  // nobody has waited for still exists, so passing needs the daemon reaped as well as ended.
  EXPECT_NE(kill(daemon, 0), 0) << "the bus daemon outlived the platform";
  const char* after = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // An unset variable and an empty one both count as the empty string here.
  EXPECT_EQ(after ? std::string(after) : std::string(), previous);
}

}  // namespace

namespace {

TEST(PlatformVideoTest, TheVideoSettingTakesOffOrAPort) {
  struct Case {
    std::string value;
    bool accepted;
    int port;
  };
  // Covers both ends of the port range, 0 and 65535, with 65536 just outside. "off" is stored as
  // -1, which is why "-1" itself must be refused. "008090" is refused although its number would be
  // a valid port.
  for (const Case& c : {Case{"off", true, -1}, Case{"0", true, 0}, Case{"8090", true, 8090},
                        Case{"65535", true, 65535}, Case{"65536", false, 7}, Case{"-1", false, 7},
                        Case{"+80", false, 7}, Case{"80a", false, 7}, Case{"", false, 7}, Case{"on", false, 7},
                        Case{"008090", false, 7}}) {
    vuro::PlatformConfig config;
    // A marker that none of the accepted values produces: still finding 7 proves a refused value
    // left the field untouched.
    config.videoPort = 7;
    std::string error;
    EXPECT_EQ(config.Apply("video", c.value, &error), c.accepted) << c.value;
    EXPECT_EQ(config.videoPort, c.port) << c.value;
    if (!c.accepted) {
      EXPECT_EQ(error, "bad value \"" + c.value + "\" for video");
    }
  }
}

// The platform file's "video" serves camera 1's video: the frame the capture handed out last at the jpeg stream's
// size (the parameters' 640 x 480); without the private bus, whose overlay service lists the streams, it says why
// it serves none.
TEST(PlatformVideoTest, ThePlatformServesItsVideoWhenItsFileAsks) {
  TempRoot root;
  vuro_test::WriteScene(root, 3, 64, 48);
  vuro::PlatformConfig config = vuro_test::SceneConfig(64, 48, true);
  // Port 0 asks the kernel for a free port, so the real number has to be read back from the
  // service.
  config.videoPort = 0;
  {
    // The block ends this platform before the second one starts, as two cannot run at once.
    // Missing video does not make the start fail; it leaves Video() null and one journal line.
    StartedPlatform platform(config);
    ASSERT_TRUE(platform.Started());
    EXPECT_EQ(platform->Video(), nullptr);
    const std::vector<std::string> lines = platform->Journal().Lines("video");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("not served"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("dbus = private"), std::string::npos) << lines[0];
  }
  config.privateBus = true;
  StartedPlatform platform(config);
  ASSERT_TRUE(platform.Started());
  ASSERT_NE(platform->Bus(), nullptr);
  ASSERT_NE(platform->Video(), nullptr);
  // The port becomes known some time after the start, so it is waited for before being used.
  ASSERT_TRUE(WaitFor([&] { return platform->Video()->Port() > 0; }));
  const int port = platform->Video()->Port();
  EXPECT_EQ(platform->Journal().Count("video", "at http://127.0.0.1:" + std::to_string(port) + "/"), 1u);
  EXPECT_NE(ReadAll(root("/var/log/vuro/video.log")).find("http://127.0.0.1:" + std::to_string(port) + "/ "),
            std::string::npos);

  std::string reason;
  auto stream = platform->Capture().Open("video/x-raw-yuv", "resolution=64x48&sdk_format=UYVY&fps=5&overlays=off",
                                         &reason);
  ASSERT_NE(stream, nullptr) << reason;
  // Taking a frame is what gives the video a picture to show, so this comes before the viewer
  // connects.
  ASSERT_NE(platform->Capture().NextFrame(*stream), nullptr);
  VideoClient viewer(port);
  ASSERT_TRUE(viewer.Send(kWatch));
  // The comma expression reads for up to 10 ms and then looks at everything received so far, so a
  // part split over several reads is still found.
  ASSERT_TRUE(WaitFor([&] { return viewer.Read(10), !Parts(viewer.Received()).empty(); })) << viewer.Received();
  const DecodedJpeg picture = DecodeJpeg(Parts(viewer.Received())[0]);
  ASSERT_EQ(picture.width, 640);
  ASSERT_EQ(picture.height, 480);
  // The frame's first pixel (Y, Cb, Cr: bytes 1, 0 and 2 of frame 0) spreads over the picture's first 10 x 10.
  const double y = vuro_test::SceneByte(0, 1), cb = vuro_test::SceneByte(0, 0) - 128.0,
               cr = vuro_test::SceneByte(0, 2) - 128.0;
  // Full-range YCbCr to RGB as JPEG uses it. The result can leave the byte range, for example 255
  // + 1.402 * 100 = 395.2, so the comparison below clamps it to 0..255. The tolerance of 16 leaves
  // room for compression loss.
  const double rgb[3] = {y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(picture.At(4, 4)[i], std::min(255.0, std::max(0.0, rgb[i])), 16) << i;
  platform->Capture().Close(std::move(stream));
  // Stopped explicitly while the viewer is still connected, to check that the stop closes its
  // connection.
  platform->Stop();
  EXPECT_TRUE(WaitFor([&] { return viewer.Read(10), viewer.Ended(); }));
}

}  // namespace
