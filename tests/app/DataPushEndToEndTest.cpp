// The built program on the demo layout pushing incident records with their images over a plain socket
// ("VexoHTTP"): killed (SIGKILL) while it captures them with its endpoint down, then started again with an
// endpoint that reads every request and never answers. Each record that was on flash at the kill reaches the
// endpoint exactly once, every image that goes out decodes whole, no temporary stays, and the failed sends of the
// first run are logged with the socket's result code. Two more channels, one over libcurl with its buffer locked
// and one on the plain socket, go to endpoints that refuse the oldest record for good: it goes once and leaves,
// and the records behind it follow in order. An endpoint that answers "HTTP/1.1 503" and closes keeps the record
// for the next attempt.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../datapush/DataPushTestSupport.h"
#include "AppProcess.h"
#include "PushEndpointSupport.h"
#include "LoopbackSocket.h"
#include "ScriptedAnswerPeer.h"
#include "datapush/DataPushBufferMgmt.h"
#include "core/IncidentVocabulary.h"
#include "datapush/DataPushRecords.h"
#include "foundation/ByteBuffer.h"
#include "vnxcat/VnxClient.h"

namespace {

using app_test::Program;
using app_test::WaitUntil;

using app_test::kDeviceName;
const std::string kPackage = "/usr/local/packages/curbwarden";
const std::string kHead = "<VNX source=\"e2e\" dest=\"" + kDeviceName + "\">";

// An endpoint on 127.0.0.1 whose port the kernel picks at once. Until Listen() the port refuses connections;
// afterwards every connection is read to its end and never answered. What a connection sent is one request.
class SilentEndpoint {
 public:
  SilentEndpoint() : socket_(BindLoopback(SOCK_STREAM, &port_)) {}
  ~SilentEndpoint() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) close(socket_);
  }
  SilentEndpoint(const SilentEndpoint&) = delete;
  SilentEndpoint& operator=(const SilentEndpoint&) = delete;

  int Port() const { return port_; }
  bool Listen() {
    if (listen(socket_, 16) != 0) return false;
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    std::map<int, std::string> open;
    while (!stop_) {
      std::vector<pollfd> fds{{socket_, POLLIN, 0}};
      for (const auto& c : open) fds.push_back({c.first, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        const int connection = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) open[connection];
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        char chunk[65536];
        const ssize_t n = recv(fds[i].fd, chunk, sizeof chunk, 0);
        if (n > 0) {
          open[fds[i].fd].append(chunk, static_cast<size_t>(n));
          continue;
        }
        {
          std::lock_guard<std::mutex> hold(mutex_);
          requests_.push_back(open[fds[i].fd]);
        }
        close(fds[i].fd);
        open.erase(fds[i].fd);
      }
    }
    for (const auto& c : open) close(c.first);
  }

  int port_ = 0;
  int socket_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t start = text.find(open);
  const size_t end = start == std::string::npos ? start : text.find(close, start + open.size());
  return end == std::string::npos ? std::string() : text.substr(start + open.size(), end - start - open.size());
}

