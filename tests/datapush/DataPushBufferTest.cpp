// Channel record buffer on flash: storing, reading and removing records, the index and its recovery, the age
// limit, the lock, the flash-full policy and failed stores.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TempRoot.h"
#include "datapush/DataPushBufferMgmt.h"
#include "foundation/Base64.h"
#include "foundation/ManualTimeSource.h"

namespace {

// The start is 1700000000 seconds plus 250 milliseconds, in nanoseconds, so the first record
// stored is named "1700000000.250".
constexpr int64_t kStart = 1700000000LL * 1000000000LL + 250000000LL;  // ...000.250

// Keeps each loss report in order, so a test can look at the last one after a store.
class Owner : public DataPushBufferOwner {
 public:
  std::string Description() override { return "ProtocolType=VNCloud DataType=incident Destination=127.0.0.1"; }
  void SetDataLoss(bool loss) override { losses.push_back(loss); }
  std::vector<bool> losses;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// True for folders as well as files, which the folder deletion test relies on.
bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// Member order matters here. The clock is in place before the buffer is built, and the buffer,
// which is given a pointer to the owner, is destroyed before the owner, the clock and the
// temporary folder.
class Buffer : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_.Path() + "/Channel_VNCloud_incident_300_127.0.0.1";
    ASSERT_TRUE(buffer_.SetFolder(folder_));
  }

  // Returns the time the buffer gave the record, which is also its file name. A failed store is
  // reported but does not stop the test, since a function returning a value cannot use ASSERT.
  RecordTime Store(const std::string& bytes) {
    RecordTime time;
    EXPECT_TRUE(buffer_.StoreRecord(bytes.data(), bytes.size(), nullptr, 0, &time));
    return time;
  }

  TempRoot root_;
  ManualTimeSource clock_{kStart};
  ScopedClock scoped_{&clock_};
  Owner owner_;
  DataPushBufferMgmt buffer_{&owner_};
  std::string folder_;
};

}  // namespace

TEST_F(Buffer, RecordsAreListedOldestFirstAndLeaveByTheirOwnTime) {
  const RecordTime a = Store("first");
  // 1500 ms after .250 is 1700000001.750, the name expected for the second record.
  clock_.AdvanceMs(1500);
  const RecordTime b = Store("second");
  EXPECT_EQ(a.Name(), "1700000000.250");
  EXPECT_EQ(b.Name(), "1700000001.750");
  EXPECT_EQ(ReadText(folder_ + "/" + a.Name()), "first");
  EXPECT_EQ(ReadText(folder_ + "/timestamps"), "1700000000.250\n1700000001.750\n");

  ByteBuffer record;
  std::string image;
  RecordTime oldest;
  // Reading does not remove: the record stays in the buffer until RemoveRecord is called with its
  // time, so a failed delivery can be tried again.
  ASSERT_TRUE(buffer_.ReadOldest(&record, &image, &oldest));
  EXPECT_EQ(oldest, a);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.DataAt(0)), record.GetSize()), "first");
  EXPECT_TRUE(image.empty());
  // Removing a record by its own time: the newer one goes first, the older stays.
  ASSERT_TRUE(buffer_.RemoveRecord(b));
  // A second removal of the same time finds nothing and returns false.
  EXPECT_FALSE(buffer_.RemoveRecord(b));
  EXPECT_FALSE(Exists(folder_ + "/" + b.Name()));
  EXPECT_EQ(ReadText(folder_ + "/timestamps"), "1700000000.250\n");
  EXPECT_TRUE(buffer_.HasRecord(a));
}

TEST_F(Buffer, TwoRecordsInOneMillisecondGetDistinctTimes) {
  // The clock stands still between the stores, so each record after the first takes the newest
  // time plus one millisecond: .250, .251, .252.
  const RecordTime a = Store("a");
  const RecordTime b = Store("b");
  const RecordTime c = Store("c");
  EXPECT_EQ(b.Name(), "1700000000.251");
  EXPECT_EQ(c.Name(), "1700000000.252");
  EXPECT_EQ(ReadText(folder_ + "/" + a.Name()), "a");
  EXPECT_EQ(ReadText(folder_ + "/" + c.Name()), "c");
  // A clock set back does not reuse a time either.
  clock_.JumpRealtime(-2000000000LL);
  // With the clock two seconds behind, the new time still follows the newest record, .252 + 1 ms,
  // which keeps the names unique and the list in order.
  const RecordTime d = Store("d");
  EXPECT_EQ(d.Name(), "1700000000.253");
  EXPECT_EQ(buffer_.Count(), 4u);
}

