/*
 * Receives files as numbered base64 parts and hands files out in parts of a fixed size. PutFile
 * clears idle transfers, checks the request, stores the part and, on the command for the last
 * number, joins the part files into the target, which may then be installed as the program. The
 * part files, the transfers_ records and the keptBytes_ total describe the same data and have to
 * change together. When room runs short, another client's transfer may be dropped, and gaveWay_
 * keeps the reason until that client sends its next part. TakeOverLeftParts rebuilds the records
 * from the part files found on disk.
 */
#include "messaging/FileTransferCommands.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "core/BackupTypes.h"
#include "core/ConfigModule.h"
#include "foundation/Base64.h"
#include "foundation/CheckedPath.h"
#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/FileOps.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"
#include "foundation/Logger.h"
#include "foundation/PackagePaths.h"
#include "messaging/FileInfo.h"
#include "messaging/IVnxBackupManager.h"
#include "messaging/IVnxDevice.h"
#include "messaging/VnxReply.h"

namespace {

std::string TextOr(const char* text) { return text != nullptr ? text : ""; }

std::string PartFolder() { return RootedPath("/var/tmp"); }

// A part is written beside its name under this suffix and renamed into place once flushed.
constexpr const char* kPartTemporarySuffix = ".temp";
// The join's temporary beside its target: '~' is no character of a client's name, so it never names an upload.
constexpr const char* kJoinTemporarySuffix = ".join~";
// The unpacked program before it is renamed over "main".
constexpr const char* kUnpackedProgram = "main.new";

bool EndsWith(const std::string& text, const char* tail) {
  const size_t length = std::strlen(tail);
  return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

// Splits a part file's name "<name>.<4 digits>" into its file name and number; false for any other name.
bool ParsePartName(const std::string& entry, int maxParts, std::string* name, int* number) {
  // Splitting at the last dot keeps dots inside the name: "a.b.0012" gives "a.b" and 12. Exactly
  // four digits are accepted because PartPath pads to four.
  const size_t dot = entry.rfind('.');
  if (dot == std::string::npos || entry.size() - dot - 1 != 4) return false;
  int value = 0;
  for (size_t i = dot + 1; i < entry.size(); ++i) {
    if (entry[i] < '0' || entry[i] > '9') return false;
    value = value * 10 + (entry[i] - '0');
  }
  *name = entry.substr(0, dot);
  *number = value;
  // Name and number are already filled in when this returns false, so callers must go by the
  // result.
  return value < maxParts && CheckedPath::IsPlainName(*name);
}

void Refuse(const char* what, const std::string& name, const std::string& location) {
  LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "%s refused - name:[%.128s] location:[%.256s]", what,
           name.c_str(), location.c_str());
}

// Folder getters that return null reach this as empty texts through TextOr; those are skipped, so
// an unset folder admits no path.
bool InsideAny(const std::string& path, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (!folder.empty() && CheckedPath::IsInside(path, folder)) return true;
  }
  return false;
}

// Writes all bytes to fd; false on any error.
bool WriteAll(int fd, const unsigned char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    // One write may take only some of the bytes, so the loop goes on from where it stopped; a
    // result of zero counts as failure, as it would otherwise loop without progress.
    ssize_t written = write(fd, bytes + done, length - done);
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// A target is written over only when it is a file (or a link, which InsideAny keeps inside a writable folder) or
// not there: never a FIFO, device, socket or folder the program did not make.
bool Replaceable(const std::string& path) {
  struct stat status;
  // Only ENOENT means the name is free. Any other error, such as a folder that may not be
  // searched, leaves the state unknown and counts as not replaceable.
  if (lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  return S_ISREG(status.st_mode) || S_ISLNK(status.st_mode);
}

// "total" counts parts in an int.
constexpr int64_t kMaxGetFileBytes = 0x7fffffff;

bool FileSize(const std::string& path, int64_t* size) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  *size = static_cast<int64_t>(status.st_size);
  return true;
}

}  // namespace

// Part 7 of "a.bin" is stored as "a.bin.0007". ParsePartName reads this form back after a restart,
// so the two must change together.
std::string FileTransferCommands::PartPath(const std::string& name, int number) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%.4d", number);
  return PartFolder() + "/" + name + suffix;
}

