// The device's clocks on the simulated camera's real clock (`make demo PACE=1`): a null frame makes the program
// close and reopen its capture stream, and a stop closes it for good; neither may take the device's time back.
// Each log line carries the device's wall time and its uptime in seconds (the monotonic clock: the demo layout has
// no process table under its root, so the process counts as started at the clock's zero). Its local times follow
// the zone a client sets (ReqLocalTime, SetLocalTime, gettimezone, the log's local column).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../http/HttpTestSupport.h"
#include "AppProcess.h"
#include "core/TimeSettings.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "http/HttpReplies.h"
#include "messaging/VnxDateTime.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::Program;
using app_test::ReadAll;
using app_test::WaitUntil;

using app_test::kDeviceName;
constexpr int kNullFrame = 50;                     // 10 s after the first open at the scene's 5 frames a second

int64_t HostWallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t HostMonotonicSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

// One record of the application's log: its UTC time in ms and its uptime in seconds.
struct LogLine {
  int64_t utcMs = 0;
  int64_t uptime = 0;
  std::string text;
};

// "YYYY/MM/DD hh:mm:ss.mmm;<local>;<uptime>;...": the records of the log files, in file order.
std::vector<LogLine> ParseLog(const std::string& log) {
  std::vector<LogLine> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    struct tm fields = {};
    int ms = 0;
    if (std::sscanf(line.c_str(), "%d/%d/%d %d:%d:%d.%d;", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                    &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &ms) != 7) {
      continue;  // the header of a file
    }
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    const size_t first = line.find(';');
    const size_t second = line.find(';', first + 1);
    if (second == std::string::npos) continue;
    LogLine parsed;
    parsed.utcMs = static_cast<int64_t>(timegm(&fields)) * 1000 + ms;
    parsed.uptime = std::atoll(line.c_str() + second + 1);
    parsed.text = line;
    lines.push_back(parsed);
  }
  return lines;
}

class DeviceClockEndToEnd : public app_test::DemoRootTest {
 protected:
  // The demo's layout on the real clock at the scene's own pace.
  void LayOutRealClock() {
    ASSERT_EQ(0, app_test::RunToEnd({"/bin/bash", std::string(CURBWARDEN_SOURCE_DIR) + "/scripts/demo-root.sh", root_,
                                     CURBWARDEN_SCENEGEN,
                                     std::string(CURBWARDEN_SOURCE_DIR) + "/tests/fixtures/scenes/demo_stop.scene",
                                     std::to_string(port_), "source", "real", "0"},
                                    app_test::kSceneCache, base_ + "/layout.out"))
        << ReadAll(base_ + "/layout.out");
    ASSERT_NE(ReadAll(root_ + "/etc/vuro/platform.conf").find("clock          = real"), std::string::npos);
  }

  std::string CaptureRecords() { return ReadAll(root_ + "/var/log/vuro/capture.log"); }

  // The device's UTC time in ms, asked over XML-over-TCP; -1 without a usable answer.
  static int64_t DeviceUtcMs(VnxClient* client) {
    if (!client->Send("<VNX source=\"clock\" dest=\"" + kDeviceName + "\"><ReqTime /></VNX>")) return -1;
    std::unique_ptr<IXML_Node> message = app_test::AwaitVnxMessage(
        *client,
        [](IXML_Node* m) { return m->GetNbChilds() > 0 && std::string("Time") == m->GetChild(0)->GetNameRef(); }, 20);
    SystemDateTime when;
    if (!message || !ParseVnxDateTime(message->GetChild(0)->GetAttributeStringRef("value"), &when)) return -1;
    return VnxDateTimeToEpochMs(when, false);
  }
};

