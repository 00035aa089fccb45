// Runs platform services on a thread of their own with their own main context and their own bus connection,
// so their calls never wait on the caller's thread. Start and Stop from one controlling thread.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vuro/DbusService.h"

class DbusServiceThread {
 public:
  DbusServiceThread() = default;
  ~DbusServiceThread() { Stop(); }
  DbusServiceThread(const DbusServiceThread&) = delete;
  DbusServiceThread& operator=(const DbusServiceThread&) = delete;

  // Connects to the bus at address, registers every service and owns its names, then serves until Stop.
  // The services are not owned and must outlive Stop. False (reason in Error()) when any step fails.
  bool Start(const std::string& address, const std::vector<DbusService*>& services);
  // Gives up the names, unregisters, closes the connection and joins the thread.
  void Stop();

  bool Running() const { return thread_.joinable(); }
  const std::string& Error() const { return error_; }
  // The connection's unique name on the bus ("" when not running).
  std::string UniqueName() const;

 private:
  void Run();
  bool Setup();
  void Teardown();
  void Ready(bool ok);

  std::string address_;
  std::vector<DbusService*> services_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int ready_ = 0;  // 0 starting, 1 serving, -1 failed
  std::string error_;
};
