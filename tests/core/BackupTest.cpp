#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include <string>
#include <vector>

#include "BackupFakes.h"
#include "ConfigFixture.h"
#include "CrashHarness.h"
#include "FileCallsProbe.h"
#include "LogSettle.h"
#include "TarBuilder.h"
#include "WaitFor.h"
#include "core/BackupManager.h"
#include "core/BackupService.h"
#include "core/ConfigBackup.h"
#include "core/IncidentManager.h"
#include "core/MaskAndTuningBackup.h"
#include "core/TarArchive.h"
#include "foundation/ChildProcess.h"
#include "foundation/SystemDateTime.h"

namespace {

using backup_test::Client;
using backup_test::FakeDevice;
using backup_test::kDevice;

// Records whether the analysis ran when a restore planned its files (before it replaces any), then lets the
// device's and the configuration's operations take them.
class ReplacementWatch : public OnBackUpRestoreOperation {
 public:
  explicit ReplacementWatch(FakeDevice& device) : device_(device) {}
  bool RestoreFile(BackupData* backup, const std::string&, const BackupFile&, RestorePlan*) override {
    if (backup != last_) device_.calls.push_back(device_.running ? "replace under a running analysis" : "replace");
    last_ = backup;
    return false;
  }
  std::vector<std::string> DestinationFolders() const override { return {}; }

 private:
  FakeDevice& device_;
  BackupData* last_ = nullptr;
};

class BackupTest : public ConfigFixture {
 protected:
  void SetUp() override {
    ConfigFixture::SetUp();
    config_.ReloadAll();
    config_.SaveAll();
    masks_ = GetLocalDataDir();
    MakeDirs(masks_.c_str());
    Write(masks_ + "/masque.xml", "<Config mask=\"1\" />");
    Write(masks_ + "/" + kDevice + "_IP_tune.xml", "<Tuning />");
    Write(masks_ + "/OTHERDEVICE_IP_tune.xml", "<Tuning other=\"1\" />");
    Write(std::string(GetBinDir()) + "/thumbnail.jpg", "jpeg");
    root_path_ = std::string(GetPackageDir()) + "/Workdir/BackUp";
    StartAgain();
  }

  // A new manager on the same store, as the program started again makes it (the first at set-up).
  void StartAgain() {
    manager_.reset();
    manager_ = std::make_unique<BackupManager>(root_path_, "ORBITANE", kDevice, "KWX", "1.0.1-1");
    manager_->AddSource(&configSource_);
    manager_->AddSource(&maskSource_);
    manager_->AddCallback(&callback_);
    manager_->AddRestoreOperation(&maskRestore_);
    manager_->AddRestoreOperation(&configRestore_);
  }

  // Creates a manual backup on this thread; the archive name.
  std::string Create() {
    CreateBackUpRequest request;
    request.type = kBackupManual;
    request.description = "test";
    request.Execute(manager_.get());
    std::vector<std::string> names = manager_->ListBackUps(kBackupManual);
    return names.empty() ? std::string() : names.back();
  }
  BackUpOperationState Restore(const std::string& archive, const std::string& files = "",
                               const std::string& folder = "Manual") {
    BackUpOperationState state;
    state.operation = kBackupOpRestore;
    auto backup = manager_->OpenBackUp(archive, false, false, false, folder, &state);
    if (backup && state.result != kBackupError &&
        backup->RestoreFiles(files, "", "", manager_->GetRestoreOperations(), &state) >= 0)
      state.result = kBackupCompleted;
    else
      state.result = kBackupError;
    return state;
  }
  std::string Manual(const std::string& name) const { return root_path_ + "/Manual/" + name; }
  // A new manager whose restores first tell watch_ whether the analysis runs.
  void WatchReplacements() {
    manager_ = std::make_unique<BackupManager>(root_path_, "ORBITANE", kDevice, "KWX", "1.0.1-1");
    manager_->AddSource(&configSource_);
    manager_->AddSource(&maskSource_);
    manager_->AddCallback(&callback_);
    manager_->AddRestoreOperation(&watch_);
    manager_->AddRestoreOperation(&maskRestore_);
    manager_->AddRestoreOperation(&configRestore_);
  }
  // Whether a manual backup with that description is in place.
  bool Made(const std::string& description) {
    for (const std::string& name : manager_->ListBackUps(kBackupManual)) {
      BackupIdentification id;
      if (ReadBackupIdentification(&id, Manual(name + ".xml")) && id.Find("DescriptionBase64") &&
          id.Find("DescriptionBase64")->GetStringValue() == description)
        return true;
    }
    return false;
  }

  ConfigManager config_;
  std::string masks_;
  std::string root_path_;
  FakeDevice device_;
  BackUpSourceConfig configSource_{config_};
  BackUpSourceMaskAndTuning maskSource_{device_};
  OnBackUpRestoreMaskAndTuning maskRestore_{device_};
  OnBackUpRestoreConfigOperation configRestore_{config_};
  BackupManagerOperationCallBack callback_{device_};
  ReplacementWatch watch_{device_};
  std::unique_ptr<BackupManager> manager_;
};

}  // namespace

// A backup of an analysis a client stopped asks for no image of it (which would come only after a wait of 10 s)
// and keeps the thumbnail there is; the analysis is left to the handshake, which keeps it stopped.
TEST_F(BackupTest, ACreateOfAStoppedAnalysisAsksNoImage) {
  device_.stoppedByClient = true;
  Create();
  EXPECT_EQ(device_.calls, (std::vector<std::string>{"stop", "BackUpNotification Create OK 9", "start"}));
}

