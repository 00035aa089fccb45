/*
 * Copies the path into a fixed buffer, always terminated; a null path empties it.
 */
#include "foundation/DynamicLibrary.h"

#include <cstring>

void DynamicLibrary::Load(const char* path) {
  if (path == nullptr) {
    path_[0] = '\0';
    return;
  }
  const size_t n = strnlen(path, sizeof path_ - 1);
  std::memcpy(path_, path, n);
  path_[n] = '\0';
}

void* DynamicLibrary::GetSymbol(const char* /*name*/) const { return handle_; }
