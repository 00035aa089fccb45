// The ledger the backups of one run leave the next: read back as written, shifted to a clock that starts behind the
// one it was written on, and not read at all (nothing of it taken) when it is not whole.
#include "core/BackupLedger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "TempRoot.h"

namespace {

BackupLedger Sample() {
  BackupLedger ledger;
  ledger.writtenNs = 900 * 1000000000LL;
  ledger.paidNs = 1500 * 1000000000LL;
  ledger.made = {{1, 300 * 1000000000LL}, {0, 899 * 1000000000LL}};
  ledger.archives = {{1, "Manual/BACKUP_a.tar.gz"}, {0, "Upload/BACKUP_up.tar.gz"}, {2, "Auto/BACKUP_b.tar.gz"}};
  return ledger;
}

void ExpectSame(const BackupLedger& read, const BackupLedger& written) {
  EXPECT_EQ(read.writtenNs, written.writtenNs);
  EXPECT_EQ(read.paidNs, written.paidNs);
  ASSERT_EQ(read.made.size(), written.made.size());
  for (size_t k = 0; k < read.made.size(); ++k) {
    EXPECT_EQ(read.made[k].type, written.made[k].type);
    EXPECT_EQ(read.made[k].atNs, written.made[k].atNs);
  }
  ASSERT_EQ(read.archives.size(), written.archives.size());
  for (size_t k = 0; k < read.archives.size(); ++k) {
    EXPECT_EQ(read.archives[k].order, written.archives[k].order);
    EXPECT_EQ(read.archives[k].path, written.archives[k].path);
  }
}

TEST(BackupLedger, ReadsBackWhatItWroteAndShiftsToAClockBehindIt) {
  TempRoot root;
  const std::string path = root.Path() + "/ledger.txt";
  BackupLedger written = Sample();
  ASSERT_TRUE(written.Save(path));
  BackupLedger read;
  std::string reason;
  ASSERT_EQ(BackupLedger::Load(path, &read, &reason), BackupLedger::Read::kWhole) << reason;
  ExpectSame(read, written);
  // Nothing paid yet: the lowest value there is.
  written.paidNs = std::numeric_limits<int64_t>::min();
  ASSERT_TRUE(written.Save(path));
  ASSERT_EQ(BackupLedger::Load(path, &read, &reason), BackupLedger::Read::kWhole) << reason;
  ExpectSame(read, written);

  // A clock 100 s behind the one it was written on: "written" becomes now, nothing looks older than it surely is.
  read = Sample();
  read.ShiftTo(800 * 1000000000LL);
  EXPECT_EQ(read.writtenNs, 800 * 1000000000LL);
  EXPECT_EQ(read.paidNs, 1400 * 1000000000LL);
  EXPECT_EQ(read.made[0].atNs, 200 * 1000000000LL);
  EXPECT_EQ(read.made[1].atNs, 799 * 1000000000LL);
  // A clock ahead changes nothing.
  read = Sample();
  read.ShiftTo(2000 * 1000000000LL);
  ExpectSame(read, Sample());
}

// A ledger cut or without its frame is not read at all: what the caller held stays, and the reason is given.
TEST(BackupLedger, OneWithoutItsFrameIsNotReadAtAll) {
  TempRoot root;
  const std::string path = root.Path() + "/ledger.txt";
  const std::string whole = Sample().Text();
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = whole;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::vector<std::string> damaged = {
      "",
      whole.substr(0, whole.size() / 2),
      whole.substr(0, whole.size() - 1),
      replaced("backups 1", "backups 2"),
      replaced("written 900000000000", "written 9x"),
      replaced("paid 1500000000000", "paid"),
      replaced("written 900000000000", "written 99999999999999999999"),
      whole + "archive 3 Manual/BACKUP_c.tar.gz\n",
      whole + std::string(BackupLedger::kMaxBytes, '\n'),
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text.substr(0, 160));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    BackupLedger held;
    held.writtenNs = 42;
    held.archives = {{7, "Manual/BACKUP_held.tar.gz"}};
    std::string reason;
    EXPECT_EQ(BackupLedger::Load(path, &held, &reason), BackupLedger::Read::kDamaged);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(held.writtenNs, 42);
    ASSERT_EQ(held.archives.size(), 1u);
    EXPECT_EQ(held.archives[0].path, "Manual/BACKUP_held.tar.gz");
  }
  BackupLedger held;
  std::string reason;
  ASSERT_EQ(0, mkdir((root.Path() + "/folder").c_str(), 0755));
  EXPECT_EQ(BackupLedger::Load(root.Path() + "/folder", &held, &reason), BackupLedger::Read::kDamaged);
  EXPECT_EQ(BackupLedger::Load(root.Path() + "/none", &held, &reason), BackupLedger::Read::kMissing);
}


