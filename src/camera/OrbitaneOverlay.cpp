/*
 * Draws on the platform's video streams through its D-Bus overlay services. Init connects, fetches
 * the camera device and the command socket, and opens an overlay with a mapped buffer for each
 * stream found. Each DrawConfiguration then handles waiting stream signals, updates the stream
 * lists, paints and submits the buffers. New streams wait in pending_ and removed ones are only
 * marked until MaintainStreams runs, so the list being painted does not change under the painter.
 * mutex_ guards both lists; Close undoes Init and allows another one.
 */
#include "camera/OrbitaneOverlay.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera/OrbitaneStreamVuchip5.h"
#include "camera/OverlayPalette.h"
#include "foundation/Env.h"
#include "foundation/LogEvent.h"
#include "foundation/PackagePaths.h"
#include "vuro/PlatformBus.h"

namespace {

// Calls run on the analysis thread: a silent service must not hold a frame for GLib's 25 s.
const int kCallTimeoutMs = 1000;
const size_t kCommandBufferSize = 4096;
const char kStreamsPath[] = "/com/vuro/Graphics1/Stream";

// The overlay service's failures go to syslog at error level, as the rest of the process reports them there.
void SysLog(const char* format, const char* detail = nullptr) {
  // With a detail, format must hold exactly one %s; without one, the text is logged literally, so
  // a percent sign in it does no harm.
  if (detail != nullptr) {
    syslog(LOG_ERR, format, detail);
  } else {
    syslog(LOG_ERR, "%s", format);
  }
}

// Gives the D-Bus error name when the service sent the error, otherwise GLib's own message. A null
// error stands for a call that Call refused because its proxy is null.
std::string RemoteError(GError* error) {
  if (error == nullptr) return "no result returned";
  gchar* remote = g_dbus_error_get_remote_error(error);
  std::string text = remote != nullptr ? remote : error->message;
  g_free(remote);
  return text;
}

// GLib wants a null error on entry to each call, and callers reuse one variable for several calls.
void Forget(GError** error) {
  if (*error != nullptr) g_error_free(*error);
  *error = nullptr;
}

}  // namespace

OrbitaneOverlay::~OrbitaneOverlay() { Close(); }

GVariant* OrbitaneOverlay::Call(GDBusProxy* proxy, const char* method, GVariant* arguments, GUnixFDList** fds,
                                GError** error) {
  if (proxy == nullptr) {
    // Arguments arrive as a floating reference that a real call would consume. Sinking and
    // releasing it here lets callers build arguments without testing the proxy first.
    if (arguments != nullptr) g_variant_unref(g_variant_ref_sink(arguments));
    return nullptr;
  }
  // Only the methods that return descriptors pass fds; the list then belongs to the caller, who
  // must unref it.
  if (fds != nullptr) {
    return g_dbus_proxy_call_with_unix_fd_list_sync(proxy, method, arguments, G_DBUS_CALL_FLAGS_NONE,
                                                    kCallTimeoutMs, nullptr, fds, nullptr, error);
  }
  return g_dbus_proxy_call_sync(proxy, method, arguments, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error);
}

// A connection of our own: the shared system-bus connection would end the process when the bus goes away.
bool OrbitaneOverlay::Connect() {
  GError* error = nullptr;
  const std::string address = PlatformBus::SystemBusAddress();
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  Forget(&error);
  if (connection_ == nullptr) return false;
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  // Both services must already be on the bus. Asking the bus itself does not start a missing one.
  for (const char* name : {"com.vuro.Overlay2", "com.vuro.Graphics1"}) {
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, &error);
    Forget(&error);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    // The connection stays open on this path; Close releases it, since Init has already set
    // initialised_.
    if (!owned) return false;
  }
  return true;
}

