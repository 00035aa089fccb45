// The processing thread (process_message_loop): takes the received texts off the input queues, in arrival order
// per sender, and has the core message processor run them. Senders are served command by command in turn: one
// command of each message under way, then the next, so a message of many commands holds the others for one
// command at a time. Each sender has at most one message under way, and the item bounds limit only what such
// messages hold together by size class: a small message begins as soon as its sender's turn comes while the small
// ones hold little, and a large one never keeps a small one from beginning; one waiting for room in its class
// begins once a message there has had its slice, or cannot run (its answers lack room, or its "Cmd" waits for its
// program past its slice), which then waits again. A command's slow part (the program of a "Cmd") runs on the command
// workers, its message and its sender's later commands waiting meanwhile. Once a sender has gone, its requests that
// only answer are dropped when the destinator table finds no client for the answer. A command waits for room for
// its answers (passed over in turn, the others' commands going on) while its client's own outgoing list, or the
// list of any steady reader its answers reach (every client for a message without "source"), holds its answer
// room, and while its client has no room in the analysis queue for what it queues there (the queue's wake then
// ends the loop's wait). Runs until Stop or ServiceStopFlag; Start/Stop from one controlling thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CXml.h"
#include "messaging/VnxCommandWorkers.h"

class CoreMessageProcessor;
class DestinatorTable;
class VnxInputQueues;

// Parsed elements and attributes the messages under way may hold, by size class. A message waits for room only
// behind messages of its own class, the waiting ones of a class beginning in the order they were taken.
struct VnxProcessingLimits {
  // A message of at most this many is small.
  size_t smallMessageItems = 256;
  // The small messages under way together: 256 of the largest small ones, more than there can be senders.
  size_t smallItems = kXmlMaxParsedItems;
  // The larger ones together: two of the largest a text may build, so one never keeps another from beginning.
  size_t largeItems = 2 * kXmlMaxParsedItems;
  // A message under way this long (kernel's clock) gives its class's room, at its next turn, to the first of its
  // class waiting for room that could run: its tree is freed and parsed again at its turn among the waiting ones,
  // where it left. One that cannot run gives it at once while its answers lack room, after this long while its
  // "Cmd" waits for its program.
  int64_t classSliceMs = 500;
};

struct VnxProcessingLoopParams {
  CoreMessageProcessor* processor = nullptr;  // required, not owned
  VnxInputQueues* input = nullptr;            // null: VnxInputQueues::Global()
  DestinatorTable* destinators = nullptr;     // null: DestinatorTable::Global()
  VnxProcessingLimits limits;
  // Commands' slow parts that run at once; the others wait their turn in the order they were asked.
  size_t commandWorkers = VnxCommandWorkers::kDefaultWorkers;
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
  // Ends the thread after the command being run and the command workers (the programs they run are ended and
  // reaped); the commands left of messages under way are dropped, texts still queued stay queued.
  void Stop();
  // One pass of the thread, on the caller's, for a loop that was not started (a test driving the turns by hand
  // with a manual clock): takes at most one text without waiting and runs at most one command. False when it
  // took no text, ran no command and no message gave its class's room.
  bool RunPass();
  // For such a driver: the deferred parts that have ended so far, in all (the next pass takes each up), so that it
  // can wait for the command workers to settle before it moves its clock.
  size_t DeferredEnded();
  // For such a driver: what each size class holds between two passes, so that it can check the class rules: the
  // messages holding its room, and those waiting for it, first taken first. Items are parsed elements and attributes.
  struct Holder {
    uint64_t sender = 0;  // the taken text's (VnxInputQueues::Taken)
    size_t items = 0;
    int64_t sinceNs = 0;    // when it last began to hold the room (kernel's clock)
    bool ran = false;       // a command of it ran since
    bool deferred = false;  // it waits for its command's deferred part
  };
  struct Waiter {
    uint64_t sender = 0;
    size_t items = 0;
    bool canRun = false;  // not begun yet, or begun and its answers have room now
  };
  struct ClassNow {
    size_t limit = 0;
    std::vector<Holder> holders;
    std::vector<Waiter> waiters;
  };
  // The small class, then the large one. The processing thread's (the driver's).
  std::vector<ClassNow> Classes();

 private:
  class Deferral;
  struct Turns;

  void Run();
  // One pass; mayWait: the pass may wait for a text while no command can run.
  bool Pass(bool mayWait);
  // Asked only for a sender that has gone: whether an answer to that name still reaches a client.
  bool Reaches(const char* dest);
  // Makes the "source" of a text of the RS485 link a peer of the link.
  void BindRs485(const std::string& text);
  // Called by a worker once deferred work has ended.
  void Ended(uint64_t ticket);
  std::vector<uint64_t> TakeEnded();

  VnxProcessingLoopParams params_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  VnxCommandWorkers workers_;
  std::mutex endedMutex_;
  std::vector<uint64_t> ended_;  // GUARDED_BY(endedMutex_); tickets of deferred work that has ended
  size_t endedCount_ = 0;        // GUARDED_BY(endedMutex_); every one that has ended
  uint64_t lastTicket_ = 0;      // processing thread only
  std::unique_ptr<Turns> turns_;  // processing thread only (the caller of RunPass for a loop not started)
};
