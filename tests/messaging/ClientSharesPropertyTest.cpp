// What the processing loop promises the clients that share it, checked over random schedules: random clients
// (arriving, leaving, reading at random steady rates, none included) send messages of random sizes whose answers
// go to themselves, to every client or to others they name, on a manual clock. The real loop, core processor,
// destinator table and connections' outgoing lists run; only the socket's two ends are stood in for (the send
// thread, handing texts to a kernel buffer of the connection's size, and the client reading it at its rate).
// After every step:
// - every command runs exactly once, in the order its client sent it;
// - a message that fits its class begins within about a second, whatever the others do;
// - a client that reads at least 8 KiB a second never has its sending stopped, for what others ask or itself.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "LogSettle.h"
#include "PropertyCheck.h"
#include "TempRoot.h"
#include "VnxTestSupport.h"
#include "foundation/ManualTimeSource.h"
#include "messaging/Comm.h"
#include "messaging/VnxReply.h"

namespace {

// Reading rates a client may have, bytes a second: none, below the steady rate, the steady rate and more, and one
// that reads whatever comes at once.
constexpr int64_t kUnbounded = -1;
constexpr int64_t kRates[] = {0, 1024, 8 * 1024, 64 * 1024, kUnbounded};
// The rate from which a client counts as reading steadily.
constexpr int64_t kSteadyRate = 8 * 1024;
// A connection's outgoing list, scaled down from the product's 4096 texts and 16 MiB so that a few messages fill
// it, and what all lists may hold together (the product's 32 MiB is two lists' worth).
constexpr size_t kListTexts = 64;
constexpr size_t kListBytes = 256 * 1024;
constexpr size_t kBudgetBytes = 2 * kListBytes;
// Sizes of a probe's answer text.
constexpr size_t kAnswerSizes[] = {80, 2048, 32 * 1024};
// What the kernel holds for a connection, scaled as the list.
constexpr size_t kKernelBytes = 16 * 1024;
// Clock steps, so that the loop and the readers move together.
constexpr int64_t kStepMs = 100;
// How long a message that fits its class may wait to begin: "about a second".
constexpr int64_t kBeginBoundMs = 1000;
// Commands of a message at most, each three parsed items (the probe, its id and its answer's size).
constexpr size_t kMostCommands = 40;

// The device commands at the loop's edge: a probe "P" records that it ran and answers its message's "source" (every
// client when there is none) a text of the size it asks.
class Probes : public IVnxDeviceCommands {
 public:
  void RunCoreCommand(const char*, IXML_Node*, IXML_Node*, IVnxDeferral*) override {}
  int RunSpecific(const char* name, IXML_Node* message, IXML_Node* command, const VnxSender&) override {
    if (std::strcmp(name, "P") != 0) return 0;
    const char* id = command->GetAttributeStringRef("n");
    const char* size = command->GetAttributeStringRef("a");
    ran.push_back(id != nullptr ? id : "");
    IXML_Node* answer = CreateXMLNode("R", nullptr);
    answer->SetAttribute("d", std::string(size != nullptr ? std::strtoul(size, nullptr, 10) : 0, 'x').c_str());
    const char* source = message->GetAttributeStringRef("source");
    SendVnxReply("DEV", source != nullptr ? source : "", answer);
    return 0;
  }
  void RunGenericCommand(IXML_Node*, IXML_Node*, int, const VnxSender&) override {}

  std::vector<std::string> ran;  // ids in the order they ran
};

// One client: its connection, the stand-ins for its send thread and its socket, and what it was promised.
struct Client {
  std::string name;
  uint64_t id = 0;
  int peer = -1;
  std::shared_ptr<Comm> comm;
  int64_t rate = 0;
  bool victim = false;  // reads at once, asks only for itself, one message at a time
  bool gone = false;
  // The send thread's batch, how much of its first text the kernel took, what the kernel holds unread.
  std::deque<std::shared_ptr<const std::string>> batch;
  size_t offset = 0;
  size_t kernel = 0;
  int64_t credit = 0;        // bytes-milliseconds the reader may still read
  int64_t stuckSinceNs = -1;  // since when the send thread could hand the kernel nothing
  // Model: ids of the commands it sent, in order, and how many of them ran.
  std::vector<std::string> sent;
  size_t ran = 0;
  int64_t pendingSinceNs = -1;  // a victim's message sent and not yet begun
  size_t pendingFirst = 0;      // index of that message's first command