TEST_F(DeviceClockEndToEnd, ANullFrameAndTheStopLeaveTheDeviceClocksOnTheHosts) {
  LayOutRealClock();
  const int64_t startUptime = HostMonotonicSeconds();
  Program program(root_);
  ASSERT_TRUE(Control("capture null-frame " + std::to_string(kNullFrame))) << program.Output();
  VnxClient client;
  ASSERT_TRUE(WaitUntil(60, [&] { return client.Connect("127.0.0.1", port_) || !program.Running(); }));
  ASSERT_TRUE(program.Running()) << program.Output();

  // The null frame closes the stream the program had open for ten seconds, and the program opens it again.
  const std::string nullRecord = "scripted null frame at " + std::to_string(kNullFrame);
  ASSERT_TRUE(WaitUntil(60, [&] {
    const std::string records = CaptureRecords();
    const size_t at = records.find(nullRecord);
    return at != std::string::npos && records.find("open ", at) != std::string::npos;
  })) << CaptureRecords();
  const int64_t wallBefore = HostWallMs();
  const int64_t device = DeviceUtcMs(&client);
  const int64_t wallAfter = HostWallMs();
  ASSERT_GT(device, 0);
  EXPECT_GE(device, wallBefore - 1000) << "the device's time fell back by " << wallBefore - device << " ms";
  EXPECT_LE(device, wallAfter + 1000);
  // The reopened stream stays open a few seconds, so that a stop taking its time back would show.
  ASSERT_TRUE(WaitUntil(30, [&] { return DeviceUtcMs(&client) >= device + 3000; }));

  const int64_t stopWallMs = HostWallMs();
  const int64_t stopUptime = HostMonotonicSeconds();
  program.Signal(SIGTERM);
  ASSERT_EQ(0, program.WaitExit(60)) << program.Output();
  const int64_t endWallMs = HostWallMs();
  const int64_t endUptime = HostMonotonicSeconds();

  const std::vector<LogLine> lines = ParseLog(LogText());
  ASSERT_FALSE(lines.empty());
  // Records are stamped on their callers' threads and written in queue order: a second's difference is a race
  // between two callers, a step back of more is the clock.
  int64_t highest = 0;
  for (const LogLine& line : lines) {
    EXPECT_GE(line.uptime, highest - 1) << line.text;
    highest = std::max(highest, line.uptime);
  }
  const LogLine& last = lines.back();
  ASSERT_NE(last.text.find("End of Application"), std::string::npos) << last.text;
  EXPECT_GE(last.utcMs, stopWallMs - 1000) << last.text;
  EXPECT_LE(last.utcMs, endWallMs + 1000) << last.text;
  // UpTime counts from the process start, which the kernel gives.
  EXPECT_GE(last.uptime, stopUptime - startUptime - 1) << last.text;
  EXPECT_LE(last.uptime, endUptime - startUptime + 1) << last.text;
}

}  // namespace

namespace {

// The program on the demo layout (its clock following the frames, at 4x): local times follow the zone a client
// sets, whatever zone the program's process runs in (make test runs this under a zone of its own).
class LocalTimeEndToEnd : public app_test::DemoProgramTest {
 protected:
  // The first message answering with that element, after sending the commands in one message.
  std::unique_ptr<IXML_Node> Ask(const std::string& commands, const std::string& answer) {
    if (!client_.Send("<VNX source=\"zone\" dest=\"" + kDeviceName + "\">" + commands + "</VNX>")) return nullptr;
    return app_test::AwaitVnxMessage(
        client_, [&](IXML_Node* m) { return m->GetNbChilds() > 0 && answer == m->GetChild(0)->GetNameRef(); }, 30);
  }
  // The "value" of the answer, as milliseconds of its fields read as UTC; -1 without one.
  int64_t AskMs(const std::string& commands, const std::string& answer) {
    std::unique_ptr<IXML_Node> message = Ask(commands, answer);
    SystemDateTime when;
    if (!message || !ParseVnxDateTime(message->GetChild(0)->GetAttributeStringRef("value"), &when)) return -1;
    return VnxDateTimeToEpochMs(when, false);
  }

