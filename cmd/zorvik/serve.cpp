// `zorvik serve`: opens the logs, checks the DirectAdmin tree, builds the HTTP
// server and serves until SIGINT or SIGTERM; SIGHUP reloads the configuration.
// Serve is declared in cli.h.
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

#include "cmd/zorvik/cli.h"
#include "cmd/zorvik/dev.h"
#include "internal/accounts/limits.h"
#include "internal/accounts/newaccount.h"
#include "internal/admin/logs.h"
#include "internal/app/routes.h"
#include "internal/auth/verify.h"
#include "internal/base/buildinfo.h"
#include "internal/base/flags.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/da/root.h"
#include "internal/databases/shared.h"
#include "internal/httpapi/server.h"
#include "internal/platform/os.h"
#include "internal/tasks/processor.h"
#include "web/dist.h"

namespace zorvik::cmd {
namespace {

void WrapLookupsForDev() {
  da::IdLookup uid = da::LookupUID;
  da::LookupUID = [uid](std::string_view name) -> Result<int64_t> {
    auto r = uid(name);
    if (!r) return kDevUID;
    return r;
  };
  // The resource limits and usage of a demo account are those of its owner
  // uid's slice.
  accounts::UIDTextLookup uid_text = accounts::LookupUIDText;
  accounts::LookupUIDText = [uid_text](std::string_view name) -> Result<std::string> {
    auto r = uid_text(name);
    if (!r) return std::to_string(kDevUID);
    return r;
  };
  da::IdLookup gid = da::LookupPrimaryGID;
  da::LookupPrimaryGID = [gid](std::string_view name) -> Result<int64_t> {
    auto r = gid(name);
    if (!r) return kDevGID;
    return r;
  };
  // The demo's chown is a stand-in that maps the names the host lacks.
  accounts::OwnerUserExists = [](std::string_view) { return true; };
  accounts::OwnerGroupExists = [](std::string_view) { return true; };
}

// Receives SIGINT, SIGTERM and SIGHUP on a thread of its own (the signals are
// blocked in every other thread). The first SIGINT or SIGTERM requests the
// stop; each SIGHUP asks the reload worker for one reload (at most one
// waits). The destructor restores the signal mask of the calling thread.
class Signals {
 public:
  explicit Signals(Logger log) : log_(std::move(log)) {}
  ~Signals() { Stop(); }

  // Blocks the signals in the calling thread. Called before any other thread
  // exists (the server's reapers, the listener), so every thread inherits the
  // mask and only the receiver ever takes these signals.
  Result<void> Block() {
    sigset_t set = Set();
    if (pthread_sigmask(SIG_BLOCK, &set, &old_mask_) != 0) return Fail(Errorf("sigmask failed"));
    masked_ = true;
    return Ok();
  }

  // Starts the receiver and the reload worker for `server`.
  Result<void> Start(httpapi::Server* server) {
    server_ = server;
    sigset_t set = Set();
    sfd_ = signalfd(-1, &set, SFD_CLOEXEC);
    if (sfd_ < 0) return Fail(PathError("signalfd", "", errno));
    efd_ = eventfd(0, EFD_CLOEXEC);
    if (efd_ < 0) return Fail(PathError("eventfd", "", errno));
    reloader_ = std::thread([this] { ReloadLoop(); });
    receiver_ = std::thread([this] { ReceiveLoop(); });
    return Ok();
  }

  std::stop_token token() { return stop_.get_token(); }

  void Stop() {
    if (receiver_.joinable()) {
      uint64_t one = 1;
      (void)!::write(efd_, &one, sizeof one);
      receiver_.join();
    }
    if (reloader_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        quit_ = true;
      }
      cv_.notify_all();
      reloader_.join();
    }
    if (sfd_ >= 0) ::close(sfd_);
    if (efd_ >= 0) ::close(efd_);
    sfd_ = efd_ = -1;
    if (masked_) {
      // Signals that arrived after the stop stay pending; drop them before
      // the old mask returns so they cannot kill the process on the way out.
      sigset_t pending;
      sigpending(&pending);
      struct sigaction ign {
      }, old{};
      ign.sa_handler = SIG_IGN;
      for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigismember(&pending, sig)) {
          sigaction(sig, &ign, &old);
          sigaction(sig, &old, nullptr);
        }
      }
      pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
      masked_ = false;
    }
  }

 private:
  static sigset_t Set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
  }
  void ReceiveLoop() {
    struct pollfd fds[2] = {{sfd_, POLLIN, 0}, {efd_, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      struct signalfd_siginfo info;
      if (::read(sfd_, &info, sizeof info) != sizeof info) continue;
      if (info.ssi_signo == SIGHUP) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          reload_pending_ = true;
        }
        cv_.notify_all();
      } else {
        stop_.request_stop();
      }
    }
  }

  void ReloadLoop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return quit_ || reload_pending_; });
      if (quit_) return;
      reload_pending_ = false;
      lock.unlock();
      auto r = server_->Reload();
      if (r) {
        log_.Info("configuration reloaded");
      } else {
        log_.Error("reload", {{"err", r.error()}});
      }
      lock.lock();
    }
  }

  httpapi::Server* server_ = nullptr;
  Logger log_;
  std::stop_source stop_;
  sigset_t old_mask_{};
  bool masked_ = false;
  int sfd_ = -1;
  int efd_ = -1;
  std::thread receiver_;
  std::thread reloader_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool reload_pending_ = false;
  bool quit_ = false;
};

