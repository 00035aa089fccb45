// The seam for what would change the host: interface and route commands, the wall and hardware clocks, reboots,
// signals to the platform's processes by name.
// Nothing in this build executes them; the installed recorder keeps each request and answers success (a signal by
// name reaches no process: it answers that none was signalled). Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One request that reached the seam, in the order received.
struct HostOperation {
  enum class Kind { kNetworkCommand, kSetWallClock, kSyncHardwareClock, kReboot, kSignalProcesses };
  Kind kind = Kind::kNetworkCommand;
  // kNetworkCommand: the argument vector ("busybox", "ifconfig", "eth0:1", ...); kReboot: the reason, if any;
  // kSignalProcesses: the process name and the signal number.
  std::vector<std::string> arguments;
  // kSetWallClock: the asked wall-clock time in nanoseconds since the epoch.
  int64_t wallClockNs = 0;
};

// Text of one kind, as written in recorder files: "network", "wall-clock", "hardware-clock", "reboot",
// "signal".
const char* HostOperationKindName(HostOperation::Kind kind);
// One line describing the request: the kind name, then the arguments or the time, blank-separated.
std::string DescribeHostOperation(const HostOperation& operation);

class HostOperations {
 public:
  virtual ~HostOperations() = default;
  // An interface, route or resolver command as an argument vector; true when it succeeded.
  virtual bool RunNetworkCommand(const std::vector<std::string>& arguments) = 0;
  // Sets the host's wall clock; true when it succeeded.
  virtual bool SetWallClock(int64_t ns) = 0;
  // Copies the system time into the hardware clock as UTC; true when it succeeded.
  virtual bool SyncHardwareClock() = 0;
  // Restarts the machine; true when the request was accepted.
  virtual bool Reboot(const std::string& reason) = 0;
  // Sends the signal to every process of that command name but the caller's own; true when one was signalled.
  virtual bool SignalProcesses(const std::string& name, int signal) = 0;
};

// Records every request in memory and answers success, except that no process is found to signal; executes
// nothing. The default seam.
class RecordingHostOperations : public HostOperations {
 public:
  bool RunNetworkCommand(const std::vector<std::string>& arguments) override;
  bool SetWallClock(int64_t ns) override;
  bool SyncHardwareClock() override;
  bool Reboot(const std::string& reason) override;
  bool SignalProcesses(const std::string& name, int signal) override;

  // A copy of what was asked so far, oldest first (at most kMaxRecords; the oldest are dropped beyond).
  std::vector<HostOperation> Records();
  void Clear();

  static constexpr size_t kMaxRecords = 4096;

 protected:
  // Called with each new request after it was stored (no lock held); the platform appends it to its file.
  virtual void OnRecorded(const HostOperation&) {}

 private:
  bool Record(HostOperation operation);

  std::mutex lock_;
  std::vector<HostOperation> records_;
};

namespace Env {

// The host-operation seam in force: the installed one, or a process-wide recorder.
HostOperations& Host();
// Installs a seam (not owned); null restores the process-wide recorder.
void SetHost(HostOperations* host);
// The process-wide recorder used when none is installed.
RecordingHostOperations& DefaultHost();

}  // namespace Env
