#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "WaitFor.h"
#include "field/Rs485Codec.h"
#include "field/Rs485Master.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/AttachedCameraList.h"

namespace {

// Hands every good frame the master wrote so far, unescaped, to handle.
void PumpFrames(int fd, Rs485FrameReader& reader, const std::function<void(const std::string&)>& handle) {
  char buffer[4096];
  pollfd readable{fd, POLLIN, 0};
  while (poll(&readable, 1, 0) > 0) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) return;
    reader.Feed(buffer, static_cast<size_t>(n), [&](const std::string& text) {
      std::string payload;
      if (Rs485CheckFrame(text, &payload) == Rs485FrameCheck::kGood) handle(Rs485Unescape(payload));
    });
  }
}

// One slave camera played by the test on the other end of a pseudo-terminal.
class SimulatedSlave {
 public:
  SimulatedSlave(int fd, std::string identity) : fd_(fd), identity_(std::move(identity)) {}
  // Handles whatever the master wrote so far.
  void Pump() {
    PumpFrames(fd_, reader_, [this](const std::string& payload) { Handle(payload); });
  }
  int number = -1;
  int polls = 0;
  bool silent = false;
  std::vector<std::string> queued;
  std::vector<std::string> received;

 private:
  void Handle(const std::string& payload) {
    const std::string command = payload.substr(0, 3);
    if (command == "IDR" && number == -1 && !silent) {
      const std::string pattern = payload.substr(3, 32), mask = payload.substr(35, 32);
      for (size_t i = 0; i < 32; ++i)
        if (mask[i] == '1' && pattern[i] != identity_[i]) return;
      Rs485WriteFrame(fd_, "IDT" + identity_);
    } else if (command == "IDF" && payload.substr(3, 32) == identity_) {
      number = std::stoi(payload.substr(35, 3));
    } else if (command == "SPK" && std::stoi(payload.substr(3)) == number && !silent) {
      ++polls;
      for (const std::string& text : queued) Rs485WriteFrame(fd_, "MSG000" + text);
      queued.clear();
      Rs485WriteFrame(fd_, "END");
    } else if (command == "MSG" && std::stoi(payload.substr(3, 3)) == number) {
      received.push_back(payload.substr(6));
    }
  }
  int fd_;
  std::string identity_;
  Rs485FrameReader reader_{Rs485FrameReader::Side::kSlave, 16384};
};

class Rs485MasterTest : public ::testing::Test {
 protected:
  Rs485MasterTest() : scoped_(&clock_) {}
  void SetUp() override {
    ASSERT_EQ(openpty(&line_, &device_, nullptr, nullptr, nullptr), 0);
    termios raw;
    for (int fd : {line_, device_}) {
      tcgetattr(fd, &raw);
      cfmakeraw(&raw);
      tcsetattr(fd, TCSANOW, &raw);
    }
    Rs485MasterParams params;
    params.devicePath = ttyname(device_);
    master_ = std::make_unique<Rs485Master>(params);
    ASSERT_TRUE(master_->Start());
  }
  void TearDown() override {
    master_.reset();
    close(line_);
    close(device_);
  }
  // Runs the bus until the condition holds, moving the clock 10 ms per round.
  bool RunUntil(SimulatedSlave& slave, const std::function<bool()>& condition) {
    return WaitFor([&] {
      slave.Pump();
      clock_.AdvanceMs(10);
      return condition();
    });
  }
  ManualTimeSource clock_;
  ScopedClock scoped_;
  int line_ = -1, device_ = -1;
  std::unique_ptr<Rs485Master> master_;
};

TEST_F(Rs485MasterTest, OneSlaveIsNumberedAndPolled) {
  SimulatedSlave slave(line_, "00000000000000000000000000000abc");
  ASSERT_TRUE(RunUntil(slave, [&] { return slave.polls >= 3; }));
  EXPECT_EQ(slave.number, 1);
  EXPECT_EQ(master_->PolledNumbers(), std::vector<int>{1});
  // Its description was asked for as soon as it was found.
  ASSERT_FALSE(slave.received.empty());
  EXPECT_NE(slave.received[0].find("ReqAnaEnum"), std::string::npos);
}