// The buffer is reused from part to part and stays the object's own; a later call may free it or
// overwrite its bytes. The null test matters after a failed allocation too, when partCapacity_
// still has the old size but the buffer is gone. A request for 0 bytes still yields a usable
// pointer.
unsigned char* FileTransferCommands::PartBuffer(size_t bytes) {
  if (!partBuffer_ || bytes > partCapacity_) {
    partBuffer_.reset();  // the old one goes first: two would hold twice the bound
    partBuffer_.reset(new unsigned char[bytes > 0 ? bytes : 1]);
    partCapacity_ = bytes;
  }
  return partBuffer_.get();
}

// While a transfer is open more parts are expected, so the buffer is kept to save a fresh
// allocation for each; with none left, its memory is given back.
void FileTransferCommands::ReleasePartBufferWhenIdle() {
  if (!transfers_.empty()) return;
  partBuffer_.reset();
  partCapacity_ = 0;
}

// The result says whether the command name was known, not whether the command succeeded; failures
// are told to the requester by the handlers. The buffer is released after PutFile because a
// finished or refused part may have closed the last transfer.
bool FileTransferCommands::Run(const char* name, const std::string& requester, IXML_Node* command) {
  if (std::strcmp(name, "PutFile") == 0) {
    PutFile(requester, command);
    ReleasePartBufferWhenIdle();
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

// Uploads reach the install folder and, with a backup manager, its "Upload" folder. PutFile tests
// the whole target path against this list, so a folder added here opens it to remote writing.
std::vector<std::string> FileTransferCommands::WritableFolders() {
  std::vector<std::string> folders = {TextOr(GetInstallBinDir())};
  IVnxBackupManager* backups = device_ != nullptr ? device_->GetBackupManager() : nullptr;
  if (backups != nullptr) folders.push_back(backups->GetRootFolder() + "/Upload");
  return folders;
}

// These include the folders the file list gives as "FilePath" for logs, the legal notice, masks,
// bug reports and backups, so a client can send that path back as the location in GetFile.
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
  // Only an absent location gets the default for backups. One that is present but empty stays
  // empty and is refused below.
  if (locationAttribute == nullptr) {
    IVnxBackupManager* backups = device_ != nullptr ? device_->GetBackupManager() : nullptr;
    if (FileTypeFromKeyword(TextOr(command->GetAttributeStringRef("filetype")).c_str()) == kFileTypeBackup &&
        backups != nullptr) {
      location = backups->GetRootFolder() + "/Upload";
    }
  }
  const std::string& client = LogClientScope::Current();
  LogVnxCommand(2, requester.c_str(), "PutFile - name:[%.128s] num:[%d] total:[%d] location:[%.256s] goal:[%.64s]",
                name.c_str(), num, total, location.c_str(), goal.c_str());
  // Runs before the part is judged, so that transfers already past their deadline do not take up
  // names and bytes the new part could use.
  SweepIdle();

  // A refused or failed part says num -1, so that a client reading only "num" never takes it as stored.
  auto answer = [&](const std::string& error) {
    IXML_Node* received = NewVnxElement("RcvFile");
    if (received == nullptr) return;
    received->SetAttribute("num", error.empty() ? num : -1);
    received->SetAttribute("name", name.c_str());
    if (!error.empty()) received->SetAttribute("error", error.c_str());
    Reply(requester, received);
  };
  const bool plain = CheckedPath::IsPlainName(name);
  // A file of no parts: its target is created empty and the goal carried out.
  const bool empty = total == 0 && num == -1;
  // The order matters: the target path is tested only once the name is known to be plain and the
  // location is not empty. With total 3 the numbers 0, 1 and 2 pass. The target is tested on each
  // command, so an upload that could never be put in place is refused at its first part.
  if (!plain || (!empty && (total < 1 || total > kMaxParts || num < 0 || num >= total)) || location.empty() ||
      !InsideAny(location + "/" + name, WritableFolders()) || !Replaceable(location + "/" + name)) {
    Refuse("PutFile", name, location);
    // The name becomes part of the paths to delete, so only a plain one gets this far, and a file
    // another client holds is left alone.
    if (plain && !HeldByAnother(name, client)) DropTransfer(name, 0);
    answer("Refused");
    return;
  }

  // Decoded where the parse left it: a part's text is megabytes.
  const char* text = command->GetTextRef();
  const bool hasText = text != nullptr;
  if (hasText && !empty) {  // a file of no parts has no part to store a text in
    const std::string error = StorePart(name, num, text, client);
    if (!error.empty()) {
      answer(error);
      return;
    }
  }
  // For a file of no parts this is -1 == 0 - 1, so it goes straight on to the join. A command
  // without text stores nothing, but with the last number it still tries the join.
  const bool last = num == total - 1;
  if (!last) {
    if (hasText) answer("");
    return;
  }
  // Sizes are taken from the part files themselves, since those are what Join copies. The join is
  // tried only on the last number, so if an earlier part arrives late, the client has to send the
  // last command again.
  int64_t sum = 0;
  for (int i = 0; i < total; ++i) {
    int64_t size = 0;
    if (!FileSize(PartPath(name, i), &size)) {  // a part is missing: the parts wait
      if (hasText) answer("");
      return;
    }
    sum += size;
  }
  if (sum > limits_.maxFileBytes) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "PutFile %.128s refused: %lld bytes over %lld",
             name.c_str(), static_cast<long long>(sum), static_cast<long long>(limits_.maxFileBytes));
    if (!HeldByAnother(name, client)) DropTransfer(name, total);
    answer("File too large");
    return;
  }
  // A failed join leaves the parts and their record in place, so a repeated last command can try
  // again without sending everything anew.
  if (!Join(location, name, total)) {
    answer("Join failed");
    return;
  }
  // Join has already deleted the numbered part files; this removes the record and takes its bytes
  // off keptBytes_.
  if (!empty) DropTransfer(name, total);
  const std::string target = location + "/" + name;
  if (goal == "Update Software") {
    const std::string error = InstallSoftware(target, name);
    // The answer goes out before FinishSoftwareUpdate, which ends in EndProcess. A failed
    // installation is reported even to a command that carried no text.
    if (hasText || !error.empty()) answer(error);
    if (error.empty()) FinishSoftwareUpdate();
    return;
  }
  if (hasText) answer("");
  if (goal == "Update Firmware") {
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeEvent, 8002, "Updating firmware %s", name.c_str());
    if (device_ != nullptr) device_->EndProcess("Update Firmware");
  } else {
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeEvent, 8003, "Updating file %s", target.c_str());
  }
}

