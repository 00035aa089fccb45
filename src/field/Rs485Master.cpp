/*
 * Runs the master side of the bus on one thread, which after an initial RST alternates between two
 * activities. Enumeration sends IDR requests with a pattern and a mask, narrows the mask while
 * answers collide, and gives each new identity a number with IDF. Polling sends pending texts,
 * asks one camera at a time with SPK and handles its answers until END or a time-out. Loop drives
 * both through the flags enumerating_ and waitingPoll_. Other threads reach the master through
 * output_ and numbers_, which mutex_ guards; the enumeration and polling state belongs to the loop
 * thread.
 */
#include "field/Rs485Master.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/SystemDateTime.h"
#include "messaging/AttachedCameraList.h"
#include "messaging/SendVnxMessage.h"

namespace {
constexpr size_t kIdentityLength = 32;

// The answers' windows on the bus (an identification's, a poll's) are the link's: on the kernel's clock, as the
// line's waits; the enumeration's cadence follows the device's.
int64_t LinkNowNs() { return Env::KernelClock().MonotonicNs(); }

// The attached-camera list hands supervisor texts to whichever master runs.
std::mutex activeMutex;
// Points to the master started last. RelayToActive keeps activeMutex locked during QueueMessage,
// so once Stop has cleared this pointer no relayed text can still be using the object.
Rs485Master* active = nullptr;
void RelayToActive(const char* text, int number) {
  std::lock_guard<std::mutex> lock(activeMutex);
  if (active != nullptr && text != nullptr) active->QueueMessage(text, number);
}

speed_t SpeedCode(int speed) {
  switch (speed) {
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return B115200;
  }
}

std::string Number3(int number) {
  char text[16];
  snprintf(text, sizeof(text), "%.3d", number);
  return text;
}

struct NodeDeleter {
  void operator()(IXML_Node* node) const { DeleteXMLNode(node); }
};
using NodePtr = std::unique_ptr<IXML_Node, NodeDeleter>;

int IntAttribute(IXML_Node* node, const char* name, int fallback) {
  return node->GetAttributeStringRef(name) != nullptr ? node->GetAttributeInt(name) : fallback;
}
}  // namespace

Rs485Master::Rs485Master(Rs485MasterParams params) : params_(std::move(params)) {
  if (params_.attached == nullptr) params_.attached = &AttachedCameraList::Global();
}

Rs485Master::~Rs485Master() { Stop(); }

bool Rs485Master::Start() {
  // stop_ doubles as the not-running flag. It stays true until the port has been opened, so a
  // failed Start can be tried again, and a second Start on a running master does nothing.
  if (!stop_.load()) return true;
  printf("opening serial port %s\n", params_.devicePath.c_str());
  fd_ = open(params_.devicePath.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  printf("tty= %d\n", fd_);
  if (fd_ < 0) return false;
  termios settings;
  std::memset(&settings, 0, sizeof(settings));
  // Eight data bits, two stop bits, no parity. The flags left at zero make the port raw, without
  // echo, line editing or translation of bytes.
  settings.c_cflag = CS8 | CSTOPB | CREAD | CLOCAL;
  cfsetispeed(&settings, SpeedCode(params_.speed));
  cfsetospeed(&settings, SpeedCode(params_.speed));
  if (tcsetattr(fd_, TCSANOW, &settings) != 0) printf("erreur parametering com port\n");
  {
    std::lock_guard<std::mutex> lock(activeMutex);
    active = this;
  }
  params_.attached->SetRelay(RelayToActive);
  // Cleared before the thread starts, since Loop ends as soon as it sees the flag set.
  stop_.store(false);
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void Rs485Master::Stop() {
  if (stop_.exchange(true)) return;
  // The thread is joined before the descriptor is closed, so the loop never works on a closed or
  // reused one. Stop must not run on the loop's own thread, which cannot join itself.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(activeMutex);
    if (active == this) active = nullptr;
  }
  close(fd_);
  fd_ = -1;
}

void Rs485Master::QueueMessage(const std::string& text, int number) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (output_.size() >= params_.queueCapacity) output_.pop_front();
  output_.emplace_back(text, number);
}

std::vector<int> Rs485Master::PolledNumbers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return numbers_;
}

