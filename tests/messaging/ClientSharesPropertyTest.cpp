// What the processing loop and the send path promise the clients that share them, checked over random schedules:
// clients on a few hosts (one host may hold several connections) arrive, leave, read at random rates (none, around
// the steady rates, at once) and send messages of probes whose answers go to themselves, to every client or to others
// they name, some with a "Cmd" whose program runs a while; other hosts connect in bursts; the clock moves in steps
// drawn at and around every bound, also to the very edge of a client's stall. The real loop, core processor, command
// workers, destinator table, connections and their send passes, and the announcement of each accepted connection
// run; only the programs of "Cmd" are stood in for, and the far end of each link: either a stand-in of the kernel's
// buffers each way and the client reading at its rate, or a real TCP link on 127.0.0.1 (small kernel buffers, the
// socket's own link telling what the client's side has not acknowledged) and the client reading it. After every step:
// - every frame the kernel took is a whole text;
// - every command runs exactly once, in the order its client sent it;
// - a message begins within 500 ms for every two of its class waiting before it, and 500 ms more, whatever the
//   others do (the loop sees a slice's end at its next pass: here, at the clock's next step);
// - a client that reads at least 8 KiB a second never has its sending stopped, for what others ask, others'
//   connecting, what the analysis tells everybody (its state, mask and tuning, which HTTP's requests cause without
//   waiting for anyone's room), or itself;
// - no client is sent an announcement equal to the last state it was sent;
// - a client whose side has taken no byte for 10 s while texts wait for it has its sending stopped then, and none
//   sooner for that;
// - the texts waiting for all clients stay within the shared budget;
// and at the end, every client still reached that was there when a state was told has last heard the current one.
// The analysis' states are told with a "source" of their own ("ANA"), so that an announcement is known by its text.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LogSettle.h"
#include "LoopbackLinkPair.h"
#include "PropertyCheck.h"
#include "TempRoot.h"
#include "VnxTestSupport.h"
#include "WaitFor.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/Comm.h"
#include "messaging/IVnxDeferral.h"
#include "messaging/OutgoingLink.h"
#include "messaging/VnxReply.h"

namespace {

// Reading rates a client may have, bytes a second: none, slow ones that others stop waiting for, around the rate from
// which others wait for it (4 KiB a second of texts, a little more on the wire with the frames' lengths), around the
// steady rate (8 KiB a second, which must never lose its sending), faster, and one that reads whatever comes at once.
constexpr int64_t kUnbounded = -1;
constexpr int64_t kRates[] = {0, 256, 1024, 4095, 4096, 4097, 4120, 4230, 8191, 8192, 8193, 64 * 1024, kUnbounded};
// The rate from which a client counts as reading steadily.
constexpr int64_t kSteadyRate = 8 * 1024;
// A connection's outgoing list, scaled down from the product's 4096 texts and 16 MiB so that a few messages fill
// it, and what all lists may hold together (the product's 32 MiB is two lists' worth).
constexpr size_t kListTexts = 64;
constexpr size_t kListBytes = 256 * 1024;
constexpr size_t kBudgetBytes = 2 * kListBytes;
// Sizes of a probe's answer text, whole: small, an eighth of a list's answer room in bytes (32 of which fill its bound
// exactly, as its bound in texts does), and around the share of half the budget that is a connection's room when
// eight are connected (32 KiB, four of which are a list's answer room, eight its bound). The promise holds for
// answers within the share: at most seven connections here (36.5 KiB each).
constexpr size_t kAnswerSizes[] = {80, 2048, 8192, 32 * 1024 - 1, 32 * 1024, 32 * 1024 + 1};
// What the kernel holds each way for a connection, scaled as the list: the device's send queue, the client's
// receive buffer (what its side has taken).
constexpr size_t kSendQueueBytes = 4 * 1024;
constexpr size_t kReceiveBytes = 4 * 1024;
// Clock steps, so that the loop and the readers move together; at the end of a schedule, longer ones.
constexpr int64_t kStepMs = 100;
constexpr int64_t kTailStepMs = 250;
// The longest the clock moves between two passes of the loop.
constexpr int64_t kLongestStepMs = kTailStepMs;
// Commands of a message at most, each three parsed items (the probe, its id and its answer's size).
constexpr size_t kMostCommands = 40;
// Items of the largest message a schedule builds: the victim's 40 probes and two pads with its "source" (others' at
// most three "Cmd" of four items among 40 commands build 126). Like the product's bound on what a text may build,
// two of them always fit the large class's room.
constexpr size_t kMostItems = 3 + 3 * kMostCommands + 2 * 2;
// The stall after which the sending to a client that takes nothing stops, as docs/BOUNDS.md states it.
constexpr int64_t kStallMs = 10000;
// How long a message holds its class's room before it gives it to one waiting.
constexpr int64_t kSliceMs = 500;
// Others' commands wait for a client's room while it takes at least this many bytes of texts a second on average
// since its list lacked room, once that is this long ago.
constexpr int64_t kWaitedRate = 4 * 1024;
constexpr int64_t kGraceMs = 10000;
// The loop's item bounds, scaled as the lists: a message of up to 16 items is small, the small ones hold 64 together,
// the large ones two of the largest a message builds.
constexpr size_t kSmallMessageItems = 16;
constexpr size_t kSmallItems = 64;
constexpr size_t kLargeItems = 2 * kMostItems;
// RapidCheck's size for every case.
constexpr int kFullSize = 100;
// The command workers' threads.
constexpr size_t kWorkers = 2;
const std::vector<std::string> kHosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
const std::vector<std::string> kNames = {"V", "A", "B", "C", "D", "E", "F"};
const char* const kAnnouncementStart = "<VNX source=\"DEV\"><State ";
const char* const kStateStart = "<VNX source=\"";

int64_t Ms(int64_t ns) { return ns / 1000000; }

// The far end of one connection's link, as the property sees it: what the device's kernel took of the texts (their
// frames parsed, the announcements and states among them told apart), since when the device's texts wait for the
// kernel, when the client's side last took a byte, and the client reading at its rate. Each kind of link tells the
// connection's send pass what its side has not acknowledged.
class FarEnd : public OutgoingLink {
 public:
  FarEnd(TimeSource* clock, int64_t rate) : clock_(clock), rate_(rate), lastTakenNs_(clock->MonotonicNs()) {}

  ssize_t SendNow(const struct iovec* parts, size_t count) final {
    size_t offered = 0;
    for (size_t i = 0; i < count; ++i) offered += parts[i].iov_len;
    const ssize_t sent = Take(parts, count, offered);
    if (sent < 0) return sent;
    const size_t took = static_cast<size_t>(sent);
    size_t left = took;
    for (size_t i = 0; i < count && left > 0; ++i) {
      const size_t piece = std::min(left, parts[i].iov_len);
      stream_.append(static_cast<const char*>(parts[i].iov_base), piece);
      left -= piece;
    }
    linked_ += took;
    if (took < offered) {
      if (waitingSinceNs_ < 0) waitingSinceNs_ = clock_->MonotonicNs();
    } else {
      waitingSinceNs_ = -1;
    }
    Parse();
    return sent;
  }

  // The client reads for elapsedMs at its rate (all there is, for one that reads at once); true when a byte moved.
  virtual bool Read(int64_t elapsedMs) = 0;
  // Waits a while for what is on its way between the two sides to arrive.
  virtual void Rest() {}

  // The client reads at another rate from now on (a pause: none).
  void SetRate(int64_t rate) {
    rate_ = rate;
    credit_ = 0;
  }
  bool ReadsAtOnce() const { return rate_ == kUnbounded; }
  int64_t Rate() const { return rate_; }
  // Whether the device's texts wait for the kernel, and since when its side has taken no byte while they do.
  bool Waiting() const { return waitingSinceNs_ >= 0; }
  int64_t StallSinceNs() const { return std::max(lastTakenNs_, waitingSinceNs_); }
  size_t Announcements() const { return announcements_; }
  // The value of the last state the client was sent, and whether it was sent an announcement equal to the state
  // before.
  const std::string& LastState() const { return lastState_; }
  bool StateRepeated() const { return stateRepeated_; }
  // A frame the kernel took that is no whole text (its beginning, for the report); empty while every one is.
  const std::string& Broken() const { return broken_; }
  // Every byte the device's kernel took.
  uint64_t Linked() const { return linked_; }

 protected:
  // What the kernel takes of the parts (offered bytes in all) now, as SendNow.
  virtual ssize_t Take(const struct iovec* parts, size_t count, size_t offered) = 0;
  // The client's side took a byte now.
  void Taken() { lastTakenNs_ = clock_->MonotonicNs(); }
  // Of bytes available, what a reader at the rate reads after elapsedMs more. all: it reads all there is or nothing
  // (when its credit does not reach).
  size_t Reading(size_t available, int64_t elapsedMs, bool all) {
    if (rate_ == kUnbounded) return available;
    credit_ += rate_ * elapsedMs;
    size_t reading = std::min(available, static_cast<size_t>(credit_ / 1000));
    if (all && reading < available) reading = 0;
    credit_ -= static_cast<int64_t>(reading) * 1000;
    return reading;
  }
  // A steady reader does not save up while nothing comes: called when its side holds nothing unread.
  void Emptied() {
    if (rate_ != kUnbounded) credit_ = std::min<int64_t>(credit_, rate_ * 1000);
  }

