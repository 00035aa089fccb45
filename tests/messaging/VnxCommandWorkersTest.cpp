// The command workers run clients' slow commands two at a time with clients in turn: one host's many connections,
// each with a "Cmd" waiting, put no more than one program ahead of another host's. Real workers, jobs that run
// until the test lets them end.
#include "messaging/VnxCommandWorkers.h"

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "PropertyCheck.h"
#include "foundation/LogClientScope.h"

namespace {

// Jobs posted in the client's scope; each, once started, runs until Finish names it.
class Bench {
 public:
  explicit Bench(size_t workers) : workers_(workers) {}
  ~Bench() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& job : jobs_) job.released = true;
    }
    changed_.notify_all();
    workers_.Stop();
  }

  struct Record {
    std::string client;
    bool wanted = true;
    bool started = false;   // wanted() asked
    bool ran = false;       // run begun
    bool released = false;  // the test let it end
    bool ended = false;
    int startedAt = -1;     // place among the starts
  };

  int Post(const std::string& client, bool wanted = true) {
    const int id = static_cast<int>(jobs_.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(Record{client, wanted});
    }
    VnxCommandWorkers::Job job;
    job.wanted = [this, id] {
      std::lock_guard<std::mutex> lock(mutex_);
      Record& record = jobs_[id];
      record.started = true;
      record.startedAt = starts_++;
      if (!record.wanted) record.ended = true;
      changed_.notify_all();
      return record.wanted;
    };
    job.run = [this, id](const std::atomic<bool>&) {
      std::unique_lock<std::mutex> lock(mutex_);
      jobs_[id].ran = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return jobs_[id].released; });
      jobs_[id].ended = true;
      changed_.notify_all();
    };
    const LogClientScope scope(client);
    EXPECT_TRUE(workers_.Post(std::move(job)));
    return id;
  }

  void Finish(int id) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_[id].released = true;
    }
    changed_.notify_all();
  }

  // Waits until as many jobs run as the workers can take of those left (a settled state), up to 10 s.
  bool Settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      size_t running = 0, left = 0;
      for (const Record& record : jobs_) {
        if (record.ended) continue;
        ++left;
        if (record.ran) ++running;
        if (record.started && !record.ran) return false;  // between wanted() and run
        if (record.released) return false;                 // ending
      }
      return running == std::min(left, bound_);
    });
  }

  std::vector<Record> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_;
  }
  void SetBound(size_t bound) { bound_ = bound; }

 private:
  VnxCommandWorkers workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Record> jobs_;
  int starts_ = 0;
  size_t bound_ = VnxCommandWorkers::kDefaultWorkers;
};

TEST(VnxCommandWorkers, AHostsManyWaitingCommandsPutOneProgramAheadOfAnotherHosts) {
  Bench bench(2);
  std::vector<int> first;
  for (int i = 0; i < 8; ++i) first.push_back(bench.Post("10.0.0.1"));
  ASSERT_TRUE(bench.Settle());
  const int other = bench.Post("10.0.0.2");
  ASSERT_TRUE(bench.Settle());
  // Both workers busy with the first host's; one ending lets the other host's in next.
  bench.Finish(first[0]);
  ASSERT_TRUE(bench.Settle());
  std::vector<Bench::Record> jobs = bench.Snapshot();
  EXPECT_TRUE(jobs[other].ran) << "the other host waited behind the first host's later commands";
  EXPECT_FALSE(jobs[first[2]].started);
  // The first host's own commands keep their order.
  bench.Finish(first[1]);
  ASSERT_TRUE(bench.Settle());
  jobs = bench.Snapshot();
  EXPECT_TRUE(jobs[first[2]].ran);
  EXPECT_FALSE(jobs[first[3]].started);
}

// One step: a client (of four) posts a job, wanted or not, or the test lets one running job end.
struct Step {
  bool post = true;
  int client = 0;
  bool wanted = true;
  int pick = 0;  // which running job ends
};

