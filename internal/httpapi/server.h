// The panel's HTTP server object: it owns what every request handler needs
// for the life of the process (the DirectAdmin tree, the merged configuration
// and CustomBuild's options, the host facts, the password verifier, the
// loggers, the route multiplexer). Every handler of the core is one of its
// methods; the handlers of the feature folders are free functions over it.
//
// Thread safety: after New returns, every field is read-only except the
// configuration snapshot, which Reload replaces whole; readers take one
// snapshot (Config()) and see either the old or the new configuration, never a
// mixture.
#ifndef ZORVIK_INTERNAL_HTTPAPI_SERVER_H_
#define ZORVIK_INTERNAL_HTTPAPI_SERVER_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/verify.h"
#include "internal/base/log.h"
#include "internal/base/result.h"
#include "internal/da/config.h"
#include "internal/da/root.h"
#include "internal/da/tasks.h"
#include "internal/httpapi/http.h"
#include "internal/httpapi/router.h"
#include "internal/platform/os.h"
#include "internal/platform/process.h"
#include "web/dist.h"

namespace zorvik::auth {
struct Session;
class Store;
class BruteForce;
class TOTPReplayGuard;
class Clock;
}
namespace zorvik::da {
struct Account;
}

namespace zorvik::httpapi {

class TLSContext;
class JobRunner;

// The configuration and CustomBuild options in force, replaced whole by
// Reload.
struct ConfigSnapshot {
  da::Config cfg;
  da::CustomBuildOptions cb;
};

// How a route is guarded; fixed at registration.
enum class Guard {
  kPublic,  // the bare handler
  kAny,     // authenticate (AuthAny)
  kLevel,   // requireLevel(level)
};

// One registered route, as the registry recorded it.
struct RouteInfo {
  std::string pattern;  // "GET /api/version"; "/" for the catch-all
  Guard guard = Guard::kPublic;
  std::string level;  // "user", "reseller" or "admin" for kLevel
};

class Server;

// A registrar: registers routes on the server (through Server::Register,
// which fixes pattern, guard and level). The route assembly, which sits above
// the feature folders, is one too: Server::New calls it once.
using Registrar = void (*)(Server& server);

// A handler of a feature folder: a free function over the server, so that
// this class does not grow with every feature.
using FeatureHandler = void (*)(Server& server, ResponseWriter& w, Request& r);

// The Handler that calls `fn` with `server` (which must outlive it).
Handler BindHandler(Server& server, FeatureHandler fn);

// The name of the panel's own task processor as the configuration selects it.
inline constexpr std::string_view kTaskProcessorZorvik = "zorvik";

// The panel's own task processor as the server holds it. Its feature builds
// it through the factory the executable installs (the core includes no
// feature header).
class TaskProcessor {
 public:
  virtual ~TaskProcessor() = default;
  // Appends the tasks to the processor's queue and wakes its loop.
  virtual Result<void> Enqueue(const std::vector<da::Task>& tasks) = 0;
  // No error when the processor carries out the task's kind.
  virtual Result<void> Check(const da::Task& task) const = 0;
  // Runs the loop until `ctx` is cancelled.
  virtual void Run(const platform::CancelToken& ctx) = 0;
  // The directory of the queue files.
  virtual std::string QueueDir() const = 0;
};

// What the factory builds the processor from (read once, at construction).
struct TaskSetup {
  da::Root root;
  std::string queue_dir;     // stateDir()
  std::string named_dir;     // `named_dir` when present (even empty), else the OS's
  std::string setquota_bin;  // the setquota_bin path setting
  std::string backup_root;   // backupRoot()
  Logger log;
  Logger audit;
};
using TaskProcessorFactory = std::unique_ptr<TaskProcessor> (*)(const TaskSetup& setup);

// Sign-in parts a caller gives Server::New in place of those it builds from
// the configuration (each null keeps the built one): tests pass a store and
// a guard on a fake clock.
struct AuthParts {
  AuthParts();
  AuthParts(AuthParts&&) noexcept;
  AuthParts& operator=(AuthParts&&) noexcept;
  ~AuthParts();

