/*
 * Writes rendered scenes into temporary folders and compares the files with what the generator
 * gives in memory. A SceneWriter takes its scene from a generator, and one call of Write makes the
 * mask, the stop table and two files per frame, named by the frame's stamp. It can also be pointed
 * at an earlier render to share unchanged frames with it, which must happen before Write. Failures
 * come back as false with a text in error.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "SceneTestSupport.h"
#include "TempRoot.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "scenegen/SceneGenerator.h"
#include "scenegen/SceneWriter.h"

namespace {

// A file that cannot be opened reads as an empty string, so it shows up as a wrong size or content
// in the caller's check.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Names that begin with a dot are left out, which also drops the folder's own "." and ".."
// entries. A folder that cannot be opened gives an empty set.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> out;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') out.insert(entry->d_name);
    closedir(dir);
  }
  return out;
}

TEST(SceneWriterTest, WritesMaskTruthAndEveryFrameUnderItsStamp) {
  TempRoot root;
  SceneDescription scene;
  std::string error;
  ASSERT_TRUE(
      ParseScene("scene duration=3 start=20260312080000000\nlane\n"
                 "vehicle lane=1 enter=-20 speed=10 stop_at=25 stop_for=1.5\n",
                 &scene, &error))
      << error;
  SceneGenerator generator(scene);
  const std::string folder = root.Path() + "/out";
  ASSERT_TRUE(SceneWriter(generator).Write(folder, &error)) << error;

  IXML_Node* mask = ImportXMLNode(ReadAll(folder + "/masque.xml").c_str());
  ASSERT_NE(mask, nullptr);
  EXPECT_NE(mask->GetChildByName("Lanes"), nullptr);
  DeleteXMLNode(mask);

  std::istringstream truth(ReadAll(folder + "/truth.csv"));
  std::string header, line, extra;
  ASSERT_TRUE(std::getline(truth, header));
  ASSERT_TRUE(std::getline(truth, line));
  // The scene has one stop, so the table must end after the header and one row.
  EXPECT_FALSE(std::getline(truth, extra));
  const StopTruth& stop = generator.Stops()[0];
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  // Columns after the stop's stamp are left open.
  EXPECT_EQ(line.rfind("0,1," + std::to_string(stop.stopFrame) + "," + std::to_string(stop.leaveFrame) + "," +
                           generator.Stamp(stop.stopFrame) + ",",
                       0),
            0u)
      << line;

  std::set<std::string> expected;
  for (int n = 0; n < generator.FrameCount(); ++n) {
    expected.insert(generator.Stamp(n) + ".pgm");
    expected.insert(generator.Stamp(n) + ".uyvy");
  }
  // Three seconds at five frames per second are 15 frames of two files each. As the names are kept
  // in a set, a count of 30 also proves that no two frames share a stamp.
  ASSERT_EQ(expected.size(), 30u);
  // Compares the whole folder, so a stray extra file fails as well as a missing one.
  EXPECT_EQ(Names(folder + "/frames"), expected);

  std::vector<uint8_t> grey;
  generator.RenderGrey(7, &grey);
  const std::string pgm = ReadAll(folder + "/frames/" + generator.Stamp(7) + ".pgm");
  // The header of a binary grey PGM: format, width and height, highest value. The pixels follow
  // directly after the last line break.
  const std::string head = "P5\n320 240\n255\n";
  ASSERT_EQ(pgm.size(), head.size() + grey.size());
  EXPECT_EQ(pgm.substr(0, head.size()), head);
  EXPECT_EQ(pgm.substr(head.size()), std::string(grey.begin(), grey.end()));
  EXPECT_EQ(ReadAll(folder + "/frames/" + generator.Stamp(7) + ".uyvy").size(), 2 * grey.size());
}

// A render with other looks shares with the first every frame without a textured vehicle (the same file), writes
// the others, never writes through a shared file when rendered again, and refuses to share with another scene.
TEST(SceneWriterTest, AnotherLookSharesTheFramesItDoesNotChange) {
  TempRoot root;
  SceneDescription scene;
  std::string error;
  ASSERT_TRUE(ParseScene("scene duration=8 start=20260312080000000\nlane\nlane\n"
                         "vehicle lane=1 enter=0 speed=20 look=textured\n"
                         "vehicle lane=2 enter=-2 speed=20 look=dark\n",
                         &scene, &error))
      << error;
  SceneGenerator own(scene);
  const std::string first = root.Path() + "/first";
  ASSERT_TRUE(SceneWriter(own).Write(first, &error)) << error;
  // Only the looks change; seed, lanes and vehicles stay, which is what makes sharing with the
  // first render possible.
  scene.looks = 3;
  SceneGenerator other(scene);
  SceneWriter writer(other);
  writer.ShareFramesWith(first);
  const std::string second = root.Path() + "/second";
  // The second round writes over a folder that already holds shared files. Writing into such a
  // file in place would change the first render too, and the comparison of its frames with own
  // below would catch that.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(writer.Write(second, &error)) << error;
    int shared = 0;
    for (int n = 0; n < other.FrameCount(); ++n) {
      for (const char* suffix : {".pgm", ".uyvy"}) {
        struct stat a {}, b {};
        ASSERT_EQ(stat((first + "/frames/" + own.Stamp(n) + suffix).c_str(), &a), 0);
        ASSERT_EQ(stat((second + "/frames/" + own.Stamp(n) + suffix).c_str(), &b), 0);
        // Equal inode numbers mean both names lead to one file on disk. The check works both ways:
        // a frame without a textured vehicle must be shared, and one that shows such a vehicle
        // must not be.
        EXPECT_EQ(a.st_ino == b.st_ino, !other.ShowsTexturedVehicle(n)) << n << suffix;
        shared += a.st_ino == b.st_ino;
      }
      std::vector<uint8_t> mine, theirs;
      own.RenderGrey(n, &mine);
      other.RenderGrey(n, &theirs);
      const std::string head = "P5\n320 240\n255\n";
      EXPECT_EQ(ReadAll(first + "/frames/" + own.Stamp(n) + ".pgm"), head + std::string(mine.begin(), mine.end()));
      EXPECT_EQ(ReadAll(second + "/frames/" + own.Stamp(n) + ".pgm"),
                head + std::string(theirs.begin(), theirs.end()));
    }
    EXPECT_GT(shared, 0);
    // With two files per frame, reaching 2 * FrameCount would mean that no frame was written anew.
    EXPECT_LT(shared, 2 * other.FrameCount());
  }

  // Unlike the looks, the seed belongs to what makes two renders the same scene, so the first
  // folder must be refused here.
  scene.seed = 99;
  SceneGenerator stranger(scene);
  SceneWriter refused(stranger);
  refused.ShareFramesWith(first);
  EXPECT_FALSE(refused.Write(root.Path() + "/third", &error));
  EXPECT_NE(error.find("is not a render of the same scene"), std::string::npos) << error;
}

TEST(SceneWriterTest, FolderThatCannotBeMadeIsReported) {
  TempRoot root;
  SceneDescription scene;
  std::string error;
  ASSERT_TRUE(ParseScene("scene duration=1\nlane\n", &scene, &error));
  const std::string file = root.Path() + "/plain";
  // The unnamed stream closes at the end of this statement, so the plain file is complete before
  // Write meets it where a folder should go.
  std::ofstream(file) << "x";
  EXPECT_FALSE(SceneWriter(SceneGenerator(scene)).Write(file, &error));
  EXPECT_NE(error.find("cannot create folder"), std::string::npos) << error;
  // A path that leads through a plain file cannot be created either.
  EXPECT_FALSE(SceneWriter(SceneGenerator(scene)).Write(file + "/below", &error));
}

}  // namespace