GDBusProxy* OrbitaneOverlay::NewProxy(const char* name, const char* path, const char* interface) {
  GError* error = nullptr;
  // Without property loading, creating a proxy costs no extra round trip to the service, and a
  // service that is not running is not started.
  GDBusProxy* proxy = g_dbus_proxy_new_sync(
      connection_,
      static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START),
      nullptr, name, path, interface, nullptr, &error);
  Forget(&error);
  if (proxy != nullptr) g_dbus_proxy_set_default_timeout(proxy, kCallTimeoutMs);
  return proxy;
}

void OrbitaneOverlay::Init() {
  if (initialised_) return;
  // Set before the connection is tried: after a failure, later calls return at once and log
  // nothing more until Close has reset it.
  initialised_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    active_.clear();
    pending_.clear();
  }
  ReadGeneration();
  // Proxies deliver their signals to the context that is the thread's default when they are
  // created. With a private one, stream signals run only when DispatchSignals iterates it, not in
  // some other main loop. Each path out of Init must pop it again.
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  available_ = Connect();
  if (!available_) {
    g_main_context_pop_thread_default(context_);
    LogEvent(__FILE__, 1, "system", -1, "OEM", LogTypeError, 0,
             "Overlay service not available: detections are not drawn on the video streams.");
    return;
  }

  factory_ = NewProxy("com.vuro.Overlay2", "/com/vuro/Overlay2", "com.vuro.Overlay2.Factory");
  if (factory_ == nullptr) {
    SysLog("Failed to create overlay factory proxy");
    std::printf("create_factory_proxy failed\n");
  } else {
    std::printf("create_factory_proxy success\n");
  }
  graphics_ = NewProxy("com.vuro.Graphics1", "/com/vuro/Graphics1", "com.vuro.Graphics1.Overlay");
  if (graphics_ == nullptr) {
    SysLog("Failed to create overlay graphics proxy");
    std::printf("create_graphics_proxy failed\n");
  } else {
    std::printf("create_graphics_proxy success\n");
  }
  bool paletteComplete = true;
  for (int i = 0; i < 16; ++i) {
    const std::string path = "/com/vuro/Overlay2/PaletteColor/" + std::to_string(i);
    palette_[i] = NewProxy("com.vuro.Overlay2", path.c_str(), "com.vuro.Overlay2.PaletteColor");
    if (palette_[i] == nullptr) {
      std::printf("Failed to create _palette_color %d proxy\n", i);
      SysLog("Failed to create _palette_color proxy");
      std::printf("create_palette_factory failed\n");
      paletteComplete = false;
      // The first failure ends the loop; the remaining entries stay null and SetPalette skips
      // them.
      break;
    }
  }
  if (paletteComplete) std::printf("create_palette_factory success\n");
  // The device and the command channel come before the streams: CreateStreamsProxy opens every
  // stream it finds, which maps memory through the device and sends a first buffer over the
  // socket.
  OpenCameraDevice();
  OpenCommandChannel();
  CreateStreamsProxy();
  SetPalette();
  painter_.Forget();
  g_main_context_pop_thread_default(context_);
  LoadImages();
}

// Takes the number after the chip prefix on a Hardware line: "Hardware : Vuro VUCHIP-5" gives 5.
// Without a readable file or a matching line, generation_ keeps its value.
void OrbitaneOverlay::ReadGeneration() {
  FILE* file = std::fopen(Env::RootPath("/proc/cpuinfo").c_str(), "r");
  if (file == nullptr) return;
  char line[1024];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, "Hardware", 8) != 0) continue;
    const char* chip = std::strstr(line, "Vuro VUCHIP-");
    if (chip != nullptr) generation_ = std::atoi(chip + std::strlen("Vuro VUCHIP-"));
  }
  std::fclose(file);
}

// The reply holds an index into the descriptor list, not a descriptor. g_unix_fd_list_get
// duplicates the entry, so the caller owns the result and may release the list; -1 means there was
// none.
int OrbitaneOverlay::TakeDescriptor(GVariant* reply, GUnixFDList* fds) {
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  if (fds == nullptr || index < 0 || index >= g_unix_fd_list_get_length(fds)) return -1;
  return g_unix_fd_list_get(fds, index, nullptr);
}