// What tells one incident record from another in its file and in its XML.
std::string Key(const std::string& event, const std::string& eventTime, const std::string& lane) {
  return event + " " + eventTime + " lane " + lane;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  while (dirent* entry = dir ? readdir(dir.get()) : nullptr) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

bool IsRecordName(const std::string& name) {
  const size_t dot = name.find('.');
  return dot != std::string::npos && dot > 0 && name.size() == dot + 4 &&
         name.find_first_not_of("0123456789.") == std::string::npos;
}

// The records of a channel's folder by what their files hold, oldest first.
std::vector<std::string> RecordKeys(const std::string& folder) {
  std::vector<std::pair<RecordTime, std::string>> records;
  for (const std::string& name : Names(folder)) {
    RecordTime time;
    if (!IsRecordName(name) || !RecordTime::Parse(name, &time)) continue;
    ByteBuffer bytes;
    IncidentFields f;
    if (bytes.LoadFile((folder + "/" + name).c_str()) <= 0 ||
        !DecodeIncidentRecord(bytes.DataAt(0), static_cast<size_t>(bytes.GetSize()), &f)) {
      records.emplace_back(time, "unreadable " + name);
      continue;
    }
    records.emplace_back(time, Key(f.begin ? "begin" : "end", f.eventTime, std::to_string(f.lane)));
  }
  std::sort(records.begin(), records.end(),
            [](const std::pair<RecordTime, std::string>& a, const std::pair<RecordTime, std::string>& b) {
              return a.first < b.first;
            });
  std::vector<std::string> keys;
  for (const auto& record : records) keys.push_back(record.second);
  return keys;
}

// The records a push endpoint was sent, in the order they came, by the same key (JSON or XML bodies).
std::vector<std::string> SentKeys(const PushEndpoint& endpoint) {
  std::vector<std::string> keys;
  for (const std::string& line : endpoint.Requests()) {
    if (line.find("<Event>") != std::string::npos) {
      keys.push_back(Key(Between(line, "<Event>", "</Event>"),
                         Between(line, "<EventDateTimeUtc>", "</EventDateTimeUtc>"),
                         Between(line, "<LaneId>", "</LaneId>")));
    } else {
      keys.push_back(Key(Between(line, "\\\"Event\\\": \\\"", "\\\""),
                         Between(line, "\\\"EventDateTimeUtc\\\": \\\"", "\\\""),
                         Between(line, "\\\"LaneId\\\": ", ",")));
    }
  }
  return keys;
}

class DataPushEndToEnd : public app_test::DemoRootTest {
 protected:
  std::string Folder(const std::string& channel = "VexoHTTP_incident_300") const {
    return root_ + kPackage + "/Workdir/DataPush/Channel_" + channel + "_127.0.0.1";
  }
  size_t Count(bool images, const std::string& channel = "VexoHTTP_incident_300") {
    size_t n = 0;
    for (const std::string& name : Names(Folder(channel))) {
      n += images ? name.size() > 4 && IsRecordName(name.substr(0, name.size() - 4)) &&
                        name.compare(name.size() - 4, 4, ".jpg") == 0
                  : IsRecordName(name);
    }
    return n;
  }
  bool Connect(Program* program) {
    return WaitUntil(60, [&] { return !program->Running() || client_.Connect("127.0.0.1", port_); }) &&
           program->Running();
  }
  // Sends a user alarm command and waits for the incident it makes.
  bool UserAlarm(const char* command, const char* event) {
    if (!client_.Send(kHead + "<" + command + " /></VNX>")) return false;
    return app_test::AwaitVnxMessage(
               client_,
               [&](IXML_Node* m) {
                 IXML_Node* incident = m->GetChildByName("Incident");
                 const char* type = incident != nullptr ? incident->GetAttributeStringRef("type") : nullptr;
                 const char* kind = incident != nullptr ? incident->GetAttributeStringRef("Event") : nullptr;
                 return type != nullptr && kind != nullptr && std::string(type) == "USER" && std::string(kind) == event;
               },
               60) != nullptr;
  }

  VnxClient client_;
};

TEST_F(DataPushEndToEnd, RecordsKilledWhileCapturedGoOutWholeAndOnceToAnEndpointThatNeverAnswers) {
  LayOut("consumed");
  SilentEndpoint endpoint;
  ASSERT_GT(endpoint.Port(), 0);
  const std::string port = std::to_string(endpoint.Port());
  const std::string config = root_ + kPackage + "/localdata/Config/";
  std::ofstream(config + "datapush.cfg") << "Enable=1\nNbOfChannel=3\n";
  const std::string common = "Type=incident\nHostname=127.0.0.1\nEmissionPeriodSec=60\nNbOfRetry=1\n"
                             "RetryDelaySec=1\nBufferLengthSec=65535\n";
  std::ofstream(config + "datapush_ch1.cfg") << common << "Protocol=VexoHTTP\nPort=" << port << "\nIncludeImage=1\n";
  // Endpoints that refuse the oldest record for good, down during the first run so that every record waits.
  PushEndpoint locked(base_ + "/locked.jsonl");
  PushEndpoint plain(base_ + "/plain.jsonl");
  ASSERT_GT(locked.Port(), 0);
  ASSERT_GT(plain.Port(), 0);
  locked.Stop();
  plain.Stop();
  std::ofstream(config + "datapush_ch2.cfg") << common << "Protocol=VNCloud\nDataset=north\nKEY=k\nLock=1\n"
                                             << "IncludeImage=0\nPort=" << locked.Port() << "\n";
  std::ofstream(config + "datapush_ch3.cfg") << common << "Protocol=VexoHTTP\nPeriodSec=120\nIncludeImage=0\nPort="
                                             << plain.Port() << "\n";

  // First run: the endpoint refuses connections, so records and their images stay on flash.
  std::set<std::string> onFlash;  // the records the kill left, by what their files hold
  {
    Program program(root_);
    ASSERT_TRUE(Connect(&program)) << program.Output();
    for (int round = 0; round < 2; ++round) {
      for (const auto& step : {std::make_pair("StartUser", "begin"), std::make_pair("StopUser", "end")}) {
        const size_t images = Count(true);
        ASSERT_TRUE(UserAlarm(step.first, step.second)) << program.Output();
        // Each record asks for the current image, which the analysis answers a frame later.
        ASSERT_TRUE(WaitUntil(30, [&] { return Count(true) > images || !program.Running(); })) << program.Output();
      }
    }
    // The failed sends name the socket's result: 2, no address accepted the connection.
    const std::string lost = "Channel=incident/VexoHTTP/127.0.0.1:" + port + " TimeStamp=";
    ASSERT_TRUE(WaitUntil(60, [&] { return LogText().find(lost) != std::string::npos || !program.Running(); }));
    const std::string log = LogText();
    const size_t line = log.find(lost);
    EXPECT_NE(std::string::npos, log.substr(line, log.find('\n', line) - line).find("Z Error=2")) << log;
    // Killed while it stores a record and writes the image asked for it.
    ASSERT_TRUE(UserAlarm("StartUser", "begin")) << program.Output();
    program.Signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, program.WaitExit(30));
  }
  for (const std::string& name : Names(Folder())) {
    if (!IsRecordName(name)) continue;
    ByteBuffer bytes;
    ASSERT_GT(bytes.LoadFile((Folder() + "/" + name).c_str()), 0) << name;
    IncidentFields f;
    ASSERT_TRUE(DecodeIncidentRecord(bytes.DataAt(0), static_cast<size_t>(bytes.GetSize()), &f))
        << name << " holds " << bytes.GetSize() << " bytes";
    onFlash.insert(Key(f.begin ? "begin" : "end", f.eventTime, std::to_string(f.lane)));
    // The user alarm (lane 100) goes out under the type name "User", as its HTTP notification names it.
    if (f.lane == 100) {
      EXPECT_STREQ(IncidentTypeNameByIndex(f.type), "User") << name;
    }
  }
  ASSERT_GE(onFlash.size(), 4u);
  const std::vector<std::string> lockedOnFlash = RecordKeys(Folder("VNCloud_incident_300"));
  const std::vector<std::string> plainOnFlash = RecordKeys(Folder("VexoHTTP_incident_120"));
  ASSERT_GE(lockedOnFlash.size(), 4u);
  ASSERT_GE(plainOnFlash.size(), 4u);

  // Second run: the endpoint reads every request and stays silent; each record goes once. The other two refuse
  // the first request they get, the oldest record, and take the rest.
  ASSERT_TRUE(endpoint.Listen());
  locked.Restart();
  plain.Restart();
  locked.Tell("refuse 400 1");
  plain.Tell("refuse 413 1");
  {
    Program program(root_);
    ASSERT_TRUE(WaitUntil(120, [&] {
      return (Count(false) == 0 && endpoint.Requests().size() >= onFlash.size() &&
              Count(false, "VNCloud_incident_300") == 0 && Count(false, "VexoHTTP_incident_120") == 0) ||
             !program.Running();
    })) << Count(false) << " records left, " << endpoint.Requests().size() << " requests; "
        << Count(false, "VNCloud_incident_300") << " and " << Count(false, "VexoHTTP_incident_120")
        << " left behind a refused one; " << program.Output();
    program.Signal(SIGTERM);
    EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
  }
  // Each record once, oldest first: the refused one, then the others; a record the scene made during the second run
  // (its waits for the silent endpoint pass in real time while the device's clock runs ahead) goes after them.
  for (const auto& [onFlashThere, sentThere] : {std::make_pair(lockedOnFlash, SentKeys(locked)),
                                                 std::make_pair(plainOnFlash, SentKeys(plain))}) {
    ASSERT_GE(sentThere.size(), onFlashThere.size());
    EXPECT_EQ(onFlashThere, std::vector<std::string>(sentThere.begin(), sentThere.begin() + onFlashThere.size()));
    EXPECT_EQ(std::set<std::string>(sentThere.begin(), sentThere.end()).size(), sentThere.size()) << "sent twice";
  }
  const std::string log = LogText();
  for (const char* refusal : {"Protocol=VNCloud DataType=incident Error=\"HTTP status 400, record ",
                              "Protocol=VexoHTTP DataType=incident Error=\"HTTP status 413, record "}) {
    EXPECT_NE(std::string::npos, log.find(refusal)) << refusal;
  }
  std::map<std::string, int> sent;
  size_t withImage = 0;
  for (const std::string& request : endpoint.Requests()) {
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    ++sent[Key(Between(body, "<Event>", "</Event>"), Between(body, "<EventDateTimeUtc>", "</EventDateTimeUtc>"),
               Between(body, "<LaneId>", "</LaneId>"))];
    const std::string image = Between(body, "<Image>", "</Image>");
    if (image.empty()) continue;
    ++withImage;
    EXPECT_TRUE(JpegDecodesWhole(image)) << "a cut image went out with " << Between(body, "<Event>", "</Event>");
  }
  for (const auto& record : sent) EXPECT_EQ(1, record.second) << record.first;
  for (const std::string& key : onFlash) EXPECT_EQ(1u, sent.count(key)) << key << " was on flash and never sent";
  EXPECT_GE(withImage, 4u);
  // Only a record the scene made after the last look, kept for the next run, may still be there: none the kill left.
  for (const std::string& name : Names(Folder())) {
    if (name == "timestamps") continue;
    ASSERT_TRUE(IsRecordName(name) || (name.size() > 4 && IsRecordName(name.substr(0, name.size() - 4)))) << name;
    if (!IsRecordName(name)) continue;
    ByteBuffer bytes;
    ASSERT_GT(bytes.LoadFile((Folder() + "/" + name).c_str()), 0) << name;
    IncidentFields f;
    ASSERT_TRUE(DecodeIncidentRecord(bytes.DataAt(0), static_cast<size_t>(bytes.GetSize()), &f)) << name;
    EXPECT_EQ(0u, onFlash.count(Key(f.begin ? "begin" : "end", f.eventTime, std::to_string(f.lane)))) << name;
  }
}

