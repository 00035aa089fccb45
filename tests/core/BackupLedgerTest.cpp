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

// A ledger cut, changed or of another form is not read at all: what the caller held stays, and the reason is given.
TEST(BackupLedger, OneThatIsNotWholeIsNotReadAtAll) {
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
      replaced("made 1 300000000000", "made 1 901000000000"),
      replaced("made 1 300000000000", "made 3 300000000000"),
      replaced("made 1 300000000000", "made 1  300000000000"),
      replaced("archive 1 Manual/BACKUP_a.tar.gz", "archive 1 Manual/../BACKUP_a.tar.gz"),
      replaced("archive 1 Manual/BACKUP_a.tar.gz", "archive 1 Other/BACKUP_a.tar.gz"),
      replaced("archive 1 Manual/BACKUP_a.tar.gz", "archive -1 Manual/BACKUP_a.tar.gz"),
      replaced("archive 1 Manual/BACKUP_a.tar.gz", "archive 1 Manual/notes.txt"),
      replaced("archive 2 Auto/BACKUP_b.tar.gz", "archive 2 Upload/BACKUP_up.tar.gz"),
      replaced("archive 2 Auto/BACKUP_b.tar.gz", "archive 2 Auto/BACKUP_b.tar.gz 7"),
      replaced("archive 2 Auto/BACKUP_b.tar.gz\n", "archive 2 Auto/BACKUP_b.tar.gz\nmade 1 3\n"),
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

}  // namespace