std::ostream& operator<<(std::ostream& out, const Step& step) {
  if (step.post) return out << "post(" << step.client << (step.wanted ? "" : ", unwanted") << ")";
  return out << "finish(" << step.pick << ")";
}

TEST(VnxCommandWorkers, ClientsTakeTheWorkersInTurnAndEachClientsJobsInOrder) {
  CheckProperty(60, [] {
    const size_t bound = *rc::gen::inRange<size_t>(1, 4);
    const std::vector<Step> steps = *rc::gen::container<std::vector<Step>>(
        *rc::gen::inRange<size_t>(1, 40), rc::gen::exec([] {
          Step step;
          step.post = *rc::gen::weightedElement<bool>({{3, true}, {2, false}});
          step.client = *rc::gen::weightedElement<int>({{4, 0}, {2, 1}, {1, 2}, {1, 3}});
          step.wanted = *rc::gen::weightedElement<bool>({{5, true}, {1, false}});
          step.pick = *rc::gen::inRange(0, 4);
          return step;
        }));
    Bench bench(bound);
    bench.SetBound(bound);
    // Per job: how many jobs had started when it was posted.
    std::vector<int> startsWhenPosted;
    auto startsSoFar = [&] {
      int count = 0;
      for (const Bench::Record& record : bench.Snapshot()) count += record.started ? 1 : 0;
      return count;
    };
    for (const Step& step : steps) {
      if (step.post) {
        const int before = startsSoFar();
        bench.Post("10.0.0." + std::to_string(step.client + 1), step.wanted);
        startsWhenPosted.push_back(before);
      } else {
        std::vector<int> running;
        const std::vector<Bench::Record> jobs = bench.Snapshot();
        for (size_t i = 0; i < jobs.size(); ++i) {
          if (jobs[i].ran && !jobs[i].ended) running.push_back(static_cast<int>(i));
        }
        if (running.empty()) continue;
        bench.Finish(running[static_cast<size_t>(step.pick) % running.size()]);
      }
      RC_ASSERT(bench.Settle());
      const std::vector<Bench::Record> jobs = bench.Snapshot();
      // Never more running than the workers.
      size_t running = 0;
      for (const Bench::Record& record : jobs) running += record.ran && !record.ended ? 1 : 0;
      RC_ASSERT(running <= bound);
      std::vector<const Bench::Record*> byStart(jobs.size(), nullptr);
      for (const Bench::Record& record : jobs) {
        if (record.started) byStart[static_cast<size_t>(record.startedAt)] = &record;
      }
      for (size_t i = 0; i < jobs.size(); ++i) {
        // A client's jobs start in the order it posted them.
        for (size_t later = i + 1; later < jobs.size(); ++later) {
          if (jobs[later].client == jobs[i].client && jobs[later].started) RC_ASSERT(jobs[i].started);
          if (jobs[later].client == jobs[i].client && jobs[later].started && jobs[i].started) {
            RC_ASSERT(jobs[i].startedAt < jobs[later].startedAt);
          }
        }
        // While it was its client's next job, no other client started two.
        int from = startsWhenPosted[i];
        for (size_t earlier = 0; earlier < i; ++earlier) {
          if (jobs[earlier].client == jobs[i].client && jobs[earlier].started) {
            from = std::max(from, jobs[earlier].startedAt + 1);
          }
        }
        const int to = jobs[i].started ? jobs[i].startedAt : static_cast<int>(std::count_if(
                                                                 jobs.begin(), jobs.end(),
                                                                 [](const Bench::Record& r) { return r.started; }));
        std::map<std::string, int> othersStarted;
        for (int place = from; place < to; ++place) {
          const Bench::Record* other = byStart[static_cast<size_t>(place)];
          if (other == nullptr || other->client == jobs[i].client) continue;
          if (++othersStarted[other->client] > 1) {
            RC_FAIL("job " + std::to_string(i) + " of " + jobs[i].client + " waited while " + other->client +
                    " started two");
          }
        }
      }
    }
  });
}

}  // namespace
