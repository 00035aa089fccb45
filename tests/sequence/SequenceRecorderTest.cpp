// Recorder behaviour over files: navigation cost, moves by time, incidents, relay states, compression,
// dispatch by version, appending, and the C API's locking.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "SequenceTestUtil.h"
#include "TempRoot.h"
#include "sequence/CFileRecFile.h"
#include "sequence/FileRecApi.h"
#include "sequence/ICMemRec.h"
#include "sequence/SequenceFileEngine.h"
#include "sequence/SequenceLayout.h"

using namespace seqtest;

namespace {

// Gives each test its own temporary root. Googletest builds a new fixture object for each test, so
// file names have to differ only within one test.
class RecorderFile : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return root_.Path() + "/" + name; }

  // A closed version-600 file of n small images.
  std::string Written(const char* name, int n) {
    const std::string path = Path(name);
    const SystemDateTime t0 = At(10, 0, 0);
    CFileRec* rec = FILEREC_API_Create(path.c_str(), &t0);
    // EXPECT_ and not ASSERT_, because the ASSERT_ macros need a function that returns void and
    // this one returns the path.
    EXPECT_NE(rec, nullptr);
    EXPECT_TRUE(WriteImages(rec, 0, n, 1, 1, 1));
    EXPECT_EQ(FILEREC_API_Close(rec), 1);
    return path;
  }

  TempRoot root_;
};

// Starts from -1 so that a call that leaves the number unset cannot pass for image 0.
int CurrentNumber(CFileRec* rec) {
  int n = -1;
  FILEREC_API_GetCurrentImage(rec, &n);
  return n;
}

}  // namespace

TEST_F(RecorderFile, GotoImageFollowsSkipLinksWithAHandfulOfReadsPerMove) {
  // Enough images for an image 10000, so the longest skip distance comes into play as well.
  const std::string path = Written("nav.seq", 12345);
  CFileRec* rec = FILEREC_API_Open(path.c_str());
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->TypeCode(), kFileRecType600);
  // The cast is not checked at run time; the type code asserted just before is what makes it
  // valid.
  SequenceFileEngine* engine = static_cast<CFileRecFile*>(rec)->Engine();
  int64_t total = 0;
  // Each move starts where the one before it ended, so the order decides the work: short steps
  // first, then long jumps, and at the end from 12344 back to 5. As a measure, links of 1000, 100,
  // 10 and 1 lead from image 0 to 1234 in 1 + 2 + 3 + 4 = 10 steps.
  for (int target : {0, 9, 10, 11, 99, 100, 101, 1234, 10000, 12344, 5}) {
    const int64_t before = engine->BlockReads();
    ASSERT_EQ(FILEREC_API_GotoImage(rec, target), 1) << target;
    // Taken before the frame and image are fetched, so that the count covers the move alone.
    const int64_t reads = engine->BlockReads() - before;
    EXPECT_LE(reads, 60) << "move to " << target;  // at most ten steps per decimal level
    total += reads;
    EXPECT_EQ(CurrentNumber(rec), target);
    int frame = 0;
    ASSERT_EQ(FILEREC_API_GetCurrentCompteurTrame(rec, &frame), 1);
    EXPECT_EQ(frame, 100 + target);
    VN_OBJET2* image = FILEREC_API_GetImage(rec);
    ASSERT_NE(image, nullptr);
    // The data byte is the image number modulo 256: 1234 gives 210 and 12344 gives 56.
    EXPECT_EQ(ObjetData(image)[0], static_cast<unsigned char>(target));
    FreeObjet(&image);
  }
  // Eleven moves at the single limit of 60 could add up to 660, so this asks for an average below
  // 28 reads.
  EXPECT_LT(total, 300);  // a linear walk would read tens of thousands of blocks
  // Beyond the last image the walk stops on the last block it could read.
  EXPECT_EQ(FILEREC_API_GotoImage(rec, 20000), 0);
  EXPECT_EQ(CurrentNumber(rec), 12344);
  EXPECT_EQ(FILEREC_API_Close(rec), 1);
}

