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


#include <algorithm>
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

// Whether a viewer's stream ends where a picture ends: its head, then whole parts only.
bool CaughtUp(const std::string& stream) {
  size_t at = stream.find("\r\n\r\n");
  if (at == std::string::npos) return false;
  at += 4;
  const std::string field = "Content-Length: ";
  while (at < stream.size()) {
    const size_t length = stream.find(field, at);
    const size_t body = stream.find("\r\n\r\n", at);
    if (length == std::string::npos || body == std::string::npos || length > body) return false;
    at = body + 4 + std::stoul(stream.substr(length + field.size())) + 2;
  }
  return at == stream.size();
}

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

// A viewer that stops reading while a picture larger than what the kernel holds for it is on its way takes its last
// byte when the picture comes: it is still a viewer 1 ms before 10 s from then, and dropped at 10 s exactly.
TEST_F(VideoServiceTest, AViewerThatTakesNothingIsDroppedAtTenSecondsExactly) {
  auto noise = std::make_shared<vuro::SourceFrame>();
  noise->width = 560;
  noise->height = 420;
  noise->uyvy.resize(560u * 420 * 2);
  uint32_t state = 11;
  for (uint8_t& byte : noise->uyvy) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  camera_.frame = noise;
  ++camera_.position;
  camera_.view.stream.resolution = "560x420";
  VideoClient stalled(service_->Port(), 1024);
  ASSERT_TRUE(stalled.Send(kWatch));
  ASSERT_TRUE(PumpUntil([&] { return service_->Viewers() == 1 && service_->Composed() == 1; }));
  Pump();
  clock_.Advance(VideoService::kStallNs - kMs);
  Pump();
  EXPECT_EQ(service_->Viewers(), 1);
  clock_.Advance(kMs);
  EXPECT_TRUE(PumpUntil([&] { return service_->Viewers() == 0; }));
}

// A viewer, and a connection whose answer lingers, has nothing more to say after its request: what it sends up to the
// allowance is passed over, one byte more closes it, whether the bytes came with the request or after it. Before, the
// service read and passed over whatever came for as long as the connection stayed.
TEST_F(VideoServiceTest, BytesSentAfterTheRequestBeyondTheAllowanceCloseTheConnection) {
  constexpr size_t kAllowance = VideoService::kTrailingBytes;
  struct Case {
    std::string request;
    size_t with;   // sent with the request
    size_t after;  // sent once it is answered
    bool stays;
  };
  const std::string missing = "GET /nothing HTTP/1.1\r\n\r\n";
  for (const Case& c : {Case{kWatch, 0, kAllowance, true}, Case{kWatch, 0, kAllowance + 1, false},
                        Case{kWatch, kAllowance, 0, true}, Case{kWatch, kAllowance + 1, 0, false},
                        Case{kWatch, 100, kAllowance - 100, true}, Case{kWatch, 100, kAllowance - 99, false},
                        Case{kPage, 0, kAllowance, true}, Case{kPage, kAllowance - 1, 2, false},
                        Case{missing, 0, kAllowance, true}, Case{missing, 0, 64 * kAllowance, false}}) {
    const bool watch = c.request == kWatch;
    VideoClient client(service_->Port());
    ASSERT_TRUE(client.Send(c.request + std::string(c.with, 'x')));
    ASSERT_TRUE(PumpUntil([&] { return service_->Viewers() + service_->Waiting() == 1; }));
    if (c.with <= kAllowance) {
      ASSERT_TRUE(PumpUntil([&] { return client.Read(0), client.Received().find("\r\n\r\n") != std::string::npos; }));
    }
    if (c.after > 0) {
      ASSERT_TRUE(client.Send(std::string(c.after, 'y')));
    }
    // Whatever it sent has been read: the service holds the connection as a viewer or a lingering answer, or none.
    const int held = c.stays ? 1 : 0;
    EXPECT_TRUE(PumpUntil([&] {
      client.Read(0);
      return (watch ? service_->Viewers() : service_->Waiting()) == held && (c.stays || client.Ended());
    })) << c.request << " with " << c.with << " after " << c.after;
    Pump();
    EXPECT_EQ(watch ? service_->Viewers() : service_->Waiting(), held);
    EXPECT_EQ(c.stays && watch, !client.Ended()) << c.request << " with " << c.with << " after " << c.after;
    client.Close();
    ASSERT_TRUE(PumpUntil([&] { return service_->Viewers() + service_->Waiting() == 0; }));
  }
}

