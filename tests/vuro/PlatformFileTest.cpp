// The platform file as a user writes it: the example of docs/PLATFORM.md, copied as it stands, is read with every line
// accepted (comments after values included), and a capture open that a file's line made fail names that line.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "VuroTestSupport.h"
#include "vuro/VuroCapture.h"

namespace {

using vuro_test::ReadAll;
using vuro_test::StartedPlatform;
using vuro_test::WriteAll;

// The indented block that follows the "**Platform file**" paragraph of docs/PLATFORM.md, without its indentation.
std::string ReadmePlatformExample() {
  const std::string page = ReadAll(std::string(CURBWARDEN_FIXTURES) + "/../../docs/PLATFORM.md");
  size_t at = page.find("**Platform file**");
  if (at == std::string::npos) return "";
  at = page.find("\n\n    ", at);
  if (at == std::string::npos) return "";
  std::istringstream lines(page.substr(at + 2));
  std::string line, block;
  while (std::getline(lines, line) && line.compare(0, 4, "    ") == 0) block += line.substr(4) + "\n";
  return block;
}

void WritePlatformFile(const TempRoot& root, const std::string& text) {
  mkdir(root("/etc").c_str(), 0755);
  mkdir(root("/etc/vuro").c_str(), 0755);
  WriteAll(root("/etc/vuro/platform.conf"), text);
}

TEST(PlatformFileTest, TheReadmeExampleIsReadWithEveryLineAccepted) {
  TempRoot root;
  const std::string example = ReadmePlatformExample();
  ASSERT_GE(std::count(example.begin(), example.end(), '\n'), 16) << example;
  ASSERT_NE(example.find("   # "), std::string::npos) << "the example shows comments after values";
  WritePlatformFile(root, example);
  vuro::PlatformJournal journal(false);
  const vuro::PlatformConfig config = vuro::PlatformConfig::Read(journal);
  EXPECT_TRUE(journal.Lines("platform").empty()) << journal.Lines("platform").front();
  EXPECT_EQ(config.capture.kind, vuro::CaptureSourceKind::kScenegen);
  EXPECT_EQ(config.capture.path, "scene");
  EXPECT_EQ(config.capture.width, 320);
  EXPECT_EQ(config.capture.pacing, vuro::CapturePacing::kSource);
  EXPECT_TRUE(config.capture.loop);
  EXPECT_EQ(config.capture.startNs, 1714550400000LL * 1000000LL);
  EXPECT_TRUE(config.frameClock);
  EXPECT_TRUE(config.privateBus);
  EXPECT_TRUE(config.ptz);
  EXPECT_FALSE(config.eventInitFails);
  EXPECT_TRUE(config.controlFifo);
  EXPECT_EQ(config.videoPort, 8088);
  EXPECT_EQ(config.capture.skippedLines.size(), 0u);
}

// A '#' after blank space starts a comment; one inside a value stays; a line that is only a comment is skipped.
TEST(PlatformFileTest, CommentsAfterValuesAndHashesInsideThem) {
  TempRoot root;
  WritePlatformFile(root,
                    "  # a comment line\n"
                    "capture.path = scene#2\t# the second take\n"
                    "capture.source = jpeg# not a comment, so a bad value\n"
                    "eth0.mac = 02:00:00:00:00:09 #\n"
                    "clock = frame#\n");
  vuro::PlatformJournal journal(false);
  const vuro::PlatformConfig config = vuro::PlatformConfig::Read(journal);
  EXPECT_EQ(config.capture.path, "scene#2");
  EXPECT_EQ(config.capture.kind, vuro::CaptureSourceKind::kNone);
  EXPECT_EQ(config.mac[5], 9);
  EXPECT_FALSE(config.frameClock);
  EXPECT_EQ(journal.Lines("platform").size(), 2u);
}

// Each file below leaves the capture unable to open; the refusal in the capture's records names the file and the
// line that caused it.
TEST(PlatformFileTest, ARefusedOpenNamesThePlatformFileLineThatCausedIt) {
  const struct Case {
    const char* file;
    const char* line;  // "<n>" as the refusal names it, after the file's name
    const char* says;
  } cases[] = {
      {"clock = real\ncapture.source = scengen   # misspelt\ncapture.path = scene\n", "2",
       "bad value \"scengen\" for capture.source"},
      {"capture.source scenegen\ncapture.path = scene\n", "1", "not a \"name = value\" line"},
      {"capture.source = none\n", "1", "(capture.source from "},
      {"capture.source = scenegen\n\ncapture.path = nowhere\n", "3", "holds no frames (capture.path from "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempRoot root;
    vuro_test::WriteScene(root, 3, 16, 8);
    WritePlatformFile(root, c.file);
    vuro::PlatformJournal readErrors(false);
    vuro::PlatformConfig config = vuro::PlatformConfig::Read(readErrors);
    config.controlFifo = false;
    StartedPlatform platform(config);
    ASSERT_TRUE(platform.Started());
    EXPECT_EQ(capture_open_stream("video/x-raw-yuv", "resolution=16x8&sdk_format=UYVY"), nullptr);
    const std::string where = root("/etc/vuro/platform.conf") + ":" + c.line;
    const std::vector<std::string> lines = platform->Journal().Lines("capture");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("open refused: "), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(where), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(c.says), std::string::npos) << lines.back();
  }
}

}  // namespace
