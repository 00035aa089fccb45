// Lists of generic commands on the real backup store (the program's BackupManager through AppBackupManager and
// AppVnxDevice over the device, in the package of a temporary root, its requests carried out by its service once the
// list has run; the resets of the settings the device's own, its bug report its own): a list an HTTP client posts is
// judged, before it runs, as it will run, in the order it reads.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../messaging/RoutedRecorder.h"
#include "../messaging/VnxTestSupport.h"
#include "PropertyCheck.h"
#include "TempRoot.h"
#include "app/AppBackupManager.h"
#include "app/AppVnxDevice.h"
#include "core/BackupManager.h"
#include "core/DbgBugReport.h"
#include "core/FileTreeCopy.h"
#include "core/DeviceID.h"
#include "core/VexoDevice.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "foundation/PackagePaths.h"
#include "messaging/GenericCommand.h"

namespace {

// The device's camera id; a "CameraId" of another names another camera.
constexpr int kCamera = 3;

// Every outcome notified: a refusal (when asked, or of a request waiting when a reset came), and each restore's end
// with its archive.
class Outcomes : public IBackupManagerOperationCallBack {
 public:
  void OnOperation(BackupManager*, BackupData*, const BackUpOperationState& state) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (state.refused) refusals_.push_back(Key(state.operation, state.operation == kBackupOpRestore ? state.archive
                                                                                                     : state.description));
    if (state.operation == kBackupOpRestore && state.result != kBackupStarting)
      restores_[state.archive] = state.result == kBackupCompleted ? "" : state.message;
  }
  size_t Refused() {
    std::lock_guard<std::mutex> guard(lock_);
    return refusals_.size();
  }
  // The requests refused from the k-th refusal on, each as Key names it.
  std::vector<std::string> RefusedSince(size_t k) {
    std::lock_guard<std::mutex> guard(lock_);
    return std::vector<std::string>(refusals_.begin() + static_cast<long>(std::min(k, refusals_.size())),
                                    refusals_.end());
  }
  // Each restore ended, by archive: "" when it completed, else its reason.
  std::map<std::string, std::string> Restores() {
    std::lock_guard<std::mutex> guard(lock_);
    return restores_;
  }
  // A create by its description, a restore by its archive.
  static std::string Key(unsigned operation, const std::string& text) {
    return (operation == kBackupOpRestore ? "restore " : "create ") + text;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> refusals_;
  std::map<std::string, std::string> restores_;
};

constexpr const char kDeviceName[] = "0A0B0C0D0E0F";

// One case's device as the program wires it: a temporary root with the package's folders, the backup store copied
// from the templates into its "Workdir/BackUp", the manager and its messaging view, the device (its end of the
// process only counted) and its bug report.
struct Device {
  explicit Device(const std::string& templates) {
    store = std::string(GetPackageDir()) + "/Workdir/BackUp";
    // Copied in the process: a shell for each case costs more than the case.
    if (!MakeDirs((std::string(GetPackageDir()) + "/Workdir").c_str()) || !CopyFileTree(templates + "/BackUp", store)) {
      store.clear();
      return;
    }
    manager = std::make_unique<BackupManager>(store, "ORBITANE", "DEV", "KWX", "1.0.1-1");
    manager->AddCallback(&outcomes);
    backups = std::make_unique<AppBackupManager>(*manager);
    vexo.SetEndSignal([this] { ++ends; });
    vexo.GetDeviceID()->SetCameraId(kCamera);
    vnx.SetParts(backups.get(), nullptr);
    vnx.SetBugReport(&report);
  }
  // The bug reports in their folder.
  size_t Reports() const {
    size_t count = 0;
    if (DIR* dir = opendir(GetBugReportDir())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        count += name.size() > 7 && name.compare(name.size() - 7, 7, ".tar.gz") == 0 ? 1 : 0;
      }
      closedir(dir);
    }
    return count;
  }

  TempRoot root;
  const bool folders = (SetUpPackageDirs("curbwarden", kDeviceName), true);
  std::string store;
  Outcomes outcomes;
  std::unique_ptr<BackupManager> manager;
  std::unique_ptr<AppBackupManager> backups;
  VexoDevice vexo;
  int ends = 0;
  AppVnxDevice vnx{&vexo, nullptr};
  DbgBugReport report{vexo.GetDeviceID(), nullptr};
};

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) names.push_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The sender an HTTP client's commands run for (one address).
VnxSender HttpClient() {
  VnxSender sender;
  sender.key = "HTTP 127.0.0.1";
  sender.logClient = "127.0.0.1";
  sender.addressable = false;
  sender.present = [] { return false; };
  return sender;
}

