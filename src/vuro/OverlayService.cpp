/*
 * Serves the overlay D-Bus objects and their command sockets, and keeps the state a stream viewer
 * is drawn from. Register exports the fixed objects, and calls then reach HandleCall, which
 * records, optionally fails and dispatches them. An overlay becomes visible in steps:
 * CreateOverlay adds it, GetBuffer gives it a region of the shared memfd, and a submitBuffer text
 * on a socket makes HandleCommand copy its pixels. JpegStreamView hands out that copy with the
 * palette and stacking order. mutex_ is not recursive, so methods that lock it must be called with
 * it free.
 */
#include "vuro/OverlayService.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// GDBus checks the arguments of incoming calls against these signatures before HandleCall runs, so
// the g_variant_get formats in the handlers must stay in step with them.
const char kIntrospection[] =
    "<node>"
    " <interface name='com.vuro.Overlay2.Factory'>"
    "  <method name='CreateOverlay'><arg type='a{ss}' direction='in'/><arg type='o' direction='out'/></method>"
    "  <method name='RemoveOverlay'><arg type='o' direction='in'/></method>"
    " </interface>"
    " <interface name='com.vuro.Overlay2.PaletteColor'>"
    "  <method name='SetColor'><arg type='y' direction='in'/><arg type='y' direction='in'/>"
    "   <arg type='y' direction='in'/><arg type='y' direction='in'/><arg type='b' direction='in'/></method>"
    " </interface>"
    " <interface name='com.vuro.Overlay2.Overlay'>"
    "  <property name='OverlayId' type='i' access='read'/>"
    " </interface>"
    " <interface name='com.vuro.Graphics1.Overlay'>"
    "  <method name='OpenCameraDevice'><arg type='h' direction='out'/></method>"
    "  <method name='GetCommandChannel'><arg type='h' direction='out'/></method>"
    "  <method name='GetBuffer'><arg type='i' direction='in'/><arg type='i' direction='out'/></method>"
    " </interface>"
    " <interface name='org.freedesktop.DBus.ObjectManager'>"
    "  <method name='GetManagedObjects'><arg type='a{oa{sa{sv}}}' direction='out'/></method>"
    "  <signal name='InterfacesAdded'><arg type='o'/><arg type='a{sa{sv}}'/></signal>"
    "  <signal name='InterfacesRemoved'><arg type='o'/><arg type='as'/></signal>"
    " </interface>"
    "</node>";

const char kStreamsPath[] = "/com/vuro/Graphics1/Stream";
const char kStreamInterface[] = "com.vuro.Graphics1.Stream";
// OnGetProperty reads the overlay's id from the digits after this prefix, so paths must keep the
// form prefix plus id.
const char kOverlayPathPrefix[] = "/com/vuro/Overlay2/Overlay/";
const size_t kMaxCommand = 4096;
// Records kept for tests, bounded so that a long run (a soak, the demo) does not grow: the newest stay.
const size_t kMaxSubmissions = 16;  // each holds a copy of a whole overlay buffer
// Reaching the limit drops the older half at once: the 4097th record removes 2048 and leaves 2049,
// which avoids shifting the whole vector on every later call.
const size_t kMaxCalls = 4096;

std::string StreamPath(int id) { return std::string(kStreamsPath) + "/" + std::to_string(id); }

// Reads `"key": <int>` from a command text; false when absent.
bool JsonInt(const std::string& text, const char* key, int* value) {
  // The quotes are part of the search, so looking for "buffer" does not stop at "submitBuffer".
  const std::string quoted = std::string("\"") + key + "\"";
  size_t at = text.find(quoted);
  if (at == std::string::npos) return false;
  at = text.find(':', at + quoted.size());
  if (at == std::string::npos) return false;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str() + at + 1, &end, 10);
  // An end pointer that has not moved means no digits followed the colon. The range check comes
  // before the cast, so a value too large for int is refused, not truncated.
  if (end == text.c_str() + at + 1 || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = static_cast<int>(parsed);
  return true;
}

}  // namespace

