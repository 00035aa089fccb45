/*
 * Checks how the time settings turn zone texts into UTC offsets, take or refuse sources, servers
 * and dates, and load from their module file. Setters given true as second argument write to that
 * file, where FileValue reads the result back; with false they change only the held value. The
 * local zone and the host are shared by the whole process, so a test that replaces one affects
 * later calls made anywhere. Several tests use one TimeSettings object through a list of steps,
 * and each step starts from the state the previous one left.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ConfigFixture.h"
#include "LogSettle.h"
#include "ScopedLocalZone.h"
#include "core/ConfigModuleTime.h"
#include "core/TimeSettings.h"
#include "foundation/TimeZone.h"
#include "foundation/HostOperations.h"

namespace {

// Before each test the fixture writes a "time" module file whose three parameters are present but
// empty, so a value found there later was put there by the test.
class TimeSettingsTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    Write(ModulePath("time"),
          "<Pars Module=\"time\"><Par Var=\"Posix_TZ\" Val=\"\" Type=\"String\" /><Par Var=\"TimeSource\" Val=\"\" "
          "Type=\"String\" /><Par Var=\"NTP_Server_Address\" Val=\"\" Type=\"String\" /></Pars>");
  }
  ScopedLocalZone zone_;
};

}  // namespace

TEST_F(TimeSettingsTest, UtcOffsetsAndZoneNames) {
  // The sign follows POSIX, where the number is what must be added to local time to get UTC.
  // "UTC-05:30" is therefore 330 minutes ahead, and "EST5" is 5 * 60 = 300 minutes behind, given
  // as -300.
  struct {
    const char* tz;
    int minutes;
  } offsets[] = {{"UTC-00:00", 0}, {"UTC-05:30", 330}, {"CET-1", 60}, {"EST5", -300}, {"UTC+03:00", -180},
                 {"UTC", 0},       {"", 0},            {"IndiaStandardTime-5:30", 330}};
  TimeSettings settings;
  for (const auto& o : offsets) {
    settings.SetTimezone(o.tz, false);
    // Two things are released separately: the node by its deleter, and the text from GetText by
    // DeleteXMLBuffer.
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(settings.BuildUtcOffsetXml(), DeleteXMLNode);
    char* text = node->GetChildByName("STOffsetMn")->GetText();
    EXPECT_EQ(std::string(text), std::to_string(o.minutes)) << o.tz;
    DeleteXMLBuffer(text);
  }
  // The lookup from minutes to name needs an exact row, so 90 gives null. Names come with escaped
  // angle brackets, and their sign is reversed too: -660 minutes is 11 hours behind UTC and ends
  // in a positive 11.
  struct {
    int minutes;
    const char* name;
  } zones[] = {{330, "IndiaStandardTime-5:30"}, {-660, "&lt;UTC-11&gt;11"}, {0, "UTC0"}, {840, "LineIslandsStandardTime-14"},
               {90, nullptr}};
  for (const auto& z : zones) {
    const char* name = settings.FindZoneName(z.minutes);
    EXPECT_STREQ(name, z.name) << z.minutes;
  }
  settings.SetTimezone("", false);
  EXPECT_EQ(settings.GetTimezone(), "UTC-00:00");
  // A refused text of 129 letters leaves the held zone as it was, even though saving was asked
  // for.
  EXPECT_FALSE(settings.SetTimezone(std::string(129, 'A').c_str(), true));
  EXPECT_EQ(settings.GetTimezone(), "UTC-00:00");
  EXPECT_TRUE(settings.SetTimezone("CET-1", true));
  EXPECT_EQ(FileValue("time", "Posix_TZ"), "CET-1");
  struct tm local;
  clock_.Advance(0);
  TimeSettings::GetLocalTime(&local);
  struct tm utc;
  TimeSettings::GetUtcTime(&utc);
  // Adding 24 before the remainder keeps the difference right over midnight: local hour 0 and UTC
  // hour 23 give (0 - 23 + 24) % 24 = 1.
  EXPECT_EQ((local.tm_hour - utc.tm_hour + 24) % 24, 1);
}

// Each row of the zone table, set as the zone (its angle brackets as a client sends them, unescaped), puts the
// device's local time its key's minutes from UTC; the zone in force is the one held, from construction on.
TEST_F(TimeSettingsTest, EveryZoneOfTheTableIsInForceAtItsOffset) {
  // Another zone is put in force first, so the check after construction can pass only if the
  // constructor replaced it.
  TimeZone::SetLocal("CET-1");
  TimeSettings settings;
  EXPECT_EQ(TimeZone::Local()->Text(), "UTC-00:00");
  const int64_t noon = 1768478400;  // 2026-01-15 12:00:00 UTC
  int rows = 0;
  // Quarter-hour steps from -12 to +14 hours try 105 offsets; those without a row are skipped.
  for (int minutes = -720; minutes <= 840; minutes += 15) {
    const char* row = settings.FindZoneName(minutes);
    if (row == nullptr) continue;
    ++rows;
    std::string text = row;
    for (const auto& entity : {std::make_pair(std::string("&lt;"), "<"), std::make_pair(std::string("&gt;"), ">")}) {
      // The search restarts from the front after each replacement and ends because the replacement
      // never contains the entity. "&lt;UTC-11&gt;11" becomes "<UTC-11>11".
      for (size_t at = text.find(entity.first); at != std::string::npos; at = text.find(entity.first)) {
        text.replace(at, entity.first.size(), entity.second);
      }
    }
    ASSERT_TRUE(settings.SetTimezone(text.c_str(), false));
    EXPECT_EQ(settings.GetTimezone(), text);
    EXPECT_EQ(TimeZone::Local()->Text(), text);
    struct tm local;
    ASSERT_TRUE(TimeZone::LocalFields(noon, &local));
    // tm_gmtoff counts seconds east of UTC, so 330 minutes must read as 19800.
    EXPECT_EQ(local.tm_gmtoff, minutes * 60) << text;
    EXPECT_EQ(settings.ParseUtcOffset(nullptr, nullptr, nullptr), minutes) << text;
  }
  // Without this count the test would also pass if the lookup returned null for every offset.
  EXPECT_EQ(rows, 34);
}

// The zone text is parsed once, when it is set: every offset asked afterwards ("gettimezone") reads that result and
// opens no file, so a zone file swapped for a FIFO since neither changes the answer nor holds the asker.
TEST_F(TimeSettingsTest, TheOffsetIsOfTheZoneParsedWhenItWasSet) {
  if (access("/usr/share/zoneinfo/Asia/Kolkata", R_OK) != 0) GTEST_SKIP() << "no zone database (tzdata)";
  // The test works on its own copy of the zone file, in the folder the zone code reads, so it can
  // remove and replace it freely.
  const std::string database = TimeZone::DatabaseFolder();
  ASSERT_EQ(system(("mkdir -p " + database + "/Asia && cp /usr/share/zoneinfo/Asia/Kolkata " + database +
                    "/Asia/Kolkata")
                       .c_str()),
            0);
  TimeSettings settings;
  ASSERT_TRUE(settings.SetTimezone("Asia/Kolkata", false));
  EXPECT_EQ(settings.ParseUtcOffset(nullptr, nullptr, nullptr), 330);
  ASSERT_EQ(unlink((database + "/Asia/Kolkata").c_str()), 0);
  // Opening a FIFO for reading normally waits for a writer, and there is none, so a second read of
  // the zone file would hang here.
  ASSERT_EQ(mkfifo((database + "/Asia/Kolkata").c_str(), 0600), 0);
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> node(settings.BuildUtcOffsetXml(), DeleteXMLNode);
  char* text = node->GetChildByName("STOffsetMn")->GetText();
  EXPECT_STREQ(text, "330");
  DeleteXMLBuffer(text);
  // Set again, the name now finds no zone file: UTC, at once.
  ASSERT_TRUE(settings.SetTimezone("Asia/Kolkata", false));
  EXPECT_EQ(settings.ParseUtcOffset(nullptr, nullptr, nullptr), 0);
  // The name is kept as given even though its offset fell back to 0.
  EXPECT_EQ(settings.GetTimezone(), "Asia/Kolkata");
}

TEST_F(TimeSettingsTest, TimeSourcesAndServers) {
  // The rows depend on their order: a refused source must leave the one accepted before it.
  // Matching is case-sensitive, and an accepted name may be held under a different text, as the
  // third row shows.
  struct {
    const char* source;
    bool taken;
    const char* after;
  } sources[] = {{"NTP", true, "NTP"},           {"ntp", false, "NTP"},
                 {"Morvick", true, "Communication Board"}, {"Vantrel", true, "Vantrel"},
                 {"", false, "Vantrel"},         {nullptr, false, "Vantrel"}};
  TimeSettings settings;
  EXPECT_EQ(settings.GetTimeSource(), "Vantrel");
  for (const auto& s : sources) {
    EXPECT_EQ(settings.SetTimeSource(s.source, true), s.taken) << (s.source ? s.source : "(null)");
    EXPECT_EQ(settings.GetTimeSource(), s.after);
  }
  EXPECT_EQ(FileValue("time", "TimeSource"), "Vantrel");
  EXPECT_TRUE(settings.SetNtpServer("pool.ntp.org", true));
  EXPECT_FALSE(settings.SetNtpServer("bad-.host", true));
  EXPECT_FALSE(settings.SetNtpServer(nullptr, true));
  // Neither refused server reached the file, which still has the last accepted one.
  EXPECT_EQ(FileValue("time", "NTP_Server_Address"), "pool.ntp.org");
  // An empty server name is accepted and clears the held one, while null is refused.
  EXPECT_TRUE(settings.SetNtpServer("", false));
  EXPECT_EQ(settings.GetNtpServer(), "");
}

TEST_F(TimeSettingsTest, SettingTheDateGoesThroughTheClockAndTheHostSeam) {
  RecordingHostOperations host;
  Env::SetHost(&host);
  TimeSettings settings;
  LogCapture& capture = SettledLogCapture();
  EXPECT_TRUE(settings.SetDateTime(SystemDateTime{2030, 1, 2, 3, 4, 5, 600}));
  SystemDateTime now;
  GetSystemDateTime(&now);
  EXPECT_EQ(now.year, 2030);
  EXPECT_EQ(now.second, 5);
  EXPECT_FALSE(settings.SetDateTime(SystemDateTime{2030, 13, 2, 3, 4, 5, 0}));
  EXPECT_FALSE(settings.SetDateTime(SystemDateTime{2030, 1, 2, 24, 4, 5, 0}));
  // The last gate before the clock judges as every protocol does: a day the month lacks in that year is refused.
  EXPECT_FALSE(settings.SetDateTime(SystemDateTime{2030, 2, 29, 12, 0, 0, 0}));
  GetSystemDateTime(&now);
  EXPECT_EQ(now.month, 1);
  // Three refused dates leave no trace at the host: only the accepted one set the hardware clock.
  ASSERT_EQ(host.Records().size(), 1u);
  EXPECT_EQ(DescribeHostOperation(host.Records()[0]), "hardware-clock");
  // Four calls give four records in call order: index 0 is the accepted date, 1 is month 13, 2 is
  // hour 24 and 3 is 29 February, which 2030 lacks.
  std::vector<LogRecord> records = capture.WaitFor(4, "Time");
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3].freeText, "Invalid date and time 2030/02/29 12:00:00.000");
  EXPECT_EQ(records[0].freeText, "Update Time and Date Settings - 2030/01/02 03:04:05");
  EXPECT_STREQ(records[1].GetTypeName(), "Error");
  // The host is a local object, so the shared pointer to it must be cleared before the test
  // returns.
  Env::SetHost(nullptr);

  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> xml(BuildDateTimeXml(), DeleteXMLNode);
  EXPECT_STREQ(xml->XmlToStringRef(), "<UTCTime><Date>2030/01/02</Date><Time>03:04:05.600</Time></UTCTime>");
}

TEST_F(TimeSettingsTest, TimeModuleReadsAndSetsTheSettingsWithoutSaving) {
  TimeSettings settings;
  ConfigModuleTime module(settings);
  // The file is rewritten after the settings were built, so the values checked below can only have
  // arrived through Load.
  Write(ModulePath("time"), "<Pars Module=\"time\"><Par Var=\"Posix_TZ\" Val=\"EST5\" /><Par Var=\"TimeSource\" "
                            "Val=\"NTP\" /><Par Var=\"NTP_Server_Address\" Val=\"10.0.0.9\" /></Pars>");
  ASSERT_TRUE(module.Load());
  EXPECT_EQ(settings.GetTimezone(), "EST5");
  EXPECT_EQ(settings.GetTimeSource(), "NTP");
  EXPECT_EQ(settings.GetNtpServer(), "10.0.0.9");
  EXPECT_TRUE(module.IsRestartNeeded());
}