void OrbitaneOverlay::OpenCameraDevice() {
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = Call(graphics_, "OpenCameraDevice", nullptr, &fds, &error);
  Forget(&error);
  if (reply != nullptr) {
    cameraDevice_ = TakeDescriptor(reply, fds);
    g_variant_unref(reply);
  }
  if (fds != nullptr) g_object_unref(fds);
  // Falls back to the device node when the service gave no descriptor. If that fails too,
  // cameraDevice_ stays negative and OpenStream maps nothing.
  if (cameraDevice_ < 0) cameraDevice_ = open(Env::RootPath("/dev/cam0").c_str(), O_RDWR | O_CLOEXEC);
}

void OrbitaneOverlay::OpenCommandChannel() {
  // Sized before any early return below; submit_buffer refuses to work with a smaller buffer.
  commandBuffer_.assign(kCommandBufferSize, 0);
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = Call(graphics_, "GetCommandChannel", nullptr, &fds, &error);
  Forget(&error);
  if (reply == nullptr) {
    std::printf("Failed to get command channel\n");
    if (fds != nullptr) g_object_unref(fds);
    return;
  }
  const int fd = TakeDescriptor(reply, fds);
  g_variant_unref(reply);
  if (fds != nullptr) g_object_unref(fds);
  if (fd < 0) {
    std::printf("Incorrect file descriptor\n");
    return;
  }
  socket_ = g_socket_new_from_fd(fd, &error);
  if (socket_ == nullptr) {
    std::printf("g_socket_new_from_fd Failed\n");
    std::printf("g_socket_new_from_fd failed: %s\n", error != nullptr ? error->message : "");
    Forget(&error);
    // Only a failed call leaves the descriptor with us; on success the socket owns it and closes
    // it.
    close(fd);
    return;
  }
  g_socket_set_blocking(socket_, TRUE);
  // Limits each blocking send or receive to one second, so a silent service cannot hold a frame
  // for good.
  g_socket_set_timeout(socket_, 1);
}

void OrbitaneOverlay::CreateStreamsProxy() {
  streamsProxy_ = NewProxy("com.vuro.Graphics1", kStreamsPath, "org.freedesktop.DBus.ObjectManager");
  if (streamsProxy_ == nullptr) {
    SysLog("Failed to create overlay streams proxy");
    std::printf("create_streams_proxy failed\n");
    return;
  }
  GError* error = nullptr;
  GVariant* reply = Call(streamsProxy_, "GetManagedObjects", nullptr, nullptr, &error);
  Forget(&error);
  // The type is checked first because the unpacking below relies on it: each entry pairs an object
  // path with its interfaces, and child 1 is the interfaces.
  if (reply != nullptr && g_variant_is_of_type(reply, G_VARIANT_TYPE("(a{oa{sa{sv}}})"))) {
    GVariant* objects = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(objects); ++i) {
      GVariant* object = g_variant_get_child_value(objects, i);
      GVariant* interfaces = g_variant_get_child_value(object, 1);
      DiscoverStream(interfaces);
      g_variant_unref(interfaces);
      g_variant_unref(object);
    }
    g_variant_unref(objects);
  }
  if (reply != nullptr) g_variant_unref(reply);
  // Disconnected in Close while this object still exists, since the handler receives it as a bare
  // pointer.
  streamsChangedHandler_ = g_signal_connect(streamsProxy_, "g-signal", G_CALLBACK(OnStreamsChanged), this);
  std::printf("create_streams_proxy success\n");
}

void OrbitaneOverlay::SetPalette() {
  for (int i = 0; i < 16; ++i) {
    if (palette_[i] == nullptr) continue;
    const OverlayColor& color = kOverlayPalette[i];
    GError* error = nullptr;
    // A colour that is refused is logged and the loop goes on, so one failure does not cost the
    // other entries.
    GVariant* reply = Call(palette_[i], "SetColor",
                           g_variant_new("(yyyyb)", color.red, color.green, color.blue, color.alpha, FALSE), nullptr,
                           &error);
    if (reply == nullptr) {
      const std::string remote = RemoteError(error);
      SysLog("Failed to set_color: %s", remote.c_str());
      std::printf("Failed to set_color: %s\n", remote.c_str());
    } else {
      g_variant_unref(reply);
    }
    Forget(&error);
  }
}

