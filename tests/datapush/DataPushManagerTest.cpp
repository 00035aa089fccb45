// The data-push manager end to end: records captured while the endpoint is down arrive once each, oldest first;
// expired records are counted; the flash purge ends with locked buffers; the certificate monitor's days.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DataPushTestSupport.h"
#include "PushEndpointSupport.h"
#include "TempRoot.h"
#include "core/ImageProcessingCommandQueue.h"
#include "datapush/DataPushMngr.h"
#include "datapush/DataPushRecords.h"
#include "foundation/CXml.h"
#include "foundation/FileEnumerator.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "foundation/SystemDateTime.h"

namespace {

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Capture(DataPushMngr* manager, int lane) {
  IXML_Node* e = CreateXMLNode("Incident", nullptr);
  e->SetAttribute("type", "STOP_F");
  e->SetAttribute("Event", "begin");
  e->SetAttribute("LaneId", lane);
  e->SetAttribute("timestampStart", "20260312080100000");
  manager->OnIncident(e);
  DeleteXMLNode(e);
}

size_t RecordFiles(const std::string& folder) {
  size_t count = 0;
  FileEnumerator names;
  names.Init(folder.c_str(), "*");
  char name[256];
  while (names.Next(name, sizeof name)) {
    if (std::string(name) != "timestamps" && std::string(name) != "." && std::string(name) != "..") ++count;
  }
  return count;
}

class Manager : public ::testing::Test {
 protected:
  void SetUp() override { PrepareManager(&manager_, &queue_, 2); }

  DataPushChannelSettings Incidents(int port) { return IncidentChannel(port); }

  TempRoot root_;
  ManualTimeSource clock_{1773302400LL * 1000000000LL};
  ScopedClock scoped_{&clock_};
  ImageProcessingCommandQueue queue_;
  DataPushMngr manager_;
};

}  // namespace

TEST_F(Manager, RecordsCapturedDuringAnOutageArriveOnceEachOldestFirst) {
  const std::string log = root_.Path() + "/requests.jsonl";
  PushEndpoint endpoint(log);
  const int port = endpoint.Port();
  endpoint.Stop();
  manager_.SetChannelSettings(1, Incidents(port));
  manager_.StartChannels(root_.Path() + "/DataPush");
  DataPushChannel* channel = manager_.GetChannel(1);
  for (int i = 0; i < 200; ++i) {
    Capture(&manager_, i);
    if (i % 50 == 49) channel->SendRecords();  // an emission period while the endpoint is down
  }
  EXPECT_EQ(channel->Buffer().Count(), 200u);
  endpoint.Restart();
  channel->SendRecords();
  EXPECT_EQ(channel->Buffer().Count(), 0u);
  const std::vector<std::string> requests = endpoint.Requests();
  ASSERT_EQ(requests.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_NE(requests[static_cast<size_t>(i)].find("\\\"LaneId\\\": " + std::to_string(i) + ","), std::string::npos)
        << i;
  }
  EXPECT_EQ(RecordFiles(channel->Buffer().GetFolder()), 0u);
  EXPECT_EQ(channel->Buffer().Counters().delivered, 200);
}

TEST_F(Manager, RecordsOlderThanTheBufferLengthAreCountedAsDroppedAndTheRestDelivered) {
  const std::string log = root_.Path() + "/requests.jsonl";
  PushEndpoint endpoint(log);
  const int port = endpoint.Port();
  endpoint.Stop();
  DataPushChannelSettings s = Incidents(port);
  s.bufferLengthSec = 30;
  manager_.SetChannelSettings(1, s);
  manager_.StartChannels(root_.Path() + "/DataPush");
  DataPushChannel* channel = manager_.GetChannel(1);
  for (int i = 0; i < 10; ++i) {
    Capture(&manager_, i);
    clock_.AdvanceMs(10000);  // one record every 10 s for 100 s
  }
  endpoint.Restart();
  Capture(&manager_, 10);  // the store purges what is older than 30 s
  channel->SendRecords();
  const DataPushCounters counters = channel->Buffer().Counters();
  EXPECT_EQ(counters.captured, 11);
  EXPECT_EQ(counters.droppedByAge + counters.delivered, 11);
  EXPECT_EQ(counters.delivered, static_cast<int64_t>(endpoint.Requests().size()));
  EXPECT_EQ(counters.droppedByAge, 7);
  bool flags[3];
  manager_.GetBufferStatus(flags);
  EXPECT_TRUE(flags[0]);  // data loss was reported
}

