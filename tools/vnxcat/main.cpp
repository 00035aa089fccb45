// vnxcat [host] port [name]: connects to the device's XML-over-TCP service, announces itself with
// "ReqAnaEnum" under a source name and prints one line per message until the device closes or Ctrl-C.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vnxcat/VnxClient.h"
#include "vnxcat/VnxLine.h"

namespace {

// The handler only sets this flag, since little else is allowed inside a signal handler; the
// receive loop in main reads it between frames.
volatile sig_atomic_t stopRequested = 0;
void OnStop(int) { stopRequested = 1; }

int Usage() {
  std::fprintf(stderr, "usage: vnxcat [host] port [name]\n  host defaults to 127.0.0.1, name to \"vnxcat\"\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  std::string name = "vnxcat";
  int argi = 1;
  if (argc >= 3 && std::string(argv[1]).find('.') != std::string::npos) host = argv[argi++];
  if (argi >= argc) return Usage();
  char* end = nullptr;
  long port = std::strtol(argv[argi++], &end, 10);
  // Trailing characters ("70x") fail the end check; an empty argument parses as 0 and an
  // overflowing one as LONG_MAX, so the range test rejects both.
  if (end == nullptr || *end != '\0' || port <= 0 || port > 65535) return Usage();
  if (argi < argc) name = argv[argi++];
  if (argi < argc) return Usage();

  struct sigaction action {};
  action.sa_handler = OnStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  VnxClient client;
  if (!client.Connect(host, static_cast<int>(port))) {
    std::fprintf(stderr, "vnxcat: %s\n", client.Error().c_str());
    return 1;
  }
  if (!client.Send("<VNX source=\"" + name + "\"><ReqAnaEnum /></VNX>")) {
    std::fprintf(stderr, "vnxcat: %s\n", client.Error().c_str());
    return 1;
  }
  std::printf("vnxcat: connected to %s:%ld as \"%s\"\n", host.c_str(), port, name.c_str());
  std::fflush(stdout);
  std::string text;
  while (!stopRequested) {
    // The 250 ms limit lets a quiet connection still notice a stop request; a time-out just loops.
    if (!client.Receive(&text, 250)) {
      if (client.TimedOut()) continue;
      // The device closing the connection also lands here, so status 0 is returned only after a
      // signal.
      std::fprintf(stderr, "vnxcat: %s\n", client.Error().c_str());
      return 1;
    }
    std::string line = VnxLine(text);
    if (line.empty()) continue;
    std::printf("%s\n", line.c_str());
    // Without the flush, piped output would sit in the stdio buffer.
    std::fflush(stdout);
  }
  return 0;
}
