// Background jobs: long commands (builds, scans, updates, clones) started by
// the panel, detached from the request that asked for them.
//
// One JobRunner serves the process. At most one job of a kind runs at a time;
// the kind is the starter's text ("custombuild", "git:" + account, ...). Each
// job's standard output and standard error pass through one pipe; a worker
// thread hands every chunk (at most 4096 bytes) to the job's bounded buffer
// (the newest 2 MiB), to every listener's queue and to the job's log file
// (LOGDIR/ID.log, mode 0600, with a header before and a footer after the
// output), then records the exit code and closes the listeners.
//
// Every job runs in a process group of its own. A cancel ends the whole
// group (SIGTERM, SIGKILL after a short grace) and returns only once the job
// has finished. When the main process exits while a process it started keeps
// the pipe open (a daemon), the job still finishes after a short grace and
// its kind is free again.
//
// Finished jobs stay in memory up to kMaxFinishedJobs (the oldest finished
// ones are dropped first; their logs stay on disk). Running jobs are always
// kept.
//
// The command line is written into the log and shown in every view, so
// starters pass secrets in files, never as arguments.
#ifndef ZORVIK_INTERNAL_HTTPAPI_JOBS_H_
#define ZORVIK_INTERNAL_HTTPAPI_JOBS_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/process.h"

namespace zorvik::httpapi {

class Server;

// The in-memory output of a job: the newest 2 MiB.
inline constexpr size_t kJobBufferBytes = 2 * 1024 * 1024;
// Room of one listener queue, in chunks.
inline constexpr size_t kJobListenerChunks = 64;
// Finished jobs kept in memory.
inline constexpr size_t kMaxFinishedJobs = 50;
// How long Cancel waits for the cancelled job to end.
inline constexpr auto kJobCancelWait = std::chrono::seconds(15);
// The jobs directory without a `jobs_dir` setting.
inline constexpr std::string_view kDefaultJobsDir = "/var/log/zorvik/jobs";

// "job already finished": Cancel of a job that has ended.
inline constexpr ErrorId kJobFinished{"job already finished"};

// One piece of output as a listener receives it: the bytes and the total
// number of output bytes of the job up to and including them.
struct JobChunk {
  std::string data;
  uint64_t end = 0;
};

// A listener's queue: room for kJobListenerChunks chunks. The job offers
// chunks without waiting (a full queue loses the chunk) and closes the queue
// when it ends; the listener takes chunks until the queue is empty and
// closed. Thread-safe.
class JobListener {
 public:
  enum class Next { kChunk, kClosed, kTimeout };

  // Adds the chunk unless the queue is full or closed; false when dropped.
  bool Offer(JobChunk chunk);
  // No more chunks will come; waiting takers wake up.
  void Close();
  // The next chunk into *out (kChunk), kClosed once the queue is closed and
  // empty, or kTimeout when neither happened within `timeout`.
  Next Take(JobChunk* out, platform::Duration timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<JobChunk> chunks_;
  bool closed_ = false;
};

// One background command. The fixed fields are set when the job is made;
// the state (output, end) is guarded by the job's mutex.
class Job {
 public:
  using WallClock = std::chrono::system_clock;

  const std::string ID;       // 16 characters of a RandomToken
  const std::string Kind;     // the key of the one-running-job rule
  const std::string Title;    // shown in views and the log header
  const std::string Command;  // the path, a blank, the arguments joined by blanks
  const std::string User;     // the account that started it (or runs it)
  const std::string LogFile;  // LOGDIR/ID.log
  const WallClock::time_point Started;

  Job(std::string id, std::string kind, std::string title, std::string command, std::string user,
      std::string log_file, WallClock::time_point started, platform::CancelToken cancel);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // The one account besides administrators that may see the job; "" for
  // none. Set once by the starter before the ID is handed out.
  std::string Owner() const;
  void SetOwner(std::string owner);

  // The job's public form, in this key order: id, kind, title, command, user,
  // started (UTC, RFC 3339, whole seconds, "Z"), finished (same form; left
  // out while running), running, exit_code (0 while running; the exit
  // status, or -1 after a signal, a cancel or a wait failure), error (left
  // out when empty), bytes (every output byte so far).
  nlohmann::ordered_json view() const;

  // A copy of the buffer taken together with, while the job runs, a new
  // listener queue registered under the same lock, so the listener sees no
  // chunk twice and misses none (except by a full queue). `offset` is the
  // number of output bytes before the copy. After the end there is no queue.
  struct Subscription {
    std::string buf;
    uint64_t offset = 0;
    std::shared_ptr<JobListener> queue;  // null once the job has ended
  };
  Subscription subscribe();
  // Removes the queue (does not close it).
  void unsubscribe(const std::shared_ptr<JobListener>& queue);
  // A copy of the buffer; no listener is registered.
  std::string Buffer() const;

  bool Running() const;
  int ExitCode() const;
  // Waits until the job has finished or `timeout` passed; true when finished.
  bool WaitFinished(platform::Duration timeout) const;

 private:
  friend class JobRunner;

  // The copier's step: buffer (newest kJobBufferBytes), listener queues,
  // then the log file. Called on the worker thread only.
  void write(std::string_view chunk);
  // The buffer as one text; under mu_.
  std::string BufferLocked() const;
  // The finisher's step: end state, footer, log closed, queues closed.
  void finish(int exit_code, std::string error);

  platform::CancelToken cancel_;
  int log_fd_ = -1;  // used by the worker thread only after the start

