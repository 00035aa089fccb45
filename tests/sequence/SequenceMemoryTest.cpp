// The in-memory recorder: entries, look-ups, invalid requests with their margins, and the memory bound.
#include <gtest/gtest.h>

#include "SequenceTestUtil.h"
#include "TempRoot.h"
#include "sequence/FileRecApi.h"
#include "sequence/ICMemRec.h"

using namespace seqtest;

namespace {

// Makes a record filled with one repeated byte, so a test can tell records apart by their first
// data byte. The data is no real encoded image, which is enough for calls that store a record or
// hand it back unchanged. The caller owns the record and frees it with FreeObjet.
VN_OBJET2* Compressed(uint8_t kind, int length, unsigned char value) {
  VN_OBJET2* record = AllocateObjet(length);
  record->kind = kind;
  if (length > 0) std::memset(ObjetData(record), value, static_cast<size_t>(length));
  return record;
}

// Entries numbered first..first+n-1 with one compressed image each, then one entry being filled.
void Fill(CFileRec* rec, int first, int n, const SystemDateTime& t0) {
  for (int i = 0; i < n; ++i) {
    SystemDateTime t = Step(t0, i);
    // A failed ASSERT_ leaves only Fill; the calling test runs on.
    ASSERT_EQ(FILEREC_API_OpenImageOffset(rec, first + i, &t), 1);
    VN_OBJET2* image = Compressed(1, 8, static_cast<unsigned char>(i));
    ASSERT_EQ(FILEREC_API_WriteImage(rec, image), 1);
    // The test frees its own record straight after the write, so what is read back later cannot
    // rest on this pointer.
    FreeObjet(&image);
  }
  // An entry is found by position only after the next one has been opened. Without this extra
  // entry, image first + n - 1 would stay hidden.
  SystemDateTime t = Step(t0, n);
  ASSERT_EQ(FILEREC_API_OpenImageOffset(rec, first + n, &t), 1);
}

class MemoryRecorder : public ::testing::Test {
 protected:
  // A null path selects the in-memory recorder.
  void SetUp() override { rec_ = FILEREC_API_Create(nullptr, &t0_); }
  // Close also gives 1 for a null recorder, so a failed creation adds no second failure here.
  void TearDown() override { EXPECT_EQ(FILEREC_API_Close(rec_), 1); }

  TempRoot root_;  // failures go to the event log
  SystemDateTime t0_ = At(12, 0, 0);
  CFileRec* rec_ = nullptr;
};

}  // namespace

TEST_F(MemoryRecorder, EntriesAndLookUps) {
  ASSERT_NE(rec_, nullptr);
  EXPECT_EQ(rec_->TypeCode(), kFileRecTypeMemory);
  VN_OBJET2* first = Compressed(19, 4, 1);
  VN_OBJET2* second = Compressed(19, 4, 2);
  EXPECT_EQ(FILEREC_API_WriteImage(rec_, first), 0);  // no entry yet
  ASSERT_EQ(FILEREC_API_OpenImageOffset(rec_, 7, &t0_), 1);
  ASSERT_EQ(FILEREC_API_WriteImage(rec_, first), 1);
  ASSERT_EQ(FILEREC_API_WriteImage(rec_, second), 1);  // keeps the first
  VN_OBJET2* other = Compressed(4, 4, 3);
  EXPECT_EQ(FILEREC_API_WriteImage(rec_, other), 0);
  FreeObjet(&other);
  // The move to entry 7 succeeds while it is still being filled, although its object and time
  // cannot be read yet.
  ASSERT_EQ(FILEREC_API_GotoImage(rec_, 7), 1);
  // The entry being filled is not found by position, but is the last object.
  EXPECT_EQ(FILEREC_API_GetObject(rec_, 19), nullptr);
  SystemDateTime t{};
  EXPECT_EQ(FILEREC_API_GetCurrentDateTime(rec_, &t), 0);
  VN_OBJET2* last = FILEREC_API_GetLastObject(rec_, 0);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(ObjetData(last)[0], 1);
  FreeObjet(&last);
  SystemDateTime t1 = Step(t0_, 1);
  // Opening entry 8 completes entry 7. The position is still 7, so the same look-ups now succeed
  // without another move.
  ASSERT_EQ(FILEREC_API_OpenImageOffset(rec_, 8, &t1), 1);
  VN_OBJET2* found = FILEREC_API_GetObject(rec_, 19);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(ObjetData(found)[0], 1);
  FreeObjet(&found);
  EXPECT_EQ(FILEREC_API_GetObject(rec_, 1), nullptr);  // stored as kind 19, not 1
  EXPECT_EQ(FILEREC_API_GetCurrentDateTime(rec_, &t), 1);
  EXPECT_TRUE(SystemDateTimeEquals(t, t0_));
  FreeObjet(&first);
  FreeObjet(&second);

  int complete = -1;
  FILEREC_API_GetFileState(rec_, &complete);
  EXPECT_EQ(complete, 1);  // inverted on purpose: 1 while not complete
  FILEREC_API_SetFileState(rec_, 1);
  FILEREC_API_GetFileState(rec_, &complete);
  EXPECT_EQ(complete, 0);
  EXPECT_EQ(FILEREC_API_GetImage(rec_), nullptr);
  EXPECT_EQ(FILEREC_API_Flush(rec_), 1);

  // Room for the longest result, 255 characters and the terminator. The 400-character inputs come
  // back cut to 127 and 255.
  char name[300];
  std::string longName(400, 'n');
  FILEREC_API_SetFileInfo(rec_, 1, 2, longName.c_str());
  FILEREC_API_GetCameraName(rec_, name);
  EXPECT_EQ(std::string(name).size(), 127u);
  std::string longText(400, 't');
  FILEREC_API_SetClassifFichier(rec_, 4, longText.c_str());
  int code = 0;
  FILEREC_API_GetClassifFichier(rec_, &code, name);
  EXPECT_EQ(std::string(name).size(), 255u);
}

