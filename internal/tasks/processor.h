// The panel's own consumer of DirectAdmin task entries: a background loop
// that claims queued batches, runs each task's handler under the
// process-wide write lock, applies the returned change set, records the
// outcome and writes the audit record "task".
//
// Progress is kept per task: after each outcome is recorded the claimed
// batch is replaced by the tasks not yet run, so a stop or a crash re-runs
// only unfinished tasks. Once the loop's context ends no further task starts.
#ifndef ZORVIK_INTERNAL_TASKS_PROCESSOR_H_
#define ZORVIK_INTERNAL_TASKS_PROCESSOR_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "internal/base/log.h"
#include "internal/httpapi/server.h"
#include "internal/tasks/handlers.h"
#include "internal/tasks/queue.h"

namespace zorvik::tasks {

// In-memory counters of the loop since start (JSON keys: running, last_run,
// last_error when set, processed, failed).
struct Status {
  bool Running = false;
  std::string LastRun = std::string(kZeroTime);
  std::string LastError;  // never cleared
  int64_t Processed = 0;
  int64_t Failed = 0;
};

class Processor : public httpapi::TaskProcessor {
 public:
  // `interval` is the time between passes of Run (5 s when <= 0).
  Processor(Queue queue, Env env, std::string backup_root, Logger log, Logger audit,
            std::chrono::milliseconds interval = {});

  // The queue's Append, then a wake-up of the loop (none after an error).
  Result<void> Enqueue(const std::vector<da::Task>& tasks) override;
  Result<void> Check(const da::Task& task) const override { return tasks::Check(task); }
  std::string QueueDir() const override { return queue_.Dir; }

  // Leaves one pending wake-up for the loop; never blocks.
  void Wake();
  // Passes at once, then after every wake-up or the interval, until `ctx` is
  // cancelled.
  void Run(const platform::CancelToken& ctx) override;
  // One pass: at most 100 batches, left-over ones first. Returns the outcomes
  // in the order they ran. Waits for a pass under way. Starts no task once
  // `ctx` is cancelled; the batch then keeps the tasks not yet run.
  std::vector<Outcome> RunOnce(const platform::CancelToken& ctx);
  Status status() const;

  const Queue& queue() const { return queue_; }

 private:
  Outcome runTask(const platform::CancelToken& ctx, const da::Task& task);
  void setErr(const Error& err);

  Queue queue_;
  Env env_;
  std::string backup_root_;
  Logger log_;
  Logger audit_;
  const std::chrono::milliseconds interval_;

  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  bool woken_ = false;

  std::mutex mu_;           // the run lock: one pass at a time
  mutable std::mutex smu_;  // guards stat_; taken after mu_
  Status stat_;
};

// A 12-digit lower-case hexadecimal id from the cryptographic random source.
std::string newID();

// The factory the server calls when task_processor=zorvik.
std::unique_ptr<httpapi::TaskProcessor> NewProcessor(const httpapi::TaskSetup& setup);

}  // namespace zorvik::tasks

#endif  // ZORVIK_INTERNAL_TASKS_PROCESSOR_H_