  bool Steady() const { return rate == kUnbounded || rate >= kSteadyRate; }
};

class SharesRig {
 public:
  SharesRig() : clocks_(&clock_), table_(Budget()) {
    SetVnxNetworkOutput(&table_);
    CoreMessageProcessorParams processorParams;
    processorParams.device = &device_;
    processorParams.configuration = &configuration_;
    processorParams.analysisQueue = &analysis_;
    processorParams.deviceCommands = &probes_;
    processor_ = std::make_unique<CoreMessageProcessor>(processorParams);
    VnxProcessingLoopParams loopParams;
    loopParams.processor = processor_.get();
    loopParams.input = &input_;
    loopParams.destinators = &table_;
    loopParams.limits.smallMessageItems = 16;
    loopParams.limits.smallItems = 64;
    loopParams.limits.largeItems = 2 * (3 + 3 * kMostCommands);
    loop_ = std::make_unique<VnxProcessingLoop>(loopParams);
  }
  ~SharesRig() {
    loop_.reset();
    table_.Clear();
    for (Client& client : clients_) {
      client.comm.reset();
      close(client.peer);
    }
    SetVnxNetworkOutput(nullptr);
  }

  static DestinatorLimits Budget() {
    DestinatorLimits limits;
    limits.outgoingBytes = kBudgetBytes;
    return limits;
  }

  int64_t NowNs() { return clock_.MonotonicNs(); }

  // A client connects and names its connection.
  void Arrive(const std::string& name, int64_t rate, bool victim) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return Fail("no socket pair");
    Client client;
    client.name = name;
    client.id = ++lastId_;
    client.peer = pair[1];
    client.rate = rate;
    client.victim = victim;
    Comm::Params params;
    params.socket = pair[0];
    params.id = client.id;
    params.peerAddress = "127.0.0.1";
    params.peerPort = static_cast<int>(client.id);
    params.destinators = &table_;
    params.input = &input_;
    params.queuedTexts = kListTexts;
    params.queuedBytes = kListBytes;
    client.comm = std::make_shared<Comm>(params);
    table_.AddConnection(client.comm);
    const bool named = table_.BindConnection(name.c_str(), client.id, nullptr);
    clients_.push_back(std::move(client));
    if (!named) Fail(name + " could not name its connection");
  }

  void Leave(size_t index) {
    Client& client = clients_[index];
    client.gone = true;
    client.comm->Close();
    table_.RemoveConnection(client.id);
    input_.EndSender(client.id);
    client.batch.clear();
  }

  // The client sends a message of answerSizes.size() probes with that "source" (none when empty).
  void Send(size_t index, const std::string& source, const std::vector<size_t>& answerSizes) {
    Client& client = clients_[index];
    std::string text = source.empty() ? "<VNX dest=\"DEV\">" : "<VNX source=\"" + source + "\" dest=\"DEV\">";
    if (client.victim) {
      client.pendingSinceNs = NowNs();
      client.pendingFirst = client.sent.size();
    }
    for (size_t size : answerSizes) {
      const std::string id = std::to_string(index) + "." + std::to_string(client.sent.size());
      client.sent.push_back(id);
      text += "<P n=\"" + id + "\" a=\"" + std::to_string(size) + "\" />";
    }
    text += "</VNX>";
    if (input_.Reserve(client.id, text.size(), [] { return false; }) != VnxInputQueues::Grant::kGranted ||
        !input_.PushReserved(VnxInput::kEthernet, client.id, text, [] { return false; })) {
      return Fail("the input refused a message of " + client.name);
    }
    Settle();
  }

  // The clock moves on by ms in steps: the clients read, the send threads hand the kernel what fits, the loop runs.
  void Advance(int64_t ms, int64_t stepMs = kStepMs) {
    while (ms > 0) {
      const int64_t step = std::min(ms, stepMs);
      ms -= step;
      clock_.AdvanceMs(step);
      for (Client& client : clients_) Transfer(client, step);
      Settle();
    }
  }

  // Runs the loop until no command can run, letting the clients that read at once read meanwhile.
  void Settle() {
    for (;;) {
      bool moved = false;
      for (int passes = 0; loop_->RunPass(); ++passes) {
        moved = true;
        if (passes == 1000000) return Fail("the loop never rests");
      }
      for (Client& client : clients_) {
        if (client.rate == kUnbounded && Transfer(client, 0)) moved = true;
      }
      analysis_.Drain([](const char*) {});
      Account();
      if (!moved) return;
    }
  }

