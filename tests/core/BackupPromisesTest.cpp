// What the backup service promises the clients that share it, each checked after every action of random
// schedules of what clients, the platform and the clocks do, on the real manager and service with a fake device
// and a manual clock:
// - every asker hears exactly one outcome ("OK" with its archive, or "ERROR" with a reason), merged ones, HTTP
//   requests (which are answered by being carried out) and the program's stop included;
// - an archive told "OK" is still there for the interval, unless a client deletes it;
// - clients' backups stop the analysis at most twice in any interval;
// - no client is locked out: a create taken is made within a bounded number of stops, and one is refused at once
//   only while its client has one waiting;
// - a delete removes only what no operation uses: every backup made in this world is made whole;
// - once nothing is due, the analysis runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BackupFakes.h"
#include "ConfigFixture.h"
#include "PropertyCheck.h"
#include "core/BackupManager.h"
#include "core/BackupService.h"
#include "core/MaskAndTuningBackup.h"

namespace {

using backup_test::FakeDevice;

constexpr int64_t kSecondNs = 1000000000LL;
constexpr int64_t kIntervalNs = 600 * kSecondNs;
constexpr int kXmlClients = 4;

// One small file in every backup, written when the backup is made; a hook may run then (on the thread making it).
class SmallSource : public BackUpSource {
 public:
  void AddFiles(BackupData* backup) override {
    backup->AddFileData("small.xml", "/nowhere", 3, "", "<small />");
    if (hook) std::exchange(hook, nullptr)();
  }
  std::function<void()> hook;
};

// Plans nothing (no device file is replaced); a hook may run while the archive's extraction is in use.
class RestoreHook : public OnBackUpRestoreOperation {
 public:
  bool RestoreFile(BackupData*, const std::string&, const BackupFile&, RestorePlan*) override {
    if (hook) std::exchange(hook, nullptr)();
    return true;
  }
  std::vector<std::string> DestinationFolders() const override { return {}; }
  std::function<void()> hook;
};

struct Asker {
  std::string name;
  // The address it connects from: three of the XML-over-TCP clients are one host's connections.
  std::string host;
  bool http = false;
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  BackUpRequester Requester() const {
    BackUpRequester requester;
    requester.host = host;
    if (http) {
      // As the HTTP wiring gives it: answered before it runs, no address to tell.
      requester.client = "HTTP " + name;
      requester.present = [] { return false; };
    } else {
      requester.source = name;
      requester.client = "connection " + name;
      auto left = gone;
      requester.present = [left] { return !left->load(); };
    }
    return requester;
  }
};

// One case: a fresh store, the service, and the model of what was asked, told and made.
class World : public IBackupManagerOperationCallBack {
 public:
  World(const std::string& root, ManualTimeSource* clock, unsigned keep) : clock_(clock) {
    RemoveDirectoryTree(root.c_str());
    manager_ = std::make_unique<BackupManager>(root, "ORBITANE", backup_test::kDevice, "KWX", "1.0.1-1");
    manager_->SetMaxManualBackups(keep);
    manager_->AddSource(&source_);
    manager_->AddCallback(&callback_);
    manager_->AddCallback(this);
    manager_->AddRestoreOperation(&restoreHook_);
    BackupService& service = manager_->GetService();
    // The daily backup at 00:00 UTC, the last change always on the day before.
    service.SetAutoBackUpEnabled(true);
    service.SetAutoBackUpMinute(0);
    service.SetAutoBackUpMinAgeSec(0);
    service.Configure([this] { return static_cast<long>(clock_->RealtimeNs() / kSecondNs / 86400 * 86400 - 1); },
                      [] { return 1000000L; });
    for (int k = 0; k < kXmlClients; ++k) {
      askers_.push_back(Asker{"c" + std::to_string(k), k < kXmlClients - 1 ? "10.0.0.1" : "10.0.0.2"});
    }
    askers_.push_back(Asker{"10.0.0.9", "10.0.0.9", true});
  }
  ~World() override {
    if (racer_.joinable()) racer_.join();
    // A case cut short by a failure: the manager answers what waits, to nobody.
    disconnected_ = true;
    manager_.reset();
  }

