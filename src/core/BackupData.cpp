/*
 * Builds, opens and restores backup archives, each made from a work folder that holds the files
 * and an XML manifest. To make one, the Add methods collect files, then Package copies them in,
 * takes their digests, writes the manifest and packs the folder. To restore, Open unpacks an
 * archive into the same layout and reads the manifest into files_, on which the checks and
 * RestoreFiles then work. Both directions build a file's path as work folder, file type name, file
 * name, so that layout must change on both sides at once. The destructor removes the work folder
 * unless leaveFolder_ is set.
 */
#include "core/BackupData.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>

#include "core/GzipReader.h"
#include "core/TarArchive.h"
#include "core/XmlText.h"
#include "foundation/CXml.h"
#include "foundation/CheckedPath.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "foundation/Md5.h"
#include "foundation/PackagePaths.h"
#include "foundation/SystemDateTime.h"

namespace {

const char kLogModule[] = "BackUp";

bool HasText(IXML_Node* node, const char* name) { return !XmlChildText(node, name).empty(); }

// Makes a text fit for one part of the archive name: "A B/1" becomes "A_B_1", so no slash can add
// a folder level. The cast is needed because isalnum is undefined for negative char values.
std::string Plain(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  }
  return out;
}

// lstat does not follow links, so a symbolic link gives false even when it points to a regular
// file.
bool IsRegularFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Empty items are dropped: "a;;b;" gives "a" and "b", and an empty list gives no items at all.
std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (!list.empty()) {
    size_t end = list.find(';', start);
    std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!item.empty()) items.push_back(item);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

// An empty file is a success with empty bytes; false means that it could not be opened or read.
bool ReadAll(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes bytes to a new temporary, never through a link found there.
bool WriteTemporary(const std::string& path, const std::string& bytes) {
  // A leftover of an earlier run would make O_EXCL fail, so it goes first. If something appears at
  // the path in between, open fails and nothing is written through it.
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop goes on from done. An error leaves done
    // short, and the partial file is removed below.
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == bytes.size();
  // close stands on the left so that it runs even when the writing failed; an error it reports
  // also counts as a failed write.
  ok = close(fd) == 0 && ok;
  if (!ok) unlink(path.c_str());
  return ok;
}

// An archive's member names are the program's own names below base, nothing more.
constexpr size_t kMaxMemberNameLength = 512;

// A member lies inside base: a plain file or folder, its name of the checked nested form (relative, no "." or ".."
// part; a folder's may end in '/'), under base.
bool IsSafeMember(const TarMember& member, const std::string& base) {
  std::string name = member.name;
  // Links and devices are refused by kind, whatever their name, so later members cannot be written
  // through an extracted link.
  if (member.kind != '-' && member.kind != 'd') return false;
  // Only one slash is taken off, and only from a folder; what remains must pass the name check as
  // it is.
  if (member.kind == 'd' && !name.empty() && name.back() == '/') name.pop_back();
  if (!CheckedPath::IsName(name, CheckedPath::Form::kNested, kMaxMemberNameLength)) return false;
  // The slash in the comparison matters: with base "B1", the names "B1" and "B1/x" pass, while
  // "B10/x" does not.
  return name == base || name.compare(0, base.size() + 1, base + "/") == 0;
}

}  // namespace

// An empty result means that the file could not be read; CheckMd5 relies on this to tell failure
// from a digest.
std::string ComputeFileMd5(const std::string& path) {
  std::string hex;
  if (!Md5HexOfFile(path.c_str(), &hex)) {
    std::printf("%s can't be opened\n", path.c_str());
    return std::string();
  }
  return hex;
}

// The caller owns the returned node until it attaches it to a parent. The stored digest is written
// as it stands, so Package sets it before calling this.
IXML_Node* BackupFile::ToXml() const {
  IXML_Node* node = CreateXMLNode("File", nullptr);
  if (!node) return nullptr;
  node->AddChild(CreateXMLNode("Name", name_.c_str()));
  node->AddChild(CreateXMLNode("Path", folder_.c_str()));
  node->AddChild(CreateXMLNode("FileType", BackupFileTypeName(type_)));
  node->AddChild(CreateXMLNode("FileSubType", subType_.empty() ? nullptr : subType_.c_str()));
  node->AddChild(CreateXMLNode("MD5", md5_.c_str()));
  return node;
}

