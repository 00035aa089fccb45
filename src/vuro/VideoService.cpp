/*
 * Serves the camera's picture page and MJPEG stream to browsers from one poll loop, where Step is
 * a full turn: settle deadlines, compose, sweep, wait, then read, send and accept. A connection
 * starts as a request and turns once into a viewer or a short answer; both send through the same
 * out and sent fields. Close only marks a connection, so that loops over connections_ and pointers
 * into it stay valid until Sweep removes it. A picture is encoded once and shared among the
 * viewers, and a viewer still busy with an older one skips to the newest. The connection list has
 * no lock: Stop joins the thread before touching it.
 */
#include "vuro/VideoService.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "foundation/Env.h"
#include "vuro/PlatformJournal.h"

namespace vuro {

namespace {

constexpr char kBoundary[] = "videoframe";
constexpr int64_t kListenRetryNs = 1000000000LL;
// Newcomers beyond this stay in the backlog; poll reports the listener again in the next Step,
// after the present clients have had their turn.
constexpr int kAcceptsPerStep = 16;
// What the kernel may hold for one client: it doubles what is asked (256 KiB, a few pictures).
constexpr int kSocketSendBytes = 128 * 1024;

int64_t Now() { return Env::KernelClock().MonotonicNs(); }

// A status missing from this list goes out with the phrase "Error", so a new code given to Reply
// needs its phrase here.
const char* Reason(int code) {
  switch (code) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// The image's address names no host or port, so the page works on whatever port Listen was given
// by the kernel.
std::string Page() {
  return std::string(
             "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Camera 1: video with overlays</title>\n"
             "<style>body{margin:0;background:#202020;color:#ccc;font:14px sans-serif}img{display:block}"
             "p{margin:8px}</style></head>\n<body><img src=\"") +
         VideoRequest::kVideoPath +
         "?camera=1\" alt=\"camera 1\">\n<p>Camera 1 as the simulated camera streams it, with the overlays the "
         "application draws on it. Reload the page when the application has started again.</p>\n</body></html>\n";
}

// The picture's size: the stream's resolution, its sides exchanged when the stream is turned by 90 or 270.
bool PictureSize(const OverlayService::Stream& stream, int* width, int* height) {
  int w = 0, h = 0;
  char tail = 0;
  // The third conversion catches a tail: "1280x720" yields 2 and passes, "1280x720p" yields 3 and
  // "1280" yields 1, and both are refused.
  if (std::sscanf(stream.resolution.c_str(), "%dx%d%c", &w, &h, &tail) != 2) return false;
  if (stream.rotation == 90 || stream.rotation == 270) std::swap(w, h);
  // Both limits are inclusive, and a refusal leaves the caller's width and height as they were.
  if (w < 1 || h < 1 || w > VideoService::kMaxSide || h > VideoService::kMaxSide) return false;
  *width = w;
  *height = h;
  return true;
}

// UYVY packs two pixels into four bytes, hence the even width and two bytes a pixel: 640x480 needs
// 614400 bytes. The factors are widened before multiplying so that large sides do not overflow an
// int. A longer buffer passes.
bool UsableFrame(const SourceFrame* frame) {
  return frame != nullptr && frame->width >= 2 && frame->width % 2 == 0 && frame->height >= 1 &&
         frame->uyvy.size() >= static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height) * 2;
}

}  // namespace

VideoService::VideoService(PlatformJournal& journal, Sources sources)
    : journal_(journal), sources_(std::move(sources)) {}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined first.
VideoService::~VideoService() { Stop(); }

// The descriptor stays local until every call has succeeded; a failed try leaves listen_ at -1 and
// can simply be repeated.
bool VideoService::Listen(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof address;
  const int one = 1;
  // The chain stops at its first failure, so errno belongs to that call. SO_REUSEADDR lets a
  // restarted program take the port while old connections are still in TIME_WAIT, and getsockname
  // finds the real port when 0 was asked for.
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Copied before close, which may change errno.
    const std::string error = std::strerror(errno);
    if (fd >= 0) close(fd);
    // A retry failing for the same reason is not journaled again; a different reason is, and so is
    // the same one after a success has cleared the memory of it.
    if (error != lastListenError_) {
      journal_.Record("video", "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error +
                                   "; tried again every second");
      lastListenError_ = error;
    }
    return false;
  }
  listen_ = fd;
  lastListenError_.clear();
  const int bound = ntohs(address.sin_port);
  const std::string at = "http://127.0.0.1:" + std::to_string(bound);
  journal_.Record("video", "camera 1's video with its overlays at " + at + "/ (MJPEG: " + at +
                               VideoRequest::kVideoPath + "?camera=1)");
  port_ = bound;
  return true;
}

