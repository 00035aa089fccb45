// The simulated camera's own video as a browser fetches it over real loopback sockets: the page, the MJPEG whose
// pictures carry the overlays, composing only while somebody watches and something changed, the requests it
// refuses, and its shared bounds (viewers, connections waiting for their answer, the request deadline, a viewer
// that takes nothing) as a property over random clients and clocks. The service runs on the test's thread
// (Listen and Step) with a manual clock in place of the kernel's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>


#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DecodedJpeg.h"
#include "LoopbackSocket.h"
#include "PropertyCheck.h"
#include "TempRoot.h"
#include "VideoClient.h"
#include "WaitFor.h"
#include "foundation/ManualTimeSource.h"
#include "vuro/PlatformJournal.h"
#include "vuro/VideoService.h"

namespace {

using vuro::VideoRequest;
using vuro::VideoService;

constexpr int64_t kMs = 1000000;

// The camera as the service sees it: a frame that the test moves on, and a jpeg stream with one overlay whose
// picture is a red box over the columns 16 to 31 and rows 8 to 23 (of a 64 x 48 stream, stretched over it).
struct Camera {
  std::shared_ptr<const vuro::SourceFrame> frame;
  uint64_t position = 0;
  OverlayService::StreamView view;
  bool listed = true;
  int frameReads = 0;

  Camera() {
    view.stream = {2, "jpeg", "64x48", 0, false};
    view.palette[13] = {217, 27, 58, 255};
    auto pixels = std::make_shared<std::vector<uint8_t>>(vuro::OverlayBufferBytes(64, 48), 0);
    for (int y = 8; y < 24; ++y) {
      for (int x = 16; x < 32; x += 2) {
        (*pixels)[static_cast<size_t>(y / 16) * 4 * 128 + static_cast<size_t>(x / 16) * 128 + (y % 16) * 8 +
                  (x % 16) / 2] = 0xDD;
      }
    }
    view.layers.push_back({64, 48, -1, -1, pixels});
    view.version = 1;
    Move(100);
  }
  // A new grey frame of the given level.
  void Move(int level, int width = 32, int height = 24) {
    auto next = std::make_shared<vuro::SourceFrame>();
    next->width = width;
    next->height = height;
    next->uyvy.assign(static_cast<size_t>(width) * height * 2, 128);
    for (size_t i = 1; i < next->uyvy.size(); i += 2) next->uyvy[i] = static_cast<uint8_t>(level);
    frame = next;
    ++position;
  }
  VideoService::Sources Sources() {
    VideoService::Sources sources;
    sources.frame = [this](uint64_t* at) {
      ++frameReads;
      *at = position;
      return frame;
    };
    sources.view = [this](OverlayService::StreamView* out) {
      if (listed) *out = view;
      return listed;
    };
    return sources;
  }
};

class VideoServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<VideoService>(journal_, camera_.Sources());
    ASSERT_TRUE(service_->Listen(0));
    ASSERT_GT(service_->Port(), 0);
  }
  void Pump(int times = 4) {
    for (int i = 0; i < times; ++i) service_->Step(0);
  }
  // Pumps until the condition holds (a loopback socket's bytes arrive at once, later on a loaded machine).
  bool PumpUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 5000; ++i) {
      if (condition()) return true;
      service_->Step(1);
    }
    return condition();
  }
  std::function<void()> Stepper() {
    return [this] { service_->Step(0); };
  }

  ManualTimeSource clock_;
  ScopedKernelClock scopedClock_{&clock_};
  vuro::PlatformJournal journal_{false};
  Camera camera_;
  std::unique_ptr<VideoService> service_;
};

}  // namespace