// Returns null for an entry that lacks a required text, has an unknown type name or a name that is
// not plain. The last two matter because type and name are joined into paths below the work
// folder. A missing FileSubType reads as "NA".
std::unique_ptr<BackupFile> BackupFile::FromXml(IXML_Node* node) {
  if (!HasText(node, "Name") || !HasText(node, "Path") || !HasText(node, "FileType") || !HasText(node, "MD5"))
    return nullptr;
  const std::string name = XmlChildText(node, "Name");
  const unsigned type = BackupFileTypeFromName(XmlChildText(node, "FileType").c_str());
  if (!IsValidPlainName(name) || type == 0) return nullptr;
  const std::string subType = node->GetChildByName("FileSubType") ? XmlChildText(node, "FileSubType") : "NA";
  auto file = std::make_unique<BackupFile>(name, XmlChildText(node, "Path"), type, subType);
  file->SetMd5(XmlChildText(node, "MD5"));
  return file;
}

// The path comes from type and name, not from the recorded folder, which is where the file stood
// on the device. A missing file or a link yields an empty digest and fails, even if the manifest's
// digest were empty as well. Case is ignored because hex digits may be written either way.
bool BackupFile::CheckMd5(const std::string& backupFolder) const {
  const std::string path = backupFolder + "/" + BackupFileTypeName(type_) + "/" + name_;
  const std::string digest = IsRegularFile(path) ? ComputeFileMd5(path) : std::string();
  return !digest.empty() && strcasecmp(digest.c_str(), md5_.c_str()) == 0;
}

// Starts a new backup: picks a free name, creates an empty work folder and records time and type
// for the manifest. A type without a name is filed under "Manual".
BackupData::BackupData(const std::string& root, const std::string& hardware, const std::string& product,
                       const std::string& version, int type)
    : root_(root), typeFolder_(BackUpTypeName(type) ? BackUpTypeName(type) : "Manual") {
  SystemDateTime now;
  GetSystemDateTime(&now);
  // Backups made within one second (several under one stop of the analysis) each keep their own archive: the name
  // takes the next free second. A folder there is another operation's (a restore's extraction whose archive was
  // deleted meanwhile): its name is not free either.
  const int64_t second = DateTimeFieldsToSeconds(now.year, now.month, now.day, now.hour, now.minute, now.second);
  // If the name for 12:00:05 is taken, 12:00:06 is tried next. Working on seconds lets the step
  // carry over into the next minute, hour or day.
  for (int64_t later = 0; later < 3600; ++later) {
    SystemDateTime named = {};
    SecondsToDateTime(second + later, &named);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", named.year, named.month, named.day, named.hour,
                  named.minute, named.second);
    baseName_ =
        "BACKUP_" + Plain(hardware) + "_" + Plain(product) + "_" + Plain(version) + "_" + typeFolder_ + "_" + stamp;
    const std::string base = root_ + "/" + typeFolder_ + "/" + baseName_;
    if (!IsRegularFile(base + ".tar.gz") && access(base.c_str(), F_OK) != 0) break;
  }
  folder_ = root_ + "/" + typeFolder_ + "/" + baseName_;
  RemoveDirectoryTree(folder_.c_str());
  MakeDirs(folder_.c_str());
  char iso[64];
  // This uses now and not the shifted second, so the manifest keeps the real time even when the
  // archive name had to move on.
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", now.year, now.month, now.day, now.hour,
                now.minute, now.second, now.millisecond);
  identification_.AddString("BackUpDateTimeUtc", iso);
  identification_.AddString("BackUpType", typeFolder_);
}

