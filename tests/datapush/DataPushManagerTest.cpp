// The data-push manager end to end: records captured while the endpoint is down arrive once each, oldest first;
// expired records are counted; the flash purge ends with locked buffers; the certificate monitor's days.
#include <gtest/gtest.h>
#include <mbedtls/x509_crt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DataPushTestSupport.h"
#include "PushEndpointSupport.h"
#include "TempRoot.h"
#include "core/IAlarmSource.h"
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

// Reads in binary so bytes compare exactly. A missing file gives an empty string, so a comparison
// with expected text fails instead of the read crashing.
std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Feeds one STOP_F incident to the manager. The lane number tells records apart later, while
// timestampStart is the same in all of them, so tests that need records of different ages move the
// manual clock between calls. The node belongs to this function and is deleted once OnIncident
// returns.
void Capture(DataPushMngr* manager, int lane) {
  IXML_Node* e = CreateXMLNode("Incident", nullptr);
  e->SetAttribute("type", "STOP_F");
  e->SetAttribute("Event", "begin");
  e->SetAttribute("LaneId", lane);
  e->SetAttribute("timestampStart", "20260312080100000");
  manager->OnIncident(e);
  DeleteXMLNode(e);
}

// Counts what lies on disk, independently of the buffer's own Count(). The "timestamps" file is
// left out because it sits beside the records without being one.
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

// Gives each test a manager with two channels, a queue that receives image requests, a temporary
// folder and a clock that moves only when told. Members are destroyed in reverse order, so the
// manager goes first, while the queue, the clock and the folder it works with still exist. Keep
// manager_ last.
class Manager : public ::testing::Test {
 protected:
  void SetUp() override { PrepareManager(&manager_, &queue_, 2); }

  DataPushChannelSettings Incidents(int port) { return IncidentChannel(port); }

  TempRoot root_;
  // 1773302400 s is 2026-03-12 08:00:00 UTC, one minute before the timestampStart that Capture()
  // writes. The clock counts in nanoseconds, hence the factor.
  ManualTimeSource clock_{1773302400LL * 1000000000LL};
  ScopedClock scoped_{&clock_};
  ImageProcessingCommandQueue queue_;
  DataPushMngr manager_;
};

}  // namespace

// The endpoint is started first just to obtain a port, then stopped, so the channel is configured
// with a port where nothing answers until Restart(). The settings are not touched again, so
// delivery depends on the endpoint coming back on that same port.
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
    // True for i = 49, 99, 149 and 199, so four sends fail with 50, 100, 150 and 200 records
    // waiting. A failed send has to leave its records in the buffer, which the count of 200 below
    // proves.
    if (i % 50 == 49) channel->SendRecords();  // an emission period while the endpoint is down
  }
  EXPECT_EQ(channel->Buffer().Count(), 200u);
  endpoint.Restart();
  // One call has to drain the whole backlog before it returns, since the count is read straight
  // afterwards with no waiting.
  channel->SendRecords();
  EXPECT_EQ(channel->Buffer().Count(), 0u);
  const std::vector<std::string> requests = endpoint.Requests();
  ASSERT_EQ(requests.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    // Request i must hold lane i, which checks order and single delivery together with the size
    // test above. Quotes appear escaped in the logged request, hence the backslashes in the search
    // text. The closing comma keeps lane 1 from matching lane 10 or 100.
    EXPECT_NE(requests[static_cast<size_t>(i)].find("\\\"LaneId\\\": " + std::to_string(i) + ","), std::string::npos)
        << i;
  }
  // Delivered records must also leave the disk, not just the buffer's count.
  EXPECT_EQ(RecordFiles(channel->Buffer().GetFolder()), 0u);
  EXPECT_EQ(channel->Buffer().Counters().delivered, 200);
}

// Records are taken at 0, 10, ... 90 s and an eleventh at 100 s, with a buffer length of 30 s. At
// 100 s those from 0 to 60 s are older than the limit, which makes 7. The one from 70 s is exactly
// 30 s old and stays, so 4 are left to deliver.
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
  // The books must balance: a captured record ends up either dropped by age or delivered, here 7 +
  // 4 = 11. The next check ties the delivered counter to what the endpoint really received.
  EXPECT_EQ(counters.droppedByAge + counters.delivered, 11);
  EXPECT_EQ(counters.delivered, static_cast<int64_t>(endpoint.Requests().size()));
  EXPECT_EQ(counters.droppedByAge, 7);
  // GetBufferStatus fills three flags. Index 0 is data loss, index 1 an empty channel and index 2
  // a buffer-size issue, as the tests in this file use them.
  bool flags[3];
  manager_.GetBufferStatus(flags);
  EXPECT_TRUE(flags[0]);  // data loss was reported
}