// Decodes the part and settles whether it may be stored before any file or record of a transfer
// changes. Returns an empty string on success, otherwise the error text PutFile sends back. A
// refusal also drops the whole transfer, unless another client holds it.
std::string FileTransferCommands::StorePart(const std::string& name, int num, const char* text,
                                            const std::string& client) {
  const size_t characters = std::strlen(text);
  // A text that would pass the bound of a part is refused before anything is decoded ('=' takes at most 2 off).
  const size_t capacity = Base64::DecodedCapacity(characters);
  const bool decodable = capacity <= kMaxPartBytes + 2;
  unsigned char* bytes = decodable ? PartBuffer(capacity) : nullptr;
  const size_t length = decodable ? Base64::DecodeInto(text, characters, bytes) : capacity;
  const int64_t size = static_cast<int64_t>(length);
  auto found = transfers_.find(name);
  const bool isNew = found == transfers_.end();
  // A part sent again counts only by its difference. If a transfer of 300 bytes has a 100-byte
  // part replaced by one of 120, fileBytes is 320 and the growth passed on is 20.
  const int64_t replaced = !isNew && found->second.parts.count(num) != 0 ? found->second.parts[num] : 0;
  const int64_t fileBytes = (!isNew ? found->second.bytes : 0) - replaced + size;
  // A part of a transfer left before the start makes it the sender's.
  const std::string holder = isNew || found->second.leftBefore ? client : found->second.client;
  std::string refusal;
  std::vector<std::pair<std::string, std::string>> givers;  // name, why
  // Told once, whoever holds the name now: its part would otherwise start a file or feed another's.
  auto gone = gaveWay_.find({name, client});
  if (gone != gaveWay_.end()) {
    refusal = gone->second.reason;
    // The note is used up by this one refusal, so the client's next attempt at the name is judged
    // like any other.
    gaveWay_.erase(gone);
  } else if (!decodable || length > kMaxPartBytes) {
    refusal = "Bad part";
  } else if (fileBytes > limits_.maxFileBytes) {
    refusal = "File too large";
  } else {
    // This only names the transfers that would have to go. They are dropped further down, once
    // nothing can refuse the part any more.
    refusal = ChooseGivers(name, holder, isNew, size - replaced, &givers);
  }
  if (!refusal.empty()) {
    // A part refused for its sender changes nothing of a file another client holds.
    if (HeldByAnother(name, client)) {
      LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
               "PutFile part %d of %.128s refused (%s): the file is held by %.64s, its parts stay", num, name.c_str(),
               refusal.c_str(), found->second.client.c_str());
      return refusal;
    }
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
             "PutFile part %d of %.128s refused (%s): its parts are deleted", num, name.c_str(), refusal.c_str());
    DropTransfer(name, 0);
    return refusal;
  }
  // The givers' files are deleted before the new part is written, so their room is already free on
  // the disk.
  for (const auto& giver : givers) GiveWay(giver.first, holder, giver.second);
  MakeDirs(PartFolder().c_str());
  const std::string part = PartPath(name, num);
  // Whole or absent: the parts outlive a restart and are joined then.
  const bool written = ReplaceFileContents(part.c_str(), bytes, length, kPartTemporarySuffix);
  Transfer& transfer = transfers_[name];
  transfer.lastNs = Env::Clock().MonotonicNs();
  // The counter gives a strict order of feeding even when two clock readings are equal; lastNs
  // serves the idle deadline only.
  transfer.fed = ++feeds_;
  // A part sent by a second client feeds the file but leaves it with its holder; only a new
  // transfer or one left before the start becomes the sender's.
  transfer.client = holder;
  transfer.leftBefore = false;
  if (transfer.parts.count(num) != 0) {
    transfer.bytes -= replaced;
    keptBytes_ -= replaced;
    transfer.parts.erase(num);
  }
  if (!written) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "PutFile part %d of %.128s not stored", num,
             name.c_str());
    return "Write failed";
  }
  // The books must agree after each change: a transfer's bytes are the sum of its parts, and
  // keptBytes_ is the sum over the transfers.
  transfer.parts[num] = size;
  transfer.bytes += size;
  keptBytes_ += size;
  return std::string();
}

