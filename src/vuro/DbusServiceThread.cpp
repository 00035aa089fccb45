/*
 * Serves D-Bus objects from a dedicated thread while Start and Stop run on the caller's. Start
 * creates the context and loop, launches Run and blocks until Ready reports how Setup went. Run
 * then serves the loop until the idle source attached by Stop quits it, and tears down on the same
 * thread. The context and loop must outlive that thread, so Stop joins it before freeing them.
 */
#include "vuro/DbusServiceThread.h"

namespace {

// Owns a name at once or fails: a private bus has no other owner, so waiting in a queue would hide a fault.
bool OwnName(GDBusConnection* connection, const std::string& name, std::string* error) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &failure);
  if (reply == nullptr) {
    *error = "cannot own " + name + ": " + failure->message;
    g_error_free(failure);
    return false;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // RequestName answers 1 when the name became ours and 4 when this connection already owned it,
  // so a name listed twice is no failure.
  if (result != 1 && result != 4) {
    *error = "cannot own " + name + ": it has another owner";
    return false;
  }
  return true;
}

}  // namespace

bool DbusServiceThread::Start(const std::string& address, const std::vector<DbusService*>& services) {
  Stop();
  address_ = address;
  services_ = services;
  error_.clear();
  ready_ = 0;
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return ready_ != 0; });
  const bool ok = ready_ > 0;
  // Stop joins the thread, whose Teardown takes mutex_, so the lock must be released first.
  lock.unlock();
  if (!ok) Stop();
  return ok;
}

void DbusServiceThread::Ready(bool ok) {
  std::lock_guard<std::mutex> lock(mutex_);
  ready_ = ok ? 1 : -1;
  changed_.notify_all();
}

void DbusServiceThread::Run() {
  // GDBus delivers method calls to the context that is the thread default when an object is
  // registered, so this has to come before Setup.
  g_main_context_push_thread_default(context_);
  const bool ok = Setup();
  Ready(ok);
  if (ok) g_main_loop_run(loop_);
  Teardown();
  g_main_context_pop_thread_default(context_);
}

bool DbusServiceThread::Setup() {
  GError* failure = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &failure);
  if (connection_ == nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = std::string("cannot connect to ") + address_ + ": " + failure->message;
    g_error_free(failure);
    return false;
  }
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  std::string error;
  for (DbusService* service : services_) {
    if (!service->Register(connection_)) {
      error = "cannot register the objects of " + (service->Names().empty() ? "a service" : service->Names()[0]);
      break;
    }
  }
  // Names are requested only after every service has registered, so a client that sees a name
  // finds its objects in place.
  if (error.empty()) {
    for (DbusService* service : services_) {
      for (const std::string& name : service->Names()) {
        if (!OwnName(connection_, name, &error)) break;
      }
      if (!error.empty()) break;
    }
  }
  if (!error.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = error;
    return false;
  }
  return true;
}

void DbusServiceThread::Teardown() {
  if (connection_ == nullptr) return;
  // This also runs after a Setup that failed partway, so Unregister must cope with a service whose
  // Register failed or was never called.
  for (DbusService* service : services_) service->Unregister(connection_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  // Let the closing connection's own idle callbacks run before the context goes.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  std::lock_guard<std::mutex> lock(mutex_);
  g_object_unref(connection_);
  connection_ = nullptr;
}

void DbusServiceThread::Stop() {
  if (thread_.joinable()) {
    // Quit from inside the loop: a quit issued before the loop runs would be lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
  }
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_main_context_unref(context_);
  loop_ = nullptr;
  context_ = nullptr;
  // Teardown walks services_, so it is cleared only after the join. error_ is left alone, which
  // lets the caller of a failed Start still read the reason.
  services_.clear();
}

std::string DbusServiceThread::UniqueName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection_ == nullptr) return std::string();
  const char* name = g_dbus_connection_get_unique_name(connection_);
  return name != nullptr ? name : "";
}
