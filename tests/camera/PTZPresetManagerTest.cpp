#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FakeTagBuilders.h"
#include "StatusRecorder.h"
#include "TempRoot.h"
#include "camera/PTZPresetManager.h"
#include "camera/PTZPresetSource.h"
#include "core/DeviceID.h"
#include "core/EventManager.h"
#include "core/FailsafeManager.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/ByteBuffer.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogClientScope.h"
#include "foundation/PackagePaths.h"

namespace {

class FakePresets : public PTZPresetSource {
 public:
  bool QueryPresets(int, std::vector<std::string>& out, std::string& error) override {
    out.insert(out.end(), entries.begin(), entries.end());
    if (!answers) error = "the library failed";
    return answers;
  }
  bool GetStatus(int, PTZRawPosition* out) override {
    if (knowsPosition) *out = position;
    return knowsPosition;
  }
  bool GetMaxZoom(int, float* maxZoom) override {
    *maxZoom = 10000.0f;  // so the live zoom reads as given
    return true;
  }
  std::vector<std::string> entries;
  bool answers = true;  // false: the query fails, the entries standing for what it still returned
  bool knowsPosition = false;
  PTZRawPosition position;
};

std::vector<std::string> DrainQueue() {
  std::vector<std::string> texts;
  ImageProcessingCommandQueue::Global().Drain([&texts](const char* t) { texts.emplace_back(t); });
  return texts;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class PTZPresetManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpPackageDirs("curbwarden", "00408CAABBCC");
    MakeDirs(GetTempDir());
    identity_.SetName("00408CAABBCC");
    presets_.entries = {"presetposno3=Gate A:pan=12.5:tilt=-4:zoom=1200", "presetposno12=Bridge:pan=100:tilt=0:zoom=1"};
    RegisterStatusTagBuilders(fake_tags::Builders());
    events_.AddListener(&recorder_);
    manager_.reset(new PTZPresetManager(&events_, &identity_, &presets_));
    DrainQueue();
  }
  void TearDown() override {
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, false);
    DrainQueue();
    manager_.reset();
    RegisterStatusTagBuilders(nullptr);
  }
  std::string Mask(const std::string& name) { return std::string(GetLocalDataDir()) + "/" + name; }
  void Activate(int number) {
    bool currentChanged = false;
    manager_->GetPresetList()->SetCurrentPreset(number, 1, &currentChanged);
  }

  TempRoot root_;
  DeviceID identity_;
  FakePresets presets_;
  EventManager events_;
  StatusRecorder recorder_;
  std::unique_ptr<PTZPresetManager> manager_;
};

}  // namespace

