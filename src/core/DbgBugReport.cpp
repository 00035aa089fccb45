/*
 * Builds a support archive by collecting folders and generated files in a work folder, packing
 * that folder and deleting it again. Create is the entry: it serializes requests, holds the
 * analysis, names the report and calls Build, which clears earlier reports, gathers the parts and
 * packs them. A part that cannot be collected is logged or left out and the report goes on;
 * failing to make the work folder or the archive ends it.
 */
#include "core/DbgBugReport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/DeviceID.h"
#include "core/FileTreeCopy.h"
#include "core/IPModuleManager.h"
#include "core/TarArchive.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"
#include "foundation/PackagePaths.h"
#include "foundation/SystemDateTime.h"

namespace {

const char kLogModule[] = "BugReport";

// Null text counts as a failure, so an XML tree that could not be rendered leaves an existing file
// untouched.
bool WriteText(const std::string& path, const char* text) {
  return text && ReplaceFileContents(path.c_str(), text, std::strlen(text), ".temp");
}

bool IsFolder(const char* path) {
  struct stat info;
  return path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Removes the files of a folder, as "rm -f folder/*" would, and the work folders "<prefix><stamp>" a stopped report
// left (other sub-folders stay).
void RemoveFiles(const char* folder, const std::string& workPrefix) {
  DIR* dir = opendir(folder);
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const std::string path = std::string(folder) + "/" + name;
    struct stat info;
    // The dot test skips "." and ".." along with hidden entries. lstat looks at a symbolic link
    // itself, so a link to a folder is unlinked and its target is left alone.
    if (name[0] == '.' || lstat(path.c_str(), &info) != 0) continue;
    if (!S_ISDIR(info.st_mode)) {
      unlink(path.c_str());
    } else if (name.compare(0, workPrefix.size(), workPrefix) == 0 && name.find('.') == std::string::npos) {
      RemoveDirectoryTree(path.c_str());
    }
  }
  closedir(dir);
}

}  // namespace

const char* GetBugReportDirName() { return GetBugReportDir(); }

DbgBugReport::DbgBugReport(DeviceID* identity, IPModuleManager* analysis) : identity_(identity), analysis_(analysis) {}

bool DbgBugReport::WriteVerInfo(const std::string& folder) {
  // The smart pointer frees the whole tree on every way out, also when the file cannot be written.
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> info(BuildVerInfo(false), DeleteXMLNode);
  return info && WriteText(folder + "/verinfo.txt", info->XmlToStringRef());
}

bool DbgBugReport::WritePtzPresetList(const std::string& path) {
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> root(CreateXMLNode("PTZPresetList", nullptr), DeleteXMLNode);
  IXML_Node* list = CreateXMLNode("List", nullptr);
  // The list has no parent yet, so it is deleted by hand here while the smart pointer takes care
  // of the root. Once added below, it goes with the root.
  if (!root || !list) return DeleteXMLNode(list), false;
  root->AddChild(list);
  if (hooks_) hooks_->AppendPresetListXml(list);
  return WriteText(path, root->XmlToStringRef());
}

// False covers both a missing source and a partial copy; in the second case the files already
// copied stay in the destination and are packed.
bool DbgBugReport::CopyInto(const char* source, const std::string& destination) {
  if (!IsFolder(source)) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 14001, "Bug report: %s missing, left out",
             source ? source : "(none)");
    return false;
  }
  if (!CopyFileTree(source, destination)) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 14001, "Bug report: %s copied in part", source);
    return false;
  }
  return true;
}

namespace {

// The part after the last slash: "/data/logs" gives "logs", a path without a slash is returned
// whole and null gives "".
std::string BaseName(const char* path) {
  const char* slash = path ? std::strrchr(path, '/') : nullptr;
  return std::string(slash ? slash + 1 : (path ? path : ""));
}

}  // namespace

bool DbgBugReport::CopyLogs(const std::string& folder) {
  const char* logs = Logger::GetInstance()->GetLogDirectory();
  return CopyInto(logs, folder + "/" + BaseName(logs));
}

int DbgBugReport::CreateAndDiscard() {
  std::string path;
  Create(&path);
  return 0;
}

bool DbgBugReport::Build(const std::string& name, const std::string& work) {
  const char* dir = GetBugReportDir();
  // The stamp holds no underscore, so cutting after the last one leaves the device part:
  // "cam_7_20240305070809045" gives the prefix "cam_7_". This must run before the new work folder
  // is made, which carries the same prefix and would be removed too.
  if (IsFolder(dir)) RemoveFiles(dir, name.substr(0, name.rfind('_') + 1));
  if (!MakeDirs(work.c_str())) return false;
  // The results of the copies are ignored on purpose of the report: one that lacks a folder is
  // still made.
  CopyInto(GetConfigDir(), work + "/" + BaseName(GetConfigDir()));
  CopyInto(GetLocalDataDir(), work + "/" + BaseName(GetLocalDataDir()));
  if (!WriteVerInfo(work)) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 14001, "Bug report: verinfo.txt not written");
  }
  CopyLogs(work);
  if (hooks_ && !hooks_->WritePlatformParameters(work + "/axconfigparam.txt")) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 14001, "Bug report: axconfigparam.txt not written");
  }
  CopyInto(RootedPath("/var/log"), work + "/log");
  const std::string ptz = work + "/PTZPreset";
  CopyInto(RootedPath("/etc/ptz/ptzaurus/config"), ptz);
  // The folder exists only if the copy before created it, so a platform without PTZ configuration
  // gets no preset list either.
  if (IsFolder(ptz.c_str())) WritePtzPresetList(ptz + "/PTZPresetList.xml");
  // Packed beside its place and renamed into it: a report that "getfilelist" lists is always whole.
  const std::string archive = work + ".tar.gz";
  const std::string temporary = archive + ".tmp";
  if (!TarCreate(temporary, dir, name) || !CommitTemporaryFile(temporary.c_str(), archive.c_str())) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 14001, "Bug report: tar could not make %s",
             archive.c_str());
    // Removes what a failed packing or renaming left behind, so no partial archive stays in the
    // folder.
    DeleteFile(temporary.c_str());
    return false;
  }
  return true;
}

bool DbgBugReport::Create(std::string* archivePath) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (archivePath) archivePath->clear();
  SystemDateTime now;
  GetSystemDateTime(&now);
  const char* dir = GetBugReportDir();
  if (!dir || !*dir) return false;
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 14001,
           "Image processing shutdown for error report generation");
  // Nothing between here and Release returns early, so a failed build also lets the analysis go
  // on.
  if (analysis_) analysis_->Hold(AnalysisHold::kBugReport, true);
  char stamp[32];
  // 5 March 2024, 07:08:09.045 becomes "20240305070809045". The remainders keep each field to its
  // width, so the 17 digits and the terminator fit the buffer.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", now.year % 10000, now.month % 100,
                now.day % 100, now.hour % 100, now.minute % 100, now.second % 100, now.millisecond % 1000);
  const std::string name = (identity_ ? identity_->GetName() : std::string()) + "_" + stamp;
  const std::string work = std::string(dir) + "/" + name;
  const bool built = Build(name, work);
  // Done after success and failure alike; the archive lies beside this folder, not in it, and is
  // not affected.
  RemoveDirectoryTree(work.c_str());
  sync();
  if (analysis_) analysis_->Release(AnalysisHold::kBugReport);
  if (!built) {
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 14001, "Failed to create %s.tar.gz", work.c_str());
    return false;
  }
  if (archivePath) *archivePath = work + ".tar.gz";
  LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 14001, "Created %s.tar.gz", work.c_str());
  return true;
}