TEST_F(Rs485MasterTest, MessagesCrossBothWays) {
  SimulatedSlave slave(line_, "0000000000000000000000000000cafe");
  ASSERT_TRUE(RunUntil(slave, [&] { return slave.polls >= 1; }));
  slave.queued.push_back("<VNX source=\"BUSCAM7\"><Outputs/></VNX>");
  slave.queued.push_back("<VNX source=\"BUSCAM7\"><ReqTime/></VNX>");
  auto attached = [] {
    for (const AttachedCamera& camera : AttachedCameraList::Global().Snapshot())
      if (camera.name == "BUSCAM7") return true;
    return false;
  };
  ASSERT_TRUE(RunUntil(slave, attached));
  auto heard = [&](const char* part) {
    for (const std::string& text : slave.received)
      if (text.find(part) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(RunUntil(slave, [&] { return heard("<Time"); }));
  EXPECT_TRUE(heard("dest=\"BUSCAM7\""));
  EXPECT_EQ(AttachedCameraList::Global().RelayTo("BUSCAM7", "<VNX dest=\"BUSCAM7\"><GetStatus/></VNX>"), 1);
  ASSERT_TRUE(RunUntil(slave, [&] { return heard("<GetStatus/>"); }));
}

TEST_F(Rs485MasterTest, SilentSlaveIsDroppedAfterTenPolls) {
  SimulatedSlave slave(line_, "000000000000000000000000000000d1");
  ASSERT_TRUE(RunUntil(slave, [&] { return slave.polls >= 1; }));
  slave.silent = true;
  ASSERT_TRUE(RunUntil(slave, [&] { return master_->PolledNumbers().empty(); }));
}

// Several slaves on one line: every master frame reaches each of them; answers to one identification request
// given by more than one slave are written overlapping, as colliding transmitters would garble them.
class SimulatedBus {
 public:
  explicit SimulatedBus(int fd) : fd_(fd) {}
  void Add(const std::string& identity) { identities_.push_back(identity), numbers_.push_back(-1); }
  void Pump() {
    PumpFrames(fd_, reader_, [this](const std::string& payload) { Handle(payload); });
  }
  int Number(size_t i) const { return numbers_[i]; }

 private:
  void Handle(const std::string& payload) {
    const std::string command = payload.substr(0, 3);
    if (command == "IDR") {
      std::vector<std::string> answers;
      for (size_t s = 0; s < identities_.size(); ++s) {
        if (numbers_[s] != -1) continue;
        bool match = true;
        for (size_t i = 0; i < 32; ++i)
          if (payload[35 + i] == '1' && payload[3 + i] != identities_[s][i]) match = false;
        if (match) answers.push_back(Rs485Frame("IDT" + identities_[s]));
      }
      if (answers.size() == 1) (void)!write(fd_, answers[0].data(), answers[0].size());
      if (answers.size() > 1) {
        std::string garbled;
        for (size_t i = 0; i < answers[0].size(); ++i)
          garbled += static_cast<char>(answers[0][i] ^ (i < answers[1].size() ? answers[1][i] : 0) ^ 0x40);
        (void)!write(fd_, garbled.data(), garbled.size());
      }
    } else if (command == "IDF") {
      for (size_t s = 0; s < identities_.size(); ++s)
        if (payload.substr(3, 32) == identities_[s]) numbers_[s] = std::stoi(payload.substr(35, 3));
    } else if (command == "SPK") {
      for (size_t s = 0; s < identities_.size(); ++s)
        if (numbers_[s] == std::stoi(payload.substr(3))) Rs485WriteFrame(fd_, "END");
    }
  }
  int fd_;
  std::vector<std::string> identities_;
  std::vector<int> numbers_;
  Rs485FrameReader reader_{Rs485FrameReader::Side::kSlave, 16384};
};

TEST_F(Rs485MasterTest, CollidingSlavesAreSeparated) {
  SimulatedBus bus(line_);
  bus.Add("000000000000000000000000000000a3");
  bus.Add("000000000000000000000000000000b7");
  ASSERT_TRUE(WaitFor([&] {
    bus.Pump();
    clock_.AdvanceMs(10);
    return bus.Number(0) != -1 && bus.Number(1) != -1;
  }));
  EXPECT_NE(bus.Number(0), bus.Number(1));
  std::vector<int> numbers = master_->PolledNumbers();
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
}

TEST_F(Rs485MasterTest, TenthSlaveStaysUnnumbered) {
  SimulatedBus bus(line_);
  for (char last = '0'; last <= '9'; ++last) bus.Add(std::string(31, '0') + last);
  auto numbered = [&] {
    int count = 0;
    for (size_t i = 0; i < 10; ++i) count += bus.Number(i) != -1 ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(WaitFor([&] {
    bus.Pump();
    clock_.AdvanceMs(10);
    return numbered() == 9;
  }));
  // Two more enumeration rounds find no number for the last one.
  for (int i = 0; i < 300; ++i) {
    bus.Pump();
    clock_.AdvanceMs(10);
  }
  EXPECT_EQ(numbered(), 9);
  EXPECT_EQ(master_->PolledNumbers().size(), 9u);
}

TEST_F(Rs485MasterTest, StatusStatisticsKeepTheExtremes) {
  master_->HandleSlaveMessage("<VNX source=\"STATCAM\"><Status MinTemp=\"30\" MinTemp2=\"25\" MaxCpu=\"40\"/></VNX>", 2);
  EXPECT_EQ(master_->Stats("STATCAM").minTemperature, 25);
  master_->HandleSlaveMessage("<VNX source=\"STATCAM\"><Status MinTemp=\"28\" MaxCpu=\"35\"/></VNX>", 2);
  EXPECT_EQ(master_->Stats("STATCAM").minTemperature, 25);
  EXPECT_EQ(master_->Stats("STATCAM").maxCpu, 40);
  EXPECT_EQ(master_->Stats("OTHER").minTemperature, -1);
}

}  // namespace
