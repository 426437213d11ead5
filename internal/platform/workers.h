// A pool of worker threads for tasks that may block, with the number running
// at once bound to the CPUs (the model is Chromium's thread pool with its
// ScopedBlockingCall).
//
// A task runs only while it holds one of `places` places (one per CPU by
// default); new tasks wait for one in a first-come, first-served queue.
// A task gives its place up while it waits on something outside the CPU
// (inside a ScopedBlocking: a socket, a command, a client), and for good once
// it shows itself long-lived (LeavePlace, or holding its place for longer
// than `long_task` without reaching a Checkpoint), so a blocking or endless
// task never holds up the queue. A task that has run its `quantum` and
// reaches a Checkpoint (or the end of a ScopedBlocking) while others wait
// goes behind them: new tasks first, then the yielded ones in turn (a
// yielded task that has waited `turn_wait` goes before new ones, so none
// starves). Threads are made as tasks need them, up to `max_threads`; idle
// ones beyond `min_threads` leave after a while.
//
// Why: with one runnable thread per task in flight, a load of a few hundred
// requests made as many threads share the CPUs, and a short request waited
// behind the time slices of every long one and behind locks held by
// preempted threads (p99 many times the median). Here at most `places`
// tasks run at once, each on a CPU of its own; a short request waits only
// for a place, never behind a long request's whole run.
#ifndef ZORVIK_INTERNAL_PLATFORM_WORKERS_H_
#define ZORVIK_INTERNAL_PLATFORM_WORKERS_H_

#include <chrono>
#include <functional>
#include <memory>

namespace zorvik::platform {

// The CPUs this process may run on (its affinity mask, which a container or
// systemd's CPUAffinity narrows), at least one.
int UsableCPUs();

struct WorkerPoolOptions {
  // Tasks that run at once; 0: UsableCPUs().
  int places = 0;
  // Threads kept when idle, and the most there may be.
  int min_threads = 4;
  int max_threads = 4096;
  // Idle workers that poll for the next task for a short while before they
  // sleep (a steady load saves a sleep and a wake-up per task).
  int spinners = 1;
  // A task holding its place this long gives it up for good: it is not a
  // short one, and the queue behind it moves on.
  std::chrono::milliseconds long_task{100};
  // The run a task gets before it lets waiting tasks go first at its next
  // Checkpoint, and how long a yielded task waits before it goes first.
  std::chrono::microseconds quantum{2000};
  std::chrono::milliseconds turn_wait{50};
  // Called (on the pool's own thread) once no task has run for a second
  // after some did: the place to give freed memory back.
  std::function<void()> on_quiet;
};

class WorkerPool {
 public:
  explicit WorkerPool(WorkerPoolOptions options);
  // Tasks still queued are dropped; running ones finish on their threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; it runs as soon as a place is free, in the order of
  // submission. Never blocks, never runs `task` on the caller's thread.
  void Submit(std::function<void()> task);

  // The number of places.
  int Places() const;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

// Marks the current task as waiting outside the CPU for the scope's life:
// its place goes to the next queued task. At the end it takes a place back
// without waiting for one (so the count may pass `places` for a moment),
// unless it has run its quantum and tasks wait: then it waits its turn as
// at a Checkpoint.
// A no-op on a thread that is not a worker's, or for a task that has left
// its place.
class ScopedBlocking {
 public:
  ScopedBlocking();
  ~ScopedBlocking();
  ScopedBlocking(const ScopedBlocking&) = delete;
  ScopedBlocking& operator=(const ScopedBlocking&) = delete;

 private:
  bool released_ = false;
};

// A point where the current task may let waiting tasks go first: when it
// has run its quantum and tasks wait, it sleeps until its next turn. Cheap
// when nothing waits. Call only where the task may wait (it holds nothing
// that the tasks before it need). A no-op outside a worker.
void Checkpoint();

// The current task is long-lived (an event stream, a terminal): it gives its
// place up for good and runs beside the bounded ones. A no-op outside a
// worker.
void LeavePlace();

}  // namespace zorvik::platform

#endif  // ZORVIK_INTERNAL_PLATFORM_WORKERS_H_
