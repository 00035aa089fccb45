// Subscribers, snapshots and recorded clips through the HTTP service as the application wires it, in-process on
// 127.0.0.1 with kernel-chosen ports and the real clock: a receiver's error answer does not hold the next
// notification, current images reach waiting snapshot clients whoever asked for them, and an incident clip,
// once complete, reaches a real FTP server (pyftpdlib) through its link in the clips folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../http/HttpReceiver.h"
#include "PyFtpServer.h"
#include "HttpWiringRig.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "app/HttpWiring.h"
#include "core/CommunicationSettings.h"
#include "core/DeviceID.h"
#include "core/EventManager.h"
#include "core/ImageProcessingCommandQueue.h"
#include "core/IncidentManager.h"
#include "core/NetworkSettings.h"
#include "core/RuntimeSettings.h"
#include "core/VexoDevice.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/PackagePaths.h"
#include "http/Http.h"
#include "http/HttpClipTracker.h"
#include "http/HttpService.h"
#include "messaging/SendVnxMessage.h"

namespace {

const char kName[] = "00408C0000A7";

// A client connection left open; Reply reads until the service closes it (at most 10 s).
class Client {
 public:
  Client(int port, const std::string& request) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    }
  }
  ~Client() { close(fd_); }
  std::string Reply() {
    std::string reply;
    char buffer[4096];
    pollfd p{fd_, POLLIN, 0};
    for (ssize_t n = 1; n > 0 && poll(&p, 1, 10000) > 0;) {
      n = recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) reply.append(buffer, static_cast<size_t>(n));
    }
    return reply;
  }

 private:
  int fd_;
};

class HttpWiringNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.Path().empty());
    SetUpPackageDirs("curbwarden", kName);
    // Texts an earlier test left on the process-wide queue would pass for this test's own requests.
    Queued();
    httpPort_ = CommunicationSettings::Global().GetHttpPort();
    CommunicationSettings::Global().SetHttpPort(0);
    wiring_ = StartHttpWiringOn(device_, incidents_, queue_, root_.Path(), kName, 180);
    ASSERT_TRUE(wiring_);
    ASSERT_TRUE(WaitFor([&] { return (port_ = HttpBoundPort()) != 0; }));
  }
  void TearDown() override {
    if (wiring_) wiring_->Stop();
    incidents_.Stop();
    CommunicationSettings::Global().SetHttpPort(httpPort_);
    RuntimeSettings::Global().SetAutomaticVideoClipUpload(false);
  }
  std::string Get(const std::string& path) { return Client(port_, "GET /" + path + " HTTP/1.0\r\n\r\n").Reply(); }
  bool Subscribe(const HttpReceiver& receiver, const std::string& more) {
    std::string reply = Get("subscription?IPAddress=127.0.0.1&timeout=600&Port=" + std::to_string(receiver.Port()) + more);
    return reply.size() >= 2 && reply.compare(reply.size() - 2, 2, "OK") == 0 && reply.find("NOK") == std::string::npos;
  }
  // Texts the handlers left for the analysis (taken off the process-wide queue they use).
  static std::vector<std::string> Queued() {
    std::vector<std::string> texts;
    ImageProcessingCommandQueue::Global().Drain([&](const char* text) { texts.push_back(text); });
    return texts;
  }

  TempRoot root_;
  VexoDevice device_;
  IncidentManager incidents_;
  ImageProcessingCommandQueue queue_;
  std::unique_ptr<HttpWiring> wiring_;
  int httpPort_ = 0;
  int port_ = 0;
};

// A receiver that answers 404 to status posts has still received them: the incident behind comes at once, and
// the refused status is not sent again.
TEST_F(HttpWiringNotifications, AnErrorAnswerToAStatusDoesNotHoldTheIncidentBehindIt) {
  HttpReceiver receiver;
  receiver.SetStatusFor("status", 404);
  ASSERT_TRUE(Subscribe(receiver, "&mode=STATUS;INCIDENT"));
  IXML_Node* tag = CreateXMLNode("Tag", nullptr);
  tag->SetAttribute("Name", "Probe");
  device_.GetEventManager()->NotifyStatus({tag});
  DeleteXMLNode(tag);
  SendVnxMessage((std::string("<VNX source=\"") + kName +
                  "\"><Incident Event=\"begin\" type=\"STOP_F\" LaneId=\"1\" timestampStart=\"20260312080000000\" "
                  "/></VNX>")
                     .c_str());
  ASSERT_TRUE(receiver.WaitForCount(2));
  EXPECT_EQ(receiver.Lines(), std::vector<std::string>({"POST /status HTTP/1.1", "POST /startincident HTTP/1.1"}));
  EXPECT_FALSE(HttpHubPointer.load()->HasFailingSubscriber());
}