OverlayService::OverlayService() {
  // A failed memfd_create leaves a negative descriptor here, which Register reports by returning
  // false. The memory starts empty and GetBuffer grows it.
  cameraDevice_ = memfd_create("cam0", MFD_CLOEXEC);
}

OverlayService::~OverlayService() {
  for (auto& entry : channels_) close(entry.second.fd);
  if (cameraDevice_ >= 0) close(cameraDevice_);
  if (introspection_ != nullptr) g_dbus_node_info_unref(introspection_);
}

std::vector<std::string> OverlayService::Names() const { return {"com.vuro.Overlay2", "com.vuro.Graphics1"}; }

// Exports the three service objects and the sixteen palette objects, with this object as the
// callback argument. On a failure part way, the ids gathered so far stay in registrations_, where
// Unregister finds them.
bool OverlayService::Register(GDBusConnection* connection) {
  if (introspection_ == nullptr) introspection_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  if (introspection_ == nullptr || cameraDevice_ < 0) return false;
  static GDBusInterfaceVTable methods = {OnMethodCall, nullptr, nullptr, {nullptr}};
  struct Object {
    std::string path;
    const char* interface;
  };
  std::vector<Object> objects = {{"/com/vuro/Overlay2", "com.vuro.Overlay2.Factory"},
                                 {"/com/vuro/Graphics1", "com.vuro.Graphics1.Overlay"},
                                 {kStreamsPath, "org.freedesktop.DBus.ObjectManager"}};
  for (int i = 0; i < 16; ++i) {
    objects.push_back({"/com/vuro/Overlay2/PaletteColor/" + std::to_string(i), "com.vuro.Overlay2.PaletteColor"});
  }
  // The pointer is borrowed without a reference of its own. Emit takes a temporary one while it
  // uses the connection.
  connection_ = connection;
  for (const Object& object : objects) {
    GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(introspection_, object.interface);
    guint id = g_dbus_connection_register_object(connection, object.path.c_str(), info, &methods, this, nullptr,
                                                 nullptr);
    if (id == 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    registrations_.push_back(id);
  }
  return true;
}

// Takes the objects off the bus and closes the command channels, but keeps the overlays, their
// buffers and their pictures.
void OverlayService::Unregister(GDBusConnection* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (guint id : registrations_) g_dbus_connection_unregister_object(connection, id);
  registrations_.clear();
  for (auto& entry : overlays_) {
    if (entry.second.registration != 0) g_dbus_connection_unregister_object(connection, entry.second.registration);
    // Zero marks the object as gone, so a later RemoveOverlay does not unregister the same id
    // again.
    entry.second.registration = 0;
  }
  for (auto& entry : channels_) {
    // The source is destroyed before its descriptor is closed, so the main loop never polls a
    // closed or reused number. The unref gives back the reference from creation, which is separate
    // from the one the main context held.
    g_source_destroy(entry.second.source);
    g_source_unref(entry.second.source);
    close(entry.second.fd);
  }
  channels_.clear();
  connection_ = nullptr;
}

void OverlayService::OnMethodCall(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                                  const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                  gpointer self) {
  static_cast<OverlayService*>(self)->HandleCall(path, interface, method, parameters, invocation);
}

bool OverlayService::Failing(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failing_.count(method) != 0;
}

// Each branch must answer the invocation exactly once, either here or in the method it hands over
// to, or the client waits until its call times out.
void OverlayService::HandleCall(const char* path, const char* interface, const char* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation) {
  {
    // The call is recorded before the failure switch is looked at, so calls made to fail show up
    // in Calls too. The inner block releases mutex_ because Failing locks it again.
    gchar* text = g_variant_print(parameters, FALSE);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({path, interface, method, text});
    if (calls_.size() > kMaxCalls) calls_.erase(calls_.begin(), calls_.begin() + kMaxCalls / 2);
    g_free(text);
  }
  if (Failing(method)) {
    g_dbus_method_invocation_return_dbus_error(invocation, "com.vuro.Error.Failed", "switched to fail");
    return;
  }
  const std::string name = method;
  if (name == "CreateOverlay") {
    CreateOverlay(parameters, invocation);
  } else if (name == "RemoveOverlay") {
    RemoveOverlay(parameters, invocation);
  } else if (name == "SetColor") {
    guchar red, green, blue, alpha;
    gboolean flag;
    g_variant_get(parameters, "(yyyyb)", &red, &green, &blue, &alpha, &flag);
    // The palette index is the last part of the object path: ".../PaletteColor/5" sets entry 5.
    const char* index = std::strrchr(path, '/');
    int entry = index != nullptr ? std::atoi(index + 1) : -1;
    if (entry >= 0 && entry < 16) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The colour is stored twice: palette_ is the record that ClearRecords empties, colours_ is
      // what viewers are shown. Writing only one would make the record and the picture disagree.
      palette_[entry] = {red, green, blue, alpha, true};
      colours_[static_cast<size_t>(entry)] = {red, green, blue, alpha};
      ++version_;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "OpenCameraDevice") {
    ReturnDescriptor(cameraDevice_, invocation);
  } else if (name == "GetCommandChannel") {
    OpenCommandChannel(invocation);
  } else if (name == "GetBuffer") {
    GetBuffer(parameters, invocation);
  } else if (name == "GetManagedObjects") {
    // StreamObjects walks streams_ without locking, so the lock is taken here for it.
    std::lock_guard<std::mutex> lock(mutex_);
    g_dbus_method_invocation_return_value(invocation, StreamObjects());
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// Builds the interface dictionary that both GetManagedObjects and the InterfacesAdded signal
// carry, so the two describe a stream alike. The result is a floating reference, taken over by the
// container it is put into.
GVariant* OverlayService::StreamInterfaces(const Stream& stream) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "Stream", g_variant_new_int32(stream.id));
  g_variant_builder_add(&properties, "{sv}", "Resolution", g_variant_new_string(stream.resolution.c_str()));
  g_variant_builder_add(&properties, "{sv}", "A6ARGBSwap", g_variant_new_boolean(stream.argbSwap));
  g_variant_builder_add(&properties, "{sv}", "Type", g_variant_new_string(stream.type.c_str()));
  g_variant_builder_add(&properties, "{sv}", "Rotation", g_variant_new_int32(stream.rotation));
  GVariantBuilder interfaces;
  g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
  // Passing the builder for the nested "a{sv}" ends it and takes over its contents, so properties
  // needs no end or clear of its own.
  g_variant_builder_add(&interfaces, "{sa{sv}}", kStreamInterface, &properties);
  return g_variant_builder_end(&interfaces);
}

GVariant* OverlayService::StreamObjects() const {
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
  for (const Stream& stream : streams_) {
    g_variant_builder_add(&objects, "{o@a{sa{sv}}}", StreamPath(stream.id).c_str(), StreamInterfaces(stream));
  }
  GVariant* list = g_variant_builder_end(&objects);
  // A D-Bus reply body has to be a tuple, even for a single value.
  return g_variant_new_tuple(&list, 1);
}

// Reads the string options into a local Overlay and publishes it only after the size has passed.
// Keys it does not know are ignored, and a missing "Size" leaves 0 x 0, which is refused.
void OverlayService::CreateOverlay(GVariant* parameters, GDBusMethodInvocation* invocation) {
  Overlay overlay;
  GVariantIter* iter = nullptr;
  g_variant_get(parameters, "(a{ss})", &iter);
  const gchar* key;
  const gchar* value;
  // The "&s" formats borrow the strings from the variant, so nothing is freed per entry, but key
  // and value must not be kept beyond their iteration.
  while (g_variant_iter_loop(iter, "{&s&s}", &key, &value)) {
    if (std::strcmp(key, "Size") == 0) {
      // A half-parsed size such as "640x" has already written the width, so both are reset and the
      // check after the loop refuses it.
      if (std::sscanf(value, "%dx%d", &overlay.width, &overlay.height) != 2) overlay.width = overlay.height = 0;
    } else if (std::strcmp(key, "Stream") == 0) {
      overlay.stream = std::atoi(value);
    } else if (std::strcmp(key, "Position") == 0) {
      // "%f,%f"; anything else, or a negative coordinate, leaves the overlay stretched over its stream.
      double x = -1, y = -1;
      if (std::sscanf(value, "%lf,%lf", &x, &y) == 2 && x >= 0 && y >= 0 && x <= 8192 && y <= 8192) {
        // Fractions are cut off: "12.7,5.2" places the corner at (12, 5).
        overlay.x = static_cast<int>(x);
        overlay.y = static_cast<int>(y);
      }
    } else if (std::strcmp(key, "ZIndex") == 0) {
      overlay.zIndex = std::atoi(value);
    }
  }
  g_variant_iter_free(iter);
  // Pixels are stored in 16 x 16 tiles, so both sides must be whole tiles. The upper limit keeps
  // the later size arithmetic small: 8192 x 8192 needs 512 * 512 * 128 = 33554432 bytes.
  if (overlay.width <= 0 || overlay.height <= 0 || overlay.width > 8192 || overlay.height > 8192 ||
      overlay.width % 16 != 0 || overlay.height % 16 != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               "Size must be two multiples of 16 from 16 to 8192");
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Ids only rise and are not reused after a removal. As overlays_ is ordered by id, walking it
  // gives creation order, which JpegStreamView relies on.
  overlay.id = nextOverlayId_++;
  overlay.path = kOverlayPathPrefix + std::to_string(overlay.id);
  static GDBusInterfaceVTable properties = {nullptr, OnGetProperty, nullptr, {nullptr}};
  GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(introspection_, "com.vuro.Overlay2.Overlay");
  overlay.registration =
      g_dbus_connection_register_object(connection_, overlay.path.c_str(), info, &properties, this, nullptr, nullptr);
  // version_ stays as it is, because an overlay without a submitted picture is not part of any
  // view yet.
  overlays_[overlay.id] = overlay;
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", overlay.path.c_str()));
}

// Answers a read of OverlayId from the object path alone: "/com/vuro/Overlay2/Overlay/7" gives 7.
// The read is recorded in the shape of a "Get" method call, so CallsOf("Get") finds it.
GVariant* OverlayService::OnGetProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                        const gchar* property, GError** error, gpointer self) {
  OverlayService* service = static_cast<OverlayService*>(self);
  {
    std::lock_guard<std::mutex> lock(service->mutex_);
    service->calls_.push_back({path, "org.freedesktop.DBus.Properties", "Get",
                               std::string("('com.vuro.Overlay2.Overlay', '") + property + "')"});
    std::vector<Call>& calls = service->calls_;
    if (calls.size() > kMaxCalls) calls.erase(calls.begin(), calls.begin() + kMaxCalls / 2);
  }
  // Failing locks mutex_ itself, which is why the recording above sits in a block of its own.
  if (service->Failing(property)) {
    g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "switched to fail");
    return nullptr;
  }
  return g_variant_new_int32(std::atoi(path + std::strlen(kOverlayPathPrefix)));
}

