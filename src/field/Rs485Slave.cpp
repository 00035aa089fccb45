/*
 * Runs the slave's end of the serial link on one thread, which hunts for the line speed, checks
 * incoming frames and answers the master. SerialLoop reads bytes into a frame reader,
 * HandlePayload acts on each good frame, and the Outcome flags it returns tell the loop whether to
 * reset or to send the queued texts. Received texts go to the relay when there is one, otherwise
 * to the input queue. The camera number, -1 while none is assigned, decides which commands concern
 * this slave.
 */
#include "field/Rs485Slave.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "field/Rs485Codec.h"
#include "field/Rs485LinkSpeedIndex.h"
#include "field/Rs485Relay.h"
#include "foundation/Env.h"
#include "foundation/HostOperations.h"
#include "foundation/LogEvent.h"
#include "messaging/DestinatorTable.h"
#include "messaging/VnxInputQueues.h"

namespace {
// The position in this table is the speed index kept in Rs485LinkSpeedIndex; the search wraps
// modulo 8, so the table's size and that modulus must change together.
const struct {
  speed_t speed;
  const char* name;
} kSpeeds[8] = {{B9600, "9600"},     {B115200, "115200"}, {B230400, "230400"}, {B460800, "460800"},
                {B500000, "500000"}, {B576000, "576000"}, {B921600, "921600"}, {B1000000, "1000000"}};
constexpr size_t kIdentityLength = 32;

// Gives -1 when the payload ends before the position; atoi reads on to the first non-digit, so a
// caller with text behind the number must cut it first.
int NumberAt(const std::string& payload, size_t at) {
  return at < payload.size() ? std::atoi(payload.c_str() + at) : -1;
}
}  // namespace

Rs485Slave::Rs485Slave(Rs485SlaveParams params) : params_(std::move(params)) {
  if (params_.activityPath.empty()) params_.activityPath = Env::RootPath("/tmp/rs485_activity");
  // Pads a short identity with '9' and cuts a long one, because the frames carry it as a fixed
  // field of 32 characters.
  if (params_.identity.size() != kIdentityLength) params_.identity.resize(kIdentityLength, '9');
}

Rs485Slave::~Rs485Slave() { Stop(); }

bool Rs485Slave::Start() {
  if (!stop_.load()) return true;
  // O_NONBLOCK lets the loop's reads return at once, so it keeps noticing stop_; O_NOCTTY keeps
  // the line from becoming the process's controlling terminal.
  fd_ = open(params_.devicePath.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    LogEvent(__FILE__, 1, "system", -1, "RS485", LogTypeError, 0, "Cannot open %s", params_.devicePath.c_str());
    return false;
  }
  printf("tty= %d\n", fd_);
  // Cleared before the thread exists, since a loop that still saw it set would end at once.
  stop_.store(false);
  loop_ = std::thread([this] { SerialLoop(); });
  return true;
}

void Rs485Slave::Stop() {
  // The exchange makes a second Stop, or one without a Start, do nothing. The join comes before
  // the close so that the loop never works on a closed descriptor.
  if (stop_.exchange(true)) return;
  if (loop_.joinable()) loop_.join();
  close(fd_);
  fd_ = -1;
}

void Rs485Slave::Configure(int speedIndex) {
  termios settings;
  std::memset(&settings, 0, sizeof(settings));
  tcgetattr(fd_, &settings);
  settings.c_iflag = 0;
  settings.c_oflag = 0;
  settings.c_lflag = 0;
  settings.c_cflag = CS8 | CSTOPB;
  // The speeds are set after c_cflag is assigned, because on Linux that field also holds the speed
  // bits and the assignment would wipe them.
  cfsetispeed(&settings, kSpeeds[speedIndex].speed);
  cfsetospeed(&settings, kSpeeds[speedIndex].speed);
  if (tcsetattr(fd_, TCSANOW, &settings) != 0) printf("erreur parametering com port\n");
  printf("RS485 trying %s speed\n", kSpeeds[speedIndex].name);
}

