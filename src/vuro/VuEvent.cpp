/*
 * Gives C callers a GLib-style interface to the platform's event bus. Callers fill a key-value
 * set, and declaring, subscribing and sending hand its keys to the bus. The bus delivers through
 * Deliver, which restores the callback's type and passes it an event of its own. A handler
 * remembers the ids it was given, so that freeing it withdraws what is still open. Errors share
 * one domain, with codes 1 to 6 telling the kinds apart.
 */
#include "vuro/VuEvent.h"

#include <cstdarg>
#include <vector>

#include "vuro/EventBus.h"
#include "vuro/Platform.h"

struct VuEventKeyValueSet {
  vuro::EventKeys keys;
};

struct VuEvent {
  VuEventKeyValueSet set;
};

// The bus is borrowed and fixed at creation, so ids are withdrawn from the bus that issued them
// even if Bus() would by then return another. Both lists hold only what has not yet been withdrawn
// through this handler.
struct VuEventHandler {
  vuro::EventBus* bus;
  std::vector<guint> subscriptions;
  std::vector<guint> declarations;
};

struct VuEventInitHandle {
  vuro::EventBus* bus;
};

namespace {

// GLib keeps the pointer instead of copying the text, so it has to be a literal.
GQuark ErrorDomain() { return g_quark_from_static_string("vuevent-error"); }

// Looks the platform up at each call; handlers and init handles therefore store the result.
vuro::EventBus& Bus() { return vuro::Platform::CurrentOrDefault().Events(); }

// The event is a heap copy of the keys, so it outlasts the delivery. It belongs to the callback,
// which must release it with vu_event_free; nothing here does. The cast must name the very type
// that subscribing cast away.
void Deliver(unsigned subscription, const vuro::EventKeys& keys, void* callback, void* userData) {
  VuEvent* event = new VuEvent{VuEventKeyValueSet{keys}};
  reinterpret_cast<VuEventSubscriptionCallback>(callback)(subscription, event, userData);
}

// The type alone decides how the untyped pointer is read, so it must match what value points to.
// Only a string may be null, and it is stored as "". The entry is completed before it reaches the
// set, so a failure leaves the set as it was.
bool AddValue(VuEventKeyValueSet* set, const gchar* key, const gchar* nameSpace, gconstpointer value, int type,
              GError** error) {
  if (!set || !key || (!value && type != VU_VALUE_TYPE_STRING)) {
    g_set_error(error, ErrorDomain(), 1, "missing set, key or value");
    return false;
  }
  vuro::EventKey entry;
  entry.key = key;
  entry.nameSpace = nameSpace ? nameSpace : "";
  entry.value.type = type;
  switch (type) {
    case VU_VALUE_TYPE_INT: entry.value.integer = *static_cast<const gint*>(value); break;
    case VU_VALUE_TYPE_BOOL: entry.value.boolean = *static_cast<const gboolean*>(value) != FALSE; break;
    case VU_VALUE_TYPE_DOUBLE: entry.value.number = *static_cast<const gdouble*>(value); break;
    case VU_VALUE_TYPE_STRING: entry.value.text = value ? static_cast<const gchar*>(value) : ""; break;
    default:
      g_set_error(error, ErrorDomain(), 2, "unknown value type %d for key %s", type, key);
      return false;
  }
  set->keys.Set(entry);
  return true;
}

// Types must match exactly, with no conversion: asking for a double where an integer is stored
// gives error 4. A null set or key is answered like a missing key, with error 3.
const vuro::EventKey* FindTyped(const VuEventKeyValueSet* set, const gchar* key, const gchar* nameSpace, int type,
                                GError** error) {
  const vuro::EventKey* entry = set && key ? set->keys.Find(key, nameSpace) : nullptr;
  if (!entry) {
    g_set_error(error, ErrorDomain(), 3, "no key %s", key ? key : "(null)");
    return nullptr;
  }
  if (entry->value.type != type) {
    g_set_error(error, ErrorDomain(), 4, "key %s holds another type", key);
    return nullptr;
  }
  return entry;
}

// Drops the first match and stops there, since erasing invalidates the iterator. An id not in the
// list is passed over.
void EraseId(std::vector<guint>& ids, guint id) {
  for (auto it = ids.begin(); it != ids.end(); ++it) {
    if (*it == id) {
      ids.erase(it);
      return;
    }
  }
}

// A key holds a single mark, 1 for data or 2 for source, so marking it again replaces the earlier
// one.
gboolean Mark(VuEventKeyValueSet* set, const gchar* key, const gchar* nameSpace, int mark, GError** error) {
  vuro::EventKey* entry = set && key ? set->keys.Find(key, nameSpace) : nullptr;
  if (!entry) {
    g_set_error(error, ErrorDomain(), 3, "no key %s", key ? key : "(null)");
    return FALSE;
  }
  entry->mark = mark;
  return TRUE;
}

}  // namespace

