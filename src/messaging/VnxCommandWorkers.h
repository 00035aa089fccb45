// The threads that run the slow parts of clients' commands off the processing thread (the program of a "Cmd"): at
// most a fixed number at once, the others waiting with clients in turn (a host's many connections one client), so
// that no client starts two jobs while another's waits. Threads are made as work comes and stay until Stop. Post
// and Stop from any one controlling thread (the processing thread); the jobs' callbacks run on the workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class VnxCommandWorkers {
 public:
  static constexpr size_t kDefaultWorkers = 2;

  struct Job {
    // Asked on the worker just before the work would start: false drops it unrun. Null: always wanted.
    std::function<bool()> wanted;
    // The work; it ends soon once stopping is set.
    std::function<void(const std::atomic<bool>& stopping)> run;
    // Once the work has run or was dropped unrun, unless Stop came meanwhile.
    std::function<void()> ended;
    // Whose lines the work logs (LogClientScope): the posting thread's client, taken by Post.
    std::string logClient;
  };

  explicit VnxCommandWorkers(size_t workers = kDefaultWorkers);
  // Stops.
  ~VnxCommandWorkers();
  VnxCommandWorkers(const VnxCommandWorkers&) = delete;
  VnxCommandWorkers& operator=(const VnxCommandWorkers&) = delete;

  // Queues the job, making a worker when none is idle and fewer than the bound exist. False when it was not taken
  // (stopping, or no worker exists and none could be made).
  bool Post(Job job);
  // Sets every running job's stopping flag, drops the waiting ones and joins the workers (their programs ended and
  // reaped). Post works again afterwards.
  void Stop();

 private:
  // A client with jobs waiting or running: how many run and wait, and its place in the turn (set when it last
  // started one, or when it came with none under way); the earliest place goes next.
  struct Turn {
    size_t running = 0;
    size_t waiting = 0;
    uint64_t since = 0;
  };

  void Work();
  // The waiting job a free worker takes: the first of the client whose place in the turn is earliest.
  std::deque<Job>::iterator NextLocked();

  const size_t bound_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;              // GUARDED_BY(mutex_); waiting, in the order handed over
  std::map<std::string, Turn> turns_;  // GUARDED_BY(mutex_); by client, while it has jobs waiting or running
  uint64_t starts_ = 0;               // GUARDED_BY(mutex_); jobs taken by a worker
  size_t idle_ = 0;                   // GUARDED_BY(mutex_); workers waiting for a job
  bool stop_ = false;                 // GUARDED_BY(mutex_)
  std::atomic<bool> stopping_{false};  // what running work heeds
  std::vector<std::thread> workers_;  // made and joined by the controlling thread
};