 private:
  // Counts the announcements among the whole frames sent so far; a frame whose length or text is none the device
  // sends (the stream out of step) is broken.
  void Parse() {
    size_t at = 0;
    while (broken_.empty() && stream_.size() - at >= 4) {
      const size_t length = static_cast<unsigned char>(stream_[at]) |
                            static_cast<size_t>(static_cast<unsigned char>(stream_[at + 1])) << 8 |
                            static_cast<size_t>(static_cast<unsigned char>(stream_[at + 2])) << 16 |
                            static_cast<size_t>(static_cast<unsigned char>(stream_[at + 3])) << 24;
      if (length > kListBytes) {
        broken_ = "a frame of " + std::to_string(length) + " bytes";
        break;
      }
      if (stream_.size() - at - 4 < length) break;
      const std::string text = stream_.substr(at + 4, length);
      if (text.compare(0, 4, "<VNX") != 0 || text.back() != '>') {
        broken_ = "a frame of \"" + text.substr(0, 40) + "\"";
        break;
      }
      const size_t value = text.find("><State value=\"");
      if (text.compare(0, std::strlen(kStateStart), kStateStart) == 0 && value != std::string::npos) {
        const bool announcement = text.compare(0, std::strlen(kAnnouncementStart), kAnnouncementStart) == 0;
        if (announcement) ++announcements_;
        if (announcement && text == lastStateText_) stateRepeated_ = true;
        lastStateText_ = text;
        lastState_ = text.substr(value + 15, text.find('"', value + 15) - value - 15);
      }
      at += 4 + length;
    }
    stream_.erase(0, at);
  }

  TimeSource* clock_;
  int64_t rate_;
  int64_t credit_ = 0;  // bytes-milliseconds the reader may still read
  int64_t lastTakenNs_;
  int64_t waitingSinceNs_ = -1;
  uint64_t linked_ = 0;
  std::string stream_;  // what came, to its last whole frame
  std::string broken_;
  size_t announcements_ = 0;
  std::string lastState_;
  std::string lastStateText_;
  bool stateRepeated_ = false;
};

// A stand-in of the link: the device's kernel send queue, which the client's side acknowledges into its receive
// buffer while that has room, and the client reading that buffer at its rate, a little at a time.
class StandInEnd : public FarEnd {
 public:
  using FarEnd::FarEnd;

  bool Unacknowledged(size_t* bytes) override {
    *bytes = queued_;
    return true;
  }
  bool Read(int64_t elapsedMs) override {
    const size_t reading = Reading(received_, elapsedMs, false);
    received_ -= reading;
    const bool acknowledged = Acknowledge();
    if (received_ == 0) Emptied();
    return reading > 0 || acknowledged;
  }

 protected:
  ssize_t Take(const struct iovec*, size_t, size_t offered) override {
    const size_t took = std::min(offered, kSendQueueBytes - queued_);
    queued_ += took;
    Acknowledge();
    return static_cast<ssize_t>(took);
  }

 private:
  // The client's side acknowledges what its receive buffer has room for.
  bool Acknowledge() {
    const size_t moved = std::min(queued_, kReceiveBytes - received_);
    queued_ -= moved;
    received_ += moved;
    if (moved > 0) Taken();
    return moved > 0;
  }

  size_t queued_ = 0;    // in the device's send queue, not acknowledged
  size_t received_ = 0;  // acknowledged, in the client's receive buffer
};

// The socket's own link over a real TCP link on 127.0.0.1 with small kernel buffers. The client reads all its kernel
// holds whenever it reads (a slow one: seldom), and asks to acknowledge at once each time, so that its side never
// holds back an acknowledgement for the real clock's delay. Its side took a byte when the device's kernel counts one
// more acknowledged, as the connection asks it.
class LoopbackEnd : public FarEnd {
 public:
  LoopbackEnd(TimeSource* clock, int64_t rate, std::unique_ptr<LoopbackLinkPair> pair)
      : FarEnd(clock, rate), pair_(std::move(pair)), own_(pair_->Device()) {}

  bool Unacknowledged(size_t* bytes) override {
    // The kernel's count, read around the connection's own question: the same unless an acknowledgement came
    // between, when both are asked again.
    for (;;) {
      const int before = Held();
      const bool told = own_.Unacknowledged(bytes);
      const int after = Held();
      if (before != after) continue;
      if (after >= 0) Acknowledged(static_cast<size_t>(after));
      return told;
    }
  }
  bool Read(int64_t elapsedMs) override {
    const size_t unread = Unread();
    size_t reading = Reading(unread, elapsedMs, true);
    const bool read = reading > 0;
    if (reading == unread) Emptied();
    char buffer[16384];
    while (reading > 0) {
      const ssize_t got = recv(pair_->Client(), buffer, std::min(reading, sizeof buffer), MSG_DONTWAIT);
      if (got <= 0) break;
      reading -= static_cast<size_t>(got);
    }
    const int on = 1;
    setsockopt(pair_->Client(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    if (read) Deliver();
    return read;
  }
  void Rest() override { Deliver(); }

 protected:
  ssize_t Take(const struct iovec* parts, size_t count, size_t) override { return own_.SendNow(parts, count); }

 private:
  // While the client has read all its kernel holds, what is late is the kernels' own, on the real clock that the
  // property's outruns (an acknowledgement held back, a segment sent again after a time-out, a window opened that
  // waits for the device's probe), not the client's: waits (2 s at most) until the link is at rest with nothing left
  // unsent, or the client's kernel holds bytes again. One that leaves bytes unread holds its link back itself.
  void Deliver() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (Unread() == 0 && std::chrono::steady_clock::now() < end) {
      int unsent = 0;
      if (pair_->AtRest(std::chrono::milliseconds(0)) &&
          (ioctl(pair_->Device(), SIOCOUTQNSD, &unsent) != 0 || unsent == 0)) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // Bytes the client's kernel holds that it has not read.
  size_t Unread() const {
    int unread = 0;
    return ioctl(pair_->Client(), FIONREAD, &unread) == 0 && unread > 0 ? static_cast<size_t>(unread) : 0;
  }
  // Bytes the device's kernel holds that its peer has not acknowledged; -1 when it does not tell.
  int Held() const {
    int held = 0;
    return ioctl(pair_->Device(), SIOCOUTQ, &held) == 0 ? held : -1;
  }
  void Acknowledged(size_t held) {
    const uint64_t acknowledged = Linked() - std::min<uint64_t>(held, Linked());
    if (acknowledged > acknowledged_) {
      acknowledged_ = acknowledged;
      Taken();
    }
  }

  std::unique_ptr<LoopbackLinkPair> pair_;
  SocketOutgoingLink own_;
  uint64_t acknowledged_ = 0;
};

// Answers dest (every client when empty) with a text of exactly size bytes (at least its envelope), as the device
// answers: "source" the device, "dest" the requester, one element of that kind; routed as the analysis' output when
// route is given.
void SendAnswer(const std::string& dest, const char* kind, size_t size, void (*route)(const char*) = nullptr) {
  IXML_Node* envelope = CreateXMLNode("VNX", nullptr);
  envelope->SetAttribute("source", "DEV");
  if (!dest.empty()) envelope->SetAttribute("dest", dest.c_str());
  IXML_Node* answer = CreateXMLNode(kind, nullptr);
  envelope->AddChild(answer);
  answer->SetAttribute("d", "");
  const size_t bare = std::strlen(envelope->XmlToStringRef());
  answer->SetAttribute("d", std::string(size > bare ? size - bare : 0, 'x').c_str());
  if (route != nullptr) {
    route(envelope->XmlToStringRef());
  } else {
    SendVnxParsedMessage(envelope, envelope->XmlToStringRef());
  }
  DeleteXMLNode(envelope);
}

// A state told to everybody, as the device builds it for each accepted connection (source "DEV"), or as the analysis
// tells it (here "ANA").
std::string StateMessage(const std::string& source, const std::string& value) {
  IXML_Node* message = CreateXMLNode("VNX", nullptr);
  message->SetAttribute("source", source.c_str());
  IXML_Node* state = CreateXMLNode("State", nullptr);
  state->SetAttribute("value", value.c_str());
  message->AddChild(state);
  const std::string text = message->XmlToStringRef();
  DeleteXMLNode(message);
  return text;
}

// The programs of "Cmd" stood in for: each runs, on a command worker, until the property's clock has passed its
// time from its start, then answers its requester.
class Programs {
 public:
  struct Program {
    std::string requester;
    size_t answer = 0;
    int64_t ms = 0;
    int64_t startNs = -1;  // on the property's clock, once seen started
    bool started = false;
    bool released = false;
  };

  void Run(const std::shared_ptr<Program>& program, const std::atomic<bool>& stopping) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      program->started = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return program->released || stopping.load() || stopping_; });
    }
    if (stopping.load() || Stopping()) return;
    SendAnswer(program->requester, "RetCmd", program->answer);
  }
  void Posted(const std::shared_ptr<Program>& program) {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(program);
  }
  // Ends the programs whose time has passed; how many.
  size_t Release(int64_t nowNs) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t released = 0;
    for (const std::shared_ptr<Program>& program : posted_) {
      if (!program->started || program->released) continue;
      if (program->startNs < 0) program->startNs = nowNs;
      if (nowNs - program->startNs >= program->ms * 1000000LL) {
        program->released = true;
        ++released;
      }
    }
    if (released > 0) changed_.notify_all();
    return released;
  }
  // Whether the workers have settled, given the deferred parts the loop has seen end: each posted program has
  // ended or waits started, or every worker holds a started one.
  bool Settled(size_t ended, int64_t nowNs) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t running = 0;
    for (const std::shared_ptr<Program>& program : posted_) {
      if (program->started && !program->released) {
        ++running;
        if (program->startNs < 0) program->startNs = nowNs;
      }
    }
    return ended + running == posted_.size() || running >= kWorkers;
  }
  // The earliest moment a running program ends; -1 when none runs.
  int64_t NextEndNs() {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t next = -1;
    for (const std::shared_ptr<Program>& program : posted_) {
      if (!program->started || program->released || program->startNs < 0) continue;
      const int64_t end = program->startNs + program->ms * 1000000LL;
      if (next < 0 || end < next) next = end;
    }
    return next;
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Program>> posted_;
  bool stopping_ = false;
};

