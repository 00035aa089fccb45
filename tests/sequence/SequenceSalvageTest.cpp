// One damaged field costs one object or one move, never the frames after it: a reader keeps the block, returns
// the frames before and after the damage exactly, and reaches the later part through the skip links. Counts and
// numbers at the 32-bit limits give clean answers.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "SequenceTestUtil.h"
#include "TempRoot.h"
#include "sequence/CopySequenceRange.h"
#include "sequence/FileRecApi.h"

using namespace seqtest;

namespace {

constexpr int kImages = 50;
constexpr int kData = 4;  // 2 x 2 grey images

struct Version {
  const char* name;
  CFileRec* (*create)(const char*, const SystemDateTime*);
  size_t header;
  size_t block;
  size_t number;  // block offsets
  size_t sizes;
};

const Version kVersions[] = {
    {"600", FILEREC_API_Create_600, 369552, 512, 312, 384},
    {"500", FILEREC_API_Create_500, 27536, 512, 312, 384},
    {"400", FILEREC_API_Create400, 27464, 368, 168, 240},
};

size_t Stride(const Version& v) { return v.block + 40 + kData; }
size_t BlockAt(const Version& v, int i) { return v.header + static_cast<size_t>(i) * Stride(v); }

std::string WriteFile(const Version& v, const std::string& path, int images) {
  const SystemDateTime t0 = At(10, 0, 0);
  CFileRec* rec = v.create(path.c_str(), &t0);
  EXPECT_NE(rec, nullptr);
  if (rec == nullptr) return path;
  EXPECT_TRUE(WriteImages(rec, 0, images, 2, 2, 1));
  EXPECT_EQ(FILEREC_API_AddIncidentToHeader(rec, 3, 20, 1, &t0, &t0, 1, 1), 1);
  EXPECT_EQ(FILEREC_API_Close(rec), 1);
  return path;
}

// Whether the current image of rec is frame i exactly: number, frame counter, date-time and (unless its object
// is damaged) pixels.
bool IsFrame(CFileRec* rec, int i, bool withImage = true) {
  int number = -1, frame = -1;
  SystemDateTime time{};
  FILEREC_API_GetCurrentImage(rec, &number);
  FILEREC_API_GetCurrentCompteurTrame(rec, &frame);
  FILEREC_API_GetCurrentDateTime(rec, &time);
  if (number != i || frame != 100 + i || !SystemDateTimeEquals(time, Step(At(10, 0, 0), i))) return false;
  if (!withImage) return true;
  VN_OBJET2* image = FILEREC_API_GetObject(rec, 0);
  const bool exact = image != nullptr && image->length == kData && ObjetData(image)[0] == i && ObjetData(image)[3] == i;
  FreeObjet(&image);
  return exact;
}

struct Reading {
  int frames = 0;            // frames met one after the other from the opening
  std::set<int> damaged;     // of those, the ones whose image object was not returned
  bool wrong = false;        // a frame returned with other contents than written
};

Reading ReadInOrder(CFileRec* rec) {
  Reading r;
  for (int i = 0; i < kImages + 5; ++i) {
    if (i > 0 && FILEREC_API_SeekFileFromCurrentPosition(rec, 1) != 1) break;
    ++r.frames;
    VN_OBJET2* image = FILEREC_API_GetObject(rec, 0);
    if (image == nullptr) {
      r.damaged.insert(i);
    } else if (!IsFrame(rec, i)) {
      r.wrong = true;
    }
    FreeObjet(&image);
  }
  return r;
}

}  // namespace

