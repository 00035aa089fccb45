// OemSdkLive: pacing, overlay texts and live messages of the viewers.
#include "analysis/host/OemSdkLive.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/host/OemSdkContext.h"
#include "core/FailsafeManager.h"
#include "foundation/Base64.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"

namespace {

// Separate bits of the failsafe mask, so both conditions can hold at once.
constexpr int kFailsafeVibration = 0x010;
constexpr int kFailsafeMotion = 0x020;
constexpr const char* kVibrationText = "V I B R A T I O N";
constexpr const char* kMotionText = " M O T I O N ";

// Both texts start at the same place; UpdateOsd moves one down when both are shown. The caller
// owns the node until it is added to a parent.
IXML_Node* NewText(const char* text) {
  IXML_Node* node = CreateXMLNode("Text", nullptr);
  node->SetAttribute("color", "BLACK");
  node->SetAttribute("backcolor", "RED");
  node->SetAttribute("x", 30);
  node->SetAttribute("y", 30);
  node->SetAttribute("text", text);
  return node;
}

// Copies the failsafe texts' attributes of the live OSD into the first two "Text" children of target.
void CopyTexts(IXML_Node* from, IXML_Node* to) {
  // Child 0 is the vibration text and child 1 the motion text in both trees. Only row and text
  // change after NewText, so the colours and x need no copying.
  for (int i = 0; i < 2; ++i) {
    IXML_Node* source = from->GetChild(i);
    IXML_Node* target = to->GetChild(i);
    if (source == nullptr || target == nullptr) return;
    target->SetAttribute("y", source->GetAttributeInt("y"));
    target->SetAttribute("text", source->GetAttributeStringRef("text"));
  }
}

// Part k of n of text: characters [k*L/n, (k+1)*L/n).
std::string PartOf(const std::string& text, int k, int n) {
  // The end of part k is computed exactly like the start of part k + 1, so the parts join without
  // gap or overlap. Ten characters in three parts give [0,3), [3,6) and [6,10). A text shorter
  // than n yields some empty parts.
  const uint64_t length = text.size();
  const uint64_t from = length * static_cast<uint64_t>(k) / static_cast<uint64_t>(n);
  const uint64_t to = length * static_cast<uint64_t>(k + 1) / static_cast<uint64_t>(n);
  return text.substr(from, to - from);
}

std::string Base64Of(const char* text) {
  if (text == nullptr) return std::string();
  // The encoder's result is held as an array so that it is released with delete[]; a null result
  // becomes an empty string.
  std::unique_ptr<char[]> encoded(Base64::Encode(text, std::char_traits<char>::length(text), nullptr));
  return encoded ? std::string(encoded.get()) : std::string();
}

void SendRef(const OemSdkContext& context, IXML_Node* message) {
  OemSdkSendCallback send = context.send;
  const char* text = message->XmlToStringRef();
  if (send != nullptr && text != nullptr) send(text);
}

// Half-size frame: every second row; every second pixel (grey), or U0 Y0 V1 Y2 of each eight bytes (4:2:2).
std::vector<unsigned char> HalfSize(const OemSdkContext& context, const unsigned char* frame) {
  const int width = context.width;
  const int rows = context.height / 2;
  std::vector<unsigned char> half;
  if (context.pixelFormat == 422) {
    // A group is four pixels in eight bytes and shrinks to two pixels in four bytes. A width of
    // 322 gives 80 groups, so 160 pixels per output row.
    const int groups = width / 4;
    half.resize(static_cast<size_t>(rows) * static_cast<size_t>(groups) * 4);
    unsigned char* out = half.data();
    for (int r = 0; r < rows; ++r) {
      const unsigned char* in = frame + static_cast<size_t>(2 * r) * static_cast<size_t>(width) * 2;
      for (int g = 0; g < groups; ++g, in += 8) {
        *out++ = in[0];
        *out++ = in[1];
        *out++ = in[6];
        *out++ = in[5];
      }
    }
  } else {
    // An odd last column is dropped, as is an odd last row: 7 by 5 pixels become 3 by 2.
    const int columns = width / 2;
    half.resize(static_cast<size_t>(rows) * static_cast<size_t>(columns));
    unsigned char* out = half.data();
    for (int r = 0; r < rows; ++r) {
      const unsigned char* in = frame + static_cast<size_t>(2 * r) * static_cast<size_t>(width);
      for (int c = 0; c < columns; ++c) *out++ = in[2 * c];
    }
  }
  return half;
}

// Fills the cached "Image" element with this frame.
IXML_Node* BuildImage(OemSdkContext* context, const OemSdkLiveFrame& frame) {
  // The tree is built once per instance and its attributes are overwritten for each image. The
  // GetChild(0)->GetChild(0) below relies on exactly this nesting.
  if (context->imageMessage == nullptr) {
    context->imageMessage = context->NewMessage();
    IXML_Node* live = CreateXMLNode("LiveImage", nullptr);
    live->AddChild(CreateXMLNode("Image", nullptr));
    context->imageMessage->AddChild(live);
  }
  IXML_Node* image = context->imageMessage->GetChild(0)->GetChild(0);
  static constexpr int kRates[] = {30, 50, 75};
  // The clamp keeps the index inside the table: compression -1 gives 30, 1 gives 50 and 9 gives
  // 75.
  const int rate = kRates[std::min(std::max(context->liveParts.compression, 0), 2)];
  std::string bits;
  int width = context->width;
  int height = context->height;
  if (context->liveParts.reduced == 1) {
    // A 4:2:2 row keeps whole U Y V Y groups, so its half width is even (a width of 4n + 2 loses a column).
    width = context->pixelFormat == 422 ? (width / 4) * 2 : width / 2;
    // Must match the row count used in HalfSize, or the encoder would read past the reduced
    // buffer.
    height /= 2;
    std::vector<unsigned char> half = HalfSize(*context, frame.frame);
    bits = context->EncodeFrameBase64(half.data(), rate, width, height);
  } else {
    bits = context->EncodeFrameBase64(frame.frame, rate, width, height);
  }
  image->SetAttribute("Width", width);
  image->SetAttribute("Height", height);
  image->SetAttribute("Reduction", context->liveParts.reduced == 1 ? 4 : 2);
  image->SetAttribute("NbComp", context->pixelFormat);
  image->SetAttribute("Type", "JPEG");
  image->SetAttribute("timestamp", frame.stamp);
  image->SetAttribute("Gain", static_cast<int>(frame.gain));
  image->SetAttribute("Exposure", static_cast<int>(frame.exposure));
  // One value other than -1 is enough for both to be written. The casts drop the fraction, so 2.9
  // becomes 2.
  if (frame.gainShort != -1.0f || frame.exposureShort != -1.0f) {
    image->SetAttribute("GainShort", static_cast<int>(frame.gainShort));
    image->SetAttribute("ExposureShort", static_cast<int>(frame.exposureShort));
  }
  image->SetAttribute("Night", frame.night);
  image->SetAttribute("Bits", bits.c_str());
  return image;
}

// The cache is passed by address so that the first call stores the new message in the instance.
// Later calls return the same node, whose Part, NbParts and Data the caller overwrites.
IXML_Node* PartMessage(OemSdkContext* context, IXML_Node** cache, const char* childName) {
  if (*cache == nullptr) {
    *cache = context->NewMessage();
    (*cache)->AddChild(CreateXMLNode(childName, nullptr));
  }
  return *cache;
}

}  // namespace