TEST_F(RecorderFile, GotoImageByTimeExactBetweenBeforeAndAfter) {
  const std::string path = Written("time.seq", 250);
  CFileRec* rec = FILEREC_API_Open(path.c_str());
  ASSERT_NE(rec, nullptr);
  const SystemDateTime t0 = At(10, 0, 0);
  struct Case {
    SystemDateTime time;
    int result;
    int image;
  };
  SystemDateTime between{};
  // Images are 200 ms apart: image 137 lies at 27.4 s, this time at 27.45 s. A time between two
  // images leads to the later one, here 138 at 27.6 s.
  Step(t0, 137).AddMilliseconds(50, &between);
  SystemDateTime before{};
  t0.SubtractSeconds(1, &before);
  // The order matters, as the recorder keeps its position between cases: image 3 is asked for
  // after image 249, so that search has to run backwards. A time outside the recorded span gives
  // 0.
  const Case cases[] = {
      {Step(t0, 37), 1, 37}, {between, 1, 138}, {Step(t0, 249), 1, 249}, {Step(t0, 3), 1, 3},
      {before, 0, 0},        {Step(t0, 400), 0, 249},
  };
  for (const Case& c : cases) {
    SystemDateTime t = c.time;
    EXPECT_EQ(FILEREC_API_GotoImageByTime(rec, &t), c.result) << c.image;
    if (c.result == 1) {
      EXPECT_EQ(CurrentNumber(rec), c.image);
    }
  }
  // A relative move below 0 is taken as 0.
  ASSERT_EQ(FILEREC_API_GotoImage(rec, 3), 1);
  EXPECT_EQ(FILEREC_API_SeekFileFromCurrentPosition(rec, -5), 1);
  EXPECT_EQ(CurrentNumber(rec), 0);
  int seconds = -1;
  ASSERT_EQ(FILEREC_API_GetFileLengthInSeconds(rec, &seconds), 1);
  // The last image lies 249 * 200 ms = 49.8 s after the first, and the length is cut to whole
  // seconds, not rounded.
  EXPECT_EQ(seconds, 49);
  FILEREC_API_Close(rec);
}

TEST_F(RecorderFile, IncidentTableRules) {
  const SystemDateTime t0 = At(10, 0, 0);
  CFileRec* rec = FILEREC_API_Create(Path("inc.seq").c_str(), &t0);
  ASSERT_NE(rec, nullptr);
  // Either pointer may be null when only one of the two numbers is wanted. The first is the number
  // of stored entries, the second the number of reports, which can grow without a new entry.
  auto counts = [&](int* count, int* reports) { return FILEREC_API_FileGetNbrIncidents(rec, count, reports); };
  int count = 0;
  int reports = 0;
  const SystemDateTime b1 = At(10, 0, 1), e1 = At(10, 0, 2);
  // An identical start report changes nothing.
  ASSERT_EQ(FILEREC_API_AddIncidentToHeader(rec, 1, 0, 1, &b1, &e1, 5, 6), 1);
  // Not even the report counter moves for the repeated report.
  ASSERT_EQ(FILEREC_API_AddIncidentToHeader(rec, 1, 0, 1, &b1, &e1, 5, 6), 1);
  counts(&count, &reports);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(reports, 1);
  // A slow-down (type 2) whose event lies 60 s or more before the file start is only counted.
  const SystemDateTime old60 = At(9, 59, 0), old59 = At(9, 59, 1);
  // 9:59:00 is exactly 60 s before the start, so the limit itself is already too old. 9:59:01 is
  // 59 s before it and becomes entry 1.
  ASSERT_EQ(FILEREC_API_AddIncidentToHeader(rec, 1, 2, 1, &old60, &old60, 0, 0), 1);
  counts(&count, &reports);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(reports, 2);
  ASSERT_EQ(FILEREC_API_AddIncidentToHeader(rec, 1, 2, 1, &old59, &old59, 0, 0), 1);
  counts(&count, &reports);
  EXPECT_EQ(count, 2);
  // One end report closes every open entry of that type and lane.
  const SystemDateTime b2 = At(10, 0, 3), end = At(10, 0, 9);
  ASSERT_EQ(FILEREC_API_AddIncidentToHeader(rec, 1, 0, 1, &b2, &b2, 0, 0), 1);
  // The end report is matched by type and lane, not by begin time: it carries b2, yet it also
  // closes entry 0, which began at b1.
  ASSERT_EQ(FILEREC_API_AddIncidentToHeader(rec, 1, 0, 0, &b2, &end, 0, 0), 1);
  // Entry 1 is left out because it is the slow-down of type 2, which this end report does not
  // concern.
  for (int index : {0, 2}) {
    int open = -1;
    SystemDateTime e{};
    ASSERT_EQ(FILEREC_API_FileGetIncidents(rec, index, nullptr, nullptr, nullptr, &open, nullptr, nullptr, &e,
                                           nullptr, nullptr),
              1);
    EXPECT_EQ(open, 0);
    EXPECT_TRUE(SystemDateTimeEquals(e, end));
  }
  // A repeated end, and an end without an open entry, change no entry and succeed.
  const SystemDateTime later = At(10, 0, 20);
  EXPECT_EQ(FILEREC_API_AddIncidentToHeader(rec, 1, 0, 0, &b2, &end, 0, 0), 1);
  EXPECT_EQ(FILEREC_API_AddIncidentToHeader(rec, 9, 0, 0, &b2, &later, 0, 0), 1);
  SystemDateTime e{};
  FILEREC_API_FileGetIncidents(rec, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &e, nullptr, nullptr);
  EXPECT_TRUE(SystemDateTimeEquals(e, end));
  // Index bounds and the count's range.
  counts(&count, &reports);
  // Valid indexes run from 0 to count - 1, so the count itself is the first one refused.
  EXPECT_EQ(FILEREC_API_FileGetIncidents(rec, count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr),
            0);
  EXPECT_EQ(FILEREC_API_FileGetIncidents(rec, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr),
            0);
  // The table holds 1024 entries, so 1025 is the first count above its range.
  EXPECT_EQ(FILEREC_API_FileSetNbrIncidents(rec, 1025), 0);
  EXPECT_EQ(FILEREC_API_FileSetNbrIncidents(rec, -1), 0);
  // A full table only counts further reports.
  ASSERT_EQ(FILEREC_API_FileSetNbrIncidents(rec, 0), 1);
  // The base is read after the entry count was set to 0, so the comparison holds whether or not
  // that call touches the report counter.
  counts(nullptr, &reports);
  for (int i = 0; i < 1025; ++i) {
    // The reports are one second apart because an identical one would change nothing, not even the
    // counter. The first 1024 fill the table and the last one raises only the number of reports.
    SystemDateTime t = Step(t0, i, 1000);
    ASSERT_EQ(FILEREC_API_AddIncidentToHeader(rec, 1, 0, 1, &t, &t, 0, 0), 1);
  }
  int afterReports = 0;
  counts(&count, &afterReports);
  EXPECT_EQ(count, 1024);
  EXPECT_EQ(afterReports, reports + 1025);
  FILEREC_API_Close(rec);
}