void VideoService::Start(int port) {
  // A second Start while the thread runs does nothing, even with another port.
  if (thread_.joinable()) return;
  // Cleared before the thread exists; left true by an earlier Stop, it would end Run at once.
  stopping_ = false;
  // Made before the thread, which reads wake_ without a lock. If it fails, wake_ is -1, Step
  // leaves it out, and Stop has to wait for the running Step to end by itself.
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread(&VideoService::Run, this, port);
}

void VideoService::Run(int port) {
  // Named apart from the program's threads: on a camera the video is the platform's, not the program's, and its cost
  // shows on its own (top -H, /proc/<pid>/task/*/comm).
  pthread_setname_np(pthread_self(), kThreadName);
  int64_t nextListenNs = 0;
  while (!stopping_) {
    int waitMs = 1000;
    if (listen_ < 0) {
      const int64_t now = Now();
      if (now >= nextListenNs && !Listen(port)) nextListenNs = now + kListenRetryNs;
      // Sleeps no longer than until the next try: 300 ms after a failure, 700 ms are left. Under a
      // millisecond the division gives 0, and the floor of 1 keeps the loop from spinning.
      if (listen_ < 0) waitMs = static_cast<int>(std::max<int64_t>(1, (nextListenNs - now) / 1000000));
    }
    Step(waitMs);
  }
}

// May be called twice or without Start: the join is skipped when there is no thread, and
// descriptors are set to -1 once closed. The last picture and the accept budget are kept.
void VideoService::Stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    const uint64_t one = 1;
    // Makes the eventfd readable, which ends a poll in progress.
    if (write(wake_, &one, sizeof one) < 0) {
      // The thread still ends within its longest wait.
    }
    thread_.join();
  }
  // Only after the join, since the thread uses the list and the descriptors without a lock.
  for (Connection& connection : connections_) Close(connection);
  connections_.clear();
  if (listen_ >= 0) close(listen_);
  if (wake_ >= 0) close(wake_);
  listen_ = wake_ = -1;
  port_ = 0;
  viewers_ = 0;
  waiting_ = 0;
}

void VideoService::Step(int waitMs) {
  int64_t now = Now();
  Expire(now);
  Compose(now);
  // Removes what Expire and Compose have closed, so that each entry polled below has an open
  // descriptor.
  Sweep();

  std::vector<pollfd> fds;
  // These pointers hold through the Step because list nodes do not move and nothing is erased
  // before the Sweep at its end.
  std::vector<Connection*> owners;
  if (wake_ >= 0) fds.push_back({wake_, POLLIN, 0});
  // Equals first when the listener is left out of fds; the test before Accept relies on that.
  const size_t listenAt = fds.size();
  // Once the accept budget is spent, newcomers wait in the backlog without waking the service.
  if (listen_ >= 0 && accepts_.Left(now)) fds.push_back({listen_, POLLIN, 0});
  const size_t first = fds.size();
  for (Connection& connection : connections_) {
    // A viewer's and a lingering answer's reads only tell when the client leaves.
    short events = POLLIN;
    // Asked for only while something is pending: an idle socket is nearly always writable and
    // would make poll return at once.
    if (connection.out) events |= POLLOUT;
    fds.push_back({connection.fd, events, 0});
    owners.push_back(&connection);
  }
  // Rounded up to whole milliseconds: 1.5 ms becomes 2. Rounding down would wake before the
  // deadline and then spin with a timeout of 0 until it came. A deadline already past is clamped
  // to 0 below.
  const int64_t dueMs = (NextDueNs(now) - now + 999999) / 1000000;
  const int timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(waitMs, dueMs)));
  // On a timeout or an interrupted wait no descriptor is looked at, only what has fallen due
  // meanwhile.
  if (poll(fds.data(), fds.size(), timeout) <= 0) {
    now = Now();
    Expire(now);
    Compose(now);
    Sweep();
    return;
  }
  now = Now();
  if (wake_ >= 0 && (fds[0].revents & POLLIN)) {
    uint64_t count = 0;
    // Reading sets the counter back to 0; otherwise each later poll would return immediately.
    if (read(wake_, &count, sizeof count) < 0) {
      // Already drained.
    }
  }
  for (size_t i = first; i < fds.size(); ++i) {
    Connection& connection = *owners[i - first];
    const short revents = fds[i].revents;
    if (Closed(connection) || revents == 0) continue;
    if (revents & (POLLERR | POLLNVAL)) {
      Close(connection);
      continue;
    }
    // A hang-up goes through Read as well, where recv takes what is still waiting or reports the
    // end and closes.
    if (revents & (POLLIN | POLLHUP)) Read(connection, now);
    // Read may have closed the connection, or answered and already sent everything, so both are
    // checked again.
    if (!Closed(connection) && (revents & POLLOUT) && connection.out) Send(connection, now);
  }
  // Comes after the loop because newcomers have no entry in fds; they are first read in the next
  // Step.
  if (listen_ >= 0 && listenAt < first && (fds[listenAt].revents & POLLIN)) Accept(now);
  Expire(now);
  Compose(now);
  Sweep();
}