// A trial run that changes no transfer: it works on copies of the counts, takes off each chosen
// giver and repeats until the part would fit. An empty result means the part may be stored once
// the listed givers are gone; otherwise the result is the reason for refusing it.
std::string FileTransferCommands::ChooseGivers(const std::string& name, const std::string& holder, bool isNew,
                                               int64_t growth,
                                               std::vector<std::pair<std::string, std::string>>* givers) const {
  // What each client holds, as it would be once the givers chosen so far are gone.
  struct Share {
    size_t names = 0;
    int64_t bytes = 0;
  };
  std::map<std::string, Share> shares;
  for (const auto& entry : transfers_) {
    // Parts left before the start count against no client. The exception is the file being fed,
    // which is counted for the holder it is about to get.
    if (entry.second.leftBefore && entry.first != name) continue;
    Share& share = shares[entry.first == name ? holder : entry.second.client];
    ++share.names;
    share.bytes += entry.second.bytes;
  }
  // Both totals are those that would hold with the new part stored, so they can be compared
  // directly with the limits.
  size_t names = transfers_.size() + (isNew ? 1 : 0);
  int64_t kept = keptBytes_ + growth;
  auto given = [givers](const std::string& file) {
    for (const auto& giver : *givers) {
      if (giver.first == file) return true;
    }
    return false;
  };
  // The one to give way next: of the parts left before the start, the least recently fed; else of the clients that
  // may give one up (byNames: two names more than the holder; else still as many bytes after), the one holding the
  // most, its least recently fed transfer; equal holdings: the transfer fed least recently.
  auto choose = [&](bool byNames) {
    // A client without transfers gets a share of zero here, so newcomers are compared on the same
    // terms.
    const Share own = shares[holder];
    const std::string* chosen = nullptr;
    const Transfer* chosenTransfer = nullptr;
    auto earlier = [](const Transfer& a, const Transfer& b) { return a.fed < b.fed; };
    for (const auto& entry : transfers_) {
      const Transfer& transfer = entry.second;
      if (entry.first == name || given(entry.first) || !transfer.leftBefore) continue;
      if (chosen == nullptr || earlier(transfer, *chosenTransfer)) {
        chosen = &entry.first;
        chosenTransfer = &transfer;
      }
    }
    // A transfer left before the start gives way whatever the shares are, since no client is using
    // it yet.
    if (chosen != nullptr) return chosen;
    // Each client's least recently fed transfer.
    std::map<std::string, const std::pair<const std::string, Transfer>*> oldest;
    for (const auto& entry : transfers_) {
      if (entry.first == name || given(entry.first) || entry.second.client == holder) continue;
      // A new slot starts as null. The pointers lead into transfers_, which stays unchanged during
      // the whole choice.
      auto& first = oldest[entry.second.client];
      if (first == nullptr || earlier(entry.second, first->second)) first = &entry;
    }
    for (const auto& candidate : oldest) {
      const Share& share = shares[candidate.first];
      // For a new name, a holder with 1 takes from a client with 3, leaving 2 each, but not from
      // one with 2. By bytes, a holder at 10 growing by 1 takes an 8 from a client with 20, as 12
      // is at least 11, but not a 10. The giver thus never ends up below the newcomer, and two
      // clients cannot keep evicting each other in turn.
      const bool gives = byNames ? share.names >= own.names + 2
                                 : share.bytes - candidate.second->second.bytes >= own.bytes + growth;
      if (!gives) continue;
      const Share* chosenShare = chosen != nullptr ? &shares.at(chosenTransfer->client) : nullptr;
      const bool before =
          chosen == nullptr ||
          (byNames ? share.names > chosenShare->names : share.bytes > chosenShare->bytes) ||
          ((byNames ? share.names == chosenShare->names : share.bytes == chosenShare->bytes) &&
           earlier(candidate.second->second, *chosenTransfer));
      if (before) {
        chosen = &candidate.second->first;
        chosenTransfer = &candidate.second->second;
      }
    }
    return chosen;
  };
  auto take = [&](const std::string& file, const char* why) {
    const Transfer& transfer = transfers_.at(file);
    givers->emplace_back(file, why);
    --names;
    kept -= transfer.bytes;
    // Transfers left before the start were not counted in the shares, so nothing is taken off for
    // them.
    if (!transfer.leftBefore) {
      Share& share = shares[transfer.client];
      --share.names;
      share.bytes -= transfer.bytes;
    }
  };
  // A name first (one giver at most), then bytes until the part fits.
  for (const bool byNames : {true, false}) {
    const char* why = byNames ? "Too many transfers" : "No room for parts";
    // Each round adds a transfer not chosen before, so the loop ends either with enough room or
    // when choose finds none and returns null.
    while (byNames ? names > limits_.maxTransfers : kept > limits_.maxKeptBytes) {
      const std::string* giver = choose(byNames);
      if (giver == nullptr) {
        // The part is refused, so nobody may lose a file for it: the givers chosen so far are
        // forgotten.
        givers->clear();
        return why;
      }
      take(*giver, why);
    }
  }
  return std::string();
}