TEST_F(PTZPresetManagerTest, MaskFileNameMustBeWholeName) {
  EXPECT_FALSE(manager_->PresetFromMaskFileName("masque.xml"));  // expression not compiled before Init
  ASSERT_TRUE(manager_->Init(1));
  Activate(3);
  const struct {
    const char* name;
    bool accepted;
    int number;
  } cases[] = {{"masque.xml", true, 0},
               {"masque3.xml", true, 3},
               {"masque12.xml", true, 12},
               {"masque7.xml", false, 7},
               {"mask.xml", false, -1},
               {"../x/masque.xml", false, -1},
               {"masque.xml.tmp", false, -1},
               {"xmasque3.xml", false, -1},
               {"masque3.restore.xml", false, -1},
               {"masque3axml", false, -1},
               {"masque4294967299.xml", false, -1},  // would wrap onto preset 3
               {"masque99999999999999999999999.xml", false, -1},
               {"masque2147483647.xml", false, 2147483647},
               {"", false, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(manager_->PresetFromMaskFileName(c.name), c.accepted) << c.name;
    EXPECT_EQ(manager_->PresetNumberFromMaskFileName(c.name), c.number) << c.name;
  }
  EXPECT_FALSE(manager_->PresetFromMaskFileName(nullptr));
}

TEST_F(PTZPresetManagerTest, WithoutPtzLibraryEveryNameIsRejected) {
  PTZPresetManager none(&events_, &identity_, nullptr);
  EXPECT_FALSE(none.Init(1));
  EXPECT_FALSE(none.PresetFromMaskFileName("masque.xml"));
  EXPECT_EQ(none.PresetNumberFromMaskFileName("masque.xml"), -1);
  EXPECT_FALSE(none.UpdatePresetState(3, true));
}

TEST_F(PTZPresetManagerTest, CachedPresetsFoundByExactName) {
  Activate(12);
  EXPECT_EQ(manager_->GetCurrentPresetNumber(), 12);
  PTZPreset found;
  ASSERT_TRUE(manager_->GetPresetList()->FindByName("Gate A", &found));
  EXPECT_EQ(found.number, 3);
  EXPECT_TRUE(found.location.hasZoom);
  EXPECT_FLOAT_EQ(found.location.tilt, -4.0f);
  PTZPreset untouched;
  untouched.number = 99;
  EXPECT_FALSE(manager_->GetPresetList()->FindByName("gate a", &untouched));
  EXPECT_FALSE(manager_->GetPresetList()->FindByName(nullptr, &untouched));
  EXPECT_EQ(untouched.number, 99);
  char name[32];
  EXPECT_STREQ(manager_->GetCurrentPresetName(name, sizeof name), "Bridge");
}

// The cached list read by place and by name: the no-preset entry first, then the library's order; nothing before
// the first activation; a place beyond the list or a name not listed finds nothing.
TEST_F(PTZPresetManagerTest, CachedPresetsReadByPlaceAndNumberFoundByName) {
  PTZPresetListManager* list = manager_->GetPresetList();
  PTZPreset untouched;
  untouched.number = 99;
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_FALSE(list->GetByIndex(0, &untouched));
  EXPECT_EQ(list->FindNumberByName("Bridge"), 0);
  Activate(12);
  EXPECT_EQ(list->GetCount(), 3);
  const struct {
    int index;
    bool found;
    int number;
    const char* name;
  } places[] = {{0, true, 0, ""}, {1, true, 3, "Gate A"}, {2, true, 12, "Bridge"}, {3, false, 99, ""}, {-1, false, 99, ""}};
  for (const auto& c : places) {
    SCOPED_TRACE(c.index);
    PTZPreset preset;
    preset.number = 99;
    EXPECT_EQ(list->GetByIndex(c.index, &preset), c.found);
    EXPECT_EQ(preset.number, c.number);
    if (c.found) {
      EXPECT_STREQ(preset.GetName(), c.name);
    }
  }
  const struct {
    const char* name;
    int number;
  } names[] = {{"Gate A", 3}, {"Bridge", 12}, {"gate a", 0}, {"Gate", 0}, {nullptr, 0}};
  for (const auto& c : names) EXPECT_EQ(list->FindNumberByName(c.name), c.number) << (c.name ? c.name : "(null)");
  // A failed query keeps the list read before.
  presets_.answers = false;
  Activate(3);
  EXPECT_EQ(list->GetCount(), 3);
}

TEST_F(PTZPresetManagerTest, SnapshotsOnlyForCachedPresets) {
  ByteBuffer jpeg(16);
  ASSERT_EQ(jpeg.Append("\xff\xd8JPEG", 6), 6);
  EXPECT_FALSE(manager_->SaveSnapshot(3, &jpeg));  // nothing cached yet
  EXPECT_FALSE(Exists(Mask("masque3.image.jpg")));
  Activate(3);
  ASSERT_TRUE(manager_->SaveSnapshot(3, &jpeg));
  EXPECT_FALSE(Exists(Mask("masque3.image.jpg.tmp")));
  std::unique_ptr<char[]> base64(manager_->GetPresetSnapshotBase64("Gate A"));
  ASSERT_NE(base64, nullptr);
  EXPECT_STREQ(base64.get(), "/9hKUEVH");
  EXPECT_EQ(manager_->GetPresetSnapshotBase64("Bridge"), nullptr);  // no file
  EXPECT_EQ(manager_->GetPresetSnapshotBase64("Nowhere"), nullptr);
}

TEST_F(PTZPresetManagerTest, WaitingMaskQueuedForAnalysisThenRemoved) {
  Activate(3);
  Write(Mask("masque3.xml.tmp"), "<Mask Version=\"2\"><Lanes /></Mask>");
  manager_->UpdateForSetMaskChanges();
  EXPECT_EQ(DrainQueue(),
            (std::vector<std::string>{
                "<VNX source=\"00408CAABBCC\" dest=\"00408CAABBCC\"><Mask Version=\"2\"><Lanes /></Mask></VNX>"}));
  EXPECT_FALSE(Exists(Mask("masque3.xml.tmp")));

  Write(Mask("masque3.restore.xml"), "<Mask><broken>");
  manager_->SendRestoredMask();
  EXPECT_TRUE(DrainQueue().empty());
  EXPECT_TRUE(Exists(Mask("masque3.restore.xml")));  // offered again later
  manager_->UpdateForSetMaskChanges();               // no file: nothing
  EXPECT_TRUE(DrainQueue().empty());
}

// While no analysis drains the queue a client's requests fill its room: a mask the queue refuses it must not be
// lost with its file.
TEST_F(PTZPresetManagerTest, MaskRefusedByFullQueueStaysOnDisk) {
  Activate(3);
  ImageProcessingCommandQueue& queue = ImageProcessingCommandQueue::Global();
  // The client whose preset change this is (the program's own texts are never refused).
  const LogClientScope client("10.0.0.7");
  size_t filled = 0;
  while (queue.AppendCopy("<VNX><StopUser/></VNX>")) ++filled;
  ASSERT_GE(filled, queue.Capacity());
  Write(Mask("masque3.xml.tmp"), "<Mask Version=\"2\" />");
  Write(Mask("masque3.restore.xml"), "<Mask Version=\"1\" />");
  manager_->UpdateForSetMaskChanges();
  manager_->SendRestoredMask();
  EXPECT_TRUE(Exists(Mask("masque3.xml.tmp")));
  EXPECT_TRUE(Exists(Mask("masque3.restore.xml")));
  EXPECT_EQ(DrainQueue().size(), filled);
  // Once the analysis drains the queue, the next pass hands both over.
  manager_->UpdateForSetMaskChanges();
  manager_->SendRestoredMask();
  EXPECT_FALSE(Exists(Mask("masque3.xml.tmp")));
  EXPECT_FALSE(Exists(Mask("masque3.restore.xml")));
  std::vector<std::string> queued = DrainQueue();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_NE(queued[0].find("<Mask Version=\"2\" />"), std::string::npos);
  EXPECT_NE(queued[1].find("<Mask Version=\"1\" />"), std::string::npos);
}

TEST_F(PTZPresetManagerTest, MovedCurrentPresetSetsFailsafeAndAlarm) {
  manager_->Init(1);
  Write(Mask("masque3.xml"), "<Mask />");
  Activate(3);  // first sight with a mask: location file written
  EXPECT_TRUE(manager_->UpdatePresetState(3, true));
  EXPECT_FALSE(FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_PTZ_PRESET));
  EXPECT_STREQ(manager_->GetAlarm().GetStateText(), "OK");

  presets_.entries[0] = "presetposno3=Gate A:pan=14:tilt=-4:zoom=1200";  // moved 1.5 pan units
  bool currentChanged = false;
  EXPECT_TRUE(manager_->GetPresetList()->CheckLocations(1, &currentChanged));
  EXPECT_TRUE(currentChanged);
  // Storing a new mask for preset 12 keeps preset 3's old location: still moved.
  EXPECT_TRUE(manager_->UpdatePresetState(12, true));
  EXPECT_TRUE(FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_PTZ_PRESET));
  EXPECT_STREQ(manager_->GetAlarm().GetStateText(), "PresetLocationChanged");
  // A new mask for the current preset stores its location anew: all clear again.
  EXPECT_TRUE(manager_->UpdatePresetState(3, true));
  EXPECT_FALSE(FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_PTZ_PRESET));
  EXPECT_FALSE(manager_->UpdatePresetState(7, true));  // not listed: nothing changes

  std::vector<StatusRecorder::Update> ptz;
  for (const auto& update : recorder_.Updates()) {
    if (update[0].first == "PtzStatus") ptz.push_back(update);
  }
  EXPECT_EQ(ptz,
            (std::vector<StatusRecorder::Update>{{{"PtzStatus", "PresetLocationChanged"}}, {{"PtzStatus", "OK"}}}));
}

