// HistoryFolder: the file-system steps shared by the lane history files: wiping a folder back to empty
// and committing a file written beside its final name. No shell is involved; links are never followed.
#pragma once

#include <string>

class HistoryFolder {
 public:
  // Removes everything inside path and path itself (links removed as names), then creates it again
  // with mode 0755. True when the folder exists afterwards.
  static bool Recreate(const std::string& path);
  // Name of the temporary file that is written before it replaces finalPath (same folder).
  static std::string TemporaryName(const std::string& finalPath);
  // Replaces finalPath by tempPath; on failure tempPath is removed and finalPath keeps its old content.
  static bool Commit(const std::string& tempPath, const std::string& finalPath);
  // True when the file at path holds exactly bytes (false when it cannot be read): rewriting it would change
  // nothing, so a save can skip the write, flush and rename.
  static bool Holds(const std::string& path, const std::string& bytes);
};