  std::unique_ptr<auth::Store> sessions;
  std::unique_ptr<auth::BruteForce> brute;
  std::shared_ptr<const auth::Clock> clock;
};

class Server {
 public:
  // Builds the server: loads the configuration (with the custom file at
  // `override_path`, "" for none) and CustomBuild's options, applies the path
  // overrides, sets up task handling and registers every route by calling
  // `routes` once (the route assembly; null registers none).
  //   root: required ("httpapi: Root required").
  //   os: detected now when absent.
  //   program_log absent: the process-wide default logger; audit_log absent:
  //   the program logger.
  //   auth_parts: replaces the session store, brute-force guard and clock.
  // Errors of the configuration or options loaders are returned unchanged. A
  // duplicate or conflicting route pattern throws std::logic_error (a defect
  // that stops start-up).
  // Installs the factory New uses when `task_processor` is "zorvik"; set
  // once, before the first New. Without one that setting is logged as an
  // error and DirectAdmin's queue is used.
  static void SetTaskProcessorFactory(TaskProcessorFactory factory);

  static Result<std::unique_ptr<Server>> New(std::optional<da::Root> root,
                                             std::optional<platform::OS> os,
                                             std::shared_ptr<const auth::Verifier> verifier,
                                             const web::FileTree* static_files, bool dev,
                                             std::optional<Logger> audit_log,
                                             std::optional<Logger> program_log, bool trust,
                                             std::string override_path, Registrar routes,
                                             AuthParts auth_parts = {});

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Loads the configuration and CustomBuild's options again with the same
  // custom file; on success replaces both and re-applies the path overrides.
  // On error nothing changes and the error is returned.
  Result<void> Reload();

  // The configuration and options in force (one consistent snapshot).
  std::shared_ptr<const ConfigSnapshot> Config() const;

  // The configuration's `writes` read with IsTrue (no built-in default).
  bool WritesEnabled() const;
  // `backup_dir` when non-empty; else "/usr/local/zorvik/backups" without a
  // custom file; else the parent of the custom file's directory + "backups".
  std::string backupRoot() const;
  // The parent of backupRoot() + "state".
  std::string stateDir() const;
  // `custombuild_dir` when present in any layer (even empty); else the tree's
  // "custombuild" directory.
  std::string cbDir() const;
  // `build_bin` when present (even empty); else cbDir() + "build".
  std::string buildBin() const;
  // `servername` when non-empty; else the Host header up to its first ":".
  std::string gitHost(const Request& r) const;

  // The TLS configuration when `ssl` is on, else nullptr. The certificate
  // conf/cacert.pem, key conf/cakey.pem and chain conf/carootcert.pem of the
  // tree, each replaced by the `cacert`, `cakey` and `carootcert` setting
  // whenever that key is present (even empty). An unreadable certificate or
  // key, or an unusable pair, is an error; a missing chain is skipped.
  Result<std::shared_ptr<TLSContext>> TLSConfig() const;

  // The handler chain: recoverer(securityHeaders(requestLog(mux))).
  Handler handler() const;

  // Whether the request may be served on the transport's I/O thread: its
  // route answers from memory or from small reads of the data tree and never
  // waits (the version, the session, the catch-all with the embedded front
  // end), and it carries no Authorization header (a password or login-key
  // check hashes and may take locks). Everything else goes to a worker.
  bool runsInline(const Request& r) const;

  // Serves on `address` until `stop` is requested, then shuts down
  // gracefully (requests in flight get 10 seconds). Ok after an orderly
  // stop; the TLS or listen error otherwise. `on_listening`, when set, gets
  // the bound address. With a task processor its loop runs beside the
  // listener from the moment the socket is open until the stop, and this
  // returns after the loop has finished the task under way.
  Result<void> ListenAndServe(std::stop_token stop, const std::string& address,
                              std::function<void(const std::string&)> on_listening = {});

  // --- Route registration (used by the route assembly and the registrars) ---
  // Registers `handler` under `pattern` wrapped in the guard; records the
  // route in routeInfo().
  void Register(std::string_view pattern, Guard guard, std::string_view level, Handler handler,
                RouteOptions options = {});
  // Registers a legacy path for GET and POST with one requireLevel handler.
  void RegisterLegacy(std::string_view path, std::string_view level, Handler handler);
  // The routes in registration order.
  const std::vector<RouteInfo>& routeInfo() const { return route_info_; }
  const Mux& mux() const { return mux_; }

