/*
 * Walks the numeric entries of /proc, reads the command name from each stat file and signals the
 * processes whose name matches. KillWatcherProcesses applies this to three fixed names before
 * signalling its own process. RemoveWatcherTesmarinEntry is separate: it filters the watcher's
 * configuration in memory and replaces the file only if a line was dropped.
 */
#include "foundation/ProcessByName.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/Env.h"
#include "foundation/FileOps.h"

namespace {

// A "/proc" entry names a process only when it is all decimal digits.
bool ProcessIdOfEntry(const char* entry, pid_t* pid) {
  // Nine digits at most keep the value below 1,000,000,000, which fits pid_t without an overflow
  // check.
  if (entry[0] == '\0' || std::strlen(entry) > 9) return false;
  long value = 0;
  for (const char* c = entry; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
  }
  *pid = static_cast<pid_t>(value);
  // Zero is refused because kill with pid 0 would signal the whole process group.
  return value > 0;
}

}  // namespace

bool FindProcessByName(const char* name, pid_t pid) {
  if (name == nullptr) return false;
  char relative[64];
  std::snprintf(relative, sizeof(relative), "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(Env::RootPath(relative).c_str(), "r");
  if (file == nullptr) return false;
  char line[512];
  bool read = std::fgets(line, sizeof(line), file) != nullptr;
  std::fclose(file);
  if (!read) return false;
  // The command name may itself hold blanks and parentheses: it runs from the first "(" to the last ")".
  const char* open = std::strchr(line, '(');
  const char* close = std::strrchr(line, ')');
  if (open == nullptr || close == nullptr || close < open) return false;
  // In "7 (a b) S" the parentheses are at 2 and 6, so the length is 3 and the name is "a b".
  size_t length = static_cast<size_t>(close - open - 1);
  return std::strlen(name) == length && std::strncmp(open + 1, name, length) == 0;
}

bool KillProcessesByName(const char* name, int signal) {
  DIR* proc = opendir(Env::RootPath("/proc").c_str());
  if (proc == nullptr) return false;
  pid_t self = getpid();
  bool any = false;
  while (struct dirent* entry = readdir(proc)) {
    pid_t pid;
    if (!ProcessIdOfEntry(entry->d_name, &pid) || pid == 1 || pid == self) continue;
    if (FindProcessByName(name, pid) && kill(pid, signal) == 0) any = true;
  }
  closedir(proc);
  return any;
}

bool KillWatcherProcesses(int signal) {
  KillProcessesByName("watcher", signal);
  KillProcessesByName("tesmarin", signal);
  KillProcessesByName("tesmarinrescue", signal);
  // Comes last, since a fatal signal may end this process before the others have been signalled.
  kill(getpid(), signal);
  return true;
}

bool RemoveWatcherTesmarinEntry() {
  const std::string path = Env::RootPath("/usr/Vantrel/Bin/Config/watcher_config");
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  // Every line holding the text goes, as "sed '/tesmarin=/d'" would; a last line without LF stays so.
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // end lies past the LF, so a dropped line takes its LF with it and the neighbouring lines stay
    // intact.
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.substr(start, end - start).find("tesmarin=") == std::string::npos) kept.append(text, start, end - start);
    start = end;
  }
  // Filtering only removes text, so an equal size means no line matched and the rewrite is
  // skipped.
  if (kept.size() == text.size()) return true;
  return ReplaceFileContents(path.c_str(), kept.data(), kept.size(), ".tmp");
}