// Without the stream, or with one it does not serve, the video is refused; a stream that goes away ends its
// viewers.
TEST_F(VideoServiceTest, AHostConnectingAgainAndAgainClosesOnlyItsOwnWaitingConnections) {
  // Another host's client that has begun its request, then one host's connections saying nothing, three times as
  // many as may wait: each newcomer beyond the bound closes the oldest of that host's, never the other host's.
  // Before, the one that came first went, whoever's it was.
  VideoClient other(service_->Port(), 0, "127.0.0.3");
  ASSERT_TRUE(other.Connected());
  ASSERT_TRUE(other.Send("GET / HT"));
  ASSERT_TRUE(PumpUntil([&] { return service_->Waiting() == 1; }));
  std::vector<std::unique_ptr<VideoClient>> flood;
  for (int i = 0; i < 3 * VideoService::kMaxWaiting; ++i) {
    flood.push_back(std::make_unique<VideoClient>(service_->Port(), 0, "127.0.0.2"));
    ASSERT_TRUE(flood.back()->Connected());
    ASSERT_TRUE(flood.back()->Send("GET / HT"));
    Pump();
  }
  ASSERT_TRUE(PumpUntil([&] {
    size_t ended = 0;
    for (auto& client : flood) ended += (client->Read(0), client->Ended()) ? 1 : 0;
    return ended == flood.size() - (VideoService::kMaxWaiting - 1);
  }));
  // The newest of the host's stay, the others went unanswered.
  for (size_t i = 0; i < flood.size(); ++i) {
    EXPECT_EQ(flood[i]->Ended(), i + VideoService::kMaxWaiting - 1 < flood.size()) << "connection " << i;
    EXPECT_TRUE(flood[i]->Received().empty()) << "connection " << i;
  }
  other.Read(0);
  EXPECT_FALSE(other.Ended());
  ASSERT_TRUE(other.Send("TP/1.1\r\nHost: camera\r\n\r\n"));
  ASSERT_TRUE(PumpUntil([&] { return other.Read(0), other.Ended(); }));
  EXPECT_EQ(other.Received().find("HTTP/1.0 200 OK\r\n"), 0u) << other.Received();
}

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