  // The first promise broken, in the README's words; empty while every one holds.
  const std::string& Violation() const { return violation_; }

  // The invariants that hold at every moment, checked now.
  void Check() {
    for (const Client& client : clients_) {
      if (!client.gone && client.Steady() && !client.comm->Reachable()) {
        Fail(client.name + " reads steadily, yet its sending stopped");
      }
    }
    for (const Client& client : clients_) {
      if (!client.victim || client.pendingSinceNs < 0) continue;
      const int64_t waitedMs = (NowNs() - client.pendingSinceNs) / 1000000;
      if (waitedMs > kBeginBoundMs) {
        Fail("a message of " + client.name + " that fits its class had not begun after " + std::to_string(waitedMs) +
             " ms");
      }
    }
  }

  bool AllRan() const {
    return std::all_of(clients_.begin(), clients_.end(),
                       [](const Client& client) { return client.ran == client.sent.size(); });
  }

  std::vector<Client>& Clients() { return clients_; }

 private:
  // Moves what the kernel can take from the list to the kernel, and what the reader reads in elapsedMs (all of it
  // for one that reads at once) out of it; true when any byte moved. A send thread that can hand the kernel
  // nothing for the send time-out stops the sending, as the socket's time-out does.
  bool Transfer(Client& client, int64_t elapsedMs) {
    if (client.gone) return false;
    bool moved = false;
    for (bool more = true; more;) {
      more = false;
      size_t reading = client.kernel;
      if (client.rate != kUnbounded) {
        client.credit += client.rate * elapsedMs;
        elapsedMs = 0;
        reading = std::min(reading, static_cast<size_t>(client.credit / 1000));
        client.credit -= static_cast<int64_t>(reading) * 1000;
        // A steady reader does not save up while nothing comes.
        if (client.kernel == 0) client.credit = std::min<int64_t>(client.credit, client.rate * 1000);
      }
      client.kernel -= reading;
      bool handed = false;
      while (client.kernel < kKernelBytes && client.comm->Reachable()) {
        if (client.batch.empty() && !client.comm->TakeOutgoing(&client.batch)) break;
        const size_t size = client.batch.front()->size();
        const size_t bytes = std::min(kKernelBytes - client.kernel, size - client.offset);
        client.kernel += bytes;
        client.offset += bytes;
        client.comm->Handed(bytes);
        handed = true;
        if (client.offset == size) {
          client.batch.pop_front();
          client.offset = 0;
        }
      }
      if (!client.comm->Reachable()) client.batch.clear();
      moved = moved || reading > 0 || handed;
      // One that reads at once goes on until nothing is left.
      more = client.rate == kUnbounded && (reading > 0 || handed);
      const bool waiting = !client.batch.empty() && client.kernel == kKernelBytes;
      if (handed || !waiting) {
        client.stuckSinceNs = -1;
      } else if (client.stuckSinceNs < 0) {
        client.stuckSinceNs = NowNs();
      } else if (NowNs() - client.stuckSinceNs >= Comm::kSendTimeoutSec * 1000000000LL) {
        client.comm->StopSending("it took no byte for 10 s");
        client.batch.clear();
      }
    }
    return moved;
  }

  // Takes what the probes ran into each client's model: each must be its client's next command.
  void Account() {
    for (; accounted_ < probes_.ran.size(); ++accounted_) {
      const std::string& id = probes_.ran[accounted_];
      const size_t index = std::strtoul(id.c_str(), nullptr, 10);
      if (index >= clients_.size()) return Fail("command " + id + " of nobody ran");
      Client* owner = &clients_[index];
      if (owner->ran >= owner->sent.size() || owner->sent[owner->ran] != id) {
        return Fail("command " + id + " of " + owner->name + " ran where " +
                    (owner->ran < owner->sent.size() ? owner->sent[owner->ran] : std::string("none")) + " was next");
      }
      ++owner->ran;
      if (owner->victim && owner->pendingSinceNs >= 0 && owner->ran > owner->pendingFirst) owner->pendingSinceNs = -1;
    }
  }

  void Fail(const std::string& what) {
    if (violation_.empty()) violation_ = what;
  }

  std::string violation_;
  ManualTimeSource clock_;
  ScopedClocks clocks_;
  VnxInputQueues input_;
  DestinatorTable table_;
  FakeVnxDevice device_;
  FakeVnxConfiguration configuration_;
  ImageProcessingCommandQueue analysis_{256};
  Probes probes_;
  std::unique_ptr<CoreMessageProcessor> processor_;
  std::unique_ptr<VnxProcessingLoop> loop_;
  std::vector<Client> clients_;
  uint64_t lastId_ = 0;
  size_t accounted_ = 0;
};

