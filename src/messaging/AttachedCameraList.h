// Cameras reached through this device over the RS485 link (slave number, name, product and option texts), and the
// relay that hands them texts addressed to them. Only the RS485 link fills it; any thread, under the list's mutex.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct AttachedCamera {
  int slave = -1;  // -1: none
  std::string name;
  std::string productName;
  std::string option;
};

class AttachedCameraList {
 public:
  // Hands a text to the RS485 master for one slave (rs485_master_queue_message); registered by the link.
  using Relay = void (*)(const char* text, int slave);

  static AttachedCameraList& Global();

  void Add(const AttachedCamera& camera);
  std::vector<AttachedCamera> Snapshot();
  void SetRelay(Relay relay);
  // Relays text to every attached camera of that name with a slave number; the number relayed.
  int RelayTo(const std::string& name, const char* text);

 private:
  std::mutex lock_;
  std::vector<AttachedCamera> cameras_;  // GUARDED_BY(lock_)
  Relay relay_ = nullptr;                // GUARDED_BY(lock_)
};
