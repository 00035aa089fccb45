// Time-range copy between sequence files, and the incident bitmap export.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "SequenceTestUtil.h"
#include "TempRoot.h"
#include "foundation/CSystemDebug.h"
#include "foundation/Registry.h"
#include "sequence/CopySequenceRange.h"
#include "sequence/ExportIncidentBitmaps.h"
#include "sequence/FileRecApi.h"

using namespace seqtest;

namespace {

// A path counts as present when stat succeeds, so this serves for folders as well as files.
bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

struct Entry {
  int lane;
  int type;
  int open;
  SystemDateTime begin;
  SystemDateTime event;
  SystemDateTime end;
};

// Reads the whole incident table in file order, which lets the tests check entries by index. The
// camera, row and column are fetched because the call needs somewhere to put them, and are then
// dropped.
std::vector<Entry> Incidents(CFileRec* rec) {
  std::vector<Entry> entries;
  int count = 0, reports = 0;
  FILEREC_API_FileGetNbrIncidents(rec, &count, &reports);
  for (int i = 0; i < count; ++i) {
    Entry e{};
    int camera = 0, row = 0, column = 0;
    FILEREC_API_FileGetIncidents(rec, i, &camera, &e.lane, &e.type, &e.open, &e.begin, &e.event, &e.end, &row,
                                 &column);
    entries.push_back(e);
  }
  return entries;
}

class SequenceCopy : public ::testing::Test {
 protected:
  // 50 images 200 ms apart from t0 (10:00:00.000 to 10:00:09.800) and five incidents around images 10 to 20.
  void SetUp() override {
    source_ = root_.Path() + "/source.seq";
    CFileRec* rec = FILEREC_API_Create(source_.c_str(), &t0_);
    ASSERT_NE(rec, nullptr);
    ASSERT_TRUE(WriteImages(rec, 0, 50, 2, 2, 1, t0_));
    // With 200 ms a step these are 10:00:03, 10:00:08, 10:00:01 and 10:00:02.4. The span copied in
    // the first test runs from 10:00:02 to 10:00:04, so the incidents lie inside it, after it, or
    // start before it and end within it.
    const SystemDateTime in = Step(t0_, 15), out = Step(t0_, 40), before = Step(t0_, 5), inEnd = Step(t0_, 12);
    FILEREC_API_AddIncidentToHeader(rec, 1, 0, 1, &in, &in, 10, 10);      // inside, still open
    FILEREC_API_AddIncidentToHeader(rec, 2, 12, 1, &in, &in, 10, 10);     // type 12: never copied
    FILEREC_API_AddIncidentToHeader(rec, 3, 3, 1, &out, &out, 10, 10);    // outside
    FILEREC_API_AddIncidentToHeader(rec, 4, 3, 1, &before, &before, 10, 10);
    FILEREC_API_AddIncidentToHeader(rec, 4, 3, 0, &before, &inEnd, 10, 10);  // ends inside the span
    FILEREC_API_SetFileInfo(rec, 6, 1, "gate");
    // The source is closed before any test runs, so the copy reads a finished file. The target is
    // only named here and does not exist yet.
    ASSERT_EQ(FILEREC_API_Close(rec), 1);
    target_ = root_.Path() + "/target.seq";
  }

  TempRoot root_;
  SystemDateTime t0_ = At(10, 0, 0);
  std::string source_;
  std::string target_;
};

}  // namespace

