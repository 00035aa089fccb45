// The built program on the demo layout with the simulated PTZ camera on: what the presets' stored files lack is
// judged by no one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "AppProcess.h"

namespace {

using app_test::ReadAll;
using app_test::RunToEnd;
using app_test::WaitUntil;

class PresetEndToEnd : public app_test::DemoProgramTest {
 protected:
  std::string Package() const { return root_ + "/usr/local/packages/curbwarden"; }
  // The text of the "Value" of the named Tag in a "getstatus" answer, "(none)" without it.
  std::string TagValue(const std::string& status, const std::string& name) {
    const size_t tag = status.find("<Name>" + name + "</Name>");
    const size_t value = tag == std::string::npos ? tag : status.find("<Value", tag);
    const size_t open = value == std::string::npos ? value : status.find('>', value);
    if (open == std::string::npos) return "(none)";
    return status.substr(open + 1, status.find('<', open) - open - 1);
  }
  // The demo layout with the PTZ camera on and a mask for preset 3, the program started.
  void StartWithPresetThreeMasked() {
    LayOut("4x");
    std::ofstream(root_ + "/etc/vuro/platform.conf", std::ios::app) << "ptz = on\n";
    const std::string masks = Package() + "/localdata/" + app_test::kDeviceName;
    std::ofstream(masks + "/masque3.xml") << ReadAll(masks + "/masque.xml");
    program_ = std::make_unique<app_test::Program>(root_);
    httpPort_ = WaitForHttpPort(*program_);
    ASSERT_GT(httpPort_, 0) << program_->Output();
  }
  std::string GetStatus() {
    const std::string out = base_ + "/status.out";
    RunToEnd({"/usr/bin/curl", "-sS", "-m", "30", "http://127.0.0.1:" + std::to_string(httpPort_) + "/getstatus"}, "",
             out);
    return ReadAll(out);
  }
};

// Preset 3 has a mask, and its location file (left by an older program, or written by hand) lacks "Pan" or holds
// no number there. The camera goes to preset 3, which has not moved: no move is logged, no failsafe cause 128 is
// raised and "PtzStatus" stays "OK", and the file stays as it was.
TEST_F(PresetEndToEnd, AStoredLocationLackingAValueRaisesNoPresetFailsafe) {
  ASSERT_NO_FATAL_FAILURE(StartWithPresetThreeMasked());
  ASSERT_TRUE(Control("ptz preset 3 10 0 1000 Gate A"));
  ASSERT_TRUE(Control("ptz preset 7 0 20 500 Bridge"));
  ASSERT_TRUE(Control("ptz ready true"));
  const std::string location = Package() + "/Workdir/Temp/PtzPreset3.xml";
  const std::string stored = "<PtzPreset ID=\"3\" Name=\"Gate A\"><Location Tilt=\"0\" Zoom=\"1000\" /></PtzPreset>";
  std::ofstream(location) << stored;
  ASSERT_TRUE(Control("ptz goto 3"));
  ASSERT_TRUE(WaitUntil(60, [&] { return LogText().find("Preset #3 'Gate A' Activated") != std::string::npos; }))
      << program_->Output();
  const std::string status = GetStatus();
  EXPECT_EQ("OK", TagValue(status, "PtzStatus")) << status;
  EXPECT_EQ(0, std::atoi(TagValue(status, "Failsafe").c_str()) & 128) << status;
  EXPECT_EQ(std::string::npos, LogText().find("has changed location")) << LogText();
  EXPECT_EQ(stored, ReadAll(location));
}

// The PTZ library cannot tell the camera's maximum zoom, so the live zoom is in no scale read. The camera at preset 7
// logs its activation with the zoom "unknown"; then it stops where preset 3 lies: that stop is judged neither at
// preset 3 nor at no preset (no activation of "no preset", no failsafe cause 128, "PtzStatus" stays "OK"), the
// position being logged as not read.
TEST_F(PresetEndToEnd, ALiveZoomInAScaleNeverReadJudgesNoPreset) {
  LayOut("4x");
  std::ofstream(root_ + "/etc/vuro/platform.conf", std::ios::app) << "ptz = on\n";
  ASSERT_EQ(0, system(("mkdir -p " + root_ + "/var/lib/vuro").c_str()));
  std::ofstream(root_ + "/var/lib/vuro/ptz.state") << "max-zoom 16384\n"
                                                      "position 0 20 500\n"
                                                      "preset 3 10 0 1000 Gate A\n"
                                                      "preset 7 0 20 500 Bridge\n"
                                                      "fail vu_ptz_movement_handler_get_ptz_limits\n";
  program_ = std::make_unique<app_test::Program>(root_);
  httpPort_ = WaitForHttpPort(*program_);
  ASSERT_GT(httpPort_, 0) << program_->Output();
  ASSERT_TRUE(Control("ptz ready true"));
  ASSERT_TRUE(Control("ptz goto 7"));
  ASSERT_TRUE(WaitUntil(60, [&] { return LogText().find("Preset #7 'Bridge' Activated") != std::string::npos; }))
      << program_->Output();
  std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("Preset #7 'Bridge' Activated. Current Pan=0.00 Tilt=20.00 Zoom=unknown"))
      << log;
  const size_t before = log.size();
  ASSERT_TRUE(Control("ptz move 10 0 1000"));
  const char* const unread = "The PTZ position or presets could not be read after a move";
  const char* const noPreset = "Preset #0 '' Activated";
  ASSERT_TRUE(WaitUntil(60, [&] {
    log = LogText();
    return log.find(unread, before) != std::string::npos || log.find(noPreset, before) != std::string::npos;
  })) << program_->Output();
  EXPECT_EQ(std::string::npos, log.find(noPreset, before)) << log.substr(before);
  const std::string status = GetStatus();
  EXPECT_EQ("OK", TagValue(status, "PtzStatus")) << status;
  EXPECT_EQ(0, std::atoi(TagValue(status, "Failsafe").c_str()) & 128) << status;
}

// Preset 3 has a mask and a location file at 10, 0, 1000; on the camera it is moved to pan 50, and the PTZ library
// gives its entry without a tilt. The location-change line tells the values the library gave and the tilt as
// "unknown", as the activation line tells a value not read, never a 0.00000 in its place.
TEST_F(PresetEndToEnd, TheLocationChangeLineTellsNoValueTheLibraryDidNotGive) {
  ASSERT_NO_FATAL_FAILURE(StartWithPresetThreeMasked());
  ASSERT_TRUE(Control("ptz preset 3 50 - 1000 Gate A"));
  ASSERT_TRUE(Control("ptz preset 7 0 20 500 Bridge"));
  ASSERT_TRUE(Control("ptz ready true"));
  std::ofstream(Package() + "/Workdir/Temp/PtzPreset3.xml")
      << "<PtzPreset ID=\"3\" Name=\"Gate A\"><Location Pan=\"10\" Tilt=\"0\" Zoom=\"1000\" /></PtzPreset>";
  ASSERT_TRUE(Control("ptz goto 3"));
  const char* const moved = "PTZ ID=3 Name='Gate A' has changed location to ";
  ASSERT_TRUE(WaitUntil(60, [&] { return LogText().find(moved) != std::string::npos; })) << program_->Output();
  const std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find(std::string(moved) + "Pan=50.00000 Tilt=unknown Zoom=1000.00000")) << log;
  EXPECT_EQ(std::string::npos, log.find("Tilt=0.00000")) << log;
}

}  // namespace