std::string Element(const std::string& type, const std::string& attributes, const std::string& camera) {
  return "<C CommandType=\"" + type + "\"" + attributes + (camera.empty() ? "" : " CameraId=\"" + camera + "\"") +
         " />";
}

// What a command names: an archive and the "SubFolder" given ("" for none, "Manual" then).
struct Target {
  std::string name;
  std::string folder;
};

// One command of a list (or a restore and a delete of one archive, or a reset of the settings and a command of
// another kind, in either order), its target drawn mostly among the archives of the store (so that commands of one
// list often name the same archive), else among names that are none there or no archive's.
rc::Gen<std::string> ACommand(const std::vector<std::string>& manual) {
  return rc::gen::exec([manual] {
    const Target target = *rc::gen::weightedElement<Target>({
        {5, {manual[0], *rc::gen::element<std::string>("", "Manual")}},
        {5, {manual[1], *rc::gen::element<std::string>("", "Manual")}},
        {3, {"BACKUP-site3.tar.gz", "Upload"}},
        {1, {"BACKUP-site3.tar.gz", ""}},
        {1, {"BACKUP_missing.tar.gz", ""}},
        {1, {manual[0] + ".xml", ""}},
        {1, {"notes.txt", "Upload"}},
        {1, {"../x", ""}},
    });
    const std::string subFolder = target.folder.empty() ? "" : " SubFolder=\"" + target.folder + "\"";
    const std::string camera = *rc::gen::weightedElement<std::string>(
        {{8, ""}, {2, std::to_string(kCamera)}, {1, "7"}, {1, "x"}});
    const std::string deleteType = *rc::gen::weightedElement<std::string>({{6, "BACKUP"}, {2, "backup"}, {1, "LOG"}});
    const std::string restore = Element("RestoreBackUp", " FileName=\"" + target.name + "\"" + subFolder, camera);
    const std::string remove = Element(
        "DeleteFile", " filetype=\"" + deleteType + "\" filename=\"" + target.name + "\"" + subFolder, camera);
    // At the edge of the size a request may have, and beyond.
    const size_t size = *rc::gen::weightedElement<size_t>(
        {{6, 0}, {3, 1}, {1, BackupService::kMaxRequestBytes - 64}, {1, BackupService::kMaxRequestBytes + 1}});
    const std::string create = Element(
        "CreateBackUp", " DescriptionBase64=\"" + (size <= 1 ? std::string(size, 'd') : std::string(size, 'D')) + "\"",
        camera);
    // A reset of the settings: every archive deleted, every backup request refused, the program ended.
    const std::string reset = Element(*rc::gen::element<std::string>("Restore", "Default"), "", camera);
    switch (*rc::gen::weightedElement<int>({{2, 0}, {4, 1}, {4, 2}, {1, 3}, {1, 4}, {2, 5}, {1, 6}, {3, 7}})) {
      case 0:
        return create;
      case 1:
        return restore;
      case 2:
        return remove;
      case 3:
        return Element("Reboot", "", camera);
      case 5:
        // A restore and a delete of one archive, in either order.
        return *rc::gen::arbitrary<bool>() ? restore + remove : remove + restore;
      case 6:
        return reset;
      case 7: {
        // A reset and a command of another kind, in either order.
        const std::string other = *rc::gen::element(create, restore, remove);
        return *rc::gen::arbitrary<bool>() ? reset + other : other + reset;
      }
      default:
        return *rc::gen::element<std::string>("<C CommandType=\"Backup\" />", "<CreateBackUp />");
    }
  });
}

