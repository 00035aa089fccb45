// "PutFile" and "GetFile" of the VNX protocol: files move in base64 parts. Received parts wait as files in
// "/var/tmp" (under the root prefix) until the last one arrives, then are joined into the target through a
// temporary file renamed over it, and the goal is carried out (keep, install as the program, firmware). Reads and
// writes stay inside fixed folders whatever the client sends. Processing thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class IVnxDevice;
class IXML_Node;

class FileTransferCommands {
 public:
  static constexpr int kMaxParts = 4096;
  static constexpr size_t kMaxPartBytes = 4u * 1024u * 1024u;
  static constexpr int64_t kMaxFileBytes = 64LL * 1024 * 1024;
  static constexpr int64_t kGetFilePart = 4096;

  explicit FileTransferCommands(IVnxDevice* device) : device_(device) {}

  // requester: the message's "source" (may be empty). False for a name other than "PutFile" and "GetFile".
  bool Run(const char* name, const std::string& requester, IXML_Node* command);

  // "%s/%s.%.4d" in the part folder.
  static std::string PartPath(const std::string& name, int number);

 private:
  void PutFile(const std::string& requester, IXML_Node* command);
  void GetFile(const std::string& requester, IXML_Node* command);
  // Joins every part into location/name; false (old target and parts kept) on any failure.
  bool Join(const std::string& location, const std::string& name, int total);
  void UpdateSoftware(const std::string& target, const std::string& name);
  // Folders "PutFile" may write into and "GetFile" may read from.
  std::vector<std::string> WritableFolders();
  std::vector<std::string> ReadableFolders();
  void Reply(const std::string& requester, IXML_Node* answer);

  IVnxDevice* device_;
};
