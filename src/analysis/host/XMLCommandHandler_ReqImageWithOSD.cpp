// XMLCommandHandler_ReqImageWithOSD: the image with its lane outlines.
#include "analysis/host/XMLCommandHandler_ReqImageWithOSD.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/host/OemSdkContext.h"
#include "analysis/host/XMLCommandContext.h"
#include "analysis/host/XMLCommandHandler_CurImage.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {

using Tree = std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)>;

// VNX > ImageWithOSD > (LiveImage > Image, LiveOSD); null when memory runs out.
IXML_Node* NewReply(const OemSdkContext& instance) {
  Tree reply(instance.NewMessage(), DeleteXMLNode);
  IXML_Node* body = CreateXMLNode("ImageWithOSD", nullptr);
  IXML_Node* liveImage = CreateXMLNode("LiveImage", nullptr);
  IXML_Node* image = CreateXMLNode("Image", nullptr);
  IXML_Node* liveOsd = CreateXMLNode("LiveOSD", nullptr);
  // All nodes are checked before they are linked. At this point the four body nodes have no parent
  // and are freed one by one, while the message is freed by its holder.
  if (!reply || body == nullptr || liveImage == nullptr || image == nullptr || liveOsd == nullptr) {
    DeleteXMLNode(body);
    DeleteXMLNode(liveImage);
    DeleteXMLNode(image);
    DeleteXMLNode(liveOsd);
    return nullptr;
  }
  liveImage->AddChild(image);
  body->AddChild(liveImage);
  body->AddChild(liveOsd);
  reply->AddChild(body);
  // Ownership passes to the caller, which keeps the tree in the instance.
  return reply.release();
}

IXML_Node* NewPoint(int x, int y) {
  IXML_Node* point = CreateXMLNode("P", nullptr);
  if (point != nullptr) {
    point->SetAttribute("x", x);
    point->SetAttribute("y", y);
  }
  return point;
}

// The lane's outline: the left ends of its segments in order, then their right ends in reverse order, each as
// x = row, y = column.
IXML_Node* NewPolygon(IXML_Node* lane) {
  // Two segments with Top/Left 10/20 and 50/25 and Bottom/Right 50/80 and 90/85 give the points
  // (10,20), (50,25), (90,85), (50,80). A lane without segments gives a polygon without points.
  IXML_Node* polygon = CreateXMLNode("Polygon", nullptr);
  if (polygon == nullptr) return nullptr;
  polygon->SetAttribute("color", "GREEN");
  // Mask files keep the segments in a "Segments" element.
  IXML_Node* segments = lane->GetChildByName("Segments");
  // Otherwise the segments are looked for directly below the lane.
  if (segments == nullptr) segments = lane;
  std::vector<IXML_Node*> list;
  for (int i = 0; IXML_Node* child = segments->GetChild(i); ++i) {
    const char* name = child->GetNameRef();
    // Collected first because the outline walks the same segments twice, in opposite directions.
    if (name != nullptr && std::strcmp(name, "Segment") == 0) list.push_back(child);
  }
  for (IXML_Node* segment : list) {
    polygon->AddChild(NewPoint(segment->GetAttributeInt("Top"), segment->GetAttributeInt("Left")));
  }
  // Going backwards makes the outline return along the right side; in forward order the closing
  // lines would cross the lane.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    polygon->AddChild(NewPoint((*it)->GetAttributeInt("Bottom"), (*it)->GetAttributeInt("Right")));
  }
  return polygon;
}

// "Lanes" with one outlined "Lane" per lane of the configuration but the SYSTEM lane.
IXML_Node* NewLanes(IXML_Node* configuration) {
  IXML_Node* lanes = CreateXMLNode("Lanes", nullptr);
  if (lanes == nullptr) return nullptr;
  // Without a configuration or its "Lanes" element the result is an empty "Lanes" with a count of
  // 0.
  IXML_Node* source = configuration != nullptr ? configuration->GetChildByName("Lanes") : nullptr;
  for (int i = 0; source != nullptr && source->GetChild(i) != nullptr; ++i) {
    IXML_Node* lane = source->GetChild(i);
    const char* name = lane->GetNameRef();
    if (name == nullptr || std::strcmp(name, "Lane") != 0) continue;
    const char* type = lane->GetAttributeStringRef("LaneType");
    // A lane without a type is kept; only the exact word "SYSTEM" is left out.
    if (type != nullptr && std::strcmp(type, "SYSTEM") == 0) continue;
    IXML_Node* outline = CreateXMLNode("Lane", nullptr);
    if (outline == nullptr) continue;
    outline->SetAttribute("LaneType", type);
    outline->SetAttribute("LaneId", lane->GetAttributeStringRef("LaneId"));
    outline->AddChild(NewPolygon(lane));
    lanes->AddChild(outline);
  }
  // Counted from the finished outlines and not from the source: four lanes of which one is
  // "SYSTEM" give 3.
  lanes->SetAttribute("nbLanes", lanes->GetNbChilds());
  return lanes;
}

}  // namespace

XMLCommandHandler* CreateXMLCommandHandler_ReqImageWithOSD() { return new XMLCommandHandler_ReqImageWithOSD(); }

// Answers with the current frame and the lane outlines in one message. The reply tree lives in the
// instance between requests, so the per-request values are written again each time while the
// outlines are reused.
int XMLCommandHandler_ReqImageWithOSD::Execute(XMLCommandContext* context) {
  if (context == nullptr || context->instance == nullptr || context->request == nullptr) return 0;
  OemSdkContext& instance = *context->instance;
  IXML_Node* request = context->request->GetChild(0);
  if (request == nullptr) return 0;
  // Built on the first request; if that fails the pointer stays null and the next request tries
  // again.
  if (instance.imageWithOsd == nullptr) instance.imageWithOsd = NewReply(instance);
  IXML_Node* reply = instance.imageWithOsd;
  if (reply == nullptr) return 0;
  IXML_Node* body = reply->GetChild(0);

  // Needed on each request because the kept tree still carries the previous requester in "dest".
  XMLCommandHandler_CurImage::Address(reply, instance, context->request);
  const int rate = XMLCommandHandler_CurImage::RateOfQuality(request->GetAttributeStringRef("Quality"));
  // The lookups by name rely on the elements NewReply created. The new bits replace those of the
  // previous answer.
  XMLCommandHandler_CurImage::FillImage(body->GetChildByName("LiveImage")->GetChildByName("Image"), instance, rate,
                                        context->stamp,
                                        XMLCommandHandler_CurImage::EncodeFrame(instance, context->frame, rate));
  IXML_Node* liveOsd = body->GetChildByName("LiveOSD");
  liveOsd->SetAttribute("timestamp", context->stamp);
  // Outlines are built only when the element is absent, so a changed configuration does not show
  // while the old one is still there. The Mask handler calls DropOsdLanes right after replacing
  // the configuration.
  if (liveOsd->GetChildByName("Lanes") == nullptr) liveOsd->AddChild(NewLanes(instance.configuration));
  instance.Send(reply);
  return 0;
}
