#include "foundation/HostOperations.h"

#include <utility>

#include "foundation/SwapGate.h"

const char* HostOperationKindName(HostOperation::Kind kind) {
  switch (kind) {
    case HostOperation::Kind::kNetworkCommand: return "network";
    case HostOperation::Kind::kSetWallClock: return "wall-clock";
    case HostOperation::Kind::kSyncHardwareClock: return "hardware-clock";
    case HostOperation::Kind::kReboot: return "reboot";
  }
  return "unknown";
}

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
  if (!reason.empty()) operation.arguments.push_back(reason);
  return Record(std::move(operation));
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
    if (records_.size() >= kMaxRecords) records_.erase(records_.begin());
    records_.push_back(operation);
  }
  OnRecorded(operation);
  return true;
}

namespace Env {

RecordingHostOperations& DefaultHost() {
  // Never destroyed: threads still running at exit may ask for a host operation.
  static RecordingHostOperations* recorder = new RecordingHostOperations();
  return *recorder;
}

namespace {

// What Host() hands out: it lives as long as the process and forwards each request to the seam installed at
// that moment, so a thread that kept it never reaches a seam a test has destroyed.
class ForwardingHost : public HostOperations {
 public:
  bool RunNetworkCommand(const std::vector<std::string>& arguments) override {
    return gate_.Call(DefaultHost(), [&](HostOperations& h) { return h.RunNetworkCommand(arguments); });
  }
  bool SetWallClock(int64_t ns) override {
    return gate_.Call(DefaultHost(), [ns](HostOperations& h) { return h.SetWallClock(ns); });
  }
  bool SyncHardwareClock() override {
    return gate_.Call(DefaultHost(), [](HostOperations& h) { return h.SyncHardwareClock(); });
  }
  bool Reboot(const std::string& reason) override {
    return gate_.Call(DefaultHost(), [&](HostOperations& h) { return h.Reboot(reason); });
  }
  void Install(HostOperations* host) { gate_.Install(host); }

 private:
  SwapGate<HostOperations> gate_;
};

ForwardingHost& CurrentHost() {
  static ForwardingHost* host = new ForwardingHost();
  return *host;
}

}  // namespace

HostOperations& Host() { return CurrentHost(); }

void SetHost(HostOperations* host) { CurrentHost().Install(host); }

}  // namespace Env