TEST_F(BackupTest, RoundTripRestoresWhatTheDeviceChooses) {
  const std::string archive = Create();
  ASSERT_EQ(archive, "BACKUP_ORBITANE_KWX_1.0.1-1_Manual_20231114_221320.tar.gz");
  EXPECT_TRUE(FileExists(Manual(archive + ".xml").c_str()));
  EXPECT_FALSE(FileExists(Manual("BACKUP_ORBITANE_KWX_1.0.1-1_Manual_20231114_221320").c_str()));
  EXPECT_EQ(device_.calls, (std::vector<std::string>{"image", "stop", "BackUpNotification Create OK 9", "start"}));
  std::vector<TarMember> members;
  ASSERT_TRUE(TarList(Manual(archive), &members));
  std::string listing;
  for (const TarMember& m : members) listing += m.name + "\n";
  EXPECT_NE(listing.find("/Tuning/tune.xml\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("OTHERDEVICE"), std::string::npos);
  EXPECT_NE(listing.find("/Config/failsafe.xml\n"), std::string::npos);

  const std::string failsafe = Read(ModulePath("failsafe"));
  Write(ModulePath("failsafe"), "changed");
  device_.calls.clear();
  BackUpOperationState state = Restore(archive);
  ASSERT_EQ(state.result, kBackupCompleted) << state.message;
  EXPECT_EQ(Read(ModulePath("failsafe")), failsafe);
  EXPECT_EQ(Read(masks_ + "/masque.restore.xml"), "<Config mask=\"1\" />");
  EXPECT_EQ(Read(masks_ + "/" + kDevice + "_IP_tune.xml"), "<Tuning />");
  manager_->NotifyCallbacks(nullptr, state);
  EXPECT_EQ(device_.calls.back(), "end BackUpOperationState Completed");
}

TEST_F(BackupTest, TamperedFileFailsItsDigestAndRestoresNothing) {
  const std::string archive = Create();
  const std::string base = archive.substr(0, archive.size() - 7);
  const std::string scratch = root_.Path() + "/scratch";
  MakeDirs(scratch.c_str());
  ASSERT_TRUE(TarExtract(Manual(archive), scratch));
  Write(scratch + "/" + base + "/Config/log.xml", "tampered");
  ASSERT_TRUE(TarCreate(Manual(archive), scratch, base));
  Write(ModulePath("failsafe"), "current");
  BackUpOperationState state = Restore(archive);
  EXPECT_EQ(state.result, kBackupError);
  EXPECT_EQ(state.message, "MD5 error on file " + std::string(GetConfigDir()) + "/log.xml");
  EXPECT_EQ(Read(ModulePath("failsafe")), "current");
  device_.calls.clear();
  // Started again when the service says nothing else waits.
  state.startAnalysis = true;
  manager_->NotifyCallbacks(nullptr, state);
  EXPECT_EQ(device_.calls, (std::vector<std::string>{"BackUpNotification Restore ERROR 9", "start"}));
}

// An archive that expands past the ceiling, or past the free space the flash keeps, is refused while it is
// read: nothing of it stays and no current file changes. Within both it restores.
TEST_F(BackupTest, AnArchiveThatExpandsPastItsBoundIsRefusedAndLeavesNothing) {
  const std::string archive = Create();
  const std::string base = archive.substr(0, archive.size() - 7);
  const std::string scratch = root_.Path() + "/scratch";
  MakeDirs(scratch.c_str());
  ASSERT_TRUE(TarExtract(Manual(archive), scratch));
  // Two MiB of zeros: a few kilobytes once packed.
  Write(scratch + "/" + base + "/Config/zeros.xml", std::string(2u << 20, '\0'));
  ASSERT_TRUE(TarCreate(Manual(archive), scratch, base));
  struct Case {
    const char* what;
    uint64_t ceiling;
    uint64_t keepFree;
    bool restores;
  };
  const Case cases[] = {{"past the ceiling", 1u << 20, 0, false},
                        {"past the free space", 64u << 20, ~0ull >> 2, false},
                        {"within both", 8u << 20, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackupExpansionLimits limits;
    limits.ceilingBytes = c.ceiling;
    limits.keepFreeBytes = c.keepFree;
    manager_->SetExpansionLimits(limits);
    Write(ModulePath("failsafe"), "current");
    BackUpOperationState state = Restore(archive);
    EXPECT_EQ(state.result, c.restores ? kBackupCompleted : kBackupError) << state.message;
    if (!c.restores) {
      EXPECT_EQ(state.message.find("Archive expands beyond"), 0u) << state.message;
      EXPECT_EQ(Read(ModulePath("failsafe")), "current");
    } else {
      EXPECT_NE(Read(ModulePath("failsafe")), "current");
    }
    EXPECT_FALSE(FileExists(Manual(base).c_str()));
  }
}

// A manifest copy is made only from a manifest within its bound.
TEST_F(BackupTest, AManifestCopyComesOnlyFromASmallManifest) {
  const std::string archive = Create();
  for (uint64_t bound : {uint64_t{16}, uint64_t{1} << 20}) {
    SCOPED_TRACE(bound);
    DeleteFile(Manual(archive + ".xml").c_str());
    BackupExpansionLimits limits;
    limits.manifestBytes = bound;
    manager_->SetExpansionLimits(limits);
    manager_->ExtractManifestCopies(kBackupManual);
    EXPECT_EQ(FileExists(Manual(archive + ".xml").c_str()), bound > 16);
  }
}

TEST_F(BackupTest, ARestoreThatCannotWriteOneFileChangesNothing) {
  const std::string archive = Create();
  for (const char* module : {"failsafe", "image", "watchdog", "log"}) Write(ModulePath(module), std::string("now ") + module);
  // The third configuration file cannot get its temporary.
  ASSERT_EQ(mkdir((ModulePath("watchdog") + ".restoring").c_str(), 0755), 0);
  BackUpOperationState state = Restore(archive);
  EXPECT_EQ(state.result, kBackupError);
  EXPECT_EQ(state.message, "Cannot write " + ModulePath("watchdog"));
  for (const char* module : {"failsafe", "image", "watchdog", "log"})
    EXPECT_EQ(Read(ModulePath(module)), std::string("now ") + module);
  EXPECT_FALSE(FileExists((ModulePath("failsafe") + ".restoring").c_str()));
  EXPECT_FALSE(FileExists((masks_ + "/masque.restore.xml").c_str()));
}

TEST_F(BackupTest, RestoreSelectionAndPresetMasks) {
  device_.presets = true;
  Write(masks_ + "/masque3.xml", "<Config preset=\"3\" />");
  Write(masks_ + "/masque3.image.jpg", "jpg3");
  const std::string archive = Create();
  struct {
    const char* files;
    std::vector<std::string> written;
    std::vector<std::string> absent;
  } cases[] = {
      {"masque3.xml;missing.xml;log.xml", {"masque3.restore.xml"}, {"masque0.restore.xml"}},
      // Preset 0 has no mask and is not the current preset: the backup holds none, so the list ends at once.
      {"masque0.xml", {}, {"masque0.restore.xml", "masque3.restore.xml"}},
  };
  for (const auto& c : cases) {
    for (const char* name : {"masque0.restore.xml", "masque3.restore.xml"}) DeleteFile((masks_ + "/" + name).c_str());
    Write(ModulePath("log"), "current");
    BackUpOperationState state = Restore(archive, c.files);
    EXPECT_EQ(state.result, kBackupCompleted) << state.message;
    for (const std::string& name : c.written) EXPECT_TRUE(FileExists((masks_ + "/" + name).c_str())) << name;
    for (const std::string& name : c.absent) EXPECT_FALSE(FileExists((masks_ + "/" + name).c_str())) << name;
    EXPECT_EQ(Read(ModulePath("log")), "current");
  }
  Restore(archive, "masque3.xml;masque3.image.jpg");
  EXPECT_EQ(Read(masks_ + "/masque3.restore.xml"), "<Config preset=\"3\" />");
}

TEST_F(BackupTest, CompatibilityChecks) {
  struct {
    const char* hardware;
    const char* product;
    const char* version;
    bool withDevice;
    bool forceH, forceP, forceV;
    std::string message;
  } cases[] = {
      {"ORBITANE", "KWX", "1.0.1-1", true, false, false, false, ""},
      {"OTHER", "KWX", "1.0.1-1", true, false, false, false,
       "Backup hardware OTHER incompatible with device hardware ORBITANE"},
      {"OTHER", "KWX", "1.0.1-1", true, true, false, false, ""},
      {"ORBITANE", "XYZ", "1.0.1-1", true, false, false, false,
       "Backup product XYZ incompatible with device product KWX"},
      {"ORBITANE", "KWX", "2.0", true, false, false, false, "Backup version 2.0 incompatible with device version 1.0.1-1"},
      {"ORBITANE", "KWX", "2.0", true, false, false, true, ""},
      {"ORBITANE", "KWX", "1.0.1-1", false, true, true, true, "Unable to get DeviceId property from backup XML"},
  };
  for (const auto& c : cases) {
    BackupData backup(root_path_, "BACKUP_x.tar.gz", "Manual");
    BackupIdentification& id = backup.GetIdentification();
    id.AddString("Hardware", c.hardware);
    id.AddString("Product", c.product);
    id.AddString("Version", c.version);
    if (c.withDevice) id.AddString("DeviceId", "SOMEONE");
    BackUpOperationState state;
    EXPECT_EQ(manager_->CheckCompatibility(&backup, c.forceH, c.forceP, c.forceV, &state), c.message.empty());
    EXPECT_EQ(state.message, c.message);
  }
}

TEST_F(BackupTest, PruningKeepsTheNewest) {
  auto make = [&](const char* folder, int k) {
    const std::string name = "BACKUP_T_" + std::to_string(k) + ".tar.gz";
    const std::string path = root_path_ + "/" + folder + "/" + name;
    Write(path, "x");
    Write(path + ".xml", "x");
    struct timespec times[2] = {{1700000000 + k, 0}, {1700000000 + k, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  };
  for (int k = 0; k < 3; ++k) make("Auto", k);
  for (int k = 0; k < 11; ++k) make("Manual", k);
  Write(root_path_ + "/Auto/backup.tar.gz", "not ours");
  manager_->PruneAutoBackUps();
  manager_->PruneManualBackUps();
  EXPECT_EQ(manager_->ListBackUps(kBackupAuto), std::vector<std::string>{"BACKUP_T_2.tar.gz"});
  EXPECT_FALSE(FileExists((root_path_ + "/Auto/BACKUP_T_0.tar.gz.xml").c_str()));
  EXPECT_TRUE(FileExists((root_path_ + "/Auto/backup.tar.gz").c_str()));
  EXPECT_EQ(manager_->ListBackUps(kBackupManual).size(), 10u);
  EXPECT_FALSE(FileExists((root_path_ + "/Manual/BACKUP_T_0.tar.gz").c_str()));
  EXPECT_EQ(std::count(device_.calls.begin(), device_.calls.end(), "BackUpNotification Delete OK 9"), 3);
}

TEST_F(BackupTest, HostileNamesAndArchivesAreRefused) {
  const std::string longName = "BACKUP" + std::string(kMaxArchiveNameLength - 12, 'x') + ".tar.gz";
  struct {
    const char* archive;
    const char* folder;
    const char* files;
  } requests[] = {{"../x", "Manual", ""},          {"a;b", "Manual", ""},
                  {"..", "Manual", ""},            {"", "Manual", ""},
                  {"BACKUP_a.tar.gz", "../..", ""}, {"BACKUP_a.tar.gz", "Manual", "../../etc/passwd"},
                  {"BACKUP_/x.tar.gz", "Manual", ""},
                  {"/etc/passwd", "Manual", ""},
                  {"BACKUP_a.tar.gz", "/proc/self/fd", ""},
                  {"BACKUP_a.tar.gz", "Manual", "/dev/zero"},
                  {"BACKUP_a.tar.gz", "Manual/../../..", ""},
                  {longName.c_str(), "Manual", ""}};
  for (const auto& r : requests) {
    device_.calls.clear();
    EXPECT_EQ(
        manager_->RequestRestoreBackUp(Client("client"), r.archive, r.folder, false, false, false, r.files, "", ""),
        -1)
        << r.archive;
    EXPECT_EQ(device_.calls.front().rfind("to client: BackUpNotification Restore ERROR ", 0), 0u)
        << device_.calls.front();
    // Refused names, or no archive of that name: nothing deleted.
    EXPECT_EQ(manager_->DeleteBackUp(r.archive, r.folder), 0) << r.archive;
  }
  EXPECT_EQ(manager_->GetService().QueuedCount(), 0u);
  // Archive names in the folder that are no archive the program made: a FIFO, a link out of the folder, a link to
  // a device. None is deleted (nor followed), the file outside stays.
  const std::string kept = root_.Path() + "/kept";
  Write(kept, "kept");
  MakeDirs((root_path_ + "/Manual").c_str());
  ASSERT_EQ(mkfifo(Manual("BACKUP_fifo.tar.gz").c_str(), 0600), 0);
  ASSERT_EQ(symlink(kept.c_str(), Manual("BACKUP_out.tar.gz").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", Manual("BACKUP_zero.tar.gz").c_str()), 0);
  for (const char* name : {"BACKUP_fifo.tar.gz", "BACKUP_out.tar.gz", "BACKUP_zero.tar.gz"}) {
    EXPECT_EQ(manager_->DeleteBackUp(name, "Manual"), 0) << name;
    struct stat status;
    EXPECT_EQ(lstat(Manual(name).c_str(), &status), 0) << name;
  }
  EXPECT_EQ(Read(kept), "kept");
  for (const char* name : {"BACKUP_fifo.tar.gz", "BACKUP_out.tar.gz", "BACKUP_zero.tar.gz"}) {
    unlink(Manual(name).c_str());
  }

  // Archives whose members would land outside their folder, or are links.
  const std::string outside = root_.Path() + "/../curbwarden-outside-" + std::to_string(getpid());
  const std::string scratch = root_.Path() + "/scratch";
  MakeDirs((scratch + "/BACKUP_link/Config").c_str());
  Write(scratch + "/BACKUP_link/backup.xml", "<Backup />");
  ASSERT_EQ(symlink("/etc/passwd", (scratch + "/BACKUP_link/Config/log.xml").c_str()), 0);
  ASSERT_TRUE(TarCreate(Manual("BACKUP_link.tar.gz"), scratch, "BACKUP_link"));
  MakeDirs((scratch + "/BACKUP_other").c_str());
  Write(scratch + "/BACKUP_other/backup.xml", "<Backup />");
  ASSERT_TRUE(TarCreate(Manual("BACKUP_abs.tar.gz"), scratch, "BACKUP_other"));
  for (const char* archive : {"BACKUP_link.tar.gz", "BACKUP_abs.tar.gz"}) {
    BackUpOperationState state = Restore(archive);
    EXPECT_EQ(state.result, kBackupError) << archive;
    EXPECT_EQ(state.message.find("Refused archive member"), 0u) << state.message;
  }
  // A manifest whose Path points elsewhere never chooses the destination.
  const std::string archive = Create();
  const std::string base = archive.substr(0, archive.size() - 7);
  MakeDirs((scratch + "/x").c_str());
  ASSERT_TRUE(TarExtract(Manual(archive), scratch + "/x"));
  std::string manifest = Read(scratch + "/x/" + base + "/backup.xml");
  const std::string config = GetConfigDir();
  for (size_t at = manifest.find("<Path>" + config); at != std::string::npos; at = manifest.find("<Path>" + config))
    manifest.replace(at + 6, config.size(), outside);
  Write(scratch + "/x/" + base + "/backup.xml", manifest);
  ASSERT_TRUE(TarCreate(Manual(archive), scratch + "/x", base));
  Write(ModulePath("log"), "current");
  BackUpOperationState state = Restore(archive);
  EXPECT_EQ(state.result, kBackupCompleted) << state.message;
  EXPECT_FALSE(FileExists((outside + "/log.xml").c_str()));
  EXPECT_NE(Read(ModulePath("log")), "current");
}

TEST_F(BackupTest, AutomaticBackupFollowsCalendarDays) {
  BackupService& service = manager_->GetService();
  service.SetAutoBackUpEnabled(true);
  service.SetAutoBackUpMinute(90);
  service.SetAutoBackUpMinAgeSec(3600);
  auto at = [](int year, int month, int day, int hour, int minute) {
    return static_cast<long>(DateTimeFieldsToSeconds(year, month, day, hour, minute, 0));
  };
  struct {
    long now;
    long change;
    long previous;
    long uptime;
    bool due;
  } cases[] = {
      {at(2024, 3, 11, 1, 30), at(2024, 3, 10, 12, 0), at(2024, 3, 11, 1, 29), 7200, true},
      {at(2024, 3, 11, 1, 30), at(2024, 3, 11, 1, 0), at(2024, 3, 11, 1, 29), 7200, false},
      {at(2024, 3, 12, 1, 30), at(2024, 3, 11, 1, 0), at(2024, 3, 12, 1, 29), 7200, true},
      {at(2024, 3, 1, 1, 30), at(2024, 2, 29, 23, 0), at(2024, 3, 1, 1, 29), 7200, true},
      {at(2025, 1, 1, 1, 30), at(2024, 12, 31, 20, 0), at(2025, 1, 1, 1, 29), 7200, true},
      {at(2024, 3, 11, 1, 30), at(2024, 3, 9, 12, 0), at(2024, 3, 11, 1, 29), 7200, false},
      {at(2024, 3, 11, 1, 30), at(2024, 3, 10, 12, 0), at(2024, 3, 11, 1, 30), 7200, false},
      {at(2024, 3, 11, 1, 31), at(2024, 3, 10, 12, 0), at(2024, 3, 11, 1, 30), 7200, false},
      {at(2024, 3, 11, 1, 30), at(2024, 3, 10, 12, 0), at(2024, 3, 11, 1, 29), 60, false},
      {at(2024, 3, 11, 0, 10), at(2024, 3, 10, 23, 50), at(2024, 3, 11, 0, 9), 7200, false},
  };
  for (const auto& c : cases) EXPECT_EQ(service.IsAutoBackUpDue(c.now, c.previous, c.change, c.uptime), c.due) << c.now;
  service.SetAutoBackUpEnabled(false);
  EXPECT_FALSE(service.IsAutoBackUpDue(cases[0].now, cases[0].previous, cases[0].change, cases[0].uptime));
}

TEST_F(BackupTest, AFailedCreateIsAnErrorAndRestartsImageProcessing) {
  // A folder where the archive would go: tar cannot write it.
  MakeDirs(Manual("BACKUP_ORBITANE_KWX_1.0.1-1_Manual_20231114_221320.tar.gz").c_str());
  CreateBackUpRequest request;
  request.type = kBackupManual;
  request.Execute(manager_.get());
  EXPECT_EQ(device_.calls, (std::vector<std::string>{"image", "stop", "BackUpNotification Create ERROR 9", "start"}));
  EXPECT_FALSE(FileExists(Manual("BACKUP_ORBITANE_KWX_1.0.1-1_Manual_20231114_221320.tar.gz.xml").c_str()));
}

TEST_F(BackupTest, ServiceCarriesOutQueuedRequests) {
  manager_->StartService(&config_, [] { return 100000L; });
  EXPECT_EQ(manager_->RequestCreateBackUp(Client("client"), kBackupManual, "queued"), 0);
  EXPECT_TRUE(WaitFor([&] {
    return FileExists(Manual("BACKUP_ORBITANE_KWX_1.0.1-1_Manual_20231114_221320.tar.gz.xml").c_str());
  }));
  manager_->StopService();
  EXPECT_EQ(device_.calls.back(), "start");
  BackupIdentification id;
  ASSERT_TRUE(ReadBackupIdentification(&id, Manual("BACKUP_ORBITANE_KWX_1.0.1-1_Manual_20231114_221320.tar.gz.xml")));
  EXPECT_STREQ(id.Find("DescriptionBase64")->GetStringValue(), "queued");
  EXPECT_STREQ(id.Find("deviceid")->GetStringValue(), kDevice);
}

TEST_F(BackupTest, BackupAndIncidentModulesReachTheirOwners) {
  IncidentManager store;
  ConfigManager manager;
  manager.Targets().SetBackup(manager_.get());
  manager.Targets().SetIncidents(&store);
  manager.ReloadAll();
  EXPECT_EQ(Apply(manager, "<Config><Pars Module=\"backUp\"><Par Var=\"ManualBk_MaxBackupFiles\" Type=\"Int\" Val=\"0\" />"
                           "<Par Var=\"AutoBk_CreateTimeUTC\" Type=\"Int\" Val=\"1440\" />"
                           "<Par Var=\"AutoBk_Enable\" Type=\"Bool\" Val=\"yes\" /></Pars>"
                           "<Pars Module=\"incident\"><Par Var=\"IncidentFifoSize\" Type=\"Int\" Val=\"50\" /></Pars>"
                           "</Config>"),
            0);
  EXPECT_EQ(manager_->GetMaxManualBackups(), 1u);
  EXPECT_EQ(manager_->GetService().GetAutoBackUpMinute(), 1439);
  EXPECT_TRUE(manager_->GetService().IsAutoBackUpEnabled());
  EXPECT_EQ(store.GetFifoSize(), 50);
}

// Waiting requests are counted per client: an equal one is merged with the one waiting, a client's second
// request of a kind is refused to it alone, and every other client's request finds room; at the bound a request
// takes the place of one whose client has gone.
TEST_F(BackupTest, WaitingRequestsAreCountedPerClient) {
  BackupService& service = manager_->GetService();
  for (int k = 0; k < 1000; ++k) {
    EXPECT_EQ(manager_->RequestCreateBackUp(Client("c" + std::to_string(k)), kBackupManual, "same"), 0);
  }
  EXPECT_EQ(service.QueuedCount(), 1u);
  // A client whose equal request was merged still has its own room.
  EXPECT_EQ(manager_->RequestCreateBackUp(Client("c1"), kBackupManual, "other"), 0);
  EXPECT_EQ(manager_->RequestRestoreBackUp(Client("c1"), "BACKUP_a.tar.gz", "Manual", false, false, false, "", "", ""),
            0);
  EXPECT_EQ(service.QueuedCount(), 3u);
  device_.calls.clear();
  EXPECT_EQ(manager_->RequestCreateBackUp(Client("c1"), kBackupManual, "one too many"), -1);
  EXPECT_EQ(device_.calls,
            std::vector<std::string>{"to c1: BackUpNotification Create ERROR Too many backup requests waiting"});
  // A refused restore stopped nothing and starts nothing.
  device_.calls.clear();
  EXPECT_EQ(manager_->RequestRestoreBackUp(Client("c1"), "BACKUP_b.tar.gz", "Manual", false, false, false, "", "", ""),
            -1);
  EXPECT_EQ(device_.calls,
            std::vector<std::string>{"to c1: BackUpNotification Restore ERROR Too many backup requests waiting"});
  // A client that cannot be addressed (HTTP) hears nothing; the refusal is logged.
  device_.calls.clear();
  BackUpRequester http = Client("HTTP 127.0.0.1");
  http.source.clear();
  EXPECT_EQ(manager_->RequestCreateBackUp(http, kBackupManual, "http"), 0);
  EXPECT_EQ(manager_->RequestCreateBackUp(http, kBackupManual, "http again"), -1);
  EXPECT_TRUE(device_.calls.empty()) << device_.calls.front();
  // Texts too large for one request.
  EXPECT_EQ(manager_->RequestCreateBackUp(Client("big"), kBackupManual,
                                          std::string(BackupService::kMaxRequestBytes, 'x')),
            -1);
  EXPECT_EQ(device_.calls,
            std::vector<std::string>{"to big: BackUpNotification Create ERROR Backup request too large"});

  // Every other client finds room, up to one of each kind for as many clients as can be there at once (creates only
  // up to what one stop makes, below).
  auto gone = std::make_shared<bool>(false);
  EXPECT_EQ(manager_->RequestCreateBackUp(Client("leaving", gone), kBackupManual, "left"), 0);
  for (size_t k = service.QueuedCount(); k < BackupService::kMaxWaitingRequests; ++k) {
    const std::string name = "d" + std::to_string(k);
    EXPECT_EQ(manager_->RequestRestoreBackUp(Client(name), "BACKUP_" + name + ".tar.gz", "Manual", false, false,
                                             false, "", "", ""),
              0)
        << k;
  }
  EXPECT_EQ(service.QueuedCount(), BackupService::kMaxWaitingRequests);
  // Equal to one waiting: merged, even at the bound.
  EXPECT_EQ(manager_->RequestCreateBackUp(Client("e"), kBackupManual, "same"), 0);
  // Beyond it only while every client waiting is there; then the one that has gone makes room.
  EXPECT_EQ(manager_->RequestCreateBackUp(Client("e"), kBackupManual, "e"), -1);
  *gone = true;
  EXPECT_EQ(manager_->RequestCreateBackUp(Client("e"), kBackupManual, "e"), 0);
  EXPECT_EQ(service.QueuedCount(), BackupService::kMaxWaitingRequests);
  EXPECT_EQ(manager_->RequestCreateBackUp(Client("f"), kBackupManual, "f"), -1);
  manager_->StopService();
  EXPECT_EQ(service.QueuedCount(), 0u);
}

// What a stop during a backup left goes at the next start, and pruning keeps the last archive that reads back
// rather than a newer one that does not.
TEST_F(BackupTest, LeftoversGoAtStartAndPruningKeepsTheLastArchiveThatReadsBack) {
  auto create = [this](int type) {
    CreateBackUpRequest request;
    request.type = type;
    request.Execute(manager_.get());
    clock_.Advance(60LL * 1000000000LL);
  };
  create(kBackupAuto);
  create(kBackupAuto);
  const std::string autoFolder = root_path_ + "/Auto/";
  std::vector<std::string> names = manager_->ListBackUps(kBackupAuto);
  ASSERT_EQ(names.size(), 2u);
  std::sort(names.begin(), names.end());
  // The newer one cut short, as an archive written in place was by a kill.
  const std::string cut = autoFolder + names[1];
  ASSERT_EQ(truncate(cut.c_str(), GetFileSize(cut.c_str()) / 2), 0);
  struct timespec newer[2] = {{1800000000, 0}, {1800000000, 0}};
  utimensat(AT_FDCWD, cut.c_str(), newer, 0);
  const std::vector<std::string> leftovers = {"Auto/BACKUP_half", "Auto/BACKUP_x.tar.gz.temp",
                                              "Auto/BACKUP_gone.tar.gz.xml", "Manual/BACKUP_y.tar.gz.xml.temp",
                                              "Upload/BACKUP_z.tar.gz.xml"};
  MakeDirs((root_path_ + "/Auto/BACKUP_half/Config").c_str());
  Write(root_path_ + "/Auto/BACKUP_half/Config/log.xml", "x");
  for (size_t k = 1; k < leftovers.size(); ++k) Write(root_path_ + "/" + leftovers[k], "x");
  Write(autoFolder + "notes.txt", "not ours");

  BackupManager restarted(root_path_, "ORBITANE", kDevice, "KWX", "1.0.1-1");
  for (const std::string& left : leftovers) EXPECT_FALSE(FileExists((root_path_ + "/" + left).c_str())) << left;
  for (const std::string& kept : {names[0], names[0] + ".xml", names[1], names[1] + ".xml", std::string("notes.txt")})
    EXPECT_TRUE(FileExists((autoFolder + kept).c_str())) << kept;
  EXPECT_FALSE(FileExists((root_path_ + "/Auto/BACKUP_half").c_str()));

  restarted.PruneAutoBackUps();
  EXPECT_EQ(restarted.ListBackUps(kBackupAuto), std::vector<std::string>{names[0]});
  EXPECT_FALSE(FileExists((cut + ".xml").c_str()));
}

// The copies a restore writes beside the files it replaces, left by a stop before their renames, go at start from
// every folder the restore operations write to; nothing else there does.
TEST_F(BackupTest, RestoreCopiesAStopLeftGoAtStart) {
  const std::vector<std::string> left = {masks_ + "/masque.restore.xml.restoring",
                                         masks_ + "/masque3.image.jpg.restoring",
                                         std::string(GetConfigDir()) + "/log.xml.restoring",
                                         std::string(GetBinDir()) + "/thumbnail.jpg.restoring"};
  for (const std::string& path : left) Write(path, "<Config>\n</Config>\n");
  MakeDirs((masks_ + "/folder.restoring").c_str());
  EXPECT_EQ(manager_->RemoveRestoreLeftovers(), left.size());
  for (const std::string& path : left) EXPECT_FALSE(FileExists(path.c_str())) << path;
  for (const std::string& kept : {masks_ + "/masque.xml", masks_ + "/folder.restoring",
                                  std::string(GetConfigDir()) + "/log.xml"})
    EXPECT_EQ(access(kept.c_str(), F_OK), 0) << kept;
}

// A process killed at any step of making backups (and pruning after each, as the service does) leaves, once
// started again, only archives that read back whole, never fewer than the last complete one, and no temporary,
// staging folder or manifest copy without its archive.
TEST_F(BackupTest, KilledWhileMakingBackupsLeavesOnlyWholeArchives) {
  // A snapshot that does not pack, so that the archive takes several writes.
  std::string noise(96 * 1024, '\0');
  for (size_t k = 0; k < noise.size(); ++k) noise[k] = static_cast<char>((k * 2654435761u) >> 13);
  Write(std::string(GetBinDir()) + "/thumbnail.jpg", noise);
  int offset = 0;
  auto makeOne = [this, &offset](int round) {
    clock_.SetRealtimeNs((1700000000LL + offset + round) * 1000000000LL);
    CreateBackUpRequest request;
    request.type = kBackupAuto;
    request.description = "round" + std::to_string(offset + round);
    request.Execute(manager_.get());
    manager_->PruneAutoBackUps();
  };
  const std::string folder = root_path_ + "/Auto";
  makeOne(0);
  std::string lastGood = manager_->ListBackUps(kBackupAuto).at(0);
  // The file calls of one round: the folders made first, then the files.
  int callsPerRound = 0;
  int firstFileCall = 0;
  {
    FileCallsProbe probe;
    probe.before = [&](int number, const std::string& step) {
      callsPerRound = number;
      if (firstFileCall == 0 && step.compare(0, 6, "mkdir ") != 0) firstFileCall = number;
    };
    ScopedFileCalls scoped(&probe);
    makeOne(1);
  }
  ASSERT_GT(firstFileCall, 3);
  ASSERT_GT(callsPerRound, firstFileCall + 10);

  CrashCase c;
  c.folder = folder;
  c.temporariesAllowed = 2;  // the archive and its manifest copy, checked by name below
  c.rewrite = makeOne;
  c.check = [&]() -> ::testing::AssertionResult {
    BackupManager restarted(root_path_, "ORBITANE", kDevice, "KWX", "1.0.1-1");
    restarted.PruneAutoBackUps();
    restarted.ExtractManifestCopies(kBackupAuto);
    const std::vector<std::string> names = restarted.ListBackUps(kBackupAuto);
    if (names.size() != 1) return ::testing::AssertionFailure() << names.size() << " archives listed";
    const std::string name = names[0];
    if (name < lastGood) return ::testing::AssertionFailure() << name << " kept instead of " << lastGood;
    {
      BackUpOperationState state;
      auto backup = restarted.OpenBackUp(name, false, false, false, "Auto", &state);
      if (state.result == kBackupError) return ::testing::AssertionFailure() << name << ": " << state.message;
      BackupIdentification copy;
      const BackupProperty* description = backup->GetIdentification().Find("DescriptionBase64");
      if (!ReadBackupIdentification(&copy, folder + "/" + name + ".xml") || !description ||
          !copy.Find("DescriptionBase64") ||
          std::string(copy.Find("DescriptionBase64")->GetStringValue()) != description->GetStringValue())
        return ::testing::AssertionFailure() << "the manifest copy of " << name << " is not its own";
    }
    std::set<std::string> entries;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* entry = readdir(dir)) entries.insert(entry->d_name);
      closedir(dir);
    }
    if (entries != std::set<std::string>{".", "..", name, name + ".xml"}) {
      ::testing::AssertionResult failure = ::testing::AssertionFailure() << "left in Auto:";
      for (const std::string& entry : entries) failure << " " << entry;
      return failure;
    }
    lastGood = name;
    return ::testing::AssertionSuccess();
  };
  // A few kills while the staging folders are made, then one before every file call of a round and the first
  // of the next. Each range's children count their rounds from 1 again: the offset keeps the names rising.
  for (int at : {firstFileCall / 3, 2 * firstFileCall / 3}) {
    offset += 1000000;
    EXPECT_TRUE(RunCrashCase(c, at, at));
  }
  offset += 1000000;
  EXPECT_TRUE(RunCrashCase(c, firstFileCall - 1, callsPerRound + 1));
}

// ---- The analysis around requests in any order ----------------------------------------------------------------

const std::string kCreateOk = "BackUpNotification Create OK 9";
const std::string kDeleteOk = "BackUpNotification Delete OK 9";

enum class Ask { kCreate, kRestore, kRestoreBadNames, kRestoreMissing, kServe };

struct AskStep {
  Ask ask;
  const char* client;
  bool whileMade;  // asked while the first backup or restore is under way (at its stop of the analysis)
};

struct OrderCase {
  const char* name;
  std::vector<AskStep> steps;
  std::vector<std::string> calls;
  int stops;  // times the running analysis was stopped
};

const char kRefusedWaiting[] = "ERROR Too many backup requests waiting";
const char kBadName[] = "ERROR Invalid backup file name '../x'";

class BackupOrders : public BackupTest, public ::testing::WithParamInterface<OrderCase> {};

// Whatever the order of requests, refusals and ends: no file is replaced under a running analysis, nothing starts
// it while a request due waits, and it is started once the last one ended (or the process ends after a restore).
TEST_P(BackupOrders, NoRestoreRunsUnderTheAnalysisAndNoEndStartsItWhileARequestWaits) {
  const OrderCase& c = GetParam();
  WatchReplacements();
  const std::string archive = Create();
  ASSERT_FALSE(archive.empty());
  device_.calls.clear();
  device_.stops = 0;
  BackupService& service = manager_->GetService();
  const auto ask = [&](const AskStep& step) {
    const BackUpRequester client = Client(step.client);
    switch (step.ask) {
      case Ask::kCreate: manager_->RequestCreateBackUp(client, kBackupManual, step.client); break;
      case Ask::kRestore:
        manager_->RequestRestoreBackUp(client, archive, "Manual", false, false, false, "", "", "");
        break;
      case Ask::kRestoreBadNames:
        manager_->RequestRestoreBackUp(client, "../x", "Manual", false, false, false, "", "", "");
        break;
      case Ask::kRestoreMissing:
        manager_->RequestRestoreBackUp(client, "BACKUP_missing.tar.gz", "Manual", false, false, false, "", "", "");
        break;
      case Ask::kServe:
        while (service.RunOnce()) {
        }
        break;
    }
  };
  std::vector<AskStep> later;
  for (const AskStep& step : c.steps) {
    if (step.whileMade) {
      later.push_back(step);
    } else {
      ask(step);
    }
  }
  device_.onStop = [&] {
    for (const AskStep& step : later) ask(step);
  };
  while (service.RunOnce()) {
  }
  std::vector<std::string> calls;
  for (const std::string& call : device_.calls) {
    // The refusals' addressee and reason, the notifications' kind and result.
    calls.push_back(call.compare(0, 3, "to ") == 0 ? call.substr(0, call.find(':') + 2) +
                                                         call.substr(call.find("ERROR"))
                                                   : call);
  }
  EXPECT_EQ(calls, c.calls);
  EXPECT_EQ(device_.stops, c.stops);
}

const std::string kRestoreOk = "BackUpNotification Restore OK 9";
const std::string kRestoreError = "BackUpNotification Restore ERROR 9";
const std::string kEnd = "end BackUpOperationState Completed";

INSTANTIATE_TEST_SUITE_P(
    Interleavings, BackupOrders,
    ::testing::Values(
        OrderCase{"ASecondRestoreRefusedWhileTheFirstWaits",
                  {{Ask::kRestore, "c1", false}, {Ask::kRestoreMissing, "c1", false}},
                  {std::string("to c1: ") + kRefusedWaiting, "stop", "replace", kRestoreOk, kEnd},
                  1},
        OrderCase{"BadNamesRefusedWhileARestoreWaits",
                  {{Ask::kRestore, "c1", false}, {Ask::kRestoreBadNames, "c2", false}},
                  {std::string("to c2: ") + kBadName, "stop", "replace", kRestoreOk, kEnd},
                  1},
        OrderCase{"ARestoreAskedWhileABackupIsMade",
                  {{Ask::kCreate, "c1", false}, {Ask::kRestore, "c2", true}},
                  {"image", "stop", kCreateOk, "stop", "replace", kRestoreOk, kEnd},
                  1},
        OrderCase{"BadNamesRefusedWhileABackupIsMade",
                  {{Ask::kCreate, "c1", false}, {Ask::kRestoreBadNames, "c2", true}},
                  {"image", "stop", std::string("to c2: ") + kBadName, kCreateOk, "start"},
                  1},
        OrderCase{"ARestoreThatFailsItsChecksWhileABackupIsMade",
                  {{Ask::kCreate, "c1", false}, {Ask::kRestoreMissing, "c2", true}},
                  {"image", "stop", kCreateOk, kRestoreError, "start"},
                  1},
        OrderCase{"ABackupAskedWhileARestoreReplaces",
                  {{Ask::kRestore, "c1", false}, {Ask::kCreate, "c2", true}},
                  {"stop", "replace", kRestoreOk, kEnd, "image", "stop", kCreateOk, "start"},
                  1},
        OrderCase{"ARestoreOfAMissingArchiveStopsNothing",
                  {{Ask::kRestoreMissing, "c1", false}},
                  {kRestoreError},
                  0},
        OrderCase{"ABackupHeldBackIsMadeUnderTheStopOfARestoreAskedAfterIt",
                  {{Ask::kCreate, "c0", false},
                   {Ask::kServe, "", false},
                   {Ask::kCreate, "c0", false},
                   {Ask::kServe, "", false},
                   {Ask::kCreate, "c1", false},
                   {Ask::kRestore, "c2", false}},
                  {"image", "stop", kCreateOk, "start", "image", "stop", kCreateOk, "start", "stop", "stop", kCreateOk,
                   "replace", kRestoreOk, kEnd},
                  3}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Five clients asking for a backup with a new description every 0.2 s for 1300 s, a legitimate client once among
// them: the analysis stops twice in a row (so that a user's second backup right after the first is made at once),
// then once an interval, never more than twice in any 60 s; the requests held back are refused with the wait, and
// each later stop makes every request waiting then, the legitimate client's among them.
TEST_F(BackupTest, AFloodOfBackupRequestsStopsTheAnalysisTwiceInARowThenOnceAnInterval) {
  manager_->SetMaxManualBackups(20);
  BackupService& service = manager_->GetService();
  const std::vector<std::string> flooders = {"flooder", "f1", "f2", "f3", "f4"};
  std::vector<int64_t> stoppedAtMs;
  int64_t nowMs = 0;
  const auto flood = [&](int k) {
    for (const std::string& flooder : flooders) {
      manager_->RequestCreateBackUp(Client(flooder), kBackupManual, flooder + " " + std::to_string(k));
    }
    const int before = device_.stops;
    while (service.RunOnce()) {
    }
    if (device_.stops > before) stoppedAtMs.push_back(nowMs);
  };
  for (int k = 0; k < 300; ++k, nowMs += 200, clock_.AdvanceMs(200)) {
    if (k == 150) {
      EXPECT_EQ(manager_->RequestCreateBackUp(Client("legitimate"), kBackupManual, "legitimate"), 0);
    }
    flood(k);
  }
  EXPECT_EQ(stoppedAtMs, (std::vector<int64_t>{0, 200}));
  EXPECT_TRUE(device_.running);
  EXPECT_FALSE(Made("legitimate"));
  const std::string refusal = "to flooder: BackUpNotification Create ERROR Too many backup requests waiting: the "
                              "analysis stops for backups at most once every 600 s, the next in 54";
  EXPECT_NE(std::find_if(device_.calls.begin(), device_.calls.end(),
                         [&](const std::string& call) { return call.compare(0, refusal.size(), refusal) == 0; }),
            device_.calls.end());
  // Then once an interval after the first stop, each stop making every request waiting then.
  for (int k = 300; nowMs <= 1300 * 1000; ++k, nowMs += 1000, clock_.AdvanceMs(1000)) {
    flood(k);
    if (stoppedAtMs.size() == 3 && stoppedAtMs.back() == nowMs) {
      EXPECT_TRUE(Made("legitimate"));
    }
  }
  EXPECT_EQ(stoppedAtMs, (std::vector<int64_t>{0, 200, 600 * 1000, 1200 * 1000}));
  EXPECT_TRUE(device_.running);
}

// A restore's own stop is no backup's: it never waits and ends the program, and the backups' stops stay theirs
// across the start it ends (before, the ledger carried it as a paid stop, and a backup asked right after the start
// waited a whole interval). A restore under which backups are made still counts as their stop.
TEST_F(BackupTest, ARestoresOwnStopSpendsNoneOfTheBackupsStops) {
  ASSERT_EQ(manager_->RequestCreateBackUp(Client("xml"), kBackupManual, "before the restore"), 0);
  while (manager_->GetService().RunOnce()) {
  }
  ASSERT_TRUE(Made("before the restore"));
  const std::string archive = manager_->ListBackUps(kBackupManual).front();
  clock_.AdvanceMs(1000);
  ASSERT_EQ(manager_->RequestRestoreBackUp(Client("xml"), archive, "Manual", false, false, false, "", "", ""), 0);
  while (manager_->GetService().RunOnce()) {
  }
  ASSERT_EQ(device_.calls.back(), "end BackUpOperationState Completed");
  clock_.AdvanceMs(1000);
  StartAgain();
  ASSERT_EQ(manager_->RequestCreateBackUp(Client("http"), kBackupManual, "after the start"), 0);
  while (manager_->GetService().RunOnce()) {
  }
  EXPECT_TRUE(Made("after the start"));
  // Two backups' stops in a row: a third waits for the first's interval.
  clock_.AdvanceMs(1000);
  ASSERT_EQ(manager_->RequestCreateBackUp(Client("third"), kBackupManual, "third"), 0);
  while (manager_->GetService().RunOnce()) {
  }
  EXPECT_FALSE(Made("third"));
  // A restore that makes the waiting backup under its stop pays for that stop.
  const std::string newest = manager_->ListBackUps(kBackupManual).back();
  ASSERT_EQ(manager_->RequestRestoreBackUp(Client("r"), newest, "Manual", false, false, false, "", "", ""), 0);
  while (manager_->GetService().RunOnce()) {
  }
  EXPECT_TRUE(Made("third"));
  // The first stop paid, but not the two backups' stops after it nor the restore's that made one.
  clock_.Advance(700LL * 1000000000LL);
  ASSERT_EQ(manager_->RequestCreateBackUp(Client("fourth"), kBackupManual, "fourth"), 0);
  while (manager_->GetService().RunOnce()) {
  }
  EXPECT_FALSE(Made("fourth"));
}

// Within an interval clients' creates make no more archives than the folder keeps, so that none told "OK" is pruned
// within it: the creates past that are all taken and wait, in the order they came, for the stops after the
// interval (a gone client's too); a limit lowered meanwhile is kept the same way. A client's second create while
// its first waits is refused with the wait, naming no archive.
TEST_F(BackupTest, AStopMakesNoMoreBackupsThanTheFolderKeeps) {
  manager_->SetMaxManualBackups(3);
  BackupService& service = manager_->GetService();
  // Two stops in a row, then the creates are held back for the interval.
  for (const char* first : {"first", "second"}) {
    ASSERT_EQ(manager_->RequestCreateBackUp(Client(first), kBackupManual, first), 0);
    while (service.RunOnce()) {
    }
  }
  ASSERT_EQ(device_.stops, 2);
  device_.calls.clear();
  device_.fileNames.clear();
  auto gone = std::make_shared<bool>(false);
  EXPECT_EQ(manager_->RequestCreateBackUp(Client("c0", gone), kBackupManual, "c0"), 0);
  for (const char* name : {"c1", "c2", "c3"}) EXPECT_EQ(manager_->RequestCreateBackUp(Client(name), kBackupManual, name), 0);
  // Equal to one waiting: merged.
  EXPECT_EQ(manager_->RequestCreateBackUp(Client("c4"), kBackupManual, "c1"), 0);
  EXPECT_EQ(device_.calls, std::vector<std::string>{});
  EXPECT_EQ(manager_->RequestCreateBackUp(Client("c3"), kBackupManual, "again"), -1);
  EXPECT_EQ(device_.calls, std::vector<std::string>{"to c3: BackUpNotification Create ERROR Too many backup requests "
                                                    "waiting: the analysis stops for backups at most once every 600 "
                                                    "s, the next in 600 s"});
  EXPECT_EQ(device_.fileNames, std::vector<std::string>{"(none)"});
  *gone = true;
  EXPECT_EQ(service.QueuedCount(), 4u);
  // The limit lowered meanwhile: each stop after an interval makes two, in the order asked, pruning only archives
  // older than the interval.
  manager_->SetMaxManualBackups(2);
  const std::vector<std::string> twoMade = {"image", "stop", kCreateOk, kDeleteOk, "stop", kCreateOk, "start", kDeleteOk};
  for (const auto& made : std::vector<std::pair<std::string, std::string>>{{"c0", "c1"}, {"c2", "c3"}}) {
    clock_.AdvanceMs(600 * 1000);
    device_.calls.clear();
    while (service.RunOnce()) {
    }
    EXPECT_EQ(device_.calls, twoMade) << made.first;
    EXPECT_TRUE(Made(made.first) && Made(made.second)) << made.first;
  }
  EXPECT_EQ(service.QueuedCount(), 0u);
  EXPECT_TRUE(device_.running);
}

// Each notification carries the attributes of its own operation only: a refusal after a backup was made names no
// archive, a failed restore names its own.
TEST_F(BackupTest, ANotificationNamesOnlyItsOwnArchive) {
  const std::string made = Create();
  ASSERT_FALSE(made.empty());
  ASSERT_EQ(device_.fileNames.size(), 1u);
  EXPECT_EQ(device_.fileNames[0], Manual(made));
  EXPECT_EQ(manager_->RequestCreateBackUp(Client("c1"), kBackupManual, "waits"), 0);
  EXPECT_EQ(manager_->RequestRestoreBackUp(Client("c1"), "BACKUP_missing.tar.gz", "Manual", false, false, false, "",
                                           "", ""),
            0);
  const struct {
    const char* name;
    std::function<void()> ask;
    std::string fileName;
  } cases[] = {
      {"a create refused", [&] { manager_->RequestCreateBackUp(Client("c1"), kBackupManual, "again"); }, "(none)"},
      {"a restore refused",
       [&] { manager_->RequestRestoreBackUp(Client("c1"), made, "Manual", false, false, false, "", "", ""); },
       "(none)"},
      {"a restore with bad names",
       [&] { manager_->RequestRestoreBackUp(Client("c2"), "../x", "Manual", false, false, false, "", "", ""); },
       "(none)"},
      {"a restore that fails, after the backup waiting",
       [&] {
         while (manager_->GetService().RunOnce()) {
         }
       },
       Manual("BACKUP_missing.tar.gz")},
  };
  for (const auto& c : cases) {
    device_.fileNames.clear();
    c.ask();
    ASSERT_FALSE(device_.fileNames.empty()) << c.name;
    EXPECT_EQ(device_.fileNames.back(), c.fileName) << c.name;
  }
}

// At the program's stop every request still waiting is answered "ERROR" to its client, naming the stop, and so is
// every request that comes after.
// The program's stop, and a reset of the settings (which deletes every archive and ends the program), each answer
// every request waiting and every later one with its reason; nothing is made afterwards, the daily backup due
// neither. Before, a backup waiting when a reset came was made after it, of what the reset left, and told "OK".
TEST_F(BackupTest, RequestsWaitingAtTheStopOrAResetAreAnswered) {
  ASSERT_FALSE(Create().empty());
  const struct {
    std::function<void()> close;
    std::string reason;
  } closers[] = {{[&] { manager_->StopService(); }, BackupService::kClosedReason},
                 {[&] { manager_->CloseRequests(BackupService::kResetReason); }, BackupService::kResetReason}};
  for (const auto& closer : closers) {
    StartAgain();
    BackupService& service = manager_->GetService();
    service.SetAutoBackUpEnabled(true);
    service.SetAutoBackUpMinute(90);
    service.Configure([] { return static_cast<long>(DateTimeFieldsToSeconds(2024, 3, 10, 12, 0, 0)); },
                      [] { return 100000L; });
    EXPECT_EQ(manager_->RequestCreateBackUp(Client("c1"), kBackupManual, "waits"), 0);
    EXPECT_EQ(
        manager_->RequestRestoreBackUp(Client("c2"), "BACKUP_a.tar.gz", "Manual", false, false, false, "", "", ""), 0);
    device_.calls.clear();
    device_.fileNames.clear();
    closer.close();
    EXPECT_EQ(manager_->RequestCreateBackUp(Client("c3"), kBackupManual, "late"), -1);
    EXPECT_EQ(device_.calls, (std::vector<std::string>{"to c1: BackUpNotification Create ERROR " + closer.reason,
                                                       "to c2: BackUpNotification Restore ERROR " + closer.reason,
                                                       "to c3: BackUpNotification Create ERROR " + closer.reason}));
    EXPECT_EQ(device_.fileNames, std::vector<std::string>(3, "(none)"));
    EXPECT_EQ(service.QueuedCount(), 0u);
    // The daily backup's minute, the day after a change.
    service.RunHousekeeping(static_cast<long>(DateTimeFieldsToSeconds(2024, 3, 11, 1, 30, 0)));
    EXPECT_EQ(manager_->ListBackUps(kBackupAuto), std::vector<std::string>{}) << closer.reason;
    EXPECT_FALSE(Made("waits"));
  }
}

// A delete asked on another thread (as "DeleteFile" on the processing thread) while a restore makes, under its
// stop, the backup that waited before it: it waits for neither, and deleting the archive being restored leaves
// the extraction to the restore, which completes.
TEST_F(BackupTest, ADeleteNeverWaitsForTheBackupsARestoreMakes) {
  BackupService& service = manager_->GetService();
  const std::string other = Create();
  clock_.AdvanceMs(1000);
  // Two stops in a row; the third create is held back, and made under the restore's stop.
  for (const char* first : {"first", "second"}) {
    ASSERT_EQ(manager_->RequestCreateBackUp(Client(first), kBackupManual, first), 0);
    while (service.RunOnce()) {
    }
  }
  std::vector<std::string> archives = manager_->ListBackUps(kBackupManual);
  std::sort(archives.begin(), archives.end());
  ASSERT_EQ(archives.size(), 3u);
  const std::string restored = archives.back();
  struct DeleteMeanwhile : BackUpSource {
    std::function<void()> hook;
    void AddFiles(BackupData*) override {
      if (hook) std::exchange(hook, nullptr)();
    }
  } meanwhile;
  std::vector<int> deleted;
  std::vector<std::thread> deleters;
  meanwhile.hook = [&] {
    for (const std::string& name : {other, restored}) {
      auto done = std::make_shared<std::promise<int>>();
      std::future<int> result = done->get_future();
      deleters.emplace_back([&, name, done] { done->set_value(manager_->DeleteBackUp(name, "Manual")); });
      // Bounds only a hang: before, the delete waited for the whole restore.
      deleted.push_back(result.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? result.get() : -1);
    }
  };
  manager_->AddSource(&meanwhile);
  ASSERT_EQ(manager_->RequestCreateBackUp(Client("held"), kBackupManual, "held"), 0);
  ASSERT_EQ(manager_->RequestRestoreBackUp(Client("r"), restored, "Manual", false, false, false, "", "", ""), 0);
  device_.calls.clear();
  while (service.RunOnce()) {
  }
  for (std::thread& deleter : deleters) deleter.join();
  EXPECT_EQ(deleted, (std::vector<int>{1, 1}));
  EXPECT_TRUE(Made("held"));
  EXPECT_FALSE(FileExists(Manual(other).c_str()));
  EXPECT_FALSE(FileExists(Manual(restored).c_str()));
  EXPECT_NE(std::find(device_.calls.begin(), device_.calls.end(), "BackUpNotification Restore OK 9"),
            device_.calls.end());
  EXPECT_EQ(device_.calls.back(), "end BackUpOperationState Completed");
}

// A failed restore is logged once, with the archive it names: refused for its name at once, or missing when its
// turn comes (before, a refusal was logged a second time with an empty name).
TEST_F(BackupTest, AFailedRestoreIsLoggedOnceWithItsName) {
  const struct {
    const char* archive;
    int asked;
    std::string record;
  } cases[] = {
      {"nothere.tar.gz", -1,
       "BackupFile=nothere.tar.gz Status=FAILURE Reason='Invalid backup file name 'nothere.tar.gz''"},
      {"BACKUP_missing.tar.gz", 0,
       "BackupFile=" + Manual("BACKUP_missing") + ".tar.gz Status=FAILURE Reason='Missing file " +
           Manual("BACKUP_missing") + ".tar.gz'"},
  };
  for (const auto& c : cases) {
    LogCapture& capture = SettledLogCapture();
    EXPECT_EQ(manager_->RequestRestoreBackUp(Client("c1"), c.archive, "Manual", false, false, false, "", "", ""),
              c.asked);
    while (manager_->GetService().RunOnce()) {
    }
    // Everything logged so far has been written once the marker is.
    LogEvent("BackupTest.cpp", 1, "system", -1, "TestSettle", LogTypeNone, 0, "%s", c.archive);
    WaitFor([&] {
      for (const LogRecord& record : capture.Records()) {
        if (record.freeText == c.archive) return true;
      }
      return false;
    });
    std::vector<std::string> failures;
    for (const LogRecord& record : capture.Records()) {
      if (record.freeText.find("Status=FAILURE") != std::string::npos) failures.push_back(record.freeText);
    }
    EXPECT_EQ(failures, std::vector<std::string>{c.record}) << c.archive;
  }
}

// Besides its own, a client joins at most one waiting request of a kind by asking an equal one, and asking again
// what it waits for adds nothing: what the askers of merged requests hold stays bounded by the clients there. Each
// asker of a merged request hears its refusal, once.
TEST_F(BackupTest, AClientJoinsAtMostOneOtherRequestOfAKind) {
  for (const char* name : {"a", "b", "x"}) EXPECT_EQ(manager_->RequestCreateBackUp(Client(name), kBackupManual, name), 0);
  // Asking again what it waits for, as often as it likes: the same asker, answered once.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(manager_->RequestCreateBackUp(Client("x"), kBackupManual, "x"), 0);
    EXPECT_EQ(manager_->RequestCreateBackUp(Client("x"), kBackupManual, "a"), 0);
  }
  device_.calls.clear();
  EXPECT_EQ(manager_->RequestCreateBackUp(Client("x"), kBackupManual, "b"), -1);
  EXPECT_EQ(device_.calls, std::vector<std::string>{"to x: BackUpNotification Create ERROR Too many backup requests waiting"});
  EXPECT_EQ(manager_->GetService().QueuedCount(), 3u);
  device_.calls.clear();
  manager_->StopService();
  EXPECT_EQ(device_.calls, (std::vector<std::string>{
                               "to a: BackUpNotification Create ERROR Not carried out: the program stops",
                               "to x: BackUpNotification Create ERROR Not carried out: the program stops",
                               "to b: BackUpNotification Create ERROR Not carried out: the program stops",
                               "to x: BackUpNotification Create ERROR Not carried out: the program stops"}));
}

namespace {

// Every record logged so far, once a marker logged now has been written.
std::vector<std::string> SettledRecords(LogCapture& capture, const std::string& marker) {
  LogEvent("BackupTest.cpp", 1, "system", -1, "TestSettle", LogTypeNone, 0, "%s", marker.c_str());
  WaitFor([&] {
    for (const LogRecord& record : capture.Records()) {
      if (record.freeText == marker) return true;
    }
    return false;
  });
  std::vector<std::string> texts;
  for (const LogRecord& record : capture.Records()) texts.push_back(record.freeText);
  return texts;
}

}  // namespace

// A start whose ledger cannot be read whole (here cut in its middle) takes nothing of it and the safe side: every
// archive there counts as made at the start, so that the store has no more room within the interval than is surely
// free, and those archives go first when pruned, by their file times; the start says so in the log. Here the run
// before made two archives more than an interval ago, which the ledger would have shown free.
TEST_F(BackupTest, AStartWhoseLedgerIsDamagedTakesTheSafeSide) {
  manager_->SetMaxManualBackups(3);
  for (const char* name : {"first", "second"}) {
    ASSERT_EQ(manager_->RequestCreateBackUp(Client(name), kBackupManual, name), 0);
  }
  while (manager_->GetService().RunOnce()) {
  }
  ASSERT_TRUE(Made("first") && Made("second"));
  std::vector<std::string> before = manager_->ListBackUps(kBackupManual);
  std::sort(before.begin(), before.end());
  clock_.Advance(601LL * 1000000000LL);
  const std::string ledger = root_path_ + "/ledger.txt";
  manager_.reset();
  ASSERT_EQ(0, truncate(ledger.c_str(), GetFileSize(ledger.c_str()) / 2));
  LogCapture& capture = SettledLogCapture();
  manager_ = std::make_unique<BackupManager>(root_path_, "ORBITANE", kDevice, "KWX", "1.0.1-1");
  manager_->SetMaxManualBackups(3);
  manager_->AddSource(&configSource_);
  manager_->AddCallback(&callback_);
  const std::vector<std::string> logged = SettledRecords(capture, "damaged ledger read");
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [&](const std::string& text) {
                            return text.find(ledger + " not read (") == 0 &&
                                   text.find("): every archive counts as made now") != std::string::npos;
                          }),
            1);
  for (const char* name : {"third", "fourth"}) {
    ASSERT_EQ(manager_->RequestCreateBackUp(Client(name), kBackupManual, name), 0);
  }
  while (manager_->GetService().RunOnce()) {
  }
  // Room for one within the interval: three kept, two of them counted as made at the start.
  EXPECT_TRUE(Made("third"));
  EXPECT_FALSE(Made("fourth"));
  EXPECT_EQ(manager_->GetService().QueuedCount(), 1u);
  clock_.Advance(600LL * 1000000000LL);
  while (manager_->GetService().RunOnce()) {
  }
  // The fourth made, and the oldest of the archives of unknown order pruned for it.
  EXPECT_TRUE(Made("fourth"));
  EXPECT_FALSE(FileExists(Manual(before[0]).c_str()));
  EXPECT_TRUE(FileExists(Manual(before[1]).c_str()));
  EXPECT_TRUE(Made("third"));
}

// Files of a backup found by their exact name; a list of names checked against them, the first missing one told.
TEST_F(BackupTest, FilesAreFoundByExactNameAndListsCheckedAgainstThem) {
  BackupData backup(root_path_, "ORBITANE", kDevice, "1.0.1-1", kBackupManual);
  ASSERT_NE(backup.AddFileData("log.xml", GetConfigDir(), 3, "System", "<Pars />"), nullptr);
  ASSERT_NE(backup.AddFileData("masque3.xml", masks_, 1, "NA", "<Mask />"), nullptr);
  const struct {
    const char* name;
    bool found;
  } names[] = {{"log.xml", true}, {"masque3.xml", true}, {"LOG.XML", false}, {"log", false}, {"", false}};
  for (const auto& c : names) {
    const BackupFile* file = backup.FindFile(c.name);
    EXPECT_EQ(file != nullptr, c.found) << c.name;
    if (file) {
      EXPECT_EQ(file->GetName(), c.name);
    }
  }
  const struct {
    const char* list;
    bool present;
    const char* message;
  } lists[] = {{"log.xml;masque3.xml", true, ""},
               {"masque3.xml", true, ""},
               {"", true, ""},
               {"log.xml;masque4.xml;other.xml", false, "Missing File masque4.xml"}};
  for (const auto& c : lists) {
    BackUpOperationState state;
    EXPECT_EQ(backup.CheckFilesPresent(c.list, &state), c.present) << c.list;
    EXPECT_EQ(state.message, c.message) << c.list;
  }
  EXPECT_FALSE(backup.CheckFilesPresent("none.xml", nullptr));
  const struct {
    const char* name;
    const char* excluded;
    bool out;
  } exclusions[] = {{"log.xml", "a.xml;log.xml", true}, {"log.xml", "log.xm;og.xml", false},
                    {"log.xml", "", false},             {"log.xml", "LOG.xml", false}};
  for (const auto& c : exclusions) EXPECT_EQ(BackupData::IsExcluded(c.name, c.excluded), c.out) << c.excluded;
}

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t CountHolding(const std::vector<std::string>& texts, const std::string& needle) {
  return static_cast<size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::string& text) {
    return text.find(needle) != std::string::npos;
  }));
}

}  // namespace

