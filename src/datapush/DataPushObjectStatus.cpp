// Status capture.
#include "datapush/DataPushObjectStatus.h"

#include <cstring>

#include "datapush/DataPushChannel.h"
#include "datapush/DataPushImageAttach.h"
#include "datapush/DataPushMngr.h"
#include "datapush/DataPushRecords.h"
#include "foundation/IXML_Node.h"
#include "foundation/Logger.h"

// Folds the analysis state messages into atomic flags and, on each timer step, merges them with
// the manager's device facts into one status record for the channel's buffer. OnEvent writes the
// flags and OnTimer loads them one by one, so a record may mix values from before and after a
// message. An image requested after a store comes back through OnEvent.
int DataPushObjectStatus::OnEvent(int code, IXML_Node* message) {
  if (message == nullptr) return 0;
  if (code == kPushImage) return AttachRequestedImage(channel_, &imageRequested_, message);
  if (code == kPushState) {
    const char* value = message->GetAttributeStringRef("value");
    // A missing value counts as running; only the exact text "Not running" clears the flag.
    analysisRunning_.store(value == nullptr || std::strcmp(value, "Not running") != 0);
    return 1;
  }
  if (code == kPushState2) {
    night_.store(message->GetAttributeInt("isNight") != 0);
    ipInitMode_.store(message->GetAttributeInt("isIPInitMode") != 0);
    return 1;
  }
  return 0;
}

void DataPushObjectStatus::OnTimer() {
  const DataPushDeviceFacts facts = manager_->GetDeviceFacts();
  StatusFields f;
  // The mask is used twice: bit 0x004 alone marks the camera as initialising, and the whole value
  // goes into the record. A mask of 6 sets cameraInit and is stored as 6; a mask of 3 leaves
  // cameraInit to the IP init flag.
  const int failsafe = FactOr(facts.failsafeMask, 0);
  f.cameraInactive = FactOr(facts.imageInactive, false) || !analysisRunning_.load();
  f.cameraInit = (failsafe & 0x004) != 0 || ipInitMode_.load();
  // The fallback here and for fps is -1, which keeps a missing reading apart from a real 0.
  f.cpuLoad = FactOr(facts.cpuLoad, -1);
  f.cpuMax = FactOr(facts.cpuMax, 0);
  f.ramPercent = FactOr(facts.ramPercent, 0);
  f.flashPercent = FactOr(facts.flashPercent, 0);
  f.sdPercent = FactOr(facts.sdPercent, 0);
  f.clipCount = FactOr(facts.clipCount, 0);
  f.instanceState = FactOr(facts.instanceState, 0);
  f.liveCount = FactOr(facts.liveCount, 0);
  f.hardwareUptime = FactOr(facts.hardwareUptime, 0);
  f.softwareUptime = FactOr(facts.softwareUptime, 0);
  f.failsafe = failsafe;
  f.night = night_.load();
  f.fps = FactOr(facts.fps, -1.0f);
  f.deviceName = manager_->GetDeviceName();
  f.preset = FactOr(facts.presetName, std::string());
  f.ptzState = FactOr(facts.ptzState, std::string());
  char now[64];
  f.captureTime = Logger::FormatUtcNow(now, sizeof now);
  const std::vector<uint8_t> record = EncodeStatusRecord(f);
  RecordTime time;
  // The record is stored first: the image it asks for arrives on a later frame and goes with it.
  if (channel_->Buffer().StoreRecord(record.data(), record.size(), nullptr, 0, &time) &&
      channel_->GetSettings().includeImage) {
    // Must precede the request, since the answer is handled on another thread.
    imageRequested_.store(true);
    manager_->RequestCurrentImage();
  }
}