TEST_F(RecorderFile, RelayStatesAreClampedToTheStoredRecords) {
  const SystemDateTime t0 = At(10, 0, 0);
  const std::string path = Path("relay.seq");
  CFileRec* rec = FILEREC_API_Create(path.c_str(), &t0);
  ASSERT_NE(rec, nullptr);
  // 512 bytes make 32 records of 16 bytes. Each byte holds the index of its record, i / 16, so
  // record 31 consists of bytes of value 31.
  VN_OBJET2* relay = AllocateObjet(512);
  relay->kind = 29;
  for (int i = 0; i < 512; ++i) ObjetData(relay)[i] = static_cast<unsigned char>(i / 16);
  VN_OBJET2* small = AllocateObjet(100);
  small->kind = 29;
  // The 512-byte object goes into the first entry and the 100-byte one into the second, which is
  // the one GotoImage reaches as image 1 below.
  for (VN_OBJET2* object : {relay, small}) {
    ASSERT_EQ(FILEREC_API_OpenImageOffset(rec, 1, &t0), 1);
    ASSERT_EQ(FILEREC_API_WriteImage(rec, object), 1);
    ASSERT_EQ(FILEREC_API_CloseImageOffset(rec), 1);
  }
  FreeObjet(&relay);
  FreeObjet(&small);
  FILEREC_API_Close(rec);
  // A newly opened file stands on its first image, so the relay records can be read without a
  // move.
  rec = FILEREC_API_Open(path.c_str());
  ASSERT_NE(rec, nullptr);
  struct Case {
    int maximum;
    int result;
    int count;
  };
  uint8_t records[40 * 16] = {};
  // The count is the smaller of the maximum asked for and the 32 stored records: 40 gives 32 and 5
  // gives 5. A negative maximum still succeeds and comes back as the count, so a caller must not
  // use the count as a size without checking it.
  for (const Case& c : {Case{40, 1, 32}, Case{5, 1, 5}, Case{0, 1, 0}, Case{-3, 1, -3}}) {
    // 99 is none of the expected counts, so an output left unset shows up.
    int count = 99;
    EXPECT_EQ(FILEREC_API_ReadRelayState(rec, records, c.maximum, &count), c.result) << c.maximum;
    EXPECT_EQ(count, c.count) << c.maximum;
  }
  // Record 31 comes from the first case, as the later ones ask for at most 5 records.
  EXPECT_EQ(records[31 * 16], 31);
  ASSERT_EQ(FILEREC_API_GotoImage(rec, 1), 1);
  int count = 99;
  EXPECT_EQ(FILEREC_API_ReadRelayState(rec, records, 40, &count), 0);  // not 512 bytes
  EXPECT_EQ(count, 0);
  FILEREC_API_Close(rec);
}