// The device commands at the loop's edge: a probe "P" records that it ran and answers its message's "source" (every
// client when there is none) a text of the size it asks; a pad "Q" only records; a "Cmd" records and hands its
// program to the command workers.
class Probes : public IVnxDeviceCommands {
 public:
  // Called as each command runs, before it answers: its id and message.
  using Running = std::function<void(const std::string& id, IXML_Node* message)>;

  Probes(Programs* programs, Running running) : programs_(programs), running_(std::move(running)) {}
  void RunCoreCommand(const char* name, IXML_Node* message, IXML_Node* command, IVnxDeferral* deferral) override {
    if (std::strcmp(name, "Cmd") != 0) return;
    Record(message, command);
    auto program = std::make_shared<Programs::Program>();
    program->requester = Source(message);
    program->answer = Number(command, "a");
    program->ms = static_cast<int64_t>(Number(command, "ms"));
    Programs* programs = programs_;
    if (deferral != nullptr &&
        deferral->Defer(program->requester,
                        [programs, program](const std::atomic<bool>& stopping) { programs->Run(program, stopping); })) {
      programs_->Posted(program);
    }
  }
  int RunSpecific(const char* name, IXML_Node* message, IXML_Node* command, const VnxSender&) override {
    if (std::strcmp(name, "Q") == 0) Record(message, command);
    if (std::strcmp(name, "P") != 0) return 0;
    Record(message, command);
    SendAnswer(Source(message), "R", Number(command, "a"));
    return 0;
  }
  void RunGenericCommand(IXML_Node*, IXML_Node*, int, const VnxSender&) override {}

  std::vector<std::string> ran;  // ids in the order they ran

 private:
  static std::string Source(IXML_Node* message) {
    const char* source = message->GetAttributeStringRef("source");
    return source != nullptr ? source : "";
  }
  static size_t Number(IXML_Node* command, const char* name) {
    const char* value = command->GetAttributeStringRef(name);
    return value != nullptr ? std::strtoul(value, nullptr, 10) : 0;
  }
  void Record(IXML_Node* message, IXML_Node* command) {
    const char* id = command->GetAttributeStringRef("n");
    ran.push_back(id != nullptr ? id : "");
    running_(ran.back(), message);
  }

  Programs* programs_;
  Running running_;
};

// One command of a message: a probe with its answer's size, a pad, or a "Cmd" with its program's time.
struct Command {
  enum Kind { kProbe, kPad, kCmd } kind = kProbe;
  size_t answer = 0;  // bytes
  int64_t ms = 0;
};

// Parsed items of a message of those commands: its root and "dest" (and "source"), each probe with its two
// attributes, each pad with one, each "Cmd" with three.
size_t ItemsOf(const std::vector<Command>& commands, bool withSource) {
  size_t items = withSource ? 3 : 2;
  for (const Command& command : commands) {
    items += command.kind == Command::kProbe ? 3 : command.kind == Command::kPad ? 2 : 4;
  }
  return items;
}

// One client: its connection and far end, and what it was promised.
struct Client {
  std::string name;
  std::string host;
  uint64_t id = 0;
  int peer = -1;
  std::unique_ptr<FarEnd> far;
  std::shared_ptr<Comm> comm;
  bool victim = false;  // reads at once, asks only for itself, one message at a time
  bool gone = false;
  bool stopSeen = false;
  // Model: ids of the commands it sent, in order, whether each only answers ("Cmd"), and how many of them ran (or
  // were dropped).
  std::vector<std::string> sent;
  std::vector<bool> answersOnly;
  std::vector<std::string> sources;  // each one's message's "source"
  std::vector<size_t> messages;      // and which of its messages it is in
  size_t sentMessages = 0;
  size_t ran = 0;
  int64_t pendingSinceNs = -1;  // a victim's message sent and not yet begun
  int64_t pendingBoundMs = 0;   // how long it may wait: a slice for every two of its class waiting before it, and one
  size_t pendingFirst = 0;      // index of that message's first command
  bool owed = false;            // there when a state was told to everybody

  bool everSlow = false;        // it read below the steady rate at some time

  bool Steady() const { return !everSlow && (far->ReadsAtOnce() || far->Rate() >= kSteadyRate); }
};

// The far end of each connection's link: a stand-in, or a real TCP link on 127.0.0.1 through the socket's own link.
enum class Links { kStandIn, kLoopback };

class SharesRig {
 public:
  explicit SharesRig(Links links)
      : links_(links),
        clocks_(&clock_),
        table_(Budget()),
        spy_(this),
        probes_(&programs_, [this](const std::string& id, IXML_Node* message) { CheckRoom(id, message); }) {
    SetVnxNetworkOutput(&spy_);
    CoreMessageProcessorParams processorParams;
    processorParams.device = &device_;
    processorParams.configuration = &configuration_;
    processorParams.analysisQueue = &analysis_;
    processorParams.deviceCommands = &probes_;
    processor_ = std::make_unique<CoreMessageProcessor>(processorParams);
    VnxProcessingLoopParams loopParams;
    loopParams.processor = processor_.get();
    loopParams.input = &input_;
    loopParams.destinators = &table_;
    loopParams.limits.smallMessageItems = kSmallMessageItems;
    loopParams.limits.smallItems = kSmallItems;
    loopParams.limits.largeItems = kLargeItems;
    loopParams.commandWorkers = kWorkers;
    loop_ = std::make_unique<VnxProcessingLoop>(loopParams);
    device_.name = "DEV";
    SetCurrentStateText("Starting");
  }
  ~SharesRig() {
    programs_.Stop();
    loop_.reset();
    table_.Clear();
    for (Client& client : clients_) {
      client.comm.reset();
      if (client.peer >= 0) close(client.peer);
    }
    SetVnxNetworkOutput(nullptr);
  }

  static DestinatorLimits Budget() {
    DestinatorLimits limits;
    limits.outgoingBytes = kBudgetBytes;
    return limits;
  }

  int64_t NowNs() { return clock_.MonotonicNs(); }

  // A client connects from host and names its connection.
  void Arrive(const std::string& name, const std::string& host, int64_t rate, bool victim) {
    Client client;
    int socket = -1;
    LoopbackLinkPair* loopback = nullptr;
    if (links_ == Links::kLoopback) {
      auto link = std::make_unique<LoopbackLinkPair>();
      if (!link->Open()) return Fail("no link on 127.0.0.1");
      loopback = link.get();
      socket = link->Device();
      client.far = std::make_unique<LoopbackEnd>(&clock_, rate, std::move(link));
    } else {
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return Fail("no socket pair");
      socket = pair[0];
      client.peer = pair[1];
      client.far = std::make_unique<StandInEnd>(&clock_, rate);
    }
    client.name = name;
    client.host = host;
    client.id = ++lastId_;
    client.victim = victim;
    client.everSlow = rate != kUnbounded && rate < kSteadyRate;
    Comm::Params params;
    params.socket = socket;
    params.id = client.id;
    params.peerAddress = host;
    params.peerPort = static_cast<int>(client.id);
    params.destinators = &table_;
    params.input = &input_;
    params.queuedTexts = kListTexts;
    params.queuedBytes = kListBytes;
    params.link = client.far.get();
    client.comm = std::make_shared<Comm>(params);
    // After the connection's own sizes: a few KiB fill the device's kernel.
    if (loopback != nullptr && !loopback->ShrinkSendBuffer()) return Fail("the link's send buffer kept its size");
    // Announced to the others before it is reachable, as the service does.
    Announce();
    table_.AddConnection(client.comm);
    const bool named = table_.BindConnection(name.c_str(), client.id, nullptr);
    clients_.push_back(std::move(client));
    if (!named) return Fail(name + " could not name its connection");
    Settle();
  }

  // The client reads at another rate from now on.
  void ChangeRate(size_t index, int64_t rate) {
    Client& client = clients_[index];
    client.far->SetRate(rate);
    if (rate != kUnbounded && rate < kSteadyRate) client.everSlow = true;
    Settle();
  }

  void Leave(size_t index) {
    Client& client = clients_[index];
    client.gone = true;
    client.comm->Close();
    table_.RemoveConnection(client.id);
    input_.EndSender(client.id);
    Settle();
  }

