// The live streams' room over random clients starting, asking again and stopping streams on a real analysis
// instance (requests posted as the device hands them over, within their asker's log scope, run by its frames), on a
// frame clock that stands still between requests, steps, leaps past the 30 s a stream lives, or is set back. After
// every step the streams are exactly those before it, changed by that step alone:
// - a new stream of a client holding four is refused (the program's own are not bounded so);
// - below 64 in all it is added;
// - at 64 it takes the place of the stream asked for least recently of a client holding the most, when its own client
//   holds at least two fewer than that one; else it is refused;
// - asking again for a stream kept refreshes it, a stop removes its name's streams, and a stream not asked for more
//   than 30 s goes (a clock set back counts as an ask of the streams asked after it).
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PropertyCheck.h"
#include "TempRoot.h"
#include "analysis/host/OEM_SDK.h"
#include "analysis/host/OemSdkContext.h"
#include "foundation/LogClientScope.h"
#include "foundation/PackagePaths.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr int64_t kBaseSeconds = 1797422400;  // 2026-12-16 12:00:00 UTC
constexpr const char* kPacings[] = {"", " Quality=\"LOW\""};
// The room as docs/BOUNDS.md states it.
constexpr size_t kPerClient = 4;
constexpr size_t kInAll = 64;

void IgnoreMessage(const char*) {}

// Whole seconds of a time in ms from the start, which a set-back makes negative.
int64_t Seconds(int64_t ms) { return (ms - ((ms % 1000) + 1000) % 1000) / 1000; }

// A stream as the test tells it apart: its name and its pacing (0 full, 1 low quality).
using Key = std::pair<std::string, int>;

struct Stream {
  std::string client;
  uint64_t asked = 0;   // the order of its last ask among all the test's asks
  int64_t askedMs = 0;  // the frame time of its last ask
};

std::string Describe(const Key& key) { return "[" + key.first + "/" + std::to_string(key.second) + "]"; }

// A real instance on a temporary root; the frame clock is the test's.
class LiveRig {
 public:
  LiveRig() {
    SetUpPackageDirs("curbwarden", "DEV");
    if (OemSdk_Init("DEV", kWidth, kHeight, 1, 10, IgnoreMessage, &instance_) != 0 ||
        OemSdk_SetImageInfo(instance_, Stamp().c_str()) != 0) {
      instance_ = nullptr;
    }
    frame_.assign(static_cast<size_t>(kWidth) * kHeight, 100);
  }
  ~LiveRig() {
    if (instance_ != nullptr) OemSdk_Free(instance_);
  }
  LiveRig(const LiveRig&) = delete;
  LiveRig& operator=(const LiveRig&) = delete;

  bool Ready() const { return instance_ != nullptr; }
  int64_t NowMs() const { return nowMs_; }

  // The device hands the analysis client's request, which the next frame runs; the clock stands still.
  bool Request(const std::string& client, const std::string& text) {
    const LogClientScope scope(client);
    return OemSdk_PostCommand(instance_, text.c_str()) == kPostQueued && Frame();
  }
  // A frame ms later.
  bool Advance(int64_t ms) {
    nowMs_ += ms;
    return Frame();
  }
  // The streams kept: who asked each, by its name and pacing.
  std::map<Key, std::string> Kept(int* duplicates) const {
    std::map<Key, std::string> kept;
    *duplicates = 0;
    for (const ActiveLive& live : instance_->lives) {
      const Key key(live.name, live.period == -1 ? 1 : 0);
      if (!kept.emplace(key, live.client).second) ++*duplicates;
    }
    return kept;
  }
  // The frame time of a kept stream's last ask, in ms from the start; -1 when it is not kept.
  int64_t LastRequestMs(const Key& key) const {
    for (const ActiveLive& live : instance_->lives) {
      if (live.name == key.first && (live.period == -1 ? 1 : 0) == key.second) {
        return live.lastRequest.DiffMilliseconds(StartTime());
      }
    }
    return -1;
  }