void FileTransferCommands::GiveWay(const std::string& name, const std::string& newcomer, const std::string& reason) {
  const Transfer& transfer = transfers_.at(name);
  {
    const LogClientScope scope(transfer.client);
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
             "PutFile %.128s gave way to a transfer of %.64s, which held less (%s): its %zu parts are deleted",
             name.c_str(), newcomer.empty() ? "the program" : newcomer.c_str(), reason.c_str(),
             transfer.parts.size());
  }
  // A transfer left before the start has no client waiting for it, so no note is made for one.
  if (!transfer.leftBefore) {
    const std::pair<std::string, std::string> key(name, transfer.client);
    // The notes are bounded like the transfers themselves. When they are full the oldest is
    // forgotten, and that client's next part is then judged without a word about the loss.
    if (gaveWay_.size() >= limits_.maxTransfers && gaveWay_.count(key) == 0) {
      auto oldest = gaveWay_.begin();
      for (auto entry = gaveWay_.begin(); entry != gaveWay_.end(); ++entry) {
        if (entry->second.atNs < oldest->second.atNs) oldest = entry;
      }
      if (oldest != gaveWay_.end()) gaveWay_.erase(oldest);
    }
    if (limits_.maxTransfers > 0) gaveWay_[key] = GaveWay{reason, Env::Clock().MonotonicNs()};
  }
  // This has to come last, because transfer refers to the record that is erased here.
  DropTransfer(name, 0);
}

// False for an unknown name, for the client's own file and for parts left before the start, which
// any client may continue or drop.
bool FileTransferCommands::HeldByAnother(const std::string& name, const std::string& client) const {
  auto found = transfers_.find(name);
  return found != transfers_.end() && !found->second.leftBefore && found->second.client != client;
}

