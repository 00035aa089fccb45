#include "core/TarArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "core/GzipReader.h"
#include "foundation/ChildProcess.h"
#include "foundation/FileCalls.h"
#include "foundation/FileOps.h"

namespace {

constexpr size_t kBlock = 512;
constexpr uint64_t kMaxNameBytes = 4096;
constexpr uint64_t kMaxExtendedHeaderBytes = 65536;
// Deeper names are refused: the tree removal stops at 64 levels, and no backup nests more than a few.
constexpr size_t kMaxNameDepth = 32;

std::string Field(const unsigned char* header, size_t offset, size_t length) {
  const char* text = reinterpret_cast<const char*>(header + offset);
  return std::string(text, strnlen(text, length));
}

bool Octal(const unsigned char* header, size_t offset, size_t length, uint64_t* value) {
  // A binary (base-256) size means a member far beyond any limit here.
  if (header[offset] & 0x80) return false;
  *value = 0;
  size_t k = offset;
  while (k < offset + length && header[k] == ' ') ++k;
  bool digits = false;
  for (; k < offset + length && header[k] >= '0' && header[k] <= '7'; ++k) {
    if (*value >> 60) return false;
    *value = *value * 8 + static_cast<uint64_t>(header[k] - '0');
    digits = true;
  }
  return digits;
}

bool ChecksumMatches(const unsigned char* header) {
  uint64_t stored = 0;
  if (!Octal(header, 148, 8, &stored)) return false;
  uint64_t sum = 0;
  for (size_t k = 0; k < kBlock; ++k) sum += (k >= 148 && k < 156) ? ' ' : header[k];
  return sum == stored;
}

char KindOf(char flag) {
  switch (flag) {
    case '0': case '\0': case '7': return '-';
    case '5': return 'd';
    case '2': return 'l';
    case '1': return 'h';
    case '3': return 'c';
    case '4': return 'b';
    case '6': return 'p';
    default: return '?';
  }
}

// A decimal number of digits only that stays at or below most (itself below 2^60, so no step overflows); false
// otherwise.
bool Decimal(const std::string& text, uint64_t most, uint64_t* value) {
  *value = 0;
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<uint64_t>(c - '0');
    // Checked at every digit, so the value never grows past ten times most plus nine.
    if (*value > most) return false;
  }
  return true;
}

// Hands the records of a pax extended header ("<length> <key>=<value>\n" each, the length counting the whole
// record) to take in order; false at the first malformed one: a length that is not decimal, runs past the header
// or cannot hold its key, a missing space, "=" or closing newline.
bool ReadPaxRecords(const std::string& records,
                    const std::function<void(const std::string&, const std::string&)>& take) {
  size_t at = 0;
  while (at < records.size()) {
    const size_t left = records.size() - at;
    const size_t space = records.find(' ', at);
    if (space == std::string::npos) return false;
    const size_t digits = space - at;
    uint64_t length = 0;
    // At least the digits, the space, one key letter, "=" and the newline.
    if (!Decimal(records.substr(at, digits), left, &length) || length < digits + 4) return false;
    if (records[at + length - 1] != '\n') return false;
    const std::string record = records.substr(space + 1, length - digits - 2);
    const size_t equals = record.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    take(record.substr(0, equals), record.substr(equals + 1));
    at += length;
  }
  return true;
}

// Reads the members of an archive one by one through a capped decompressor.
class TarWalker {
 public:
  TarWalker(const std::string& archive, const TarLimits& limits)
      : archive_(archive), limits_(limits), gzip_(archive, limits.maxBytes) {}

