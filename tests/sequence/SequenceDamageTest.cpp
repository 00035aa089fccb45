// Damaged and hostile sequence files give clean failures, or every image the damage does not touch; writers cut
// at any point leave files that open and append; offsets past 4 GiB are read and written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "SequenceTestUtil.h"
#include "TempRoot.h"
#include "sequence/FileRecApi.h"

using namespace seqtest;

namespace {

constexpr size_t kHeader = 369552;
// Size of one whole block: a 512-byte block head, a 40-byte object head and 4 samples, 556 bytes.
constexpr size_t kStride = 512 + 40 + 4;  // 2 x 2 grey images
constexpr int kImages = 12;

// Blocks lie back to back after the header. Block 5 starts at 369552 + 5 * 556 = 372332, and
// BlockAt(kImages) is the length of the undamaged file.
size_t BlockAt(int i) { return kHeader + static_cast<size_t>(i) * kStride; }

// The defaults are the result for a file that does not open, so ProbeFile can return early without
// filling anything in.
struct Probe {
  bool opened = false;
  int reachable = 0;   // images 0.. reached one after the other
  int withImage = 0;   // of those, how many gave an image
  int incidents = 0;
};

// Opens the file and walks it the way a player would; must never crash, overrun or loop.
Probe ProbeFile(const std::string& path) {
  Probe p;
  CFileRec* rec = FILEREC_API_Open(path.c_str());
  if (rec == nullptr) return p;
  p.opened = true;
  int count = 0;
  FILEREC_API_GetFileLengthInImages(rec, &count);
  // The count comes from a file that may be damaged, so the walk is capped at 64 images.
  for (int i = 0; i < std::min(count, 64); ++i) {
    // The walk stops at the first failed move, so reachable is the length of the unbroken run from
    // image 0. An image that cannot be read does not stop it, which is why withImage can be
    // smaller.
    if (FILEREC_API_GotoImage(rec, i) != 1) break;
    ++p.reachable;
    VN_OBJET2* image = FILEREC_API_GetImage(rec);
    if (image != nullptr) ++p.withImage;
    FreeObjet(&image);
    // These reads and the calls after the walk are made for their effect on a damaged file; what
    // they return is not counted.
    for (int kind : {0, 1, 4, 29}) {
      VN_OBJET2* object = FILEREC_API_GetObject(rec, kind);
      FreeObjet(&object);
    }
    VN_OBJET2* last = FILEREC_API_GetLastObject(rec, 4);
    FreeObjet(&last);
  }
  int reports = 0;
  // The count is used as the API reports it and then drives the loop below, so a wild number in
  // the file has to be bounded by the API.
  FILEREC_API_FileGetNbrIncidents(rec, &p.incidents, &reports);
  for (int i = 0; i < p.incidents; ++i) {
    char text[kFileRecIncidentTextSize];
    SystemDateTime begin{}, event{}, end{};
    int camera, lane, type, open, row, column, h, w;
    FILEREC_API_FileGetIncidents(rec, i, &camera, &lane, &type, &open, &begin, &event, &end, &row, &column, &h, &w,
                                 text);
  }
  SystemDateTime t = At(10, 0, 1);
  // The search by date-time starts from wherever the walk stopped, which may be next to a broken
  // link.
  FILEREC_API_GotoImageByTime(rec, &t);
  char name[kFileRecCameraNameSize];
  FILEREC_API_GetCameraName(rec, name);
  FILEREC_API_Close(rec);
  return p;
}

class DamagedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = root_.Path() + "/base.seq";
    const SystemDateTime t0 = At(10, 0, 0);
    CFileRec* rec = FILEREC_API_Create(base_.c_str(), &t0);
    ASSERT_NE(rec, nullptr);
    ASSERT_TRUE(WriteImages(rec, 0, kImages, 2, 2, 1));
    ASSERT_EQ(FILEREC_API_AddIncidentToHeader(rec, 1, 0, 1, &t0, &t0, 1, 1), 1);
    ASSERT_EQ(FILEREC_API_Close(rec), 1);
    bytes_ = ReadAll(base_);
    // Guards the layout constants: the damages are placed by computed offsets and would hit other
    // fields if a block had a different size.
    ASSERT_EQ(bytes_.size(), BlockAt(kImages));
  }

  // Each call overwrites the same file, so the cases do not build on each other.
  Probe ProbeBytes(const std::vector<uint8_t>& bytes) {
    const std::string path = root_.Path() + "/damaged.seq";
    WriteAll(path, bytes);
    return ProbeFile(path);
  }

  TempRoot root_;
  std::string base_;
  std::vector<uint8_t> bytes_;
};

}  // namespace