void Rs485Master::SendIdentificationRequest() {
  // Bytes left from an earlier window belong to no answer of this one.
  reader_ = Rs485FrameReader(Rs485FrameReader::Side::kMaster, 32768);
  Send("IDR" + pattern_ + mask_);
  // Two stamps of the same moment: lastIdrNs_ paces the next enumeration, idrLinkNs_ opens the
  // window for answers.
  lastIdrNs_ = Env::Clock().MonotonicNs();
  idrLinkNs_ = LinkNowNs();
}

void Rs485Master::Send(const std::string& payload) {
  Rs485WriteFrame(fd_, payload);
  // A long frame occupies the line for its length at the line speed.
  if (payload.size() > 500) poll(nullptr, 0, static_cast<int>(payload.size() * 1000 / (params_.speed / 8)));
}

Rs485Master::Polled* Rs485Master::FindPolledCamera(const std::string& identity) {
  for (Polled& camera : polled_) {
    const int compared = std::strcmp(identity.c_str(), camera.identity.c_str());
    printf("%s %s -> %d\n", identity.c_str(), camera.identity.c_str(), compared);
    if (compared == 0) return &camera;
  }
  return nullptr;
}

int Rs485Master::FindPolledCameraNumber(const std::string& identity) {
  const Polled* camera = FindPolledCamera(identity);
  return camera != nullptr ? camera->number : 0;
}

// Numbers of removed cameras become free again: with 1, 2 and 4 taken the result is 3. Zero is
// never assigned, so it can mean none.
int Rs485Master::FreeCameraNumber() const {
  for (int number = 1; number <= kMaxNumber; ++number) {
    bool taken = false;
    for (const Polled& camera : polled_) taken |= camera.number == number;
    if (!taken) return number;
  }
  return 0;
}

// Starts with an all-zero mask, which by MaskedIdentityMatch fits every identity. On collisions
// Loop then turns mask positions to '1' from the last character leftwards, and on silence it
// counts the pattern up.
void Rs485Master::StartEnumeration() {
  pattern_.assign(kIdentityLength, '0');
  mask_.assign(kIdentityLength, '0');
  SendIdentificationRequest();
  collision_ = goodAnswer_ = false;
  enumerating_ = true;
  enumerationDue_ = false;
}

void Rs485Master::HandleIdentity(const std::string& text) {
  std::string payload;
  // A damaged text is taken as several cameras answering at once. A valid frame of another kind
  // still sets goodAnswer_ but is otherwise ignored.
  if (Rs485CheckFrame(text, &payload) != Rs485FrameCheck::kGood) {
    collision_ = true;
    return;
  }
  goodAnswer_ = true;
  if (payload.size() != 3 + kIdentityLength || payload.compare(0, 3, "IDT") != 0) return;
  const std::string identity = payload.substr(3);
  int number = FindPolledCameraNumber(identity);
  if (number != 0) {
    printf("REUSE camera (%d cameras)\n", static_cast<int>(polled_.size()));
  } else {
    number = FreeCameraNumber();
    if (number == 0) {
      // Nine cameras at most share the line: a tenth stays unnumbered, reported once however often it answers.
      if (unnumbered_.insert(identity).second)
        LogEvent(__FILE__, 1, "system", -1, "RS485", LogTypeError, 0, "No free number for camera %s", identity.c_str());
      return;
    }
    Polled camera;
    camera.identity = identity;
    camera.number = number;
    polled_.push_back(camera);
    printf("ADD camera (%d cameras)\n", static_cast<int>(polled_.size()));
    // This lock ends with the block; QueueMessage below takes the same non-recursive mutex and
    // would deadlock if it were still held.
    std::lock_guard<std::mutex> lock(mutex_);
    numbers_.push_back(number);
  }
  // Only queued here: PollStep sends it once the enumeration is over, whereas the IDF with the
  // number goes out after a pause of 30 ms.
  QueueMessage("<VNX source=\"" + params_.ownSource + "\"><ReqAnaEnum/></VNX>", number);
  poll(nullptr, 0, 30);
  Send("IDF" + identity + Number3(number));
}

