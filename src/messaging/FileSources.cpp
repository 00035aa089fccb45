/*
 * Gathers files of several kinds from their holders, such as the logger, the configuration manager
 * or a folder on disk, and turns them into entries the source owns. BuildDeviceFileListXml creates
 * the sources for a single request, puts them in the wanted order and lets GetFileListXml call
 * ListFiles on those the filter selects. Sizes come from the provider or, through SetFromFile,
 * from the file itself. A missing manager or folder leaves its source without entries, while the
 * legal notice is listed even without a device, with size 0.
 */
#include "messaging/FileSources.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "core/BackupTypes.h"
#include "core/ConfigManager.h"
#include "core/ConfigModule.h"
#include "foundation/Logger.h"
#include "foundation/PackagePaths.h"
#include "messaging/FileListManagement.h"
#include "messaging/IVnxBackupManager.h"
#include "messaging/IVnxDevice.h"

namespace {

std::string Text(const char* text) { return text != nullptr ? text : ""; }

bool EndsWith(const std::string& text, const char* tail) {
  size_t length = std::strlen(tail);
  // The length test comes first, since the subtraction would wrap round for a text shorter than
  // the tail.
  return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

}  // namespace

void LogFileSource::ListFiles() {
  Logger* logger = Logger::GetInstance();
  std::vector<LogFileInfo*> logs;
  logger->ListLogFiles(logs);
  const std::string folder = Text(logger->GetLogDirectory());
  for (LogFileInfo* log : logs) {
    FileInfo* file = new FileInfo();
    file->SetFileName(log->name);
    file->SetFilePath(folder);
    file->SetSizeMB(log->size);
    Add(file);
    // ListLogFiles hands over heap objects; each is deleted once its values are in the entry.
    delete log;
  }
}

void LegalNoticeFileSource::ListFiles() {
  FileInfo* file = new FileInfo();
  file->SetFileName(Text(GetLegalNoticeName()));
  file->SetFilePath(Text(GetBinDir()));
  file->SetSizeMB(sizeMB_);
  Add(file);
}

void ConfigFileSource::ListFiles() {
  ConfigManager* manager = ConfigManager::GetInstance();
  if (manager == nullptr) return;
  for (int i = 0; i < manager->GetModuleCount(); ++i) {
    ConfigModule* module = manager->GetModule(i);
    if (module == nullptr) continue;
    const std::string path = module->GetFilePath();
    const size_t slash = path.rfind('/');
    // "/a/b.xml" splits into folder "/a" and name "b.xml"; a path without a slash names no folder
    // and is left out.
    if (slash == std::string::npos) continue;
    FileInfo* file = new FileInfo();
    file->SetFromFile(path.substr(slash + 1), path.substr(0, slash));
    Add(file);
  }
}

void BackupFileListSource::ListFiles() {
  if (manager_ == nullptr) return;
  const std::string root = manager_->GetRootFolder();
  for (int type = 0; type <= 2; ++type) {
    const std::string folder = root + "/" + BackUpTypeName(type);
    for (const std::string& name : manager_->ListBackUps(type)) {
      // The manifest sits beside the archive under the archive's full name plus ".xml".
      BackUpFileInfo* file = new BackUpFileInfo(folder + "/" + name + ".xml", manager_);
      file->SetFromFile(name, folder);
      Add(file);
    }
  }
}

void MaskFileSource::ListFiles() {
  if (masks_ == nullptr) return;
  for (const VnxMaskFile& mask : masks_->ListMaskFiles()) {
    FileInfo* file = new FileInfo();
    file->SetFileName(mask.name);
    file->SetFilePath(Text(GetLocalDataDir()));
    file->SetSizeMB(mask.sizeMB);
    Add(file);
  }
}

void BugReportFileSource::ListFiles() {
  const std::string folder = Text(GetBugReportDir());
  if (folder.empty()) return;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return;
  while (struct dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    struct stat status;
    // lstat judges a link itself rather than what it points to, so links are left out even when
    // they lead to an archive.
    if (!EndsWith(name, ".tar.gz") || lstat((folder + "/" + name).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    FileInfo* file = new FileInfo();
    file->SetFromFile(name, folder);
    Add(file);
  }
  closedir(directory);
}

IXML_Node* BuildDeviceFileListXml(IVnxDevice* device, const char* filter, FileListOrder order) {
  LogFileSource logs;
  LegalNoticeFileSource notice(device != nullptr ? device->GetLegalNoticeSizeMB() : 0.0f);
  ConfigFileSource configs;
  BackupFileListSource backups(device != nullptr ? device->GetBackupManager() : nullptr);
  MaskFileSource masks(device != nullptr ? device->GetMaskFileList() : nullptr);
  BugReportFileSource reports;
  FileListManagement list;
  // The sources live on this stack frame and the list only borrows them, which holds because the
  // XML is finished before the return. The swap below relies on masks at index 3 and backups at
  // index 4.
  std::vector<FileSource*> sources{&logs, &notice, &configs, &masks, &backups, &reports};
  if (order == FileListOrder::kBackupsBeforeMasks) std::swap(sources[3], sources[4]);
  for (FileSource* source : sources) list.AddSource(source);
  return GetFileListXml(&list, filter);
}
