/*
 * Builds on request an XML tree telling clients where to fetch the live video, and answers queries
 * about a list of stream records. The two are separate: GetStreamsXml reads the network settings
 * and not the records, so it names its one source even while the record list is empty. One mutex
 * guards the settings, the records and the enabled flag, and the flag gates none of the other
 * calls.
 */
#include "messaging/VideoStreamManager.h"

#include <string>

#include "core/NetworkSettings.h"
#include "foundation/CXml.h"
#include "foundation/IXML_Node.h"

namespace {
constexpr int kPortWithoutSettings = 8080;
}  // namespace

void InitStreamRecord(StreamRecord* record) {
  if (record != nullptr) *record = StreamRecord();
}

VideoStreamManager* VideoStreamManager::GetInstance() {
  static VideoStreamManager* instance = new VideoStreamManager();
  return instance;
}

void VideoStreamManager::SetNetworkSettings(NetworkSettings* settings) {
  std::lock_guard<std::mutex> guard(lock_);
  network_ = settings;
}

IXML_Node* VideoStreamManager::GetStreamsXml() {
  std::string address;
  int port = kPortWithoutSettings;
  {
    // Held only while the settings are read; the nodes are then built from copies. Once
    // SetNetworkSettings returns, no call here still uses the previous settings object.
    std::lock_guard<std::mutex> guard(lock_);
    if (network_ != nullptr) {
      address = network_->GetIpAddress();
      port = network_->GetHttpEntry().GetPort();
    }
  }
  IXML_Node* root = CreateXMLNode("StreamSourceList", nullptr);
  IXML_Node* list = CreateXMLNode("List", nullptr);
  IXML_Node* source = CreateXMLNode("StreamSource", nullptr);
  // Nothing is linked yet, so each node has to be deleted on its own.
  if (root == nullptr || list == nullptr || source == nullptr) {
    DeleteXMLNode(root);
    DeleteXMLNode(list);
    DeleteXMLNode(source);
    return nullptr;
  }
  const std::string portText = std::to_string(port);
  const std::string uri = "http://" + address + ":" + portText + "/getlive";
  source->AddChild(CreateXMLNode("Codec", "MJPEG"));
  source->AddChild(CreateXMLNode("Protocol", "HTTP"));
  source->AddChild(CreateXMLNode("Uri", uri.c_str()));
  source->AddChild(CreateXMLNode("UrlExt", "/getlive"));
  source->AddChild(CreateXMLNode("Port", portText.c_str()));
  list->AddChild(source);
  root->AddChild(list);
  return root;
}

const StreamRecord* VideoStreamManager::GetStream(int index) {
  std::lock_guard<std::mutex> guard(lock_);
  if (index < 0 || index >= static_cast<int>(streams_.size())) return nullptr;
  // The lock ends with the call but the pointer still points into the vector, so it holds only
  // until records are added or removed.
  return &streams_[static_cast<size_t>(index)];
}

int VideoStreamManager::GetStreamCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(streams_.size());
}

int VideoStreamManager::GetActiveStream() {
  std::lock_guard<std::mutex> guard(lock_);
  for (const StreamRecord& stream : streams_) {
    if (stream.active != 0) return stream.active;
  }
  return 0;
}

int VideoStreamManager::GetActiveStreamSize(int* width, int* height) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const StreamRecord& stream : streams_) {
    if (stream.active == 0) continue;
    if (width != nullptr) *width = stream.width;
    if (height != nullptr) *height = stream.height;
    return stream.height;
  }
  // Width and height stay as the caller set them here.
  return static_cast<int>(streams_.size());
}

void VideoStreamManager::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> guard(lock_);
  enabled_ = enabled;
}

bool VideoStreamManager::IsEnabled() {
  std::lock_guard<std::mutex> guard(lock_);
  return enabled_;
}
