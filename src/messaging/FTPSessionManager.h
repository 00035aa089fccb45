// Passive-mode FTP upload of recorded clips (USER, PASS, TYPE I, PASV, STOR; ABOR on abort, never QUIT), one
// session per running upload, and the storage disruption marks the clip sender consults. PutFile blocks its
// caller; AbortAll and the marks may be used from any thread (the session list under the mutex, marks atomic).
#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <string>

class NetworkSettings;

// Bounds of one upload's waits; tests shorten them.
struct FtpTimeouts {
  int connectMs = 5000;  // a pending connect
  int replyMs = 30000;   // each reply line
  int pauseMs = 1000;    // before PASS, PASV and STOR (on the clock of Env)
  int sliceMs = 100;     // a data send waits in slices this long, checking the abort flag between them
};

class FTPSessionManager;

// The data port of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" reply, in any case (p1 * 256 + p2); 0 when the six
// numbers are not each 0-255 or the port is 0. The address numbers are not used.
int FtpPassivePort(const std::string& reply);

class FTPSession {
 public:
  // Results of PutFile.
  enum Result { kStored = 0, kFailed = 1, kAborted = 2 };
  // Longest command line sent, line end included.
  static constexpr size_t kMaxCommand = 1024;

  FTPSession(const std::string& bindAddress, const FtpTimeouts& timeouts)
      : bindAddress_(bindAddress), timeouts_(timeouts) {}
  virtual ~FTPSession() = default;

  // Uploads the local file to server:port (a dotted IPv4 text) under its base name. 0 stored (226 and no abort),
  // 1 failed, 2 aborted.
  int PutFile(const char* localPath, const char* server, int port, const char* user, const char* password);
  int Abort() {
    abort_ = true;
    return 1;
  }
  bool Aborted() const { return abort_.load(); }

 private:
  int Connect(const std::string& server, int port);
  bool SendCommand(int control, const std::string& line);
  // The code of the next whole reply (multi-line replies followed to their last line), -1 on time-out or close.
  int ReadReply(int control, std::string* text);
  // Waits pauseMs on the clock of Env; returns early on abort.
  void Pause();
  // Sends the whole piece in slices; 1 sent, 0 failed, 2 aborted.
  int SendData(int data, const char* bytes, size_t length);

  std::string bindAddress_;
  FtpTimeouts timeouts_;
  std::atomic<bool> abort_{false};
  std::string pending_;  // received bytes after the last whole reply line
};

class FTPSessionManager {
 public:
  static constexpr const char* kSdCardPrefix = "/var/spool/storage/SD_DISK";
  static constexpr const char* kNetworkSharePrefix = "/var/spool/storage/NetworkShare";

  // network: the device's settings, whose address the sockets bind to (null: no bind).
  explicit FTPSessionManager(NetworkSettings* network = nullptr) : network_(network) {}
  virtual ~FTPSessionManager() = default;
  FTPSessionManager(const FTPSessionManager&) = delete;
  FTPSessionManager& operator=(const FTPSessionManager&) = delete;

  // One upload on the caller's thread: 0 stored, 1 failed, 2 aborted.
  int PutFile(const char* localPath, const char* server, int port, const char* user, const char* password);
  // Sets the abort flag of every running upload.
  void AbortAll();
  // "SD_DISK" or "NetworkShare": marks that storage disrupted or not; any other name changes nothing.
  void SetStorageFlag(const char* storage, bool disrupted);
  // True means the storage holding path is DISRUPTED (the historical name says "enabled"): the SD card mark for a
  // path inside the SD card folder, the network share mark inside the share folder (whole path components), else
  // false. IsStorageDisruptedForPath is the same question under its plain name.
  bool IsStorageEnabledForPath(const char* path);
  bool IsStorageDisruptedForPath(const char* path) { return IsStorageEnabledForPath(path); }

  void SetTimeouts(const FtpTimeouts& timeouts);

 private:
  NetworkSettings* network_;
  std::mutex lock_;
  std::list<FTPSession*> sessions_;  // GUARDED_BY(lock_)
  FtpTimeouts timeouts_;             // GUARDED_BY(lock_)
  std::atomic<bool> sdCardDisrupted_{false};
  std::atomic<bool> networkShareDisrupted_{false};
};