// What the world does next: a client sends a message, the victim sends one, the clock moves, a client leaves or
// arrives. Fields a kind does not use are ignored.
struct Step {
  enum Kind { kSend, kVictimSends, kAdvance, kLeave, kArrive } kind = kAdvance;
  size_t client = 0;                 // among the others, modulo how many there are
  std::vector<size_t> named;         // "source": names of the pool (none: to every client)
  std::vector<size_t> answers;       // a probe's answer size each (kAnswerSizes' index)
  int64_t ms = 0;                    // how far the clock moves
  size_t rate = 0;                   // an arriving client's reading rate (kRates' index)
};

const std::vector<std::string> kNames = {"V", "A", "B", "C", "D"};

std::ostream& operator<<(std::ostream& out, const Step& step) {
  switch (step.kind) {
    case Step::kSend: {
      out << "client " << step.client << " sends source \"";
      for (size_t i = 0; i < step.named.size(); ++i) out << (i > 0 ? "," : "") << kNames[step.named[i]];
      out << "\", answers";
      for (size_t size : step.answers) out << " " << kAnswerSizes[size];
      return out;
    }
    case Step::kVictimSends:
      return out << "V sends " << step.answers.size() << " probes";
    case Step::kAdvance:
      return out << "the clock moves " << step.ms << " ms";
    case Step::kLeave:
      return out << "client " << step.client << " leaves";
    case Step::kArrive:
      return out << kNames[1 + step.client % 4] << " arrives, reading " << kRates[step.rate] << " bytes a second";
  }
  return out;
}

rc::Gen<Step> Steps() {
  return rc::gen::exec([] {
    Step step;
    step.kind = *rc::gen::weightedElement<Step::Kind>(
        {{6, Step::kSend}, {4, Step::kVictimSends}, {8, Step::kAdvance}, {1, Step::kLeave}, {1, Step::kArrive}});
    switch (step.kind) {
      case Step::kSend:
        step.client = *rc::gen::inRange<size_t>(0, 4);
        step.named = *rc::gen::container<std::vector<size_t>>(*rc::gen::inRange(0, 3),
                                                               rc::gen::inRange<size_t>(0, kNames.size()));
        // Mostly answers of one size, so that a message may fill a list alone.
        step.answers.assign(*rc::gen::inRange<size_t>(1, kMostCommands + 1), *rc::gen::inRange<size_t>(0, 3));
        break;
      case Step::kVictimSends:
        // Mostly a large message, which may have to wait for the others' room.
        step.answers.assign(*rc::gen::weightedOneOf<size_t>({{1, rc::gen::inRange<size_t>(1, 6)},
                                                              {4, rc::gen::inRange<size_t>(6, kMostCommands + 1)}}),
                            0);
        break;
      case Step::kAdvance:
        // Mostly short moves; now and then a long pause.
        step.ms = *rc::gen::weightedOneOf<int64_t>({{8, rc::gen::inRange<int64_t>(1, 500)},
                                                     {1, rc::gen::inRange<int64_t>(1000, 30000)}});
        break;
      case Step::kLeave:
        step.client = *rc::gen::inRange<size_t>(0, 4);
        break;
      case Step::kArrive:
        step.client = *rc::gen::inRange<size_t>(0, 4);
        step.rate = *rc::gen::inRange<size_t>(0, std::size(kRates));
        break;
    }
    return step;
  });
}

