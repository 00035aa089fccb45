// Runs a private message bus: dbus-daemon on a minimal configuration of our own, listening on a unix socket in a
// folder, letting any connection own any name. Stopped by its process id; none is left behind by a stopped object,
// and the daemon ends with the thread that started it (parent-death signal), so start it on the main thread. It runs
// in a session of its own: signals sent to the starter's process group (a terminal's Ctrl-C) do not reach it.
#pragma once

#include <sys/types.h>

#include <string>

class DbusDaemon {
 public:
  DbusDaemon() = default;
  ~DbusDaemon() { Stop(); }
  DbusDaemon(const DbusDaemon&) = delete;
  DbusDaemon& operator=(const DbusDaemon&) = delete;

  // Writes "<folder>/bus.conf" and starts the daemon listening on "<folder>/system_bus_socket". An empty folder
  // means a fresh temporary folder, removed again by Stop. False (with a reason in Error()) when the folder,
  // the file or the daemon cannot be made or the daemon does not print its address.
  bool Start(const std::string& folder = std::string());
  // Ends the daemon (SIGTERM, then waits for it) and removes what Start made. Harmless when not running.
  void Stop();

  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // The address the daemon printed, e.g. "unix:path=/tmp/x/system_bus_socket,guid=...".
  const std::string& Address() const { return address_; }
  const std::string& SocketPath() const { return socketPath_; }
  const std::string& Error() const { return error_; }

  // The path of the daemon program.
  static const char* Program();

 private:
  bool Fail(const std::string& reason);

  pid_t pid_ = -1;
  std::string folder_;
  bool ownsFolder_ = false;
  std::string address_;
  std::string socketPath_;
  std::string error_;
};
