// Browser terminals: an account's login shell on a pseudo-terminal, its
// output kept in a scrollback and fanned out to the connected event streams.
//
// A terminal belongs to the login session and the account that opened it.
// It ends when its shell exits, when it is closed, when no viewer has been
// connected for the detach grace since the last one left, or when no request
// has reached it for the idle limit; every process left in the shell's
// session is then hung up and, a moment later, killed. Terminals live only
// in memory, in one process-wide registry.
#ifndef ZORVIK_INTERNAL_FILES_TERMINAL_H_
#define ZORVIK_INTERNAL_FILES_TERMINAL_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/platform/pty.h"

namespace zorvik::da {
struct Account;
}
namespace zorvik::httpapi {
class Server;
}

namespace zorvik::files {

inline constexpr size_t kTermPerAccount = 3;
inline constexpr size_t kTermScrollback = 65536;
inline constexpr size_t kTermQueueChunks = 256;
inline constexpr size_t kTermReadSize = 8192;
inline constexpr int kTermIdleMinutes = 30;

// The timings of terminals; tests shorten them.
struct TermTiming {
  std::chrono::milliseconds ping{std::chrono::seconds(20)};
  std::chrono::milliseconds detach_grace{std::chrono::seconds(60)};
  std::chrono::milliseconds idle_limit{std::chrono::minutes(kTermIdleMinutes)};
  std::chrono::milliseconds reaper_period{std::chrono::seconds(60)};
  std::chrono::milliseconds kill_delay{std::chrono::seconds(2)};
  std::chrono::milliseconds end_delay{100};
  // How often a stream with nothing to send looks whether its client left.
  std::chrono::milliseconds poll{200};
};
TermTiming termTiming();
void SetTermTimingForTesting(const TermTiming& t);

// The argument vector of an account's login shell: runuser_bin, "-l", the
// name.
std::vector<std::string> termLoginCommand(std::string_view user);

// Whether the account may open a terminal, and the reason when not (the
// first refusal of: the "terminal" feature, the "ssh" flag, suspension).
struct TermAccess {
  bool allowed = false;
  std::string reason;
};
TermAccess termAllowed(const httpapi::Server& s, const da::Account& account);

// Hangs up every process whose session id is `sid` (from /proc/N/stat) and,
// after the kill delay and on a background thread, kills those of them that
// were started before the hang-up, so a pid reused meanwhile is spared.
// Failures to read an entry or to signal are ignored.
void killSession(pid_t sid);

// Standard base64 with padding, both ways; decoding is strict (nullopt for
// anything else).
std::string termEncodeBase64(std::string_view in);
std::optional<std::string> termDecodeBase64(std::string_view in);

// One event stream's queue of output chunks; a full queue loses new chunks.
class ChunkQueue {
 public:
  enum class Next { kChunk, kTimeout, kClosed };
  // Adds a copy without waiting; nothing when full or closed.
  void Offer(std::string_view chunk);
  // After the queued chunks, Take answers kClosed.
  void Close();
  // The next chunk into `out`, waiting at most `wait`.
  Next Take(std::string* out, std::chrono::milliseconds wait);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  bool closed_ = false;
};

// One terminal. Made by Open; lives while the registry, its waiter or a
// stream holds it.
class TermSession : public std::enable_shared_from_this<TermSession> {
 public:
  TermSession(std::string id, std::string owner, std::string session, platform::UniqueFd master,
              std::unique_ptr<platform::PTYProcess> proc);
  ~TermSession();
  TermSession(const TermSession&) = delete;
  TermSession& operator=(const TermSession&) = delete;

  const std::string ID;
  const std::string Owner;
  const std::string Session;  // the login session's ID

  // Starts the reader and the waiter.
  void Start();
  // Appends to the scrollback (the newest kTermScrollback bytes kept) and
  // offers the chunk to every subscribed queue.
  void write(std::string_view chunk);
  // Ends the terminal once: the queues are closed, the shell's session is
  // hung up and killed, and the master is closed. Later calls do nothing.
  void close();

  bool done() const;
  // Sets the idle clock to now.
  void Touch();
  std::chrono::steady_clock::time_point last() const;
  // The shell's pid (its session id).
  pid_t Pid() const { return pid_; }

  // Subscribes `q` unless ended, under the same lock as the copy of the
  // scrollback; answers the copy and whether the terminal had ended.
  std::pair<std::string, bool> Subscribe(const std::shared_ptr<ChunkQueue>& q);
  // Removes `q` and starts the detach check.
  void Unsubscribe(const std::shared_ptr<ChunkQueue>& q);
  size_t Subscribers() const;

  // Writes input to the master; false when the terminal has ended or the
  // write fails.
  bool Input(std::string_view bytes);
  // Sets the window size, failures ignored.
  void Resize(uint16_t cols, uint16_t rows);

 private:
  void ReadLoop();

  const pid_t pid_;
  std::unique_ptr<platform::PTYProcess> proc_;
  // Guards the master's lifetime against input and resizes.
  mutable std::shared_mutex master_mu_;
  platform::UniqueFd master_;
  platform::UniqueFd wake_;  // eventfd that stops the reader
  std::thread reader_;

  mutable std::mutex mu_;  // buf_, subs_, done_, last_, viewers_
  std::condition_variable reader_cv_;
  bool reader_done_ = false;
  std::string buf_;
  std::set<std::shared_ptr<ChunkQueue>> subs_;
  bool done_ = false;
  std::chrono::steady_clock::time_point last_;
  // Changes whenever a stream connects or leaves: a detach check acts only
  // when no stream came or went since it was started.
  uint64_t viewers_ = 0;
};

// The registry.
void addTerminal(const std::shared_ptr<TermSession>& t);
std::shared_ptr<TermSession> findTerminal(std::string_view id);
// Removes the entry of `id` when it is still `t`.
void removeTerminal(const std::shared_ptr<TermSession>& t);
// Terminals of `owner` that have not ended.
size_t openTerminals(std::string_view owner);
size_t terminalCount();
// Starts the reaper once for the life of the process.
void startTermReaper();

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_TERMINAL_H_
