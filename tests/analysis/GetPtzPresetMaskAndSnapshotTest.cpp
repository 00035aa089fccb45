#include "analysis/host/GetPtzPresetMaskAndSnapshot.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AnalysisPeer.h"
#include "OemSdkTestSupport.h"
#include "TempRoot.h"
#include "WaitFor.h"
#include "analysis/host/OEMXMLMessageManager.h"
#include "core/LogAccessors.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/ManualTimeSource.h"

namespace {

// The manual clock's times with a wait that polls every real millisecond and reports each poll as a (permitted)
// spurious wake-up, so no broadcast of the waiter's own condition can be lost between polls.
class PollingManualClock : public TimeSource {
 public:
  int64_t RealtimeNs() override { return manual.RealtimeNs(); }
  bool SetRealtimeNs(int64_t ns) override { return manual.SetRealtimeNs(ns); }
  int64_t MonotonicNs() override { return manual.MonotonicNs(); }
  int WaitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t deadlineNs) override {
    if (manual.MonotonicNs() >= deadlineNs) return ETIMEDOUT;
    ++waiters;
    struct timespec limit;
    clock_gettime(CLOCK_MONOTONIC, &limit);
    limit.tv_nsec += 1000000;
    if (limit.tv_nsec >= 1000000000L) {
      limit.tv_sec += 1;
      limit.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(cond, mutex, &limit);
    --waiters;
    return manual.MonotonicNs() >= deadlineNs ? ETIMEDOUT : 0;
  }

  ManualTimeSource manual;
  // Threads inside WaitUntil; a waiter re-enters at once, so a non-zero count means someone waits.
  std::atomic<int> waiters{0};
};

class GetPtzPresetMaskAndSnapshotTest : public ::testing::Test {
 protected:
  static constexpr int64_t kLifetimeMs = 10000;

  // Runs Request on its own thread; the result lands in done/answered.
  struct Asker {
    Asker(const char* name, OEMXMLMessageManager* manager, bool mask, bool image) : waiter(name, manager) {
      thread = std::thread([this, mask, image] {
        answered = waiter.Request(mask, image);
        done = true;
      });
    }
    ~Asker() {
      if (thread.joinable()) thread.join();
    }
    GetPtzPresetMaskAndSnapshot waiter;
    std::atomic<bool> done{false};
    std::atomic<bool> answered{false};
    std::thread thread;
  };

  void Reply(const char* text) {
    IXML_Node* root = ImportXMLNode(text);
    ASSERT_NE(nullptr, root);
    manager_.OnPtzPresetReply("PtzPreset", root->GetAttributeStringRef("dest"), root->GetChild(0));
    DeleteXMLNode(root);
  }

  std::vector<std::string> Queued() {
    std::vector<std::string> texts;
    queue_.Drain([&](const char* text) { texts.push_back(text); });
    return texts;
  }

