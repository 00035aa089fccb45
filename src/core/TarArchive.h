// gzip-compressed tar archives. Making one runs the tar program from an argument vector (never a shell), so peers
// read the device's archives with any tar; reading one (list, extract, one member) is done in-process, member by
// member, and stops at a cap on the expanded bytes and on the member count. Paths are used as given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TarMember {
  std::string name;
  char kind;  // as a verbose listing shows it: '-' file, 'd' folder, 'l' link, 'h' hard link, 'c', 'b', 'p', '?'
};

// What reading an archive may cost: bytes of the expanded stream (headers included) and members.
struct TarLimits {
  uint64_t maxBytes = 64ull * 1024 * 1024;
  size_t maxMembers = 10000;
};

// tar -czf archive -C folder -- name; true when tar succeeded.
bool TarCreate(const std::string& archive, const std::string& folder, const std::string& name);
// The members in archive order; false when the archive cannot be read whole within the limits.
bool TarList(const std::string& archive, std::vector<TarMember>* members, const TarLimits& limits = TarLimits());
// Extracts files and folders into folder, each member first shown to accept (null: all accepted). Stops at the
// first member refused, at a link or device, at a damaged archive or when the limits are passed; what was
// written stays for the caller to remove. False then, with the reason in error ("Refused archive member %s",
// "Archive expands beyond %llu bytes", "Archive holds more than %zu members", "Unreadable archive %s: ...").
bool TarExtract(const std::string& archive, const std::string& folder, const TarLimits& limits = TarLimits(),
                const std::function<bool(const TarMember&)>& accept = nullptr, std::string* error = nullptr);
// The bytes of one member, at most maxMemberBytes; false when it is missing, larger, or the archive unreadable
// within the limits.
bool TarReadMember(const std::string& archive, const std::string& member, std::string* content,
                   uint64_t maxMemberBytes, const TarLimits& limits = TarLimits());
