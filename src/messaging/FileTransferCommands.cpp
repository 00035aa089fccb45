#include "messaging/FileTransferCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/BackupTypes.h"
#include "core/ConfigModule.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/ChildProcess.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"
#include "foundation/PackagePaths.h"
#include "messaging/ClientFileNames.h"
#include "messaging/FileInfo.h"
#include "messaging/IVnxBackupManager.h"
#include "messaging/IVnxDevice.h"
#include "messaging/VnxReply.h"

namespace {

std::string TextOr(const char* text) { return text != nullptr ? text : ""; }

std::string PartFolder() { return RootedPath("/var/tmp"); }

void Refuse(const char* what, const std::string& name, const std::string& location) {
  LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "%s refused - name:[%.128s] location:[%.256s]", what,
           name.c_str(), location.c_str());
}

bool InsideAny(const std::string& path, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (!folder.empty() && IsInsideFolder(path, folder)) return true;
  }
  return false;
}

// Writes all bytes to fd; false on any error.
bool WriteAll(int fd, const unsigned char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t written = write(fd, bytes + done, length - done);
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

bool FileSize(const std::string& path, int64_t* size) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  *size = static_cast<int64_t>(status.st_size);
  return true;
}

}  // namespace

std::string FileTransferCommands::PartPath(const std::string& name, int number) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%.4d", number);
  return PartFolder() + "/" + name + suffix;
}

bool FileTransferCommands::Run(const char* name, const std::string& requester, IXML_Node* command) {
  if (std::strcmp(name, "PutFile") == 0) {
    PutFile(requester, command);
  } else if (std::strcmp(name, "GetFile") == 0) {
    GetFile(requester, command);
  } else {
    return false;
  }
  return true;
}

void FileTransferCommands::Reply(const std::string& requester, IXML_Node* answer) {
  const std::string name = device_ != nullptr ? device_->GetDeviceName() : std::string();
  SendVnxReply(name.c_str(), requester.c_str(), answer);
}

std::vector<std::string> FileTransferCommands::WritableFolders() {
  std::vector<std::string> folders = {TextOr(GetInstallBinDir())};
  IVnxBackupManager* backups = device_ != nullptr ? device_->GetBackupManager() : nullptr;
  if (backups != nullptr) folders.push_back(backups->GetRootFolder() + "/Upload");
  return folders;
}

std::vector<std::string> FileTransferCommands::ReadableFolders() {
  std::vector<std::string> folders = {TextOr(Logger::GetInstance()->GetLogDirectory()), TextOr(GetBinDir()),
                                      TextOr(GetConfigDir()), TextOr(GetLocalDataDir()), TextOr(GetBugReportDir())};
  IVnxBackupManager* backups = device_ != nullptr ? device_->GetBackupManager() : nullptr;
  if (backups != nullptr) {
    for (int type = 0; type <= 2; ++type) folders.push_back(backups->GetRootFolder() + "/" + BackUpTypeName(type));
  }
  return folders;
}

