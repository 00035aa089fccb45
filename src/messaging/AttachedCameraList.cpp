#include "messaging/AttachedCameraList.h"

AttachedCameraList& AttachedCameraList::Global() {
  static AttachedCameraList* list = new AttachedCameraList();
  return *list;
}

void AttachedCameraList::Add(const AttachedCamera& camera) {
  std::lock_guard<std::mutex> guard(lock_);
  cameras_.push_back(camera);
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
      relay_(text, camera.slave);
      ++relayed;
    }
  }
  return relayed;
}
