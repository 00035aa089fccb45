// What the backup tests put at the edges of the backup manager: a device that records what the callback asks of
// it (the analysis stopped and started, notifications to all and to one client), and clients that ask.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/BackupTypes.h"
#include "core/MaskAndTuningBackup.h"
#include "foundation/IXML_Node.h"

namespace backup_test {

constexpr char kDevice[] = "0240AABBCCDD";

class FakeDevice : public BackupDevice {
 public:
  std::string GetDeviceName() override { return kDevice; }
  std::string GetDefaultConfig() override { return "<Config CameraId=\"1\" />"; }
  bool HasActivatedPresets() override { return presets; }
  std::vector<int> QueryPresets() override { return {3}; }
  int GetCurrentPreset() override { return 3; }
  void RequestCurrentImage(const char*) override { Record("image"); }
  void StopImageProcessing(bool) override {
    Record("stop");
    {
      std::lock_guard<std::recursive_mutex> hold(lock);
      if (running) ++stops;
      running = false;
    }
    if (onStop) {
      std::function<void()> hook = std::move(onStop);
      onStop = nullptr;
      hook();
    }
  }
  void StartImageProcessing() override {
    std::lock_guard<std::recursive_mutex> hold(lock);
    calls.push_back("start");
    running = true;
  }
  bool AnalysisRuns() override { return !stoppedByClient; }
  void NotifyEvent(const char* name, IXML_Node* node, int mode) override {
    std::lock_guard<std::recursive_mutex> hold(lock);
    fileNames.push_back(FileNameOf(node));
    calls.push_back(std::string(name) + " " + node->GetAttributeStringRef("Action") + " " +
                    node->GetAttributeStringRef("Status") + " " + std::to_string(mode));
  }
  void NotifyRequester(const std::string& requester, IXML_Node* node) override {
    std::lock_guard<std::recursive_mutex> hold(lock);
    ++toldAlone[requester];
    fileNames.push_back(FileNameOf(node));
    calls.push_back("to " + requester + ": " + node->GetNameRef() + " " + node->GetAttributeStringRef("Action") + " " +
                    node->GetAttributeStringRef("Status") + " " + node->GetAttributeStringRef("Detail"));
  }
  void EndProcess(const char* reason) override { Record(std::string("end ") + reason); }
  void Record(const std::string& call) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    calls.push_back(call);
  }
  static std::string FileNameOf(IXML_Node* node) {
    const char* name = node->GetAttributeStringRef("FileName");
    return name != nullptr ? name : "(none)";
  }
  bool presets = false;
  std::vector<std::string> calls;
  // The "FileName" of every notification, "(none)" when it has none.
  std::vector<std::string> fileNames;
  // The analysis as the stops and starts leave it, and the times it was stopped while running.
  bool running = true;
  int stops = 0;
  // A client's "Stop" left no analysis running.
  bool stoppedByClient = false;
  // Called at every stop (once, then cleared), as another request would come while a backup is made.
  std::function<void()> onStop;
  // The notifications sent to each client alone.
  std::map<std::string, int> toldAlone;
  // The program's stop may answer clients on its own thread while the backup thread works.
  std::recursive_mutex lock;
};

// A client that asks for backups: refusals addressed to its name, counted against it, there until gone is set.
inline BackUpRequester Client(const std::string& name, std::shared_ptr<bool> gone = nullptr) {
  BackUpRequester requester;
  requester.source = name;
  requester.client = name;
  if (gone) requester.present = [gone] { return !*gone; };
  return requester;
}

}  // namespace backup_test
