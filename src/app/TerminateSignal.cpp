/*
 * Turns SIGTERM and SIGINT into a flag and one byte in a pipe, so that a thread in WaitForRequest
 * wakes at once. Request takes the same path without a signal.
 */
#include "app/TerminateSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

volatile sig_atomic_t TerminateRequested = 0;
volatile sig_atomic_t TerminateSignalNumber = 0;

namespace {

int wakeRead = -1;
int wakeWrite = -1;

void OnTerminateSignal(int signo) {
  // write may change errno under the code that the signal interrupted.
  int saved = errno;
  // The number is stored before the flag, so whoever sees the flag finds the number set.
  TerminateSignalNumber = signo;
  TerminateRequested = 1;
  if (wakeWrite >= 0) {
    char byte = 1;
    ssize_t ignored = write(wakeWrite, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

void OnUserSignal(int) {}

void MakePipe() {
  if (wakeRead >= 0) return;
  int fds[2];
  // Non-blocking, so a full pipe cannot hang the handler and the drain in ResetForTests ends.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wakeRead = fds[0];
  wakeWrite = fds[1];
}

void Handle(int signo, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(signo, &action, nullptr);
}

}  // namespace

namespace TerminateSignal {

void Install() {
  MakePipe();
  Handle(SIGTERM, OnTerminateSignal);
  Handle(SIGINT, OnTerminateSignal);
  Handle(SIGUSR1, OnUserSignal);
}

void Request(int signo) {
  MakePipe();
  OnTerminateSignal(signo);
}

bool WaitForRequest(int timeoutMs) {
  if (TerminateRequested) return true;
  MakePipe();
  if (wakeRead < 0) return TerminateRequested != 0;
  pollfd p{wakeRead, POLLIN, 0};
  int ready = poll(&p, 1, timeoutMs);
  (void)ready;
  // The flag decides, not poll's result; the byte stays unread, so later waiters wake too.
  return TerminateRequested != 0;
}

void ResetForTests() {
  TerminateRequested = 0;
  TerminateSignalNumber = 0;
  char buffer[64];
  if (wakeRead >= 0) {
    while (read(wakeRead, buffer, sizeof buffer) > 0) {
    }
  }
}

}  // namespace TerminateSignal
