// "ReqCurImage": answers the current frame, or a preset's stored snapshot, in one "CurImage" reply tree shared by
// every instance. Also the quality words, "Image" attributes and reply "dest" that the image replies share.
#pragma once

#include <string>

#include "messaging/XMLCommandHandler.h"

class IXML_Node;
class OemSdkContext;

class XMLCommandHandler_CurImage : public XMLCommandHandler {
 public:
  static constexpr int kRateRaw = -1;
  static constexpr int kRateHigh = 30;
  static constexpr int kRateMedium = 70;
  static constexpr int kRateLow = 90;

  int Execute(XMLCommandContext* context) override;
  int IsRequestDone() override { return 1; }

  // Compression rate of a "Quality" word: "HIGH" 30, "LOW" 90, "UNCOMPRESSED" raw, anything else (or none) 70.
  static int RateOfQuality(const char* quality);
  // The image of the frame at that rate (raw pixels for kRateRaw) in Base64, sized as the instance's frames.
  static std::string EncodeFrame(const OemSdkContext& instance, const unsigned char* frame, int rate);
  // "Type" and "Quality" of the rate, the analysis size, "Reduction" 2, "timestamp" and "Bits".
  static void FillImage(IXML_Node* image, const OemSdkContext& instance, int rate, const char* stamp,
                        const std::string& bits);
  // "source" = the instance's name; "dest" = the request's "source", or none when it has none, so that a kept
  // reply tree never goes back to an earlier requester.
  static void Address(IXML_Node* reply, const OemSdkContext& instance, IXML_Node* request);
};

XMLCommandHandler* CreateXMLCommandHandler_CurImage();
