// Lists of generic commands on the real backup store (the program's BackupManager through AppBackupManager, on a
// temporary root, its requests carried out by its service once the list has run): a list an HTTP client posts is
// judged, before it runs, as it will run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../messaging/RoutedRecorder.h"
#include "../messaging/VnxTestSupport.h"
#include "PropertyCheck.h"
#include "TempRoot.h"
#include "app/AppBackupManager.h"
#include "core/BackupManager.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/GenericCommand.h"

namespace {

// The device's camera id; a "CameraId" of another names another camera.
constexpr int kCamera = 3;

// Every outcome notified: a refusal when asked, and each restore's end with its archive.
class Outcomes : public IBackupManagerOperationCallBack {
 public:
  void OnOperation(BackupManager*, BackupData*, const BackUpOperationState& state) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (state.refused) ++refused_;
    if (state.operation == kBackupOpRestore && !state.refused && state.result != kBackupStarting)
      restores_[state.archive] = state.result == kBackupCompleted ? "" : state.message;
  }
  size_t Refused() {
    std::lock_guard<std::mutex> guard(lock_);
    return refused_;
  }
  // Each restore carried out, by archive: "" when it completed, else its reason.
  std::map<std::string, std::string> Restores() {
    std::lock_guard<std::mutex> guard(lock_);
    return restores_;
  }

 private:
  std::mutex lock_;
  size_t refused_ = 0;
  std::map<std::string, std::string> restores_;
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

// One command of a list (or a restore and a delete of one archive), its target drawn mostly among the archives of the
// store (so that commands of one list often name the same archive), else among names that are none there or no
// archive's.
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
    switch (*rc::gen::weightedElement<int>({{2, 0}, {4, 1}, {4, 2}, {1, 3}, {1, 4}, {2, 5}})) {
      case 0: {
        // At the edge of the size a request may have, and beyond.
        const size_t size = *rc::gen::weightedElement<size_t>({{6, 0},
                                                               {3, 1},
                                                               {1, BackupService::kMaxRequestBytes - 64},
                                                               {1, BackupService::kMaxRequestBytes + 1}});
        const std::string description = size <= 1 ? std::string(size, 'd') : std::string(size, 'D');
        return Element("CreateBackUp", " DescriptionBase64=\"" + description + "\"", camera);
      }
      case 1:
        return restore;
      case 2:
        return remove;
      case 3:
        return Element("Reboot", "", camera);
      case 5:
        // A restore and a delete of one archive, in either order.
        return *rc::gen::arbitrary<bool>() ? restore + remove : remove + restore;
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

  static constexpr int64_t kTemplatesMadeNs = 1714550400LL * 1000000000LL;
  ManualTimeSource clock_;
  ScopedClock scopedClock_{&clock_};
  TempRoot templates_;
  std::vector<std::string> manual_;
};

}  // namespace

// Whatever the list and the requests waiting before it: the list is judged whole exactly when, run command by command
// for that HTTP client, each of its commands is carried out: a delete deletes its archive, a create or a restore is
// taken by the backups (not refused: too large, its client's request of that kind already waiting), a restore then
// finds its archive when it runs (none deleted by a later command of the list), and no command is for another
// camera. Judging changes nothing. Before, a create the backups refused at once, a restore of an archive a command
// before it deleted and a command for another camera were all judged "OK".
TEST_F(BackupCommandLists, AListIsJudgedAsItWillRunOnTheRealStore) {
  RoutedRecorder routed;
  FakeVnxDevice device;
  device.cameraId = kCamera;
  CheckProperty(300, [&] {
    TempRoot root;
    const std::string store = root.Path() + "/BackUp";
    ASSERT_EQ(0, std::system(("cp -a " + templates_.Path() + "/BackUp " + store).c_str()));
    Outcomes outcomes;
    BackupManager manager(store, "ORBITANE", "DEV", "KWX", "1.0.1-1");
    manager.AddCallback(&outcomes);
    AppBackupManager backups(manager);
    device.backups = &backups;
    // What waits already: the client's own create or restore, another client's create.
    const int waiting = *rc::gen::weightedElement<int>({{4, 0}, {1, 1}, {1, 2}, {1, 3}});
    if (waiting == 1) manager.RequestCreateBackUp(BackUpRequester{"", "HTTP 127.0.0.1", "127.0.0.1", nullptr}, 1, "d");
    if (waiting == 2) {
      manager.RequestRestoreBackUp(BackUpRequester{"", "HTTP 127.0.0.1", "127.0.0.1", nullptr}, manual_[1], "Manual",
                                   false, false, false, "", "", "");
    }
    if (waiting == 3) manager.RequestCreateBackUp(BackUpRequester{"other", "other", "10.0.0.2", nullptr}, 1, "");
    const std::vector<std::string> commands = *rc::gen::container<std::vector<std::string>>(
        static_cast<size_t>(*rc::gen::inRange(1, 4)), ACommand(manual_));
    std::string text = "<Commands>";
    for (const std::string& command : commands) text += command;
    text += "</Commands>";
    RC_LOG() << "waiting " << waiting << ": " << text.substr(0, 2000) << std::endl;
    std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> list(ImportXMLNode(text.c_str()), DeleteXMLNode);
    RC_ASSERT(list != nullptr);
    GenericCommandManager runner(&device);
    const size_t queuedBefore = manager.GetService().QueuedCount();
    const std::vector<std::string> storeBefore = Names(store + "/Manual");
    std::string refusal = GenericCommandManager::Refusal(list.get());
    if (refusal.empty()) refusal = runner.Judge(list.get(), HttpClient());
    RC_ASSERT(manager.GetService().QueuedCount() == queuedBefore);
    RC_ASSERT(Names(store + "/Manual") == storeBefore);
    RC_ASSERT(outcomes.Refused() == 0u);

    // Run command by command, each judged carried out or not by what it did.
    bool whole = GenericCommandManager::Refusal(list.get()).empty();
    routed.Take();
    std::vector<std::string> restored;
    for (int i = 0; i < list->GetNbChilds(); ++i) {
      IXML_Node* child = list->GetChild(i);
      const char* type = child->GetAttributeStringRef("CommandType");
      const char* camera = child->GetAttributeStringRef("CameraId");
      const bool ours = camera == nullptr || std::string(camera) == std::to_string(kCamera);
      const size_t refusedBefore = outcomes.Refused();
      runner.ExecuteOne("HTTP", child, HttpClient());
      const std::vector<std::string> replies = routed.Take();
      if (!ours) whole = false;
      if (outcomes.Refused() != refusedBefore) whole = false;
      for (const std::string& reply : replies) {
        if (reply.find("Status=\"ERROR\"") != std::string::npos) whole = false;
      }
      if (ours && type != nullptr && std::string(type) == "RestoreBackUp" && outcomes.Refused() == refusedBefore)
        restored.push_back(child->GetAttributeStringRef("FileName"));
    }
    // The requests taken are carried out: a restore finds its archive, or the list was not carried out whole.
    while (manager.GetService().RunOnce()) {
    }
    const std::map<std::string, std::string> ends = outcomes.Restores();
    for (const std::string& archive : restored) {
      auto end = ends.find(archive);
      RC_ASSERT(end != ends.end());
      if (end->second.find("Missing file") != std::string::npos) whole = false;
    }
    RC_LOG() << "judged: " << refusal << std::endl;
    RC_ASSERT(refusal.empty() == whole);
    device.backups = nullptr;
  });
}
