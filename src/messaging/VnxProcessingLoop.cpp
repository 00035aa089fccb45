#include "messaging/VnxProcessingLoop.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "foundation/CXml.h"
#include "foundation/Env.h"
#include "foundation/IXML_Node.h"
#include "foundation/LogEvent.h"
#include "messaging/CoreMessageProcessor.h"
#include "messaging/DestinatorTable.h"
#include "messaging/IVnxDeferral.h"
#include "messaging/SendVnxMessage.h"
#include "messaging/VnxInputQueues.h"
#include "messaging/XmlTcpService.h"

namespace {
// Bound of each wait for a text, so that a stop is seen soon.
constexpr int kPopWaitMs = 200;
// Bound of that wait while deferred work runs or every message under way waits for room for its answers: the end
// or the room wakes the wait, this only covers one that came just before the wait began.
constexpr int kDeferredWaitMs = 50;

// Who sent a taken text: its connection (there while the table holds it), the RS485 link or multicast.
VnxSender SenderOf(const VnxInputQueues::Taken& taken, DestinatorTable* table) {
  VnxSender sender;
  switch (taken.input) {
    case VnxInput::kRs485:
      sender.key = "RS485";
      sender.logClient = sender.key;
      break;
    case VnxInput::kMulticast:
      sender.key = "multicast";
      sender.logClient = sender.key;
      break;
    case VnxInput::kEthernet: {
      const uint64_t id = taken.sender;
      sender.key = "connection " + std::to_string(id);
      // A connection gone before its text is run: its lines are counted with all such.
      sender.logClient = table != nullptr ? table->PeerAddressOf(id) : std::string();
      if (sender.logClient.empty()) sender.logClient = "a closed XML-over-TCP connection";
      sender.present = [table, id] { return table->HasConnection(id); };
      break;
    }
  }
  return sender;
}
}  // namespace

// What the processing thread holds: the messages under way in turn, those waiting for deferred work, and the
// texts taken that wait for room in their size class. Processing thread only.
struct VnxProcessingLoop::Turns {
  struct UnderWay {
    VnxInputQueues::Taken taken;
    std::unique_ptr<CoreMessageProcessor::Message> message;  // null once its commands have all run
    size_t items = 0;
    bool large = false;
    int64_t sinceNs = 0;  // when it last began to hold its class's room (kernel's clock)
    bool ran = false;     // a command of it ran since then: each begin runs one at least
  };
  struct Held {
    VnxInputQueues::Taken taken;  // its text, not yet begun, unless suspended
    size_t items = 0;
    std::unique_ptr<CoreMessageProcessor::Message> suspended;  // begun, its tree freed until it begins again
  };

  explicit Turns(const VnxProcessingLoopParams& params) : params(params) {}

  size_t Limit(bool large) const { return large ? params.limits.largeItems : params.limits.smallItems; }
  // A class holding nothing has room for any message, whatever its limit.
  bool Fits(bool large, size_t items) const { return held[large] == 0 || held[large] + items <= Limit(large); }

  // Parses a taken text; it goes in turn when its class has room and none of its class waits before it.
  void Admit(VnxInputQueues::Taken taken) {
    int result = 0;
    std::unique_ptr<CoreMessageProcessor::Message> message =
        params.processor->Begin(std::move(taken.text), &result, SenderOf(taken, params.destinators));
    if (message == nullptr) {
      params.input->Done(taken);
      return;
    }
    const size_t items = CoreMessageProcessor::Items(*message);
    const bool large = items > params.limits.smallMessageItems;
    if (waiting[large].empty() && Fits(large, items)) {
      Begin(std::move(taken), std::move(message), items, large);
      return;
    }
    // Its tree goes until there is room; the text stays charged to its sender, whose later texts wait behind it.
    taken.text = CoreMessageProcessor::Release(std::move(message));
    waiting[large].push_back(Held{std::move(taken), items, nullptr});
  }

  void Begin(VnxInputQueues::Taken taken, std::unique_ptr<CoreMessageProcessor::Message> message, size_t items,
             bool large) {
    held[large] += items;
    underWay.push_back(
        UnderWay{std::move(taken), std::move(message), items, large, Env::KernelClock().MonotonicNs(), false});
  }

  // Whether a message at its turn gives its class's room to the first one waiting there, that does not fit
  // beside it: after its slice, so that the bound limits what the messages under way hold, never for long whether
  // another sender's message begins.
  bool Yields(const UnderWay& current) const {
    const std::deque<Held>& queue = waiting[current.large];
    if (current.message == nullptr || !current.ran || queue.empty() || Fits(current.large, queue.front().items)) {
      return false;
    }
    return Env::KernelClock().MonotonicNs() - current.sinceNs >= params.limits.classSliceMs * 1000000LL;
  }

