// Scene texts and helpers shared by the scene generator tests: fixture paths and a four-lane base scene
// with one stop that the geometry, timeline and mask tests extend.
#pragma once

#include <string>

#include "scenegen/SceneDescription.h"

inline std::string FixturePath(const char* name) { return std::string(CURBWARDEN_FIXTURES) + "/scenes/" + name; }

// Four lanes, one stop on lane 2, quiet surface: the common base of the geometry tests.
inline std::string FourLaneScene(const std::string& extra = std::string()) {
  return "scene seed=5 fps=5 duration=60\n"
         "surface texture=3 noise=0\n"
         "lane id=1 width=3.5\nlane id=2 width=3.5\nlane id=3 width=3.5 direction=OUTGOING\n"
         "lane id=4 width=3.5 direction=OUTGOING\n"
         "vehicle lane=2 enter=2 speed=12 stop_at=28 stop_for=20 look=textured\n"
         "vehicle lane=3 enter=1 speed=14 look=dark\n" +
         extra;
}