void Rs485Slave::Reset(const char* line) {
  if (line != nullptr) printf("%s\n", line);
  cameraNumber_.store(-1);
  // Texts queued for a master that no longer knows this camera are dropped (the taker clears the live flags).
  DestinatorTable::Global().TakeRs485Output();
  if (params_.relay != nullptr) params_.relay->TakeForBus();
}

void Rs485Slave::Turnaround() {
  // Only at index 0, 9600 baud, does the slave wait 10 ms before it answers; poll without
  // descriptors serves as the sleep.
  if (Rs485LinkSpeedIndex.load() == 0) poll(nullptr, 0, 10);
}

void Rs485Slave::WriteRs485Activity() {
  int fd = open(params_.activityPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const int64_t now = Env::Clock().MonotonicNs();
  // A clock of 5250000000 ns is stored as 5 and 250000000. Each record has the same 16 bytes, so
  // it overwrites the previous one without truncating the file.
  int32_t record[4] = {static_cast<int32_t>(now / 1000000000LL), static_cast<int32_t>(now % 1000000000LL),
                       lastSentCount_, Rs485LinkSpeedIndex.load()};
  (void)!write(fd, record, sizeof(record));
  close(fd);
}

int Rs485Slave::ReadRs485ActivityCount() const {
  int32_t record[4] = {0, 0, 0, 0};
  int fd = open(params_.activityPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, record, sizeof(record));
  close(fd);
  return n == static_cast<ssize_t>(sizeof(record)) ? record[2] : 0;
}

// The first three characters are the command. An unknown or too short one changes nothing but
// still counts as a good frame, which keeps the current line speed.
Rs485Slave::Outcome Rs485Slave::HandlePayload(int fd, const std::string& payload) {
  Outcome outcome;
  outcome.goodFrame = true;
  const std::string command = payload.substr(0, 3);
  const int number = cameraNumber_.load();
  if (command == "RST") {
    Reset("SLAVE: Reset");
  } else if (command == "IDR" && payload.size() >= 3 + 2 * kIdentityLength) {
    if (!MaskedIdentityMatch(params_.identity, payload.substr(3, kIdentityLength),
                             payload.substr(3 + kIdentityLength, kIdentityLength)))
      return outcome;
    // Only a slave without a number answers an identification. One that has a number counts these
    // requests instead, and the sixth without any poll in between makes it give the number up, so
    // that it answers the next one.
    if (number == -1) {
      Turnaround();
      int written = Rs485WriteFrame(fd, "IDT" + params_.identity);
      if (written != 38) printf("ret=%d\n", written);
    } else if (++identificationCount_ >= kMaxIdentificationsWithoutPoll) {
      Reset("SLAVE: Reset (bis)");
      identificationCount_ = 0;
    }
  } else if (command == "IDF" && payload.size() >= 3 + kIdentityLength + 3) {
    const std::string identity = payload.substr(3, kIdentityLength);
    const int given = NumberAt(payload, 3 + kIdentityLength);
    printf("SLAVE: Identification %s is %.3d\n", identity.c_str(), given);
    if (identity == params_.identity) {
      cameraNumber_.store(given);
      // The next overlay after a new number must not be a difference to one sent before it.
      if (params_.relay != nullptr) params_.relay->Rules().DropOverlayBase();
      printf("SLAVE: cameraid is %d\n", given);
    } else if (given == number) {
      Reset("SLAVE: Reset (bis 2)");
    }
  } else if (command == "SPK") {
    // A poll for any number clears the identification count. The foreign count is cleared by a
    // poll for this slave, so the 21st foreign poll in a row reports a disconnection.
    identificationCount_ = 0;
    const int polled = NumberAt(payload, 3);
    if (number != -1 && polled == number) {
      outcome.maySpeak = true;
      foreignPolls_ = 0;
    } else if (number != -1 && ++foreignPolls_ > kMaxForeignPolls) {
      outcome.disconnected = true;
      foreignPolls_ = 0;
    }
  } else if (command == "MSG" && payload.size() >= 6) {
    // The payload is cut to 6 characters first: in "MSG00712" the number is 7 and "12" is already
    // text, which atoi would otherwise read as part of it.
    if (number != -1 && NumberAt(payload.substr(0, 6), 3) == number) {
      // A full input queue drops the text rather than stall the serial line.
      if (params_.relay != nullptr)
        params_.relay->FromBus(Rs485Unescape(payload.substr(6)));
      else
        VnxInputQueues::Global().Push(VnxInput::kRs485, Rs485Unescape(payload.substr(6)), [] { return false; });
    }
  } else if (command == "RBT") {
    if (number != -1 && NumberAt(payload, 3) == number) Env::Host().Reboot("RS485 RBT");
  }
  return outcome;
}

// Texts from the output queue go before those of the relay. "END" closes the turn even when there
// was nothing to send, and an empty turn leaves the last count as it was.
void Rs485Slave::SendQueuedTexts() {
  Turnaround();
  std::deque<std::string> texts = DestinatorTable::Global().TakeRs485Output();
  if (params_.relay != nullptr)
    for (std::string& text : params_.relay->TakeForBus()) texts.push_back(std::move(text));
  if (!texts.empty()) lastSentCount_ = static_cast<int>(texts.size());
  WriteRs485Activity();
  for (const std::string& text : texts) Rs485WriteFrame(fd_, "MSG000" + text);
  Rs485WriteFrame(fd_, "END");
}

// Each turn of the outer loop tries one speed: it configures the line, waits for first bytes, then
// serves the link until it has been silent for too long.
void Rs485Slave::SerialLoop() {
  WriteRs485Activity();
  char buffer[4096];
  while (!stop_.load()) {
    const int speed = Rs485LinkSpeedIndex.load();
    Configure(speed);
    // Wait for the first bytes of a master, without limit; texts queued meanwhile have nobody to go to.
    ssize_t n = -1;
    while (!stop_.load()) {
      DestinatorTable::Global().TakeRs485Output();
      if (params_.relay != nullptr) params_.relay->TakeForBus();
      n = read(fd_, buffer, sizeof(buffer));
      if (n > 0) break;
      pollfd readable{fd_, POLLIN, 0};
      poll(&readable, 1, 10);
    }
    if (stop_.load()) break;
    cameraNumber_.store(-1);
    const int64_t silenceNs = static_cast<int64_t>(speed == 0 ? params_.silence9600Ms : params_.silenceOtherMs) * 1000000LL;
    // The line's silence is the link's: timed on the kernel's clock.
    int64_t lastExchange = Env::KernelClock().MonotonicNs();
    // A new reader for each speed, so bytes gathered at the former one cannot mix with the next
    // frames.
    Rs485FrameReader reader(Rs485FrameReader::Side::kSlave, kReceiveBuffer, Rs485Relay::kMaxMessage);
    while (!stop_.load()) {
      bool good = false, speak = false, disconnected = false;
      if (n > 0) {
        // One read may complete several frames, so their outcomes are merged: two polls in the
        // same read get a single answer.
        reader.Feed(buffer, static_cast<size_t>(n), [&](const std::string& text) {
          std::string payload;
          if (Rs485CheckFrame(text, &payload) != Rs485FrameCheck::kGood) return;
          Outcome outcome = HandlePayload(fd_, payload);
          ++framesHandled_;
          good = true;
          speak |= outcome.maySpeak;
          disconnected |= outcome.disconnected;
        });
      }
      if (disconnected) Reset("DISCONNECTED");
      if (speak) {
        SendQueuedTexts();
        lastExchange = Env::KernelClock().MonotonicNs();
      }
      // Only good frames restart the silence, so noise read at a wrong speed does not hold the
      // search there. By default index 0 is left after more than 10000 ms, the others after 4000
      // ms, and index 7 is followed by 0.
      if (good) {
        lastExchange = Env::KernelClock().MonotonicNs();
      } else if (Env::KernelClock().MonotonicNs() - lastExchange > silenceNs) {
        Rs485LinkSpeedIndex.store((speed + 1) % 8);
        break;
      }
      pollfd readable{fd_, POLLIN, 0};
      // The wait is at most 5 ms, so stop_ and the silence are still checked on a quiet line.
      poll(&readable, 1, 5);
      n = read(fd_, buffer, sizeof(buffer));
    }
  }
}