void VideoService::Accept(int64_t now) {
  for (int i = 0; i < kAcceptsPerStep && accepts_.Left(now); ++i) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // none left; a failure (no descriptor left) leaves the client in the backlog
    accepts_.Take(now);
    const uint32_t host = peer.sin_addr.s_addr;
    // Full: the host holding the most of the waiting connections (the newcomer counted with its own) closes its
    // oldest, so that a client that says nothing holds nobody back for long, and a host connecting again and again
    // closes only its own.
    std::map<uint32_t, int> held{{host, 1}};
    int waiting = 0;
    for (const Connection& connection : connections_) {
      // Viewers have their own limit in Answer and do not count as waiting.
      if (Closed(connection) || connection.state == Connection::State::kViewer) continue;
      ++held[connection.host];
      ++waiting;
    }
    // With 8 waiting, 6 from host A and 2 from B, a newcomer from B makes it 6 to 3 and A's oldest
    // goes. If eight hosts hold one each and a ninth comes, the highest count is 1 and the oldest
    // of them all goes. The list is in order of arrival, so the first match is the oldest.
    if (waiting >= kMaxWaiting) {
      int most = 0;
      for (const auto& entry : held) most = std::max(most, entry.second);
      for (Connection& connection : connections_) {
        if (Closed(connection) || connection.state == Connection::State::kViewer || held[connection.host] < most) {
          continue;
        }
        Close(connection);
        break;
      }
    }
    // A small kernel buffer limits how many outdated pictures can queue up for a slow viewer.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketSendBytes, sizeof kSocketSendBytes);
    Connection connection;
    connection.fd = fd;
    connection.host = host;
    // Starts the time allowed for the request; Read does not renew it, so sending byte by byte
    // gains no time.
    connection.sinceNs = now;
    connections_.push_back(std::move(connection));
  }
}

