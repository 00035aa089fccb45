// The camera's streamer service "com.vuro.Streamer" as the view-area code asks it through dbus-send: the view
// size of a camera channel and the properties of channels 1 to 8, read from the platform parameters at each call
// so a parameter change shows at the next query. Calls are served on the service thread.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "vuro/DbusService.h"

class StreamerService : public DbusService {
 public:
  // Reads one platform parameter by its full name; false when it has no value. Called on the service thread.
  using ParameterReader = std::function<bool(const std::string& name, std::string* value)>;

  // What the streamer reports for one channel (1 to 8): the parameters
  // "root.Image.I<channel - 1>.Appearance.Resolution" (default "640x480"), ".Rotation" (default 0) and
  // ".MirrorEnabled" ("yes" or "true" is on; default off).
  struct ChannelView {
    std::string resolution;
    int width = 0;  // of the resolution
    int height = 0;
    int rotation = 0;
    bool mirror = false;
  };

  explicit StreamerService(ParameterReader parameters);
  ~StreamerService() override;
  StreamerService(const StreamerService&) = delete;
  StreamerService& operator=(const StreamerService&) = delete;

  std::vector<std::string> Names() const override;
  bool Register(GDBusConnection* connection) override;
  void Unregister(GDBusConnection* connection) override;

  ChannelView ReadChannel(int channel) const;

 private:
  static void OnMethodCall(GDBusConnection* connection, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* OnGetProperty(GDBusConnection* connection, const gchar* sender, const gchar* path,
                                 const gchar* interface, const gchar* property, GError** error, gpointer self);

  ParameterReader parameters_;
  GDBusNodeInfo* introspection_ = nullptr;
  std::vector<guint> registrations_;
};