TEST_F(RecorderFile, WriteAndCompressImageCases) {
  const SystemDateTime t0 = At(10, 0, 0);
  const std::string path = Path("jpeg.seq");
  CFileRec* rec = FILEREC_API_Create(path.c_str(), &t0);
  ASSERT_NE(rec, nullptr);
  VN_OBJET2* image = RawImage(32, 48, 1, 90);
  ASSERT_EQ(FILEREC_API_OpenImageOffset(rec, 0, &t0), 1);
  // The refusal leaves the open entry usable: the next call stores the same image raw in it.
  EXPECT_EQ(FILEREC_API_WriteAndCompressImage(rec, image, 2), 0);  // options 1 forbid compression
  EXPECT_EQ(FILEREC_API_WriteAndCompressImage(rec, image, 1), 1);  // rate 1 stores it raw anyway
  EXPECT_EQ(FILEREC_API_WriteAndCompressImage(rec, image, 1), 0);  // the same kind twice would overlap it
  ASSERT_EQ(FILEREC_API_CloseImageOffset(rec), 1);
  // Changes the options from 1 to 3 before the next image is written. Without this call the write
  // at rate 2 below would be refused like the first one.
  ASSERT_EQ(FILEREC_API_SetFileInfo(rec, 0, 3, "cam"), 1);
  SystemDateTime t1 = Step(t0, 1);
  ASSERT_EQ(FILEREC_API_OpenImageOffset(rec, 1, &t1), 1);
  EXPECT_EQ(FILEREC_API_WriteAndCompressImage(rec, image, 2), 1);
  VN_OBJET2* notRaw = AllocateObjet(10);
  notRaw->kind = 5;
  // This call takes raw images only, even at rate 1, which would not compress. An object of
  // another kind has to go through WriteImage.
  EXPECT_EQ(FILEREC_API_WriteAndCompressImage(rec, notRaw, 1), 0);
  EXPECT_EQ(FILEREC_API_WriteImage(rec, notRaw), 1);
  EXPECT_EQ(FILEREC_API_WriteImage(rec, image), 0);  // kind 0 after kind 5 is refused
  FreeObjet(&notRaw);
  ASSERT_EQ(FILEREC_API_CloseImageOffset(rec), 1);
  FreeObjet(&image);
  FILEREC_API_Close(rec);

  rec = FILEREC_API_Open(path.c_str());
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(FILEREC_API_GotoImage(rec, 1), 1);
  // GetObject hands out the object as stored, kind 1 with its JPEG code, while GetImage below
  // decodes the same entry into a raw image of kind 0.
  VN_OBJET2* stored = FILEREC_API_GetObject(rec, 1);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored->fourCC), 4), "jpeg");
  FreeObjet(&stored);
  VN_OBJET2* decoded = FILEREC_API_GetImage(rec);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->kind, 0);
  EXPECT_EQ(decoded->height, 32);
  EXPECT_EQ(decoded->width, 48);
  // JPEG is lossy, so the grey value 90 may come back slightly changed.
  EXPECT_NEAR(ObjetData(decoded)[100], 90, 3);
  FreeObjet(&decoded);
  FILEREC_API_Close(rec);
}

TEST_F(RecorderFile, RawColourImagesComeBackWithRedAndBlueExchanged) {
  const SystemDateTime t0 = At(10, 0, 0);
  const std::string path = Path("rgb.seq");
  CFileRec* rec = FILEREC_API_Create(path.c_str(), &t0);
  VN_OBJET2* image = RawImage(2, 2, 3, 0);
  ObjetData(image)[0] = 10;
  ObjetData(image)[2] = 30;
  ASSERT_EQ(FILEREC_API_OpenImageOffset(rec, 0, &t0), 1);
  ASSERT_EQ(FILEREC_API_WriteImage(rec, image), 1);
  ASSERT_EQ(FILEREC_API_CloseImageOffset(rec), 1);
  FreeObjet(&image);
  FILEREC_API_Close(rec);
  rec = FILEREC_API_Open(path.c_str());
  // The first pixel was written as 10, 0, 30 and comes back as 30, 0, 10. The swapped flag tells
  // the caller that the exchange has been made.
  VN_OBJET2* back = FILEREC_API_GetImage(rec);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ObjetData(back)[0], 30);
  EXPECT_EQ(ObjetData(back)[2], 10);
  EXPECT_EQ(back->swapped, 1);
  FreeObjet(&back);
  FILEREC_API_Close(rec);
}