class BackupCommandLists : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two archives made by the program's manager, and an upload of another name, to copy into each case's store;
    // made a day before the cases run, so that no backup a case makes takes one's name.
    clock_.SetRealtimeNs(kTemplatesMadeNs);
    BackupManager maker(templates_.Path() + "/BackUp", "ORBITANE", "DEV", "KWX", "1.0.1-1");
    for (int k = 0; k < 2; ++k) {
      BackUpOperationState state;
      std::unique_ptr<BackupData> made = maker.CreateBackUpData(kBackupManual, "k" + std::to_string(k), &state);
      ASSERT_TRUE(made) << state.message;
    }
    manual_ = maker.ListNewestFirst(kBackupManual);
    ASSERT_EQ(manual_.size(), 2u);
    // An upload of a name the program never gives, holding its own folder as an archive does.
    const std::string work = templates_.Path() + "/work";
    const std::string base = manual_[0].substr(0, manual_[0].size() - 7);
    const std::string upload = templates_.Path() + "/BackUp/Upload/BACKUP-site3.tar.gz";
    const std::string made = templates_.Path() + "/BackUp/Manual/" + manual_[0];
    ASSERT_EQ(0, std::system(("mkdir " + work + " && tar -xzf " + made + " -C " + work + " && mv " + work + "/" + base +
                              " " + work + "/BACKUP-site3 && tar -czf " + upload + " -C " + work + " BACKUP-site3")
                                 .c_str()));
    clock_.SetRealtimeNs(kTemplatesMadeNs + 86400LL * 1000000000LL);
  }

  // What a list did on a device's store: the reason it was judged not to run whole (empty: judged whole), whether,
  // run command by command for the HTTP client (the requests waiting before it as asked), each of its commands was
  // carried out, and what judging it changed (empty: nothing).
  struct ListRun {
    std::string refusal;
    bool whole = true;
    std::string changedByJudging;
  };

  // A command is carried out when: a delete deletes its archive; a create or a restore is taken by the backups (not
  // refused: too large, its client's request of that kind already waiting, asked after a reset) and no reset after
  // it refuses it; a restore then finds its archive when it runs (none deleted by a later command of the list); a
  // bug report is still there at the end (no reset after it deleted it); a reset always is; and no command is for
  // another camera.
  ListRun Run(Device& device, const std::string& text, int waiting) {
    ListRun run;
    BackupManager& manager = *device.manager;
    const BackUpRequester own{"", "HTTP 127.0.0.1", "127.0.0.1", nullptr};
    // What waits already: the client's own create or restore, another client's create.
    if (waiting == 1) manager.RequestCreateBackUp(own, 1, "d");
    if (waiting == 2) manager.RequestRestoreBackUp(own, manual_[1], "Manual", false, false, false, "", "", "");
    if (waiting == 3) manager.RequestCreateBackUp(BackUpRequester{"other", "other", "10.0.0.2", nullptr}, 1, "");
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> list(ImportXMLNode(text.c_str()), DeleteXMLNode);
    if (!list) {
      run.changedByJudging = "the list does not parse";
      return run;
    }
    GenericCommandManager runner(&device.vnx);
    const size_t queuedBefore = manager.GetService().QueuedCount();
    const std::vector<std::string> storeBefore = Names(device.store + "/Manual");
    const size_t reportsBefore = device.Reports();
    run.refusal = GenericCommandManager::Refusal(list.get());
    if (run.refusal.empty()) run.refusal = runner.Judge(list.get(), HttpClient());
    if (manager.GetService().QueuedCount() != queuedBefore) run.changedByJudging += " requests queued";
    if (Names(device.store + "/Manual") != storeBefore) run.changedByJudging += " the store";
    if (device.outcomes.Refused() != 0) run.changedByJudging += " a request refused";
    if (device.ends != 0) run.changedByJudging += " the program ended";
    if (device.Reports() != reportsBefore) run.changedByJudging += " a bug report";

    // Run command by command, each judged carried out or not by what it did.
    bool whole = GenericCommandManager::Refusal(list.get()).empty();
    routed_.Take();
    std::vector<std::string> restored;
    // The list's own requests taken, as Outcomes::Key names them.
    std::set<std::string> taken;
    bool reported = false;
    for (int i = 0; i < list->GetNbChilds(); ++i) {
      IXML_Node* child = list->GetChild(i);
      const std::string type = Text(child->GetAttributeStringRef("CommandType"));
      const char* camera = child->GetAttributeStringRef("CameraId");
      const bool ours = camera == nullptr || std::string(camera) == std::to_string(kCamera);
      const size_t refusedBefore = device.outcomes.Refused();
      runner.ExecuteOne("HTTP", child, HttpClient());
      const std::vector<std::string> replies = routed_.Take();
      const std::vector<std::string> refused = device.outcomes.RefusedSince(refusedBefore);
      if (!ours) whole = false;
      if (ours && (type == "Restore" || type == "Default")) {
        // A reset refuses every request waiting: those the list asked are undone.
        for (const std::string& request : refused) whole = whole && taken.count(request) == 0;
      } else if (!refused.empty()) {
        whole = false;
      }
      for (const std::string& reply : replies) {
        if (reply.find("Status=\"ERROR\"") != std::string::npos) whole = false;
      }
      if (!ours || !refused.empty()) continue;
      if (type == "RestoreBackUp") {
        restored.push_back(Text(child->GetAttributeStringRef("FileName")));
        taken.insert(Outcomes::Key(kBackupOpRestore, restored.back()));
      }
      if (type == "CreateBackUp")
        taken.insert(Outcomes::Key(kBackupOpCreate, Text(child->GetAttributeStringRef("DescriptionBase64"))));
      reported = reported || type == "DbgGetBugReport";
    }
    // The requests taken are carried out: a restore finds its archive, or the list was not carried out whole.
    while (manager.GetService().RunOnce()) {
    }
    const std::map<std::string, std::string> ends = device.outcomes.Restores();
    for (const std::string& archive : restored) {
      auto end = ends.find(archive);
      if (end == ends.end()) {
        run.changedByJudging += " a restore taken never ended";
        continue;
      }
      if (end->second.find("Missing file") != std::string::npos) whole = false;
    }
    if (reported && device.Reports() == 0) whole = false;
    run.whole = whole;
    return run;
  }

  static std::string Text(const char* text) { return text != nullptr ? text : ""; }

  static constexpr int64_t kTemplatesMadeNs = 1714550400LL * 1000000000LL;
  ManualTimeSource clock_;
  ScopedClock scopedClock_{&clock_};
  TempRoot templates_;
  std::vector<std::string> manual_;
  RoutedRecorder routed_;
};

}  // namespace