// Looks the overlay up by its path, since that is what clients hold, while the map is keyed by id.
// The overlay's region of the memfd is not given to another overlay. A view handed out earlier
// keeps its pixels through the shared pointer.
void OverlayService::RemoveOverlay(GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar* path = nullptr;
  g_variant_get(parameters, "(&o)", &path);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = overlays_.begin(); it != overlays_.end(); ++it) {
    if (it->second.path == path) {
      if (it->second.registration != 0) g_dbus_connection_unregister_object(connection_, it->second.registration);
      overlays_.erase(it);
      ++version_;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "com.vuro.Error.UnknownOverlay", path);
}

// Returns the overlay's byte offset in the memfd, which serves as its buffer handle. The region is
// set aside on the first request, and later requests get the same offset.
void OverlayService::GetBuffer(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 id = -1;
  g_variant_get(parameters, "(i)", &id);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = overlays_.find(id);
  if (it == overlays_.end()) {
    g_dbus_method_invocation_return_dbus_error(invocation, "com.vuro.Error.UnknownOverlay", "no such overlay");
    return;
  }
  Overlay& overlay = it->second;
  if (overlay.buffer < 0) {
    // Each buffer starts on a page so the client can map it at its handle.
    const int64_t page = sysconf(_SC_PAGESIZE);
    // One tile takes 128 bytes, and 64 bytes of header come first: 1920 x 1088 is 120 * 68 * 128 +
    // 64 = 1044544 bytes. With 4096-byte pages the next buffer then starts at 1048576.
    const int64_t length = int64_t{overlay.width} / 16 * (overlay.height / 16) * 128 + 64;
    const int64_t offset = (deviceLength_ + page - 1) / page * page;
    // The handle travels as a 32-bit integer, so the end of the region must fit in one. Growing
    // the file leaves the earlier buffers and their mappings as they are.
    if (offset + length > INT32_MAX || ftruncate(cameraDevice_, offset + length) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "com.vuro.Error.NoMemory", "camera device is full");
      return;
    }
    // Set only after ftruncate succeeded, so a failed request leaves both the file length and the
    // overlay as they were and can be tried again.
    deviceLength_ = offset + length;
    overlay.buffer = offset;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", static_cast<gint32>(overlay.buffer)));
}

