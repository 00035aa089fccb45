/*
 * Receives length-prefixed VNX frames from a multicast group and sends queued ones to it, on two
 * threads that share the destinator table. The receive thread checks each datagram, updates the
 * table from its XML and pushes the text to the input queues; the send thread takes the table's
 * multicast output every few milliseconds. Both loops end on stop_ or ServiceStopFlag, but the
 * threads are joined and the sockets closed only by Stop.
 */
#include "messaging/MulticastService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/DestinatorTable.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/VnxFrame.h"
#include "messaging/VnxInputQueues.h"
#include "messaging/XmlTcpService.h"

namespace {

constexpr int kReceivePollMs = 200;
// The sender looks for queued texts this often.
constexpr int kSendPollMs = 5;

bool JoinGroup(int fd, const std::string& group, const std::string& interfaceAddress) {
  struct ip_mreq membership;
  std::memset(&membership, 0, sizeof membership);
  // inet_pton returns 0 for text that is no IPv4 address and -1 on an error, hence the comparison
  // with 1.
  return inet_pton(AF_INET, group.c_str(), &membership.imr_multiaddr) == 1 &&
         inet_pton(AF_INET, interfaceAddress.c_str(), &membership.imr_interface) == 1 &&
         setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
}

}  // namespace

MulticastService::MulticastService(const MulticastServiceParams& params) : params_(params) {
  if (params_.destinators == nullptr) params_.destinators = &DestinatorTable::Global();
  if (params_.input == nullptr) params_.input = &VnxInputQueues::Global();
}

MulticastService::~MulticastService() { Stop(); }

bool MulticastService::Start() {
  // The thread stays joinable until Stop joins it, even when ServiceStopFlag has already ended its
  // loop, so Stop must come before a new Start.
  if (receiveThread_.joinable()) return true;
  receiver_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sender_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  unsigned char loop = params_.loopback ? 1 : 0;
  struct in_addr local;
  struct sockaddr_in any;
  std::memset(&any, 0, sizeof any);
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<uint16_t>(params_.port));
  socklen_t length = sizeof any;
  // The chain ends at the first step that fails. getsockname overwrites the port in any, so with a
  // configured port of 0 it holds the one the kernel picked.
  const bool ready =
      receiver_ >= 0 && sender_ >= 0 && setsockopt(receiver_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
      bind(receiver_, reinterpret_cast<struct sockaddr*>(&any), sizeof any) == 0 &&
      getsockname(receiver_, reinterpret_cast<struct sockaddr*>(&any), &length) == 0 &&
      JoinGroup(receiver_, params_.group, params_.interfaceAddress) &&
      setsockopt(sender_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0 &&
      inet_pton(AF_INET, params_.interfaceAddress.c_str(), &local) == 1 &&
      setsockopt(sender_, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) == 0;
  if (!ready) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "Multicast service on %s:%d via %s: setup failed",
             params_.group.c_str(), params_.port, params_.interfaceAddress.c_str());
    if (receiver_ >= 0) close(receiver_);
    if (sender_ >= 0) close(sender_);
    receiver_ = sender_ = -1;
    return false;
  }
  receivePort_ = ntohs(any.sin_port);
  stop_ = false;
  SetVnxNetworkOutput(params_.destinators);
  receiveThread_ = std::thread([this] { Receive(); });
  sendThread_ = std::thread([this] { Send(); });
  return true;
}

void MulticastService::Stop() {
  if (!receiveThread_.joinable()) return;
  {
    // Set under the lock, so the send thread cannot test the flag, miss the notification and then
    // start its wait.
    std::lock_guard<std::mutex> guard(stopLock_);
    stop_ = true;
  }
  stopped_.notify_all();
  // Comes after stop_ is set, so the condition handed to Push is already false when the queues
  // wake.
  params_.input->WakeAll();
  receiveThread_.join();
  sendThread_.join();
  close(receiver_);
  close(sender_);
  receiver_ = sender_ = -1;
  receivePort_ = 0;
}

bool MulticastService::FrameText(const char* bytes, size_t length, std::string* text) {
  // The 4-byte length prefix must be followed by at least one byte and match the rest exactly: a
  // datagram of 14 bytes must announce 10. The upper limit also turns away truncated datagrams,
  // whose reported length exceeds the buffer, before their bytes are read.
  if (length < 5 || length >= kMaxDatagram) return false;
  const size_t n = DecodeVnxFrameLength(reinterpret_cast<const unsigned char*>(bytes));
  if (n != length - 4) return false;
  text->assign(bytes + 4, n);
  return text->find('\0') == std::string::npos;
}

void MulticastService::Receive() {
  std::vector<char> buffer(kMaxDatagram);
  while (!stop_.load() && ServiceStopFlag.load() == 0) {
    struct pollfd readable = {receiver_, POLLIN, 0};
    // A timeout or a poll error only leads back to the loop condition, so a stop is noticed within
    // about 200 ms.
    if (poll(&readable, 1, kReceivePollMs) != 1) continue;
    // MSG_TRUNC reports the datagram's whole length, so an oversized one is recognised, never overrun.
    const ssize_t got = recv(receiver_, buffer.data(), buffer.size(), MSG_TRUNC);
    std::string text;
    if (got <= 0 || !FrameText(buffer.data(), static_cast<size_t>(got), &text)) continue;
    IXML_Node* message = ImportXMLNode(text.c_str());
    if (message != nullptr) {
      const char* source = message->GetAttributeStringRef("source");
      IXML_Node* first = message->GetChild(0);
      // Only a first child named "ReqAnaEnum" with a non-empty source binds a destinator; other
      // messages that parse are used as the occasion to prune the table.
      if (source != nullptr && *source != '\0' && first != nullptr && first->GetNameRef() != nullptr &&
          std::strcmp(first->GetNameRef(), "ReqAnaEnum") == 0) {
        params_.destinators->BindMulticast(source, first);
      } else {
        params_.destinators->Prune();
      }
      DeleteXMLNode(message);
    }
    // The text is moved out last, after the XML import has read it, and is queued even when it did
    // not parse.
    params_.input->Push(VnxInput::kMulticast, std::move(text),
                        [this] { return !stop_.load() && ServiceStopFlag.load() == 0; });
  }
}

void MulticastService::Send() {
  struct sockaddr_in group;
  std::memset(&group, 0, sizeof group);
  group.sin_family = AF_INET;
  // The port the receiver is really bound to, set before this thread starts and cleared only after
  // it is joined.
  group.sin_port = htons(static_cast<uint16_t>(receivePort_.load()));
  inet_pton(AF_INET, params_.group.c_str(), &group.sin_addr);
  std::unique_lock<std::mutex> lock(stopLock_);
  while (!stop_.load() && ServiceStopFlag.load() == 0) {
    // Taking and sending the output happens without the lock, so Stop can set its flag meanwhile.
    lock.unlock();
    for (const auto& queued : params_.destinators->TakeMulticastOutput()) {
      const std::string frame = EncodeVnxFrame(queued.second);
      sendto(sender_, frame.data(), frame.size(), 0, reinterpret_cast<struct sockaddr*>(&group), sizeof group);
    }
    lock.lock();
    stopped_.wait_for(lock, std::chrono::milliseconds(kSendPollMs), [this] { return stop_.load(); });
  }
}

// Blocks its caller. The flag is looked at once a second, so the return can lag behind it by that
// long and the joins.
void StartMulticastService() {
  MulticastService service{MulticastServiceParams()};
  if (!service.Start()) return;
  while (ServiceStopFlag.load() == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
  service.Stop();
}