void FileTransferCommands::PutFile(const std::string& requester, IXML_Node* command) {
  const std::string name = TextOr(command->GetAttributeStringRef("name"));
  const int num = command->GetAttributeInt("num");
  const int total = command->GetAttributeInt("total");
  const char* locationAttribute = command->GetAttributeStringRef("location");
  const std::string goal = TextOr(command->GetAttributeStringRef("goal"));
  std::string location = TextOr(locationAttribute);
  if (locationAttribute == nullptr) {
    IVnxBackupManager* backups = device_ != nullptr ? device_->GetBackupManager() : nullptr;
    if (FileTypeFromKeyword(TextOr(command->GetAttributeStringRef("filetype")).c_str()) == kFileTypeBackup &&
        backups != nullptr) {
      location = backups->GetRootFolder() + "/Upload";
    }
  }
  LogVnxCommand(2, requester.c_str(), "PutFile - name:[%.128s] num:[%d] total:[%d] location:[%.256s] goal:[%.64s]",
                name.c_str(), num, total, location.c_str(), goal.c_str());

  auto answer = [&](const char* error) {
    IXML_Node* received = NewVnxElement("RcvFile");
    if (received == nullptr) return;
    received->SetAttribute("num", num);
    received->SetAttribute("name", name.c_str());
    if (error != nullptr) received->SetAttribute("error", error);
    Reply(requester, received);
  };
  if (!IsPlainFileName(name.c_str()) || total < 1 || total > kMaxParts || num < 0 || num >= total ||
      location.empty() || !InsideAny(location + "/" + name, WritableFolders())) {
    Refuse("PutFile", name, location);
    answer("Refused");
    return;
  }

  const char* text = command->GetText();
  char* owned = const_cast<char*>(text);
  if (text != nullptr) {
    size_t length = 0;
    unsigned char* bytes = Base64::Decode(text, std::strlen(text), &length);
    DeleteXMLBuffer(owned);
    bool written = false;
    if (bytes != nullptr && length <= kMaxPartBytes) {
      MakeDirs(PartFolder().c_str());
      const std::string part = PartPath(name, num);
      int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        written = WriteAll(fd, bytes, length);
        written = (close(fd) == 0) && written;
      }
      if (!written) DeleteFile(part.c_str());
    }
    delete[] bytes;
    if (!written) {
      LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "PutFile part %d of %.128s not stored", num,
               name.c_str());
      answer("Write failed");
      return;
    }
    answer(nullptr);
  }

  if (num != total - 1) return;
  int64_t sum = 0;
  for (int i = 0; i < total; ++i) {
    int64_t size = 0;
    if (!FileSize(PartPath(name, i), &size)) return;  // a part is missing: the parts wait
    sum += size;
  }
  if (sum > kMaxFileBytes) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "PutFile %.128s refused: %lld bytes over %lld",
             name.c_str(), static_cast<long long>(sum), static_cast<long long>(kMaxFileBytes));
    return;
  }
  if (!Join(location, name, total)) return;
  const std::string target = location + "/" + name;
  if (goal == "Update Software") {
    UpdateSoftware(target, name);
  } else if (goal == "Update Firmware") {
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeEvent, 8002, "Updating firmware %s", name.c_str());
    if (device_ != nullptr) device_->EndProcess("Update Firmware");
  } else {
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeEvent, 8003, "Updating file %s", target.c_str());
  }
}

bool FileTransferCommands::Join(const std::string& location, const std::string& name, int total) {
  MakeDirs(location.c_str());
  const std::string target = location + "/" + name;
  const std::string temporary = target + ".join";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "PutFile cannot create %.256s", temporary.c_str());
    return false;
  }
  bool ok = true;
  unsigned char buffer[65536];
  for (int i = 0; i < total && ok; ++i) {
    int part = open(PartPath(name, i).c_str(), O_RDONLY | O_CLOEXEC);
    if (part < 0) {
      ok = false;
      break;
    }
    ssize_t got;
    while (ok && (got = read(part, buffer, sizeof buffer)) > 0) ok = WriteAll(fd, buffer, static_cast<size_t>(got));
    close(part);
  }
  ok = (close(fd) == 0) && ok;
  if (!ok || !CommitTemporaryFile(temporary.c_str(), target.c_str())) {
    DeleteFile(temporary.c_str());
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "PutFile join of %.256s failed", target.c_str());
    return false;
  }
  for (int i = 0; i < total; ++i) DeleteFile(PartPath(name, i).c_str());
  return true;
}

