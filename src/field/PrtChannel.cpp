/*
 * Runs a UDP responder whose socket raises a signal when a datagram arrives. The signal handler
 * writes to an eventfd, the service thread polls that eventfd and then reads the socket until it
 * is empty, answering each request from the identity texts or from the shared state. Lane
 * configuration arrives separately through the message consumer callback and goes into the same
 * state, which does its own locking. Start must finish wiring the descriptors before the thread
 * runs, and Stop must join the thread before closing them.
 */
#include "field/PrtChannel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/CommunicationSettings.h"
#include "core/DeviceID.h"
#include "core/ImageProcessingCommandQueue.h"
#include "field/ChannelSlot.h"
#include "field/FieldSockets.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/PidSignalCallbacks.h"
#include "messaging/SendVnxMessage.h"

namespace {
// The signal registry runs one callback per process; it wakes whichever PRT service runs.
std::atomic<int> signalWakeFd{-1};

// Runs in signal context, so it does no more than load an atomic and call write, which POSIX
// allows in a handler. Stop also calls it directly to wake the service thread.
void OnSocketSignal(int) {
  int fd = signalWakeFd.load();
  if (fd >= 0) {
    uint64_t one = 1;
    (void)!write(fd, &one, sizeof(one));
  }
}

// The same signal the registry's handler listens on.
constexpr int kReadySignal = SIGPROF;

std::string Hex(const char* data, size_t length) {
  std::string out;
  // Two digits and the terminator need 3 bytes. The cast below stops a negative char from printing
  // as FFFFFFxx.
  char byte[4];
  for (size_t i = 0; i < length; ++i) {
    snprintf(byte, sizeof(byte), "%02X", static_cast<unsigned char>(data[i]));
    out += byte;
  }
  return out;
}

ChannelSlot<PrtChannel> running;
}  // namespace

PrtChannel::PrtChannel(FieldChannelParams params) : params_(std::move(params)) {}

PrtChannel::~PrtChannel() { Stop(); }

bool PrtChannel::Start() {
  // stop_ doubles as the "not running" flag: it starts true and turns false only once everything
  // is wired, so Start can be called again after a failed bind.
  if (!stop_.load()) return true;
  LogEvent(__FILE__, 1, "system", -1, "PRT", LogTypeEvent, 10, "Starting PRT service at %s:%d",
           params_.bindAddress.c_str(), params_.port);
  fd_ = FieldSockets::BoundSocket(SOCK_DGRAM, params_.bindAddress, params_.port);
  if (fd_ < 0) {
    LogEvent(__FILE__, 1, "system", -1, "PRT", LogTypeError, 0, "Cannot bind %s:%d (errno %d)",
             params_.bindAddress.c_str(), params_.port, errno);
    return false;
  }
  boundPort_ = FieldSockets::LocalPort(fd_);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  signalWakeFd.store(wakeFd_);
  RegisterPidSignalCallback(getpid(), OnSocketSignal);
  // Owner and signal are set before O_ASYNC goes on. With O_ASYNC first, an early datagram could
  // raise the default SIGIO, whose default action ends the process.
  fcntl(fd_, F_SETOWN, getpid());
  fcntl(fd_, F_SETSIG, kReadySignal);
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_ASYNC | O_NONBLOCK);
  // Registered before the ReqConfig request is queued, so that a Config message sent in reply
  // finds the consumer in place.
  RegisterVnxMessageConsumer("Config", this);
  RegisterVnxMessageConsumer("Mask", this);
  char request[256];
  snprintf(request, sizeof(request), "<VNX source=\"DIASER\" dest=\"%s\" ><ReqConfig/></VNX>",
           params_.deviceName.c_str());
  ImageProcessingCommandQueue::Global().AppendCopy(request);
  stop_.store(false);
  service_ = std::thread([this] { ServiceLoop(); });
  return true;
}

void PrtChannel::Stop() {
  // The exchange makes a second Stop, or the destructor after Stop, return here instead of closing
  // the descriptors twice.
  if (stop_.exchange(true)) return;
  OnSocketSignal(0);
  if (service_.joinable()) service_.join();
  UnregisterVnxMessageConsumer(this);
  // No more signals for a socket that is about to close.
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_ASYNC);
  // Cleared only if it still holds this channel's descriptor, so another channel's registration
  // survives.
  int expected = wakeFd_;
  signalWakeFd.compare_exchange_strong(expected, -1);
  close(fd_);
  close(wakeFd_);
  fd_ = wakeFd_ = -1;
  LogEvent(__FILE__, 1, "system", -1, "PRT", LogTypeEvent, 11, "Stopping PRT service");
}

void PrtChannel::OnVnxMessage(const char*, const char*, IXML_Node* element) {
  if (element != nullptr) {
    IXML_Node* lanes = element->GetChildByName("Lanes");
    if (lanes != nullptr) state_.SetLanes(lanes);
  }
}