// Uploads named as the listing takes them but not as the ledger's reader once did ("BACKUP-", "BACKUP." and "..")
// are listed, kept in the ledger, which every start then reads, and pruned to the count "Upload" keeps: each new
// upload counts as made when first found, the newest, though its file time (a clock set back) is older than the one
// before, and so is one found at a start. Before, the reader threw the whole ledger away at every start (the order
// made lost, so the newest went first) and the pruning pass ended at the name it could not delete.
TEST_F(BackupTest, UploadsOfEveryNameTheListingTakesKeepTheLedgerAndArePrunedInTheOrderFound) {
  const std::vector<std::string> names = {"BACKUP-site3.tar.gz", "BACKUP.old.tar.gz", "BACKUP_a..b.tar.gz"};
  const std::string upload = root_path_ + "/Upload/";
  LogCapture& capture = SettledLogCapture();
  const auto place = [&](size_t k) {
    Write(upload + names[k], tar_build::BackupArchive(names[k]));
    // Each later upload carries an older time, as after a device clock set back.
    struct timespec times[2] = {{1800000000 - static_cast<time_t>(k) * 3600, 0},
                                {1800000000 - static_cast<time_t>(k) * 3600, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (upload + names[k]).c_str(), times, 0));
  };
  // The first found by a pass, the second at a start, the third by a pass after it.
  ASSERT_NO_FATAL_FAILURE(place(0));
  manager_->PruneUploadBackUps();
  EXPECT_EQ(manager_->ListBackUps(kBackupUpload), std::vector<std::string>{names[0]});
  StartAgain();
  ASSERT_NO_FATAL_FAILURE(place(1));
  StartAgain();
  EXPECT_EQ(manager_->ListNewestFirst(kBackupUpload), (std::vector<std::string>{names[1], names[0]}));
  ASSERT_NO_FATAL_FAILURE(place(2));
  manager_->PruneUploadBackUps();
  EXPECT_EQ(manager_->ListBackUps(kBackupUpload), std::vector<std::string>{names[2]});
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_FALSE(FileExists((upload + names[k]).c_str())) << names[k];
    EXPECT_FALSE(manager_->IsArchive("Upload", names[k]));
  }
  StartAgain();
  EXPECT_EQ(manager_->ListBackUps(kBackupUpload), std::vector<std::string>{names[2]});
  const std::vector<std::string> logged = SettledRecords(capture, "uploads pruned");
  EXPECT_EQ(CountHolding(logged, " not read ("), 0u);
  EXPECT_EQ(CountHolding(logged, "skipped"), 0u);
  EXPECT_EQ(CountHolding(logged, "not pruned"), 0u);
}