  void OnOperation(BackupManager*, BackupData* backup, const BackUpOperationState& state) override {
    const int64_t now = clock_->MonotonicNs();
    if (state.operation == kBackupOpDelete) {
      if (onDelete_) std::exchange(onDelete_, nullptr)();
      return;
    }
    if (!manager_) return;
    // The program's stop answers on its own thread while the backup thread may end an operation.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (state.result == kBackupStarting) {
      if (state.operation == kBackupOpCreate && state.stopAnalysis && !state.automatic) clientStops_.push_back(now);
      for (const BackUpRequester& asker : state.askers) {
        auto& open = open_[Key(asker.client, state.operation)];
        auto ask = std::find_if(open.begin(), open.end(),
                                [&](const Asked& a) { return !a.started && a.text == TextOf(state); });
        if (ask == open.end()) ask = std::find_if(open.begin(), open.end(), [](const Asked& a) { return !a.started; });
        if (ask != open.end()) ask->started = true;
      }
      return;
    }
    // After the program's stop has let its answers leave, the clients are gone: nothing more is heard.
    if (disconnected_) return;
    // Answered at the program's stop already: the device tells its askers nothing more.
    if (state.answered) return;
    const std::string what = std::string(BackupOperationName(state.operation)) + " " +
                             BackupResultName(state.result) + " '" + state.message + "'";
    for (const BackUpRequester& asker : state.askers) {
      auto& open = open_[Key(asker.client, state.operation)];
      if (open.empty()) {
        faults_.push_back(asker.client + " told " + what + " for nothing it asked");
      } else if (state.refused && asking_ == Key(asker.client, state.operation)) {
        // Refused as it is asked: the ask just made.
        open.pop_back();
      } else {
        // The ask it answers: the one of its text (a client may wait for two creates, its own and one it joined).
        auto ask = std::find_if(open.begin(), open.end(), [&](const Asked& a) { return a.text == TextOf(state); });
        open.erase(ask != open.end() ? ask : open.begin());
      }
      if (state.refused && !asker.source.empty()) ++toldAlone_[asker.source];
    }
    if (state.operation == kBackupOpCreate && state.result == kBackupCompleted && backup != nullptr) {
      // The camera's file system stamps files with the device's clock.
      const std::string path = backup->GetArchivePath();
      const int64_t wall = clock_->RealtimeNs();
      const struct timespec times[2] = {{static_cast<time_t>(wall / kSecondNs), static_cast<long>(wall % kSecondNs)},
                                        {static_cast<time_t>(wall / kSecondNs), static_cast<long>(wall % kSecondNs)}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
      told_.push_back(Told{path, now});
    }
    if (state.operation == kBackupOpCreate && state.result == kBackupError && !state.refused) {
      faults_.push_back("a backup failed: " + state.message);
    }
    if (state.operation == kBackupOpRestore && state.result == kBackupCompleted) ended_ = true;
  }

  // ---- What the world does ----