// Both ends of the span fall exactly on images, 10 and 20, and both are copied: 20 - 10 + 1 = 11.
TEST_F(SequenceCopy, CopiesTheSpanWithItsIncidents) {
  const SystemDateTime start = Step(t0_, 10), end = Step(t0_, 20);
  ASSERT_EQ(CopySequenceRange(source_.c_str(), target_.c_str(), &start, &end), kCopyReachedEnd);
  CFileRec* rec = FILEREC_API_Open(target_.c_str());
  ASSERT_NE(rec, nullptr);
  int count = 0;
  FILEREC_API_GetFileLengthInImages(rec, &count);
  EXPECT_EQ(count, 11);  // the image at the end date-time is included
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(FILEREC_API_GotoImage(rec, i), 1);
    int frame = 0;
    FILEREC_API_GetCurrentCompteurTrame(rec, &frame);
    // WriteImages numbers its frames from 100, so image i of the target must carry the number of
    // source image 10 + i. The copy keeps the source's frame numbers, while the image index starts
    // again at 0.
    EXPECT_EQ(frame, 110 + i);
  }
  char name[kFileRecCameraNameSize];
  FILEREC_API_GetCameraName(rec, name);
  EXPECT_STREQ(name, "gate");
  const std::vector<Entry> entries = Incidents(rec);
  ASSERT_EQ(entries.size(), 3u);
  // This entry is added by the copy itself and closes at the end of the span. It is not the
  // source's type 12 incident, which was on lane 2 and is left out.
  EXPECT_EQ(entries[0].lane, 100);
  EXPECT_EQ(entries[0].type, 12);
  EXPECT_EQ(entries[0].open, 0);
  EXPECT_TRUE(SystemDateTimeEquals(entries[0].end, end));
  EXPECT_EQ(entries[1].lane, 1);
  EXPECT_EQ(entries[1].open, 1);
  // Lane 4 began at 10:00:01, before the span, and is kept because it ended inside it. Its begin
  // and its end were added by two calls, yet the target holds a single, closed entry.
  EXPECT_EQ(entries[2].lane, 4);
  EXPECT_EQ(entries[2].open, 0);
  EXPECT_TRUE(SystemDateTimeEquals(entries[2].end, Step(t0_, 12)));
  FILEREC_API_Close(rec);
  // Nothing but the target is left in the folder.
  EXPECT_FALSE(Exists(target_ + ".tmp"));
}

// Goes through the edges of the span and of the target on one pair of files. The order matters:
// the second copy needs the target left by the first, and its count builds on it.
TEST_F(SequenceCopy, StartBetweenImagesEndAfterTheSourceAndRefusals) {
  SystemDateTime start{};
  Step(t0_, 10).AddMilliseconds(50, &start);
  // Step 400 is 80 s after the first image, far beyond the last one at 9.8 s.
  const SystemDateTime end = Step(t0_, 400);
  // The source ends before the end date-time: 0, and the images copied so far are kept.
  ASSERT_EQ(CopySequenceRange(source_.c_str(), target_.c_str(), &start, &end), 0);
  CFileRec* rec = FILEREC_API_Open(target_.c_str());
  ASSERT_NE(rec, nullptr);
  int frame = 0;
  FILEREC_API_GetCurrentCompteurTrame(rec, &frame);
  // The start, 10:00:02.050, lies between images 10 and 11, so copying begins at the first image
  // not before it. The number is read without a move because a file opens on its first image.
  EXPECT_EQ(frame, 111);
  int count = 0;
  FILEREC_API_GetFileLengthInImages(rec, &count);
  // Images 11 to 49 make 39.
  EXPECT_EQ(count, 39);
  FILEREC_API_Close(rec);

  // An existing version-600 target is continued.
  const SystemDateTime s2 = Step(t0_, 0), e2 = Step(t0_, 1);
  ASSERT_EQ(CopySequenceRange(source_.c_str(), target_.c_str(), &s2, &e2), kCopyReachedEnd);
  rec = FILEREC_API_Open(target_.c_str());
  FILEREC_API_GetFileLengthInImages(rec, &count);
  // Images 0 and 1 are added to the 39 already there, although they are older than those. An
  // append does not ask for rising date-times.
  EXPECT_EQ(count, 41);
  FILEREC_API_Close(rec);

  // A start before the first image creates nothing; the source itself and a foreign target are refused.
  SystemDateTime early{};
  t0_.SubtractSeconds(1, &early);
  const std::string other = root_.Path() + "/other.seq";
  EXPECT_EQ(CopySequenceRange(source_.c_str(), other.c_str(), &early, &end), kCopyFailed);
  // The refusal comes before the target is created, so no empty file is left behind.
  EXPECT_FALSE(Exists(other));
  const std::vector<uint8_t> before = ReadAll(source_);
  EXPECT_EQ(CopySequenceRange(source_.c_str(), source_.c_str(), &s2, &e2), kCopyFailed);
  // The path differs as text but leads to the same file, so comparing the two names would not be
  // enough to refuse it.
  const std::string alias = root_.Path() + "/./source.seq";
  EXPECT_EQ(CopySequenceRange(source_.c_str(), alias.c_str(), &s2, &e2), kCopyFailed);
  // The source is compared byte for byte, as a refusal that came after the file had been opened
  // for writing could already have changed it.
  EXPECT_EQ(ReadAll(source_), before);
  const std::string foreign = root_.Path() + "/foreign.txt";
  WriteAll(foreign, std::vector<uint8_t>(50, 'z'));
  EXPECT_EQ(CopySequenceRange(source_.c_str(), foreign.c_str(), &s2, &e2), kCopyFailed);
  EXPECT_EQ(ReadAll(foreign).size(), 50u);
  EXPECT_EQ(CopySequenceRange(nullptr, other.c_str(), &s2, &e2), kCopyFailed);
}