TEST_F(Manager, TheFlashPurgeSkipsLockedBuffersAndAlwaysEnds) {
  DataPushChannelSettings locked = Incidents(9);
  locked.lock = true;
  manager_.SetChannelSettings(1, locked);
  DataPushChannelSettings unlocked = Incidents(9);
  unlocked.hostname = "127.0.0.2";
  manager_.SetChannelSettings(2, unlocked);
  int usage = 95;
  manager_.SetFlashUsage([&usage] { return usage; });
  manager_.StartChannels(root_.Path() + "/DataPush");
  usage = 50;
  for (int i = 0; i < 3; ++i) {
    Capture(&manager_, i);
    clock_.AdvanceMs(5);
  }
  DataPushChannel* first = manager_.GetChannel(1);
  DataPushChannel* second = manager_.GetChannel(2);
  ASSERT_EQ(first->Buffer().Count(), 3u);
  ASSERT_EQ(second->Buffer().Count(), 3u);
  usage = 95;  // stays above the limit whatever is removed
  manager_.CheckNandOccupancy();
  EXPECT_EQ(first->Buffer().Count(), 3u);
  EXPECT_EQ(second->Buffer().Count(), 0u);
  EXPECT_EQ(second->Buffer().Counters().droppedByPurge, 3);
  // While the flash is full the locked buffer refuses new records and reports the loss.
  Capture(&manager_, 9);
  EXPECT_EQ(first->Buffer().Count(), 3u);
  EXPECT_EQ(first->Buffer().Counters().refused, 1);
  bool flags[3];
  manager_.GetBufferStatus(flags);
  EXPECT_TRUE(flags[0]);
  usage = 50;
  manager_.CheckNandOccupancy();
  EXPECT_EQ(first->Buffer().Count(), 3u);
}

namespace {

// Seconds since 1970 of a UTC date-time.
int64_t Epoch(int y, int mo, int d, int h, int mi, int s) { return DateTimeFieldsToSeconds(y, mo, d, h, mi, s); }

}  // namespace

TEST_F(Manager, CertificateDaysFollowTheCurrentBundle) {
  const std::string fixtures = CURBWARDEN_FIXTURES "/certs";
  ASSERT_TRUE(MakeDirs(GetCACertsDir()));
  ASSERT_TRUE(MakeDirs(GetTempDir()));
  const std::string bundle = GetCABundlePath();
  ASSERT_TRUE(CopyFileContents(bundle.c_str(), (fixtures + "/long.pem").c_str()));
  std::string both = ReadFileText(fixtures + "/long.pem") + ReadFileText(fixtures + "/short.pem");
  // The short certificate ends 2029-09-07 17:55:55 UTC, the long one 2036-12-09 17:55:55 UTC.
  const int64_t shortEnd = Epoch(2029, 9, 7, 17, 55, 55);
  const int64_t longEnd = Epoch(2036, 12, 9, 17, 55, 55);
  CertificateExpiryMonitor& monitor = manager_.CertificateMonitor();
  struct Case {
    int64_t now;
    int days;
  };
  ASSERT_TRUE(ReplaceFileContents(bundle.c_str(), both.data(), both.size()));
  for (const Case& c : {Case{shortEnd - 100 * 86400, 100}, Case{shortEnd - 100 * 86400 + 1, 99},
                        Case{shortEnd - 1, 0}, Case{shortEnd + 1, -1}, Case{shortEnd + 86400, -1},
                        Case{shortEnd + 86401, -2}}) {
    clock_.SetRealtimeNs(c.now * 1000000000LL);
    ASSERT_TRUE(monitor.CheckCertificate());
    EXPECT_EQ(monitor.GetRemainingDays(), c.days) << c.now;
  }
  EXPECT_EQ(monitor.GetExpiryDate(), "2029/09/07");
  EXPECT_TRUE(monitor.IsCertAvailable());
  // A renewed bundle counts at the next poll, not a day later.
  clock_.SetRealtimeNs((longEnd - 200 * 86400) * 1000000000LL);
  ASSERT_TRUE(CopyFileContents(bundle.c_str(), (fixtures + "/long.pem").c_str()));
  struct utimbuf times = {1000, 1000};
  ASSERT_EQ(utime(bundle.c_str(), &times), 0);
  monitor.Poll();
  EXPECT_EQ(monitor.GetRemainingDays(), 200);
  EXPECT_EQ(monitor.GetExpiryDate(), "2036/12/09");
  // A missing bundle: not available, the days stay.
  std::remove(bundle.c_str());
  EXPECT_FALSE(monitor.CheckCertificate());
  EXPECT_FALSE(monitor.IsCertAvailable());
  EXPECT_EQ(monitor.GetRemainingDays(), 200);
}

