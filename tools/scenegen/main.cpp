// scenegen: renders a synthetic traffic scene described in a scene file into a folder (mask, ground
// truth, frames). Usage: scenegen [--looks <n> [--like <folder>]] <scene file> <output folder>
//   --looks <n>      the textured vehicles wear patterns of their own (n > 0; 0: the scene's)
//   --like <folder>  frames without a textured vehicle are hard links to those of folder, a render of the same scene
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scenegen/SceneDescription.h"
#include "scenegen/SceneGenerator.h"
#include "scenegen/SceneWriter.h"

namespace {

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--looks <n> [--like <folder>]] <scene file> <output folder>\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "scenegen";
  uint64_t looks = 0;
  std::string like;
  int next = 1;
  for (; next + 1 < argc && std::string(argv[next]).rfind("--", 0) == 0; next += 2) {
    const std::string option = argv[next];
    const char* value = argv[next + 1];
    if (option == "--looks") {
      char* end = nullptr;
      errno = 0;
      looks = std::strtoull(value, &end, 10);
      if (*value < '0' || *value > '9' || *end != '\0' || errno != 0) return Usage(program);
    } else if (option == "--like") {
      like = value;
    } else {
      return Usage(program);
    }
  }
  if (argc - next != 2) return Usage(program);
  SceneDescription scene;
  std::string error;
  if (!LoadSceneFile(argv[next], &scene, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[next], error.c_str());
    return 1;
  }
  scene.looks = looks;
  SceneGenerator generator(scene);
  SceneWriter writer(generator);
  if (!like.empty()) writer.ShareFramesWith(like);
  if (!writer.Write(argv[next + 1], &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%d frames, %zu stops written to %s\n", generator.FrameCount(), generator.Stops().size(),
              argv[next + 1]);
  return 0;
}
