// The record given to every analysis command handler: the request, the instance, this frame and its stamp,
// the program-wide "ImageInfo" tree, the frame's output requesters and the send callback. Valid for one call.
#pragma once

#include <string>
#include <vector>

#include "analysis/host/OemSdkContext.h"
#include "foundation/SystemDateTime.h"

class IXML_Node;

class XMLCommandContext {
 public:
  IXML_Node* request = nullptr;           // root VNX; its first child names the command
  OemSdkContext* instance = nullptr;
  const unsigned char* frame = nullptr;   // this frame in the instance's pixel format
  const unsigned char* rawFrame = nullptr;
  SystemDateTime frameTime{};
  IXML_Node* imageInfo = nullptr;
  std::vector<std::string>* outputRequesters = nullptr;  // discarded at the end of the frame
  OemSdkSendCallback send = nullptr;
  const char* stamp = "";                 // 17 digits
};
