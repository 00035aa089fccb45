/*
 * Runs single device commands through a DeviceCommandProcessor and checks the reply, the change to
 * the settings or the clock, and any request to end the device. Run wraps a command in a VNX
 * message from a named client, parses it, hands the first child to RunSpecific and returns the
 * replies routed meanwhile. Time comes from a manual clock that starts at the last second of
 * January 2024, so answers can be compared to the millisecond and a local time can fall on another
 * day than UTC. The communication settings and the pending Modbus outputs are global to the
 * process, unlike the fakes and time settings, which are new for each test.
 */
#include "messaging/DeviceCommandProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogSettle.h"
#include "RoutedRecorder.h"
#include "ScopedLocalZone.h"
#include "TempRoot.h"
#include "VnxTestSupport.h"
#include "core/CommunicationSettings.h"
#include "core/TimeSettings.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/ModbusPendingOutputs.h"
#include "messaging/VnxDateTime.h"

namespace {

// 2024/01/31 23:59:59.123 UTC in nanoseconds.
constexpr int64_t kJan31Ns = 1706745599123LL * 1000000LL;

class DeviceCommandProcessorTest : public ::testing::Test {
 protected:
  DeviceCommandProcessorTest() : clock_(kJan31Ns) {
    // These settings outlive a test, so they are reset here; otherwise the default Modbus values
    // expected below would depend on which test ran before.
    CommunicationSettings::Global().Reset();
    device_.timeSettings = &time_;
    DeviceCommandProcessorParams params;
    params.device = &device_;
    params.configuration = &configuration_;
    processor_.reset(new DeviceCommandProcessor(params));
  }
  // Runs the message's first child; returns what was routed.
  std::vector<std::string> Run(const std::string& child, const char* source = "CLIENT1") {
    const std::string text = std::string("<VNX source=\"") + source + "\" dest=\"DEV\">" + child + "</VNX>";
    IXML_Node* message = ImportXMLNode(text.c_str());
    EXPECT_NE(message, nullptr) << text;
    // ASSERT macros need a function returning void, so a text that does not parse is reported by
    // EXPECT and left here by hand, before message is used.
    if (message == nullptr) return {};
    IXML_Node* command = message->GetChild(0);
    VnxSender sender;
    // The key stands for the connection, apart from the source name written in the message; the
    // backup test checks that both arrive.
    sender.key = std::string("connection of ") + source;
    processor_->RunSpecific(command->GetNameRef(), message, command, sender);
    // command points into message's tree, so the tree may go only after RunSpecific has returned.
    DeleteXMLNode(message);
    return routed_.Take();
  }

