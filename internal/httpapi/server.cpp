/*
 * Builds the server, keeps its configuration current and runs it until it is told to stop. New
 * loads the settings, fills the fields, pushes path settings into the data layer, sets up task
 * handling and registers routes last, an order the later steps rely on. Readers take an immutable
 * snapshot through Config, and Reload swaps that snapshot under a mutex. Path settings and task
 * hooks live outside the object, for the whole process. ListenAndServe ties the HTTP transport and
 * the optional task loop to one stop signal.
 */
#include "internal/httpapi/server.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "internal/auth/brute.h"
#include "internal/auth/session.h"
#include "internal/auth/totp.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/httpapi/jobs.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/transport.h"

namespace zorvik::httpapi {
namespace {

// The directory part of a path, as Go's filepath.Dir: everything before the
// last "/", cleaned; "." when there is no "/".
std::string DirOf(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept in the part that is cleaned, so "/x" gives "/" and not an empty path.
  return da::CleanPath(p.substr(0, slash + 1));
}

// The routes whose handlers never wait: the version from memory, the session
// from the session store and the account's user.conf, the catch-all (JSON and
// legacy 404s, the embedded front end from memory).
constexpr std::string_view kInlineRoutes[] = {"GET /api/version", "GET /api/session", "/"};

}  // namespace

// Returns a complete server or the first error; the loaders run before the object exists, so a
// failed load leaves no half-built server and no changed path settings.
Result<std::unique_ptr<Server>> Server::New(std::optional<da::Root> root,
                                            std::optional<platform::OS> os,
                                            std::shared_ptr<const auth::Verifier> verifier,
                                            const web::FileTree* static_files, bool dev,
                                            std::optional<Logger> audit_log,
                                            std::optional<Logger> program_log, bool trust,
                                            std::string override_path, Registrar routes,
                                            AuthParts auth_parts) {
  if (!root) return Fail(Errorf("httpapi: Root required"));
  Logger log = program_log ? *program_log : DefaultLogger();
  // Without an audit logger of its own, the server sends audit entries to the program log.
  Logger audit = audit_log ? *audit_log : log;

  auto snap = std::make_shared<ConfigSnapshot>();
  snap->cfg = TRY(da::LoadConfigWithOverride(*root, override_path));
  snap->cb = TRY(da::LoadCustomBuildOptions(*root));

  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<Server> s(new Server());
  s->root_ = *root;
  s->snapshot_ = std::move(snap);
  s->os_ = os ? *os : platform::Detect().os;
  s->verifier_ = std::move(verifier);
  // Session store (idle `session_minutes`, absolute 12 hours) and brute-force
  // guard (`ip_brutecount`, `user_brutecount`, `brute_force_time_limit`,
  // `unblock_brute_ip_time`); both keep these settings until restart.
  s->sessions_ = auth_parts.sessions ? std::move(auth_parts.sessions)
                                     : auth::NewStoreFromConfig(s->snapshot_->cfg);
  s->brute_ = auth_parts.brute ? std::move(auth_parts.brute)
                               : auth::NewBruteForceFromConfig(s->snapshot_->cfg);
  s->totp_replay_ = std::make_unique<auth::TOTPReplayGuard>();
  s->clock_ = auth_parts.clock ? std::move(auth_parts.clock) : auth::RealClock();
  s->static_ = static_files;
  s->dev_ = dev;
  s->audit_ = std::move(audit);
  s->log_ = std::move(log);
  s->trust_ = trust;
  s->override_ = std::move(override_path);
  s->started_ = std::chrono::steady_clock::now();

  // Needs the snapshot and os_ set above. It comes before setupTasks, which reads setquota_bin
  // back from the path settings it installs.
  s->applyPathOverrides();
  s->setupTasks();
  // A client of the API gets an answer of the API for an unclean path, never
  // a redirect to another target.
  s->mux_.SetNoRedirectPrefixes({"/api/", "/CMD_"});
  // Registrars get the server with its other parts in place, so they may use its accessors while
  // registering.
  if (routes != nullptr) routes(*s);
  return s;
}

// Defaulted here and not in the header, where Store and BruteForce are only declared: destroying a
// unique_ptr needs the complete type. The same holds for the destructor of Server.
AuthParts::AuthParts() = default;
AuthParts::AuthParts(AuthParts&&) noexcept = default;
AuthParts& AuthParts::operator=(AuthParts&&) noexcept = default;
AuthParts::~AuthParts() = default;

// The handler holds a reference to the server and a copy of the function pointer.
Handler BindHandler(Server& server, FeatureHandler fn) {
  return [&server, fn](ResponseWriter& w, Request& r) { fn(server, w, r); };
}

Server::~Server() = default;

// The lock covers just the copy of the pointer. A caller's snapshot stays alive and unchanged
// through a later Reload, so related settings should be read from one snapshot and not from
// repeated calls.
std::shared_ptr<const ConfigSnapshot> Server::Config() const {
  std::lock_guard<std::mutex> lock(cfg_mu_);
  return snapshot_;
}

// Both files are loaded before anything is replaced, so an error in the second leaves the old
// snapshot in force. The session store, the brute-force guard and the task processor are not
// rebuilt.
Result<void> Server::Reload() {
  auto snap = std::make_shared<ConfigSnapshot>();
  snap->cfg = TRY(da::LoadConfigWithOverride(root_, override_));
  snap->cb = TRY(da::LoadCustomBuildOptions(root_));
  {
    std::lock_guard<std::mutex> lock(cfg_mu_);
    snapshot_ = std::move(snap);
  }
  // Called after the lock is released: it takes the same mutex through Config, and std::mutex must
  // not be locked twice by one thread.
  applyPathOverrides();
  return Ok();
}

void Server::applyPathOverrides() {
  auto snap = Config();
  const da::Config& cfg = snap->cfg;
  std::map<std::string, std::string> set;
  // Collects a configured value. An absent key adds nothing, and neither does an empty value
  // unless the definition says that empty stands.
  auto take = [&](const da::PathSettingDef& def) {
    std::optional<std::string> v = cfg.Lookup(def.key);
    if (!v || (v->empty() && !def.empty_stands)) return;
    set[std::string(def.key)] = std::move(*v);
  };
  bool debian = os_.Family == platform::kFamilyDebian;
  for (const auto& def : da::PathSettingDefs()) {
    take(def);
    // A configured value wins; the Debian locations fill in just where none was taken.
    if (set.contains(std::string(def.key)) || !debian) continue;
    // Debian's name server keeps its configuration and zone files elsewhere.
    if (def.key == "named_conf") set["named_conf"] = "/etc/bind/named.conf.local";
    if (def.key == "zone_owner") set["zone_owner"] = "root:bind";
  }
  // The program settings the features once read from the configuration at
  // each use follow it: one a reload no longer gives is back at its default.
  // The others keep their earlier value until a restart.
  static const std::set<std::string_view> kFollowTheFile = {
      "shutdown_bin", "exim_bin",     "crontab_bin",  "mysql_bin", "db_engine_job_bin",
      "ip_bin",       "startips_bin", "imapsync_bin", "pkg_bin",   "build_bin"};
  for (const auto& def : da::PathSettingDefs()) {
    if (kFollowTheFile.contains(def.key) && !set.contains(std::string(def.key))) {
      set[std::string(def.key)] = std::string(def.def);
    }
  }
  da::SetPathSettings(set);
}

namespace {
// Shared by all servers in the process and atomic, so setting and reading it need no lock.
std::atomic<TaskProcessorFactory> task_factory{nullptr};
}  // namespace

void Server::SetTaskProcessorFactory(TaskProcessorFactory factory) { task_factory = factory; }

std::string Server::taskMode() const {
  // Exactly "zorvik": no trimming, letter case significant.
  return Config()->cfg.Get("task_processor") == kTaskProcessorZorvik ? "zorvik" : "directadmin";
}

// Chooses who carries out queued tasks and sets the enqueue hook, the check hook and the processor
// name together, so the three agree. The choice is made at construction; a later Reload does not
// repeat it.
void Server::setupTasks() {
  TaskProcessorFactory factory = task_factory.load();
  if (taskMode() == kTaskProcessorZorvik && factory == nullptr) {
    log_.Error("task_processor=zorvik but this program has no task processor; using DirectAdmin's");
  }
  if (taskMode() != kTaskProcessorZorvik || factory == nullptr) {
    // The hooks are process-wide, so they are cleared explicitly in case an earlier server had
    // installed its own.
    da::SetTaskEnqueuer(nullptr);
    da::SetTaskChecker(nullptr);
    da::SetTaskProcessorName(std::string(da::kDirectAdminTaskProcessor));
    return;
  }
  auto snap = Config();
  TaskSetup setup;
  setup.root = root_;
  setup.queue_dir = stateDir();
  auto named = snap->cfg.Lookup("named_dir");
  // Present but empty also means the host family's directory, as
  // applyPathOverrides reads the key.
  setup.named_dir = named && !named->empty() ? *named : os_.NamedDir();
  setup.setquota_bin = da::PathSetting("setquota_bin");
  setup.backup_root = backupRoot();
  setup.log = log_;
  setup.audit = audit_;
  tasks_ = factory(setup);
  // The hooks keep this plain pointer while tasks_ owns the processor, so they may be called only
  // as long as this server lives.
  TaskProcessor* p = tasks_.get();
  da::SetTaskEnqueuer([p](const std::vector<da::Task>& t) { return p->Enqueue(t); });
  da::SetTaskChecker([p](const da::Task& t) { return p->Check(t); });
  da::SetTaskProcessorName(std::string(da::kZorvikTaskProcessor));
}

bool Server::WritesEnabled() const { return da::IsTrue(Config()->cfg.Get("writes")); }

// A configured directory wins. Otherwise the place follows the custom file, two levels up:
// "/srv/p/conf/custom.conf" gives "/srv/p/backups".
std::string Server::backupRoot() const {
  std::string dir = Config()->cfg.Get("backup_dir");
  if (!dir.empty()) return dir;
  if (override_.empty()) return "/usr/local/zorvik/backups";
  return da::JoinPath({DirOf(DirOf(override_)), "backups"});
}

// A sibling of the backup directory, so changing backup_dir moves it too; the default is
// "/usr/local/zorvik/state". The task queue took its copy at construction and does not follow a
// reload.
std::string Server::stateDir() const { return da::JoinPath({DirOf(backupRoot()), "state"}); }

std::string Server::cbDir() const {
  auto v = Config()->cfg.Lookup("custombuild_dir");
  if (v) return *v;
  return root_.Path("custombuild");
}

std::string Server::buildBin() const {
  // Set, even to nothing, it stands; else the build beside CustomBuild.
  if (Config()->cfg.Lookup("build_bin")) return da::BuildBin();
  return da::JoinPath({cbDir(), "build"});
}

std::string Server::gitHost(const Request& r) const {
  std::string name = Config()->cfg.Get("servername");
  if (!name.empty()) return name;
  std::string host = r.headers.Get("Host");
  // Without a colon find returns npos, and substr then keeps the whole header.
  return host.substr(0, host.find(':'));
}

// A null pointer inside a successful result means plain HTTP; a failure to load the files is an
// error instead.
Result<std::shared_ptr<TLSContext>> Server::TLSConfig() const {
  auto snap = Config();
  const da::Config& cfg = snap->cfg;
  if (!da::IsTrue(cfg.Get("ssl"))) return std::shared_ptr<TLSContext>();
  auto path = [&](std::string_view key, std::string_view file) {
    auto v = cfg.Lookup(key);
    return v ? *v : root_.Path("conf", file);
  };
  return LoadTLSFiles(path("cacert", "cacert.pem"), path("cakey", "cakey.pem"),
                      path("carootcert", "carootcert.pem"));
}

// The mux is innermost and the recoverer outermost, so the logging and header layers run inside
// the recoverer too.
Handler Server::handler() const {
  return recoverer(securityHeaders(requestLog(mux_.AsHandler(), log_, trust_)), log_);
}

bool Server::runsInline(const Request& r) const {
  if (r.headers.Has("Authorization")) return false;
  // Compares the registered pattern the mux picks, not the path itself, so all paths that fall to
  // the catch-all count as "/".
  std::string pattern = mux_.Match(r.method, r.raw_path());
  for (std::string_view p : kInlineRoutes) {
    if (pattern == p) return true;
  }
  return false;
}

Result<void> Server::ListenAndServe(std::stop_token stop, const std::string& address,
                                    std::function<void(const std::string&)> on_listening) {
  // Loaded first, so a bad certificate returns before the task loop or the listener has started.
  auto tls = TRY(TLSConfig());
  ServeOptions opts;
  opts.address = address;
  opts.handler = handler();
  opts.run_inline = [this](const Request& r) { return runsInline(r); };
  opts.heavy = [this](const Request& r) { return mux_.Heavy(r.method, r.raw_path()); };
  opts.tls = tls;
  opts.error_log = log_;
  opts.stop = stop;
  bool on = tls != nullptr;
  // The processor's loop stops with the server: its context ends with `stop`.
  platform::CancelToken task_ctx = platform::CancelToken::Make();
  // If stop was already requested, the callback runs at once, and a loop started later finds its
  // token cancelled.
  std::stop_callback end_tasks(stop, [task_ctx] { task_ctx.Cancel(); });
  std::thread loop;
  opts.on_listening = [this, on, cb = std::move(on_listening), &loop,
                       task_ctx](const std::string& bound) {
    log_.Info("listening", {{"addr", bound},
                            {"tls", on},
                            {"dev", dev_},
                            {"da_root", root_.Dir},
                            {"override", override_}});
    // Starts the loop once the socket is bound, so a failed listen never runs tasks. The joinable
    // check guards against a second start: assigning to a running std::thread ends the program.
    if (tasks_ && !loop.joinable()) {
      loop = std::thread([this, task_ctx] { tasks_->Run(task_ctx); });
      log_.Info("task processor running", {{"queue", tasks_->QueueDir()}});
    }
    if (cb) cb(bound);
  };
  auto served = ListenAndServeTransport(std::move(opts));
  // Also needed when the transport fails without a stop request; the join below would otherwise
  // wait for a loop nobody had told to end. The thread must be joined before it goes out of scope,
  // or std::terminate is called.
  task_ctx.Cancel();
  if (loop.joinable()) loop.join();
  return served;
}

}  // namespace zorvik::httpapi