  // Hosts elsewhere connect and close, count times: each connection is announced to every named client.
  void Accept(size_t count) {
    for (size_t i = 0; i < count && violation_.empty(); ++i) {
      Announce();
      // Those that read at once take them as they come.
      for (Client& client : clients_) Pump(client, 0);
      Check();
    }
    Settle();
  }

  // The analysis tells its states, one after the other, as it does for any client's request or HTTP's, which wait for
  // nobody's room: to everybody (every client there is owed them), or to a name of no client (the state changes
  // all the same, and the next connection announces it), each followed or not by a connection of another host.
  void TellStates(const std::vector<std::string>& values, const std::vector<bool>& elsewhere,
                  const std::vector<bool>& accepted) {
    for (size_t i = 0; i < values.size() && violation_.empty(); ++i) {
      std::string text = StateMessage("ANA", values[i]);
      if (elsewhere[i]) {
        text.insert(text.find('>'), " dest=\"ELSEWHERE\"");
      } else {
        for (Client& client : clients_) client.owed = true;
        told_ = values[i];
      }
      SendVnxAnalysisMessage(text.c_str());
      if (accepted[i]) Announce();
      for (Client& client : clients_) Pump(client, 0);
      Check();
    }
    Settle();
  }

  // The analysis tells everybody a mask or tuning of that size, count times.
  void TellAll(const char* kind, size_t size, size_t count) {
    for (size_t i = 0; i < count && violation_.empty(); ++i) {
      SendAnswer("", kind, size, SendVnxAnalysisMessage);
      for (Client& client : clients_) Pump(client, 0);
      Check();
    }
    Settle();
  }

  // The client sends a message of those commands with that "source" (none when empty).
  void Send(size_t index, const std::string& source, const std::vector<Command>& commands) {
    Client& client = clients_[index];
    std::string text = source.empty() ? "<VNX dest=\"DEV\">" : "<VNX source=\"" + source + "\" dest=\"DEV\">";
    if (client.victim) {
      client.pendingSinceNs = NowNs();
      client.pendingFirst = client.sent.size();
    }
    for (const Command& command : commands) {
      const std::string id = std::to_string(index) + "." + std::to_string(client.sent.size());
      client.sent.push_back(id);
      client.answersOnly.push_back(command.kind == Command::kCmd);
      client.sources.push_back(source);
      client.messages.push_back(client.sentMessages);
      switch (command.kind) {
        case Command::kProbe:
          text += "<P n=\"" + id + "\" a=\"" + std::to_string(command.answer) + "\" />";
          break;
        case Command::kPad:
          text += "<Q n=\"" + id + "\" />";
          break;
        case Command::kCmd:
          text += "<Cmd n=\"" + id + "\" a=\"" + std::to_string(command.answer) + "\" ms=\"" +
                  std::to_string(command.ms) + "\" />";
          break;
      }
    }
    text += "</VNX>";
    if (ItemsOf(commands, !source.empty()) > kMostItems) return Fail("the schedule built a message beyond the largest");
    ++client.sentMessages;
    if (input_.Reserve(client.id, text.size(), [] { return false; }) != VnxInputQueues::Grant::kGranted ||
        !input_.PushReserved(VnxInput::kEthernet, client.id, text, [] { return false; })) {
      return Fail("the input refused a message of " + client.name);
    }
    Settle();
    if (client.victim) {
      client.pendingBoundMs = kSliceMs * static_cast<int64_t>(WaitingBefore(client.id) / 2 + 1) + kLongestStepMs;
    }
  }

  // Messages waiting for room in their class before the sender's, which waits there (0 when it does not).
  size_t WaitingBefore(uint64_t sender) {
    for (const VnxProcessingLoop::ClassNow& rules : loop_->Classes()) {
      for (size_t i = 0; i < rules.waiters.size(); ++i) {
        if (rules.waiters[i].sender == sender) return i;
      }
    }
    return 0;
  }

  // The clock moves on by ms in steps: the programs whose time has passed end, the clients read, the send passes
  // hand the far ends what they take, the loop runs.
  void Advance(int64_t ms, int64_t stepMs = kStepMs) {
    while (ms > 0 && violation_.empty()) {
      const int64_t step = std::min(ms, stepMs);
      ms -= step;
      // A verdict on a stall is about a link at rest: what is on its way arrives first.
      for (Client& client : clients_) {
        if (client.gone || !client.comm->Reachable() || !client.far->Waiting()) continue;
        const int64_t edgeNs = client.far->StallSinceNs() + kStallMs * 1000000LL;
        if (edgeNs > NowNs() && edgeNs <= NowNs() + step * 1000000LL) client.far->Rest();
      }
      clock_.AdvanceMs(step);
      programs_.Release(NowNs());
      Quiesce();
      for (Client& client : clients_) Pump(client, step);
      Settle();
    }
  }

  // The clock moves to the very edge of a stall: to where the client's side has taken no byte for the stall less
  // one millisecond, the stall, or a millisecond more (edge -1, 0, 1), when its texts wait; else a step.
  void AdvanceToStall(size_t index, int edge) {
    const Client& client = clients_[index];
    if (client.gone || !client.far->Waiting() || !client.comm->Reachable()) return Advance(kStepMs);
    const int64_t atNs = client.far->StallSinceNs() + kStallMs * 1000000LL + edge * 1000000LL;
    const int64_t leftMs = Ms(atNs - NowNs());
    if (leftMs > 0) Advance(leftMs);
  }

  // The clock moves to where the client's list has lacked answer room 10 s, less a millisecond, at it, or a
  // millisecond after, when it lacks room; else a step.
  void AdvanceToGrace(size_t index, int edge) {
    const Client& client = clients_[index];
    const Comm::ListNow list = client.comm->List();
    if (client.gone || list.lackSinceNs < 0) return Advance(kStepMs);
    const int64_t leftMs = Ms(list.lackSinceNs + kGraceMs * 1000000LL - NowNs()) + edge;
    if (leftMs > 0) Advance(leftMs);
  }

  // The clock moves to the end of the next program that runs, less a millisecond, at it, or a millisecond after.
  void AdvanceToProgramEnd(int edge) {
    const int64_t end = programs_.NextEndNs();
    if (end < 0) return Advance(kStepMs);
    const int64_t leftMs = Ms(end - NowNs()) + edge;
    if (leftMs > 0) Advance(leftMs);
  }

  // The clock moves to where the first message holding a class's room has held it its slice, less a millisecond, at
  // it, or a millisecond after.
  void AdvanceToSliceEnd(int edge) {
    int64_t end = -1;
    for (const VnxProcessingLoop::ClassNow& rules : loop_->Classes()) {
      for (const VnxProcessingLoop::Holder& holder : rules.holders) {
        const int64_t at = holder.sinceNs + kSliceMs * 1000000LL;
        if (at > NowNs() && (end < 0 || at < end)) end = at;
      }
    }
    if (end < 0) return Advance(kStepMs);
    const int64_t leftMs = Ms(end - NowNs()) + edge;
    if (leftMs > 0) Advance(leftMs);
  }

  // Runs the loop until no command can run, the send passes and the clients that read at once going on meanwhile.
  void Settle() {
    for (int rounds = 0; violation_.empty(); ++rounds) {
      if (rounds == 100000) return Fail("the loop never rests");
      bool moved = false;
      for (int passes = 0; loop_->RunPass(); ++passes) {
        moved = true;
        if (passes == 1000000) return Fail("the loop never rests");
      }
      Account();
      CheckClasses();
      CheckWaits();
      Quiesce();
      const size_t ended = loop_->DeferredEnded();
      if (ended != endedSeen_) {
        endedSeen_ = ended;
        moved = true;
      }
      for (Client& client : clients_) {
        if (Pump(client, 0)) moved = true;
      }
      analysis_.Drain([](const char*) {});
      Account();
      Check();
      if (!moved) return;
    }
  }

  // The first promise broken, in docs/BOUNDS.md's words; empty while every one holds.
  const std::string& Violation() const { return violation_; }

  // The invariants that hold at every moment, checked now.
  void Check() {
    const int64_t now = NowNs();
    for (Client& client : clients_) {
      if (!client.far->Broken().empty()) Fail(client.name + " was sent " + client.far->Broken() + ", no whole text");
      if (client.gone) continue;
      if (client.far->StateRepeated()) Fail(client.name + " was sent an announcement equal to the last state it was sent");
      if (client.Steady() && !client.comm->Reachable()) {
        static const char* const kCauses[] = {"", "a failed send", "a stall", "a full list", "the shared budget",
                                              "another cause"};
        Fail(client.name + " reads steadily, yet its sending stopped for " +
             kCauses[static_cast<int>(client.comm->SendingStop())]);
      }
      const bool stalled = client.far->Waiting() && now - client.far->StallSinceNs() >= kStallMs * 1000000LL;
      if (stalled && client.comm->Reachable()) {
        Fail(client.name + "'s side took no byte for " + std::to_string(Ms(now - client.far->StallSinceNs())) +
             " ms while texts waited, yet its sending goes on");
      }
    }
    for (const Client& client : clients_) {
      if (!client.victim || client.pendingSinceNs < 0) continue;
      const int64_t waitedMs = Ms(now - client.pendingSinceNs);
      if (waitedMs > client.pendingBoundMs) {
        Fail("a message of " + client.name + " had not begun after " + std::to_string(waitedMs) + " ms");
      }
    }
    if (table_.OutgoingBytes() > kBudgetBytes) {
      Fail("the texts waiting for all clients hold " + std::to_string(table_.OutgoingBytes()) + " bytes");
    }
  }

