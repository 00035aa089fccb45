/*
 * Forks once and lets only the child return to the caller.
 */
#include "foundation/Daemonize.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

void Daemonize() {
  if (std::getenv("DEBUGMODE") != nullptr) {
    std::printf("Running in foreground\n");
    return;
  }
  std::printf("Running as daemon\n");
  // Text still buffered at the fork would be printed by both processes.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) std::exit(1);
  if (pid > 0) std::exit(0);
  umask(0);
  // A forked child leads no group, as setsid requires.
  if (setsid() < 0) {
    std::printf("deamonize() - Failed to  Create a new SID for the child process\n");
    std::exit(1);
  }
  if (chdir("/") < 0) {
    std::printf("deamonize() - Failed to Change the current working directory\n");
    std::exit(1);
  }
}
