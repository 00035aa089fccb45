// The hub's subscription list is shared between the clients that ask (by their address, whatever receivers they
// name) and bounded in time: over random clients subscribing, renewing and removing while the clock moves, the real
// list is checked after every step against what each client may hold and how long a subscription may live.
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <utility>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "PropertyCheck.h"
#include "TempRoot.h"
#include "foundation/ManualTimeSource.h"
#include "http/HTTPSubscriber.h"
#include "http/Http.h"

static bool operator==(const Http::SubscriptionHeld& a, const Http::SubscriptionHeld& b) {
  return a.receiver == b.receiver && a.port == b.port && a.client == b.client && a.startNs == b.startNs &&
         a.timeout == b.timeout;
}

namespace {

constexpr int64_t kSecondNs = 1000000000LL;
constexpr int kBound = Http::kMaxSubscriptionSec;

struct Step {
  enum Kind { kSubscribe, kBurst, kRemove, kAdvance };
  Kind kind;
  size_t client;    // which client asks
  size_t receiver;  // kSubscribe, kBurst: the first receiver named
  int port;         // -1: none named
  int timeout;      // seconds asked
  size_t count;     // kBurst: subscriptions asked one after the other
  int64_t ms;       // kAdvance
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
  static const char* const kNames[] = {"subscribe", "burst", "remove", "advance"};
  out << kNames[step.kind];
  if (step.kind == Step::kAdvance) return out << " " << step.ms << " ms";
  out << " client " << step.client << " port " << step.port;
  if (step.kind != Step::kRemove) out << " receiver " << step.receiver << " timeout " << step.timeout;
  if (step.kind == Step::kBurst) out << " x" << step.count;
  return out;
}

const int kPorts[] = {-1, 8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008};

rc::Gen<Step> Steps(size_t clients) {
  return rc::gen::map(
      rc::gen::tuple(rc::gen::weightedElement<Step::Kind>(
                         {{6, Step::kSubscribe}, {2, Step::kBurst}, {2, Step::kRemove}, {3, Step::kAdvance}}),
                     rc::gen::inRange<size_t>(0, clients), rc::gen::inRange<size_t>(0, 64),
                     rc::gen::elementOf(std::vector<int>(std::begin(kPorts), std::end(kPorts))),
                     // Timeouts at the bound's edges, the largest a client can ask, and ordinary ones.
                     rc::gen::oneOf(rc::gen::element(0, 1, 60, kBound - 1, kBound, kBound + 1, INT_MAX),
                                    rc::gen::inRange(0, 200)),
                     rc::gen::inRange<size_t>(1, 40),
                     rc::gen::oneOf(rc::gen::element<int64_t>(0, 999, 1000, 60000, (kBound - 1) * 1000LL,
                                                              kBound * 1000LL, (kBound + 1) * 1000LL),
                                    rc::gen::inRange<int64_t>(0, 250000))),
      [](const std::tuple<Step::Kind, size_t, size_t, int, int, size_t, int64_t>& t) {
        return Step{std::get<0>(t), std::get<1>(t), std::get<2>(t), std::get<3>(t),
                    std::get<4>(t), std::get<5>(t), std::get<6>(t)};
      });
}

// The list as the hub holds it, and as the rules say it must be: the model is kept step by step.
class SubscriptionTable {
 public:
  explicit SubscriptionTable(size_t clients) : clients_(clients), hub_(nullptr, nullptr) {}

  void Apply(const Step& step) {
    switch (step.kind) {
      case Step::kSubscribe:
        Subscribe(step.client, step.receiver, step.port, step.timeout);
        break;
      case Step::kBurst:
        for (size_t i = 0; i < step.count; ++i) {
          Subscribe(step.client, step.receiver + i, i == 0 ? step.port : kPorts[1 + i % 8], step.timeout);
        }
        break;
      case Step::kRemove:
        Remove(step.client, step.port);
        break;
      case Step::kAdvance:
        clock_.AdvanceMs(step.ms);
        hub_.ExpireSubscribers();
        Expire();
        break;
    }
    RC_ASSERT(hub_.Subscriptions() == model_);
    RC_ASSERT(model_.size() <= Http::kMaxSubscribers);
  }

 private:
  using Held = Http::SubscriptionHeld;

  std::string Client(size_t i) const { return "10.0.0." + std::to_string(i + 1); }
  // Receivers: the clients' own addresses (so that their removals reach them) and two others.
  std::string Receiver(size_t i) const {
    const size_t which = i % (clients_ + 2);
    return which < clients_ ? Client(which) : "10.0.1." + std::to_string(which - clients_ + 1);
  }
  int64_t Seconds(int64_t ns) const { return ns / kSecondNs; }

  size_t HeldBy(const std::string& client) const {
    size_t held = 0;
    for (const Held& entry : model_) held += entry.client == client ? 1 : 0;
    return held;
  }

