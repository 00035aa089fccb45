/*
 * Checks which mask the host runs with and what it leaves on disk. The active mask is masque.xml
 * and masque.ok.xml is its validated copy: Start uses the active one only when the copy matches
 * it, ApplyMask replaces the active file, and ValidateMask brings the copy in line. The tests
 * write these files into a data folder, drive one or more hosts over it and compare the
 * configuration in use, the rejection state and the file texts. Others cover loading masks by
 * client name or preset number, the default configuration, and the geometry reader.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "LogSettle.h"
#include "HostTestSupport.h"
#include "analysis/host/ImageProc.h"
#include "analysis/parking/Dai2Config.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

class ImageProcMaskTest : public HostTest {
 protected:
  // The mask text as the host stores it once completed (the file text after a validated start).
  std::string StoredAfterStart(const std::string& text) {
    // Equal texts in both files are what makes the mask count as validated, so Start accepts it
    // instead of falling back.
    WriteFileText(Path("masque.xml"), text);
    WriteFileText(Path("masque.ok.xml"), text);
    host_.Start(nullptr, 0);
    // Read back after Start because Start completes the mask and writes it out. The result is thus
    // longer than the text passed in, and tests that expect an unchanged file must compare with
    // this one.
    return FileText(Path("masque.xml"));
  }
  // Other "OEM" records may arrive in the same capture, so they are filtered by event code. The
  // count of the result is then the number of rejections logged.
  std::vector<LogRecord> Records634(LogCapture& capture) {
    std::vector<LogRecord> found;
    for (const LogRecord& r : capture.WaitFor(1, "OEM")) {
      if (r.event.code == 634) found.push_back(r);
    }
    return found;
  }
};

TEST_F(ImageProcMaskTest, DefaultConfigurationScalesWithTheAnalysisSize) {
  // BuildConfigXml returns a tree the caller owns, and XmlTree releases it at the end of the test.
  XmlTree config(host_.BuildConfigXml());
  // The line ends are fractions of the 640 by 352 analysis size. Across, 320 is a half, 480 three
  // quarters, 256 two fifths and 512 four fifths of 640. Down, 88 is a quarter and 264 three
  // quarters of 352. The lengths do not depend on the pixels.
  EXPECT_EQ(
      "<Mask><Global ImgWidth=\"640\" ImgHeight=\"352\" />"
      "<Geometry Geo_E=\"1\" Geo_A=\"1\" Geo_lig0=\"1\" CameraHeight=\"75\">"
      "<VuroH1 Left=\"320\" Top=\"88\" Right=\"480\" Bottom=\"88\" Length=\"7\" />"
      "<VuroH2 Left=\"256\" Top=\"264\" Right=\"512\" Bottom=\"264\" Length=\"7\" />"
      "<VuroV Left=\"400\" Top=\"88\" Right=\"384\" Bottom=\"264\" Length=\"20\" /></Geometry>"
      "<Lanes><Settings /></Lanes></Mask>",
      std::string(config->XmlToStringRef()));
  EXPECT_EQ(folder_ + "/" + kHostDevice + "_", host_.GetHistoryPrefix());
}

// The active mask is used only when it has a matching validated copy. Otherwise the copy is used
// if there is one, and the default configuration if not. In both fallbacks the configuration is
// marked with Error "True".
TEST_F(ImageProcMaskTest, StartChoosesBetweenActiveValidatedAndDefault) {
  const std::string a = HostMaskXml("A");
  const std::string b = HostMaskXml("B");
  struct Case {
    const char* what;
    const std::string* active;
    const std::string* validated;
    const char* usedName;  // "Global" "MaskName" of the configuration in use
    bool rejected;
    // Empty when there was no active file, since then no name can be read, although the start
    // still counts as a rejection.
    const char* rejectedName;
  } cases[] = {
      {"validated", &a, &a, "A", false, ""},
      {"never validated: last validated used", &b, &a, "A", true, "B"},
      {"never validated, no copy", &b, nullptr, kHostDevice, true, "B"},
      {"copy only", nullptr, &a, "A", true, ""},
      {"no files", nullptr, nullptr, kHostDevice, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed first because an accepted case writes both files, and the next case must not find
    // them.
    std::remove(Path("masque.xml").c_str());
    std::remove(Path("masque.ok.xml").c_str());
    if (c.active) WriteFileText(Path("masque.xml"), *c.active);
    if (c.validated) WriteFileText(Path("masque.ok.xml"), *c.validated);
    // A fresh host per case, so that the rejection state of one start cannot carry over into the
    // next.
    ImageProc host;
    host.Init(kHostDevice, 0, 10, kHostWidth, kHostHeight);
    host.Start(nullptr, 2);
    ASSERT_NE(nullptr, host.GetCurrentConfig());
    EXPECT_EQ(c.usedName, MaskNameOf(host.GetCurrentConfig()));
    EXPECT_EQ(c.rejected, host.IsMaskRejected());
    EXPECT_EQ(c.rejected ? "True" : "False", ErrorOf(host.GetCurrentConfig()));
    EXPECT_EQ(c.rejectedName, host.GetRejectedMaskName());
    EXPECT_EQ(2, host.GetPresetNumber());
    EXPECT_FALSE(host.IsValidationPending());
    if (c.rejected) {
      // Nothing is written: the rejected mask stays for the operator, the validated copy stays as it was.
      EXPECT_EQ(c.active ? *c.active : "", FileText(Path("masque.xml")));
      EXPECT_EQ(c.validated ? *c.validated : "", FileText(Path("masque.ok.xml")));
    } else {
      // The completed configuration is written back and validated.
      XmlTree stored = ParseXml(FileText(Path("masque.xml")));
      ASSERT_TRUE(stored);
      // The file was written without this element by the test. Finding it proves that the
      // completed tree was stored, not just the original text copied.
      EXPECT_NE(nullptr, stored->GetChildByName("PossibleFunctions"));
      EXPECT_EQ(FileText(Path("masque.xml")), FileText(Path("masque.ok.xml")));
    }
  }
}

TEST_F(ImageProcMaskTest, FirstStartWithoutMasksLogsTheRejectionWithAnEmptyName) {
  // Taken before Start, so that the record logged during the start falls into the capture.
  LogCapture& capture = SettledLogCapture();
  host_.Start(nullptr, 0);
  std::vector<LogRecord> records = Records634(capture);
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("Maskname=", records[0].freeText);
  // The default configuration runs from memory only. Writing it here would make the next start
  // take it for a stored mask.
  EXPECT_FALSE(FileExists(Path("masque.xml")));
  EXPECT_FALSE(FileExists(Path("masque.ok.xml")));
}

// The two files agree, so the mask is validated, but 1280 by 704 does not fit the 640 by 352
// analysis. This differs from an ordinary rejection: the default runs with Error "False" and
// IsStoredMaskKept tells the state, yet the event is still logged once.
TEST_F(ImageProcMaskTest, StoredMaskOfAnotherFrameSizeIsKeptAndTheDefaultRuns) {
  const std::string big = HostMaskXml("Big", RoadLaneXml(1), 1280, 704);
  LogCapture& capture = SettledLogCapture();
  WriteFileText(Path("masque.xml"), big);
  WriteFileText(Path("masque.ok.xml"), big);
  host_.Start(nullptr, 0);
  EXPECT_EQ(kHostDevice, MaskNameOf(host_.GetCurrentConfig()));
  EXPECT_EQ("False", ErrorOf(host_.GetCurrentConfig()));
  EXPECT_TRUE(host_.IsStoredMaskKept());
  EXPECT_EQ(big, FileText(Path("masque.xml")));
  EXPECT_EQ(big, FileText(Path("masque.ok.xml")));
  EXPECT_EQ(1u, Records634(capture).size());
}

// Matching files are not enough, since the text must also parse. The broken text stays on disk for
// whoever has to look into it.
TEST_F(ImageProcMaskTest, ValidatedMaskThatDoesNotParseIsKeptAndTheDefaultRuns) {
  const std::string broken = "<Mask><Global";
  WriteFileText(Path("masque.xml"), broken);
  WriteFileText(Path("masque.ok.xml"), broken);
  host_.Start(nullptr, 0);
  EXPECT_EQ(kHostDevice, MaskNameOf(host_.GetCurrentConfig()));
  EXPECT_EQ(broken, FileText(Path("masque.xml")));
}

// Applying and validating are two steps. Between them the active file and its copy differ, which
// is exactly the state a start treats as rejected.
TEST_F(ImageProcMaskTest, AppliedMaskIsUsedAgainOnlyOnceValidated) {
  const std::string validated = StoredAfterStart(HostMaskXml("A"));
  XmlTree applied = ParseXml(HostMaskXml("New"));
  std::string error;
  ASSERT_TRUE(host_.ApplyMask(applied.get(), nullptr, &error)) << error;
  EXPECT_TRUE(host_.IsValidationPending());
  EXPECT_EQ("New", MaskNameOf(host_.GetCurrentConfig()));
  // The new mask is the active file at once; the validated copy is still the old one.
  EXPECT_EQ("New", MaskNameOf(ParseXml(FileText(Path("masque.xml"))).get()));
  EXPECT_EQ(validated, FileText(Path("masque.ok.xml")));
  {
    // The process ended before validation: the next start falls back to the validated mask.
    ImageProc next;
    next.Init(kHostDevice, 0, 10, kHostWidth, kHostHeight);
    next.Start(nullptr, 0);
    EXPECT_TRUE(next.IsMaskRejected());
    EXPECT_EQ("New", next.GetRejectedMaskName());
    EXPECT_EQ("A", MaskNameOf(next.GetCurrentConfig()));
  }
  // Copies the active file over the old validated text, and the next start then finds a matching
  // pair.
  ASSERT_TRUE(host_.ValidateMask());
  ImageProc next;
  next.Init(kHostDevice, 0, 10, kHostWidth, kHostHeight);
  next.Start(nullptr, 0);
  EXPECT_FALSE(next.IsMaskRejected());
  EXPECT_EQ("New", MaskNameOf(next.GetCurrentConfig()));
}

// A refused mask must fail before anything is replaced: the analyzer keeps running, the
// configuration in use stays "A" and neither file is touched.
TEST_F(ImageProcMaskTest, RefusedMaskChangesNothing) {
  const std::string validated = StoredAfterStart(HostMaskXml("A"));
  // In turn: a size other than the analysis size, a mask without "Global", and a lane that carries
  // only its type and no LaneId.
  const char* bad[] = {
      "<Mask><Global ImgWidth=\"1280\" ImgHeight=\"704\"/></Mask>", "<Mask/>",
      "<Mask><Global ImgWidth=\"640\" ImgHeight=\"352\"/><Lanes><Lane LaneType=\"LANE\"/></Lanes></Mask>"};
  for (const char* text : bad) {
    XmlTree mask = ParseXml(text);
    std::string error;
    EXPECT_FALSE(host_.ApplyMask(mask.get(), nullptr, &error)) << text;
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(host_.IsValidationPending());
    EXPECT_TRUE(host_.HasAnalyzer());
    EXPECT_EQ("A", MaskNameOf(host_.GetCurrentConfig()));
    EXPECT_EQ(validated, FileText(Path("masque.xml")));
    EXPECT_EQ(validated, FileText(Path("masque.ok.xml")));
  }
}

// Starts from a rejected state on purpose. Accepting a mask has to clear the flag, the rejected
// name and the Error attribute, in memory and in the file. A leftover "True" in the file would
// mark a good mask as rejected.
TEST_F(ImageProcMaskTest, AcceptedMaskIsNotStoredAsRejected) {
  WriteFileText(Path("masque.xml"), HostMaskXml("Broken"));  // never validated
  host_.Start(nullptr, 0);
  ASSERT_TRUE(host_.IsMaskRejected());
  XmlTree mask = ParseXml(HostMaskXml("New"));
  std::string error;
  ASSERT_TRUE(host_.ApplyMask(mask.get(), nullptr, &error)) << error;
  EXPECT_FALSE(host_.IsMaskRejected());
  EXPECT_EQ("", host_.GetRejectedMaskName());
  EXPECT_EQ("False", ErrorOf(host_.GetCurrentConfig()));
  XmlTree stored = ParseXml(FileText(Path("masque.xml")));
  EXPECT_EQ("New", MaskNameOf(stored.get()));
  EXPECT_EQ("False", ErrorOf(stored.get()));
}

// Whole text behind a descriptor opened before the file was replaced.
std::string TextOf(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  // Goes back to the start, because the descriptor may already have been read. The loop below ends
  // at the end of the file or at a read error, and returns what was read until then.
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

TEST_F(ImageProcMaskTest, MaskWritesReplaceTheFilesAReaderHasOpen) {
  // A reader of the old files (backup, preset copy) never sees a truncated or half-written mask.
  const std::string old = StoredAfterStart(HostMaskXml("A"));
  // Opened before the masks are changed, so both descriptors stay bound to the old files. A write
  // that truncated in place would show through them, while a file renamed over the name leaves the
  // old contents readable until the last descriptor is closed.
  const int active = open(Path("masque.xml").c_str(), O_RDONLY);
  const int validated = open(Path("masque.ok.xml").c_str(), O_RDONLY);
  ASSERT_GE(active, 0);
  ASSERT_GE(validated, 0);
  XmlTree mask = ParseXml(HostMaskXml("New"));
  std::string error;
  ASSERT_TRUE(host_.ApplyMask(mask.get(), nullptr, &error)) << error;
  ASSERT_TRUE(host_.ValidateMask());
  EXPECT_EQ(old, TextOf(active));
  EXPECT_EQ(old, TextOf(validated));
  close(active);
  close(validated);
  EXPECT_EQ("New", MaskNameOf(ParseXml(FileText(Path("masque.ok.xml"))).get()));
  // The ".part" files hold the new text while it is being written and must be gone once the
  // exchange is done.
  EXPECT_FALSE(FileExists(Path("masque.xml.part")));
  EXPECT_FALSE(FileExists(Path("masque.ok.xml.part")));
}

// A second save of the same tree must leave the file alone. This is seen from the inode: replacing
// the file would put another one behind the name, even with identical text.
TEST_F(ImageProcMaskTest, SaveRewritesOnlyAChangedText) {
  XmlTree config = ParseXml(HostMaskXml("A"));
  ASSERT_TRUE(host_.SaveMaskIfChanged(config.get()));
  const std::string text = FileText(Path("masque.xml"));
  EXPECT_EQ(std::string(config->XmlToStringRef()), text);
  struct stat before;
  ASSERT_EQ(0, stat(Path("masque.xml").c_str(), &before));
  ASSERT_TRUE(host_.SaveMaskIfChanged(config.get()));
  struct stat after;
  ASSERT_EQ(0, stat(Path("masque.xml").c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_FALSE(FileExists(Path("masque.xml.part")));
  // Validation of a missing active mask writes nothing.
  std::remove(Path("masque.xml").c_str());
  // There is nothing to copy, so the call reports failure and must not leave an empty validated
  // copy behind.
  EXPECT_FALSE(host_.ValidateMask());
  EXPECT_FALSE(FileExists(Path("masque.ok.xml")));
}

// A mask loaded by name follows the same rule as at start: it needs a matching ".ok.xml" beside
// it. Without the twin the default is answered. With a matching twin that does not parse, null is
// returned.
TEST_F(ImageProcMaskTest, NamedMasksAreJudgedAgainstTheirTwin) {
  WriteFileText(Path("masque.xml"), HostMaskXml("Active"));
  WriteFileText(Path("masque.ok.xml"), HostMaskXml("Active"));
  WriteFileText(Path("masque3.xml"), HostMaskXml("Three"));
  WriteFileText(Path("masque3.ok.xml"), HostMaskXml("Three"));
  WriteFileText(Path("masque4.xml"), HostMaskXml("Four"));  // never validated
  WriteFileText(Path("masque5.xml"), "<Mask");
  WriteFileText(Path("masque5.ok.xml"), "<Mask");

  XmlTree active(host_.LoadMaskByName("masque.xml"));
  EXPECT_EQ("Active", MaskNameOf(active.get()));
  XmlTree three(host_.LoadMaskByName("masque3.xml"));
  EXPECT_EQ("Three", MaskNameOf(three.get()));
  // The loaded mask is completed too, since the stored text of masque3.xml has no such element.
  EXPECT_NE(nullptr, three->GetChildByName("PossibleFunctions"));
  XmlTree four(host_.LoadMaskByName("masque4.xml"));
  EXPECT_EQ(kHostDevice, MaskNameOf(four.get()));
  EXPECT_EQ(nullptr, host_.LoadMaskByName("masque5.xml"));
}

TEST_F(ImageProcMaskTest, ClientFileNamesNeverLeaveTheDataFolder) {
  // A mask beside the data folder and a secret above it: neither may be read through a client name.
  WriteFileText(folder_ + "/../masque.xml", HostMaskXml("Outside"));
  WriteFileText(folder_ + "/../masque.ok.xml", HostMaskXml("Outside"));
  WriteFileText(Path("notes.xml"), HostMaskXml("Notes"));
  WriteFileText(Path("notes.ok.xml"), HostMaskXml("Notes"));
  // A file in the folder is refused as well when its name is not a mask name: notes.xml exists
  // with its twin and still gives null. The second entry starts like a valid name and climbs out
  // only afterwards.
  const char* names[] = {"../masque.xml", "masque3.xml/../../masque.xml", "notes.xml", "/etc/passwd", "", "%22.xml"};
  for (const char* name : names) EXPECT_EQ(nullptr, host_.LoadMaskByName(name)) << name;
}

// A mask name a client sends reads a regular file of the data folder only: a FIFO, a device, one of this process's
// pipes or a link out of the folder in its place is never opened (the analysis's thread never waits in it) and the
// default mask is answered; a link to a mask beside it is read.
TEST_F(ImageProcMaskTest, AMaskNameReadsOnlyARegularFileOfTheDataFolder) {
  int ends[2];
  // Both ends stay open during the test. A read from this pipe would find no data and no end of
  // file, and so would wait for good.
  ASSERT_EQ(pipe(ends), 0);
  WriteFileText(folder_ + "/../outside.xml", HostMaskXml("Outside"));
  WriteFileText(Path("masque9.xml"), HostMaskXml("Nine"));
  // Each mask with its validated twin of the same kind.
  for (const char* twin : {"", ".ok"}) {
    const std::string suffix = std::string(twin) + ".xml";
    // Opening a FIFO for reading blocks until a writer opens it, and none does here. A loader that
    // opened first and checked later would hang the test.
    ASSERT_EQ(mkfifo(Path("masque1" + suffix).c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", Path("masque2" + suffix).c_str()), 0);
    ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(ends[0])).c_str(), Path("masque3" + suffix).c_str()), 0);
    ASSERT_EQ(symlink((folder_ + "/../outside.xml").c_str(), Path("masque4" + suffix).c_str()), 0);
  }
  // The link target is relative and so resolves inside the data folder. Its twin is a regular file
  // with the same text, which lets "Nine" pass as validated.
  ASSERT_EQ(symlink("masque9.xml", Path("masque5.xml").c_str()), 0);
  WriteFileText(Path("masque5.ok.xml"), HostMaskXml("Nine"));
  const std::pair<const char*, std::string> cases[] = {
      {"masque1.xml", kHostDevice}, {"masque2.xml", kHostDevice}, {"masque3.xml", kHostDevice},
      {"masque4.xml", kHostDevice}, {"masque5.xml", "Nine"},
  };
  for (const auto& c : cases) {
    XmlTree mask(host_.LoadMaskByName(c.first));
    ASSERT_NE(mask, nullptr) << c.first;
    EXPECT_EQ(MaskNameOf(mask.get()), c.second) << c.first;
  }
  close(ends[0]);
  close(ends[1]);
}

// Unlike loading by name, a preset needs no validated twin: masque2.xml is used as it is. A
// missing preset 9 gives the default, while preset 7 exists but does not parse and gives null.
TEST_F(ImageProcMaskTest, PresetMaskFallsBackToTheDefault) {
  WriteFileText(Path("masque2.xml"), HostMaskXml("Two"));
  XmlTree two(host_.LoadPresetMask(2));
  EXPECT_EQ("Two", MaskNameOf(two.get()));
  XmlTree missing(host_.LoadPresetMask(9));
  EXPECT_EQ(kHostDevice, MaskNameOf(missing.get()));
  WriteFileText(Path("masque7.xml"), "not xml");
  EXPECT_EQ(nullptr, host_.LoadPresetMask(7));
}

// Reads the names of the host's own masks, such as "BOUCLE", which becomes lane type 9, and
// "OUTGOING", which becomes direction 1. The right neighbour is taken from "LaneIdRigth", although
// the field it fills is LaneIdRight.
TEST_F(ImageProcMaskTest, GeometryReaderTakesTheHostsLaneNames) {
  XmlTree mask = ParseXml(MaskXml(
      "<Lane LaneId=\"4\" LaneIdLeft=\"3\" LaneIdRigth=\"5\" LaneType=\"BOUCLE\" LaneDirection=\"OUTGOING\"/>"));
  Dai2Config config;
  ASSERT_TRUE(ImageProc::ParseGeometry(mask.get(), &config));
  EXPECT_EQ(3, config.AxisCount);
  ASSERT_EQ(1, config.LaneCount);
  EXPECT_EQ(9, config.Lanes[0].LaneType);
  EXPECT_EQ(1, config.Lanes[0].LaneDirection);
  EXPECT_EQ(3, config.Lanes[0].LaneIdLeft);
  EXPECT_EQ(5, config.Lanes[0].LaneIdRight);
  EXPECT_DOUBLE_EQ(70.0, config.Axes[0].Length);
}

}  // namespace
