// The camera's own video as a browser opens it, on 127.0.0.1 only: camera 1's MJPEG at "/vuro-cgi/mjpg/video.cgi"
// (where the camera's platform serves it; "?camera=1") and a page at "/" that shows it. Each picture is the
// frame the capture handed out last, scaled to the size of the overlay service's "jpeg" stream, with the overlays
// submitted for that stream drawn over it, as a viewer of the camera's stream sees them.
// Bounds: kMaxViewers watch at once (one more is answered 503); kMaxWaiting connections reading their request or
// taking a short answer (one more closes the oldest of the host holding the most of them, the newcomer counted);
// clients taken from the kernel within an AcceptBudget; a request (VideoRequest) complete within
// 5 s; a viewer that takes no byte of a picture for 10 s is dropped; a viewer or an answered connection that sends
// more than kTrailingBytes after its request is closed (it has nothing more to say). Pictures are composed only while somebody
// watches and the frame or the overlays changed, at most one per kFrameIntervalNs, one picture for every viewer,
// on the service's own thread; all times on the kernel's clock (Env::KernelClock). Start and Stop from one thread;
// the counters from any.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "foundation/AcceptBudget.h"
#include "vuro/FrameSource.h"
#include "vuro/OverlayComposer.h"
#include "vuro/OverlayService.h"
#include "vuro/VideoRequest.h"

namespace vuro {

class PlatformJournal;

class VideoService {
 public:
  static constexpr int kMaxViewers = 4;
  static constexpr int kMaxWaiting = 8;
  static constexpr int64_t kRequestNs = 5000000000LL;
  static constexpr int64_t kStallNs = 10000000000LL;
  static constexpr size_t kTrailingBytes = 1024;
  static constexpr int64_t kFrameIntervalNs = 100000000LL;  // 10 pictures a second at most
  static constexpr int kMaxSide = 2048;                      // a larger stream is not served
  static constexpr int kJpegQuality = 80;
  static constexpr char kThreadName[] = "vuro_video";  // the serving thread's name (Start)

  struct Sources {
    // The frame to show and its position; null before the first frame.
    std::function<std::shared_ptr<const SourceFrame>(uint64_t* position)> frame;
    // The stream the MJPEG shows and its overlays; false when the camera lists no "jpeg" stream.
    std::function<bool(OverlayService::StreamView* view)> view;
  };

  VideoService(PlatformJournal& journal, Sources sources);
  ~VideoService();
  VideoService(const VideoService&) = delete;
  VideoService& operator=(const VideoService&) = delete;

  // Listens on 127.0.0.1:port (0: the kernel picks) and serves on a thread of its own until Stop. A port that
  // cannot be taken is said in the "video" journal (once per reason) and tried again every second.
  void Start(int port);
  void Stop();

  // Without a thread (tests): Listen takes the port (false when it cannot, said in the journal), Step serves
  // what is ready and what is due, waiting at most waitMs for something to come.
  bool Listen(int port);
  void Step(int waitMs);

  // 0 while not listening.
  int Port() const { return port_.load(); }
  int Viewers() const { return viewers_.load(); }
  int Waiting() const { return waiting_.load(); }
  // Pictures composed since the start.
  uint64_t Composed() const { return composed_.load(); }

 private:
  struct Connection {
    enum class State { kRequest, kViewer, kAnswer };
    int fd = -1;
    uint32_t host = 0;  // the peer's address (network order)
    State state = State::kRequest;
    std::string request;
    size_t trailing = 0;                     // bytes that came after the request
    int64_t sinceNs = 0;                     // accepted, answered, or the last byte a viewer took
    std::shared_ptr<const std::string> out;  // what is being sent; null when nothing is
    size_t sent = 0;
    uint64_t shown = 0;  // the picture a viewer was sent last
  };

  void Run(int port);
  void Accept(int64_t now);
  void Read(Connection& connection, int64_t now);
  void Answer(Connection& connection, const VideoRequest& request, int64_t now);
  void Reply(Connection& connection, int code, const std::string& type, const std::string& body, int64_t now,
             const std::string& extraHeaders = "");
  void Send(Connection& connection, int64_t now);
  void Expire(int64_t now);
  void Compose(int64_t now);
  // Makes a new picture when the frame or the overlays changed; false when there is no stream to show.
  bool Recompose();
  bool Closed(const Connection& connection) const { return connection.fd < 0; }
  void Close(Connection& connection);
  void Sweep();
  int64_t NextDueNs(int64_t now) const;

  PlatformJournal& journal_;
  Sources sources_;
  int listen_ = -1;
  int wake_ = -1;
  std::list<Connection> connections_;  // in the order they came
  AcceptBudget accepts_;
  std::string lastListenError_;
  std::atomic<int> port_{0};
  std::atomic<int> viewers_{0};
  std::atomic<int> waiting_{0};
  std::atomic<uint64_t> composed_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  // The picture being shown: what it was made of, and the multipart part that carries it.
  struct Shown {
    bool made = false;
    uint64_t position = 0;
    bool hadFrame = false;
    uint64_t overlays = 0;
    int width = 0;
    int height = 0;
  } made_;
  std::shared_ptr<const std::string> part_;
  uint64_t partNumber_ = 0;
  int64_t nextComposeNs_ = 0;
  VideoPicture picture_;
};

}  // namespace vuro