// A query or a position the library cannot give changes nothing: the cached list stays, no location file is made from
// what a failed query still returned, an unknown position is at no preset and is stored as no preset's location.
TEST_F(PTZPresetManagerTest, AFailedLibraryAnswerChangesNothing) {
  Write(Mask("masque3.xml"), "<Mask />");
  const std::string location = std::string(GetTempDir()) + "/PtzPreset3.xml";
  presets_.answers = false;
  Activate(3);
  EXPECT_FALSE(Exists(location)) << "a location file from a failed query";
  presets_.answers = true;
  Activate(3);
  ASSERT_TRUE(Exists(location));
  PTZPreset found;
  ASSERT_TRUE(manager_->GetPresetList()->FindByName("Bridge", &found));

  presets_.answers = false;
  presets_.entries = {"presetposno3=Gate A:pan=0"};
  Activate(12);
  EXPECT_EQ(manager_->GetCurrentPresetNumber(), 12);
  EXPECT_TRUE(manager_->GetPresetList()->FindByName("Bridge", &found)) << "the list read before was dropped";
  ASSERT_TRUE(manager_->GetPresetList()->FindByName("Gate A", &found));
  EXPECT_FLOAT_EQ(found.location.pan, 12.5f);

  // A preset at 0, 0, 0 is not where an unknown position is; known, the position is matched and stored.
  presets_.answers = true;
  presets_.entries = {"presetposno3=Gate A:pan=0:tilt=0:zoom=0", "presetposno12=Bridge:pan=100:tilt=0:zoom=1"};
  Activate(12);
  const struct {
    bool known;
    bool matched;
    int number;
    float storedPan;
  } cases[] = {{false, false, 99, 100.0f}, {true, true, 3, 0.0f}};
  for (const auto& c : cases) {
    presets_.knowsPosition = c.known;
    PTZPreset at;
    at.number = 99;
    EXPECT_EQ(manager_->GetPresetList()->MatchPresetAtCurrentPosition(1, &at), c.matched) << c.known;
    EXPECT_EQ(at.number, c.number) << c.known;
    manager_->GetPresetList()->StoreLocation(1, 12);
    ASSERT_TRUE(manager_->GetPresetList()->FindByNumber(12, &found));
    EXPECT_FLOAT_EQ(found.location.pan, c.storedPan) << c.known;
    EXPECT_EQ(found.location.hasPan, !c.known) << c.known;
  }
}