// A busy answer cut right after its code, then a close: the record stays and the retry delivers it.
TEST_F(DataPushEndToEnd, ARecordAnsweredWithACut503AndACloseIsSentAgain) {
  LayOut("consumed");
  ScriptedAnswerPeer peer;
  ASSERT_GT(peer.Port(), 0);
  peer.Script({"HTTP/1.1 503", false});
  const std::string config = root_ + kPackage + "/localdata/Config/";
  std::ofstream(config + "datapush.cfg") << "Enable=1\nNbOfChannel=1\n";
  std::ofstream(config + "datapush_ch1.cfg") << "Type=incident\nHostname=127.0.0.1\nEmissionPeriodSec=60\nNbOfRetry=1\n"
                                                "RetryDelaySec=1\nIncludeImage=0\nProtocol=VexoHTTP\nPort="
                                             << peer.Port() << "\n";
  Program program(root_);
  ASSERT_TRUE(Connect(&program)) << program.Output();
  ASSERT_TRUE(UserAlarm("StartUser", "begin")) << program.Output();
  // The scene's own incidents may add records behind it; the busy answer's record is the oldest and goes first
  // again.
  ASSERT_TRUE(WaitUntil(120, [&] { return peer.Answered() >= 2 || !program.Running(); }))
      << peer.Requests().size() << " requests; " << program.Output();
  const std::vector<std::string> requests = peer.Requests();
  ASSERT_GE(requests.size(), 2u) << program.Output();
  const std::string body = requests[0].substr(requests[0].find("\r\n\r\n") + 4);
  EXPECT_NE(body.find("<Event>begin</Event>"), std::string::npos) << body;
  EXPECT_EQ(requests[1].substr(requests[1].find("\r\n\r\n") + 4), body);
  // The loss record names the status.
  const std::string lost = "Channel=incident/VexoHTTP/127.0.0.1:" + std::to_string(peer.Port()) + " TimeStamp=";
  std::string log;
  EXPECT_TRUE(WaitUntil(30, [&] {
    log = LogText();
    return log.find(lost) != std::string::npos;
  })) << log;
  const size_t line = log.find(lost);
  if (line != std::string::npos) {
    EXPECT_NE(std::string::npos, log.substr(line, log.find('\n', line) - line).find("Z Error=503")) << log;
  }
  program.Signal(SIGTERM);
  EXPECT_EQ(0, program.WaitExit(60)) << program.Output();
}

}  // namespace
