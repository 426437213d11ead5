/*
 * Runs shells on pseudo-terminals and passes their output to any number of streams. A reader
 * thread moves bytes from the master into write, which fills the scrollback and the subscribed
 * queues; a waiter thread ends the terminal once the shell exits. Detach checks and the reaper end
 * terminals too, and all of them meet in close, which acts once. Locks nest in one order:
 * registry, then session, then queue. Call Start after a shared_ptr owns the session, because its
 * threads take shared ownership from it.
 */
#include "internal/files/terminal.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <utility>

#include "internal/base/base64.h"
#include "internal/da/accounts.h"
#include "internal/da/paths.h"
#include "internal/httpapi/routes_access.h"
#include "internal/httpapi/server.h"

namespace zorvik::files {
namespace {

std::mutex timing_mu;
TermTiming timing;

std::mutex registry_mu;
// std::less<> lets findTerminal look up a string_view without building a string.
std::map<std::string, std::shared_ptr<TermSession>, std::less<>> registry;

// Clock ticks of /proc/N/stat's start time (USER_HZ).
constexpr int64_t kTicksPerSecond = 100;

// Now on the boot-time clock that /proc's start times count, in ticks.
int64_t BootTicks() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  // One tick is 10,000,000 ns, rounded down: 12 s and 345,000,000 ns give 1200 + 34 = 1234.
  return ts.tv_sec * kTicksPerSecond + ts.tv_nsec / (1000000000 / kTicksPerSecond);
}

// Signals the members of session `sid`: every one, or with `started_by`
// only those whose start time is not after it.
void SignalSession(pid_t sid, int sig, std::optional<int64_t> started_by) {
  DIR* d = opendir("/proc");
  if (d == nullptr) return;
  const std::string want = std::to_string(sid);
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Skips entries such as "self" or "meminfo": the whole name must be a positive number.
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    std::ifstream f("/proc/" + std::string(name) + "/stat");
    std::string line;
    if (!f || !std::getline(f, line)) continue;
    // The process name stands in parentheses and may itself hold blanks or ")", as in "42 (a) b) S
    // 1 42 42", so fields are counted from the last one.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: state, parent, group, session, ..., start time (20th).
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(line).substr(close + 1);
    while (!rest.empty()) {
      size_t b = rest.find_first_not_of(" \t\n");
      if (b == std::string_view::npos) break;
      rest.remove_prefix(b);
      size_t n = rest.find_first_of(" \t\n");
      fields.push_back(rest.substr(0, n));
      rest.remove_prefix(n == std::string_view::npos ? rest.size() : n);
    }
    // With the state at index 0, the session id is at index 3 and the start time at index 19.
    if (fields.size() <= 3 || fields[3] != want) continue;
    if (started_by) {
      int64_t start = 0;
      if (fields.size() <= 19) continue;
      auto [se, sec] =
          std::from_chars(fields[19].data(), fields[19].data() + fields[19].size(), start);
      // A start in the same tick as the limit still counts as before it.
      if (sec != std::errc() || start > *started_by) continue;
    }
    kill(pid, sig);
  }
  closedir(d);
}

}  // namespace

std::optional<std::string> termDecodeBase64(std::string_view in) { return DecodeBase64(in); }

std::string termEncodeBase64(std::string_view in) { return EncodeBase64(in); }

TermTiming termTiming() {
  std::lock_guard lock(timing_mu);
  return timing;
}

void SetTermTimingForTesting(const TermTiming& t) {
  std::lock_guard lock(timing_mu);
  timing = t;
}

std::vector<std::string> termLoginCommand(std::string_view user) {
  return {da::RunuserBin(), "-l", std::string(user)};
}

TermAccess termAllowed(const httpapi::Server& s, const da::Account& account) {
  if (!httpapi::featureAllowed(s, account, "terminal")) {
    return {false, "Terminal is not enabled for this account"};
  }
  auto ssh = account.Features.find("ssh");
  if (ssh == account.Features.end() || !ssh->second) {
    return {false, "Terminal needs SSH access, which is off for this account"};
  }
  if (account.Suspended) return {false, "the account is suspended"};
  return {true, ""};
}