  PollingManualClock clock_;
  ScopedClock scopedClock_{&clock_};
  ImageProcessingCommandQueue queue_{8};
  OEMXMLMessageManager manager_{&queue_, kLifetimeMs};
};

std::string Decoded(const char* base64) {
  size_t length = 0;
  unsigned char* bytes = Base64::Decode(base64, std::strlen(base64), &length);
  std::string text(reinterpret_cast<char*>(bytes), length);
  delete[] bytes;
  return text;
}

TEST_F(GetPtzPresetMaskAndSnapshotTest, ReplyEndsTheWaitWithMaskAndSnapshot) {
  struct Case {
    bool mask, image;
    const char* reply;
    bool hasMask, hasSnapshot;
  };
  const Case cases[] = {
      {true, true,
       "<VNX dest=\"HTTP\"><PtzPreset><Mask><Lanes/></Mask><SnapshotBase64>/9j/AA==</SnapshotBase64></PtzPreset></VNX>",
       true, true},
      {true, false, "<VNX dest=\"HTTP\"><PtzPreset><Mask><Lanes/></Mask></PtzPreset></VNX>", true, false},
      {false, true, "<VNX dest=\"HTTP\"><PtzPreset><SnapshotBase64>/9j/AA==</SnapshotBase64></PtzPreset></VNX>",
       false, true},
  };
  for (const Case& c : cases) {
    Asker asker("HTTP", &manager_, c.mask, c.image);
    ASSERT_TRUE(WaitFor([&] { return queue_.Size() == 1; }));
    std::vector<std::string> texts = Queued();
    EXPECT_NE(std::string::npos, texts[0].find(c.mask ? "includemask=\"1\"" : "includemask=\"0\""));
    EXPECT_NE(std::string::npos, texts[0].find(c.image ? "includeimage=\"1\"" : "includeimage=\"0\""));

    Reply("<VNX dest=\"OTHER\"><PtzPreset><Mask/></PtzPreset></VNX>");  // not ours: the wait goes on
    EXPECT_FALSE(asker.done);
    Reply(c.reply);
    asker.thread.join();
    EXPECT_TRUE(asker.answered) << c.reply;
    if (c.hasMask) {
      ASSERT_NE(nullptr, asker.waiter.MaskBase64());
      IXML_Node* mask = ImportXMLNode(Decoded(asker.waiter.MaskBase64()).c_str());
      ASSERT_NE(nullptr, mask);
      EXPECT_STREQ("Mask", mask->GetNameRef());
      EXPECT_NE(nullptr, mask->GetChildByName("Lanes"));
      DeleteXMLNode(mask);
    } else {
      EXPECT_EQ(nullptr, asker.waiter.MaskBase64());
    }
    if (c.hasSnapshot) {
      EXPECT_STREQ("/9j/AA==", asker.waiter.Snapshot());
    } else {
      EXPECT_EQ(nullptr, asker.waiter.Snapshot());
    }
    EXPECT_EQ(0, manager_.WaiterCount());
  }
}

TEST_F(GetPtzPresetMaskAndSnapshotTest, TwoWaitersOfOneNameShareOneRequest) {
  Asker first("HTTP", &manager_, true, true);
  Asker second("HTTP", &manager_, true, true);
  ASSERT_TRUE(WaitFor([&] { return manager_.WaiterCount() == 2; }));
  EXPECT_EQ(1u, Queued().size());
  Reply("<VNX dest=\"HTTP\"><PtzPreset><SnapshotBase64>QUJD</SnapshotBase64></PtzPreset></VNX>");
  first.thread.join();
  second.thread.join();
  EXPECT_TRUE(first.answered);
  EXPECT_TRUE(second.answered);
  EXPECT_STREQ("QUJD", second.waiter.Snapshot());
}

TEST_F(GetPtzPresetMaskAndSnapshotTest, WithoutReplyTheWaitEndsAndTheNameIsFree) {
  {
    Asker asker("HTTP", &manager_, true, true);
    ASSERT_TRUE(WaitFor([&] { return clock_.waiters.load() > 0; }));
    clock_.manual.AdvanceMs(kLifetimeMs - 1);
    ASSERT_TRUE(WaitFor([&] { return clock_.waiters.load() > 0; }));
    EXPECT_FALSE(asker.done);
    clock_.manual.AdvanceMs(1);
    asker.thread.join();
    EXPECT_FALSE(asker.answered);
    EXPECT_EQ(nullptr, asker.waiter.Snapshot());
    EXPECT_EQ(0, manager_.WaiterCount());
  }
  EXPECT_EQ(1u, Queued().size());
  // A late reply finds nobody, and the next request is queued afresh.
  Reply("<VNX dest=\"HTTP\"><PtzPreset><SnapshotBase64>QUJD</SnapshotBase64></PtzPreset></VNX>");
  Asker again("HTTP", &manager_, true, true);
  ASSERT_TRUE(WaitFor([&] { return queue_.Size() == 1; }));
  Reply("<VNX dest=\"HTTP\"><PtzPreset/></VNX>");
  again.thread.join();
  EXPECT_TRUE(again.answered);
}

// The reply comes with a frame: once frames stop (the main loop has left at the stop, the frame clock stands
// still), the wait ends on the kernel's clock, so a preset saved then does not hold the ordered stop.
TEST_F(GetPtzPresetMaskAndSnapshotTest, WithoutFramesTheWaitEndsOnTheKernelsClock) {
  OEMXMLMessageManager shortLived(&queue_, 200);  // the manual clock is never advanced
  Asker asker("HTTP", &shortLived, true, true);
  const bool ended = WaitFor([&] { return asker.done.load(); });
  if (!ended) asker.waiter.Abort();  // only so that the thread ends
  asker.thread.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(asker.answered);
  EXPECT_EQ(0, shortLived.WaiterCount());
}

TEST_F(GetPtzPresetMaskAndSnapshotTest, AbortFromAnotherThreadEndsTheWait) {
  Asker asker("HTTP", &manager_, true, true);
  ASSERT_TRUE(WaitFor([&] { return clock_.waiters.load() > 0; }));
  asker.waiter.Abort();
  asker.thread.join();
  EXPECT_FALSE(asker.answered);
  EXPECT_EQ(0, manager_.WaiterCount());
}

TEST_F(GetPtzPresetMaskAndSnapshotTest, DestroyedWaiterIsWithdrawn) {
  auto* waiter = new GetPtzPresetMaskAndSnapshot("HTTP", &manager_);
  ASSERT_EQ(1, manager_.GetCurPtzPresetMaskAndImage("HTTP", true, true, waiter));
  delete waiter;
  EXPECT_EQ(0, manager_.WaiterCount());
  Reply("<VNX dest=\"HTTP\"><PtzPreset><Mask/></PtzPreset></VNX>");  // must not reach freed memory
}

// The analysis's own answer to the request: the active mask with its lanes and a JPEG of the current frame.
TEST_F(GetPtzPresetMaskAndSnapshotTest, TheAnalysisAnswerGivesItsMaskAndTheFrame) {
  TempRoot root;
  // The requests go to the device's name (none set in this program: they then reach any instance).
  const std::string name = GetLogDeviceName().empty() ? std::string(kHostDevice) : GetLogDeviceName();
  SetUpPackageDirs("curbwarden", name.c_str());
  AnalysisPeer peer(name);
  ASSERT_TRUE(peer.Started());
  Asker asker("HTTP", &manager_, true, true);
  ASSERT_TRUE(WaitFor([&] { return queue_.Size() == 1; }));
  for (const std::string& text : peer.Run(Queued()[0])) {
    if (AnalysisPeer::KindOf(text) == "PtzPreset") Reply(text.c_str());
  }
  ASSERT_TRUE(WaitFor([&] { return asker.done.load(); })) << "no answer of the analysis reached the waiter";
  asker.thread.join();
  EXPECT_TRUE(asker.answered);
  ASSERT_NE(nullptr, asker.waiter.MaskBase64());
  XmlTree mask = ParseXml(Decoded(asker.waiter.MaskBase64()));
  ASSERT_TRUE(mask);
  IXML_Node* global = mask->GetChildByName("Global");
  ASSERT_NE(nullptr, global);
  EXPECT_STREQ("Rue Haute", global->GetAttributeStringRef("MaskName"));
  ASSERT_NE(nullptr, mask->GetChildByName("Lanes"));
  EXPECT_NE(nullptr, mask->GetChildByName("Lanes")->GetChildByName("Lane"));
  int width = 0;
  int height = 0;
  int colour = 0;
  ASSERT_TRUE(DecodeBase64Jpeg(asker.waiter.Snapshot(), &width, &height, &colour));
  EXPECT_EQ(AnalysisPeer::kWidth, width);
  EXPECT_EQ(AnalysisPeer::kHeight, height);
}

}  // namespace
