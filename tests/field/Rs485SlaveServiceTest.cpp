/*
 * Starts the whole slave service through StartRs485Slave on a pseudo-terminal and checks when it
 * ends: at once without a device, otherwise when the watched process is no longer the running main
 * program. The call blocks for as long as the service runs, so the longer tests put it on another
 * thread and advance a manual clock until it returns. ServiceStopFlag is shared by the whole
 * process, so those tests clear it before the start and again at the end.
 */
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <string>

#include "TempRoot.h"
#include "FieldTestPeers.h"
#include "WaitFor.h"
#include "field/Rs485Codec.h"
#include "field/Rs485SlaveService.h"
#include "foundation/ChildProcess.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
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
  // The thread uses params by reference, so params must outlive the run; the future's destructor
  // waits for the thread to finish.
  auto result = std::async(std::launch::async, [&] { return StartRs485Slave(params); });
  ASSERT_TRUE(WaitFor([&] {
    clock.AdvanceMs(200);
    // A wait of zero only asks whether the service has returned. A blocking wait would stop the
    // clock from advancing, and the watcher depends on that clock.
    return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(ServiceStopFlag.load(), 1);
  ServiceStopFlag.store(0);
  struct stat info;
  EXPECT_EQ(stat(params.slave.activityPath.c_str(), &info), 0);
  // The activity record is four 32-bit integers, hence 16 bytes.
  EXPECT_EQ(info.st_size, 16);
  close(master);
  close(slaveEnd);
}

TEST(Rs485SlaveService, SerialLoopServesWhileTheServiceIsDownUntilTheMainProcessEnds) {
  TempRoot root;
  ManualTimeSource clock;
  ScopedClock scoped(&clock);
  // A stand-in for the main program, started from the root-prefixed main path: it lives until its input closes.
  const std::string main = root("/usr/Vantrel/Bin/main");
  ASSERT_TRUE(MakeDirs(root("/usr/Vantrel/Bin").c_str()));
  std::filesystem::copy_file("/bin/cat", main);
  int input = -1, output = -1;
  const pid_t mainPid = SpawnWithPipes(main.c_str(), &input, &output);
  ASSERT_GT(mainPid, 0);
  // The new process may need a moment before it runs the copied program, so it must be seen as
  // alive before the watcher gets its pid.
  ASSERT_TRUE(WaitFor([&] { return MainProcessAlive(mainPid); }));

  int master = -1, slaveEnd = -1;
  ASSERT_TRUE(OpenRawLine(&master, &slaveEnd));
  ServiceStopFlag.store(0);
  Rs485SlaveServiceParams params;
  params.slave.devicePath = ttyname(slaveEnd);
  params.slave.activityPath = root.Path() + "/rs485_activity";
  params.slave.identity = std::string(31, '0') + "7";
  params.relay.servicePort = ClosedLoopbackPort();
  params.watchedPid = mainPid;
  auto result = std::async(std::launch::async, [&] { return StartRs485Slave(params); });

  // The relay cannot reach the service, yet the slave answers on the line, through several watcher rounds.
  Rs485FrameReader reader(Rs485FrameReader::Side::kMaster, 32768);
  // Sends the request every round until an answer of that kind comes.
  auto exchange = [&](const std::string& request, const std::string& kind) {
    std::string answer;
    WaitFor([&] {
      clock.AdvanceMs(100);
      Rs485WriteFrame(master, request);
      char buffer[256];
      pollfd readable{master, POLLIN, 0};
      // The short real wait keeps the rounds going, so the manual clock moves on even when the
      // slave is silent.
      if (poll(&readable, 1, 10) > 0) {
        ssize_t n = read(master, buffer, sizeof(buffer));
        if (n > 0)
          reader.Feed(buffer, static_cast<size_t>(n), [&](const std::string& text) {
            std::string payload;
            if (Rs485CheckFrame(text, &payload) == Rs485FrameCheck::kGood && payload.compare(0, 3, kind) == 0)
              answer = payload;
          });
      }
      return !answer.empty();
    });
    return answer;
  };
  EXPECT_EQ(exchange("IDR" + std::string(64, '0'), "IDT"), "IDT" + params.slave.identity);
  // Gives the slave number 1. No answer is read for this; the END to SPK001 below shows that the
  // number was taken.
  Rs485WriteFrame(master, "IDF" + params.slave.identity + "001");
  clock.AdvanceMs(3000);
  EXPECT_EQ(exchange("SPK001", "END"), "END");
  // Still 0 after more than three seconds of manual time: a living main process and an unreachable
  // service do not end the slave.
  EXPECT_EQ(ServiceStopFlag.load(), 0);

  // The main program ends: the watcher stops everything.
  close(input);
  close(output);
  // Collecting the exit code also removes the ended child from the process table, where it would
  // otherwise keep its pid as a zombie.
  EXPECT_EQ(WaitChildExitCode(mainPid), 0);
  ASSERT_TRUE(WaitFor([&] {
    clock.AdvanceMs(200);
    return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(result.get(), 0);
  ServiceStopFlag.store(0);
  close(master);
  close(slaveEnd);
}

TEST(Rs485SlaveService, MissingDeviceEndsAtOnce) {
  Rs485SlaveServiceParams params;
  params.slave.devicePath = "/nonexistent/ttyBF1";
  // Called directly on the test's thread, since without a device it returns instead of entering
  // its loop.
  EXPECT_EQ(StartRs485Slave(params), -1);
}

}  // namespace
