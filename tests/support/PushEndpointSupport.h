// The push endpoint shared by the data-push and application tests: the Python endpoint on 127.0.0.1 (started, told
// what to answer, stopped and started again on the same port), the requests it saw, and openssl test certificates.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "WaitFor.h"
#include "foundation/ChildProcess.h"

#ifndef CURBWARDEN_DATAPUSH_TESTS
#define CURBWARDEN_DATAPUSH_TESTS CURBWARDEN_FIXTURES "/../datapush"
#endif

class PushEndpoint {
 public:
  // tlsDir: a folder with server.pem and server.key, or empty for plain HTTP. port 0: the kernel picks.
  PushEndpoint(const std::string& log, const std::string& tlsDir = std::string(), int port = 0)
      : log_(log), tls_(tlsDir) {
    Start(port);
  }
  ~PushEndpoint() { Stop(); }
  PushEndpoint(const PushEndpoint&) = delete;
  PushEndpoint& operator=(const PushEndpoint&) = delete;

  int Port() const { return port_; }
  bool Running() const { return pid_ > 0; }

  // "status 500", "refuse 400 2", "wait 3", "close" (see push_endpoint.py): acknowledged before it returns.
  void Tell(const std::string& command) {
    const std::string line = command + "\n";
    if (write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
    ReadLine();
  }

  void Stop() {
    if (pid_ <= 0) return;
    (void)write(input_, "quit\n", 5);
    close(input_);
    WaitChildExitCode(pid_);
    close(output_);
    pid_ = -1;
  }

  // Starts again on the same port.
  void Restart() {
    Stop();
    Start(port_);
  }

  // The JSON lines of the requests seen so far.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  bool WaitForRequests(size_t count) const {
    return WaitFor([&] { return Requests().size() >= count; });
  }

 private:
  void Start(int port) {
    const std::string script = std::string(CURBWARDEN_DATAPUSH_TESTS) + "/push_endpoint.py";
    const std::string portText = std::to_string(port);
    if (tls_.empty()) {
      pid_ = SpawnWithPipes8Args("/usr/bin/python3", script.c_str(), "--log", log_.c_str(), "--port", portText.c_str(),
                                 nullptr, nullptr, nullptr, &input_, &output_);
    } else {
      pid_ = SpawnWithPipes8Args("/usr/bin/python3", script.c_str(), "--log", log_.c_str(), "--port", portText.c_str(),
                                 "--tls", tls_.c_str(), nullptr, &input_, &output_);
    }
    port_ = std::atoi(ReadLine().c_str());
  }

  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (read(output_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  std::string log_;
  std::string tls_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int port_ = 0;
};

// Makes ca.pem, other-ca.pem, good/ (for 127.0.0.1) and wrongname/ (for push.invalid) in dir.
inline bool MakeTestCertificates(const std::string& dir) {
  const std::string script = std::string(CURBWARDEN_DATAPUSH_TESTS) + "/make_test_certs.sh";
  int output = -1;
  const pid_t pid = SpawnWithPipes3Args("/bin/sh", script.c_str(), dir.c_str(), "", nullptr, &output);
  if (pid < 0) return false;
  char buffer[256];
  while (read(output, buffer, sizeof buffer) > 0) {
  }
  close(output);
  return WaitChildExitCode(pid) == 0;
}
