/*
 * Loads the PTZ library at run time and checks that its answers follow the platform's simulated
 * PTZ state. Tests change that state with control lines given to ExecuteControlLine and read it
 * back through function pointers held in BoundLibrary. Movements are also observed as events,
 * which a callback turns into short strings in a locked list. Presets come back as text, while
 * status and limits come back as records read by byte offset, with values in units of 1/65536.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "VuroTestSupport.h"
#include "vuro/VuEvent.h"
#include "vuro/VuPtz.h"

namespace {

using vuro_test::StartedPlatform;

// The six calls bound as the preset manager binds them: dlopen by name, then dlsym each.
struct BoundLibrary {
  void* handle = nullptr;
  VuPtzCreateFn create = nullptr;
  VuPtzDestroyFn destroy = nullptr;
  VuPtzQueryPresetsFn query = nullptr;
  VuPtzAppGroupInstanceFn appGroup = nullptr;
  VuPtzGetStatusFn status = nullptr;
  VuPtzGetLimitsFn limits = nullptr;

  // A name without a slash goes through the loader's search path; one with a slash is opened as
  // that file. If loading fails, every pointer stays null. A symbol the library lacks also leaves
  // its pointer null, so callers check the pointers before use.
  explicit BoundLibrary(const std::string& name) {
    handle = dlopen(name.c_str(), RTLD_NOW);
    if (!handle) return;
    create = reinterpret_cast<VuPtzCreateFn>(dlsym(handle, "vu_ptz_create"));
    destroy = reinterpret_cast<VuPtzDestroyFn>(dlsym(handle, "vu_ptz_destroy"));
    query = reinterpret_cast<VuPtzQueryPresetsFn>(dlsym(handle, "vu_ptz_preset_handler_query_presets"));
    appGroup = reinterpret_cast<VuPtzAppGroupInstanceFn>(dlsym(handle, "vu_ptz_control_queue_get_app_group_instance"));
    status = reinterpret_cast<VuPtzGetStatusFn>(dlsym(handle, "vu_ptz_movement_handler_get_ptz_status"));
    limits = reinterpret_cast<VuPtzGetLimitsFn>(dlsym(handle, "vu_ptz_movement_handler_get_ptz_limits"));
  }
  // The function pointers are invalid once the library is unloaded. Pass this object by reference,
  // as Presets does, since a copy would close the same handle again.
  ~BoundLibrary() {
    if (handle) dlclose(handle);
  }
};

// Collects the preset texts and releases both the strings and the list nodes, which belong to the
// caller. A failed query and a camera without presets both give an empty vector, so a test of the
// failure calls query directly.
std::vector<std::string> Presets(BoundLibrary& library, gint instance) {
  std::vector<std::string> texts;
  GList* list = library.query(instance, 1, 1, nullptr);
  for (GList* item = list; item; item = item->next) {
    texts.push_back(static_cast<char*>(item->data));
    g_free(item->data);
  }
  g_list_free(list);
  return texts;
}

// Reads 32 bits at a byte offset, with no need for the record's declaration. Copying the bytes
// avoids any alignment or aliasing assumption.
int32_t FieldAt(const void* record, size_t offset) {
  int32_t value;
  std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
  return value;
}

vuro::PlatformConfig PtzConfig(bool ptz) {
  vuro::PlatformConfig config;
  config.controlFifo = false;
  config.ptz = ptz;
  return config;
}

// What the event callback has recorded. The lock lets the callback run on another thread than the
// test that reads the list.
struct Moves {
  std::mutex lock;
  std::vector<std::string> seen;
};

// Turns an event into "kind number flag", such as "PTZPresets 3 true", and appends it to the Moves
// passed as user data. A missing kind shows as "?", a missing number as -1 and a missing flag as
// false, so an incomplete event fails the comparison visibly. The callback frees the event it is
// given.
void RecordMove(guint, VuEvent* event, gpointer user) {
  Moves* moves = static_cast<Moves*>(user);
  const VuEventKeyValueSet* set = vu_event_get_key_value_set(event);
  gchar* kind = nullptr;
  gint value = -1;
  gboolean flag = FALSE;
  vu_event_key_value_set_get_string(set, "topic1", "tnsvuro", &kind, nullptr);
  // The two kinds of event carry their number and flag under different keys, so the second key is
  // tried when the first is absent.
  if (!vu_event_key_value_set_get_integer(set, "PresetToken", nullptr, &value, nullptr))
    vu_event_key_value_set_get_integer(set, "PTZConfigurationToken", nullptr, &value, nullptr);
  if (!vu_event_key_value_set_get_boolean(set, "on_preset", nullptr, &flag, nullptr))
    vu_event_key_value_set_get_boolean(set, "is_moving", nullptr, &flag, nullptr);
  std::lock_guard<std::mutex> guard(moves->lock);
  moves->seen.push_back(std::string(kind ? kind : "?") + " " + std::to_string(value) + " " + (flag ? "true" : "false"));
  g_free(kind);
  vu_event_free(event);
}

// Subscribes to one kind of PTZ event on channel 1. The moves object is handed over as a bare
// pointer and must live as long as events can arrive. A failed ASSERT in here leaves this helper,
// not the calling test.
void Subscribe(VuEventHandler* handler, const char* kind, Moves* moves) {
  VuEventKeyValueSet* set = vu_event_key_value_set_new();
  // The argument list is variable, in groups of key, namespace, value and type, and the final
  // nullptr ends it.
  vu_event_key_value_set_add_key_values(set, nullptr, "topic0", "tns1", "PTZController", VU_VALUE_TYPE_STRING,
                                        "topic1", "tnsvuro", kind, VU_VALUE_TYPE_STRING, "topic2", "tnsvuro",
                                        "Channel_1", VU_VALUE_TYPE_STRING, nullptr);
  guint id = 0;
  ASSERT_TRUE(vu_event_handler_subscribe(handler, set, &id, RecordMove, moves, nullptr));
  vu_event_key_value_set_free(set);
}

TEST(PtzLibraryTest, BoundByNameItAnswersFromTheStateAndSeesEachChangeAtTheNextCall) {
  TempRoot root;
  StartedPlatform platform(PtzConfig(true));
  BoundLibrary library("libvuptz.so");
  ASSERT_NE(library.handle, nullptr) << dlerror();
  ASSERT_TRUE(library.create && library.destroy && library.query && library.appGroup && library.status &&
              library.limits);
  GError* error = nullptr;
  EXPECT_EQ(library.create(&error), 1);
  EXPECT_EQ(error, nullptr);
  gint instance = library.appGroup(&error);
  EXPECT_NE(instance, 0);
  EXPECT_TRUE(Presets(library, instance).empty());

  // The fields are number, pan, tilt and zoom; the rest of the line is the name, so "Gate A" keeps
  // its space.
  ASSERT_TRUE(platform->ExecuteControlLine("ptz preset 3 12.5 -4 1200 Gate A"));
  ASSERT_TRUE(platform->ExecuteControlLine("ptz preset 5 -30 2.25 10000 Exit"));
  ASSERT_TRUE(platform->ExecuteControlLine("ptz max-zoom 5000"));
  EXPECT_EQ(Presets(library, instance),
            (std::vector<std::string>{"presetposno3=Gate A:pan=12.5:tilt=-4:zoom=1200",
                                      "presetposno5=Exit:pan=-30:tilt=2.25:zoom=10000"}));

  VuEventHandler* handler = vu_event_handler_new();
  Moves moves;
  Subscribe(handler, "Move", &moves);
  Subscribe(handler, "PTZPresets", &moves);
  ASSERT_TRUE(platform->ExecuteControlLine("ptz goto 3"));
  // Waits for the queued events before the list is read. The expected order is movement started,
  // movement ended, preset reached.
  platform->Events().Flush();
  {
    std::lock_guard<std::mutex> guard(moves.lock);
    EXPECT_EQ(moves.seen, (std::vector<std::string>{"Move 1 true", "Move 1 false", "PTZPresets 3 true"}));
  }
  VuPtzStatus* status = nullptr;
  ASSERT_TRUE(library.status(1, 1, nullptr, &status, nullptr));
  // Pan, tilt and zoom lie at byte offsets 0, 8 and 16. Pan 12.5 is stored as 12.5 * 65536 =
  // 819200.
  EXPECT_EQ(FieldAt(status, 0), static_cast<int32_t>(12.5 * 65536));
  EXPECT_EQ(FieldAt(status, 8), -4 * 65536);
  EXPECT_EQ(FieldAt(status, 16), 600 * 65536);  // zoom 1200 of 10000 at a maximum of 5000
  g_free(status);
  VuPtzLimits* limits = nullptr;
  ASSERT_TRUE(library.limits(1, 1, nullptr, &limits, nullptr));
  EXPECT_EQ(FieldAt(limits, 20), 5000 * 65536);
  g_free(limits);

  ASSERT_TRUE(platform->ExecuteControlLine("ptz delete 3"));
  ASSERT_TRUE(platform->ExecuteControlLine("ptz move 1 2 3"));
  // Deleting preset 3 leaves preset 5 as it was, and the move does not alter the stored presets.
  EXPECT_EQ(Presets(library, instance), (std::vector<std::string>{"presetposno5=Exit:pan=-30:tilt=2.25:zoom=10000"}));
  ASSERT_TRUE(library.status(1, 1, nullptr, &status, nullptr));
  EXPECT_EQ(FieldAt(status, 0), 65536);
  g_free(status);
  EXPECT_FALSE(platform->ExecuteControlLine("ptz goto 3"));  // deleted: refused and logged
  EXPECT_EQ(platform->Journal().Count("platform", "no preset 3"), 1u);

  // Makes the named call fail until it is switched off again, so the library's error path can be
  // tested.
  ASSERT_TRUE(platform->ExecuteControlLine("ptz fail vu_ptz_preset_handler_query_presets on"));
  EXPECT_EQ(library.query(instance, 1, 1, &error), nullptr);
  ASSERT_NE(error, nullptr);
  g_error_free(error);
  // GLib expects an error pointer to be null before it is passed on, so it is cleared after being
  // freed.
  error = nullptr;
  ASSERT_TRUE(platform->ExecuteControlLine("ptz fail vu_ptz_preset_handler_query_presets off"));
  // The remaining preset is back: the forced failure did not touch the state.
  EXPECT_EQ(Presets(library, instance).size(), 1u);
  library.destroy(nullptr);
  vu_event_handler_free(handler);
}

// A preset value written "-" is one the library leaves out of the preset's text, as a driver may; going to that
// preset leaves the axis where it was.
TEST(PtzLibraryTest, AValueNotGivenIsLeftOutOfThePresetText) {
  TempRoot root;
  StartedPlatform platform(PtzConfig(true));
  BoundLibrary library("libvuptz.so");
  ASSERT_NE(library.handle, nullptr) << dlerror();
  gint instance = library.appGroup(nullptr);
  // Every case writes preset 3 again, so finding exactly one text also shows that a new definition
  // replaces the old one, including values it no longer gives.
  const struct {
    const char* line;
    const char* text;
  } cases[] = {
      {"ptz preset 3 50 - 1000 Gate", "presetposno3=Gate:pan=50:zoom=1000"},
      {"ptz preset 3 - 2 1000 Gate", "presetposno3=Gate:tilt=2:zoom=1000"},
      {"ptz preset 3 50 2 - Gate", "presetposno3=Gate:pan=50:tilt=2"},
      {"ptz preset 3 - - - Gate", "presetposno3=Gate"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform->ExecuteControlLine(c.line)) << c.line;
    EXPECT_EQ(Presets(library, instance), std::vector<std::string>{c.text});
  }
  EXPECT_FALSE(platform->ExecuteControlLine("ptz preset 3 50 x 1000 Gate"));
  // "nan" is accepted by the usual C number parsing, so it needs a refusal of its own.
  EXPECT_FALSE(platform->ExecuteControlLine("ptz preset 3 50 nan 1000 Gate"));
  // Puts the tilt at 8 first, a value the preset cannot supply, so that keeping it can be told
  // from setting it.
  ASSERT_TRUE(platform->ExecuteControlLine("ptz move 7 8 900"));
  ASSERT_TRUE(platform->ExecuteControlLine("ptz preset 3 50 - 1000 Gate"));
  ASSERT_TRUE(platform->ExecuteControlLine("ptz goto 3"));
  VuPtzStatus* status = nullptr;
  ASSERT_TRUE(library.status(1, 1, nullptr, &status, nullptr));
  EXPECT_EQ(FieldAt(status, 0), 50 * 65536);
  EXPECT_EQ(FieldAt(status, 8), 8 * 65536);  // the tilt not given stays
  // No max-zoom line was given in this test, so the preset's 1000 arrives unscaled.
  EXPECT_EQ(FieldAt(status, 16), 1000 * 65536);
  g_free(status);
}

// The library still loads without a PTZ driver; it is the create call that returns 0 and sets the
// error.
TEST(PtzLibraryTest, ACameraWithoutPtzRefusesTheStart) {
  TempRoot root;
  StartedPlatform platform(PtzConfig(false));
  BoundLibrary library("libvuptz.so");
  ASSERT_NE(library.handle, nullptr);
  GError* error = nullptr;
  EXPECT_EQ(library.create(&error), 0);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error->message).find("no PTZ driver"), std::string::npos);
  g_error_free(error);
}

TEST(PtzLibraryTest, TheVariantLacksOnlyTheLimitsCall) {
  // The folder makes this a path, so the loader opens the variant and does not search for the
  // regular library of the same name. No platform is needed, because the symbols are looked up but
  // not called.
  BoundLibrary library(std::string(vuro::PtzLibraryVariantFolder()) + "/libvuptz.so");
  ASSERT_NE(library.handle, nullptr) << dlerror();
  EXPECT_TRUE(library.create && library.destroy && library.query && library.appGroup && library.status);
  EXPECT_EQ(library.limits, nullptr);
}

}  // namespace