void Rs485Master::HandlePollAnswer(const std::string& text) {
  std::string payload;
  if (Rs485CheckFrame(text, &payload) != Rs485FrameCheck::kGood || current_ < 0) return;
  Polled& camera = polled_[static_cast<size_t>(current_)];
  // A valid frame clears the count, so only time-outs with no valid frame between them add up to
  // kMaxErrors.
  camera.errors = 0;
  if (payload == "END") {
    pollAnswered_ = true;
    return;
  }
  if (payload.compare(0, 6, "MSG000") != 0) return;
  const std::string message = Rs485Unescape(payload.substr(6));
  NodePtr root(ImportXMLNode(message.c_str()));
  IXML_Node* first = root ? root->GetChild(0) : nullptr;
  if (first != nullptr && first->GetNameRef() != nullptr && std::strcmp(first->GetNameRef(), "ReqTime") == 0) {
    // A time request is answered by PollStep and not forwarded to the router; only the flag and
    // the address for the reply are kept here.
    camera.timeRequest = true;
    camera.source = root->GetAttributeStringRef("source") != nullptr ? root->GetAttributeStringRef("source") : "";
    return;
  }
  HandleSlaveMessage(message, camera.number);
}

// The first child alone decides how a VNX text is treated. Whatever that child's name, the text is
// passed to SendVnxMessage at the end; a text with another root or without a named child is
// dropped.
void Rs485Master::HandleSlaveMessage(const std::string& text, int number) {
  NodePtr root(ImportXMLNode(text.c_str()));
  if (!root || root->GetNameRef() == nullptr || std::strcmp(root->GetNameRef(), "VNX") != 0) return;
  IXML_Node* first = root->GetChild(0);
  if (first == nullptr || first->GetNameRef() == nullptr) return;
  const std::string kind = first->GetNameRef();
  const char* sourceRef = root->GetAttributeStringRef("source");
  const std::string source = sourceRef != nullptr ? sourceRef : "";
  if (kind == "Outputs" && !source.empty()) {
    AttachedCamera camera;
    camera.slave = number;
    camera.name = source;
    if (params_.attached->AddIfMissing(camera)) {
      printf("new attached camera: %s %d (1)\n", source.c_str(), number);
      QueueMessage("<VNX source=\"" + params_.ownSource + "\"><ReqAnaEnum/></VNX>", number);
    }
  } else if (kind == "AnaEnum") {
    printf("AnaEnum: message=%s\n", text.c_str());
    if (!source.empty()) Describe(first, source, number);
  } else if (kind == "Status") {
    UpdateStatistics(first, source);
  }
  SendVnxMessage(text.c_str());
}

void Rs485Master::Describe(IXML_Node* description, const std::string& source, int number) {
  const char* id = description->GetAttributeStringRef("id");
  AttachedCamera camera;
  camera.slave = number;
  camera.name = id != nullptr ? id : source;
  if (params_.attached->AddIfMissing(camera)) printf("new attached camera: %s %d (2)\n", source.c_str(), number);
  const char* product = description->GetAttributeStringRef("ProductName");
  const char* option = description->GetAttributeStringRef("Option");
  const int64_t now = Env::Clock().MonotonicNs();
  params_.attached->Update(camera.name, [&](AttachedCamera& listed) {
    if (product != nullptr && listed.productName != product) listed.SetProductName(product, now);
    // A missing Option clears the stored one, while a missing ProductName leaves the stored name
    // alone.
    if (option == nullptr) {
      listed.ClearOption();
    } else if (listed.option != option) {
      listed.SetOption(option);
    }
  });
  SendDescriptionSummary();
}

void Rs485Master::SendDescriptionSummary() {
  IXML_Node summary("VNX");
  summary.SetAttribute("source", params_.ownSource.c_str());
  for (const AttachedCamera& camera : params_.attached->Snapshot()) {
    IXML_Node* description = new IXML_Node("AnaEnum");
    description->SetAttribute("id", camera.name.c_str());
    if (!camera.productName.empty()) description->SetAttribute("ProductName", camera.productName.c_str());
    if (!camera.option.empty()) description->SetAttribute("Option", camera.option.c_str());
    summary.AddChild(description);
  }
  SendVnxMessage(summary.XmlToStringRef());
}