TEST_F(DamagedFiles, EachDamageGivesAFailureOrTheImagesItDoesNotTouch) {
  using Bytes = std::vector<uint8_t>;
  // A case tells apart three outcomes: the file is refused, the walk ends early, or the walk goes
  // on and single images are lost.
  struct Case {
    const char* name;
    std::function<void(Bytes*)> damage;
    bool opens;
    int reachable;
    int withImage;
  };
  // Offsets used within a block: 0 its own position, 8 the link to the next block, 160 the link to
  // the previous one, 312 its number, 384 the table of 4-byte object sizes and 512 the first
  // object. Damage to a block's own fields stops the walk before it, so number 9 in block 6 leaves
  // 0 to 5, six images. A bad next link still lets its own block be reached, so breaking it in
  // block 3 leaves 0 to 3, four images.
  const Case cases[] = {
      {"intact", [](Bytes*) {}, true, kImages, kImages},
      {"bad magic", [](Bytes* b) { PutI32(b, 0, 12345); }, false, 0, 0},
      {"state 0", [](Bytes* b) { (*b)[84] = 0; }, false, 0, 0},
      {"header cut", [](Bytes* b) { b->resize(kHeader - 1); }, false, 0, 0},
      {"incident count 2000", [](Bytes* b) { PutI32(b, 328, 2000); }, true, kImages, kImages},
      {"incident count -1", [](Bytes* b) { PutI32(b, 328, -1); }, true, kImages, kImages},
      // A size no object can have costs that image only; a size above the limit refuses the block.
      {"first block size -1", [](Bytes* b) { PutI32(b, BlockAt(0) + 384, -1); }, true, kImages, kImages - 1},
      {"first block size 1", [](Bytes* b) { PutI32(b, BlockAt(0) + 384, 1); }, true, kImages, kImages - 1},
      {"first block size 39", [](Bytes* b) { PutI32(b, BlockAt(0) + 384 + 8, 39); }, true, kImages, kImages},
      {"first block size 10000001", [](Bytes* b) { PutI32(b, BlockAt(0) + 384 + 40, 10000001); }, false, 0, 0},
      {"size -1 in block 5", [](Bytes* b) { PutI32(b, BlockAt(5) + 384, -1); }, true, kImages, kImages - 1},
      {"size past the next block", [](Bytes* b) { PutI32(b, BlockAt(5) + 384 + 4, 1000); }, true, kImages, kImages},
      {"data length not size - 40", [](Bytes* b) { PutI32(b, BlockAt(3) + 512 + 4, 3); }, true, kImages,
       kImages - 1},
      {"geometry larger than the data", [](Bytes* b) { PutI32(b, BlockAt(4) + 512 + 8, 1000); }, true, kImages,
       kImages - 1},
      // A bad link fails the move that follows it.
      {"link outside the file", [](Bytes* b) { PutI64(b, BlockAt(3) + 8, 1LL << 37); }, true, 4, 4},
      {"offset above 2^38", [](Bytes* b) { PutI64(b, BlockAt(2) + 168, (1LL << 38) + 1); }, true, 2, 2},
      {"two blocks linked to each other", [](Bytes* b) { PutI64(b, BlockAt(2) + 8, static_cast<int64_t>(BlockAt(1))); },
       true, 3, 3},
      {"a previous link pointing ahead", [](Bytes* b) { PutI64(b, BlockAt(5) + 160, static_cast<int64_t>(BlockAt(6))); },
       true, kImages, kImages},
      {"a gap in the numbers", [](Bytes* b) { PutI32(b, BlockAt(6) + 312, 9); }, true, 6, 6},
      {"a block naming another offset", [](Bytes* b) { PutI64(b, BlockAt(7), static_cast<int64_t>(BlockAt(8))); },
       true, 7, 7},
  };
  for (const Case& c : cases) {
    // Each damage is applied to a new copy, so bytes_ stays intact for the cases that follow.
    Bytes bytes = bytes_;
    c.damage(&bytes);
    const Probe p = ProbeBytes(bytes);
    EXPECT_EQ(p.opened, c.opens) << c.name;
    EXPECT_EQ(p.reachable, c.reachable) << c.name;
    EXPECT_EQ(p.withImage, c.withImage) << c.name;
    // The table holds at most 1024 entries, so the stored counts 2000 and -1 must both come back
    // within 0 to 1024.
    EXPECT_LE(p.incidents, 1024) << c.name;
    EXPECT_GE(p.incidents, 0) << c.name;
  }
}

