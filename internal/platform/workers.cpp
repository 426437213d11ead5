#include "internal/platform/workers.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zorvik::platform {

using SteadyClock = std::chrono::steady_clock;

int UsableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

namespace {

// How long an idle worker polls for its next task before it sleeps, and how
// long it sleeps before it leaves (when more than the minimum are left).
constexpr auto kSpinTime = std::chrono::microseconds(50);
constexpr auto kIdleExit = std::chrono::seconds(30);
// How long the pool stays quiet before on_quiet runs.
constexpr auto kQuietDelay = std::chrono::seconds(1);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A wake-up for one waiting thread over a futex. Wait polls for a short
// while before it sleeps: under a steady load the next task comes within
// microseconds, and the poll saves a sleep and a wake-up per task. Post
// makes a system call only when the waiter sleeps.
class Parker {
 public:
  // True when posted (the post is consumed); false after `timeout`. With
  // `spinning` set, polls first and decrements it when the polling ends.
  bool Wait(std::chrono::nanoseconds timeout, std::atomic<int>* spinning) {
    if (spinning) {
      auto spin_until = SteadyClock::now() + kSpinTime;
      bool got = false;
      for (int i = 0;; ++i) {
        if (TryTake()) {
          got = true;
          break;
        }
        if ((i & 63) == 63 && SteadyClock::now() > spin_until) break;
        CpuRelax();
      }
      spinning->fetch_sub(1);
      if (got) return true;
    }
    auto deadline = SteadyClock::now() + timeout;
    while (true) {
      sleeping_.store(true);
      if (TryTake()) {
        sleeping_.store(false);
        return true;
      }
      auto left = deadline - SteadyClock::now();
      if (left <= std::chrono::nanoseconds(0)) {
        sleeping_.store(false);
        return TryTake();
      }
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      syscall(SYS_futex, Word(), FUTEX_WAIT_PRIVATE, 0, &ts, nullptr, 0);
      sleeping_.store(false);
    }
  }
  void Post() {
    state_.store(1);
    if (sleeping_.load()) syscall(SYS_futex, Word(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }

 private:
  bool TryTake() {
    uint32_t one = 1;
    return state_.load(std::memory_order_relaxed) == 1 && state_.compare_exchange_strong(one, 0);
  }
  uint32_t* Word() { return reinterpret_cast<uint32_t*>(&state_); }

  std::atomic<uint32_t> state_{0};
  std::atomic<bool> sleeping_{false};
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
};

}  // namespace

// One worker thread. Every field but `parker` is guarded by State::mu.
struct Worker {
  Parker parker;
  std::function<void()> task;           // handed over by Dispatch
  bool has_place = false;               // its task holds a place now
  bool left = false;                    // its task gave its place up for good
  bool waiting_turn = false;            // yielded; waits in State::turns for a place
  SteadyClock::time_point place_since;  // place held since (the long-task clock)
  SteadyClock::time_point turn_since;   // the current turn began (the quantum's clock)
  SteadyClock::time_point queued_at;    // when it began waiting for its next turn
};

struct WorkerPool::State {
  std::mutex mu;
  std::deque<std::function<void()>> q;
  std::deque<Worker*> turns;  // tasks that yielded, waiting to go on
  std::vector<Worker*> idle;  // most recently idle last
  std::vector<Worker*> all;   // every worker thread
  int places = 1;
  bool bounded = true;  // places < max: the marks matter (else they cost nothing)
  int min = 0;
  int max = 1;
  int max_spinning = 1;
  std::chrono::milliseconds long_task{100};
  std::chrono::microseconds quantum{5000};
  std::chrono::milliseconds turn_wait{50};
  std::function<void()> on_quiet;
  std::atomic<int> spinning{0};
  // Whether anything waits for a place: read without the lock by Checkpoint.
  std::atomic<bool> contended{false};
  int total = 0;    // threads, started or starting
  int active = 0;   // places held
  int running = 0;  // tasks handed out and not finished
  bool closing = false;
  uint64_t events = 0;   // tasks finished and workers gone so far
  uint64_t trimmed = 0;  // `events` at the last on_quiet
  // When the keeper (long tasks, on_quiet) wakes next by itself (max: not
  // before it is woken); what needs it sooner wakes it.
  SteadyClock::time_point keeper_wake = SteadyClock::time_point::max();
  std::condition_variable keeper_cv;