  TempRoot root_;
  ManualTimeSource clock_;
  // Points to clock_, so it has to be declared after it: the clock is then built first and
  // destroyed last.
  ScopedClock scope_{&clock_};
  TimeSettings time_;
  FakeVnxDevice device_;
  FakeVnxConfiguration configuration_;
  RoutedRecorder routed_;
  std::unique_ptr<DeviceCommandProcessor> processor_;
};

TEST_F(DeviceCommandProcessorTest, EachCommandRepliesOrChangesAsItsRowSays) {
  struct Case {
    const char* command;
    const char* reply;  // "" for none
    // The reason with which the command asks the device to end, or "" when the device keeps
    // running.
    const char* endReason;
  };
  // The order matters: UpdTimeServer changes the server and the time source, so it stands after
  // ReqTimeServer, which expects an empty address. The Commands row gives the same reply as Reboot
  // because its child names the command in CommandType.
  const std::vector<Case> cases = {
      {"<ReqTimeServer />", "<TimeServer IpAddress=\"\" />", ""},
      {"<ReqTime />", "<Time value=\"2024/01/31 23:59:59.123\" />", ""},
      {"<ReqTimeZone />", "<TimeZone value=\"UTC-00:00\" />", ""},
      {"<Reboot />", "<Reboot hardware=\"Unavailable\" />", ""},
      {"<ReqCommProtocols />", "<CommProtocols />", ""},
      {"<ReqModbusConfig />",
       "<ModbusConfig IpAddress=\"192.168.123.100\" Port=\"502\" InverseLogic=\"0\" FailsafeState=\"1\" "
       "RefreshTime=\"5\" SlaveID=\"1\" OutputsNb=\"4\" StartingAddress=\"0\" />",
       ""},
      {"<ReqLogsAvailableDays />", "<LogsAvailableDays Folder=", ""},
      {"<GetFileList filetype=\"MEASURE\" />", "<FileList filetype=\"MEASURE\"><List /></FileList>", ""},
      {"<Commands><C CommandType=\"Reboot\" /></Commands>", "<Reboot hardware=\"Unavailable\" />", ""},
      {"<SetCommProtocols DiaserA=\"1\" />", "", ""},
      {"<Mask />", "", ""},
      {"<SomethingElse />", "", ""},
      {"<ResetVexoSettings />", "", "ResetVexoSettings"},
      {"<UpdTimeServer IpAddress=\"10.0.0.5\" />", "", "UpdTimeServer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Cleared for each row, so that a reason left by an earlier command is not taken for this
    // one's.
    device_.endReasons.clear();
    std::vector<std::string> replies = Run(c.command);
    if (*c.reply == '\0') {
      EXPECT_TRUE(replies.empty());
    } else {
      ASSERT_EQ(replies.size(), 1u);
      // Matches from the end of the reply's address onwards, so a row may give just the start of
      // an element whose remaining content varies.
      EXPECT_NE(replies[0].find(std::string("dest=\"CLIENT1\">") + c.reply), std::string::npos) << replies[0];
    }
    EXPECT_EQ(device_.endReasons.empty() ? "" : device_.endReasons[0], std::string(c.endReason));
  }
  EXPECT_EQ(time_.GetNtpServer(), "10.0.0.5");
  EXPECT_EQ(time_.GetTimeSource(), "NTP");
  EXPECT_EQ(device_.resets, std::vector<int>{1});
  EXPECT_TRUE(CommunicationSettings::Global().TakeProtocolsRefresh());
  EXPECT_GE(configuration_.touches, 3);  // SetCommProtocols, Mask, ResetVexoSettings, UpdTimeServer
}

// The VNX backup commands queue what the generic ones queue, without a type list; names are judged by the manager,
// which reports a refusal to the clients, so even a hostile name reaches it.
// A name is logged as not supported only when neither the device nor the analysis carries it out; the device's own
// commands and the analysis's are logged as received.
TEST_F(DeviceCommandProcessorTest, NamesThatNobodyCarriesOutAreLoggedAsNotSupported) {
  DeviceCommandProcessorParams params;
  params.device = &device_;
  params.configuration = &configuration_;
  // Stands in for the analysis and claims one name only. Foo is claimed by nobody and is logged as
  // not supported, ReqCurImage is claimed here, and ReqTime is the device's own.
  params.analysisCommand = [](const char* name) { return std::string(name) == "ReqCurImage"; };
  processor_.reset(new DeviceCommandProcessor(params));
  LogCapture& capture = SettledLogCapture();
  // Kept so that the level can be put back right after the three commands, whatever it was.
  const int32_t verbosity = Logger::GetInstance()->GetVerbosity();
  SetLogVerbosity(4);
  for (const char* child : {"<Foo />", "<ReqCurImage />", "<ReqTime />"}) Run(child);
  SetLogVerbosity(verbosity);
  std::vector<std::string> texts;
  for (const LogRecord& record : capture.WaitFor(3, "VexoXML")) texts.push_back(record.freeText);
  EXPECT_EQ((std::vector<std::string>{"Command Request[Foo] not supported.", "ReqCurImage", "ReqTime"}), texts);
}

TEST_F(DeviceCommandProcessorTest, BackupCommandsReachTheManager) {
  RecordingBackups backups;
  device_.backups = &backups;
  EXPECT_TRUE(Run("<CreateBackUp DescriptionBase64=\"ZGF5\" />").empty());
  // The requester and the description arrive as sent; the Base64 text is not decoded on the way.
  EXPECT_EQ(backups.created, std::vector<std::string>{"CLIENT1 ZGF5"});
  // Each counted against the client it came from.
  EXPECT_EQ(backups.senders, std::vector<std::string>{"connection of CLIENT1"});
  Run("<RestoreBackUp FileName=\"BACKUP_a.tar.gz\" ForceProduct=\"True\" TypeToRestoreList=\"Config\" "
      "FileToRestoreList=\"log.xml\" />");
  Run("<RestoreBackUp FileName=\"../x\" SubFolder=\"../../etc\" />");
  ASSERT_EQ(backups.restores.size(), 2u);
  EXPECT_EQ(backups.restores[0].requester, "CLIENT1");
  EXPECT_EQ(backups.restores[0].sender.key, "connection of CLIENT1");
  // The command gave no SubFolder, so the default "Manual" is filled in.
  EXPECT_EQ(backups.restores[0].subFolder, "Manual");
  EXPECT_TRUE(backups.restores[0].forceProduct);
  EXPECT_EQ(backups.restores[0].restoreList, "log.xml");
  // The command did carry a TypeToRestoreList, but it is not passed on; only the list of files is.
  EXPECT_EQ(backups.restores[0].typeList, "");
  EXPECT_EQ(backups.restores[1].fileName, "../x");
  EXPECT_EQ(backups.restores[1].subFolder, "../../etc");
  // backups is local to this test while device_ lives on until the fixture is destroyed, so the
  // pointer is taken back.
  device_.backups = nullptr;
}

TEST_F(DeviceCommandProcessorTest, SetTimeOnlyUnderTheDevicesOwnTimeSource) {
  const std::string target = "2025/06/01 12:00:00.250";
  // Under NTP the command does nothing at all: the clock stays and not even the current time is
  // answered, unlike a refused value further down.
  time_.SetTimeSource("NTP", false);
  EXPECT_TRUE(Run("<SetTime value=\"" + target + "\" />").empty());
  EXPECT_EQ(clock_.RealtimeNs(), kJan31Ns);

  time_.SetTimeSource("Vantrel", false);
  std::vector<std::string> replies = Run("<SetTime value=\"" + target + "\" />");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("<Time value=\"" + target + "\" />"), std::string::npos) << replies[0];
  EXPECT_EQ(clock_.RealtimeNs(), 1748779200250LL * 1000000LL);

  // A refused value leaves the clock but still answers the current time.
  replies = Run("<SetTime value=\"2025/13/01 12:00:00\" />");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(clock_.RealtimeNs(), 1748779200250LL * 1000000LL);
}

TEST_F(DeviceCommandProcessorTest, SetLocalTimeSetsTheClockWhateverTheTimeSource) {
  // With the zone at UTC, local time and UTC are the same, so the expected clock value is the one
  // SetTime gives for this text.
  time_.SetTimezone("UTC-00:00", false);
  // The time source under which SetTime does nothing; SetLocalTime has to work all the same.
  time_.SetTimeSource("NTP", false);
  std::vector<std::string> replies = Run("<SetLocalTime value=\"2025/06/01 12:00:00.250\" />");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("<LocalTime value=\"2025/06/01 12:00:00.250\" />"), std::string::npos) << replies[0];
  EXPECT_EQ(clock_.RealtimeNs(), 1748779200250LL * 1000000LL);
  // Unreadable: the clock stays, the current local time is still answered.
  replies = Run("<SetLocalTime value=\"2025/06/01\" />");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(clock_.RealtimeNs(), 1748779200250LL * 1000000LL);
}