// Two channels get the same incidents, one with a locked buffer and one without. The purge may
// take records from the unlocked one alone, and has to stop once nothing removable is left, even
// though the reported usage does not fall.
TEST_F(Manager, TheFlashPurgeSkipsLockedBuffersAndAlwaysEnds) {
  DataPushChannelSettings locked = Incidents(9);
  locked.lock = true;
  manager_.SetChannelSettings(1, locked);
  DataPushChannelSettings unlocked = Incidents(9);
  // A buffer folder's name ends with the host name, so a different host gives the second channel a
  // folder of its own.
  unlocked.hostname = "127.0.0.2";
  manager_.SetChannelSettings(2, unlocked);
  int usage = 95;
  // The lambda holds a reference, so later assignments to usage change what the manager reads
  // without setting the function again.
  manager_.SetFlashUsage([&usage] { return usage; });
  manager_.StartChannels(root_.Path() + "/DataPush");
  // Usage must be back below the limit before the captures, because a locked buffer refuses
  // records while the flash is full, as the end of this test shows.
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
  // Returning from this call is itself part of the test: a loop that waited for the usage to drop
  // would hang here.
  manager_.CheckNandOccupancy();
  EXPECT_EQ(first->Buffer().Count(), 3u);
  EXPECT_EQ(second->Buffer().Count(), 0u);
  // Purged records go to their own counter, apart from those dropped by age.
  EXPECT_EQ(second->Buffer().Counters().droppedByPurge, 3);
  // While the flash is full the locked buffer refuses new records and reports the loss.
  Capture(&manager_, 9);
  EXPECT_EQ(first->Buffer().Count(), 3u);
  // The refused record leaves the three older ones in place, so a locked buffer keeps what it has
  // rather than trading old records for new.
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

// Puts certificates with known end dates into the bundle, sets the clock around those dates and
// compares the days. With several certificates in the bundle the earliest end date decides.
TEST_F(Manager, CertificateDaysFollowTheCurrentBundle) {
  const std::string fixtures = CURBWARDEN_FIXTURES "/certs";
  ASSERT_TRUE(MakeDirs(GetCACertsDir()));
  ASSERT_TRUE(MakeDirs(GetTempDir()));
  const std::string bundle = GetCABundlePath();
  ASSERT_TRUE(CopyFileContents(bundle.c_str(), (fixtures + "/long.pem").c_str()));
  // The long certificate comes first, so a monitor that looked at the first entry alone would
  // report the wrong end date.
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
  // Days are rounded down, also below zero. Exactly 100 days left gives 100, one second less gives
  // 99, and the last second gives 0. One second after the end gives -1, where plain integer
  // division would give 0; -1 holds up to 86400 s past the end, and 86401 s gives -2.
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
  // Sets the file's modification time to a value unlike the one the earlier writes left, so the
  // new bundle differs in time even if the writes fall within one second.
  struct utimbuf times = {1000, 1000};
  ASSERT_EQ(utime(bundle.c_str(), &times), 0);
  monitor.Poll();
  // The clock stands exactly 200 * 86400 s before the long certificate's end, so no rounding is
  // involved.
  EXPECT_EQ(monitor.GetRemainingDays(), 200);
  EXPECT_EQ(monitor.GetExpiryDate(), "2036/12/09");
  // A missing bundle: not available, the days stay.
  std::remove(bundle.c_str());
  EXPECT_FALSE(monitor.CheckCertificate());
  EXPECT_FALSE(monitor.IsCertAvailable());
  EXPECT_EQ(monitor.GetRemainingDays(), 200);
}

// Follows the copy of the platform's certificates through three states: first build, unchanged
// folder, and a file added. The folder's modification time is what tells them apart, so the test
// sets it by hand.
TEST_F(Manager, ThePlatformCaFileIsRebuiltInNameOrderWhenTheFolderChanges) {
  const std::string platform = GetMgmtCADir();
  ASSERT_TRUE(MakeDirs(platform.c_str()));
  ASSERT_TRUE(MakeDirs(GetTempDir()));
  // b.pem is written before a.pem so that order of creation and order of name differ; the result
  // must follow the name.
  ASSERT_TRUE(ReplaceFileContents((platform + "/b.pem").c_str(), "B\n", 2));
  ASSERT_TRUE(ReplaceFileContents((platform + "/a.pem").c_str(), "A\n", 2));
  // A subfolder among the files must neither join the copy nor make the rebuild fail.
  ASSERT_TRUE(MakeDirs((platform + "/sub").c_str()));
  struct utimbuf times = {2000, 2000};
  // Has to come after the files and the subfolder are made, since adding an entry to a folder
  // changes its modification time.
  ASSERT_EQ(utime(platform.c_str(), &times), 0);
  CertificateExpiryMonitor& monitor = manager_.CertificateMonitor();
  ASSERT_TRUE(monitor.CheckFolder());
  EXPECT_EQ(ReadFileText(GetPlatformCACertPath()), "A\nB\n");
  // The stamp file holds the folder's modification time as decimal seconds, so it must equal the
  // 2000 set above rather than the time of the rebuild.
  EXPECT_EQ(ReadFileText(std::string(GetTempDir()) + "/lastcertupdatetime"), "2000");
  // Unchanged folder: nothing is rewritten.
  ASSERT_TRUE(ReplaceFileContents(GetPlatformCACertPath(), "old", 3));
  // The text "old" is a marker: it survives if CheckFolder leaves the copy alone, and a rebuild
  // would replace it. The call still reports success when there is nothing to do.
  ASSERT_TRUE(monitor.CheckFolder());
  EXPECT_EQ(ReadFileText(GetPlatformCACertPath()), "old");
  ASSERT_TRUE(ReplaceFileContents((platform + "/c.pem").c_str(), "C\n", 2));
  times = {3000, 3000};
  ASSERT_EQ(utime(platform.c_str(), &times), 0);
  // Poll covers the folder as well as the bundle, so an added file is picked up without a direct
  // call to CheckFolder.
  monitor.Poll();
  EXPECT_EQ(ReadFileText(GetPlatformCACertPath()), "A\nB\nC\n");
  EXPECT_EQ(ReadFileText(std::string(GetTempDir()) + "/lastcertupdatetime"), "3000");
}

// The platform's certificate folder may hold anything: only its regular files of a certificate's size join the
// copy; a FIFO, a device, one of this process's pipes, a link out of the folder and a file past the bound are left
// out, and the rebuild never waits in an open.
TEST_F(Manager, ThePlatformCaFileTakesOnlyRegularFilesOfTheFolder) {
  const std::string platform = GetMgmtCADir();
  ASSERT_TRUE(MakeDirs(platform.c_str()));
  ASSERT_TRUE(MakeDirs(GetTempDir()));
  // A regular file beside the folder, so the link to it below can be turned down only for where it
  // leads, not for its kind.
  const std::string outside = platform + "/../outside.pem";
  ASSERT_TRUE(ReplaceFileContents(outside.c_str(), "OUT\n", 4));
  int ends[2];
  // Both ends stay open until the check is over. With the write end open, a read from the pipe
  // would wait for data instead of seeing its end.
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_TRUE(ReplaceFileContents((platform + "/a.pem").c_str(), "A\n", 2));
  // Nobody opens this FIFO for writing, so an ordinary blocking open for reading would hang the
  // rebuild.
  ASSERT_EQ(mkfifo((platform + "/b.pem").c_str(), 0600), 0);
  // /dev/zero has no end, so a copy that followed this link without checking the file's kind would
  // go on reading.
  ASSERT_EQ(symlink("/dev/zero", (platform + "/c.pem").c_str()), 0);
  ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(ends[0])).c_str(), (platform + "/d.pem").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (platform + "/e.pem").c_str()), 0);
  // A relative link that stays inside the folder and ends at a regular file does count, which is
  // why a.pem's text is expected twice.
  ASSERT_EQ(symlink("a.pem", (platform + "/f.pem").c_str()), 0);
  // 1048577 bytes, one more than 1 MiB, to land just past the size bound.
  const std::string big(1024 * 1024 + 1, 'x');
  ASSERT_TRUE(ReplaceFileContents((platform + "/g.pem").c_str(), big.data(), big.size()));
  struct utimbuf times = {4000, 4000};
  ASSERT_EQ(utime(platform.c_str(), &times), 0);
  // Entries that are left out do not make the rebuild fail: it still returns true and writes the
  // rest.
  ASSERT_TRUE(manager_.CertificateMonitor().CheckFolder());
  EXPECT_EQ(ReadFileText(GetPlatformCACertPath()), "A\nA\n");  // a.pem, and f.pem beside it
  close(ends[0]);
  close(ends[1]);
}

