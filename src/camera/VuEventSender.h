// The platform event library bound as VuroEventManager's sender: each declaration and event becomes a key-value
// set of the library ("active" boolean, the optional keys by their table type, the rest strings, marks kept).
// Used from the main thread and the configuration apply, under VuroEventManager's mutex.
#pragma once

#include <memory>
#include <vector>

#include "camera/VuroEventManager.h"

struct VuEventHandler;
struct VuEventKeyValueSet;

class VuEventSender : public PlatformEventSender {
 public:
  // Null when the library gives no handler.
  static std::unique_ptr<VuEventSender> Create();
  ~VuEventSender() override;

  bool Declare(const char* eventName, const std::vector<PlatformEventKey>& keys, unsigned* id) override;
  void Undeclare(unsigned id) override;
  void Send(unsigned id, const std::vector<PlatformEventKey>& keys) override;

 private:
  explicit VuEventSender(VuEventHandler* handler) : handler_(handler) {}
  // A new set holding the keys with their library types (caller frees); null when a key was refused.
  static VuEventKeyValueSet* BuildSet(const std::vector<PlatformEventKey>& keys);

  VuEventHandler* handler_;
};
