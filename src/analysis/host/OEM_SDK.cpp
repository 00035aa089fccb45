// The analysis instance's entry points: creation, start, request acceptance, the per-frame step, hand-over
// and destruction.
#include "analysis/host/OEM_SDK.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/host/OemSdkHandlers.h"
#include "analysis/host/OemSdkIncidents.h"
#include "analysis/host/OemSdkLive.h"
#include "analysis/host/XMLCommandContext.h"
#include "camera/OrbitaneOverlay.h"
#include "core/FailsafeManager.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogClientScope.h"
#include "foundation/LogEvent.h"

namespace {

// Carries one analysis instance from creation to release, with all that it remembers kept in the
// OemSdkContext. Init builds the context, SetImageInfo starts the analyzer, and ProcessFrame then
// does the work frame by frame. Requests do not run when they are posted: PostCommand parses and
// queues them, and the next ProcessFrame carries them out before it analyses. At a change of
// instance, CopySettings has to come before Free of the old one, because Free ends the incidents
// it still finds in the list.
constexpr const char* kSourceFile = "OEM_SDK";
constexpr size_t kStampLength = 17;

// Decimal value of stamp[from, from + count); non-digits count as 0.
int StampField(const char* stamp, int from, int count) {
  int value = 0;
  for (int i = from; i < from + count; ++i) {
    const char c = stamp[i];
    // For "20240315..." with from 4 and count 2, the digits 0 and 3 give 0 and then 0 * 10 + 3 =
    // 3. Nothing checks for the end of the text; the caller must know its length.
    value = value * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
  }
  return value;
}

// Reads characters 0 to 16, so callers test the length first. "20240315143005250" gives 2024, 3,
// 15, 14, 30, 5 and 250; values out of range, such as month 13, pass through unchanged.
SystemDateTime StampTime(const char* stamp) {
  return SystemDateTime{StampField(stamp, 0, 4),  StampField(stamp, 4, 2),  StampField(stamp, 6, 2),
                        StampField(stamp, 8, 2),  StampField(stamp, 10, 2), StampField(stamp, 12, 2),
                        StampField(stamp, 14, 3)};
}

void SetTimeAttributes(IXML_Node* node, const SystemDateTime& t) {
  node->SetAttribute("year", t.year);
  node->SetAttribute("month", t.month);
  node->SetAttribute("day", t.day);
  node->SetAttribute("hour", t.hour);
  node->SetAttribute("minute", t.minute);
  node->SetAttribute("second", t.second);
  node->SetAttribute("mSec", t.millisecond);
}

// Runs each queued request once per frame, oldest first. A request that is not done keeps its
// place and gets a new handler object at the next frame, so a handler cannot carry progress over
// in its own members.
void RunQueuedRequests(OemSdkContext* context, const unsigned char* frame, const char* stamp,
                       const SystemDateTime& frameTime, std::vector<std::string>* requesters) {
  for (auto it = context->commands.begin(); it != context->commands.end();) {
    // What the handler logs is its asker's.
    const LogClientScope client(it->client);
    IXML_Node* request = it->tree.get();
    IXML_Node* child = request->GetChild(0);
    const char* name = child != nullptr ? child->GetNameRef() : "";
    std::unique_ptr<XMLCommandHandler> handler(context->handlers.Create(name));
    if (!handler) {
      // Only accepted names reach the queue, so this is a handler missing from the build: drop the request
      // instead of keeping it for ever.
      LogEvent(kSourceFile, 1, "system", -1, "Camera", LogTypeError, 0, "Command Request[%s] has no handler.", name);
      it = context->commands.erase(it);
      continue;
    }
    XMLCommandContext command;
    command.request = request;
    command.instance = context;
    command.frame = frame;
    command.rawFrame = frame;
    command.frameTime = frameTime;
    command.imageInfo = context->imageInfo;
    command.outputRequesters = requesters;
    command.send = context->send;
    command.stamp = stamp;
    handler->Execute(&command);
    const bool done = handler->IsRequestDone() != 0;
    // The handler goes before the erase below, which frees the request tree that command.request
    // pointed it to.
    handler.reset();
    it = done ? context->commands.erase(it) : std::next(it);
  }
}

// Sends State2 when the night value or the init mode differs from the pair that SendState2 stored
// last. While lastNight holds its initial -1, no night value equals it, so the message goes out.
void UpdateNightAndInit(OemSdkContext* context, int night) {
  const int init = context->host.GetInitMode();
  if (night == context->lastNight && init == context->lastInitMode) return;
  if (night != context->lastNight && context->lastNight == -1) {
    LogEvent(kSourceFile, 1, "system", -1, "Camera", LogTypeEvent, 725, "Lightmode = %s", night ? "Night" : "Day");
  }
  FailsafeManager::GetInstance()->SetImageProcessingInit(init != 0, -1, -1);
  context->SendState2(night, init);
}

void ExpireViewers(OemSdkContext* context, const SystemDateTime& frameTime) {
  size_t removed = 0;
  for (auto it = context->lives.begin(); it != context->lives.end();) {
    // A clock set back would keep a viewer until it caught up again: its 30 s count from the set-back.
    if (frameTime.DiffMilliseconds(it->lastRequest) < 0) it->lastRequest = frameTime;
    if (frameTime.DiffSeconds(it->lastRequest) > 30) {
      it = context->lives.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  if (removed > 0) {
    // LivesChanged copies the list's size into the counter that CountLives reads, so it must come
    // first. With 3 viewers of whom 2 expire, one message goes out, with the value 1.
    context->LivesChanged();
    context->SendLiveCount(context->CountLives());
  }
}

void DrawStreamOverlay(OemSdkContext* context, IXML_Node* liveOsd) {
  const OemSdkDevice& device = context->device;
  const bool draw = device.drawOsd != nullptr && device.drawOsd();
  if (draw) {
    if (!context->overlay) {
      context->overlay.reset(new OrbitaneOverlay());
      context->overlay->Init();
    }
    context->overlay->DrawConfiguration(liveOsd, context->width, context->height, context->configuration,
                                        context->overlayRedraw);
    // Cleared once a draw has received it. While drawing is off the flag is left alone, so a
    // configuration replaced in the meantime still gets its redraw later.
    context->overlayRedraw = false;
  } else if (context->overlay) {
    context->overlay->Close();
    context->overlay.reset();
  }
}

}  // namespace

// Each bad argument takes away its own power of two, so the sum names them all: width 0 and height
// 0 give -3, and with an empty name -19. With valid arguments and a null handle, the call returns
// 0 and creates nothing.
int OemSdk_Init(const char* sourceName, int width, int height, int pixelFormat, int frameRateFactor,
                OemSdkSendCallback send, OemSdkContext** handle) {
  if (handle != nullptr) *handle = nullptr;
  int error = 0;
  if (width < 1) error -= 1;
  if (height < 1) error -= 2;
  if (pixelFormat != 1 && pixelFormat != 422) error -= 4;
  if (sourceName == nullptr || sourceName[0] == '\0') return error - 16;
  if (error != 0) return error;
  if (handle == nullptr) return 0;

  auto* context = new OemSdkContext();
  OemSdk_RegisterCommandHandlers(&context->handlers);
  // The callback and the name must be in place before SendState below, whose message carries the
  // name as its source and leaves through the callback.
  context->send = send;
  context->imageInfo = CreateXMLNode("ImageInfo", nullptr);
  context->sourceName.assign(sourceName, strnlen(sourceName, OemSdkContext::kMaxSourceName));
  context->width = width;
  context->height = height;
  context->pixelFormat = pixelFormat;
  context->frameRateFactor = frameRateFactor;
  context->SendState(OemSdkContext::kStateStarting);
  context->host.Init(context->sourceName.c_str(), context->reserved, frameRateFactor, width, height);
  context->ReplaceConfiguration(context->host.LoadMask());
  // One luminance byte per pixel, 307200 for 640 x 480. ProcessFrame uses this size as its loop
  // bound; grey frames go to the analyzer directly and need no plane.
  if (pixelFormat == 422) context->grey.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  *handle = context;
  return 0;
}

int OemSdk_SetImageInfo(OemSdkContext* context, const char* stamp) {
  if (context == nullptr) return 0;
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> imageInfo(CreateXMLNode("ImageInfo", nullptr),
                                                                 DeleteXMLNode);
  const bool stampOk = stamp != nullptr && std::strlen(stamp) >= kStampLength;
  SetTimeAttributes(imageInfo.get(), stampOk ? StampTime(stamp) : SystemDateTime{1900, 0, 0, 0, 0, 0, 0});
  // Silent right after Init, which has already sent this state; it goes out when a running
  // instance is started again.
  context->SendState(OemSdkContext::kStateStarting);
  context->host.Start(imageInfo.get(), context->presetNumber);
  context->SendStateWithMeasures(OemSdkContext::kStateRunning);
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> message(context->NewMessage(), DeleteXMLNode);
  message->AddChild(context->host.LoadMask());
  context->Send(message.get());
  return 0;
}

// SetImageInfo hands the number to the analyzer, so a preset meant for that start has to be set
// before it. A null name becomes an empty one.
void OemSdk_SetPreset(OemSdkContext* context, const char* name, int number) {
  if (context == nullptr) return;
  context->presetName.assign(name != nullptr ? name : "",
                             name != nullptr ? strnlen(name, OemSdkContext::kMaxPresetName) : 0);
  context->presetNumber = number;
}

int OemSdk_PostCommand(OemSdkContext* context, const char* text) {
  if (text == nullptr) return kPostUnparsable;
  if (context == nullptr) return kPostUnsupported;
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> tree(CreateXMLNode(nullptr, nullptr), DeleteXMLNode);
  if (!tree) return kPostUnparsable;
  const size_t consumed = static_cast<size_t>(tree->StringToXml(text));
  // The text must be one element with at most white space after it; a second element makes it
  // unparsable. The cast is needed because isspace is undefined for negative char values other
  // than EOF.
  size_t end = consumed;
  while (text[end] != '\0' && std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  const char* rootName = tree->GetNameRef();
  if (consumed == 0 || text[end] != '\0' || rootName == nullptr || rootName[0] == '\0') return kPostUnparsable;
  if (std::strcmp(rootName, "VNX") != 0) return kPostUnsupported;
  const char* dest = tree->GetAttributeStringRef("dest");
  if (dest != nullptr && dest[0] != '\0' && context->sourceName != dest) return kPostOtherDest;
  IXML_Node* child = tree->GetChild(0);
  const char* name = child != nullptr ? child->GetNameRef() : nullptr;
  if (name == nullptr || name[0] == '\0') return kPostUnsupported;
  // The device's own commands come too; the device logs the names that nobody carries out.
  if (!OemSdk_IsCommandAccepted(name)) return kPostUnsupported;
  context->commands.push_back(OemSdkRequest{std::unique_ptr<IXML_Node>(tree.release()), LogClientScope::Current()});
  return kPostQueued;
}

int OemSdk_ProcessFrame(OemSdkContext* context, const unsigned char* frame, const char* stamp, float /*reserved1*/,
                        float /*reserved2*/, float gain, float gainShort, float exposure, float exposureShort,
                        int /*reserved3*/, unsigned char noLive, unsigned char night, unsigned char nightMode) {
  int error = 0;
  if (frame == nullptr) error += 1;
  if (stamp == nullptr || std::strlen(stamp) != kStampLength) error += 2;
  if (context == nullptr) return error + 4;
  if (error != 0) return error;

  const SystemDateTime frameTime = StampTime(stamp);
  IXML_Node* imageInfo = context->imageInfo;
  // The node is kept across frames and the handlers receive it too, so it has to describe this
  // frame before the queue runs.
  imageInfo->SetAttribute("nbColonnes", context->width);
  imageInfo->SetAttribute("nbLignes", context->height);
  imageInfo->SetAttribute("nbColors", 1);
  imageInfo->SetAttribute("reduction", 2);
  SetTimeAttributes(imageInfo, frameTime);
  imageInfo->SetAttribute("isNight", static_cast<int>(night));
  imageInfo->SetAttribute("NightMode", static_cast<int>(nightMode));

  std::vector<std::string> requesters;
  RunQueuedRequests(context, frame, stamp, frameTime, &requesters);

  const unsigned char* pixels = frame;
  if (context->pixelFormat == 422) {
    // Local pointers and bound: no byte store can alias them, so the loop vectorises.
    unsigned char* out = context->grey.data();
    const unsigned char* in = frame + 1;
    const size_t n = context->grey.size();
    // In the order U Y0 V Y1 the luminance sits at the odd bytes: i = 0 reads frame[1], i = 1
    // reads frame[3]. The frame must therefore hold 2 * width * height bytes.
    for (size_t i = 0; i < n; ++i) out[i] = in[2 * i];
    pixels = out;
  }
  context->host.Analyze(pixels, imageInfo);

  UpdateNightAndInit(context, night);
  ExpireViewers(context, frameTime);

  OemSdkLiveFrame live{frame, stamp, gain, gainShort, exposure, exposureShort, night};
  const bool send = OemSdkLive::Decide(context, noLive != 0);
  // Updated even when nothing is sent, because the stream overlay draws from the same tree.
  IXML_Node* liveOsd = OemSdkLive::UpdateOsd(context, stamp);
  DrawStreamOverlay(context, liveOsd);
  if (send) OemSdkLive::SendMessages(context, live);

  // Stored this late, so the steps above still find the previous frame's time in lastFrameTime.
  context->lastFrameTime = frameTime;
  OemSdkIncidents::Reconcile(context, frame, stamp);
  return 0;
}

void OemSdk_CopySettings(OemSdkContext* from, OemSdkContext* to) {
  // A copy onto itself must stop here: splicing a whole list into itself is undefined.
  if (from == nullptr || to == nullptr || from == to) return;
  to->userAlarm = from->userAlarm;
  to->device = from->device;
  // Moves the list nodes without copying: the open incidents keep their stamps, and the old list
  // is empty afterwards.
  to->alarms.splice(to->alarms.end(), from->alarms);
  from->alarmsHandedOver = true;
}

int OemSdk_Free(OemSdkContext* context) {
  if (context == nullptr) return 1;
  // Incidents still open would otherwise never get an end: close them, and the platform state with them.
  if (!context->alarms.empty()) {
    OemSdkIncidents::EndAll(context);
    if (!context->alarmsHandedOver) OemSdkIncidents::PublishAlarmPlatformEvent(context, context->alarms);
  }
  context->SendState(OemSdkContext::kStateNotRunning);
  context->host.DestroyAnalyzer();
  delete context;
  return 0;
}

int OemSdk_CountLives(OemSdkContext* context) { return context != nullptr ? context->CountLives() : 0; }

IXML_Node* OemSdk_GetConfigXml(OemSdkContext* context) {
  if (context == nullptr) return nullptr;
  IXML_Node* tree = context->host.BuildConfigXml();
  if (tree != nullptr) context->host.BuildCapabilities(tree);
  return tree;
}
