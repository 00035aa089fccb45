#include "foundation/ThreadOperator.h"

#include "foundation/Mutex.h"

// Holds a new thread back until its operator is fully built (Launch) or is being destroyed (Cancel).
class ThreadGate : public IThreadOperation {
 public:
  explicit ThreadGate(IThreadOperation* operation) : operation_(operation) {
    MutexInit(&mutex_);
    CondInit(&cond_);
  }
  ~ThreadGate() override {
    CondDestroy(&cond_);
    MutexDestroy(&mutex_);
  }
  ThreadGate(const ThreadGate&) = delete;
  ThreadGate& operator=(const ThreadGate&) = delete;

  void Launch() { Open(kLaunched); }
  void Cancel() { Open(kCancelled); }

  // Thread body: waits for the gate, then runs the operator's own Run once launched.
  void Run() override {
    MutexLock(&mutex_);
    while (state_ == kWaiting) CondWait(&cond_, &mutex_);
    bool launched = state_ == kLaunched;
    MutexUnlock(&mutex_);
    if (launched) operation_->Run();
  }

 private:
  enum State { kWaiting, kLaunched, kCancelled };

  void Open(State state) {
    MutexLock(&mutex_);
    if (state_ == kWaiting) state_ = state;
    CondBroadcast(&cond_);
    MutexUnlock(&mutex_);
  }

  IThreadOperation* operation_;
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  State state_ = kWaiting;
};

ThreadOperatorJoinable::ThreadOperatorJoinable() : thread_(new Thread), gate_(std::make_shared<ThreadGate>(this)) {
  thread_->SetOperation(gate_.get());
  if (thread_->Start() != 0) {
    delete thread_;
    thread_ = nullptr;
  }
}

ThreadOperatorJoinable::~ThreadOperatorJoinable() {
  if (thread_ == nullptr) return;
  gate_->Cancel();
  thread_->Join();
  delete thread_;
}

void ThreadOperatorJoinable::Launch() { gate_->Launch(); }

namespace {

// The detached thread keeps its own reference to the gate, so the gate outlives every read of it.
void* DetachedEntry(void* argument) {
  std::shared_ptr<ThreadGate>* gate = static_cast<std::shared_ptr<ThreadGate>*>(argument);
  (*gate)->Run();
  delete gate;
  return nullptr;
}

}  // namespace

ThreadOperatorDetached::ThreadOperatorDetached() : gate_(std::make_shared<ThreadGate>(this)) {
  auto* reference = new std::shared_ptr<ThreadGate>(gate_);
  pthread_t id;
  if (pthread_create(&id, nullptr, DetachedEntry, reference) == 0) {
    pthread_detach(id);
  } else {
    delete reference;
  }
}

ThreadOperatorDetached::~ThreadOperatorDetached() { gate_->Cancel(); }

void ThreadOperatorDetached::Launch() { gate_->Launch(); }
