// The HTTP service and the data push as the application wires them, fed what a real analysis instance answers to the
// requests they queue (AnalysisPeer): a snapshot client gets the analysis's picture, a mask client its
// configuration, a tuning client its tuning, a live viewer its live images, an operator's user alarm reaches the
// started incidents, and the data push's incident record gets the picture it asked for.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../http/HttpReceiver.h"
#include "../messaging/VnxTestSupport.h"
#include "AnalysisPeer.h"
#include "DataPushWiringRig.h"
#include "HttpWiringRig.h"
#include "JpegSize.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "app/DataPushWiring.h"
#include "app/HttpWiring.h"
#include "core/CommunicationSettings.h"
#include "core/DeviceID.h"
#include "core/ImageProcessingCommandQueue.h"
#include "core/IncidentManager.h"
#include "core/VexoDevice.h"
#include "datapush/DataPushMngr.h"
#include "foundation/Base64.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "http/Http.h"
#include "http/HttpService.h"
#include "messaging/SendVnxMessage.h"

namespace {

const char kName[] = "00408C0000B8";

// The analysis's picture size, as its answers give it.
const std::pair<int, int> kAnalysisSize{AnalysisPeer::kWidth, AnalysisPeer::kHeight};

// Takes every request left on the process-wide queue to the analysis, runs each on its next frame and routes what it
// sends as the program does; the number of requests served.
size_t Serve(AnalysisPeer& peer) {
  std::vector<std::string> requests;
  ImageProcessingCommandQueue::Global().Drain([&](const char* text) { requests.emplace_back(text); });
  for (const std::string& request : requests) {
    for (const std::string& text : peer.Run(request)) SendVnxMessage(text.c_str());
  }
  return requests.size();
}

// One HTTP client connection and what it received.
class Client {
 public:
  Client(int port, const std::string& path) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const std::string request = "GET /" + path + " HTTP/1.0\r\n\r\n";
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    }
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // What came so far, waiting at most timeoutMs for more each time.
  const std::string& Read(int timeoutMs) {
    char buffer[8192];
    pollfd p{fd_, POLLIN, 0};
    while (!closed_ && poll(&p, 1, timeoutMs) > 0) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      closed_ = n <= 0;
      if (n > 0) reply_.append(buffer, static_cast<size_t>(n));
    }
    return reply_;
  }
  // The whole answer, once the service has closed (or sent nothing for 10 s).
  const std::string& Whole() { return Read(10000); }
  bool Closed() const { return closed_; }

 private:
  int fd_;
  std::string reply_;
  bool closed_ = false;
};

// The body after the head of an HTTP answer ("" without one).
std::string BodyOf(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

class AnalysisAnswersRead : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpPackageDirs("curbwarden", kName);
    ImageProcessingCommandQueue::Global().Drain([](const char*) {});  // an earlier test's leftovers
    httpPort_ = CommunicationSettings::Global().GetHttpPort();
    CommunicationSettings::Global().SetHttpPort(0);
    peer_ = std::make_unique<AnalysisPeer>(kName);
    ASSERT_TRUE(peer_->Started());
  }
  void TearDown() override {
    if (wiring_) {
      wiring_->Stop();
      incidents_.Stop();
    }
    peer_.reset();
    CommunicationSettings::Global().SetHttpPort(httpPort_);
  }
  void StartHttp() {
    wiring_ = StartHttpWiringOn(device_, incidents_, queue_, root_.Path(), kName, AnalysisPeer::kHeight);
    ASSERT_TRUE(wiring_);
    ASSERT_TRUE(WaitFor([&] { return (port_ = HttpBoundPort()) != 0; }));
  }
  // A client asking path, what it asks of the analysis served as it comes; its whole answer.
  std::string Ask(const std::string& path) {
    Client client(port_, path);
    EXPECT_TRUE(WaitFor([&] {
      Serve(*peer_);
      client.Read(10);
      return client.Closed();
    })) << path << ": no answer";
    return client.Read(0);
  }

  TempRoot root_;
  VexoDevice device_;
  IncidentManager incidents_;
  ImageProcessingCommandQueue queue_;
  std::unique_ptr<HttpWiring> wiring_;
  std::unique_ptr<AnalysisPeer> peer_;
  int httpPort_ = 0;
  int port_ = 0;
};

