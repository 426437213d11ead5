#include "internal/platform/workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvik::platform {
namespace {

using namespace std::chrono_literals;

// A flag tasks wait on, with a time limit so that a fault fails the test
// instead of hanging it.
class Latch {
 public:
  void Open() {
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Waits until `n` tasks have called Done.
class Counter {
 public:
  void Done() {
    std::lock_guard l(mu_);
    ++n_;
    cv_.notify_all();
  }
  bool WaitFor(int n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return n_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

WorkerPoolOptions Places(int n) {
  WorkerPoolOptions o;
  o.places = n;
  o.min_threads = 0;
  o.long_task = std::chrono::hours(1);  // only the marks free a place
  return o;
}

TEST(WorkerPoolTest, RunsAtMostPlacesAtOnceInSubmissionOrder) {
  for (int places : {1, 3}) {
    SCOPED_TRACE(places);
    WorkerPool pool(Places(places));
    EXPECT_EQ(pool.Places(), places);
    std::mutex mu;
    int now = 0, most = 0;
    std::vector<int> order;
    Counter done;
    constexpr int kTasks = 40;
    for (int i = 0; i < kTasks; ++i) {
      pool.Submit([&, i] {
        {
          std::lock_guard l(mu);
          most = std::max(most, ++now);
          order.push_back(i);
        }
        std::this_thread::sleep_for(1ms);
        {
          std::lock_guard l(mu);
          --now;
        }
        done.Done();
      });
    }
    ASSERT_TRUE(done.WaitFor(kTasks));
    std::lock_guard l(mu);
    EXPECT_LE(most, places);
    if (places == 1) {
      for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
    }
  }
}

// A task waiting on something another task provides deadlocks a bounded
// pool unless its wait gives its place up: ScopedBlocking for a wait,
// LeavePlace for a task that stays (a stream), and the long-task limit for
// a wait nobody marked.
TEST(WorkerPoolTest, WaitsAndLongTasksGiveTheirPlaceUp) {
  struct Case {
    const char* name;
    std::chrono::milliseconds long_task;
    void (*wait)(Latch&);
  };
  const Case cases[] = {
      {"scoped blocking", std::chrono::hours(1),
       [](Latch& l) {
         ScopedBlocking b;
         ASSERT_TRUE(l.Wait());
       }},
      {"nested scopes", std::chrono::hours(1),
       [](Latch& l) {
         ScopedBlocking outer;
         ScopedBlocking inner;
         ASSERT_TRUE(l.Wait());
       }},
      {"leave place", std::chrono::hours(1),
       [](Latch& l) {
         LeavePlace();
         LeavePlace();  // a second call changes nothing
         ASSERT_TRUE(l.Wait());
       }},
      {"unmarked wait past the limit", 20ms, [](Latch& l) { ASSERT_TRUE(l.Wait()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerPoolOptions o = Places(1);
    o.long_task = c.long_task;
    WorkerPool pool(o);
    Latch latch;
    Counter done;
    pool.Submit([&] {
      c.wait(latch);
      done.Done();
    });
    pool.Submit([&] {
      latch.Open();
      done.Done();
    });
    EXPECT_TRUE(done.WaitFor(2));
  }
}

// After a scope ends the task holds a place again: with one place, a task
// back from its wait keeps the next queued task out until it ends.
TEST(WorkerPoolTest, ScopeEndTakesThePlaceBack) {
  WorkerPool pool(Places(1));
  Latch in_scope, resume, finish;
  std::atomic<bool> second_ran{false};
  Counter done;
  Latch back;
  pool.Submit([&] {
    {
      ScopedBlocking b;
      in_scope.Open();
      ASSERT_TRUE(resume.Wait());
    }
    back.Open();
    ASSERT_TRUE(finish.Wait());
    done.Done();
  });
  ASSERT_TRUE(in_scope.Wait());
  // The first task's place is free while it waits: this one runs now.
  pool.Submit([&] {
    resume.Open();
    done.Done();
  });
  ASSERT_TRUE(done.WaitFor(1));
  ASSERT_TRUE(back.Wait());
  pool.Submit([&] {
    second_ran = true;
    done.Done();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second_ran.load());  // the place is the first task's again
  finish.Open();
  EXPECT_TRUE(done.WaitFor(3));
  EXPECT_TRUE(second_ran.load());
}

// A task past its quantum lets a waiting task go first at a Checkpoint,
// and goes on after it.
TEST(WorkerPoolTest, CheckpointLetsWaitingTasksGoFirst) {
  WorkerPoolOptions o = Places(1);
  o.quantum = std::chrono::microseconds(1);
  WorkerPool pool(o);
  Latch started;
  std::atomic<bool> second_ran{false};
  Counter done;
  pool.Submit([&] {
    started.Open();
    // Without the yield the second task never runs: only one place.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!second_ran && std::chrono::steady_clock::now() < until) Checkpoint();
    done.Done();
  });
  ASSERT_TRUE(started.Wait());
  pool.Submit([&] {
    second_ran = true;
    done.Done();
  });
  ASSERT_TRUE(done.WaitFor(2));
  EXPECT_TRUE(second_ran.load());
}

// Without a bound below max_threads, every task runs at once and the marks
// cost nothing.
TEST(WorkerPoolTest, UnboundedPoolRunsEveryTaskAtOnce) {
  WorkerPoolOptions o;
  o.places = 64;
  o.max_threads = 64;
  o.min_threads = 0;
  WorkerPool pool(o);
  Latch all_in;
  std::atomic<int> in{0};
  Counter done;
  for (int i = 0; i < 8; ++i) {
    pool.Submit([&] {
      ScopedBlocking b;
      Checkpoint();
      LeavePlace();
      if (++in == 8) all_in.Open();
      EXPECT_TRUE(all_in.Wait());
      done.Done();
    });
  }
  EXPECT_TRUE(done.WaitFor(8));
}

TEST(WorkerPoolTest, MarksOutsideAWorkerAreHarmless) {
  { ScopedBlocking b; }
  LeavePlace();
  SUCCEED();
}

TEST(WorkerPoolTest, QuietCallbackAfterABurst) {
  Counter quiet;
  WorkerPoolOptions o = Places(2);
  o.on_quiet = [&] { quiet.Done(); };
  WorkerPool pool(o);
  Counter done;
  for (int i = 0; i < 10; ++i) pool.Submit([&] { done.Done(); });
  ASSERT_TRUE(done.WaitFor(10));
  EXPECT_TRUE(quiet.WaitFor(1));
}

}  // namespace
}  // namespace zorvik::platform
