// The built program on the demo layout, reached over HTTP on 127.0.0.1 at a kernel-chosen port: recorded clips
// followed through the simulated platform's recording events (the incident clip's link in the clips folder),
// the bound on subscriptions and their send threads, and the replies of device control and measure commands.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../http/HttpReceiver.h"
#include "AppProcess.h"
#include "ProgramProbe.h"
#include "core/Incident.h"
#include "core/IncidentManager.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

using app_test::Flooder;
using app_test::Program;
using app_test::ReadAll;
using app_test::WaitUntil;

const char kPackage[] = "/usr/local/packages/curbwarden";
const char kClips[] = "/var/spool/storage/SD_DISK/area/day/rec1/clips";
const std::string kIncidents = std::string(kPackage) + "/Workdir/Incidents";
const char kUserAlarmRefused[] = "NOK \"too many incidents of this client wait to be written\"";
using Clock = std::chrono::steady_clock;
// Incidents left open in the store at the start of the flood test, and the size of each one's image.
constexpr int kLeftOpen = 100;
constexpr size_t kLeftOpenImageBytes = 512 << 10;

// One HTTP/1.0 exchange with the program; the whole reply ("" when nobody answered within 10 s).
std::string Exchange(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return reply;
}

std::string BodyOf(const std::string& reply) {
  size_t blank = reply.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : reply.substr(blank + 4);
}

void MakePath(const std::string& path) {
  for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) mkdir(path.substr(0, at).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

class ApplicationClipsAndSubscribers : public app_test::DemoProgramTest {
 protected:
  // Starts the program and reads its process id from the HTTP service's start record.
  void Start(const std::string& clock = "frame") {
    StartOnDemo(clock);
    if (HasFatalFailure()) return;
    const std::string marker = "Starting HTTP service with PID=";
    const std::string log = LogText();
    const size_t at = log.find(marker);
    ASSERT_NE(std::string::npos, at) << program_->Output();
    pid_ = std::atoi(log.c_str() + at + marker.size());
    ASSERT_GT(pid_, 0) << log.substr(at, 120);
  }
  std::string Get(const std::string& path) { return Exchange(httpPort_, "GET /" + path + " HTTP/1.0\r\n\r\n"); }
  std::string Post(const std::string& path, const std::string& body) {
    return Exchange(httpPort_, "POST /" + path + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body);
  }
  // A line of the platform's control language, as an operator writes it into the control FIFO.
  void Control(const std::string& line) {
    std::ofstream fifo(root_ + "/var/run/vuro/control");
    ASSERT_TRUE(fifo.good());
    fifo << line << "\n";
  }
  void RecordingEvent() {
    Control("event topic0@tnsvuro=Storage topic1@tnsvuro=Recording recording:bool=true");
  }
  // A user alarm begins while nothing records; then the platform records its clip (kClips, 20260312_080000.mkv)
  // and says so.
  void UserAlarmRecorded() {
    ASSERT_EQ(BodyOf(Get("startuser")), "OK");
    ASSERT_TRUE(WaitUntil(60, [&] { return BodyOf(Get("getstartedincidentlist")).find("User") != std::string::npos; }))
        << BodyOf(Get("getstartedincidentlist"));
    const std::string folder = root_ + kClips;
    MakePath(folder);
    std::ofstream(folder + "/20260312_080000.mkv", std::ios::binary) << std::string(4096, 'v');
    std::ofstream(folder + "/20260312_080000.xml")
        << "<Recording><Status>Recording</Status><StartTime>2026-03-12T08:00:00.000</StartTime></Recording>";
    RecordingEvent();
  }
  static bool Heard(HttpReceiver& receiver, const std::string& requestLine) {
    for (const std::string& line : receiver.Lines()) {
      if (line == requestLine) return true;
    }
    return false;
  }
  // Ends the program with SIGTERM, expecting its ordinary exit: the seconds from the signal to the exit.
  double StopTime() {
    const Clock::time_point signalled = Clock::now();
    program_->Signal(SIGTERM);
    EXPECT_EQ(0, program_->WaitExit(120)) << program_->Output();
    return std::chrono::duration<double>(Clock::now() - signalled).count();
  }
  // Starts the program again on the same root, its log emptied so that the new start record names the new port.
  void StartAgain() {
    ASSERT_EQ(0, app_test::RunToEnd({"/bin/rm", "-rf", root_ + kPackage + "/Workdir/Logs"}, "", "/dev/null"));
    program_ = std::make_unique<Program>(root_);
    httpPort_ = WaitForHttpPort(*program_);
    ASSERT_GT(httpPort_, 0) << program_->Output();
  }
  // Fills the store with kLeftOpen user incidents whose files have no end (as a power cut leaves them), each with
  // an image of kLeftOpenImageBytes; their file names in *names.
  void LeaveIncidentsOpen(std::vector<std::string>* names) {
    const std::string image(kLeftOpenImageBytes, 'A');
    for (int n = 0; n < kLeftOpen; ++n) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "20000101%09d", n * 1000);
      const std::string begin = std::string("<Incident type=\"USER\" Event=\"begin\" LaneId=\"100\" timestampEvt=\"") +
                                stamp + "\" timestampStart=\"" + stamp + "\" Base64JPEGImage=\"" + image + "\" />";
      std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> event(ImportXMLNode(begin.c_str()), DeleteXMLNode);
      std::unique_ptr<Vexo::Incident> incident(Vexo::Incident::FromEvent(event.get(), -1, -1));
      ASSERT_TRUE(incident);
      std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> record(incident->ToXml(true), DeleteXMLNode);
      names->push_back(IncidentManager::FileNameFor(*incident));
      std::ofstream(root_ + kIncidents + "/" + names->back()) << record->XmlToStringRef();
    }
  }
  // The XML files of the incident folder, sorted (incident files by their start time).
  std::vector<std::string> IncidentFiles() {
    std::vector<std::string> files;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir((root_ + kIncidents).c_str()), closedir);
    while (dirent* entry = folder ? readdir(folder.get()) : nullptr) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    return files;
  }
  int Threads() {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return -1;
  }

  int pid_ = 0;
};

