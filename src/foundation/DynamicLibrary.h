// DynamicLibrary: the record of a library path and handle through which optional modules would be loaded.
// Nothing is ever loaded: the handle stays null, so every module looked up through it is absent.
#pragma once

class DynamicLibrary {
 public:
  // Keeps the path (cut to 255 characters); loads nothing.
  void Load(const char* path);
  void Unload() {}
  bool IsLoaded() const { return handle_ != nullptr; }
  // The handle whatever the name: null.
  void* GetSymbol(const char* name) const;
  const char* Path() const { return path_; }

 private:
  char path_[256] = {0};
  void* handle_ = nullptr;
};
