/*
 * Exercises a private D-Bus daemon and the overlay, graphics and streamer services behind it from
 * a client's side of the socket. Requests go out either through spawned dbus-send processes, whose
 * printed text is searched, or through GDBus connections of the tests' own, whose typed replies
 * are unpacked; the results are then compared with what the service objects in this process
 * recorded. Most tests share the one bus in kPrivateBus along with its parameters, streams and
 * overlays, so they clear records before counting and put back what they changed. The system bus
 * address in the process environment decides which bus dbus-send reaches, and a second platform
 * bus in the same process makes that address matter.
 */
#include <errno.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "PrivateBus.h"
#include "WaitFor.h"
#include "foundation/ChildProcess.h"
#include "TempRoot.h"
#include "vuro/DbusDaemon.h"
#include "vuro/Platform.h"

namespace {

// Runs the real dbus-send with up to eight arguments and returns what it printed.
std::string DbusSend(const std::vector<std::string>& args) {
  // Slots without an argument stay null, and arguments past the eighth are dropped. The pointers
  // borrow from args, which outlives the spawn call.
  const char* a[8] = {};
  for (size_t i = 0; i < args.size() && i < 8; ++i) a[i] = args[i].c_str();
  int output = -1;
  pid_t pid = SpawnWithPipes8Args("/usr/bin/dbus-send", a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], nullptr,
                                  &output);
  std::string text;
  char chunk[4096];
  // The output is drained to its end before the child is waited for; in the other order a child
  // that fills the pipe would block on its write while this side blocks on the wait. An
  // interrupted read is retried, and any other error ends the loop like end of file, with the text
  // read so far kept.
  for (;;) {
    ssize_t n = read(output, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  close(output);
  WaitChildExitCode(pid);
  return text;
}

// Returns the printed reply as text, with each number on a line of its own as "int32 640". Callers
// include the newline in the search so that 640 does not also match 6400.
std::string ViewSize(int channel) {
  return DbusSend({"--system", "--print-reply", "--dest=com.vuro.Streamer", "--type=method_call",
                   "/com/vuro/Streamer/Video", "com.vuro.Streamer.Video.GetWidthHeight",
                   "string:/vuro-cgi/mjpg/video.cgi", "string:camera=" + std::to_string(channel)});
}

// Channel numbers count from 1 while the parameter groups count from 0, so channel 3 shows what
// was set under root.Image.I2.
std::string ChannelProperties(int channel) {
  return DbusSend({"--system", "--print-reply", "--dest=com.vuro.Streamer", "--type=method_call",
                   "/com/vuro/Streamer/Video/Channel/" + std::to_string(channel),
                   "org.freedesktop.DBus.Properties.GetAll", "string:com.vuro.Streamer.Video.Channel"});
}

// A client connection of the test's own to the private bus.
class Client {
 public:
  // The message bus flag makes GDBus say Hello and obtain a unique name, which the daemon requires
  // before it routes other messages. A failed connection leaves connection_ null, so a test can
  // check Get() before its first call.
  Client() {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        kPrivateBus->Bus().Address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error != nullptr) g_error_free(error);
  }
  // The connection was made for this object alone and is not the shared one of g_bus_get, so
  // closing it here cuts off no other user.
  ~Client() {
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  GDBusConnection* Get() const { return connection_; }

  // Calls a method; the reply or null with the remote error name in *error.
  GVariant* Call(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
                 std::string* error = nullptr, GUnixFDList** fds = nullptr) {
    // A floating args value is consumed by the call, while a returned reply belongs to the caller,
    // who must unref it. The wait is limited to 5000 ms. When fds is given, it receives a
    // descriptor list that the caller must release as well.
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(connection_, name, path, interface, method, args,
                                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                                    fds, nullptr, &failure);
    if (failure != nullptr) {
      if (error != nullptr) {
        // There is a remote name only when the error came over the bus; a local failure such as a
        // timeout yields null here, and the plain message is reported instead.
        gchar* remote = g_dbus_error_get_remote_error(failure);
        *error = remote != nullptr ? remote : failure->message;
        g_free(remote);
      }
      g_error_free(failure);
    }
    return reply;
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

}  // namespace

TEST(PlatformBus, OwnsTheServiceNamesAndIsTheSystemBus) {
  ASSERT_TRUE(kPrivateBus->Started());
  GError* error = nullptr;
  // GIO resolves the system bus address the way any ordinary client in this process would, so
  // equality shows that such clients land on the private bus and not on the machine's own.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(std::string(address), kPrivateBus->Bus().Address());
  g_free(address);

  Client client;
  ASSERT_NE(client.Get(), nullptr);
  // The three names must resolve to one unique name, which shows that a single connection serves
  // them all.
  for (const char* name : {"com.vuro.Overlay2", "com.vuro.Graphics1", "com.vuro.Streamer"}) {
    GVariant* reply = client.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", g_variant_new("(s)", name));
    ASSERT_NE(reply, nullptr) << name;
    // The "&s" format lends a pointer into reply, so the comparison has to come before the unref.
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    EXPECT_EQ(std::string(owner), kPrivateBus->Bus().ServiceUniqueName()) << name;
    g_variant_unref(reply);
  }
}

TEST(PlatformBus, StreamerAnswersDbusSendFromTheParameters) {
  ASSERT_TRUE(kPrivateBus->Started());
  // With no parameters set the streamer falls back to 640x480, unmirrored and unrotated, which the
  // checks on channel 1 rely on.
  kPrivateBus->ClearParameters();
  std::string size = ViewSize(1);
  EXPECT_NE(size.find("int32 640\n"), std::string::npos) << size;
  EXPECT_NE(size.find("int32 480\n"), std::string::npos) << size;
  std::string properties = ChannelProperties(1);
  EXPECT_NE(properties.find("string \"640x480\""), std::string::npos) << properties;
  EXPECT_NE(properties.find("boolean false"), std::string::npos) << properties;
  EXPECT_NE(properties.find("int32 0"), std::string::npos) << properties;

  // A changed parameter shows at the next query; a turned view reports its turned size.
  kPrivateBus->SetParameter("root.Image.I2.Appearance.Resolution", "1920x1080");
  // A quarter turn swaps the sides in the GetWidthHeight reply: 1920x1080 is reported as 1080 and
  // then 1920, hence the comparison of positions below. The channel's resolution property keeps
  // the unturned "1920x1080" and gives the rotation separately.
  kPrivateBus->SetParameter("root.Image.I2.Appearance.Rotation", "90");
  kPrivateBus->SetParameter("root.Image.I2.Appearance.MirrorEnabled", "yes");
  size = ViewSize(3);
  EXPECT_LT(size.find("int32 1080"), size.find("int32 1920")) << size;
  properties = ChannelProperties(3);
  EXPECT_NE(properties.find("string \"1920x1080\""), std::string::npos) << properties;
  EXPECT_NE(properties.find("boolean true"), std::string::npos) << properties;
  EXPECT_NE(properties.find("int32 90"), std::string::npos) << properties;
  // Channel 1 did not change.
  EXPECT_NE(ViewSize(1).find("int32 640\n"), std::string::npos);
  // A channel outside 1 to 8 is an error, not an answer.
  EXPECT_EQ(ViewSize(9).find("int32"), std::string::npos);
  // The parameters belong to the shared bus, and a later test expects channel 1 to be back at a
  // width of 640.
  kPrivateBus->ClearParameters();
}

TEST(PlatformBus, StoppedDaemonLeavesNothingBehind) {
  DbusDaemon daemon;
  ASSERT_TRUE(daemon.Start()) << daemon.Error();
  // The pid, the socket path and its folder are copied while the daemon runs, because they are
  // needed for the checks after Stop.
  const pid_t pid = daemon.Pid();
  const std::string socket = daemon.SocketPath();
  const std::string folder = socket.substr(0, socket.rfind('/'));
  struct stat info;
  ASSERT_EQ(stat(socket.c_str(), &info), 0);
  // The 10 is the length of "unix:path=". Only this prefix is compared, since a daemon may append
  // more to its address, such as a guid.
  EXPECT_EQ(daemon.Address().compare(0, 10 + socket.size(), "unix:path=" + socket), 0) << daemon.Address();
  daemon.Stop();
  // Signal 0 only probes for existence. A child that has exited but has not been reaped still
  // counts as existing, so ESRCH shows that Stop also collected its exit status.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_NE(stat(socket.c_str(), &info), 0);
  EXPECT_NE(stat(folder.c_str(), &info), 0);
  daemon.Stop();  // harmless twice
}

TEST(PlatformBus, DaemonThatCannotStartSaysWhy) {
  DbusDaemon daemon;
  // The parent folders do not exist, so the start fails at the configuration file, and the error
  // text has to mention that file.
  EXPECT_FALSE(daemon.Start("/nonexistent-folder/for/bus"));
  EXPECT_NE(daemon.Error().find("bus.conf"), std::string::npos) << daemon.Error();
  EXPECT_FALSE(daemon.Running());
}

// The overlay service end to end from a plain client: overlay, page-aligned buffer in the camera device, a
// submission over the command channel with the pixels the service saw, and a failure switch.
TEST(PlatformBus, OverlayServiceRecordsSubmittedPixels) {
  ASSERT_TRUE(kPrivateBus->Started());
  OverlayService& service = kPrivateBus->Bus().Overlay();
  // The checks further down expect exactly one submission and one CreateOverlay call, so records
  // left by earlier tests must go first.
  service.ClearRecords();
  Client client;
  GVariantBuilder dict;
  g_variant_builder_init(&dict, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&dict, "{ss}", "Size", "32x16");
  g_variant_builder_add(&dict, "{ss}", "Stream", "1");
  GVariant* reply = client.Call("com.vuro.Overlay2", "/com/vuro/Overlay2", "com.vuro.Overlay2.Factory",
                                "CreateOverlay", g_variant_new("(a{ss})", &dict));
  ASSERT_NE(reply, nullptr);
  gchar* path = nullptr;
  g_variant_get(reply, "(o)", &path);
  g_variant_unref(reply);

  reply = client.Call("com.vuro.Overlay2", path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "com.vuro.Overlay2.Overlay", "OverlayId"));
  ASSERT_NE(reply, nullptr);
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  const int id = g_variant_get_int32(boxed);
  g_variant_unref(boxed);
  g_variant_unref(reply);

  reply = client.Call("com.vuro.Graphics1", "/com/vuro/Graphics1", "com.vuro.Graphics1.Overlay", "GetBuffer",
                      g_variant_new("(i)", id));
  ASSERT_NE(reply, nullptr);
  gint32 handle = -1;
  g_variant_get(reply, "(i)", &handle);
  g_variant_unref(reply);
  // The handle serves as the mmap offset below, and mmap accepts only multiples of the page size.
  EXPECT_EQ(handle % sysconf(_SC_PAGESIZE), 0);

  GUnixFDList* fds = nullptr;
  reply = client.Call("com.vuro.Graphics1", "/com/vuro/Graphics1", "com.vuro.Graphics1.Overlay", "OpenCameraDevice",
                      nullptr, nullptr, &fds);
  ASSERT_NE(reply, nullptr);
  gint32 index = -1;
  // An "h" value is an index into the descriptor list that came with the message, not a descriptor
  // itself.
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  // The list hands out a duplicate, so the list can be released at once, and the test has to close
  // the descriptor itself.
  const int device = g_unix_fd_list_get(fds, index, nullptr);
  g_object_unref(fds);
  ASSERT_GE(device, 0);
  // Each 16x16 block takes 128 bytes, two pixels to a byte. A 32x16 overlay has 2 * 1 blocks,
  // which makes 256 bytes.
  const size_t length = 32 / 16 * (16 / 16) * 128;
  // The buffer starts with 64 bytes that are not pixels, so the mapping is that much longer and
  // the picture is written from offset 64.
  void* map = mmap(nullptr, length + 64, PROT_READ | PROT_WRITE, MAP_SHARED, device, handle);
  ASSERT_NE(map, MAP_FAILED);
  // With 256 bytes every byte value occurs exactly once, so a shifted, swapped or missing byte
  // shows up in the comparison below.
  for (size_t i = 0; i < length; ++i) static_cast<uint8_t*>(map)[64 + i] = static_cast<uint8_t>(i);

  fds = nullptr;
  reply = client.Call("com.vuro.Graphics1", "/com/vuro/Graphics1", "com.vuro.Graphics1.Overlay",
                      "GetCommandChannel", nullptr, nullptr, &fds);
  ASSERT_NE(reply, nullptr);
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  const int channel = g_unix_fd_list_get(fds, index, nullptr);
  g_object_unref(fds);
  ASSERT_GE(channel, 0);
  const std::string command = "{ \"apiVersion\": \"1.0\", \"context\": \"rozu\", \"method\": \"submitBuffer\", "
                              "\"params\": { \"overlayId\": " + std::to_string(id) + ", \"buffer\": " +
                              std::to_string(handle) + " } }";
  // The terminating zero is sent as part of the message, hence the size plus one.
  ASSERT_EQ(send(channel, command.c_str(), command.size() + 1, 0), static_cast<ssize_t>(command.size() + 1));
  char answer[4096];
  // Waiting for the answer orders the two sides: the submission is looked up only after the
  // service has replied to the command.
  ASSERT_GT(recv(channel, answer, sizeof answer, 0), 0);
  EXPECT_NE(std::string(answer).find("submitBuffer"), std::string::npos);

  std::vector<OverlayService::Submission> submissions = service.Submissions();
  ASSERT_EQ(submissions.size(), 1u);
  EXPECT_EQ(submissions[0].overlayId, id);
  EXPECT_EQ(submissions[0].width, 32);
  ASSERT_EQ(submissions[0].pixels.size(), length);
  for (size_t i = 0; i < length; ++i) ASSERT_EQ(submissions[0].pixels[i], static_cast<uint8_t>(i)) << i;
  munmap(map, length + 64);
  close(device);
  close(channel);
  // The service learns of the closed channel in its own time, so the count is polled and not read
  // once.
  EXPECT_TRUE(WaitFor([&] { return service.OpenChannelCount() == 0; }));

  // The switch makes GetBuffer answer with an error until it is turned off again. Left on, it
  // would also fail the GetBuffer calls of later tests on this shared service.
  service.SetFailing("GetBuffer", true);
  std::string error;
  EXPECT_EQ(client.Call("com.vuro.Graphics1", "/com/vuro/Graphics1", "com.vuro.Graphics1.Overlay", "GetBuffer",
                        g_variant_new("(i)", id), &error),
            nullptr);
  EXPECT_EQ(error, "com.vuro.Error.Failed");
  service.SetFailing("GetBuffer", false);

  reply = client.Call("com.vuro.Overlay2", "/com/vuro/Overlay2", "com.vuro.Overlay2.Factory", "RemoveOverlay",
                      g_variant_new("(o)", path));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_EQ(service.OverlayCount(), 0);
  ASSERT_EQ(service.CallsOf("CreateOverlay").size(), 1u);
  // The arguments are recorded in GVariant text form; the comma before the closing parenthesis
  // marks a tuple with one element.
  EXPECT_EQ(service.CallsOf("CreateOverlay")[0].arguments, "({'Size': '32x16', 'Stream': '1'},)");
  g_free(path);
}

// Streams come and go with the ObjectManager signals; GetManagedObjects lists what is there now.
TEST(PlatformBus, StreamObjectsFollowAddAndRemove) {
  ASSERT_TRUE(kPrivateBus->Started());
  OverlayService& service = kPrivateBus->Bus().Overlay();
  Client client;
  std::vector<std::string> seen;
  // GDBus delivers a signal to the context that was the thread default when the subscription was
  // made, so the context is pushed first. Nothing reaches the callback until this context is
  // iterated.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  const guint subscription = g_dbus_connection_signal_subscribe(
      client.Get(), nullptr, "org.freedesktop.DBus.ObjectManager", nullptr, "/com/vuro/Graphics1/Stream", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
         gpointer data) {
        const gchar* object = nullptr;
        // Both ObjectManager signals carry the object path as their first argument, so one
        // callback can read either. The path is only borrowed and is copied into the string.
        g_variant_get_child(parameters, 0, "&o", &object);
        static_cast<std::vector<std::string>*>(data)->push_back(std::string(signal) + " " + object);
      },
      &seen, nullptr);
  // A round trip after subscribing makes sure the bus knows the match rule before anything is emitted.
  GVariant* ping = client.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                               nullptr);
  if (ping != nullptr) g_variant_unref(ping);
  // An id can be present only once: the second add and the second remove are refused. They must
  // not emit signals either, since exactly two are expected below.
  ASSERT_TRUE(service.AddStream({7, "h264", "640x360", 0, false}));
  EXPECT_FALSE(service.AddStream({7, "h264", "640x360", 0, false}));
  ASSERT_TRUE(service.RemoveStream(7));
  EXPECT_FALSE(service.RemoveStream(7));
  // Each poll dispatches what has arrived without blocking, so the time limit stays with WaitFor.
  EXPECT_TRUE(WaitFor([&] {
    g_main_context_iteration(context, FALSE);
    return seen.size() == 2;
  }));
  EXPECT_EQ(seen[0], "InterfacesAdded /com/vuro/Graphics1/Stream/7");
  EXPECT_EQ(seen[1], "InterfacesRemoved /com/vuro/Graphics1/Stream/7");

  GVariant* objects = client.Call("com.vuro.Graphics1", "/com/vuro/Graphics1/Stream",
                                  "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr);
  ASSERT_NE(objects, nullptr);
  gchar* text = g_variant_print(objects, FALSE);
  EXPECT_NE(std::string(text).find("'/com/vuro/Graphics1/Stream/1'"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find("'Type': <'jpeg'>"), std::string::npos) << text;
  EXPECT_EQ(std::string(text).find("Stream/7"), std::string::npos) << text;
  g_free(text);
  g_variant_unref(objects);
  g_dbus_connection_signal_unsubscribe(client.Get(), subscription);
  g_main_context_pop_thread_default(context);
  // Work still queued on the context, such as cleanup after the unsubscribe, is run before the
  // last reference is dropped.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
}

// A platform whose file says "dbus = private" runs this bus and its services, and the streamer answers from the
// platform's own parameters.
TEST(PlatformBus, PlatformStartsItsPrivateBusWhenItsFileAsks) {
  ASSERT_TRUE(kPrivateBus->Started());
  TempRoot root;
  ASSERT_FALSE(root.Path().empty());
  vuro::PlatformConfig config;
  config.privateBus = true;
  config.controlFifo = false;
  // Declared outside the block because the pid is checked again after the platform is gone.
  pid_t daemon = -1;
  {
    vuro::Platform platform(config, false);
    ASSERT_TRUE(platform.Start());
    // A search with rfind from position 0 can match only at the start, so this is a prefix test:
    // the socket must lie under the temporary root.
    EXPECT_EQ(platform.BusAddress().rfind("unix:path=" + root("/var/run/vuro/dbus/system_bus_socket"), 0), 0u)
        << platform.BusAddress();
    EXPECT_NE(platform.BusAddress(), kPrivateBus->Bus().Address());
    // The same dbus-send helper now reaches the platform's bus, because a started platform points
    // the system bus address at its own daemon.
    std::string size = ViewSize(1);
    EXPECT_NE(size.find("int32 640\n"), std::string::npos) << size;
    ASSERT_TRUE(platform.Parameters().Set("root.Image.I0.Appearance.Resolution", "800x600"));
    size = ViewSize(1);
    EXPECT_NE(size.find("int32 800\n"), std::string::npos) << size;
    // The daemon is this process's child: find it by its socket's owner through the bus itself.
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        platform.BusAddress().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(connection, nullptr);
    // Asked about its own name, the bus daemon answers with its own process id.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", "org.freedesktop.DBus"), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr);
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    daemon = static_cast<pid_t>(pid);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    EXPECT_EQ(kill(daemon, 0), 0);
    platform.Stop();
  }
  EXPECT_EQ(kill(daemon, 0), -1);
  // Points the environment back at the shared bus for the rest of the process. A width of 640 and
  // not 800 then shows that the shared bus is the one answering.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", kPrivateBus->Bus().Address().c_str(), 1);
  EXPECT_NE(ViewSize(1).find("int32 640\n"), std::string::npos);
}

namespace {

// One overlay as a client makes it: created with its properties, its buffer mapped from the camera device, and
// pictures submitted over a command channel.
class ClientOverlay {
 public:
  // Each step needs the result of the one before it, so a failed call returns early and leaves the
  // later members at their defaults. Tests must therefore check Usable() before submitting.
  ClientOverlay(Client& client, const std::vector<std::pair<std::string, std::string>>& properties) : client_(client) {
    GVariantBuilder dict;
    g_variant_builder_init(&dict, G_VARIANT_TYPE("a{ss}"));
    for (const auto& property : properties) {
      g_variant_builder_add(&dict, "{ss}", property.first.c_str(), property.second.c_str());
      // The size is kept on this side too, because Bytes() works out the length of the mapping and
      // of the picture from it.
      if (property.first == "Size") std::sscanf(property.second.c_str(), "%dx%d", &width_, &height_);
    }
    GVariant* reply = client.Call("com.vuro.Overlay2", "/com/vuro/Overlay2", "com.vuro.Overlay2.Factory",
                                  "CreateOverlay", g_variant_new("(a{ss})", &dict));
    if (reply == nullptr) return;
    gchar* path = nullptr;
    g_variant_get(reply, "(o)", &path);
    path_ = path;
    g_free(path);
    g_variant_unref(reply);
    // The overlay id is the last segment of the object path, so a path ending in "/5" gives 5.
    id_ = std::atoi(path_.c_str() + path_.rfind('/') + 1);
    reply = client.Call("com.vuro.Graphics1", "/com/vuro/Graphics1", "com.vuro.Graphics1.Overlay", "GetBuffer",
                        g_variant_new("(i)", id_));
    if (reply == nullptr) return;
    g_variant_get(reply, "(i)", &handle_);
    g_variant_unref(reply);
    GUnixFDList* fds = nullptr;
    gint32 index = -1;
    reply = client.Call("com.vuro.Graphics1", "/com/vuro/Graphics1", "com.vuro.Graphics1.Overlay",
                        "OpenCameraDevice", nullptr, nullptr, &fds);
    if (reply == nullptr) return;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    const int device = g_unix_fd_list_get(fds, index, nullptr);
    g_object_unref(fds);
    void* map = mmap(nullptr, Bytes() + 64, PROT_READ | PROT_WRITE, MAP_SHARED, device, handle_);
    // A mapping stays valid after its descriptor is closed, so only the address has to be kept.
    close(device);
    if (map != MAP_FAILED) map_ = static_cast<uint8_t*>(map);
    fds = nullptr;
    reply = client.Call("com.vuro.Graphics1", "/com/vuro/Graphics1", "com.vuro.Graphics1.Overlay",
                        "GetCommandChannel", nullptr, nullptr, &fds);
    if (reply == nullptr) return;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    channel_ = g_unix_fd_list_get(fds, index, nullptr);
    g_object_unref(fds);
  }
  // Only the client's side is released here. The overlay itself stays in the service until
  // Remove() is called.
  ~ClientOverlay() {
    if (map_ != nullptr) munmap(map_, Bytes() + 64);
    if (channel_ >= 0) close(channel_);
  }
  ClientOverlay(const ClientOverlay&) = delete;
  ClientOverlay& operator=(const ClientOverlay&) = delete;

  bool Usable() const { return map_ != nullptr && channel_ >= 0; }
  // For 64x32 this is 4 * 2 * 128 = 1024 bytes. The divisions round down, so a partial block at an
  // edge would not be counted.
  size_t Bytes() const { return static_cast<size_t>(width_ / 16) * (height_ / 16) * 128; }
  // Fills the buffer with one byte and submits it; the service's reply.
  std::string Submit(uint8_t fill) {
    // Requires Usable(), and leaves the 64 bytes before the picture untouched.
    std::memset(map_ + 64, fill, Bytes());
    const std::string command = "{ \"apiVersion\": \"1.0\", \"context\": \"rozu\", \"method\": \"submitBuffer\", "
                                "\"params\": { \"overlayId\": " + std::to_string(id_) + ", \"buffer\": " +
                                std::to_string(handle_) + " } }";
    if (send(channel_, command.c_str(), command.size() + 1, 0) != static_cast<ssize_t>(command.size() + 1)) return "";
    // The array is zeroed and one byte is held back from recv, so the answer is terminated even
    // when it fills the buffer. A failed send or receive gives an empty string, in which a search
    // for the method name finds nothing.
    char answer[4096] = {};
    return recv(channel_, answer, sizeof answer - 1, 0) > 0 ? answer : "";
  }
  bool Remove() {
    GVariant* reply = client_.Call("com.vuro.Overlay2", "/com/vuro/Overlay2", "com.vuro.Overlay2.Factory",
                                   "RemoveOverlay", g_variant_new("(o)", path_.c_str()));
    if (reply != nullptr) g_variant_unref(reply);
    return reply != nullptr;
  }

 private:
  // Held by reference for the later Remove() call, so the client must outlive the overlay.
  Client& client_;
  std::string path_;
  int id_ = -1;
  int width_ = 0;
  int height_ = 0;
  gint32 handle_ = -1;
  uint8_t* map_ = nullptr;
  int channel_ = -1;
};

}  // namespace

// What a viewer of the jpeg stream sees: each overlay of that stream with its last submitted picture, position and
// "ZIndex" (lowest first), the palette as "SetColor" gave it, and a version that moves with every change of these.
TEST(PlatformBus, OverlayServiceShowsEachOverlaysLastPictureOnTheJpegStream) {
  ASSERT_TRUE(kPrivateBus->Started());
  OverlayService& service = kPrivateBus->Bus().Overlay();
  // The shared service's streams are saved here and set again at the end, since other tests look
  // for them.
  const std::vector<OverlayService::Stream> streams = service.Streams();
  service.SetStreams({{1, "h264", "64x32", 0, false}, {2, "jpeg", "64x32", 0, false}});
  Client client;
  OverlayService::StreamView view;
  ASSERT_TRUE(service.JpegStreamView(&view));
  EXPECT_EQ(view.stream.id, 2);
  // The layers are counted relative to this number, so whatever the view already shows does not
  // disturb the checks.
  const size_t before = view.layers.size();
  // The overlay with the higher ZIndex is created first, so the expected order can come only from
  // ZIndex and not from the order of creation.
  ClientOverlay top(client, {{"Size", "32x16"}, {"Position", "10.000000,5.000000"}, {"Stream", "2"}, {"ZIndex", "3"}});
  ClientOverlay under(client, {{"Size", "64x32"}, {"Position", "-1.000000,-1.000000"}, {"Stream", "2"},
                               {"ZIndex", "-1"}});
  ClientOverlay other(client, {{"Size", "64x32"}, {"Stream", "1"}});
  ASSERT_TRUE(top.Usable() && under.Usable() && other.Usable());
  ASSERT_TRUE(service.JpegStreamView(&view));
  EXPECT_EQ(view.layers.size(), before) << "nothing submitted, nothing shown";

  uint64_t version = view.version;
  // The version must rise after each submission, including the one for the overlay on stream 1,
  // although that overlay never appears in the jpeg view.
  for (auto* overlay : {&top, &under, &other}) {
    EXPECT_NE(overlay->Submit(0x11).find("submitBuffer"), std::string::npos);
    ASSERT_TRUE(service.JpegStreamView(&view));
    EXPECT_GT(view.version, version);
    version = view.version;
  }
  // The second picture replaces the first, so 0x22 is expected for this overlay while the lower
  // one keeps 0x11.
  EXPECT_NE(top.Submit(0x22).find("submitBuffer"), std::string::npos);
  GVariant* reply = client.Call("com.vuro.Overlay2", "/com/vuro/Overlay2/PaletteColor/13",
                                "com.vuro.Overlay2.PaletteColor", "SetColor", g_variant_new("(yyyyb)", 217, 27, 58,
                                                                                            255, FALSE));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  service.ClearRecords();  // forgets the records, not what is shown
  ASSERT_TRUE(service.JpegStreamView(&view));
  EXPECT_GT(view.version, version);
  // Two layers are added and not three, because the third overlay belongs to the h264 stream.
  ASSERT_EQ(view.layers.size(), before + 2);
  // These references point into view.layers and are good only until the view is filled again
  // further down.
  const vuro::OverlayLayer& low = view.layers[view.layers.size() - 2];
  const vuro::OverlayLayer& high = view.layers.back();
  EXPECT_EQ(low.width, 64);
  EXPECT_EQ(low.x, -1);
  EXPECT_EQ(high.width, 32);
  EXPECT_EQ(high.height, 16);
  EXPECT_EQ(high.x, 10);
  EXPECT_EQ(high.y, 5);
  ASSERT_EQ(high.pixels->size(), top.Bytes());
  EXPECT_EQ((*high.pixels)[0], 0x22);
  EXPECT_EQ((*low.pixels)[0], 0x11);
  EXPECT_EQ(view.palette[13].red, 217);
  EXPECT_EQ(view.palette[13].alpha, 255);

  version = view.version;
  ASSERT_TRUE(top.Remove());
  ASSERT_TRUE(service.JpegStreamView(&view));
  EXPECT_GT(view.version, version);
  EXPECT_EQ(view.layers.size(), before + 1);
  ASSERT_TRUE(under.Remove());
  ASSERT_TRUE(other.Remove());
  // Without a jpeg stream there is nothing to view, and JpegStreamView reports that by returning
  // false.
  service.SetStreams({{1, "h264", "64x32", 0, false}});
  EXPECT_FALSE(service.JpegStreamView(&view));
  service.SetStreams(streams);
}