// A record the ledger's reader cannot take costs that record alone, said once: the start keeps the order of the
// others and writes the ledger again without it.
TEST_F(BackupTest, ALedgerRecordThatCannotBeTakenIsSkippedWithALineAndTheOthersKept) {
  manager_->SetMaxManualBackups(3);
  for (const char* name : {"first", "second"}) {
    ASSERT_EQ(manager_->RequestCreateBackUp(Client(name), kBackupManual, name), 0);
    while (manager_->GetService().RunOnce()) {
    }
  }
  const std::vector<std::string> made = manager_->ListNewestFirst(kBackupManual);
  ASSERT_EQ(made.size(), 2u);
  manager_.reset();
  const std::string ledger = root_path_ + "/ledger.txt";
  std::string text = ReadFile(ledger);
  text.insert(text.find("end\n"), "archive 9 Manual/notes.txt\n");
  Write(ledger, text);
  // The newer one's file time set far back: only the ledger keeps it the newest.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, Manual(made[0]).c_str(), old, 0));
  LogCapture& capture = SettledLogCapture();
  StartAgain();
  EXPECT_EQ(manager_->ListNewestFirst(kBackupManual), made);
  StartAgain();
  const std::vector<std::string> logged = SettledRecords(capture, "record skipped");
  EXPECT_EQ(CountHolding(logged, ledger + ": record "), 1u);
  EXPECT_EQ(CountHolding(logged, "is no archive listed once, skipped"), 1u);
  EXPECT_EQ(CountHolding(logged, " not read ("), 0u);
  EXPECT_EQ(ReadFile(ledger).find("notes.txt"), std::string::npos);
}