TEST_F(Manager, ThePlatformCaFileIsRebuiltInNameOrderWhenTheFolderChanges) {
  const std::string platform = GetMgmtCADir();
  ASSERT_TRUE(MakeDirs(platform.c_str()));
  ASSERT_TRUE(MakeDirs(GetTempDir()));
  ASSERT_TRUE(ReplaceFileContents((platform + "/b.pem").c_str(), "B\n", 2));
  ASSERT_TRUE(ReplaceFileContents((platform + "/a.pem").c_str(), "A\n", 2));
  ASSERT_TRUE(MakeDirs((platform + "/sub").c_str()));
  struct utimbuf times = {2000, 2000};
  ASSERT_EQ(utime(platform.c_str(), &times), 0);
  CertificateExpiryMonitor& monitor = manager_.CertificateMonitor();
  ASSERT_TRUE(monitor.CheckFolder());
  EXPECT_EQ(ReadFileText(GetPlatformCACertPath()), "A\nB\n");
  EXPECT_EQ(ReadFileText(std::string(GetTempDir()) + "/lastcertupdatetime"), "2000");
  // Unchanged folder: nothing is rewritten.
  ASSERT_TRUE(ReplaceFileContents(GetPlatformCACertPath(), "old", 3));
  ASSERT_TRUE(monitor.CheckFolder());
  EXPECT_EQ(ReadFileText(GetPlatformCACertPath()), "old");
  ASSERT_TRUE(ReplaceFileContents((platform + "/c.pem").c_str(), "C\n", 2));
  times = {3000, 3000};
  ASSERT_EQ(utime(platform.c_str(), &times), 0);
  monitor.Poll();
  EXPECT_EQ(ReadFileText(GetPlatformCACertPath()), "A\nB\nC\n");
  EXPECT_EQ(ReadFileText(std::string(GetTempDir()) + "/lastcertupdatetime"), "3000");
}

