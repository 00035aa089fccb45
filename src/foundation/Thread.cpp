#include "foundation/Thread.h"

#include <cerrno>

int Thread::Start() {
  int result = pthread_create(&id_, nullptr, ThreadEntry, this);
  started_ = result == 0;
  return result;
}

int Thread::Join() {
  // Joining an identifier that names no thread is undefined: refuse instead.
  if (!started_) return ESRCH;
  started_ = false;
  return pthread_join(id_, nullptr);
}

void* ThreadEntry(void* thread) {
  IThreadOperation* operation = static_cast<Thread*>(thread)->GetOperation();
  if (operation != nullptr) operation->Run();
  return nullptr;
}
