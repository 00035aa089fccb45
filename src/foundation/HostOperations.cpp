/*
 * Turns each host request into a HostOperation record and stores it instead of carrying it out.
 * The request methods fill in the fields of their kind and hand over to Record, which keeps a
 * bounded list and then notifies OnRecorded. Host picks the seam callers reach, falling back to
 * the recorder; the record list and the seam pointer have separate locks.
 */
#include "foundation/HostOperations.h"

#include <utility>

namespace {

// Guards the pointer only, not the object: Host returns a reference after releasing the lock, so
// an installed seam must outlive every caller still using it.
std::mutex g_hostLock;
HostOperations* g_host = nullptr;

}  // namespace

const char* HostOperationKindName(HostOperation::Kind kind) {
  switch (kind) {
    case HostOperation::Kind::kNetworkCommand: return "network";
    case HostOperation::Kind::kSetWallClock: return "wall-clock";
    case HostOperation::Kind::kSyncHardwareClock: return "hardware-clock";
    case HostOperation::Kind::kReboot: return "reboot";
    case HostOperation::Kind::kSignalProcesses: return "signal";
  }
  return "unknown";
}

// Signal 9 for a process "app" reads "signal app 9".
std::string DescribeHostOperation(const HostOperation& operation) {
  std::string line = HostOperationKindName(operation.kind);
  if (operation.kind == HostOperation::Kind::kSetWallClock) line += " " + std::to_string(operation.wallClockNs);
  for (const std::string& argument : operation.arguments) line += " " + argument;
  return line;
}

bool RecordingHostOperations::RunNetworkCommand(const std::vector<std::string>& arguments) {
  HostOperation operation;
  operation.kind = HostOperation::Kind::kNetworkCommand;
  operation.arguments = arguments;
  return Record(std::move(operation));
}

bool RecordingHostOperations::SetWallClock(int64_t ns) {
  HostOperation operation;
  operation.kind = HostOperation::Kind::kSetWallClock;
  operation.wallClockNs = ns;
  return Record(std::move(operation));
}

bool RecordingHostOperations::SyncHardwareClock() {
  HostOperation operation;
  operation.kind = HostOperation::Kind::kSyncHardwareClock;
  return Record(std::move(operation));
}

bool RecordingHostOperations::Reboot(const std::string& reason) {
  HostOperation operation;
  operation.kind = HostOperation::Kind::kReboot;
  // An empty reason is left out, so that the description ends at "reboot" with no trailing blank.
  if (!reason.empty()) operation.arguments.push_back(reason);
  return Record(std::move(operation));
}

bool RecordingHostOperations::SignalProcesses(const std::string& name, int signal) {
  HostOperation operation;
  operation.kind = HostOperation::Kind::kSignalProcesses;
  operation.arguments = {name, std::to_string(signal)};
  Record(std::move(operation));
  // The platform's processes do not run on a PC: none had that name.
  return false;
}

std::vector<HostOperation> RecordingHostOperations::Records() {
  std::lock_guard<std::mutex> guard(lock_);
  return records_;
}

void RecordingHostOperations::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  records_.clear();
}

bool RecordingHostOperations::Record(HostOperation operation) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // At 4096 entries the oldest goes first, so the list never grows past the limit.
    if (records_.size() >= kMaxRecords) records_.erase(records_.begin());
    records_.push_back(operation);
  }
  // Called outside the block because lock_ is not recursive: an override may call Records or
  // Clear. Calls from several threads can overlap.
  OnRecorded(operation);
  return true;
}

namespace Env {

RecordingHostOperations& DefaultHost() {
  // Never destroyed: threads still running at exit may ask for a host operation.
  static RecordingHostOperations* recorder = new RecordingHostOperations();
  return *recorder;
}

HostOperations& Host() {
  std::lock_guard<std::mutex> guard(g_hostLock);
  return g_host ? *g_host : DefaultHost();
}

void SetHost(HostOperations* host) {
  std::lock_guard<std::mutex> guard(g_hostLock);
  g_host = host;
}

}  // namespace Env