// Names an existing archive without touching the disk; Open does the unpacking. "x.tar.gz" gives
// the base name "x", and a name without the suffix is taken whole.
BackupData::BackupData(const std::string& root, const std::string& archiveName, const std::string& typeFolder)
    : root_(root), typeFolder_(typeFolder) {
  const std::string suffix = ".tar.gz";
  baseName_ = archiveName.size() > suffix.size() &&
                      archiveName.compare(archiveName.size() - suffix.size(), suffix.size(), suffix) == 0
                  ? archiveName.substr(0, archiveName.size() - suffix.size())
                  : archiveName;
  folder_ = root_ + "/" + typeFolder_ + "/" + baseName_;
}

// An object that leaves scope after a failed Package or Open therefore clears its own work folder,
// while the archive beside it is not touched.
BackupData::~BackupData() {
  if (!leaveFolder_) RemoveFolder();
}

void BackupData::RemoveFolder() {
  // Never the type folder itself: a base name is always there.
  if (baseName_.empty() || typeFolder_.empty()) return;
  RemoveDirectoryTree(folder_.c_str());
  SyncFileSystemOf(root_);
}

// syncfs flushes just the file system that holds path. When the path cannot be opened or the call
// fails, sync covers all file systems instead.
void SyncFileSystemOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || syncfs(fd) != 0) sync();
  if (fd >= 0) close(fd);
}

// Only records the file; Package copies it later, so the source must still be there then. The
// returned pointer stays owned by files_ and survives further additions, as the vector moves the
// unique_ptr and not the object.
BackupFile* BackupData::AddFile(const std::string& name, const std::string& folder, unsigned type,
                                const std::string& subType) {
  if (!IsValidPlainName(name) || !IsRegularFile(folder + "/" + name)) return nullptr;
  files_.push_back(std::make_unique<BackupFile>(name, folder, type, subType));
  return files_.back().get();
}

// Writes the bytes into the work folder at once. The folder argument is only recorded as the
// file's Path and need not hold such a file, so SetPlaced must tell Package not to copy from
// there.
BackupFile* BackupData::AddFileData(const std::string& name, const std::string& folder, unsigned type,
                                    const std::string& subType, const std::string& bytes) {
  const std::string dir = folder_ + "/" + BackupFileTypeName(type);
  if (!IsValidPlainName(name) || !MakeDirs(dir.c_str()) ||
      !ReplaceFileContents((dir + "/" + name).c_str(), bytes.data(), bytes.size(), ".temp"))
    return nullptr;
  files_.push_back(std::make_unique<BackupFile>(name, folder, type, subType));
  files_.back()->SetPlaced();
  return files_.back().get();
}

// Copies at once, under a new name. The entry pairs the source folder with the destination name, a
// path that may not exist, so without SetPlaced the copy step in Package could fail.
BackupFile* BackupData::AddFileCopy(const std::string& name, const std::string& sourceFolder, unsigned type,
                                    const std::string& subType, const std::string& destinationName) {
  const std::string dir = folder_ + "/" + BackupFileTypeName(type);
  if (!IsValidPlainName(name) || !IsValidPlainName(destinationName) || !MakeDirs(dir.c_str()) ||
      !CopyFileContents((dir + "/" + destinationName).c_str(), (sourceFolder + "/" + name).c_str()))
    return nullptr;
  files_.push_back(std::make_unique<BackupFile>(destinationName, sourceFolder, type, subType));
  files_.back()->SetPlaced();
  return files_.back().get();
}