extern "C" {

// A null name is passed on as "". When the bus refuses, null is returned and there is nothing to
// clean up.
VuEventInitHandle* event_handler_init(const char* app_name, int /*flags*/) {
  vuro::EventBus& bus = Bus();
  if (!bus.Init(app_name ? app_name : "")) return nullptr;
  return new VuEventInitHandle{&bus};
}

// Cleans up the bus that was initialised, which the handle remembers, and frees the handle; it
// must not be used afterwards.
void event_handler_cleanup(VuEventInitHandle* handle) {
  if (!handle) return;
  handle->bus->Cleanup();
  delete handle;
}

VuEventHandler* vu_event_handler_new(void) { return new VuEventHandler{&Bus(), {}, {}}; }

// Withdraws from the bus before the lists go away. Ids already withdrawn singly through this
// handler have left the lists and are not withdrawn again.
void vu_event_handler_free(VuEventHandler* handler) {
  if (!handler) return;
  for (guint id : handler->subscriptions) handler->bus->Unsubscribe(id);
  for (guint id : handler->declarations) handler->bus->Undeclare(id);
  delete handler;
}

VuEventKeyValueSet* vu_event_key_value_set_new(void) { return new VuEventKeyValueSet(); }

void vu_event_key_value_set_free(VuEventKeyValueSet* set) { delete set; }

gboolean vu_event_key_value_set_add_key_value(VuEventKeyValueSet* set, const gchar* key, const gchar* name_space,
                                              gconstpointer value, VuValueType type, GError** error) {
  return AddValue(set, key, name_space, value, type, error) ? TRUE : FALSE;
}

// Takes groups of four (key, namespace, pointer to the value, type) up to a null key, for example
// "port", NULL, &port, VU_VALUE_TYPE_INT, NULL. Numbers are passed by address too. A missing final
// NULL would make it read past the arguments.
gboolean vu_event_key_value_set_add_key_values(VuEventKeyValueSet* set, GError** error, ...) {
  va_list args;
  va_start(args, error);
  gboolean all = TRUE;
  while (const gchar* key = va_arg(args, const gchar*)) {
    const gchar* nameSpace = va_arg(args, const gchar*);
    gconstpointer value = va_arg(args, gconstpointer);
    int type = va_arg(args, int);
    // After a failure the remaining groups are still read but not added, so the first error is not
    // overwritten. Keys added before it stay in the set.
    if (all && !AddValue(set, key, nameSpace, value, type, error)) all = FALSE;
  }
  va_end(args);
  return all;
}

gboolean vu_event_key_value_set_mark_as_data(VuEventKeyValueSet* set, const gchar* key, const gchar* name_space,
                                             GError** error) {
  return Mark(set, key, name_space, 1, error);
}

gboolean vu_event_key_value_set_mark_as_source(VuEventKeyValueSet* set, const gchar* key, const gchar* name_space,
                                               GError** error) {
  return Mark(set, key, name_space, 2, error);
}

// The null checks come first, so a null set or key ends in the same error as a key that is not
// there.
gboolean vu_event_key_value_set_remove_key(VuEventKeyValueSet* set, const gchar* key, const gchar* name_space,
                                           GError** error) {
  if (set && key && set->keys.Remove(key, name_space)) return TRUE;
  g_set_error(error, ErrorDomain(), 3, "no key %s", key ? key : "(null)");
  return FALSE;
}

gboolean vu_event_key_value_set_get_integer(const VuEventKeyValueSet* set, const gchar* key,
                                            const gchar* name_space, gint* value, GError** error) {
  const vuro::EventKey* entry = FindTyped(set, key, name_space, VU_VALUE_TYPE_INT, error);
  // On failure the caller's variable keeps its old value; the other getters do the same.
  if (!entry || !value) return FALSE;
  *value = static_cast<gint>(entry->value.integer);
  return TRUE;
}

gboolean vu_event_key_value_set_get_boolean(const VuEventKeyValueSet* set, const gchar* key,
                                            const gchar* name_space, gboolean* value, GError** error) {
  const vuro::EventKey* entry = FindTyped(set, key, name_space, VU_VALUE_TYPE_BOOL, error);
  if (!entry || !value) return FALSE;
  *value = entry->value.boolean ? TRUE : FALSE;
  return TRUE;
}

gboolean vu_event_key_value_set_get_double(const VuEventKeyValueSet* set, const gchar* key,
                                           const gchar* name_space, gdouble* value, GError** error) {
  const vuro::EventKey* entry = FindTyped(set, key, name_space, VU_VALUE_TYPE_DOUBLE, error);
  if (!entry || !value) return FALSE;
  *value = entry->value.number;
  return TRUE;
}

// Hands out a copy that the caller releases with g_free; it stays valid after the set is changed
// or freed.
gboolean vu_event_key_value_set_get_string(const VuEventKeyValueSet* set, const gchar* key,
                                           const gchar* name_space, gchar** value, GError** error) {
  const vuro::EventKey* entry = FindTyped(set, key, name_space, VU_VALUE_TYPE_STRING, error);
  if (!entry || !value) return FALSE;
  *value = g_strdup(entry->value.text.c_str());
  return TRUE;
}

gboolean vu_event_handler_declare(VuEventHandler* handler, const VuEventKeyValueSet* set, gboolean /*stateless*/,
                                  guint* declaration, VuEventDeclarationCallback callback, gpointer user_data,
                                  GError** error) {
  if (!handler || !set || !declaration) {
    g_set_error(error, ErrorDomain(), 1, "missing handler, set or id");
    return FALSE;
  }
  *declaration = handler->bus->Declare(set->keys);
  // Recorded before the callback runs, so the callback may already use the id or withdraw it.
  handler->declarations.push_back(*declaration);
  // Called directly, before this function returns and on the caller's thread. Unlike in
  // subscribing, the callback may be null.
  if (callback) callback(*declaration, user_data);
  return TRUE;
}

// The bus is asked first and the list changes only on success, so an id that could not be
// withdrawn stays recorded.
gboolean vu_event_handler_undeclare(VuEventHandler* handler, guint declaration, GError** error) {
  if (!handler || !handler->bus->Undeclare(declaration)) {
    g_set_error(error, ErrorDomain(), 5, "no declaration %u", declaration);
    return FALSE;
  }
  EraseId(handler->declarations, declaration);
  return TRUE;
}

// Copies the set, so the caller may change or free its own afterwards. A null set gives an event
// without keys.
VuEvent* vu_event_new(const VuEventKeyValueSet* set, GDateTime* /*timestamp*/) {
  return new VuEvent{set ? *set : VuEventKeyValueSet()};
}

void vu_event_free(VuEvent* event) { delete event; }

// Points into the event: valid until the event is freed, and not to be freed on its own.
const VuEventKeyValueSet* vu_event_get_key_value_set(const VuEvent* event) { return event ? &event->set : nullptr; }

// Only reads the event, which stays the caller's to free and can be sent again.
gboolean vu_event_handler_send_event(VuEventHandler* handler, guint declaration, const VuEvent* event,
                                     GError** error) {
  if (!handler || !event || !handler->bus->Send(declaration, event->set.keys)) {
    g_set_error(error, ErrorDomain(), 5, "no declaration %u", declaration);
    return FALSE;
  }
  return TRUE;
}

// The bus carries the callback as an untyped pointer and calls Deliver, which casts it back. A
// callback is required here, since Deliver calls it without a check.
gboolean vu_event_handler_subscribe(VuEventHandler* handler, const VuEventKeyValueSet* set, guint* subscription,
                                    VuEventSubscriptionCallback callback, gpointer user_data, GError** error) {
  if (!handler || !set || !subscription || !callback) {
    g_set_error(error, ErrorDomain(), 1, "missing handler, set, id or callback");
    return FALSE;
  }
  *subscription = handler->bus->Subscribe(set->keys, Deliver, reinterpret_cast<void*>(callback), user_data);
  handler->subscriptions.push_back(*subscription);
  return TRUE;
}

gboolean vu_event_handler_unsubscribe(VuEventHandler* handler, guint subscription, GError** error) {
  if (!handler || !handler->bus->Unsubscribe(subscription)) {
    g_set_error(error, ErrorDomain(), 6, "no subscription %u", subscription);
    return FALSE;
  }
  // Keeps vu_event_handler_free from withdrawing the same id again.
  EraseId(handler->subscriptions, subscription);
  return TRUE;
}
}
