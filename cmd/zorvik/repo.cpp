// zorvik repo sync|check: the package repository mirror's command (repoCmd,
// declared in cli.h).
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "cmd/zorvik/cli.h"
#include "internal/base/buildinfo.h"
#include "internal/base/flags.h"
#include "internal/base/strings.h"
#include "internal/repo/fs.h"
#include "internal/repo/syncer.h"

namespace zorvik::cmd {
namespace {

// The six usage lines, each ending in a line feed.
constexpr char kRepoUsage[] =
    "zorvik repo sync  --dest DIR   fetch new upstream versions, verify, prune, rewrite the "
    "catalogue\n"
    "zorvik repo check --dest DIR   discover only: show what's new upstream (downloads nothing)\n"
    "  --manifest FILE  component list (default: built in)\n"
    "  --only a,b       limit to these components\n"
    "  --large          include components marked large (e.g. the 890 MB MySQL binary tarball)\n"
    "  --json           print the run report as JSON\n";

// Sent in the User-Agent as "(+URL)", so an upstream operator can find out who is fetching.
constexpr char kContactURL[] = "https://zorvikpanel.org/repo-mirror";

// While alive, SIGINT and SIGTERM cancel `ctx` instead of ending the
// process; later signals are swallowed until it is destroyed.
class SignalCancel {
 public:
  // `ctx` is captured by reference and must outlive this object. Construct it before the run
  // starts its work, because threads started afterwards inherit the blocked mask.
  explicit SignalCancel(repo::Context& ctx) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // Blocking comes before the thread starts: sigtimedwait needs the signals blocked, and a
    // thread with them unblocked would take the default action and end the process.
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    watcher_ = std::thread([this, &ctx] {
      // 50 ms. The stop flag is read only between waits, so this bounds how long the destructor's
      // join takes.
      const struct timespec tick = {0, 50 * 1000 * 1000};
      while (!stop_.load()) {
        // A timeout returns -1 and just loops. The loop also goes on after a signal, so a second
        // Ctrl-C is consumed here too.
        if (sigtimedwait(&set_, nullptr, &tick) > 0) ctx.Cancel();
      }
    });
  }
  ~SignalCancel() {
    stop_.store(true);
    watcher_.join();
    // Drop what arrived since the watcher's last look, then restore the mask.
    const struct timespec zero = {0, 0};
    // The zero timeout makes this a poll that takes one pending signal per pass. One left pending
    // would end the process as soon as the old mask returns.
    while (sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t set_, old_;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

}  // namespace

// Returns 2 for a bad command line or a refused destination, 1 for a run that failed, was rate
// limited or was cancelled, and 0 otherwise.
int repoCmd(const std::vector<std::string>& args) {
  if (args.empty() || (args[0] != "sync" && args[0] != "check")) {
    fmt::print(stderr, "{}", kRepoUsage);
    return 2;
  }
  const std::string mode = args[0];
  FlagSet flags("repo " + mode);
  std::string* dest = flags.String("dest", "", "repository directory");
  std::string* manifest_path = flags.String("manifest", "", "manifest file");
  std::string* only = flags.String("only", "", "comma-separated component names");
  bool* large = flags.Bool("large", false, "include large components");
  bool* json = flags.Bool("json", false, "print the report as JSON");
  if (!flags.Parse(std::vector<std::string>(args.begin() + 1, args.end()))) return 2;
  if (dest->empty()) {
    fmt::print(stderr, "--dest is required\n");
    return 2;
  }
  // The prefix test sees only the literal spelling; RefusedAsRoot handles paths such as
  // "//home/u/m" or a link into an account's tree. Both run before the manifest is read, so a
  // refusal leaves the disk untouched.
  if (::geteuid() == 0 && (dest->starts_with("/home/") || repo::RefusedAsRoot(*dest))) {
    fmt::print(stderr,
               "refusing to write under /home as root; run as the owning account "
               "(runuser -u <user> -- zorvik repo ...)\n");
    return 2;
  }
  auto manifest = repo::LoadManifest(*manifest_path);
  if (!manifest) {
    fmt::print(stderr, "FAIL: {}\n", manifest.error().message());
    return 1;
  }
  auto bases = repo::BasesFromEnv();
  if (!bases) {
    fmt::print(stderr, "FAIL: {}\n", bases.error().message());
    return 1;
  }

  repo::Syncer s;
  s.Dest = *dest;
  s.manifest = std::move(*manifest);
  s.Large = *large;
  s.DryRun = mode == "check";
  s.bases = *bases;
  s.UserAgent = fmt::format("ZorvikPanel-repo/{} (+{})", BuildVersion(), kContactURL);
  s.Log = [](const std::string& line) {
    fmt::print("{}\n", line);
    std::fflush(stdout);
  };
  // `Only` stays unset without the flag, which means no limit. " nginx , php_igbinary " becomes
  // the two names without their spaces.
  if (!only->empty()) {
    s.Only.emplace();
    for (const std::string& part : Split(*only, ",")) s.Only->insert(TrimSpaceCopy(part));
  }

  repo::Context ctx;
  repo::Syncer::Outcome out;
  {
    // The inner scope restores normal signal handling before the report is printed, while `ctx`
    // lives on for the exit code.
    SignalCancel signals(ctx);
    out = s.Run(ctx);
  }
  if (out.report) {
    const repo::Report& r = *out.report;
    // The JSON shares stdout with the progress lines before it and the summary after it.
    if (*json) fmt::print("{}", repo::EncodeReport(r));
    size_t n = 0, fresh = 0;
    if (r.components) {
      n = r.components->size();
      // A new version that failed to download counts as an error, not as new.
      for (const repo::ComponentRun& c : *r.components)
        if (c.is_new && c.error.empty()) ++fresh;
    }
    fmt::print("\n{} components, {} new, {} errors, {:.1f} MB downloaded\n", n, fresh, r.errors,
               static_cast<double>(r.downloaded) / 1000000.0);
    for (const repo::RateLimitNote& note : r.rate_limits)
      fmt::print("RATE LIMITED: {} (HTTP {}) retry-after={} limit={} remaining={} reset={}\n",
                 note.host, note.status, Quote(note.retry_after), Quote(note.limit),
                 Quote(note.remaining), Quote(note.reset));
    std::fflush(stdout);
  }
  // Must stay ahead of the last check, which reads the report without testing for it.
  if (out.error) {
    fmt::print(stderr, "FAIL: {}\n", out.error->message());
    return 1;
  }
  // An interrupted run is a failed one, even when nothing was left to fail.
  if (out.report->errors > 0 || !out.report->rate_limits.empty() || ctx.Canceled()) return 1;
  return 0;
}

}  // namespace zorvik::cmd