// Returns false at the first failed step, with the reason in state. The order is fixed: the
// digests go into the manifest, the manifest goes into the folder, and the folder goes into the
// archive.
bool BackupData::Package(BackUpOperationState* state) {
  for (auto& file : files_) {
    const std::string dir = folder_ + "/" + BackupFileTypeName(file->GetType());
    const std::string copy = dir + "/" + file->GetName();
    if (!file->IsPlaced() &&
        (!MakeDirs(dir.c_str()) ||
         !CopyFileContents(copy.c_str(), (file->GetFolder() + "/" + file->GetName()).c_str()))) {
      state->Fail("Failed to copy " + file->GetFolder() + "/" + file->GetName());
      return false;
    }
    // The digest is taken from the copy, since the source may change after copying and the archive
    // holds the copy.
    file->SetMd5(ComputeFileMd5(copy));
  }
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> manifest(CreateXMLNode("Backup", nullptr), DeleteXMLNode);
  IXML_Node* content = CreateXMLNode("BackupContent", nullptr);
  IXML_Node* list = CreateXMLNode("FileList", nullptr);
  if (!manifest || !content || !list) {
    // These two are not yet attached to the manifest, so its unique_ptr would not free them.
    DeleteXMLNode(content);
    DeleteXMLNode(list);
    state->Fail("Out of memory");
    return false;
  }
  for (const auto& file : files_) list->AddChild(file->ToXml());
  content->AddChild(list);
  manifest->AddChild(identification_.ToXml());
  manifest->AddChild(content);
  const char* text = manifest->XmlToStringRef();
  const std::string archive = GetArchivePath();
  if (!text || !ReplaceFileContents((folder_ + "/backup.xml").c_str(), text, std::strlen(text), ".temp")) {
    state->Fail("Unable to write " + folder_ + "/backup.xml");
    return false;
  }
  // The archive comes into place whole; its manifest copy only after it, so a copy never stands for a cut or
  // missing archive (an archive without its copy gets one at the next pass of the service).
  if (!TarCreate(archive, root_ + "/" + typeFolder_, baseName_)) {
    state->Fail("Unable to create " + archive);
    return false;
  }
  if (!ReplaceFileContents((archive + ".xml").c_str(), text, std::strlen(text), ".temp")) {
    // Without its manifest copy the backup is reported as failed, so the finished archive is taken
    // away again.
    DeleteFile(archive.c_str());
    state->Fail("Unable to write " + archive + ".xml");
    return false;
  }
  return true;
}

// Unpacks the archive into the work folder and loads the manifest; the digests are not compared
// here, that is CheckAllMd5's part. A failure after unpacking leaves the folder to the destructor.
bool BackupData::Open(BackUpOperationState* state, const BackupExpansionLimits& limits) {
  const std::string archive = GetArchivePath();
  if (!IsRegularFile(archive)) {
    state->Fail("Missing file " + folder_ + ".tar.gz");
    return false;
  }
  // Leftovers of an earlier extraction must go, or files that are not in this archive could be
  // taken for its members.
  RemoveDirectoryTree(folder_.c_str());
  const std::string typeFolder = root_ + "/" + typeFolder_;
  TarLimits bounds;
  // Two separate bounds apply: the ceiling on the members' bytes, and the flash space they may
  // occupy, which also depends on how much must stay free.
  bounds.maxBytes = limits.ceilingBytes;
  bounds.maxMembers = limits.maxMembers;
  // What the members take on the flash, not their bytes: a folder or a one-byte file takes a whole block.
  bounds.maxFlashBytes = ExpansionAllowance(typeFolder, limits.ceilingBytes, limits.keepFreeBytes);
  bounds.blockSize = FileSystemBlockSize(typeFolder);
  const std::string base = baseName_;
  std::string error;
  // The callback judges a member by kind and name and ties it to this backup's own folder, so the
  // archive must have been packed under the same base name as its file name.
  if (!TarExtract(archive, typeFolder, bounds, [&base](const TarMember& member) { return IsSafeMember(member, base); },
                  &error)) {
    // Whatever was written goes: every member written lies inside the folder.
    RemoveFolder();
    state->Fail(error);
    return false;
  }
  if (!IsRegularFile(folder_ + "/backup.xml")) {
    state->Fail("Cannot find " + folder_ + "/backup.xml file");
    return false;
  }
  return ReadManifest(state);
}