// Deletes the recorded parts and, beyond them, the files numbered 0 to total - 1 whether recorded
// or not: total 3 covers ".0000" to ".0002". With total 0 only the record decides.
void FileTransferCommands::DropTransfer(const std::string& name, int total) {
  auto found = transfers_.find(name);
  if (found != transfers_.end()) {
    for (const auto& part : found->second.parts) DeleteFile(PartPath(name, part.first).c_str());
    keptBytes_ -= found->second.bytes;
    transfers_.erase(found);
  }
  for (int i = 0; i < total; ++i) DeleteFile(PartPath(name, i).c_str());
}

// Meant for the time after a restart, when the part files are still there but the records are
// gone. A repeated call does no harm to the books, since names already recorded are skipped.
void FileTransferCommands::TakeOverLeftParts() {
  // Temporaries of a join or an unpacking that a kill cut short.
  for (const std::string& folder : WritableFolders()) {
    DIR* directory = folder.empty() ? nullptr : opendir(folder.c_str());
    if (directory == nullptr) continue;
    while (struct dirent* entry = readdir(directory)) {
      const std::string file = entry->d_name;
      if (EndsWith(file, kJoinTemporarySuffix)) DeleteFile((folder + "/" + file).c_str());
    }
    closedir(directory);
  }
  const std::string install = TextOr(GetInstallBinDir());
  // With an empty folder the path would be "/main.new" in the root of the file system.
  if (!install.empty()) DeleteFile((install + "/" + kUnpackedProgram).c_str());

  // The parts, by file name and number, with their sizes; part temporaries go.
  const std::string folder = PartFolder();
  // Sorting by name means that, when the limits cannot take all files, the earlier names are kept
  // rather than whatever the directory happens to return first.
  std::map<std::string, std::map<int, int64_t>> found;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return;
  while (struct dirent* entry = readdir(directory)) {
    const std::string file = entry->d_name;
    const std::string path = folder + "/" + file;
    std::string name;
    int number = 0;
    struct stat status;
    if (EndsWith(file, kPartTemporarySuffix)) {
      // The folder is a general temporary one, so the suffix alone is not enough: what remains
      // without it must also be a part's name before the file is deleted.
      if (ParsePartName(file.substr(0, file.size() - std::strlen(kPartTemporarySuffix)), kMaxParts, &name, &number)) {
        DeleteFile(path.c_str());
      }
    } else if (ParsePartName(file, kMaxParts, &name, &number) && lstat(path.c_str(), &status) == 0 &&
               S_ISREG(status.st_mode)) {
      found[name][number] = static_cast<int64_t>(status.st_size);  // a link is no part this program wrote
    }
  }
  closedir(directory);

  // Each file's parts are kept within the bounds a transfer has, or deleted; the idle deadline starts now.
  const int64_t now = Env::Clock().MonotonicNs();
  size_t kept = 0;
  for (const auto& file : found) {
    if (transfers_.count(file.first) != 0) continue;  // already taken over
    Transfer transfer;
    transfer.lastNs = now;
    transfer.fed = ++feeds_;
    transfer.leftBefore = true;
    bool fits = true;
    for (const auto& part : file.second) {
      fits = fits && part.second <= static_cast<int64_t>(kMaxPartBytes);
      transfer.parts[part.first] = part.second;
      transfer.bytes += part.second;
    }
    // The file is measured together with those already accepted in this loop, as keptBytes_ and
    // transfers_ grow with each one. It is kept whole or deleted whole, since a set with some
    // parts removed could not be joined.
    fits = fits && transfer.bytes <= limits_.maxFileBytes && keptBytes_ + transfer.bytes <= limits_.maxKeptBytes &&
           transfers_.size() < limits_.maxTransfers;
    if (!fits) {
      LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
               "PutFile %.128s: %zu parts left before the start pass the bounds and are deleted", file.first.c_str(),
               file.second.size());
      for (const auto& part : file.second) DeleteFile(PartPath(file.first, part.first).c_str());
      continue;
    }
    // Both totals are updated before the move below, which leaves transfer without its parts.
    keptBytes_ += transfer.bytes;
    kept += transfer.parts.size();
    transfers_[file.first] = std::move(transfer);
  }
  if (kept > 0) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeEvent, 0,
             "PutFile: %zu parts of %zu files left before the start wait %lld s for the rest", kept,
             transfers_.size(), static_cast<long long>(limits_.idleSeconds));
  }
}

