// What the backup service promises the clients that share it, each checked after every action of random
// schedules of what clients, the platform, the error report and the clocks do, on the real manager, service and
// analysis handshake (IPModuleManager) with a fake device, manual clocks and the program started again on the
// same store:
// - every asker hears exactly one outcome ("OK" with its archive, or "ERROR" with a reason), merged ones, HTTP
//   requests (which are answered by being carried out) and the program's stop included, which waits up to 10 s
//   (of the kernel's clock) for a backup being made and no longer;
// - an archive told "OK" is still there for the interval, across starts of the program too, unless a client
//   deletes it;
// - clients' backups stop the analysis at most twice in any interval, and a create is made at the first pass at
//   which the stops are paid and the folder has room within the interval;
// - no client is locked out: a create taken is made within a bounded number of stops (the only client of its host
//   within as many as there are other hosts waiting meanwhile, and one), one is refused at once only while its
//   client has one waiting, and a second one of a client while its first waits is refused;
// - a delete removes only what no operation uses: every backup made in this world is made whole, and a restore
//   taken for an archive that was there completes unless a client deleted it before its check;
// - no archive is made or restored under a running analysis, none runs while the error report holds it, and once
//   nothing is due and nothing holds it, the analysis runs.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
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
#include "core/IPModuleManager.h"
#include "core/MaskAndTuningBackup.h"
#include "foundation/SystemDateTime.h"

namespace {

using backup_test::FakeDevice;

constexpr int64_t kSecondNs = 1000000000LL;
constexpr int64_t kIntervalNs = 600 * kSecondNs;
constexpr int kXmlClients = 4;
// The program's stop waits this long at most for a backup being made, whose outcome is then heard.
constexpr int64_t kCloseWaitNs = 10 * kSecondNs;

// A value drawn evenly from [low, high), whatever the case's size (rapidcheck scales inRange with it), shrinking
// towards low.
template <typename T>
T Uniform(T low, T high) {
  return *rc::gen::resize(100, rc::gen::inRange(low, high));
}

// One small file in every backup, written when the backup is made; a hook may run then (on the thread making it).
class SmallSource : public BackUpSource {
 public:
  void AddFiles(BackupData* backup) override {
    backup->AddFileData("small.xml", "/nowhere", 3, "", "<small />");
    if (check) check();
    if (hook) std::exchange(hook, nullptr)();
  }
  std::function<void()> hook;
  std::function<void()> check;
};

// Restores each file of an archive from its extraction into a folder of its own (no device file is replaced); a hook
// may run while the archive's extraction is in use.
class RestoreHook : public OnBackUpRestoreOperation {
 public:
  bool RestoreFile(BackupData*, const std::string& sourceFolder, const BackupFile& file, RestorePlan* plan) override {
    if (check) check();
    if (hook) std::exchange(hook, nullptr)();
    plan->Add(sourceFolder + "/" + file.GetName(), folder + "/" + file.GetName(), file.GetName());
    return true;
  }
  std::vector<std::string> DestinationFolders() const override { return {folder}; }
  std::string folder;
  std::function<void()> hook;
  std::function<void()> check;
};

// The device, whose stops and starts of the analysis go to the analysis handshake as the program's do: a stop is
// the backups' hold, a start its release.
class HeldDevice : public FakeDevice {
 public:
  void StopImageProcessing(bool wait) override {
    modules->Hold(AnalysisHold::kBackup, false);
    // The capture loop acts on the stop before the holder's wait ends.
    if (wait) loopPass();
    FakeDevice::StopImageProcessing(wait);
  }
  void StartImageProcessing() override {
    modules->Release(AnalysisHold::kBackup);
    FakeDevice::StartImageProcessing();
  }
  IPModuleManager* modules = nullptr;
  std::function<void()> loopPass;
};

// The kernel's clock, moved by hand, which sees the waits of one thread (the program's stop).
class KernelWatch : public TimeSource {
 public:
  int64_t RealtimeNs() override { return clock.RealtimeNs(); }
  bool SetRealtimeNs(int64_t ns) override { return clock.SetRealtimeNs(ns); }
  int64_t MonotonicNs() override { return clock.MonotonicNs(); }
  int WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) override {
    if (watched.load() == std::this_thread::get_id()) {
      int64_t latest = latestDeadlineNs.load();
      while (deadlineNs > latest && !latestDeadlineNs.compare_exchange_weak(latest, deadlineNs)) {
      }
      ++waits;
    }
    return clock.WaitUntil(cond, mutex, deadlineNs);
  }
  ManualTimeSource clock;
  std::atomic<std::thread::id> watched{};
  std::atomic<int> waits{0};
  std::atomic<int64_t> latestDeadlineNs{std::numeric_limits<int64_t>::min()};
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

// One case: a fresh store, the program on it (started again on the same store when it ends), and the model of what
// was asked, told and made.
class World : public IBackupManagerOperationCallBack {
 public:
  // How the ledger is left for the next start.
  enum class Ledger { kKept, kRemoved, kDamaged };

