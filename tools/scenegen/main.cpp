// scenegen: renders a synthetic traffic scene described in a scene file into a folder (mask, ground
// truth, frames). Usage: scenegen <scene file> <output folder>
#include <cstdio>
#include <string>

#include "scenegen/SceneDescription.h"
#include "scenegen/SceneGenerator.h"
#include "scenegen/SceneWriter.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <scene file> <output folder>\n", argc > 0 ? argv[0] : "scenegen");
    return 2;
  }
  SceneDescription scene;
  std::string error;
  if (!LoadSceneFile(argv[1], &scene, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  SceneGenerator generator(scene);
  if (!SceneWriter(generator).Write(argv[2], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%d frames, %zu stops written to %s\n", generator.FrameCount(), generator.Stops().size(), argv[2]);
  return 0;
}