// A user alarm begins while nothing records; the platform then records a clip and says so with its recording
// event. The clip is named after the alarm; when it completes it gets its link in the clips folder, through
// which it is listed, uploaded and, once the platform has removed its file, forgotten.
TEST_F(ApplicationClipsAndSubscribers, AnIncidentClipGetsItsLinkWhenItCompletes) {
  ASSERT_NO_FATAL_FAILURE(Start());
  HttpReceiver receiver;
  ASSERT_EQ(BodyOf(Get("subscription?IPAddress=127.0.0.1&timeout=600&mode=INCIDENT;VIDEOCLIP&Port=" +
                       std::to_string(receiver.Port()))),
            "OK");
  ASSERT_NO_FATAL_FAILURE(UserAlarmRecorded());
  const std::string folder = root_ + kClips;
  const std::string clip = folder + "/20260312_080000.mkv";
  ASSERT_TRUE(WaitUntil(60, [&] { return Heard(receiver, "POST /startincident HTTP/1.1"); }))
      << program_->Output().substr(0, 2000);
  std::string name;
  for (const std::string& request : receiver.Requests()) {
    size_t at = request.find("<SeqName>");
    if (at != std::string::npos) name = request.substr(at + 9, request.find("</SeqName>") - at - 9);
  }
  ASSERT_NE(name.find("_VURO_12032026_080000_USER.mkv"), std::string::npos) << name;
  const std::string link = root_ + kPackage + "/localdata/VideoClips/" + name;
  struct stat info;
  EXPECT_NE(0, lstat(link.c_str(), &info));  // no link while it records

  std::ofstream(folder + "/20260312_080000.xml")
      << "<Recording><Status>Complete</Status><StartTime>2026-03-12T08:00:00.000</StartTime>"
         "<StopTime>2026-03-12T08:00:30.000</StopTime></Recording>";
  RecordingEvent();
  ASSERT_TRUE(WaitUntil(60, [&] { return lstat(link.c_str(), &info) == 0; })) << program_->Output().substr(0, 2000);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  char target[1024] = {0};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(clip, target);
  std::string list = BodyOf(Get("getvideocliplist"));
  EXPECT_NE(list.find("<FileName>" + name + "</FileName>"), std::string::npos) << list;
  EXPECT_NE(list.find("<DurationSec>30</DurationSec>"), std::string::npos) << list;

  // The platform removes the clip: the link has lost its target, goes, and the clip is forgotten.
  unlink(clip.c_str());
  RecordingEvent();
  ASSERT_TRUE(WaitUntil(60, [&] { return lstat(link.c_str(), &info) != 0; }));
  ASSERT_TRUE(WaitUntil(20, [&] {
    for (const std::string& line : receiver.Lines()) {
      if (line.rfind("GET /deletevideoclip?name=", 0) == 0 && line.find(name) != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ(BodyOf(Get("getvideocliplist")).find(name), std::string::npos);
}

// Each subscription has a send thread of its own: the program takes 32 and refuses the rest with "NOK" and a log
// record, so subscriptions cannot multiply its threads.
TEST_F(ApplicationClipsAndSubscribers, SubscriptionsAndTheirThreadsAreBounded) {
  ASSERT_NO_FATAL_FAILURE(Start());
  int taken = 0;
  int refused = 0;
  int full = -1;  // threads once the list is full
  for (int i = 0; i < 40; ++i) {
    std::string body = BodyOf(Get("subscription?IPAddress=127.0.0.1&mode=BACKUP&timeout=600&Port=" +
                                  std::to_string(20000 + i)));
    taken += body == "OK" ? 1 : 0;
    refused += body == "NOK" ? 1 : 0;
    if (i == 31) full = Threads();
  }
  EXPECT_EQ(32, taken);
  EXPECT_EQ(8, refused);
  ASSERT_GT(full, 0);
  std::string list = BodyOf(Get("getsubscriptionlist"));
  EXPECT_EQ(std::string::npos, list.find("<HttpPort>20032</HttpPort>")) << list;
  EXPECT_NE(std::string::npos, list.find("<HttpPort>20031</HttpPort>")) << list;
  // Refused subscriptions leave no thread behind: the 8 of them add fewer than 8 threads (the HTTP server's pool
  // may have grown by a reused worker or two meanwhile).
  EXPECT_TRUE(WaitUntil(30, [&] { return Threads() < full + 8; })) << Threads() << " threads, " << full << " when full";
  EXPECT_TRUE(WaitUntil(30, [&] {
    return LogText().find("IPAddress=127.0.0.1 PortNumber=20032 refused: CurrentSubscribers=32, at most 32") !=
           std::string::npos;
  }));
}

// One client asking for every subscription (receivers that do not listen, the longest time-out a client can write)
// leaves another client's subscription "OK" and its receiver notified of the next incident: the list is shared
// between the clients that ask, and a subscription lives a day at most. However many subscriptions the first asks,
// with a kilobyte of time-out each, it writes no more to the program's console than its share of lines allows
// (before, each printed its time-out there: 200 such requests wrote 200 KB).
TEST_F(ApplicationClipsAndSubscribers, OneClientAskingEverySubscriptionLeavesAnotherItsOwnAndItsNotifications) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto from = [&](const char* host, const std::string& path) {
    return BodyOf(app_test::ExchangeFrom(host, httpPort_, "GET /" + path + " HTTP/1.0\r\n\r\n"));
  };
  const std::string deadPort = std::to_string(FreeProgramPort());
  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(from("127.0.0.2", "subscription?IPAddress=127.0.1." + std::to_string(i + 1) +
                                    "&timeout=2147483647&Port=" + deadPort),
              "OK")
        << i;
  }
  const size_t console = program_->Output().size();
  const std::string longTimeout(1000, '7');
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(from("127.0.0.2", "subscription?IPAddress=127.0.1.1&Port=" + deadPort + "&timeout=" + longTimeout), "OK");
  }

  HttpReceiver receiver;
  EXPECT_EQ(from("127.0.0.1", "subscription?IPAddress=127.0.0.1&timeout=600&mode=INCIDENT&Port=" +
                                  std::to_string(receiver.Port())),
            "OK");
  const std::string list = BodyOf(Get("getsubscriptionlist"));
  size_t subscriptions = 0;
  long longest = 0;
  for (size_t at = list.find("<RemainingSec>"); at != std::string::npos; at = list.find("<RemainingSec>", at + 1)) {
    ++subscriptions;
    longest = std::max(longest, std::atol(list.c_str() + at + 14));
  }
  EXPECT_EQ(subscriptions, 32u) << list;
  EXPECT_LE(longest, 86400);
  EXPECT_NE(list.find("<HttpPort>" + std::to_string(receiver.Port()) + "</HttpPort>"), std::string::npos) << list;
  // The first client's console lines stay within its share: 60 lines a period, each cut to a log line's size.
  EXPECT_LT(program_->Output().size() - console, 64u * 1024u);

  // The next incident: a user alarm, whose notification comes with its clip.
  ASSERT_NO_FATAL_FAILURE(UserAlarmRecorded());
  EXPECT_TRUE(WaitUntil(60, [&] { return Heard(receiver, "POST /startincident HTTP/1.1"); }))
      << program_->Output().substr(0, 2000);
}

// A tuning change answered before a mask change is sent reaches a subscriber of both before the mask's, at a
// receiver that handles its connections side by side: at once, and when both waited for it to listen again. On
// the real clock, the 5 s the device gives an answer are not cut by the demo's faster pace.
TEST_F(ApplicationClipsAndSubscribers, ChangesReachASubscriberInTheOrderTheyWereMade) {
  ASSERT_NO_FATAL_FAILURE(Start("real"));
  HttpReceiver receiver;
  receiver.HandleSideBySide();
  ASSERT_EQ(BodyOf(Get("subscription?IPAddress=127.0.0.1&timeout=600&mode=%22TUNING;MASK%22&Port=" +
                       std::to_string(receiver.Port()))),
            "OK");
  const std::string tuning = BodyOf(Get("gettuning"));
  const std::string mask = BodyOf(Get("getmask"));
  ASSERT_EQ(tuning.rfind("<Tuning", 0), 0u) << tuning;
  const size_t name = mask.find("MaskName=\"");
  ASSERT_NE(name, std::string::npos) << mask;
  const size_t nameEnd = mask.find('"', name + 10);
  for (int round = 1; round <= 2; ++round) {
    const bool refusing = round == 2;
    // The mask of this round is known by its name; the analysis's own mask at its start may come too.
    const std::string marked = "MaskName=\"round" + std::to_string(round) + "\"";
    const size_t before = receiver.Requests().size();
    if (refusing) receiver.StopListening();
    ASSERT_EQ(BodyOf(Post("settuning", tuning)), "OK");
    ASSERT_EQ(BodyOf(Post("setmask", mask.substr(0, name) + marked + mask.substr(nameEnd + 1))), "OK");
    if (refusing) {
      // Both changes made, and the first notification refused, before the receiver listens again.
      ASSERT_TRUE(WaitUntil(30, [&] {
        const std::string status = Get("getstatus");
        const size_t at = status.find("<Name>HttpNotificationError</Name>");
        return at != std::string::npos && status.compare(status.find('>', status.find("<Value", at)) + 1, 1, "1") == 0;
      }));
      ASSERT_TRUE(WaitUntil(30, [&] { return LogText().find("Maskname=[round2]") != std::string::npos; }));
      receiver.Listen();
    }
    std::vector<std::string> paths;  // this round's tuning and mask notifications, in the order received
    ASSERT_TRUE(WaitUntil(30, [&] {
      paths.clear();
      const std::vector<std::string> requests = receiver.Requests();
      for (size_t i = before; i < requests.size(); ++i) {
        const std::string line = requests[i].substr(0, requests[i].find("\r\n"));
        if (line == "POST /tuningupdate HTTP/1.1") paths.push_back("tuningupdate");
        if (line == "POST /maskupdate HTTP/1.1" && requests[i].find(marked) != std::string::npos) {
          paths.push_back("maskupdate");
        }
      }
      return paths.size() >= 2;
    })) << round;
    EXPECT_EQ(paths, std::vector<std::string>({"tuningupdate", "maskupdate"})) << round;
  }
}

// A SIGTERM during an incident, right after a mask change was answered "OK" whose notification is still queued (its
// receiver refused the first attempt and listens again as the signal comes): before the program ends, the
// subscriber gets the change and then the incident's end, which the stop itself makes when it ends the analysis.
// On the real clock, so that the subscriber's one-second retry comes during the stop.
TEST_F(ApplicationClipsAndSubscribers, TheStopDeliversAnAnsweredChangeAndTheIncidentsEndToASubscriber) {
  ASSERT_NO_FATAL_FAILURE(Start("real"));
  HttpReceiver receiver;
  ASSERT_EQ(BodyOf(Get("subscription?IPAddress=127.0.0.1&timeout=600&mode=%22INCIDENT;MASK%22&Port=" +
                       std::to_string(receiver.Port()))),
            "OK");
  // Where the request of that line carrying that text came among those received; npos when none did.
  auto received = [&receiver](const std::string& line, const std::string& marked) {
    const std::vector<std::string> requests = receiver.Requests();
    for (size_t i = 0; i < requests.size(); ++i) {
      const bool same = requests[i].compare(0, requests[i].find("\r\n"), line) == 0;
      if (same && requests[i].find(marked) != std::string::npos) return i;
    }
    return std::string::npos;
  };
  ASSERT_EQ(BodyOf(Get("triggerincident?IncType=ParkingViolation&LaneId=1&DurationSec=600")), "OK");
  ASSERT_TRUE(WaitUntil(60, [&] { return received("POST /startincident HTTP/1.1", "<Incident") != std::string::npos; }))
      << program_->Output().substr(0, 2000);
  const std::string mask = BodyOf(Get("getmask"));
  const size_t name = mask.find("MaskName=\"");
  ASSERT_NE(name, std::string::npos) << mask;
  const std::string marked = "MaskName=\"before the stop\"";
  receiver.StopListening();
  ASSERT_EQ(BodyOf(Post("setmask", mask.substr(0, name) + marked + mask.substr(mask.find('"', name + 10) + 1))),
            "OK");
  ASSERT_TRUE(WaitUntil(30, [&] {
    const std::string status = Get("getstatus");
    const size_t at = status.find("<Name>HttpNotificationError</Name>");
    return at != std::string::npos && status.compare(status.find('>', status.find("<Value", at)) + 1, 1, "1") == 0;
  }));
  ASSERT_EQ(received("POST /stopincident HTTP/1.1", "<Incident"), std::string::npos) << "the incident ended before";
  program_->Signal(SIGTERM);
  receiver.Listen();
  ASSERT_EQ(0, program_->WaitExit(60)) << program_->Output();
  const size_t change = received("POST /maskupdate HTTP/1.1", marked);
  const size_t end = received("POST /stopincident HTTP/1.1", "<Incident");
  EXPECT_NE(change, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  EXPECT_LT(change, end);
}

// One client's flood of user alarms ("startuser" and "enduser" from four threads) holds neither the incident writer
// nor the stop: once its incidents waiting to be written hold its share, its user alarms are refused with an answer
// that says so, and a SIGTERM after the flood ends the program about as fast as it ends a quiet one (measured
// first, on the same root), with every incident it was told written whole.
TEST_F(ApplicationClipsAndSubscribers, AFloodOfOneClientsUserAlarmsHoldsNeitherTheWriterNorTheStop) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const double quiet = StopTime();
  ASSERT_NO_FATAL_FAILURE(StartAgain());

  std::atomic<int> ok{0};
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  const Clock::time_point until = Clock::now() + std::chrono::seconds(6);
  std::vector<std::thread> flood;
  for (int t = 0; t < 4; ++t) {
    flood.emplace_back([&] {
      for (bool start = true; Clock::now() < until; start = !start) {
        const std::string body = BodyOf(Get(start ? "startuser" : "enduser"));
        if (body == "OK") {
          ++ok;
        } else if (body == kUserAlarmRefused) {
          ++refused;
        } else if (body != "NOK" && body.rfind("NOK Busy:", 0) != 0) {
          // "NOK", "NOK Busy: ...": the analysis's queue held this client's share of its requests
          ++other;
        }
      }
    });
  }
  for (std::thread& thread : flood) thread.join();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // as the report had it: the signal 2 s after the flood
  const double flooded = StopTime();
  EXPECT_GT(ok.load(), 0);
  EXPECT_EQ(0, other.load());
  // The stop's own work is the same; what the flood left adds at most a few writes per incident queued.
  EXPECT_LT(flooded, 2 * quiet + 3.0) << "quiet stop " << quiet << " s, after the flood " << flooded << " s ("
                                      << ok.load() << " answered OK, " << refused.load() << " refused)";
  EXPECT_NE(LogText().find("End of Application"), std::string::npos);
  const std::vector<std::string> files = IncidentFiles();
  for (const std::string& file : files) {
    EXPECT_NE(ReadAll(root_ + kIncidents + "/" + file).find("StopDateTimeUtc"), std::string::npos) << file;
  }
  EXPECT_FALSE(files.empty());
  std::printf("quiet stop %.2f s, after the flood %.2f s: %d OK, %d refused, %zu files\n", quiet, flooded, ok.load(),
              refused.load(), files.size());
}

// A SIGTERM while the start completes the incidents a power cut left open ends the program about as fast as a quiet
// stop (measured first, on the same root): the files it did not reach stay as they were, and the next start
// completes every one. Before, the stop waited for the whole repair (7-10 s for these in the test build).
TEST_F(ApplicationClipsAndSubscribers, AStopDuringTheRepairOfIncidentsLeftOpenIsQuickAndTheNextStartCompletesThem) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const double quiet = StopTime();
  std::vector<std::string> leftOpen;
  ASSERT_NO_FATAL_FAILURE(LeaveIncidentsOpen(&leftOpen));
  std::map<std::string, std::string> before;
  for (const std::string& name : leftOpen) before[name] = ReadAll(root_ + kIncidents + "/" + name);
  // The store keeps at most as many files as were left open, so an incident of the scene purges the oldest: a file
  // the log names purged has been dealt with too.
  auto purgedIn = [](const std::string& log, const std::string& name) {
    return log.find("Purged incident file " + name + " from FIFO") != std::string::npos;
  };
  auto completed = [&] {
    const std::string log = LogText();
    size_t count = 0;
    for (const std::string& name : leftOpen) {
      const std::string text = ReadAll(root_ + kIncidents + "/" + name);
      count += text.find("StopDateTimeUtc") != std::string::npos || purgedIn(log, name);
    }
    return count;
  };
  ASSERT_NO_FATAL_FAILURE(StartAgain());
  const double repairing = StopTime();
  EXPECT_LT(repairing, 2 * quiet + 3.0) << "quiet stop " << quiet << " s, during the repair " << repairing << " s";
  const size_t reached = completed();
  const std::string log = LogText();
  for (const std::string& name : leftOpen) {
    const std::string text = ReadAll(root_ + kIncidents + "/" + name);
    if (text.find("StopDateTimeUtc") == std::string::npos && !purgedIn(log, name)) {
      EXPECT_EQ(text, before[name]) << name;
    }
  }
  ASSERT_NO_FATAL_FAILURE(StartAgain());
  EXPECT_TRUE(WaitUntil(120, [&] { return completed() == leftOpen.size(); })) << completed() << " completed";
  StopTime();
  std::printf("quiet stop %.2f s, during the repair %.2f s (%zu of %zu completed by then)\n", quiet, repairing, reached,
              leftOpen.size());
}

// Two XML-over-TCP connections of one host alternate "StartUser" and "StopUser" as fast as the device takes them, beside
// "startuser" and "enduser" over HTTP from a thread of a third host, and the SIGTERM comes while the XML
// clients still send. The writer here keeps up with one frame's incident at a time, so the store starts full of
// incidents left open (as after a power cut), which it completes before it takes new writes: the flood's writes
// wait meanwhile. A client whose writes hold its share has its XML user alarms answered "Error" (the refusal its
// line in the log), the stop ends about as fast as a quiet one (measured first, on the same root), and every
// incident the clients were told of is on flash, whole. Before, an XML user alarm was never refused: its writes
// queued without bound, each for the stop to write.
TEST_F(ApplicationClipsAndSubscribers, XmlAndHttpUserAlarmsAsFastAsTakenHoldNeitherTheWriterNorTheStop) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const double quiet = StopTime();
  std::vector<std::string> leftOpen;
  ASSERT_NO_FATAL_FAILURE(LeaveIncidentsOpen(&leftOpen));
  ASSERT_NO_FATAL_FAILURE(StartAgain());

  std::mutex heardMutex;
  std::set<std::string> told;         // file names of the incidents whose begin a client heard
  std::map<std::string, int> errors;  // "Error" answers heard, by the name they went to
  auto heard = [&](const std::string& text) {
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> message(ImportXMLNode(text.c_str()), DeleteXMLNode);
    if (!message) return;
    const char* status = message->GetAttributeStringRef("status");
    const char* dest = message->GetAttributeStringRef("dest");
    IXML_Node* incident = message->GetChildByName("Incident");
    const char* event = incident != nullptr ? incident->GetAttributeStringRef("Event") : nullptr;
    std::lock_guard<std::mutex> lock(heardMutex);
    if (status != nullptr && std::string(status) == "Error") ++errors[dest != nullptr ? dest : ""];
    if (event == nullptr || std::string(event) != "begin") return;
    std::unique_ptr<Vexo::Incident> record(Vexo::Incident::FromEvent(incident, -1, -1));
    if (record) told.insert(IncidentManager::FileNameFor(*record));
  };
  std::vector<std::unique_ptr<Flooder>> xml;
  for (const char* name : {"AlarmsA", "AlarmsB"}) {
    const std::string head = std::string("<VNX source=\"") + name + "\" dest=\"" + app_test::kDeviceName + "\">";
    xml.push_back(std::make_unique<Flooder>(
        "127.0.0.2", port_, std::vector<std::string>{head + "<StartUser/></VNX>", head + "<StopUser/></VNX>"}, heard));
    ASSERT_TRUE(xml.back()->Connected());
  }
  std::atomic<int> httpOk{0};
  std::atomic<int> httpRefused{0};
  std::atomic<bool> flooding{true};
  std::vector<std::thread> http;
  // One HTTP thread: more would take most frames' user alarm, and the XML host's writes must reach its share
  // while the writer is behind, also on a loaded machine.
  for (int t = 0; t < 1; ++t) {
    http.emplace_back([&] {
      for (bool start = true; flooding.load(); start = !start) {
        const std::string body =
            BodyOf(app_test::ExchangeFrom("127.0.0.4", httpPort_, start ? "GET /startuser HTTP/1.0\r\n\r\n"
                                                                        : "GET /enduser HTTP/1.0\r\n\r\n"));
        httpOk += body == "OK";
        httpRefused += body == kUserAlarmRefused;
      }
    });
  }
  // The flood goes on for 3 s at least, and until the writer has completed what was left open (or the store has
  // purged it): the stop is judged on what the flood left, not on the store's start.
  const Clock::time_point least = Clock::now() + std::chrono::seconds(3);
  const bool completed = WaitUntil(60, [&] {
    if (Clock::now() < least) return false;
    for (const std::string& name : leftOpen) {
      const std::string text = ReadAll(root_ + kIncidents + "/" + name);
      if (!text.empty() && text.find("StopDateTimeUtc") == std::string::npos) return false;
    }
    return true;
  });
  flooding = false;
  for (std::thread& thread : http) thread.join();
  ASSERT_TRUE(completed);
  size_t sent = 0;
  for (const auto& client : xml) sent += client->Sent();
  const double flooded = StopTime();
  for (const auto& client : xml) client->Stop();

  EXPECT_LT(flooded, 2 * quiet + 3.0) << "quiet stop " << quiet << " s, after the flood " << flooded << " s";
  const std::string log = LogText();
  EXPECT_NE(log.find("End of Application"), std::string::npos);
  EXPECT_NE(log.find("User alarm refused: 8 incidents of this client wait to be written"), std::string::npos);
  EXPECT_GT(httpOk.load(), 0);
  const std::vector<std::string> files = IncidentFiles();
  ASSERT_FALSE(files.empty());
  std::lock_guard<std::mutex> lock(heardMutex);
  EXPECT_GT(errors["AlarmsA"] + errors["AlarmsB"], 0);
  EXPECT_EQ(0, errors[""]);
  EXPECT_FALSE(told.empty());
  for (const std::string& name : told) {
    // Only files older than every one kept may have gone: the store keeps its bound of files, the oldest purged.
    if (name < files.front()) continue;
    EXPECT_NE(ReadAll(root_ + kIncidents + "/" + name).find("StopDateTimeUtc"), std::string::npos) << name;
  }
  std::printf("quiet stop %.2f s, after the flood %.2f s: %zu XML requests sent, %d and %d of them refused, %d HTTP "
              "OK, %d HTTP refused, %zu incidents told, %zu files\n",
              quiet, flooded, sent, errors["AlarmsA"], errors["AlarmsB"], httpOk.load(), httpRefused.load(),
              told.size(), files.size());
}