 private:
  static SystemDateTime StartTime() {
    SystemDateTime start{};
    SecondsToDateTime(kBaseSeconds, &start);
    return start;
  }
  bool Frame() {
    // Live messages are not what is checked here: the frame sends none.
    return OemSdk_ProcessFrame(instance_, frame_.data(), Stamp().c_str(), 0.5f, 0.5f, -1.0f, -1.0f, -1.0f, -1.0f,
                               0, 1, 0, 0) == 0;
  }
  std::string Stamp() const {
    const int64_t ms = nowMs_ - 1000 * Seconds(nowMs_);
    const time_t seconds = static_cast<time_t>(kBaseSeconds + Seconds(nowMs_));
    struct tm fields = {};
    gmtime_r(&seconds, &fields);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, static_cast<int>(ms));
    return stamp;
  }

  OemSdkContext* instance_ = nullptr;
  std::vector<unsigned char> frame_;
  int64_t nowMs_ = 0;
};

// The test's account of the streams, judged against the instance after each step.
class LiveRoomCheck {
 public:
  explicit LiveRoomCheck(LiveRig* rig) : rig_(rig) {}

  const std::map<Key, Stream>& Streams() const { return streams_; }

  // client asks for key: refreshed, added, added in another's place, or refused, as the room allows.
  void Ask(const std::string& client, const Key& key) {
    RC_ASSERT(rig_->Request(client, "<VNX source=\"" + key.first + "\"><StartLive" + kPacings[key.second] +
                                        " /></VNX>"));
    std::map<Key, Stream> expected = streams_;
    auto kept = expected.find(key);
    if (kept != expected.end()) {
      // Asked again: refreshed, whoever holds it.
      kept->second.asked = ++asks_;
      kept->second.askedMs = rig_->NowMs();
      Judge(expected, "asking again for " + Describe(key));
      return;
    }
    std::map<std::string, size_t> held;
    for (const auto& stream : streams_) ++held[stream.second.client];
    const size_t own = held[client];
    size_t most = 0;
    for (const auto& holder : held) most = std::max(most, holder.second);
    const std::string what = client + "'s new " + Describe(key) + " holding " + std::to_string(own) + " of " +
                             std::to_string(streams_.size()) + ", the most held " + std::to_string(most);
    if (!client.empty() && own >= kPerClient) {
      Judge(expected, what + " (refused: its client's room)");
      return;
    }
    if (streams_.size() >= kInAll && most < own + 2) {
      Judge(expected, what + " (refused: the device's room)");
      return;
    }
    expected[key] = Stream{client, ++asks_, rig_->NowMs()};
    if (streams_.size() < kInAll) {
      Judge(expected, what + " (added)");
      return;
    }
    // Full: exactly one stream went, the least recently asked of one of the clients holding the most.
    int duplicates = 0;
    const std::map<Key, std::string> actual = rig_->Kept(&duplicates);
    std::vector<Key> gone;
    for (const auto& stream : streams_) {
      if (actual.count(stream.first) == 0) gone.push_back(stream.first);
    }
    if (gone.size() != 1) RC_FAIL(what + ": " + std::to_string(gone.size()) + " streams went, not one");
    const Stream& went = streams_.at(gone[0]);
    if (held[went.client] != most) {
      RC_FAIL(what + ": " + Describe(gone[0]) + " of " + went.client + " holding " +
              std::to_string(held[went.client]) + " went");
    }
    for (const auto& stream : streams_) {
      if (stream.second.client == went.client && stream.second.asked < went.asked) {
        RC_FAIL(what + ": " + Describe(gone[0]) + " went, though " + Describe(stream.first) +
                " of the same client was asked for less recently");
      }
    }
    expected.erase(gone[0]);
    Judge(expected, what + " (in the place of " + Describe(gone[0]) + ")");
  }

  // client stops name: every stream of that name goes.
  void Stop(const std::string& client, const std::string& name) {
    RC_ASSERT(rig_->Request(client, "<VNX source=\"" + name + "\"><StopLive /></VNX>"));
    std::map<Key, Stream> expected = streams_;
    for (auto it = expected.begin(); it != expected.end();) it = it->first.first == name ? expected.erase(it) : ++it;
    Judge(expected, "a stop of [" + name + "]");
  }

  // The clock goes on by ms, or is set back: streams not asked for more than 30 s (whole seconds) go; a set-back
  // counts as an ask of the streams asked after it.
  void Advance(int64_t ms) {
    RC_ASSERT(rig_->Advance(ms));
    const int64_t nowMs = rig_->NowMs();
    std::map<Key, Stream> expected = streams_;
    for (auto it = expected.begin(); it != expected.end();) {
      it->second.askedMs = std::min(it->second.askedMs, nowMs);
      it = Seconds(nowMs) - Seconds(it->second.askedMs) > 30 ? expected.erase(it) : ++it;
    }
    Judge(expected, std::to_string(ms) + " ms on");
  }