// Joins the fields with '|'. The options field is "?" until an analysis exists, then the enabled
// options followed by the enabled Diaser channels, separated by ';'.
std::string PrtChannel::IdentityText() {
  std::string options = "?";
  if (params_.analysisExists && params_.analysisExists()) {
    char enabled[kMaxOptions + 1] = "";
    GetOptionsString(enabled, sizeof(enabled));
    options = enabled;
    const CommunicationSettings& settings = CommunicationSettings::Global();
    const std::pair<FieldChannel, const char*> channels[] = {
        {FieldChannel::kDiaserA, "DiaserA"}, {FieldChannel::kDiaserB, "DiaserB"}, {FieldChannel::kDiaserC, "DiaserC"}};
    for (const auto& channel : channels) {
      if (!settings.IsChannelEnabled(channel.first)) continue;
      options += options.empty() ? channel.second : std::string(";") + channel.second;
    }
    if (options.size() > kMaxOptions) options.resize(kMaxOptions);
  }
  utsname system;
  std::string release = uname(&system) == 0 ? system.release : "";
  std::string text = "GI" + params_.deviceName + "|" + GetDeviceProductName() + "|" + params_.softwareVersion + "|" +
                     release + "|" + options + "|";
  // Leaves room for the 2 CRC bytes: at most 510 bytes of text in a 512-byte datagram. Excess is
  // cut from the end, so the options go first.
  if (text.size() > kDatagramSize - 2) text.resize(kDatagramSize - 2);
  return text;
}

std::string PrtChannel::Answer(const std::string& request) {
  // Only the first two bytes are looked at; anything after them is ignored. An empty result means
  // that no datagram is sent back.
  if (request.size() < 2 || request[0] != 'G') return std::string();
  if (request[1] == 'I') return WithPrtCrc(IdentityText());
  if (request[1] == 'O') return WithPrtCrc(state_.OutputsAnswer());
  if (request[1] == 'S') return WithPrtCrc(state_.StateAnswer());
  return std::string();
}

// One wake-up can stand for several datagrams, so this reads on until recvfrom reports that none
// is left.
void PrtChannel::Drain() {
  while (true) {
    char buffer[kDatagramSize];
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // The address is in network byte order, so its bytes in memory are already the dotted parts
    // from left to right.
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&from.sin_addr.s_addr);
    const int port = ntohs(from.sin_port);
    if (n < 2) {
      // Received bytes are logged as hex: a datagram is not a C string.
      std::string hex = n > 0 ? Hex(buffer, static_cast<size_t>(n)) : std::string();
      LogEvent(__FILE__, 2, "system", -1, "PRT", LogTypeEvent, 7000,
               "Received request failed (%d bytes '%s') from %d.%d.%d.%d:%d", static_cast<int>(n), hex.c_str(), a[0],
               a[1], a[2], a[3], port);
      if (n < 0 && errno != EINTR) return;
      continue;
    }
    LogEvent(__FILE__, 2, "system", -1, "PRT", LogTypeEvent, 7000, "Received request '%c%c' from %d.%d.%d.%d:%d",
             buffer[0], buffer[1], a[0], a[1], a[2], a[3], port);
    std::string answer = Answer(std::string(buffer, static_cast<size_t>(n)));
    if (answer.empty()) continue;
    // A failed send is logged for identity requests only. Their answer is text apart from the CRC,
    // which size() - 2 keeps out of the log.
    if (sendto(fd_, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from),
               length) < 0 &&
        buffer[1] == 'I')
      LogEvent(__FILE__, 2, "system", -1, "PRT", LogTypeEvent, 7000,
               "Response sending failed '%.*s' from %d.%d.%d.%d:%d", static_cast<int>(answer.size() - 2),
               answer.c_str(), a[0], a[1], a[2], a[3], port);
  }
}

void PrtChannel::ServiceLoop() {
  while (!stop_.load()) {
    pollfd wake{wakeFd_, POLLIN, 0};
    // The slice also covers a signal that came before the descriptor was watched.
    poll(&wake, 1, FieldSockets::kPollSliceMs);
    // The read resets the eventfd counter and must come before Drain: a signal raised during
    // draining then makes the next poll return at once. After a timeout it fails with EAGAIN,
    // which is ignored, and Drain runs anyway.
    uint64_t count;
    (void)!read(wakeFd_, &count, sizeof(count));
    if (stop_.load()) break;
    Drain();
  }
}

bool StartPrtServerThread(const FieldChannelParams& params) {
  running.Start(params);
  PrtChannel* channel = running.Get();
  // The port stays 0 until a bind has succeeded, so it tells whether the service came up.
  return channel != nullptr && channel->BoundPort() != 0;
}
void StopPrtServerThread() { running.Stop(); }
PrtChannel* RunningPrtChannel() { return running.Get(); }