// The list holds a duplicate of fd, so the caller still owns its own: the camera device stays open
// for further calls, and OpenCommandChannel closes its copy afterwards.
void OverlayService::ReturnDescriptor(int fd, GDBusMethodInvocation* invocation) {
  GUnixFDList* list = g_unix_fd_list_new();
  GError* error = nullptr;
  const gint index = g_unix_fd_list_append(list, fd, &error);
  if (index < 0) {
    g_dbus_method_invocation_return_gerror(invocation, error);
    g_error_free(error);
  } else {
    // The "h" value is an index into the attached list, not a descriptor number.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
  }
  g_object_unref(list);
}

// Keeps one end of a new socket pair and sends the other to the client. Each call makes a channel
// of its own with its own partial text.
void OverlayService::OpenCommandChannel(GDBusMethodInvocation* invocation) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "com.vuro.Error.Failed", std::strerror(errno));
    return;
  }
  // The client's end must block: it waits for each reply.
  int flags = fcntl(pair[1], F_GETFL);
  fcntl(pair[1], F_SETFL, flags & ~O_NONBLOCK);
  Channel channel;
  // The service's end stays non-blocking, because ServeChannel reads until nothing is left and
  // would otherwise stall the service thread.
  channel.fd = pair[0];
  channel.source = g_unix_fd_source_new(pair[0], static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_callback(channel.source, G_SOURCE_FUNC(OnChannelReadable),
                        this, nullptr);
  // Attached to the context of the thread that handles this call, so socket commands are served
  // there as well. The main context takes its own reference, and channel.source keeps the one from
  // creation.
  g_source_attach(channel.source, g_main_context_get_thread_default());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    channels_[pair[0]] = channel;
  }
  ReturnDescriptor(pair[1], invocation);
  // The reply carries a duplicate. If this copy stayed open, the service would never see the end
  // of the stream when the client closes.
  close(pair[1]);
}