TEST_F(Manager, InfoAndStatusAreCapturedEachPeriodWithTheDeviceFacts) {
  DataPushDeviceFacts facts;
  facts.liveCount = [] { return 2; };
  facts.failsafeMask = [] { return 0x004; };
  facts.product = [] { return std::string("Curbwarden"); };
  manager_.SetDeviceFacts(facts);
  DataPushChannelSettings info = Incidents(9);
  info.dataType = 1;
  info.periodSec = 60;
  DataPushChannelSettings status = Incidents(9);
  status.dataType = 2;
  status.periodSec = 60;
  status.hostname = "127.0.0.2";
  status.includeImage = true;
  manager_.SetChannelSettings(1, info);
  manager_.SetChannelSettings(2, status);
  manager_.StartChannels(root_.Path() + "/DataPush");
  // The camera name of the configuration, given in Base64 of its UTF-8 form.
  IXML_Node* config = CreateXMLNode("Config", nullptr);
  IXML_Node* global = CreateXMLNode("Global", nullptr);
  global->SetAttribute("CameraName", "BASE64=Q2Ftw6lyYQ==");  // "Caméra"
  config->AddChild(global);
  manager_.OnConfig(config);
  DeleteXMLNode(config);
  IXML_Node* state = CreateXMLNode("State", nullptr);
  state->SetAttribute("value", "Not running");
  manager_.OnState(state);
  DeleteXMLNode(state);

  DataPushChannel* infoChannel = manager_.GetChannel(1);
  DataPushChannel* statusChannel = manager_.GetChannel(2);
  // Two producers and two senders wait on the manual clock before it moves.
  ASSERT_TRUE(WaitFor([&] { return clock_.Waiters() >= 4; }));
  clock_.AdvanceMs(60000);
  ASSERT_TRUE(WaitFor([&] { return infoChannel->Buffer().Count() == 1 && statusChannel->Buffer().Count() == 1; }));
  ByteBuffer record;
  ASSERT_TRUE(infoChannel->Buffer().ReadOldest(&record, nullptr, nullptr));
  InfoFields i;
  ASSERT_TRUE(DecodeInfoRecord(record.DataAt(0), static_cast<size_t>(record.GetSize()), &i));
  EXPECT_EQ(i.cameraName, "Cam\xe9ra");
  EXPECT_EQ(i.product, "Curbwarden");
  EXPECT_EQ(i.deviceName, "0011AABBCCDD");
  ASSERT_TRUE(statusChannel->Buffer().ReadOldest(&record, nullptr, nullptr));
  StatusFields s;
  ASSERT_TRUE(DecodeStatusRecord(record.DataAt(0), static_cast<size_t>(record.GetSize()), &s));
  EXPECT_TRUE(s.cameraInactive);  // the analysis reported "Not running"
  EXPECT_TRUE(s.cameraInit);
  EXPECT_EQ(s.liveCount, 2);
  // The status record was stored, then the image asked for.
  ASSERT_TRUE(WaitFor([&] { return queue_.Size() == 1; }));
  manager_.StopChannels();
}

TEST_F(Manager, StartingRemovesFoldersOfEarlierSettingsOnlyWhenEnabled) {
  const std::string root = root_.Path() + "/DataPush";
  const std::string stale = root + "/Channel_VNCloud_incident_300_10.0.0.9";
  ASSERT_TRUE(MakeDirs(stale.c_str()));
  ASSERT_TRUE(ReplaceFileContents((stale + "/1700000000.000").c_str(), "x", 1));
  manager_.SetChannelSettings(1, Incidents(9));
  DataPushSettings settings = manager_.GetSettings();
  settings.enable = false;
  manager_.SetSettings(settings);
  manager_.StartChannels(root);
  EXPECT_FALSE(manager_.GetChannel(1)->IsRunning());
  struct stat status;
  EXPECT_EQ(stat(stale.c_str(), &status), 0);
  settings.enable = true;
  manager_.SetSettings(settings);
  manager_.StartChannels(root);
  EXPECT_TRUE(manager_.GetChannel(1)->IsRunning());
  EXPECT_NE(stat(stale.c_str(), &status), 0);
  EXPECT_EQ(stat(manager_.GetChannel(1)->Buffer().GetFolder().c_str(), &status), 0);
  // A restart is carried out only when one is pending.
  manager_.GetChannel(1)->Stop();
  manager_.Restart();
  EXPECT_FALSE(manager_.GetChannel(1)->IsRunning());
  manager_.MarkRestartPending();
  ASSERT_TRUE(MakeDirs(GetDataPushDir()));
  manager_.Restart();
  EXPECT_TRUE(manager_.GetChannel(1)->IsRunning());
  manager_.StopChannels();
}

TEST_F(Manager, TheBufferSizeIssueIsWorkedOutAgainAtEveryStart) {
  manager_.CreateAlarmSources(nullptr);
  DataPushChannelSettings s = Incidents(9);
  s.includeImage = true;
  s.bufferLengthSec = 65535;
  s.periodSec = 60;  // about 32 MB of records with images
  manager_.SetChannelSettings(1, s);
  manager_.StartChannels(root_.Path() + "/DataPush");
  bool flags[3];
  manager_.GetBufferStatus(flags);
  EXPECT_TRUE(flags[2]);
  manager_.StopChannels();
  s.includeImage = false;
  s.bufferLengthSec = 3600;
  manager_.SetChannelSettings(1, s);
  manager_.StartChannels(root_.Path() + "/DataPush");
  manager_.GetBufferStatus(flags);
  EXPECT_FALSE(flags[2]);
  manager_.StopChannels();
}
