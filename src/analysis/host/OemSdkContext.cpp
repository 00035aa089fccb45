// OemSdkContext: the instance record, its state and incident messages and the frame encoders.
#include "analysis/host/OemSdkContext.h"

#include <cstdint>
#include <memory>

#include "camera/OrbitaneOverlay.h"
#include "foundation/Base64.h"
#include "foundation/ByteBuffer.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "imaging/JpegFrameCompressor.h"

namespace {

// Turns the instance's state, viewer count and incidents into XML messages, encodes frames, and
// frees the trees the instance owns. The senders follow one path: NewMessage makes the root, a
// child is added, and Send serialises the whole for the callback. The raw tree members are either
// null or owned, and DeleteTree nulls them as it frees. The names below are indexed by the kState
// constants 0 to 2, so both must keep the same order.
const char* const kStateNames[] = {"Not running", "Starting", "Running"};

// Takes the pointer by reference to null the member itself, so a tree dropped earlier is not
// deleted again by the destructor. It is also called for trees that were never built.
void DeleteTree(IXML_Node*& tree) {
  DeleteXMLNode(tree);
  tree = nullptr;
}

}  // namespace

void OemSdk_SetDevice(OemSdkContext* context, const OemSdkDevice& device) {
  if (context != nullptr) context->device = device;
}

// Defined here because the header only declares OrbitaneOverlay, and the unique_ptr member needs
// the full type.
OemSdkContext::OemSdkContext() = default;

OemSdkContext::~OemSdkContext() {
  if (overlay) overlay->Close();
  DeleteTree(imageInfo);
  DeleteTree(configuration);
  DropLiveTrees();
  DeleteTree(imageWithOsd);
}

IXML_Node* OemSdkContext::NewMessage() const {
  IXML_Node* message = CreateXMLNode("VNX", nullptr);
  message->SetAttribute("source", sourceName.c_str());
  return message;
}

void OemSdkContext::Send(IXML_Node* message) const {
  // Without a callback the message is dropped, yet SendState and SendState2 have already stored
  // the new values by then.
  if (send == nullptr || message == nullptr) return;
  char* text = message->XmlToString();
  if (text != nullptr) send(text);
  DeleteXMLBuffer(text);
}

void OemSdkContext::SendState(int newState) {
  if (newState == state || newState < 0 || newState > kStateRunning) return;
  state = static_cast<signed char>(newState);
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> message(NewMessage(), DeleteXMLNode);
  IXML_Node* child = CreateXMLNode("State", nullptr);
  child->SetAttribute("value", kStateNames[newState]);
  message->AddChild(child);
  Send(message.get());
}

void OemSdkContext::SendStateWithMeasures(int newState) {
  // Shares the stored state with SendState, so once either has sent Running, the other stays
  // silent for it.
  if (newState == state || newState < 0 || newState > kStateRunning) return;
  state = static_cast<signed char>(newState);
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> message(NewMessage(), DeleteXMLNode);
  IXML_Node* child = CreateXMLNode("State", nullptr);
  child->SetAttribute("value", kStateNames[newState]);
  child->SetAttribute("enableIndividualMeasure", 0);
  message->AddChild(child);
  Send(message.get());
}

// Does not compare with the stored values; the caller decides whether a message is due. The raw
// values are stored but 0 or 1 is sent: night 2 is kept as 2 and goes out as 1.
void OemSdkContext::SendState2(int night, int initMode) {
  lastNight = night;
  lastInitMode = initMode;
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> message(NewMessage(), DeleteXMLNode);
  IXML_Node* child = CreateXMLNode("State2", nullptr);
  child->SetAttribute("isNight", night != 0 ? 1 : 0);
  child->SetAttribute("isIPInitMode", initMode != 0 ? 1 : 0);
  message->AddChild(child);
  Send(message.get());
}

void OemSdkContext::SendLiveCount(int count) const {
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> message(NewMessage(), DeleteXMLNode);
  IXML_Node* child = CreateXMLNode("NbLive", nullptr);
  child->SetAttribute("value", count);
  message->AddChild(child);
  Send(message.get());
}

void OemSdkContext::SendIncidentBegin(const OemAlarm& alarm, const unsigned char* frame) const {
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> message(NewMessage(), DeleteXMLNode);
  IXML_Node* incident = CreateXMLNode("Incident", nullptr);
  incident->SetAttribute("type", alarm.type.c_str());
  incident->SetAttribute("timestampEvt", alarm.timestampEvt.c_str());
  incident->SetAttribute("timestampStart", alarm.timestampStart.c_str());
  incident->SetAttribute("x", alarm.x);
  incident->SetAttribute("y", alarm.y);
  incident->SetAttribute("pos", alarm.pos.c_str());
  incident->SetAttribute("LaneId", alarm.laneId);
  incident->SetAttribute("Event", "begin");
  incident->SetAttribute("PtzPreset", alarm.ptzPreset.c_str());
  // A frame that cannot be encoded leaves this attribute empty, and the message still goes out.
  // The frame must have the instance's own size and format.
  incident->SetAttribute("Base64JPEGImage", EncodeFrameBase64(frame, 70, width, height).c_str());
  message->AddChild(incident);
  Send(message.get());
}

