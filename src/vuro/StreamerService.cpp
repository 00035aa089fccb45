/*
 * Answers D-Bus queries about eight video channels from the platform parameters. Register exports
 * one object for the size query and one per channel for the properties, all with this object as
 * user data. Both callbacks go through ReadChannel, which reads afresh and stores nothing.
 * Unregister must run before destruction, because the destructor only releases the introspection
 * data and GDBus would still hold the pointer.
 */
#include "vuro/StreamerService.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Names and types here must agree with the callbacks: two int32 values for the method, and a
// string, a boolean and an int32 for the properties.
const char kIntrospection[] =
    "<node>"
    " <interface name='com.vuro.Streamer.Video'>"
    "  <method name='GetWidthHeight'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "   <arg type='i' direction='out'/><arg type='i' direction='out'/></method>"
    " </interface>"
    " <interface name='com.vuro.Streamer.Video.Channel'>"
    "  <property name='Resolution' type='s' access='read'/>"
    "  <property name='MirrorEnabled' type='b' access='read'/>"
    "  <property name='Rotation' type='i' access='read'/>"
    " </interface>"
    "</node>";

const char kChannelPathPrefix[] = "/com/vuro/Streamer/Video/Channel/";
const int kChannels = 8;

}  // namespace

StreamerService::StreamerService(ParameterReader parameters) : parameters_(std::move(parameters)) {}

StreamerService::~StreamerService() {
  if (introspection_ != nullptr) g_dbus_node_info_unref(introspection_);
}

std::vector<std::string> StreamerService::Names() const { return {"com.vuro.Streamer"}; }

// Channel 3 reads "root.Image.I2.Appearance.", as the parameter groups count from 0. With no
// reader set, the defaults stand.
StreamerService::ChannelView StreamerService::ReadChannel(int channel) const {
  ChannelView view;
  const std::string prefix = "root.Image.I" + std::to_string(channel - 1) + ".Appearance.";
  std::string value;
  view.resolution = "640x480";
  if (parameters_ && parameters_(prefix + "Resolution", &value) && !value.empty()) view.resolution = value;
  // A text that does not start with the form 1280x720 gives a size of 0x0, while the text itself
  // is still reported.
  if (std::sscanf(view.resolution.c_str(), "%dx%d", &view.width, &view.height) != 2) view.width = view.height = 0;
  if (parameters_ && parameters_(prefix + "Rotation", &value)) view.rotation = std::atoi(value.c_str());
  if (parameters_ && parameters_(prefix + "MirrorEnabled", &value)) view.mirror = value == "yes" || value == "true";
  return view;
}

bool StreamerService::Register(GDBusConnection* connection) {
  if (introspection_ == nullptr) introspection_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  if (introspection_ == nullptr) return false;
  // Each table holds just the callback its interface needs: the first interface declares a method
  // and no properties, the second read-only properties and no methods.
  static GDBusInterfaceVTable methods = {OnMethodCall, nullptr, nullptr, {nullptr}};
  static GDBusInterfaceVTable properties = {nullptr, OnGetProperty, nullptr, {nullptr}};
  guint id = g_dbus_connection_register_object(connection, "/com/vuro/Streamer/Video",
                                               g_dbus_node_info_lookup_interface(introspection_,
                                                                                 "com.vuro.Streamer.Video"),
                                               &methods, this, nullptr, nullptr);
  if (id == 0) return false;
  registrations_.push_back(id);
  for (int channel = 1; channel <= kChannels; ++channel) {
    const std::string path = kChannelPathPrefix + std::to_string(channel);
    id = g_dbus_connection_register_object(
        connection, path.c_str(),
        g_dbus_node_info_lookup_interface(introspection_, "com.vuro.Streamer.Video.Channel"), &properties, this,
        nullptr, nullptr);
    // The ids gathered so far stay in registrations_, so Unregister can undo a partial
    // registration.
    if (id == 0) return false;
    registrations_.push_back(id);
  }
  return true;
}

void StreamerService::Unregister(GDBusConnection* connection) {
  for (guint id : registrations_) g_dbus_connection_unregister_object(connection, id);
  registrations_.clear();
}

// GetWidthHeight (CGI path, "camera=<n>"): the size of the pictures that channel delivers, so a view turned by
// 90 or 270 degrees reports its height as its width.
void StreamerService::OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  if (std::strcmp(method, "GetWidthHeight") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  const gchar* cgi = nullptr;
  const gchar* options = nullptr;
  // The & borrows the strings from parameters: they are not freed here and must not be kept after
  // the call.
  g_variant_get(parameters, "(&s&s)", &cgi, &options);
  const char* camera = std::strstr(options, "camera=");
  char* end = nullptr;
  const long channel = camera != nullptr ? std::strtol(camera + 7, &end, 10) : 0;
  // "camera=3&x=1" gives 3, as strtol stops at '&'; "camera=" leaves end where the number should
  // start and is refused. The range is checked while the value is still a long, before it is
  // narrowed to int.
  if (camera == nullptr || end == camera + 7 || channel < 1 || channel > kChannels) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               "expected camera=<1 to 8>");
    return;
  }
  const ChannelView view = static_cast<StreamerService*>(self)->ReadChannel(static_cast<int>(channel));
  const bool turned = view.rotation == 90 || view.rotation == 270;
  // 640x480 at rotation 90 is answered as 480, 640; at 180 it stays 640, 480.
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(ii)", turned ? view.height : view.width, turned ? view.width : view.height));
}

GVariant* StreamerService::OnGetProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                         const gchar* property, GError**, gpointer self) {
  // Objects are exported only for channels 1 to 8, so the rest of the path is one of those
  // numbers.
  const int channel = std::atoi(path + std::strlen(kChannelPathPrefix));
  const ChannelView view = static_cast<StreamerService*>(self)->ReadChannel(channel);
  if (std::strcmp(property, "Resolution") == 0) return g_variant_new_string(view.resolution.c_str());
  if (std::strcmp(property, "MirrorEnabled") == 0) return g_variant_new_boolean(view.mirror);
  // Rotation is the one declared property left; a further one would need its own test above.
  return g_variant_new_int32(view.rotation);
}