  World(const std::string& root, ManualTimeSource* clock, unsigned keep) : clock_(clock), root_(root), keep_(keep) {
    RemoveDirectoryTree(root.c_str());
    for (int k = 0; k < kXmlClients; ++k) {
      askers_.push_back(Asker{"c" + std::to_string(k), k < kXmlClients - 1 ? "10.0.0.1" : "10.0.0.2"});
    }
    askers_.push_back(Asker{"10.0.0.9", "10.0.0.9", true});
    source_.check = [this] {
      if (instance_.load()) Fault("a backup made under a running analysis");
    };
    restoreHook_.check = [this] {
      if (instance_.load()) Fault("files restored under a running analysis");
    };
    device_.loopPass = [this] { LoopPass(); };
    restoreHook_.folder = root + "-restored";
    RemoveDirectoryTree(restoreHook_.folder.c_str());
    MakeDirs(restoreHook_.folder.c_str());
    Start();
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
      if (state.stopAnalysis) {
        // Each stop is paid by an interval of running analysis after it.
        paidNs_ = std::max(paidNs_, now) + kIntervalNs;
        edges_.push_back(now);
        if (state.operation == kBackupOpCreate && !state.automatic) clientStops_.push_back(now);
      }
      // When the request was asked: its first asker's ask.
      uint64_t asked = 0;
      for (const BackUpRequester& asker : state.askers) {
        auto& open = open_[Key(asker.client, state.operation)];
        auto ask = std::find_if(open.begin(), open.end(),
                                [&](const Asked& a) { return !a.started && a.text == TextOf(state); });
        if (ask == open.end()) ask = std::find_if(open.begin(), open.end(), [](const Asked& a) { return !a.started; });
        if (ask == open.end()) continue;
        ask->started = true;
        if (asked == 0) asked = ask->tick;
        // Made within its bound of stops, this one counted.
        const int stops = static_cast<int>(clientStops_.size()) - ask->stopsAtAsk;
        if (state.operation == kBackupOpCreate && stops > StopsBound(*ask)) {
          faults_.push_back(asker.client + "'s create '" + ask->text + "' made at the " + std::to_string(stops) +
                            "th stop since it was asked (bound " + std::to_string(StopsBound(*ask)) + ")");
        }
      }
      // Of a host's own creates, the oldest goes first (a request merged across hosts goes at the turn of the host
      // among its askers' served longest ago).
      const std::string host = state.askers.empty() ? std::string() : HostOf(state.askers.front().client);
      const bool oneHost = state.operation == kBackupOpCreate && !host.empty() &&
                           std::all_of(state.askers.begin(), state.askers.end(),
                                       [&](const BackUpRequester& other) { return HostOf(other.client) == host; });
      for (const auto& entry : open_) {
        if (!oneHost || entry.first.second != kBackupOpCreate || HostOf(entry.first.first) != host) continue;
        for (const Asked& earlier : entry.second) {
          if (!earlier.started && earlier.tick < asked) {
            faults_.push_back(entry.first.first + "'s create '" + earlier.text + "' passed over by the later '" +
                              state.description + "' of its host");
          }
        }
      }
      return;
    }
    if (state.operation == kBackupOpCreate && state.result == kBackupCompleted && backup != nullptr) {
      // Made, heard or not: it takes the folder's room within the interval.
      if (backup->GetTypeFolder() == "Manual") made_.push_back(now);
      edges_.push_back(now);
      // Never made for askers who heard it would not be.
      for (const BackUpRequester& asker : state.askers) {
        if (notCarriedOut_.count({asker.client, state.description}) != 0) {
          faults_.push_back(asker.client + "'s create '" + state.description + "' made after it was answered \"" +
                            BackupService::kClosedReason + "\"");
        }
      }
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
        continue;
      }
      // The text of the ask answered (a refusal at the stop of one under way names no description).
      std::string answered;
      if (state.refused && asking_ == Key(asker.client, state.operation)) {
        // Refused as it is asked: the ask just made.
        answered = open.back().text;
        open.pop_back();
      } else {
        // The ask it answers: the one of its text (a client may wait for two creates, its own and one it joined),
        // else the one under way.
        auto ask = std::find_if(open.begin(), open.end(), [&](const Asked& a) { return a.text == TextOf(state); });
        if (ask == open.end()) ask = std::find_if(open.begin(), open.end(), [](const Asked& a) { return a.started; });
        if (ask == open.end()) ask = open.begin();
        answered = ask->text;
        if (state.operation == kBackupOpRestore && !state.refused && state.result == kBackupError &&
            (ask->started || (ask->present && !DeletedSince(Path(ask->text), ask->tick)))) {
          faults_.push_back("the restore of " + ask->text + " failed: " + state.message +
                            (ask->started ? " (after its check)" : " (there when asked, deleted by nobody)"));
        }
        open.erase(ask);
      }
      if (state.refused && !asker.source.empty()) ++toldAlone_[asker.source];
      if (state.operation == kBackupOpCreate && state.message == BackupService::kClosedReason) {
        notCarriedOut_.insert({asker.client, answered});
      }
    }
    if (state.operation == kBackupOpCreate && state.result == kBackupCompleted && backup != nullptr) {
      // The camera's file system stamps files with the device's clock.
      const std::string path = backup->GetArchivePath();
      const int64_t wall = clock_->RealtimeNs();
      const struct timespec times[2] = {{static_cast<time_t>(wall / kSecondNs), static_cast<long>(wall % kSecondNs)},
                                        {static_cast<time_t>(wall / kSecondNs), static_cast<long>(wall % kSecondNs)}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
      told_.push_back(Told{path, now, ++tick_});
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
    settled_ = false;
    bool waiting = false;
    bool again = false;
    bool own = false;
    bool joined = false;
    bool equal = false;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      for (const Asked& ask : open_[Key(requester.client, operation)]) {
        waiting = waiting || !ask.started;
        // Asking again what it waits for is the same ask: one outcome answers it.
        again = again || (!ask.started && ask.text == text);
        own = own || (!ask.started && !ask.joined);
        joined = joined || (!ask.started && ask.joined);
      }
      for (auto& entry : open_) {
        if (entry.first.first == requester.client || entry.first.second != operation) continue;
        const std::string host = HostOf(entry.first.first);
        for (Asked& ask : entry.second) {
          if (ask.started) continue;
          equal = equal || ask.text == text;
          // A waiting create of another host sees this one's host come.
          if (create && host != asker.host) ask.otherHosts.insert(asker.host);
        }
      }
      if (!again) {
        Asked ask;
        ask.text = text;
        ask.stopsAtAsk = static_cast<int>(clientStops_.size());
        ask.joined = equal;
        ask.tick = ++tick_;
        ask.present = !create && FileExists(Path(text).c_str());
        if (create) {
          ask.otherHosts = WaitingHosts(asker.host);
          for (const auto& entry : open_) {
            if (entry.first.second != kBackupOpCreate || HostOf(entry.first.first) != asker.host) continue;
            ask.hostBefore += static_cast<int>(
                std::count_if(entry.second.begin(), entry.second.end(), [](const Asked& a) { return !a.started; }));
          }
        }
        open_[Key(requester.client, operation)].push_back(ask);
      }
    }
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
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A client with nothing of that kind waiting always finds room for a create.
    if (create && result != 0 && !waiting && !closed_ && faults_.size() == before) {
      faults_.push_back(requester.client + "'s only create refused at once");
    }
    // A client's second create while its own first waits is refused, unless it joins another client's equal one.
    if (create && result == 0 && own && !again && !(equal && !joined) && !closed_) {
      faults_.push_back(requester.client + "'s second create '" + text + "' taken while its first waits");
    }
  }
  // One host's three connections each ask a backup of their own.
  // alike: all with one description, merged into one request of three askers.
  void HostAsks(int step, bool alike = false) {
    for (size_t who = 0; who + 1 < static_cast<size_t>(kXmlClients); ++who) {
      Ask(who, true, "host " + std::to_string(step) + (alike ? std::string() : " " + std::to_string(who)));
    }
  }
  // The archives of the manual folder, for a restore or a delete to name.
  std::vector<std::string> Archives() { return manager_->ListBackUps(kBackupManual); }
  void Delete(const std::string& name) {
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      deleted_.push_back(Told{Path(name), clock_->MonotonicNs(), ++tick_});
    }
    manager_->DeleteBackUp(name, "Manual");
  }
  // The archive named after the device clock's present second: the name the next backup takes once it is free.
  std::string ArchiveOfThisSecond() {
    SystemDateTime now = {};
    SecondsToDateTime(clock_->RealtimeNs() / kSecondNs, &now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "_%04d%02d%02d_%02d%02d%02d.tar.gz", now.year, now.month, now.day, now.hour,
                  now.minute, now.second);
    for (const std::string& name : Archives()) {
      if (name.size() > std::strlen(stamp) && name.compare(name.size() - std::strlen(stamp), std::string::npos,
                                                           stamp) == 0)
        return name;
    }
    return std::string();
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
    settled_ = false;
  }
  enum class Meanwhile {
    kNothing,
    kStopAtTheAnalysisStop,
    kStopWhileMade,
    kDeleteMade,
    kDeleteRestored,
    kDeleteAtTheStop,
    kReportAtTheStop,
    kAsk
  };
  // Service passes until none is due; meanwhile happens once, at its moment of the first operation. The program's
  // stop while a backup is made takes makingNs of the kernel's clock to end that backup.
  void Passes(Meanwhile meanwhile, size_t who, const std::string& text, int64_t makingNs = 0) {
    switch (meanwhile) {
      case Meanwhile::kNothing: break;
      case Meanwhile::kStopAtTheAnalysisStop: device_.onStop = [this] { Close(); }; break;
      case Meanwhile::kStopWhileMade: source_.hook = [this, makingNs] { StopWhileMade(makingNs); }; break;
      case Meanwhile::kDeleteMade:
        source_.hook = [this] {
          // The archive being made, not there yet (its folder's name), and the newest listed.
          for (const std::string& folder : Folders()) Delete(folder + ".tar.gz");
          const std::vector<std::string> names = Archives();
          if (!names.empty()) Delete(names.back());
        };
        break;
      case Meanwhile::kDeleteRestored: restoreHook_.hook = [this] { DeleteAllListed(); }; break;
      case Meanwhile::kDeleteAtTheStop: device_.onStop = [this] { DeleteAllListed(); }; break;
      case Meanwhile::kReportAtTheStop: device_.onStop = [this] { BeginReport(); }; break;
      case Meanwhile::kAsk: device_.onStop = [this, who, text] { Ask(who, true, text); }; break;
    }
    while (!ended_ && manager_->GetService().RunOnce()) {
    }
    if (racer_.joinable()) racer_.join();
    kernel_.watched = std::thread::id();
    device_.onStop = nullptr;
    source_.hook = nullptr;
    restoreHook_.hook = nullptr;
    passesDrained_ = !ended_ && !closed_;
    settled_ = passesDrained_;
  }
  void DeleteAllListed() {
    for (const std::string& name : Archives()) Delete(name);
  }
  void Advance(int64_t ns) {
    clock_->Advance(ns);
    settled_ = false;
  }
  // To the interval's edge after a moment something was made or stopped (back from the latest), plus offsetNs,
  // then the passes due; only forward.
  void ToTheEdge(size_t back, int64_t offsetNs) {
    if (edges_.empty()) return;
    const int64_t target = edges_[edges_.size() - 1 - std::min(back, edges_.size() - 1)] + kIntervalNs + offsetNs;
    if (target > clock_->MonotonicNs()) Advance(target - clock_->MonotonicNs());
    Passes(Meanwhile::kNothing, 0, "");
  }
  // To the moment the promises let a client's create waiting be made next (its stops paid and room in the folder
  // within the interval), plus offsetNs; only forward.
  void AdvanceToTheDue(int64_t offsetNs = 0) {
    int64_t due = std::numeric_limits<int64_t>::min();
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      if (paidNs_ != std::numeric_limits<int64_t>::min()) due = paidNs_ - kIntervalNs;
      std::vector<int64_t> made = made_;
      std::sort(made.begin(), made.end());
      // Room comes when the keep-th newest archive leaves the interval.
      if (made.size() >= keep_) due = std::max(due, made[made.size() - keep_] + kIntervalNs);
    }
    if (due == std::numeric_limits<int64_t>::min()) return;
    if (due + offsetNs > clock_->MonotonicNs()) Advance(due + offsetNs - clock_->MonotonicNs());
  }
  void JumpDeviceClock(int64_t ns) { clock_->JumpRealtime(ns); }
  // To the next daily backup's minute, then the passes, with what comes meanwhile.
  void ToTheDailyMinute(int64_t secondsIntoIt, Meanwhile meanwhile = Meanwhile::kNothing, size_t who = 0,
                        const std::string& text = "") {
    const int64_t now = clock_->RealtimeNs() / kSecondNs;
    clock_->JumpRealtime((86400 - now % 86400 + secondsIntoIt) * kSecondNs);
    Passes(meanwhile, who, text);
  }
  void Leave(size_t who) { askers_[who].gone->store(true); }
  // The error report holds the analysis stopped while it is made, beside the backups.
  void BeginReport() {
    if (reportHeld_) return;
    reportHeld_ = true;
    modules_->Hold(AnalysisHold::kBugReport, false);
    LoopPass();
  }
  void EndReport() {
    if (!reportHeld_) return;
    reportHeld_ = false;
    modules_->Release(AnalysisHold::kBugReport);
    LoopPass();
  }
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
  // The program ends (if it has not) and starts again on the same store, the ledger left as said.
  void StartAgain(Ledger ledger) {
    Stop();
    const std::string unanswered = Unanswered();
    manager_.reset();
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!unanswered.empty()) faults_.push_back(unanswered);
    const std::string path = root_ + "/" + BackupLedger::kFileName;
    if (ledger != Ledger::kKept) {
      if (ledger == Ledger::kRemoved) {
        DeleteFile(path.c_str());
      } else {
        // Cut in its middle, as a damaged flash leaves a file.
        if (truncate(path.c_str(), GetFileSize(path.c_str()) / 2) != 0) DeleteFile(path.c_str());
      }
      // Without it, what was made when is not known: every archive there counts as made now, and the stops start
      // afresh.
      for (size_t k = 0; k < CountArchives("Manual"); ++k) made_.push_back(clock_->MonotonicNs());
      clientStops_.clear();
      paidNs_ = std::numeric_limits<int64_t>::min();
    }
    open_.clear();
    notCarriedOut_.clear();
    closed_ = false;
    disconnected_ = false;
    ended_ = false;
    Start();
  }
  bool Over() const { return ended_ || closed_; }

  // ---- What holds after every action ----

  // The first promise broken so far, "" when all hold.
  std::string Violation() {
    // The capture loop runs between any two actions.
    LoopPass();
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::lock_guard<std::recursive_mutex> device(device_.lock);
    const int64_t now = clock_->MonotonicNs();
    if (!faults_.empty()) return faults_.front();
    // Each refusal reached every addressable asker once.
    if (device_.toldAlone != toldAlone_) return "a refusal did not reach each of its askers once";
    // An archive told "OK" is still there for the interval, unless a client deleted it since.
    for (const Told& told : told_) {
      if (now - told.atNs >= kIntervalNs || DeletedSince(told.path, told.tick)) continue;
      if (!FileExists(told.path.c_str())) {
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
    // The program's stop waits for a backup being made 10 s at most.
    if (kernel_.waits.load() > 0 && kernel_.latestDeadlineNs.load() - closeStartNs_ > kCloseWaitNs) {
      return "the program's stop waited up to " +
             std::to_string((kernel_.latestDeadlineNs.load() - closeStartNs_) / 1000000) + " ms for a backup";
    }
    // Every create taken is made within as many stops as there are clients to go before it, and one; a client
    // alone on its host within as many as there are other hosts waiting meanwhile, and one, whatever one host's
    // many connections ask.
    size_t room = keep_;
    for (int64_t at : made_) room -= at > now - kIntervalNs && room > 0 ? 1 : 0;
    const bool paid = paidNs_ == std::numeric_limits<int64_t>::min() || now >= paidNs_ - kIntervalNs;
    for (const auto& entry : open_) {
      if (entry.first.second != kBackupOpCreate) continue;
      for (const Asked& ask : entry.second) {
        const int bound = StopsBound(ask);
        const int stops = static_cast<int>(clientStops_.size()) - ask.stopsAtAsk;
        if (stops > bound) {
          return entry.first.first + "'s create '" + ask.text + "' not made after " + std::to_string(stops) +
                 " stops (bound " + std::to_string(bound) + ")";
        }
        // Made at the first pass at which the stops are paid and the folder has room within the interval.
        if (settled_ && !ask.started && paid && room > 0) {
          return entry.first.first + "'s create '" + ask.text + "' waits with the stops paid and room for " +
                 std::to_string(room) + " within the interval";
        }
      }
    }
    if (reportHeld_ && instance_.load()) return "the analysis runs while the error report holds it";
    // Nothing due, nothing holding it: the analysis runs.
    if (passesDrained_ && !reportHeld_ && !instance_.load()) return "the analysis stopped with nothing due";
    return "";
  }
  // After the program's stop: the first asker that never heard its outcome, "" when each did.
  std::string Unanswered() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (const auto& entry : open_) {
      for (const Asked& ask : entry.second) {
        if (ask.mayGoUnheard) continue;
        return entry.first.first + " never heard the outcome of its " + BackupOperationName(entry.first.second) +
               " '" + ask.text + "'";
      }
    }
    return "";
  }
  // The archive of the manual folder told "OK" first of those there (the oldest made), else the oldest name.
  std::string Oldest() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (const Told& told : told_) {
      if (told.path.compare(0, Path("").size(), Path("")) == 0 && FileExists(told.path.c_str()))
        return told.path.substr(Path("").size());
    }
    const std::vector<std::string> names = Sorted();
    return names.empty() ? std::string() : names.front();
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
    // Joined another client's equal request.
    bool joined = false;
    // Hosts other than its own that had a create waiting while it waited, and the creates of its own host's clients
    // (its own client's other one too) waiting before it when it was asked.
    std::set<std::string> otherHosts;
    int hostBefore = 0;
    // The order of events when asked; a restore's archive there then.
    uint64_t tick = 0;
    bool present = false;
    // Being made when the program's stop stopped waiting for it.
    bool mayGoUnheard = false;
  };
  struct Told {
    std::string path;
    int64_t atNs = 0;
    uint64_t tick = 0;
  };
  static std::pair<std::string, unsigned> Key(const std::string& client, unsigned operation) {
    return {client, operation};
  }
  // What the client asked by: a create's description, a restore's archive.
  static const std::string& TextOf(const BackUpOperationState& state) {
    return state.operation == kBackupOpCreate ? state.description : state.archive;
  }
  std::string Path(const std::string& name) const { return root_ + "/Manual/" + name; }
  std::string HostOf(const std::string& client) const {
    for (const Asker& asker : askers_) {
      if (asker.Requester().client == client) return asker.host;
    }
    return client;
  }
  // The stops within which a create is made: its host takes a turn for each create of its clients waiting before it
  // and one for it, and between two of them every other host with a create waiting meanwhile takes one at most.
  static int StopsBound(const Asked& ask) {
    return (ask.hostBefore + 1) * (static_cast<int>(ask.otherHosts.size()) + 1);
  }
  // The hosts other than host with a create waiting now. REQUIRES: lock_ held.
  std::set<std::string> WaitingHosts(const std::string& host) {
    std::set<std::string> hosts;
    for (const auto& entry : open_) {
      const std::string other = HostOf(entry.first.first);
      if (entry.first.second != kBackupOpCreate || other == host) continue;
      for (const Asked& ask : entry.second) {
        if (!ask.started) hosts.insert(other);
      }
    }
    return hosts;
  }
  // A client deleted the archive at path after the event tick. REQUIRES: lock_ held.
  bool DeletedSince(const std::string& path, uint64_t tick) const {
    return std::any_of(deleted_.begin(), deleted_.end(),
                       [&](const Told& gone) { return gone.path == path && gone.tick > tick; });
  }
  // The folders of the manual folder (a backup being made, a restore's extraction).
  std::vector<std::string> Folders() const {
    std::vector<std::string> folders;
    if (DIR* dir = opendir((root_ + "/Manual").c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat info;
        if (name.compare(0, 7, "BACKUP_") == 0 && stat((root_ + "/Manual/" + name).c_str(), &info) == 0 &&
            S_ISDIR(info.st_mode))
          folders.push_back(name);
      }
      closedir(dir);
    }
    return folders;
  }
  size_t CountArchives(const std::string& folder) const {
    size_t count = 0;
    if (DIR* dir = opendir((root_ + "/" + folder).c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        count += name.size() > 7 && name.compare(name.size() - 7, 7, ".tar.gz") == 0 ? 1 : 0;
      }
      closedir(dir);
    }
    return count;
  }
  void Fault(const std::string& fault) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    faults_.push_back(fault);
  }
  // The program's start: the analysis runs, the backups' manager reads what the run before left.
  void Start() {
    ImageProcessingStartRequested = 0;
    ImageProcessingStopRequested = 0;
    modules_ = std::make_unique<IPModuleManager>();
    device_.modules = modules_.get();
    instance_ = true;
    reportHeld_ = false;
    LoopPass();
    manager_ = std::make_unique<BackupManager>(root_, "ORBITANE", backup_test::kDevice, "KWX", "1.0.1-1");
    manager_->SetMaxManualBackups(keep_);
    manager_->AddSource(&source_);
    // Told first: a stop's hook (another request, a delete) comes after the world knows the operation began.
    manager_->AddCallback(this);
    manager_->AddCallback(&callback_);
    manager_->AddRestoreOperation(&restoreHook_);
    BackupService& service = manager_->GetService();
    // The daily backup at 00:00 UTC, the last change always on the day before.
    service.SetAutoBackUpEnabled(true);
    service.SetAutoBackUpMinute(0);
    service.SetAutoBackUpMinAgeSec(0);
    service.Configure([this] { return static_cast<long>(clock_->RealtimeNs() / kSecondNs / 86400 * 86400 - 1); },
                      [] { return 1000000L; });
    passesDrained_ = true;
    settled_ = true;
  }
  // The capture loop's handling of the start and stop asked of it (a start and a stop together cancel, but not
  // under a hold).
  void LoopPass() {
    modules_->Lock();
    const bool held = modules_->HeldLocked();
    const bool start = ImageProcessingStartRequested.exchange(0) != 0;
    const bool stop = ImageProcessingStopRequested.exchange(0) != 0;
    if (!(start && stop && !held)) {
      if (stop) instance_ = false;
      if (start && !instance_.load() && !held) instance_ = true;
    }
    modules_->SetInstanceLocked(instance_.load() ? this : nullptr);
    modules_->UnlockAndSignal();
  }
  // The program's stop on another thread while this thread makes a backup, which then takes makingNs of the
  // kernel's clock to end.
  void StopWhileMade(int64_t makingNs) {
    kernel_.waits = 0;
    kernel_.latestDeadlineNs = std::numeric_limits<int64_t>::min();
    closeStartNs_ = kernel_.clock.MonotonicNs();
    closeReturned_ = false;
    racer_ = std::thread([this] {
      kernel_.watched = std::this_thread::get_id();
      Close();
      closeReturned_ = true;
    });
    while (!manager_->GetService().Closed()) std::this_thread::yield();
    // Until the stop waits for this backup.
    while (!closeReturned_.load() && kernel_.waits.load() == 0) std::this_thread::yield();
    if (makingNs >= kCloseWaitNs) {
      // Beyond the wait: its outcome may come once the clients have gone.
      std::lock_guard<std::recursive_mutex> hold(lock_);
      for (auto& entry : open_) {
        for (Asked& ask : entry.second) ask.mayGoUnheard = ask.mayGoUnheard || ask.started;
      }
    }
    kernel_.clock.Advance(makingNs);
  }

  ManualTimeSource* clock_;
  KernelWatch kernel_;
  ScopedKernelClock kernelScope_{&kernel_};
  std::string root_;
  unsigned keep_;
  HeldDevice device_;
  SmallSource source_;
  RestoreHook restoreHook_;
  BackupManagerOperationCallBack callback_{device_};
  std::unique_ptr<IPModuleManager> modules_;
  std::atomic<bool> instance_{true};
  bool reportHeld_ = false;
  std::unique_ptr<BackupManager> manager_;
  std::vector<Asker> askers_;
  std::map<std::pair<std::string, unsigned>, std::vector<Asked>> open_;
  std::map<std::string, int> toldAlone_;
  std::vector<Told> told_;
  std::vector<Told> deleted_;
  // The creates (client, description) answered at the program's stop as not carried out.
  std::set<std::pair<std::string, std::string>> notCarriedOut_;
  std::vector<int64_t> clientStops_;
  // When archives of the manual folder were made (or counted made at a start), and the stops paid until then.
  std::vector<int64_t> made_;
  int64_t paidNs_ = std::numeric_limits<int64_t>::min();
  // The moments something was made or stopped: the interval's edges are 600 s after them.
  std::vector<int64_t> edges_;
  int64_t closeStartNs_ = 0;
  std::atomic<bool> closeReturned_{false};
  uint64_t tick_ = 0;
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
  // Passes ran until none was due, and nothing was asked nor did the clock move since.
  bool settled_ = false;
};