// The new target gets type 600 whatever the type of its source. The start equals the date-time of
// the first image, which is accepted, unlike a start before it.
TEST_F(SequenceCopy, AVersion500SourceIsCopiedToVersion600) {
  const std::string old = root_.Path() + "/old.seq";
  CFileRec* rec = FILEREC_API_Create_500(old.c_str(), &t0_);
  ASSERT_TRUE(WriteImages(rec, 0, 10, 2, 2, 1, t0_));
  FILEREC_API_Close(rec);
  const SystemDateTime start = t0_, end = Step(t0_, 4);
  ASSERT_EQ(CopySequenceRange(old.c_str(), target_.c_str(), &start, &end), kCopyReachedEnd);
  rec = FILEREC_API_Open(target_.c_str());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->TypeCode(), kFileRecType600);
  int count = 0;
  FILEREC_API_GetFileLengthInImages(rec, &count);
  EXPECT_EQ(count, 5);
  FILEREC_API_Close(rec);
}

// Folder and file names are built from the incident's begin date-time, the camera, the lane and
// the type. The camera is the 6 that SetUp stored in the file information.
TEST_F(SequenceCopy, BitmapExportWritesThreeFilesPerIncidentOnlyInDebugMode) {
  const std::string work = root_.Path() + "/work";
  ASSERT_EQ(mkdir(root_("/usr").c_str(), 0755), 0);  // the settings store lives there
  // The export takes its work folder from this setting, so it must be stored before the first
  // call.
  ASSERT_TRUE(RegistrySetString("Software\\VANTREL\\SYSTEM", "Folders", "pathWorkDir", work.c_str()));
  CFileRec* rec = FILEREC_API_Open(source_.c_str());
  ASSERT_NE(rec, nullptr);
  ExportIncidentBitmaps(rec);
  // With debug mode off, not even the parent folder is made.
  EXPECT_FALSE(Exists(work + "/BmpAlarmes"));

  ASSERT_TRUE(CSystemDebug().SetSystemDebug(true));
  ExportIncidentBitmaps(rec);
  // Incident 3 (lane 4, type 3, camera 6) began 1 s after the first image: no before-image.
  const std::string name = "2024_03_01_10_00_01_C6_L4_ARRET_CONGESTION";
  const std::string folder = work + "/BmpAlarmes/" + name;
  EXPECT_FALSE(Exists(folder + "/" + name + "_TimeEvtM5.bmp"));
  EXPECT_TRUE(Exists(folder + "/" + name + "_TimeEvtP5.bmp"));
  EXPECT_TRUE(Exists(folder + "/" + name + "_TimeInc.bmp"));
  const std::string inside = "2024_03_01_10_00_03_C6_L1_ARRET_FLUIDE";
  EXPECT_TRUE(Exists(work + "/BmpAlarmes/" + inside + "/" + inside + "_TimeEvtP5.bmp"));
  // Types outside the table are named by their number.
  SystemDateTime t = Step(t0_, 20);
  FILEREC_API_Close(rec);
  // Create on an existing sequence continues it and keeps its content, here without a date-time.
  // The file is closed before and after, so the export reads the new incident from disk.
  rec = FILEREC_API_Create(source_.c_str(), nullptr);
  ASSERT_EQ(FILEREC_API_AddIncidentToHeader(rec, 5, 77, 1, &t, &t, 1, 1), 1);
  FILEREC_API_Close(rec);
  rec = FILEREC_API_Open(source_.c_str());
  // The second export runs over the folders left by the first and still writes the new incident's
  // files.
  ExportIncidentBitmaps(rec);
  const std::string numbered = "2024_03_01_10_00_04_C6_L5_77";
  EXPECT_TRUE(Exists(work + "/BmpAlarmes/" + numbered + "/" + numbered + "_TimeInc.bmp"));
  FILEREC_API_Close(rec);

  // The current image with incident markers, in a folder joined with '/'.
  rec = FILEREC_API_Open(source_.c_str());
  // The folder is passed without a closing '/', so the call has to add the separator itself.
  EXPECT_EQ(FILEREC_API_WriteImageBmp(rec, root_.Path().c_str(), "current.bmp"), 1);
  EXPECT_TRUE(Exists(root_.Path() + "/current.bmp"));
  FILEREC_API_Close(rec);
}