// The page shows the MJPEG; a viewer gets the stream's picture with the overlay on it. Nothing is composed while
// nobody watches, a picture is made only when the frame or the overlays changed, and at most one per interval
// however fast the frames come.
TEST_F(VideoServiceTest, ServesThePageAndComposesOnlyWhileSomebodyWatches) {
  VideoClient page(service_->Port());
  ASSERT_TRUE(page.Send(kPage));
  page.Read(1000, Stepper());
  PumpUntil([&] { return page.Read(0), page.Ended(); });
  EXPECT_EQ(page.Received().find("HTTP/1.0 200 OK\r\n"), 0u) << page.Received();
  EXPECT_NE(page.Received().find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(page.Received().find("<img src=\"/vuro-cgi/mjpg/video.cgi?camera=1\""), std::string::npos);

  for (int i = 0; i < 20; ++i) {
    camera_.Move(100 + i);
    clock_.Advance(200 * kMs);
    Pump();
  }
  EXPECT_EQ(service_->Composed(), 0u);
  EXPECT_EQ(camera_.frameReads, 0);

  VideoClient viewer(service_->Port());
  ASSERT_TRUE(viewer.Send(kWatch));
  ASSERT_TRUE(PumpUntil([&] { return viewer.Read(0), Parts(viewer.Received()).size() == 1; }));
  EXPECT_EQ(viewer.Received().find("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=videoframe"),
            0u);
  const DecodedJpeg picture = DecodeJpeg(Parts(viewer.Received())[0]);
  ASSERT_EQ(picture.width, 64);
  ASSERT_EQ(picture.height, 48);
  EXPECT_TRUE(picture.Near(24, 16, 217, 27, 58, 12));
  EXPECT_TRUE(picture.Near(50, 40, 119, 119, 119, 4));  // the last frame's level
  EXPECT_EQ(service_->Composed(), 1u);

  // Nothing changed: nothing is composed or sent, however long the viewer waits.
  clock_.Advance(5000 * kMs);
  Pump();
  viewer.Read(20, Stepper());
  EXPECT_EQ(service_->Composed(), 1u);
  EXPECT_EQ(Parts(viewer.Received()).size(), 1u);
  // A new overlay picture is a change like a new frame.
  camera_.view.version = 2;
  clock_.Advance(100 * kMs);
  ASSERT_TRUE(PumpUntil([&] { return viewer.Read(0), Parts(viewer.Received()).size() == 2; }));

  // Frames coming at every step for one second of the clock give at most one picture per 100 ms.
  const uint64_t before = service_->Composed();
  for (int i = 0; i < 100; ++i) {
    camera_.Move(i);
    clock_.Advance(10 * kMs);
    Pump(1);
    viewer.Read(0);
  }
  EXPECT_LE(service_->Composed() - before, 11u);
  EXPECT_GE(service_->Composed() - before, 9u);
}

// What the service makes of a request head, byte by byte as a browser (or anything else) may send it.
TEST(VideoRequestTest, RequestsAreServedOrRefusedWithTheirStatus) {
  using Kind = VideoRequest::Kind;
  struct Case {
    std::string bytes;
    Kind kind;
    int code;
  };
  const std::string longPath(2048 - std::string("GET / HTTP/1.1\r\n\r\n").size(), 'a');
  for (const Case& c : {
           Case{"GET / HTTP/1.1\r\nHost: x\r\n\r\n", Kind::kPage, 0},
           Case{"GET /index.html HTTP/1.0\n\n", Kind::kPage, 0},
           Case{"GET /?stream=2 HTTP/1.1\r\n\r\n", Kind::kPage, 0},
           Case{"GET /vuro-cgi/mjpg/video.cgi HTTP/1.1\r\n\r\n", Kind::kVideo, 0},
           Case{"GET /vuro-cgi/mjpg/video.cgi?fps=5&camera=1 HTTP/1.1\r\n\r\n", Kind::kVideo, 0},
           Case{"GET /vuro-cgi/mjpg/video.cgi?camera=2 HTTP/1.1\r\n\r\n", Kind::kRefused, 404},
           Case{"GET /vuro-cgi/mjpg/video.cgi?camera=9 HTTP/1.1\r\n\r\n", Kind::kRefused, 400},
           Case{"GET /vuro-cgi/mjpg/video.cgi?camera=11 HTTP/1.1\r\n\r\n", Kind::kRefused, 400},
           Case{"GET /vuro-cgi/mjpg/video.cgi?camera= HTTP/1.1\r\n\r\n", Kind::kRefused, 400},
           Case{"GET /vuro-cgi/mjpg/video.cgi/x HTTP/1.1\r\n\r\n", Kind::kRefused, 404},
           Case{"GET /getlive HTTP/1.1\r\n\r\n", Kind::kRefused, 404},
           Case{"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", Kind::kRefused, 405},
           Case{"get / HTTP/1.1\r\n\r\n", Kind::kRefused, 405},
           Case{"GET / HTTP/2\r\n\r\n", Kind::kRefused, 400},
           Case{"GET /\r\n\r\n", Kind::kRefused, 400},
           Case{"GET  / HTTP/1.1\r\n\r\n", Kind::kRefused, 400},
           Case{"\r\n\r\n", Kind::kRefused, 400},
           Case{"GET / HTTP/1.1\r\n", Kind::kIncomplete, 0},
           Case{"", Kind::kIncomplete, 0},
           Case{"GET /" + longPath + "a HTTP/1.1\r\n\r\n", Kind::kRefused, 431},
           Case{"GET /" + longPath + " HTTP/1.1\r\n\r\n", Kind::kRefused, 404},
           Case{std::string(2048, 'G'), Kind::kIncomplete, 0},
           Case{std::string(2049, 'G'), Kind::kRefused, 431},
       }) {
    const VideoRequest request = VideoRequest::Judge(c.bytes);
    EXPECT_EQ(request.kind, c.kind) << c.bytes.substr(0, 80);
    EXPECT_EQ(request.code, c.code) << c.bytes.substr(0, 80);
    EXPECT_EQ(request.text.empty(), c.kind != Kind::kRefused) << c.bytes.substr(0, 80);
  }
  EXPECT_EQ(VideoRequest::Judge("PUT / HTTP/1.1\r\n\r\n").extraHeaders, "Allow: GET\r\n");
}

// A viewer whose side takes no byte of a picture for 10 s is dropped and its place goes to a newcomer; a viewer
// that reads stays however long it watches.
TEST_F(VideoServiceTest, AViewerThatTakesNothingIsDroppedAndItsPlaceGoesToANewcomer) {
  // Pictures of noise (hundreds of KiB each) fill the kernel's buffers after a few.
  camera_.view.stream.resolution = "320x240";
  camera_.view.layers.clear();
  auto noisy = [&](int seed) {
    auto next = std::make_shared<vuro::SourceFrame>();
    next->width = 320;
    next->height = 240;
    next->uyvy.resize(320u * 240 * 2);
    uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 1;
    for (uint8_t& byte : next->uyvy) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    camera_.frame = next;
    ++camera_.position;
  };
  noisy(0);
  VideoClient stalled(service_->Port(), 4096);
  ASSERT_TRUE(stalled.Send(kWatch));
  VideoClient reader(service_->Port());
  ASSERT_TRUE(reader.Send(kWatch));
  ASSERT_TRUE(PumpUntil([&] { return service_->Viewers() == 2; }));
  // A few pictures fill what the kernel holds for the one that does not read.
  for (int i = 1; i <= 6; ++i) {
    noisy(i);
    clock_.Advance(100 * kMs);
    Pump(2);
    reader.Read(0);
  }
  EXPECT_EQ(service_->Viewers(), 2);
  // Twelve seconds of the clock in steps, with pictures that are quick to make, the reader reading each.
  for (int i = 0; i < 24; ++i) {
    clock_.Advance(500 * kMs);
    camera_.Move(i);
    const size_t had = Parts(reader.Received()).size();
    EXPECT_TRUE(PumpUntil([&] { return reader.Read(0), Parts(reader.Received()).size() > had; })) << i;
    if (i == 18) {
      EXPECT_EQ(service_->Viewers(), 2) << "dropped before 10 s";
    }
  }
  EXPECT_EQ(service_->Viewers(), 1);
  EXPECT_FALSE(reader.Ended());
  VideoClient newcomer(service_->Port());
  ASSERT_TRUE(newcomer.Send(kWatch));
  ASSERT_TRUE(PumpUntil([&] { return newcomer.Read(0), Parts(newcomer.Received()).size() >= 1; }));
  EXPECT_EQ(service_->Viewers(), 2);
}

// Without the stream, or with one it does not serve, the video is refused; a stream that goes away ends its
// viewers.
TEST_F(VideoServiceTest, NoStreamToShowRefusesTheVideoAndEndsItsViewers) {
  VideoClient viewer(service_->Port());
  ASSERT_TRUE(viewer.Send(kWatch));
  ASSERT_TRUE(PumpUntil([&] { return viewer.Read(0), Parts(viewer.Received()).size() == 1; }));
  camera_.listed = false;
  camera_.Move(50);
  clock_.Advance(100 * kMs);
  ASSERT_TRUE(PumpUntil([&] { return viewer.Read(0), viewer.Ended(); }));
  EXPECT_EQ(service_->Viewers(), 0);

  struct Case {
    bool listed;
    std::string resolution;
    int rotation;
    std::string answer;
  };
  for (const Case& c : {Case{false, "64x48", 0, "HTTP/1.0 404 Not Found\r\n"},
                        Case{true, "4096x2160", 0, "HTTP/1.0 404 Not Found\r\n"},
                        Case{true, "48", 0, "HTTP/1.0 404 Not Found\r\n"},
                        Case{true, "48x64", 90, "HTTP/1.0 200 OK\r\n"}}) {
    camera_.listed = c.listed;
    camera_.view.stream.resolution = c.resolution;
    camera_.view.stream.rotation = c.rotation;
    VideoClient client(service_->Port());
    ASSERT_TRUE(client.Send(kWatch));
    ASSERT_TRUE(PumpUntil([&] { return client.Read(0), client.Received().find("\r\n\r\n") != std::string::npos; }));
    EXPECT_EQ(client.Received().find(c.answer), 0u) << c.resolution << ": " << client.Received();
    if (c.answer.find("200") == std::string::npos) continue;
    // A stream turned by 90 degrees shows its picture upright: its sides exchanged.
    camera_.Move(60);
    clock_.Advance(100 * kMs);
    ASSERT_TRUE(PumpUntil([&] { return client.Read(0), !Parts(client.Received()).empty(); }));
    const DecodedJpeg picture = DecodeJpeg(Parts(client.Received())[0]);
    EXPECT_EQ(picture.width, 64);
    EXPECT_EQ(picture.height, 48);
  }
}

// The service's bounds hold whatever clients come, leave, say nothing and whatever time passes: at most 4 viewers,
// and a fifth asker is answered 503 while 4 watch; every request gets one answer; at most 8 connections wait for
// their answer, the one that came first making room for a newcomer; a request not complete within 5 s is answered
// 408.
TEST_F(VideoServiceTest, ViewersAndWaitingConnectionsStayWithinTheirBounds) {
  CheckProperty(150, [&] {
    service_ = std::make_unique<VideoService>(journal_, camera_.Sources());
    RC_ASSERT(service_->Listen(0));
    const int port = service_->Port();
    std::vector<std::unique_ptr<VideoClient>> viewers;
    struct Silent {
      std::unique_ptr<VideoClient> client;
      int64_t since;
    };
    std::deque<Silent> silent;
    enum Action { kWatchIt, kPageIt, kSayNothing, kLeave, kWait };
    const int steps = *rc::gen::inRange(1, 40);
    for (int step = 0; step < steps; ++step) {
      const Action action = *rc::gen::weightedElement<Action>(
          {{4, kWatchIt}, {2, kPageIt}, {4, kSayNothing}, {2, kLeave}, {2, kWait}});
      // A newcomer finds the waiting ones full: the one that came first is closed unanswered.
      auto arrive = [&] {
        if (silent.size() < static_cast<size_t>(VideoService::kMaxWaiting)) return;
        VideoClient& oldest = *silent.front().client;
        RC_ASSERT(PumpUntil([&] { return oldest.Read(0), oldest.Ended(); }));
        RC_ASSERT(oldest.Received().empty());
        silent.pop_front();
      };
      switch (action) {
        case kWatchIt:
        case kPageIt: {
          auto client = std::make_unique<VideoClient>(port);
          RC_ASSERT(client->Connected());
          RC_ASSERT(client->Send(action == kWatchIt ? kWatch : kPage));
          Pump();
          arrive();
          RC_ASSERT(PumpUntil(
              [&] { return client->Read(0), client->Received().find("\r\n\r\n") != std::string::npos; }));
          const std::string& answer = client->Received();
          if (action == kPageIt) {
            RC_ASSERT(answer.find("HTTP/1.0 200 OK\r\nContent-Type: text/html") == 0u);
          } else if (viewers.size() < static_cast<size_t>(VideoService::kMaxViewers)) {
            RC_ASSERT(answer.find("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace") == 0u);
            viewers.push_back(std::move(client));
            break;
          } else {
            RC_ASSERT(answer.find("HTTP/1.0 503 Service Unavailable\r\n") == 0u);
          }
          // An answered client reads to the end and leaves.
          RC_ASSERT(PumpUntil([&] { return client->Read(0), client->Ended(); }));
          client->Close();
          break;
        }
        case kSayNothing: {
          auto client = std::make_unique<VideoClient>(port);
          RC_ASSERT(client->Connected());
          RC_ASSERT(client->Send("GET / HT"));
          Pump();
          arrive();
          silent.push_back({std::move(client), clock_.MonotonicNs()});
          break;
        }
        case kLeave:
          if (!viewers.empty()) {
            const size_t which = *rc::gen::inRange<size_t>(0, viewers.size());
            viewers.erase(viewers.begin() + static_cast<std::ptrdiff_t>(which));
          }
          break;
        case kWait:
          clock_.Advance(*rc::gen::inRange<int64_t>(0, 7000) * kMs);
          camera_.Move(*rc::gen::inRange(0, 256));
          break;
      }
      // A request not complete within 5 s is answered 408; the others still wait, unanswered.
      for (auto it = silent.begin(); it != silent.end();) {
        if (clock_.MonotonicNs() - it->since >= VideoService::kRequestNs) {
          VideoClient& late = *it->client;
          RC_ASSERT(PumpUntil([&] { return late.Read(0), late.Received().find("\r\n\r\n") != std::string::npos; }));
          RC_ASSERT(late.Received().find("HTTP/1.0 408 Request Timeout\r\n") == 0u);
          it = silent.erase(it);
        } else {
          it->client->Read(0);
          RC_ASSERT(it->client->Received().empty());
          RC_ASSERT(!it->client->Ended());
          ++it;
        }
      }
      // Viewers read what they are sent, so none stalls.
      for (auto& viewer : viewers) {
        viewer->Read(0);
        RC_ASSERT(!viewer->Ended());
      }
      RC_ASSERT(PumpUntil([&] {
        return service_->Viewers() == static_cast<int>(viewers.size()) &&
               service_->Waiting() == static_cast<int>(silent.size());
      }));
      RC_ASSERT(service_->Viewers() <= VideoService::kMaxViewers);
      RC_ASSERT(service_->Waiting() <= VideoService::kMaxWaiting);
    }
  });
}

// Started on a port another program holds, the service says why and takes the port once it is free; then it
// serves on its own thread until Stop.
TEST(VideoServiceStartTest, TakesItsPortOnceFreeAndSaysWhyMeanwhile) {
  int port = 0;
  int holder = BindLoopback(SOCK_STREAM, &port, 4);
  ASSERT_GE(holder, 0);
  vuro::PlatformJournal journal(false);
  Camera camera;
  VideoService service(journal, camera.Sources());
  service.Start(port);
  ASSERT_TRUE(WaitFor([&] { return journal.Count("video", "cannot listen") == 1; }));
  EXPECT_EQ(journal.Count("video", "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use"),
            1u)
      << journal.Lines("video").front();
  EXPECT_EQ(service.Port(), 0);
  close(holder);
  ASSERT_TRUE(WaitFor([&] { return service.Port() == port; }));
  EXPECT_EQ(journal.Count("video", "at http://127.0.0.1:" + std::to_string(port) + "/ (MJPEG: http://127.0.0.1:" +
                                       std::to_string(port) + "/vuro-cgi/mjpg/video.cgi?camera=1)"),
            1u);
  VideoClient viewer(port);
  ASSERT_TRUE(viewer.Send(kWatch));
  EXPECT_TRUE(WaitFor([&] { return viewer.Read(10), Parts(viewer.Received()).size() == 1; }));
  service.Stop();
  EXPECT_EQ(service.Port(), 0);
  EXPECT_TRUE(WaitFor([&] { return viewer.Read(10), viewer.Ended(); }));
  EXPECT_EQ(journal.Count("video", "cannot listen"), 1u);
}