  // The class rules, once the loop rests: a message of at most 16 items is small, a larger one large; the first
  // message of a class waiting that could run does not fit beside
  // what the class holds (or it would have begun); and while it does not, no message holds the class's room that
  // waits for room for its answers, nor one whose "Cmd" waits for its program after its slice (500 ms).
  void CheckClasses() {
    const int64_t now = NowNs();
    const std::vector<VnxProcessingLoop::ClassNow> classes = loop_->Classes();
    for (size_t large = 0; large < classes.size(); ++large) {
      const VnxProcessingLoop::ClassNow& rules = classes[large];
      std::vector<size_t> items;
      for (const VnxProcessingLoop::Holder& holder : rules.holders) items.push_back(holder.items);
      for (const VnxProcessingLoop::Waiter& waiter : rules.waiters) items.push_back(waiter.items);
      for (size_t count : items) {
        if ((count > kSmallMessageItems) != (large == 1)) {
          return Fail("a message of " + std::to_string(count) + " items in the " + (large == 1 ? "large" : "small") +
                      " class");
        }
      }
      size_t held = 0;
      for (const VnxProcessingLoop::Holder& holder : rules.holders) held += holder.items;
      const auto first = std::find_if(rules.waiters.begin(), rules.waiters.end(),
                                      [](const VnxProcessingLoop::Waiter& waiter) { return waiter.canRun; });
      if (first == rules.waiters.end()) continue;
      if (held == 0 || held + first->items <= rules.limit) {
        return Fail("a message of " + std::to_string(first->items) + " items waits though its class holds " +
                    std::to_string(held) + " of " + std::to_string(rules.limit));
      }
      for (const VnxProcessingLoop::Holder& holder : rules.holders) {
        if (!holder.deferred) {
          return Fail("a message waiting for room for its answers keeps its class's room from one that could run");
        }
        if (Ms(now - holder.sinceNs) >= kSliceMs) {
          return Fail("a message whose Cmd waits for its program has kept its class's room " +
                      std::to_string(Ms(now - holder.sinceNs)) + " ms from one that could run");
        }
      }
    }
  }

  // Whether every client still reached that was there when a state was told to everybody has last heard the one told
  // last; at the end, it must have.
  bool AllHeard() const {
    return std::all_of(clients_.begin(), clients_.end(), [this](const Client& client) {
      return !client.owed || client.gone || !client.comm->Reachable() ||
             client.far->LastState() == told_;
    });
  }
  void CheckAnnounced() {
    if (!AllHeard()) Fail("a client still reached has not last heard the current state");
  }

  // Whether every command has run: the client's last ones may be requests that only answer, dropped (its client
  // gone or no longer sent to) once nothing of it is left in the input.
  bool AllRan() {
    return std::all_of(clients_.begin(), clients_.end(), [&](const Client& client) { return Done(client); });
  }
  bool Done(const Client& client) {
    if (client.ran == client.sent.size()) return true;
    if (!client.gone && client.comm->Reachable()) return false;
    if (input_.Holds(client.id)) return false;
    return std::all_of(client.answersOnly.begin() + static_cast<std::ptrdiff_t>(client.ran), client.answersOnly.end(),
                       [](bool answerOnly) { return answerOnly; });
  }

  std::vector<Client>& Clients() { return clients_; }
  size_t Ran() const { return accounted_; }

 private:
  // The client reads for elapsedMs, then its send passes run while the far end takes bytes or one that reads at
  // once reads them; true when any byte moved. A stop for a stall is judged at the pass that made it.
  bool Pump(Client& client, int64_t elapsedMs) {
    if (client.gone) return false;
    bool moved = client.far->Read(elapsedMs);
    for (int passes = 0; passes < 100000; ++passes) {
      const uint64_t linked = client.far->Linked();
      const Comm::SendWait wait = client.comm->SendPass();
      if (!client.stopSeen && client.comm->SendingStop() == Comm::StopCause::kStalled) {
        client.stopSeen = true;
        const int64_t stalledMs = Ms(NowNs() - client.far->StallSinceNs());
        if (!client.far->Waiting() || stalledMs < kStallMs) {
          Fail(client.name + "'s sending stopped for a stall when its side had taken no byte for " +
               std::to_string(stalledMs) + " ms" + (client.far->Waiting() ? "" : ", nothing waiting"));
        }
      }
      const bool took = client.far->Linked() != linked;
      moved = moved || took;
      if (client.far->ReadsAtOnce() && client.far->Read(0)) {
        moved = true;
        continue;
      }
      // A pass that took everything may find texts queued meanwhile; one that left texts waiting waits for room.
      if (wait.what != Comm::SendWait::kText || !took) return moved;
    }
    Fail("the send pass of " + client.name + " never rests");
    return moved;
  }

  // A connection accepted: every client there is owed the state announced now.
  void Announce() {
    for (Client& client : clients_) client.owed = true;
    told_ = CurrentStateText();
    XmlTcpService::AnnounceState(device_.name);
  }

  // The network output between the router and the table: every text routed is judged against each client's list
  // as it was before and is after: a list never holds more than its bound (64 texts, 256 KiB unless one text
  // alone), a client's sending stops for a full list only when the text would pass that bound, and for the budget
  // only when the text's copies could pass the budget.
  class Spy : public IVnxNetworkOutput {
   public:
    explicit Spy(SharesRig* rig) : rig_(rig) {}
    void RouteToDestinators(const char* kind, const char* dest, const char* text, IXML_Node* element) override {
      Judge(text, [&] { rig_->table_.RouteToDestinators(kind, dest, text, element); });
    }
    void RouteAnnouncement(const char* kind, const char* text, IXML_Node* element) override {
      Judge(text, [&] { rig_->table_.RouteAnnouncement(kind, text, element); });
    }
    void RouteStanding(const char* kind, const char* text, IXML_Node* element) override {
      Judge(text, [&] { rig_->table_.RouteStanding(kind, text, element); });
    }

   private:
    void Judge(const char* text, const std::function<void()>& route) {
      const size_t size = text != nullptr ? std::strlen(text) : 0;
      const size_t budgetBefore = rig_->table_.OutgoingBytes();
      std::vector<Comm::ListNow> before;
      std::vector<Comm::StopCause> causes;
      for (Client& client : rig_->clients_) {
        before.push_back(client.comm->List());
        causes.push_back(client.comm->SendingStop());
      }
      route();
      for (size_t i = 0; i < before.size(); ++i) {
        Client& client = rig_->clients_[i];
        const Comm::StopCause cause = client.comm->SendingStop();
        const Comm::ListNow after = client.comm->List();
        const std::string of = " of " + client.name + " (" + std::to_string(before[i].texts) + " texts, " +
                               std::to_string(before[i].bytes) + " bytes, then one of " + std::to_string(size) + ")";
        if (cause == Comm::StopCause::kOverflow && causes[i] != cause && before[i].texts < kListTexts &&
            (before[i].bytes == 0 || before[i].bytes + size <= kListBytes)) {
          rig_->Fail("the sending" + of + " stopped for a full list");
        }
        // Each client's copy counts: at most one for every client the text may go to.
        if (cause == Comm::StopCause::kBudget && causes[i] != cause &&
            budgetBefore + size * rig_->clients_.size() <= kBudgetBytes) {
          rig_->Fail("the sending" + of + " stopped for the budget, which held " + std::to_string(budgetBefore));
        }
        if (after.texts > kListTexts || (after.texts > 1 && after.bytes > kListBytes)) {
          rig_->Fail("the list" + of + " holds " + std::to_string(after.texts) + " texts, " +
                     std::to_string(after.bytes) + " bytes");
        }
      }
    }

    SharesRig* rig_;
  };

  // The room rule: the first list that a command of asker (index) in a message with that "source" (empty: every
  // client) would reach and that lacks room for its answers, or empty when each has room. A list has room below half
  // its bound in texts, and below half its bound in bytes or the client's share of half the budget (split between
  // the connections); another client's lacks it only while that client reads steadily: until its list has lacked
  // room 10 s, and then while it took at least 4 KiB a second of texts since.
  std::string Lacking(size_t index, const std::string& names) {
    const int64_t now = NowNs();
    const size_t connections = static_cast<size_t>(
        std::count_if(clients_.begin(), clients_.end(), [](const Client& client) { return !client.gone; }));
    const size_t room = std::min(kListBytes / 2, kBudgetBytes / (2 * std::max<size_t>(connections, 1)));
    for (size_t i = 0; i < clients_.size(); ++i) {
      Client& client = clients_[i];
      if (client.gone || !client.comm->Reachable()) continue;
      const bool own = i == index;
      bool reached = names.empty();
      for (size_t at = 0; !reached && at <= names.size();) {
        const size_t comma = names.find(',', at);
        const size_t end = comma == std::string::npos ? names.size() : comma;
        reached = names.compare(at, end - at, client.name) == 0;
        at = end + 1;
      }
      if (!own && !reached) continue;
      const Comm::ListNow list = client.comm->List();
      if (list.texts < kListTexts / 2 && list.held < room) continue;
      const int64_t lackingNs = list.lackSinceNs >= 0 ? now - list.lackSinceNs : 0;
      const bool slow = list.lackSinceNs >= 0 && lackingNs >= kGraceMs * 1000000LL &&
                        static_cast<double>(list.takenSinceLack) <
                            static_cast<double>(kWaitedRate) * static_cast<double>(lackingNs) / 1e9;
      if (!own && slow) continue;
      return "the list of " + client.name + (own ? ", its own," : "") + " held " + std::to_string(list.texts) +
             " texts, " + std::to_string(list.held) + " bytes (room " + std::to_string(room) + ")" +
             (own ? "" : ", " + std::to_string(list.takenSinceLack) + " bytes taken in " +
                             std::to_string(Ms(lackingNs)) + " ms");
    }
    return std::string();
  }

