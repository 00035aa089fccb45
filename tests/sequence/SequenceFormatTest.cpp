// Stored layout of versions 600, 500 and 400, checked byte by byte by a reader of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SequenceTestUtil.h"
#include "TempRoot.h"
#include "sequence/FileRecApi.h"

using namespace seqtest;

namespace {

// One row of expected byte offsets for each stored version. CheckRecipe reads the file through
// this table and not through the recorder's own layout, so a field that moves in the recorder
// fails the test. Header offsets count from the start of the file, block offsets from the start of
// an image's block. Arrays of links step by 8 bytes and arrays of date-times by 28.
struct VersionLayout {
  const char* name;
  CFileRec* (*create)(const char*, const SystemDateTime*);
  int32_t magic;
  int64_t header;
  int64_t block;
  // Number of skip levels, taken from the front of kDistances: 4 covers 10 to 10000, 2 stops at
  // 100. It also decides where the next field lies: with 4 levels, forward at 16 plus 4 * 8 gives
  // 48, the offset of forwardTime.
  int levels;
  size_t anchors;        // header anchor 10
  size_t anchorTimes;    // header anchor-10 date-time
  size_t forward;        // block forward 10
  size_t forwardTime;
  size_t previous;
  size_t back;
  size_t backTime;
  size_t number;
  size_t frame;
  size_t time;
  // Start of 32 sizes of 4 bytes each that run to the end of the block: 384 + 128 = 512, and 240 +
  // 128 = 368 for version 400.
  size_t sizes;
};

const VersionLayout kVersions[] = {
    {"600", FILEREC_API_Create_600, 26102011, 369552, 512, 4, 168, 216, 16, 48, 160, 168, 200, 312, 336, 340, 384},
    {"500", FILEREC_API_Create_500, 27012004, 27536, 512, 4, 168, 216, 16, 48, 160, 168, 200, 312, 336, 340, 384},
    {"400", FILEREC_API_Create400, 4092003, 27464, 368, 2, 168, 200, 16, 32, 88, 96, 112, 168, 192, 196, 240},
};

const int kDistances[] = {10, 100, 1000, 10000};

// Writes n images of 48 data bytes each, closes, and checks every header and block field that links them.
void CheckRecipe(const VersionLayout& v, int n, int64_t expectedSize) {
  SCOPED_TRACE(v.name);
  TempRoot root;
  const std::string path = root.Path() + "/recipe.seq";
  const SystemDateTime t0 = At(10, 0, 0);
  CFileRec* rec = v.create(path.c_str(), &t0);
  ASSERT_NE(rec, nullptr);
  ASSERT_TRUE(WriteImages(rec, 0, n));
  ASSERT_EQ(FILEREC_API_Close(rec), 1);

  const std::vector<uint8_t> b = ReadAll(path);
  // An image takes its block, a 40-byte object header and 48 data bytes: 512 + 88 = 600 for
  // versions 600 and 500, 368 + 88 = 456 for 400. The size is asserted next because the offsets
  // read below rely on it.
  const int64_t stride = v.block + 40 + 48;
  ASSERT_EQ(static_cast<int64_t>(b.size()), v.header + n * stride);
  if (expectedSize > 0) {
    EXPECT_EQ(static_cast<int64_t>(b.size()), expectedSize);
  }
  auto blockAt = [&](int i) { return v.header + i * stride; };

  EXPECT_EQ(I32(b, 0), v.magic);
  EXPECT_EQ(I32(b, 64), n);
  EXPECT_EQ(b[84], 2);  // complete after the writer's close
  EXPECT_TRUE(SystemDateTimeEquals(Time(b, 8), t0));
  EXPECT_TRUE(SystemDateTimeEquals(Time(b, 36), Step(t0, n - 1)));
  EXPECT_EQ(I32(b, 68), 4);
  EXPECT_EQ(I32(b, 72), 4);
  // The place where a further block would start, which is the end of the closed file. The last
  // block's next link holds the same value.
  EXPECT_EQ(I64(b, 152), blockAt(n));
  EXPECT_EQ(I64(b, 160), blockAt(n - 1));
  for (int k = 0; k < v.levels; ++k) {
    // Integer division finds the last image on a multiple of the distance: with n = 101 that is
    // 100 for distances 10 and 100, and 0 for 1000 and 10000.
    const int anchor = (n - 1) / kDistances[k] * kDistances[k];
    EXPECT_EQ(I64(b, v.anchors + 8 * k), blockAt(anchor)) << "anchor " << kDistances[k];
    EXPECT_TRUE(SystemDateTimeEquals(Time(b, v.anchorTimes + 28 * k), Step(t0, anchor)));
  }

  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const size_t own = static_cast<size_t>(blockAt(i));
    EXPECT_EQ(I64(b, own), blockAt(i));
    EXPECT_EQ(I64(b, own + 8), blockAt(i + 1));
    EXPECT_EQ(I32(b, own + v.number), i);
    EXPECT_EQ(I32(b, own + v.frame), 100 + i);
    EXPECT_TRUE(SystemDateTimeEquals(Time(b, own + v.time), Step(t0, i)));
    EXPECT_EQ(I64(b, own + v.previous), i == 0 ? blockAt(0) : blockAt(i - 1));
    for (int k = 0; k < v.levels; ++k) {
      const int d = kDistances[k];
      // The last multiple of d strictly below i: image 10 goes back to 0, image 11 to 10. Image 0
      // links to itself, and its back times hold a fixed date instead of t0.
      const int back = i == 0 ? 0 : (i - 1) / d * d;
      EXPECT_EQ(I64(b, own + v.back + 8 * k), blockAt(back)) << "back " << d;
      const SystemDateTime backTime = i == 0 ? SystemDateTime{2000, 1, 1, 0, 0, 0, 0} : Step(t0, back);
      EXPECT_TRUE(SystemDateTimeEquals(Time(b, own + v.backTime + 28 * k), backTime)) << "back time " << d;
      // An image on a multiple of d links forward only when the target exists: with n = 101, image
      // 90 leads to 100 at distance 10, while image 100 and image 7 lead to themselves.
      const int forward = (i % d == 0 && i + d < n) ? i + d : i;
      EXPECT_EQ(I64(b, own + v.forward + 8 * k), blockAt(forward)) << "forward " << d;
      EXPECT_TRUE(SystemDateTimeEquals(Time(b, own + v.forwardTime + 28 * k), Step(t0, forward)));
    }
    // One object per image, 40 + 48 bytes, so the other 31 sizes stay 0.
    EXPECT_EQ(I32(b, own + v.sizes), 88);
    for (int k = 1; k < 32; ++k) EXPECT_EQ(I32(b, own + v.sizes + 4 * k), 0);
    const size_t object = own + static_cast<size_t>(v.block);
    EXPECT_EQ(b[object], 0);
    EXPECT_EQ(I32(b, object + 4), 48);
    EXPECT_EQ(I32(b, object + 8), 4);
    EXPECT_EQ(I32(b, object + 12), 4);
    EXPECT_EQ(I32(b, object + 32), 88);
    EXPECT_EQ(I32(b, object + 36), 0);  // the in-memory data address is never stored
    EXPECT_EQ(b[object + 40], static_cast<uint8_t>(i));
  }
}

}  // namespace