TEST_F(Buffer, ImagesGoWithTheNewestRecordAndComeBackAsBase64) {
  // The image travels as Base64 text but lies on flash as the decoded bytes, in a file named after
  // the record with ".jpg" added.
  const std::string jpeg = "\xff\xd8jpeg-bytes\xff\xd9";
  size_t n = 0;
  std::unique_ptr<char[]> text(Base64::Encode(jpeg.data(), jpeg.size(), &n));
  buffer_.AttachImageToLast(text.get(), n);  // no record: dropped
  EXPECT_EQ(buffer_.Count(), 0u);
  const RecordTime a = Store("a");
  clock_.AdvanceMs(10);
  const RecordTime b = Store("b");
  // The image goes to b although a is older and still waiting; a must get no image file.
  buffer_.AttachImageToLast(text.get(), n);
  EXPECT_FALSE(Exists(folder_ + "/" + a.Name() + ".jpg"));
  EXPECT_EQ(ReadText(folder_ + "/" + b.Name() + ".jpg"), jpeg);
  ASSERT_TRUE(buffer_.RemoveRecord(a));
  ByteBuffer record;
  std::string image;
  // The time is optional: null is accepted when the caller does not need it.
  ASSERT_TRUE(buffer_.ReadOldest(&record, &image, nullptr));
  EXPECT_EQ(image, std::string(text.get(), n));
  ASSERT_TRUE(buffer_.RemoveRecord(b));
  EXPECT_FALSE(Exists(folder_ + "/" + b.Name() + ".jpg"));
}