// An info channel and a status channel run on real threads against the manual clock. Facts,
// configuration and state are all in place before the clock moves, because the producers read them
// when the period ends.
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
  // Exactly one period of 60 s, so each channel gets one record. The producers run on their own
  // threads, hence the wait for the counts that follows.
  clock_.AdvanceMs(60000);
  ASSERT_TRUE(WaitFor([&] { return infoChannel->Buffer().Count() == 1 && statusChannel->Buffer().Count() == 1; }));
  ByteBuffer record;
  ASSERT_TRUE(infoChannel->Buffer().ReadOldest(&record, nullptr, nullptr));
  InfoFields i;
  ASSERT_TRUE(DecodeInfoRecord(record.DataAt(0), static_cast<size_t>(record.GetSize()), &i));
  // The configuration gives the é as the two UTF-8 bytes C3 A9; the record holds it as the single
  // byte E9.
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

// Starts twice on the same root, first disabled and then enabled, with a leftover folder whose
// host no channel uses. The clean-up and the start of the channels both depend on the enable
// setting.
TEST_F(Manager, StartingRemovesFoldersOfEarlierSettingsOnlyWhenEnabled) {
  const std::string root = root_.Path() + "/DataPush";
  const std::string stale = root + "/Channel_VNCloud_incident_300_10.0.0.9";
  ASSERT_TRUE(MakeDirs(stale.c_str()));
  // The leftover folder holds a file, so removing it takes more than deleting an empty folder.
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
  // Restart() is given no folder, unlike StartChannels(root), so the standard data-push folder has
  // to exist before it runs.
  ASSERT_TRUE(MakeDirs(GetDataPushDir()));
  manager_.Restart();
  EXPECT_TRUE(manager_.GetChannel(1)->IsRunning());
  manager_.StopChannels();
}