// A waiting snapshot client takes the next current image, whoever asked for it, except the data push's and
// ODS's own.
TEST_F(HttpWiringNotifications, CurrentImagesReachSnapshotClientsUnlessTheyAreAnotherConsumers) {
  const char* const dests[] = {"HTTP", "Client7", nullptr};
  for (const char* dest : dests) {
    Client snapshot(port_, "GET /getsnap HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(WaitFor([&] {
      for (const std::string& text : Queued()) {
        if (text.find("<ReqCurImage") != std::string::npos) return true;
      }
      return false;
    }));
    // Base64 "ODS", "DPU" and "IMG": the images of the data push and of ODS are not the client's.
    SendVnxMessage("<VNX source=\"A\" dest=\"ODS\"><CurImage><Image Bits=\"T0RT\" Reduction=\"7\"/></CurImage></VNX>");
    SendVnxMessage(
        "<VNX source=\"A\" dest=\"DataPush\"><CurImage><Image Bits=\"RFBV\" Reduction=\"8\"/></CurImage></VNX>");
    std::string root = dest ? std::string("<VNX source=\"A\" dest=\"") + dest + "\">" : "<VNX source=\"A\">";
    SendVnxMessage((root + "<CurImage><Image Bits=\"SU1H\" Reduction=\"2\"/></CurImage></VNX>").c_str());
    EXPECT_EQ(snapshot.Reply(),
              "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 3\r\nReduction: 2\r\n\r\nIMG")
        << (dest ? dest : "no dest");
  }
}

// A user alarm begins while nothing records; the platform's next recording becomes its clip. When the clip is
// complete it gets its link in the clips folder, and the clip sender uploads it to the subscriber's FTP server,
// then removes the link and forgets the clip.
TEST_F(HttpWiringNotifications, ACompletedIncidentClipIsUploadedByFtp) {
  PyFtpServer server(root_.Path());
  ASSERT_GT(server.Port(), 0);
  HttpReceiver receiver;
  ASSERT_TRUE(Subscribe(receiver, "&mode=VIDEOCLIP;INCIDENT&FtpUser=clip&FTPPass=secret&FtpPort=" +
                                      std::to_string(server.Port())));
  SendVnxMessage((std::string("<VNX source=\"") + kName +
                  "\"><Incident Event=\"begin\" type=\"USER\" LaneId=\"4\" timestampStart=\"20260312081500000\" "
                  "/></VNX>")
                     .c_str());
  Http* hub = HttpHubPointer.load();
  ASSERT_EQ("USER", hub->GetPendingIncidentType());

  const std::string folder = std::string(GetSdCardMount()) + "/area/day/rec/clips";
  for (size_t at = 1; at != std::string::npos; at = folder.find('/', at + 1)) mkdir(folder.substr(0, at).c_str(), 0755);
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  const std::string clip = folder + "/20260312_081500.mkv";
  std::ofstream(folder + "/20260312_081500.xml")
      << "<Recording><Status>Recording</Status><StartTime>2026-03-12T08:15:00.000</StartTime></Recording>";
  std::ofstream(clip, std::ios::binary) << std::string(3000, 'c');
  wiring_->SetClipListChanged();  // the platform's recording event
  // Named after the camera, the recording's start and the alarm.
  const std::string name = "C" + std::to_string(device_.GetDeviceID()->GetCameraId()) + "_VURO_12032026_081500_USER.mkv";
  ASSERT_TRUE(WaitFor([&] { return hub->Clips().CurrentClipName() == name; })) << hub->Clips().CurrentClipName();
  RuntimeSettings::Global().SetAutomaticVideoClipUpload(true);
  const std::string link = std::string(GetVideoClipsDir()) + "/" + name;
  struct stat info;
  EXPECT_NE(0, lstat(link.c_str(), &info));

  std::ofstream(folder + "/20260312_081500.xml")
      << "<Recording><Status>Complete</Status><StartTime>2026-03-12T08:15:00.000</StartTime>"
         "<StopTime>2026-03-12T08:15:20.000</StopTime></Recording>";
  wiring_->SetClipListChanged();
  ASSERT_TRUE(WaitFor([&] { return lstat(link.c_str(), &info) == 0; }));
  char target[1024] = {0};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(clip, target);
  // One cycle of the clip sender, as its thread runs it (whose first cycle comes only 10 s after the start).
  EXPECT_TRUE(hub->Clips().SendNewestClip(0));
  EXPECT_EQ(0u, hub->Clips().ClipCount());
  std::ifstream received(server.Home() + "/" + name, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(received), std::istreambuf_iterator<char>()),
            std::string(3000, 'c'));
  EXPECT_NE(0, lstat(link.c_str(), &info));
  EXPECT_EQ(0, access(clip.c_str(), F_OK));  // the platform's file stays
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& line : receiver.Lines()) {
      if (line.rfind("GET /deletevideoclip?name=", 0) == 0) return true;
    }
    return false;
  }));
  std::vector<std::string> requests = receiver.Requests();
  bool transferred = false;
  for (const std::string& request : requests) {
    transferred = transferred || (request.rfind("POST /videocliptransferred", 0) == 0 &&
                                  request.find("<FileName>" + name + "</FileName>") != std::string::npos);
  }
  EXPECT_TRUE(transferred);
}

}  // namespace