void FileTransferCommands::UpdateSoftware(const std::string& target, const std::string& name) {
  LogEvent(__FILE__, 1, "system", -1, "main", LogTypeEvent, 8001, "Updating software %s", name.c_str());
  const std::string install = TextOr(GetInstallBinDir());
  const std::string unpacked = install + "/main.new";
  int output = -1;
  const pid_t child = SpawnWithPipes3Args("/bin/gzip", "-dc", target.c_str(), nullptr, nullptr, &output);
  if (child <= 0) {
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 0, "Update Software: gzip cannot start");
    return;
  }
  int fd = open(unpacked.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  bool written = fd >= 0;
  int64_t size = 0;
  unsigned char buffer[65536];
  ssize_t got;
  while ((got = read(output, buffer, sizeof buffer)) > 0) {
    if (written) written = WriteAll(fd, buffer, static_cast<size_t>(got));
    size += got;
  }
  close(output);
  const int status = WaitChildExitCode(child);
  if (fd >= 0) written = (close(fd) == 0) && written;
  if (status != 0 || size == 0 || !written) {
    DeleteFile(unpacked.c_str());
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 0,
             "Update Software of %.128s stopped: gzip status %d, %lld bytes; nothing installed", name.c_str(), status,
             static_cast<long long>(size));
    return;
  }
  chmod(unpacked.c_str(), 0755);
  const std::string program = install + "/main";
  if (!RenameFile(unpacked.c_str(), program.c_str())) {
    DeleteFile(unpacked.c_str());
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 0, "Update Software: cannot install %s",
             program.c_str());
    return;
  }
  DeleteFile(target.c_str());
  const std::string bin = TextOr(GetBinDir());
  if (!bin.empty()) {
    const std::string link = bin + "/main";
    const std::string temporaryLink = link + ".new";
    unlink(temporaryLink.c_str());
    if (symlink(program.c_str(), temporaryLink.c_str()) != 0 || rename(temporaryLink.c_str(), link.c_str()) != 0) {
      unlink(temporaryLink.c_str());
      LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 0, "Update Software: cannot link %s", link.c_str());
    }
    const std::string deviceName = device_ != nullptr ? device_->GetDeviceName() : std::string();
    if (IsPlainFileName(deviceName.c_str())) RemoveDirectoryTree((bin + "/" + deviceName).c_str());
  }
  ConfigModule::RemoveParamFromFile("cmos", "fps");
  ConfigModule::RemoveParamFromFile("debug", "sensor");
  ConfigModule::RemoveParamFromFile("daynight", "daynight");
  ConfigModule::RemoveParamFromFile("failsafe", "LowFPS_Threshold");
  sync();
  if (device_ != nullptr) {
    device_->WriteInstallDate();
    device_->EndProcess("Update Software");
  }
}

void FileTransferCommands::GetFile(const std::string& requester, IXML_Node* command) {
  const int num = command->GetAttributeInt("num");
  const std::string location = TextOr(command->GetAttributeStringRef("location"));
  const std::string name = TextOr(command->GetAttributeStringRef("name"));
  LogVnxCommand(4, requester.c_str(), "GetFile - name:[%.128s] location:[%.256s]", name.c_str(), location.c_str());
  IXML_Node* answer = NewVnxElement("DwnFile");
  if (answer == nullptr) return;
  answer->SetAttribute("num", num);
  answer->SetAttribute("location", location.c_str());
  answer->SetAttribute("name", name.c_str());
  const std::string path = location + "/" + name;
  int64_t size = 0;
  int fd = -1;
  if (IsPlainFileName(name.c_str()) && !location.empty() && InsideAny(path, ReadableFolders()) &&
      FileSize(path, &size)) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    if (!IsPlainFileName(name.c_str()) || location.empty()) Refuse("GetFile", name, location);
    answer->SetAttribute("error", "File not found");
    Reply(requester, answer);
    return;
  }
  const int64_t offset = static_cast<int64_t>(num) * kGetFilePart;
  const int64_t remaining = size - offset;
  if (num < 0 || remaining < 1) {
    close(fd);
    answer->SetAttribute("error", "End of file");
    Reply(requester, answer);
    return;
  }
  const size_t wanted = static_cast<size_t>(remaining < kGetFilePart ? remaining : kGetFilePart);
  unsigned char buffer[kGetFilePart];
  ssize_t got = pread(fd, buffer, wanted, static_cast<off_t>(offset));
  close(fd);
  if (got < 0) got = 0;
  char* encoded = Base64::Encode(buffer, static_cast<size_t>(got), nullptr);
  answer->SetAttribute("total", static_cast<int>(size / kGetFilePart + (size % kGetFilePart != 0 ? 1 : 0)));
  answer->SetText(encoded != nullptr ? encoded : "");
  delete[] encoded;
  Reply(requester, answer);
}