// Fills identification_ and appends to files_. In the returns below the comma runs Fail first and
// then yields false.
bool BackupData::ReadManifest(BackUpOperationState* state) {
  const std::string path = folder_ + "/backup.xml";
  if (!IsRegularFile(path)) return state->Fail("Cannot find " + folder_ + "/backup.xml file"), false;
  std::ifstream in(path);
  std::string line;
  // Only the first line is read and parsed, so the whole XML must stand on it; a line break inside
  // the manifest would cut it.
  if (!in || !std::getline(in, line)) return state->Fail("Unable to open " + folder_ + "/backup.xml file"), false;
  std::unique_ptr<IXML_Node, int (*)(IXML_Node*)> root(ImportXMLNode(line.c_str()), DeleteXMLNode);
  if (!root) return state->Fail("Unable to parse into XML object " + folder_ + "/backup.xml"), false;
  IXML_Node* identification = root->GetChildByName("BackUpIdentification");
  if (!identification || !identification_.FromXml(identification))
    return state->Fail("Unable to parse XML node BackUpIdentification " + folder_ + "/backup.xml"), false;
  IXML_Node* content = root->GetChildByName("BackupContent");
  IXML_Node* list = content ? content->GetChildByName("FileList") : nullptr;
  if (!list) return state->Fail("Unable to parse XML node BackupContent " + folder_ + "/backup.xml"), false;
  for (int k = 0; k < list->GetNbChilds(); ++k) {
    auto file = BackupFile::FromXml(list->GetChild(k));
    if (file) {
      files_.push_back(std::move(file));
    } else {
      // A refused entry does not fail the manifest: the rest is still read, and the file is simply
      // unknown to FindFile and Select. CheckFilesPresent can then report it by name.
      LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeError, 13004,
               "BackupFile=%s.tar.gz: manifest entry %d refused", baseName_.c_str(), k);
    }
  }
  return true;
}

// Stops at the first file whose digest differs or that is missing, and leaves its recorded path in
// the message.
bool BackupData::CheckAllMd5(BackUpOperationState* state) const {
  for (const auto& file : files_) {
    if (!file->CheckMd5(folder_)) {
      state->message = "MD5 error on file " + file->GetFolder() + "/" + file->GetName();
      return false;
    }
  }
  return true;
}

// The first entry with this exact name wins, whatever its type. The pointer belongs to files_ and
// is valid only while this object lives.
const BackupFile* BackupData::FindFile(const std::string& name) const {
  for (const auto& file : files_) {
    if (file->GetName() == name) return file.get();
  }
  return nullptr;
}

// Looks the names up in files_, not on the disk. An empty list is satisfied, and state may be null
// when no message is wanted.
bool BackupData::CheckFilesPresent(const std::string& nameList, BackUpOperationState* state) const {
  for (const std::string& name : Split(nameList)) {
    if (FindFile(name)) continue;
    if (state) state->Fail("Missing File " + name);
    return false;
  }
  return true;
}

// The whole name must match, including case; there are no patterns.
bool BackupData::IsExcluded(const std::string& name, const std::string& excludeList) {
  for (const std::string& excluded : Split(excludeList)) {
    if (excluded == name) return true;
  }
  return false;
}

// fileList has precedence over typeList, and with both empty every file is chosen; excludeList
// applies in all three cases. The pointers belong to files_.
std::vector<const BackupFile*> BackupData::Select(const std::string& fileList, const std::string& typeList,
                                                  const std::string& excludeList) const {
  auto isExcluded = [&excludeList](const BackupFile& f) { return IsExcluded(f.GetName(), excludeList); };
  std::vector<const BackupFile*> selected;
  if (!fileList.empty()) {
    for (const std::string& name : Split(fileList)) {
      const BackupFile* found = FindFile(name);
      // With "a;b;c" and no file b, only a is selected, even if c exists. An excluded name, in
      // contrast, is passed over and the list goes on.
      if (!found) break;  // a name no file carries ends the list
      if (!isExcluded(*found)) selected.push_back(found);
    }
  } else if (!typeList.empty()) {
    std::set<const BackupFile*> taken;
    for (const std::string& entry : Split(typeList)) {
      size_t slash = entry.find('/');
      for (const auto& file : files_) {
        // An entry with a slash is matched by the part after it alone, against the subtype and
        // ignoring case; the part before the slash is not compared. An entry without one must name
        // the file's type.
        bool match = slash != std::string::npos
                         ? strcasecmp(file->GetSubType().c_str(), entry.substr(slash + 1).c_str()) == 0
                         : file->GetType() == BackupFileTypeFromName(entry.c_str());
        // Each file is written once even when several entries name it.
        if (match && !isExcluded(*file) && taken.insert(file.get()).second) selected.push_back(file.get());
      }
    }
  } else {
    for (const auto& file : files_) {
      if (!isExcluded(*file)) selected.push_back(file.get());
    }
  }
  return selected;
}

