// gzip-compressed tar archives through the tar program, run from an argument vector (never a shell): create,
// list with member kinds, extract, and read one member. Paths are used as given.
#pragma once

#include <string>
#include <vector>

struct TarMember {
  std::string name;
  char kind;  // first character of the verbose listing: '-' file, 'd' folder, 'l' link, 'h' hard link, ...
};

// tar -czf archive -C folder -- name; true when tar succeeded.
bool TarCreate(const std::string& archive, const std::string& folder, const std::string& name);
// The members in archive order; false when the archive cannot be listed.
bool TarList(const std::string& archive, std::vector<TarMember>* members);
// Extracts into folder (owners and modes of the archive not kept); true when tar succeeded.
bool TarExtract(const std::string& archive, const std::string& folder);
// The bytes of one member; false when it is missing or the archive unreadable.
bool TarReadMember(const std::string& archive, const std::string& member, std::string* content);
