// The analysis queue's sharing between clients, checked over random steps on the real ImageProcessingCommandQueue
// (its answer estimate and charge included): clients ask as an HTTP handler does (refused when they have no room)
// or as the XML-over-TCP processing loop does (they wait, asking again, and queue once admitted), the program
// queues its own texts, frames drain the queue and then hand the answers on, and the clock moves (a waiter that
// stops asking for the lapse no longer waits). Limits are the product's scaled down, so that each edge is met.
// Checked after every step: the clients together hold at most the shared room beyond their allowances, and each
// client's answers are charged from its text's queueing until its frame handed them; a client gets shared room only
// within its share of it (the room split between the clients holding some, waiting, or offering a text within the
// lapse, so that one refused, which cannot wait, is not left its allowance only); the program's texts always
// get in; a client within its allowance is never refused or kept waiting; waiters get in in the order they began
// waiting: once a frame has run, the first asks and gets in, and whoever gets shared room leaves the room that
// those waiting before it need. RC_PARAMS="max_success=N" runs more cases.
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "PropertyCheck.h"
#include "core/ImageProcessingCommandQueue.h"
#include "foundation/LogClientScope.h"
#include "foundation/ManualTimeSource.h"

namespace analysis_queue {

// An uncompressed image is eight small answers, so that texts, bytes and answers each bind in turn.
constexpr int kWidth = 128;
constexpr int kHeight = 96;
// The estimate as the queue states it: Base64 of the image and 512 bytes of reply around it.
constexpr size_t kRawAnswer = (kWidth * kHeight * 2 + 2) / 3 * 4 + 512;
constexpr size_t kJpegAnswer = (kWidth * kHeight + 2) / 3 * 4 + 512;
constexpr size_t kSmallAnswer = ImageProcessingCommandQueue::kSmallAnswerBytes;

AnalysisQueueLimits Limits() {
  AnalysisQueueLimits limits;
  limits.sharedTexts = 8;
  limits.sharedBytes = 4096;
  limits.sharedAnswerBytes = 6 * kRawAnswer;
  limits.allowanceTexts = 2;
  limits.allowanceBytes = 512;
  limits.allowanceAnswerBytes = kRawAnswer;
  limits.waiterLapseMs = 1000;
  return limits;
}

const std::vector<std::string> kClients = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};

enum class Kind { kAsk, kWaitingAsk, kProgram, kAskAgain, kFrame, kDrainOnly, kClock };
enum class Answer { kSmall, kJpeg, kRaw };

struct Step {
  Kind kind = Kind::kAsk;
  size_t client = 0;
  uint32_t weight = 0;
  Answer answer = Answer::kSmall;
  uint32_t ms = 0;
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
  static const char* kKinds[] = {"ask", "ask waiting", "program", "ask again", "frame", "drain", "clock"};
  static const char* kAnswers[] = {"small", "jpeg", "raw"};
  out << kKinds[static_cast<int>(step.kind)];
  if (step.kind == Kind::kClock) return out << " +" << step.ms << " ms";
  if (step.kind == Kind::kFrame || step.kind == Kind::kDrainOnly) return out;
  return out << " " << kClients[step.client % kClients.size()] << " " << step.weight << " B "
             << kAnswers[static_cast<int>(step.answer)];
}

rc::Gen<uint32_t> AroundEdge(uint32_t edge) {
  return rc::gen::map(rc::gen::element<uint32_t>(0, 1, 2), [edge](uint32_t step) { return edge + step - 1; });
}