  // As a command runs (before it answers): the lists its answers reach had room for them.
  void CheckRoom(const std::string& id, IXML_Node* message) {
    const size_t index = std::strtoul(id.c_str(), nullptr, 10);
    if (index >= clients_.size()) return;
    const char* source = message->GetAttributeStringRef("source");
    const std::string lacking = Lacking(index, source != nullptr ? source : "");
    if (!lacking.empty()) Fail("command " + id + " ran while " + lacking);
  }

  // Once the loop rests: a message that waits for room for its answers (under way and passed over, or put back
  // among those waiting for its class) lacks it.
  void CheckWaits() {
    for (const VnxProcessingLoop::ClassNow& rules : loop_->Classes()) {
      std::vector<uint64_t> waiting;
      for (const VnxProcessingLoop::Holder& holder : rules.holders) {
        if (!holder.deferred) waiting.push_back(holder.sender);
      }
      for (const VnxProcessingLoop::Waiter& waiter : rules.waiters) {
        if (!waiter.canRun) waiting.push_back(waiter.sender);
      }
      for (uint64_t sender : waiting) {
        const auto client = std::find_if(clients_.begin(), clients_.end(),
                                         [&](const Client& each) { return each.id == sender; });
        if (client == clients_.end() || client->ran >= client->sent.size()) continue;
        const size_t index = static_cast<size_t>(client - clients_.begin());
        // The message in the loop: the next command's, unless that command and the others that only answer after
        // it were dropped (the client gone or no longer sent to), which is then one of the messages up to the
        // first command after them that does more.
        const bool mayDrop = client->gone || !client->comm->Reachable();
        bool lacks = false;
        for (size_t next = client->ran; next < client->sent.size() && !lacks; ++next) {
          if (next == client->ran || client->messages[next] != client->messages[next - 1]) {
            lacks = !Lacking(index, client->sources[next]).empty();
          }
          if (!mayDrop || !client->answersOnly[next]) break;
        }
        if (!lacks) {
          return Fail("command " + client->sent[client->ran] + " of " + client->name +
                      " waits for room its answers have");
        }
      }
    }
  }

  // Waits (on the real clock) for the command workers to settle: what the loop handed them started or ended.
  void Quiesce() {
    if (!WaitFor([&] { return programs_.Settled(loop_->DeferredEnded(), NowNs()); })) {
      Fail("the command workers never settled");
    }
  }

  // Takes what the probes ran into each client's model: each must be its client's next command.
  void Account() {
    for (; accounted_ < probes_.ran.size(); ++accounted_) {
      const std::string& id = probes_.ran[accounted_];
      const size_t index = std::strtoul(id.c_str(), nullptr, 10);
      if (index >= clients_.size()) return Fail("command " + id + " of nobody ran");
      Client* owner = &clients_[index];
      // A request that only answers is dropped once its client has gone or can no longer be sent to, when its
      // answer would reach nobody.
      while (owner->ran < owner->sent.size() && owner->sent[owner->ran] != id && owner->answersOnly[owner->ran] &&
             (owner->gone || !owner->comm->Reachable())) {
        ++owner->ran;
      }
      if (owner->ran >= owner->sent.size() || owner->sent[owner->ran] != id) {
        return Fail("command " + id + " of " + owner->name + " ran where " +
                    (owner->ran < owner->sent.size() ? owner->sent[owner->ran] : std::string("none")) + " was next");
      }
      ++owner->ran;
      if (owner->victim && owner->pendingSinceNs >= 0 && owner->ran > owner->pendingFirst) owner->pendingSinceNs = -1;
    }
  }

  void Fail(const std::string& what) {
    if (violation_.empty()) violation_ = what;
  }

  std::string violation_;
  Links links_;
  ManualTimeSource clock_;
  ScopedClocks clocks_;
  VnxInputQueues input_;
  DestinatorTable table_;
  FakeVnxDevice device_;
  FakeVnxConfiguration configuration_;
  ImageProcessingCommandQueue analysis_{256};
  Spy spy_;
  Programs programs_;
  Probes probes_;
  std::unique_ptr<CoreMessageProcessor> processor_;
  std::unique_ptr<VnxProcessingLoop> loop_;
  std::vector<Client> clients_;
  std::string told_;  // the state last told to everybody
  uint64_t lastId_ = 0;
  size_t accounted_ = 0;
  size_t endedSeen_ = 0;
};

// One of the others at the start: its host and reading rate (kHosts' and kRates' indexes).
struct Other {
  size_t host = 1;
  size_t rate = 0;
};

// What the world does next: a client sends a message, the victim sends one, the clock moves (a step, to a client's
// stall edge, to a program's end), a client leaves or arrives, other hosts connect. Fields a kind does not use are
// ignored.
struct Step {
  enum Kind {
    kSend,
    kVictimSends,
    kAdvance,
    kToStall,
    kToProgramEnd,
    kToSliceEnd,
    kToGrace,
    kLeave,
    kArrive,
    kAccept,
    kRate,
    kState,
    kTellAll
  } kind = kAdvance;
  size_t client = 0;            // among the others present, modulo how many there are
  std::vector<size_t> named;    // "source": names of the pool (none: to every client)
  std::vector<Command> commands;
  int64_t ms = 0;               // how far the clock moves
  int edge = 0;                 // -1, 0, 1: a millisecond before, at or after an edge
  size_t host = 0;              // an arriving client's host (kHosts' index)
  size_t rate = 0;              // an arriving client's reading rate, or a client's new one (kRates' index)
  size_t count = 0;             // connections accepted; times a message is sent or told
  std::vector<bool> running;    // the states told, in order: "Running", else "Starting"
  std::vector<bool> elsewhere;  // and whether each is told to a name of no client
  std::vector<bool> accepted;   // and whether another host connects after each
  bool tuning = false;          // what is told to everybody: a tuning, else a mask
  size_t size = 0;              // its bytes
};

std::ostream& operator<<(std::ostream& out, const Other& other) {
  return out << "from " << kHosts[other.host] << " reading " << kRates[other.rate];
}

