/*
 * Runs long commands in the background and lets callers watch, list and cancel them. A start, with
 * or without an earlier reservation, checks that the kind is free, opens the log, launches the
 * process and registers the job, all under the runner's lock. A detached worker thread then passes
 * output to Job::write, ends with Job::finish and last updates the shared state, which trims old
 * finished jobs. Locks nest in one direction: shared state, then job, then listener queue; taking
 * them in the opposite order could deadlock. The Server helpers at the end start jobs as a user,
 * except runOut, which runs a command and waits for it.
 */
#include "internal/httpapi/jobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "internal/auth/password.h"
#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/da/root.h"
#include "internal/da/runas.h"
#include "internal/httpapi/server.h"

namespace zorvik::httpapi {
namespace {

using WallClock = std::chrono::system_clock;

// RFC 3339 with whole seconds: in UTC with "Z", or in the local zone with
// its offset ("Z" when the offset is zero).
std::string FormatTime(WallClock::time_point t, bool utc) {
  time_t secs = WallClock::to_time_t(t);
  struct tm tm {};
  if (utc) {
    gmtime_r(&secs, &tm);
  } else {
    localtime_r(&secs, &tm);
  }
  std::string s = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  long off = utc ? 0 : tm.tm_gmtoff;
  if (off == 0) return s + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is split off first so that the division and remainder work on a positive number:
  // -12600 seconds gives '-', 12600 / 3600 = 3 and 1800 / 60 = 30, hence "-03:30".
  off = off < 0 ? -off : off;
  return s + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
}

// Writes all of `data`; errors (a full disk) are ignored: the buffer, the
// listeners and the views still get the output.
void WriteAllIgnoringErrors(int fd, std::string_view data) {
  // A negative descriptor makes this a no-op. A short write is not an error: the written part is
  // cut off the front and the loop goes on with the rest.
  while (fd >= 0 && !data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// The exit code a finished run is recorded with, and the wait failure's text
// when it was neither an exit status nor a signal.
std::pair<int, std::string> ExitOf(const platform::RunResult& r) {
  // Tested before the exit status, so a cancelled run is recorded as -1 without error text even if
  // its process managed to exit with a status of its own.
  if (r.canceled) return {-1, ""};
  if (r.exited) return {r.exit_code, ""};
  if (r.signal != 0 || r.timed_out) return {-1, ""};
  return {-1, r.err ? r.err->message() : "wait failed"};
}

}  // namespace

// ---------------------------------------------------------------------------
// JobListener

bool JobListener::Offer(JobChunk chunk) {
  {
    std::lock_guard lock(mu_);
    // A full queue refuses the new chunk and keeps the older ones, so what a slow listener does
    // receive stays in order.
    if (closed_ || chunks_.size() >= kJobListenerChunks) return false;
    chunks_.push_back(std::move(chunk));
  }
  cv_.notify_all();
  return true;
}

void JobListener::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

JobListener::Next JobListener::Take(JobChunk* out, platform::Duration timeout) {
  std::unique_lock lock(mu_);
  // The condition is checked before sleeping and after every wakeup, so a chunk or a close that
  // came earlier is noticed at once and a spurious wakeup does not end the wait.
  cv_.wait_for(lock, timeout, [&] { return closed_ || !chunks_.empty(); });
  // Chunks go before the closed flag: output queued before Close is still delivered, and kClosed
  // is returned only when nothing is left.
  if (!chunks_.empty()) {
    *out = std::move(chunks_.front());
    chunks_.pop_front();
    return Next::kChunk;
  }
  return closed_ ? Next::kClosed : Next::kTimeout;
}

// ---------------------------------------------------------------------------
// Job

Job::Job(std::string id, std::string kind, std::string title, std::string command, std::string user,
         std::string log_file, WallClock::time_point started, platform::CancelToken cancel)
    : ID(std::move(id)),
      Kind(std::move(kind)),
      Title(std::move(title)),
      Command(std::move(command)),
      User(std::move(user)),
      LogFile(std::move(log_file)),
      Started(started),
      cancel_(std::move(cancel)) {}

Job::~Job() {
  // finish closes the log itself and sets the descriptor to -1, so this closes it for a job that
  // never got that far, such as one whose process failed to start.
  if (log_fd_ >= 0) ::close(log_fd_);
}

std::string Job::Owner() const {
  std::lock_guard lock(mu_);
  return owner_;
}

void Job::SetOwner(std::string owner) {
  std::lock_guard lock(mu_);
  owner_ = std::move(owner);
}

nlohmann::ordered_json Job::view() const {
  std::lock_guard lock(mu_);
  nlohmann::ordered_json v;
  v["id"] = ID;
  v["kind"] = Kind;
  v["title"] = Title;
  v["command"] = Command;
  v["user"] = User;
  v["started"] = FormatTime(Started, true);
  // The epoch value stands for "not finished yet"; finish replaces it with the real time.
  if (finished_ != WallClock::time_point{}) v["finished"] = FormatTime(finished_, true);
  v["running"] = running_;
  v["exit_code"] = exit_code_;
  if (!error_.empty()) v["error"] = error_;
  v["bytes"] = offset_ + buf_size_;
  return v;
}

Job::Subscription Job::subscribe() {
  std::lock_guard lock(mu_);
  Subscription s;
  s.buf = BufferLocked();
  s.offset = offset_;
  // finish clears running_ and closes the registered queues under this same mutex. A queue is
  // therefore either registered in time to be closed or not made at all, and no listener waits on
  // a job that has already ended.
  if (running_) {
    s.queue = std::make_shared<JobListener>();
    subs_.push_back(s.queue);
  }
  return s;
}

void Job::unsubscribe(const std::shared_ptr<JobListener>& queue) {
  std::lock_guard lock(mu_);
  std::erase(subs_, queue);
}

std::string Job::Buffer() const {
  std::lock_guard lock(mu_);
  return BufferLocked();
}

// Takes no lock itself because subscribe and Buffer call it with mu_ held, and locking the
// non-recursive mutex again would hang.
std::string Job::BufferLocked() const {
  std::string out;
  out.reserve(buf_size_);
  for (const auto& c : buf_) out += c;
  return out;
}

bool Job::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

int Job::ExitCode() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

bool Job::WaitFinished(platform::Duration timeout) const {
  std::unique_lock lock(mu_);
  return finished_cv_.wait_for(lock, timeout, [&] { return !running_; });
}

void Job::write(std::string_view chunk) {
  {
    std::lock_guard lock(mu_);
    buf_.emplace_back(chunk);
    buf_size_ += chunk.size();
    // Trims from the oldest end, keeping offset_ + buf_size_ equal to all output so far. With 100
    // bytes too many and a front piece of 60, the first pass pops that piece, the second cuts 40
    // bytes off the next one, and offset_ has grown by 100.
    while (buf_size_ > kJobBufferBytes) {
      size_t excess = buf_size_ - kJobBufferBytes;
      std::string& front = buf_.front();
      size_t drop = std::min(excess, front.size());
      if (drop == front.size()) {
        buf_.pop_front();
      } else {
        front.erase(0, drop);
      }
      buf_size_ -= drop;
      offset_ += drop;
    }
    uint64_t end = offset_ + buf_size_;
    // A refused chunk is not retried, but the loss can be seen from `end`: after a chunk ending at
    // 1000, a 50-byte chunk with end 1250 starts at 1200, so 200 bytes are missing.
    for (const auto& q : subs_) q->Offer(JobChunk{std::string(chunk), end});
  }
  // Written after the lock is released, so a slow disk does not hold up views and subscribers. The
  // descriptor needs no lock here because after the start it is used on the worker thread alone.
  WriteAllIgnoringErrors(log_fd_, chunk);
}

void Job::finish(int exit_code, std::string error) {
  {
    std::lock_guard lock(mu_);
    running_ = false;
    exit_code_ = exit_code;
    error_ = std::move(error);
    finished_ = WallClock::now();
    // The footer is written and the log closed before the mutex is released, so whoever sees the
    // job as finished, through Running or WaitFinished, finds the log complete.
    WriteAllIgnoringErrors(
        log_fd_, fmt::format("\n# finished {} exit={}\n", FormatTime(finished_, false), exit_code));
    if (log_fd_ >= 0) ::close(log_fd_);
    log_fd_ = -1;
    for (const auto& q : subs_) q->Close();
    subs_.clear();
  }
  finished_cv_.notify_all();
}

// ---------------------------------------------------------------------------
// JobRunner

struct JobRunner::Shared {
  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<Job>, std::less<>> jobs;
  std::vector<std::string> order;  // IDs in start order
  // The job last started for a kind. Its entry can briefly outlast the job, between finish and
  // Finished, which is why KindFree also asks whether it is still running.
  std::map<std::string, std::shared_ptr<Job>, std::less<>> locks;
  // Kinds held by a JobReservation: the title it was taken for and its id.
  struct Reserved {
    std::string title;
    uint64_t id = 0;
  };
  std::map<std::string, Reserved, std::less<>> reserved;

  // Under mu: no error when no job of `kind` runs and no reservation other
  // than `holder` (0 for none) holds it.
  Result<void> KindFree(std::string_view kind, uint64_t holder) const {
    if (auto it = locks.find(kind); it != locks.end() && it->second->Running()) {
      return Fail(
          Errorf("another {} job ({}) is still running", kind, it->second->Title).WithId(kBusy));
    }
    if (auto it = reserved.find(kind); it != reserved.end() && it->second.id != holder) {
      return Fail(
          Errorf("another {} job ({}) is still running", kind, it->second.title).WithId(kBusy));
    }
    return Ok();
  }

  // After `job` finished: frees its kind (unless a newer job took it) and
  // drops the oldest finished jobs beyond kMaxFinishedJobs.
  void Finished(const std::shared_ptr<Job>& job) {
    std::lock_guard lock(mu);
    auto it = locks.find(job->Kind);
    // In the gap after finish, a new job of the kind may already have replaced this entry. Erasing
    // by kind alone would then let a third job start beside the running one.
    if (it != locks.end() && it->second == job) locks.erase(it);
    size_t finished = 0;
    std::vector<std::string> keep;
    keep.reserve(order.size());
    for (auto id = order.rbegin(); id != order.rend(); ++id) {
      auto j = jobs.find(*id);
      if (j == jobs.end()) continue;
      // The walk goes from the newest start to the oldest, and running jobs are not counted. With
      // 51 finished jobs the one started first is number 51 and is dropped; age here means start
      // order, not end time.
      if (!j->second->Running() && ++finished > kMaxFinishedJobs) {
        jobs.erase(j);
        continue;
      }
      keep.push_back(*id);
    }
    // `keep` was filled newest first, while `order` must stay in start order for List and the next
    // trim.
    std::reverse(keep.begin(), keep.end());
    order = std::move(keep);
  }
};

JobRunner::JobRunner(std::string log_dir)
    : log_dir_(std::move(log_dir)), s_(std::make_shared<Shared>()) {}

JobRunner::~JobRunner() = default;

// The timing has a mutex of its own, so reading it does not wait for a start that holds the
// runner's lock.
JobStreamTiming JobRunner::streamTiming() const {
  std::lock_guard lock(timing_mu_);
  return timing_;
}

void JobRunner::setStreamTiming(const JobStreamTiming& t) {
  std::lock_guard lock(timing_mu_);
  timing_ = t;
}

std::unique_ptr<JobRunner> NewJobRunner(std::string log_dir) {
  return std::make_unique<JobRunner>(std::move(log_dir));
}

// A moved-from std::function is left in an unspecified state, so the exchange empties it
// explicitly. Otherwise the source might still count as held and free the kind that now belongs to
// the new object.
JobReservation::JobReservation(JobReservation&& o) noexcept
    : kind_(std::move(o.kind_)), id_(o.id_), release_(std::exchange(o.release_, nullptr)) {}

JobReservation& JobReservation::operator=(JobReservation&& o) noexcept {
  if (this != &o) {
    // Frees the kind held so far before its release function is overwritten; without this that
    // kind would stay reserved.
    Reset();
    kind_ = std::move(o.kind_);
    id_ = o.id_;
    release_ = std::exchange(o.release_, nullptr);
  }
  return *this;
}

void JobReservation::Reset() {
  // release_ is emptied before the call, so a second Reset, or the destructor after a Reset, does
  // nothing. The release function takes the runner's lock, so the caller must not hold it.
  if (auto release = std::exchange(release_, nullptr)) release();
}

Result<JobReservation> JobRunner::Reserve(std::string_view kind, std::string_view title) {
  std::lock_guard lock(s_->mu);
  TRY(s_->KindFree(kind, 0));
  // Unique in the process, so no runner takes another runner's reservation
  // for its own.
  static std::atomic<uint64_t> next_id{0};
  // Counting starts at 1, which leaves 0 free to mean "no reservation" in KindFree.
  const uint64_t id = ++next_id;
  s_->reserved[std::string(kind)] = Shared::Reserved{std::string(title), id};
  JobReservation r;
  r.kind_ = std::string(kind);
  r.id_ = id;
  // The runner's state, not the runner: a reservation may outlive it.
  r.release_ = [shared = s_, kind = std::string(kind), id] {
    std::lock_guard lock(shared->mu);
    auto it = shared->reserved.find(kind);
    if (it != shared->reserved.end() && it->second.id == id) shared->reserved.erase(it);
  };
  // `r` is moved into the result, which empties its release_. That matters because `r` is
  // destroyed before `lock`: a release run at that point would lock the same mutex twice.
  return r;
}

Result<std::shared_ptr<Job>> JobRunner::Start(std::string_view kind, std::string_view title,
                                              std::string_view user, std::string_view dir,
                                              const std::vector<std::string>& env,
                                              std::string_view path,
                                              const std::vector<std::string>& args) {
  // Held from the kind check to the registration, so two starts of one kind
  // cannot both pass the check.
  std::lock_guard lock(s_->mu);
  return StartLocked(kind, 0, title, user, dir, env, path, args);
}

Result<std::shared_ptr<Job>> JobRunner::Start(JobReservation& reservation, std::string_view title,
                                              std::string_view user, std::string_view dir,
                                              const std::vector<std::string>& env,
                                              std::string_view path,
                                              const std::vector<std::string>& args) {
  std::lock_guard lock(s_->mu);
  auto it = s_->reserved.find(reservation.kind_);
  // The id is compared as well as the kind, since another runner, or a later reservation, may hold
  // an entry under the same kind.
  if (!reservation.held() || it == s_->reserved.end() || it->second.id != reservation.id_) {
    return Fail(Error("job reservation not held"));
  }
  // A failure returns here, before the entry is erased, so the holder keeps the kind and may try
  // again.
  auto job = TRY(StartLocked(reservation.kind_, reservation.id_, title, user, dir, env, path, args));
  // The running job holds the kind from here on.
  s_->reserved.erase(it);
  // Cleared directly instead of through Reset, whose release function would try to take the lock
  // this method already holds.
  reservation.release_ = nullptr;
  return job;
}

Result<std::shared_ptr<Job>> JobRunner::StartLocked(std::string_view kind, uint64_t reservation,
                                                    std::string_view title, std::string_view user,
                                                    std::string_view dir,
                                                    const std::vector<std::string>& env,
                                                    std::string_view path,
                                                    const std::vector<std::string>& args) {
  TRY(s_->KindFree(kind, reservation));
  std::string token = TRY(auth::RandomToken());
  std::string id = token.substr(0, 16);

  // The job's own token, not the request's: a finished request does not stop
  // the job.
  platform::CancelToken cancel = platform::CancelToken::Make();
  // For display and the log only. The process gets path and args separately, so an argument
  // containing blanks is passed intact although this text cannot show where it ends.
  std::string command = std::string(path) + " " + Join(args, " ");
  auto job =
      std::make_shared<Job>(id, std::string(kind), std::string(title), command, std::string(user),
                            da::JoinPath({log_dir_, id + ".log"}), WallClock::now(), cancel);

  platform::Cmd cmd;
  cmd.path = std::string(path);
  cmd.args = args;
  cmd.dir = std::string(dir);
  cmd.extra_env = env;
  cmd.cancel = cancel;
  // Called on the worker thread, which holds the job while the process runs.
  Job* raw = job.get();
  cmd.on_output = [raw](std::string_view chunk) { raw->write(chunk); };

  int fd = ::open(job->LogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved at once, because later calls may overwrite errno before the error is built.
    int err = errno;
    cancel.Cancel();
    return Fail(PathError("open", job->LogFile, err));
  }
  job->log_fd_ = fd;
  // Written before the process starts, so the header always precedes the output.
  WriteAllIgnoringErrors(fd, fmt::format("# {}\n# {}\n# started {} by {}\n", title, command,
                                         FormatTime(job->Started, false), user));

  auto proc = platform::DefaultRunner().Start(cmd);
  if (!proc) {
    cancel.Cancel();
    return Fail(proc.error());
  }

  // Registered only once the process has started, so a failed start leaves neither a listed job
  // nor a busy kind. The lock is still held, so a command that ends at once cannot reach Finished
  // before these entries exist.
  s_->jobs[id] = job;
  s_->order.push_back(id);
  s_->locks[std::string(kind)] = job;

  // Copier and finisher in one worker: Wait hands the output to the job as
  // it arrives (on_output) and returns once the group has ended and the
  // output is read (or the grace for leftovers holding the pipe is over).
  std::thread([shared = s_, job, p = std::move(*proc)]() mutable {
    platform::RunResult r = p->Wait();
    p.reset();
    auto [code, error] = ExitOf(r);
    // finish must come before Finished. In the opposite order the kind would be freed while the
    // job still counts as running, and the trim would not count this job as finished.
    job->finish(code, std::move(error));
    shared->Finished(job);
  }).detach();
  return job;
}

std::shared_ptr<Job> JobRunner::Get(std::string_view id) const {
  std::lock_guard lock(s_->mu);
  auto it = s_->jobs.find(id);
  return it == s_->jobs.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Job>> JobRunner::List() const {
  std::lock_guard lock(s_->mu);
  std::vector<std::shared_ptr<Job>> out;
  out.reserve(s_->order.size());
  for (auto id = s_->order.rbegin(); id != s_->order.rend(); ++id) {
    auto it = s_->jobs.find(*id);
    if (it != s_->jobs.end()) out.push_back(it->second);
  }
  return out;
}

Result<void> JobRunner::Cancel(std::string_view id) {
  // Get releases the runner's lock before the wait below. Holding it would block every start and
  // lookup meanwhile; the shared pointer keeps the job alive even if it is dropped from the map.
  std::shared_ptr<Job> job = Get(id);
  if (job == nullptr) return Fail(Error("no such job").WithId(kNotFound));
  if (!job->Running()) return Fail(kJobFinished);
  // The job may end by itself between the check above and this call; the wait then returns at once
  // and the result is still success.
  job->cancel_.Cancel();
  // Success means the command is gone: wait for the group's kill and the
  // finisher.
  if (!job->WaitFinished(kJobCancelWait)) {
    return Fail(Error("job still running after cancel").WithId(kFault));
  }
  return Ok();
}

// ---------------------------------------------------------------------------
// Server's job helpers

JobRunner& Server::jobsRunner() {
  std::lock_guard lock(jobs_mu_);
  // The runner is made on first use, so `jobs_dir` is read at that moment and a later change of
  // the setting does not move an existing runner.
  if (jobs_ == nullptr) {
    auto v = Config()->cfg.Lookup("jobs_dir");
    std::string dir = v ? *v : std::string(kDefaultJobsDir);
    // A failure shows when Start cannot create the log file.
    (void)MkdirAll(dir, 0700);
    jobs_ = NewJobRunner(std::move(dir));
  }
  return *jobs_;
}

Result<nlohmann::ordered_json> Server::startUserJob(std::string_view user, std::string_view kind,
                                                    std::string_view title, std::string_view repo,
                                                    bool deploy_key,
                                                    const std::vector<std::string>& args) {
  // RunAsUserCmd refuses a name outside the account-name rule itself.
  platform::Cmd cmd = TRY(da::RunAsUserCmd(user, repo, deploy_key, args));
  // Only the path and arguments of the built command are passed on; the job runs in "/" with no
  // extra environment entries.
  auto job = TRY(jobsRunner().Start(kind, title, user, "/", {}, cmd.path, cmd.args));
  job->SetOwner(std::string(user));
  // The command is already running by now, so a very short one may be shown as finished in this
  // first view.
  return job->view();
}

Result<nlohmann::ordered_json> startReservedUserJob(Server& s, JobReservation& reservation,
                                                    std::string_view user, std::string_view title,
                                                    std::string_view repo, bool deploy_key,
                                                    const std::vector<std::string>& args) {
  // A failure here returns before the reservation is touched, so the caller still holds the kind.
  platform::Cmd cmd = TRY(da::RunAsUserCmd(user, repo, deploy_key, args));
  auto job = TRY(s.jobsRunner().Start(reservation, title, user, "/", {}, cmd.path, cmd.args));
  job->SetOwner(std::string(user));
  return job->view();
}

platform::CommandOutput Server::runOut(const platform::CancelToken& ctx, platform::Duration timeout,
                                       std::string_view path,
                                       const std::vector<std::string>& args,
                                       size_t output_cap) const {
  platform::Cmd cmd;
  cmd.path = std::string(path);
  cmd.args = args;
  cmd.output_cap = output_cap;
  // The derived token ends the run at the caller's cancel or after `timeout`, whichever comes
  // first.
  cmd.cancel = ctx.WithTimeout(timeout);
  platform::RunResult r = platform::DefaultRunner().Run(cmd);
  platform::CommandOutput out{std::move(r.output), std::move(r.err)};
  // Cut-off output counts as a failure, but an error from the run itself takes precedence. The
  // output that was kept is returned along with the error.
  if (!out.err && r.truncated) out.err = Errorf("output over {} bytes", cmd.output_cap);
  return out;
}

}  // namespace zorvik::httpapi
