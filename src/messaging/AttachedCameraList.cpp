/*
 * Keeps a list of cameras under one mutex and passes texts on to those that have a slave number.
 * Lookups hand out copies, and changes run as a callback while the lock is held. Add accepts a
 * name already listed, so Update and RelayTo go on past the first match.
 */
#include "messaging/AttachedCameraList.h"

AttachedCameraList& AttachedCameraList::Global() {
  // Allocated once and never deleted, so threads still running during exit do not meet a destroyed
  // list.
  static AttachedCameraList* list = new AttachedCameraList();
  return *list;
}

void AttachedCamera::SetProductName(const std::string& product, int64_t nowNs) {
  productName = product;
  // A later, different name leaves the flag set; setting the flagged name again renews the time.
  if (product == kFlaggedProduct) {
    productFlag = true;
    productFlagNs = nowNs;
  }
}

void AttachedCameraList::Add(const AttachedCamera& camera) {
  std::lock_guard<std::mutex> guard(lock_);
  cameras_.push_back(camera);
}

bool AttachedCameraList::AddIfMissing(const AttachedCamera& camera) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const AttachedCamera& listed : cameras_)
    if (listed.name == camera.name) return false;
  cameras_.push_back(camera);
  return true;
}

int AttachedCameraList::Update(const std::string& name, const std::function<void(AttachedCamera&)>& change) {
  std::lock_guard<std::mutex> guard(lock_);
  int changed = 0;
  for (AttachedCamera& camera : cameras_) {
    if (camera.name != name) continue;
    change(camera);
    ++changed;
  }
  return changed;
}

std::optional<AttachedCamera> AttachedCameraList::FindAttachedCamera(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const AttachedCamera& camera : cameras_) {
    if (camera.name == name) return camera;
  }
  return std::nullopt;
}

std::vector<AttachedCamera> AttachedCameraList::Snapshot() {
  std::lock_guard<std::mutex> guard(lock_);
  return cameras_;
}

void AttachedCameraList::SetRelay(Relay relay) {
  std::lock_guard<std::mutex> guard(lock_);
  relay_ = relay;
}

int AttachedCameraList::RelayTo(const std::string& name, const char* text) {
  std::lock_guard<std::mutex> guard(lock_);
  int relayed = 0;
  for (const AttachedCamera& camera : cameras_) {
    if (camera.name == name && camera.slave != -1 && relay_ != nullptr) {
      // Called with the mutex held, so the relay must not call back into this list: std::mutex is
      // not recursive.
      relay_(text, camera.slave);
      ++relayed;
    }
  }
  return relayed;
}