void OrbitaneOverlay::LoadImages() {
  // A folder that was set is used as it is; default images are written only into the package's own
  // folder.
  if (!resourceFolder_.empty()) {
    images_.Load(resourceFolder_);
    return;
  }
  const char* package = GetPackageDir();
  if (package == nullptr) return;
  const std::string folder = std::string(package) + "/Resources";
  // A package without its timer images gets the product's own, written into its Resources folder; those a
  // stopped write left out come at the next start.
  if (images_.Load(folder) < OverlayImages::kImageCount && MakeDirs(folder.c_str()) &&
      OverlayImages::WriteDefaults(folder)) {
    images_.Load(folder);
  }
}

void OrbitaneOverlay::DiscoverStream(GVariant* interfaces) {
  if (interfaces == nullptr || !g_variant_is_of_type(interfaces, G_VARIANT_TYPE("a{sa{sv}}")) ||
      g_variant_n_children(interfaces) == 0) {
    return;
  }
  // Only the first interface's properties are read; the emptiness test above makes child 0 exist.
  GVariant* first = g_variant_get_child_value(interfaces, 0);
  GVariant* properties = g_variant_get_child_value(first, 1);
  int id = -1;
  int width = -1;
  int height = -1;
  bool hasId = false;
  gboolean swap = FALSE;
  int rotation = -1;
  bool taken = false;
  GVariantIter iter;
  g_variant_iter_init(&iter, properties);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The key is borrowed, but each value is a new reference released at the end of the turn.
  // Leaving the loop body early would leak it.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    if (std::strcmp(key, "Stream") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
      id = g_variant_get_int32(value);
      hasId = true;
    } else if (std::strcmp(key, "Resolution") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      char tail = 0;
      // The extra %c catches trailing text: "1280x720" converts two items and is taken,
      // "1280x720p" converts three and is reset to -1.
      if (std::sscanf(g_variant_get_string(value, nullptr), "%dx%d%c", &width, &height, &tail) != 2) {
        width = height = -1;
      }
    } else if (std::strcmp(key, "A6ARGBSwap") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      swap = g_variant_get_boolean(value);
    } else if (std::strcmp(key, "Type") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      const gchar* type = g_variant_get_string(value, nullptr);
      taken = std::strcmp(type, "h264") == 0 || std::strcmp(type, "jpeg") == 0;
    } else if (std::strcmp(key, "Rotation") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
      rotation = g_variant_get_int32(value);
    }
    g_variant_unref(value);
  }
  g_variant_unref(properties);
  g_variant_unref(first);
  // Other stream types are passed over without a log entry; only an h264 or jpeg stream with
  // unusable properties is reported below.
  if (!taken) return;
  // The sizes set the allocation and mapping lengths, so only sizes a stream can have are taken.
  if (!hasId || width < 1 || width > 8192 || height < 1 || height > 8192) {
    LogEvent(__FILE__, 1, "system", -1, "OEM", LogTypeError, 0,
             "Overlay stream skipped: %s.", hasId ? "its Resolution is not two sizes from 1 to 8192" : "no Stream");
    return;
  }
  auto stream = std::make_unique<OrbitaneStreamVuchip5>(id, width, height, swap != FALSE, rotation, this);
  // Opened before the lock is taken, so its D-Bus calls do not hold up threads that ask for the
  // stream counts.
  OpenStream(*stream);
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(std::move(stream));
}