// What a failed query still returned (here the presets cut short of their positions, which read as 0, 0, 0) is
// neither stored nor judged: storing a mask, checking the locations, the out-of-preset setting and the match at the
// live position leave the location file, the failsafe and the alarm as the last answer made them, so the preset
// does not count as moved once the library answers again.
TEST_F(PTZPresetManagerTest, WhatAFailedQueryReturnedIsNeitherStoredNorJudged) {
  Write(Mask("masque3.xml"), "<Mask />");
  Activate(0);
  ASSERT_TRUE(manager_->UpdatePresetState(3, true));
  const std::string location = std::string(GetTempDir()) + "/PtzPreset3.xml";
  ByteBuffer before;
  ASSERT_GT(before.LoadFile(location.c_str()), 0);
  const std::string stored(reinterpret_cast<const char*>(before.DataAt(0)), static_cast<size_t>(before.GetSize()));
  ASSERT_NE(stored.find("Pan=\"12.5"), std::string::npos) << stored;
  ASSERT_FALSE(FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_PTZ_PRESET));

  const std::vector<std::string> answered = presets_.entries;
  presets_.answers = false;
  presets_.entries = {"presetposno3=Gate A", "presetposno12=Bridge"};
  presets_.knowsPosition = true;  // the camera at 0, 0, 0: where the presets cut short would sit
  Activate(3);
  bool currentChanged = true;
  EXPECT_FALSE(manager_->GetPresetList()->CheckLocations(1, &currentChanged));
  EXPECT_FALSE(currentChanged);
  manager_->SetOutOfPresetAsFailsafe(false);
  EXPECT_FALSE(FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_PTZ_PRESET)) << "raised from a failed read";
  PTZPreset at;
  at.number = 99;
  EXPECT_FALSE(manager_->GetPresetList()->MatchPresetAtCurrentPosition(1, &at));
  EXPECT_EQ(at.number, 99) << "matched a preset the failure cut short";
  EXPECT_FALSE(manager_->UpdatePresetState(3, true));
  ByteBuffer after;
  ASSERT_GT(after.LoadFile(location.c_str()), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.DataAt(0)), static_cast<size_t>(after.GetSize())), stored);
  EXPECT_FALSE(FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_PTZ_PRESET));
  EXPECT_STREQ(manager_->GetAlarm().GetStateText(), "OK");

  // The library answers again: preset 3 is where its mask was made.
  presets_.answers = true;
  presets_.entries = answered;
  EXPECT_FALSE(manager_->GetPresetList()->CheckLocations(1, &currentChanged));
  EXPECT_TRUE(manager_->UpdatePresetState(12, true));
  EXPECT_FALSE(FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_PTZ_PRESET));
  EXPECT_STREQ(manager_->GetAlarm().GetStateText(), "OK");
}