void Rs485Master::UpdateStatistics(IXML_Node* status, const std::string& source) {
  const int rebootCount = IntAttribute(status, "RebootCpt", 0), upTime = IntAttribute(status, "UpTime", 0);
  const int cpu = IntAttribute(status, "MaxCpu", 0), memory = IntAttribute(status, "MaxMemory", 0);
  params_.attached->Update(source, [&](AttachedCamera& camera) {
    AttachedCameraStatistics& stats = camera.statistics;
    stats.rebootCount = rebootCount;
    stats.upTime = upTime;
    for (const char* name : {"MinTemp", "MinTemp2"}) {
      if (status->GetAttributeStringRef(name) == nullptr) continue;
      const int value = status->GetAttributeInt(name);
      // A stored -1 stands for no reading yet. With 12 stored, MinTemp 15 and MinTemp2 9 bring the
      // minimum to 9.
      if (stats.minTemperature == -1 || value < stats.minTemperature) stats.minTemperature = value;
    }
    for (const char* name : {"MaxTemp", "MaxTemp2"}) {
      if (status->GetAttributeStringRef(name) == nullptr) continue;
      const int value = status->GetAttributeInt(name);
      if (stats.maxTemperature == -1 || value > stats.maxTemperature) stats.maxTemperature = value;
    }
    if (cpu > stats.maxCpu) stats.maxCpu = cpu;
    if (memory > stats.maxMemory) stats.maxMemory = memory;
  });
}

// Performs one bus turn: time answers, then queued texts, then either a request for enumeration or
// the SPK that polls the next camera. With no camera polled, queued texts stay in output_ and an
// enumeration is requested once more than a second has passed since the last IDR.
void Rs485Master::PollStep(int64_t now) {
  if (polled_.empty()) {
    if (now - lastIdrNs_ > kIdleEnumerationNs) enumerationDue_ = true;
    return;
  }
  for (Polled& camera : polled_) {
    if (!camera.timeRequest) continue;
    camera.timeRequest = false;
    SystemDateTime utc;
    GetSystemDateTime(&utc);
    char value[40];
    snprintf(value, sizeof(value), "%.4d/%.2d/%.2d %.2d:%.2d:%.2d.%.3d", utc.year, utc.month, utc.day, utc.hour,
             utc.minute, utc.second, utc.millisecond);
    IXML_Node message("VNX");
    message.SetAttribute("source", params_.ownSource.c_str());
    message.SetAttribute("dest", camera.source.c_str());
    IXML_Node* time = new IXML_Node("Time");
    time->SetAttribute("value", value);
    message.AddChild(time);
    Send("MSG" + Number3(camera.number) + message.XmlToStringRef());
  }
  std::deque<std::pair<std::string, int>> queued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queued.swap(output_);
  }
  // The line time of long texts is waited after the queue's lock is released.
  for (const auto& entry : queued) Send("MSG" + Number3(entry.second) + entry.first);
  // An enumeration waits for the end of a round and for more than 10 s since the last IDR.
  // current_ is left alone, so polling later goes on from there and reaches cameras appended
  // meanwhile.
  if (current_ == static_cast<int>(polled_.size()) - 1 && now - lastIdrNs_ > kCycleEnumerationNs) {
    enumerationDue_ = true;
    return;
  }
  current_ = (current_ + 1) % static_cast<int>(polled_.size());
  Send("SPK" + Number3(polled_[static_cast<size_t>(current_)].number));
  // Taken after Send, so the time spent sending does not count against the camera's 100 ms.
  pollNs_ = LinkNowNs();
  waitingPoll_ = true;
  pollAnswered_ = false;
}