TEST_F(MemoryRecorder, PositionsFarOutsideTheBufferAreReportedOnceAndEmptyIt) {
  // Starting at 20000 keeps the lower limit above zero. Position 5000 is accepted and 4999 is not;
  // at the upper end 35004 is accepted and 35005 is not.
  Fill(rec_, 20000, 5, t0_);
  struct Case {
    int position;
    bool invalid;
  };
  // First 20000, last 20005 (the entry being filled holds no image, so the last with one is 20004).
  for (const Case& c : {Case{20000 - 15000, false}, Case{20000 - 15001, true}, Case{20004 + 15000, false},
                        Case{20004 + 15001, true}}) {
    // The move returns 1 even for a position too far away. The refusal shows only in the query
    // after it, which gives the position once and then answers 0.
    ASSERT_EQ(FILEREC_API_GotoImage(rec_, c.position), 1);
    int reported = 0;
    ASSERT_EQ(FILEREC_API_IsInvalidImagePositionRequested(rec_, &reported), c.invalid ? 1 : 0) << c.position;
    if (c.invalid) {
      EXPECT_EQ(reported, c.position);
      EXPECT_EQ(static_cast<ICMemRec*>(rec_)->EntryCount(), 0u);
      EXPECT_EQ(FILEREC_API_IsInvalidImagePositionRequested(rec_, &reported), 0);
      // The invalid request emptied the buffer, so it is filled again for the next case and for
      // the seeks after the loop.
      Fill(rec_, 20000, 5, t0_);
    }
  }
  // Seeks use a margin of 1000.
  ASSERT_EQ(FILEREC_API_GotoImage(rec_, 20000), 1);
  // This lands on 19000, exactly 1000 below the first entry, and is accepted. The next seek starts
  // from there, and 18999 is refused, although GotoImage would still accept it with its margin of
  // 15000.
  ASSERT_EQ(FILEREC_API_SeekFileFromCurrentPosition(rec_, -1000), 1);
  int reported = 0;
  EXPECT_EQ(FILEREC_API_IsInvalidImagePositionRequested(rec_, &reported), 0);
  ASSERT_EQ(FILEREC_API_SeekFileFromCurrentPosition(rec_, -1), 1);
  EXPECT_EQ(FILEREC_API_IsInvalidImagePositionRequested(rec_, &reported), 1);
  EXPECT_EQ(reported, 20000 - 1001);
}

