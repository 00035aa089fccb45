/*
 * Turns lists of text keys into typed key-value sets and hands them to the platform event library
 * through one handler. Create makes the handler and the destructor frees it. Declare and Send both
 * build a set from their keys, pass it on and free it in the same call. The id that Declare yields
 * is the one Undeclare and Send expect.
 */
#include "camera/VuEventSender.h"

#include <cstdlib>
#include <cstring>

#include "vuro/VuEvent.h"

namespace {

// The library type of a key: "active" is boolean, an optional key takes its table row's type.
int TypeOf(const PlatformEventKey& key) {
  // Tested first because the table has no "active" row: without this line it would end up a
  // string.
  if (key.key == "active") return VU_VALUE_TYPE_BOOL;
  for (const EventKeyDef* row = EventKeyTable; row->name; ++row) {
    if (key.key == row->name) return row->valueType == 0 ? VU_VALUE_TYPE_INT : VU_VALUE_TYPE_STRING;
  }
  return VU_VALUE_TYPE_STRING;
}

}  // namespace

std::unique_ptr<VuEventSender> VuEventSender::Create() {
  VuEventHandler* handler = vu_event_handler_new();
  if (!handler) return nullptr;
  return std::unique_ptr<VuEventSender>(new VuEventSender(handler));
}

VuEventSender::~VuEventSender() { vu_event_handler_free(handler_); }

VuEventKeyValueSet* VuEventSender::BuildSet(const std::vector<PlatformEventKey>& keys) {
  VuEventKeyValueSet* set = vu_event_key_value_set_new();
  bool all = true;
  for (const PlatformEventKey& key : keys) {
    const char* nameSpace = key.nameSpace.empty() ? nullptr : key.nameSpace.c_str();
    int type = TypeOf(key);
    gboolean added = FALSE;
    if (type == VU_VALUE_TYPE_STRING) {
      added = vu_event_key_value_set_add_key_value(set, key.key.c_str(), nameSpace, key.value.c_str(),
                                                   VU_VALUE_TYPE_STRING, nullptr);
    } else {
      // Integers and booleans arrive as decimal text: LaneId "2" becomes 2, active "1" becomes
      // TRUE, and text without a leading number becomes 0.
      gint number = static_cast<gint>(std::strtol(key.value.c_str(), nullptr, 10));
      gboolean flag = number != 0 ? TRUE : FALSE;
      // Points at a local of this block, so it is valid for the call below and no longer.
      gconstpointer value = type == VU_VALUE_TYPE_BOOL ? static_cast<gconstpointer>(&flag) : &number;
      added = vu_event_key_value_set_add_key_value(set, key.key.c_str(), nameSpace, value,
                                                   static_cast<VuValueType>(type), nullptr);
    }
    // A refused key is skipped before marking, and the loop goes on with the remaining keys.
    if (!added) {
      all = false;
      continue;
    }
    if (key.mark == 1) vu_event_key_value_set_mark_as_data(set, key.key.c_str(), nameSpace, nullptr);
    if (key.mark == 2) vu_event_key_value_set_mark_as_source(set, key.key.c_str(), nameSpace, nullptr);
  }
  if (!all) g_warning("Could not add key values to vu_event_key_value_set");
  return set;
}

bool VuEventSender::Declare(const char*, const std::vector<PlatformEventKey>& keys, unsigned* id) {
  VuEventKeyValueSet* set = BuildSet(keys);
  guint declaration = 0;
  gboolean declared = vu_event_handler_declare(handler_, set, FALSE, &declaration, nullptr, nullptr, nullptr);
  vu_event_key_value_set_free(set);
  // On failure the caller's id is left as it was.
  if (declared) *id = declaration;
  return declared != FALSE;
}

void VuEventSender::Undeclare(unsigned id) { vu_event_handler_undeclare(handler_, id, nullptr); }

void VuEventSender::Send(unsigned id, const std::vector<PlatformEventKey>& keys) {
  VuEventKeyValueSet* set = BuildSet(keys);
  VuEvent* event = vu_event_new(set, nullptr);
  vu_event_handler_send_event(handler_, id, event, nullptr);
  vu_event_free(event);
  vu_event_key_value_set_free(set);
}
