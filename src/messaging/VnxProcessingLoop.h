// The processing thread (process_message_loop): takes the received texts off the input queues, in arrival order
// per sender, and has the core message processor run them. Senders are served command by command in turn: one
// command of each message under way, then the next, so a message of many commands holds the others for one
// command at a time. The messages under way hold at most about kMaxItemsUnderWay parsed elements and attributes
// (one more message is begun only below it). Once a sender has gone, its requests that only answer are dropped
// when the destinator table finds no client for the answer. Runs until Stop or ServiceStopFlag; Start/Stop from
// one controlling thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include "foundation/CXml.h"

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
  static constexpr size_t kMaxItemsUnderWay = kXmlMaxParsedItems;

  explicit VnxProcessingLoop(const VnxProcessingLoopParams& params);
  // Stops the loop.
  ~VnxProcessingLoop();
  VnxProcessingLoop(const VnxProcessingLoop&) = delete;
  VnxProcessingLoop& operator=(const VnxProcessingLoop&) = delete;

  // Starts the thread; 0 or the thread error.
  int Start();
  // Ends the thread after the command being run; the commands left of messages under way are dropped, texts
  // still queued stay queued.
  void Stop();

 private:
  void Run();
  // Makes the "source" of a text of the RS485 link a peer of the link.
  void BindRs485(const std::string& text);

  VnxProcessingLoopParams params_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