// Plays a schedule: the victim and the others (their reading rates, kRates' indexes), then the steps, checking the
// invariants after each, then the clock runs on until every command has run. The first promise broken, or empty.
std::string Replay(const std::vector<size_t>& rates, const std::vector<Step>& steps) {
  SharesRig rig;
  rig.Arrive("V", kUnbounded, true);
  for (size_t i = 0; i < rates.size(); ++i) rig.Arrive(kNames[1 + i], kRates[rates[i]], false);
  for (const Step& step : steps) {
    if (!rig.Violation().empty()) break;
    std::vector<Client>& clients = rig.Clients();
    // The others present, in the order they arrived.
    std::vector<size_t> present;
    for (size_t i = 1; i < clients.size(); ++i) {
      if (!clients[i].gone) present.push_back(i);
    }
    switch (step.kind) {
      case Step::kSend: {
        if (present.empty()) break;
        std::string source;
        for (size_t name : step.named) source += (source.empty() ? "" : ",") + kNames[name];
        std::vector<size_t> sizes;
        for (size_t size : step.answers) sizes.push_back(kAnswerSizes[size]);
        rig.Send(present[step.client % present.size()], source, sizes);
        break;
      }
      case Step::kVictimSends:
        if (clients[0].ran < clients[0].sent.size()) break;
        rig.Send(0, "V", std::vector<size_t>(step.answers.size(), kAnswerSizes[0]));
        break;
      case Step::kAdvance:
        rig.Advance(step.ms);
        break;
      case Step::kLeave:
        if (!present.empty()) rig.Leave(present[step.client % present.size()]);
        break;
      case Step::kArrive: {
        const std::string& name = kNames[1 + step.client % 4];
        const bool taken = std::any_of(clients.begin(), clients.end(),
                                       [&](const Client& client) { return !client.gone && client.name == name; });
        if (!taken) rig.Arrive(name, kRates[step.rate], false);
        break;
      }
    }
    rig.Check();
  }
  // Every command runs, whoever does not read: within the time the slowest steady reader takes for what was sent.
  for (int seconds = 0; seconds < 7200 && rig.Violation().empty() && !rig.AllRan(); ++seconds) {
    rig.Advance(1000, 1000);
    rig.Check();
  }
  if (!rig.Violation().empty()) return rig.Violation();
  for (const Client& client : rig.Clients()) {
    if (client.ran != client.sent.size()) {
      return client.name + " had " + std::to_string(client.ran) + " of its " + std::to_string(client.sent.size()) +
             " commands run two hours after the last step";
    }
  }
  return std::string();
}

TEST(ClientShares, EveryClientsShareIsKeptInTime) {
  CheckProperty(150, [] {
    const std::vector<size_t> rates = *rc::gen::container<std::vector<size_t>>(
        *rc::gen::inRange<size_t>(1, 5), rc::gen::inRange<size_t>(0, std::size(kRates)));
    const std::vector<Step> steps = *rc::gen::container<std::vector<Step>>(*rc::gen::inRange<size_t>(1, 40), Steps());
    const std::string violation = Replay(rates, steps);
    if (!violation.empty()) RC_FAIL(violation);
  });
}

Step Sends(size_t client, std::vector<size_t> named, size_t probes, size_t answerSize) {
  Step step;
  step.kind = Step::kSend;
  step.client = client;
  step.named = std::move(named);
  step.answers.assign(probes, answerSize);
  return step;
}
Step VictimSends(size_t probes) {
  Step step;
  step.kind = Step::kVictimSends;
  step.answers.assign(probes, 0);
  return step;
}
Step Moves(int64_t ms) {
  Step step;
  step.kind = Step::kAdvance;
  step.ms = ms;
  return step;
}

// The schedules the property shrank its failures to, each a promise the code before broke. V reads at once; the
// others at their rate (kRates' index: 0 nothing, 2 8 KiB a second, 4 at once). Lists hold 64 texts or 256 KiB,
// their answer room half of that.
TEST(ClientShares, SchedulesThatBrokeAPromise) {
  struct Case {
    const char* what;
    std::vector<size_t> rates;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      // The wait for room looked only at the asker's own list: answers to a "source" naming another client filled
      // that client's list, at once, and its sending stopped ("Output overflow").
      {"answers to a client named in another's source", {0}, {Sends(0, {0}, 8, 2)}},
      // The same for answers without "source", which go to every client: A reads at once, B at 8 KiB a second.
      {"answers to every client", {4, 2}, {Sends(0, {}, 20, 2)}},
      // Four clients holding half a list each spent the shared budget, and the budget stopped the one holding the
      // most, the reader among them; each list's room is now its share of half the budget.
      {"the shared budget spent by four half lists",
       {0, 0, 0},
       {Moves(1000), VictimSends(1), VictimSends(1), Moves(1), Moves(1), Sends(0, {}, 4, 2)}},
      // Two messages whose clients do not read held the room of the large messages while they waited for room for
      // their answers (until the send time-out, 10 s): V's large message did not begin.
      {"messages waiting for room for their answers",
       {0, 0},
       {Sends(0, {1}, 40, 2), Sends(1, {2}, 40, 2), VictimSends(26), Moves(2000)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Replay(c.rates, c.steps), "") << c.what;
  }
}

}  // namespace
