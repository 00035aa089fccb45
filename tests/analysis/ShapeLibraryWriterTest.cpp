#include "analysis/parking/ShapeLibraryWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileCallsProbe.h"
#include "ParkingTestSupport.h"
#include "TempRoot.h"
#include "analysis/parking/CRef.h"
#include "foundation/FileCalls.h"
#include "foundation/ManualTimeSource.h"

using namespace parking_test;

namespace {

// Holds the first fsync the writer makes until Open(), so that later saves meet a busy writer.
class FirstFsyncGate {
 public:
  explicit FirstFsyncGate(FileCallsProbe* probe) {
    probe->before = [this](int, const std::string& step) {
      if (step.rfind("fsync ", 0) != 0) return;
      std::unique_lock<std::mutex> lock(mutex_);
      if (held_) return;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    };
  }
  void WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool open_ = false;
};

class ShapeLibraryWriterTest : public ::testing::Test {
 protected:
  std::string Folder(const std::string& name) {
    const std::string folder = root_.Path() + "/" + name;
    mkdir(folder.c_str(), 0755);
    return folder;
  }
  static ShapeLibraryFiles Save(const std::string& folder, const std::string& version, size_t windowBytes = 16) {
    return ShapeLibraryFiles{folder, "index " + version + "\n", std::string(windowBytes, version[0])};
  }
  static void ExpectSaved(const ShapeLibraryFiles& files) {
    EXPECT_EQ(ReadAll(files.folder + ShapeLibraryFiles::kIndexName), files.index) << files.folder;
    EXPECT_EQ(ReadAll(files.folder + ShapeLibraryFiles::kWindowsName), files.windows) << files.folder;
    struct stat st;
    EXPECT_NE(stat((files.folder + "/Dai2Cel.dat.tmp").c_str(), &st), 0) << files.folder;
    EXPECT_NE(stat((files.folder + "/Dai2CelBiblio.txt.tmp").c_str(), &st), 0) << files.folder;
  }
  // The renames the writer made, "<folder name><file>", in order.
  std::vector<std::string> Renames(FileCallsProbe* probe) {
    std::vector<std::string> renames;
    for (const std::string& step : probe->Steps())
      if (step.rfind("rename ", 0) == 0) renames.push_back(step.substr(step.rfind(' ') + 1));
    return renames;
  }

  TempRoot root_;
};

}  // namespace

// While the writer is busy, a second save of a waiting library replaces the first (one write, the last bytes);
// libraries are written in the order they were first handed in, windows file before index; a save larger than
// the queue's bound waits for room instead of being dropped.
TEST_F(ShapeLibraryWriterTest, BusyWriterCoalescesWaitingSavesInOrder) {
  ASSERT_FALSE(root_.Path().empty());
  FileCallsProbe probe;
  probe.SetBase(root_.Path());
  FirstFsyncGate gate(&probe);
  ScopedFileCalls scoped(&probe);
  const std::string a = Folder("a"), b = Folder("b"), c = Folder("c");
  ShapeLibraryWriter writer;
  writer.Submit(Save(a, "1"));
  gate.WaitHeld();
  writer.Submit(Save(b, "1"));
  writer.Submit(Save(a, "2"));  // a is being written: this one waits behind b
  writer.Submit(Save(b, "2", ShapeLibraryWriter::kMaxPendingBytes));  // replaces b's and fills the queue
  std::thread over([&] { writer.Submit(Save(c, "3")); });              // waits for room
  gate.Open();
  over.join();
  writer.Drain();
  EXPECT_EQ(writer.Written(), 4u);
  ExpectSaved(Save(a, "2"));
  ExpectSaved(Save(b, "2", ShapeLibraryWriter::kMaxPendingBytes));
  ExpectSaved(Save(c, "3"));
  const std::vector<std::string> expected{"a/Dai2CelBiblio.txt", "a/Dai2Cel.dat", "b/Dai2CelBiblio.txt",
                                          "b/Dai2Cel.dat",       "a/Dai2CelBiblio.txt", "a/Dai2Cel.dat",
                                          "c/Dai2CelBiblio.txt", "c/Dai2Cel.dat"};
  EXPECT_EQ(Renames(&probe), expected);
}

// Ending the writer (an analyzer's stop) completes every save handed in, however many are still waiting.
TEST_F(ShapeLibraryWriterTest, StopCompletesEverySave) {
  ASSERT_FALSE(root_.Path().empty());
  std::vector<ShapeLibraryFiles> saves;
  {
    ShapeLibraryWriter writer;
    for (int i = 0; i < 24; ++i) {
      saves.push_back(Save(Folder("cell" + std::to_string(i)), std::to_string(i % 10), 4096));
      writer.Submit(saves.back());
    }
  }
  for (const ShapeLibraryFiles& files : saves) ExpectSaved(files);
}

// A library loading from a folder reads what the last save handed to the writer wrote, not the files it replaces.
TEST_F(ShapeLibraryWriterTest, LoadReadsThePendingSave) {
  ASSERT_FALSE(root_.Path().empty());
  ManualTimeSource clock(1700000000LL * 1000000000LL);
  ScopedClock scopedClock(&clock);
  const std::string folder = Folder("Dai2Cel0");
  ShapeLibraryWriter writer;
  const int rows = 8, cols = 12;
  for (int round = 1; round <= 3; ++round) {
    CRef saved(1, 3, rows, cols, 90, 60, 100, 40, 7, folder.c_str(), History(true));
    saved.setWriter(&writer);
    saved.Load(&rows, &cols);
    ASSERT_EQ(saved.getShapeCount(), round - 1);
    FixedWindow window = Noise(rows, cols, static_cast<uint32_t>(round));
    saved.learn(window.get(), true);
    CRef loaded(1, 3, rows, cols, 90, 60, 100, 40, 7, folder.c_str(), History(true));
    loaded.setWriter(&writer);
    loaded.Load(&rows, &cols);
    EXPECT_EQ(loaded.getShapeCount(), round);
  }
}
