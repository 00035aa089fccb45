// ICTi wraps one image-processing module delivered as a shared library "IP_*.so" and forwards to its seven
// entry points. Libraries are never loaded on this platform, so a wrapper always reports itself not loaded.
#pragma once

#include <memory>

class DynamicLibrary;

class CTi {
 public:
  virtual ~CTi() = default;
  virtual int GetName(char* name) = 0;
  virtual int IsLoaded() = 0;
  virtual int Open(void* handle, void* argument) = 0;
  virtual int Close(void* handle) = 0;
  virtual int Process(void* first, void* second, void* third) = 0;
  virtual int GetDebug(void* handle, void* argument) = 0;
  virtual int GetConfig(void* handle, void* argument) = 0;
  virtual int SetConfig(void* handle, void* argument) = 0;
  virtual int GetMeasures(void* handle, void* argument) = 0;
};

class ICTi : public CTi {
 public:
  static constexpr int kNameLength = 256;
  using HandleEntry = int (*)(void* handle, void* argument);
  using CloseEntry = int (*)(void* handle);
  using ProcessEntry = int (*)(void* first, void* second, void* third);

  // Library path "folder/fileName"; the name stays empty unless the library loads with all seven entries.
  ICTi(const char* folder, const char* fileName);
  ~ICTi() override;
  ICTi(const ICTi&) = delete;
  ICTi& operator=(const ICTi&) = delete;

  // Copies the module name into name (at least kNameLength bytes); 1.
  int GetName(char* name) override;
  int IsLoaded() override;
  // 0 for a null handle or a missing entry point.
  int Open(void* handle, void* argument) override;
  int Close(void* handle) override;
  // A null first argument is passed on; 0 when the entry point is missing.
  int Process(void* first, void* second, void* third) override;
  int GetDebug(void* handle, void* argument) override;
  int GetConfig(void* handle, void* argument) override;
  int SetConfig(void* handle, void* argument) override;
  int GetMeasures(void* handle, void* argument) override;

 private:
  void ClearEntries();

  char name_[kNameLength] = {};
  std::unique_ptr<DynamicLibrary> library_;
  HandleEntry open_ = nullptr;
  CloseEntry close_ = nullptr;
  ProcessEntry process_ = nullptr;
  HandleEntry getDebug_ = nullptr;
  HandleEntry getConfig_ = nullptr;
  HandleEntry setConfig_ = nullptr;
  HandleEntry getMeasures_ = nullptr;
};