  // Frees the message's tree and puts it behind those waiting in its class, where it stands kept.
  void Suspend(UnderWay current) {
    held[current.large] -= current.items;
    CoreMessageProcessor::Suspend(*current.message);
    waiting[current.large].push_back(Held{std::move(current.taken), current.items, std::move(current.message)});
  }

  // Begins the waiting texts that fit now, first taken first.
  void BeginWaiting() {
    for (bool large : {false, true}) {
      while (!waiting[large].empty() && Fits(large, waiting[large].front().items)) {
        Held next = std::move(waiting[large].front());
        waiting[large].pop_front();
        if (next.suspended != nullptr) {
          if (CoreMessageProcessor::Resume(*next.suspended)) {
            Begin(std::move(next.taken), std::move(next.suspended), next.items, large);
          } else {
            LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
                     "A message of %zu bytes could not be taken again: its commands left are dropped",
                     next.taken.charged);
            params.input->Done(next.taken);
          }
          continue;
        }
        int result = 0;
        std::unique_ptr<CoreMessageProcessor::Message> message =
            params.processor->Begin(std::move(next.taken.text), &result, SenderOf(next.taken, params.destinators));
        if (message == nullptr) {
          params.input->Done(next.taken);
          continue;
        }
        const size_t items = CoreMessageProcessor::Items(*message);
        Begin(std::move(next.taken), std::move(message), items, large);
      }
    }
  }

  // Frees a message's tree (its text stays charged until Done).
  void Free(UnderWay& current) {
    if (current.message == nullptr) return;
    held[current.large] -= current.items;
    current.message.reset();
  }

  void Finish(UnderWay& current) {
    Free(current);
    params.input->Done(current.taken);
  }

  // Brings to the front the first message in turn whose sender has room for its answers, passing the others over;
  // false when none has (the order is kept).
  bool NextWithRoom() {
    for (size_t tried = 0; tried < underWay.size(); ++tried) {
      const VnxInputQueues::Taken& taken = underWay.front().taken;
      if (taken.input != VnxInput::kEthernet || params.destinators->HasRoomForAnswers(taken.sender)) return true;
      underWay.push_back(std::move(underWay.front()));
      underWay.pop_front();
    }
    return false;
  }

  // Every message back in turn whose deferred work has ended; one whose commands had all run is done with.
  void Resume(const std::vector<uint64_t>& tickets) {
    for (uint64_t ticket : tickets) {
      auto found = deferred.find(ticket);
      if (found == deferred.end()) continue;
      if (found->second.message != nullptr) {
        underWay.push_back(std::move(found->second));
      } else {
        Finish(found->second);
      }
      deferred.erase(found);
    }
  }

  void DropAll() {
    for (UnderWay& left : underWay) Finish(left);
    for (auto& left : deferred) Finish(left.second);
    for (bool large : {false, true}) {
      for (Held& left : waiting[large]) params.input->Done(left.taken);
    }
  }

  const VnxProcessingLoopParams& params;
  std::deque<UnderWay> underWay;               // in turn, next first
  std::map<uint64_t, UnderWay> deferred;       // waiting for their command's deferred work, by ticket
  std::deque<Held> waiting[2];                 // small, large: taken texts waiting for room, first taken first
  size_t held[2] = {0, 0};                     // items of the trees under way (deferred ones included)
};

// Hands a command's slow part to the workers, for one command of one message; the ticket names it when it ends.
class VnxProcessingLoop::Deferral : public IVnxDeferral {
 public:
  Deferral(VnxProcessingLoop* loop, const VnxInputQueues::Taken& taken) : loop_(loop), taken_(taken) {}