TEST_F(DamagedFiles, CutsAtBlockBoundariesAndAnywhereKeepEveryBlockBeforeTheCut) {
  for (int k = 0; k <= kImages; ++k) {
    std::vector<uint8_t> bytes(bytes_.begin(), bytes_.begin() + static_cast<long>(BlockAt(k)));
    const Probe p = ProbeBytes(bytes);
    // With k = 0 only the header is left, and a sequence without a single block does not open.
    EXPECT_EQ(p.opened, k > 0) << k;
    EXPECT_EQ(p.reachable, k) << k;
  }
  // The fixed seed makes a failing cut come back on the next run.
  std::mt19937 random(7);
  for (int i = 0; i < 40; ++i) {
    // The range leaves out 0 and the full length, so the file is never empty and at least one byte
    // is missing.
    const size_t cut = std::uniform_int_distribution<size_t>(1, bytes_.size() - 1)(random);
    std::vector<uint8_t> bytes(bytes_.begin(), bytes_.begin() + static_cast<long>(cut));
    const Probe p = ProbeBytes(bytes);
    // A block whose header is whole is reached; only its objects past the cut are lost.
    const int headers = cut < kHeader + 512 ? 0 : static_cast<int>((cut - kHeader - 512) / kStride) + 1;
    // For a cut 1100 bytes after the header, the head of block 1 ends at 556 + 512 = 1068 and is
    // whole, so headers is (1100 - 512) / 556 + 1 = 2. Its samples end at 1112, past the cut, so
    // images is 1100 / 556 = 1.
    const int images = cut < kHeader ? 0 : static_cast<int>((cut - kHeader) / kStride);
    EXPECT_EQ(p.reachable, headers) << cut;
    EXPECT_EQ(p.withImage, images) << cut;
  }
}

// Nothing is expected of the content, since a random byte may hit any field or even repeat the old
// value. The test is that ProbeFile comes back; 64 is the cap of its own walk.
TEST_F(DamagedFiles, RandomByteDamageNeverCrashes) {
  std::mt19937 random(11);
  for (int i = 0; i < 150; ++i) {
    std::vector<uint8_t> bytes = bytes_;
    for (int j = 0; j < 8; ++j) {
      // Most flips land in the positions, the incident table head and the blocks, where they matter.
      const size_t at = j % 2 == 0 ? std::uniform_int_distribution<size_t>(0, 400)(random)
                                   : std::uniform_int_distribution<size_t>(kHeader, bytes.size() - 1)(random);
      bytes[at] = static_cast<uint8_t>(random());
    }
    const Probe p = ProbeBytes(bytes);
    EXPECT_LE(p.reachable, 64);
  }
}

// The file is read back while its writer is still open, which gives the bytes a stopped writer
// would leave. The copies are then opened under another name, apart from the live writer.
TEST(SequenceRecovery, AWriterCutAfterAFlushLeavesAFileThatOpensAndAppends) {
  TempRoot root;
  const std::string path = root.Path() + "/live.seq";
  const SystemDateTime t0 = At(10, 0, 0);
  CFileRec* rec = FILEREC_API_Create(path.c_str(), &t0);
  ASSERT_NE(rec, nullptr);
  // Never flushed: the header on disk is the new-file header in state 0.
  ASSERT_TRUE(WriteImages(rec, 0, 3, 2, 2, 1));
  std::vector<uint8_t> unflushed = ReadAll(path);
  ASSERT_TRUE(WriteImages(rec, 3, 18, 2, 2, 1));
  // The flush comes when images 0 to 20 are written, so the header on disk accounts for 21. The
  // five images after it are not covered by that header.
  ASSERT_EQ(FILEREC_API_FlushInfo(rec), 1);
  ASSERT_TRUE(WriteImages(rec, 21, 5, 2, 2, 1));
  // The writer dies here: whatever reached the file is all there is.
  const std::vector<uint8_t> cut = ReadAll(path);
  // Closing completes the original file, so it must come after the cut bytes were read.
  ASSERT_EQ(FILEREC_API_Close(rec), 1);

  const std::string copy = root.Path() + "/cut.seq";
  WriteAll(copy, unflushed);
  EXPECT_EQ(FILEREC_API_Open(copy.c_str()), nullptr);  // state 0
  rec = FILEREC_API_Create(copy.c_str(), &t0);         // an appender starts it again
  ASSERT_NE(rec, nullptr);
  ASSERT_TRUE(WriteImages(rec, 0, 2, 2, 2, 1));
  ASSERT_EQ(FILEREC_API_Close(rec), 1);
  // Starting again drops the three images that were never flushed: the file holds the two new ones
  // and not five.
  EXPECT_EQ(ProbeFile(copy).reachable, 2);

  WriteAll(copy, cut);
  Probe p = ProbeFile(copy);
  EXPECT_TRUE(p.opened);
  // The walk ends at the flushed count, 21, whatever part of the later five images reached the
  // file.
  EXPECT_EQ(p.reachable, 21);
  rec = FILEREC_API_Create(copy.c_str(), &t0);
  ASSERT_NE(rec, nullptr);
  // The appender goes on at number 21, right after the last flushed image. That all 25 then give
  // an image shows that remains of the lost five do not get in the way.
  ASSERT_TRUE(WriteImages(rec, 21, 4, 2, 2, 1));
  ASSERT_EQ(FILEREC_API_Close(rec), 1);
  p = ProbeFile(copy);
  EXPECT_EQ(p.reachable, 25);
  EXPECT_EQ(p.withImage, 25);
}