  // The next member and its data size; false at the end (Error empty) or on failure.
  bool Next(TarMember* member, uint64_t* size) {
    std::string longName;
    std::string paxPath;
    bool paxSized = false;
    uint64_t paxSize = 0;
    for (;;) {
      unsigned char header[kBlock];
      if (!gzip_.ReadExactly(header, kBlock)) return Failed("no end of archive");
      bool zero = true;
      for (unsigned char byte : header) zero = zero && byte == 0;
      if (zero) return Finish();
      if (!ChecksumMatches(header)) return Failed("damaged header");
      uint64_t length = 0;
      if (!Octal(header, 124, 12, &length)) return Failed("bad member size");
      const char flag = static_cast<char>(header[156]);
      if (flag == 'L' || flag == 'x' || flag == 'K' || flag == 'g') {
        // Long names and extended headers: small texts that describe the next member.
        if (length > (flag == 'L' || flag == 'K' ? kMaxNameBytes : kMaxExtendedHeaderBytes))
          return Failed("oversized extended header");
        std::string text;
        if (!ReadData(length, &text)) return false;
        if (flag == 'L') longName = std::string(text.c_str());
        if (flag == 'x' || flag == 'g') {
          bool valid = true;
          const bool applies = flag == 'x';
          const bool read = ReadPaxRecords(text, [&](const std::string& key, const std::string& value) {
            if (!applies) return;
            if (key == "path") {
              paxPath = value;
              valid = valid && value.size() <= kMaxNameBytes;
            } else if (key == "size") {
              paxSized = true;
              valid = valid && Decimal(value, uint64_t{1} << 59, &paxSize);
            }
          });
          if (!read || !valid) return Failed("damaged extended header");
        }
        continue;
      }
      if (++members_ > limits_.maxMembers) {
        error_ = "Archive holds more than " + std::to_string(limits_.maxMembers) + " members";
        return false;
      }
      std::string name = Field(header, 0, 100);
      if (std::memcmp(header + 257, "ustar\0", 6) == 0) {
        const std::string prefix = Field(header, 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
      }
      if (!longName.empty()) name = longName;
      if (!paxPath.empty()) name = paxPath;
      if (paxSized) length = paxSize;
      member->name = name;
      member->kind = KindOf(flag);
      // Links and devices carry no data in the stream.
      *size = (member->kind == '-' || member->kind == '?') ? length : 0;
      // Data the stream cannot give within its cap is refused before any of it is read.
      if (*size > gzip_.Remaining()) return Passed(limits_.maxBytes);
      pending_ = *size;
      return true;
    }
  }
  // Reads the current member's data and its padding, handing each piece of data to keep (null: dropped);
  // false when the archive or keep fails.
  bool ReadData(uint64_t length, const std::function<bool(const char*, size_t)>& keep) {
    if (length > gzip_.Remaining()) return Passed(limits_.maxBytes);
    const uint64_t padded = (length + kBlock - 1) / kBlock * kBlock;
    char buffer[65536];
    uint64_t done = 0;
    while (done < padded) {
      const size_t step = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, padded - done));
      if (!gzip_.ReadExactly(buffer, step)) return Failed("member cut short");
      const size_t data = static_cast<size_t>(done < length ? std::min<uint64_t>(step, length - done) : 0);
      if (keep && data > 0 && !keep(buffer, data)) return false;
      done += step;
    }
    pending_ = 0;
    return true;
  }
  bool ReadData(uint64_t length, std::string* out) {
    return ReadData(length, [out](const char* bytes, size_t size) {
      out->append(bytes, size);
      return true;
    });
  }
  // Copies the current member's data into fd.
  bool CopyData(uint64_t length, int fd) {
    return ReadData(length, [fd](const char* bytes, size_t size) {
      for (size_t written = 0; written < size;) {
        const ssize_t n = write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
      }
      return true;
    });
  }
  bool Skip() { return ReadData(pending_, std::function<bool(const char*, size_t)>()); }
  // Reads what follows the end of the archive (tar's padding) to the end of the stream, so that the gzip
  // trailer is checked too; false, with Error empty when the stream ended well.
  bool Finish() {
    char buffer[65536];
    long got;
    while ((got = gzip_.Read(buffer, sizeof buffer)) > 0) {
    }
    if (got < 0) Failed("damaged end");
    return false;
  }
  const std::string& Error() const { return error_; }
  void Refuse(const std::string& error) { error_ = error; }
  // The archive would pass a cap of bound bytes; false.
  bool Passed(uint64_t bound) {
    if (error_.empty()) error_ = "Archive expands beyond " + std::to_string(bound) + " bytes";
    return false;
  }

 private:
  bool Failed(const std::string& what) {
    if (!error_.empty()) return false;
    if (gzip_.PassedLimit()) return Passed(limits_.maxBytes);
    error_ = "Unreadable archive " + archive_ + ": " + (gzip_.Error().empty() ? what : gzip_.Error());
    return false;
  }

  std::string archive_;
  TarLimits limits_;
  GzipReader gzip_;
  size_t members_ = 0;
  uint64_t pending_ = 0;
  std::string error_;
};

