// Where a command running on the processing thread hands its slow part (a program it waits for), so that the
// thread goes on with the other clients' commands; the command's message, and with it every later command of its
// sender, waits until that part has ended, so each client's answers keep their order. Processing thread only.
#pragma once

#include <atomic>
#include <functional>
#include <string>

class IVnxDeferral {
 public:
  // Runs on another thread; once stopping is set it ends soon (a program it runs is ended) and answers nothing.
  using Work = std::function<void(const std::atomic<bool>& stopping)>;

  virtual ~IVnxDeferral() = default;
  // Hands work over; requester is the "source" the work answers (it is dropped unrun when that answer would
  // reach no client by then, as a request of a client that has gone). False when it was not taken: the caller
  // runs it itself. At most once per command.
  virtual bool Defer(const std::string& requester, Work work) = 0;
};
