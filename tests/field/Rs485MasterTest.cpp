/*
 * Runs a real Rs485Master on one end of a pseudo-terminal while the tests play the slave cameras
 * on the other. The master searches with IDR, a pattern and a mask; a matching slave answers IDT,
 * gets its number by IDF and is then polled with SPK, sending its messages and END in its turn.
 * The master works on its own once started, but its time comes from a manual clock, so the wait
 * loops pump the line and advance the clock. The last tests pass slave messages in directly.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "LogSettle.h"
#include "FieldTestPeers.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "field/Rs485Codec.h"
#include "field/Rs485Master.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "../messaging/RoutedRecorder.h"
#include "messaging/AttachedCameraList.h"

namespace {

// Every record logged so far (all queued records written first).
std::vector<LogRecord> SettledRecords(LogCapture& log) {
  // This marker is queued behind the earlier records, so once it shows up they have been written
  // too.
  LogEvent(__FILE__, 1, "system", -1, "TestSettle", LogTypeNone, 0, "records so far");
  WaitFor([&] {
    for (const LogRecord& record : log.Records())
      if (record.freeText == "records so far") return true;
    return false;
  });
  return log.Records();
}

// Hands every good frame the master wrote so far, unescaped, to handle.
void PumpFrames(int fd, Rs485FrameReader& reader, const std::function<void(const std::string&)>& handle) {
  char buffer[4096];
  pollfd readable{fd, POLLIN, 0};
  // A zero timeout takes what is waiting and returns, leaving the caller free to move the clock; a
  // frame cut in the middle stays in the reader until the next call.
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
  // Counts answered polls, so it stands still while silent is set.
  int polls = 0;
  bool silent = false;
  // Answers identification requests while numbered too, as a slave that missed its number would.
  bool answersEveryIdr = false;
  std::vector<int> numbersGiven;
  // Sent at the next answered poll, ahead of the closing END, and then cleared.
  std::vector<std::string> queued;
  std::vector<std::string> received;

 private:
  // After the three command letters, IDR carries 32 pattern and 32 mask characters, IDF 32
  // identity characters and the number at offset 35, SPK the number, and MSG three characters of
  // number before its text at offset 6.
  void Handle(const std::string& payload) {
    const std::string command = payload.substr(0, 3);
    if (command == "IDR" && (number == -1 || answersEveryIdr) && !silent) {
      const std::string pattern = payload.substr(3, 32), mask = payload.substr(35, 32);
      // A mask with a 1 at position 31 alone compares just the last character, so the identity
      // ending in abc answers when the pattern has c there; a mask of zeros rules out no identity.
      for (size_t i = 0; i < 32; ++i)
        if (mask[i] == '1' && pattern[i] != identity_[i]) return;
      Rs485WriteFrame(fd_, "IDT" + identity_);
    } else if (command == "IDF" && payload.substr(3, 32) == identity_) {
      number = std::stoi(payload.substr(35, 3));
      numbersGiven.push_back(number);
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
    ASSERT_TRUE(OpenRawLine(&line_, &device_));
    Rs485MasterParams params;
    // The master is given a path, so the test passes the name of the device end and keeps line_
    // for the slaves.
    params.devicePath = ttyname(device_);
    params.attached = &attached_;
    master_ = std::make_unique<Rs485Master>(params);
    ASSERT_TRUE(master_->Start());
  }
  void TearDown() override {
    // The master goes before the descriptors close, so it does not run on a line that is gone.
    master_.reset();
    close(line_);
    close(device_);
  }
  // Runs the bus until the condition holds, moving the clock 10 ms per round.
  bool RunUntil(SimulatedSlave& slave, const std::function<bool()>& condition) {
    return WaitFor([&] {
      // Answers go out before the clock moves, so a slave is not made late by the test's own step.
      slave.Pump();
      clock_.AdvanceMs(10);
      return condition();
    });
  }
  AttachedCamera Attached(const std::string& name) {
    return attached_.FindAttachedCamera(name).value_or(AttachedCamera());
  }
  // Members are destroyed in reverse order, so the clock and the attached list outlive the master,
  // which was given a pointer to the list.
  ManualTimeSource clock_;
  ScopedClocks scoped_;
  AttachedCameraList attached_;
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
  // The first message introduces the camera under its source name; the second asks for the time,
  // and the answer must carry that name as dest.
  slave.queued.push_back("<VNX source=\"BUSCAM7\"><Outputs/></VNX>");
  slave.queued.push_back("<VNX source=\"BUSCAM7\"><ReqTime/></VNX>");
  // RelayTo below goes by camera name, so the name has to be tied to the slave's number first.
  ASSERT_TRUE(RunUntil(slave, [&] { return Attached("BUSCAM7").slave == slave.number; }));
  auto heard = [&](const char* part) {
    for (const std::string& text : slave.received)
      if (text.find(part) != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(RunUntil(slave, [&] { return heard("<Time"); }));
  EXPECT_TRUE(heard("dest=\"BUSCAM7\""));
  EXPECT_EQ(attached_.RelayTo("BUSCAM7", "<VNX dest=\"BUSCAM7\"><GetStatus/></VNX>"), 1);
  ASSERT_TRUE(RunUntil(slave, [&] { return heard("<GetStatus/>"); }));
}

TEST_F(Rs485MasterTest, SilentSlaveIsDroppedAfterTenPolls) {
  SimulatedSlave slave(line_, "000000000000000000000000000000d1");
  // The slave must be polled first: PolledNumbers() can be empty before that, and the last wait
  // would pass at once.
  ASSERT_TRUE(RunUntil(slave, [&] { return slave.polls >= 1; }));
  slave.silent = true;
  ASSERT_TRUE(RunUntil(slave, [&] { return master_->PolledNumbers().empty(); }));
}

// Several slaves on one line: every master frame reaches each of them; answers to one identification request
// given by more than one slave are written overlapping, as colliding transmitters would garble them.
class SimulatedBus {
 public:
  explicit SimulatedBus(int fd) : fd_(fd) {}
  // Both lists share one index per slave; -1 means not numbered yet.
  void Add(const std::string& identity) { identities_.push_back(identity), numbers_.push_back(-1); }
  void Pump() {
    PumpFrames(fd_, reader_, [this](const std::string& payload) { Handle(payload); });
  }
  int Number(size_t i) const { return numbers_[i]; }
  // Identification requests with an all-"0" mask: the searches started.
  int searches = 0;

 private:
  void Handle(const std::string& payload) {
    const std::string command = payload.substr(0, 3);
    if (command == "IDR") {
      if (payload.substr(35, 32) == std::string(32, '0')) ++searches;
      std::vector<std::string> answers;
      for (size_t s = 0; s < identities_.size(); ++s) {
        // A numbered slave stays out of later searches, which leaves the line to those still
        // unnumbered.
        if (numbers_[s] != -1) continue;
        bool match = true;
        for (size_t i = 0; i < 32; ++i)
          if (payload[35 + i] == '1' && payload[3 + i] != identities_[s][i]) match = false;
        if (match) answers.push_back(Rs485Frame("IDT" + identities_[s]));
      }
      if (answers.size() == 1) (void)!write(fd_, answers[0].data(), answers[0].size());
      if (answers.size() > 1) {
        std::string garbled;
        // The first two answers are merged byte by byte: # with # gives 0, and 0x40 turns that
        // into @, so the opening ### is lost. Where 3 meets 7 the result is 0x04 ^ 0x40 = 0x44.
        // Further answers add nothing.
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
  // The two identities differ in their last two positions, so a request that fixes either of these
  // can be answered by a single slave.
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

TEST_F(Rs485MasterTest, SlavesThatAlwaysCollideEndTheSearchUntilTheNext) {
  LogCapture& log = SettledLogCapture();
  // Two slaves with one identity answer every request together.
  SimulatedBus bus(line_);
  // With no position that differs, no mask can part the two, and the master has to give up instead
  // of searching on.
  bus.Add(std::string(32, '0'));
  bus.Add(std::string(32, '0'));
  ASSERT_TRUE(WaitFor([&] {
    bus.Pump();
    clock_.AdvanceMs(10);
    return bus.searches >= 3;
  }));
  EXPECT_EQ(bus.Number(0), -1);
  EXPECT_EQ(bus.Number(1), -1);
  EXPECT_TRUE(master_->PolledNumbers().empty());
  int reports = 0;
  for (const LogRecord& record : SettledRecords(log))
    reports += record.freeText.find("collides on every position") != std::string::npos ? 1 : 0;
  // One line per search given up (the third may still be under way).
  EXPECT_GE(reports, 2);
  EXPECT_LE(reports, 3);
}

TEST_F(Rs485MasterTest, TenthSlaveStaysUnnumbered) {
  LogCapture& log = SettledLogCapture();
  SimulatedBus bus(line_);
  // Ten identities that differ in the last character, '0' to '9'; nine of them can get a number.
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
  // Two more searches find no number for the last one, and it is reported once.
  const int searches = bus.searches;
  ASSERT_TRUE(WaitFor([&] {
    bus.Pump();
    clock_.AdvanceMs(10);
    // The second new search starts when the first is over, so at least one full search has met the
    // leftover slave.
    return bus.searches >= searches + 2;
  }));
  EXPECT_EQ(numbered(), 9);
  int reports = 0;
  for (const LogRecord& record : SettledRecords(log))
    reports += record.freeText.find("No free number") != std::string::npos ? 1 : 0;
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(master_->PolledNumbers().size(), 9u);
}

TEST_F(Rs485MasterTest, KnownSlaveKeepsItsNumberOnReSearch) {
  SimulatedSlave slave(line_, "00000000000000000000000000000abc");
  slave.answersEveryIdr = true;
  // The first search numbers it; the one after a polling cycle of more than ten seconds finds it again.
  ASSERT_TRUE(RunUntil(slave, [&] { return slave.numbersGiven.size() >= 2; }));
  // Both IDF frames give 1: the master knows the identity and does not use up a second number.
  EXPECT_EQ(slave.numbersGiven, (std::vector<int>{1, 1}));
  EXPECT_EQ(master_->PolledNumbers(), std::vector<int>{1});
  ASSERT_TRUE(RunUntil(slave, [&] { return slave.polls >= 2; }));
}

TEST_F(Rs485MasterTest, DescriptionsAreRefreshedAndSummarised) {
  RoutedRecorder routed;
  // The camera is filed under the id of its AnaEnum, CAM1, not under the source BUSCAM1; the 3 is
  // the slave it came from.
  master_->HandleSlaveMessage("<VNX source=\"BUSCAM1\"><AnaEnum id=\"CAM1\" ProductName=\"Vexo\" Option=\"DiaserA\"/></VNX>", 3);
  AttachedCamera camera = Attached("CAM1");
  EXPECT_EQ(camera.slave, 3);
  EXPECT_EQ(camera.productName, "Vexo");
  EXPECT_EQ(camera.option, "DiaserA");
  EXPECT_FALSE(camera.productFlag);
  // Without a description the source name serves as the camera's name.
  master_->HandleSlaveMessage("<VNX source=\"BUSCAM2\"><Outputs/></VNX>", 4);
  // Throws away what the first messages routed, so the texts below come from the renewed
  // description.
  routed.Take();

  EXPECT_FALSE(attached_.FindAttachedCamera("CAM2").has_value());

  // A new description replaces the product, and one without "Option" clears it; a camera found before is a copy,
  // which keeps what it was.
  const std::optional<AttachedCamera> found = attached_.FindAttachedCamera("CAM1");
  // Moves the clock so that the flag time checked below can be told from the time of the first
  // message.
  clock_.AdvanceMs(2500);
  const std::string renewed = "<VNX source=\"BUSCAM1\"><AnaEnum id=\"CAM1\" ProductName=\"Vexo-NG\"/></VNX>";
  master_->HandleSlaveMessage(renewed, 3);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->productName, "Vexo");
  EXPECT_EQ(found->option, "DiaserA");
  camera = Attached("CAM1");
  EXPECT_EQ(camera.productName, "Vexo-NG");
  EXPECT_EQ(camera.option, "");
  EXPECT_TRUE(camera.productFlag);
  EXPECT_EQ(camera.productFlagNs, clock_.MonotonicNs());
  EXPECT_EQ(attached_.Snapshot().size(), 2u);

  // The summary lists every attached camera in order, then the slave's own message is forwarded.
  const std::vector<std::string> texts = routed.Take();
  ASSERT_EQ(texts.size(), 2u);
  std::unique_ptr<IXML_Node> summary(ImportXMLNode(texts[0].c_str()));
  ASSERT_TRUE(summary);
  EXPECT_STREQ(summary->GetAttributeStringRef("source"), "DIASER");
  ASSERT_EQ(summary->GetNbChilds(), 2);
  IXML_Node* first = summary->GetChild(0);
  EXPECT_STREQ(first->GetNameRef(), "AnaEnum");
  EXPECT_STREQ(first->GetAttributeStringRef("id"), "CAM1");
  EXPECT_STREQ(first->GetAttributeStringRef("ProductName"), "Vexo-NG");
  // A cleared option is left out of the summary, not written as an empty attribute.
  EXPECT_EQ(first->GetAttributeStringRef("Option"), nullptr);
  EXPECT_STREQ(summary->GetChild(1)->GetAttributeStringRef("id"), "BUSCAM2");
  EXPECT_EQ(summary->GetChild(1)->GetAttributeStringRef("ProductName"), nullptr);
  EXPECT_EQ(texts[1], renewed);
}

TEST_F(Rs485MasterTest, StatusStatisticsKeepTheExtremes) {
  master_->HandleSlaveMessage("<VNX source=\"STATCAM\"><Outputs/></VNX>", 2);
  master_->HandleSlaveMessage("<VNX source=\"STATCAM\"><Status MinTemp=\"30\" MinTemp2=\"25\" MaxCpu=\"40\"/></VNX>", 2);
  // The lower of 30 and 25 is kept, though both come in one message.
  EXPECT_EQ(Attached("STATCAM").statistics.minTemperature, 25);
  master_->HandleSlaveMessage("<VNX source=\"STATCAM\"><Status MinTemp=\"28\" MaxCpu=\"35\" RebootCpt=\"3\"/></VNX>", 2);
  const AttachedCameraStatistics stats = Attached("STATCAM").statistics;
  // 28 does not displace 25, nor does 35 displace 40.
  EXPECT_EQ(stats.minTemperature, 25);
  EXPECT_EQ(stats.maxCpu, 40);
  EXPECT_EQ(stats.rebootCount, 3);
  // Not reported so far: the up time stays at 0 and the maximum temperature at -1.
  EXPECT_EQ(stats.upTime, 0);
  EXPECT_EQ(stats.maxTemperature, -1);
  // A camera that never announced itself keeps no statistics.
  master_->HandleSlaveMessage("<VNX source=\"OTHER\"><Status MinTemp=\"5\"/></VNX>", 3);
  // STATCAM alone: a status from an unknown source does not attach a camera, while the Outputs
  // message above did.
  EXPECT_EQ(attached_.Snapshot().size(), 1u);
}

}  // namespace
