// Cameras reached through this device over the RS485 link (slave number, name, product and option texts, status
// statistics), and the relay that hands them texts addressed to them. Only the RS485 link fills it; any thread,
// every call under the list's mutex (Update runs its change under it too, so the change must not call back).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Extremes and last values of a camera's "Status" messages; -1: none seen.
struct AttachedCameraStatistics {
  int rebootCount = -1, upTime = -1, minTemperature = -1, maxTemperature = -1, maxCpu = -1, maxMemory = -1;
};

struct AttachedCamera {
  static constexpr const char* kFlaggedProduct = "Vexo-NG";

  int slave = -1;  // -1: none
  std::string name;
  std::string productName;
  std::string option;
  // Set, with the monotonic time, once the product name is kFlaggedProduct.
  bool productFlag = false;
  int64_t productFlagNs = 0;
  AttachedCameraStatistics statistics;

  void SetProductName(const std::string& product, int64_t nowNs);
  void SetOption(const std::string& text) { option = text; }
  void ClearOption() { option.clear(); }
  void ResetStatistics() { statistics = AttachedCameraStatistics(); }
};

class AttachedCameraList {
 public:
  // Hands a text to the RS485 master for one slave (rs485_master_queue_message); registered by the link.
  using Relay = void (*)(const char* text, int slave);

  static AttachedCameraList& Global();

  void Add(const AttachedCamera& camera);
  // Adds the camera unless one of the same name is listed; true when added.
  bool AddIfMissing(const AttachedCamera& camera);
  // Applies change to every camera of that name, in list order; the number changed.
  int Update(const std::string& name, const std::function<void(AttachedCamera&)>& change);
  // A copy of the first camera of that name, taken under the list's mutex (nothing that a later change of the list
  // touches); none when no camera has the name.
  std::optional<AttachedCamera> FindAttachedCamera(const std::string& name);
  std::vector<AttachedCamera> Snapshot();
  void SetRelay(Relay relay);
  // Relays text to every attached camera of that name with a slave number; the number relayed.
  int RelayTo(const std::string& name, const char* text);

 private:
  std::mutex lock_;
  std::vector<AttachedCamera> cameras_;  // GUARDED_BY(lock_)
  Relay relay_ = nullptr;                // GUARDED_BY(lock_)
};
