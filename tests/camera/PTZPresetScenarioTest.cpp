/*
 * Plays a simulated PTZ camera against PTZPresetManager and PTZLibraryInfo and checks what a
 * camera user would notice: the active preset, the mask links, the failsafe, the status text, the
 * log and the files left on disk. Text control lines define presets, move the camera and make
 * library calls fail; the resulting events reach the manager, and LoopPasses then acts for the
 * main loop by activating what is pending. The failsafe manager, the image processing queue and
 * the status tag builders are process-wide, so the scenario fixture resets them after each test. A
 * second, smaller fixture leaves the manager to its tests, which examine Init's wait and callbacks
 * around Shutdown.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "FakeTagBuilders.h"
#include "StatusRecorder.h"
#include "CameraPlatformSupport.h"
#include "camera/PTZLibraryInfo.h"
#include "camera/PTZPresetManager.h"
#include "core/DeviceID.h"
#include "core/EventManager.h"
#include "core/FailsafeManager.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/ManualTimeSource.h"
#include "vuro/VuPtz.h"

namespace {

// Empties the global queue and returns copies of its texts in the order they were drained. SetUp
// and TearDown call it just to discard leftovers, since the queue outlives a single test.
std::vector<std::string> DrainQueue() {
  std::vector<std::string> texts;
  ImageProcessingCommandQueue::Global().Drain([&texts](const char* t) { texts.emplace_back(t); });
  return texts;
}

// Gives the last path component of a symbolic link's target, or "" when the path is no link or
// cannot be read. A target without a slash comes back whole, because rfind then yields npos and
// npos + 1 wraps to 0.
std::string LinkTarget(const std::string& path) {
  char target[4096];
  // readlink adds no terminator, so one byte of the buffer is held back for the '\0' written
  // below.
  ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  if (length < 0) return "";
  target[length] = '\0';
  std::string text = target;
  return text.substr(text.rfind('/') + 1);
}

// lstat looks at the entry itself and does not follow it, so a link counts as existing even if its
// target is gone. The purge test needs this to tell a removed link from a removed target.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on. An existing file is overwritten.
void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(PTZLibraryInfoTest, LoadReportsAMissingLibraryAMissingCallOrBindsAllSix) {
  TempRoot root;
  SettledLogCapture();
  PTZLibraryInfo missing("libvuptz-absent.so");
  EXPECT_FALSE(missing.Load());
  // This library can be opened but lacks one of the calls, so the failure comes from binding
  // symbols and not from opening the file. IsLoaded must stay false after such a partial load.
  PTZLibraryInfo variant((std::string(vuro::PtzLibraryVariantFolder()) + "/libvuptz.so").c_str());
  EXPECT_FALSE(variant.Load());
  EXPECT_FALSE(variant.IsLoaded());
  PTZLibraryInfo full;
  EXPECT_TRUE(full.Load());
  EXPECT_TRUE(full.IsLoaded());

  std::vector<LogRecord> records;
  ASSERT_TRUE(WaitFor([&] {
    records = ProcessLoggerCapture().WaitFor(2, "PtzPreset");
    return records.size() >= 2;
  }));
  // Exactly one line per failed load: a third record would mean that the successful load logged
  // something too.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].event.code, 15001);
  EXPECT_EQ(records[0].event.type, LogTypeEvent);
  EXPECT_NE(records[0].freeText.find("Unable to dynamically load ptz libary libvuptz-absent.so. "), std::string::npos);
  EXPECT_NE(records[0].freeText.find("cannot open shared object file"), std::string::npos) << records[0].freeText;
  EXPECT_EQ(records[1].event.type, LogTypeError);
  // rfind with position 0 can match at the start alone, so this is a prefix check; the text that
  // follows the symbol name is left open.
  EXPECT_EQ(records[1].freeText.rfind("Unable to get symbol vu_ptz_movement_handler_get_ptz_limits.", 0), 0u)
      << records[1].freeText;
}

// Runs a manager that has been through Init against a camera with presets 3, 4, 5 and 7. The
// manager holds pointers to identity_ and events_, which are declared before it and therefore
// outlive it.
class PTZPresetScenarioTest : public camera_test::PlatformFixture {
 protected:
  void SetUp() override {
    StartPlatform(true);
    identity_.SetName("00408CAABBCC");
    RegisterStatusTagBuilders(fake_tags::Builders());
    events_.AddListener(&recorder_);
    // The arguments are number, pan, tilt, zoom and name; the name may contain spaces. The presets
    // are defined before Init, so they exist on the camera when the manager starts.
    Control("ptz preset 3 10 0 1000 Gate A");
    Control("ptz preset 4 -40 5 0 Kerb");
    Control("ptz preset 5 30 -5 2000 Exit");
    Control("ptz preset 7 0 20 500 Bridge");
    manager_ = std::make_unique<PTZPresetManager>(&events_, &identity_);
    // Init waits for a first PTZ event, hence the helper that supplies the ready event around the
    // call. Init leaves an activation pending, which the first LoopPasses of a test carries out
    // unless a later event replaces its target.
    ASSERT_TRUE(InitWithReady([&] { return manager_->Init(1); }));
    DrainQueue();
  }
  void TearDown() override {
    // Shutdown comes before the platform is torn down, as the manager's subscriptions live there.
    // Some tests have already called it, so a second call must do no harm.
    manager_->Shutdown();
    manager_.reset();
    FailsafeManager::GetInstance()->SetFailsafe(FAILSAFE_PTZ_PRESET, false);
    DrainQueue();
    RegisterStatusTagBuilders(nullptr);
    PlatformFixture::TearDown();
  }
  // Steps 6 and 7 of the main loop, repeated until nothing is left to do.
  void LoopPasses() {
    // Delivers the events still queued, so that the passes below see the effect of the control
    // lines just sent.
    platform_->Events().Flush();
    // One pass may give work to the next: after a move onto preset 3, the first pass finds 3
    // reached while 0 is current, and the second activates 3 and then finds both equal. The fixed
    // bound makes a manager that never settles fail its checks instead of hanging the test.
    for (int pass = 0; pass < 4; ++pass) {
      if (manager_->IsEventPending()) {
        manager_->ActivateCurrentPreset();
        manager_->UpdateForSetMaskChanges();
        manager_->SendRestoredMask();
      }
      // State 2 is the one in which the stopping place has to be looked up. It stays set when the
      // read fails, so the next pass tries again.
      if (manager_->GetMoveState() == 2) {
        PTZPreset reached;
        bool read = true;
        manager_->DetectPresetChange(&reached, &read);
        manager_->StoreCurrentLocation();
        if (!read) continue;  // where the camera stopped is unknown: nothing is chosen
        if (reached.number == manager_->GetCurrentPresetNumber()) {
          manager_->SetMoveState(0);
        } else {
          // Requests the reached preset and leaves the move state alone; a later pass clears it
          // once the current number matches.
          manager_->SetPresetReached({true, reached.number});
        }
      }
    }
  }
  bool PtzFailsafe() { return FailsafeManager::GetInstance()->IsFailsafe(FAILSAFE_PTZ_PRESET); }

  DeviceID identity_;
  EventManager events_;
  StatusRecorder recorder_;
  std::unique_ptr<PTZPresetManager> manager_;
};

TEST_F(PTZPresetScenarioTest, PresetEventsDriveTheActivePresetFailsafeAndStatus) {
  // Preset 3 is given a mask so that its location gets stored when it is activated; the later
  // steps about a moved preset compare against that location.
  Write(MaskPath("masque3.xml"), "<Mask />");
  // One stage of the scenario: the control lines are sent first, then the optional action runs,
  // then the loop passes, and the remaining fields are what must hold afterwards.
  struct Step {
    const char* what;
    std::vector<std::string> lines;
    std::function<void()> action;
    int current;
    const char* link;
    bool failsafe;
    const char* status;
  };
  // The steps build on each other, so their order matters. Reaching preset 3 at 10.5, 0.5 shows
  // that a small offset from its stored 10, 0 still counts as being there. A moved preset 3 shows
  // in the status even at preset 5, but raises the failsafe only when 3 itself is current. The
  // last step repeats the expectations before it, because none of its events may change anything.
  const Step steps[] = {
      {"go to 7", {"ptz goto 7"}, nullptr, 7, "masque7.xml", false, "OK"},
      {"ready false targets no preset", {"ptz ready false"}, nullptr, 0, "masque0.xml", false, "OK"},
      {"off every preset while ready", {"ptz ready true", "ptz move 90 90 9000"}, nullptr, 0, "masque0.xml", true,
       "OutOfPreset"},
      {"out of preset no longer a failsafe", {}, [&] { manager_->SetOutOfPresetAsFailsafe(false); }, 0,
       "masque0.xml", false, "OutOfPreset"},
      {"the camera reaches preset 3 by moving", {"ptz move 10.5 0.5 1000"}, nullptr, 3, "masque3.xml", false, "OK"},
      {"preset 3 moved on the camera, activation elsewhere", {"ptz preset 3 14 0 1000 Gate A", "ptz goto 5"},
       nullptr, 5, "masque5.xml", false, "PresetLocationChanged"},
      {"back at the moved preset 3", {"ptz goto 3"}, nullptr, 3, "masque3.xml", true, "PresetLocationChanged"},
      {"a new mask for 3 stores its location", {}, [&] { manager_->UpdatePresetState(3, true); }, 3, "masque3.xml",
       false, "OK"},
      {"no preset token, another channel, a lone stop",
       {"event topic0@tns1=PTZController topic1@tnsvuro=PTZPresets topic2@tnsvuro=Channel_1 PresetToken:int=0 "
        "on_preset:bool=true",
        "event topic0@tns1=PTZController topic1@tnsvuro=PTZPresets topic2@tnsvuro=Channel_1 PresetToken:int=-2 "
        "on_preset:bool=true",
        "event topic0@tns1=PTZController topic1@tnsvuro=Move topic2@tnsvuro=Channel_1 PTZConfigurationToken:int=2 "
        "is_moving:bool=true",
        "event topic0@tns1=PTZController topic1@tnsvuro=Move topic2@tnsvuro=Channel_1 PTZConfigurationToken:int=1 "
        "is_moving:bool=false",
        "event topic0@tns1=PTZController topic1@tnsvuro=PTZReady channel:int=2 ready:bool=false"},
       nullptr, 3, "masque3.xml", false, "OK"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (const std::string& line : step.lines) Control(line);
    if (step.action) step.action();
    LoopPasses();
    EXPECT_FALSE(manager_->IsEventPending());
    EXPECT_EQ(manager_->GetMoveState(), 0);
    EXPECT_EQ(manager_->GetCurrentPresetNumber(), step.current);
    EXPECT_EQ(LinkTarget(MaskPath("masque.xml")), step.link);
    // Derives the name of the validated mask: in "masque7.xml" the four characters from index 7
    // are ".xml", which gives "masque7.ok.xml". This holds for one-digit preset numbers, such as
    // those used here.
    EXPECT_EQ(LinkTarget(MaskPath("masque.ok.xml")), std::string(step.link).replace(7, 4, ".ok.xml"));
    EXPECT_EQ(PtzFailsafe(), step.failsafe);
    EXPECT_STREQ(manager_->GetAlarm().GetStateText(), step.status);
  }
  std::vector<LogRecord> activations = Logged(15003, 6);
  ASSERT_GE(activations.size(), 6u);
  // The first activation logged is preset 7, although Init had left one pending: "ptz goto 7"
  // arrived before the first pass ran.
  EXPECT_EQ(activations[0].freeText.rfind("Preset #7 'Bridge' Activated. Current Pan=0.00 Tilt=20.00 Zoom=500.00", 0),
            0u)
      << activations[0].freeText;
  // The moved preset is logged at each check until its location is stored anew.
  EXPECT_GE(Logged(15004, 2).size(), 2u);
}

// An activation whose preset query fails keeps the list read before and judges no location from it: preset 3,
// redefined on the camera and given a new mask since that list was read, is not reported as moved.
TEST_F(PTZPresetScenarioTest, AnActivationWhoseQueryFailsJudgesNoLocation) {
  Write(MaskPath("masque3.xml"), "<Mask />");
  Control("ptz goto 3");
  LoopPasses();
  // The camera now has preset 3 at pan 14 and the new mask stores that place, while the list read
  // at the first activation still says 10. Comparing the two would report a move of 4 that never
  // happened.
  Control("ptz preset 3 14 0 1000 Gate A");
  Control("ptz goto 3");
  ASSERT_TRUE(manager_->UpdatePresetState(3, true));
  ASSERT_STREQ(manager_->GetAlarm().GetStateText(), "OK");
  Control("ptz fail vu_ptz_preset_handler_query_presets on");
  Control("ptz goto 7");
  LoopPasses();
  // The activation itself goes through without a fresh list; just the location check is left out.
  EXPECT_EQ(manager_->GetCurrentPresetNumber(), 7);
  EXPECT_FALSE(PtzFailsafe());
  EXPECT_STREQ(manager_->GetAlarm().GetStateText(), "OK");
  // With the query working again, the list gives 14 as well, which agrees with the stored
  // location, so the status stays OK.
  Control("ptz fail vu_ptz_preset_handler_query_presets off");
  Control("ptz goto 3");
  LoopPasses();
  EXPECT_FALSE(PtzFailsafe());
  EXPECT_STREQ(manager_->GetAlarm().GetStateText(), "OK");
}

// Preset 3's location file lacks a value, or holds one that is no number (a file written by hand or by an older
// program): the preset, where the file says on every value it gives, has not moved, and the file stays.
TEST_F(PTZPresetScenarioTest, AStoredLocationLackingAValueJudgesNoMove) {
  Write(MaskPath("masque3.xml"), "<Mask />");
  // In turn: pan absent, pan not a number, tilt absent, zoom empty. The values that can be read
  // equal the camera's 10, 0, 1000, so a missing one read as 0 would be the sole cause of a
  // reported move for pan and zoom.
  const char* const locations[] = {
      "<Location Tilt=\"0\" Zoom=\"1000\" />",
      "<Location Pan=\"abc\" Tilt=\"0\" Zoom=\"1000\" />",
      "<Location Pan=\"10\" Zoom=\"1000\" />",
      "<Location Pan=\"10\" Tilt=\"0\" Zoom=\"\" />",
  };
  const std::string path = std::string(GetTempDir()) + "/PtzPreset3.xml";
  for (const char* location : locations) {
    SCOPED_TRACE(location);
    const std::string stored = std::string("<PtzPreset ID=\"3\" Name=\"Gate A\">") + location + "</PtzPreset>";
    Write(path, stored);
    // Leaves preset 3 first, since the previous round ended there and the new file should meet a
    // real activation.
    Control("ptz goto 7");
    LoopPasses();
    Control("ptz goto 3");
    LoopPasses();
    EXPECT_EQ(manager_->GetCurrentPresetNumber(), 3);
    EXPECT_FALSE(PtzFailsafe()) << "raised from a value the file lacks";
    EXPECT_STREQ(manager_->GetAlarm().GetStateText(), "OK");
    std::ifstream in(path);
    // Compares the whole content, so rewriting the file with the missing value filled in would
    // fail as well as deleting it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), stored);
  }
}

// Preset 3, stored at 10, 0, 1000 with its mask, is moved on the camera to an entry the library gives without one
// of its values: the location-change line tells the values given and "unknown" for the one missing, as the
// activation line does, never a 0 in its place.
TEST_F(PTZPresetScenarioTest, TheLocationChangeLineTellsAValueTheLibraryDidNotGiveAsUnknown) {
  Write(MaskPath("masque3.xml"), "<Mask />");
  Control("ptz goto 3");
  LoopPasses();
  ASSERT_TRUE(Exists(std::string(GetTempDir()) + "/PtzPreset3.xml"));
  // A "-" stands for a value the library does not give. Each entry still has a given value that
  // differs from the stored 10, 0, 1000, either pan 50 or zoom 3000, so the move can be detected
  // without the missing one.
  const struct {
    const char* line;
    const char* told;
  } cases[] = {
      {"ptz preset 3 50 - 1000 Gate A", "Pan=50.00000 Tilt=unknown Zoom=1000.00000"},
      {"ptz preset 3 - 0 3000 Gate A", "Pan=unknown Tilt=0.00000 Zoom=3000.00000"},
      {"ptz preset 3 50 0 - Gate A", "Pan=50.00000 Tilt=0.00000 Zoom=unknown"},
      {"ptz preset 3 50 0.5 1000 Gate A", "Pan=50.00000 Tilt=0.50000 Zoom=1000.00000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Control(c.line);
    // One line is expected per case, so those of the case before must be out of the way first.
    SettledLogCapture();
    bool currentChanged = false;
    // Called directly, without loop passes, so the line comes from this one check. The second
    // result is true because the moved preset 3 is also the current one.
    EXPECT_TRUE(manager_->GetPresetList()->CheckLocations(1, &currentChanged));
    EXPECT_TRUE(currentChanged);
    std::vector<LogRecord> lines = Logged(15004, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].freeText, std::string("PTZ ID=3 Name='Gate A' has changed location to ") + c.told);
  }
}

// The ready subscription is made once, by Init; asked again it stays the one there is, and none is made without
// the event handler (before Init, after Shutdown).
TEST_F(PTZPresetScenarioTest, TheReadySubscriptionIsMadeOnce) {
  // Counts the subscribe records made so far. Ended subscriptions keep their record, which is why
  // the count is still 1 after Shutdown and a second subscription could not hide.
  const auto readySubscriptions = [this] {
    platform_->Events().Flush();
    size_t count = 0;
    for (const vuro::EventRecord& record : platform_->Events().Records())
      if (record.kind == "subscribe" && record.keys.Describe().find("=PTZReady") != std::string::npos) ++count;
    return count;
  };
  ASSERT_EQ(readySubscriptions(), 1u);
  EXPECT_TRUE(manager_->SubscribeReadyEvent());
  EXPECT_EQ(readySubscriptions(), 1u);
  Control("ptz ready false");
  LoopPasses();
  EXPECT_EQ(manager_->GetCurrentPresetNumber(), 0);
  manager_->Shutdown();
  EXPECT_FALSE(manager_->SubscribeReadyEvent());
  // This manager never ran Init, so it has no event handler to subscribe with.
  PTZPresetManager fresh(&events_, &identity_);
  EXPECT_FALSE(fresh.SubscribeReadyEvent());
  EXPECT_EQ(readySubscriptions(), 1u);
}

TEST_F(PTZPresetScenarioTest, RestingNearAPresetWhileAtNoneRequestsItAtTheNextCheck) {
  Control("ptz move 90 90 9000");
  LoopPasses();
  ASSERT_EQ(manager_->GetCurrentPresetNumber(), 0);
  // No preset is near 90, 90, 9000 yet, so the check must not request anything.
  manager_->CheckPresets();
  EXPECT_FALSE(manager_->IsEventPending());
  // Preset 4 is redefined where the camera rests; no event tells of it.
  Control("ptz preset 4 90.5 89.5 9000 Kerb");
  // Preset 4 is now 0.5 away in pan and tilt, close enough to count as reached. The check only
  // makes the activation pending; the loop passes carry it out.
  manager_->CheckPresets();
  EXPECT_TRUE(manager_->IsEventPending());
  LoopPasses();
  EXPECT_EQ(manager_->GetCurrentPresetNumber(), 4);
}

TEST_F(PTZPresetScenarioTest, WaitingMasksAreQueuedAfterActivationAndPurgeSparesWhatItMust) {
  // Each file holds its own name as Id, so a text taken from the queue shows which file it came
  // from.
  for (const char* name : {"masque5.xml", "masque5.ok.xml", "masque5.image.jpg", "masque0.xml", "masque0.image.jpg",
                           "masque7.xml.tmp", "masque7.restore.xml", "masque9.notes.txt"})
    Write(MaskPath(name), "<Mask Id=\"" + std::string(name) + "\" />");
  Write(std::string(GetTempDir()) + "/PtzPreset5.xml", "<PtzPreset ID=\"5\" />");
  Write(root_("/outside.xml"), "<Mask />");
  // There is no preset 6 on the camera, so the purge will remove this entry; it is a link to a
  // file outside the mask folder, to show how links are treated.
  ASSERT_EQ(symlink(root_("/outside.xml").c_str(), MaskPath("masque6.xml").c_str()), 0);
  Control("ptz delete 5");
  Control("ptz goto 7");
  LoopPasses();
  std::vector<std::string> queued = DrainQueue();
  // The activation of 7 queues the new mask before the restored one and removes both files, so
  // they are not sent twice.
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_NE(queued[0].find("masque7.xml.tmp"), std::string::npos);
  EXPECT_NE(queued[1].find("masque7.restore.xml"), std::string::npos);
  EXPECT_FALSE(Exists(MaskPath("masque7.xml.tmp")));
  EXPECT_FALSE(Exists(MaskPath("masque7.restore.xml")));
  for (const char* gone : {"masque5.xml", "masque5.ok.xml", "masque5.image.jpg", "masque6.xml"})
    EXPECT_FALSE(Exists(MaskPath(gone))) << gone;
  EXPECT_FALSE(Exists(std::string(GetTempDir()) + "/PtzPreset5.xml"));
  // Number 0 stands for being at no preset and is never an orphan. There is no preset 9 either,
  // but "notes.txt" is not among the mask file endings, so that file is left alone.
  for (const char* kept : {"masque0.xml", "masque0.image.jpg", "masque9.notes.txt"})
    EXPECT_TRUE(Exists(MaskPath(kept))) << kept;
  EXPECT_TRUE(Exists(root_("/outside.xml")));  // the link went, its target stays

  // A failed or empty query purges nothing.
  Write(MaskPath("masque12.xml"), "<Mask />");
  // Preset 12 does not exist, so a purge based on a good list would delete its mask. A failed
  // query says nothing about which presets exist and must not be taken for an empty camera.
  Control("ptz fail vu_ptz_preset_handler_query_presets on");
  Control("ptz goto 3");
  LoopPasses();
  EXPECT_TRUE(Exists(MaskPath("masque12.xml")));
  Control("ptz fail vu_ptz_preset_handler_query_presets off");
  // Now the query succeeds but returns no presets at all, and the mask must survive that too.
  for (int number : {3, 4, 7}) Control("ptz delete " + std::to_string(number));
  Control("ptz ready false");
  LoopPasses();
  EXPECT_TRUE(Exists(MaskPath("masque12.xml")));
}

// Four situations: 3 has a mask without a validated copy, 4 has a copy equal to its mask, 5 has a
// restore file waiting, and 7 has a copy that differs from its mask. The snapshots of 4 and 5
// stay; those of 3 and 7 go.
TEST_F(PTZPresetScenarioTest, OrphanSnapshotsGoUnlessTheirMaskIsValidatedOrRestoring) {
  Write(MaskPath("masque3.xml"), "<Mask />");
  Write(MaskPath("masque3.image.jpg"), "jpeg");
  Write(MaskPath("masque4.xml"), "<Mask />");
  Write(MaskPath("masque4.ok.xml"), "<Mask />");
  Write(MaskPath("masque4.image.jpg"), "jpeg");
  Write(MaskPath("masque5.restore.xml"), "<Mask />");
  Write(MaskPath("masque5.image.jpg"), "jpeg");
  Write(MaskPath("masque7.xml"), "<Mask A=\"1\" />");
  Write(MaskPath("masque7.ok.xml"), "<Mask A=\"2\" />");
  Write(MaskPath("masque7.image.jpg"), "jpeg");
  manager_->RemoveOrphanSnapshots();
  EXPECT_FALSE(Exists(MaskPath("masque3.image.jpg")));
  EXPECT_TRUE(Exists(MaskPath("masque4.image.jpg")));
  EXPECT_TRUE(Exists(MaskPath("masque5.image.jpg")));
  EXPECT_FALSE(Exists(MaskPath("masque7.image.jpg")));
}

TEST_F(PTZPresetScenarioTest, ShutdownEndsTheSubscriptionsAndStopsTheLibrary) {
  // Clears the activation left pending by Init; otherwise the last check could not tell it from
  // one caused by the event after Shutdown.
  LoopPasses();
  ASSERT_FALSE(manager_->IsEventPending());
  manager_->Shutdown();
  Control("ptz goto 7");
  platform_->Events().Flush();
  EXPECT_FALSE(manager_->IsEventPending());
}

}  // namespace

namespace {

// Starts the platform with one preset but creates no manager, so each test decides when Init,
// Shutdown and destruction happen.
class PTZPresetLifetimeTest : public camera_test::PlatformFixture {
 protected:
  void SetUp() override {
    StartPlatform(true);
    Control("ptz preset 3 10 0 1000 Gate A");
  }
  DeviceID identity_;
  EventManager events_;
};

// On a clock that never moves, only the ready event can end Init's wait for the first PTZ event.
TEST_F(PTZPresetLifetimeTest, InitWaitsForTheFirstEventOnAConditionTheCallbackSignals) {
  ManualTimeSource still;
  camera_test::ClockInstead instead(&still, &platform_->Clock());
  // Declared after the substitute clock, so it is destroyed before the clock is.
  PTZPresetManager manager(&events_, &identity_);
  EXPECT_TRUE(InitWithReady([&] { return manager.Init(1); }));
  EXPECT_TRUE(manager.IsEventPending());
  EXPECT_TRUE(manager.IsPtzReady());
  manager.Shutdown();
}

// Events keep arriving while the manager shuts down and is destroyed: a late callback would touch freed memory.
TEST_F(PTZPresetLifetimeTest, NoCallbackRunsOnceShutdownHasReturned) {
  // Several rounds give the event thread a chance to meet Shutdown at different moments.
  for (int round = 0; round < 5; ++round) {
    auto manager = std::make_unique<PTZPresetManager>(&events_, &identity_);
    // An assertion that fails here returns from the test, which is harmless because the thread has
    // not been started yet.
    ASSERT_TRUE(InitWithReady([&] { return manager->Init(1); }));
    std::atomic<bool> stop{false};
    std::thread camera([&] {
      while (!stop) platform_->ExecuteControlLine("ptz goto 3");
    });
    // The thread keeps sending until after reset, so events arrive before, during and after both
    // calls. There is no explicit check: a late callback would show as a crash or as a memory
    // tool's report.
    manager->Shutdown();
    manager.reset();
    stop = true;
    // The thread uses stop by reference, so it must have ended before stop goes out of scope. The
    // flush that follows delivers what it left queued, with the manager already gone.
    camera.join();
    platform_->Events().Flush();
  }
}

}  // namespace
