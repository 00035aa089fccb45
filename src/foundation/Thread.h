// Thread owns one POSIX thread that runs an IThreadOperation; it never detaches and never joins on its own.
// The owner starts it, stops the operation by its own means and calls Join before destroying the Thread.
#pragma once

#include <pthread.h>

#include <cstddef>

// Anything that runs as the body of a Thread.
class IThreadOperation {
 public:
  virtual ~IThreadOperation() = default;
  virtual void Run() = 0;
};

class Thread {
 public:
  Thread() = default;
  virtual ~Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // The operation run by the next Start (not owned).
  void SetOperation(IThreadOperation* operation) { operation_ = operation; }
  IThreadOperation* GetOperation() const { return operation_; }
  // Creates the thread (entry ThreadEntry); the POSIX result.
  int Start();
  // Waits for the thread's end; the POSIX result (ESRCH when no thread was started).
  int Join();

  // The stack size of every thread created afterwards without a size of its own: this class's, std::thread's
  // and the libraries' (the process-wide default of pthread_create). 0 or the POSIX error. Meant for the start
  // of the process, before any thread exists.
  static int SetDefaultStackSize(size_t bytes);
  // That default now, in bytes (0 when it cannot be read).
  static size_t DefaultStackSize();

 private:
  IThreadOperation* operation_ = nullptr;
  pthread_t id_{};
  bool started_ = false;
};

// Entry of every Thread: runs the operation when one is set, then ends with a null exit value.
void* ThreadEntry(void* thread);