// Pruning passes over an archive it cannot delete, with a line, and goes on with the next, keeping the newest.
TEST_F(BackupTest, PruningPassesOverAnArchiveItCannotDelete) {
  const std::string folder = root_path_ + "/Auto/";
  const std::vector<std::string> names = {"BACKUP_T_0.tar.gz", "BACKUP_T_1.tar.gz", "BACKUP_T_2.tar.gz"};
  for (size_t k = 0; k < names.size(); ++k) {
    Write(folder + names[k], tar_build::BackupArchive(names[k]));
    struct timespec times[2] = {{1700000000 + static_cast<time_t>(k), 0}, {1700000000 + static_cast<time_t>(k), 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (folder + names[k]).c_str(), times, 0));
  }
  LogCapture& capture = SettledLogCapture();
  FileCallsProbe probe;
  probe.failStep = "unlink " + folder + names[0];
  probe.failErrno = EPERM;
  {
    ScopedFileCalls scoped(&probe);
    manager_->PruneAutoBackUps();
  }
  std::vector<std::string> left = manager_->ListBackUps(kBackupAuto);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{names[0], names[2]}));
  const std::vector<std::string> logged = SettledRecords(capture, "passed over");
  EXPECT_EQ(CountHolding(logged, "BackupFile=Auto/" + names[0] + " not pruned"), 1u);
  // Once it can be deleted, the next pass takes it.
  manager_->PruneAutoBackUps();
  EXPECT_EQ(manager_->ListBackUps(kBackupAuto), std::vector<std::string>{names[2]});
}