void OrbitaneOverlay::CreateOverlay(OrbitaneStream& stream) {
  GVariantBuilder dict;
  g_variant_builder_init(&dict, G_VARIANT_TYPE("a{ss}"));
  char text[64];
  // The buffer's size, not the stream's: the overlay must match the memory that is mapped for it.
  std::snprintf(text, sizeof text, "%dx%d", stream.BufferWidth(), stream.BufferHeight());
  g_variant_builder_add(&dict, "{ss}", "Size", text);
  std::snprintf(text, sizeof text, "%f,%f", -1.0, -1.0);
  g_variant_builder_add(&dict, "{ss}", "Position", text);
  std::snprintf(text, sizeof text, "%d", stream.StreamId());
  g_variant_builder_add(&dict, "{ss}", "Stream", text);
  g_variant_builder_add(&dict, "{ss}", "OverlayFormat", "palette");
  std::snprintf(text, sizeof text, "%d", -1);
  g_variant_builder_add(&dict, "{ss}", "ZIndex", text);
  GError* error = nullptr;
  // g_variant_new ends the builder, and Call consumes the result even when the factory is null, so
  // no path has to clear dict.
  GVariant* reply = Call(factory_, "CreateOverlay", g_variant_new("(a{ss})", &dict), nullptr, &error);
  if (reply == nullptr) {
    SysLog("Failed to create overlay");
    std::printf("Failed to create overlay\n");
    Forget(&error);
    return;
  }
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  // Copied before the reply is released, because path points into it. From here on RemoveStream
  // can remove the overlay, even if reading its id fails below.
  stream.overlayPath = path;
  g_variant_unref(reply);

  reply = g_dbus_connection_call_sync(connection_, "com.vuro.Overlay2", stream.overlayPath.c_str(),
                                      "org.freedesktop.DBus.Properties", "Get",
                                      g_variant_new("(ss)", "com.vuro.Overlay2.Overlay", "OverlayId"),
                                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    SysLog("Dbus call failed: %s", RemoteError(error).c_str());
    Forget(&error);
    return;
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  // The property comes boxed in a variant, so its type is known only now; anything but an int32
  // leaves overlayId unchanged.
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT32)) {
    stream.overlayId = g_variant_get_int32(boxed);
  } else {
    SysLog("Dbus call failed: no result returned");
  }
  g_variant_unref(boxed);
  g_variant_unref(reply);
}

// Creates the overlay, asks for its buffer and maps it. A step that fails is reported and the
// stream is kept; Submit passes over a stream that is not usable.
void OrbitaneOverlay::OpenStream(OrbitaneStream& stream) {
  CreateOverlay(stream);
  GError* error = nullptr;
  GVariant* reply = Call(graphics_, "GetBuffer", g_variant_new("(i)", stream.overlayId), nullptr, &error);
  if (reply == nullptr) {
    if (error != nullptr) {
      SysLog("Failed to get buffer handle: %s", RemoteError(error).c_str());
    } else {
      SysLog("No result received");
    }
    Forget(&error);
  } else {
    gint32 handle = -1;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(i)"))) g_variant_get(reply, "(i)", &handle);
    stream.bufferHandle = handle;
    g_variant_unref(reply);
  }
  // Cleared and submitted once below, so the overlay starts blank instead of showing what the
  // buffer held.
  stream.Clear();
  if (cameraDevice_ >= 0 && stream.bufferHandle >= 0) {
    // The handle serves as the offset into the camera device. The 64 extra bytes match the offset
    // at which Submit writes, and RemoveStream must unmap the same length.
    void* map = mmap(nullptr, stream.BufferLength() + 64, PROT_READ | PROT_WRITE, MAP_SHARED, cameraDevice_,
                     stream.bufferHandle);
    if (map == MAP_FAILED) {
      std::printf("Failed to get map buffer handle: %d\n", errno);
    } else {
      stream.mapping = static_cast<uint8_t*>(map);
    }
  } else {
    std::printf("Failed to get map buffer handle: %d\n", EBADF);
  }
  Submit(stream);
  stream.drawn = false;
}

void OrbitaneOverlay::Submit(OrbitaneStream& stream) {
  if (!stream.Usable()) return;
  // Pixels start 64 bytes into the mapping: a buffer of 1000 bytes fills bytes 64 to 1063 of the
  // 1064 mapped.
  std::memcpy(stream.mapping + 64, stream.Pixels().data(), stream.BufferLength());
  submit_buffer(stream.overlayId, stream.bufferHandle);
}

