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
      // The address the text was queued under: its connection may have gone since.
      sender.logClient = taken.client;
      if (sender.logClient.empty() && table != nullptr) sender.logClient = table->PeerAddressOf(id);
      // Never the program's own: a text of no known address counts with all such.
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
    bool freed = false;   // its tree was freed while its deferred part runs: it holds no room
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
  bool SliceEnded(const UnderWay& current) const {
    return Env::KernelClock().MonotonicNs() - current.sinceNs >= params.limits.classSliceMs * 1000000LL;
  }

  // Whether the clients that a message's next command answers have room for the answers: its own connection, and
  // every connection the answers reach (all of them for a message without "source") unless that client does not
  // read steadily (DestinatorTable::HasRoomForAnswers); and whether its client has room in the analysis queue for
  // what the message queues there (CoreMessageProcessor::AnalysisAdmits). Asked again at each turn; the
  // connections, and the analysis queue once a frame took its texts, wake the loop once room comes.
  bool HasRoom(const VnxInputQueues::Taken& taken, const CoreMessageProcessor::Message& message) {
    const uint64_t own = taken.input == VnxInput::kEthernet ? taken.sender : 0;
    return params.destinators->HasRoomForAnswers(own, params.processor->AnswerDest(message)) &&
           params.processor->AnalysisAdmits(message);
  }

  // The first message waiting in a class that could run once begun: one suspended while its answers lack room
  // waits for the room, not for the class's, and keeps nothing from those behind it.
  const Held* FirstReady(bool large) {
    for (const Held& held : waiting[large]) {
      if (held.suspended == nullptr || HasRoom(held.taken, *held.suspended)) return &held;
    }
    return nullptr;
  }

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
    if (FirstReady(large) == nullptr && Fits(large, items)) {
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
        UnderWay{std::move(taken), std::move(message), items, large, Env::KernelClock().MonotonicNs(), false, false});
  }

  // Whether a message gives its class's room to the first one waiting there that could run and does not fit beside
  // it: at its turn after its slice, so that the bound limits what the messages under way hold, never for long
  // whether another sender's message begins; at once while it cannot run itself (waiting for room for its
  // answers, or for its deferred part after its slice), since it would keep the room for as long as its readers
  // or the programs before its own take.
  bool GivesWay(const UnderWay& current, bool stalled) {
    if (current.message == nullptr || current.freed) return false;
    const Held* first = FirstReady(current.large);
    if (first == nullptr || Fits(current.large, first->items)) return false;
    return stalled || (current.ran && SliceEnded(current));
  }

  // Frees the message's tree and puts it behind those waiting in its class, where it stands kept.
  void Suspend(UnderWay current) {
    held[current.large] -= current.items;
    CoreMessageProcessor::Suspend(*current.message);
    waiting[current.large].push_back(Held{std::move(current.taken), current.items, std::move(current.message)});
  }

  // Begins the waiting texts that fit now, first taken first; one suspended while its answers lack room is passed
  // over (it keeps its place).
  void BeginWaiting() {
    for (bool large : {false, true}) {
      for (auto next = waiting[large].begin(); next != waiting[large].end();) {
        if (next->suspended != nullptr && !HasRoom(next->taken, *next->suspended)) {
          ++next;
          continue;
        }
        if (!Fits(large, next->items)) break;
        Held begun = std::move(*next);
        next = waiting[large].erase(next);
        if (begun.suspended != nullptr) {
          if (CoreMessageProcessor::Resume(*begun.suspended)) {
            Begin(std::move(begun.taken), std::move(begun.suspended), begun.items, large);
          } else {
            LogEvent(__FILE__, 1, "system", -1, "VexoXML", LogTypeError, 0,
                     "A message of %zu bytes could not be taken again: its commands left are dropped",
                     begun.taken.charged);
            params.input->Done(begun.taken);
          }
          continue;
        }
        int result = 0;
        std::unique_ptr<CoreMessageProcessor::Message> message = params.processor->Begin(
            std::move(begun.taken.text), &result, SenderOf(begun.taken, params.destinators));
        if (message == nullptr) {
          params.input->Done(begun.taken);
          continue;
        }
        const size_t items = CoreMessageProcessor::Items(*message);
        Begin(std::move(begun.taken), std::move(message), items, large);
      }
    }
  }

  // Frees a message's tree (its text stays charged until Done).
  void Free(UnderWay& current) {
    if (current.message == nullptr) return;
    if (!current.freed) held[current.large] -= current.items;
    current.message.reset();
  }

  void Finish(UnderWay& current) {
    Free(current);
    params.input->Done(current.taken);
  }

  // Brings to the front the first message in turn that has room for its answers, passing the others over (one
  // that would keep its class's room from a message that could run gives it up: gaveWay); false when none has
  // (the order is kept).
  bool NextWithRoom(bool* gaveWay) {
    for (size_t left = underWay.size(); left > 0; --left) {
      if (HasRoom(underWay.front().taken, *underWay.front().message)) return true;
      UnderWay passed = std::move(underWay.front());
      underWay.pop_front();
      if (GivesWay(passed, true)) {
        Suspend(std::move(passed));
        *gaveWay = true;
      } else {
        underWay.push_back(std::move(passed));
      }
    }
    return false;
  }

  // A message whose deferred part waits behind the programs of others gives its class's room up after its slice,
  // as at its turn: its tree is freed, and it goes on from the wait for room once the part has ended.
  void FreeDeferred() {
    for (auto& entry : deferred) {
      UnderWay& waiting = entry.second;
      if (!SliceEnded(waiting) || !GivesWay(waiting, true)) continue;
      held[waiting.large] -= waiting.items;
      CoreMessageProcessor::Suspend(*waiting.message);
      waiting.freed = true;
    }
  }

  // Every message back in turn whose deferred part has ended; one whose commands had all run is done with, one
  // whose tree was freed meanwhile waits for room in its class.
  void Resume(const std::vector<uint64_t>& tickets) {
    for (uint64_t ticket : tickets) {
      auto found = deferred.find(ticket);
      if (found == deferred.end()) continue;
      UnderWay& ended = found->second;
      if (ended.message == nullptr) {
        Finish(ended);
      } else if (ended.freed) {
        waiting[ended.large].push_back(Held{std::move(ended.taken), ended.items, std::move(ended.message)});
      } else {
        underWay.push_back(std::move(ended));
      }
      deferred.erase(found);
    }
  }

  void DropAll() {
    for (UnderWay& left : underWay) Finish(left);
    for (auto& left : deferred) Finish(left.second);
    for (bool large : {false, true}) {
      for (Held& left : waiting[large]) params.input->Done(left.taken);
      waiting[large].clear();
      held[large] = 0;
    }
    underWay.clear();
    deferred.clear();
  }

  const VnxProcessingLoopParams& params;
  std::deque<UnderWay> underWay;               // in turn, next first
  std::map<uint64_t, UnderWay> deferred;       // waiting for their command's deferred part, by ticket
  std::deque<Held> waiting[2];                 // small, large: taken texts waiting for room, first taken first
  size_t held[2] = {0, 0};                     // items of the trees under way (deferred ones unless freed)
  bool roomless = false;  // at the last pass, every message under way waited for room for its answers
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
  turns_.reset(new Turns(params_));
  if (params_.processor != nullptr) {
    VnxInputQueues* input = params_.input;
    params_.processor->SetOnAnalysisRoom([input] { input->WakeConsumer(); });
  }
}