void killSession(pid_t sid) {
  // Never the panel's own session or a special pid.
  if (sid <= 1 || sid == getsid(0)) return;
  SignalSession(sid, SIGHUP, std::nullopt);
  // Taken after the hang-up pass, so each process that pass signalled started no later than this
  // tick.
  const int64_t hung_up = BootTicks();
  const auto delay = termTiming().kill_delay;
  // Detached, so a close does not wait out the delay; the thread works on copies and needs no
  // session object.
  std::thread([sid, hung_up, delay] {
    std::this_thread::sleep_for(delay);
    SignalSession(sid, SIGKILL, hung_up);
  }).detach();
}

// --- ChunkQueue --------------------------------------------------------------

void ChunkQueue::Offer(std::string_view chunk) {
  std::lock_guard lock(mu_);
  // Dropping the new chunk instead of waiting keeps one slow stream from holding up the reader and
  // the other streams.
  if (closed_ || chunks_.size() >= kTermQueueChunks) return;
  chunks_.emplace_back(chunk);
  cv_.notify_one();
}

void ChunkQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

ChunkQueue::Next ChunkQueue::Take(std::string* out, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return closed_ || !chunks_.empty(); });
  // Chunks are looked at before closed_, so output queued ahead of Close is still delivered.
  if (!chunks_.empty()) {
    *out = std::move(chunks_.front());
    chunks_.pop_front();
    return Next::kChunk;
  }
  return closed_ ? Next::kClosed : Next::kTimeout;
}

// --- TermSession -------------------------------------------------------------

