// One analysis instance: owns the analyzer host, the accepted requests run between frames, the live viewers,
// the incidents reported as begun, the cached live message trees, its device services and send callback.
// Nothing of one instance is shared with another (two exist at once during a preset hand-over).
// Capture thread only; it has no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "analysis/host/ActiveLive.h"
#include "analysis/host/ImageProc.h"
#include "analysis/host/OemAlarm.h"
#include "foundation/SystemDateTime.h"
#include "messaging/XMLCommandHandlerFactoryImpl.h"

class ByteBuffer;
class IncidentManager;
class IXML_Node;
class OrbitaneOverlay;
class PTZPresetManager;
class ViewAreaManager;
class VuroEventManager;

// A request accepted for the next frame, with who asked (the LogClientScope it was posted in): the lines its
// handler writes count for that client.
struct OemSdkRequest {
  std::unique_ptr<IXML_Node> tree;
  std::string client;
};

// The instance's one output: called on the capture thread with each message text, which it does not keep.
using OemSdkSendCallback = void (*)(const char* message);

// The device services that the analysis reaches. The capture loop gives them to each instance after its
// creation (OemSdk_SetDevice; a hand-over copies them); any may be null, and the analysis skips what needs it.
struct OemSdkDevice {
  PTZPresetManager* presets = nullptr;
  ViewAreaManager* viewAreas = nullptr;
  VuroEventManager* events = nullptr;
  // The incident store, which judges whether a client's user alarm is refused; null refuses none.
  IncidentManager* incidents = nullptr;
  // The "stream" module's draw_OSD, read at every frame; null counts as off.
  bool (*drawOsd)() = nullptr;
  // Speed index 0-7 of the serial relay link (paces viewers that came through it); null counts as 0.
  int (*serialLinkSpeed)() = nullptr;
};

// Live pacing of one instance (split parts of the OSD and image texts).
struct OemSdkLiveParts {
  int parts = -1;          // N; -1 sends whole messages
  int osdIndex = 0;
  int imageIndex = 0;
  std::string osdBase64;
  std::string imageBase64;
  std::string osdStamp;    // stamp of the frame that started the OSD cycle
  uint32_t frameCounter = 0;  // frames paced with viewers present
  int reduced = 0;            // half-size images chosen by the last decision
  int compression = 0;        // compression index chosen by the last decision
};

class OemSdkContext {
 public:
  static constexpr int kStateNotRunning = 0;
  static constexpr int kStateStarting = 1;
  static constexpr int kStateRunning = 2;
  static constexpr size_t kMaxSourceName = 39;
  static constexpr size_t kMaxPresetName = 32;

  OemSdkContext();
  ~OemSdkContext();
  OemSdkContext(const OemSdkContext&) = delete;
  OemSdkContext& operator=(const OemSdkContext&) = delete;

  // --- Messages (each is built, serialised, handed to the send callback and freed) --------------------

  // A new VNX element whose "source" is the instance's name; the caller owns it.
  IXML_Node* NewMessage() const;
  // Serialises message and hands the text to the send callback; the tree stays the caller's.
  void Send(IXML_Node* message) const;
  // "State" with the state's name, only when it differs from the one last sent.
  void SendState(int state);
  // The same with "enableIndividualMeasure" "0".
  void SendStateWithMeasures(int state);
  // "State2" with "isNight" and "isIPInitMode"; stores both values.
  void SendState2(int night, int initMode);
  // "NbLive" with the viewer count.
  void SendLiveCount(int count) const;
  // "Incident" "begin" of an alarm (its start stamp as "timestampStart") with the frame as a rate-70 JPEG.
  void SendIncidentBegin(const OemAlarm& alarm, const unsigned char* frame) const;
  // "Incident" "end" of an alarm with its stored stamps.
  void SendIncidentEnd(const OemAlarm& alarm) const;

  // --- Frame encoders shared by the handlers --------------------------------------------------------

  // Rate -1: Base64 of the raw pixels; otherwise Base64 of the frame as a JPEG of quality 100 - rate.
  // Empty when the frame cannot be compressed.
  std::string EncodeFrameBase64(const unsigned char* frame, int rate, int width, int height) const;
  // The same bytes without Base64, in out; false when the frame cannot be compressed.
  bool EncodeFrameJpeg(const unsigned char* frame, int rate, int width, int height, ByteBuffer* out) const;
  // Bytes of one frame of this instance's pixel format and the given size.
  size_t FrameBytes(int width, int height) const;

  // --- Cached trees and configuration ------------------------------------------------------------------

  // Drops the cached "Lanes" of the image-with-OSD reply so that the next request rebuilds it.
  void DropOsdLanes();
  // Drops the cached live message trees and the split texts; the next frame rebuilds them.
  void DropLiveTrees();
  // Takes ownership of a new configuration tree (the old one is deleted) and asks for an overlay redraw.
  void ReplaceConfiguration(IXML_Node* configuration);

  // --- Live viewers ---------------------------------------------------------------------------------

  // The viewer list belongs to the analysis thread; other threads (the "NbLive" status) read only this count.
  int CountLives() const { return liveCount.load(); }
  void LivesChanged() { liveCount.store(static_cast<int>(lives.size())); }

  // --- Fields (a record shared with the command handlers) ------------------------------------------

  std::string sourceName;
  OemSdkSendCallback send = nullptr;  // given at creation
  OemSdkDevice device;
  int width = 0;
  int height = 0;
  int pixelFormat = 0;  // 1 grey, 422 packed U Y0 V Y1
  int frameRateFactor = 0;
  std::list<OemSdkRequest> commands;  // accepted requests, oldest first
  XMLCommandHandlerFactoryImpl handlers;           // filled at creation
  std::list<ActiveLive> lives;  // change it only through LivesChanged()'s callers
  std::atomic<int> liveCount{0};
  uint64_t liveAsks = 0;        // "StartLive" requests run: the order of the viewers' last asks
  SystemDateTime lastFrameTime{1900, 0, 0, 0, 0, 0, 0};
  OemSdkLiveParts liveParts;
  ImageProc host;
  int reserved = 0;
  IXML_Node* configuration = nullptr;  // owned
  signed char state = kStateNotRunning;
  std::vector<unsigned char> grey;     // luminance plane for format 422
  bool userAlarm = false;
  bool overlayRedraw = true;
  std::list<OemAlarm> alarms;          // begun and not ended
  int lastNight = -1;
  int lastInitMode = 0;
  std::string presetName;
  int presetNumber = 0;
  // Set by OemSdk_CopySettings: the alarms went to a new instance, so Free ends none.
  bool alarmsHandedOver = false;

  IXML_Node* imageInfo = nullptr;                   // owned; "ImageInfo" of the current frame
  std::unique_ptr<OrbitaneOverlay> overlay;         // the stream overlay while draw_OSD is on

  // Cached trees (owned, built on first use).
  IXML_Node* osdMessage = nullptr;        // VNX > LiveOSD (two Text + analyzer items)
  IXML_Node* osdPartMessage = nullptr;    // VNX > LiveOSD (Part, NbParts, Data)
  IXML_Node* osdData = nullptr;           // Data (two Text + analyzer items)
  IXML_Node* imageMessage = nullptr;      // VNX > LiveImage > Image
  IXML_Node* imagePartMessage = nullptr;  // VNX > LiveImage (Part, NbParts, Data)
  IXML_Node* imageWithOsd = nullptr;      // VNX > ImageWithOSD > (LiveImage > Image, LiveOSD > Lanes)
};

// Gives the instance its device services (null context: nothing happens).
void OemSdk_SetDevice(OemSdkContext* context, const OemSdkDevice& device);