  VnxClient client_;
};

// A date no calendar has is refused by XML-over-TCP and HTTP alike, and the device's clock stays where it was: before,
// 29 February of a common year was taken as 1 March and set. Each protocol's control, a real date, does set it. The
// refusal's log line names its source file as it lies in the tree, as every line does.
TEST_F(LocalTimeEndToEnd, ImpossibleDatesAreRefusedAndLeaveTheClock) {
  StartOnDemo();
  ASSERT_TRUE(WaitUntil(60, [&] { return client_.Connect("127.0.0.1", port_) || !program_->Running(); }));
  ASSERT_TRUE(program_->Running()) << program_->Output();
  const int64_t june15 = 1907755200000LL;  // 2030-06-15 12:00:00 UTC
  const int64_t june16 = june15 + 86400000LL;
  const int64_t hour = 3600000LL;
  // Within an hour after the time set: the demo's clock runs at the frames' pace, four times the host's.
  auto near = [&](int64_t ms, int64_t set) { return ms >= set && ms < set + hour; };

  ASSERT_TRUE(Ask("<SetTime value=\"2030/06/15 12:00:00.000\" />", "Time")) << program_->Output();
  ASSERT_TRUE(near(AskMs("<ReqTime />", "Time"), june15));
  EXPECT_TRUE(near(AskMs("<SetTime value=\"2030/02/29 12:00:00.000\" />", "Time"), june15));
  EXPECT_TRUE(near(AskMs("<SetLocalTime value=\"2031/02/29 12:00:00.000\" />", "LocalTime"), june15));
  ASSERT_TRUE(client_.Send("<VNX source=\"zone\" dest=\"" + kDeviceName +
                           "\"><Time value=\"2033/02/29 12:00:00.000\" /></VNX>"));
  EXPECT_TRUE(near(AskMs("<ReqTime />", "Time"), june15));
  for (const char* query : {"Date=2030-02-29&Time=12:00:00", "Date=2030-06-15&Time=24:00:00",
                            "Date=2100-01-01&Time=00:00:00"}) {
    EXPECT_EQ(Exchange(httpPort_, std::string("GET /setutctime?") + query + " HTTP/1.0\r\n\r\n"), ReplyNok) << query;
  }
  EXPECT_TRUE(near(AskMs("<ReqTime />", "Time"), june15));
  EXPECT_EQ(Exchange(httpPort_, "GET /setutctime?Date=2030-06-16&Time=12:00:00 HTTP/1.0\r\n\r\n"), ReplyOk);
  EXPECT_TRUE(near(AskMs("<ReqTime />", "Time"), june16));

  // Each refusal is in the log; the source column of every record is a path inside the tree.
  std::string log;
  ASSERT_TRUE(WaitUntil(30, [&] {
    log = LogText();
    return log.find("Time refused - value:[2033/02/29 12:00:00.000]") != std::string::npos;
  })) << log;
  for (const char* refusal : {"SetTime refused - Time:[2030/02/29 12:00:00.000]",
                              "SetLocalTime refused - Time:[2031/02/29 12:00:00.000]"}) {
    EXPECT_NE(log.find(refusal), std::string::npos) << refusal;
  }
  size_t records = 0;
  for (const LogLine& line : ParseLog(log)) {
    std::vector<std::string> fields;
    std::istringstream columns(line.text);
    for (std::string field; fields.size() < 4 && std::getline(columns, field, ';');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 4u) << line.text;
    const std::string& source = fields[3];
    EXPECT_TRUE(source.empty() || (source[0] != '/' && source.compare(0, 3, "../") != 0 &&
                                   source.find(CURBWARDEN_SOURCE_DIR) == std::string::npos))
        << line.text;
    if (line.text.find("SetTime refused - Time:[2030/02/29") != std::string::npos) {
      EXPECT_EQ(source, "src/messaging/DeviceCommandProcessor.cpp") << line.text;
    }
    ++records;
  }
  EXPECT_GT(records, 10u);
}

TEST_F(LocalTimeEndToEnd, ReqLocalTimeAndSetLocalTimeFollowTheZoneAClientSets) {
  StartOnDemo();
  ASSERT_TRUE(WaitUntil(60, [&] { return client_.Connect("127.0.0.1", port_) || !program_->Running(); }));
  ASSERT_TRUE(program_->Running()) << program_->Output();
  struct Case {
    const char* zone;  // "": the zone the device starts with, "UTC-00:00"
    int minutes;       // east of UTC
  };
  for (const Case& c : {Case{"", 0}, Case{"CET-1", 60}, Case{"IndiaStandardTime-5:30", 330},
                        Case{"HawaiianStandardTime10", -600}}) {
    SCOPED_TRACE(*c.zone ? c.zone : "the first zone");
    const std::string zone = *c.zone ? c.zone : "UTC-00:00";
    if (*c.zone) {
      ASSERT_TRUE(client_.Send("<VNX source=\"zone\" dest=\"" + kDeviceName + "\"><SetTimeZone value=\"" + zone +
                               "\" /></VNX>"));
    }
    std::unique_ptr<IXML_Node> echoed = Ask("<ReqTimeZone />", "TimeZone");
    ASSERT_TRUE(echoed) << program_->Output();
    EXPECT_STREQ(echoed->GetChild(0)->GetAttributeStringRef("value"), zone.c_str());
    // The local time lies between two UTC readings taken around it, shifted by the zone's offset.
    const int64_t before = AskMs("<ReqTime />", "Time");
    const int64_t local = AskMs("<ReqLocalTime />", "LocalTime");
    const int64_t after = AskMs("<ReqTime />", "Time");
    ASSERT_GT(before, 0);
    ASSERT_GT(local, 0);
    EXPECT_GE(local - c.minutes * 60000LL, before);
    EXPECT_LE(local - c.minutes * 60000LL, after);
    // HTTP's answer follows the same zone.
    EXPECT_NE(Exchange(httpPort_, "GET /gettimezone HTTP/1.0\r\n\r\n")
                  .find("<STOffsetMn>" + std::to_string(c.minutes) + "</STOffsetMn>"),
              std::string::npos);
  }

  // 12:00 local under "CET-1" is 11:00 UTC: the clock reads that, and less than an hour later (an hour more, at
  // 12:00 UTC or after, is the fault of a local time read in another zone).
  ASSERT_TRUE(client_.Send("<VNX source=\"zone\" dest=\"" + kDeviceName + "\"><SetTimeZone value=\"CET-1\" /></VNX>"));
  std::unique_ptr<IXML_Node> set = Ask("<SetLocalTime value=\"2030/01/01 12:00:00.000\" />", "LocalTime");
  ASSERT_TRUE(set) << program_->Output();
  const int64_t utc = AskMs("<ReqTime />", "Time");
  const int64_t elevenUtc = 1893495600000LL;  // 2030-01-01 11:00:00 UTC
  EXPECT_GE(utc, elevenUtc);
  EXPECT_LT(utc, elevenUtc + 3600000LL);

  // The log's records from then on carry the local time an hour after their UTC time.
  std::string log;
  ASSERT_TRUE(WaitUntil(30, [&] {
    log = LogText();
    return log.find("Update Time and Date Settings - 2030/01/01 11:00:00") != std::string::npos;
  })) << log;
  const size_t at = log.find("Update Time and Date Settings - 2030/01/01 11:00:00");
  const size_t line = log.rfind('\n', at) + 1;
  SystemDateTime utcColumn, localColumn;
  ASSERT_TRUE(ParseVnxDateTime(log.substr(line, 23).c_str(), &utcColumn));
  ASSERT_TRUE(ParseVnxDateTime(log.substr(line + 24, 23).c_str(), &localColumn));
  EXPECT_EQ(VnxDateTimeToEpochMs(localColumn, false) - VnxDateTimeToEpochMs(utcColumn, false), 3600000LL)
      << log.substr(line, 80);
}


// Zone texts a client sends are rules or names of the camera's zone database, never paths: "SetTimeZone" with one of
// the program's own pipes, a FIFO, a device or a file elsewhere is done at once and opens nothing the client named,
// while another client's "ReqState" and HTTP "gettimezone" are answered as fast as after an ordinary zone (the
// control, timed in the same run); the device's table of zones and the database's names keep their offsets.
TEST_F(LocalTimeEndToEnd, AZoneTextNamesNoFileAndHoldsNoOtherClient) {
  StartOnDemo();
  VnxClient other;
  ASSERT_TRUE(WaitUntil(60, [&] {
    return (client_.Connect("127.0.0.1", port_) && other.Connect("127.0.0.1", port_)) || !program_->Running();
  }));
  ASSERT_TRUE(program_->Running()) << program_->Output();

  // The setter's zone set (its echo answered), then the other client's state and HTTP's offset: the time all took.
  auto setAndAsk = [&](const std::string& text, int* offset) -> int64_t {
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<IXML_Node> echoed =
        Ask("<SetTimeZone value=\"" + text + "\" /><ReqTimeZone />", "TimeZone");
    if (!echoed) return -1;
    if (!other.Send("<VNX source=\"other\" dest=\"" + kDeviceName + "\"><ReqState /></VNX>")) return -1;
    if (!app_test::AwaitVnxMessage(
            other, [](IXML_Node* m) { return m->GetNbChilds() > 0 && std::string("State") == m->GetChild(0)->GetNameRef(); },
            30)) {
      return -1;
    }
    const std::string reply = Exchange(httpPort_, "GET /gettimezone HTTP/1.0\r\n\r\n");
    const size_t at = reply.find("<STOffsetMn>");
    if (at == std::string::npos) return -1;
    *offset = std::atoi(reply.c_str() + at + 12);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };

  // What a client may name: every pipe the program holds, a FIFO, a device, files outside the database, and a file
  // of this test shaped as a zone file (opened, it would give its zone 7 hours west).
  std::vector<std::string> texts;
  const std::string fds = "/proc/" + std::to_string(program_->Pid()) + "/fd/";
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(fds.c_str()), closedir);
  while (struct dirent* entry = listing ? readdir(listing.get()) : nullptr) {
    char target[64] = {};
    if (readlink((fds + entry->d_name).c_str(), target, sizeof target - 1) > 0 &&
        std::strncmp(target, "pipe:", 5) == 0) {
      texts.push_back(std::string("/proc/self/fd/") + entry->d_name);
    }
  }
  ASSERT_FALSE(texts.empty());
  const std::string fifo = base_ + "/zone.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string shaped = base_ + "/zone.file";
  {
    std::ofstream out(shaped, std::ios::binary);
    out << "TZif2" << std::string(40, '\0') << "\nXXX7\n";
  }
  for (const std::string& text :
       {fifo, ":" + fifo, std::string("/dev/zero"), std::string("/etc/passwd"), std::string("../../etc/passwd"),
        shaped, std::string("../../../../..") + shaped}) {
    texts.push_back(text);
  }