  bool Defer(const std::string& requester, Work work) override {
    if (ticket_ != 0) return false;
    VnxInputQueues* input = loop_->params_.input;
    DestinatorTable* table = loop_->params_.destinators;
    const uint64_t sender = taken_.sender;
    const bool senderEnded = taken_.senderEnded;
    VnxCommandWorkers::Job job;
    // Judged when it would start, as a request of a gone client is when it would run.
    job.wanted = [input, table, sender, senderEnded, requester] {
      if (!senderEnded && !input->Ended(sender)) return true;
      if (requester.empty() || table->Reaches(requester.c_str())) return true;
      LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 0,
               "A command of %.64s dropped: its answer would reach no client", requester.c_str());
      return false;
    };
    job.run = std::move(work);
    const uint64_t ticket = ++loop_->lastTicket_;
    VnxProcessingLoop* loop = loop_;
    job.ended = [loop, ticket] { loop->Ended(ticket); };
    if (!loop_->workers_.Post(std::move(job))) return false;
    ticket_ = ticket;
    return true;
  }
  uint64_t Ticket() const { return ticket_; }

 private:
  VnxProcessingLoop* loop_;
  const VnxInputQueues::Taken& taken_;
  uint64_t ticket_ = 0;
};

VnxProcessingLoop::VnxProcessingLoop(const VnxProcessingLoopParams& params)
    : params_(params), workers_(params.commandWorkers) {
  if (params_.input == nullptr) params_.input = &VnxInputQueues::Global();
  if (params_.destinators == nullptr) params_.destinators = &DestinatorTable::Global();
}

VnxProcessingLoop::~VnxProcessingLoop() { Stop(); }

int VnxProcessingLoop::Start() {
  if (thread_.joinable() || params_.processor == nullptr) return 0;
  stop_ = false;
  SetVnxNetworkOutput(params_.destinators);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

void VnxProcessingLoop::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  params_.input->WakeAll();
  thread_.join();
}

void VnxProcessingLoop::Ended(uint64_t ticket) {
  {
    std::lock_guard<std::mutex> lock(endedMutex_);
    ended_.push_back(ticket);
  }
  params_.input->WakeConsumer();
}

std::vector<uint64_t> VnxProcessingLoop::TakeEnded() {
  std::lock_guard<std::mutex> lock(endedMutex_);
  std::vector<uint64_t> tickets;
  tickets.swap(ended_);
  return tickets;
}

void VnxProcessingLoop::Run() {
  Turns turns(params_);
  // Asked only for a sender that has gone: whether an answer to that name still reaches a client.
  const CoreMessageProcessor::ReplyReach reaches = [this](const char* dest) {
    return params_.destinators->Reaches(dest);
  };
  bool roomless = false;  // every message under way waited for room for its sender's answers
  while (!stop_.load() && ServiceStopFlag.load() == 0) {
    turns.Resume(TakeEnded());
    turns.BeginWaiting();
    // A sender with nothing under way begins its next message at its turn in the input; the thread waits only
    // when no command can run (a connection that gets room wakes the wait).
    const int waitMs = !turns.underWay.empty() && !roomless ? 0
                       : turns.deferred.empty() && turns.underWay.empty() ? kPopWaitMs
                                                                            : kDeferredWaitMs;
    VnxInputQueues::Taken taken;
    if (params_.input->Take(&taken, waitMs, &stop_)) {
      if (taken.input == VnxInput::kRs485) BindRs485(taken.text);
      turns.Admit(std::move(taken));
    }
    if (turns.underWay.empty()) continue;
    // A client whose own answers fill its outgoing list is reading them still, or loses the sending at the send
    // time-out: its next command waits for room, the others' go on.
    roomless = !turns.NextWithRoom();
    if (roomless) continue;
    Turns::UnderWay current = std::move(turns.underWay.front());
    turns.underWay.pop_front();
    if (turns.Yields(current)) {
      turns.Suspend(std::move(current));
      continue;
    }
    // Judged as each command runs: the client may have come back under its name, or its name gone meanwhile.
    const bool ended = current.taken.senderEnded || params_.input->Ended(current.taken.sender);
    Deferral deferral(this, current.taken);
    const bool more = params_.processor->RunNext(*current.message, ended ? reaches : nullptr, &deferral);
    current.ran = true;
    if (deferral.Ticket() != 0) {
      // Its sender's next command waits for the deferred part; a finished message's tree goes at once.
      if (!more) turns.Free(current);
      turns.deferred.emplace(deferral.Ticket(), std::move(current));
    } else if (more) {
      turns.underWay.push_back(std::move(current));
    } else {
      turns.Finish(current);
    }
  }
  workers_.Stop();
  turns.DropAll();
  TakeEnded();
}

void VnxProcessingLoop::BindRs485(const std::string& text) {
  IXML_Node* message = ImportXMLNode(text.c_str());
  const char* source = message != nullptr ? message->GetAttributeStringRef("source") : nullptr;
  if (params_.destinators->BindRs485(source)) {
    LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 0, "%s connected by rs485", source);
  }
  DeleteXMLNode(message);
}
