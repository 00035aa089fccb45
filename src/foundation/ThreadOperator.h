// Operations that start their own thread on construction: joinable (joined by the destructor) or detached.
// The thread reaches Run only once the derived object calls Launch at the end of its constructor.
#pragma once

#include <memory>

#include "foundation/Thread.h"

class ThreadGate;

// Owns a heap Thread that runs this operation; the destructor joins it, so a launched Run must be
// finished (or told to finish) before the derived object's destructor ends.
class ThreadOperatorJoinable : public IThreadOperation {
 public:
  ThreadOperatorJoinable();
  ~ThreadOperatorJoinable() override;
  ThreadOperatorJoinable(const ThreadOperatorJoinable&) = delete;
  ThreadOperatorJoinable& operator=(const ThreadOperatorJoinable&) = delete;

 protected:
  // Lets the waiting thread run Run; the most derived constructor calls it last.
  // A thread never launched ends without running Run when the object is destroyed.
  void Launch();

 private:
  Thread* thread_ = nullptr;
  std::shared_ptr<ThreadGate> gate_;
};

// Starts a detached thread that runs this operation; the object must outlive a launched Run.
class ThreadOperatorDetached : public IThreadOperation {
 public:
  ThreadOperatorDetached();
  ~ThreadOperatorDetached() override;
  ThreadOperatorDetached(const ThreadOperatorDetached&) = delete;
  ThreadOperatorDetached& operator=(const ThreadOperatorDetached&) = delete;

 protected:
  void Launch();

 private:
  std::shared_ptr<ThreadGate> gate_;
};