  mutable std::mutex mu_;
  mutable std::condition_variable finished_cv_;
  std::string owner_;
  // The buffer as the chunks that arrived (the first one possibly cut at
  // its front), so dropping old output never moves the rest.
  std::deque<std::string> buf_;
  size_t buf_size_ = 0;
  uint64_t offset_ = 0;  // bytes dropped from the front of the buffer
  std::vector<std::shared_ptr<JobListener>> subs_;
  bool running_ = true;
  int exit_code_ = 0;
  std::string error_;
  WallClock::time_point finished_{};
};

class JobRunner;

// A hold on a job kind, for a starter that has work to do before its job
// can start (creating a database, writing a secrets file) and must not do it
// while another job of the kind runs. While it is held every Start of the
// kind fails as though a job of it ran ("another KIND job (TITLE) is still
// running", TITLE the reservation's), except the holder's Start with the
// reservation, which consumes it on success. Destroying or resetting a held
// reservation frees the kind, so every way out of a failed start releases
// it. Move-only; may outlive the runner.
class JobReservation {
 public:
  JobReservation() = default;
  JobReservation(JobReservation&& o) noexcept;
  JobReservation& operator=(JobReservation&& o) noexcept;
  JobReservation(const JobReservation&) = delete;
  JobReservation& operator=(const JobReservation&) = delete;
  ~JobReservation() { Reset(); }

  // Frees the kind when still held; then holds nothing.
  void Reset();
  bool held() const { return static_cast<bool>(release_); }
  const std::string& kind() const { return kind_; }

 private:
  friend class JobRunner;
  std::string kind_;
  uint64_t id_ = 0;
  std::function<void()> release_;  // empty once consumed or released
};

// Timing of the job event streams: a keep-alive comment every `keepalive`;
// a stream ends itself after `limit`, before the transport's 300-second write
// limit cuts the connection (the client reconnects and resumes after the last
// event it got); `poll` is how often a waiting stream checks for a client
// that went away.
struct JobStreamTiming {
  platform::Duration keepalive = std::chrono::seconds(15);
  platform::Duration limit = std::chrono::seconds(285);
  platform::Duration poll = std::chrono::milliseconds(200);
};
// The process's job runner. Thread-safe. Destroying the runner leaves
// running jobs running; their worker threads own what they use.
class JobRunner {
 public:
  explicit JobRunner(std::string log_dir);
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Starts `path` with `args` in `dir` ("" keeps the panel's), with the
  // panel's environment followed by `env` ("NAME=value", later entries win),
  // standard input the null device, output and errors into one pipe.
  // Fails, with nothing created, while a job of `kind` runs: "another KIND
  // job (TITLE) is still running" (kBusy). Fails with the random source's error, with
  // the error of creating the log file (nothing registered, the kind stays
  // free), or with the start failure (the log file keeps its header).
  Result<std::shared_ptr<Job>> Start(std::string_view kind, std::string_view title,
                                     std::string_view user, std::string_view dir,
                                     const std::vector<std::string>& env, std::string_view path,
                                     const std::vector<std::string>& args);

  // Reserves `kind` for a later Start under `title`. Fails like Start while
  // a job of the kind runs or another reservation holds it.
  Result<JobReservation> Reserve(std::string_view kind, std::string_view title);
  // Start of the reservation's kind, consuming the reservation on success;
  // on failure it stays held (its owner's destructor frees the kind). Fails
  // with "job reservation not held" for a reservation of another runner, one
  // already consumed or released.
  Result<std::shared_ptr<Job>> Start(JobReservation& reservation, std::string_view title,
                                     std::string_view user, std::string_view dir,
                                     const std::vector<std::string>& env, std::string_view path,
                                     const std::vector<std::string>& args);

  // The job with that ID, or null when unknown (or no longer kept).
  std::shared_ptr<Job> Get(std::string_view id) const;
  // Every kept job, newest first.
  std::vector<std::shared_ptr<Job>> List() const;
  // Cancels a running job: its whole process group is ended and the call
  // returns once the job has finished. Errors: kNotFound ("no such job"),
  // kJobFinished, or "job still running after cancel" (kFault) when it did
  // not end within kJobCancelWait.
  Result<void> Cancel(std::string_view id);

  const std::string& logDir() const { return log_dir_; }

  // The timing of this runner's event streams (the defaults until set);
  // a stream reads it when it starts.
  JobStreamTiming streamTiming() const;
  void setStreamTiming(const JobStreamTiming& t);

 private:
  struct Shared;
  // Start under the runner's lock; `reservation` is the id of the holder's
  // reservation (0 for none).
  Result<std::shared_ptr<Job>> StartLocked(std::string_view kind, uint64_t reservation,
                                           std::string_view title, std::string_view user,
                                           std::string_view dir,
                                           const std::vector<std::string>& env,
                                           std::string_view path,
                                           const std::vector<std::string>& args);
  std::string log_dir_;
  std::shared_ptr<Shared> s_;
  mutable std::mutex timing_mu_;
  JobStreamTiming timing_;
};

std::unique_ptr<JobRunner> NewJobRunner(std::string log_dir);

// Server::startUserJob for a kind reserved with JobRunner::Reserve (the
// server's runner): the reservation is consumed when the job starts and
// stays held on failure.
Result<nlohmann::ordered_json> startReservedUserJob(Server& s, JobReservation& reservation,
                                                    std::string_view user, std::string_view title,
                                                    std::string_view repo, bool deploy_key,
                                                    const std::vector<std::string>& args);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_JOBS_H_