gboolean OverlayService::OnChannelReadable(gint fd, GIOCondition, gpointer self) {
  return static_cast<OverlayService*>(self)->ServeChannel(fd) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Drains the socket, cuts the bytes into commands at each zero byte and answers them in order.
// Returns true to keep watching, false once the channel has ended or failed and its entry is gone.
bool OverlayService::ServeChannel(int fd) {
  char chunk[4096];
  for (;;) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) break;
    std::vector<std::string> commands;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A command may arrive in several pieces, so the unfinished rest waits here. Receiving
      // "ab\0cd" yields the command "ab" and keeps "cd" until its zero byte comes.
      std::string& pending = channels_[fd].pending;
      for (ssize_t i = 0; i < n; ++i) {
        if (chunk[i] == '\0') {
          commands.push_back(pending);
          pending.clear();
        } else if (pending.size() < kMaxCommand) {
          pending += chunk[i];  // longer texts are cut: no command of the protocol comes near
        }
      }
    }
    // The commands run after the lock is released, because HandleCommand takes it itself.
    for (const std::string& command : commands) {
      const std::string reply = HandleCommand(command);
      // The extra byte sends the terminating zero, which ends the reply for the client.
      // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE here.
      send(fd, reply.c_str(), reply.size() + 1, MSG_NOSIGNAL);
    }
  }
  // The client closed its end.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = channels_.find(fd);
  if (it != channels_.end()) {
    // Gives back the reference from creation. The main context drops its own when the false result
    // becomes G_SOURCE_REMOVE.
    g_source_unref(it->second.source);
    channels_.erase(it);
  }
  close(fd);
  return false;
}

