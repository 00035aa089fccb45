#include "http/HttpFileName.h"

#include <cstring>

bool IsPlainClientFileName(const char* name) {
  if (name == nullptr) return false;
  size_t length = strnlen(name, 256);
  if (length == 0 || length > 255) return false;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}
