// XMLCommandHandlerGetCurPtzPresetMaskAndImage: the "PtzPreset" reply of the current preset.
#include "analysis/host/XMLCommandHandlerGetCurPtzPresetMaskAndImage.h"

#include <memory>
#include <string>

#include "analysis/host/OemSdkContext.h"
#include "analysis/host/XMLCommandContext.h"
#include "analysis/host/XMLCommandHandler_CurImage.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

XMLCommandHandler* CreateXMLCommandHandlerGetCurPtzPresetMaskAndImage() {
  return new XMLCommandHandlerGetCurPtzPresetMaskAndImage();
}

// Returns 0 on every path, answered or not, so the result does not tell whether a reply went out.
int XMLCommandHandlerGetCurPtzPresetMaskAndImage::Execute(XMLCommandContext* context) {
  if (context == nullptr || context->instance == nullptr || context->request == nullptr) return 0;
  OemSdkContext& instance = *context->instance;
  const char* requester = context->request->GetAttributeStringRef("source");
  if (requester == nullptr || requester[0] == '\0') return 0;
  IXML_Node* request = context->request->GetChild(0);
  if (request == nullptr) return 0;

  // Owns the whole reply: once added, the preset and its children are freed with the message, on
  // early returns as well.
  std::unique_ptr<IXML_Node, decltype(&DeleteXMLNode)> message(instance.NewMessage(), DeleteXMLNode);
  if (!message) return 0;
  message->SetAttribute("dest", requester);
  IXML_Node* preset = CreateXMLNode("PtzPreset", nullptr);
  if (preset == nullptr || !message->AddChild(preset)) return 0;
  // Mask and image are independent options; with both at 0 the reply still goes out, holding an
  // empty "PtzPreset".
  if (request->GetAttributeInt("includemask") != 0) preset->AddChild(instance.host.LoadMask());
  if (request->GetAttributeInt("includeimage") != 0) {
    // Encodes the frame of this call at the medium rate, and only on request, which spares the
    // JPEG work otherwise.
    const std::string jpeg =
        XMLCommandHandler_CurImage::EncodeFrame(instance, context->frame, XMLCommandHandler_CurImage::kRateMedium);
    preset->AddChild(CreateXMLNode("SnapshotBase64", jpeg.c_str()));
  }
  // Sent last, when the tree is complete.
  instance.Send(message.get());
  return 0;
}