// The service's bounds hold whatever clients come, send, leave, say nothing or stop reading, and whatever time
// passes: at most 4 viewers, and a fifth asker is answered 503 while 4 watch; every request gets one answer; a
// request of 2 KiB at most is served, a longer one answered 431; at most 8 connections wait for their answer, the one
// that came first making room for a newcomer; a request not complete within 5 s is answered 408; a viewer that takes
// nothing for 10 s is dropped, one that reads never; a viewer that sends more than the allowance after its request is
// closed, one within it stays. Clock jumps land on a deadline and one millisecond either side of it; request heads
// and bytes sent after them are drawn at their bound and one byte either side.
TEST_F(VideoServiceTest, ViewersAndWaitingConnectionsStayWithinTheirBounds) {
  // A frame of noise whose picture (about 200 KB) is larger than what the kernel holds for a viewer with a small
  // receive buffer (about 110 KB): a viewer that does not read then keeps its picture unsent from the moment it came.
  auto noise = std::make_shared<vuro::SourceFrame>();
  noise->width = 560;
  noise->height = 420;
  noise->uyvy.resize(560u * 420 * 2);
  uint32_t state = 7;
  for (uint8_t& byte : noise->uyvy) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  constexpr size_t kAllowance = VideoService::kTrailingBytes;
  CheckProperty(150, [&] {
    service_ = std::make_unique<VideoService>(journal_, camera_.Sources());
    RC_ASSERT(service_->Listen(0));
    const int port = service_->Port();
    struct Viewer {
      std::unique_ptr<VideoClient> client;
      size_t trailing = 0;  // bytes sent after the request
    };
    std::vector<Viewer> viewers;
    struct Stalled {
      std::unique_ptr<VideoClient> client;
      int64_t since;  // the last byte it took
    };
    std::vector<Stalled> stalled;
    struct Silent {
      std::unique_ptr<VideoClient> client;
      int64_t since;
    };
    std::deque<Silent> silent;
    auto watching = [&] { return viewers.size() + stalled.size(); };
    // A request head of the given length: the request with a header line that pads it.
    auto head = [](const std::string& request, size_t length) {
      const std::string pad = "X-Pad: ";
      if (length < request.size() + pad.size() + 2) return request;
      return request.substr(0, request.size() - 2) + pad + std::string(length - request.size() - pad.size() - 2, 'p') +
             "\r\n\r\n";
    };
    // Bytes sent after a request: mostly none, else at the allowance's edge or anywhere up to twice it.
    auto trailing = [&](size_t already) {
      const size_t left = kAllowance - std::min(already, kAllowance);
      return *rc::gen::weightedOneOf<size_t>(
          {{3, rc::gen::just<size_t>(0)},
           {3, rc::gen::elementOf(std::vector<size_t>{left - (left > 0 ? 1 : 0), left, left + 1})},
           {1, rc::gen::inRange<size_t>(1, 2 * kAllowance)}});
    };
    // What the model expects once the clock stands: every deadline passed has had its effect, and the service
    // holds exactly the viewers and the connections waiting that the model holds.
    auto check = [&] {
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
      // A viewer that took nothing for 10 s is dropped; its side stays open until the service is seen without it
      // (closing it would end the connection for the service too).
      std::vector<std::unique_ptr<VideoClient>> dropped;
      for (auto it = stalled.begin(); it != stalled.end();) {
        if (clock_.MonotonicNs() - it->since >= VideoService::kStallNs) {
          dropped.push_back(std::move(it->client));
          it = stalled.erase(it);
        } else {
          ++it;
        }
      }
      // Viewers read what they are sent, so none stalls.
      RC_ASSERT(PumpUntil([&] {
        bool all = true;
        for (Viewer& viewer : viewers) all = (viewer.client->Read(0), CaughtUp(viewer.client->Received())) && all;
        return all;
      }));
      for (Viewer& viewer : viewers) RC_ASSERT(!viewer.client->Ended());
      RC_ASSERT(PumpUntil([&] {
        return service_->Viewers() == static_cast<int>(watching()) &&
               service_->Waiting() == static_cast<int>(silent.size());
      }));
      RC_ASSERT(service_->Viewers() <= VideoService::kMaxViewers);
      RC_ASSERT(service_->Waiting() <= VideoService::kMaxWaiting);
    };
    enum Action { kWatchIt, kPageIt, kSayNothing, kSendAfter, kStopReading, kLeave, kWait, kWaitToEdge };
    const int steps = *rc::gen::inRange(1, 40);
    for (int step = 0; step < steps; ++step) {
      const Action action = *rc::gen::weightedElement<Action>({{4, kWatchIt},
                                                               {2, kPageIt},
                                                               {4, kSayNothing},
                                                               {2, kSendAfter},
                                                               {1, kStopReading},
                                                               {2, kLeave},
                                                               {2, kWait},
                                                               {3, kWaitToEdge}});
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
          const std::string request = action == kWatchIt ? kWatch : kPage;
          const size_t length = *rc::gen::weightedOneOf<size_t>(
              {{4, rc::gen::just(request.size())},
               {3, rc::gen::elementOf(std::vector<size_t>{VideoRequest::kMaxBytes - 1, VideoRequest::kMaxBytes,
                                                          VideoRequest::kMaxBytes + 1})},
               {1, rc::gen::inRange<size_t>(request.size(), 2 * VideoRequest::kMaxBytes)}});
          const size_t extra = trailing(0);
          auto client = std::make_unique<VideoClient>(port, 1 << 20);
          RC_ASSERT(client->Connected());
          RC_ASSERT(client->Send(head(request, length) + std::string(extra, 'x')));
          Pump();
          arrive();
          if (extra > kAllowance) {
            // Closed for what it sent after its request, answered or not; never a viewer.
            RC_ASSERT(PumpUntil([&] { return client->Read(0), client->Ended(); }));
            break;
          }
          RC_ASSERT(PumpUntil(
              [&] { return client->Read(0), client->Received().find("\r\n\r\n") != std::string::npos; }));
          const std::string& answer = client->Received();
          if (length > VideoRequest::kMaxBytes) {
            RC_ASSERT(answer.find("HTTP/1.0 431 Request Header Fields Too Large\r\n") == 0u);
          } else if (action == kPageIt) {
            RC_ASSERT(answer.find("HTTP/1.0 200 OK\r\nContent-Type: text/html") == 0u);
          } else if (watching() < static_cast<size_t>(VideoService::kMaxViewers)) {
            RC_ASSERT(answer.find("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace") == 0u);
            viewers.push_back({std::move(client), extra});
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
          // One, or as many as fill the waiting connections to one short of their bound, to it, or one beyond.
          const size_t room = VideoService::kMaxWaiting - std::min<size_t>(silent.size(), VideoService::kMaxWaiting);
          const size_t count = *rc::gen::weightedOneOf<size_t>(
              {{3, rc::gen::just<size_t>(1)},
               {2, rc::gen::elementOf(std::vector<size_t>{std::max<size_t>(room, 2) - 1, room, room + 1})}});
          for (size_t i = 0; i < std::max<size_t>(count, 1); ++i) {
            auto client = std::make_unique<VideoClient>(port);
            RC_ASSERT(client->Connected());
            RC_ASSERT(client->Send("GET / HT"));
            Pump();
            arrive();
            silent.push_back({std::move(client), clock_.MonotonicNs()});
          }
          break;
        }
        case kSendAfter: {
          if (viewers.empty()) break;
          Viewer& viewer = viewers[*rc::gen::inRange<size_t>(0, viewers.size())];
          const size_t extra = std::max<size_t>(1, trailing(viewer.trailing));
          RC_ASSERT(viewer.client->Send(std::string(extra, 'x')));
          viewer.trailing += extra;
          if (viewer.trailing > kAllowance) {
            RC_ASSERT(PumpUntil([&] { return viewer.client->Read(0), viewer.client->Ended(); }));
            viewers.erase(viewers.begin() + (&viewer - viewers.data()));
          }
          break;
        }
        case kStopReading: {
          if (watching() >= static_cast<size_t>(VideoService::kMaxViewers)) break;
          // Due for a picture, which is the noise (made at once, for the viewers there and the newcomer alike): a
          // viewer that reads nothing of it takes no byte from now on.
          camera_.frame = noise;
          ++camera_.position;
          camera_.view.stream.resolution = "560x420";
          clock_.Advance(VideoService::kFrameIntervalNs);
          check();
          auto client = std::make_unique<VideoClient>(port, 1024);
          RC_ASSERT(client->Connected());
          RC_ASSERT(client->Send(kWatch));
          Pump();
          arrive();
          RC_ASSERT(PumpUntil([&] { return service_->Viewers() == static_cast<int>(watching()) + 1; }));
          stalled.push_back({std::move(client), clock_.MonotonicNs()});
          break;
        }
        case kLeave: {
          if (watching() == 0) break;
          const size_t which = *rc::gen::inRange<size_t>(0, watching());
          if (which < viewers.size()) {
            viewers.erase(viewers.begin() + static_cast<std::ptrdiff_t>(which));
          } else {
            stalled.erase(stalled.begin() + static_cast<std::ptrdiff_t>(which - viewers.size()));
          }
          break;
        }
        case kWait:
        case kWaitToEdge: {
          int64_t by = *rc::gen::inRange<int64_t>(0, 12000) * kMs;
          // The deadlines still to come: a request's 5 s, a viewer's 10 s taking nothing.
          const int64_t now = clock_.MonotonicNs();
          std::vector<int64_t> deadlines;
          for (const Silent& s : silent) deadlines.push_back(s.since + VideoService::kRequestNs);
          for (const Stalled& s : stalled) deadlines.push_back(s.since + VideoService::kStallNs);
          deadlines.erase(std::remove_if(deadlines.begin(), deadlines.end(), [&](int64_t d) { return d < now; }),
                          deadlines.end());
          if (action == kWaitToEdge && !deadlines.empty()) {
            const int64_t deadline = *rc::gen::elementOf(deadlines) + *rc::gen::inRange(-1, 2) * kMs;
            by = std::max<int64_t>(0, deadline - now);
          }
          clock_.Advance(by);
          camera_.view.stream.resolution = "64x48";
          camera_.Move(*rc::gen::inRange(0, 256));
          break;
        }
      }
      check();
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
