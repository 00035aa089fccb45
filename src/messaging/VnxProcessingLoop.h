// The processing thread (process_message_loop): takes each received text off the input queues, in arrival order
// per way in, and hands it to the core message processor. Runs until Stop or ServiceStopFlag; Start/Stop from one
// controlling thread.
#pragma once

#include <atomic>
#include <thread>

class CoreMessageProcessor;
class DestinatorTable;
class VnxInputQueues;

struct VnxProcessingLoopParams {
  CoreMessageProcessor* processor = nullptr;  // required, not owned
  VnxInputQueues* input = nullptr;            // null: VnxInputQueues::Global()
  DestinatorTable* destinators = nullptr;     // null: DestinatorTable::Global()
};

class VnxProcessingLoop {
 public:
  explicit VnxProcessingLoop(const VnxProcessingLoopParams& params);
  // Stops the loop.
  ~VnxProcessingLoop();
  VnxProcessingLoop(const VnxProcessingLoop&) = delete;
  VnxProcessingLoop& operator=(const VnxProcessingLoop&) = delete;

  // Starts the thread; 0 or the thread error.
  int Start();
  // Ends the thread after the text being processed; texts still queued stay queued.
  void Stop();

 private:
  void Run();

  VnxProcessingLoopParams params_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