// The first settings keep 65535 s at one record per 60 s, about 1092 records with images, and
// raise the flag. The second keep 3600 s, or 60 records, without images, and must clear it: a flag
// that stayed set from the first start would fail here.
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

namespace {

// Keeps the code and the name of what it hears, in order of arrival. Names are copied into strings
// because the test deletes its node before it looks at them. A null message is noted as an empty
// name.
class Recorder : public IDatapushOEMEventListener {
 public:
  int OnEvent(int code, IXML_Node* message) override {
    codes.push_back(code);
    names.push_back(message != nullptr ? message->GetNameRef() : "");
    return 0;
  }
  std::vector<int> codes;
  std::vector<std::string> names;
};

}  // namespace

TEST_F(Manager, AnAddedChannelStartsInTheDataPushFolderAndListenersHearWhatIsHandedOut) {
  std::unique_ptr<DataPushChannel> added(new DataPushChannel(&manager_));
  added->SetSettings(Incidents(9));
  // Ownership passes to the manager, so the test reaches the channel through GetChannel(3) from
  // here on; numbers start at 1. The null that follows is ignored and leaves the count at 3.
  manager_.AddChannel(std::move(added));
  manager_.AddChannel(nullptr);
  ASSERT_EQ(manager_.GetChannelCount(), 3);
  DataPushChannel* channel = manager_.GetChannel(3);
  ASSERT_TRUE(MakeDirs(GetDataPushDir()));
  manager_.StartChannelsInDataPushDir();
  ASSERT_TRUE(channel->IsRunning());
  const std::string folder = channel->Buffer().GetFolder();
  EXPECT_EQ(folder, std::string(GetDataPushDir()) + "/Channel_VNCloud_incident_300_127.0.0.1");
  // Channels 1 and 2 have no settings: empty, with no folder, which no path names.
  struct Case {
    std::string path;
    bool has;
  };
  // The path has to match in full: a trailing slash or one character less is no match. The empty
  // path is tried because channels without settings have an empty folder name, which must not
  // count as a match.
  for (const Case& c : {Case{folder, true}, Case{folder + "/", false}, Case{folder.substr(0, folder.size() - 1), false},
                        Case{"", false}}) {
    EXPECT_EQ(manager_.HasChannelFolder(c.path), c.has) << c.path;
  }

  Recorder recorder;
  manager_.AddListener(&recorder);
  IXML_Node* state = CreateXMLNode("State2", nullptr);
  manager_.NotifyListeners(kPushState2, state);
  // 42 stands for a code the manager attaches no meaning to here; it must reach listeners
  // unchanged.
  manager_.NotifyListeners(42, state);
  DeleteXMLNode(state);
  Capture(&manager_, 3);
  EXPECT_EQ(recorder.codes, (std::vector<int>{kPushState2, 42, kPushIncident}));
  EXPECT_EQ(recorder.names, (std::vector<std::string>{"State2", "State2", "Incident"}));
  EXPECT_EQ(channel->Buffer().Count(), 1u);
  // Without listeners nothing is captured or heard any more, the channel still runs.
  manager_.ClearListeners();
  Capture(&manager_, 3);
  EXPECT_EQ(recorder.codes.size(), 3u);
  EXPECT_EQ(channel->Buffer().Count(), 1u);
  EXPECT_TRUE(channel->IsRunning());
  manager_.StopChannels();
}

