/*
 * Runs text commands written to a named pipe, one per line, on its own thread. Start prepares the
 * FIFO and a wake pipe before the thread begins; Run waits on both and passes complete lines to
 * the platform. Stop writes to the wake pipe, joins, then closes the descriptors.
 */
#include "vuro/ControlFifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/Env.h"
#include "foundation/NamedPipe.h"
#include "vuro/Platform.h"

namespace vuro {

ControlFifo::ControlFifo(Platform& platform) : platform_(platform) {}

ControlFifo::~ControlFifo() { Stop(); }

std::string ControlFifo::Path() { return Env::RootPath("/var/run/vuro/control"); }

bool ControlFifo::Start(std::string* error) {
  mkdir(Env::RootPath("/var").c_str(), 0755);
  mkdir(Env::RootPath("/var/run").c_str(), 0755);
  mkdir(Env::RootPath("/var/run/vuro").c_str(), 0755);
  std::string path = Path();
  struct stat info;
  // lstat doesn't follow links, so even a symbolic link to a FIFO is refused.
  if (lstat(path.c_str(), &info) == 0 && !S_ISFIFO(info.st_mode)) {
    *error = path + " exists and is not a FIFO";
    return false;
  }
  if (!CreateFifo(path.c_str())) {
    *error = "cannot make the FIFO " + path;
    return false;
  }
  // Read and write: the FIFO never reports an end while writers come and go.
  fifo_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fifo_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    *error = "cannot open the FIFO " + path;
    Stop();
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

// The join comes before the closing, so Run never polls a closed descriptor; it also waits for a
// command still running. Resetting to -1 lets the destructor call this again.
void ControlFifo::Stop() {
  if (thread_.joinable()) {
    char byte = 0;
    while (write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int* fd : {&fifo_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void ControlFifo::Run() {
  // Kept across reads, since a command may arrive in pieces.
  std::string line;
  bool skipping = false;
  char buffer[1024];
  while (true) {
    struct pollfd fds[2] = {{fifo_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    ssize_t got = read(fifo_, buffer, sizeof buffer);
    if (got <= 0) continue;
    for (ssize_t i = 0; i < got; ++i) {
      char c = buffer[i];
      if (c != '\n') {
        if (skipping) continue;
        line += c;
        // A line of exactly kMaxLine bytes still runs. Beyond that, everything up to the newline
        // is dropped, so the tail isn't taken for a command.
        if (line.size() > kMaxLine) {
          platform_.Journal().Record("platform", "control line longer than " + std::to_string(kMaxLine) +
                                                     " bytes skipped");
          line.clear();
          skipping = true;
        }
        continue;
      }
      if (!skipping && !line.empty()) platform_.ExecuteControlLine(line);
      line.clear();
      skipping = false;
    }
  }
}

}  // namespace vuro