  // The device's local time lies between two UTC readings taken around it, shifted by minutes.
  auto localTimeIsAt = [&](int minutes) {
    const int64_t before = AskMs("<ReqTime />", "Time");
    const int64_t local = AskMs("<ReqLocalTime />", "LocalTime");
    const int64_t after = AskMs("<ReqTime />", "Time");
    ASSERT_GT(before, 0);
    EXPECT_GE(local - minutes * 60000LL, before);
    EXPECT_LE(local - minutes * 60000LL, after);
  };

  int offset = -1;
  const int64_t control = setAndAsk("UTC-00:00", &offset);
  ASSERT_GE(control, 0) << program_->Output();
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    offset = -1;
    const int64_t took = setAndAsk(text, &offset);
    ASSERT_GE(took, 0) << "no answer" << program_->Output();
    EXPECT_LT(took, 2 * control + 1000) << "the control took " << control << " ms";
    // No zone: local times are UTC ("gettimezone" reads such a text's first digits, as for any text naming none).
    localTimeIsAt(0);
    // No reader holds the FIFO: the program never opened it (an open for reading would be waiting in it still).
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(writer, -1);
    EXPECT_EQ(errno, ENXIO);
    if (writer >= 0) close(writer);
    ASSERT_TRUE(program_->Running()) << program_->Output();
  }

  // Every zone of the device's table, as a client sends it (angle brackets escaped), and names of the database.
  struct Zone {
    std::string text;
    int minutes;
  };
  std::vector<Zone> zones;
  TimeSettings table;
  for (int minutes = -720; minutes <= 840; minutes += 15) {
    if (const char* row = table.FindZoneName(minutes)) zones.push_back(Zone{row, minutes});
  }
  ASSERT_EQ(zones.size(), 34u);
  if (access("/usr/share/zoneinfo/Asia/Kolkata", R_OK) == 0) {
    for (const Zone& zone : {Zone{"Asia/Kolkata", 330}, Zone{":Asia/Kathmandu", 345}, Zone{"Australia/Eucla", 525},
                             Zone{"America/Argentina/Buenos_Aires", -180}, Zone{"Etc/GMT+5", -300}}) {
      zones.push_back(zone);
    }
  }
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.text);
    ASSERT_GE(setAndAsk(zone.text, &offset), 0) << program_->Output();
    EXPECT_EQ(offset, zone.minutes);
    localTimeIsAt(zone.minutes);
  }

  // Nothing a client named holds a thread: the stop after them all ends within its bound.
  const auto signalled = std::chrono::steady_clock::now();
  program_->Signal(SIGTERM);
  EXPECT_EQ(0, program_->WaitExit(60)) << program_->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10));
}

}  // namespace
