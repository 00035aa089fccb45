// File, log and incident list commands: exact downloads and lists, log names that are not listed regular files
// refused, one bug-report build reused for a while (manual clock), incident images only when asked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "HttpTestSupport.h"
#include "TempRoot.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "http/HttpReplies.h"

namespace {

std::string TextReply(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nContent-type: text/plain\r\n\r\n" +
         body;
}

std::string Download(const std::string& data, const std::string& name = std::string()) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nContent-Length: " +
         std::to_string(data.size()) + "\r\n" +
         (name.empty() ? "" : "Content-Disposition: attachment; filename=\"" + name + "\"\r\n") + "\r\n" + data;
}

class HttpFileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.Path().empty());
    SetUpPackageDirs("curbwarden", "00408CABCDEF");
    port_ = runner_.Port();
    device_.logDirectory = root_.Path() + "/logs";
    mkdir(device_.logDirectory.c_str(), 0755);
  }
  std::string Get(const std::string& path) { return Exchange(port_, "GET /" + path + " HTTP/1.0\r\n\r\n"); }
  void Write(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

  TempRoot root_;
  ManualTimeSource clock_;
  ScopedClock scoped_{&clock_};
  FakeHttpDevice device_;
  ServiceRunner runner_{&device_};
  int port_ = 0;
};

TEST_F(HttpFileCommands, FileListPassesTheFilterWithoutQuotes) {
  const std::pair<const char*, const char*> cases[] = {
      {"getfilelist", ""}, {"getfilelist?filetype=%22LOG%22", "LOG"}, {"getfilelist?filetype=LOG;;MASK", "LOG;;MASK"},
      {"getfilelist?filetype=ALL", "ALL"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Get(c.first), TextReply(std::string("<FileList filetype=\"") + c.second + "\" />")) << c.first;
  }
}

TEST_F(HttpFileCommands, LogFilesAreListedAndOnlyListedRegularFilesAreServed) {
  Write(device_.logDirectory + "/log_1.csv", "a;b;c\n");
  Write(device_.logDirectory + "/unlisted.csv", "secret");
  Write(root_.Path() + "/x", "outside");
  mkdir((device_.logDirectory + "/folder").c_str(), 0755);
  LogFileInfo file;
  file.name = "log_1.csv";
  file.start = "2024-01-31T08:00:00.000Z";
  file.size = 0.5f;
  LogFileInfo folder;
  folder.name = "folder";
  device_.logFiles = {file, folder};

  EXPECT_EQ(Get("getlogfilelist"),
            TextReply("<LogFileList><List><LogFile><FileName>log_1.csv</FileName><StartDateTimeUtc>"
                      "2024-01-31T08:00:00.000Z</StartDateTimeUtc><StopDateTimeUtc /><SizeMB>0.500</SizeMB></LogFile>"
                      "<LogFile><FileName>folder</FileName><StartDateTimeUtc /><StopDateTimeUtc /><SizeMB>0.000"
                      "</SizeMB></LogFile></List></LogFileList>"));
  EXPECT_EQ(Get("getlogfile?FileName=log_1.csv"), Download("a;b;c\n"));
  for (const char* refused : {"getlogfile", "getlogfile?FileName=folder", "getlogfile?FileName=../x",
                              "getlogfile?FileName=unlisted.csv", "getlogfile?FileName=.."}) {
    EXPECT_EQ(Get(refused), ReplyNok) << refused;
  }
}

TEST_F(HttpFileCommands, LegalNoticeIsTheFileText) {
  EXPECT_EQ(Get("getlegalnotice"), ReplyNok);
  std::string target = std::string(GetPackageDir()) + "/html";
  mkdir(target.c_str(), 0755);
  struct stat info;
  ASSERT_EQ(lstat(GetLegalNoticePath(), &info), 0);
  char link[512] = {};
  ASSERT_GT(readlink(GetLegalNoticePath(), link, sizeof(link) - 1), 0);
  Write(link, "Notice text\n");
  EXPECT_EQ(Get("getlegalnotice"), TextReply("Notice text\n"));
}

TEST_F(HttpFileCommands, BugReportIsBuiltOnceAndReusedForAWhile) {
  device_.bugReport = root_.Path() + "/00408CABCDEF_20240131080000000.tar.gz";
  Write(device_.bugReport, "archive");
  const std::string expected = Download("archive", "00408CABCDEF_20240131080000000.tar.gz");
  EXPECT_EQ(Get("dbggetbugreport"), expected);
  EXPECT_EQ(Get("dbggetbugreport"), expected);
  EXPECT_EQ(device_.Calls(), std::vector<std::string>({"bugreport"}));
  clock_.AdvanceMs(5 * 60 * 1000);
  EXPECT_EQ(Get("dbggetbugreport"), expected);
  EXPECT_EQ(device_.Calls(), std::vector<std::string>({"bugreport", "bugreport"}));
  clock_.AdvanceMs(5 * 60 * 1000);
  device_.bugReport.clear();
  EXPECT_EQ(Get("dbggetbugreport"), ReplyNok);
}

TEST_F(HttpFileCommands, IncidentListsKeepImagesOnlyWhenAsked) {
  const std::string withImage = TextReply("<IncidentList><List><Incident Base64JPEGImage=\"SU1H\" /></List></IncidentList>");
  const std::string without = TextReply("<IncidentList><List><Incident /></List></IncidentList>");
  const std::pair<const char*, const std::string*> cases[] = {
      {"getincidentlist?includeimage=1", &withImage}, {"getincidentlist?includeimage=TRUE", &withImage},
      {"getincidentlist?includeimage=0", &without},   {"getincidentlist?includeimage=yes", &without},
      {"getincidentlist", &without},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.first), *c.second) << c.first;
  EXPECT_EQ(Get("getstartedincidentlist"),
            TextReply("<StartedIncidentList><List><Incident>started</Incident></List></StartedIncidentList>"));
}

}  // namespace
