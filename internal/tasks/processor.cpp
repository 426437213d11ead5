/*
 * Drains the task queue and applies what the handlers plan. Run repeats RunOnce until its token is
 * cancelled and sleeps in between on a condition variable that Enqueue signals through Wake.
 * RunOnce claims a batch, passes each task to runTask, records the outcome and shrinks the batch
 * on disk. Handler errors and exceptions become failed outcomes, so the tasks after them still
 * run, whereas an error in claiming, rewriting or removing a batch ends the pass.
 */
#include "internal/tasks/processor.h"

#include <fmt/format.h>

#include <exception>

#include "internal/auth/password.h"
#include "internal/da/writelock.h"

namespace zorvik::tasks {
namespace {

constexpr int kMaxBatches = 100;
// Covers one task as a whole: the wait for the write lock, the handler and the apply.
constexpr auto kTaskLimit = std::chrono::minutes(10);
constexpr auto kDefaultInterval = std::chrono::seconds(5);

std::string NowUTC() { return FormatUTC(std::chrono::system_clock::now()); }

}  // namespace

std::string newID() {
  unsigned char b[6] = {};
  if (!auth::RandomBytes(b, sizeof b)) {
    // The random source does not fail on Linux; a fault here is a defect.
    throw std::runtime_error("random source unavailable");
  }
  return fmt::format("{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0], b[1], b[2], b[3], b[4], b[5]);
}

Processor::Processor(Queue queue, Env env, std::string backup_root, Logger log, Logger audit,
                     std::chrono::milliseconds interval)
    : queue_(std::move(queue)),
      env_(std::move(env)),
      backup_root_(std::move(backup_root)),
      log_(std::move(log)),
      audit_(std::move(audit)),
      interval_(interval) {}

// The tasks are on disk before the loop is woken, so the pass that follows can find them.
Result<void> Processor::Enqueue(const std::vector<da::Task>& tasks) {
  TRY(queue_.Append(tasks));
  if (!tasks.empty()) Wake();
  return Ok();
}

void Processor::Wake() {
  {
    // Setting the flag under the lock closes the gap between the loop's test of it and its sleep;
    // without that a wake-up could be lost.
    std::lock_guard<std::mutex> lock(wake_mu_);
    woken_ = true;
  }
  wake_cv_.notify_all();
}

Status Processor::status() const {
  std::lock_guard<std::mutex> lock(smu_);
  return stat_;
}

// Takes smu_ itself, so a caller must not hold that mutex.
void Processor::setErr(const Error& err) {
  {
    std::lock_guard<std::mutex> lock(smu_);
    stat_.LastError = err.message();
  }
  log_.Error("task processor", {{"err", err}});
}

void Processor::Run(const platform::CancelToken& ctx) {
  {
    std::lock_guard<std::mutex> lock(smu_);
    stat_.Running = true;
  }
  auto interval = interval_.count() > 0 ? std::chrono::nanoseconds(interval_)
                                        : std::chrono::nanoseconds(kDefaultInterval);
  // The cancellation wakes the wait below.
  auto sub = ctx.OnCancel([this] { wake_cv_.notify_all(); });
  while (!ctx.Canceled()) {
    RunOnce(ctx);
    std::unique_lock<std::mutex> lock(wake_mu_);
    // The condition is tested before sleeping, so a wake-up that came during the pass starts the
    // next one at once.
    wake_cv_.wait_for(lock, interval, [&] { return woken_ || ctx.Canceled(); });
    // Several wake-ups before this point collapse into a single pass, which is enough because a
    // pass keeps claiming until the queue is empty or its batch limit is reached.
    woken_ = false;
  }
  std::lock_guard<std::mutex> lock(smu_);
  stat_.Running = false;
}

std::vector<Outcome> Processor::RunOnce(const platform::CancelToken& ctx) {
  // Held for the whole pass, so a direct call and the loop cannot work on the same batch.
  std::lock_guard<std::mutex> run(mu_);
  std::vector<Outcome> outcomes;
  bool stopped = false;
  for (int i = 0; i < kMaxBatches && !stopped; ++i) {
    if (ctx.Canceled()) break;
    auto batch = queue_.Claim();
    if (!batch) {
      setErr(batch.error());
      return outcomes;
    }
    // An empty path means there was neither a left-over batch nor a queued task.
    if (batch->path.empty()) break;
    std::vector<da::Task>& tasks = batch->tasks;
    for (size_t k = 0; k < tasks.size(); ++k) {
      if (ctx.Canceled()) {
        stopped = true;
        break;
      }
      Outcome o = runTask(ctx, tasks[k]);
      // Recorded before the batch shrinks: a crash in between repeats the task but does not lose
      // it. A failed record is reported and the pass goes on.
      if (auto ok = queue_.Record(o); !ok) setErr(Wrapf(ok.error(), "recording outcome"));
      outcomes.push_back(std::move(o));
      // With three tasks the file holds two after the first and one after the second. The last
      // needs no rewrite, since Done removes the file.
      if (k + 1 < tasks.size()) {
        std::vector<da::Task> rest(tasks.begin() + k + 1, tasks.end());
        if (auto ok = queue_.Rewrite(batch->path, rest); !ok) {
          // The batch keeps its earlier content; a restart would run this
          // task again, so stop here rather than widen that window.
          setErr(ok.error());
          return outcomes;
        }
      }
    }
    // Must come before Done, which would delete the tasks that have not run.
    if (stopped) break;
    if (auto ok = queue_.Done(batch->path); !ok) {
      setErr(ok.error());
      return outcomes;
    }
  }
  std::lock_guard<std::mutex> lock(smu_);
  stat_.LastRun = NowUTC();
  stat_.Processed += static_cast<int64_t>(outcomes.size());
  for (const Outcome& o : outcomes) {
    if (!o.OK) ++stat_.Failed;
  }
  return outcomes;
}

Outcome Processor::runTask(const platform::CancelToken& ctx, const da::Task& task) {
  Outcome o;
  o.ID = newID();
  o.Task = task.Encode();
  o.Started = NowUTC();
  try {
    const Handler* h = lookup(task);
    if (h == nullptr) {
      // Check is called for its error text; it fails in exactly the case where lookup gives null.
      o.Error = Check(task).error().message();
    } else {
      platform::CancelToken limited = ctx.WithTimeout(kTaskLimit);
      // The zone planners and the store writers expect the write lock from
      // planning to the end of the apply.
      da::WriteLockGuard guard;
      std::string note;
      auto set = (*h)(limited, env_, task, note);
      o.Note = note;
      if (!set) {
        o.Error = set.error().message();
      } else if (!set->Empty()) {
        da::ApplyOutcome applied = da::Apply(env_.Root, limited, *set, backup_root_);
        // Copied even when the apply failed, so the outcome shows what had been done up to the
        // error.
        o.Written = applied.result.Written;
        o.Deleted = applied.result.Deleted;
        o.Commands = applied.result.Commands;
        o.Backup = applied.result.BackupDir;
        if (applied.err) {
          o.Error = applied.err->message();
        } else {
          o.OK = true;
        }
      } else {
        o.OK = true;
      }
    }
  } catch (const std::exception& e) {
    o.OK = false;
    o.Error = fmt::format("handler panic: {}", e.what());
  } catch (...) {
    o.OK = false;
    o.Error = "handler panic: unknown fault";
  }
  o.Finished = NowUTC();
  audit_.Info("task", {{"task", o.Task}, {"ok", o.OK}, {"error", o.Error}, {"note", o.Note}});
  return o;
}

std::unique_ptr<httpapi::TaskProcessor> NewProcessor(const httpapi::TaskSetup& setup) {
  Env env;
  env.Root = setup.root;
  env.NamedDir = setup.named_dir;
  env.SetquotaBin = setup.setquota_bin;
  return std::make_unique<Processor>(Queue(setup.queue_dir), std::move(env), setup.backup_root,
                                     setup.log, setup.audit);
}

}  // namespace zorvik::tasks