  void Ask(size_t who, bool create, const std::string& text) {
    const Asker& asker = askers_[who];
    const BackUpRequester requester = asker.Requester();
    const unsigned operation = create ? kBackupOpCreate : kBackupOpRestore;
    auto& open = open_[Key(requester.client, operation)];
    bool waiting = false;
    bool again = false;
    for (const Asked& ask : open) {
      waiting = waiting || !ask.started;
      // Asking again what it waits for is the same ask: one outcome answers it.
      again = again || (!ask.started && ask.text == text);
    }
    if (!again) open.push_back(Asked{text, static_cast<int>(clientStops_.size())});
    size_t before = 0;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      before = faults_.size();
    }
    asking_ = Key(requester.client, operation);
    const int result = create ? manager_->RequestCreateBackUp(requester, kBackupManual, text)
                              : manager_->RequestRestoreBackUp(requester, text, "Manual", false, false, false, "",
                                                               "", "");
    asking_ = {};
    // A client with nothing of that kind waiting always finds room for a create.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (create && result != 0 && !waiting && !closed_ && faults_.size() == before) {
      faults_.push_back(requester.client + "'s only create refused at once");
    }
  }
  // The archives of the manual folder, for a restore or a delete to name.
  std::vector<std::string> Archives() { return manager_->ListBackUps(kBackupManual); }
  void Delete(const std::string& name) {
    deleted_.push_back(Told{manager_->GetRootFolder() + "/Manual/" + name, clock_->MonotonicNs()});
    manager_->DeleteBackUp(name, "Manual");
  }
  // A delete during which the service's next pass begins on another thread (as "DeleteFile" on the processing
  // thread does beside the backup thread): the pass's backup takes its folder once the delete has checked it.
  void DeleteWhileAPassBegins(const std::string& name) {
    std::mutex lock;
    std::condition_variable changed;
    bool staged = false;
    bool released = false;
    source_.hook = [&] {
      std::unique_lock<std::mutex> hold(lock);
      staged = true;
      changed.notify_all();
      changed.wait(hold, [&] { return released; });
    };
    onDelete_ = [&] {
      racer_ = std::thread([&] {
        manager_->GetService().RunOnce();
        std::lock_guard<std::mutex> hold(lock);
        staged = true;
        changed.notify_all();
      });
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return staged; });
    };
    Delete(name);
    {
      std::lock_guard<std::mutex> hold(lock);
      released = true;
      changed.notify_all();
    }
    if (racer_.joinable()) racer_.join();
    source_.hook = nullptr;
    onDelete_ = nullptr;
    // One pass ran: more may be due.
    passesDrained_ = false;
  }
  enum class Meanwhile { kNothing, kStopAtTheAnalysisStop, kStopWhileMade, kDeleteMade, kDeleteRestored, kAsk };
  // Service passes until none is due; meanwhile happens once, at its moment of the first operation.
  void Passes(Meanwhile meanwhile, size_t who, const std::string& text) {
    switch (meanwhile) {
      case Meanwhile::kNothing: break;
      case Meanwhile::kStopAtTheAnalysisStop: device_.onStop = [this] { Close(); }; break;
      case Meanwhile::kStopWhileMade:
        source_.hook = [this] {
          // The ordered stop runs on the main thread while the backup thread makes the backup.
          racer_ = std::thread([this] { Close(); });
          while (!manager_->GetService().Closed()) std::this_thread::yield();
        };
        break;
      case Meanwhile::kDeleteMade:
        source_.hook = [this] {
          const std::vector<std::string> names = Archives();
          // The archive being made is not listed yet: the newest listed, or the one being made's name.
          Delete(names.empty() ? "BACKUP_none.tar.gz" : names.back());
        };
        break;
      case Meanwhile::kDeleteRestored: restoreHook_.hook = [this] { DeleteAllListed(); }; break;
      case Meanwhile::kAsk: device_.onStop = [this, who, text] { Ask(who, true, text); }; break;
    }
    while (!ended_ && manager_->GetService().RunOnce()) {
    }
    if (racer_.joinable()) racer_.join();
    device_.onStop = nullptr;
    source_.hook = nullptr;
    restoreHook_.hook = nullptr;
    passesDrained_ = !ended_ && !closed_;
  }
  void DeleteAllListed() {
    for (const std::string& name : Archives()) Delete(name);
  }
  void Advance(int64_t ns) { clock_->Advance(ns); }
  void JumpDeviceClock(int64_t ns) { clock_->JumpRealtime(ns); }
  // To the next daily backup's minute, then a pass.
  void ToTheDailyMinute(int64_t secondsIntoIt) {
    const int64_t now = clock_->RealtimeNs() / kSecondNs;
    clock_->JumpRealtime((86400 - now % 86400 + secondsIntoIt) * kSecondNs);
    Passes(Meanwhile::kNothing, 0, "");
  }
  void Leave(size_t who) { askers_[who].gone->store(true); }
  // The ordered stop's first step: every request answered while the clients are connected; then they are gone.
  void Close() {
    closed_ = true;
    manager_->CloseRequests();
    disconnected_ = true;
  }
  // The program's stop; a restore that completed ends the process the same way.
  void Stop() {
    if (!disconnected_) Close();
    manager_->StopService();
  }
  bool Over() const { return ended_ || closed_; }

  // ---- What holds after every action ----

  // The first promise broken so far, "" when all hold.
  std::string Violation() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::lock_guard<std::recursive_mutex> device(device_.lock);
    const int64_t now = clock_->MonotonicNs();
    if (!faults_.empty()) return faults_.front();
    // Each refusal reached every addressable asker once.
    if (device_.toldAlone != toldAlone_) return "a refusal did not reach each of its askers once";
    // An archive told "OK" is still there for the interval, unless a client deleted it since.
    for (const Told& told : told_) {
      if (now - told.atNs >= kIntervalNs) continue;
      bool deleted = false;
      for (const Told& gone : deleted_) deleted = deleted || (gone.path == told.path && gone.atNs >= told.atNs);
      if (!deleted && !FileExists(told.path.c_str())) {
        return told.path.substr(told.path.rfind('/') + 1) + " told OK " +
               std::to_string((now - told.atNs) / kSecondNs) + " s ago is gone";
      }
    }
    // At most two stops for clients' backups in any interval.
    for (size_t k = 2; k < clientStops_.size(); ++k) {
      if (clientStops_[k] - clientStops_[k - 2] < kIntervalNs) {
        return "three stops for clients' backups within " +
               std::to_string((clientStops_[k] - clientStops_[k - 2]) / kSecondNs) + " s";
      }
    }
    // Every create taken is made within as many stops as there are clients to go before it, and one; a client
    // alone on its host within as many as there are hosts, and one, whatever one host's many connections ask.
    std::map<std::string, int> onHost;
    for (const Asker& asker : askers_) ++onHost[asker.host];
    for (const auto& entry : open_) {
      if (entry.first.second != kBackupOpCreate) continue;
      const auto asker = std::find_if(askers_.begin(), askers_.end(), [&](const Asker& a) {
        return a.Requester().client == entry.first.first;
      });
      const bool alone = asker != askers_.end() && onHost[asker->host] == 1;
      const int bound = static_cast<int>(alone ? onHost.size() : askers_.size()) + 1;
      for (const Asked& ask : entry.second) {
        const int stops = static_cast<int>(clientStops_.size()) - ask.stopsAtAsk;
        if (stops > bound) {
          return entry.first.first + "'s create '" + ask.text + "' not made after " + std::to_string(stops) +
                 " stops";
        }
      }
    }
    // Nothing due: the analysis runs.
    if (passesDrained_ && !device_.running) return "the analysis stopped with nothing due";
    return "";
  }
  // After the program's stop: the first asker that never heard its outcome, "" when each did.
  std::string Unanswered() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (const auto& entry : open_) {
      for (const Asked& ask : entry.second) {
        return entry.first.first + " never heard the outcome of its " + BackupOperationName(entry.first.second) +
               " '" + ask.text + "'";
      }
    }
    return "";
  }
  // The names of the manual folder, oldest name first.
  std::vector<std::string> Sorted() {
    std::vector<std::string> names = Archives();
    std::sort(names.begin(), names.end());
    return names;
  }

  size_t AskerCount() const { return askers_.size(); }

 private:
  struct Asked {
    std::string text;
    int stopsAtAsk = 0;
    bool started = false;
  };
  struct Told {
    std::string path;
    int64_t atNs = 0;
  };
  static std::pair<std::string, unsigned> Key(const std::string& client, unsigned operation) {
    return {client, operation};
  }
  // What the client asked by: a create's description, a restore's archive.
  static const std::string& TextOf(const BackUpOperationState& state) {
    return state.operation == kBackupOpCreate ? state.description : state.archive;
  }

  ManualTimeSource* clock_;
  FakeDevice device_;
  SmallSource source_;
  RestoreHook restoreHook_;
  BackupManagerOperationCallBack callback_{device_};
  std::unique_ptr<BackupManager> manager_;
  std::vector<Asker> askers_;
  std::map<std::pair<std::string, unsigned>, std::vector<Asked>> open_;
  std::map<std::string, int> toldAlone_;
  std::vector<Told> told_;
  std::vector<Told> deleted_;
  std::vector<int64_t> clientStops_;
  std::vector<std::string> faults_;
  // The client and kind asking right now (on the test's thread).
  std::pair<std::string, unsigned> asking_;
  std::function<void()> onDelete_;
  std::thread racer_;
  std::recursive_mutex lock_;
  bool ended_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<bool> disconnected_{false};
  bool passesDrained_ = false;
};

