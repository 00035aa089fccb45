/*
 * Runs one waiting request for each call and hands back its results as plain strings.
 */
#include "app/AnalysisMaskRequester.h"

#include "analysis/host/GetPtzPresetMaskAndSnapshot.h"

bool AnalysisMaskRequester::RequestMaskAndSnapshot(bool includeMask, bool includeImage, std::string* maskBase64,
                                                   std::string* snapshotBase64) {
  if (messages_ == nullptr) return false;
  GetPtzPresetMaskAndSnapshot request("HTTP", messages_);
  if (!request.Request(includeMask, includeImage)) return false;
  // Copied while request still exists; a null result becomes an empty string, so true can
  // accompany empty output.
  if (maskBase64 != nullptr) *maskBase64 = request.MaskBase64() != nullptr ? request.MaskBase64() : "";
  if (snapshotBase64 != nullptr) *snapshotBase64 = request.Snapshot() != nullptr ? request.Snapshot() : "";
  return true;
}