// Checks the client's own limit first, then the total, and only then looks for a viewer to remove.
// It does not add the new viewer; that is left to the caller.
bool OemSdkLive::MakeRoom(OemSdkContext* context, const std::string& client, std::string* refusal) {
  std::map<std::string, size_t> held;
  for (const ActiveLive& live : context->lives) ++held[live.client];
  // Indexing inserts a zero for a client without viewers, so it takes part in the comparison below
  // like the others.
  const size_t own = held[client];
  // The program's own requests (no client) are bounded by the program.
  if (!client.empty() && own >= kMaxViewersPerClient) {
    *refusal = "its client has " + std::to_string(own) + " live streams, the most one client may have";
    return false;
  }
  if (context->lives.size() < kMaxViewers) return true;
  auto most = std::max_element(held.begin(), held.end(),
                               [](const std::pair<const std::string, size_t>& a,
                                  const std::pair<const std::string, size_t>& b) { return a.second < b.second; });
  // A difference of two makes the exchange worthwhile: 3 against 1 becomes 2 against 2. With 3
  // against 2 the roles would merely swap, and two clients could keep evicting each other. A
  // client that itself holds the most is refused here too, so it never loses a viewer to its own
  // request.
  if (most->second < own + 2) {
    *refusal = "the device keeps " + std::to_string(kMaxViewers) + " live streams at most";
    return false;
  }
  // The client holding the most gives up the viewer it asked for least recently: by the order of the asks, since
  // the requests of one frame share its time.
  auto oldest = context->lives.end();
  for (auto it = context->lives.begin(); it != context->lives.end(); ++it) {
    if (it->client != most->first) continue;
    if (oldest == context->lives.end() || it->lastAsk < oldest->lastAsk) oldest = it;
  }
  // Logged before the erase, which destroys the name; the format prints at most 64 characters of
  // it.
  LogEvent("OEM_SDK", 1, "system", -1, "OEM", LogTypeEvent, 0,
           "Live stream of [%.64s] ended to make room for another client's", oldest->name.c_str());
  context->lives.erase(oldest);
  context->LivesChanged();
  return true;
}