// Replies that clients rely on, as the running program gives them.
TEST_F(ApplicationClipsAndSubscribers, DeviceControlAndMeasureFileReplies) {
  const std::string day = std::string(kPackage) + "/Workdir/Measures/20260312";
  ASSERT_NO_FATAL_FAILURE(Start());
  MakePath(root_ + day);
  const std::string records(2 * 79, 'r');
  std::ofstream(root_ + day + "/individualmeasurement.utc", std::ios::binary) << records;
  std::ofstream(root_ + "/outside.csv") << "outside";

  struct Case {
    std::string reply;
    std::string body;
  };
  const Case cases[] = {
      {Get("getmeasurefile?Date=20260312&FileName=individualmeasurement.utc"), records},
      {Get("getmeasurefile?Date=20260312&FileName=../../../../../../../../outside.csv"), "NOK"},
      // A list that would run nothing (empty, unreadable, no body) is refused: an "OK" would say it was done.
      {Post("Commands", "<Commands/>"), "NOK"},
      {Post("Commands", "<Commands>"), "NOK"},
      {Post("Commands", ""), "NOK"},
      // The device has no soft-reboot counter: "command" has nothing to reset, the word of its own says it could not.
      {Get("command?type=resetsoftrebootcnt"), "OK"},
      {Get("resetsoftrebootcnt"), "NOK"},
      // Signal 0 tests for the watchers and the program itself and changes nothing.
      {Get("dbgkillprocess?signal=0"), "OK"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.body, BodyOf(c.reply)) << c.reply.substr(0, 200);

  // The watchers are the platform's processes: the simulated platform records the request instead of signalling
  // anything of the host.
  const std::string hostLog = root_ + "/var/log/vuro/host.log";
  EXPECT_TRUE(WaitUntil(20, [&] { return ReadAll(hostLog).find("signal tesmarinrescue 0") != std::string::npos; }))
      << ReadAll(hostLog);
  const std::string host = ReadAll(hostLog);
  size_t watcher = host.find("signal watcher 0");
  size_t tesmarin = host.find("signal tesmarin 0");
  EXPECT_NE(std::string::npos, watcher) << host;
  EXPECT_LT(watcher, tesmarin) << host;
  EXPECT_TRUE(program_->Running());
}

}  // namespace
