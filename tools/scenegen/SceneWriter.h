// Writes a rendered scene to a folder: its mask, its ground truth and every frame, named by its stamp.
// Used by the scenegen command; the folder is created when missing. Another render of the same scene (other
// looks) may lend the frames that the looks do not change.
#pragma once

#include <string>

class SceneGenerator;

class SceneWriter {
 public:
  explicit SceneWriter(const SceneGenerator& generator) : generator_(generator) {}

  // False with a message when a folder or file cannot be written.
  bool Write(const std::string& folder, std::string* error) const;
  // Frames without a textured vehicle become hard links to the same files of folder, a render of the same scene
  // (its mask and truth must be this one's); written when a link cannot be made. Write refuses another scene.
  void ShareFramesWith(const std::string& folder) { shared_ = folder; }

 private:
  std::string TruthText() const;
  bool WriteFrames(const std::string& folder, std::string* error) const;
  // Whether the shared folder holds this scene: the same mask, ground truth and a frame the looks do not change.
  bool SameScene(const std::string& mask, std::string* error) const;

  const SceneGenerator& generator_;
  std::string shared_;
};
