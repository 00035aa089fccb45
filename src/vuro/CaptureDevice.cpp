/*
 * Serves scaled, paced UYVY frames from one frame source that all streams share. Open checks the
 * request, makes the source when a request first passes, and notes the current position in the
 * stream; NextFrame takes the next position from the shared counter, reads and scales that frame,
 * then sleeps until it is due. lock_ guards the source, the counters and the scripted failures.
 * The raiser, the sleep and the clock calls run after it is released, so other threads can use the
 * device meanwhile.
 */
#include "vuro/CaptureDevice.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vuro/FrameClock.h"
#include "vuro/FrameSource.h"
#include "vuro/ParameterStore.h"
#include "vuro/PlatformJournal.h"
#include "vuro/UyvyScaler.h"

namespace vuro {

namespace {

// Bounds one output frame to 4096 x 2 x 4096 bytes, 32 MiB.
constexpr int kMaxSide = 4096;

int64_t KernelNs(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The deadline is absolute, so a sleep cut short by a signal resumes without drifting, and a
// deadline already past returns at once.
void SleepUntilKernel(int64_t deadlineNs) {
  struct timespec until;
  until.tv_sec = static_cast<time_t>(deadlineNs / 1000000000LL);
  until.tv_nsec = static_cast<long>(deadlineNs % 1000000000LL);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// Splits "a=1&b=2" into its pairs; a part without '=' gets an empty value.
std::vector<std::pair<std::string, std::string>> SplitOptions(const std::string& options) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  // The last part sets end to the text's size, so start becomes size + 1 and the loop stops. Empty
  // parts are dropped: "a=1&&b=2" gives two pairs.
  while (start <= options.size()) {
    size_t end = options.find('&', start);
    if (end == std::string::npos) end = options.size();
    std::string part = options.substr(start, end - start);
    if (!part.empty()) {
      size_t equals = part.find('=');
      if (equals == std::string::npos) pairs.emplace_back(part, "");
      else pairs.emplace_back(part.substr(0, equals), part.substr(equals + 1));
    }
    start = end + 1;
  }
  return pairs;
}

bool ParseInt(const std::string& text, int* out) {
  // Six characters at most keep the value well inside int. A sign still passes, so callers check
  // the range themselves.
  if (text.empty() || text.size() > 6) return false;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  *out = static_cast<int>(value);
  return true;
}

}  // namespace

CaptureDevice::CaptureDevice(const CaptureSettings& settings, ParameterStore& parameters, PlatformJournal& journal)
    : settings_(settings), parameters_(parameters), journal_(journal), raiser_([] { raise(SIGTERM); }) {}

// Defined here because the header only forward-declares FrameSource, and unique_ptr needs the
// complete type to delete it.
CaptureDevice::~CaptureDevice() = default;

void CaptureDevice::SetTerminateRaiser(std::function<void()> raiser) {
  std::lock_guard<std::mutex> guard(lock_);
  raiser_ = std::move(raiser);
}

// Runs its body until a source is made; a failed try leaves source_ null, so the next Open tries
// again. The time of position 0 is fixed here once, from the source's stamp, else the configured
// start, else the wall clock, with 0 meaning unset. Reopened streams therefore continue the same
// time line.
bool CaptureDevice::EnsureSource(std::string* reason) {
  if (source_) return true;
  source_ = MakeFrameSource(settings_, reason);
  if (!source_) return false;
  firstFrameNs_ = source_->FirstStampNs();
  if (firstFrameNs_ == 0) firstFrameNs_ = settings_.startNs;
  if (firstFrameNs_ == 0) firstFrameNs_ = KernelNs(CLOCK_REALTIME);
  return true;
}

std::unique_ptr<CaptureStream> CaptureDevice::Open(const char* mediaType, const char* options, std::string* reason) {
  std::string why;
  auto stream = std::make_unique<CaptureStream>();
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::string optionText = options ? options : "";
    int width = 0, height = 0;
    std::string format;
    bool haveResolution = false;
    // A repeated option overrides the earlier one, and unknown names are ignored; even fps has no
    // effect here, as the rate comes from the settings.
    for (const auto& option : SplitOptions(optionText)) {
      if (option.first == "resolution") {
        size_t x = option.second.find('x');
        haveResolution = x != std::string::npos && ParseInt(option.second.substr(0, x), &width) &&
                         ParseInt(option.second.substr(x + 1), &height);
      } else if (option.first == "sdk_format") {
        format = option.second;
      } else if (option.first == "camera") {
        // -1 fails the channel check below, while a missing camera option keeps the stream's
        // default of 1.
        if (!ParseInt(option.second, &stream->channel)) stream->channel = -1;
      }
    }
    // The first check that fails gives the reason. A scripted failure comes after the request
    // checks, so only an otherwise acceptable request uses one up.
    if (!mediaType || std::strcmp(mediaType, "video/x-raw-yuv") != 0) {
      why = std::string("unsupported media type \"") + (mediaType ? mediaType : "(null)") + "\"";
    } else if (format != "UYVY") {
      why = "unsupported sdk_format \"" + format + "\" (only UYVY)";
    } else if (!haveResolution || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
               width % 2 != 0) {
      why = "unusable resolution in \"" + optionText + "\"";
    } else if (stream->channel < 1 || stream->channel > 8 || !parameters_.View(stream->channel).enabled) {
      why = "camera channel " + std::to_string(stream->channel) + " is disabled";
    } else if (failOpens_ > 0) {
      --failOpens_;
      why = "scripted open failure";
    } else if (EnsureSource(&why)) {
      stream->width = width;
      stream->height = height;
      stream->openedKernelNs = KernelNs(CLOCK_MONOTONIC);
      stream->positionAtOpen = position_;
      journal_.Record("capture", "open " + optionText + " at frame " + std::to_string(position_));
    }
    if (!why.empty()) {
      lastRefusal_ = why;
      journal_.Record("capture", "open refused: " + why);
      if (reason) *reason = why;
      return nullptr;
    }
  }
  if (clock_) clock_->StreamOpened();
  return stream;
}

std::unique_ptr<CaptureFrame> CaptureDevice::NextFrame(CaptureStream& stream) {
  std::unique_ptr<CaptureFrame> frame;
  std::function<void()> raise;
  int64_t dueKernelNs = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!source_) return nullptr;
    if (settings_.pacing != CapturePacing::kConsumed) {
      // The due time counts from the stream's opening, so delays don't add up. Opened at position
      // 100 with 5 fps, position 103 is due 600 ms after opening; kFaster with a speedup of 2
      // makes that 300 ms.
      double rate = settings_.fps * (settings_.pacing == CapturePacing::kFaster ? settings_.speedup : 1.0);
      double sinceOpen = static_cast<double>(position_ - stream.positionAtOpen);
      dueKernelNs = stream.openedKernelNs + static_cast<int64_t>(sinceOpen * 1e9 / rate);
    }
    const size_t count = source_->Count();
    // At most count + 1 tries, so a looping source whose frames all fail to read ends in null
    // instead of spinning under the lock.
    for (size_t tries = 0; tries <= count && !frame; ++tries) {
      uint64_t position = position_;
      if (!settings_.loop && position >= count) {
        if (!ended_) {
          ended_ = true;
          // Copied to be called after the lock is released; a raiser that calls back into the
          // device would otherwise deadlock. ended_ keeps later calls from raising again.
          raise = raiser_;
          journal_.Record("capture", "end of source at frame " + std::to_string(position) + "; SIGTERM raised");
        }
        break;
      }
      // Advanced before the read, so a skipped or scripted position is used up and the next call
      // moves on.
      ++position_;
      // Said before the first frame is read: a scenegen folder is taken anew there.
      if (position % count == 0) {
        journal_.Record("capture", "pass " + std::to_string(position / count + 1) + " begins at frame " +
                                       std::to_string(position));
      }
      // erase both tests and consumes the entry. Unlike an unreadable frame, which moves on to the
      // next position, this ends the call with null.
      if (nullFrames_.erase(position) > 0) {
        journal_.Record("capture", "scripted null frame at " + std::to_string(position));
        break;
      }
      SourceFrame source;
      std::string error;
      if (!source_->Read(static_cast<size_t>(position % count), &source, &error)) {
        journal_.Record("capture", "frame " + std::to_string(position) + " skipped: " + error);
        continue;
      }
      frame = std::make_unique<CaptureFrame>();
      frame->width = stream.width;
      frame->height = stream.height;
      frame->stride = stream.width * 2;
      frame->position = position;
      // Computed from the position, not summed, so skipped frames leave a gap and rounding doesn't
      // build up: at 5 fps position 7 lies 1.4 s after the first. The speedup changes the pace
      // only, not these times.
      frame->timeNs = firstFrameNs_ + static_cast<int64_t>(static_cast<double>(position) * 1e9 / settings_.fps);
      frame->data.resize(static_cast<size_t>(frame->stride) * static_cast<size_t>(frame->height));
      // Must come before the move below, which takes the pixels out of source.
      ScaleUyvy(source.uyvy.data(), source.width, source.height, frame->data.data(), frame->width, frame->height);
      // Kept, not copied: the next frame reads into a new one anyway.
      latest_ = std::make_shared<const SourceFrame>(std::move(source));
      latestPosition_ = position;
    }
  }
  if (raise) raise();
  if (!frame) return nullptr;
  if (dueKernelNs > 0) SleepUntilKernel(dueKernelNs);
  if (clock_) clock_->FrameHandedOut(frame->timeNs);
  return frame;
}