 private:
  // The instance keeps exactly the expected streams, each of its asker, each with the time of its last ask.
  void Judge(const std::map<Key, Stream>& expected, const std::string& step) {
    int duplicates = 0;
    const std::map<Key, std::string> actual = rig_->Kept(&duplicates);
    if (duplicates != 0) RC_FAIL("after " + step + ": a stream is kept twice");
    for (const auto& stream : expected) {
      auto found = actual.find(stream.first);
      if (found == actual.end()) RC_FAIL("after " + step + ": " + Describe(stream.first) + " went");
      if (found->second != stream.second.client) {
        RC_FAIL("after " + step + ": " + Describe(stream.first) + " counts for " + found->second + ", not " +
                stream.second.client);
      }
      if (rig_->LastRequestMs(stream.first) != stream.second.askedMs) {
        RC_FAIL("after " + step + ": " + Describe(stream.first) + " keeps an ask of another time");
      }
    }
    for (const auto& stream : actual) {
      if (expected.count(stream.first) == 0) RC_FAIL("after " + step + ": " + Describe(stream.first) + " is kept");
    }
    RC_ASSERT(actual.size() <= kInAll);
    streams_ = expected;
  }

  LiveRig* rig_;
  std::map<Key, Stream> streams_;
  uint64_t asks_ = 0;
};

}  // namespace

TEST(LiveRoomProperty, AtTheBoundTheMostHoldingClientsLeastRecentlyAskedStreamGivesWayAndNothingElseChanges) {
  CheckProperty(60, [] {
    TempRoot root;
    LiveRig rig;
    RC_ASSERT(rig.Ready());
    LiveRoomCheck check(&rig);
    // 24 hosts (four each fill 96 places), the RS485 link and the program itself (no client).
    std::vector<std::string> clients{"", "RS485"};
    for (int h = 1; h <= 24; ++h) clients.push_back("10.0.0." + std::to_string(h));
    int names = 0;
    const auto newKey = [&] { return Key("v" + std::to_string(++names), *rc::gen::inRange(0, 2)); };
    const auto anyClient = [&] {
      return *rc::gen::weightedOneOf<std::string>(
          {{1, rc::gen::just(std::string())}, {6, rc::gen::elementOf(clients)}});
    };

    const int steps = *rc::gen::inRange(1, 60);
    for (int step = 0; step < steps; ++step) {
      const int action = *rc::gen::inRange(0, 12);
      const std::map<Key, Stream>& streams = check.Streams();
      if (action < 3) {
        // One client asks for new streams, around its room of four.
        const std::string client = anyClient();
        const int count = *rc::gen::element(1, 2, 4, 5);
        for (int i = 0; i < count; ++i) check.Ask(client, newKey());
      } else if (action < 5) {
        // Clients in turn ask for new streams until the device holds 63, 64, or more were asked.
        const size_t target = kInAll - *rc::gen::element(size_t{1}, size_t{0});
        const int each = *rc::gen::inRange(1, 5);
        for (const std::string& client : clients) {
          for (int i = 0; i < each && check.Streams().size() < target; ++i) check.Ask(client, newKey());
        }
      } else if (action < 7 && !streams.empty()) {
        // Its client asks again for a stream it keeps.
        std::vector<Key> keys;
        for (const auto& stream : streams) keys.push_back(stream.first);
        const Key key = *rc::gen::elementOf(keys);
        check.Ask(streams.at(key).client, key);
      } else if (action < 8 && !streams.empty()) {
        // Its client stops a stream's name, or a client stops a name nobody keeps.
        std::vector<Key> keys;
        for (const auto& stream : streams) keys.push_back(stream.first);
        const Key key = *rc::gen::elementOf(keys);
        if (*rc::gen::arbitrary<bool>()) {
          check.Stop(streams.at(key).client, key.first);
        } else {
          check.Stop(anyClient(), "none");
        }
      } else {
        // The clock: a frame, a second, the edge of the 30 s a stream lives, or set back.
        check.Advance(*rc::gen::element<int64_t>(40, 1000, 29000, 30000, 31000, -1000, -3600000));
      }
    }
  });
}
