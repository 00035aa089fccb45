#include "core/TarArchive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "core/GzipReader.h"
#include "foundation/ChildProcess.h"
#include "foundation/FileOps.h"

namespace {

constexpr size_t kBlock = 512;
constexpr uint64_t kMaxNameBytes = 4096;
constexpr uint64_t kMaxExtendedHeaderBytes = 65536;

// Runs /bin/tar with up to eight arguments; true for status 0.
bool RunTar(std::vector<std::string> args) {
  args.resize(8);
  const char* a[8];
  bool ended = false;
  for (int k = 0; k < 8; ++k) {
    ended = ended || args[static_cast<size_t>(k)].empty();
    a[k] = ended ? nullptr : args[static_cast<size_t>(k)].c_str();
  }
  int output = -1;
  pid_t pid = SpawnWithPipes8Args("/bin/tar", a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], nullptr, &output);
  if (pid <= 0) {
    if (output >= 0) close(output);
    return false;
  }
  char buffer[4096];
  while (read(output, buffer, sizeof buffer) > 0) {
  }
  close(output);
  return WaitChildExitCode(pid) == 0;
}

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

// The value of key in a pax extended header ("<length> <key>=<value>\n" records); empty when absent.
std::string PaxValue(const std::string& records, const std::string& key) {
  size_t at = 0;
  while (at < records.size()) {
    const size_t space = records.find(' ', at);
    if (space == std::string::npos) break;
    const unsigned long length = std::strtoul(records.c_str() + at, nullptr, 10);
    if (length == 0 || at + length > records.size()) break;
    const std::string record = records.substr(space + 1, at + length - space - 1);
    const size_t equals = record.find('=');
    if (equals != std::string::npos && record.compare(0, equals, key) == 0) {
      std::string value = record.substr(equals + 1);
      if (!value.empty() && value.back() == '\n') value.pop_back();
      return value;
    }
    at += length;
  }
  return std::string();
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
    for (;;) {
      unsigned char header[kBlock];
      if (!gzip_.ReadExactly(header, kBlock)) return Failed("no end of archive");
      bool zero = true;
      for (unsigned char byte : header) zero = zero && byte == 0;
      if (zero) return false;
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
        if (flag == 'x') {
          paxPath = PaxValue(text, "path");
          if (!PaxValue(text, "size").empty()) return Failed("extended member size");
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
      member->name = name;
      member->kind = KindOf(flag);
      // Links and devices carry no data in the stream.
      *size = (member->kind == '-' || member->kind == '?') ? length : 0;
      pending_ = *size;
      return true;
    }
  }
  // Reads the current member's data and its padding, handing each piece of data to keep (null: dropped);
  // false when the archive or keep fails.
  bool ReadData(uint64_t length, const std::function<bool(const char*, size_t)>& keep) {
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
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
      }
      return true;
    });
  }
  bool Skip() { return ReadData(pending_, std::function<bool(const char*, size_t)>()); }
  const std::string& Error() const { return error_; }
  void Refuse(const std::string& error) { error_ = error; }

 private:
  bool Failed(const std::string& what) {
    if (!error_.empty()) return false;
    if (gzip_.PassedLimit()) {
      error_ = "Archive expands beyond " + std::to_string(limits_.maxBytes) + " bytes";
    } else {
      error_ = "Unreadable archive " + archive_ + ": " + (gzip_.Error().empty() ? what : gzip_.Error());
    }
    return false;
  }

  std::string archive_;
  TarLimits limits_;
  GzipReader gzip_;
  size_t members_ = 0;
  uint64_t pending_ = 0;
  std::string error_;
};

// A name that stays below the extraction folder: relative, without "..".
bool StaysInside(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find('/', start);
    if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

bool TarCreate(const std::string& archive, const std::string& folder, const std::string& name) {
  return !archive.empty() && !name.empty() && RunTar({"-c", "-z", "-f", archive, "-C", folder, "--", name});
}

bool TarList(const std::string& archive, std::vector<TarMember>* members, const TarLimits& limits) {
  TarWalker walker(archive, limits);
  TarMember member;
  uint64_t size = 0;
  while (walker.Next(&member, &size)) {
    members->push_back(member);
    if (!walker.Skip()) return false;
  }
  return walker.Error().empty();
}

bool TarExtract(const std::string& archive, const std::string& folder, const TarLimits& limits,
                const std::function<bool(const TarMember&)>& accept, std::string* error) {
  TarWalker walker(archive, limits);
  TarMember member;
  uint64_t size = 0;
  bool ok = true;
  while (ok && walker.Next(&member, &size)) {
    if (!StaysInside(member.name) || (member.kind != '-' && member.kind != 'd') || (accept && !accept(member))) {
      walker.Refuse("Refused archive member " + member.name);
      ok = false;
      break;
    }
    std::string path = folder + "/" + member.name;
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (member.kind == 'd') {
      if (CreateDirectoryPath(path.c_str()) != 0) walker.Refuse("Cannot create " + path);
      ok = walker.Error().empty() && walker.Skip();
      continue;
    }
    const size_t slash = path.rfind('/');
    if (CreateDirectoryPath(path.substr(0, slash).c_str()) != 0) {
      walker.Refuse("Cannot create " + path.substr(0, slash));
      ok = false;
      break;
    }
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
                   uint64_t maxMemberBytes, const TarLimits& limits) {
  content->clear();
  TarWalker walker(archive, limits);
  TarMember entry;
  uint64_t size = 0;
  while (walker.Next(&entry, &size)) {
    if (entry.kind == '-' && (entry.name == member || entry.name == "./" + member)) {
      return size <= maxMemberBytes && walker.ReadData(size, content);
    }
    if (!walker.Skip()) return false;
  }
  return false;
}