// A record the reader cannot take is skipped and named, and every other record is read: one bad line never costs
// the order of every archive (before, it threw the whole ledger away at every start). Archive names are those the
// listing takes, dots and dashes included.
TEST(BackupLedger, ARecordItCannotTakeIsSkippedAndTheOthersRead) {
  TempRoot root;
  const std::string path = root.Path() + "/ledger.txt";
  const std::string whole = Sample().Text();
  struct Case {
    std::string from, to;
    size_t made, archives;  // read
  };
  const std::vector<Case> cases = {
      {"made 1 300000000000", "made 1 901000000000", 1, 3},
      {"made 1 300000000000", "made 3 300000000000", 1, 3},
      {"made 1 300000000000", "made 1  300000000000", 1, 3},
      {"made 1 300000000000", "", 1, 3},
      {"made 1 300000000000", "note", 1, 3},
      {"archive 1 Manual/BACKUP_a.tar.gz", "archive 1 Manual/../BACKUP_a.tar.gz", 2, 2},
      {"archive 1 Manual/BACKUP_a.tar.gz", "archive 1 Other/BACKUP_a.tar.gz", 2, 2},
      {"archive 1 Manual/BACKUP_a.tar.gz", "archive -1 Manual/BACKUP_a.tar.gz", 2, 2},
      {"archive 1 Manual/BACKUP_a.tar.gz", "archive 1 Manual/notes.txt", 2, 2},
      {"archive 2 Auto/BACKUP_b.tar.gz", "archive 2 Upload/BACKUP_up.tar.gz", 2, 2},
      {"archive 2 Auto/BACKUP_b.tar.gz", "archive 2 Auto/BACKUP_b.tar.gz 7", 2, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.to);
    std::string text = whole;
    text.replace(text.find(test.from), test.from.size(), test.to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    BackupLedger read;
    std::string reason;
    std::vector<std::string> skipped;
    ASSERT_EQ(BackupLedger::Load(path, &read, &reason, &skipped), BackupLedger::Read::kWhole) << reason;
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].find("record "), 0u) << skipped[0];
    EXPECT_EQ(read.made.size(), test.made);
    EXPECT_EQ(read.archives.size(), test.archives);
    EXPECT_EQ(read.writtenNs, Sample().writtenNs);
    EXPECT_EQ(read.paidNs, Sample().paidNs);
  }
  // Uploads' names the listing takes are read as written, a record after the archives too.
  BackupLedger written = Sample();
  written.archives = {
      {1, "Upload/BACKUP-site3.tar.gz"}, {2, "Upload/BACKUP.old.tar.gz"}, {3, "Upload/BACKUP_a..b.tar.gz"}};
  ASSERT_TRUE(written.Save(path));
  BackupLedger read;
  std::string reason;
  std::vector<std::string> skipped;
  ASSERT_EQ(BackupLedger::Load(path, &read, &reason, &skipped), BackupLedger::Read::kWhole) << reason;
  EXPECT_TRUE(skipped.empty());
  ExpectSame(read, written);
  std::string text = written.Text();
  text.insert(text.find("end\n"), "made 2 5\n");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ASSERT_EQ(BackupLedger::Load(path, &read, &reason, &skipped), BackupLedger::Read::kWhole) << reason;
  EXPECT_TRUE(skipped.empty());
  ASSERT_EQ(read.made.size(), 3u);
  EXPECT_EQ(read.made[2].atNs, 5);
}

// Times read from the file, a hand-edited one far behind "written" or at either end of the range, are shifted within
// range: never past the lowest value there is (before, the shift overflowed).
TEST(BackupLedger, TimesFarBehindAreShiftedWithinRange) {
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t written, made, paid, now;
    int64_t madeAfter, paidAfter;
  };
  const std::vector<Case> cases = {
      {kHighest, kLowest, kLowest, 0, kLowest, kLowest},
      {kHighest, kLowest + 1, 0, 1, kLowest, kLowest + 2},
      {kHighest, -5, kHighest, -10, kLowest, -10},
      {9000000000000000000, -9000000000000000000, 100, 1000, kLowest, 1100 - 9000000000000000000},
      {kHighest, kHighest, kHighest, kLowest, kLowest, kLowest},
      {10, 4, 20, 4, -2, 14},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.written) + " " + std::to_string(test.made) + " " + std::to_string(test.now));
    BackupLedger ledger;
    ledger.writtenNs = test.written;
    ledger.paidNs = test.paid;
    ledger.made = {{0, test.made}};
    ledger.ShiftTo(test.now);
    EXPECT_EQ(ledger.writtenNs, test.now);
    EXPECT_EQ(ledger.made[0].atNs, test.madeAfter);
    EXPECT_EQ(ledger.paidNs, test.paidAfter);
  }
}

}  // namespace
