/*
 * Turns the capture settings into a frame source that can be used at once. The path is resolved,
 * the configured kind picks the class, and a source that counts no frames becomes an error here,
 * so the caller gets either at least one frame or null with a reason. The folder listing fixes the
 * order in which a folder's files are numbered as frames.
 */
#include "vuro/FrameSource.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>

#include "vuro/JpegFolderSource.h"
#include "vuro/PlatformConfig.h"
#include "vuro/ScenegenSource.h"
#include "vuro/UyvyFileSource.h"

namespace vuro {

std::vector<std::string> ListFolder(const std::string& folder, const std::vector<std::string>& suffixes) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    for (const std::string& suffix : suffixes) {
      // The name must be longer than the suffix, so a file called just ".jpg" is left out and the
      // pointer stays inside the name.
      if (name.size() > suffix.size() &&
          strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0) {
        names.push_back(name);
        break;
      }
    }
  }
  closedir(dir);
  // readdir gives no fixed order. The sort compares bytes, so "f10.jpg" comes before "f2.jpg".
  std::sort(names.begin(), names.end());
  return names;
}

std::unique_ptr<FrameSource> MakeFrameSource(const CaptureSettings& settings, std::string* error) {
  std::string path = PlatformConfig::ResolvePath(settings.path);
  std::unique_ptr<FrameSource> source;
  switch (settings.kind) {
    case CaptureSourceKind::kNone:
      *error = "no capture source configured" + settings.Origin("capture.source");
      return nullptr;
    case CaptureSourceKind::kScenegen:
      source = std::make_unique<ScenegenSource>(path, settings.width, settings.height);
      break;
    case CaptureSourceKind::kUyvyFile:
      source = std::make_unique<UyvyFileSource>(path, settings.width, settings.height);
      break;
    case CaptureSourceKind::kJpegFolder:
      source = std::make_unique<JpegFolderSource>(path);
      break;
  }
  if (source->Count() == 0) {
    *error = "the capture source " + path + " holds no frames" + settings.Origin("capture.path");
    return nullptr;
  }
  return source;
}

}  // namespace vuro