// How long a backup takes to be made when the program's stop waits for it (10 s at most): the wait's edge, a
// nanosecond within it, and a second either side.
int64_t MakingTime() {
  return *rc::gen::element<int64_t>(9 * kSecondNs, 10 * kSecondNs - 1, 10 * kSecondNs, 11 * kSecondNs);
}

enum class Action {
  kCreate,
  kCreateAndPasses,
  kHostAsks,
  kBackupThenRestore,
  kHostRounds,
  kRestore,
  kPasses,
  kAdvance,
  kToTheEdge,
  kDeviceClock,
  kLeave,
  kDelete,
  kDeleteRace,
  kDaily,
  kReport,
  kStop,
  kStartAgain
};

class BackupPromises : public ConfigFixture {};

TEST_F(BackupPromises, HoldOverRandomSchedules) {
  const std::string root = std::string(GetPackageDir()) + "/Workdir/BackUp";
  CheckProperty(50, [&] {
    // Small stores most often: there the stops' room is scarce and the turns tell.
    const unsigned keep = *rc::gen::weightedElement<unsigned>({{3, 1u}, {3, 2u}, {2, 3u}, {1, 4u}, {1, 5u}});
    RC_LOG() << "the store keeps " << keep << std::endl;
    World world(root, &clock_, keep);
    const int steps = Uniform(1, 16);
    for (int step = 0; step < steps; ++step) {
      if (world.Over()) {
        // The camera starts the program again: after a stop, or a restore that ended it.
        RC_LOG() << "the program starts again" << std::endl;
        world.StartAgain(World::Ledger::kKept);
      }
      // One host's rounds tell the turns where the store is small; a larger store makes them costly.
      const int hostRounds = keep == 1 ? 6 : keep == 2 ? 2 : 0;
      const Action action = *rc::gen::weightedElement<Action>({{14, Action::kCreate},
                                                                {11, Action::kCreateAndPasses},
                                                                {5, Action::kHostAsks},
                                                                {6, Action::kBackupThenRestore},
                                                                {hostRounds, Action::kHostRounds},
                                                                {6, Action::kRestore},
                                                                {16, Action::kPasses},
                                                                {7, Action::kAdvance},
                                                                {10, Action::kToTheEdge},
                                                                {6, Action::kDeviceClock},
                                                                {2, Action::kLeave},
                                                                {4, Action::kDelete},
                                                                {3, Action::kDeleteRace},
                                                                {5, Action::kDaily},
                                                                {3, Action::kReport},
                                                                {2, Action::kStop},
                                                                {4, Action::kStartAgain}});
      const size_t who = Uniform<size_t>(0, world.AskerCount());
      // The passes, with what comes meanwhile drawn by those weights and the time a backup takes to be made.
      const auto passesMeanwhile = [&](std::initializer_list<std::pair<size_t, World::Meanwhile>> weights) {
        const auto meanwhile = *rc::gen::weightedElement<World::Meanwhile>(weights);
        const int64_t making = MakingTime();
        RC_LOG() << "passes, meanwhile " << static_cast<int>(meanwhile) << " (" << who << ", making " << making
                 << " ns)" << std::endl;
        world.Passes(meanwhile, who, "meanwhile " + std::to_string(step), making);
      };
      switch (action) {
        case Action::kCreate: {
          // Without a description, or one of a few (equal ones merge), or one of its own.
          const int text = Uniform(0, 6);
          const std::string description =
              text == 0 ? "" : text < 4 ? "d" + std::to_string(text) : "own " + std::to_string(step);
          RC_LOG() << who << " asks a backup '" << description << "'" << std::endl;
          world.Ask(who, true, description);
          break;
        }
        case Action::kCreateAndPasses: {
          // As a client does that asks again after each "OK"; meanwhile what comes while that backup is made, at
          // once or when it may be made.
          const bool due = *rc::gen::arbitrary<bool>();
          RC_LOG() << who << " asks a backup 'again " << step << "'" << (due ? ", clocks to when it may be made" : "")
                   << std::endl;
          world.Ask(who, true, "again " + std::to_string(step));
          if (due) world.AdvanceToTheDue();
          passesMeanwhile({{6, World::Meanwhile::kNothing},
                           {3, World::Meanwhile::kStopWhileMade},
                           {4, World::Meanwhile::kStopAtTheAnalysisStop},
                           {2, World::Meanwhile::kDeleteMade},
                           {1, World::Meanwhile::kDeleteAtTheStop},
                           {2, World::Meanwhile::kReportAtTheStop},
                           {2, World::Meanwhile::kAsk}});
          break;
        }
        case Action::kHostAsks: {
          const bool alike = *rc::gen::arbitrary<bool>();
          const bool passes = *rc::gen::arbitrary<bool>();
          RC_LOG() << "one host's connections each ask a backup" << (alike ? ", all alike" : "")
                   << (passes ? ", passes" : "") << std::endl;
          world.HostAsks(step, alike);
          if (passes) world.Passes(World::Meanwhile::kNothing, who, "");
          break;
        }
        case Action::kHostRounds: {
          // For a few intervals one host's connections ask again after each "OK", another host's client asks
          // first and now and then again; the passes of each interval.
          const int rounds = *rc::gen::element(3, 4);
          for (int round = 0; round < rounds; ++round) {
            const bool alone = round == 0 || *rc::gen::weightedElement<bool>({{3, false}, {1, true}});
            const size_t other = *rc::gen::element<size_t>(kXmlClients - 1, kXmlClients);
            RC_LOG() << "one host's connections each ask a backup"
                     << (alone ? ", " + std::to_string(other) + " too" : "") << "; clocks +601 s, passes" << std::endl;
            world.HostAsks(step * 10 + round);
            if (alone) world.Ask(other, true, "alone " + std::to_string(step));
            world.Advance(601 * kSecondNs);
            world.Passes(World::Meanwhile::kNothing, who, "");
            const std::string broken = world.Violation();
            if (!broken.empty()) RC_FAIL(broken);
          }
          break;
        }
        case Action::kBackupThenRestore: {
          // One message asking a backup, then the restore of the oldest archive (now, or once a create may be
          // made into a full folder, so that the backup prunes), or of one made this second of the device's clock (the name the backup
          // would take, a backup made first for it); the passes, with every archive deleted at the first stop or not.
          const int target = *rc::gen::element(0, 1, 2);
          RC_LOG() << (target > 0 ? "clocks to when a create may be made; " : "")
                   << (target == 2 ? std::to_string(who) + " asks a backup, passes; " : "") << std::endl;
          // Once a create may be made, with the folder full first (as many made as it keeps).
          for (unsigned made = 0; target == 1 && made < keep && world.Archives().size() < keep; ++made) {
            RC_LOG() << who << " asks a backup, clocks to when it may be made, passes" << std::endl;
            world.Ask(who, true, "to fill " + std::to_string(step * 10 + made));
            world.AdvanceToTheDue();
            world.Passes(World::Meanwhile::kNothing, who, "");
          }
          if (target > 0) world.AdvanceToTheDue();
          if (target == 2) {
            world.Ask(who, true, "this second " + std::to_string(step));
            world.Passes(World::Meanwhile::kNothing, who, "");
          }
          const std::string fresh = target == 2 ? world.ArchiveOfThisSecond() : std::string();
          const std::string named = fresh.empty() ? world.Oldest() : fresh;
          if (named.empty()) break;
          const auto meanwhile = *rc::gen::weightedElement<World::Meanwhile>(
              {{1, World::Meanwhile::kNothing}, {2, World::Meanwhile::kDeleteAtTheStop}});
          RC_LOG() << who << " asks a backup, then to restore " << named << "; passes, meanwhile "
                   << static_cast<int>(meanwhile) << std::endl;
          world.Ask(who, true, "before the restore " + std::to_string(step));
          world.Ask(who, false, named);
          world.Passes(meanwhile, who, "");
          break;
        }
        case Action::kRestore: {
          const std::vector<std::string> archives = world.Sorted();
          const int pick = Uniform(0, static_cast<int>(archives.size()) + 3);
          // The oldest name (the one pruning would take first) most often.
          const std::string name = pick < static_cast<int>(archives.size()) ? archives[pick]
                                   : pick == static_cast<int>(archives.size()) && !archives.empty()
                                       ? archives.front()
                                   : pick <= static_cast<int>(archives.size()) + 1 ? "BACKUP_missing.tar.gz"
                                                                                   : "../x";
          RC_LOG() << who << " asks to restore " << name << std::endl;
          world.Ask(who, false, name);
          break;
        }
        case Action::kPasses:
          passesMeanwhile({{10, World::Meanwhile::kNothing},
                           {2, World::Meanwhile::kStopAtTheAnalysisStop},
                           {2, World::Meanwhile::kStopWhileMade},
                           {2, World::Meanwhile::kDeleteMade},
                           {2, World::Meanwhile::kDeleteRestored},
                           {2, World::Meanwhile::kDeleteAtTheStop},
                           {2, World::Meanwhile::kReportAtTheStop},
                           {3, World::Meanwhile::kAsk}});
          break;
        case Action::kAdvance: {
          const int64_t seconds = *rc::gen::element<int64_t>(1, 30, 61, 299, 599, 600, 601, 1300);
          RC_LOG() << "clocks +" << seconds << " s" << std::endl;
          world.Advance(seconds * kSecondNs);
          break;
        }
        case Action::kToTheEdge: {
          // The interval's edge after one of the latest stops or archives, or the moment a create waiting may be
          // made next, and a second either side.
          const bool due = *rc::gen::arbitrary<bool>();
          const size_t back = Uniform<size_t>(0, 4);
          const int64_t offset = *rc::gen::element<int64_t>(-kSecondNs, 0, kSecondNs);
          RC_LOG() << "clocks to " << (offset < 0 ? "1 s before " : offset > 0 ? "1 s after " : "")
                   << (due ? "the moment a create may be made next"
                           : "600 s after the moment " + std::to_string(back) + " back")
                   << ", passes" << std::endl;
          if (due) {
            world.AdvanceToTheDue(offset);
            world.Passes(World::Meanwhile::kNothing, who, "");
          } else {
            world.ToTheEdge(back, offset);
          }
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
          const std::string name = archives[Uniform<size_t>(0, archives.size())];
          RC_LOG() << "delete " << name << std::endl;
          world.Delete(name);
          break;
        }
        case Action::kDeleteRace: {
          const std::vector<std::string> archives = world.Archives();
          if (archives.empty()) break;
          // The archive of the device clock's second, whose name the pass's backup then takes.
          std::string name = world.ArchiveOfThisSecond();
          if (name.empty()) name = archives.back();
          RC_LOG() << "delete " << name << " while a pass begins" << std::endl;
          world.DeleteWhileAPassBegins(name);
          break;
        }
        case Action::kDaily: {
          const int into = Uniform(0, 50);
          // Often with a client's backup waiting, as the daily backup's stop finds one; then too after that client's
          // two backups in a row, so that the one waiting is held back by the stops with room in the folder.
          const int before = *rc::gen::element(0, 1, 2);
          // And now and then the device clock set back over the minute, a pass, and the minute again.
          const bool back = *rc::gen::weightedElement<bool>({{2, false}, {1, true}});
          RC_LOG() << (before == 2 ? std::to_string(who) + " asks two backups in a row, passes after each, " : "")
                   << (before > 0 ? std::to_string(who) + " asks a backup, " : std::string())
                   << "device clock to the daily backup's minute +" << into << " s, passes"
                   << (back ? "; device clock back over the minute, passes, to the minute again" : "") << std::endl;
          for (int burst = 0; before == 2 && burst < 2; ++burst) {
            world.Ask(who, true, "in a row " + std::to_string(step * 10 + burst));
            world.Passes(World::Meanwhile::kNothing, who, "");
          }
          if (before > 0) world.Ask(who, true, "before the daily " + std::to_string(step));
          world.ToTheDailyMinute(into);
          if (back) {
            const std::string broken = world.Violation();
            if (!broken.empty()) RC_FAIL(broken);
            world.JumpDeviceClock(-(into + 61) * kSecondNs);
            world.Passes(World::Meanwhile::kNothing, who, "");
            world.ToTheDailyMinute(0);
          }
          break;
        }
        case Action::kReport:
          RC_LOG() << "the error report begins or ends" << std::endl;
          if (*rc::gen::arbitrary<bool>()) {
            world.BeginReport();
          } else {
            world.EndReport();
          }
          break;
        case Action::kStop:
          RC_LOG() << "the program stops" << std::endl;
          world.Stop();
          break;
        case Action::kStartAgain: {
          const auto ledger = *rc::gen::weightedElement<World::Ledger>(
              {{6, World::Ledger::kKept}, {1, World::Ledger::kRemoved}, {1, World::Ledger::kDamaged}});
          RC_LOG() << "the program ends and starts again, its ledger " << static_cast<int>(ledger) << std::endl;
          world.StartAgain(ledger);
          break;
        }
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
        // Before, the delete removed the folder again after its check, under the backup that had taken it since:
        // the burst's second backup takes the name (the device clock's second) the delete has just freed.
        ShrunkCase{"ADeleteLeavesTheFolderABackupTookSinceItsCheck", 2,
                   [](World& w) {
                     w.Ask(kC0, true, "");
                     w.Passes(kNothing, kC0, "");
                     w.Ask(kC0, true, "next");
                     w.DeleteWhileAPassBegins(w.ArchiveOfThisSecond());
                   }},
        // Before, the device clock set back over the daily minute made a second daily backup that pruned the first.
        ShrunkCase{"TheDailyBackupIsMadeOnceWhenTheClockGoesBackOverItsMinute", 1,
                   [](World& w) {
                     w.ToTheDailyMinute(0);
                     w.JumpDeviceClock(-61 * kSecondNs);
                     w.Passes(kNothing, kC0, "");
                     w.ToTheDailyMinute(0);
                   }},
        // Before, a start forgot what the run before had made: the daily backup made just before it counted for
        // nothing, and the next day's (the device clock set forward) pruned it 599 s after its "OK".
        ShrunkCase{"TheDailyBackupBeforeAStartCountsWithinTheInterval", 1,
                   [](World& w) {
                     w.ToTheDailyMinute(0);
                     w.Advance(599 * kSecondNs);
                     w.StartAgain(World::Ledger::kKept);
                     w.ToTheDailyMinute(0);
                   }},
        // Before, the start had a whole interval's room and took the earlier run's archives in the order of their
        // file times: the one made after the device clock went back was pruned at once.
        ShrunkCase{"AnArchiveToldOkBeforeAStartStaysTheInterval", 2,
                   [](World& w) {
                     w.Ask(kC0, true, "first");
                     w.Passes(kNothing, kC0, "");
                     w.JumpDeviceClock(-3600 * kSecondNs);
                     w.Ask(kC0, true, "second");
                     w.Passes(kNothing, kC0, "");
                     w.StartAgain(World::Ledger::kKept);
                     w.Ask(kC1, true, "third");
                     w.Passes(kNothing, kC0, "");
                   }},
        // Before, the backup asked with the restore pruned the archive the waiting restore named: "Missing file".
        ShrunkCase{"PruningSparesTheArchiveAWaitingRestoreNames", 1,
                   [](World& w) {
                     w.Ask(kC0, true, "first");
                     w.Passes(kNothing, kC0, "");
                     w.Advance(601 * kSecondNs);
                     w.Ask(kC0, true, "next");
                     w.Ask(kC0, false, w.Oldest());
                     w.Passes(kNothing, kC0, "");
                   }},
        // Before, a delete at the restore's stop freed its archive's name, and the backup made under that stop took
        // it and the restore's extraction folder: the restore failed after its check.
        ShrunkCase{"ABackupUnderARestoresStopLeavesItsExtraction", 3,
                   [](World& w) {
                     w.Ask(kC0, true, "a");
                     w.Passes(kNothing, kC0, "");
                     w.Ask(kC1, true, "b");
                     w.Passes(kNothing, kC0, "");
                     w.Ask(kC2, true, "c");
                     w.Ask(kC3, false, w.Oldest());
                     w.Passes(World::Meanwhile::kDeleteAtTheStop, kC0, "");
                   }},
        // The daily backup's stop makes the creates waiting then, so that the pass ends with the analysis running.
        // Before, a backup waiting when the daily backup's stop began (held back by the stops, with room in the folder)
        // was left due under that stop, and the analysis stopped with nothing more to do.
        ShrunkCase{"TheDailyBackupsStopEndsWithNothingDue", 3,
                   [](World& w) {
                     w.Ask(kC0, true, "a");
                     w.Passes(kNothing, kC0, "");
                     w.Ask(kC1, true, "b");
                     w.Passes(kNothing, kC0, "");
                     w.Ask(kC2, true, "c");
                     w.ToTheDailyMinute(0);
                   }},
        // Before, a host's first turn was stamped as never served: with one backup a stop, it took a second turn
        // before the only client of another host, made at the third stop since it asked.
        ShrunkCase{"AHostsFirstTurnCountsBesideAnotherHostsOnlyClient", 1,
                   [](World& w) {
                     w.HostAsks(0);
                     w.Ask(kHttp, true, "alone");
                     for (int round = 1; round <= 3; ++round) {
                       w.Advance(601 * kSecondNs);
                       w.Passes(kNothing, kC0, "");
                       EXPECT_EQ(w.Violation(), "") << "round " << round;
                       w.HostAsks(round);
                     }
                   }},
        // Before, the pass of the daily backup said nothing was due when a client's backup asked at its stop was,
        // its stops paid and room in the folder: the passes ended with it waiting.
        ShrunkCase{"ABackupAskedAtTheDailyBackupsStopIsMadeRightAfterIt", 1,
                   [](World& w) { w.ToTheDailyMinute(0, World::Meanwhile::kAsk, kC0, "at the daily stop"); }},
        // Before, a client that joined another host's backup had its own host's turn taken by it: its own older
        // backup waited behind a second turn of the first host, made at the fourth stop since it was asked.
        ShrunkCase{"AClientJoiningAnotherHostsBackupKeepsItsHostsTurn", 1,
                   [](World& w) {
                     w.Ask(kC3, true, "first");
                     w.Passes(World::Meanwhile::kAsk, kC3, "at its stop");
                     w.Ask(kC0, true, "a");
                     w.Ask(kHttp, true, "joined");
                     w.Ask(kC3, true, "joined");
                     w.Ask(kC1, true, "b");
                     for (int round = 1; round <= 4; ++round) {
                       w.Advance(601 * kSecondNs);
                       w.Passes(kNothing, kC0, "");
                       EXPECT_EQ(w.Violation(), "") << "round " << round;
                     }
                   }},
        // Before, a restore that ended the program under the stop of a backup, with another create due, left the
        // stop unpaid in the ledger: the next start stopped the analysis twice more at once.
        ShrunkCase{"AStopARestoreEndsTheProgramUnderIsPaidAfterTheStart", 3,
                   [](World& w) {
                     w.Ask(kC0, true, "a");
                     w.Passes(kNothing, kC0, "");
                     w.Ask(kC0, true, "b");
                     w.Ask(kC0, false, w.Oldest());
                     w.Ask(kC1, true, "c");
                     w.Passes(kNothing, kC0, "");
                     w.StartAgain(World::Ledger::kKept);
                     w.Ask(kC2, true, "d");
                     w.Passes(kNothing, kC0, "");
                   }}),
    [](const ::testing::TestParamInfo<ShrunkCase>& info) { return std::string(info.param.name); });

}  // namespace