// The parts of a name, without empty ones and ".".
std::vector<std::string> PartsOf(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// A name that stays below the extraction folder: relative, without "..", at most kMaxNameDepth parts deep.
bool StaysInside(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  const std::vector<std::string> parts = PartsOf(name);
  return !parts.empty() && parts.size() <= kMaxNameDepth &&
         std::find(parts.begin(), parts.end(), "..") == parts.end();
}

// What the extracted members may take on the file system, charged before each is written, in whole blocks: a
// file's data rounded up (at least one block), a folder's first block when it is made, and the blocks a folder
// grows by as names go into it.
class FlashBudget {
 public:
  explicit FlashBudget(const TarLimits& limits)
      : limit_(limits.maxFlashBytes), block_(std::max<uint64_t>(limits.blockSize, kMinBlock)) {}
  // A file of size bytes (already checked against the stream's cap) named leaf in the folder parent.
  bool File(const std::string& parent, uint64_t size, const std::string& leaf) {
    return Charge(std::max<uint64_t>(1, (size + block_ - 1) / block_) * block_, parent, leaf);
  }
  // The folder path, named leaf in the folder parent.
  bool Folder(const std::string& parent, const std::string& path, const std::string& leaf) {
    if (!Charge(block_, parent, leaf)) return false;
    names_[path] = Names{kDotEntries, 0};
    return true;
  }
  uint64_t Limit() const { return limit_; }

 private:
  // Folders whose blocks are smaller hold too few names for the count below.
  static constexpr uint64_t kMinBlock = 1024;
  // "." and ".." in a new folder, and a block's checksum entry.
  static constexpr uint64_t kDotEntries = 24;
  static constexpr uint64_t kBlockTail = 12;
  struct Names {
    uint64_t bytes;    // of the entries in the folder
    uint64_t largest;  // entry
  };
  // A folder entry: its fixed part and the name, rounded to four bytes as the common file systems store it.
  static uint64_t Entry(const std::string& leaf) { return 8 + (leaf.size() + 3) / 4 * 4; }
  // The blocks of a folder holding those entries. While they fit, the first block; past it the common file
  // systems index the folder by name hashes: a root block, leaf blocks that a split may leave holding only half a
  // block less one entry, index blocks (also split) once the root is full, and a block mapping them all.
  uint64_t FolderBlocks(const Names& names) const {
    if (names.bytes + kBlockTail <= block_) return 1;
    // Names longer than a quarter block are refused by the file system when made.
    const uint64_t leafFill = block_ / 2 - kBlockTail - std::min(names.largest, block_ / 4);
    const uint64_t leaves = (names.bytes + leafFill - 1) / leafFill;
    const uint64_t perIndex = (block_ / 8 - 2) / 2;
    const uint64_t indexes = 1 + (leaves > 2 * perIndex ? (leaves + perIndex - 1) / perIndex : 0);
    return leaves + indexes + 1 + (leaves + indexes) / (block_ / 12);
  }
  bool Charge(uint64_t own, const std::string& parent, const std::string& leaf) {
    auto found = names_.find(parent);
    const Names before = found != names_.end() ? found->second : Names{kDotEntries, 0};
    const uint64_t entry = Entry(leaf);
    const Names after{before.bytes + entry, std::max(before.largest, entry)};
    const uint64_t cost = own + (FolderBlocks(after) - FolderBlocks(before)) * block_;
    if (cost > limit_ - spent_) return false;
    spent_ += cost;
    names_[parent] = after;
    return true;
  }

  uint64_t limit_;
  uint64_t block_;
  uint64_t spent_ = 0;
  // The entries of every folder a name went into (at most one per member, and the caller's folder).
  std::map<std::string, Names> names_;
};

// Makes every missing folder of parts below root (never through a link), each charged before it is made; the
// path made, or empty with the reason in walker.
std::string MakeFolders(const std::string& root, const std::vector<std::string>& parts, size_t count,
                        FlashBudget* budget, TarWalker* walker) {
  std::string path = root;
  for (size_t k = 0; k < count; ++k) {
    const std::string parent = path;
    path += "/" + parts[k];
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      walker->Refuse("Cannot create " + path);
      return std::string();
    }
    if (!budget->Folder(parent, path, parts[k])) {
      walker->Passed(budget->Limit());
      return std::string();
    }
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      walker->Refuse("Cannot create " + path);
      return std::string();
    }
  }
  return path;
}

}  // namespace