TEST(SequenceFormat, Version600RecipeOf25ImagesIsByteExact) { CheckRecipe(kVersions[0], 25, 384552); }

// 101 is the smallest count with an image 100, so the recorder has to go back to block 0 and fill
// in its forward-100 link.
TEST(SequenceFormat, Version500And400PatchSkipLinksAtImages10And100) {
  CheckRecipe(kVersions[1], 101, 27536 + 101 * 600);
  CheckRecipe(kVersions[2], 101, 27464 + 101 * 456);
}

TEST(SequenceFormat, NewFileHeaderValuesAndIncidentEntries) {
  TempRoot root;
  const std::string path = root.Path() + "/new.seq";
  const SystemDateTime t0 = At(9, 0, 0);
  CFileRec* rec = FILEREC_API_Create(path.c_str(), &t0);
  ASSERT_NE(rec, nullptr);
  // Before any flush the file shows the new-file values with state 0.
  std::vector<uint8_t> b = ReadAll(path);
  ASSERT_EQ(b.size(), 369552u);
  EXPECT_EQ(b[84], 0);
  // With no image written, the next block starts right behind the header.
  EXPECT_EQ(I64(b, 152), 369552);
  EXPECT_EQ(I32(b, 80), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[369260])), "?");
  EXPECT_EQ(FILEREC_API_Open_600(path.c_str()), nullptr);  // a reader refuses state 0

  const SystemDateTime begin = At(9, 0, 1);
  const SystemDateTime event = At(9, 0, 2);
  ASSERT_EQ(FILEREC_API_AddIncidentToHeader(rec, 3, 20, 1, &begin, &event, 100, 200, 288, 352, "parked"), 1);
  ASSERT_EQ(FILEREC_API_SetFileInfo(rec, 7, 3, "north"), 1);
  ASSERT_EQ(FILEREC_API_SetClassifFichier(rec, 5, "class"), 1);
  ASSERT_EQ(FILEREC_API_Close(rec), 1);
  b = ReadAll(path);
  EXPECT_EQ(b[84], 2);
  EXPECT_EQ(I32(b, 4), 7);
  EXPECT_EQ(I32(b, 328), 1);
  EXPECT_EQ(I32(b, 332), 1);
  const size_t e = 352;
  EXPECT_TRUE(SystemDateTimeEquals(Time(b, e), begin));
  EXPECT_TRUE(SystemDateTimeEquals(Time(b, e + 28), event));
  // The incident is still open, so its end slot repeats the event time.
  EXPECT_TRUE(SystemDateTimeEquals(Time(b, e + 56), event));
  // Type comes before lane in the stored entry, the reverse of the call's arguments 3 and 20.
  EXPECT_EQ(I32(b, e + 84), 20);
  EXPECT_EQ(I32(b, e + 88), 3);
  EXPECT_EQ(b[e + 92], 1);
  EXPECT_EQ(I32(b, e + 96), 100);
  EXPECT_EQ(I32(b, e + 100), 200);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[e + 104])), "parked");
  EXPECT_EQ(I32(b, e + 232), 288);
  EXPECT_EQ(I32(b, e + 236), 352);
  EXPECT_EQ(I32(b, 368992), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[369004])), "class");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[369260])), "north");
}