  // What Dispatch decided, done after the lock is released.
  struct Handoffs {
    std::vector<Worker*> wake;
    std::vector<std::pair<Worker*, std::function<void()>>> spawn;
  };

  void UpdateContended() {
    bool c = !q.empty() || !turns.empty();
    if (contended.load(std::memory_order_relaxed) != c) contended.store(c);
  }

  // Whether the next place goes to a task that yielded rather than to a new
  // one: new tasks go first (a short request never waits behind the turns
  // of long ones), unless the oldest yielded task has waited turn_wait.
  bool TurnFirst(SteadyClock::time_point now) const {
    if (turns.empty()) return false;
    return q.empty() || now - turns.front()->queued_at >= turn_wait;
  }

  void GivePlace(Worker* w, SteadyClock::time_point now) {
    ++active;
    w->has_place = true;
    w->place_since = now;
    w->turn_since = now;
  }

  // Hands free places to yielded tasks and queued ones (to idle workers, or
  // to new ones). Called with mu held.
  void Dispatch(Handoffs& out) {
    if (q.empty() && turns.empty()) {
      UpdateContended();
      return;
    }
    auto now = SteadyClock::now();
    while (active < places && (!q.empty() || !turns.empty())) {
      if (TurnFirst(now)) {
        Worker* w = turns.front();
        turns.pop_front();
        w->waiting_turn = false;
        GivePlace(w, now);
        out.wake.push_back(w);
        continue;
      }
      Worker* w = nullptr;
      bool fresh = false;
      if (!idle.empty()) {
        w = idle.back();
        idle.pop_back();
      } else if (total < max) {
        w = new Worker;
        all.push_back(w);
        ++total;
        fresh = true;
      } else if (!turns.empty()) {
        // Every thread is busy: a yielded task goes on instead.
        Worker* t = turns.front();
        turns.pop_front();
        t->waiting_turn = false;
        GivePlace(t, now);
        out.wake.push_back(t);
        continue;
      } else {
        break;  // the next to finish takes the task
      }
      ++running;
      GivePlace(w, now);
      w->left = false;
      if (fresh) {
        out.spawn.emplace_back(w, std::move(q.front()));
      } else {
        w->task = std::move(q.front());
        out.wake.push_back(w);
      }
      q.pop_front();
    }
    UpdateContended();
  }

  // Whether the task on `w`, holding a place, should let others go first:
  // its quantum is used and a task waits for the place.
  bool ShouldYield(const Worker* w, SteadyClock::time_point now) const {
    if (closing || now - w->turn_since < quantum) return false;
    return !q.empty() || !turns.empty();
  }

  // The task on `w` (holding no place) waits for its next turn: queued
  // behind the others, it sleeps until Dispatch gives it a place.
  // Returns with mu released and the place held (or the pool closing).
  static void WaitTurn(const std::shared_ptr<State>& st, std::unique_lock<std::mutex>& l,
                       Worker* w);

  // The keeper is needed within `within` (mu held).
  void WakeKeeper(SteadyClock::duration within) {
    if (keeper_wake > SteadyClock::now() + within) keeper_cv.notify_one();
  }

  void Drop(Worker* w) {  // with mu held; the thread leaves
    all.erase(std::find(all.begin(), all.end(), w));
    --total;
  }

  // Gives the task's place back (mu held).
  void ReleasePlace(Worker* w, Handoffs& out) {
    if (!w->has_place) return;
    w->has_place = false;
    --active;
    Dispatch(out);
  }