TEST_F(Manager, ChannelFlagsSetByHandShowInTheBufferStatus) {
  manager_.CreateAlarmSources(nullptr);
  DataPushChannel* channel = manager_.GetChannel(1);
  bool flags[3];
  // Returns false when the flag is first set and true when it is cleared below, which fits the
  // flag's earlier value.
  EXPECT_FALSE(channel->SetEmptyChannel(true));
  manager_.GetBufferStatus(flags);
  EXPECT_TRUE(flags[1]);
  EXPECT_TRUE(channel->SetEmptyChannel(false));
  manager_.GetBufferStatus(flags);
  EXPECT_FALSE(flags[1]);
  // The channel's own buffer-size flag only republishes the manager's state, which starts work out.
  channel->SetBufferSizeIssue(true);
  EXPECT_TRUE(channel->HasBufferSizeIssue());
  manager_.GetBufferStatus(flags);
  EXPECT_FALSE(flags[2]);
  channel->SetBufferSizeIssue(false);
  EXPECT_FALSE(channel->HasBufferSizeIssue());
}

// Covers the daily timer first, then the end date and the days set directly, and last the alarm
// that follows the days.
TEST_F(Manager, TheDailyCheckWaitsADayAndTheEndDateAndDaysCanBeSetByHand) {
  const std::string fixtures = CURBWARDEN_FIXTURES "/certs";
  ASSERT_TRUE(MakeDirs(GetCACertsDir()));
  ASSERT_TRUE(MakeDirs(GetTempDir()));
  const std::string bundle = GetCABundlePath();
  const int64_t shortEnd = Epoch(2029, 9, 7, 17, 55, 55);
  const int64_t longEnd = Epoch(2036, 12, 9, 17, 55, 55);
  ASSERT_TRUE(CopyFileContents(bundle.c_str(), (fixtures + "/long.pem").c_str()));
  clock_.SetRealtimeNs((longEnd - 200 * 86400) * 1000000000LL);
  CertificateExpiryMonitor& monitor = manager_.CertificateMonitor();
  // Start checks the bundle at once, so the 200 days are there without waiting for the first day.
  monitor.Start();
  ASSERT_EQ(monitor.GetRemainingDays(), 200);
  // A renewed bundle waits for the day to pass, the second after a day checks it.
  ASSERT_TRUE(CopyFileContents(bundle.c_str(), (fixtures + "/short.pem").c_str()));
  // Moves the wall clock alone, back by about seven years, to 101 days before the short
  // certificate ends. The day that then passes brings it to 100. The jump must not disturb the
  // daily wait, which runs on elapsed time.
  clock_.JumpRealtime((shortEnd - 100 * 86400 - 86400) * 1000000000LL - clock_.RealtimeNs());
  clock_.Advance(86400LL * 1000000000LL);
  // Exactly 86400 s have passed, which is not yet more than a day, so the old figure stays. One
  // more millisecond releases the check; it does not cost a day, since the result is still 100.
  monitor.CheckDaily();
  EXPECT_EQ(monitor.GetRemainingDays(), 200);
  clock_.AdvanceMs(1);
  monitor.CheckDaily();
  EXPECT_EQ(monitor.GetRemainingDays(), 100);
  monitor.CheckDaily();
  EXPECT_EQ(monitor.GetRemainingDays(), 100);

  mbedtls_x509_crt certificate;
  mbedtls_x509_crt_init(&certificate);
  ASSERT_EQ(mbedtls_x509_crt_parse_file(&certificate, (fixtures + "/long.pem").c_str()), 0);
  monitor.SetEndDate(&certificate);
  // Freed before the date is read, so the monitor has to hold the date itself and not a pointer
  // into the certificate.
  mbedtls_x509_crt_free(&certificate);
  EXPECT_EQ(monitor.GetExpiryDate(), "2036/12/09");
  // Null is accepted and leaves the earlier date standing.
  monitor.SetEndDate(nullptr);
  EXPECT_EQ(monitor.GetExpiryDate(), "2036/12/09");

  IAlarmSource alarm(nullptr, "SSL certificate remaining days");
  alarm.AddIntRule(2, 5, 0);
  alarm.AddIntRule(1, 3, 180);
  monitor.SetAlarmSource(&alarm);
  struct Case {
    int days;
    int state;
  };
  // The rules give state 1 below 180 days and state 2 at 0 and below. 180 itself is still 0, and 0
  // and -3 meet both rules and get 2. The last case shows that the state falls back to 0 when the
  // days rise again.
  for (const Case& c : {Case{180, 0}, Case{179, 1}, Case{1, 1}, Case{0, 2}, Case{-3, 2}, Case{200, 0}}) {
    monitor.SetRemainingDays(c.days);
    EXPECT_EQ(monitor.GetRemainingDays(), c.days);
    EXPECT_EQ(alarm.GetState(), c.state) << c.days;
  }
  // The alarm is a local and ends before the fixture's manager, so the monitor must let go of it
  // first.
  monitor.SetAlarmSource(nullptr);
}