// A date no calendar has, or a time no clock shows, is refused by every command that sets the clock: the clock
// stays, the commands that answer still answer the time it shows, and the log says which command refused what.
TEST_F(DeviceCommandProcessorTest, EveryClockCommandRefusesAnImpossibleDate) {
  LogCapture& capture = SettledLogCapture();
  // Impossible days, months and times, then two real dates refused for their year: one before 1970
  // and one in 2100. 2030 and 2031 are not leap years, so neither has a 29 February.
  const char* const values[] = {"2030/02/29 12:00:00.000", "2031/02/29 00:00:00", "2030/00/10 12:00:00",
                                "2030/13/10 12:00:00",     "2030/04/00 12:00:00", "2030/04/31 12:00:00",
                                "2030/04/10 24:00:00",     "2030/04/10 12:60:00", "2030/04/10 12:00:60",
                                "1969/12/31 23:59:59",     "2100/01/01 00:00:00"};
  struct Command {
    const char* name;
    const char* answer;  // "" for none
    // The start of the log record, which names the command; the refused value follows the bracket.
    const char* refusal;
  } commands[] = {{"SetTime", "<Time value=\"2024/01/31 23:59:59.123\" />", "SetTime refused - Time:["},
                  {"SetLocalTime", "<LocalTime value=\"2024/01/31 23:59:59.123\" />", "SetLocalTime refused - Time:["},
                  {"Time", "", "Time refused - value:["}};
  // Counts up to 33, 11 values for each of 3 commands, and is then the number of records to wait
  // for.
  size_t refusals = 0;
  for (const Command& command : commands) {
    for (const char* value : values) {
      SCOPED_TRACE(std::string(command.name) + " " + value);
      std::vector<std::string> replies = Run(std::string("<") + command.name + " value=\"" + value + "\" />");
      // The clock is not set back between the runs, so one accepted value would also fail the runs
      // after it.
      EXPECT_EQ(clock_.RealtimeNs(), kJan31Ns);
      if (*command.answer == '\0') {
        EXPECT_TRUE(replies.empty());
      } else {
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_NE(replies[0].find(command.answer), std::string::npos) << replies[0];
      }
      ++refusals;
    }
  }
  size_t logged = 0;
  for (const LogRecord& record : capture.WaitFor(refusals, "VexoXML")) {
    // rfind with position 0 matches only at the start of the record. No two of the three prefixes
    // can match the same record, so a record adds at most 1.
    for (const Command& command : commands) logged += record.freeText.rfind(command.refusal, 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(logged, refusals);
}

// The local times of both commands are those of the zone "SetTimeZone" set, whatever the process's zone: the
// answer to "ReqLocalTime" and the clock "SetLocalTime" sets.
TEST_F(DeviceCommandProcessorTest, LocalTimesFollowTheZoneAClientSets) {
  struct Case {
    // A POSIX zone string, whose offset is counted west of UTC: "CET-1" is one hour ahead of UTC,
    // and "HawaiianStandardTime10" is ten hours behind.
    const char* zone;
    const char* localNow;  // "ReqLocalTime" at 2024/01/31 23:59:59.123 UTC
    const char* setLocal;  // "SetLocalTime" value
    // For "IndiaStandardTime-5:30", 12:00 local less 5 h 30 min is 06:30 UTC, which is 1893479400
    // s.
    int64_t utcMs;         // the clock it sets
  };
  const Case cases[] = {
      {"CET-1", "2024/02/01 00:59:59.123", "2030/01/01 12:00:00.000", 1893495600000LL},
      {"IndiaStandardTime-5:30", "2024/02/01 05:29:59.123", "2030/01/01 12:00:00.000", 1893479400000LL},
      {"HawaiianStandardTime10", "2024/01/31 13:59:59.123", "2030/01/01 12:00:00.000", 1893535200000LL},
      // Summer time from the zone's own rule; a skipped local time is read with the offset before the change.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024/02/01 00:59:59.123", "2026/07/01 14:00:00.250", 1782907200250LL},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024/02/01 00:59:59.123", "2026/03/29 02:30:00.000", 1774747800000LL},
      {"UTC-00:00", "2024/01/31 23:59:59.123", "2030/01/01 12:00:00.000", 1893499200000LL},
  };
  ScopedLocalZone restored;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // The previous case's SetLocalTime moved the clock, and localNow holds only for the starting
    // time.
    clock_.SetRealtimeNs(kJan31Ns);
    EXPECT_TRUE(Run(std::string("<SetTimeZone value=\"") + c.zone + "\" />").empty());
    std::vector<std::string> replies = Run("<ReqTimeZone />");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].find(std::string("<TimeZone value=\"") + c.zone + "\" />"), std::string::npos) << replies[0];
    replies = Run("<ReqLocalTime />");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_NE(replies[0].find(std::string("<LocalTime value=\"") + c.localNow + "\" />"), std::string::npos)
        << replies[0];
    replies = Run(std::string("<SetLocalTime value=\"") + c.setLocal + "\" />");
    EXPECT_EQ(clock_.RealtimeNs(), c.utcMs * 1000000LL);
    ASSERT_EQ(replies.size(), 1u);
    // On that day clocks in the zone go from 02:00 to 03:00, so 02:30 does not exist. Read with
    // the offset of one hour before the change it is 01:30 UTC, by when summer time applies, and
    // the answer shows 03:30.
    const std::string shown = std::string(c.setLocal) == "2026/03/29 02:30:00.000" ? "2026/03/29 03:30:00.000"
                                                                                      : c.setLocal;
    EXPECT_NE(replies[0].find("<LocalTime value=\"" + shown + "\" />"), std::string::npos) << replies[0];
  }
}