  static void Run(std::shared_ptr<State> st, Worker* w, std::function<void()> task);
  static void Keeper(std::shared_ptr<State> st);
};

namespace {

// The pool and worker of the task on this thread (set by Run, which holds
// the pool's state alive for as long as it runs).
thread_local const std::shared_ptr<WorkerPool::State>* current_pool = nullptr;
thread_local Worker* current_worker = nullptr;

void Apply(const std::shared_ptr<WorkerPool::State>& st, WorkerPool::State::Handoffs& h);

}  // namespace

void WorkerPool::State::Run(std::shared_ptr<State> st, Worker* w, std::function<void()> task) {
  current_pool = &st;
  current_worker = w;
  while (true) {
    task();
    task = nullptr;
    bool spin = false;
    Handoffs h;
    {
      std::lock_guard l(st->mu);
      ++st->events;
      --st->running;
      w->left = false;
      if (st->running == 0) st->WakeKeeper(kQuietDelay);
      bool had_place = w->has_place;
      if (had_place) {
        w->has_place = false;
        --st->active;
      }
      auto now = st->bounded ? SteadyClock::now() : SteadyClock::time_point();
      if (!st->q.empty() && st->active < st->places && !st->TurnFirst(now)) {
        // The freed place goes to the queue's head, on this thread.
        task = std::move(st->q.front());
        st->q.pop_front();
        ++st->running;
        st->GivePlace(w, now);
        st->UpdateContended();
      } else {
        st->Dispatch(h);  // a yielded task may go on in the freed place
        if (st->closing) {
          st->Drop(w);
          delete w;
          w = nullptr;
        } else if (st->spinning.load() < st->max_spinning) {
          st->spinning.fetch_add(1);
          spin = true;
          st->idle.push_back(w);  // next in line
        } else {
          st->idle.insert(st->idle.begin(), w);  // behind the pollers
        }
      }
    }
    Apply(st, h);
    if (w == nullptr) return;
    if (task) continue;
    bool got = w->parker.Wait(kIdleExit, spin ? &st->spinning : nullptr);
    while (!got) {
      {
        std::lock_guard l(st->mu);
        auto it = std::find(st->idle.begin(), st->idle.end(), w);
        // Not in the list: a task is being handed over; wait for it.
        if (it != st->idle.end() && (st->total > st->min || st->closing)) {
          st->idle.erase(it);
          st->Drop(w);
          ++st->events;  // what the thread held is free once it is gone
          if (st->running == 0) st->WakeKeeper(kQuietDelay);
          delete w;
          return;
        }
      }
      got = w->parker.Wait(kIdleExit, nullptr);
    }
    {
      std::lock_guard l(st->mu);
      task = std::move(w->task);
      w->task = nullptr;
      if (!task) {  // the pool is closing
        st->Drop(w);
        delete w;
        return;
      }
    }
  }
}

void WorkerPool::State::WaitTurn(const std::shared_ptr<State>& st, std::unique_lock<std::mutex>& l,
                                 Worker* w) {
  w->waiting_turn = true;
  w->queued_at = SteadyClock::now();
  st->turns.push_back(w);
  Handoffs h;
  st->Dispatch(h);
  l.unlock();
  Apply(st, h);
  while (true) {
    w->parker.Wait(std::chrono::seconds(1), nullptr);
    std::lock_guard g(st->mu);
    if (!w->waiting_turn) return;
  }
}

// Takes places back from tasks that held theirs past long_task while others
// wait, and calls on_quiet once the pool has been quiet for kQuietDelay
// after tasks ran or workers left. Sleeps without a timer while neither can
// happen.
void WorkerPool::State::Keeper(std::shared_ptr<State> st) {
  std::unique_lock l(st->mu);
  uint64_t quiet_seen = st->events;
  auto quiet_since = SteadyClock::now();
  while (!st->closing) {
    auto now = SteadyClock::now();
    std::optional<SteadyClock::time_point> wake;
    auto earliest = [&](SteadyClock::time_point t) {
      if (!wake || t < *wake) wake = t;
    };
    if ((!st->q.empty() || !st->turns.empty()) && st->active >= st->places) {
      Handoffs h;
      for (Worker* w : st->all) {
        if (!w->has_place) continue;
        if (now - w->place_since >= st->long_task) {
          w->has_place = false;
          w->left = true;
          --st->active;
        } else {
          earliest(w->place_since + st->long_task);
        }
      }
      st->Dispatch(h);
      if (!h.wake.empty() || !h.spawn.empty()) {
        l.unlock();
        Apply(st, h);
        l.lock();
        continue;
      }
      // No place was freed but tasks wait (every thread busy): look again.
      if (!wake) earliest(now + st->long_task);
    }
    if (st->running == 0 && st->events != st->trimmed) {
      if (st->events != quiet_seen) {
        quiet_seen = st->events;
        quiet_since = now;
      }
      if (now - quiet_since >= kQuietDelay) {
        st->trimmed = quiet_seen;
        if (st->on_quiet) {
          l.unlock();
          st->on_quiet();
          l.lock();
        }
        continue;
      }
      earliest(quiet_since + kQuietDelay);
    }
    st->keeper_wake = wake ? *wake : SteadyClock::time_point::max();
    if (wake) {
      st->keeper_cv.wait_until(l, *wake);
    } else {
      st->keeper_cv.wait(l);
    }
    st->keeper_wake = SteadyClock::now();  // awake: nobody needs to wake it
  }
}

namespace {

void Apply(const std::shared_ptr<WorkerPool::State>& st, WorkerPool::State::Handoffs& h) {
  for (Worker* w : h.wake) w->parker.Post();
  for (auto& [w, task] : h.spawn) {
    std::thread(WorkerPool::State::Run, st, w, std::move(task)).detach();
  }
  h.wake.clear();
  h.spawn.clear();
}

}  // namespace

WorkerPool::WorkerPool(WorkerPoolOptions o) : st_(std::make_shared<State>()) {
  st_->places = o.places > 0 ? o.places : UsableCPUs();
  st_->min = std::max(0, o.min_threads);
  st_->max = std::max(1, o.max_threads);
  st_->max_spinning = std::max(0, o.spinners);
  st_->long_task = std::max(o.long_task, std::chrono::milliseconds(1));
  st_->quantum = std::max(o.quantum, std::chrono::microseconds(1));
  st_->turn_wait = o.turn_wait;
  st_->on_quiet = std::move(o.on_quiet);
  st_->bounded = st_->places < st_->max;
  std::thread(State::Keeper, st_).detach();
}

WorkerPool::~WorkerPool() {
  std::lock_guard l(st_->mu);
  st_->closing = true;
  st_->q.clear();
  st_->keeper_cv.notify_all();
  for (Worker* w : st_->idle) w->parker.Post();  // with no task: the worker leaves
  st_->idle.clear();
  for (Worker* w : st_->turns) {  // yielded tasks go on without a place
    w->waiting_turn = false;
    w->parker.Post();
  }
  st_->turns.clear();
  st_->UpdateContended();
}

int WorkerPool::Places() const { return st_->places; }

void WorkerPool::Submit(std::function<void()> task) {
  State::Handoffs h;
  {
    std::unique_lock l(st_->mu);
    if (st_->closing) return;
    if (st_->q.empty() && st_->turns.empty() && st_->active < st_->places && !st_->idle.empty()) {
      // The common case: straight to the most recently idle worker, without
      // a trip through the queue.
      Worker* w = st_->idle.back();
      st_->idle.pop_back();
      ++st_->running;
      st_->GivePlace(w, st_->bounded ? SteadyClock::now() : SteadyClock::time_point());
      w->left = false;
      w->task = std::move(task);
      l.unlock();
      w->parker.Post();
      return;
    }
    st_->q.push_back(std::move(task));
    st_->Dispatch(h);
    if (!st_->q.empty()) st_->WakeKeeper(st_->long_task);  // tasks wait: the places are watched
  }
  Apply(st_, h);
}

ScopedBlocking::ScopedBlocking() {
  Worker* w = current_worker;
  if (w == nullptr || !(*current_pool)->bounded) return;
  const auto& st = *current_pool;
  WorkerPool::State::Handoffs h;
  {
    std::lock_guard l(st->mu);
    if (!w->has_place) return;  // an outer scope gave it up, or the task left
    released_ = true;
    st->ReleasePlace(w, h);
  }
  Apply(st, h);
}

ScopedBlocking::~ScopedBlocking() {
  if (!released_) return;
  Worker* w = current_worker;
  const auto& st = *current_pool;
  std::unique_lock l(st->mu);
  if (w->left) return;
  auto now = SteadyClock::now();
  if (st->ShouldYield(w, now)) {
    WorkerPool::State::WaitTurn(st, l, w);
    return;
  }
  // Back at once, even past `places` for a moment: a task back from a wait
  // usually ends soon, and waiting here could hold up what it holds.
  ++st->active;
  w->has_place = true;
  w->place_since = now;
}

void Checkpoint() {
  Worker* w = current_worker;
  if (w == nullptr || !(*current_pool)->bounded) return;
  const auto& st = *current_pool;
  if (!st->contended.load(std::memory_order_relaxed)) return;
  std::unique_lock l(st->mu);
  if (!w->has_place || !st->ShouldYield(w, SteadyClock::now())) return;
  w->has_place = false;
  --st->active;
  WorkerPool::State::WaitTurn(st, l, w);
}

void LeavePlace() {
  Worker* w = current_worker;
  if (w == nullptr || !(*current_pool)->bounded) return;
  const auto& st = *current_pool;
  WorkerPool::State::Handoffs h;
  {
    std::lock_guard l(st->mu);
    if (w->left) return;
    w->left = true;
    st->ReleasePlace(w, h);
  }
  Apply(st, h);
}

}  // namespace zorvik::platform
