// Where the device's live video can be fetched: one MJPEG stream served by its own HTTP service under
// "/getlive". The list is built anew for every request from the network settings (address and HTTP port), so
// several HTTP connection threads may ask at once. The instance is created once under a mutex.
#pragma once

#include <mutex>
#include <vector>

class IXML_Node;
class NetworkSettings;

// A stream record: settings with the stream's size, and an active mark. Nothing in the system adds one.
struct StreamRecord {
  int width = 0;
  int height = 0;
  int active = 0;
};
void InitStreamRecord(StreamRecord* record);

class VideoStreamManager {
 public:
  static VideoStreamManager* GetInstance();

  VideoStreamManager() = default;
  virtual ~VideoStreamManager() = default;
  VideoStreamManager(const VideoStreamManager&) = delete;
  VideoStreamManager& operator=(const VideoStreamManager&) = delete;

  virtual void Init() {}
  // The network settings the list is built from (not owned; the device's). Without them the address is empty
  // and the port 8080.
  void SetNetworkSettings(NetworkSettings* settings);
  // A new "StreamSourceList" (caller owns it): "List" / "StreamSource" with "Codec" "MJPEG", "Protocol" "HTTP",
  // "Uri" "http://<address>:<port>/getlive", "UrlExt" "/getlive", "Port" "<port>".
  virtual IXML_Node* GetStreamsXml();

  // Null for an index outside the records.
  const StreamRecord* GetStream(int index);
  int GetStreamCount();
  // The active mark of the first active record, or 0.
  int GetActiveStream();
  // The size of the first active record, returning its height; without one, the number of records.
  int GetActiveStreamSize(int* width, int* height);
  void SetEnabled(bool enabled);
  bool IsEnabled();

 private:
  std::mutex lock_;
  NetworkSettings* network_ = nullptr;  // GUARDED_BY(lock_)
  std::vector<StreamRecord> streams_;   // GUARDED_BY(lock_)
  bool enabled_ = false;                // GUARDED_BY(lock_)
};