TermSession::TermSession(std::string id, std::string owner, std::string session,
                         platform::UniqueFd master, std::unique_ptr<platform::PTYProcess> proc)
    : ID(std::move(id)),
      Owner(std::move(owner)),
      Session(std::move(session)),
      pid_(proc ? proc->Pid() : 0),
      proc_(std::move(proc)),
      master_(std::move(master)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      last_(std::chrono::steady_clock::now()) {}

TermSession::~TermSession() {
  // Destroying a joinable std::thread ends the process, so a reader that is still running is woken
  // and joined first.
  if (wake_.valid()) {
    uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
  if (reader_.joinable()) reader_.join();
}

void TermSession::Start() {
  reader_ = std::thread([this] { ReadLoop(); });
  // The waiter keeps the terminal alive until its shell has ended.
  std::shared_ptr<TermSession> self = shared_from_this();
  std::thread([self] {
    // Without a process there is nothing to wait for, and the terminal goes straight to its end
    // line.
    if (self->proc_) self->proc_->Wait();
    const TermTiming t = termTiming();
    {
      // The shell's last output comes before the end line.
      std::unique_lock lock(self->mu_);
      // Bounded, because a background process may hold the terminal open after the shell has gone
      // and the reader would then not finish.
      self->reader_cv_.wait_for(lock, t.end_delay, [&] { return self->reader_done_; });
    }
    self->write("\r\n[session ended]\r\n");
    // Until the close, done() stays false, so the terminal still counts in openTerminals.
    std::this_thread::sleep_for(t.end_delay);
    self->close();
  }).detach();
}

void TermSession::ReadLoop() {
  char buf[kTermReadSize];
  for (;;) {
    pollfd fds[2] = {{master_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    int rc = poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    // The wake-up is checked before the read, so a close stops the reader even while output keeps
    // coming.
    if (rc < 0 || fds[1].revents != 0) break;
    ssize_t n = read(master_.get(), buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // On Linux the master reports EIO once the last slave descriptor is closed, which is the usual
    // way out.
    if (n <= 0) break;
    write(std::string_view(buf, static_cast<size_t>(n)));
  }
  std::lock_guard lock(mu_);
  reader_done_ = true;
  reader_cv_.notify_all();
}

void TermSession::write(std::string_view chunk) {
  // One lock covers the scrollback and the queues: a new subscriber finds a chunk in its copy or
  // in its queue, not in both.
  std::lock_guard lock(mu_);
  buf_.append(chunk);
  // With 65,530 bytes held and 100 added, the oldest 94 go. The cut may fall inside a multi-byte
  // character.
  if (buf_.size() > kTermScrollback) buf_.erase(0, buf_.size() - kTermScrollback);
  for (const auto& q : subs_) q->Offer(chunk);
}

void TermSession::close() {
  {
    std::lock_guard lock(mu_);
    // Checked and set under one lock, so of several closers one goes on.
    if (done_) return;
    done_ = true;
    for (const auto& q : subs_) q->Close();
    subs_.clear();
  }
  if (pid_ > 0) killSession(pid_);
  // The reader stops before the master goes, so no read meets a reused
  // descriptor number.
  uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  // The id check keeps the reader from joining itself.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  // Waits for running inputs and resizes, which hold this lock shared.
  std::unique_lock lock(master_mu_);
  master_ = platform::UniqueFd();
}

bool TermSession::done() const {
  std::lock_guard lock(mu_);
  return done_;
}

void TermSession::Touch() {
  std::lock_guard lock(mu_);
  last_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point TermSession::last() const {
  std::lock_guard lock(mu_);
  return last_;
}

std::pair<std::string, bool> TermSession::Subscribe(const std::shared_ptr<ChunkQueue>& q) {
  std::lock_guard lock(mu_);
  // An ended terminal does not take the queue and will not close it, so the caller must go by the
  // returned flag.
  if (!done_) {
    subs_.insert(q);
    ++viewers_;
  }
  return {buf_, done_};
}

void TermSession::Unsubscribe(const std::shared_ptr<ChunkQueue>& q) {
  uint64_t gen;
  {
    std::lock_guard lock(mu_);
    subs_.erase(q);
    gen = ++viewers_;
  }
  std::shared_ptr<TermSession> self = shared_from_this();
  const auto grace = termTiming().detach_grace;
  std::thread([self, gen, grace] {
    std::this_thread::sleep_for(grace);
    {
      std::lock_guard lock(self->mu_);
      // If a viewer leaves at count 2 and another comes and goes, the count is 4: the first check
      // gives up and the later one decides.
      if (self->done_ || !self->subs_.empty() || self->viewers_ != gen) return;
    }
    // Outside the lock, since close takes mu_ again.
    self->close();
    removeTerminal(self);
  }).detach();
}

size_t TermSession::Subscribers() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

bool TermSession::Input(std::string_view bytes) {
  if (done()) return false;
  std::shared_lock lock(master_mu_);
  if (!master_.valid()) return false;
  while (!bytes.empty()) {
    ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // On failure, part of the input may already have been written.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void TermSession::Resize(uint16_t cols, uint16_t rows) {
  std::shared_lock lock(master_mu_);
  if (master_.valid()) (void)platform::SetWinsize(master_.get(), cols, rows);
}

// --- Registry ----------------------------------------------------------------

void addTerminal(const std::shared_ptr<TermSession>& t) {
  std::lock_guard lock(registry_mu);
  registry[t->ID] = t;
}

std::shared_ptr<TermSession> findTerminal(std::string_view id) {
  std::lock_guard lock(registry_mu);
  auto it = registry.find(id);
  return it == registry.end() ? nullptr : it->second;
}

void removeTerminal(const std::shared_ptr<TermSession>& t) {
  std::lock_guard lock(registry_mu);
  auto it = registry.find(t->ID);
  // Compares the pointer too, so a newer terminal under the same id stays.
  if (it != registry.end() && it->second == t) registry.erase(it);
}

size_t openTerminals(std::string_view owner) {
  std::lock_guard lock(registry_mu);
  size_t n = 0;
  for (const auto& [id, t] : registry) {
    if (t->Owner == owner && !t->done()) ++n;
  }
  return n;
}

size_t terminalCount() {
  std::lock_guard lock(registry_mu);
  return registry.size();
}

void startTermReaper() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {
      auto last_sweep = std::chrono::steady_clock::now();
      for (;;) {
        const TermTiming t = termTiming();
        // Short naps let a changed reaper period take effect within 200 ms instead of after the
        // old period.
        std::this_thread::sleep_for(std::min(t.reaper_period, std::chrono::milliseconds(200)));
        const auto now = std::chrono::steady_clock::now();
        if (now - last_sweep < t.reaper_period) continue;
        last_sweep = now;
        std::vector<std::shared_ptr<TermSession>> gone;
        {
          std::lock_guard lock(registry_mu);
          for (auto it = registry.begin(); it != registry.end();) {
            if (it->second->done() || now - it->second->last() > t.idle_limit) {
              // Holds a reference, so the terminal outlives its registry entry until closed.
              gone.push_back(it->second);
              it = registry.erase(it);
            } else {
              ++it;
            }
          }
        }
        // Closed outside the registry lock: a close waits for the reader.
        for (const auto& term : gone) term->close();
      }
    }).detach();
  });
}

}  // namespace zorvik::files