// A failed query deletes no snapshot and leaves out no preset's mask from a backup: the backup's presets are then
// those of the last list the library gave.
TEST_F(PTZPresetManagerTest, AFailedQueryDeletesNoSnapshotAndBacksUpTheLastListedPresets) {
  Activate(3);
  presets_.answers = false;
  presets_.entries = {"presetposno3=Gate A"};
  Write(Mask("masque3.xml"), "<Mask />");
  Write(Mask("masque3.image.jpg"), "jpeg");
  manager_->RemoveOrphanSnapshots();
  EXPECT_TRUE(Exists(Mask("masque3.image.jpg")));
  std::vector<PTZPreset> listed;
  EXPECT_EQ(manager_->QueryPresets(listed), 2);
  std::vector<int> numbers;
  for (const PTZPreset& preset : listed) numbers.push_back(preset.number);
  EXPECT_EQ(numbers, (std::vector<int>{3, 12}));
  presets_.answers = true;
  manager_->RemoveOrphanSnapshots();
  EXPECT_FALSE(Exists(Mask("masque3.image.jpg")));  // no validated mask beside it
}

TEST(PTZLocation, MatchesWithinTolerances) {
  PTZTolerances tolerances;
  PTZLocation preset;
  preset.pan = 10.0f;
  preset.zoom = 1200.9f;
  const struct {
    float pan;
    float zoom;
    bool match;
  } cases[] = {{10.9f, 1200.9f, true}, {11.1f, 1200.9f, false}, {9.1f, 1201.0f, true}, {10.0f, 1202.0f, false}};
  for (const auto& c : cases) {
    PTZLocation live;
    live.pan = c.pan;
    live.zoom = c.zoom;
    EXPECT_EQ(live.Matches(preset, tolerances), c.match) << c.pan << " " << c.zoom;
  }
}

TEST(PTZPresetAlarm, DescribesEachStateWithItsLevel) {
  const struct {
    int state;
    const char* text;
    int level;
  } cases[] = {{0, "OK", 1}, {1, "Unknown Preset", 1}, {2, "PresetLocationChanged", 2}, {3, "OutOfPreset", 1},
               {4, "OK", 1},  {-1, "OK", 1}};
  for (const auto& c : cases) {
    const std::pair<const char*, int> described = PTZPresetAlarm::DescribeState(c.state);
    EXPECT_STREQ(described.first, c.text) << c.state;
    EXPECT_EQ(described.second, c.level) << c.state;
  }
}

// Only a change between "OK" and any other text is published; the newest text is always readable.
TEST(PTZPresetAlarm, PublishesOnlyChangesToAndFromOk) {
  RegisterStatusTagBuilders(fake_tags::Builders());
  EventManager events;
  StatusRecorder recorder;
  events.AddListener(&recorder);
  PTZPresetAlarm alarm(&events);
  alarm.SetState(PTZPresetAlarm::OUT_OF_PRESET);
  alarm.SetState(PTZPresetAlarm::OUT_OF_PRESET);
  alarm.SetState(PTZPresetAlarm::PRESET_LOCATION_CHANGED);
  EXPECT_STREQ(alarm.GetStateText(), "PresetLocationChanged");
  EXPECT_EQ(alarm.GetState(), ALARM_WARNING);
  alarm.SetState(9);  // unknown states read "OK"
  EXPECT_STREQ(alarm.GetStateText(), "OK");
  EXPECT_EQ(recorder.Updates(),
            (std::vector<StatusRecorder::Update>{{{"PtzStatus", "OutOfPreset"}}, {{"PtzStatus", "OK"}}}));
  RegisterStatusTagBuilders(nullptr);
}