// Returns copies, so the result stays valid when transfers are fed or dropped afterwards.
std::vector<FileTransferHeld> FileTransferCommands::Held() const {
  std::vector<FileTransferHeld> held;
  for (const auto& entry : transfers_) {
    const Transfer& transfer = entry.second;
    held.push_back(FileTransferHeld{entry.first, transfer.client, transfer.leftBefore, transfer.parts.size(),
                                    transfer.bytes, transfer.lastNs, transfer.fed});
  }
  return held;
}

void FileTransferCommands::SweepIdle() {
  const int64_t now = Env::Clock().MonotonicNs();
  std::vector<std::string> idle;
  for (const auto& transfer : transfers_) {
    // Each stored part sets lastNs anew, so the limit applies to the pause between parts and not
    // to the whole upload. With a limit of 60 s, a transfer idle for exactly 60 s still stays.
    if (now - transfer.second.lastNs > limits_.idleSeconds * 1000000000LL) idle.push_back(transfer.first);
  }
  // The names were copied first because DropTransfer erases from the map the loop above walks
  // through.
  for (const std::string& name : idle) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
             "PutFile %.128s idle for over %lld s: its parts are deleted", name.c_str(),
             static_cast<long long>(limits_.idleSeconds));
    DropTransfer(name, 0);
  }
  // Notes for clients that never came back expire after the same time. erase returns the following
  // entry, so the loop never steps on from an erased one.
  for (auto entry = gaveWay_.begin(); entry != gaveWay_.end();) {
    entry = now - entry->second.atNs > limits_.idleSeconds * 1000000000LL ? gaveWay_.erase(entry) : std::next(entry);
  }
  ReleasePartBufferWhenIdle();
}

// Copies the parts in number order into a temporary beside the target and commits it only when the
// copying succeeded, so a failure on the way leaves an existing target as it was. With total 0 the
// loop does nothing and an empty file is committed.
bool FileTransferCommands::Join(const std::string& location, const std::string& name, int total) {
  MakeDirs(location.c_str());
  const std::string target = location + "/" + name;
  const std::string temporary = target + kJoinTemporarySuffix;
  // A leftover from an interrupted join has to go first, since O_EXCL makes open fail on an
  // existing name.
  unlink(temporary.c_str());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "PutFile cannot create %.256s", temporary.c_str());
    return false;
  }
  bool ok = true;
  unsigned char buffer[65536];
  for (int i = 0; i < total && ok; ++i) {
    int part = open(PartPath(name, i).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (part < 0) {
      ok = false;
      break;
    }
    ssize_t got;
    while (ok && (got = read(part, buffer, sizeof buffer)) > 0) ok = WriteAll(fd, buffer, static_cast<size_t>(got));
    close(part);
  }
  // close stands first so that it runs even after a failure; it can also report a write error that
  // had not shown up before.
  ok = (close(fd) == 0) && ok;
  if (!ok || !CommitTemporaryFile(temporary.c_str(), target.c_str())) {
    DeleteFile(temporary.c_str());
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "PutFile join of %.256s failed", target.c_str());
    return false;
  }
  // The parts are the only copy until the commit, so they are deleted only after it.
  for (int i = 0; i < total; ++i) DeleteFile(PartPath(name, i).c_str());
  return true;
}