// Whatever the list and the requests waiting before it: the list is judged whole exactly when, run command by command
// for that HTTP client, each of its commands is carried out (BackupCommandLists::Run), resets of the settings among
// them. Judging changes nothing. Before, a create the backups refused at once, a restore of an archive a command
// before it deleted and a command for another camera were all judged "OK"; and so were a backup or a restore asked
// before a reset (the reset ran at once, the backup was then made of what it left) and a restore or a delete after
// one (its archive gone).
TEST_F(BackupCommandLists, AListIsJudgedAsItWillRunOnTheRealStore) {
  CheckProperty(300, [&] {
    Device device(templates_.Path());
    RC_ASSERT(!device.store.empty());
    const int waiting = *rc::gen::weightedElement<int>({{4, 0}, {1, 1}, {1, 2}, {1, 3}});
    const std::vector<std::string> commands = *rc::gen::container<std::vector<std::string>>(
        static_cast<size_t>(*rc::gen::inRange(1, 4)), ACommand(manual_));
    std::string text = "<Commands>";
    for (const std::string& command : commands) text += command;
    text += "</Commands>";
    RC_LOG() << "waiting " << waiting << ": " << text.substr(0, 2000) << std::endl;
    const ListRun run = Run(device, text, waiting);
    RC_LOG() << "judged: " << run.refusal << std::endl;
    RC_ASSERT(run.changedByJudging == "");
    RC_ASSERT(run.refusal.empty() == run.whole);
  });
}

// Every two kinds of command in a list, in both orders, on the real store: a backup ("C"), a restore ("R") of one
// archive, a delete ("D") of the other, each reset ("S": "Restore", "F": "Default") and a bug report ("B"). A list
// runs in the order it reads: a reset after a backup, a restore or a bug report would undo it (the request refused,
// the report deleted), a backup, a restore or a delete after a reset finds nothing to do; a delete before a reset,
// two resets, a bug report after one are carried out. Each list is judged so, and runs so.
TEST_F(BackupCommandLists, EveryPairOfKindsWithAResetIsJudgedAsItRuns) {
  const std::map<char, std::string> kinds = {
      {'C', Element("CreateBackUp", " DescriptionBase64=\"k\"", "")},
      {'R', Element("RestoreBackUp", " FileName=\"" + manual_[0] + "\"", "")},
      {'D', Element("DeleteFile", " filetype=\"BACKUP\" filename=\"" + manual_[1] + "\"", "")},
      {'S', Element("Restore", "", "")},
      {'F', Element("Default", "", "")},
      {'B', Element("DbgGetBugReport", "", "")},
  };
  // For each first kind, whether it is carried out whole before each second kind, in the order "CRDSFB".
  const std::map<char, std::string> whole = {
      {'C', "+++--+"}, {'R', "+++--+"}, {'D', "++-+++"}, {'S', "---+++"}, {'F', "---+++"}, {'B', "+++--+"},
  };
  const std::string order = "CRDSFB";
  for (char first : order) {
    for (size_t k = 0; k < order.size(); ++k) {
      const char second = order[k];
      Device device(templates_.Path());
      ASSERT_FALSE(device.store.empty());
      const ListRun run = Run(device, "<Commands>" + kinds.at(first) + kinds.at(second) + "</Commands>", 0);
      const bool expected = whole.at(first)[k] == '+';
      EXPECT_EQ(run.refusal.empty(), expected) << first << second << ": " << run.refusal;
      EXPECT_EQ(run.whole, expected) << first << second;
      EXPECT_EQ(run.changedByJudging, "") << first << second;
    }
  }
}
