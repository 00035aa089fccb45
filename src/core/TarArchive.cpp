#include "core/TarArchive.h"

#include <unistd.h>

#include <sstream>

#include "foundation/ChildProcess.h"

namespace {

// Runs /bin/tar with up to eight arguments; its standard output into out (when given); true for status 0.
bool RunTar(std::vector<std::string> args, std::string* out) {
  args.resize(8);
  const char* a[8];
  bool ended = false;
  for (int k = 0; k < 8; ++k) {
    ended = ended || args[static_cast<size_t>(k)].empty();
    a[k] = ended ? nullptr : args[static_cast<size_t>(k)].c_str();
  }
  int output = -1;
  pid_t pid = SpawnWithPipes8Args("/bin/tar", a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], nullptr, &output);
  if (pid <= 0) {
    if (output >= 0) close(output);
    return false;
  }
  char buffer[4096];
  for (ssize_t n; (n = read(output, buffer, sizeof buffer)) > 0;) {
    if (out) out->append(buffer, static_cast<size_t>(n));
  }
  close(output);
  return WaitChildExitCode(pid) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

bool TarCreate(const std::string& archive, const std::string& folder, const std::string& name) {
  return !archive.empty() && !name.empty() && RunTar({"-c", "-z", "-f", archive, "-C", folder, "--", name}, nullptr);
}

bool TarList(const std::string& archive, std::vector<TarMember>* members) {
  std::string names, verbose;
  if (!RunTar({"-t", "-z", "-f", archive}, &names) || !RunTar({"-t", "-v", "-z", "-f", archive}, &verbose)) return false;
  const std::vector<std::string> plain = Lines(names);
  const std::vector<std::string> detailed = Lines(verbose);
  // Names with a line feed would break the pairing of the two listings.
  if (plain.size() != detailed.size()) return false;
  for (size_t k = 0; k < plain.size(); ++k) {
    members->push_back(TarMember{plain[k], detailed[k].empty() ? '?' : detailed[k][0]});
  }
  return true;
}

bool TarExtract(const std::string& archive, const std::string& folder) {
  return RunTar({"-x", "-z", "-f", archive, "-C", folder, "--no-same-owner"}, nullptr);
}

bool TarReadMember(const std::string& archive, const std::string& member, std::string* content) {
  content->clear();
  return RunTar({"-x", "-z", "-O", "-f", archive, "--", member}, content);
}