// Acts out a restart: a new monitor knows just what the stamp file says, and compares that with
// the folder's time of 4242 to decide on a rebuild.
TEST_F(Manager, TheStoredUpdateTimeSparesARebuildOfAnUnchangedFolder) {
  const std::string platform = GetMgmtCADir();
  ASSERT_TRUE(MakeDirs(platform.c_str()));
  ASSERT_TRUE(MakeDirs(GetTempDir()));
  ASSERT_TRUE(MakeDirs(GetCACertsDir()));
  ASSERT_TRUE(ReplaceFileContents((platform + "/a.pem").c_str(), "A\n", 2));
  struct utimbuf times = {4242, 4242};
  ASSERT_EQ(utime(platform.c_str(), &times), 0);
  const std::string stamp = std::string(GetTempDir()) + "/lastcertupdatetime";
  ASSERT_TRUE(manager_.CertificateMonitor().WriteLastUpdateTime(4242));
  EXPECT_EQ(ReadFileText(stamp), "4242");
  struct Case {
    const char* stored;  // null: no file
    bool rebuilt;
  };
  // A trailing newline is tolerated. Another number, unreadable text and a missing file all lead
  // to a rebuild, so a damaged stamp costs some work but does not leave an outdated copy.
  for (const Case& c : {Case{"4242", false}, Case{"4242\n", false}, Case{"4241", true}, Case{"junk", true},
                        Case{nullptr, true}}) {
    // The previous case may have written a new stamp, so it is removed first; the null case relies
    // on that.
    std::remove(stamp.c_str());
    if (c.stored != nullptr) {
      ASSERT_TRUE(ReplaceFileContents(stamp.c_str(), c.stored, std::strlen(c.stored)));
    }
    ASSERT_TRUE(ReplaceFileContents(GetPlatformCACertPath(), "old", 3));
    // A fresh object per case, so no time remembered from the case before can decide the outcome.
    // ReadLastUpdateTime must run before CheckFolder to have an effect.
    CertificateExpiryMonitor monitor;
    monitor.ReadLastUpdateTime();
    ASSERT_TRUE(monitor.CheckFolder());
    EXPECT_EQ(ReadFileText(GetPlatformCACertPath()), c.rebuilt ? "A\n" : "old") << (c.stored ? c.stored : "none");
  }
}

// Values from 0 to 8 are taken; 9 and -1 are refused and leave the former count, here 3, in place.
// The number is just a setting until CreateChannels() runs, which then makes as many channels as
// the last accepted value, 2.
TEST(DataPushChannelCount, TheCountTakesOnlyZeroToEightAndMakesThatManyChannels) {
  DataPushMngr manager;
  struct Case {
    int n;
    bool taken;
    int count;  // nbOfChannel afterwards
  };
  for (const Case& c : {Case{3, true, 3}, Case{9, false, 3}, Case{-1, false, 3}, Case{0, true, 0}, Case{8, true, 8},
                        Case{2, true, 2}}) {
    EXPECT_EQ(manager.SetNbOfChannel(c.n), c.taken) << c.n;
    EXPECT_EQ(manager.GetSettings().nbOfChannel, c.count) << c.n;
  }
  manager.CreateChannels();
  EXPECT_EQ(manager.GetChannelCount(), 2);
}