TEST(SequenceSalvage, DamageCostsOnlyTheObjectOrTheMoveItTouches) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    const char* name;
    std::function<void(const Version&, Bytes*)> damage;
    int frames;
    std::set<int> damaged;
  };
  const Case cases[] = {
      {"object cut by the file's end",
       [](const Version& v, Bytes* b) { b->resize(BlockAt(v, kImages - 1) + v.block + 40 + 1); }, kImages,
       {kImages - 1}},
      {"next past the file's end at 20",
       [](const Version& v, Bytes* b) { PutI64(b, BlockAt(v, 20) + 8, int64_t{1} << 37); }, 21, {}},
      {"next behind its own objects at 20",
       [](const Version& v, Bytes* b) { PutI64(b, BlockAt(v, 20) + 8, static_cast<int64_t>(BlockAt(v, 20) + 8)); },
       21, {}},
      {"oversized object at 20, next kept",
       [](const Version& v, Bytes* b) { PutI32(b, BlockAt(v, 20) + v.sizes, 40 + 5000); }, kImages, {20}},
      {"oversized object at 20, next following it",
       [](const Version& v, Bytes* b) {
         PutI32(b, BlockAt(v, 20) + v.sizes, 40 + 5000);
         PutI64(b, BlockAt(v, 20) + 8, static_cast<int64_t>(BlockAt(v, 20) + v.block + 40 + 5000));
       },
       21, {20}},
      {"object size no object can have at 20", [](const Version& v, Bytes* b) { PutI32(b, BlockAt(v, 20) + v.sizes, 7); },
       kImages, {20}},
  };
  TempRoot root;
  for (const Version& v : kVersions) {
    const Bytes intact = ReadAll(WriteFile(v, root.Path() + "/intact" + v.name + ".seq", kImages));
    ASSERT_EQ(intact.size(), BlockAt(v, kImages)) << v.name;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(v.name) + ": " + c.name);
      Bytes bytes = intact;
      c.damage(v, &bytes);
      const std::string path = root.Path() + "/damaged.seq";
      WriteAll(path, bytes);
      CFileRec* rec = FILEREC_API_Open(path.c_str());
      ASSERT_NE(rec, nullptr);
      const Reading r = ReadInOrder(rec);
      EXPECT_EQ(r.frames, c.frames);
      EXPECT_EQ(r.damaged, c.damaged);
      EXPECT_FALSE(r.wrong);
      // The later part stays reachable by number and by time through the skip links, from the start and from the
      // damaged frame; the frame after a bad "next" is reached from behind.
      const int moves[][2] = {{0, 35}, {0, 49}, {20, 35}, {20, 49}, {49, 21}, {49, 0}};
      for (const auto& move : moves) {
        const int from = move[0], target = move[1];
        const bool withImage = c.damaged.count(target) == 0;
        ASSERT_EQ(FILEREC_API_GotoImage(rec, from), 1) << from;
        EXPECT_EQ(FILEREC_API_GotoImage(rec, target), 1) << from << " -> " << target;
        EXPECT_TRUE(IsFrame(rec, target, withImage)) << from << " -> " << target;
        ASSERT_EQ(FILEREC_API_GotoImage(rec, from), 1) << from;
        const SystemDateTime when = Step(At(10, 0, 0), target);
        EXPECT_EQ(FILEREC_API_GotoImageByTime(rec, &when), 1) << from << " => " << target;
        EXPECT_TRUE(IsFrame(rec, target, withImage)) << from << " => " << target;
      }
      EXPECT_EQ(FILEREC_API_GotoImage(rec, 3), 1);
      EXPECT_TRUE(IsFrame(rec, 3));
      FILEREC_API_Close(rec);
    }
  }
}

TEST(SequenceSalvage, AFileWhoseLastBlockIsCutIsNotAppendedTo) {
  TempRoot root;
  for (const Version& v : kVersions) {
    SCOPED_TRACE(v.name);
    const std::string path = WriteFile(v, root.Path() + "/cut" + v.name + ".seq", 12);
    std::vector<uint8_t> bytes = ReadAll(path);
    bytes.resize(bytes.size() - 2);
    WriteAll(path, bytes);
    // The reader still shows all twelve frames, the last one without its image.
    CFileRec* rec = FILEREC_API_Open(path.c_str());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(FILEREC_API_GotoImage(rec, 11), 1);
    VN_OBJET2* image = FILEREC_API_GetObject(rec, 0);
    EXPECT_EQ(image, nullptr);
    FreeObjet(&image);
    FILEREC_API_Close(rec);
    // An appender would write its block over a hole: it refuses and leaves the file as it was.
    const SystemDateTime t0 = At(10, 0, 0);
    EXPECT_EQ(v.create(path.c_str(), &t0), nullptr);
    EXPECT_EQ(ReadAll(path), bytes);
  }
}