TEST_F(AnalysisAnswersRead, HttpClientsGetWhatTheAnalysisAnswers) {
  ASSERT_NO_FATAL_FAILURE(StartHttp());
  // The analysis's current image, as a JPEG of its size.
  const std::string snap = Ask("getsnap");
  EXPECT_EQ(0u, snap.find("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n")) << snap.substr(0, 200);
  EXPECT_NE(std::string::npos, snap.find("\r\nReduction: 2\r\n")) << snap.substr(0, 200);
  EXPECT_EQ(kAnalysisSize, JpegSize(BodyOf(snap)));
  // Its configuration, with the lanes and the name of its mask.
  const std::string mask = BodyOf(Ask("getmask"));
  EXPECT_NE(std::string::npos, mask.find("<Lanes")) << mask;
  EXPECT_NE(std::string::npos, mask.find("Rue Haute")) << mask;
  // Its tuning, the detection module's parameters.
  const std::string tuning = BodyOf(Ask("gettuning"));
  EXPECT_NE(std::string::npos, tuning.find("<Tuning")) << tuning;
  EXPECT_NE(std::string::npos, tuning.find("IP_Parking")) << tuning;
}

TEST_F(AnalysisAnswersRead, ALiveViewerGetsTheAnalysisLiveImages) {
  ASSERT_NO_FATAL_FAILURE(StartHttp());
  Client viewer(port_, "getlive");
  // Frames go on, the viewer's requests served as they come; its stream's part ends with a whole JPEG.
  std::string jpeg;
  ASSERT_TRUE(WaitFor([&] {
    if (Serve(*peer_) == 0) {
      for (const std::string& text : peer_->Run()) SendVnxMessage(text.c_str());
    }
    const std::string& got = viewer.Read(0);
    const size_t start = got.find("\xff\xd8");
    const size_t end = start == std::string::npos ? start : got.find("\xff\xd9", start);
    if (end == std::string::npos) return false;
    jpeg = got.substr(start, end + 2 - start);
    return true;
  })) << "no live image reached the viewer";
  EXPECT_NE(JpegSize(jpeg), std::make_pair(0, 0)) << "not a JPEG";
}

TEST_F(AnalysisAnswersRead, AUserAlarmOfTheAnalysisIsAStartedIncidentUntilItEnds) {
  ASSERT_NO_FATAL_FAILURE(StartHttp());
  const auto started = [&] { return BodyOf(Client(port_, "getstartedincidentlist").Whole()); };
  // Answered at once; the analysis runs the alarm's request on its next frame, and its incident is listed.
  EXPECT_NE(std::string::npos, Client(port_, "startuser").Whole().find("OK"));
  EXPECT_TRUE(WaitFor([&] {
    Serve(*peer_);
    return started().find("<IncType>User</IncType>") != std::string::npos;
  })) << started();
  EXPECT_EQ("USER", HttpHubPointer.load()->GetPendingIncidentType());
  // Its end, as the analysis tells it, takes it off the list.
  EXPECT_NE(std::string::npos, Client(port_, "stopuser").Whole().find("OK"));
  EXPECT_TRUE(WaitFor([&] {
    Serve(*peer_);
    return started().find("<Incident>") == std::string::npos;
  })) << started();
}