TEST_F(MemoryRecorder, TimesInterpolateAndFarTimesAreReportedOnce) {
  Fill(rec_, 100, 2, t0_);
  FILEREC_API_SetTotalFileLengthInSec(rec_, 10);
  FILEREC_API_SetTotalFileLengthInImages(rec_, 50);  // 200 ms per image
  SystemDateTime exact = Step(t0_, 1);
  ASSERT_EQ(FILEREC_API_GotoImageByTime(rec_, &exact), 1);
  int position = 0;
  FILEREC_API_GetCurrentImage(rec_, &position);
  EXPECT_EQ(position, 101);
  SystemDateTime later{};
  // 10000 ms at 200 ms per image is 50 images after image 100. The position is computed as 150
  // although the last entry opened is 102.
  t0_.AddSeconds(10, &later);
  ASSERT_EQ(FILEREC_API_GotoImageByTime(rec_, &later), 1);
  FILEREC_API_GetCurrentImage(rec_, &position);
  EXPECT_EQ(position, 150);
  SystemDateTime asked{};
  EXPECT_EQ(FILEREC_API_IsInvalidImageTimeRequested(rec_, &asked), 0);
  SystemDateTime far{};
  // 3600 s at 200 ms per image lies further off than the 15000 images accepted for a move by
  // position.
  t0_.AddSeconds(3600, &far);  // 18000 images on
  ASSERT_EQ(FILEREC_API_GotoImageByTime(rec_, &far), 1);
  ASSERT_EQ(FILEREC_API_IsInvalidImageTimeRequested(rec_, &asked), 1);
  EXPECT_TRUE(SystemDateTimeEquals(asked, far));
  EXPECT_EQ(static_cast<ICMemRec*>(rec_)->EntryCount(), 0u);
  EXPECT_EQ(FILEREC_API_IsInvalidImageTimeRequested(rec_, &asked), 0);
  // Without a length there is no period: the move fails and the position stays.
  Fill(rec_, 100, 2, t0_);
  ASSERT_EQ(FILEREC_API_GotoImage(rec_, 101), 1);
  FILEREC_API_SetTotalFileLengthInImages(rec_, 0);
  EXPECT_EQ(FILEREC_API_GotoImageByTime(rec_, &later), 0);
  FILEREC_API_GetCurrentImage(rec_, &position);
  EXPECT_EQ(position, 101);
  EXPECT_EQ(FILEREC_API_IsInvalidImageTimeRequested(rec_, &asked), 0);
}

TEST_F(MemoryRecorder, IncidentRecords) {
  const SystemDateTime b = At(12, 0, 1), e = At(12, 0, 2);
  ASSERT_EQ(FILEREC_API_AddIncidentToHeader(rec_, 2, 20, 1, &b, &e, 5, 6, 288, 352, "ignored"), 1);
  int count = 0, reports = 0, lane = 0, type = 0, open = 0, h = 0, w = 0;
  FILEREC_API_FileGetNbrIncidents(rec_, &count, &reports);
  EXPECT_EQ(count, 1);
  // Outputs that the caller does not want may be null.
  ASSERT_EQ(FILEREC_API_FileGetIncidents(rec_, 0, nullptr, &lane, &type, &open, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, &h, &w, nullptr),
            1);
  EXPECT_EQ(lane, 2);
  EXPECT_EQ(type, 20);
  EXPECT_EQ(open, 1);
  EXPECT_EQ(h, 288);
  // Raising the count makes indexes 0 to 2 usable without adding an incident, so 2 can be written
  // and 3 cannot. With the count back at 0, even index 0 is refused.
  ASSERT_EQ(FILEREC_API_FileSetNbrIncidents(rec_, 3), 1);
  EXPECT_EQ(FILEREC_API_FileSetIncidents(rec_, 2, 1, 9, 9, 0, nullptr, nullptr, nullptr, 0, 0), 1);
  EXPECT_EQ(FILEREC_API_FileSetIncidents(rec_, 3, 1, 9, 9, 0, nullptr, nullptr, nullptr, 0, 0), 0);
  ASSERT_EQ(FILEREC_API_FileSetNbrIncidents(rec_, 0), 1);
  EXPECT_EQ(FILEREC_API_FileGetIncidents(rec_, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr),
            0);
}

TEST_F(MemoryRecorder, TheMemoryBoundDropsAndFreesTheOldestEntries) {
  // 10 MB images: 30 of them reach the 300000000-byte estimate.
  constexpr int kLength = 10000000;
  // One record serves all 40 writes, and the test remains its owner.
  VN_OBJET2* image = Compressed(1, kLength, 7);
  ICMemRec* memory = static_cast<ICMemRec*>(rec_);
  // 40 entries go in and 30 stay, so 40 - 30 = 10 are dropped from the front and numbers 10 to 39
  // remain. Entry 39 counts as the last because it already holds an image, unlike the empty entry
  // that Fill leaves open.
  for (int i = 0; i < 40; ++i) {
    SystemDateTime t = Step(t0_, i);
    ASSERT_EQ(FILEREC_API_OpenImageOffset(rec_, i, &t), 1);
    ASSERT_EQ(FILEREC_API_WriteImage(rec_, image), 1);
  }
  FreeObjet(&image);
  EXPECT_EQ(memory->EntryCount(), 30u);
  int first = 0, last = 0;
  ASSERT_EQ(FILEREC_API_GetFirstAndLastImageNumber(rec_, &first, &last), 1);
  EXPECT_EQ(first, 10);
  EXPECT_EQ(last, 39);
}