// Checks that block positions stay 64-bit on the way through writing, linking and reading: one cut
// to 32 bits would land near the start of the file.
TEST(SequenceLargeFile, BlocksPast4GiBAreReadAppendedAndReadAgain) {
  TempRoot root;
  const std::string path = root.Path() + "/large.seq";
  const SystemDateTime t0 = At(10, 0, 0);
  CFileRec* rec = FILEREC_API_Create(path.c_str(), &t0);
  ASSERT_NE(rec, nullptr);
  ASSERT_TRUE(WriteImages(rec, 0, 1, 2, 2, 1));
  // The writer must be closed before the file is edited by hand, or its own header write could
  // replace the edit.
  ASSERT_EQ(FILEREC_API_Close(rec), 1);
  // Craft a file whose second block lies past 4 GiB: the first block and the header point there.
  const int64_t far = (int64_t{5} << 30) + 12345;
  {
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> b(8);
    PutI64(&b, 0, far);
    ASSERT_EQ(std::fseek(f, 152, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(b.data(), 1, 8, f), 8u);
    // Field 8 of the first block is its link to the next one. It has to agree with the header,
    // since the append goes by the header and the walk by the link.
    ASSERT_EQ(std::fseek(f, static_cast<long>(kHeader + 8), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(b.data(), 1, 8, f), 8u);
    std::fclose(f);
  }
  // The gap stays a hole: only the blocks themselves take room on disk.
  ASSERT_EQ(truncate(path.c_str(), far), 0);
  // The file now ends exactly at the far offset, where the header says the next block belongs.
  rec = FILEREC_API_Create(path.c_str(), &t0);
  ASSERT_NE(rec, nullptr);
  ASSERT_TRUE(WriteImages(rec, 1, 3, 2, 2, 1));
  ASSERT_EQ(FILEREC_API_Close(rec), 1);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // Three blocks of 556 bytes after the far offset: the first was written at that offset itself
  // and not behind the old first block.
  EXPECT_EQ(status.st_size, far + 3 * static_cast<int64_t>(kStride));
  Probe p = ProbeFile(path);
  EXPECT_EQ(p.reachable, 4);
  EXPECT_EQ(p.withImage, 4);

  rec = FILEREC_API_Create(path.c_str(), &t0);
  ASSERT_NE(rec, nullptr);
  ASSERT_TRUE(WriteImages(rec, 4, 12, 2, 2, 1));
  ASSERT_EQ(FILEREC_API_Close(rec), 1);
  p = ProbeFile(path);
  // Opening the file once more for append must find the end among the far blocks: 4 + 12 = 16.
  EXPECT_EQ(p.reachable, 16);
  rec = FILEREC_API_Open(path.c_str());
  // Goes to the last image and back to the first, so the gap is crossed in both directions. Frame
  // 100 confirms that the move ended on image 0.
  ASSERT_EQ(FILEREC_API_GotoImage(rec, 15), 1);
  ASSERT_EQ(FILEREC_API_GotoImage(rec, 0), 1);
  int frame = 0;
  FILEREC_API_GetCurrentCompteurTrame(rec, &frame);
  EXPECT_EQ(frame, 100);
  FILEREC_API_Close(rec);
}
