#include "app/CaptureLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "AppFakes.h"
#include "PropertyCheck.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "app/AnalysisSize.h"
#include "app/MemoryCheck.h"
#include "app/SecondTicker.h"
#include "core/IPModuleManager.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/ManualTimeSource.h"

namespace {

TEST(AnalysisSize, LongerSideBecomes320AndWidthRoundsUpTo16) {
  struct Case {
    int viewWidth, viewHeight, width, height;
  } cases[] = {
      {640, 480, 320, 240}, {480, 640, 240, 320}, {500, 700, 240, 320}, {0, 480, 320, 0}, {1920, 1080, 320, 180},
  };
  for (const Case& c : cases) {
    AnalysisSize size = ComputeAnalysisSize(c.viewWidth, c.viewHeight);
    EXPECT_EQ(c.width, size.width) << c.viewWidth << "x" << c.viewHeight;
    EXPECT_EQ(c.height, size.height) << c.viewWidth << "x" << c.viewHeight;
  }
}

TEST(SecondTicker, LatePassIsFollowedByOneCatchUpTickPerPass) {
  SecondTicker ticker(0);
  EXPECT_FALSE(ticker.Poll(1000));  // exactly one second is not yet a tick
  EXPECT_TRUE(ticker.Poll(4500));   // 3.5 s late
  EXPECT_EQ(1000, ticker.MarkMs());
  EXPECT_TRUE(ticker.Poll(4500));
  EXPECT_TRUE(ticker.Poll(4500));
  EXPECT_TRUE(ticker.Poll(4500));
  EXPECT_FALSE(ticker.Poll(4500));  // caught up: the mark is 500 ms behind
  EXPECT_EQ(4000, ticker.MarkMs());
}

TEST(MemoryCheck, FiresOnlyForAKnownFigureBelowTheMinimum) {
  EXPECT_FALSE(IsBelowMinimumFreeMemory(0, 20));
  EXPECT_FALSE(IsBelowMinimumFreeMemory(-5, 20));
  EXPECT_TRUE(IsBelowMinimumFreeMemory(1, 20));
  EXPECT_TRUE(IsBelowMinimumFreeMemory(19999, 20));
  EXPECT_FALSE(IsBelowMinimumFreeMemory(20000, 20));
}

// A loop over the fakes on channel 1 with a 320x240 analysis.
CaptureLoopParams LoopParams(FakeEngine* engine, FakeCapture* capture, IPModuleManager* modules,
                             ImageProcessingCommandQueue* queue) {
  CaptureLoopParams params;
  params.engine = engine;
  params.capture = capture;
  params.modules = modules;
  params.queue = queue;
  params.analysis.name = "0A1B2C3D4E5F";
  params.analysis.width = 320;
  params.analysis.height = 240;
  params.channel = 1;
  return params;
}

class CaptureLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageProcessingStartRequested = 0;
    ImageProcessingStopRequested = 0;
  }
  void TearDown() override {
    ImageProcessingStartRequested = 0;
    ImageProcessingStopRequested = 0;
  }

  CaptureLoop& Loop() {
    if (!loop_) {
      CaptureLoopParams params = LoopParams(&engine, &capture, &modules, &queue);
      params.hooks = hooks;
      params.presets = presets;
      params.waitOrStop = [this](int ms) {
        if (duringWait) duringWait();
        clock.AdvanceMs(ms);
        return stop;
      };
      params.stopRequested = [this] { return stop; };
      loop_ = std::make_unique<CaptureLoop>(params);
    }
    return *loop_;
  }

  // A new loop with its instance and its stream open, the engine's calls forgotten.
  void OpenAfresh() {
    engine.calls.clear();
    loop_.reset();
    ASSERT_EQ(0, Loop().CreateInitialInstance());
    ASSERT_TRUE(Loop().RunPass());  // open
  }

  // A backup's hold keeps the analysis stopped through another pass; its release starts it within one.
  void ExpectStoppedUntilTheRelease() {
    ASSERT_TRUE(Loop().RunPass());
    EXPECT_FALSE(Loop().HasInstance());
    modules.Release(AnalysisHold::kBackup);
    ASSERT_TRUE(Loop().RunPass());
    EXPECT_TRUE(Loop().HasInstance());
    Loop().CloseCaptureAndFreeInstance();
  }

  TempRoot root;
  ManualTimeSource clock;
  ScopedClock scoped{&clock};
  FakeEngine engine;
  FakeCapture capture;
  IPModuleManager modules;
  ImageProcessingCommandQueue queue;
  CaptureLoopHooks hooks;
  PresetDriver* presets = nullptr;
  bool stop = false;
  std::function<void()> duringWait;  // runs at each wait between capture-open attempts
  std::unique_ptr<CaptureLoop> loop_;
};

