// Formatters of the camera folders' key and path names, each into a caller's buffer of the given size.
// They return the length the full text needs (as snprintf); a longer text is cut but always terminated.
#pragma once

#include <cstddef>

// "<key>\idCamera<camera>"
int FormatCameraIdKey(char* out, size_t size, const char* key, int camera);
// "<folder>/masque<mask>.msq"
int FormatMaskFilePath(char* out, size_t size, const char* folder, int mask);
// "<folder>/<name>"
int FormatFolderFilePath(char* out, size_t size, const char* folder, const char* name);
// "<folder>/camera<camera>"
int FormatCameraFolderPath(char* out, size_t size, const char* folder, int camera);
// "<folder>/camera<camera>/B<camera>_masque<mask>.msq"
int FormatCameraMaskFilePath(char* out, size_t size, const char* folder, int camera, int mask);
// "<folder>/camera<camera>/<name>"
int FormatCameraFilePath(char* out, size_t size, const char* folder, int camera, const char* name);