void OrbitaneOverlay::submit_buffer(int overlayId, int bufferHandle) {
  // Counts attempts, including those that end below for want of a socket.
  ++submitted_;
  std::printf("OrbitaneOverlay::submit_buffer %d %d\n", overlayId, bufferHandle);
  if (socket_ == nullptr || commandBuffer_.size() < kCommandBufferSize) return;
  const int length = std::snprintf(commandBuffer_.data(), commandBuffer_.size(),
                                   "{ \"apiVersion\": \"1.0\", \"context\": \"rozu\", \"method\": \"submitBuffer\", "
                                   "\"params\": { \"overlayId\": %d, \"buffer\": %d } }",
                                   overlayId, bufferHandle);
  GError* error = nullptr;
  // The terminating zero is sent as part of the message, hence the length plus one.
  if (g_socket_send(socket_, commandBuffer_.data(), static_cast<gsize>(length) + 1, nullptr, &error) < 0) {
    std::printf("Failed to send submitBuffer\n");
    Forget(&error);
    return;
  }
  // The answer is read but not examined: left in the socket, it would be taken for the answer to
  // the next submission. It overwrites the command text, which is written afresh each time.
  if (g_socket_receive(socket_, commandBuffer_.data(), commandBuffer_.size(), nullptr, &error) < 0) {
    std::printf("Failed to read getBuffer response\n");
    Forget(&error);
  }
}

void OrbitaneOverlay::OnStreamsChanged(GDBusProxy*, gchar* sender, gchar* signal, GVariant* parameters,
                                       gpointer self) {
  OrbitaneOverlay* overlay = static_cast<OrbitaneOverlay*>(self);
  std::printf("on_streams_changed! sender_name=%s signal_name=%s\n", sender != nullptr ? sender : "", signal);
  if (std::strcmp(signal, "InterfacesRemoved") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oas)"))) {
    const gchar* path = nullptr;
    g_variant_get_child(parameters, 0, "&o", &path);
    const char* slash = std::strrchr(path, '/');
    // The stream number is the last part of the object path: "/com/vuro/Graphics1/Stream/3" gives
    // 3.
    const int id = std::atoi(slash != nullptr ? slash + 1 : path);
    std::printf("streamId to be removed= %d\n", id);
    std::lock_guard<std::mutex> lock(overlay->mutex_);
    // Both lists are searched, as a stream can go before it was ever drawn. It is only marked
    // here; MaintainStreams removes the overlay and unmaps the buffer.
    for (auto* list : {&overlay->active_, &overlay->pending_}) {
      for (auto& stream : *list) {
        if (stream->StreamId() == id) stream->removed = true;
      }
    }
  } else if (std::strcmp(signal, "InterfacesAdded") == 0 &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sa{sv}})"))) {
    GVariant* interfaces = g_variant_get_child_value(parameters, 1);
    // Called without the lock, because DiscoverStream takes mutex_ itself and a std::mutex cannot
    // be locked twice by one thread.
    overlay->DiscoverStream(interfaces);
    g_variant_unref(interfaces);
  } else {
    // A signal this client does not know is the platform's business, not a reason to end the process.
    std::printf("UNKNOWN SIGNAL\n");
    LogEvent(__FILE__, 1, "system", -1, "OEM", LogTypeError, 0, "Overlay streams: unknown signal %s ignored.",
             signal);
  }
}

void OrbitaneOverlay::RemoveStream(OrbitaneStream& stream) {
  // An empty path means that no overlay was created, so there is nothing to remove at the service.
  if (!stream.overlayPath.empty() && factory_ != nullptr) {
    GError* error = nullptr;
    GVariant* reply = Call(factory_, "RemoveOverlay", g_variant_new("(o)", stream.overlayPath.c_str()), nullptr,
                           &error);
    if (reply == nullptr) {
      SysLog("Failed to remove overlay");
    } else {
      g_variant_unref(reply);
    }
    Forget(&error);
  }
  // The mapping is ours whatever the service answered.
  if (stream.mapping != nullptr) munmap(stream.mapping, stream.BufferLength() + 64);
  // Cleared so that a second removal cannot unmap the same range again.
  stream.mapping = nullptr;
}