rc::Gen<Step> GenStep() {
  return rc::gen::exec([] {
    Step step;
    step.kind = *rc::gen::weightedElement<Kind>({{5, Kind::kAsk},
                                                 {5, Kind::kWaitingAsk},
                                                 {2, Kind::kProgram},
                                                 {4, Kind::kAskAgain},
                                                 {2, Kind::kFrame},
                                                 {1, Kind::kDrainOnly},
                                                 {1, Kind::kClock}});
    // Most clients flood a little; the first floods most.
    step.client = *rc::gen::weightedElement<size_t>({{4, 0}, {2, 1}, {1, 2}, {1, 3}});
    const uint32_t allowance = static_cast<uint32_t>(Limits().allowanceBytes);
    // Small requests, and requests around the allowance, around half the shared room and beyond (those that
    // need room others could take before them).
    step.weight = *rc::gen::weightedOneOf<uint32_t>({{6, rc::gen::inRange<uint32_t>(40, 200)},
                                                     {2, AroundEdge(allowance)},
                                                     {1, AroundEdge(allowance / 2)},
                                                     {3, rc::gen::inRange<uint32_t>(600, 3000)},
                                                     {2, AroundEdge(static_cast<uint32_t>(Limits().sharedBytes / 2))}});
    step.answer = *rc::gen::weightedElement<Answer>({{6, Answer::kSmall}, {2, Answer::kJpeg}, {2, Answer::kRaw}});
    step.ms = *rc::gen::weightedOneOf<uint32_t>(
        {{3, rc::gen::inRange<uint32_t>(1, 400)}, {2, AroundEdge(static_cast<uint32_t>(Limits().waiterLapseMs))}});
    return step;
  });
}

std::string TextOf(const Step& step) {
  switch (step.answer) {
    case Answer::kSmall:
      return "<VNX source=\"c\" dest=\"d\"><ReqTuning/></VNX>";
    case Answer::kJpeg:
      return "<VNX source=\"c\" dest=\"d\"><ReqCurImage Quality=\"HIGH\"/></VNX>";
    case Answer::kRaw:
      return "<VNX source=\"c\" dest=\"d\"><ReqCurImage Quality=\"UNCOMPRESSED\"/></VNX>";
  }
  return std::string();
}

size_t AnswerOf(const Step& step) {
  return step.answer == Answer::kRaw ? kRawAnswer : step.answer == Answer::kJpeg ? kJpegAnswer : kSmallAnswer;
}

using Held = ImageProcessingCommandQueue::Held;

size_t Beyond(size_t value, size_t allowance) { return value > allowance ? value - allowance : 0; }

Held SharedPart(const Held& held) {
  const AnalysisQueueLimits limits = Limits();
  return Held{Beyond(held.texts, limits.allowanceTexts), Beyond(held.bytes, limits.allowanceBytes),
              Beyond(held.answers, limits.allowanceAnswerBytes)};
}

bool None(const Held& held) { return held.texts == 0 && held.bytes == 0 && held.answers == 0; }

Held Plus(Held held, size_t bytes, size_t answers) {
  held.texts += 1;
  held.bytes += bytes;
  held.answers += answers;
  return held;
}

// The queue and what the test knows of it: what each client asked that waits (as the processing loop holds a
// message), and the answers each client's texts brought, queued or being answered.
class Run {
 public:
  Run() : queue_(Limits(), &clock_) { queue_.SetFrameSize(kWidth, kHeight, 2); }

  void Apply(const Step& step) {
    const std::string& client = kClients[step.client % kClients.size()];
    switch (step.kind) {
      case Kind::kAsk:
        Ask(client, step);
        break;
      case Kind::kWaitingAsk:
        if (pending_.count(client) == 0) {
          pending_[client] = step;
          AskWaiting(client);
        }
        break;
      case Kind::kAskAgain:
        if (pending_.count(client) > 0) AskWaiting(client);
        break;
      case Kind::kProgram: {
        const size_t before = queue_.Size();
        RC_ASSERT(queue_.AppendCopy(TextOf(step).c_str(), step.weight));
        RC_ASSERT(queue_.Size() == before + 1);
        break;
      }
      case Kind::kFrame:
        Drain();
        queue_.AnswersHanded();
        answering_.clear();
        // The first waiter still asking gets in now: nothing is held, and it waits behind nobody.
        AskFirstWaiter();
        break;
      case Kind::kDrainOnly:
        Drain();
        break;
      case Kind::kClock:
        clock_.AdvanceMs(step.ms);
        // A waiter that did not ask for the lapse no longer waits: the test stops asking for it too.
        for (auto it = pending_.begin(); it != pending_.end();) {
          if (clock_.MonotonicNs() - asked_[it->first] > Limits().waiterLapseMs * 1000000LL) {
            it = pending_.erase(it);
          } else {
            ++it;
          }
        }
        break;
    }
    Check();
  }