std::ostream& operator<<(std::ostream& out, const Command& command) {
  switch (command.kind) {
    case Command::kProbe:
      return out << "P" << command.answer;
    case Command::kPad:
      return out << "Q";
    case Command::kCmd:
      return out << "Cmd(" << command.ms << " ms, " << command.answer << ")";
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const Step& step) {
  switch (step.kind) {
    case Step::kSend: {
      out << "client " << step.client << " sends" << (step.count > 1 ? " " + std::to_string(step.count) + " times" : "")
          << " source \"";
      for (size_t i = 0; i < step.named.size(); ++i) out << (i > 0 ? "," : "") << kNames[step.named[i]];
      out << "\":";
      for (const Command& command : step.commands) out << " " << command;
      return out;
    }
    case Step::kVictimSends:
      out << "V sends";
      for (const Command& command : step.commands) out << " " << command;
      return out;
    case Step::kAdvance:
      return out << "the clock moves " << step.ms << " ms";
    case Step::kToStall:
      return out << "the clock moves to client " << step.client << "'s stall " << step.edge << " ms";
    case Step::kToProgramEnd:
      return out << "the clock moves to a program's end " << step.edge << " ms";
    case Step::kToSliceEnd:
      return out << "the clock moves to a slice's end " << step.edge << " ms";
    case Step::kToGrace:
      return out << "the clock moves to where client " << step.client << "'s list has lacked room 10 s " << step.edge
                 << " ms";
    case Step::kLeave:
      return out << "client " << step.client << " leaves";
    case Step::kArrive:
      return out << kNames[1 + step.client % 6] << " arrives from " << kHosts[step.host] << ", reading "
                 << kRates[step.rate] << " bytes a second";
    case Step::kAccept:
      return out << step.count << " connections of other hosts";
    case Step::kRate:
      return out << "client " << step.client << " reads " << kRates[step.rate] << " bytes a second from now on";
    case Step::kState:
      out << "the states";
      for (size_t i = 0; i < step.running.size(); ++i) {
        out << (step.running[i] ? " Running" : " Starting") << (step.elsewhere[i] ? " (elsewhere)" : "")
            << (step.accepted[i] ? " (a connection)" : "");
      }
      return out << " told";
    case Step::kTellAll:
      return out << "a " << (step.tuning ? "tuning" : "mask") << " of " << step.size << " bytes told to everybody "
                 << step.count << " times";
  }
  return out;
}

// A reading rate (kRates' index): as often none, a slow one, or at once as any rate around 4 or 8 KiB a second.
rc::Gen<size_t> Rates() {
  return rc::gen::weightedOneOf<size_t>({{3, rc::gen::just<size_t>(0)},
                                         {4, rc::gen::inRange<size_t>(1, 3)},
                                         {5, rc::gen::inRange<size_t>(3, 8)},
                                         {3, rc::gen::inRange<size_t>(8, 11)},
                                         {1, rc::gen::just<size_t>(11)},
                                         {2, rc::gen::just<size_t>(12)}});
}

// Makes the message exactly that many items: its first command kept, probes (of the first probe's answer) and pads
// after it.
void ComposeToItems(size_t items, bool withSource, std::vector<Command>* commands) {
  Command probe{Command::kProbe, kAnswerSizes[0], 0};
  for (const Command& command : *commands) {
    if (command.kind == Command::kProbe) {
      probe = command;
      break;
    }
  }
  commands->resize(1);
  size_t left = items - ItemsOf(*commands, withSource);
  // Threes and twos make every count but one.
  const size_t pads = left % 3 == 0 ? 0 : left % 3 == 2 ? 1 : 2;
  for (size_t i = 0; i < pads; ++i) commands->push_back(Command{Command::kPad, 0, 0});
  commands->insert(commands->end(), (left - 2 * pads) / 3, probe);
}

// A "Cmd" or a pad, to go among a message's probes.
rc::Gen<Command> Extras() {
  return rc::gen::exec([] {
    Command command;
    command.kind = *rc::gen::weightedElement<Command::Kind>({{2, Command::kPad}, {3, Command::kCmd}});
    command.answer = kAnswerSizes[*rc::gen::inRange<size_t>(0, 2)];
    // A program that ends within a slice, around the slice, or long after.
    command.ms = *rc::gen::weightedOneOf<int64_t>({{1, rc::gen::inRange<int64_t>(1, 500)},
                                                   {1, rc::gen::element<int64_t>(499, 500, 501)},
                                                   {3, rc::gen::inRange<int64_t>(1000, 20000)}});
    return command;
  });
}

rc::Gen<Step> Steps() {
  return rc::gen::exec([] {
    Step step;
    step.kind = *rc::gen::weightedElement<Step::Kind>({{6, Step::kSend},
                                                       {4, Step::kVictimSends},
                                                       {6, Step::kAdvance},
                                                       {2, Step::kToStall},
                                                       {1, Step::kToProgramEnd},
                                                       {6, Step::kToSliceEnd},
                                                       {2, Step::kToGrace},
                                                       {1, Step::kLeave},
                                                       {2, Step::kArrive},
                                                       {1, Step::kAccept},
                                                       {1, Step::kRate}});
    switch (step.kind) {
      case Step::kSend: {
        step.client = *rc::gen::inRange<size_t>(0, 6);
        step.named = *rc::gen::container<std::vector<size_t>>(*rc::gen::inRange(0, 3),
                                                               rc::gen::inRange<size_t>(0, kNames.size()));
        // Now and then the same message a few times over: a flood of answers.
        step.count =
            *rc::gen::weightedOneOf<size_t>({{4, rc::gen::just<size_t>(1)}, {1, rc::gen::inRange<size_t>(2, 5)}});
        // Mostly probes of one size, so that a message may fill a list alone; at and around the class bounds (two
        // of the largest fill the large class's room).
        const size_t probes = *rc::gen::weightedOneOf<size_t>(
            {{3, rc::gen::inRange<size_t>(1, kMostCommands + 1)},
             {1, rc::gen::element<size_t>(4, 5)},
             {2, rc::gen::element<size_t>(kMostCommands - 2, kMostCommands - 1, kMostCommands)}});
        Command probe;
        probe.answer = kAnswerSizes[*rc::gen::inRange<size_t>(0, std::size(kAnswerSizes))];
        step.commands.assign(probes, probe);
        // Now and then a "Cmd" among them, or a pad that moves the message to a class's edge.
        const size_t extras = *rc::gen::inRange<size_t>(0, 3);
        for (size_t i = 0; i < extras; ++i) {
          const size_t at = *rc::gen::inRange<size_t>(0, step.commands.size());
          step.commands[at] = *Extras();
        }
        // Now and then a "Cmd" first: the message holds its class's room while its program runs.
        const bool cmdFirst = *rc::gen::weightedElement<bool>({{2, false}, {1, true}});
        if (cmdFirst) {
          step.commands.front() = *Extras();
          step.commands.front().kind = Command::kCmd;
        }
        // Now and then exactly at or beside an edge of the classes: the largest small message, the smallest large
        // one, and the largest (most often: two of them, from two clients, fill the large class's room exactly), or
        // one item short of it.
        if (*rc::gen::weightedElement<bool>({{1, false}, {1, true}})) {
          const size_t items = *rc::gen::weightedElement<size_t>(
              {{1, kSmallMessageItems}, {1, kSmallMessageItems + 1}, {1, kMostItems - 1}, {3, kMostItems}});
          ComposeToItems(items, !step.named.empty(), &step.commands);
        }
        break;
      }
      case Step::kVictimSends: {
        // Mostly a large message, which may have to wait for the others' room; at and around the class bounds.
        const size_t probes = *rc::gen::weightedOneOf<size_t>({{1, rc::gen::inRange<size_t>(1, 6)},
                                                               {1, rc::gen::element<size_t>(4, 5)},
                                                               {4, rc::gen::inRange<size_t>(6, kMostCommands + 1)}});
        Command probe;
        probe.answer = kAnswerSizes[0];
        step.commands.assign(probes, probe);
        const size_t pads = *rc::gen::weightedElement<size_t>({{4, 0}, {1, 1}, {1, 2}});
        for (size_t i = 0; i < pads; ++i) step.commands.push_back(Command{Command::kPad, 0, 0});
        break;
      }
      case Step::kAdvance:
        // Mostly short moves, at and around the send thread's look and the slice; now and then a long pause, at
        // and around the steady readers' grace and the stall.
        step.ms = *rc::gen::weightedOneOf<int64_t>(
            {{8, rc::gen::inRange<int64_t>(1, 500)},
             {2, rc::gen::element<int64_t>(249, 250, 251, 499, 500, 501)},
             {1, rc::gen::element<int64_t>(9999, 10000, 10001)},
             {1, rc::gen::inRange<int64_t>(1000, 30000)}});
        break;
      case Step::kToStall:
      case Step::kToGrace:
        step.client = *rc::gen::inRange<size_t>(0, kNames.size());
        step.edge = *rc::gen::inRange(-1, 2);
        break;
      case Step::kToProgramEnd:
      case Step::kToSliceEnd:
        step.edge = *rc::gen::inRange(-1, 2);
        break;
      case Step::kLeave:
        step.client = *rc::gen::inRange<size_t>(0, 6);
        break;
      case Step::kArrive:
        step.client = *rc::gen::inRange<size_t>(0, 6);
        // One host holds most of the others' connections.
        step.host = *rc::gen::weightedElement<size_t>({{4, 1}, {1, 2}});
        step.rate = *Rates();
        break;
      case Step::kRate:
        step.client = *rc::gen::inRange<size_t>(0, 6);
        // Mostly a pause.
        step.rate = *rc::gen::weightedOneOf<size_t>(
            {{2, rc::gen::just<size_t>(0)}, {1, Rates()}});
        break;
      case Step::kState:
      case Step::kTellAll:
        // Drawn apart (Tellings).
        break;
      case Step::kAccept:
        // Around the lists' bound in texts, and far beyond it.
        step.count = *rc::gen::weightedOneOf<size_t>({{2, rc::gen::inRange<size_t>(1, 20)},
                                                      {2, rc::gen::element<size_t>(kListTexts / 2, kListTexts - 1,
                                                                                   kListTexts, kListTexts + 1)},
                                                      {1, rc::gen::inRange<size_t>(100, 400)}});
        break;
    }
    return step;
  });
}


// What the analysis tells everybody, drawn apart from the other steps (so that the schedules drawn for them stay as
// they were): its states, or a mask or tuning.
rc::Gen<Step> Tellings() {
  return rc::gen::exec([] {
    Step step;
    step.kind = *rc::gen::element(Step::kState, Step::kTellAll);
    if (step.kind == Step::kState) {
      // Now and then the same one again, or back to the one before; now and then a flood of them, as many setmask
      // requests make (each tells Starting, then Running), beyond a list's bound in texts and a steady reader's
      // link.
      if (*rc::gen::weightedElement<bool>({{4, false}, {1, true}})) {
        for (size_t i = 0; i < 300; ++i) step.running.push_back(i % 2 == 1);
      } else {
        step.running = *rc::gen::container<std::vector<bool>>(*rc::gen::inRange(1, 5), rc::gen::arbitrary<bool>());
      }
      step.elsewhere.resize(step.running.size());
      step.accepted.resize(step.running.size());
      for (size_t i = 0; i < step.running.size() && step.running.size() < 300; ++i) {
        step.elsewhere[i] = *rc::gen::weightedElement<bool>({{1, false}, {1, true}});
        step.accepted[i] = *rc::gen::arbitrary<bool>();
      }
    } else {
      step.tuning = *rc::gen::arbitrary<bool>();
      step.size = *rc::gen::element<size_t>(200, 2048, 8192);
      // Now and then a flood: beyond a list's bound in texts (and, at the largest size, in bytes).
      step.count = *rc::gen::weightedOneOf<size_t>(
          {{3, rc::gen::inRange<size_t>(1, 5)}, {1, rc::gen::just<size_t>(kListTexts + 1)}});
    }
    return step;
  });
}

// Plays a schedule: the victim and the others, then the steps, checking the invariants after each, then the clock
// runs on until every command has run. The first promise broken, or empty.
std::string Replay(const std::vector<Other>& others, const std::vector<Step>& steps, Links links = Links::kStandIn) {
  SharesRig rig(links);
  rig.Arrive("V", kHosts[0], kUnbounded, true);
  for (size_t i = 0; i < others.size(); ++i) {
    rig.Arrive(kNames[1 + i], kHosts[others[i].host], kRates[others[i].rate], false);
  }
  for (const Step& step : steps) {
    if (!rig.Violation().empty()) break;
    std::vector<Client>& clients = rig.Clients();
    // The others present, in the order they arrived.
    std::vector<size_t> present;
    for (size_t i = 1; i < clients.size(); ++i) {
      if (!clients[i].gone) present.push_back(i);
    }
    switch (step.kind) {
      case Step::kSend: {
        if (present.empty()) break;
        std::string source;
        for (size_t name : step.named) source += (source.empty() ? "" : ",") + kNames[name];
        for (size_t i = 0; i < std::max<size_t>(step.count, 1); ++i) {
          rig.Send(present[step.client % present.size()], source, step.commands);
        }
        break;
      }
      case Step::kVictimSends:
        if (clients[0].ran < clients[0].sent.size()) break;
        rig.Send(0, "V", step.commands);
        break;
      case Step::kAdvance:
        rig.Advance(step.ms);
        break;
      case Step::kToStall: {
        // The victim or one of the others present.
        const size_t index = step.client == 0 || present.empty() ? 0 : present[step.client % present.size()];
        rig.AdvanceToStall(index, step.edge);
        break;
      }
      case Step::kToProgramEnd:
        rig.AdvanceToProgramEnd(step.edge);
        break;
      case Step::kToSliceEnd:
        rig.AdvanceToSliceEnd(step.edge);
        break;
      case Step::kToGrace: {
        const size_t index = step.client == 0 || present.empty() ? 0 : present[step.client % present.size()];
        rig.AdvanceToGrace(index, step.edge);
        break;
      }
      case Step::kLeave:
        if (!present.empty()) rig.Leave(present[step.client % present.size()]);
        break;
      case Step::kArrive: {
        const std::string& name = kNames[1 + step.client % 6];
        const bool taken = std::any_of(clients.begin(), clients.end(),
                                       [&](const Client& client) { return !client.gone && client.name == name; });
        if (!taken) rig.Arrive(name, kHosts[step.host], kRates[step.rate], false);
        break;
      }
      case Step::kAccept:
        rig.Accept(step.count);
        break;
      case Step::kRate:
        if (!present.empty()) rig.ChangeRate(present[step.client % present.size()], kRates[step.rate]);
        break;
      case Step::kState: {
        std::vector<std::string> values;
        for (bool running : step.running) values.push_back(running ? "Running" : "Starting");
        rig.TellStates(values, step.elsewhere, step.accepted);
        break;
      }
      case Step::kTellAll:
        rig.TellAll(step.tuning ? "Tuning" : "Mask", step.size, step.count);
        break;
    }
    rig.Check();
  }
  // Every command runs, whoever does not read, and every client still reached hears the last state announced. A slow
  // reader's own answers come at its pace, so the run ends once no command has run for two hours.
  size_t ranBefore = rig.Ran();
  for (int quiet = 0; quiet < 7200 && rig.Violation().empty() && !(rig.AllRan() && rig.AllHeard()); ++quiet) {
    rig.Advance(1000, kTailStepMs);
    if (rig.Ran() != ranBefore) {
      ranBefore = rig.Ran();
      quiet = 0;
    }
  }
  if (rig.Violation().empty()) rig.CheckAnnounced();
  if (!rig.Violation().empty()) return rig.Violation();
  for (const Client& client : rig.Clients()) {
    if (!rig.Done(client)) {
      return client.name + " had " + std::to_string(client.ran) + " of its " + std::to_string(client.sent.size()) +
             " commands run, none more for two hours";
    }
  }
  return std::string();
}

// The property over cases random schedules of up to mostSteps steps, and up to mostTellings of the analysis among
// them, over those links.
void CheckShares(int cases, size_t mostSteps, size_t mostTellings, Links links) {
  CheckProperty(cases, [=] {
    // Every case at full size: the ranges drawn from do not narrow for the first cases.
    const std::vector<Other> others = *rc::gen::resize(
        kFullSize, rc::gen::container<std::vector<Other>>(*rc::gen::resize(kFullSize, rc::gen::inRange<size_t>(1, 5)),
                                                          rc::gen::exec([] {
                                                            Other other;
                                                            other.host =
                                                                *rc::gen::weightedElement<size_t>({{4, 1}, {1, 2}});
                                                            other.rate =
                                                                *Rates();
                                                            return other;
                                                          })));
    std::vector<Step> steps = *rc::gen::resize(
        kFullSize, rc::gen::container<std::vector<Step>>(
                       *rc::gen::resize(kFullSize, rc::gen::inRange<size_t>(1, mostSteps)), Steps()));
    // Then what the analysis tells everybody, each at a place among them.
    const auto told = *rc::gen::resize(
        kFullSize, rc::gen::container<std::vector<std::pair<size_t, Step>>>(
                       *rc::gen::resize(kFullSize, rc::gen::inRange<size_t>(0, mostTellings)),
                       rc::gen::pair(rc::gen::inRange<size_t>(0, mostSteps), Tellings())));
    for (const auto& telling : told) {
      steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(std::min(telling.first, steps.size())), telling.second);
    }
    const std::string violation = Replay(others, steps, links);
    if (!violation.empty()) RC_FAIL(violation);
  });
}

