// The camera's overlay services "com.vuro.Overlay2" and "com.vuro.Graphics1" as the overlay client sees them:
// overlay factory, palette, camera device (a memfd whose buffers start at page-aligned offsets), command channel
// (one socket pair per request, "submitBuffer" texts ended by a zero byte), and the stream objects with their
// ObjectManager signals. Every call and every submitted buffer's pixels are recorded; switches make calls fail.
// As a camera shows them on its streams, each overlay's last submitted picture is kept with its position and the
// palette, for the platform's video (View).
// Thread rules: calls are served on the service thread; the control and record methods may be called from any
// thread (one mutex guards the state).
#pragma once

#include <gio/gio.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vuro/DbusService.h"
#include "vuro/OverlayComposer.h"

class OverlayService : public DbusService {
 public:
  // One video stream as the platform lists it under "/com/vuro/Graphics1/Stream/<id>".
  struct Stream {
    int id = 0;
    std::string type;        // "h264", "jpeg", ...
    std::string resolution;  // "1920x1080"
    int rotation = 0;
    bool argbSwap = false;
  };
  // One served call: object path, interface, member and the arguments as GVariant text.
  struct Call {
    std::string path;
    std::string interface;
    std::string method;
    std::string arguments;
  };
  // One "submitBuffer" received on a command channel, with the pixels the buffer held then (after its 64-byte
  // header). Pixels are empty when the overlay or buffer is unknown.
  struct Submission {
    int overlayId = -1;
    int buffer = -1;
    int width = 0;  // the overlay's "Size"
    int height = 0;
    std::vector<uint8_t> pixels;
  };
  struct Color {
    uint8_t red = 0, green = 0, blue = 0, alpha = 0;
    bool set = false;
  };

  OverlayService();
  ~OverlayService() override;
  OverlayService(const OverlayService&) = delete;
  OverlayService& operator=(const OverlayService&) = delete;

  std::vector<std::string> Names() const override;
  bool Register(GDBusConnection* connection) override;
  void Unregister(GDBusConnection* connection) override;

  // --- Control -------------------------------------------------------------------------------------
  // Replaces the stream list without signals (before clients start).
  void SetStreams(const std::vector<Stream>& streams);
  std::vector<Stream> Streams() const;
  // Adds a stream and emits "InterfacesAdded"; removes one and emits "InterfacesRemoved" (false when unknown).
  bool AddStream(const Stream& stream);
  bool RemoveStream(int id);
  // Emits a signal the ObjectManager interface does not define on the streams object.
  void EmitUnknownStreamsSignal();
  // Makes every later call of the member fail with "com.vuro.Error.Failed" ("OverlayId" for the property).
  void SetFailing(const std::string& method, bool failing);
  // Forgets calls, submissions and palette colours (overlays, buffers and channels stay).
  void ClearRecords();

  // --- Records (the newest 4096 calls and 16 submissions) ------------------------------------------------
  std::vector<Call> Calls() const;
  std::vector<Call> CallsOf(const std::string& method) const;
  std::vector<Submission> Submissions() const;
  std::array<Color, 16> Palette() const;
  // Overlays that exist now (created and not removed).
  int OverlayCount() const;

  // --- What a viewer of a stream sees ------------------------------------------------------------------
  struct StreamView {
    Stream stream;
    // The stream's overlays that have a submitted picture, lowest "ZIndex" first (then in creation order).
    std::vector<vuro::OverlayLayer> layers;
    vuro::OverlayPalette palette;
    // Changes whenever anything above may have changed.
    uint64_t version = 0;
  };
  // The view of the first "jpeg" stream listed (the stream the camera's MJPEG shows); false when none is listed.
  bool JpegStreamView(StreamView* view) const;
  // Command channels handed out and still open on the client's side.
  int OpenChannelCount() const;

 private:
  struct Overlay {
    int id = 0;
    std::string path;
    int stream = -1;
    int width = 0;
    int height = 0;
    int x = -1;  // "Position"
    int y = -1;
    int zIndex = -1;
    int64_t buffer = -1;
    guint registration = 0;
    std::shared_ptr<const std::vector<uint8_t>> shown;  // the last submitted picture
  };
  struct Channel {
    int fd = -1;
    GSource* source = nullptr;
    std::string pending;
  };

  static void OnMethodCall(GDBusConnection* connection, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* OnGetProperty(GDBusConnection* connection, const gchar* sender, const gchar* path,
                                 const gchar* interface, const gchar* property, GError** error, gpointer self);
  static gboolean OnChannelReadable(gint fd, GIOCondition condition, gpointer self);

  void HandleCall(const char* path, const char* interface, const char* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation);
  void CreateOverlay(GVariant* parameters, GDBusMethodInvocation* invocation);
  void RemoveOverlay(GVariant* parameters, GDBusMethodInvocation* invocation);
  void GetBuffer(GVariant* parameters, GDBusMethodInvocation* invocation);
  void ReturnDescriptor(int fd, GDBusMethodInvocation* invocation);
  void OpenCommandChannel(GDBusMethodInvocation* invocation);
  bool ServeChannel(int fd);
  std::string HandleCommand(const std::string& text);
  GVariant* StreamObjects() const;  // REQUIRES: mutex_ held
  static GVariant* StreamInterfaces(const Stream& stream);
  void Emit(const char* signal, GVariant* parameters);
  bool Failing(const std::string& method) const;

  mutable std::mutex mutex_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* introspection_ = nullptr;
  std::vector<guint> registrations_;
  std::vector<Stream> streams_;
  std::set<std::string> failing_;
  std::vector<Call> calls_;
  std::vector<Submission> submissions_;
  std::array<Color, 16> palette_{};  // the record, which ClearRecords forgets
  vuro::OverlayPalette colours_{};        // what is shown
  uint64_t version_ = 0;
  std::map<int, Overlay> overlays_;
  int nextOverlayId_ = 1;
  int cameraDevice_ = -1;
  int64_t deviceLength_ = 0;
  std::map<int, Channel> channels_;
};
