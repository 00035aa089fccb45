// gzip-compressed tar archives. Making one runs the tar program from an argument vector (never a shell), so peers
// read the device's archives with any tar; reading one (list, extract, one member) is done in-process, member by
// member, and stops at a cap on the expanded bytes, on the member count and, when extracting, on what the
// members cost on the file system. Every size, length and offset read from the archive is checked against what
// remains of the stream, the header or the cap before it is used. Paths are used as given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TarMember {
  std::string name;
  char kind;  // as a verbose listing shows it: '-' file, 'd' folder, 'l' link, 'h' hard link, 'c', 'b', 'p', '?'
};

// What reading an archive may cost: bytes of the expanded stream (headers included) and members; when
// extracting, what the written members take on the file system, in whole blocks of blockSize (1024 at least):
// each file its data rounded up (at least one block), each folder made one block, and the blocks a folder grows
// by as names go into it (a folder indexed by name hashes holds leaf blocks that may be only half full).
struct TarLimits {
  uint64_t maxBytes = 64ull * 1024 * 1024;
  size_t maxMembers = 10000;
  uint64_t maxFlashBytes = UINT64_MAX;
  uint64_t blockSize = 4096;
};

// A new archive is written under its name plus this suffix and renamed into place once flushed.
constexpr const char* kTarTemporarySuffix = ".temp";

// tar -czf - -C folder -- name, its output written to archive + kTarTemporarySuffix through the file calls, then
// flushed and renamed over archive by CommitTemporaryFile(); true when tar succeeded and the archive is in place.
// On failure nothing is left under either name, and an archive already at the name stays.
bool TarCreate(const std::string& archive, const std::string& folder, const std::string& name);
// Reads the whole archive within the limits, showing each member to visit in archive order (its data is read
// and dropped); false (the reason in error) when the archive cannot be read whole within them.
bool TarWalk(const std::string& archive, const std::function<void(const TarMember&)>& visit,
             const TarLimits& limits = TarLimits(), std::string* error = nullptr);
// The members in archive order; false when the archive cannot be read whole within the limits.
bool TarList(const std::string& archive, std::vector<TarMember>* members, const TarLimits& limits = TarLimits(),
             std::string* error = nullptr);
// Extracts files and folders into folder, each member first shown to accept (null: all accepted). Stops at the
// first member refused, at a link or device, at a name deeper than 32 folders, at a damaged archive or when the
// limits are passed (the file-system cost is checked before each member is written); what was written stays for
// the caller to remove. False then, with the reason in error ("Refused archive member %s",
// "Archive expands beyond %llu bytes", "Archive holds more than %zu members", "Unreadable archive %s: ...").
bool TarExtract(const std::string& archive, const std::string& folder, const TarLimits& limits = TarLimits(),
                const std::function<bool(const TarMember&)>& accept = nullptr, std::string* error = nullptr);
// The bytes of one member, at most maxMemberBytes; false (the reason in error when one is given) when it is
// missing, larger, or the archive does not read whole within the limits (the rest is read after the member).
bool TarReadMember(const std::string& archive, const std::string& member, std::string* content,
                   uint64_t maxMemberBytes, const TarLimits& limits = TarLimits(), std::string* error = nullptr);