enum class Action { kCreate, kRestore, kPasses, kAdvance, kDeviceClock, kLeave, kDelete, kDeleteRace, kDaily, kStop };

class BackupPromises : public ConfigFixture {};

TEST_F(BackupPromises, HoldOverRandomSchedules) {
  const std::string root = std::string(GetPackageDir()) + "/Workdir/BackUp";
  CheckProperty(50, [&] {
    const unsigned keep = *rc::gen::inRange(1u, 5u);
    RC_LOG() << "the store keeps " << keep << std::endl;
    World world(root, &clock_, keep);
    const int steps = *rc::gen::inRange(1, 40);
    for (int step = 0; step < steps && !world.Over(); ++step) {
      const Action action = *rc::gen::weightedElement<Action>({{30, Action::kCreate},
                                                                {6, Action::kRestore},
                                                                {25, Action::kPasses},
                                                                {15, Action::kAdvance},
                                                                {4, Action::kDeviceClock},
                                                                {3, Action::kLeave},
                                                                {5, Action::kDelete},
                                                                {3, Action::kDeleteRace},
                                                                {3, Action::kDaily},
                                                                {2, Action::kStop}});
      const size_t who = *rc::gen::inRange<size_t>(0, world.AskerCount());
      switch (action) {
        case Action::kCreate: {
          // Without a description, or one of a few (equal ones merge), or one of its own.
          const int text = *rc::gen::inRange(0, 6);
          const std::string description =
              text == 0 ? "" : text < 4 ? "d" + std::to_string(text) : "own " + std::to_string(step);
          RC_LOG() << who << " asks a backup '" << description << "'" << std::endl;
          world.Ask(who, true, description);
          break;
        }
        case Action::kRestore: {
          const std::vector<std::string> archives = world.Archives();
          const int pick = *rc::gen::inRange(0, static_cast<int>(archives.size()) + 2);
          const std::string name = pick < static_cast<int>(archives.size()) ? archives[pick]
                                   : pick == static_cast<int>(archives.size()) ? "BACKUP_missing.tar.gz"
                                                                               : "../x";
          RC_LOG() << who << " asks to restore " << name << std::endl;
          world.Ask(who, false, name);
          break;
        }
        case Action::kPasses: {
          const auto meanwhile = *rc::gen::weightedElement<World::Meanwhile>(
              {{10, World::Meanwhile::kNothing},
               {2, World::Meanwhile::kStopAtTheAnalysisStop},
               {2, World::Meanwhile::kStopWhileMade},
               {2, World::Meanwhile::kDeleteMade},
               {2, World::Meanwhile::kDeleteRestored},
               {3, World::Meanwhile::kAsk}});
          RC_LOG() << "passes, meanwhile " << static_cast<int>(meanwhile) << " (" << who << ")" << std::endl;
          world.Passes(meanwhile, who, "meanwhile " + std::to_string(step));
          break;
        }
        case Action::kAdvance: {
          const int64_t seconds = *rc::gen::element<int64_t>(1, 30, 59, 61, 299, 601, 1300);
          RC_LOG() << "clocks +" << seconds << " s" << std::endl;
          world.Advance(seconds * kSecondNs);
          break;
        }
        case Action::kDeviceClock: {
          const int64_t seconds = *rc::gen::element<int64_t>(-86400, -3600, -61, -1, 1, 3600);
          RC_LOG() << "device clock set " << seconds << " s" << std::endl;
          world.JumpDeviceClock(seconds * kSecondNs);
          break;
        }
        case Action::kLeave:
          RC_LOG() << who << " leaves" << std::endl;
          world.Leave(who);
          break;
        case Action::kDelete: {
          const std::vector<std::string> archives = world.Archives();
          if (archives.empty()) break;
          const std::string name = archives[*rc::gen::inRange<size_t>(0, archives.size())];
          RC_LOG() << "delete " << name << std::endl;
          world.Delete(name);
          break;
        }
        case Action::kDeleteRace: {
          const std::vector<std::string> archives = world.Archives();
          if (archives.empty()) break;
          RC_LOG() << "delete " << archives.back() << " while a pass begins" << std::endl;
          world.DeleteWhileAPassBegins(archives.back());
          break;
        }
        case Action::kDaily: {
          const int into = *rc::gen::inRange(0, 50);
          RC_LOG() << "device clock to the daily backup's minute +" << into << " s, passes" << std::endl;
          world.ToTheDailyMinute(into);
          break;
        }
        case Action::kStop:
          RC_LOG() << "the program stops" << std::endl;
          world.Stop();
          break;
      }
      const std::string broken = world.Violation();
      if (!broken.empty()) RC_FAIL(broken);
    }
    world.Stop();
    const std::string broken = world.Violation() + world.Unanswered();
    if (!broken.empty()) RC_FAIL(broken);
  });
}

}  // namespace

