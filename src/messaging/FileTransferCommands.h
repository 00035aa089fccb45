// "PutFile" and "GetFile" of the VNX protocol: files move in base64 parts. Received parts wait as files in
// "/var/tmp" (under the root prefix) until the last one arrives, then are joined into the target through a
// temporary file renamed over it, and the goal is carried out (keep, install as the program, firmware). Reads and
// writes stay inside fixed folders whatever the client sends. The parts kept are bounded (per file, in all, in
// names) and shared between clients: a transfer is held by the client (LogClientScope: a host's address) that sent
// its first part, and a new part that does not fit takes the room of a client holding more (ChooseGivers); a
// transfer refused for its holder, a joined one, one idle past its deadline and one that gave way lose their parts
// (a part another client sends under a held name and that is refused changes nothing of it). A refused or failed
// part is answered "RcvFile" with num -1 and an "error". Processing thread only; one instance keeps the transfers.
//
// Files: part "<name>.<number, 4 digits>" in "/var/tmp", written whole through "<part>.temp" and renamed; the
// target joined into "<target>.join~" and committed over the target; an update's program unpacked into
// "main.new" and committed over "main". Parts outlive a restart: the start takes them over (TakeOverLeftParts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/GzipReader.h"

class IVnxDevice;
class IXML_Node;

struct FileTransferLimits {
  int64_t maxFileBytes = 64LL * 1024 * 1024;   // one file, all its parts
  int64_t maxKeptBytes = 96LL * 1024 * 1024;   // the parts of every transfer together
  size_t maxTransfers = 8;                     // file names with parts kept
  int64_t idleSeconds = 600;                   // a transfer without a part for that long loses its parts
  uint64_t maxProgramBytes = 128ULL * 1024 * 1024;  // an update's program once decompressed
  uint64_t keepFreeBytes = kFlashKeepFreeBytes;     // left free on the flash by an update's program
};

// What the instance holds of one transfer (Held), for tests.
struct FileTransferHeld {
  std::string name;
  std::string client;  // who sent its first part; empty for parts a previous run left that nobody fed since
  bool leftBefore = false;  // parts a previous run left, nobody's
  size_t parts = 0;
  int64_t bytes = 0;
  int64_t lastNs = 0;  // when its last part came (monotonic ns)
  uint64_t fed = 0;    // the place of its last part among all parts stored (left parts: their take-over)
};

class FileTransferCommands {
 public:
  static constexpr int kMaxParts = 4096;
  static constexpr size_t kMaxPartBytes = 4u * 1024u * 1024u;
  static constexpr int64_t kGetFilePart = 4096;

  explicit FileTransferCommands(IVnxDevice* device, const FileTransferLimits& limits = FileTransferLimits())
      : device_(device), limits_(limits) {}

  // requester: the message's "source" (may be empty), a routing name only; the client whose share a part counts
  // in is the calling thread's LogClientScope. False for a name other than "PutFile" and "GetFile".
  bool Run(const char* name, const std::string& requester, IXML_Node* command);

  // "%s/%s.%.4d" in the part folder.
  static std::string PartPath(const std::string& name, int number);
  // Drops the transfers idle past the deadline; every command runs it first.
  void SweepIdle();
  // Once at start, before any command: the parts a previous run left count as transfers within the bounds (a
  // file whose parts do not fit loses them) and their idle deadline starts now, so a client can still finish
  // them; temporaries of parts, joins and unpacking that a kill cut short are deleted.
  void TakeOverLeftParts();
  // The transfers kept, by name.
  std::vector<FileTransferHeld> Held() const;

 private:
  // The parts of one file name received so far: number -> bytes, when the last came (monotonic ns) and whose it is.
  struct Transfer {
    std::map<int, int64_t> parts;
    int64_t bytes = 0;
    int64_t lastNs = 0;
    // Orders the feeds: parts stored within one frame of the device's clock share a time.
    uint64_t fed = 0;
    std::string client;
    bool leftBefore = false;  // left by a previous run: nobody's until a client feeds it, and first to give way
  };
  // A transfer that gave way: the next part its client sends of that name is refused with the reason, whoever holds
  // the name meanwhile, so that the client learns its parts are gone (as a refused part tells it).
  struct GaveWay {
    std::string reason;
    int64_t atNs = 0;
  };

  void PutFile(const std::string& requester, IXML_Node* command);
  void GetFile(const std::string& requester, IXML_Node* command);
  // Stores one part within the limits, for client; the refusal or failure text, empty when stored.
  std::string StorePart(const std::string& name, int num, const char* text, const std::string& client);
  // The transfers that give way so that growth more bytes of name's transfer, held by holder (a new name when
  // isNew), fit the bounds; the refusal text (nothing chosen) when they cannot. Parts a previous run left go
  // first; then, as connection slots are shared, a client holding at least two names more than the holder, or
  // still holding at least the holder's bytes after the loss, gives up its least recently fed transfer.
  std::string ChooseGivers(const std::string& name, const std::string& holder, bool isNew, int64_t growth,
                           std::vector<std::pair<std::string, std::string>>* givers) const;
  // Drops a transfer that gave way to newcomer's, told in its own client's lines.
  void GiveWay(const std::string& name, const std::string& newcomer, const std::string& reason);
  // Whether a client other than client holds name's transfer (parts left before the start are nobody's).
  bool HeldByAnother(const std::string& name, const std::string& client) const;
  // Deletes every part of name, recorded or numbered below total, and forgets the transfer.
  void DropTransfer(const std::string& name, int total);
  // Joins every part into location/name; false (old target and parts kept) on any failure.
  bool Join(const std::string& location, const std::string& name, int total);
  // Installs the joined gzip as the program within the size bound; the failure text, empty when installed.
  std::string InstallSoftware(const std::string& target, const std::string& name);
  void FinishSoftwareUpdate();
  // Folders "PutFile" may write into and "GetFile" may read from.
  std::vector<std::string> WritableFolders();
  std::vector<std::string> ReadableFolders();
  void Reply(const std::string& requester, IXML_Node* answer);
  // The buffer parts are decoded into, at least bytes long: kept while transfers are under way, so that the parts
  // of an upload reuse its pages, and given back once none is.
  unsigned char* PartBuffer(size_t bytes);
  void ReleasePartBufferWhenIdle();

  IVnxDevice* device_;
  FileTransferLimits limits_;
  std::map<std::string, Transfer> transfers_;
  int64_t keptBytes_ = 0;
  uint64_t feeds_ = 0;  // parts stored (and left transfers taken over) since the start
  // By file name and the client that held it; at most limits_.maxTransfers, each for limits_.idleSeconds.
  std::map<std::pair<std::string, std::string>, GaveWay> gaveWay_;
  std::unique_ptr<unsigned char[]> partBuffer_;
  size_t partCapacity_ = 0;
};