TEST(ClientShares, EveryClientsShareIsKeptInTime) { CheckShares(150, 40, 8, Links::kStandIn); }

// The same over each connection's own link, a real TCP link on 127.0.0.1 whose kernel takes texts in part and tells
// what the client's side has not acknowledged: fewer and shorter schedules, each step costing the real link's time.
TEST(ClientSharesOverRealLinks, EveryClientsShareIsKeptInTime) { CheckShares(30, 40, 8, Links::kLoopback); }

Step Sends(size_t client, std::vector<size_t> named, size_t probes, size_t answerSize) {
  Step step;
  step.kind = Step::kSend;
  step.client = client;
  step.named = std::move(named);
  step.commands.assign(probes, Command{Command::kProbe, kAnswerSizes[answerSize], 0});
  return step;
}
Step VictimSends(size_t probes) {
  Step step;
  step.kind = Step::kVictimSends;
  step.commands.assign(probes, Command{Command::kProbe, kAnswerSizes[0], 0});
  return step;
}
// A client's largest message of probes, times over, its first command a "Cmd" whose program runs that long.
Step SendsProgramFirst(size_t client, size_t times, int64_t ms) {
  Step step = Sends(client, {}, kMostCommands, 0);
  step.count = times;
  step.commands.front() = Command{Command::kCmd, kAnswerSizes[0], ms};
  return step;
}
Step Moves(int64_t ms) {
  Step step;
  step.kind = Step::kAdvance;
  step.ms = ms;
  return step;
}
Other Reading(size_t rate) { return Other{1, rate}; }

// The schedules the property shrank its failures to, each a promise the code before broke. V reads at once; the
// others at their rate (kRates' index: 0 nothing, 9 8 KiB a second, 12 at once). Lists hold 64 texts or 256 KiB,
// their answer room half of that.
TEST(ClientShares, SchedulesThatBrokeAPromise) {
  struct Case {
    const char* what;
    std::vector<Other> others;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      // The wait for room looked only at the asker's own list: answers to a "source" naming another client filled
      // that client's list, at once, and its sending stopped ("Output overflow").
      {"answers to a client named in another's source", {Reading(0)}, {Sends(0, {0}, 8, 4)}},
      // The same for answers without "source", which go to every client: A reads at once, B at 8 KiB a second.
      {"answers to every client", {Reading(12), Reading(9)}, {Sends(0, {}, 20, 4)}},
      // Four clients holding half a list each spent the shared budget, and the budget stopped the one holding the
      // most, the reader among them; each list's room is now its share of half the budget.
      {"the shared budget spent by four half lists",
       {Reading(0), Reading(0), Reading(0)},
       {Moves(1000), VictimSends(1), VictimSends(1), Moves(1), Moves(1), Sends(0, {}, 4, 4)}},
      // Two messages whose clients do not read held the room of the large messages while they waited for room for
      // their answers (until the send time-out, 10 s): V's large message did not begin.
      {"messages waiting for room for their answers",
       {Reading(0), Reading(0)},
       {Sends(0, {1}, 40, 4), Sends(1, {2}, 40, 4), VictimSends(26), Moves(2000)}},
      // Three others' largest messages, each with a program first, before V's large one: two of them hold the large
      // class's room, and V's waits behind the third for one slice, then begins.
      {"three large messages with programs before V's",
       {Reading(12), Reading(3), Reading(3)},
       {SendsProgramFirst(1, 2, 500), SendsProgramFirst(0, 2, 1000), SendsProgramFirst(2, 1, 1000), VictimSends(6),
        Moves(1000)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Replay(c.others, c.steps), "") << c.what;
  }
}

}  // namespace