TEST(SequenceSalvage, CountsAndNumbersAtTheInt32Limits) {
  using Bytes = std::vector<uint8_t>;
  TempRoot root;
  const SystemDateTime t0 = At(10, 0, 0);
  for (const Version& v : kVersions) {
    SCOPED_TRACE(v.name);
    const Bytes intact = ReadAll(WriteFile(v, root.Path() + "/limits" + v.name + ".seq", 12));
    const std::string path = root.Path() + "/limits.seq";
    const std::string target = root.Path() + "/copy.seq";

    // A stored image count of INT32_MIN: no last image, summaries and the copy do not trip over it.
    Bytes bytes = intact;
    PutI32(&bytes, 64, INT32_MIN);
    WriteAll(path, bytes);
    SystemDateTime incident{}, first{}, last{};
    int camera = -1, lane = -1, type = -1;
    EXPECT_EQ(FILEREC_API_CheckEx(path.c_str(), &incident, &first, &last, &camera, &lane, &type), 1);
    EXPECT_TRUE(SystemDateTimeEquals(first, t0));
    EXPECT_TRUE(SystemDateTimeEquals(last, t0));
    CFileRec* rec = FILEREC_API_Open(path.c_str());
    ASSERT_NE(rec, nullptr);
    int firstNumber = -5, lastNumber = -5;
    EXPECT_EQ(FILEREC_API_GetFirstAndLastImageNumber(rec, &firstNumber, &lastNumber), 1);
    EXPECT_EQ(firstNumber, 0);
    EXPECT_EQ(lastNumber, -1);
    FILEREC_API_Close(rec);
    const SystemDateTime end = Step(t0, 5);
    EXPECT_EQ(CopySequenceRange(path.c_str(), target.c_str(), &t0, &end), kCopyReachedEnd);
    std::remove(target.c_str());

    // A stored image count of INT32_MAX on a writer: the count stays at the limit.
    WriteAll(path, intact);
    rec = v.create(path.c_str(), &t0);
    ASSERT_NE(rec, nullptr);
    FILEREC_API_SetTotalFileLengthInImages(rec, INT32_MAX);
    EXPECT_TRUE(WriteImages(rec, 12, 2, 2, 2, 1));
    int count = 0;
    FILEREC_API_GetFileLengthInImages(rec, &count);
    EXPECT_EQ(count, std::string(v.name) == "600" ? INT32_MAX : 14);
    FILEREC_API_Close(rec);

    // A first block numbered INT32_MAX: the file is no sound recording, and nothing overflows finding out.
    bytes = intact;
    PutI32(&bytes, BlockAt(v, 0) + v.number, INT32_MAX);
    WriteAll(path, bytes);
    EXPECT_EQ(FILEREC_API_Check(path.c_str()), 1);
    rec = FILEREC_API_Open(path.c_str());
    FILEREC_API_Close(rec);
    EXPECT_EQ(FILEREC_API_CheckEx(path.c_str(), &incident, &first, &last, &camera, &lane, &type), 0);

    // A last block numbered INT32_MAX leaves no number to append with: refused, the file untouched.
    bytes = intact;
    PutI32(&bytes, BlockAt(v, 11) + v.number, INT32_MAX);
    WriteAll(path, bytes);
    EXPECT_EQ(v.create(path.c_str(), &t0), nullptr);
    EXPECT_EQ(ReadAll(path), bytes);
  }
}
