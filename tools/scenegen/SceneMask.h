// The mask of a synthetic scene in the system's own mask layout (640x480 mask frame): calibration axes
// that reproduce the rendered perspective, one lane per scene lane with its incident, and the system lane.
#pragma once

#include <string>

#include "scenegen/SceneDescription.h"

class IXML_Node;

class SceneMask {
 public:
  explicit SceneMask(const SceneDescription& scene) : scene_(scene) {}

  // A new tree rooted at "Mask"; the caller frees it with DeleteXMLNode. Null when memory runs out.
  IXML_Node* Build() const;
  // The same tree as text; empty when it could not be built.
  std::string Text() const;

 private:
  const SceneDescription& scene_;
};
