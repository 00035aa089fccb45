// One platform service on a private bus: the objects it registers and the well-known names it owns.
// Register and Unregister run on the service thread (DbusServiceThread), which dispatches every call.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

class DbusService {
 public:
  virtual ~DbusService() = default;
  // The names owned once the objects are registered.
  virtual std::vector<std::string> Names() const = 0;
  // Registers the objects on the connection; false when one cannot be registered.
  virtual bool Register(GDBusConnection* connection) = 0;
  // Undoes Register (the connection is about to close).
  virtual void Unregister(GDBusConnection* connection) = 0;
};
