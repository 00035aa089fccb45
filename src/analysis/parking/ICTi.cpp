/*
 * Loads a shared library, looks up seven functions by name and forwards calls to them. The
 * constructor is all or nothing: unless every entry is found, the library is dropped and the
 * pointers go back to null. The forwarding methods test those pointers, so a wrapper without a
 * library answers 0 instead of calling.
 */
#include "analysis/parking/ICTi.h"

#include <cstdio>
#include <cstring>

#include "foundation/DynamicLibrary.h"

namespace {

// The cast is unchecked: Entry has to match the signature that the library's function really has.
template <typename Entry>
Entry Resolve(const DynamicLibrary& library, const char* name) {
  return reinterpret_cast<Entry>(library.GetSymbol(name));
}

int CallHandleEntry(ICTi::HandleEntry entry, void* handle, void* argument) {
  if (handle == nullptr || entry == nullptr) return 0;
  return entry(handle, argument);
}

}  // namespace

ICTi::ICTi(const char* folder, const char* fileName) {
  char path[2 * kNameLength];
  // A null part becomes empty text, and a path longer than 511 characters is cut.
  std::snprintf(path, sizeof(path), "%s/%s", folder != nullptr ? folder : "", fileName != nullptr ? fileName : "");
  library_ = std::make_unique<DynamicLibrary>();
  library_->Load(path);
  if (library_->IsLoaded()) {
    open_ = Resolve<HandleEntry>(*library_, "Open");
    close_ = Resolve<CloseEntry>(*library_, "Close");
    process_ = Resolve<ProcessEntry>(*library_, "Process");
    getDebug_ = Resolve<HandleEntry>(*library_, "GetDebug");
    getConfig_ = Resolve<HandleEntry>(*library_, "GetConfig");
    setConfig_ = Resolve<HandleEntry>(*library_, "SetConfig");
    getMeasures_ = Resolve<HandleEntry>(*library_, "GetMeasures");
  }
  const bool complete = open_ != nullptr && close_ != nullptr && process_ != nullptr && getDebug_ != nullptr &&
                        getConfig_ != nullptr && setConfig_ != nullptr && getMeasures_ != nullptr;
  if (library_->IsLoaded() && complete && fileName != nullptr) {
    std::snprintf(name_, sizeof(name_), "%s", fileName);
  } else {
    library_.reset();
    // Entries found before the failure point into the library just released, so none may stay
    // callable.
    ClearEntries();
  }
}

// Defined here because the header only forward-declares DynamicLibrary, and unique_ptr needs the
// full type to delete it.
ICTi::~ICTi() {
  if (library_) library_->Unload();
}

void ICTi::ClearEntries() {
  open_ = nullptr;
  close_ = nullptr;
  process_ = nullptr;
  getDebug_ = nullptr;
  getConfig_ = nullptr;
  setConfig_ = nullptr;
  getMeasures_ = nullptr;
}

int ICTi::GetName(char* name) {
  // Copies the whole 256-byte array whatever the length of the name, so the rest of the caller's
  // buffer is overwritten too.
  if (name != nullptr) std::memcpy(name, name_, sizeof(name_));
  return 1;
}

int ICTi::IsLoaded() { return library_ && library_->IsLoaded() ? 1 : 0; }

int ICTi::Open(void* handle, void* argument) { return CallHandleEntry(open_, handle, argument); }

int ICTi::Close(void* handle) {
  if (handle == nullptr || close_ == nullptr) return 0;
  return close_(handle);
}

int ICTi::Process(void* first, void* second, void* third) {
  if (process_ == nullptr) return 0;
  return process_(first, second, third);
}

int ICTi::GetDebug(void* handle, void* argument) { return CallHandleEntry(getDebug_, handle, argument); }
int ICTi::GetConfig(void* handle, void* argument) { return CallHandleEntry(getConfig_, handle, argument); }
int ICTi::SetConfig(void* handle, void* argument) { return CallHandleEntry(setConfig_, handle, argument); }
int ICTi::GetMeasures(void* handle, void* argument) { return CallHandleEntry(getMeasures_, handle, argument); }
