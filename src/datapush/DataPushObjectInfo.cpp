// Info capture.
#include "datapush/DataPushObjectInfo.h"

#include <cstring>
#include <memory>

#include "datapush/DataPushChannel.h"
#include "datapush/DataPushImageAttach.h"
#include "datapush/DataPushMngr.h"
#include "datapush/DataPushRecords.h"
#include "foundation/Base64.h"
#include "foundation/IXML_Node.h"
#include "foundation/Logger.h"

// Keeps the camera name from the latest configuration message and, on each timer step, joins it
// with the manager's device facts into one info record for the channel's buffer. The mutex guards
// the name, which OnEvent writes and OnTimer reads. After a successful store, a channel with
// includeImage raises imageRequested_ and asks the manager for an image; the answer comes back
// through OnEvent.
DataPushObjectInfo::DataPushObjectInfo(DataPushMngr* manager, DataPushChannel* channel)
    : manager_(manager), channel_(channel) {
  pthread_mutex_init(&mutex_, nullptr);
}

DataPushObjectInfo::~DataPushObjectInfo() { pthread_mutex_destroy(&mutex_); }

int DataPushObjectInfo::OnEvent(int code, IXML_Node* message) {
  if (message == nullptr) return 0;
  if (code == kPushImage) return AttachRequestedImage(channel_, &imageRequested_, message);
  if (code != kPushConfig) return 0;
  IXML_Node* global = message->GetChildByName("Global");
  const char* name = global != nullptr ? global->GetAttributeStringRef("CameraName") : nullptr;
  // A message without the name leaves the previous one in place; a present but empty CameraName
  // clears it.
  if (name == nullptr) return 0;
  pthread_mutex_lock(&mutex_);
  // At most 256 bytes are kept, the width of the camera name field in the info record.
  cameraName_.assign(name, strnlen(name, 256));
  pthread_mutex_unlock(&mutex_);
  return 1;
}

void DataPushObjectInfo::OnTimer() {
  pthread_mutex_lock(&mutex_);
  // Copied so that decoding, encoding and storing run without the mutex and do not hold up
  // OnEvent.
  std::string camera = cameraName_;
  pthread_mutex_unlock(&mutex_);
  // "BASE64=QWJj" is decoded from offset 7 and gives "Abc". Names without the prefix, or shorter
  // than it, pass unchanged; a null result from the decoder gives an empty name.
  if (camera.compare(0, 7, "BASE64=") == 0) {
    std::unique_ptr<char[]> decoded(Base64::DecodeToLatin1(camera.c_str() + 7));
    camera = decoded != nullptr ? decoded.get() : "";
  }
  const DataPushDeviceFacts facts = manager_->GetDeviceFacts();
  InfoFields f;
  f.deviceName = manager_->GetDeviceName();
  f.cameraName = camera;
  f.firmware = FactOr(facts.firmware, std::string());
  f.product = FactOr(facts.product, std::string());
  f.options = FactOr(facts.options, std::string());
  f.softwareVersion = FactOr(facts.softwareVersion, std::string());
  f.cpuModel = FactOr(facts.cpuModel, std::string());
  f.ramMB = FactOr(facts.ramMB, 0);
  f.freeFlashMB = FactOr(facts.freeFlashMB, 0);
  f.freeSdMB = FactOr(facts.freeSdMB, 0);
  f.macAddress = FactOr(facts.macAddress, std::string());
  char now[64];
  f.captureTime = Logger::FormatUtcNow(now, sizeof now);
  const std::vector<uint8_t> record = EncodeInfoRecord(f);
  RecordTime time;
  if (channel_->Buffer().StoreRecord(record.data(), record.size(), nullptr, 0, &time) &&
      channel_->GetSettings().includeImage) {
    // Raised before the request, so an answer arriving at once on the router thread already finds
    // it set.
    imageRequested_.store(true);
    manager_->RequestCurrentImage();
  }
}