VnxProcessingLoop::~VnxProcessingLoop() {
  if (params_.processor != nullptr) params_.processor->SetOnAnalysisRoom(nullptr);
  Stop();
  // A loop driven by RunPass: what it still holds is given back as a stopped thread's is.
  workers_.Stop();
  turns_->DropAll();
}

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

bool VnxProcessingLoop::RunPass() { return Pass(false); }

void VnxProcessingLoop::Ended(uint64_t ticket) {
  {
    std::lock_guard<std::mutex> lock(endedMutex_);
    ended_.push_back(ticket);
    ++endedCount_;
  }
  params_.input->WakeConsumer();
}

size_t VnxProcessingLoop::DeferredEnded() {
  std::lock_guard<std::mutex> lock(endedMutex_);
  return endedCount_;
}

std::vector<uint64_t> VnxProcessingLoop::TakeEnded() {
  std::lock_guard<std::mutex> lock(endedMutex_);
  std::vector<uint64_t> tickets;
  tickets.swap(ended_);
  return tickets;
}

std::vector<VnxProcessingLoop::ClassNow> VnxProcessingLoop::Classes() {
  Turns& turns = *turns_;
  std::vector<ClassNow> classes(2);
  for (bool large : {false, true}) {
    ClassNow& now = classes[large ? 1 : 0];
    now.limit = turns.Limit(large);
    auto hold = [&](const Turns::UnderWay& current, bool deferred) {
      if (current.message == nullptr || current.freed || current.large != large) return;
      now.holders.push_back(Holder{current.taken.sender, current.items, current.sinceNs, current.ran, deferred});
    };
    for (const Turns::UnderWay& current : turns.underWay) hold(current, false);
    for (const auto& entry : turns.deferred) hold(entry.second, true);
    for (const Turns::Held& held : turns.waiting[large]) {
      const bool canRun = held.suspended == nullptr || turns.HasRoom(held.taken, *held.suspended);
      now.waiters.push_back(Waiter{held.taken.sender, held.items, canRun});
    }
  }
  return classes;
}

