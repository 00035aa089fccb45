/*
 * Collects the masks, tuning files and images for a backup, plans where each goes on a restore,
 * and steers the analysis around both. AddFiles gives each file a type number, and RestoreFile
 * chooses the destination by that same number, so the two must change together. Neither restores
 * anything itself: RestoreFile only adds source and destination pairs to the plan. OnOperation is
 * called at the start and at the outcome of an operation; it stops the analysis at the first and
 * reports, restarts it or ends the process at the second.
 */
#include "core/MaskAndTuningBackup.h"

#include <dirent.h>

#include <cctype>
#include <cstring>

#include "core/BackupData.h"
#include "core/BackupManager.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"

namespace {

const char kLogModule[] = "BackUp";

// The digits of "masque<digits><suffix>", empty when the name has another form.
std::string PresetOf(const std::string& name, const std::string& suffix) {
  const std::string prefix = "masque";
  // At least one character must stand between prefix and suffix, which also keeps the length
  // passed to substr above zero: masque.xml has 10 characters, 6 + 4, and gives empty, while
  // masque12.xml gives 12.
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::string();
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::string();
  }
  return digits;
}

// A std::string cannot be built from a null pointer, so an unknown folder becomes an empty string
// that callers can test.
std::string Folder(const char* path) { return path ? path : ""; }

}  // namespace

void BackUpSourceMaskAndTuning::AddFiles(BackupData* backup) {
  const std::string masks = Folder(GetLocalDataDir());
  if (!backup || masks.empty()) return;
  // Read once, so every mask decision below rests on the same text.
  const std::string fallback = device_.GetDefaultConfig();
  // An empty mask would be refused at the next start after a restore: without a configuration, none goes in.
  const bool haveFallback = !fallback.empty();
  if (device_.HasActivatedPresets()) {
    // Preset 0 is put in first, ahead of whatever QueryPresets returns.
    std::vector<int> presets{0};
    for (int preset : device_.QueryPresets()) presets.push_back(preset);
    const int current = device_.GetCurrentPreset();
    for (int preset : presets) {
      const std::string mask = "masque" + std::to_string(preset) + ".xml";
      // The configuration stands in for the current preset's mask only. Another preset without a
      // mask file is left out, since this text is not known to belong to it.
      if (!backup->AddFile(mask, masks, 1, "NA") && preset == current && haveFallback)
        backup->AddFileData(mask, masks, 1, "NA", fallback);
      backup->AddFile("masque" + std::to_string(preset) + ".image.jpg", masks, 4, "NA");
    }
  } else if (!backup->AddFile("masque.xml", masks, 1, "NA") && haveFallback) {
    backup->AddFileData("masque.xml", masks, 1, "NA", fallback);
  }
  if (DIR* dir = opendir(masks.c_str())) {
    // Tuning files carry the device name, so with a device named Cam1 the file Cam1_IP_day.xml is
    // passed on with the short name day.xml. RestoreFile puts the prefix back with the name the
    // device has at that time.
    const std::string prefix = device_.GetDeviceName() + "_IP_";
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // The 4 is the length of .xml; the strict comparison demands at least one character of name
      // between prefix and extension.
      if (name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
          name.compare(name.size() - 4, 4, ".xml") == 0)
        backup->AddFileCopy(name, masks, 2, "ImageProcessing", name.substr(prefix.size()));
    }
    closedir(dir);
    // Lies inside the branch, so the snapshot is added only when the mask folder could be opened.
    backup->AddFile("thumbnail.jpg", Folder(GetBinDir()), 4, "NA");
  }
}

// Returns true once the file is in the plan, and false for a name or type it has no destination
// for.
bool OnBackUpRestoreMaskAndTuning::RestoreFile(BackupData* backup, const std::string& sourceFolder,
                                               const BackupFile& file, RestorePlan* plan) {
  const std::string masks = Folder(GetLocalDataDir());
  if (!backup || !plan || masks.empty()) return false;
  const std::string& name = file.GetName();
  const std::string source = sourceFolder + "/" + name;
  switch (file.GetType()) {
    case 1: {
      if (name == "masque.xml") {
        // Masks are planned under a .restore.xml name, leaving the mask in use untouched; the
        // other types go straight to their final name.
        plan->Add(source, masks + "/masque.restore.xml", name);
        return true;
      }
      const std::string preset = PresetOf(name, ".xml");
      // A numbered mask has a place only where presets are activated. masque3.xml yields preset 3
      // and goes to masque3.restore.xml.
      if (preset.empty() || !device_.HasActivatedPresets()) return false;
      plan->Add(source, masks + "/masque" + preset + ".restore.xml", name);
      return true;
    }
    case 2:
      plan->Add(source, masks + "/" + device_.GetDeviceName() + "_IP_" + name, name);
      return true;
    case 4:
      if (name == "thumbnail.jpg" && GetBinDir()) {
        plan->Add(source, Folder(GetBinDir()) + "/" + name, name);
        return true;
      }
      // Preset images follow the same rule as preset masks, but keep their own name.
      if (PresetOf(name, ".image.jpg").empty() || !device_.HasActivatedPresets()) return false;
      plan->Add(source, masks + "/" + name, name);
      return true;
    default: return false;
  }
}

