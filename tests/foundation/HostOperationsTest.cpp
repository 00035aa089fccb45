/*
 * Checks that operations on the host machine, requested through Env::Host(), end up as records in
 * an installed recorder. Each test makes its requests, then reads the records back and compares
 * their order, text or values. The recorder is process-wide state set through Env, so the fixture
 * has to install and remove it around each test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/Env.h"
#include "foundation/HostOperations.h"

namespace {

// Installs a fresh recorder for one test and restores the default afterwards.
class HostOperationsTest : public ::testing::Test {
 protected:
  // Env is given the address of a fixture member, so TearDown must reset it before host_ is
  // destroyed.
  void SetUp() override { Env::SetHost(&host_); }
  void TearDown() override { Env::SetHost(nullptr); }
  RecordingHostOperations host_;
};

TEST_F(HostOperationsTest, EveryKindIsRecordedInOrderAndAnsweredWithSuccess) {
  EXPECT_TRUE(Env::Host().RunNetworkCommand({"busybox", "ifconfig", "eth0:1", "10.0.0.2", "netmask", "255.0.0.0"}));
  EXPECT_TRUE(Env::Host().SetWallClock(1234567890123LL));
  EXPECT_TRUE(Env::Host().SyncHardwareClock());
  EXPECT_TRUE(Env::Host().Reboot("SetConfig"));
  // Recorded too, but no process of the platform runs here to be signalled.
  EXPECT_FALSE(Env::Host().SignalProcesses("watcher", 15));

  std::vector<HostOperation> records = host_.Records();
  ASSERT_EQ(records.size(), 5u);
  const char* expected[] = {"network busybox ifconfig eth0:1 10.0.0.2 netmask 255.0.0.0", "wall-clock 1234567890123",
                            "hardware-clock", "reboot SetConfig", "signal watcher 15"};
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(DescribeHostOperation(records[i]), expected[i]);
  host_.Clear();
  EXPECT_TRUE(host_.Records().empty());
}

TEST_F(HostOperationsTest, TheRealClockNeverSetsTheHostClock) {
  Env::SetClock(nullptr);
  // The request must show up as a record while the clock keeps running forward from before.
  int64_t before = Env::Clock().RealtimeNs();
  // Ten years back: were it applied, the next read would show it.
  int64_t asked = before - 10LL * 365 * 86400 * 1000000000LL;
  EXPECT_TRUE(Env::Clock().SetRealtimeNs(asked));
  EXPECT_GE(Env::Clock().RealtimeNs(), before);
  ASSERT_EQ(host_.Records().size(), 1u);
  EXPECT_EQ(host_.Records()[0].kind, HostOperation::Kind::kSetWallClock);
  EXPECT_EQ(host_.Records()[0].wallClockNs, asked);
}

TEST_F(HostOperationsTest, TheRecordIsBoundedAndKeepsTheNewest) {
  // The two threads add kMaxRecords + 10 records in an unknown order, and the final one makes 11
  // too many. Joining first guarantees that "last" really is the newest record.
  std::thread other([] {
    for (size_t i = 0; i < RecordingHostOperations::kMaxRecords; ++i) Env::Host().SyncHardwareClock();
  });
  for (size_t i = 0; i < 10; ++i) Env::Host().Reboot(std::to_string(i));
  other.join();
  Env::Host().Reboot("last");
  std::vector<HostOperation> records = host_.Records();
  ASSERT_EQ(records.size(), RecordingHostOperations::kMaxRecords);
  EXPECT_EQ(DescribeHostOperation(records.back()), "reboot last");
}

}  // namespace
