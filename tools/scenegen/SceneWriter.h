// Writes a rendered scene to a folder: its mask, its ground truth and every frame, named by its stamp.
// Used by the scenegen command; the folder is created when missing.
#pragma once

#include <string>

class SceneGenerator;

class SceneWriter {
 public:
  explicit SceneWriter(const SceneGenerator& generator) : generator_(generator) {}

  // False with a message when a folder or file cannot be written.
  bool Write(const std::string& folder, std::string* error) const;

 private:
  bool WriteTruth(const std::string& path, std::string* error) const;
  bool WriteFrames(const std::string& folder, std::string* error) const;

  const SceneGenerator& generator_;
};