int ServeWithLogs(const Logs& logs, const std::string& da_root, const std::string& custom,
                  const std::string& listen, const std::string& dev, bool trust, bool no_static) {
  const Logger& log = logs.program;
  SetDefaultLogger(log);

  da::Root root = da::Root::Open(da_root);
  if (auto ok = root.Check(); !ok) {
    log.Error("DirectAdmin data tree not usable", {{"root", root.Dir}, {"err", ok.error()}});
    return 1;
  }

  platform::Detection host = platform::detectFrom("/etc/os-release");
  if (host.err) log.Warn("os detection failed", {{"err", *host.err}});

  std::shared_ptr<const auth::Verifier> verifier;
  if (!dev.empty()) {
    DevPairs pairs = ParseDev(dev);
    if (!pairs.ok) {
      log.Error("bad --dev entry; want user:pass", {{"entry", pairs.bad}});
      return 2;
    }
    verifier = auth::NewStaticVerifier(pairs.users);
    log.Warn(
        "DEVELOPMENT MODE: static credentials in use; never run like this on a production server");
    WrapLookupsForDev();
  } else {
    if (geteuid() != 0) {
      log.Warn("not running as root: /etc/shadow will not be readable and logins will fail");
    }
    verifier = auth::NewShadowVerifier("/etc/shadow");
  }

  const web::FileTree* files = nullptr;
  if (!no_static) {
    files = web::Dist();
    if (files == nullptr) {
      log.Warn("frontend not embedded (web/dist missing at build time); serving API only");
    }
  }

  Signals signals(log);
  if (auto ok = signals.Block(); !ok) {
    log.Error("server", {{"err", ok.error()}});
    return 1;
  }
  httpapi::Server::SetTaskProcessorFactory(tasks::NewProcessor);
  auto server = httpapi::Server::New(root, host.os, verifier, files, !dev.empty(), logs.audit,
                                     logs.program, trust, custom, app::RegisterRoutes);
  if (!server) {
    log.Error("init", {{"err", server.error()}});
    return 1;
  }
  httpapi::Server& s = **server;
  // Built now, so change sets with SQL statements apply after a restart
  // before any database route has been used; else the first use retries.
  if (auto ok = databases::StartMySQLClient(root); !ok) {
    log.Warn("database client not available; retried on use", {{"err", ok.error()}});
  }

  std::string addr = listen;
  if (addr.empty()) {
    // The configuration New loaded: the same layers the listen rule reads.
    auto snap = s.Config();
    int64_t port = snap->cfg.Int("port", 2222);
    addr = fmt::format("0.0.0.0:{}", port);
    if (!custom.empty() && snap->cfg.Source("port") != da::kSourceCustom) {
      log.Warn(
          "port= is not set in the custom config; using DirectAdmin's port, so both panels "
          "cannot run at once",
          {{"port", port}, {"custom", custom}});
    }
  }

  if (auto ok = signals.Start(&s); !ok) {
    log.Error("server", {{"err", ok.error()}});
    return 1;
  }

  log.Info("starting ZorvikPanel",
           {{"version", BuildVersion()}, {"os", s.os().PrettyName}, {"family", s.os().Family}});

  auto served = s.ListenAndServe(signals.token(), addr);
  if (!served) {
    log.Error("server", {{"err", served.error()}});
    signals.Stop();  // the reload worker must not outlive the server
    return 1;
  }
  log.Info("stopped");
  signals.Stop();
  return 0;
}

}  // namespace

int Serve(const std::vector<std::string>& args) {
  FlagSet fs("serve");
  std::string* da_root = fs.String("da-root", std::string(da::kDefaultRootDir), "DirectAdmin root");
  std::string* custom =
      fs.String("custom", "/usr/local/zorvik/custom/zorvik.conf", "override config file");
  std::string* listen = fs.String("listen", "", "listen address");
  std::string* log_dir = fs.String("log-dir", "/var/log/zorvik", "log directory");
  std::string* dev = fs.String("dev", "", "static user:pass pairs (development only)");
  bool* trust = fs.Bool("trust-proxy", false, "trust X-Forwarded-For from loopback");
  bool* no_static = fs.Bool("no-static", false, "API only");
  if (!fs.Parse(args)) return 2;

  auto logs = SetupLogs(*log_dir);
  if (!logs) {
    fmt::print(stderr, "log setup: {}\n", logs.error().message());
    return 1;
  }
  // The log viewer shows the panel's own logs where this run writes them.
  admin::SetPanelLogDir(*log_dir);
  int code = ServeWithLogs(*logs, *da_root, *custom, *listen, *dev, *trust, *no_static);
  logs->close();
  return code;
}

}  // namespace zorvik::cmd
