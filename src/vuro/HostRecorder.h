// The platform's host-operation recorder: keeps every interface, route, clock, reboot and signal request in memory
// and appends it to the journal's "host" stream ("var/log/vuro/host.log"); executes nothing, answers success
// (a signal by name: that no process was signalled).
#pragma once

#include "foundation/HostOperations.h"

namespace vuro {

class PlatformJournal;

class HostRecorder : public RecordingHostOperations {
 public:
  explicit HostRecorder(PlatformJournal& journal) : journal_(journal) {}

 protected:
  void OnRecorded(const HostOperation& operation) override;

 private:
  PlatformJournal& journal_;
};

}  // namespace vuro