bool VnxProcessingLoop::Reaches(const char* dest) { return params_.destinators->Reaches(dest); }

void VnxProcessingLoop::Run() {
  while (!stop_.load() && ServiceStopFlag.load() == 0) Pass(true);
  workers_.Stop();
  turns_->DropAll();
  TakeEnded();
}

bool VnxProcessingLoop::Pass(bool mayWait) {
  Turns& turns = *turns_;
  turns.Resume(TakeEnded());
  turns.FreeDeferred();
  turns.BeginWaiting();
  // A sender with nothing under way begins its next message at its turn in the input; the thread waits only
  // when no command can run (a connection that gets room wakes the wait).
  const int waitMs = !mayWait || (!turns.underWay.empty() && !turns.roomless) ? 0
                     : turns.deferred.empty() && turns.underWay.empty()      ? kPopWaitMs
                                                                             : kDeferredWaitMs;
  VnxInputQueues::Taken taken;
  const bool took = params_.input->Take(&taken, waitMs, &stop_);
  if (took) {
    if (taken.input == VnxInput::kRs485) BindRs485(taken.text);
    turns.Admit(std::move(taken));
  }
  if (turns.underWay.empty()) return took;
  // A client whose own answers fill its outgoing list is reading them still, or loses the sending at the send
  // time-out: its next command waits for room, the others' go on.
  bool gaveWay = false;
  turns.roomless = !turns.NextWithRoom(&gaveWay);
  if (turns.roomless) {
    // The room given goes to those waiting at the next pass, which then does not wait for a text.
    if (gaveWay) turns.roomless = false;
    return took || gaveWay;
  }
  Turns::UnderWay current = std::move(turns.underWay.front());
  turns.underWay.pop_front();
  if (turns.GivesWay(current, false)) {
    turns.Suspend(std::move(current));
    return true;
  }
  // Judged as each command runs: the client may have come back under its name, or its name gone meanwhile.
  const bool ended = current.taken.senderEnded || params_.input->Ended(current.taken.sender);
  const CoreMessageProcessor::ReplyReach reaches = [this](const char* dest) { return Reaches(dest); };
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
  return true;
}

void VnxProcessingLoop::BindRs485(const std::string& text) {
  IXML_Node* message = ImportXMLNode(text.c_str());
  const char* source = message != nullptr ? message->GetAttributeStringRef("source") : nullptr;
  if (params_.destinators->BindRs485(source)) {
    LogEvent(__FILE__, 4, "system", -1, "VexoXML", LogTypeEvent, 0, "%s connected by rs485", source);
  }
  DeleteXMLNode(message);
}