TEST_F(DeviceCommandProcessorTest, TimeCorrectsOnlyMoreThanASecondOff) {
  Run("<Time value=\"2024/01/31 23:59:59.623\" />");  // 500 ms ahead
  EXPECT_EQ(clock_.RealtimeNs(), kJan31Ns);
  time_.SetTimeSource("NTP", false);  // "Time" never looks at the time source
  Run("<Time value=\"2024/02/01 00:00:00.623\" />");  // 1500 ms ahead
  // 23:59:59.123 plus 1500 ms is 00:00:00.623 on the next day: the clock takes the exact value
  // sent, not just the whole seconds.
  EXPECT_EQ(clock_.RealtimeNs(), kJan31Ns + 1500LL * 1000000LL);
}

TEST(VnxDateTime, ReadsByPositionAndRefusesWhatItCannotRead) {
  struct Case {
    const char* text;
    bool ok;
    int millisecond;
  };
  // The separators are free ("-" and "T" pass), and the milliseconds may be left out and then
  // count as 0. A one-digit second or a letter among the digits is refused, and 29 February passes
  // in 2032 but not in 2030.
  const Case cases[] = {
      {"2024/01/31 23:59:59.123", true, 123}, {"2024-01-31T23:59:59", true, 0},   {"2024/01/31 23:59:5", false, 0},
      {"2024/0a/31 23:59:59", false, 0},      {"2024/13/01 00:00:00", false, 0}, {"2024/02/30 00:00:00", false, 0},
      {"2024/01/31 24:00:00", false, 0},      {"", false, 0},                    {"2024/01/31 23:59:59.12x", false, 0},
      {"2030/02/29 12:00:00.000", false, 0},  {"2032/02/29 12:00:00.000", true, 0}, {"2100/01/01 00:00:00", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SystemDateTime when{};
    EXPECT_EQ(ParseVnxDateTime(c.text, &when), c.ok);
    if (c.ok) {
      EXPECT_EQ(when.millisecond, c.millisecond);
    }
  }
  // A null text is refused before the result pointer is used, so that may be null as well.
  EXPECT_FALSE(ParseVnxDateTime(nullptr, nullptr));
}

TEST_F(DeviceCommandProcessorTest, ModbusSettingsRestartOnlyForANewPeer) {
  // Address and port equal the current ones, so the other values take effect at once and the
  // device keeps running.
  Run("<UpdModbusConfig IpAddress=\"192.168.123.100\" Port=\"502\" RefreshTime=\"9\" SlaveID=\"3\" />");
  EXPECT_TRUE(device_.endReasons.empty());
  EXPECT_EQ(CommunicationSettings::Global().GetModbus().refreshTime, 9);
  EXPECT_EQ(CommunicationSettings::Global().GetModbus().slaveId, 3);
  // The new port asks for a restart instead and leaves the settings in use alone.
  Run("<UpdModbusConfig IpAddress=\"192.168.123.100\" Port=\"503\" />");
  EXPECT_EQ(device_.endReasons, std::vector<std::string>{"UpdModbusConfig"});
  EXPECT_EQ(CommunicationSettings::Global().GetModbus().port, 502);  // only the restart applies it
}

TEST_F(DeviceCommandProcessorTest, ModbusOutputsAreBounded) {
  std::string outputs;
  int64_t end = 0;
  Run("<SetModbusOutputs Outputs=\"" + std::string(256, '1') + "\" Duration=\"30\" />");
  ASSERT_TRUE(ModbusPendingOutputs::Global().Get(&outputs, &end));
  EXPECT_EQ(outputs.size(), 256u);
  // The end is kept in whole seconds of the monotonic clock, so setting the time of day does not
  // move it.
  EXPECT_EQ(end, clock_.MonotonicNs() / 1000000000LL + 30);
  // One output above the bound of 256 refuses the whole command: nothing is cut to fit, and the
  // outputs set before stay pending.
  Run("<SetModbusOutputs Outputs=\"" + std::string(257, '0') + "\" Duration=\"30\" />");
  ASSERT_TRUE(ModbusPendingOutputs::Global().Get(&outputs, &end));
  EXPECT_EQ(outputs, std::string(256, '1'));
}

}  // namespace