// The ledger at the start's edges: a start with archives and no ledger says so; an archive told "OK" whose ledger
// could not be written counts, at a start within the interval, as made then, the newest, and is not the first
// pruned (before, it was taken as older than every listed one and went first).
TEST_F(BackupTest, AStartWithoutALedgerSaysSoAndAnArchiveItMissesIsTheNewest) {
  manager_->SetMaxManualBackups(3);
  const std::string ledger = root_path_ + "/ledger.txt";
  ASSERT_EQ(manager_->RequestCreateBackUp(Client("first"), kBackupManual, "first"), 0);
  while (manager_->GetService().RunOnce()) {
  }
  const std::vector<std::string> first = manager_->ListBackUps(kBackupManual);
  ASSERT_EQ(first.size(), 1u);
  LogCapture& capture = SettledLogCapture();
  {
    FileCallsProbe probe;
    probe.failStep = "rename " + ledger + ".temp " + ledger;
    ScopedFileCalls scoped(&probe);
    ASSERT_EQ(manager_->RequestCreateBackUp(Client("second"), kBackupManual, "second"), 0);
    while (manager_->GetService().RunOnce()) {
    }
  }
  ASSERT_TRUE(Made("second"));
  std::vector<std::string> both = manager_->ListBackUps(kBackupManual);
  ASSERT_EQ(both.size(), 2u);
  const std::string second = both[0] == first[0] ? both[1] : both[0];
  // Its file time older than the first's: only the start's count keeps it the newest.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, Manual(second).c_str(), old, 0));
  StartAgain();
  EXPECT_EQ(manager_->ListNewestFirst(kBackupManual), (std::vector<std::string>{second, first[0]}));
  manager_->SetMaxManualBackups(1);
  manager_->PruneManualBackUps();
  EXPECT_EQ(manager_->ListBackUps(kBackupManual), std::vector<std::string>{second});
  std::vector<std::string> logged = SettledRecords(capture, "ledger write failed");
  EXPECT_GE(CountHolding(logged, ledger + " could not be written"), 1u);

  // No ledger at all: the start says how many archives it counts as made now.
  manager_.reset();
  ASSERT_EQ(0, unlink(ledger.c_str()));
  StartAgain();
  logged = SettledRecords(capture, "no ledger");
  EXPECT_EQ(CountHolding(logged, ledger + " missing: 1 archives count as made now"), 1u);
  EXPECT_TRUE(FileExists(ledger.c_str()));
  StartAgain();
  logged = SettledRecords(capture, "ledger again");
  EXPECT_EQ(CountHolding(logged, " missing: "), 1u);
}

