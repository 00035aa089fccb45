/*
 * Plays the bus master on one end of a pseudo-terminal while a real Rs485Slave answers on the
 * other. Say writes a frame, Hear returns the next good payload, and Number takes the slave
 * through numbering, which polls, messages and reboots need first. The slave works on its own
 * thread, so a state change is awaited through CameraNumber, or a later poll is sent whose END
 * shows that the earlier frames were handled. The link speed index, the destinator table, the
 * input queues and the host object are global, so what a test leaves in them would reach the next
 * one.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FieldTestPeers.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "field/Rs485Codec.h"
#include "field/Rs485LinkSpeedIndex.h"
#include "field/Rs485Slave.h"
#include "foundation/HostOperations.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/DestinatorTable.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/VnxInputQueues.h"

namespace {

// Identities have 32 characters. An IDR request carries two such fields, an identity and a mask,
// and all zeros in both addresses a slave whatever its identity.
const std::string kIdentity = "0123456789abcdef0123456789abcdef";
const std::string kZeros(32, '0');

// The test plays the master on the other end of a pseudo-terminal.
class Rs485SlaveTest : public ::testing::Test {
 protected:
  Rs485SlaveTest() : scoped_(&clock_) {}
  void SetUp() override {
    Rs485LinkSpeedIndex.store(0);
    ASSERT_TRUE(OpenRawLine(&master_, &slaveEnd_));
    Rs485SlaveParams params;
    params.devicePath = ttyname(slaveEnd_);
    params.identity = kIdentity;
    params.activityPath = root_.Path() + "/rs485_activity";
    slave_ = std::make_unique<Rs485Slave>(params);
    ASSERT_TRUE(slave_->Start());
  }
  void TearDown() override {
    // The slave goes first, while both ends of the terminal are still open, so its thread does not
    // work on a closed line.
    slave_.reset();
    close(master_);
    close(slaveEnd_);
    Rs485LinkSpeedIndex.store(0);
  }
  void Say(const std::string& payload) { ASSERT_GT(Rs485WriteFrame(master_, payload), 0); }
  // The next payload the slave sent, "" when none came within ten real seconds.
  std::string Hear() {
    // 500 tries of 20 ms make the ten seconds. The manual clock stands still meanwhile, so waiting
    // here does not trigger the slave's timeouts.
    for (int tries = 0; tries < 500 && heard_.empty(); ++tries) {
      pollfd readable{master_, POLLIN, 0};
      if (poll(&readable, 1, 20) <= 0) continue;
      char buffer[1024];
      ssize_t n = read(master_, buffer, sizeof(buffer));
      if (n <= 0) continue;
      reader_.Feed(buffer, static_cast<size_t>(n), [&](const std::string& text) {
        std::string payload;
        // One read may complete several frames, so they are queued in heard_ and handed out one
        // per call. Frames that fail the check are dropped without notice.
        if (Rs485CheckFrame(text, &payload) == Rs485FrameCheck::kGood) heard_.push_back(Rs485Unescape(payload));
      });
    }
    if (heard_.empty()) return std::string();
    std::string first = heard_.front();
    heard_.erase(heard_.begin());
    return first;
  }
  void Number(int number) {
    char text[8];
    // The number is sent as three digits, so 3 becomes "003".
    snprintf(text, sizeof(text), "%.3d", number);
    Say("IDF" + kIdentity + text);
    // Numbering is awaited through the slave's state, since no answer is read for it.
    ASSERT_TRUE(WaitFor([&] { return slave_->CameraNumber() == number; }));
  }

  TempRoot root_;
  // Declared before scoped_, which is built with its address: members are constructed in this
  // order and destroyed in reverse, so the clock is there for the whole life of scoped_ and
  // slave_.
  ManualTimeSource clock_;
  ScopedClocks scoped_;
  int master_ = -1;
  int slaveEnd_ = -1;
  std::unique_ptr<Rs485Slave> slave_;
  Rs485FrameReader reader_{Rs485FrameReader::Side::kMaster, 32768};
  std::vector<std::string> heard_;
};

TEST_F(Rs485SlaveTest, IdentificationThenPolls) {
  Say("IDR" + kZeros + kZeros);
  EXPECT_EQ(Hear(), "IDT" + kIdentity);
  Number(3);
  Say("SPK003");
  EXPECT_EQ(Hear(), "END");
  // A request that names another identity under its mask is not answered by an unnumbered slave either.
  Say("RST");
  // RST takes the number away. Only then does the slave answer identification requests again.
  ASSERT_TRUE(WaitFor([&] { return slave_->CameraNumber() == -1; }));
  Say("IDR" + std::string(32, 'f') + std::string(32, '1'));
  Say("IDR" + kIdentity + std::string(32, '1'));
  EXPECT_EQ(Hear(), "IDT" + kIdentity);
}

TEST_F(Rs485SlaveTest, PollSendsTheQueuedTextsThenEnd) {
  Number(6);
  SetVnxNetworkOutput(&DestinatorTable::Global());
  // From here on texts for SUP are queued for the RS485 line, where they stay until the master
  // polls.
  DestinatorTable::Global().BindRs485("SUP");
  const std::string first = "<VNX dest=\"SUP\"><Status a=\"1\"/></VNX>";
  const std::string second = "<VNX dest=\"SUP\"><Status a=\"#\"/></VNX>";
  SendVnxMessage(first.c_str());
  SendVnxMessage(second.c_str());
  SendVnxMessage("<VNX />");  // seven characters go like any other text
  // The three texts are already queued, so the output can be removed before the poll.
  SetVnxNetworkOutput(nullptr);
  Say("SPK006");
  std::string a = Hear(), b = Hear(), shortest = Hear(), end = Hear();
  // Cleared before the checks so that the binding does not remain for later tests.
  DestinatorTable::Global().Clear();
  // Texts from the slave carry 000 in the number field and not the slave's own number, which is 6
  // here.
  EXPECT_EQ(a.substr(0, 6), "MSG000");
  EXPECT_NE(a.find("a=\"1\""), std::string::npos) << a;
  EXPECT_NE(b.find("a=\"#\""), std::string::npos) << b;
  EXPECT_EQ(shortest, "MSG000<VNX />");
  EXPECT_EQ(end, "END");
  // The activity file counts the texts of the last poll that had any, also after a poll with none.
  EXPECT_EQ(slave_->ReadRs485ActivityCount(), 3);
  Say("SPK006");
  EXPECT_EQ(Hear(), "END");
  EXPECT_EQ(slave_->ReadRs485ActivityCount(), 3);
}

TEST(Rs485Activity, TheCountIsReadOnlyFromAWholeActivityFile) {
  TempRoot root;
  Rs485SlaveParams params;
  params.activityPath = root.Path() + "/rs485_activity";
  // Never started: reading and writing the activity file needs neither a device nor a thread.
  Rs485Slave slave(params);
  EXPECT_EQ(slave.ReadRs485ActivityCount(), 0);  // no file
  slave.WriteRs485Activity();
  EXPECT_EQ(slave.ReadRs485ActivityCount(), 0);  // nothing sent yet
  struct Case {
    size_t bytes;
    int count;
  };
  // The third integer is the count, so the full 16 bytes give 5. With 12 bytes the count itself is
  // in the file, yet the result is 0 because the record is incomplete.
  const int32_t record[4] = {12, 34, 5, 1};
  for (const Case& c : {Case{16, 5}, Case{12, 0}, Case{0, 0}}) {
    FILE* f = std::fopen(params.activityPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(record, 1, c.bytes, f), c.bytes);
    std::fclose(f);
    EXPECT_EQ(slave.ReadRs485ActivityCount(), c.count) << c.bytes;
  }
}

TEST_F(Rs485SlaveTest, ForeignPollsDisconnect) {
  Number(2);
  // Twenty polls for another number are tolerated, and the slave's own poll then sets the count
  // back to zero.
  for (int i = 0; i < 20; ++i) Say("SPK005");
  Say("SPK002");
  EXPECT_EQ(Hear(), "END");
  EXPECT_EQ(slave_->CameraNumber(), 2);
  // Twenty-one in a row, one more than is tolerated, cost the slave its number.
  for (int i = 0; i < 21; ++i) Say("SPK005");
  ASSERT_TRUE(WaitFor([&] { return slave_->CameraNumber() == -1; }));
}

TEST_F(Rs485SlaveTest, SixIdentificationsWithoutAPollUnnumber) {
  Number(4);
  // A numbered slave leaves these unanswered, which is why the next payload heard is the END of
  // the poll.
  for (int i = 0; i < 5; ++i) Say("IDR" + kZeros + kZeros);
  Say("SPK004");
  EXPECT_EQ(Hear(), "END");  // the poll restarted the count
  // The sixth in a row without a poll removes the number, and the slave can be identified anew.
  for (int i = 0; i < 6; ++i) Say("IDR" + kZeros + kZeros);
  ASSERT_TRUE(WaitFor([&] { return slave_->CameraNumber() == -1; }));
  Say("IDR" + kZeros + kZeros);
  EXPECT_EQ(Hear(), "IDT" + kIdentity);
}

TEST_F(Rs485SlaveTest, MessagesForThisCameraReachTheInputQueue) {
  Number(1);
  const std::string text = "<VNX source=\"SUP\"><Note v=\"a#b\\c\"/></VNX>";
  // Addressed to camera 2 and sent first: if it were accepted, Pop would return it before the
  // expected text.
  Say("MSG002<VNX source=\"OTHER\"/>");
  Say("MSG001" + text);
  VnxInput input;
  std::string received;
  ASSERT_TRUE(VnxInputQueues::Global().Pop(&input, &received, 10000));
  EXPECT_EQ(input, VnxInput::kRs485);
  EXPECT_EQ(received, text);
  EXPECT_EQ(VnxInputQueues::Global().Size(VnxInput::kRs485), 0u);
}

TEST_F(Rs485SlaveTest, TwentyKilobyteMessageArrivesWhole) {
  Number(1);
  // The master sends texts uncompressed, so a configuration easily passes the first 16 KB of the receive buffer.
  std::string text = "<VNX source=\"SUP\"><Config data=\"";
  // The letters repeat every 26 characters. 16384 is not a multiple of 26 but leaves 4, so a block
  // of that size lost or stored twice would also break the pattern.
  for (int i = 0; text.size() < 20000; ++i) text += static_cast<char>('a' + i % 26);
  // Ends with characters that have a meaning in the framing or escaping, so they are tested far
  // into the buffer too.
  text += "#\\\"/></VNX>";
  Say("MSG001" + text);
  VnxInput input;
  std::string received;
  ASSERT_TRUE(VnxInputQueues::Global().Pop(&input, &received, 10000));
  EXPECT_EQ(input, VnxInput::kRs485);
  EXPECT_EQ(received.size(), text.size());
  EXPECT_EQ(received, text);
  // The line goes on as before.
  Say("SPK001");
  EXPECT_EQ(Hear(), "END");
}

TEST_F(Rs485SlaveTest, RebootForThisCameraGoesToTheHostSeam) {
  RecordingHostOperations host;
  Env::SetHost(&host);
  Number(5);
  Say("RBT004");
  // Recorded by the host object instead of restarting the machine; the request for camera 4 must
  // leave no record.
  Say("RBT005");
  Say("SPK005");  // answered after both: the reboot requests were handled before it
  EXPECT_EQ(Hear(), "END");
  // Taken out before the ASSERT below, which can leave the test while Env would still point to the
  // local object.
  Env::SetHost(nullptr);
  const std::vector<HostOperation> records = host.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, HostOperation::Kind::kReboot);
}

TEST_F(Rs485SlaveTest, SpeedIndexAdvancesAfterSilenceAndWraps) {
  std::vector<int> seen;
  for (int step = 1; step <= 8; ++step) {
    // The index runs from 0 to 7, so step 8 expects 8 % 8 = 0, the wrap to the first speed.
    const int target = step % 8;
    ASSERT_TRUE(WaitFor([&] {
      (void)!write(master_, "x", 1);  // bytes end the wait for a master at this speed
      clock_.AdvanceMs(1000);
      return Rs485LinkSpeedIndex.load() == target;
    })) << target;
    seen.push_back(Rs485LinkSpeedIndex.load());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0}));
}

}  // namespace
