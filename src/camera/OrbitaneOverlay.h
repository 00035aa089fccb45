// The overlay client that draws parking-violation timers and lane chevrons on the camera's encoded video streams
// through the platform's overlay service ("com.vuro.Overlay2", "com.vuro.Graphics1" on the system bus): palette,
// camera device, command channel, one palette overlay per h264 or jpeg stream, streams followed as they come and
// go. Without the bus or the services it logs one line and draws nothing.
// Thread rules: Init, DrawConfiguration and Close run on one thread (the analysis's). The client's own main
// context, iterated without blocking at the start of each DrawConfiguration, runs the streams-changed handler on
// that thread too; the stream lists are still touched only under the client's mutex.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/OrbitaneStream.h"
#include "camera/OverlayImages.h"
#include "camera/OverlayPainter.h"

class IXML_Node;

class OrbitaneOverlay {
 public:
  OrbitaneOverlay() = default;
  // Releases what Close would release when the caller did not close.
  ~OrbitaneOverlay();
  OrbitaneOverlay(const OrbitaneOverlay&) = delete;
  OrbitaneOverlay& operator=(const OrbitaneOverlay&) = delete;

  // Connects to the overlay service; each failing step is reported and the next one runs. Only the first call
  // does anything.
  void Init();
  // Adopts and drops streams, then draws the display's timers and the configuration's chevrons and labels on
  // every stream and submits them when something changed. Elements stay the caller's.
  void DrawConfiguration(IXML_Node* osd, int width, int height, IXML_Node* configuration, bool redraw);
  // Removes every overlay (pending streams' too) and releases the device, the channel and the connection; the
  // caller deletes the object afterwards.
  void Close();

  // Where Init loads the timer images from; the package folder's "Resources" unless set before Init. A package
  // folder without any of them gets the default images written there first.
  void SetResourceFolder(const std::string& folder) { resourceFolder_ = folder; }

  // Tells the service that buffer handle of overlay id holds a new picture (over the command channel).
  void submit_buffer(int overlayId, int bufferHandle);

  // Number of streams drawn on (adopted and not removed).
  int GetStreamCount() const;
  int GetPendingCount() const;
  // The active streams, for inspection; valid until the next DrawConfiguration or Close.
  std::vector<OrbitaneStream*> ActiveStreams() const;
  // True once Init found the bus and both service names owned.
  bool Available() const { return available_; }
  // Runs whatever the bus delivered (signals) without blocking; DrawConfiguration does this first.
  void DispatchSignals();
  // The VUCHIP generation "/proc/cpuinfo" named (0 when none); kept, not used to choose a layout.
  int Generation() const { return generation_; }
  // Buffers submitted so far.
  int SubmittedCount() const { return submitted_; }
  bool HasCommandChannel() const { return socket_ != nullptr; }

 private:
  static void OnStreamsChanged(GDBusProxy* proxy, gchar* sender, gchar* signal, GVariant* parameters,
                               gpointer self);

  bool Connect();
  GDBusProxy* NewProxy(const char* name, const char* path, const char* interface);
  void ReadGeneration();
  void OpenCameraDevice();
  void OpenCommandChannel();
  void CreateStreamsProxy();
  void SetPalette();
  void LoadImages();
  GVariant* Call(GDBusProxy* proxy, const char* method, GVariant* arguments, GUnixFDList** fds, GError** error);
  int TakeDescriptor(GVariant* reply, GUnixFDList* fds);

  // Takes one stream found in a{sa{sv}} (first interface) into the pending list, or says why it is skipped.
  void DiscoverStream(GVariant* interfaces);
  // Creates the stream's overlay, buffer and mapping and submits it empty.
  void OpenStream(OrbitaneStream& stream);
  void CreateOverlay(OrbitaneStream& stream);
  // Removes the stream's overlay and releases its mapping.
  void RemoveStream(OrbitaneStream& stream);
  void MaintainStreams();
  // Copies the pixels into the shared buffer and submits it, when the stream can reach the service.
  void Submit(OrbitaneStream& stream);

  bool initialised_ = false;
  bool available_ = false;
  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusProxy* factory_ = nullptr;
  GDBusProxy* graphics_ = nullptr;
  int cameraDevice_ = -1;
  GDBusProxy* streamsProxy_ = nullptr;
  GDBusProxy* palette_[16] = {};
  GSocket* socket_ = nullptr;
  std::vector<char> commandBuffer_;
  gulong streamsChangedHandler_ = 0;
  std::vector<std::unique_ptr<OrbitaneStream>> active_;
  std::vector<std::unique_ptr<OrbitaneStream>> pending_;
  mutable std::mutex mutex_;
  std::string resourceFolder_;
  OverlayImages images_;
  OverlayPainter painter_;
  int generation_ = 0;
  int submitted_ = 0;
};
