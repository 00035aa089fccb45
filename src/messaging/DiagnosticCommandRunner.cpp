/*
 * Looks up a text in a fixed table of diagnostic programs, runs a program with limits on time and
 * lines, and cuts output into bounded pieces. The table entry supplies the argument vector a
 * runner takes; the text itself is never executed. The runner in force is one process-wide atomic
 * pointer, with a shared spawning runner behind it when that is null. Each run keeps its state on
 * the stack, so several threads can run commands at once.
 */
#include "messaging/DiagnosticCommandRunner.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "foundation/ChildProcess.h"
#include "foundation/LogEvent.h"

namespace {

constexpr size_t kLinePiece = 999;

std::atomic<IDiagnosticCommandRunner*> installedRunner{nullptr};

std::string Trimmed(const char* text) {
  std::string value = text != nullptr ? text : "";
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

}  // namespace

const std::vector<DiagnosticCommand>& DiagnosticCommands() {
  // Allocated once and never deleted, so entry pointers handed out by FindDiagnosticCommand stay
  // valid until the process ends.
  static const std::vector<DiagnosticCommand>* table = new std::vector<DiagnosticCommand>{
      {"uptime", {"/usr/bin/uptime"}},    {"df", {"/bin/df", "-k"}},          {"free", {"/usr/bin/free"}},
      {"ps", {"/bin/ps"}},                {"uname -a", {"/bin/uname", "-a"}}, {"ifconfig", {"/sbin/ifconfig"}},
      {"route -n", {"/sbin/route", "-n"}}, {"date", {"/bin/date"}},
  };
  return *table;
}

const DiagnosticCommand* FindDiagnosticCommand(const char* text) {
  const std::string wanted = Trimmed(text);
  for (const DiagnosticCommand& command : DiagnosticCommands()) {
    // The whole text must match, case included: " df " finds "df", but "df -h" finds nothing.
    if (wanted == command.text) return &command;
  }
  return nullptr;
}

bool SpawningCommandRunner::Run(const std::vector<std::string>& arguments, const std::atomic<bool>& stopping,
                                std::string* output) {
  if (arguments.empty() || arguments.size() > 4 || stopping.load()) return false;
  auto arg = [&](size_t i) { return i < arguments.size() ? arguments[i].c_str() : nullptr; };
  int out = -1;
  const pid_t child = SpawnWithPipes3Args(arg(0), arg(1), arg(2), arg(3), nullptr, &out);
  if (child <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
  int lines = 0;
  bool cut = false;
  bool timedOut = false;
  bool stopped = false;
  char buffer[4096];
  for (;;) {
    if (stopping.load()) {
      stopped = true;
      break;
    }
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      timedOut = true;
      break;
    }
    struct pollfd readable = {out, POLLIN, 0};
    // Waits in short slices so stopping is noticed even while the child prints nothing; with 250
    // ms left the waits are about 100, 100 and 50 ms.
    if (poll(&readable, 1, std::min(left, kStopCheckMs)) <= 0) continue;
    const ssize_t got = read(out, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && !cut; ++i) {
      output->push_back(buffer[i]);
      // The line that reaches maxLines_ is kept whole; whatever follows it in the buffer is
      // dropped.
      if (buffer[i] == '\n' && ++lines >= maxLines_) cut = true;
    }
    if (cut) break;
  }
  close(out);
  // Must precede the wait below, which could otherwise last as long as the program keeps running.
  if (timedOut || cut || stopped) kill(child, SIGKILL);
  WaitChildExitCode(child);
  if (timedOut) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "Cmd %s killed after %d ms", arguments[0].c_str(),
             timeoutMs_);
  }
  if (cut) {
    LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0, "Cmd %s output cut after %d lines",
             arguments[0].c_str(), maxLines_);
  }
  // A time-out or a cut still returns true, with the partial output left in *output.
  return !stopped;
}

IDiagnosticCommandRunner& DiagnosticRunner() {
  IDiagnosticCommandRunner* runner = installedRunner.load();
  if (runner != nullptr) return *runner;
  static SpawningCommandRunner* spawning = new SpawningCommandRunner();
  return *spawning;
}

void SetDiagnosticRunner(IDiagnosticCommandRunner* runner) { installedRunner.store(runner); }

std::vector<std::string> SplitCommandOutput(const std::string& output) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    const bool ended = end != std::string::npos;
    if (!ended) end = output.size();
    std::string line = output.substr(start, end - start);
    // The at == 0 test gives an empty line its one empty piece; a line of 2000 characters gives
    // pieces of 999, 999 and 2.
    for (size_t at = 0; at < line.size() || at == 0; at += kLinePiece) {
      pieces.push_back(line.substr(at, kLinePiece));
      if (line.empty()) break;
    }
    start = ended ? end + 1 : end;
  }
  return pieces;
}