// Takes one chunk per call; poll reports the rest in the next Step. The room stays at 1 or more as
// long as Judge leaves nothing above kMaxBytes incomplete, which matters because a recv of 0 bytes
// would look like the client's end.
void VideoService::Read(Connection& connection, int64_t now) {
  char chunk[4096];
  // What is read after the request is only counted, one byte beyond the allowance at most.
  size_t room = connection.state == Connection::State::kRequest
                    ? VideoRequest::kMaxBytes + 1 - connection.request.size()
                    : kTrailingBytes + 1 - connection.trailing;
  room = std::min(room, sizeof chunk);
  const ssize_t n = recv(connection.fd, chunk, room, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // 0 means the client has finished sending, which counts as leaving even if it could still
  // receive.
  if (n <= 0) {
    Close(connection);
    return;
  }
  if (connection.state == Connection::State::kRequest) {
    connection.request.append(chunk, static_cast<size_t>(n));
    const VideoRequest request = VideoRequest::Judge(connection.request);
    if (request.kind == VideoRequest::Kind::kIncomplete) return;
    // Worked out before Answer, which clears the request: 100 bytes received with a head of 60
    // leave 40 trailing.
    connection.trailing = connection.request.size() - request.headBytes;
    Answer(connection, request, now);
  } else {
    connection.trailing += static_cast<size_t>(n);
  }
  // A viewer and a lingering answer have nothing more to say: one that keeps sending would have the service read and
  // pass over whatever it sends for as long as it stays.
  if (!Closed(connection) && connection.trailing > kTrailingBytes) Close(connection);
}

// The checks run from what needs no stream to what does, and the viewer limit comes last, so a
// missing stream is told as 404 even when the places are full. Whichever branch is taken, the
// connection leaves the request state.
void VideoService::Answer(Connection& connection, const VideoRequest& request, int64_t now) {
  OverlayService::StreamView view;
  int width = 0, height = 0;
  if (request.kind == VideoRequest::Kind::kRefused) {
    Reply(connection, request.code, "text/plain", request.text, now, request.extraHeaders);
  } else if (request.kind == VideoRequest::Kind::kPage) {
    Reply(connection, 200, "text/html; charset=utf-8", Page(), now);
  } else if (!sources_.view || !sources_.view(&view)) {
    Reply(connection, 404, "text/plain", "Camera 1 lists no jpeg stream.\n", now);
  } else if (!PictureSize(view.stream, &width, &height)) {
    Reply(connection, 404, "text/plain",
          "The jpeg stream's resolution \"" + view.stream.resolution + "\" is not served (at most " +
              std::to_string(kMaxSide) + " pixels a side).\n",
          now);
  } else if (std::count_if(connections_.begin(), connections_.end(), [this](const Connection& c) {
               return !Closed(c) && c.state == Connection::State::kViewer;
             }) >= kMaxViewers) {
    Reply(connection, 503, "text/plain",
          "At most " + std::to_string(kMaxViewers) + " viewers watch the video at once; try again later.\n", now,
          "Retry-After: 10\r\n");
  } else {
    connection.state = Connection::State::kViewer;
    connection.request.clear();
    // No Content-Length: the body runs until the connection closes. While this head is pending
    // Compose passes the viewer over, so no picture can get ahead of it.
    connection.out = std::make_shared<const std::string>(
        std::string("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=") + kBoundary +
        "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
    connection.sent = 0;
    connection.sinceNs = now;
    Send(connection, now);
  }
}

// Each line in extraHeaders must end in "\r\n", since the blank line is added right behind it.
// Send may close the connection, so callers check Closed before going on with it.
void VideoService::Reply(Connection& connection, int code, const std::string& type, const std::string& body,
                         int64_t now, const std::string& extraHeaders) {
  connection.state = Connection::State::kAnswer;
  connection.request.clear();
  connection.out = std::make_shared<const std::string>(
      "HTTP/1.0 " + std::to_string(code) + " " + Reason(code) + "\r\nContent-Type: " + type +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nCache-Control: no-cache\r\nConnection: close\r\n" +
      extraHeaders + "\r\n" + body);
  connection.sent = 0;
  connection.sinceNs = now;
  Send(connection, now);
}

// Sends until nothing is left or the kernel takes no more; the rest waits for POLLOUT.
// MSG_NOSIGNAL turns a vanished client into an error here instead of a SIGPIPE, which by default
// ends the process.
void VideoService::Send(Connection& connection, int64_t now) {
  while (connection.out && connection.sent < connection.out->size()) {
    const ssize_t n = send(connection.fd, connection.out->data() + connection.sent,
                           connection.out->size() - connection.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      connection.sent += static_cast<size_t>(n);
      // Any progress renews the time limit, so a slow viewer stays as long as it keeps taking
      // bytes.
      connection.sinceNs = now;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      Close(connection);
      return;
    }
  }
  // An empty out marks a viewer as free for the next picture.
  connection.out.reset();
  // An answer lingers until the client closes (or its time is up), so that what it sent unread does not reset
  // the connection before the answer is read.
  if (connection.state == Connection::State::kAnswer) shutdown(connection.fd, SHUT_WR);
}

void VideoService::Expire(int64_t now) {
  for (Connection& connection : connections_) {
    if (Closed(connection)) continue;
    const int64_t age = now - connection.sinceNs;
    switch (connection.state) {
      case Connection::State::kRequest:
        if (age >= kRequestNs) {
          // Reply changes the state and restarts the clock, so the client has a further 5 s to
          // take the 408.
          Reply(connection, 408, "text/plain",
                "The request did not come complete within " + std::to_string(kRequestNs / 1000000000) + " s.\n",
                now);
        }
        break;
      case Connection::State::kAnswer:
        if (age >= kRequestNs) Close(connection);
        break;
      case Connection::State::kViewer:
        // A viewer with nothing pending does not expire; an unchanged picture may leave it idle
        // for long.
        if (connection.out && age >= kStallNs) Close(connection);
        break;
    }
  }
}

void VideoService::Compose(int64_t now) {
  bool ready = false;
  for (const Connection& connection : connections_) {
    ready = ready || (!Closed(connection) && connection.state == Connection::State::kViewer && !connection.out);
  }
  // Without a free viewer nothing is composed.
  if (!ready) return;
  if (now >= nextComposeNs_) {
    // Counted from now rather than from the last due time, so a delay is not made up by a burst.
    // It also holds when nothing changed or encoding failed.
    nextComposeNs_ = now + kFrameIntervalNs;
    if (!Recompose()) {
      // The stream is gone: its viewers have nothing more to see.
      for (Connection& connection : connections_) {
        if (connection.state == Connection::State::kViewer) Close(connection);
      }
      return;
    }
  }
  // A newcomer gets the picture made last at once.
  for (Connection& connection : connections_) {
    // A part under way must be finished first, or the multipart stream would break in its middle.
    // A viewer still sending picture 5 while 6 and 7 are made gets 7 next.
    if (!part_ || Closed(connection) || connection.state != Connection::State::kViewer || connection.out ||
        connection.shown == partNumber_) {
      continue;
    }
    connection.out = part_;
    connection.sent = 0;
    connection.sinceNs = now;
    connection.shown = partNumber_;
    Send(connection, now);
  }
}

// False means only that there is no stream to serve, on which Compose closes the viewers; an
// unchanged picture or a failed encoding returns true.
bool VideoService::Recompose() {
  OverlayService::StreamView view;
  int width = 0, height = 0;
  if (!sources_.view || !sources_.view(&view) || !PictureSize(view.stream, &width, &height)) return false;
  uint64_t position = 0;
  std::shared_ptr<const SourceFrame> frame = sources_.frame ? sources_.frame(&position) : nullptr;
  // An unusable frame is treated like none, giving a black picture.
  if (!UsableFrame(frame.get())) frame.reset();
  // The hadFrame flag tells a first frame at position 0 from no frame yet.
  const Shown wanted{true, position, frame != nullptr, view.version, width, height};
  if (made_.made && made_.position == wanted.position && made_.hadFrame == wanted.hadFrame &&
      made_.overlays == wanted.overlays && made_.width == width && made_.height == height) {
    return true;
  }
  if (frame) {
    PictureFromUyvy(frame->uyvy.data(), frame->width, frame->height, width, height, &picture_);
  } else {
    // Before the first frame: black, with the overlays.
    picture_.width = width;
    picture_.height = height;
    picture_.ycc.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    // In YCbCr 128 is neutral chroma; with 0 there the picture would come out green instead of
    // black.
    for (size_t i = 0; i < picture_.ycc.size(); i += 3) picture_.ycc[i + 1] = picture_.ycc[i + 2] = 128;
  }
  // Overlays are drawn into picture_ itself, which is why the base is laid afresh before them.
  for (const OverlayLayer& layer : view.layers) ComposeOverlay(layer, view.palette, &picture_);
  std::string jpeg;
  // made_ stays unchanged, so the next composition that falls due tries again.
  if (!EncodeJpeg(picture_, kJpegQuality, &jpeg)) return true;  // the viewers keep the picture they have
  // A new string instead of a changed one, because viewers may still be sending the old part.
  part_ = std::make_shared<const std::string>(std::string("--") + kBoundary +
                                              "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                              std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n");
  ++partNumber_;
  made_ = wanted;
  composed_ = composed_.load() + 1;
  return true;
}

// Must use the same limits as Expire and Compose: an earlier time would make Step spin, a later
// one would let deadlines slip. With no connections it lies 10 s ahead, and Step cuts that to
// waitMs.
int64_t VideoService::NextDueNs(int64_t now) const {
  int64_t due = now + kStallNs;
  for (const Connection& connection : connections_) {
    if (Closed(connection)) continue;
    switch (connection.state) {
      case Connection::State::kRequest:
      case Connection::State::kAnswer:
        due = std::min(due, connection.sinceNs + kRequestNs);
        break;
      case Connection::State::kViewer:
        // A sending viewer is woken by POLLOUT, so only its stall counts; a free one waits for the
        // next composition.
        due = std::min(due, connection.out ? connection.sinceNs + kStallNs : nextComposeNs_);
        break;
    }
  }
  return due;
}

// The entry and its state remain until Sweep, so loops test Closed besides the state. Closing
// twice does no harm.
void VideoService::Close(Connection& connection) {
  if (connection.fd >= 0) close(connection.fd);
  connection.fd = -1;
  connection.out.reset();
}

// Must not run while Step still holds pointers into the list. The public counters are brought up
// to date here, so they show the state as of the last Sweep.
void VideoService::Sweep() {
  connections_.remove_if([this](const Connection& connection) { return Closed(connection); });
  int viewers = 0, waiting = 0;
  for (const Connection& connection : connections_) {
    if (connection.state == Connection::State::kViewer) ++viewers;
    else ++waiting;
  }
  viewers_ = viewers;
  waiting_ = waiting;
}

}  // namespace vuro