bool OemSdkLive::Decide(OemSdkContext* context, bool noLive) {
  // Returns before the counter moves, so frames without live output do not advance the pacing.
  if (noLive || context->lives.empty()) return false;
  int period = -2;
  int reduced = 0;
  int compression = 0;
  bool serial = false;
  bool first = true;
  for (const ActiveLive& live : context->lives) {
    // One pace serves all viewers, and the largest period wins: -2, -1 and 4 together give 4.
    // Reduction and compression also take their largest value, and one serial viewer makes the
    // whole stream serial.
    period = first ? live.period : std::max(period, live.period);
    reduced = std::max(reduced, live.reduced);
    compression = std::max(compression, live.compression);
    serial = serial || live.serial != 0;
    first = false;
  }
  OemSdkLiveParts& parts = context->liveParts;
  parts.reduced = reduced;
  parts.compression = compression;
  const uint32_t counter = parts.frameCounter;
  // Frames per cycle, at least 1 to keep the modulo and the split valid: period 2 with factor 5
  // gives 10, and period 0 gives 1.
  const int cycle = std::max(1, period * context->frameRateFactor);
  bool go = false;
  if (period == -2) {
    // A parts value of -1 tells SendMessages to send whole messages; here that happens on every
    // frame.
    parts.parts = -1;
    go = true;
  } else if (period == -1) {
    parts.parts = -1;
    if (!serial) {
      go = counter % 2 == 0;
    } else {
      const OemSdkDevice& device = context->device;
      const int speed = device.serialLinkSpeed != nullptr ? device.serialLinkSpeed() : 0;
      // Speeds 1 to 3 send one frame in five and 4 to 7 one in two. Other values, including the 0
      // used when there is no speed function, send nothing.
      if (speed >= 1 && speed <= 3) {
        go = counter % 5 == 0;
        if (speed == 2) {
          LogEvent("OEM_SDK", 5, "system", -1, "OEM", LogTypeEvent, 0, "count %% 5= %u go=%d", counter % 5, go ? 1 : 0);
        }
      } else if (speed >= 4 && speed <= 7) {
        go = counter % 2 == 0;
      }
    }
  } else if (!serial) {
    go = true;
    // A new cycle length is taken up only when both the overlay and the image have sent their last
    // part, so a split under way keeps its part count. Setting the indices to the cycle length
    // marks both as used up, which makes SendMessages encode fresh data.
    if (parts.parts == -1 || (parts.osdIndex >= parts.parts && parts.imageIndex >= parts.parts)) {
      parts.parts = cycle;
      parts.osdIndex = cycle;
      parts.imageIndex = cycle;
    }
  } else {
    parts.parts = -1;
    // Serial viewers get whole messages, one frame per cycle: with a cycle of 10, at counters 0,
    // 10, 20.
    go = counter % static_cast<uint32_t>(cycle) == 0;
  }
  // Advances even when this frame sends nothing; otherwise the modulo tests above would stay stuck
  // on the same value.
  ++parts.frameCounter;
  return go;
}