// Handles one submitBuffer text and returns the JSON reply. A text without the method or either
// number is answered with 400 and not recorded, while an unknown overlay or a wrong handle gives
// 404 and is recorded with empty pixels.
std::string OverlayService::HandleCommand(const std::string& text) {
  Submission submission;
  if (text.find("\"submitBuffer\"") == std::string::npos || !JsonInt(text, "overlayId", &submission.overlayId) ||
      !JsonInt(text, "buffer", &submission.buffer)) {
    return "{ \"apiVersion\": \"1.0\", \"context\": \"rozu\", \"error\": { \"code\": 400, \"message\": \"bad "
           "request\" } }";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = overlays_.find(submission.overlayId);
  if (it != overlays_.end() && it->second.buffer == submission.buffer) {
    submission.width = it->second.width;
    submission.height = it->second.height;
    submission.pixels.resize(size_t{1} * submission.width / 16 * (submission.height / 16) * 128);
    // The picture begins after the 64-byte header. For a 64 x 32 overlay this reads 4 * 2 * 128 =
    // 1024 bytes, and a shorter read counts as no picture.
    ssize_t got = pread(cameraDevice_, submission.pixels.data(), submission.pixels.size(), submission.buffer + 64);
    if (got != static_cast<ssize_t>(submission.pixels.size())) submission.pixels.clear();
    if (!submission.pixels.empty()) {
      // Viewers get this separate, constant copy, so the client may draw the next picture into its
      // buffer while an older one is still being shown.
      it->second.shown = std::make_shared<const std::vector<uint8_t>>(submission.pixels);
      ++version_;
    }
  }
  // Has to be worked out before the move below, which empties submission.pixels.
  const bool known = !submission.pixels.empty();
  submissions_.push_back(std::move(submission));
  if (submissions_.size() > kMaxSubmissions) submissions_.erase(submissions_.begin());
  if (!known) {
    return "{ \"apiVersion\": \"1.0\", \"context\": \"rozu\", \"error\": { \"code\": 404, \"message\": \"unknown "
           "buffer\" } }";
  }
  return "{ \"apiVersion\": \"1.0\", \"context\": \"rozu\", \"method\": \"submitBuffer\", \"data\": {} }";
}

// Sends a signal from the streams object and takes over the floating parameters. Must be called
// without mutex_, which it locks only to take a reference, so Unregister may clear connection_
// meanwhile.
void OverlayService::Emit(const char* signal, GVariant* parameters) {
  GDBusConnection* connection = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection_ != nullptr) connection = static_cast<GDBusConnection*>(g_object_ref(connection_));
  }
  if (connection == nullptr) {
    // Nobody else would consume the floating variant when there is no connection, so it is sunk
    // and released here.
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  g_dbus_connection_emit_signal(connection, nullptr, kStreamsPath, "org.freedesktop.DBus.ObjectManager", signal,
                                parameters, nullptr);
  g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

void OverlayService::SetStreams(const std::vector<Stream>& streams) {
  std::lock_guard<std::mutex> lock(mutex_);
  streams_ = streams;
  ++version_;
}

std::vector<OverlayService::Stream> OverlayService::Streams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_;
}