TEST_F(RecorderFile, OpenDispatchesByVersionAndCreateNeverTruncatesAForeignFile) {
  const SystemDateTime t0 = At(10, 0, 0);
  struct Case {
    CFileRec* (*create)(const char*, const SystemDateTime*);
    int32_t type;
  };
  // Numbers the files v0 to v2, so that each creator starts on a path that does not exist yet.
  int n = 0;
  for (const Case& c : {Case{FILEREC_API_Create_600, kFileRecType600}, Case{FILEREC_API_Create_500, kFileRecType500},
                        Case{FILEREC_API_Create400, kFileRecType400}}) {
    const std::string path = Path(("v" + std::to_string(n++)).c_str());
    CFileRec* rec = c.create(path.c_str(), &t0);
    ASSERT_NE(rec, nullptr);
    ASSERT_TRUE(WriteImages(rec, 0, 3));
    ASSERT_EQ(FILEREC_API_Close(rec), 1);
    // Open is not told a version and has to find it in the file; the type code must then agree
    // with the creator used.
    rec = FILEREC_API_Open(path.c_str());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->TypeCode(), c.type);
    EXPECT_EQ(FILEREC_API_Check(path.c_str()), 1);
    // 7 is neither possible answer, so an unset output would show. Version 400 answers 0 here even
    // though its file was closed properly.
    int complete = 7;
    FILEREC_API_GetFileState(rec, &complete);
    EXPECT_EQ(complete, c.type == kFileRecType400 ? 0 : 1);
    FILEREC_API_Close(rec);
    if (c.type != kFileRecType600) {
      // The generic creator continues only version-600 files: another version stays as it was.
      const std::vector<uint8_t> before = ReadAll(path);
      // The refusal must come before anything is written, which is why the whole content is
      // compared and not just the size.
      EXPECT_EQ(FILEREC_API_Create(path.c_str(), &t0), nullptr);
      EXPECT_EQ(ReadAll(path), before);
    }
  }
  const std::string text = Path("notes.txt");
  // 1000 bytes are fewer than the smallest of the three headers, 27464 bytes, so neither content
  // nor length fits a sequence file.
  WriteAll(text, std::vector<uint8_t>(1000, 'x'));
  EXPECT_EQ(FILEREC_API_Open(text.c_str()), nullptr);
  EXPECT_EQ(FILEREC_API_Create(text.c_str(), &t0), nullptr);
  EXPECT_EQ(ReadAll(text).size(), 1000u);
  EXPECT_EQ(FILEREC_API_Check(text.c_str()), 0);

  CFileRec* memory = FILEREC_API_Open(nullptr);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->TypeCode(), kFileRecTypeMemory);
  EXPECT_EQ(FILEREC_API_Close(memory), 1);
  EXPECT_EQ(FILEREC_API_Close(nullptr), 1);
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(FILEREC_API_GetFileInfo(nullptr, &a, &b, &c), 0);
  // The outputs start at 0, and -1 in each of them gives -3: they are filled in even when the
  // recorder is null.
  EXPECT_EQ(a + b + c, -3);
  EXPECT_EQ(FILEREC_API_GotoImage(nullptr, 1), 0);
  EXPECT_EQ(FILEREC_API_GetImage(nullptr), nullptr);
}