  // --- Guards ---
  Handler authenticate(Handler next) const;
  Handler requireLevel(std::string level, Handler next) const;
  Handler AuthAny(Handler next) const { return authenticate(std::move(next)); }

  // --- Handlers ---
  void handleVersion(ResponseWriter& w, Request& r);
  // Sign-in, the two-step step and sign-out (routes_login.cpp).
  void handleLogin(ResponseWriter& w, Request& r);
  void handleLoginOTP(ResponseWriter& w, Request& r);
  void handleLogout(ResponseWriter& w, Request& r);
  // GET and POST /CMD_API_LOGIN_TEST (legacy_login.cpp).
  void legacyLoginTest(ResponseWriter& w, Request& r);
  // GET /api/info (routes_version.cpp).
  void handleInfo(ResponseWriter& w, Request& r);
  // Session state, switching, login-as and the session list
  // (routes_session.cpp).
  void handleSession(ResponseWriter& w, Request& r);
  void handleSessionState(ResponseWriter& w, Request& r);
  void handleSwitchLevel(ResponseWriter& w, Request& r);
  void handleSwitchDomain(ResponseWriter& w, Request& r);
  void handleLoginAsUserList(ResponseWriter& w, Request& r);
  void handleLoginAsSwitch(ResponseWriter& w, Request& r);
  void handleLoginAsReturn(ResponseWriter& w, Request& r);
  void handleSessions(ResponseWriter& w, Request& r);
  void handleSessionsDestroyOthers(ResponseWriter& w, Request& r);
  void handleLoginHistory(ResponseWriter& w, Request& r);
  // GET and POST /api/prefs (prefs.cpp).
  void handlePrefsGet(ResponseWriter& w, Request& r);
  void handlePrefsSet(ResponseWriter& w, Request& r);
  // Two-step setup (routes_twostep.cpp).
  void handleTwoStepState(ResponseWriter& w, Request& r);
  void handleTwoStepSecret(ResponseWriter& w, Request& r);
  void handleTwoStepEnable(ResponseWriter& w, Request& r);
  void handleTwoStepDisable(ResponseWriter& w, Request& r);
  // Login keys (routes_loginkeys.cpp).
  void handleLoginKeys(ResponseWriter& w, Request& r);
  void handleLoginKeyCreate(ResponseWriter& w, Request& r);
  void handleLoginKeyUpdate(ResponseWriter& w, Request& r);
  void handleLoginKeyDelete(ResponseWriter& w, Request& r);
  // The access policy of gated features (routes_access.cpp).
  void handleAccessMine(ResponseWriter& w, Request& r);
  void handleAccessGet(ResponseWriter& w, Request& r);
  void handleAccessSet(ResponseWriter& w, Request& r);
  // GET /api/system-info/{what} (routes_sysinfo.cpp).
  void handleSystemInfo(ResponseWriter& w, Request& r);
  // The job routes (routes_jobs.cpp).
  void handleJobsList(ResponseWriter& w, Request& r);
  void handleJobGet(ResponseWriter& w, Request& r);
  void handleJobLog(ResponseWriter& w, Request& r);
  void handleJobSSE(ResponseWriter& w, Request& r);
  void handleJobCancel(ResponseWriter& w, Request& r);

