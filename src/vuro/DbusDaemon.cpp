#include "vuro/DbusDaemon.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/ChildProcess.h"

namespace {

// The session bus's policy, on a socket of our own: every name may be owned and every message goes through.
const char kConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <listen>unix:path=%s</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow user=\"*\"/>\n"
    "    <allow own=\"*\"/>\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

// Reads the first line the daemon prints; it prints its address once it listens.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (line.size() < 4096) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

}  // namespace

const char* DbusDaemon::Program() { return "/usr/bin/dbus-daemon"; }

bool DbusDaemon::Fail(const std::string& reason) {
  error_ = reason;
  Stop();
  return false;
}

bool DbusDaemon::Start(const std::string& folder) {
  Stop();
  error_.clear();
  if (folder.empty()) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vurobus-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return Fail("cannot make a temporary folder");
    folder_ = pattern;
    ownsFolder_ = true;
  } else {
    folder_ = folder;
    ownsFolder_ = false;
  }
  socketPath_ = folder_ + "/system_bus_socket";
  const std::string configPath = folder_ + "/bus.conf";
  FILE* file = std::fopen(configPath.c_str(), "w");
  if (file == nullptr) return Fail("cannot write " + configPath);
  std::fprintf(file, kConfig, socketPath_.c_str());
  if (std::fclose(file) != 0) return Fail("cannot write " + configPath);

  const std::string configArg = "--config-file=" + configPath;
  int output = -1;
  // setpriv hands the daemon a parent-death signal before it becomes the daemon (same process), so even a
  // process that crashes or is killed leaves no bus behind. Its own session keeps a terminal's Ctrl-C, sent to
  // the program's whole process group, from ending the bus under the program's ordered stop, which still asks it.
  SpawnOptions apart;
  apart.ownSession = true;
  pid_ = SpawnWithPipes8Args("/usr/bin/setpriv", "--pdeathsig", "TERM", Program(), configArg.c_str(), "--nofork",
                             "--print-address=1", nullptr, nullptr, nullptr, &output, apart);
  if (pid_ <= 0) {
    pid_ = -1;
    return Fail("cannot start dbus-daemon");
  }
  address_ = ReadLine(output);
  close(output);
  if (address_.compare(0, 5, "unix:") != 0) return Fail("dbus-daemon printed no address");
  return true;
}

void DbusDaemon::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    WaitChildExitCode(pid_);
    pid_ = -1;
  }
  if (!folder_.empty()) {
    unlink(socketPath_.c_str());
    unlink((folder_ + "/bus.conf").c_str());
    if (ownsFolder_) rmdir(folder_.c_str());
  }
  folder_.clear();
  ownsFolder_ = false;
  address_.clear();
}
