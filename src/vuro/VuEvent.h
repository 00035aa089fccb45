// The camera platform's event library as its callers use it: key-value sets, declared events that the
// application sends, subscriptions whose callbacks run on the library's own thread, and the older start and
// clean-up calls. Values are copied at the call; strings handed out are g_malloc'd (g_free).
#pragma once

#include <glib.h>

extern "C" {

typedef struct VuEventHandler VuEventHandler;
typedef struct VuEventKeyValueSet VuEventKeyValueSet;
typedef struct VuEvent VuEvent;
typedef struct VuEventInitHandle VuEventInitHandle;

// Value-type codes.
typedef enum { VU_VALUE_TYPE_INT = 0, VU_VALUE_TYPE_BOOL = 1, VU_VALUE_TYPE_DOUBLE = 2, VU_VALUE_TYPE_STRING = 3 } VuValueType;

// Runs on the library's thread, once per matching event; owns the event (vu_event_free).
typedef void (*VuEventSubscriptionCallback)(guint subscription, VuEvent* event, gpointer user_data);
typedef void (*VuEventDeclarationCallback)(guint declaration, gpointer user_data);

// Older start and clean-up: a handle, or null when the platform refuses.
VuEventInitHandle* event_handler_init(const char* app_name, int flags);
void event_handler_cleanup(VuEventInitHandle* handle);

VuEventHandler* vu_event_handler_new(void);
// Unsubscribes and undeclares what this handler still holds, then frees it.
void vu_event_handler_free(VuEventHandler* handler);

VuEventKeyValueSet* vu_event_key_value_set_new(void);
void vu_event_key_value_set_free(VuEventKeyValueSet* set);
// value points at a gint (INT), gboolean (BOOL), gdouble (DOUBLE) or is the text itself (STRING); read now.
gboolean vu_event_key_value_set_add_key_value(VuEventKeyValueSet* set, const gchar* key, const gchar* name_space,
                                              gconstpointer value, VuValueType type, GError** error);
// Key, namespace, value, type per key, ended by a null key; true when all were added.
gboolean vu_event_key_value_set_add_key_values(VuEventKeyValueSet* set, GError** error, ...);
gboolean vu_event_key_value_set_mark_as_data(VuEventKeyValueSet* set, const gchar* key, const gchar* name_space,
                                             GError** error);
gboolean vu_event_key_value_set_mark_as_source(VuEventKeyValueSet* set, const gchar* key, const gchar* name_space,
                                               GError** error);
gboolean vu_event_key_value_set_remove_key(VuEventKeyValueSet* set, const gchar* key, const gchar* name_space,
                                           GError** error);
// Typed reads; a missing key or another type leaves *value as it was and returns false. A null namespace
// matches any.
gboolean vu_event_key_value_set_get_integer(const VuEventKeyValueSet* set, const gchar* key,
                                            const gchar* name_space, gint* value, GError** error);
gboolean vu_event_key_value_set_get_boolean(const VuEventKeyValueSet* set, const gchar* key,
                                            const gchar* name_space, gboolean* value, GError** error);
gboolean vu_event_key_value_set_get_double(const VuEventKeyValueSet* set, const gchar* key,
                                           const gchar* name_space, gdouble* value, GError** error);
gboolean vu_event_key_value_set_get_string(const VuEventKeyValueSet* set, const gchar* key,
                                           const gchar* name_space, gchar** value, GError** error);

gboolean vu_event_handler_declare(VuEventHandler* handler, const VuEventKeyValueSet* set, gboolean stateless,
                                  guint* declaration, VuEventDeclarationCallback callback, gpointer user_data,
                                  GError** error);
gboolean vu_event_handler_undeclare(VuEventHandler* handler, guint declaration, GError** error);
VuEvent* vu_event_new(const VuEventKeyValueSet* set, GDateTime* timestamp);
void vu_event_free(VuEvent* event);
const VuEventKeyValueSet* vu_event_get_key_value_set(const VuEvent* event);
// Publishes; the caller keeps the event.
gboolean vu_event_handler_send_event(VuEventHandler* handler, guint declaration, const VuEvent* event,
                                     GError** error);
gboolean vu_event_handler_subscribe(VuEventHandler* handler, const VuEventKeyValueSet* set, guint* subscription,
                                    VuEventSubscriptionCallback callback, gpointer user_data, GError** error);
// After it returns no callback of that subscription runs (unless called from within one of its callbacks).
gboolean vu_event_handler_unsubscribe(VuEventHandler* handler, guint subscription, GError** error);
}
