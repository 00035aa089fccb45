// An FTP server for tests: pyftpdlib on 127.0.0.1 and a kernel-picked port, run as a child process for the life
// of the object, with one user "clip" (password "secret") whose home is <folder>/home. A read-only user refuses
// every upload. Port() is 0 when the server did not start.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/ChildProcess.h"

class PyFtpServer {
 public:
  explicit PyFtpServer(const std::string& folder, bool readOnly = false) : home_(folder + "/home") {
    mkdir(home_.c_str(), 0755);
    const std::string script = folder + "/ftpserver.py";
    std::ofstream(script) << "import logging, sys\n"
                             "logging.basicConfig(level=logging.CRITICAL)\n"
                             "from pyftpdlib.authorizers import DummyAuthorizer\n"
                             "from pyftpdlib.handlers import FTPHandler\n"
                             "from pyftpdlib.servers import FTPServer\n"
                             "a = DummyAuthorizer()\n"
                             "a.add_user('clip', 'secret', '"
                          << home_ << "', perm='" << (readOnly ? "elr" : "elradfmw")
                          << "')\n"
                             "FTPHandler.authorizer = a\n"
                             "s = FTPServer(('127.0.0.1', 0), FTPHandler)\n"
                             "print(s.socket.getsockname()[1], flush=True)\n"
                             "s.serve_forever()\n";
    pid_ = SpawnWithPipes1Arg("/usr/bin/python3", script.c_str(), nullptr, &output_);
    std::string line;
    char byte;
    while (pid_ > 0 && read(output_, &byte, 1) == 1 && byte != '\n') line += byte;
    port_ = std::atoi(line.c_str());
  }
  ~PyFtpServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      close(output_);
      WaitChildExitCode(pid_);
    }
  }
  PyFtpServer(const PyFtpServer&) = delete;
  PyFtpServer& operator=(const PyFtpServer&) = delete;

  int Port() const { return port_; }
  const std::string& Home() const { return home_; }

 private:
  std::string home_;
  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
};