 private:
  // What a client held before its request, and whether the request fits its allowance there.
  bool WithinAllowance(const std::string& client, size_t bytes, size_t answers) {
    const Held after = Plus(Held(queue_.Clients()[client]), bytes, answers);
    return None(SharedPart(after));
  }

  // A text admitted beyond the allowance is within the client's share of the shared room: split between the
  // clients holding some of it or waiting, itself included; or the client held none of it before (one text).
  void CheckShare(const std::string& client, const Held& before, const std::vector<std::string>& waiting) {
    const Held after = queue_.Clients()[client];
    const Held part = SharedPart(after);
    if (None(part) || None(SharedPart(before))) return;
    std::vector<std::string> sharers{client};
    for (const auto& entry : queue_.Clients()) {
      if (!entry.first.empty() && !None(SharedPart(entry.second))) sharers.push_back(entry.first);
    }
    for (const std::string& name : waiting) sharers.push_back(name);
    for (const auto& entry : offeredAt_) {
      if (clock_.MonotonicNs() - entry.second <= Limits().waiterLapseMs * 1000000LL) sharers.push_back(entry.first);
    }
    std::sort(sharers.begin(), sharers.end());
    sharers.erase(std::unique(sharers.begin(), sharers.end()), sharers.end());
    const AnalysisQueueLimits limits = Limits();
    RC_ASSERT(part.texts <= limits.sharedTexts / sharers.size());
    RC_ASSERT(part.bytes <= limits.sharedBytes / sharers.size());
    RC_ASSERT(part.answers <= limits.sharedAnswerBytes / sharers.size());
  }

  // Whoever got shared room left what those waiting before it need: each of them, asking now, gets in, unless it
  // holds shared room beyond its share already.
  void CheckOrder(const std::string& client, const std::vector<std::string>& waiting) {
    for (const std::string& earlier : waiting) {
      if (earlier == client) return;
      if (pending_.count(earlier) == 0 || !None(SharedPart(queue_.Clients()[earlier]))) continue;
      RC_ASSERT(AskWaiting(earlier));
    }
  }

  void Ask(const std::string& client, const Step& step) {
    const std::string text = TextOf(step);
    const size_t bytes = std::max<size_t>(step.weight, text.size());
    const bool within = WithinAllowance(client, bytes, AnswerOf(step));
    const Held before = queue_.Clients()[client];
    const std::vector<std::string> waiting = queue_.Waiting();
    const LogClientScope scope(client);
    const bool queued = queue_.AppendCopy(text.c_str(), step.weight);
    if (within) RC_ASSERT(queued);
    offeredAt_[client] = clock_.MonotonicNs();
    if (!queued) return;
    Charged(client, AnswerOf(step));
    CheckShare(client, before, waiting);
    if (!within) CheckOrder(client, waiting);
  }

