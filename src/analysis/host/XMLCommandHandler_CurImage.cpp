// XMLCommandHandler_CurImage: the current image reply and the image attributes shared by the image replies.
#include "analysis/host/XMLCommandHandler_CurImage.h"

#include <cstring>
#include <memory>

#include "analysis/host/OemSdkContext.h"
#include "analysis/host/XMLCommandContext.h"
#include "camera/PTZPresetManager.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

// VNX > CurImage > Image, built for one reply; null when it cannot be built.
std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> NewReply() {
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> tree(CreateXMLNode("VNX", nullptr), DeleteXMLNode);
  if (!tree) return tree;
  IXML_Node* curImage = CreateXMLNode("CurImage", nullptr);
  // A node that could not be attached is not owned by the tree and is deleted separately.
  if (curImage == nullptr || !tree->AddChild(curImage)) {
    DeleteXMLNode(curImage);
    tree.reset();
  } else if (!curImage->AddChild(CreateXMLNode("Image", nullptr))) {
    tree.reset();
  }
  return tree;
}

// The reverse of RateOfQuality for JPEG rates: 30 gives "HIGH" and 90 gives "LOW", since a higher
// rate means stronger compression. FillImage handles the raw rate before calling this.
const char* QualityWord(int rate) {
  switch (rate) {
    case XMLCommandHandler_CurImage::kRateHigh:
      return "HIGH";
    case XMLCommandHandler_CurImage::kRateLow:
      return "LOW";
    default:
      return "MEDIUM";
  }
}

}  // namespace

XMLCommandHandler* CreateXMLCommandHandler_CurImage() { return new XMLCommandHandler_CurImage(); }

// The comparison is case sensitive, so "high" falls through to the medium rate, 70, just as a
// missing attribute does.
int XMLCommandHandler_CurImage::RateOfQuality(const char* quality) {
  if (quality == nullptr) return kRateMedium;
  if (std::strcmp(quality, "HIGH") == 0) return kRateHigh;
  if (std::strcmp(quality, "LOW") == 0) return kRateLow;
  if (std::strcmp(quality, "UNCOMPRESSED") == 0) return kRateRaw;
  return kRateMedium;
}

std::string XMLCommandHandler_CurImage::EncodeFrame(const OemSdkContext& instance, const unsigned char* frame,
                                                    int rate) {
  return instance.EncodeFrameBase64(frame, rate, instance.width, instance.height);
}

void XMLCommandHandler_CurImage::FillImage(IXML_Node* image, const OemSdkContext& instance, int rate,
                                           const char* stamp, const std::string& bits) {
  // Type and quality both follow from the rate: -1 is labelled "RAW" and "UNCOMPRESSED", 30 is
  // labelled "JPEG" and "HIGH". The caller must pass the rate that matches the bits, as they are
  // not inspected.
  image->SetAttribute("Type", rate == kRateRaw ? "RAW" : "JPEG");
  image->SetAttribute("Quality", rate == kRateRaw ? "UNCOMPRESSED" : QualityWord(rate));
  image->SetAttribute("Width", instance.width);
  image->SetAttribute("Height", instance.height);
  image->SetAttribute("Reduction", 2);
  image->SetAttribute("timestamp", stamp);
  image->SetAttribute("Bits", bits.c_str());
}

void XMLCommandHandler_CurImage::Address(IXML_Node* reply, const OemSdkContext& instance, IXML_Node* request) {
  reply->SetAttribute("source", instance.sourceName.c_str());
  const char* requester = request != nullptr ? request->GetAttributeStringRef("source") : nullptr;
  // An empty "source" counts as missing, and "dest" is then removed rather than left with an older
  // value.
  if (requester != nullptr && requester[0] != '\0') {
    reply->SetAttribute("dest", requester);
  } else {
    reply->DeleteAttribute("dest");
  }
}

// Takes the image options from the first child of the request but the requester from its root.
// Without that child, or if the tree cannot be built, no reply is sent.
int XMLCommandHandler_CurImage::Execute(XMLCommandContext* context) {
  if (context == nullptr || context->instance == nullptr || context->request == nullptr) return 0;
  const OemSdkContext& instance = *context->instance;
  IXML_Node* request = context->request->GetChild(0);
  if (request == nullptr) return 0;
  // Each request builds its own tree, which is freed on return after it has been sent.
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> tree = NewReply();
  if (!tree) return 0;
  IXML_Node* reply = tree.get();

  int rate = RateOfQuality(request->GetAttributeStringRef("Quality"));
  std::string bits;
  bool snapshot = false;
  const char* presetName = request->GetAttributeStringRef("presetname");
  PTZPresetManager* presets = instance.device.presets;
  if (presetName != nullptr && presets != nullptr) {
    // The array belongs to this block and is freed after its text has been copied into bits.
    std::unique_ptr<char[]> stored(presets->GetPresetSnapshotBase64(presetName));
    if (stored) {
      bits = stored.get();
      // The stored image replaces whatever quality was asked for, so a request for "LOW" is still
      // answered as "HIGH". The Mask handler encodes its snapshots at the same rate, 30.
      rate = kRateHigh;
      snapshot = true;
    }
  }
  // Covers requests without a preset name, a missing preset manager and presets that yield no
  // snapshot: all of them get the live frame at the requested rate.
  if (!snapshot) bits = EncodeFrame(instance, context->frame, rate);

  Address(reply, instance, context->request);
  // The two steps down depend on the shape made by NewReply, with "CurImage" as first child and
  // "Image" below it.
  FillImage(reply->GetChild(0)->GetChild(0), instance, rate, context->stamp, bits);
  instance.Send(reply);
  return 0;
}