// What stands where an archive's folder would be is never removed with it: an upload named as another archive's
// folder ("BACKUP_site.tar.gz.tar.gz", whose folder would be "BACKUP_site.tar.gz") is no archive, refused with its
// reason by the delete and the restore and never pruned; a user's file where an archive's folder would be
// ("BACKUP_a" beside "BACKUP_a.tar.gz") outlives the archive's restore, delete and pruning, and the starts. Before,
// deleting, pruning or restoring the first removed the other upload, a regular file, as if it were the folder.
TEST_F(BackupTest, NothingStandingWhereAnArchivesFolderWouldBeGoesWithIt) {
  const std::string upload = root_path_ + "/Upload/";
  const std::string site = "BACKUP_site.tar.gz";
  const std::string twice = "BACKUP_site.tar.gz.tar.gz";
  const std::string refusal = "Invalid backup file name '" + twice + "': its folder '" + site +
                              "' would bear another archive's name";
  Write(upload + site, tar_build::BackupArchive(site));
  Write(upload + twice, tar_build::BackupArchive(twice));
  const std::string siteBytes = Read(upload + site);
  const std::string twiceBytes = Read(upload + twice);
  const auto bothKept = [&] { return Read(upload + site) == siteBytes && Read(upload + twice) == twiceBytes; };
  EXPECT_EQ(manager_->ListBackUps(kBackupUpload), std::vector<std::string>{site});
  EXPECT_FALSE(manager_->IsArchive("Upload", twice));
  EXPECT_EQ(manager_->DeleteBackUp(twice, "Upload"), 0);
  EXPECT_TRUE(bothKept());
  EXPECT_EQ(Restore(twice, "", "Upload").message, refusal);
  EXPECT_TRUE(bothKept());
  device_.calls.clear();
  EXPECT_EQ(manager_->RequestRestoreBackUp(Client("c"), twice, "Upload", true, true, true, "", "", ""), -1);
  EXPECT_EQ(device_.calls, std::vector<std::string>{"to c: BackUpNotification Restore ERROR " + refusal});
  manager_->PruneUploadBackUps();
  manager_->ExtractManifestCopies(kBackupUpload);
  StartAgain();
  EXPECT_TRUE(bothKept());
  EXPECT_TRUE(FileExists((upload + site + ".xml").c_str()));
  EXPECT_FALSE(FileExists((upload + twice + ".xml").c_str()));

  // A user's file where an archive's folder would be.
  const std::string a = "BACKUP_a.tar.gz";
  const std::string notes = upload + "BACKUP_a";
  Write(notes, "the user's notes");
  Write(upload + a, tar_build::BackupArchive(a));
  BackUpOperationState opened = Restore(a, "", "Upload");
  EXPECT_EQ(opened.result, kBackupError);
  EXPECT_FALSE(opened.message.empty());
  EXPECT_EQ(Read(notes), "the user's notes");
  StartAgain();
  EXPECT_EQ(Read(notes), "the user's notes");
  // The newest of "Upload" is kept: the archive goes, the file stays.
  manager_->PruneUploadBackUps();
  EXPECT_EQ(manager_->ListBackUps(kBackupUpload), std::vector<std::string>{a});
  EXPECT_FALSE(FileExists((upload + site).c_str()));
  EXPECT_TRUE(FileExists((upload + twice).c_str()));
  EXPECT_EQ(manager_->DeleteBackUp(a, "Upload"), 1);
  EXPECT_FALSE(FileExists((upload + a).c_str()));
  EXPECT_EQ(Read(notes), "the user's notes");
}