IXML_Node* OemSdkLive::UpdateOsd(OemSdkContext* context, const char* stamp) {
  if (context->osdMessage == nullptr) {
    context->osdMessage = context->NewMessage();
    IXML_Node* osd = CreateXMLNode("LiveOSD", nullptr);
    osd->AddChild(NewText(kVibrationText));
    osd->AddChild(NewText(kMotionText));
    context->osdMessage->AddChild(osd);
  }
  IXML_Node* osd = context->osdMessage->GetChild(0);
  IXML_Node* vibration = osd->GetChild(0);
  IXML_Node* motion = osd->GetChild(1);
  const int mask = FailsafeManager::GetInstance()->GetFailsafeMask();
  // Motion takes row 30 whenever it is shown, and vibration then moves to 60 so that the two do
  // not overlap.
  int vibrationRow = 30;
  if (mask & kFailsafeMotion) {
    motion->SetAttribute("y", 30);
    motion->SetAttribute("text", kMotionText);
    vibrationRow = 60;
  } else {
    // The text is emptied rather than the node removed, because children 0 and 1 are addressed by
    // position.
    motion->SetAttribute("text", "");
  }
  if (mask & kFailsafeVibration) {
    vibration->SetAttribute("y", vibrationRow);
    vibration->SetAttribute("text", kVibrationText);
  } else {
    vibration->SetAttribute("text", "");
  }
  context->host.BuildOsd(osd);
  osd->SetAttribute("timestamp", stamp);
  return osd;
}

// Needs Decide to have set the split state and UpdateOsd to have built the cached overlay for this
// instance, since both are used here without a check.
void OemSdkLive::SendMessages(OemSdkContext* context, const OemSdkLiveFrame& frame) {
  std::string dest;
  for (const ActiveLive& live : context->lives) {
    // The address comparison puts a comma before every name but the first, even if the first is
    // empty: "" and "b" give ",b".
    if (!dest.empty() || &live != &context->lives.front()) dest += ",";
    dest += live.name;
  }
  OemSdkLiveParts& parts = context->liveParts;
  const int n = parts.parts;

  // Overlay texts.
  if (n == -1) {
    context->osdMessage->SetAttribute("dest", dest.c_str());
    SendRef(*context, context->osdMessage);
  } else {
    // The last overlay is used up, so a new one is frozen as Base64. Its parts then all come from
    // one state, although UpdateOsd may change the live element between them.
    if (parts.osdIndex >= n) {
      if (context->osdData == nullptr) {
        context->osdData = CreateXMLNode("Data", nullptr);
        context->osdData->AddChild(NewText(kVibrationText));
        context->osdData->AddChild(NewText(kMotionText));
      }
      CopyTexts(context->osdMessage->GetChild(0), context->osdData);
      context->host.BuildOsd(context->osdData);
      parts.osdBase64 = Base64Of(context->osdData->XmlToStringRef());
      parts.osdIndex = 0;
      // Kept with the data so that each part carries the stamp of the frame the overlay was taken
      // from, not of the frame that sends it.
      parts.osdStamp = frame.stamp;
    }
    IXML_Node* message = PartMessage(context, &context->osdPartMessage, "LiveOSD");
    IXML_Node* osd = message->GetChild(0);
    message->SetAttribute("dest", dest.c_str());
    osd->SetAttribute("timestamp", parts.osdStamp.c_str());
    osd->SetAttribute("Part", parts.osdIndex);
    osd->SetAttribute("NbParts", n);
    osd->SetAttribute("Data", PartOf(parts.osdBase64, parts.osdIndex, n).c_str());
    SendRef(*context, message);
    ++parts.osdIndex;
  }

  // Image.
  if (n == -1) {
    BuildImage(context, frame);
    context->imageMessage->SetAttribute("dest", dest.c_str());
    SendRef(*context, context->imageMessage);
    return;
  }
  // A JPEG is encoded once per split: with n = 10, one frame encodes and sends part 0, and the
  // next nine sends only cut parts 1 to 9 from the stored text.
  if (parts.imageIndex >= n) {
    IXML_Node* image = BuildImage(context, frame);
    // The whole "Image" element is encoded, attributes included, so the joined parts give back
    // size and stamp along with the picture.
    parts.imageBase64 = Base64Of(image->XmlToStringRef());
    parts.imageIndex = 0;
  }
  IXML_Node* message = PartMessage(context, &context->imagePartMessage, "LiveImage");
  IXML_Node* live = message->GetChild(0);
  message->SetAttribute("dest", dest.c_str());
  live->SetAttribute("Part", parts.imageIndex);
  live->SetAttribute("NbParts", n);
  live->SetAttribute("Data", PartOf(parts.imageBase64, parts.imageIndex, n).c_str());
  SendRef(*context, message);
  // After the last part the index equals n, the state Decide waits for before it starts another
  // cycle.
  ++parts.imageIndex;
}
