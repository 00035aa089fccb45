/*
 * Runs an operation on a POSIX thread and adjusts the default stack size. Start hands the object
 * itself to ThreadEntry, which fetches the operation on the new thread. Set the operation before
 * Start, and keep both alive until Join returns.
 */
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
  // Cleared first, so a second Join gets ESRCH.
  started_ = false;
  return pthread_join(id_, nullptr);
}

int Thread::SetDefaultStackSize(size_t bytes) {
  pthread_attr_t attributes;
  int result = pthread_getattr_default_np(&attributes);
  if (result != 0) return result;
  // Changing a copy of the current defaults preserves the other attributes.
  result = pthread_attr_setstacksize(&attributes, bytes);
  if (result == 0) result = pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
  return result;
}

size_t Thread::DefaultStackSize() {
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) != 0) return 0;
  size_t bytes = 0;
  if (pthread_attr_getstacksize(&attributes, &bytes) != 0) bytes = 0;
  pthread_attr_destroy(&attributes);
  return bytes;
}

void* ThreadEntry(void* thread) {
  IThreadOperation* operation = static_cast<Thread*>(thread)->GetOperation();
  if (operation != nullptr) operation->Run();
  return nullptr;
}