  void Subscribe(size_t who, size_t receiver, int port, int timeout) {
    const std::string client = Client(who);
    std::unique_ptr<HTTPSubscriber> record(new HTTPSubscriber);
    record->ipAddress = Receiver(receiver);
    record->subscribedBy = client;
    record->port = port;
    record->timeout = timeout;
    const std::string named = record->ipAddress;
    const int64_t now = clock_.MonotonicNs();
    const int result = hub_.AddSubscriber(record);

    // A repeat of a subscription already there (same receiver, and port unless none is named) renews it.
    for (Held& entry : model_) {
      if (entry.receiver == named && (port == -1 || entry.port == port)) {
        RC_ASSERT(result == 0);
        entry.startNs = now;
        renewedAt_[{entry.receiver, entry.port}] = ++renewals_;
        return;
      }
    }
    const Held added{named, port, client, now, std::min(timeout, kBound)};
    if (model_.size() < Http::kMaxSubscribers) {
      RC_ASSERT(result == 1);
      model_.push_back(added);
      renewedAt_[{named, port}] = ++renewals_;
      return;
    }
    // Full. Each client holding or asking has a share of the list: 32 divided by their number.
    std::map<std::string, size_t> held;
    for (const Held& entry : model_) ++held[entry.client];
    const size_t own = HeldBy(client);
    size_t most = 0;
    for (const auto& other : held) {
      if (other.first != client) most = std::max(most, other.second);
    }
    const size_t askers = held.size() + (own == 0 ? 1 : 0);
    if (result == -1) {
      // Refused only when nobody holds two more than the asker: then the asker holds at least its share.
      RC_ASSERT(most < own + 2);
      RC_ASSERT(own >= Http::kMaxSubscribers / askers);
      return;
    }
    RC_ASSERT(result == 1);
    RC_ASSERT(most >= own + 2);
    // The one that went: of a client holding the most, its least recently renewed subscription.
    const std::vector<Held> now_held = hub_.Subscriptions();
    RC_ASSERT(now_held.size() == model_.size());
    RC_ASSERT(now_held.back() == added);
    size_t gone = model_.size();
    for (size_t i = 0; i < model_.size(); ++i) {
      if (std::find(now_held.begin(), now_held.end(), model_[i]) == now_held.end()) gone = i;
    }
    RC_ASSERT(gone < model_.size());
    const Held& giving = model_[gone];
    RC_ASSERT(giving.client != client);
    RC_ASSERT(held[giving.client] == most);
    // Renewed least recently: by the order of the renewals, also of those within one tick of the clock.
    const uint64_t givingRenewed = renewedAt_[std::make_pair(giving.receiver, giving.port)];
    for (const Held& entry : model_) {
      if (entry.client == giving.client && !(entry == giving)) {
        const uint64_t entryRenewed = renewedAt_[std::make_pair(entry.receiver, entry.port)];
        RC_ASSERT(entryRenewed > givingRenewed);
      }
    }
    renewedAt_.erase({giving.receiver, giving.port});
    model_.erase(model_.begin() + static_cast<std::ptrdiff_t>(gone));
    model_.push_back(added);
    renewedAt_[{named, port}] = ++renewals_;
  }

  // A client removes the subscriptions whose receiver is its own address (of that port unless none is named).
  void Remove(size_t who, int port) {
    const std::string address = Client(who);
    const bool removed = hub_.RemoveSubscriber(address, port);
    const size_t before = model_.size();
    model_.erase(std::remove_if(model_.begin(), model_.end(),
                                [&](const Held& entry) {
                                  return entry.receiver == address && (port == -1 || entry.port == port);
                                }),
                 model_.end());
    RC_ASSERT(removed == (model_.size() < before));
  }

  // A subscription lives its timeout, and never more than the bound, in whole seconds of the clock.
  void Expire() {
    const int64_t now = clock_.MonotonicNs();
    model_.erase(std::remove_if(model_.begin(), model_.end(),
                                [&](const Held& entry) {
                                  return Seconds(now) - Seconds(entry.startNs) > entry.timeout;
                                }),
                 model_.end());
  }

  size_t clients_;
  ManualTimeSource clock_;
  ScopedClock scoped_{&clock_};
  Http hub_;
  std::vector<Held> model_;
  // The order of each subscription's making or last renewal, by receiver and port (unique in the list).
  std::map<std::pair<std::string, int>, uint64_t> renewedAt_;
  uint64_t renewals_ = 0;
};

}  // namespace

TEST(SubscriptionShares, EachClientKeepsItsShareAndNoSubscriptionOutlivesItsBound) {
  CheckProperty(60, [] {
    const size_t clients = *rc::gen::inRange<size_t>(2, 6);
    const std::vector<Step> steps = *rc::gen::container<std::vector<Step>>(Steps(clients));
    SubscriptionTable table(clients);
    for (const Step& step : steps) table.Apply(step);
  });
}