// A probe tells a sound file of its own version from every other file, and leaves each as it was.
TEST_F(RecorderFile, ProbeKnowsItsOwnVersionAndChangesNothing) {
  const SystemDateTime t0 = At(10, 0, 0);
  // Layouts and creators share one index: file v comes from creators[v], and only layouts[v] may
  // accept it. A change in the order of one array must be made in the other too.
  const SequenceLayout* layouts[] = {&SequenceLayout600(), &SequenceLayout500(), &SequenceLayout400()};
  CFileRec* (*creators[])(const char*, const SystemDateTime*) = {FILEREC_API_Create_600, FILEREC_API_Create_500,
                                                                  FILEREC_API_Create400};
  std::vector<std::string> files;
  for (int v = 0; v < 3; ++v) {
    files.push_back(Path(("v" + std::to_string(v) + ".seq").c_str()));
    CFileRec* rec = creators[v](files.back().c_str(), &t0);
    ASSERT_NE(rec, nullptr);
    ASSERT_TRUE(WriteImages(rec, 0, 3));
    ASSERT_EQ(FILEREC_API_Close(rec), 1);
  }
  // A writer still under way (its header says state 0 on disk), a header cut short, and no sequence file at all.
  const std::string open = Path("open.seq");
  CFileRec* writer = FILEREC_API_Create_600(open.c_str(), &t0);
  ASSERT_NE(writer, nullptr);
  // The writer stays open during all the probes below, so they meet a file that is in use.
  ASSERT_TRUE(WriteImages(writer, 0, 2));
  const std::string cut = Path("cut.seq");
  std::vector<uint8_t> head = ReadAll(files[0]);
  // The first 1000 bytes are those of a good version-600 file, so the probe has to notice that the
  // rest of the 369552-byte header is missing.
  head.resize(1000);
  WriteAll(cut, head);
  const std::string text = Path("notes.txt");
  WriteAll(text, std::vector<uint8_t>(1000, 'x'));

  for (int layout = 0; layout < 3; ++layout) {
    for (int v = 0; v < 3; ++v) {
      const std::vector<uint8_t> before = ReadAll(files[v]);
      // Nine pairs are tried, and just the three in which layout and file have the same index may
      // succeed.
      EXPECT_EQ(SequenceFileEngine::ProbeSequenceFile(*layouts[layout], files[v].c_str()), layout == v)
          << "layout " << layout << " file " << v;
      EXPECT_EQ(ReadAll(files[v]), before);
    }
    for (const std::string& other : {open, cut, text, Path("missing.seq")}) {
      const std::vector<uint8_t> before = ReadAll(other);
      EXPECT_FALSE(SequenceFileEngine::ProbeSequenceFile(*layouts[layout], other.c_str())) << other;
      EXPECT_EQ(ReadAll(other), before) << other;
    }
    EXPECT_FALSE(SequenceFileEngine::ProbeSequenceFile(*layouts[layout], nullptr));
  }
  // The probe of the open file took nothing from its writer, which still closes it whole.
  ASSERT_EQ(FILEREC_API_Close(writer), 1);
  // The same layout refused this file in the loop. The writer's close in between, which marks the
  // header complete, is what makes it acceptable.
  EXPECT_TRUE(SequenceFileEngine::ProbeSequenceFile(SequenceLayout600(), open.c_str()));
}

TEST_F(RecorderFile, AppendContinuesAfterTheLastImageAndSummariesReadTheFile) {
  const std::string path = Written("append.seq", 5);
  const SystemDateTime t0 = At(10, 0, 0);
  // The file exists, so the recorder continues it and needs no start time. CheckEx below still
  // finds t0 as the first time.
  CFileRec* rec = FILEREC_API_Create(path.c_str(), nullptr);
  ASSERT_NE(rec, nullptr);
  ASSERT_TRUE(WriteImages(rec, 5, 3, 1, 1, 1));
  SystemDateTime event = Step(t0, 6);
  ASSERT_EQ(FILEREC_API_AddIncidentToHeader(rec, 4, 20, 1, &event, &event, 1, 1), 1);
  ASSERT_EQ(FILEREC_API_Close(rec), 1);
  rec = FILEREC_API_Open(path.c_str());
  ASSERT_NE(rec, nullptr);
  int count = 0;
  FILEREC_API_GetFileLengthInImages(rec, &count);
  EXPECT_EQ(count, 8);
  for (int i = 0; i < 8; ++i) {
    // Frames must run from 100 to 107 without a break between image 4, written first, and image 5,
    // appended later.
    ASSERT_EQ(FILEREC_API_GotoImage(rec, i), 1) << i;
    int frame = 0;
    FILEREC_API_GetCurrentCompteurTrame(rec, &frame);
    EXPECT_EQ(frame, 100 + i);
  }
  FILEREC_API_Close(rec);
  SystemDateTime incident{}, first{}, last{};
  int camera = -1, lane = -1, type = -1;
  // The result is 1 only when the file has an incident to report: the readable file without one,
  // at the end of this test, gives 0.
  ASSERT_EQ(FILEREC_API_CheckEx(path.c_str(), &incident, &first, &last, &camera, &lane, &type), 1);
  EXPECT_TRUE(SystemDateTimeEquals(first, t0));
  EXPECT_TRUE(SystemDateTimeEquals(last, Step(t0, 7)));
  EXPECT_EQ(lane, 4);
  EXPECT_EQ(type, 20);
  EXPECT_EQ(FILEREC_API_CheckEx(Written("noinc.seq", 2).c_str(), &incident, &first, &last, &camera, &lane, &type), 0);
}

