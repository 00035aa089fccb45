/*
 * Runs the event calls an application makes against a platform started for each test, and checks
 * what reaches its callbacks and what the platform records. Events enter as control lines, through
 * Inject, or through the control FIFO, and reach a subscriber's callback, which copies or counts
 * what it needs and frees the event. Delivery may lag behind injection, so a test flushes the
 * event queue or waits before it judges the result. The rest covers the sending side: declare,
 * send, undeclare, and the handler's scripted failure to start.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "VuroTestSupport.h"
#include "WaitFor.h"
#include "vuro/ControlFifo.h"
#include "vuro/VuEvent.h"

namespace {

using vuro_test::StartedPlatform;

// What a callback saw of one event.
struct Seen {
  guint subscription;
  gint token;
  gboolean moving;
  std::string text;
};

// Passed as the user pointer of a subscription; the callback appends and the test body reads, both
// under lock.
struct Collector {
  std::mutex lock;
  std::vector<Seen> seen;
};

void Collect(guint subscription, VuEvent* event, gpointer user) {
  Collector* collector = static_cast<Collector*>(user);
  const VuEventKeyValueSet* set = vu_event_get_key_value_set(event);
  // The -7 is a marker no injected event carries: if it is still there after the reads, the token
  // key was missing.
  Seen seen{subscription, -7, FALSE, ""};
  vu_event_key_value_set_get_integer(set, "PTZConfigurationToken", nullptr, &seen.token, nullptr);
  vu_event_key_value_set_get_boolean(set, "is_moving", nullptr, &seen.moving, nullptr);
  gchar* text = nullptr;
  if (vu_event_key_value_set_get_string(set, "note", nullptr, &text, nullptr)) {
    // The getter hands out a string the caller owns, so it is copied and then released with
    // g_free.
    seen.text = text;
    g_free(text);
  }
  {
    std::lock_guard<std::mutex> guard(collector->lock);
    collector->seen.push_back(seen);
  }
  // The callback owns the event it is given and must free it, on every call.
  vu_event_free(event);
}

// Builds the three-topic filter for one channel. The variable arguments run in groups of key,
// namespace, value and type, closed by a null key. The caller frees the set.
VuEventKeyValueSet* MoveTopics(const char* channel) {
  VuEventKeyValueSet* set = vu_event_key_value_set_new();
  EXPECT_TRUE(vu_event_key_value_set_add_key_values(set, nullptr, "topic0", "tns1", "PTZController",
                                                    VU_VALUE_TYPE_STRING, "topic1", "tnsvuro", "Move",
                                                    VU_VALUE_TYPE_STRING, "topic2", "tnsvuro", channel,
                                                    VU_VALUE_TYPE_STRING, nullptr));
  return set;
}

vuro::PlatformConfig QuietConfig() {
  vuro::PlatformConfig config;
  // Without the FIFO, events come only from the test's own calls.
  config.controlFifo = false;
  return config;
}

TEST(EventLibraryTest, SubscriptionsGetTheEventsWhoseTopicsEqualTheirsInInjectionOrder) {
  TempRoot root;
  StartedPlatform platform(QuietConfig());
  VuEventHandler* handler = vu_event_handler_new();
  Collector collector;
  VuEventKeyValueSet* set = MoveTopics("Channel_1");
  guint subscription = 0;
  ASSERT_TRUE(vu_event_handler_subscribe(handler, set, &subscription, Collect, &collector, nullptr));
  // The set is gone before the first event is injected, so the subscription has to match without
  // it.
  vu_event_key_value_set_free(set);

  const char* lines[] = {
      "event topic0@tns1=PTZController topic1@tnsvuro=Move topic2@tnsvuro=Channel_1 "
      "PTZConfigurationToken:int=1 is_moving:bool=true note=\"first one\"",
      // Another channel, one topic short, one topic more: not for this subscription.
      "event topic0@tns1=PTZController topic1@tnsvuro=Move topic2@tnsvuro=Channel_2 PTZConfigurationToken:int=2",
      "event topic0@tns1=PTZController topic1@tnsvuro=Move PTZConfigurationToken:int=3",
      "event topic0@tns1=PTZController topic1@tnsvuro=Move topic2@tnsvuro=Channel_1 topic3=x "
      "PTZConfigurationToken:int=4",
      // A missing key leaves the reader's value; a key of another type too.
      "event topic0@tns1=PTZController topic1@tnsvuro=Move topic2@tnsvuro=Channel_1 is_moving:int=1",
      "event topic0@tns1=PTZController topic1@tnsvuro=Move topic2@tnsvuro=Channel_1 "
      "PTZConfigurationToken:int=6 is_moving:bool=false",
  };
  // Three of the six lines match: the first, the fifth and the last. The fifth has no token and
  // gives is_moving as an int, so it is seen as -7 and FALSE.
  for (const char* line : lines) ASSERT_TRUE(platform->ExecuteControlLine(line)) << line;
  // The count below is checked at once, without polling, so it relies on delivery being finished
  // when Flush returns.
  platform->Events().Flush();
  {
    std::lock_guard<std::mutex> guard(collector.lock);
    ASSERT_EQ(collector.seen.size(), 3u);
    EXPECT_EQ(collector.seen[0].subscription, subscription);
    EXPECT_EQ(collector.seen[0].token, 1);
    EXPECT_TRUE(collector.seen[0].moving);
    EXPECT_EQ(collector.seen[0].text, "first one");
    EXPECT_EQ(collector.seen[1].token, -7);
    EXPECT_FALSE(collector.seen[1].moving);
    EXPECT_EQ(collector.seen[2].token, 6);
    EXPECT_FALSE(collector.seen[2].moving);
  }
  vu_event_handler_free(handler);
}

TEST(EventLibraryTest, DeclarationsSentEventsAndUndeclarationsAreRecordedWithValuesCopiedAtTheCall) {
  TempRoot root;
  StartedPlatform platform(QuietConfig());
  VuEventHandler* handler = vu_event_handler_new();
  VuEventKeyValueSet* set = vu_event_key_value_set_new();
  gint active = 0;
  char lane[8] = "3";
  ASSERT_TRUE(vu_event_key_value_set_add_key_values(set, nullptr, "topic0", "tnsvuro", "CameraApplicationPlatform",
                                                    VU_VALUE_TYPE_STRING, "active", nullptr, &active,
                                                    VU_VALUE_TYPE_INT, "LaneId", "tnsvuro", lane,
                                                    VU_VALUE_TYPE_STRING, nullptr));
  ASSERT_TRUE(vu_event_key_value_set_mark_as_data(set, "active", nullptr, nullptr));
  ASSERT_TRUE(vu_event_key_value_set_mark_as_source(set, "LaneId", "tnsvuro", nullptr));
  guint id = 0;
  ASSERT_TRUE(vu_event_handler_declare(handler, set, FALSE, &id, nullptr, nullptr, nullptr));
  active = 1;
  // Only active is added again below. The set must keep its own copy of the lane, so the send
  // record still shows 3 although the buffer now reads 5.
  lane[0] = '5';
  // Adding an existing key replaces its value but keeps its place and its data mark, as the send
  // record shows with active:int=1!data.
  ASSERT_TRUE(vu_event_key_value_set_add_key_value(set, "active", nullptr, &active, VU_VALUE_TYPE_INT, nullptr));
  VuEvent* event = vu_event_new(set, nullptr);
  active = 9;  // the event holds the values of its making
  ASSERT_TRUE(vu_event_handler_send_event(handler, id, event, nullptr));
  // An id that was never declared is refused and not recorded.
  GError* error = nullptr;
  EXPECT_FALSE(vu_event_handler_send_event(handler, id + 100, event, &error));
  ASSERT_NE(error, nullptr);
  g_error_free(error);
  // Sending does not take the event over: the same one went into both sends, and the test frees
  // it.
  vu_event_free(event);
  ASSERT_TRUE(vu_event_handler_undeclare(handler, id, nullptr));
  vu_event_key_value_set_free(set);
  vu_event_handler_free(handler);

  std::vector<vuro::EventRecord> records = platform->Events().Records();
  std::vector<std::string> texts;
  // An undeclare record has no keys, so its text ends in the joining space.
  for (const vuro::EventRecord& record : records) texts.push_back(record.kind + " " + record.keys.Describe());
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0],
            "declare topic0@tnsvuro:string=CameraApplicationPlatform active:int=0!data LaneId@tnsvuro:string=3!source");
  EXPECT_EQ(texts[1],
            "send topic0@tnsvuro:string=CameraApplicationPlatform active:int=1!data LaneId@tnsvuro:string=3!source");
  EXPECT_EQ(texts[2], "undeclare ");
  EXPECT_EQ(records[0].id, records[1].id);
}

struct RaceTarget {
  std::atomic<bool>* unsubscribed;
  std::atomic<int>* late;
};

// Counts a call only if it sees the flag, which is set once unsubscribe has returned. Callbacks
// that run while unsubscribe is still in progress are allowed and not counted.
void CountLate(guint, VuEvent* event, gpointer user) {
  RaceTarget* target = static_cast<RaceTarget*>(user);
  if (target->unsubscribed->load()) ++*target->late;
  vu_event_free(event);
}

TEST(EventLibraryTest, NoCallbackRunsAfterUnsubscribeReturnsEvenWhileEventsArrive) {
  TempRoot root;
  StartedPlatform platform(QuietConfig());
  VuEventHandler* handler = vu_event_handler_new();
  std::atomic<int> late{0};
  for (int round = 0; round < 10; ++round) {
    std::atomic<bool> unsubscribed{false};
    // Freed right after the unsubscribe: a late callback would read freed memory (ASan).
    RaceTarget* target = new RaceTarget{&unsubscribed, &late};
    VuEventKeyValueSet* set = MoveTopics("Channel_1");
    guint subscription = 0;
    ASSERT_TRUE(vu_event_handler_subscribe(handler, set, &subscription, CountLate, target, nullptr));
    vuro::EventKeys event;
    std::string error;
    ASSERT_TRUE(vuro::EventKeys::Parse("topic0@tns1=PTZController topic1@tnsvuro=Move topic2@tnsvuro=Channel_1",
                                       &event, &error));
    // Injects 100 events while the main thread unsubscribes, so the call can meet deliveries at
    // any stage; ten rounds vary the timing.
    std::thread injector([&] {
      for (int i = 0; i < 100; ++i) platform->Events().Inject(event);
    });
    ASSERT_TRUE(vu_event_handler_unsubscribe(handler, subscription, nullptr));
    // The flag goes up before the target is freed, so a late callback is either counted or touches
    // freed memory.
    unsubscribed = true;
    delete target;
    // The thread uses this round's event by reference, so it must end before the round does. The
    // flush then pushes through whatever is still queued while the flag still exists.
    injector.join();
    platform->Events().Flush();
    vu_event_key_value_set_free(set);
  }
  EXPECT_EQ(late.load(), 0);
  vu_event_handler_free(handler);
}

TEST(EventLibraryTest, BadControlLinesAreLoggedAndSkippedAndTheFifoGoesOn) {
  TempRoot root;
  vuro::PlatformConfig config;
  StartedPlatform platform(config);
  ASSERT_TRUE(platform.Started());
  VuEventHandler* handler = vu_event_handler_new();
  Collector collector;
  VuEventKeyValueSet* set = MoveTopics("Channel_1");
  guint subscription = 0;
  ASSERT_TRUE(vu_event_handler_subscribe(handler, set, &subscription, Collect, &collector, nullptr));
  vu_event_key_value_set_free(set);

  // Opening a FIFO for writing with O_NONBLOCK fails when nobody has it open for reading, so this
  // also checks that the platform is already listening.
  int fifo = open(vuro::ControlFifo::Path().c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  // Four lines that are refused, one over the length limit, then one good event.
  std::string text = "jump over the moon\n"
                     "event topic0@tns1=PTZController is_moving:bool=perhaps\n"
                     "event note=\"unterminated\n"
                     "ptz goto seven\n" +
                     std::string(vuro::ControlFifo::kMaxLine + 10, 'x') + "\n"
                     "event topic0@tns1=PTZController topic1@tnsvuro=Move topic2@tnsvuro=Channel_1 "
                     "PTZConfigurationToken:int=42\n";
  ASSERT_EQ(write(fifo, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fifo);
  // The good line comes last, so its arrival shows that the reader got past all the bad ones and
  // their journal entries can be counted.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> guard(collector.lock);
    return !collector.seen.empty();
  }));
  EXPECT_EQ(platform->Journal().Count("platform", "control line refused"), 4u);
  EXPECT_EQ(platform->Journal().Count("platform", "control line longer than"), 1u);
  EXPECT_EQ(platform->Journal().Count("platform", "jump over the moon"), 1u);
  {
    std::lock_guard<std::mutex> guard(collector.lock);
    ASSERT_EQ(collector.seen.size(), 1u);
    EXPECT_EQ(collector.seen[0].token, 42);
  }
  vu_event_handler_free(handler);
}

TEST(EventLibraryTest, HandlerInitFailsWhenScriptedAndIsRecorded) {
  TempRoot root;
  vuro::PlatformConfig config = QuietConfig();
  config.eventInitFails = true;
  {
    // The inner scope ends the failing platform before the next one starts, so the two records
    // checked below are the second platform's alone.
    StartedPlatform platform(config);
    EXPECT_EQ(event_handler_init("curbwarden", 0), nullptr);
  }
  StartedPlatform platform(QuietConfig());
  VuEventInitHandle* handle = event_handler_init("curbwarden", 0);
  ASSERT_NE(handle, nullptr);
  event_handler_cleanup(handle);
  std::vector<vuro::EventRecord> records = platform->Events().Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, "init");
  EXPECT_EQ(records[0].keys.Describe(), "app:string=curbwarden");
  EXPECT_EQ(records[1].kind, "cleanup");
}

}  // namespace