// What the analysis tells everyone (no "dest"): its state changes, a new mask applied, new tuning applied.
TEST_F(AnalysisAnswersRead, SubscribersHearTheAnalysisStateMaskAndTuningChanges) {
  ASSERT_NO_FATAL_FAILURE(StartHttp());
  HttpReceiver receiver;
  const std::string subscribed =
      BodyOf(Client(port_, "subscription?IPAddress=127.0.0.1&timeout=600&mode=INFO;MASK;TUNING&Port=" +
                               std::to_string(receiver.Port()))
                 .Whole());
  ASSERT_EQ("OK", subscribed);
  const auto route = [](const std::vector<std::string>& messages) {
    for (const std::string& text : messages) SendVnxMessage(text.c_str());
  };
  route(peer_->StartMessages());
  route(peer_->Run("<VNX source=\"Client\">" + std::string(AnalysisPeer::kMask) + "</VNX>"));
  route(peer_->Run("<VNX source=\"Client\"><Tuning><Pars Module=\"IP_Parking\" SubType=\"ImageProcessing\">"
                   "<Par Var=\"CameraType\" Val=\"1\" Type=\"Int\" Min=\"0\" Max=\"4\"/></Pars></Tuning></VNX>"));
  // The path of each post received, and the mask post's body.
  std::set<std::string> paths;
  std::string mask;
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& request : receiver.Requests()) {
      const std::string line = request.substr(0, request.find("\r\n"));
      paths.insert(line);
      if (line == "POST /maskupdate HTTP/1.1") mask = BodyOf(request);
    }
    return paths.size() >= 3;
  })) << receiver.Lines().size() << " posts";
  EXPECT_EQ(paths, (std::set<std::string>{"POST /info HTTP/1.1", "POST /maskupdate HTTP/1.1",
                                           "POST /tuningupdate HTTP/1.1"}));
  EXPECT_NE(std::string::npos, mask.find("Rue Haute")) << mask;
  EXPECT_NE(std::string::npos, mask.find("<Lanes")) << mask;
}

TEST_F(AnalysisAnswersRead, TheDataPushRecordsTheAnalysisIncidentWithThePictureItAsked) {
  ManualTimeSource clock(1773302400LL * 1000000000LL);  // no emission period passes
  ScopedClock scoped(&clock);
  DataPushMngr& manager = DataPushMngr::GetInstance();
  EnableIncidentPush(1);
  FakeVnxDevice device;
  device.instance = true;
  device.name = kName;
  DeviceID identity;
  identity.SetName(kName);
  DataPushWiringParams params;
  params.device = &device;
  params.identity = &identity;
  DataPushWiring wiring;
  wiring.Start(params);
  DataPushChannel* channel = manager.GetChannel(1);
  ASSERT_NE(channel, nullptr);
  // What the analysis told as it started: its state reaches the records' figures, its configuration the lanes.
  for (const std::string& text : peer_->StartMessages()) SendVnxMessage(text.c_str());
  EXPECT_EQ(manager.GetDeviceFacts().instanceState(), 2);
  EXPECT_EQ(manager.GetLaneIds(), std::vector<int>{1});

  // An operator's user alarm: the analysis's incident is recorded, and the picture the data push then asks for
  // goes with it.
  const std::string alarm = "<VNX source=\"HTTP\" dest=\"" + std::string(kName) + "\"><StartUser/></VNX>";
  for (const std::string& text : peer_->Run(alarm)) SendVnxMessage(text.c_str());
  ASSERT_EQ(channel->Buffer().Count(), 1u);
  ASSERT_EQ(1u, Serve(*peer_)) << "the data push asked no picture";
  ByteBuffer record;
  std::string image;
  ASSERT_TRUE(channel->Buffer().ReadOldest(&record, &image, nullptr));
  size_t length = 0;
  std::unique_ptr<unsigned char[]> bytes(Base64::Decode(image.c_str(), image.size(), &length));
  ASSERT_TRUE(bytes) << "no picture with the record";
  EXPECT_EQ(kAnalysisSize, JpegSize(std::string(reinterpret_cast<const char*>(bytes.get()), length)));
  wiring.Stop();
}

}  // namespace