  // --- Background jobs (jobs.cpp) ---
  // The server's one job runner, made on first use. Its log directory is
  // the configuration's `jobs_dir` when any layer has the key (even empty),
  // else "/var/log/zorvik/jobs", created with mode 0700; a reload does not
  // change it.
  JobRunner& jobsRunner();
  // Starts a job that runs `args` as `user` (da::RunAsUserCmd: runuser, the
  // cleared environment, the deploy key of `repo` when `deploy_key`) in "/",
  // makes the account its owner and returns its view. Errors: those of
  // RunAsUserCmd ("invalid user", ...) and of JobRunner::Start.
  Result<nlohmann::ordered_json> startUserJob(std::string_view user, std::string_view kind,
                                              std::string_view title, std::string_view repo,
                                              bool deploy_key,
                                              const std::vector<std::string>& args);
  // Runs `path` with `args` under `ctx` and `timeout` (the panel's
  // environment and working directory, no standard input) and returns the
  // combined output, not trimmed, with the run error; output gathered before
  // an error comes back too. Output past `output_cap` bytes is dropped and
  // makes the error "output over N bytes".
  platform::CommandOutput runOut(const platform::CancelToken& ctx, platform::Duration timeout,
                                 std::string_view path, const std::vector<std::string>& args,
                                 size_t output_cap = platform::kDefaultOutputCap) const;
  // The session reply (sign-in, session routes): the session and the account
  // it acts as, with the server's name, version and writes switch.
  nlohmann::ordered_json sessionInfo(const auth::Session& s, const da::Account& a) const;
  // The catch-all: unregistered "/api/" paths get the JSON 404, "/CMD_" paths
  // the legacy "Unknown command" error, every other path `next`. An unclean
  // path (which the mux routes only here) counts by its clean form too.
  Handler rootHandler(Handler next) const;
  // Serves the embedded front end (GET and HEAD): files of the tree, and
  // index.html for every other path.
  Handler spaHandler() const;

  // --- Task processing ---
  // "zorvik" when the configuration in force has task_processor exactly
  // "zorvik", else "directadmin".
  std::string taskMode() const;
  // The processor built at start; null when DirectAdmin's daemon is used.
  TaskProcessor* tasks() const { return tasks_.get(); }

  // --- Accessors ---
  const da::Root& root() const { return root_; }
  const platform::OS& os() const { return os_; }
  const auth::Verifier* verifier() const { return verifier_.get(); }
  const web::FileTree* static_files() const { return static_; }
  bool dev() const { return dev_; }
  const Logger& audit() const { return audit_; }
  const Logger& log() const { return log_; }
  bool trust() const { return trust_; }
  const std::string& override_path() const { return override_; }
  std::chrono::steady_clock::time_point started() const { return started_; }
  // The session store, the brute-force guard and the TOTP replay guard, built
  // by New for the life of the server (guards.cpp, routes_login.cpp).
  auth::Store& sessions() const { return *sessions_; }
  auth::BruteForce& brute() const { return *brute_; }
  auth::TOTPReplayGuard& totpReplay() const { return *totp_replay_; }
  // The clock of the sign-in (TOTP steps); the real clock unless New was
  // given another.
  const auth::Clock& clock() const { return *clock_; }

 private:
  Server() = default;

  // Pushes the configured locations into the data tree's path settings.
  void applyPathOverrides();
  // Task handling, once at construction: with taskMode() "zorvik" builds the
  // processor and installs its Enqueue and Check as the change engine's task
  // hooks; otherwise clears them (DirectAdmin's queue, unchecked).
  void setupTasks();

  // Fields in the order of the server object's description.
  da::Root root_;
  mutable std::mutex cfg_mu_;
  std::shared_ptr<const ConfigSnapshot> snapshot_;  // cfg and cb
  platform::OS os_;
  std::shared_ptr<const auth::Verifier> verifier_;
  // From `session_minutes` and the brute-force settings (New).
  std::unique_ptr<auth::Store> sessions_;
  std::unique_ptr<auth::BruteForce> brute_;
  // The last accepted TOTP step per account: a code is accepted once.
  std::unique_ptr<auth::TOTPReplayGuard> totp_replay_;
  std::shared_ptr<const auth::Clock> clock_;
  const web::FileTree* static_ = nullptr;
  bool dev_ = false;
  Logger audit_;
  Logger log_;
  bool trust_ = false;
  std::string override_;
  Mux mux_;
  std::chrono::steady_clock::time_point started_;
  // The job runner (jobsRunner).
  std::mutex jobs_mu_;
  std::unique_ptr<JobRunner> jobs_;
  // The panel's own task processor (setupTasks).
  std::unique_ptr<TaskProcessor> tasks_;

  std::vector<RouteInfo> route_info_;
};

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_SERVER_H_