// Clients' "Start" and "Stop" asked before the loop's next pass: the later stands. A "Stop" cancels a start asked
// before it; a "Start" asked after a stop is carried out after it (a fresh instance). Each request is answered
// false (logged "Already running" or "Already stopped") only when the analysis already is as it asks.
TEST_F(CaptureLoopTest, TheLaterOfAClientsStartAndStopStands) {
  struct Case {
    const char* name;
    bool running;
    std::vector<bool> asks;      // true: "Start"
    std::vector<bool> answers;   // AskByClient's results
    bool runs;
    size_t frees, creates;  // a running analysis's first instance counted
  };
  const Case cases[] = {
      {"running: Stop, Start", true, {false, true}, {true, true}, true, 1, 2},
      {"running: Start, Stop", true, {true, false}, {false, true}, false, 1, 1},
      {"running: Stop, Start, Stop", true, {false, true, false}, {true, true, true}, false, 1, 1},
      {"running: Stop, Stop, Start", true, {false, false, true}, {true, true, true}, true, 1, 2},
      {"running: Start, Stop, Start", true, {true, false, true}, {false, true, true}, true, 1, 2},
      {"stopped: Start, Stop", false, {true, false}, {true, true}, false, 0, 0},
      {"stopped: Stop, Start", false, {false, true}, {false, true}, true, 0, 1},
      {"stopped: Start, Stop, Start", false, {true, false, true}, {true, true, true}, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(OpenAfresh());
    modules.AskByClient(true);  // the clients' last request so far: none, or a "Start"
    if (!c.running) {
      ASSERT_TRUE(modules.AskByClient(false));
      ASSERT_TRUE(Loop().RunPass());
      ASSERT_FALSE(Loop().HasInstance());
      engine.calls.clear();
    }
    std::vector<bool> answers;
    for (bool run : c.asks) answers.push_back(modules.AskByClient(run));
    EXPECT_EQ(c.answers, answers);
    ASSERT_TRUE(Loop().RunPass());
    EXPECT_EQ(c.runs, Loop().HasInstance());
    EXPECT_EQ(0, ImageProcessingStartRequested.load());
    EXPECT_EQ(0, ImageProcessingStopRequested.load());
    EXPECT_EQ(c.frees, engine.Calls("Free").size());
    EXPECT_EQ(c.creates, engine.Calls("Create").size());
  }
}

TEST_F(CaptureLoopTest, StopThenStartGivesANewStartedInstance) {
  ASSERT_EQ(0, Loop().CreateInitialInstance());
  ImageProcessingStopRequested = 1;
  ImageProcessingStartRequested = 0;
  ASSERT_TRUE(Loop().RunPass());
  EXPECT_FALSE(Loop().HasInstance());
  ImageProcessingStartRequested = 1;
  ASSERT_TRUE(Loop().RunPass());
  ASSERT_TRUE(Loop().HasInstance());
  EXPECT_EQ((std::vector<std::string>{"Create #1", "Create #2"}), engine.Calls("Create"));
  EXPECT_EQ((std::vector<std::string>{"Free #1"}), engine.Calls("Free"));
  EXPECT_EQ(1u, engine.Calls("SetImageInfo #2").size());
}

// A client's "Start" while a restore keeps the analysis stopped starts nothing; the restore's end does, once no
// other hold remains.
TEST_F(CaptureLoopTest, AClientsStartWhileAHoldKeepsTheAnalysisStoppedStartsNothing) {
  ASSERT_EQ(0, Loop().CreateInitialInstance());
  modules.Hold(AnalysisHold::kBackup, false);
  ASSERT_TRUE(Loop().RunPass());
  ASSERT_FALSE(Loop().HasInstance());
  modules.Hold(AnalysisHold::kBugReport, false);
  EXPECT_TRUE(modules.AskByClient(true));
  ASSERT_TRUE(Loop().RunPass());
  EXPECT_FALSE(Loop().HasInstance());
  EXPECT_EQ(0, ImageProcessingStartRequested.load());
  modules.Release(AnalysisHold::kBugReport);
  ASSERT_TRUE(Loop().RunPass());
  EXPECT_FALSE(Loop().HasInstance());
  modules.Release(AnalysisHold::kBackup);
  ASSERT_TRUE(Loop().RunPass());
  EXPECT_TRUE(Loop().HasInstance());
  EXPECT_EQ((std::vector<std::string>{"Create #1", "Create #2"}), engine.Calls("Create"));
}

TEST_F(CaptureLoopTest, NullFrameGivesAFreshInstanceWithoutTheOldSettings) {
  ASSERT_EQ(0, Loop().CreateInitialInstance());
  Loop().StartAnalysis();
  capture.nullScript = {false, true, false};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Loop().RunPass());  // open, frame, null frame, frame
  EXPECT_EQ(2, capture.opens);
  EXPECT_EQ((std::vector<std::string>{"Create #1", "Create #2"}), engine.Calls("Create"));
  EXPECT_TRUE(engine.Calls("Copy").empty());
  EXPECT_EQ((std::vector<std::string>{"Free #1"}), engine.Calls("Free"));
  EXPECT_EQ((std::vector<std::string>{"Frame #1", "Frame #2"}), engine.Calls("Frame"));
  EXPECT_EQ(3, Loop().FrameCounter());  // the null frame counts
}