TEST_F(RecorderFile, AnnotationsAfterAReadOpenAreStoredAndSurviveReopening) {
  struct Case {
    const char* name;
    CFileRec* (*create)(const char*, const SystemDateTime*);
    int setsIncidents;  // FileSetIncidents result
    bool storesTotal;   // SetTotalFileLengthInImages keeps the count given
  } cases[] = {
      {"600", FILEREC_API_Create_600, 1, true},
      {"500", FILEREC_API_Create_500, 1, false},
      {"400", FILEREC_API_Create400, 0, false},
  };
  const SystemDateTime t0 = At(10, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The version is part of the name, so each case works on a file of its own.
    const std::string path = Path((std::string("annotated") + c.name + ".seq").c_str());
    CFileRec* rec = c.create(path.c_str(), &t0);
    ASSERT_NE(rec, nullptr);
    ASSERT_TRUE(WriteImages(rec, 0, 23, 1, 1, 1));
    ASSERT_EQ(FILEREC_API_Close(rec), 1);

    rec = FILEREC_API_Open(path.c_str());
    ASSERT_NE(rec, nullptr);
    // The annotations below are made while the reader stands on image 17. If that position reached
    // the header as the file's last one, the images appended later would be linked in at the wrong
    // place.
    ASSERT_EQ(FILEREC_API_GotoImage(rec, 17), 1);  // a reader's position is not the file's
    const SystemDateTime event = Step(t0, 4);
    EXPECT_EQ(FILEREC_API_SetIsArchived(rec, 1), 1);
    EXPECT_EQ(FILEREC_API_SetClassifFichier(rec, 7, "checked"), 1);
    EXPECT_EQ(FILEREC_API_AddIncidentToHeader(rec, 2, 20, 1, &event, &event, 5, 6), 1);
    // Overwrites entry 0 with the open flag cleared. Version 400 refuses this, so its entry
    // remains as it was added, still open, and the check after reopening expects exactly that
    // difference.
    EXPECT_EQ(FILEREC_API_FileSetIncidents(rec, 0, 9, 2, 20, 0, &event, &event, &event, 5, 6, 576, 704, ""),
              c.setsIncidents);
    // All three versions return 1, but only version 600 keeps the 40. The result alone does not
    // tell whether the total was stored.
    EXPECT_EQ(FILEREC_API_SetTotalFileLengthInImages(rec, 40), 1);
    EXPECT_EQ(FILEREC_API_SetTotalFileLengthInSec(rec, 5), 1);
    EXPECT_EQ(FILEREC_API_Flush(rec), 1);
    ASSERT_EQ(FILEREC_API_Close(rec), 1);

    rec = FILEREC_API_Open(path.c_str());
    ASSERT_NE(rec, nullptr);
    int archived = 0;
    int code = 0;
    char text[kFileRecClassifTextSize] = {};
    FILEREC_API_GetIsArchived(rec, &archived);
    FILEREC_API_GetClassifFichier(rec, &code, text);
    EXPECT_EQ(archived, 1);
    EXPECT_EQ(code, 7);
    EXPECT_STREQ(text, "checked");
    int incidents = 0, reports = 0;
    FILEREC_API_FileGetNbrIncidents(rec, &incidents, &reports);
    EXPECT_EQ(incidents, 1);
    int camera = -1, lane = -1, type = -1, open = -1, row = -1, column = -1, h = 0, w = 0;
    SystemDateTime begin{}, at{}, end{};
    ASSERT_EQ(FILEREC_API_FileGetIncidents(rec, 0, &camera, &lane, &type, &open, &begin, &at, &end, &row, &column, &h,
                                           &w, nullptr),
              1);
    EXPECT_EQ(lane, 2);
    EXPECT_EQ(open, c.setsIncidents == 1 ? 0 : 1);
    int count = 0;
    FILEREC_API_GetFileLengthInImages(rec, &count);
    EXPECT_EQ(count, c.storesTotal ? 40 : 23);
    // 22 is the last image really written, and it must be reachable even where the stored total
    // says 40.
    ASSERT_EQ(FILEREC_API_GotoImage(rec, 22), 1);
    FILEREC_API_Close(rec);
    // The header positions are still the file's: an appender continues after the last image.
    rec = c.create(path.c_str(), &t0);
    ASSERT_NE(rec, nullptr);
    // Appending goes on at 23 in version 600 too, whose total was set to 40. Frame 124 at image 24
    // proves it, as frames are 100 plus the image number.
    ASSERT_TRUE(WriteImages(rec, 23, 2, 1, 1, 1));
    ASSERT_EQ(FILEREC_API_Close(rec), 1);
    rec = FILEREC_API_Open(path.c_str());
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(FILEREC_API_GotoImage(rec, 24), 1);
    int frame = 0;
    FILEREC_API_GetCurrentCompteurTrame(rec, &frame);
    EXPECT_EQ(frame, 124);
    FILEREC_API_Close(rec);
  }

  // Version 500 only writes the header for a total: the count stays that of its images.
  CFileRec* rec = FILEREC_API_Create_500(Path("v500.seq").c_str(), &t0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(FILEREC_API_SetTotalFileLengthInImages(rec, 1000), 1);
  int count = -1;
  FILEREC_API_GetTotalFileLengthInImages(rec, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(FILEREC_API_FlushInfo(rec), 1);
  FILEREC_API_Close(rec);
}

TEST_F(RecorderFile, AppendedFileEqualsOneWrittenInOneGo) {
  struct Version {
    const char* name;
    CFileRec* (*create)(const char*, const SystemDateTime*);
  } versions[] = {{"600", FILEREC_API_Create_600}, {"500", FILEREC_API_Create_500}, {"400", FILEREC_API_Create400}};
  const SystemDateTime t0 = At(10, 0, 0);
  for (const Version& v : versions) {
    const std::string whole = Path("whole.seq");
    CFileRec* rec = v.create(whole.c_str(), &t0);
    ASSERT_NE(rec, nullptr);
    ASSERT_TRUE(WriteImages(rec, 0, 25, 1, 1, 1));
    ASSERT_EQ(FILEREC_API_Close(rec), 1);
    // The bytes of the file written in one go are kept in memory as the reference for all splits
    // of this version.
    const std::vector<uint8_t> expected = ReadAll(whole);
    // A creator continues a file that already exists, so the name has to be free again before the
    // next version uses it.
    std::remove(whole.c_str());
    // The splits lie around a skip distance. After 10 images, the first one appended is image 10,
    // and the forward link of block 0, stored by the earlier recorder, has to be filled in. After
    // 11, that link exists already and image 20 extends the chain from block 10. After 24, a
    // single image is appended.
    for (int split : {1, 2, 10, 11, 24}) {
      SCOPED_TRACE(std::string(v.name) + " appended after " + std::to_string(split));
      const std::string path = Path("pieces.seq");
      // Clears the file left by the previous split, which would otherwise be continued.
      std::remove(path.c_str());
      rec = v.create(path.c_str(), &t0);
      ASSERT_NE(rec, nullptr);
      ASSERT_TRUE(WriteImages(rec, 0, split, 1, 1, 1));
      ASSERT_EQ(FILEREC_API_Close(rec), 1);
      rec = v.create(path.c_str(), &t0);
      ASSERT_NE(rec, nullptr);
      ASSERT_TRUE(WriteImages(rec, split, 25 - split, 1, 1, 1));
      ASSERT_EQ(FILEREC_API_Close(rec), 1);
      const std::vector<uint8_t> bytes = ReadAll(path);
      // Equal sizes are asserted first, so that the loop below, bounded by one vector, stays
      // inside the other as well.
      ASSERT_EQ(bytes.size(), expected.size());
      size_t firstDifference = 0;
      while (firstDifference < bytes.size() && bytes[firstDifference] == expected[firstDifference]) ++firstDifference;
      // The index reaches the size only when no byte differs. Otherwise it names the offset of the
      // first difference, which points to the field concerned.
      EXPECT_EQ(firstDifference, bytes.size()) << "first difference at byte " << firstDifference;
    }
  }
}

namespace {

// A recorder whose move throws, to prove that the C API frees the mutex and reports failure.
class ThrowingRecorder : public ICMemRec {
 public:
  ThrowingRecorder() : ICMemRec(nullptr) {}
  // Throws an int, which is no std::exception, so a handler for that class alone would let it
  // through to the caller.
  int GotoImage(int) override { throw 0; }
};

}  // namespace

TEST(FileRecApi, AThrowingOperationGivesZeroAndReleasesTheMutex) {
  ThrowingRecorder recorder;
  EXPECT_EQ(FILEREC_API_GotoImage(&recorder, 3), 0);
  // trylock returns 0 only if it could take the mutex, and it returns at once where a plain lock
  // might wait forever. After success the test holds the mutex itself and has to release it before
  // the recorder is destroyed.
  ASSERT_EQ(pthread_mutex_trylock(recorder.Mutex()), 0);
  pthread_mutex_unlock(recorder.Mutex());
}