// Returns the number of files put in place, which may be 0, or -1 with the reason in state. The
// lists are checked before any file is touched.
int BackupData::RestoreFiles(const std::string& fileList, const std::string& typeList, const std::string& excludeList,
                             const std::vector<OnBackUpRestoreOperation*>& operations, BackUpOperationState* state) {
  if (!IsValidNameList(fileList, false) || !IsValidNameList(typeList, true) || !IsValidNameList(excludeList, false)) {
    state->Fail("Invalid name in the restore lists");
    return -1;
  }
  RestorePlan plan;
  for (const BackupFile* file : Select(fileList, typeList, excludeList)) {
    const std::string source = folder_ + "/" + BackupFileTypeName(file->GetType());
    bool handled = false;
    for (OnBackUpRestoreOperation* operation : operations) {
      // The assignment is intended: the operations are asked in order and the first to return true
      // takes the file. They add to the plan, from which the copying below works.
      if (operation && (handled = operation->RestoreFile(this, source, *file, &plan))) break;
    }
    if (!handled) {
      // The manifest's Path never chooses where a file goes.
      LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 13004,
               "BackupFile=%s.tar.gz RestoredFile=%s Status=SKIPPED", baseName_.c_str(), file->GetName().c_str());
    }
  }
  // First every file beside its destination, then all renamed: a failure leaves the current files as they are.
  std::vector<std::string> temporaries;
  // For failures while the temporaries are being written: no destination has been replaced yet, so
  // removing them undoes the work.
  auto discard = [&temporaries] {
    for (const std::string& temporary : temporaries) unlink(temporary.c_str());
  };
  for (const RestorePlan::Entry& entry : plan.entries) {
    std::string bytes;
    // The temporary stands in the destination's own folder, so that putting it in place need not
    // cross file systems.
    const std::string temporary = entry.destination + kRestoreTemporarySuffix;
    if (!IsRegularFile(entry.source) || !ReadAll(entry.source, &bytes) || !WriteTemporary(temporary, bytes)) {
      discard();
      state->Fail("Cannot write " + entry.destination);
      return -1;
    }
    // Added only after a complete write, so temporaries[k] belongs to plan.entries[k]; the second
    // loop depends on this pairing.
    temporaries.push_back(temporary);
  }
  for (size_t k = 0; k < plan.entries.size(); ++k) {
    if (!CommitTemporaryFile(temporaries[k].c_str(), plan.entries[k].destination.c_str())) {
      // Entries before k are already in place and have no temporary any more, so the removal
      // starts at k.
      for (size_t rest = k; rest < temporaries.size(); ++rest) unlink(temporaries[rest].c_str());
      state->Fail("Cannot replace " + plan.entries[k].destination);
      return -1;
    }
    LogEvent(__FILE__, 1, "system", -1, kLogModule, LogTypeEvent, 13004, "BackupFile=%s.tar.gz Filename=%s Status=RESTORED",
             baseName_.c_str(), plan.entries[k].fileName.c_str());
  }
  // Counts the plan's entries, not the selected files: a file that no operation took is logged as
  // skipped and does not make the restore fail.
  return static_cast<int>(plan.entries.size());
}