// A frame read fails while a backup, a restore or an error report holds the analysis stopped: the stream comes
// back without an instance, and only the last hold's end starts one. After a client's "Stop" the stream comes back
// without one too, and the client's "Start" starts it.
TEST_F(CaptureLoopTest, ABrokenStreamUnderAHoldComesBackWithoutAnInstance) {
  struct Case {
    const char* name;
    std::vector<AnalysisHold> holds;
  };
  const Case cases[] = {
      {"restore", {AnalysisHold::kBackup}},
      {"error report", {AnalysisHold::kBugReport}},
      {"both", {AnalysisHold::kBackup, AnalysisHold::kBugReport}},
      {"client's Stop", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(OpenAfresh());
    for (AnalysisHold hold : c.holds) modules.Hold(hold, false);
    if (c.holds.empty()) modules.AskByClient(false);
    ASSERT_TRUE(Loop().RunPass());  // stopped; a frame without analysis
    ASSERT_FALSE(Loop().HasInstance());
    const size_t creates = engine.Calls("Create").size();
    capture.nullScript = {true, false};
    ASSERT_TRUE(Loop().RunPass());  // null frame, stream reopened
    ASSERT_TRUE(Loop().RunPass());  // a frame
    EXPECT_EQ(creates, engine.Calls("Create").size());
    EXPECT_FALSE(Loop().HasInstance());
    if (c.holds.empty()) {
      modules.AskByClient(true);
      ASSERT_TRUE(Loop().RunPass());
      EXPECT_TRUE(Loop().HasInstance());
      EXPECT_EQ(creates + 1, engine.Calls("Create").size());
      Loop().CloseCaptureAndFreeInstance();
      continue;
    }
    for (size_t i = 0; i + 1 < c.holds.size(); ++i) {
      modules.Release(c.holds[i]);
      ASSERT_TRUE(Loop().RunPass());
      EXPECT_FALSE(Loop().HasInstance());
    }
    modules.Release(c.holds.back());
    ASSERT_TRUE(Loop().RunPass());
    EXPECT_TRUE(Loop().HasInstance());
    EXPECT_EQ(creates + 1, engine.Calls("Create").size());
    Loop().CloseCaptureAndFreeInstance();
  }
}

// A hold asked while the stream will not open (again, or at all): its stop is carried out before the next attempt,
// also when a client's "Start" comes after the hold, so its holder's wait ends within the second with no instance,
// and the stream comes back without one; the release starts the analysis again.
TEST_F(CaptureLoopTest, AHoldAskedWhileTheStreamWillNotOpenIsCarriedOutBeforeTheNextAttempt) {
  const struct {
    const char* name;
    bool broke;          // the stream broke (a null frame); else it never opened
    bool startAfterHold;  // a client's "Start" comes after the hold
  } cases[] = {
      {"a broken stream", true, false},
      {"a broken stream, a client's Start after the hold", true, true},
      {"a stream that never opened, a client's Start after the hold", false, true},
  };
  ScopedKernelClock kernel(&clock);  // the holder's wait runs on both clocks; both move with the waits here
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loop_.reset();
    engine.calls.clear();
    capture = FakeCapture();
    modules.SetLiveCounter([](void*) { return 1; });
    ASSERT_EQ(0, Loop().CreateInitialInstance());
    if (c.broke) {
      ASSERT_TRUE(Loop().RunPass());  // open
      capture.nullScript = {true};
    }
    capture.failOpens = 3;
    int waits = 0;
    std::atomic<bool> returned{false};
    std::atomic<int> liveAtReturn{-1};
    std::thread restore;
    bool instanceAtSecondWait = true;
    bool returnedBySecondWait = false;
    duringWait = [&] {
      if (++waits == 1) {
        // A restore begins while no image comes, and waits for the analysis to stop.
        restore = std::thread([&] {
          modules.Hold(AnalysisHold::kBackup, true);
          liveAtReturn = modules.GetLiveCount();
          returned = true;
        });
        ASSERT_TRUE(WaitFor([] { return ImageProcessingStopRequested.load() == 1; }));
        if (c.startAfterHold) modules.AskByClient(true);
      }
      if (waits == 2) {
        instanceAtSecondWait = Loop().HasInstance();
        returnedBySecondWait = WaitFor([&] { return returned.load(); });
      }
    };
    ASSERT_TRUE(Loop().RunPass());  // three failed attempts, then the stream is back
    clock.AdvanceMs(IPModuleManager::kWaitSeconds * 1000);  // a holder still waiting returns at its time-out
    restore.join();
    duringWait = nullptr;
    EXPECT_EQ(3, waits);
    EXPECT_FALSE(instanceAtSecondWait) << "the stop waited for the stream";
    EXPECT_TRUE(returnedBySecondWait) << "the holder waited past the next attempt";
    EXPECT_EQ(0, liveAtReturn.load()) << "the holder went on beside a running analysis";
    EXPECT_EQ(0, ImageProcessingStopRequested.load());
    EXPECT_FALSE(Loop().HasInstance());
    EXPECT_EQ(1u, engine.Calls("Free").size());
    EXPECT_EQ(1u, engine.Calls("Create").size());
    ExpectStoppedUntilTheRelease();
    ImageProcessingStartRequested = 0;
  }
}