// The record files decide what is listed, not the index. A file without an index line is added in
// time order, a line without a file is dropped, and a cut or malformed line, such as one with four
// decimals, adds nothing.
TEST_F(Buffer, TheIndexIsRebuiltFromWhatTheFolderHolds) {
  struct Case {
    const char* name;
    const char* index;  // null: no index file
    std::vector<std::string> records;
    std::vector<std::string> images;
    const char* expected;
  };
  const Case cases[] = {
      {"missing index", nullptr, {"1700000002.000", "1700000001.500"}, {}, "1700000001.500\n1700000002.000\n"},
      {"torn index", "1700000001.500\n17000000", {"1700000001.500", "1700000003.000"}, {},
       "1700000001.500\n1700000003.000\n"},
      {"garbage lines", "x\n-5\n1700000001.5000\n1700000001.500\r\n", {"1700000001.500"}, {}, "1700000001.500\n"},
      {"record without index line", "1700000005.000\n", {"1700000001.000", "1700000005.000", "1700000009.000"}, {},
       "1700000001.000\n1700000005.000\n1700000009.000\n"},
      {"listed record without file", "1700000001.000\n1700000002.000\n", {"1700000002.000"}, {},
       "1700000002.000\n"},
      {"image without record", "1700000001.000\n", {"1700000001.000"}, {"1700000001.000", "1700000007.000"},
       "1700000001.000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer difference gives the row number, so each case has a folder of its own. It works
    // because c is a reference into the array, not a copy.
    const std::string folder = root_.Path() + "/case-" + std::to_string(&c - cases);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    if (c.index != nullptr) WriteText(folder + "/timestamps", c.index);
    for (const std::string& r : c.records) WriteText(folder + "/" + r, "rec");
    for (const std::string& i : c.images) WriteText(folder + "/" + i + ".jpg", "img");
    Owner owner;
    {
      DataPushBufferMgmt buffer(&owner);
      ASSERT_TRUE(buffer.SetFolder(folder));
      std::string listed;
      RecordTime t;
      // GetOldest returns the same record until it is removed, so the removal is what moves this
      // loop on and ends it.
      while (buffer.GetOldest(&t)) {
        listed += t.Name() + "\n";
        buffer.RemoveRecord(t);
      }
      EXPECT_EQ(listed, c.expected);
    }
    // Only the last case creates this file: an image whose record is missing is deleted, since no
    // record would ever take it along.
    EXPECT_FALSE(Exists(folder + "/1700000007.000.jpg"));
  }
}

// The age limit is applied when a record is stored. With a length of 10 s, a survives the store at
// exactly 10 s and is dropped by the one at 11 s; the owner hears of loss or no loss through
// SetDataLoss.
TEST_F(Buffer, RecordsOlderThanTheLengthAreDroppedAndReportedAsLoss) {
  buffer_.SetBufferLengthSec(10);
  const RecordTime a = Store("a");
  clock_.AdvanceMs(10000);
  Store("b");  // a is exactly 10 s old: kept
  EXPECT_TRUE(buffer_.HasRecord(a));
  EXPECT_EQ(owner_.losses.back(), false);
  clock_.AdvanceMs(1000);
  Store("c");
  EXPECT_FALSE(buffer_.HasRecord(a));
  EXPECT_FALSE(Exists(folder_ + "/" + a.Name()));
  EXPECT_EQ(owner_.losses.back(), true);
  EXPECT_EQ(buffer_.Counters().droppedByAge, 1);
  clock_.AdvanceMs(1000);
  Store("d");
  EXPECT_EQ(owner_.losses.back(), false);  // the loss ends at the first store that drops none
}

// A lock protects records that are not yet sent, both from the age limit and from DropOldest. The
// price is that a store is refused when the flash is full, rather than making room by dropping an
// old record.
TEST_F(Buffer, ALockedBufferKeepsUnsentRecordsAndRefusesWhenTheFlashIsFull) {
  buffer_.SetBufferLengthSec(0);
  buffer_.SetLocked(true);
  const RecordTime a = Store("a");
  clock_.AdvanceMs(5000);
  Store("b");
  EXPECT_TRUE(buffer_.HasRecord(a));
  EXPECT_FALSE(buffer_.DropOldest());
  EXPECT_EQ(buffer_.Count(), 2u);
  // A delivered record still leaves a locked buffer.
  EXPECT_TRUE(buffer_.RemoveRecord(a));
  bool full = true;
  // The check captures the flag by reference, so changing full below changes the answer the next
  // store gets.
  buffer_.SetStorageFullCheck([&full] { return full; });
  RecordTime refused;
  // A refused store leaves the list alone but is counted and reported to the owner as loss.
  EXPECT_FALSE(buffer_.StoreRecord("c", 1, nullptr, 0, &refused));
  EXPECT_EQ(buffer_.Count(), 1u);
  EXPECT_EQ(buffer_.Counters().refused, 1);
  EXPECT_EQ(owner_.losses.back(), true);
  full = false;
  Store("d");
  EXPECT_EQ(buffer_.Count(), 2u);
  buffer_.SetLocked(false);
  // Once unlocked, the oldest record can be dropped, and this is counted apart from drops by age.
  EXPECT_TRUE(buffer_.DropOldest());
  EXPECT_EQ(buffer_.Counters().droppedByPurge, 1);
}

TEST_F(Buffer, AFailedStoreIsReportedAndNotListed) {
  // A folder where the record file should go.
  ASSERT_EQ(mkdir((folder_ + "/1700000000.250").c_str(), 0755), 0);
  RecordTime time;
  // The directory already has the name this store would use, so the record file cannot be written.
  // Nothing may be listed or counted as captured.
  EXPECT_FALSE(buffer_.StoreRecord("x", 1, nullptr, 0, &time));
  EXPECT_EQ(buffer_.Count(), 0u);
  EXPECT_EQ(buffer_.Counters().captured, 0);
  // The next store gets the next millisecond and succeeds.
  EXPECT_TRUE(buffer_.StoreRecord("y", 1, nullptr, 0, &time));
  // The clock has not moved, so the time of the failed store counts as used and is not tried
  // again.
  EXPECT_EQ(time.Name(), "1700000000.251");
  EXPECT_EQ(ReadText(folder_ + "/timestamps"), "1700000000.251\n");
}

TEST_F(Buffer, AppendedEntriesFollowTheirRecord) {
  const RecordTime a = Store("head");
  // Appending finds the record by its time and takes the length from the caller: exactly five
  // bytes are added.
  EXPECT_TRUE(buffer_.AppendToRecord(a, "+lane", 5));
  RecordTime unknown;
  unknown.sec = 5;
  // No record has this time, so the call returns false and creates none.
  EXPECT_FALSE(buffer_.AppendToRecord(unknown, "x", 1));
  EXPECT_EQ(ReadText(folder_ + "/" + a.Name()), "head+lane");
}

// A record's size counts its image; names that are not a record's never reach outside the folder.
TEST_F(Buffer, ARecordSizeCountsItsImageAndOnlyRecordNamesAreLookedUp) {
  const std::string jpeg = "\xff\xd8jpeg\xff\xd9";
  size_t n = 0;
  std::unique_ptr<char[]> text(Base64::Encode(jpeg.data(), jpeg.size(), &n));
  const RecordTime plain = Store("twelve bytes");
  clock_.AdvanceMs(10);
  RecordTime withImage;
  ASSERT_TRUE(buffer_.StoreRecord("seven b", 7, text.get(), n, &withImage));
  // This file really exists and has ten bytes, so a lookup that followed "../outside" would return
  // 10 instead of 0.
  WriteText(root_.Path() + "/outside", "0123456789");
  struct Case {
    std::string name;
    long size;
  };
  // The image counts with its decoded size: 7 + 8 = 15 bytes, not 7 plus the 12 characters of its
  // Base64 text. The index file and a name with two decimals give 0 because neither has the form
  // of a record name.
  for (const Case& c : {Case{plain.Name(), 12}, Case{withImage.Name(), 7 + static_cast<long>(jpeg.size())},
                        Case{"1700000099.000", 0}, Case{"timestamps", 0}, Case{"../outside", 0},
                        Case{"1700000000.25", 0}, Case{"", 0}}) {
    EXPECT_EQ(buffer_.GetRecordSize(c.name), c.size) << c.name;
  }
}

TEST_F(Buffer, DeletingTheFolderForgetsEveryRecord) {
  Store("a");
  clock_.AdvanceMs(10);
  Store("b");
  // Both the folder on flash and the list in memory must go; otherwise GetOldest would offer
  // records whose files no longer exist.
  buffer_.DeleteFolder();
  EXPECT_FALSE(Exists(folder_));
  EXPECT_EQ(buffer_.Count(), 0u);
  RecordTime oldest;
  EXPECT_FALSE(buffer_.GetOldest(&oldest));
  // A buffer without a folder has nothing to delete.
  Owner owner;
  // SetFolder is never called on this buffer, so its deletion must do nothing; the temporary root
  // still standing afterwards shows that.
  DataPushBufferMgmt unset(&owner);
  unset.DeleteFolder();
  EXPECT_TRUE(Exists(root_.Path()));
}
