/*
 * Builds camera keys and paths with snprintf, whose result each function passes on: a value equal
 * to or above the buffer size means the text was cut.
 */
#include "foundation/CameraPathFormat.h"

#include <cstdio>

namespace {

// Passing null to %s is undefined, so null becomes empty text. A null folder with mask 3 therefore
// gives "/masque3.msq".
const char* Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

int FormatCameraIdKey(char* out, size_t size, const char* key, int camera) {
  return std::snprintf(out, size, "%s\\idCamera%d", Text(key), camera);
}

int FormatMaskFilePath(char* out, size_t size, const char* folder, int mask) {
  return std::snprintf(out, size, "%s/masque%d.msq", Text(folder), mask);
}

int FormatFolderFilePath(char* out, size_t size, const char* folder, const char* name) {
  return std::snprintf(out, size, "%s/%s", Text(folder), Text(name));
}

int FormatCameraFolderPath(char* out, size_t size, const char* folder, int camera) {
  return std::snprintf(out, size, "%s/camera%d", Text(folder), camera);
}

int FormatCameraMaskFilePath(char* out, size_t size, const char* folder, int camera, int mask) {
  // The camera number goes in twice: folder "/m", camera 2 and mask 5 give
  // "/m/camera2/B2_masque5.msq".
  return std::snprintf(out, size, "%s/camera%d/B%d_masque%d.msq", Text(folder), camera, camera, mask);
}

int FormatCameraFilePath(char* out, size_t size, const char* folder, int camera, const char* name) {
  return std::snprintf(out, size, "%s/camera%d/%s", Text(folder), camera, Text(name));
}
