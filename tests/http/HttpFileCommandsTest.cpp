// File, log and incident list commands: exact downloads and lists, log names that are not listed regular files
// refused, one bug-report build reused for a while (manual clock), incident images only when asked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// Names a client sends to the three download commands (a log file, a measure file, an individual measure file's
// export): a FIFO, a device or a link out of the folder in its place, one of this process's pipes, a path, the
// folder's parent and a name past the longest are each answered "NOK" at once, nothing waiting in an open; a
// regular file, or a link to one beside it, is still served.
TEST_F(HttpFileCommands, DownloadsServeOnlyRegularFilesOfTheirFolder) {
  const std::string measures = GetMeasuresDir();
  ASSERT_EQ(system(("mkdir -p " + std::string(GetTempDir())).c_str()), 0);  // where an export is written
  const std::string outside = root_.Path() + "/outside";
  Write(outside, "secret");
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Each kind of entry under one name in the log folder and as the individual measures of one day.
  const char* const kIndividual = "individualmeasurement.utc";
  auto place = [&](const std::string& name, const std::string& day, const std::function<int(const std::string&)>& make) {
    LogFileInfo listed;
    listed.name = name;
    device_.logFiles.push_back(listed);
    ASSERT_EQ(make(device_.logDirectory + "/" + name), 0) << name;
    ASSERT_EQ(system(("mkdir -p " + measures + "/" + day).c_str()), 0);
    ASSERT_EQ(make(measures + "/" + day + "/" + kIndividual), 0) << day;
  };
  place("fifo.csv", "20240101", [](const std::string& path) { return mkfifo(path.c_str(), 0600); });
  place("zero.csv", "20240102", [](const std::string& path) { return symlink("/dev/zero", path.c_str()); });
  place("out.csv", "20240103", [&](const std::string& path) { return symlink(outside.c_str(), path.c_str()); });
  place("pipe.csv", "20240104", [&](const std::string& path) {
    return symlink(("/proc/self/fd/" + std::to_string(ends[0])).c_str(), path.c_str());
  });
  place("kept.csv", "20240105", [&](const std::string& path) {
    Write(path, "");
    return 0;
  });
  place("beside.csv", "20240106", [&](const std::string& path) {
    return symlink(path.find("/logs/") != std::string::npos ? "kept.csv" : "../20240105/individualmeasurement.utc",
                   path.c_str());
  });
  for (const std::string& name : {std::string("/proc/self/fd/") + std::to_string(ends[0]), outside,
                                  std::string("../outside"), std::string(256, 'l')}) {
    LogFileInfo listed;
    listed.name = name;
    device_.logFiles.push_back(listed);
  }

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"getlogfile?FileName=fifo.csv", ReplyNok},
      {"getlogfile?FileName=zero.csv", ReplyNok},
      {"getlogfile?FileName=out.csv", ReplyNok},
      {"getlogfile?FileName=pipe.csv", ReplyNok},
      {"getlogfile?FileName=/proc/self/fd/" + std::to_string(ends[0]), ReplyNok},
      {"getlogfile?FileName=" + outside, ReplyNok},
      {"getlogfile?FileName=../outside", ReplyNok},
      {"getlogfile?FileName=" + std::string(256, 'l'), ReplyNok},
      {"getlogfile?FileName=kept.csv", Download("")},
      {"getlogfile?FileName=beside.csv", Download("")},
      {"getmeasurefile?FileName=individualmeasurement.utc&Date=20240101", ReplyNok},
      {"getmeasurefile?FileName=individualmeasurement.utc&Date=20240102", ReplyNok},
      {"getmeasurefile?FileName=individualmeasurement.utc&Date=20240103", ReplyNok},
      {"getmeasurefile?FileName=individualmeasurement.utc&Date=20240104", ReplyNok},
      {"getmeasurefile?FileName=individualmeasurement.utc&Date=20240105", Download("")},
      {"getmeasurefile?FileName=individualmeasurement.utc&Date=20240106", ReplyNok},
      {"getindividualmeasurefile?FileName=individualmeasurement.utc&Date=20240101", ReplyNok},
      {"getindividualmeasurefile?FileName=individualmeasurement.utc&Date=20240102", ReplyNok},
      {"getindividualmeasurefile?FileName=individualmeasurement.utc&Date=20240103", ReplyNok},
      {"getindividualmeasurefile?FileName=individualmeasurement.utc&Date=20240104", ReplyNok},
      {"getindividualmeasurefile?FileName=individualmeasurement.utc&Date=20240106", ReplyNok},
  };
  for (const auto& c : cases) EXPECT_EQ(Get(c.first), c.second) << c.first;
  // A link to a file of another day leads out of its day folder; the exported header shows a file was read.
  EXPECT_NE(Get("getindividualmeasurefile?FileName=individualmeasurement.utc&Date=20240105").find("EntityId;"),
            std::string::npos);
  close(ends[0]);
  close(ends[1]);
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
