#include "foundation/PidSignalCallbacks.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

struct Record {
  pid_t pid;
  PidSignalCallback callback;
  Record* next;
};

// Records are only ever prepended, so the handler can walk the list while another thread registers.
std::atomic<Record*> g_records{nullptr};
std::mutex g_registerMutex;

// Frees the records when the process ends.
struct RecordsOwner {
  ~RecordsOwner() {
    Record* record = g_records.exchange(nullptr);
    while (record) {
      Record* next = record->next;
      delete record;
      record = next;
    }
  }
} g_owner;

}  // namespace

PidSignalCallback RegisterPidSignalCallback(pid_t pid, PidSignalCallback callback) {
  std::lock_guard<std::mutex> lock(g_registerMutex);
  for (Record* r = g_records.load(); r; r = r->next) {
    if (r->pid == pid) return r->callback;
  }
  struct sigaction action = {};
  action.sa_handler = PidSignalHandler;
  sigfillset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGPROF, &action, nullptr);
  g_records.store(new Record{pid, callback, g_records.load()});
  return nullptr;
}

void PidSignalHandler(int signal) {
  pid_t self = getpid();
  for (Record* r = g_records.load(); r; r = r->next) {
    if (r->pid == self) {
      if (r->callback) r->callback(signal);
      return;
    }
  }
}