// Position() takes lock_ itself, so this must not be called with the lock held.
void CaptureDevice::Close(std::unique_ptr<CaptureStream> stream) {
  if (!stream) return;
  journal_.Record("capture", "close at frame " + std::to_string(Position()));
  if (clock_) clock_->StreamClosed();
}

void CaptureDevice::FailNextOpens(int count) {
  std::lock_guard<std::mutex> guard(lock_);
  failOpens_ = count;
}

// Positions only grow, so one already passed has no effect.
void CaptureDevice::NullFrameAt(uint64_t position) {
  std::lock_guard<std::mutex> guard(lock_);
  nullFrames_.insert(position);
}

// The shared pointer keeps the frame alive after NextFrame replaces it. Test the pointer, not the
// position: 0 is reported both before the first frame and for position 0.
std::shared_ptr<const SourceFrame> CaptureDevice::LatestFrame(uint64_t* position) {
  std::lock_guard<std::mutex> guard(lock_);
  if (position) *position = latestPosition_;
  return latest_;
}

uint64_t CaptureDevice::Position() {
  std::lock_guard<std::mutex> guard(lock_);
  return position_;
}

std::string CaptureDevice::LastRefusal() {
  std::lock_guard<std::mutex> guard(lock_);
  return lastRefusal_;
}

}  // namespace vuro