  // Asks as the processing loop does; queues the text once admitted. Whether it got in.
  bool AskWaiting(const std::string& client) {
    const Step step = pending_[client];
    const std::string text = TextOf(step);
    const size_t bytes = std::max<size_t>(step.weight, text.size());
    const size_t weight = step.weight;
    const bool within = WithinAllowance(client, bytes, AnswerOf(step));
    const Held before = queue_.Clients()[client];
    const std::vector<std::string> waiting = queue_.Waiting();
    asked_[client] = clock_.MonotonicNs();
    const bool admitted = queue_.Admits(client, bytes, queue_.EstimateAnswers(text.c_str()));
    if (within) RC_ASSERT(admitted);
    if (!admitted) {
      const std::vector<std::string> now = queue_.Waiting();
      RC_ASSERT(std::find(now.begin(), now.end(), client) != now.end());
      return false;
    }
    const LogClientScope scope(client);
    RC_ASSERT(queue_.AppendCopy(text.c_str(), weight));
    offeredAt_[client] = clock_.MonotonicNs();
    pending_.erase(client);
    Charged(client, AnswerOf(step));
    const std::vector<std::string> now = queue_.Waiting();
    RC_ASSERT(std::find(now.begin(), now.end(), client) == now.end());
    CheckShare(client, before, waiting);
    if (!within) CheckOrder(client, waiting);
    return true;
  }

  void AskFirstWaiter() {
    for (const std::string& first : queue_.Waiting()) {
      if (pending_.count(first) == 0) continue;
      RC_ASSERT(AskWaiting(first));
      return;
    }
  }

  void Charged(const std::string& client, size_t answers) { queued_.push_back({client, answers}); }

  void Drain() {
    std::vector<std::string> scopes;
    queue_.Drain([&scopes](const char*) { scopes.push_back(LogClientScope::Current()); });
    // Each text is handed in its asker's scope, in the order queued.
    std::vector<std::pair<std::string, size_t>> asked;
    for (const auto& entry : queued_) asked.push_back(entry);
    RC_ASSERT(scopes.size() >= asked.size());
    size_t next = 0;
    for (const std::string& scope : scopes) {
      if (next < asked.size() && scope == asked[next].first) ++next;
    }
    RC_ASSERT(next == asked.size());
    // Answers of an earlier drain are handed by now; these stay charged until the frame has run.
    answering_ = queued_;
    queued_.clear();
  }

  void Check() {
    std::map<std::string, size_t> answers;
    for (const auto& entry : queued_) answers[entry.first] += entry.second;
    for (const auto& entry : answering_) answers[entry.first] += entry.second;
    Held shared;
    for (const auto& entry : queue_.Clients()) {
      if (entry.first.empty()) continue;
      RC_ASSERT(entry.second.answers == answers[entry.first]);
      const Held part = SharedPart(entry.second);
      shared.texts += part.texts;
      shared.bytes += part.bytes;
      shared.answers += part.answers;
    }
    for (const auto& entry : answers) {
      if (entry.second > 0) RC_ASSERT(queue_.Clients().count(entry.first) == 1);
    }
    const AnalysisQueueLimits limits = Limits();
    RC_ASSERT(shared.texts <= limits.sharedTexts);
    RC_ASSERT(shared.bytes <= limits.sharedBytes);
    RC_ASSERT(shared.answers <= limits.sharedAnswerBytes);
  }

  ManualTimeSource clock_;
  ImageProcessingCommandQueue queue_;
  std::map<std::string, Step> pending_;     // asked and waiting, as the processing loop holds a message
  std::map<std::string, int64_t> asked_;    // when each last asked
  std::map<std::string, int64_t> offeredAt_;  // when each last offered a text (asked as HTTP does, or queued)
  std::vector<std::pair<std::string, size_t>> queued_;     // clients' texts queued: who, their answers
  std::vector<std::pair<std::string, size_t>> answering_;  // drained, their frame not yet run
};

}  // namespace analysis_queue

TEST(AnalysisQueueSharingProperty, ClientsHoldTheirShareWaitInOrderAndTheProgramAlwaysGetsIn) {
  CheckProperty(300, [] {
    const std::vector<analysis_queue::Step> steps =
        *rc::gen::container<std::vector<analysis_queue::Step>>(analysis_queue::GenStep());
    analysis_queue::Run run;
    for (const analysis_queue::Step& step : steps) run.Apply(step);
  });
}