// Outside Close, streams are destroyed only here. It must run before ActiveStreams hands out
// pointers for a pass, not after.
void OrbitaneOverlay::MaintainStreams() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = active_.begin(); it != active_.end();) {
    if ((*it)->removed) {
      RemoveStream(**it);
      // erase returns the next element, so the iterator advances only in the other branch.
      it = active_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& stream : pending_) active_.push_back(std::move(stream));
  pending_.clear();
}

void OrbitaneOverlay::DispatchSignals() {
  if (context_ == nullptr) return;
  // FALSE means do not wait: the loop handles what has already arrived and ends when nothing is
  // ready.
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

void OrbitaneOverlay::DrawConfiguration(IXML_Node* osd, int width, int height, IXML_Node* configuration,
                                        bool redraw) {
  if (!available_) return;
  // Signals first, then the lists: a stream announced since the last pass is opened, made active
  // and painted in this one.
  DispatchSignals();
  MaintainStreams();
  std::vector<OrbitaneStream*> streams = ActiveStreams();
  // When Paint returns false nothing is submitted, which saves a copy and a socket round trip per
  // stream.
  if (!painter_.Paint(streams, osd, width, height, configuration, redraw, images_)) return;
  for (OrbitaneStream* stream : streams) Submit(*stream);
}

void OrbitaneOverlay::Close() {
  if (!initialised_) return;
  initialised_ = false;
  // Closing the device leaves the existing mappings valid; RemoveStream unmaps them further down.
  if (cameraDevice_ >= 0) close(cameraDevice_);
  cameraDevice_ = -1;
  if (socket_ != nullptr) {
    g_socket_close(socket_, nullptr);
    g_object_unref(socket_);
    socket_ = nullptr;
  }
  commandBuffer_.clear();
  commandBuffer_.shrink_to_fit();
  // Must come before the proxy is released below, as the handler id belongs to that proxy.
  if (streamsChangedHandler_ != 0) g_signal_handler_disconnect(streamsProxy_, streamsChangedHandler_);
  streamsChangedHandler_ = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pending streams own overlays too: leaving them would leak one overlay per draw_OSD off and on.
    for (auto* list : {&active_, &pending_}) {
      // Needs factory_ for the RemoveOverlay call, so the streams go before the proxies.
      for (auto& stream : *list) RemoveStream(*stream);
      list->clear();
    }
  }
  for (GDBusProxy** proxy : {&factory_, &graphics_, &streamsProxy_}) {
    if (*proxy != nullptr) g_object_unref(*proxy);
    *proxy = nullptr;
  }
  for (GDBusProxy*& proxy : palette_) {
    if (proxy != nullptr) g_object_unref(proxy);
    proxy = nullptr;
  }
  if (connection_ != nullptr) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    connection_ = nullptr;
  }
  if (context_ != nullptr) {
    // Runs what the closed connection and the proxies left queued in the context before it is
    // released. The stream handler is already disconnected, so no new stream can be opened here.
    DispatchSignals();
    g_main_context_unref(context_);
    context_ = nullptr;
  }
  available_ = false;
}

// Streams still in pending_ are not counted; they become active at the next drawing pass.
int OrbitaneOverlay::GetStreamCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(active_.size());
}

int OrbitaneOverlay::GetPendingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(pending_.size());
}

// The lock covers only the copying. The pointers stay owned by active_ and are valid until the
// next MaintainStreams or Close, so they must not be kept from one pass to another.
std::vector<OrbitaneStream*> OrbitaneOverlay::ActiveStreams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<OrbitaneStream*> streams;
  for (const auto& stream : active_) streams.push_back(stream.get());
  return streams;
}