void Rs485Master::Loop() {
  Send("RST");
  while (!stop_.load()) {
    int64_t now = Env::Clock().MonotonicNs();
    if (enumerationDue_) StartEnumeration();
    if (enumerating_ && collision_) {
      // Narrows the search by one character to the left. After a collision on the all-zero mask,
      // position 31 must be '0'; after a second collision position 30 must be '0' too, leaving
      // identities that end in 00. Once position 0 is fixed there is nothing left to narrow.
      size_t first = mask_.find('1');
      if (first == 0) {
        // Two cameras with one identity can never be told apart: try again at the normal cadence.
        LogEvent(__FILE__, 1, "system", -1, "RS485", LogTypeError, 0, "Identification collides on every position");
        enumerating_ = false;
      } else {
        mask_[first == std::string::npos ? kIdentityLength - 1 : first - 1] = '1';
        SendIdentificationRequest();
        collision_ = goodAnswer_ = false;
      }
    } else if (enumerating_ && LinkNowNs() - idrLinkNs_ >= kIdentificationWindowNs) {
      // A complete answer leaves one '#' in the reader, so more than two pending bytes are taken
      // as the rest of a broken answer.
      if (reader_.Pending() > 2) {
        reader_ = Rs485FrameReader(Rs485FrameReader::Side::kMaster, 32768);
        collision_ = true;
      } else if (IsAllZeroMask(mask_)) {
        // A request with the all-zero mask that caused no collision leaves nothing to split, so
        // the search is complete.
        enumerating_ = false;
      } else {
        // This pattern brought no answer: try the next digit at the leftmost fixed position, 0 to
        // 9 and then a to f. Past 'f' the enumeration ends.
        char& c = pattern_[mask_.find('1')];
        c = c == '9' ? 'a' : static_cast<char>(c + 1);
        if (c > 'f') {
          printf("OUT : out enumeration\n");
          enumerating_ = false;
        } else {
          SendIdentificationRequest();
        }
      }
    } else if (!enumerating_ && !waitingPoll_) {
      PollStep(now);
    }

    pollfd readable{fd_, POLLIN, 0};
    bool got = false;
    if (poll(&readable, 1, 1) > 0) {
      char buffer[4096];
      ssize_t n = read(fd_, buffer, sizeof(buffer));
      if (n > 0) {
        got = true;
        lastReceiveNs_ = LinkNowNs();
        reader_.Feed(buffer, static_cast<size_t>(n), [&](const std::string& text) {
          if (enumerating_) {
            HandleIdentity(text);
            // A camera found under a narrowed mask leads to a fresh search from the all-zero mask.
            // It is only flagged here because StartEnumeration replaces reader_, whose Feed is
            // still running.
            if (!collision_ && !IsAllZeroMask(mask_)) enumerationDue_ = true;
          } else if (waitingPoll_) {
            HandlePollAnswer(text);
          }
        });
        // Garbled answers may hold no frame mark at all: still a collision.
        if (enumerating_ && !goodAnswer_ && std::memchr(buffer, '#', static_cast<size_t>(n)) == nullptr) {
          printf("answerNotCorrect-> %zd bytes\n", n);
          collision_ = true;
        }
        if (waitingPoll_ && pollAnswered_) waitingPoll_ = false;
      }
    }
    if (waitingPoll_ && !got) {
      // The wait counts from the later of the poll and the last bytes received, so a long answer
      // that keeps arriving does not time out.
      const int64_t since = LinkNowNs() - (lastReceiveNs_ > pollNs_ ? lastReceiveNs_ : pollNs_);
      if (since > kPollTimeoutNs) {
        Polled& camera = polled_[static_cast<size_t>(current_)];
        ++camera.errors;
        const int64_t nowNs = Env::Clock().MonotonicNs();
        printf("%d has been in error %d times. diff=%d %ld:%ld\n", camera.number, camera.errors,
               static_cast<int>(since / 1000000LL), static_cast<long>(nowNs / 1000000000LL),
               static_cast<long>(nowNs / 1000000LL % 1000LL));
        if (camera.errors >= kMaxErrors) {
          polled_.erase(polled_.begin() + current_);
          std::lock_guard<std::mutex> lock(mutex_);
          numbers_.clear();
          for (const Polled& kept : polled_) numbers_.push_back(kept.number);
          // Steps back so that the next PollStep reaches the camera that moved into the gap. When
          // index 1 of three is removed, current_ becomes 0 and the next poll goes to index 1, the
          // former third camera.
          current_ = polled_.empty() ? -1 : (current_ - 1 + static_cast<int>(polled_.size())) % static_cast<int>(polled_.size());
        }
        waitingPoll_ = false;
      }
    }
  }
}