// A start still pending when a hold is asked (left by a hold that ended while the stream would not reopen, by a
// client's "Start" during the attempts to reopen it, or by one asked after a client's "Stop" not yet carried out):
// the hold's stop stands, the holder's wait ends with no instance, and the start is refused as any start under a
// hold.
TEST_F(CaptureLoopTest, APendingStartDoesNotCancelAHoldsStop) {
  struct Case {
    const char* name;
    std::function<void()> leaveAStartPending;
  };
  const Case cases[] = {
      {"a hold ended while the stream would not reopen",
       [this] {
         modules.Hold(AnalysisHold::kBugReport, false);
         ASSERT_TRUE(Loop().RunPass());
         ASSERT_FALSE(Loop().HasInstance());
         capture.nullScript = {true};
         capture.failOpens = 2;
         duringWait = [this] { modules.Release(AnalysisHold::kBugReport); };
         ASSERT_TRUE(Loop().RunPass());  // the stream comes back with a fresh instance, the start still asked
         duringWait = nullptr;
       }},
      {"a client's Start while the stream would not reopen",
       [this] {
         modules.AskByClient(false);
         ASSERT_TRUE(Loop().RunPass());
         ASSERT_FALSE(Loop().HasInstance());
         capture.nullScript = {true};
         capture.failOpens = 1;
         duringWait = [this] { modules.AskByClient(true); };
         ASSERT_TRUE(Loop().RunPass());  // the stream comes back with a fresh instance, the start still asked
         duringWait = nullptr;
       }},
      {"a client's Stop then Start, neither carried out yet",
       [this] {
         modules.AskByClient(false);
         modules.AskByClient(true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loop_.reset();
    ImageProcessingStartRequested = 0;
    ImageProcessingStopRequested = 0;
    modules.SetLiveCounter([](void*) { return 1; });
    ASSERT_EQ(0, Loop().CreateInitialInstance());
    modules.AskByClient(true);
    ASSERT_TRUE(Loop().RunPass());  // open
    c.leaveAStartPending();
    ASSERT_TRUE(Loop().HasInstance());
    std::atomic<int> liveAtReturn{-1};
    std::thread restore([&] {
      modules.Hold(AnalysisHold::kBackup, true);
      liveAtReturn = modules.GetLiveCount();
    });
    // The hold asked: it withdraws the start pending (a client's "Stop" may have asked the stop already).
    const bool asked = WaitFor([] {
      return ImageProcessingStartRequested.load() == 0 && ImageProcessingStopRequested.load() == 1;
    });
    ASSERT_TRUE(Loop().RunPass());
    restore.join();
    ASSERT_TRUE(asked);
    EXPECT_EQ(0, liveAtReturn.load()) << "the holder went on beside a running analysis";
    EXPECT_FALSE(Loop().HasInstance());
    ExpectStoppedUntilTheRelease();
  }
}

// A backup, a restore or an error report ends: the analysis is left as the clients' last request asks, stopped
// when a client's "Stop" came last (before the hold or during it), running otherwise; a later "Start" starts it.
TEST_F(CaptureLoopTest, AHoldsEndLeavesTheAnalysisAsTheClientsLastRequestAsks) {
  struct Case {
    const char* name;
    AnalysisHold hold;
    std::vector<bool> before, during;  // clients' requests (true: "Start") before the hold and during it
    bool runs;
  };
  const Case cases[] = {
      {"a Stop before a backup", AnalysisHold::kBackup, {false}, {}, false},
      {"a Stop before an error report", AnalysisHold::kBugReport, {false}, {}, false},
      {"a Stop during a backup", AnalysisHold::kBackup, {}, {false}, false},
      {"a Stop then a Start during an error report", AnalysisHold::kBugReport, {}, {false, true}, true},
      {"a Start then a Stop during a backup", AnalysisHold::kBackup, {}, {true, false}, false},
      {"a Stop before, a Start during a backup", AnalysisHold::kBackup, {false}, {true}, true},
      {"nothing asked", AnalysisHold::kBackup, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(OpenAfresh());
    modules.AskByClient(true);
    for (bool run : c.before) modules.AskByClient(run);
    ASSERT_TRUE(Loop().RunPass());
    modules.Hold(c.hold, false);
    ASSERT_TRUE(Loop().RunPass());
    ASSERT_FALSE(Loop().HasInstance());
    for (bool run : c.during) modules.AskByClient(run);
    ASSERT_TRUE(Loop().RunPass());
    ASSERT_FALSE(Loop().HasInstance());
    modules.Release(c.hold);
    ASSERT_TRUE(Loop().RunPass());
    EXPECT_EQ(c.runs, Loop().HasInstance());
    ASSERT_TRUE(Loop().RunPass());
    EXPECT_EQ(c.runs, Loop().HasInstance());
    if (!c.runs) {
      EXPECT_TRUE(modules.AskByClient(true));
      ASSERT_TRUE(Loop().RunPass());
      EXPECT_TRUE(Loop().HasInstance());
    }
  }
}

// A preset change while a client's "Stop" keeps the analysis stopped makes no instance; the change is carried out
// under the instance the client's "Start" makes.
TEST_F(CaptureLoopTest, APresetChangeDoesNotStartAStoppedAnalysis) {
  FakePresets fake;
  presets = &fake;
  ASSERT_NO_FATAL_FAILURE(OpenAfresh());
  modules.AskByClient(true);
  modules.AskByClient(false);
  ASSERT_TRUE(Loop().RunPass());
  ASSERT_FALSE(Loop().HasInstance());
  fake.pending = true;
  ASSERT_TRUE(Loop().RunPass());
  EXPECT_FALSE(Loop().HasInstance());
  EXPECT_EQ(1u, engine.Calls("Create").size());
  modules.AskByClient(true);
  ASSERT_TRUE(Loop().RunPass());
  ASSERT_TRUE(Loop().HasInstance());
  EXPECT_EQ(1, fake.afterActivation);
  EXPECT_EQ((std::vector<std::string>{"SetPreset #1  0", "SetPreset #2  0", "SetPreset #3 Gate 3"}),
            engine.Calls("SetPreset"));
}

// A hold asked while the loop takes a frame, the stream breaking then and coming back at once: the stream comes
// back without an instance, the hold's stop left with nothing to stop; the hold's end starts the analysis all the
// same.
TEST_F(CaptureLoopTest, AHoldAskedAsTheStreamBreaksEndsWithTheAnalysisRunning) {
  ASSERT_NO_FATAL_FAILURE(OpenAfresh());
  capture.nullScript = {true};
  capture.onFrame = [this] { modules.Hold(AnalysisHold::kBackup, false); };
  ASSERT_TRUE(Loop().RunPass());
  capture.onFrame = nullptr;
  ASSERT_FALSE(Loop().HasInstance());
  modules.Release(AnalysisHold::kBackup);
  ASSERT_TRUE(Loop().RunPass());
  EXPECT_TRUE(Loop().HasInstance());
  EXPECT_EQ(0, ImageProcessingStopRequested.load());
}

TEST_F(CaptureLoopTest, QueuedTextsWaitForTheNextInstanceAndArriveInOrder) {
  ASSERT_TRUE(Loop().RunPass());  // opens the stream; no instance yet
  queue.AppendCopy("<VNX>1</VNX>");
  queue.AppendCopy("<VNX>2</VNX>");
  ASSERT_TRUE(Loop().RunPass());  // frame without instance: not analysed, texts kept
  EXPECT_TRUE(engine.Calls("Post").empty());
  EXPECT_EQ(2u, queue.Size());
  ImageProcessingStartRequested = 1;
  ASSERT_TRUE(Loop().RunPass());
  EXPECT_EQ((std::vector<std::string>{"Post #1 <VNX>1</VNX>", "Post #1 <VNX>2</VNX>"}), engine.Calls("Post"));
  EXPECT_EQ(0u, queue.Size());
}

TEST_F(CaptureLoopTest, OpenRetriesEverySecondUntilAStopIsRequested) {
  capture.failOpens = 3;
  ASSERT_TRUE(Loop().RunPass());
  EXPECT_EQ(4, capture.opens);
  EXPECT_EQ(CaptureLoop::CAPTURE_RUNNING, Loop().State());

  capture.Close();
  capture.failOpens = 1000;
  int waits = 0;
  stop = false;
  CaptureLoopParams params;
  params.engine = &engine;
  params.capture = &capture;
  params.modules = &modules;
  params.queue = &queue;
  params.waitOrStop = [&](int) { return ++waits == 3 ? (stop = true) : false; };
  params.stopRequested = [&] { return stop; };
  CaptureLoop stopping(params);
  EXPECT_FALSE(stopping.OpenCaptureStream());
  EXPECT_EQ(3, waits);
}

TEST_F(CaptureLoopTest, TicksDriveMemoryCheckAndFrameRate) {
  int tens = 0;
  std::vector<std::string> ended;
  std::vector<float> rates;
  hooks.everyTenSeconds = [&] { ++tens; };
  hooks.freeMemoryKB = [] { return 5000L; };
  hooks.endProcess = [&](const char* reason) { ended.push_back(reason); };
  hooks.everySixtySeconds = [&](float fps) { rates.push_back(fps); };
  Loop().ResetTicks();
  ASSERT_TRUE(Loop().RunPass());  // open
  EXPECT_EQ(-1.0f, Loop().CurrentFps());
  for (int i = 0; i < 310; ++i) {  // 5 frames per second for 62 s
    clock.AdvanceMs(200);
    ASSERT_TRUE(Loop().RunPass());
  }
  EXPECT_EQ(6, tens);
  ASSERT_EQ(6u, ended.size());
  EXPECT_EQ("Memory is less than minRequiredFreeMem (TYPE_SOFTWARE)", ended[0]);
  ASSERT_EQ(1u, rates.size());
  EXPECT_NEAR(5.0f, rates[0], 0.1f);
}

// While the stream will not open the loop keeps retrying once a second, and its ticks go on between the
// attempts: the minute's frame-rate check reports the minute without frames, whether the stream never opened or
// broke and would not reopen; the status line is tested at every attempt.
TEST_F(CaptureLoopTest, TheMinuteCheckRunsWhileTheStreamWillNotOpen) {
  struct Case {
    const char* name;
    int framesBefore;  // -1: the stream never opens
    float firstRate;
  } cases[] = {{"never opens", -1, 0.0f}, {"breaks after 10 frames", 10, 10.0f / 60.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loop_.reset();
    capture = FakeCapture();
    stop = false;
    std::vector<float> rates;
    int statusTests = 0;
    hooks.everySixtySeconds = [&](float fps) {
      rates.push_back(fps);
      stop = rates.size() == 2;
    };
    hooks.statusCheck = [&](int64_t) { ++statusTests; };
    Loop().ResetTicks();
    if (c.framesBefore >= 0) {
      ASSERT_TRUE(Loop().RunPass());  // opens
      capture.nullScript.assign(static_cast<size_t>(c.framesBefore), false);
      capture.nullScript.push_back(true);
      for (int i = 0; i < c.framesBefore; ++i) {
        clock.AdvanceMs(200);
        ASSERT_TRUE(Loop().RunPass());
      }
    }
    capture.failOpens = 1000000;
    const int opensBefore = capture.opens;
    ASSERT_TRUE(Loop().RunPass());  // the open, or the null frame's reopen, retries until the stop
    ASSERT_EQ(2u, rates.size());
    EXPECT_NEAR(c.firstRate, rates[0], 0.001f);
    EXPECT_EQ(0.0f, rates[1]);
    EXPECT_EQ(0.0f, Loop().CurrentFps());
    EXPECT_EQ(CaptureLoop::CAPTURE_CLOSE, Loop().State());
    // About one attempt a second for the two minutes, and the status line tested at each.
    EXPECT_NEAR(120, capture.opens - opensBefore, 3);
    EXPECT_GE(statusTests, capture.opens - opensBefore);
  }
}

TEST_F(CaptureLoopTest, PresetChangeHandsTheSettingsToANewInstanceUnderThePreset) {
  FakePresets fake;
  presets = &fake;
  ASSERT_EQ(0, Loop().CreateInitialInstance());
  ASSERT_TRUE(Loop().RunPass());
  EXPECT_EQ(0, fake.afterActivation);  // nothing pending: no activation
  fake.pending = true;
  ASSERT_TRUE(Loop().RunPass());
  EXPECT_EQ((std::vector<std::string>{"Create #1", "Create #2"}), engine.Calls("Create"));
  EXPECT_EQ((std::vector<std::string>{"SetPreset #1  0", "SetPreset #2 Gate 3"}), engine.Calls("SetPreset"));
  EXPECT_EQ((std::vector<std::string>{"Copy #1 #2"}), engine.Calls("Copy"));
  EXPECT_EQ((std::vector<std::string>{"Free #1"}), engine.Calls("Free"));
  EXPECT_EQ(1, fake.afterActivation);
  EXPECT_EQ(2, fake.movementSteps);
}

TEST_F(CaptureLoopTest, StopRequestEndsThePassesAndTheStopFreesTheInstance) {
  ASSERT_EQ(0, Loop().CreateInitialInstance());
  ASSERT_TRUE(Loop().RunPass());
  stop = true;
  EXPECT_FALSE(Loop().RunPass());
  Loop().CloseCaptureAndFreeInstance();
  EXPECT_FALSE(capture.IsOpen());
  EXPECT_EQ((std::vector<std::string>{"Free #1"}), engine.Calls("Free"));
}

}  // namespace

// The analysis's holds over random schedules. The capture loop runs its passes on the test thread with the real
// IPModuleManager and its waits on the device's clock and the kernel's (each a manual clock); each kind of hold (a
// backup or restore, an error report) holds and waits on a thread of its own as the backup service and the error
// report do, some releasing as soon as their wait ends (a backup with nothing to make); clients' "Start" and
// "Stop" come as the message processor passes them on, alone or as a pair of opposite requests with nothing between
// them. Others act also while the loop takes a frame (after it looked at the requests, before a broken stream is
// opened again). The stream breaks and stays shut for up to 24 attempts, others acting between them; the two
// clocks move apart, to a waiting holder's time-out and a nanosecond either side. The promises, after every step
// and at every wait between two attempts to open the stream:
//  - a holder's wait ends at its time-out (10 s on either clock) at the latest, and before it only once no analysis
//    instance exists, which then stays so until its release;
//  - whenever the loop looks (the end of a pass, each attempt to open the stream) no instance exists while a hold it
//    has seen is held: one asked while the stream will not open is carried out before the next attempt, so that its
//    holder's wait ends within the attempts' pacing, and the attempts come one second apart;
//  - while no hold is held, the analysis is as the clients' last request asks (running when it was a "Start" or
//    none came, stopped after a "Stop") from the end of the first pass that began after that request or the last
//    release, whichever came later, and stays so: the later of a "Stop" and a "Start" stands whatever their
//    spacing, a hold's end never starts an analysis a client stopped, nor does a broken stream.
namespace {
namespace holds {

constexpr int64_t kMsNs = 1000000LL;
constexpr int64_t kSecondNs = 1000 * kMsNs;
// The bounds as docs/BOUNDS.md states them: a holder waits 10 s at most, the stream is tried again once a second.
constexpr int64_t kHoldWaitNs = 10 * kSecondNs;
constexpr int64_t kRetryNs = kSecondNs;

enum class Step { kPass, kHold, kRelease, kClientStart, kClientStop, kClientPair, kTime };

// What another thread does at a moment the schedule chooses.
struct Outside {
  Step step = Step::kHold;  // kHold, kRelease, kClientStart, kClientStop or kClientPair
  int kind = 0;             // the hold's kind: 0 a backup or restore, 1 an error report
  bool startLast = false;   // kClientPair: a "Stop" then a "Start" (else a "Start" then a "Stop")
  bool quick = false;       // kHold: its work takes no time, its release follows the end of its wait
};

// How far one clock moves in a kTime step: to the time-out of the holder whose wait ends first on that clock
// (offset by ns), or by ns.
struct Move {
  enum Kind { kStill, kToTimeOut, kBy } kind = kStill;
  int64_t ns = 0;
};

struct Action {
  Step step = Step::kPass;
  Outside outside;  // kHold to kClientStop
  bool nullFrame = false;
  // Open attempts that fail before the stream opens (the first pass's open, or the reopen after a null frame);
  // each holds what other threads do during the one-second wait after that attempt, waitOffsetNs into it.
  std::vector<std::vector<Outside>> failedOpens;
  int64_t waitOffsetNs = 0;
  // What other threads do while the loop takes its frame: after it looked at the requests, before the frame (or
  // the stream's break) is dealt with.
  std::vector<Outside> duringFrame;
  Move device, kernel;  // kTime: the device's clock (the frame clock, which stands still while frames do not
                        // come) and the kernel's
};

void showValue(const Outside& o, std::ostream& os) {
  const char* kinds[] = {"backup", "error report"};
  switch (o.step) {
    case Step::kHold: os << "Hold(" << kinds[o.kind] << (o.quick ? ", released at once" : "") << ")"; break;
    case Step::kRelease: os << "Release(" << kinds[o.kind] << ")"; break;
    case Step::kClientStart: os << "client Start"; break;
    case Step::kClientStop: os << "client Stop"; break;
    case Step::kClientPair: os << (o.startLast ? "client Stop, Start" : "client Start, Stop"); break;
    default: os << "?"; break;
  }
}

void showValue(const Move& m, std::ostream& os) {
  if (m.kind == Move::kStill) os << "still";
  if (m.kind == Move::kToTimeOut) os << "to the first time-out " << std::showpos << m.ns << std::noshowpos << " ns";
  if (m.kind == Move::kBy) os << "+" << m.ns << " ns";
}

void showValue(const Action& a, std::ostream& os) {
  if (a.step == Step::kTime) {
    os << "time: device ";
    showValue(a.device, os);
    os << ", kernel ";
    showValue(a.kernel, os);
    return;
  }
  if (a.step != Step::kPass) return showValue(a.outside, os);
  os << (a.nullFrame ? "pass with a null frame" : "pass");
  if (!a.duringFrame.empty()) {
    os << ", while the frame is taken [";
    for (size_t i = 0; i < a.duringFrame.size(); ++i) {
      if (i) os << ", ";
      showValue(a.duringFrame[i], os);
    }
    os << "]";
  }
  if (!a.failedOpens.empty()) os << ", others acting " << a.waitOffsetNs / kMsNs << " ms into each wait";
  for (const auto& wait : a.failedOpens) {
    os << " / failed open, then [";
    for (size_t i = 0; i < wait.size(); ++i) {
      if (i) os << ", ";
      showValue(wait[i], os);
    }
    os << "]";
  }
}

// What others do between two passes, (betweenAttempts) within one wait between two attempts to open the stream, or
// (duringFrame) while the loop takes a frame, where a hold is what matters most.
rc::Gen<Outside> GenOutside(bool betweenAttempts, bool duringFrame = false) {
  return rc::gen::exec([betweenAttempts, duringFrame] {
    Outside o;
    o.step = *rc::gen::weightedElement<Step>({{duringFrame ? 12 : 4, Step::kHold},
                                              {betweenAttempts ? 3 : 4, Step::kRelease},
                                              {betweenAttempts ? 3 : 2, Step::kClientStart},
                                              {2, Step::kClientStop},
                                              {2, Step::kClientPair}});
    o.kind = *rc::gen::inRange(0, 2);
    o.startLast = *rc::gen::arbitrary<bool>();
    o.quick = o.step == Step::kHold && *rc::gen::arbitrary<bool>();
    return o;
  });
}

rc::Gen<Move> GenMove() {
  return rc::gen::exec([] {
    Move m;
    m.kind = *rc::gen::weightedElement<Move::Kind>({{1, Move::kStill}, {3, Move::kToTimeOut}, {2, Move::kBy}});
    if (m.kind == Move::kToTimeOut) m.ns = *rc::gen::element<int64_t>(-1, 0, 1);
    if (m.kind == Move::kBy) {
      m.ns = *rc::gen::weightedElement<bool>({{1, true}, {1, false}})
                 ? *rc::gen::element<int64_t>(1, kRetryNs - 1, kRetryNs, kRetryNs + 1, kHoldWaitNs - 1, kHoldWaitNs,
                                              kHoldWaitNs + 1)
                 : *rc::gen::inRange<int64_t>(0, 12 * kSecondNs);
    }
    return m;
  });
}

rc::Gen<Action> GenAction() {
  return rc::gen::exec([] {
    Action a;
    a.step = *rc::gen::weightedElement<Step>({{5, Step::kPass}, {4, Step::kHold}, {4, Step::kRelease},
                                              {3, Step::kClientStart}, {3, Step::kClientStop},
                                              {2, Step::kClientPair}, {2, Step::kTime}});
    switch (a.step) {
      case Step::kPass: {
        a.nullFrame = *rc::gen::weightedElement<bool>({{3, false}, {1, true}});
        // Around the holder's 10 s: as many attempts a second apart.
        const int fails = *rc::gen::weightedElement<int>(
            {{6, 0}, {2, 1}, {2, 2}, {1, 3}, {1, 9}, {1, 10}, {1, 11}, {1, 24}});
        for (int i = 0; i < fails; ++i) {
          const int count = *rc::gen::weightedElement<int>({{4, 0}, {3, 1}, {3, 2}, {1, 3}});
          a.failedOpens.push_back(*rc::gen::container<std::vector<Outside>>(count, GenOutside(true)));
        }
        a.waitOffsetNs = *rc::gen::element<int64_t>(0, 1, kRetryNs / 2, kRetryNs - 1);
        // Most with a broken stream, which the loop opens again before it looks at the requests again.
        const int during = a.nullFrame ? *rc::gen::weightedElement<int>({{1, 0}, {2, 1}, {1, 2}})
                                       : *rc::gen::weightedElement<int>({{3, 0}, {1, 1}});
        a.duringFrame = *rc::gen::container<std::vector<Outside>>(during, GenOutside(false, true));
        break;
      }
      case Step::kTime:
        a.device = *GenMove();
        a.kernel = *GenMove();
        break;
      default:
        a.outside = *GenOutside(false);
        a.outside.step = a.step;
        break;
    }
    return a;
  });
}

// Counts the waits each holder thread begins on the device clock: a holder that began one has set its request and
// found the loop had not yet acted on it; one that began two since a moment has looked at everything after it.
thread_local std::atomic<int>* tWaitsBegun = nullptr;

class WaitCountingClock : public ManualTimeSource {
 public:
  int WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) override {
    if (tWaitsBegun != nullptr) ++*tWaitsBegun;
    return ManualTimeSource::WaitUntil(cond, mutex, deadlineNs);
  }
};

// Polls (the test's own clocks do not move meanwhile) until the condition holds; false after ten real seconds,
// which only a broken build takes. Short naps leave the processor to the thread polled for on a busy machine.
bool Until(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

// One service that holds the analysis, on a thread of its own (made once a case: threads are dear under the
// sanitizers).
struct Holder {
  AnalysisHold kind;
  bool holding = false;  // Hold begun and not yet released
  bool askedBetweenAttempts = false;
  bool askedDuringFrame = false;  // while the loop took a frame, and the loop has not looked at it since
  bool quick = false;             // released as soon as its wait ended
  std::thread thread;
  std::mutex mutex;
  std::condition_variable asked;
  bool holdAsked = false;  // guarded by mutex
  bool quit = false;       // guarded by mutex
  std::atomic<int> waitsBegun{0};
  std::atomic<bool> returned{false};
  std::atomic<int> liveAtReturn{-1};
  int64_t deviceBegunNs = 0;
  int64_t kernelBegunNs = 0;
  std::atomic<int64_t> deviceAtReturnNs{0};
  std::atomic<int64_t> kernelAtReturnNs{0};

  bool TimedOut() const {
    return deviceAtReturnNs - deviceBegunNs >= kHoldWaitNs || kernelAtReturnNs - kernelBegunNs >= kHoldWaitNs;
  }

  // The thread's work: each Hold asked, until told to quit.
  void Serve(IPModuleManager& modules, TimeSource& device, TimeSource& kernel) {
    tWaitsBegun = &waitsBegun;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        asked.wait(lock, [this] { return holdAsked || quit; });
        if (quit) return;
        holdAsked = false;
      }
      modules.Hold(kind, true);
      liveAtReturn = modules.GetLiveCount();
      deviceAtReturnNs = device.MonotonicNs();
      kernelAtReturnNs = kernel.MonotonicNs();
      returned = true;
    }
  }
  void Ask(bool stop) {
    std::lock_guard<std::mutex> lock(mutex);
    (stop ? quit : holdAsked) = true;
    asked.notify_one();
  }
};

class Rig {
 public:
  Rig() {
    ImageProcessingStartRequested = 0;
    ImageProcessingStopRequested = 0;
    holders_[0].kind = AnalysisHold::kBackup;
    holders_[1].kind = AnalysisHold::kBugReport;
    modules_.SetLiveCounter([](void*) { return 1; });
    CaptureLoopParams params = LoopParams(&engine_, &capture_, &modules_, &queue_);
    params.waitOrStop = [this](int ms) {
      // The wait after a failed open attempt: the loop looks here, and other threads act meanwhile; the stream
      // shut, the frame clock runs with the kernel's.
      Settle();
      Check(true);
      const int64_t offset = std::min<int64_t>(waitOffsetNs_, ms * kMsNs);
      Advance(offset, offset);
      Settle();
      Check(false);
      if (!pendingWaits_.empty()) {
        std::vector<Outside> now = pendingWaits_.front();
        pendingWaits_.erase(pendingWaits_.begin());
        for (const Outside& o : now) {
          Do(o, true);
          Check(false);
        }
      }
      Advance(ms * kMsNs - offset, ms * kMsNs - offset);
      Settle();
      Check(false);
      Looked();  // the loop looks at the holds right after this wait
      return false;
    };
    params.stopRequested = [] { return false; };
    capture_.onOpen = [this](bool opens) {
      // A retry comes one second after the attempt that failed.
      const int64_t now = kernel_.MonotonicNs();
      if (lastFailedAttemptNs_ >= 0) RC_ASSERT(now - lastFailedAttemptNs_ == kRetryNs);
      lastFailedAttemptNs_ = opens ? -1 : now;
    };
    capture_.onFrame = [this] {
      Settle();  // the loop has looked at the requests
      inFrame_ = true;
      for (const Outside& o : duringFrame_) {
        Do(o, false);
        Check(false);
      }
      duringFrame_.clear();
      inFrame_ = false;
    };
    loop_ = std::make_unique<CaptureLoop>(params);
    RC_ASSERT(loop_->CreateInitialInstance() == 0);
  }

  ~Rig() {
    // Holders still waiting end at their time-out; then every thread is joined.
    Advance(2 * kHoldWaitNs, 2 * kHoldWaitNs);
    for (Holder& h : holders_) {
      if (!h.thread.joinable()) continue;
      if (h.holding) Until([&h] { return h.returned.load(); });
      h.Ask(true);
      h.thread.join();
    }
    ImageProcessingStartRequested = 0;
    ImageProcessingStopRequested = 0;
  }

  void Apply(const Action& a) {
    switch (a.step) {
      case Step::kPass: {
        ++passesBegun_;
        const int thisPass = passesBegun_;
        capture_.nullScript.assign(1, a.nullFrame);
        const bool opens = loop_->State() == CaptureLoop::CAPTURE_OPEN || a.nullFrame;
        capture_.failOpens = opens ? static_cast<int>(a.failedOpens.size()) : 0;
        pendingWaits_ = opens ? a.failedOpens : std::vector<std::vector<Outside>>();
        waitOffsetNs_ = a.waitOffsetNs;
        duringFrame_ = a.duringFrame;
        RC_ASSERT(loop_->RunPass());
        pendingWaits_.clear();
        duringFrame_.clear();
        Settle();
        if (thisPass > askedAfterPass_) settled_ = true;
        Check(true);
        Looked();  // the next pass looks at the holds first
        return;
      }
      case Step::kTime:
        Advance(Length(a.device, device_, &Holder::deviceBegunNs), Length(a.kernel, kernel_, &Holder::kernelBegunNs));
        Settle();
        break;
      default: Do(a.outside, false); break;
    }
    Check(false);
  }

 private:
  void Advance(int64_t deviceNs, int64_t kernelNs) {
    kernel_.Advance(kernelNs);
    device_.Advance(deviceNs);
  }

  int64_t Length(const Move& m, ManualTimeSource& clock, int64_t Holder::*begun) {
    if (m.kind == Move::kBy) return m.ns;
    if (m.kind == Move::kStill) return 0;
    int64_t first = clock.MonotonicNs() + kHoldWaitNs;  // nobody waits: a time-out's length
    for (const Holder& h : holders_) {
      if (h.holding && !h.returned) first = std::min(first, h.*begun + kHoldWaitNs);
    }
    return std::max<int64_t>(0, first + m.ns - clock.MonotonicNs());
  }

  void Do(const Outside& o, bool betweenAttempts) {
    Holder& h = holders_[o.kind];
    switch (o.step) {
      case Step::kHold:
        if (h.holding) return;  // each service holds once at a time
        h.holding = true;
        h.askedBetweenAttempts = betweenAttempts;
        h.askedDuringFrame = inFrame_;
        h.quick = o.quick;
        h.returned = false;
        h.waitsBegun = 0;
        h.liveAtReturn = -1;
        h.deviceBegunNs = device_.MonotonicNs();
        h.kernelBegunNs = kernel_.MonotonicNs();
        if (!h.thread.joinable()) h.thread = std::thread([this, &h] { h.Serve(modules_, device_, kernel_); });
        h.Ask(false);
        // The request is made: the holder returned, or waits for the loop.
        RC_ASSERT(Until([&h] { return h.returned.load() || h.waitsBegun.load() > 0; }));
        break;
      case Step::kRelease:
        if (!h.holding || !h.returned) return;  // a holder still waiting cannot release
        Release(h);
        break;
      case Step::kClientStart: Ask(true); break;
      case Step::kClientStop: Ask(false); break;
      case Step::kClientPair:
        Ask(!o.startLast);
        Ask(o.startLast);
        break;
      default: break;
    }
  }

  void Release(Holder& h) {
    h.holding = false;
    modules_.Release(h.kind);
    Asked();
  }

  void Ask(bool run) {
    modules_.AskByClient(run);
    clientRuns_ = run;
    Asked();
  }

  // The loop is about to look at the holds: those asked while it took a frame are no longer new to it.
  void Looked() {
    for (Holder& h : holders_) h.askedDuringFrame = false;
  }

  // A request or a release: the state it asks for is due from the end of the first pass that begins after it.
  void Asked() {
    settled_ = false;
    askedAfterPass_ = passesBegun_;
  }

  // After the loop or a clock moved (nothing else ends a holder's wait: a release, a client's request or another
  // hold leaves a waiting holder's request as it is), lets every waiting holder look at it: it returns, or begins a
  // second wait after all of it. A holder whose work takes no time then releases.
  void Settle() {
    for (Holder& h : holders_) {
      if (!h.holding || h.returned) continue;
      const int begun = h.waitsBegun.load();
      RC_ASSERT(Until([&] {
        if (h.returned.load() || h.waitsBegun.load() >= begun + 2) return true;
        device_.Advance(0);  // wakes its wait without taking the manager's lock, which a spinning wait would keep
        return false;
      }));
    }
    for (Holder& h : holders_) {
      if (h.holding && h.quick && h.returned) Release(h);
    }
  }

  // look: the loop has just looked at the requests (a pass ended, or an attempt to open the stream comes next).
  void Check(bool look) {
    const int64_t device = device_.MonotonicNs();
    const int64_t kernel = kernel_.MonotonicNs();
    for (const Holder& h : holders_) {
      if (!h.holding) continue;
      if (!h.returned) {
        RC_ASSERT(device - h.deviceBegunNs < kHoldWaitNs);  // its wait ends at its time-out on either clock
        RC_ASSERT(kernel - h.kernelBegunNs < kHoldWaitNs);
        RC_ASSERT(loop_->HasInstance());  // and as soon as no instance is left
        // Asked while the stream would not open: carried out before the next attempt, a second later at most.
        if (h.askedBetweenAttempts) RC_ASSERT(kernel - h.kernelBegunNs <= kRetryNs);
      } else if (!h.TimedOut()) {
        RC_ASSERT(h.liveAtReturn.load() == 0);  // no instance when the holder's wait returned
        RC_ASSERT(!loop_->HasInstance());       // nor until its release
      }
      if (look && !h.askedDuringFrame) RC_ASSERT(!loop_->HasInstance());
    }
    const bool held = holders_[0].holding || holders_[1].holding;
    if (!held && settled_) RC_ASSERT(loop_->HasInstance() == clientRuns_);
  }

  WaitCountingClock device_;
  ManualTimeSource kernel_;
  ScopedClock scoped_{&device_};
  ScopedKernelClock scopedKernel_{&kernel_};
  FakeEngine engine_;
  FakeCapture capture_;
  IPModuleManager modules_;
  ImageProcessingCommandQueue queue_;
  std::unique_ptr<CaptureLoop> loop_;
  Holder holders_[2];
  std::vector<std::vector<Outside>> pendingWaits_;
  std::vector<Outside> duringFrame_;
  bool inFrame_ = false;
  int64_t waitOffsetNs_ = 0;
  int64_t lastFailedAttemptNs_ = -1;
  int passesBegun_ = 0;
  bool clientRuns_ = true;  // the clients' last request was a "Start", or none came
  bool settled_ = true;     // a pass that began after the last request or release has ended
  int askedAfterPass_ = 0;
};

}  // namespace holds

TEST(CaptureLoopHolds, AHoldersWaitEndsWithNoInstanceAndTheLastReleaseStartsOne) {
  TempRoot root;
  CheckProperty(300, [] {
    const auto actions = *rc::gen::container<std::vector<holds::Action>>(holds::GenAction());
    holds::Rig rig;
    for (const holds::Action& action : actions) rig.Apply(action);
  });
}

}  // namespace