std::vector<std::string> OnBackUpRestoreMaskAndTuning::DestinationFolders() const {
  std::vector<std::string> folders;
  for (const char* folder : {GetLocalDataDir(), GetBinDir()}) {
    // A folder that is not known is left out rather than listed as an empty path.
    if (folder) folders.push_back(folder);
  }
  return folders;
}

BackupManagerOperationCallBack::BackupManagerOperationCallBack(BackupDevice& device) : device_(device) {}

void BackupManagerOperationCallBack::OnOperation(BackupManager*, BackupData* backup, const BackUpOperationState& state) {
  // Without a backup object the archive name comes from the state; it then serves the log lines,
  // while the notification carries no FileName.
  const std::string archive = backup ? backup->GetArchivePath() : state.archive;
  // A refused request is notified on its requester's thread, possibly while the service notifies another; to its
  // askers alone, so that one client's refusals never reach the others (nobody's when they cannot be addressed).
  // Each notification is a new element: it carries the attributes of its own operation only, never an earlier
  // operation's archive.
  auto notify = [&](const char* status) {
    // An operation already answered elsewhere is not notified a second time; the error log entries
    // below follow the same flag.
    if (state.answered) return;
    IXML_Node* notification = CreateXMLNode("BackUpNotification", nullptr);
    if (!notification) return;
    notification->SetAttribute("Action", BackupOperationName(state.operation));
    notification->SetAttribute("Detail", state.message.c_str());
    if (backup) notification->SetAttribute("FileName", archive.c_str());
    notification->SetAttribute("Status", status);
    if (state.refused) {
      for (const BackUpRequester& asker : state.askers) {
        if (!asker.source.empty()) device_.NotifyRequester(asker.source, notification);
      }
    } else {
      device_.NotifyEvent("BackUpNotification", notification, 9);
    }
    // The element stays this function's own through every send above, so it is deleted once, after
    // the last of them.
    DeleteXMLNode(notification);
  };
  switch (state.operation) {
    case kBackupOpCreate:
      if (state.result == kBackupStarting) {
        // A create under a stop already made for an earlier request keeps that request's image, and one of an
        // analysis a client stopped keeps the image there is.
        if (state.stopAnalysis && device_.AnalysisRuns()) {
          LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 13001,
                   "Image processing shutdown for backup generation");
          // Must come before the stop below, because only a running analysis answers for its
          // image.
          device_.RequestCurrentImage("Backup");
        }
        // Asked with wait set, and also when no analysis runs; only the log entry and the image
        // request depend on AnalysisRuns.
        device_.StopImageProcessing(true);
      } else if (state.result == kBackupCompleted) {
        notify("OK");
        LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 13001, "Mode=%s BackupFile=%s",
                 state.automatic ? "AUTO" : "MANUAL", archive.c_str());
        // The service decides on the restart; startAnalysis is honoured after a success and after
        // a failure alike.
        if (state.startAnalysis) device_.StartImageProcessing();
      } else {
        notify("ERROR");
        if (!state.answered) {
          LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 13001, "Backup creation failed: %s",
                   state.message.c_str());
        }
        if (state.startAnalysis) device_.StartImageProcessing();
      }
      break;
    case kBackupOpRestore:
      if (state.result == kBackupStarting) {
        // The archive checked out: no file is replaced under a running analysis.
        LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 13005,
                 "Image processing shutdown for backup restore");
        device_.StopImageProcessing(true);
      } else if (state.result == kBackupCompleted) {
        notify("OK");
        LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 13003, "BackupFile=%s Status=SUCCESS",
                 archive.c_str());
        // The folder is removed before the process is asked to end. No restart of the analysis is
        // requested here, as the restored masks are taken at the next start.
        if (backup) backup->RemoveFolder();
        device_.EndProcess("BackUpOperationState Completed");
      } else {
        notify("ERROR");
        if (!state.answered) {
          LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 13003,
                   "BackupFile=%s Status=FAILURE Reason='%s'", archive.c_str(), state.message.c_str());
        }
        // Not while another request waits to run under the same stop, nor after a refusal (nothing was stopped).
        if (state.startAnalysis) device_.StartImageProcessing();
      }
      break;
    case kBackupOpDelete:
      // A delete needs no stop of the analysis, so there is nothing to restart either.
      notify("OK");
      LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 13002, "BackupFile=%s", archive.c_str());
      break;
    default: break;
  }
}