// Refuses an id already listed, since the id forms the object path. The list changes before the
// signal goes out, so a client asking for the objects on receiving it finds the new stream.
bool OverlayService::AddStream(const Stream& stream) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Stream& existing : streams_) {
      if (existing.id == stream.id) return false;
    }
    streams_.push_back(stream);
    ++version_;
  }
  Emit("InterfacesAdded", g_variant_new("(o@a{sa{sv}})", StreamPath(stream.id).c_str(), StreamInterfaces(stream)));
  return true;
}

bool OverlayService::RemoveStream(int id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = streams_.begin();
    while (it != streams_.end() && it->id != id) ++it;
    if (it == streams_.end()) return false;
    streams_.erase(it);
    ++version_;
  }
  // The "^as" format reads a string array that ends with a null pointer.
  const gchar* interfaces[] = {kStreamInterface, nullptr};
  Emit("InterfacesRemoved", g_variant_new("(o^as)", StreamPath(id).c_str(), interfaces));
  return true;
}

void OverlayService::EmitUnknownStreamsSignal() { Emit("StreamsReordered", g_variant_new("(i)", 1)); }

// Switches are matched by member name alone, whatever the interface or object. Setting one twice
// has the effect of setting it once.
void OverlayService::SetFailing(const std::string& method, bool failing) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failing) {
    failing_.insert(method);
  } else {
    failing_.erase(method);
  }
}

void OverlayService::ClearRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  submissions_.clear();
  // colours_ and version_ are left alone, so clearing the records does not change what viewers
  // see.
  palette_ = {};
}

std::vector<OverlayService::Call> OverlayService::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<OverlayService::Call> OverlayService::CallsOf(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Call> found;
  for (const Call& call : calls_) {
    if (call.method == method) found.push_back(call);
  }
  return found;
}

std::vector<OverlayService::Submission> OverlayService::Submissions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return submissions_;
}

std::array<OverlayService::Color, 16> OverlayService::Palette() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return palette_;
}

int OverlayService::OverlayCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(overlays_.size());
}

// Fills the view in one locked step, so stream, palette, layers and version belong together. When
// no jpeg stream is listed, the view is left untouched.
bool OverlayService::JpegStreamView(StreamView* view) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto stream = streams_.begin();
  while (stream != streams_.end() && stream->type != "jpeg") ++stream;
  if (stream == streams_.end()) return false;
  view->stream = *stream;
  view->palette = colours_;
  view->version = version_;
  // Pointers into overlays_ are enough for sorting, as the lock keeps the map unchanged until the
  // layers are built. Overlays 1, 2 and 3 with ZIndex 2, 1 and 2 come out as 2, 1, 3.
  std::vector<const Overlay*> shown;
  for (const auto& entry : overlays_) {
    if (entry.second.stream == stream->id && entry.second.shown) shown.push_back(&entry.second);
  }
  // The map keeps creation order; a stable sort keeps it among equal indexes.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const Overlay* a, const Overlay* b) { return a->zIndex < b->zIndex; });
  view->layers.clear();
  for (const Overlay* overlay : shown) {
    // Copies the shared pointer and not the pixels, so a layer stays valid after its overlay is
    // removed or gets a new picture.
    view->layers.push_back({overlay->width, overlay->height, overlay->x, overlay->y, overlay->shown});
  }
  return true;
}

// Entries go when ServeChannel reads the end of the stream, so a channel just closed by its client
// may still be counted for a moment.
int OverlayService::OpenChannelCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(channels_.size());
}
