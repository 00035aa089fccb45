// What one run of the backups leaves the next, so that a start within the interval keeps its promises: the order
// the program made its archives in, when archives were made within the last interval, and until when the stops
// for clients' backups are paid. Read once at start and written whole on the backup service's thread.
//
// File <backup root>/ledger.txt, written by ReplaceFileContents (".temp" beside it), text, one record a line,
// fields separated by one space, in this order and nothing else:
//   backups 1                  the format
//   written <ns>               the monotonic clock of Env when written
//   paid <ns>                  the stops for clients' backups are paid until then (same clock)
//   made <type> <ns>           an archive of type (0 Auto, 1 Manual, 2 Upload) made then, one per archive
//   archive <order> <folder>/<name>   an archive and its place in the order made (1 first; 0 unknown)
//   end
// Times never lie after "written". A clock reading from another boot (or a demo whose device clock ran ahead)
// may lie beyond now: the reader then takes "written" as now, so nothing looks older than it surely is. A file
// that is missing, unreadable, larger than kMaxBytes or without this frame (the first three records and "end" last)
// is not read at all; a "made" or "archive" record it cannot take (an archive no archive's name, listed twice, a
// time after "written") is skipped, and the others are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct BackupLedger {
  enum class Read { kWhole, kMissing, kDamaged };
  static constexpr size_t kMaxBytes = 1u << 20;
  static constexpr const char* kFileName = "ledger.txt";

  struct Made {
    int type = 0;
    int64_t atNs = 0;
  };
  struct Archive {
    uint64_t order = 0;
    std::string path;  // "<folder>/<name>" below the backup root
  };

  int64_t writtenNs = 0;
  int64_t paidNs = 0;
  std::vector<Made> made;
  std::vector<Archive> archives;

  // Fills ledger from the file at path only when its frame is whole (kWhole), each record it skipped said in skipped
  // (when given); else leaves it as it was and says why (reason: what was wrong, for the log).
  static Read Load(const std::string& path, BackupLedger* ledger, std::string* reason,
                   std::vector<std::string>* skipped = nullptr);
  // The file's text.
  std::string Text() const;
  // Replaces the file at path (the old one stays on failure); false when it could not.
  bool Save(const std::string& path) const;
  // Every time shifted so that "written" is at most nowNs.
  void ShiftTo(int64_t nowNs);
};