bool TarCreate(const std::string& archive, const std::string& folder, const std::string& name) {
  if (archive.empty() || name.empty()) return false;
  FileCalls& files = Env::Files();
  const std::string temporary = archive + kTarTemporarySuffix;
  files.Unlink(temporary.c_str());
  const int fd = files.Open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // tar writes to a pipe, not to the file: when this process dies, tar dies at its next write and nothing
  // but the temporary is left.
  int output = -1;
  const pid_t pid = SpawnWithPipes8Args("/bin/tar", "-c", "-z", "-f", "-", "-C", folder.c_str(), "--", name.c_str(),
                                        nullptr, &output);
  bool ok = pid > 0 && output >= 0;
  char buffer[65536];
  while (ok) {
    const ssize_t got = read(output, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t n = files.Write(fd, buffer + done, static_cast<size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      done += n > 0 ? n : 0;
    }
  }
  // Closing the pipe first ends a tar whose output is no longer wanted.
  if (output >= 0) close(output);
  if (pid > 0) ok = WaitChildExitCode(pid) == 0 && ok;
  ok = files.Close(fd) == 0 && ok;
  if (!ok) {
    files.Unlink(temporary.c_str());
    return false;
  }
  return CommitTemporaryFile(temporary.c_str(), archive.c_str());
}

bool TarWalk(const std::string& archive, const std::function<void(const TarMember&)>& visit, const TarLimits& limits,
             std::string* error) {
  TarWalker walker(archive, limits);
  TarMember member;
  uint64_t size = 0;
  bool ok = true;
  while (ok && walker.Next(&member, &size)) {
    if (visit) visit(member);
    ok = walker.Skip();
  }
  if (error != nullptr) *error = walker.Error();
  return ok && walker.Error().empty();
}

bool TarList(const std::string& archive, std::vector<TarMember>* members, const TarLimits& limits,
             std::string* error) {
  return TarWalk(archive, [members](const TarMember& member) { members->push_back(member); }, limits, error);
}

bool TarExtract(const std::string& archive, const std::string& folder, const TarLimits& limits,
                const std::function<bool(const TarMember&)>& accept, std::string* error) {
  TarWalker walker(archive, limits);
  FlashBudget budget(limits);
  TarMember member;
  uint64_t size = 0;
  // The folder itself is the caller's and not charged.
  bool ok = CreateDirectoryPath(folder.c_str()) == 0;
  if (!ok) walker.Refuse("Cannot create " + folder);
  while (ok && walker.Next(&member, &size)) {
    if (!StaysInside(member.name) || (member.kind != '-' && member.kind != 'd') || (accept && !accept(member))) {
      walker.Refuse("Refused archive member " + member.name);
      ok = false;
      break;
    }
    const std::vector<std::string> parts = PartsOf(member.name);
    if (member.kind == 'd') {
      ok = !MakeFolders(folder, parts, parts.size(), &budget, &walker).empty() && walker.Skip();
      continue;
    }
    const std::string parent = MakeFolders(folder, parts, parts.size() - 1, &budget, &walker);
    if (parent.empty()) {
      ok = false;
      break;
    }
    if (!budget.File(parent, size, parts.back())) {
      ok = walker.Passed(budget.Limit());
      break;
    }
    const std::string path = parent + "/" + parts.back();
    // Never through a link found there.
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      walker.Refuse("Cannot create " + path);
      ok = false;
      break;
    }
    ok = walker.CopyData(size, fd);
    ok = close(fd) == 0 && ok;
    if (!ok && walker.Error().empty()) walker.Refuse("Cannot write " + path);
  }
  if (error != nullptr) *error = walker.Error();
  return ok && walker.Error().empty();
}

bool TarReadMember(const std::string& archive, const std::string& member, std::string* content,
                   uint64_t maxMemberBytes, const TarLimits& limits, std::string* error) {
  content->clear();
  TarWalker walker(archive, limits);
  TarMember entry;
  uint64_t size = 0;
  bool found = false;
  // The rest is read too: a member of an archive that does not read whole is not trusted.
  while (walker.Next(&entry, &size)) {
    if (!found && entry.kind == '-' && (entry.name == member || entry.name == "./" + member)) {
      found = true;
      if (size > maxMemberBytes) {
        walker.Refuse(member + " is larger than " + std::to_string(maxMemberBytes) + " bytes");
        break;
      }
      if (!walker.ReadData(size, content)) break;
    } else if (!walker.Skip()) {
      break;
    }
  }
  if (!found && walker.Error().empty()) walker.Refuse("No " + member + " in " + archive);
  if (error != nullptr) *error = walker.Error();
  if (!walker.Error().empty()) content->clear();
  return walker.Error().empty();
}
