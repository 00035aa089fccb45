// "Cmd" of the VNX protocol: a client's text only selects one entry of a fixed table of read-only diagnostic
// programs, each a fixed argument vector with an absolute path, run without a shell with a time-out and an output
// cap. The runner is a seam: tests and a PC without those programs install a recorder that answers scripted
// output. Any thread; a runner may run several commands at once (one per calling thread).
#pragma once

#include <atomic>
#include <string>
#include <vector>

// One allowed diagnostic: the text a client sends and the argument vector it runs.
struct DiagnosticCommand {
  const char* text;
  std::vector<std::string> arguments;
};

// The fixed table, written once here.
const std::vector<DiagnosticCommand>& DiagnosticCommands();
// The entry whose text equals the client's text (blanks around it ignored), or null.
const DiagnosticCommand* FindDiagnosticCommand(const char* text);

class IDiagnosticCommandRunner {
 public:
  virtual ~IDiagnosticCommandRunner() = default;
  // Runs the argument vector; output gets what it printed. False when it could not be started, or when stopping
  // was set before it ended (the program is then ended at once).
  virtual bool Run(const std::vector<std::string>& arguments, const std::atomic<bool>& stopping,
                   std::string* output) = 0;
};

// Runs programs with fork/exec through the one spawner: at most timeoutMs (the child is killed after), at most
// maxLines lines (the rest is cut and logged); a child is killed within kStopCheckMs of stopping and always reaped.
class SpawningCommandRunner : public IDiagnosticCommandRunner {
 public:
  static constexpr int kDefaultTimeoutMs = 10000;
  static constexpr int kDefaultMaxLines = 1000;
  static constexpr int kStopCheckMs = 100;

  explicit SpawningCommandRunner(int timeoutMs = kDefaultTimeoutMs, int maxLines = kDefaultMaxLines)
      : timeoutMs_(timeoutMs), maxLines_(maxLines) {}
  bool Run(const std::vector<std::string>& arguments, const std::atomic<bool>& stopping,
           std::string* output) override;

 private:
  int timeoutMs_;
  int maxLines_;
};

// The runner in force (a process-wide SpawningCommandRunner unless one was installed); null restores it.
IDiagnosticCommandRunner& DiagnosticRunner();
void SetDiagnosticRunner(IDiagnosticCommandRunner* runner);

// The "line%d" pieces of an output: lines without their line end, each cut into pieces of at most 999 characters.
std::vector<std::string> SplitCommandOutput(const std::string& output);