// Unpacks the gzip upload beside the running program, puts it in place of "main", removes the
// upload and renews the link in the Bin folder. The result is empty on success. Trouble with the
// link is only logged, because the new program is installed by then.
std::string FileTransferCommands::InstallSoftware(const std::string& target, const std::string& name) {
  LogEvent(__FILE__, 1, "system", -1, "main", LogTypeEvent, 8001, "Updating software %s", name.c_str());
  const std::string install = TextOr(GetInstallBinDir());
  const std::string unpacked = install + "/" + kUnpackedProgram;
  // A small gzip file can unpack to many times its size, so the output is capped by both the
  // largest program allowed and the space that must stay free.
  const uint64_t allowance = ExpansionAllowance(install, limits_.maxProgramBytes, limits_.keepFreeBytes);
  GzipReader packed(target, allowance);
  unlink(unpacked.c_str());
  int fd = open(unpacked.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  bool written = fd >= 0;
  unsigned char buffer[65536];
  long got = 0;
  while (written && (got = packed.Read(buffer, sizeof buffer)) > 0) written = WriteAll(fd, buffer, static_cast<size_t>(got));
  if (fd >= 0) written = (close(fd) == 0) && written;
  std::string error;
  // The limit is tested first so that an oversized program gets its own message and not the
  // general one. An archive that produces no bytes counts as failed, or an empty file would
  // replace the program.
  if (packed.PassedLimit()) {
    error = "Program too large";
  } else if (!written || got < 0 || packed.Produced() == 0) {
    error = "Update failed";
  }
  if (!error.empty()) {
    // Neither the cut program nor the refused upload stays on the flash.
    DeleteFile(unpacked.c_str());
    DeleteFile(target.c_str());
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 0,
             "Update Software of %.128s stopped after %llu bytes (at most %llu): %s; nothing installed", name.c_str(),
             static_cast<unsigned long long>(packed.Produced()), static_cast<unsigned long long>(allowance),
             packed.Error().empty() ? "cannot write" : packed.Error().c_str());
    return error;
  }
  // The mode given to open is reduced by the process's umask: with 077 the file would be 0700.
  // chmod sets the full mode.
  chmod(unpacked.c_str(), 0755);
  const std::string program = install + "/main";
  if (!CommitTemporaryFile(unpacked.c_str(), program.c_str())) {
    LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 0, "Update Software: cannot install %s",
             program.c_str());
    return "Update failed";
  }
  DeleteFile(target.c_str());
  const std::string bin = TextOr(GetBinDir());
  if (!bin.empty()) {
    const std::string link = bin + "/main";
    const std::string temporaryLink = link + ".new";
    // symlink cannot replace an existing name, so the link is made under a temporary one and
    // renamed over the old; "main" in the Bin folder is thus never missing in between.
    unlink(temporaryLink.c_str());
    if (symlink(program.c_str(), temporaryLink.c_str()) != 0 || rename(temporaryLink.c_str(), link.c_str()) != 0) {
      unlink(temporaryLink.c_str());
      LogEvent(__FILE__, 1, "system", -1, "main", LogTypeError, 0, "Update Software: cannot link %s", link.c_str());
    }
    const std::string deviceName = device_ != nullptr ? device_->GetDeviceName() : std::string();
    // The device name becomes part of a path that is deleted with all it contains, so a name that
    // is not plain deletes nothing.
    if (CheckedPath::IsPlainName(deviceName)) RemoveDirectoryTree((bin + "/" + deviceName).c_str());
  }
  return std::string();
}

void FileTransferCommands::FinishSoftwareUpdate() {
  ConfigModule::RemoveParamFromFile("cmos", "fps");
  ConfigModule::RemoveParamFromFile("debug", "sensor");
  ConfigModule::RemoveParamFromFile("daynight", "daynight");
  ConfigModule::RemoveParamFromFile("failsafe", "LowFPS_Threshold");
  // Flushes the new program and the edited parameter files to storage before EndProcess is called.
  sync();
  if (device_ != nullptr) {
    device_->WriteInstallDate();
    device_->EndProcess("Update Software");
  }
}

// Keeps no state between requests: each one opens the file, reads a single part and closes it. The
// size is taken afresh too, so a log that grows during a download can show a larger "total" in
// later parts.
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
  int64_t size = 0;
  int fd = -1;
  // A regular file of a readable folder only: never a pipe or a device, whose read would hold every client's
  // commands, nor a link out of the folder.
  if (CheckedPath::IsPlainName(name) && !location.empty()) {
    fd = CheckedPath::OpenRegularInside(location + "/" + name, ReadableFolders(), kMaxGetFileBytes, &size);
  }
  if (fd < 0) {
    // The client gets the same error either way; only an unusable name or location is also logged
    // as refused.
    if (!CheckedPath::IsPlainName(name) || location.empty()) Refuse("GetFile", name, location);
    answer->SetAttribute("error", "File not found");
    Reply(requester, answer);
    return;
  }
  // Widened before multiplying, as a large num would overflow an int. If a part were 1000 bytes,
  // number 2 of a 2500-byte file would start at 2000 with 500 remaining, and number 3 would have
  // -500 and be past the end. An empty file has nothing remaining even for number 0.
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
  // Rounded up to count a short last part: 2500 bytes in parts of 1000 would make 3, and 2000
  // bytes would make 2.
  answer->SetAttribute("total", static_cast<int>(size / kGetFilePart + (size % kGetFilePart != 0 ? 1 : 0)));
  answer->SetText(encoded != nullptr ? encoded : "");
  delete[] encoded;
  Reply(requester, answer);
}