void OemSdkContext::SendIncidentEnd(const OemAlarm& alarm) const {
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> message(NewMessage(), DeleteXMLNode);
  IXML_Node* incident = CreateXMLNode("Incident", nullptr);
  incident->SetAttribute("type", alarm.type.c_str());
  incident->SetAttribute("timestampEvt", alarm.timestampEvt.c_str());
  incident->SetAttribute("timestampStart", alarm.timestampStart.c_str());
  incident->SetAttribute("timestampEnd", alarm.timestampEnd.c_str());
  incident->SetAttribute("x", alarm.x);
  incident->SetAttribute("y", alarm.y);
  incident->SetAttribute("pos", alarm.pos.c_str());
  incident->SetAttribute("LaneId", alarm.laneId);
  incident->SetAttribute("Event", "end");
  if (alarm.hasSequenceStamp) incident->SetAttribute("timestampSequence", alarm.timestampSequence.c_str());
  incident->SetAttribute("PtzPreset", alarm.ptzPreset.c_str());
  message->AddChild(incident);
  Send(message.get());
}

size_t OemSdkContext::FrameBytes(int frameWidth, int frameHeight) const {
  if (frameWidth <= 0 || frameHeight <= 0) return 0;
  const size_t pixels = static_cast<size_t>(frameWidth) * static_cast<size_t>(frameHeight);
  // For 640 x 480, format 422 gives 614400 bytes and grey 307200.
  return pixelFormat == 422 ? 2 * pixels : pixels;
}

bool OemSdkContext::EncodeFrameJpeg(const unsigned char* frame, int rate, int frameWidth, int frameHeight,
                                    ByteBuffer* out) const {
  if (frame == nullptr || out == nullptr) return false;
  if (rate == -1) {
    const size_t n = FrameBytes(frameWidth, frameHeight);
    // The buffer is given int sizes, so larger frames are refused before the cast: 40000 x 30000
    // in format 422 would be 2400000000 bytes, above 2147483647.
    if (n == 0 || n > static_cast<size_t>(INT32_MAX)) return false;
    const int bytes = static_cast<int>(n);
    // A buffer that is already large enough is reused without a new allocation.
    if (out->GetCapacity() < bytes && !out->Allocate(bytes)) return false;
    return out->WriteAt(frame, bytes, 0) == bytes;
  }
  return JpegCompressToByteBuffer(frame, frameWidth, frameHeight, pixelFormat, rate, out) != nullptr;
}

std::string OemSdkContext::EncodeFrameBase64(const unsigned char* frame, int rate, int frameWidth,
                                             int frameHeight) const {
  if (frame == nullptr) return std::string();
  const unsigned char* bytes = frame;
  size_t n = 0;
  // Declared at this level because bytes may point into it until Encode has read it.
  std::unique_ptr<unsigned char[]> jpeg;
  if (rate == -1) {
    n = FrameBytes(frameWidth, frameHeight);
  } else {
    int length = 0;
    jpeg.reset(JpegCompressToBuffer(frame, frameWidth, frameHeight, pixelFormat, rate, &length));
    if (!jpeg || length <= 0) return std::string();
    bytes = jpeg.get();
    n = static_cast<size_t>(length);
  }
  // Catches raw frames with a width or height below 1.
  if (n == 0) return std::string();
  std::unique_ptr<char[]> text(Base64::Encode(bytes, n, nullptr));
  return text ? std::string(text.get()) : std::string();
}

// Removes the lanes and keeps the rest of the cached reply. If a level of the path is absent,
// there is nothing to drop.
void OemSdkContext::DropOsdLanes() {
  if (imageWithOsd == nullptr) return;
  IXML_Node* reply = imageWithOsd->GetChildByName("ImageWithOSD");
  IXML_Node* osd = reply != nullptr ? reply->GetChildByName("LiveOSD") : nullptr;
  if (osd != nullptr) osd->DeleteChild("Lanes");
}

void OemSdkContext::DropLiveTrees() {
  DeleteTree(osdMessage);
  DeleteTree(osdPartMessage);
  DeleteTree(osdData);
  DeleteTree(imageMessage);
  DeleteTree(imagePartMessage);
  liveParts.osdBase64.clear();
  liveParts.imageBase64.clear();
  // Start a fresh cycle on the next frame so that no part of a dropped text goes out.
  if (liveParts.parts != -1) {
    // With 4 parts both indexes become 4, whichever part was due next. In whole-message mode they
    // are not touched.
    liveParts.osdIndex = liveParts.parts;
    liveParts.imageIndex = liveParts.parts;
  }
}

void OemSdkContext::ReplaceConfiguration(IXML_Node* tree) {
  // Without this test, passing the current tree again would delete the very tree that is to be
  // kept. A null tree is accepted and leaves the instance without a configuration.
  if (tree == configuration) return;
  DeleteXMLNode(configuration);
  configuration = tree;
  overlayRedraw = true;
}
