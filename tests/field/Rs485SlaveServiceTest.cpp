#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>

#include "TempRoot.h"
#include "WaitFor.h"
#include "field/Rs485SlaveService.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/XmlTcpService.h"

namespace {

TEST(Rs485SlaveService, WatcherStopsTheSlaveWhenTheMainProcessIsGone) {
  TempRoot root;
  ManualTimeSource clock;
  ScopedClock scoped(&clock);
  int master = -1, slaveEnd = -1;
  ASSERT_EQ(openpty(&master, &slaveEnd, nullptr, nullptr, nullptr), 0);
  // This test process is not the main program, so the watcher ends the service at its first look.
  EXPECT_FALSE(MainProcessAlive(getpid()));
  ServiceStopFlag.store(0);
  Rs485SlaveServiceParams params;
  params.slave.devicePath = ttyname(slaveEnd);
  params.slave.activityPath = root.Path() + "/rs485_activity";
  params.relay.servicePort = 1;  // nothing listens there
  params.watchedPid = getpid();
  auto result = std::async(std::launch::async, [&] { return StartRs485Slave(params); });
  ASSERT_TRUE(WaitFor([&] {
    clock.AdvanceMs(200);
    return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(ServiceStopFlag.load(), 1);
  ServiceStopFlag.store(0);
  struct stat info;
  EXPECT_EQ(stat(params.slave.activityPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 16);
  close(master);
  close(slaveEnd);
}

TEST(Rs485SlaveService, MissingDeviceEndsAtOnce) {
  Rs485SlaveServiceParams params;
  params.slave.devicePath = "/nonexistent/ttyBF1";
  EXPECT_EQ(StartRs485Slave(params), -1);
}

}  // namespace
