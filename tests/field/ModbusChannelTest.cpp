/*
 * Checks the Modbus TCP output channel from the bit arithmetic up to a live connection. The plain
 * tests compare coil bits and frame bytes directly. The ModbusLink tests publish settings in the
 * global CommunicationSettings, start the channel's thread and connect it to a ModbusTestServer or
 * a bare listener on loopback. They then call UpdateOutputsText and wait for the reply counters,
 * because replies arrive on another thread. A manual clock drives refresh, timeout and retry, so
 * these periods pass only when a test advances it.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "FieldTestPeers.h"
#include "ModbusTestServer.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "core/CommunicationSettings.h"
#include "field/ModbusChannel.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/ModbusPendingOutputs.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  // Appending byte by byte keeps the zero bytes, which a string literal would end at.
  for (int v : values) out += static_cast<char>(v);
  return out;
}

ModbusSettings Settings(int port, int coils = 4) {
  ModbusSettings settings;
  settings.ipAddress = "127.0.0.1";
  settings.port = port;
  settings.outputsNb = coils;
  settings.failsafeState = 1;
  settings.refreshTime = 5;
  settings.slaveId = 1;
  settings.startingAddress = 0;
  return settings;
}

TEST(ModbusCoils, BitsFromStatesMaskAndStatus) {
  // The first character is coil 0, the lowest bit, so "1010" gives 1 + 4 = 5. A coil takes the
  // failsafe state when its mask character is '1' or absent, when its state is absent, or when the
  // status is 2. Inversion leaves failsafe coils alone: in "short states inverse" the '0' becomes
  // 1 and the other three stay 0.
  struct Case {
    const char* name;
    bool inverse;
    int failsafe;
    int coils;
    const char* states;
    const char* mask;
    int status;
    int bits;
  } cases[] = {
      {"normal", false, 1, 4, "1010", "0000", 0, 5},
      {"inverse", true, 1, 4, "1010", "0000", 0, 10},
      {"one coil in failsafe", false, 1, 4, "1010", "0100", 0, 7},
      {"status 2", false, 1, 4, "1010", "0000", 2, 15},
      {"status 1", false, 1, 4, "1010", "0000", 1, 5},
      {"empty mask", false, 1, 4, "1010", "", 0, 15},
      {"short states keep failsafe", false, 1, 4, "1", "0000", 0, 15},
      {"short states failsafe 0", false, 0, 4, "1", "0000", 0, 1},
      {"short states inverse", true, 0, 4, "0", "0000", 0, 1},
      {"a '2' is not a weight", false, 0, 4, "2100", "0000", 0, 2},
      {"sixteen coils at most", false, 1, 20, "", "", 2, 0xFFFF},
      {"at least one coil", false, 1, 0, "", "", 2, 1},
  };
  for (const Case& c : cases) {
    ModbusSettings settings = Settings(502, c.coils);
    settings.inverseLogic = c.inverse;
    settings.failsafeState = c.failsafe;
    EXPECT_EQ(ModbusChannel::CoilBits(settings, c.states, c.status, c.mask), c.bits) << c.name;
  }
}

TEST(ModbusFrames, WriteMultipleCoilsForFourAndTwelveCoils) {
  // The length field counts what follows it: unit, function, address, quantity, byte count and
  // data, here 8 bytes. The whole request is 14 bytes long.
  EXPECT_EQ(ModbusWriteMultipleCoils(7, 1, 0, 4, 5), Bytes({0, 7, 0, 0, 0, 8, 1, 0x0F, 0, 0, 0, 4, 1, 5}));
  // Twelve coils need two data bytes, low coils first: 0xABC goes out as BC 0A, although the other
  // fields send their high byte first.
  EXPECT_EQ(ModbusWriteMultipleCoils(0x1234, 3, 0x20, 12, 0xABC),
            Bytes({0x12, 0x34, 0, 0, 0, 9, 3, 0x0F, 0, 0x20, 0, 12, 2, 0xBC, 0x0A}));
  // Modbus writes "on" as FF 00 in a single-coil request.
  EXPECT_EQ(ModbusWriteSingleCoil(1, 1, 3, true), Bytes({0, 1, 0, 0, 0, 6, 1, 0x05, 0, 3, 0xFF, 0}));
  EXPECT_EQ(ModbusReadSingleCoil(2, 1, 3), Bytes({0, 2, 0, 0, 0, 6, 1, 0x01, 0, 3, 0, 1}));
}

TEST(ModbusFrames, AssemblerCutsRepliesAndRefusesBadHeaders) {
  const std::string reply = Bytes({0, 1, 0, 0, 0, 6, 1, 0x0F, 0, 0, 0, 4});
  // A length of 256 is more than the 254 bytes a Modbus TCP frame can announce, and a length of 1
  // leaves no room for a function code.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int frames;
    int garbage;
  } cases[] = {
      {"whole", {reply}, 1, 0},
      {"split", {reply.substr(0, 3), reply.substr(3, 5), reply.substr(8)}, 1, 0},
      {"joined", {reply + reply}, 2, 0},
      {"length too large", {Bytes({0, 1, 0, 0, 0x01, 0x00, 1, 0x0F})}, 0, 1},
      {"length too small", {Bytes({0, 1, 0, 0, 0, 1, 1, 0x0F})}, 0, 1},
      {"protocol id", {Bytes({0, 1, 0, 1, 0, 6, 1, 0x0F, 0, 0, 0, 4})}, 0, 1},
  };
  for (const Case& c : cases) {
    ModbusFrameAssembler assembler;
    int frames = 0, garbage = 0;
    // A frame with wrong content adds 100, so it can't pass for a correct count.
    for (const std::string& piece : c.pieces)
      assembler.Feed(piece, [&](const std::string& f) { frames += f == reply ? 1 : 100; },
                     [&](const std::string&) { ++garbage; });
    EXPECT_EQ(frames, c.frames) << c.name;
    EXPECT_EQ(garbage, c.garbage) << c.name;
  }
}

class ModbusLink : public ::testing::Test {
 protected:
  ModbusLink() : scoped_(&clock_) {}
  ~ModbusLink() override {
    // The thread must end before the global settings are put back and before the clock member is
    // destroyed. Some tests have stopped the channel themselves, so this call must also work when
    // none is running.
    StopModbusServerThread();
    CommunicationSettings::Global().SetModbus(ModbusSettings());
    ModbusPendingOutputs::Global().Set("", 0);
  }
  ModbusChannel* Start(const ModbusSettings& settings) {
    // Settings go in before the start, because the channel takes its server address from them. The
    // returned pointer is good until the channel is stopped.
    CommunicationSettings::Global().SetModbus(settings);
    FieldChannelParams params;
    params.deviceName = "00408C1234AB";
    StartModbusServerThread(params);
    return RunningModbusChannel();
  }
  // Declared before scoped_, so the clock exists when scoped_ takes its address and outlives it.
  ManualTimeSource clock_;
  ScopedClocks scoped_;
};

TEST_F(ModbusLink, CoilsReachTheServer) {
  ModbusTestServer server;
  ModbusSettings settings = Settings(server.Port());
  ModbusChannel* channel = Start(settings);
  ASSERT_TRUE(WaitFor([&] { return channel->Connected(); }));
  // Each row changes the bits, so each is written at once; the server's coils are what the device holds.
  struct Case {
    const char* name;
    bool inverse;
    int coils;
    const char* states;
    const char* mask;
    int status;
    int expected;
  } cases[] = {
      {"normal", false, 4, "1010", "0000", 0, 5},
      {"empty mask", false, 4, "1010", "", 0, 15},
      {"inverse", true, 4, "1010", "0000", 0, 10},
      {"one coil in failsafe", false, 4, "1010", "0100", 0, 7},
      {"status 2", false, 4, "1010", "0000", 2, 15},
      {"twelve coils", false, 12, "111100001111", "000000000000", 0, 0xF0F},
  };
  // The reply counter runs on over all rows, so the expected total grows by one per row.
  int written = 0;
  for (const Case& c : cases) {
    settings.inverseLogic = c.inverse;
    settings.outputsNb = c.coils;
    // The running channel has to pick up new logic and coil count from the global settings without
    // a restart.
    CommunicationSettings::Global().SetModbus(settings);
    EXPECT_GT(channel->UpdateOutputsText(c.states, c.status, c.mask), 0) << c.name;
    ++written;
    // An accepted reply proves that the server has handled the write, so its coils can be read
    // without a race.
    ASSERT_TRUE(WaitFor([&] { return channel->RepliesAccepted() == written; })) << c.name;
    EXPECT_EQ(server.Coils(), c.expected) << c.name;
  }
}

TEST_F(ModbusLink, SingleCoilRequestsArePrintedAndAnswered) {
  ModbusTestServer server;
  ModbusChannel* channel = Start(Settings(server.Port()));
  ASSERT_TRUE(WaitFor([&] { return channel->Connected(); }));
  ::testing::internal::CaptureStdout();
  // Capture starts after the connection is up and covers just this call, which keeps the start-up
  // lines out of the compared text.
  const int written = channel->WriteSingleCoil(1, 3, true);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(written, 1);
  // The request is printed as hex bytes without leading zeros. The transaction id is 0 here and 1
  // in the next request, each one less than the returned number.
  EXPECT_EQ(printed, "Modbus::WriteSingleCoil\n0 0 0 0 0 6 1 5 0 3 ff 0 \n");
  ASSERT_TRUE(WaitFor([&] { return channel->RepliesAccepted() == 1; }));
  // Coil 3 is bit 3, hence 8.
  EXPECT_EQ(server.Coils(), 8);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(channel->ReadSingleCoil(1, 3), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Modbus::ReadSingleCoil\n0 1 0 0 0 6 1 1 0 3 0 1 \n");
  ASSERT_TRUE(WaitFor([&] { return channel->RepliesAccepted() == 2; }));
  EXPECT_EQ(channel->RepliesRefused(), 0);
}

TEST_F(ModbusLink, UnchangedBitsWaitForTheRefreshPeriod) {
  ModbusTestServer server;
  ModbusChannel* channel = Start(Settings(server.Port()));
  ASSERT_TRUE(WaitFor([&] { return channel->Connected(); }));
  EXPECT_GT(channel->UpdateOutputsText("1010", 0, "0000"), 0);
  ASSERT_TRUE(WaitFor([&] { return channel->RepliesAccepted() == 1; }));
  // -1 means that nothing was sent because the same bits are already confirmed and the refresh
  // isn't due.
  EXPECT_EQ(channel->UpdateOutputsText("1010", 0, "0000"), -1);
  clock_.AdvanceMs(5000);
  // At exactly 5000 ms the refresh time of 5 s has not yet been exceeded; one millisecond more
  // makes the write due.
  EXPECT_EQ(channel->UpdateOutputsText("1010", 0, "0000"), -1);
  clock_.AdvanceMs(1);
  EXPECT_GT(channel->UpdateOutputsText("1010", 0, "0000"), 0);
  ASSERT_TRUE(WaitFor([&] { return channel->RepliesAccepted() == 2; }));
  EXPECT_EQ(server.Requests(), 2);
}

TEST_F(ModbusLink, ForcedOutputsHoldUntilTheirEnd) {
  ModbusTestServer server;
  ModbusChannel* channel = Start(Settings(server.Port()));
  ASSERT_TRUE(WaitFor([&] { return channel->Connected(); }));
  ASSERT_TRUE(ModbusPendingOutputs::Global().Set("0110", 10));
  // Status 2 alone would give failsafe on all four coils, 15. The forced "0110" wins over it and
  // gives 2 + 4 = 6.
  EXPECT_GT(channel->UpdateOutputsText("1010", 2, "0000"), 0);
  ASSERT_TRUE(WaitFor([&] { return channel->RepliesAccepted() == 1; }));
  EXPECT_EQ(server.Coils(), 6);
  // Eleven seconds lie beyond the ten given to Set, so the normal states count again and "1010"
  // gives 5.
  clock_.AdvanceMs(11000);
  EXPECT_GT(channel->UpdateOutputsText("1010", 0, "0000"), 0);
  ASSERT_TRUE(WaitFor([&] { return channel->RepliesAccepted() == 2; }));
  EXPECT_EQ(server.Coils(), 5);
}

TEST_F(ModbusLink, ExceptionReplyIsNotSuccess) {
  ModbusTestServer server;
  ModbusSettings settings = Settings(server.Port());
  settings.startingAddress = 40;  // outside the server's coils
  ModbusChannel* channel = Start(settings);
  ASSERT_TRUE(WaitFor([&] { return channel->Connected(); }));
  EXPECT_GT(channel->UpdateOutputsText("1010", 0, "0000"), 0);
  // An exception counts as a refused reply, but it is still an answer, so the connection stays up.
  ASSERT_TRUE(WaitFor([&] { return channel->RepliesRefused() == 1; }));
  EXPECT_EQ(channel->RepliesAccepted(), 0);
  // The unconfirmed bits are written again by the next update.
  EXPECT_GT(channel->UpdateOutputsText("1010", 0, "0000"), 0);
  EXPECT_TRUE(channel->Connected());
}

TEST_F(ModbusLink, RepliesThatDoNotMatchTheRequestAreRefused) {
  // A peer played by the test: it answers the request with one altered field each time.
  int port = 0;
  const int listener = LoopbackListener(&port);
  ASSERT_GE(listener, 0);
  ModbusChannel* channel = Start(Settings(port));
  ASSERT_TRUE(WaitFor([&] { return channel->Connected(); }));
  // The kernel completes the connection through the listener's backlog, so the channel can report
  // Connected before this accept.
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // Each offset is the low byte of its field, and raising it by one makes a well-formed reply that
  // no longer fits: function 0F becomes 10, and quantity 4 becomes 5.
  struct Case {
    const char* name;
    size_t offset;  // byte of the echo to alter
  } cases[] = {{"transaction id", 1}, {"function", 7}, {"address", 9}, {"quantity", 11}};
  int refused = 0;
  for (const Case& c : cases) {
    // Unchanged bits are written again: the refused reply did not confirm them.
    EXPECT_GT(channel->UpdateOutputsText("1010", 0, "0000"), 0) << c.name;
    std::string request;
    // TCP may deliver the request in parts, so bytes are collected until all 14 of a four-coil
    // write are there.
    ASSERT_TRUE(WaitFor([&] {
      char buffer[64];
      ssize_t n = recv(peer, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) request.append(buffer, static_cast<size_t>(n));
      return request.size() >= 14;
    })) << c.name;
    // The reply to a multiple-coil write repeats the request up to the quantity, without byte
    // count and data, so its length drops from 8 to 6.
    std::string reply = request.substr(0, 12);
    reply[5] = 6;  // the echo's length
    reply[c.offset] = static_cast<char>(reply[c.offset] + 1);
    ASSERT_EQ(send(peer, reply.data(), reply.size(), MSG_NOSIGNAL), 12);
    ASSERT_TRUE(WaitFor([&] { return channel->RepliesRefused() == refused + 1; })) << c.name;
    ++refused;
  }
  EXPECT_EQ(channel->RepliesAccepted(), 0);
  StopModbusServerThread();
  close(peer);
  close(listener);
}

TEST_F(ModbusLink, SilentPeerIsReconnectedAndTheBitsWrittenAgain) {
  // A peer that accepts (through its backlog) and never answers.
  int port = 0;
  int silent = LoopbackListener(&port);
  ASSERT_GE(silent, 0);
  ModbusChannel* channel = Start(Settings(port));
  ASSERT_TRUE(WaitFor([&] { return channel->Connected(); }));
  EXPECT_GT(channel->UpdateOutputsText("1010", 0, "0000"), 0);
  // While the first write awaits its reply, the same bits are not sent twice.
  EXPECT_EQ(channel->UpdateOutputsText("1010", 0, "0000"), -1);
  clock_.AdvanceMs(1000);
  EXPECT_TRUE(channel->Connected());  // not before more than 1 s
  // Together with the 1000 ms before, this passes the one-second limit for a reply, and the
  // channel gives up the connection.
  clock_.AdvanceMs(1);
  ASSERT_TRUE(WaitFor([&] { return !channel->Connected(); }));
  EXPECT_EQ(channel->UpdateOutputsText("1010", 0, "0000"), 0);  // dropped while down
  // The retry waits for the manual clock, so each poll has to move it on; otherwise the link would
  // stay down.
  ASSERT_TRUE(WaitFor([&] {
    clock_.AdvanceMs(100);
    return channel->Connected();
  }));
  EXPECT_EQ(channel->ConnectAttempts(), 2);
  // The bits haven't changed, but the silent peer did not confirm them, so the new connection gets
  // them at once.
  EXPECT_GT(channel->UpdateOutputsText("1010", 0, "0000"), 0);
  StopModbusServerThread();
  close(silent);
}

TEST_F(ModbusLink, ClosedPortIsRetriedOncePerSecond) {
  ModbusChannel* channel = Start(Settings(ClosedLoopbackPort()));
  // The first attempt needs no advance of the clock; the waiting period applies to those after it.
  ASSERT_TRUE(WaitFor([&] { return channel->ConnectAttempts() == 1; }));
  int64_t advanced = 0;
  ASSERT_TRUE(WaitFor([&] {
    clock_.AdvanceMs(100);
    advanced += 100;
    return channel->ConnectAttempts() >= 4;
  }));
  // Three more attempts took at least three seconds of the clock: never a busy retry.
  EXPECT_GE(advanced, 3000);
  // One immediate attempt plus at most one per full second: with 3400 ms advanced the limit is 1 +
  // 3 = 4.
  EXPECT_LE(channel->ConnectAttempts(), 1 + static_cast<int>(advanced / 1000));
  EXPECT_FALSE(channel->Connected());
}

TEST(ModbusChannel, StartAndStopPrintTheirLinesJoinAndCloseEverything) {
  const int before = OpenDescriptorCount();
  {
    // The inner block ends the server before the last descriptor count, so its own sockets don't
    // disturb the comparison.
    ModbusTestServer server;
    CommunicationSettings::Global().SetModbus(Settings(server.Port()));
    ::testing::internal::CaptureStdout();
    StartModbusServerThread(FieldChannelParams());
    const std::string started = ::testing::internal::GetCapturedStdout();
    // Position 0 requires the output to begin with these lines but allows more text after them.
    EXPECT_EQ(started.find("Starting Modbus\nModbus: 127.0.0.1:" + std::to_string(server.Port()) + "\n"), 0u)
        << started;
    ModbusChannel* channel = RunningModbusChannel();
    // Waiting for the connection makes sure that a socket is open when the stop comes, so the
    // descriptor count also covers closing it.
    ASSERT_TRUE(WaitFor([&] { return channel->Connected(); }));
    ::testing::internal::CaptureStdout();
    StopModbusServerThread();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Stopping Modbus\n"), std::string::npos);
    EXPECT_EQ(RunningModbusChannel(), nullptr);
    CommunicationSettings::Global().SetModbus(ModbusSettings());
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

}  // namespace
