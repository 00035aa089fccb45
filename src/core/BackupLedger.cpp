#include "core/BackupLedger.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>

#include "core/BackupTypes.h"
#include "foundation/FileOps.h"

namespace {

const char kFormat[] = "backups 1";

// The fields of one line; a line with an empty field (two spaces, a space at an end) has none.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    const size_t space = line.find(' ', from);
    fields.push_back(line.substr(from, space == std::string::npos ? std::string::npos : space - from));
    if (fields.back().empty()) return {};
    if (space == std::string::npos) return fields;
    from = space + 1;
  }
}

// Exactly a decimal number that fits, an optional '-' first.
bool Number(const std::string& text, int64_t* value) {
  size_t k = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (k == text.size() || text.size() - k > 19) return false;
  uint64_t magnitude = 0;
  for (; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[k] - '0');
  }
  const bool negative = text[0] == '-';
  if (magnitude > (negative ? 9223372036854775808ull : 9223372036854775807ull)) return false;
  *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool Damaged(std::string* reason, const std::string& why) {
  *reason = why;
  return false;
}

// The records of text. The frame ("backups 1", "written", "paid" and "end" in their places) is all or nothing;
// between them a record that cannot be taken is skipped and said in skipped, the others are read.
bool Parse(const std::string& text, BackupLedger* out, std::string* reason, std::vector<std::string>* skipped) {
  if (text.empty() || text.back() != '\n') return Damaged(reason, "not ended by a line's end");
  std::vector<std::vector<std::string>> lines;
  for (size_t from = 0; from < text.size();) {
    const size_t end = text.find('\n', from);
    lines.push_back(Fields(text.substr(from, end - from)));
    from = end + 1;
  }
  if (lines.size() < 4 || lines.front() != Fields(kFormat)) return Damaged(reason, "not of the format \"backups 1\"");
  if (lines.back() != std::vector<std::string>{"end"}) return Damaged(reason, "no \"end\" record last");
  BackupLedger ledger;
  if (lines[1].size() != 2 || lines[1][0] != "written" || !Number(lines[1][1], &ledger.writtenNs))
    return Damaged(reason, "no \"written\" record second");
  if (lines[2].size() != 2 || lines[2][0] != "paid" || !Number(lines[2][1], &ledger.paidNs))
    return Damaged(reason, "no \"paid\" record third");
  std::set<std::string> listed;
  std::vector<std::string> passed;
  for (size_t k = 3; k + 1 < lines.size(); ++k) {
    const std::vector<std::string>& line = lines[k];
    const std::string record = "record " + std::to_string(k + 1);
    if (!line.empty() && line[0] == "made") {
      int64_t type = -1;
      BackupLedger::Made made;
      if (line.size() != 3 || !Number(line[1], &type) || type < kBackupAuto || type > kBackupUpload ||
          !Number(line[2], &made.atNs) || made.atNs > ledger.writtenNs) {
        passed.push_back(record + " is no archive made before \"written\"");
        continue;
      }
      made.type = static_cast<int>(type);
      ledger.made.push_back(made);
      continue;
    }
    int64_t order = -1;
    const size_t slash = line.size() == 3 ? line[2].find('/') : std::string::npos;
    if (line.size() != 3 || line[0] != "archive" || !Number(line[1], &order) || order < 0 ||
        slash == std::string::npos || BackUpTypeFromName(line[2].substr(0, slash).c_str()) < 0 ||
        !IsValidArchiveName(line[2].substr(slash + 1)) || !listed.insert(line[2]).second) {
      passed.push_back(record + " is no archive listed once");
      continue;
    }
    ledger.archives.push_back(BackupLedger::Archive{static_cast<uint64_t>(order), line[2]});
  }
  *out = std::move(ledger);
  if (skipped != nullptr) *skipped = std::move(passed);
  return true;
}

// value moved back by the distance from now to written (written above now), exactly, or the lowest value there is
// when that lies below it. Counted in unsigned numbers, which hold every such distance.
int64_t ShiftedBack(int64_t value, int64_t writtenNs, int64_t nowNs) {
  const uint64_t shift = static_cast<uint64_t>(writtenNs) - static_cast<uint64_t>(nowNs);
  const uint64_t room = static_cast<uint64_t>(value) - static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
  if (shift > room) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(static_cast<uint64_t>(value) - shift);
}

}  // namespace

BackupLedger::Read BackupLedger::Load(const std::string& path, BackupLedger* ledger, std::string* reason,
                                      std::vector<std::string>* skipped) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return Read::kMissing;
    *reason = std::strerror(errno);
    return Read::kDamaged;
  }
  if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > kMaxBytes) {
    *reason = S_ISREG(info.st_mode) ? "larger than " + std::to_string(kMaxBytes) + " bytes" : "not a file";
    return Read::kDamaged;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) {
    text.resize(kMaxBytes + 1);
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
  }
  if (!in.eof() || text.size() > kMaxBytes) {
    *reason = "unreadable or larger than " + std::to_string(kMaxBytes) + " bytes";
    return Read::kDamaged;
  }
  return Parse(text, ledger, reason, skipped) ? Read::kWhole : Read::kDamaged;
}

std::string BackupLedger::Text() const {
  std::string text = std::string(kFormat) + "\nwritten " + std::to_string(writtenNs) + "\npaid " +
                     std::to_string(paidNs) + "\n";
  for (const Made& entry : made) text += "made " + std::to_string(entry.type) + " " + std::to_string(entry.atNs) + "\n";
  for (const Archive& entry : archives) text += "archive " + std::to_string(entry.order) + " " + entry.path + "\n";
  return text + "end\n";
}

bool BackupLedger::Save(const std::string& path) const {
  const std::string text = Text();
  return ReplaceFileContents(path.c_str(), text.data(), text.size(), ".temp");
}

void BackupLedger::ShiftTo(int64_t nowNs) {
  if (writtenNs <= nowNs) return;
  // Written on a clock that ran ahead of this one: what was "written" is taken as now. Every time read is shifted
  // within range (a hand-edited one may lie far behind), never below the oldest value a clock may have.
  for (Made& entry : made) entry.atNs = ShiftedBack(entry.atNs, writtenNs, nowNs);
  paidNs = ShiftedBack(paidNs, writtenNs, nowNs);
  writtenNs = nowNs;
}