namespace {

// The sequences the property shrank its failures to, written out: each broke a promise before it was kept.
struct ShrunkCase {
  const char* name;
  unsigned keep;
  std::function<void(World&)> steps;
};

class BackupShrunk : public ConfigFixture, public ::testing::WithParamInterface<ShrunkCase> {};

TEST_P(BackupShrunk, KeepsEveryPromise) {
  const ShrunkCase& c = GetParam();
  World world(std::string(GetPackageDir()) + "/Workdir/BackUp", &clock_, c.keep);
  c.steps(world);
  EXPECT_EQ(world.Violation(), "");
  world.Stop();
  EXPECT_EQ(world.Violation(), "");
  EXPECT_EQ(world.Unanswered(), "");
}

constexpr size_t kC0 = 0;
constexpr size_t kC1 = 1;
constexpr size_t kC2 = 2;
constexpr size_t kC3 = 3;
constexpr size_t kHttp = 4;
const auto kNothing = World::Meanwhile::kNothing;

INSTANTIATE_TEST_SUITE_P(
    Sequences, BackupShrunk,
    ::testing::Values(
        // Before, the stop's refusal went to the first asker only.
        ShrunkCase{"TwoClientsWhoseBackupsMergedBothHearTheStop", 1,
                   [](World& w) {
                     w.Ask(kC0, true, "");
                     w.Ask(kC1, true, "");
                   }},
        // Before, the backup was made after the stop had answered the others, and heard by nobody.
        ShrunkCase{"ABackupWaitingForTheAnalysisAtTheStopIsAnswered", 1,
                   [](World& w) {
                     w.Ask(kC0, true, "");
                     w.Passes(World::Meanwhile::kStopAtTheAnalysisStop, kC0, "");
                   }},
        ShrunkCase{"ABackupBeingMadeAtTheStopIsHeardBeforeTheClientsGo", 1,
                   [](World& w) {
                     w.Ask(kC0, true, "");
                     w.Passes(World::Meanwhile::kStopWhileMade, kC0, "");
                   }},
        // Before, the HTTP request was dropped as gone for the client's, which found the stop full.
        ShrunkCase{"AnHttpRequestIsNeverDroppedForAnother", 1,
                   [](World& w) {
                     w.Ask(kHttp, true, "d1");
                     w.Ask(kC0, true, "d2");
                   }},
        // Before, the burst's second stop made a second archive at once and the first was pruned 0 s after its OK.
        ShrunkCase{"TheBurstsSecondBackupWaitsWhileTheFolderIsFull", 1,
                   [](World& w) {
                     w.Ask(kC0, true, "");
                     w.Passes(World::Meanwhile::kAsk, kC0, "right after");
                   }},
        // Before, the archive made after the clock went back was the "oldest" by its file time and pruned at once.
        ShrunkCase{"AnArchiveMadeAfterTheDeviceClockWentBackIsKept", 1,
                   [](World& w) {
                     w.Ask(kC0, true, "");
                     w.Passes(kNothing, kC0, "");
                     w.Advance(601 * kSecondNs);
                     w.JumpDeviceClock(-3600 * kSecondNs);
                     w.Ask(kC0, true, "after");
                     w.Passes(kNothing, kC0, "");
                   }},
        // Before, a create for a stop with as many waiting as the folder keeps was refused at once.
        ShrunkCase{"AClientsOnlyBackupIsTakenWhenTheStopIsFull", 1,
                   [](World& w) {
                     w.Ask(kC0, true, "");
                     w.Ask(kC0, true, "");
                     w.JumpDeviceClock(-1 * kSecondNs);
                     w.Ask(kC1, true, "d1");
                   }},
        // Three clients asking again after each "OK" filled every stop; the fourth's backup is made in its turn.
        ShrunkCase{"AFourthClientIsMadeBesideThreeThatAskAgain", 3,
                   [](World& w) {
                     for (int round = 0; round < 6; ++round) {
                       for (size_t who : {kC0, kC1, kC2}) w.Ask(who, true, "again " + std::to_string(round));
                       if (round == 1) w.Ask(kC3, true, "fourth");
                       w.Passes(kNothing, kC0, "");
                       w.Advance(601 * kSecondNs);
                     }
                   }},
        // One host's three connections asking again after each "OK" took every stop in the order asked; the
        // other host's client is made at its host's turn.
        ShrunkCase{"AClientAloneOnItsHostIsMadeBesideOneHostsManyConnections", 1,
                   [](World& w) {
                     for (int round = 0; round < 4; ++round) {
                       for (size_t who : {kC0, kC1, kC2}) w.Ask(who, true, "again " + std::to_string(round));
                     }
                     w.Passes(kNothing, kC0, "");
                     w.Advance(601 * kSecondNs);
                     w.Ask(kC3, true, "other host");
                     for (int round = 0; round < 3; ++round) {
                       w.Passes(kNothing, kC0, "");
                       w.Advance(601 * kSecondNs);
                       for (size_t who : {kC0, kC1, kC2}) w.Ask(who, true, "more " + std::to_string(round));
                     }
                   }},
        // Before, the delete removed the folder again after its check, under the backup that had taken it since.
        ShrunkCase{"ADeleteLeavesTheFolderABackupTookSinceItsCheck", 1,
                   [](World& w) {
                     w.Ask(kC0, true, "");
                     w.Passes(kNothing, kC0, "");
                     w.Ask(kC0, true, "next");
                     w.DeleteWhileAPassBegins(w.Sorted().back());
                   }},
        // Before, the device clock set back over the daily minute made a second daily backup that pruned the first.
        ShrunkCase{"TheDailyBackupIsMadeOnceWhenTheClockGoesBackOverItsMinute", 1,
                   [](World& w) {
                     w.ToTheDailyMinute(0);
                     w.JumpDeviceClock(-61 * kSecondNs);
                     w.Passes(kNothing, kC0, "");
                     w.ToTheDailyMinute(0);
                   }},
        // The daily backup's stop makes the creates waiting then, so that the pass ends with the analysis running.
        ShrunkCase{"TheDailyBackupsStopEndsWithNothingDue", 2,
                   [](World& w) {
                     w.Ask(kC0, true, "");
                     w.Passes(World::Meanwhile::kAsk, kC0, "meanwhile");
                     w.Ask(kC0, true, "");
                     w.ToTheDailyMinute(0);
                   }}),
    [](const ::testing::TestParamInfo<ShrunkCase>& info) { return std::string(info.param.name); });

}  // namespace
