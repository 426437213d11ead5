/*
 * Reports the installed database server and starts a background job that installs MySQL or MariaDB
 * from the vendor's packages. Both handlers first look for a server binary on disk and read its
 * version text. The status handler adds the service state, the CustomBuild settings and a fixed
 * guide. The install handler turns the request into a plan, then either previews it or checks the
 * confirmation, the credentials and running jobs. After those checks it makes a private directory,
 * writes the option file and the script there and starts the job, so the files exist before
 * anything reads them.
 */
#include "internal/databases/routes_dbengine.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/da/changeset.h"
#include "internal/da/paths.h"
#include "internal/databases/client.h"
#include "internal/databases/dbengine.h"
#include "internal/databases/routes_mysql_steps.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/jobs.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"
#include "internal/platform/systemd.h"

namespace zorvik::databases {
namespace {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;

// The limit holds for one command, not for the whole request: a status request may run the server
// binary and then the client, each with its own ten seconds.
constexpr std::chrono::seconds kProbeLimit{10};
constexpr size_t kInstallBodyLimit = 4096;
// Must match the text in the planner's script byte for byte. The CustomBuild hand-over is inserted
// in front of its first occurrence, and without a match the script stays as planned.
constexpr std::string_view kHandOverMark = "echo 'done. Dump kept at'";

// The fallback stands in for a key that is absent; a key that is present with an empty value gives
// the empty string.
std::string Setting(const Server& s, std::string_view key, std::string_view fallback) {
  std::optional<std::string> v = s.Config()->cfg.Lookup(key);
  return v ? *v : std::string(fallback);
}

// `db_probe_root` joined with an absolute path.
std::string UnderProbeRoot(const Server& s, std::string_view path) {
  // Trailing slashes go because the path brings its own. The default "/" becomes empty and leaves
  // the path unchanged, while "/srv/test/" gives "/srv/test/usr/sbin/mysqld".
  std::string root = Setting(s, "db_probe_root", "/");
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root + std::string(path);
}

const char* const kNote =
    "CustomBuild offers the database versions DirectAdmin supports for your license. A newer "
    "MySQL or MariaDB can be installed from the vendor's own repository, which is independent of "
    "DirectAdmin; ZorvikPanel manages databases through the server itself and works with any "
    "version, but DirectAdmin's own binary may not fully support a version it was not built for "
    "(its database screens, backups and restores). Keep a tested backup before switching engines.";

// The working directory's name: the server's local time to the second.
std::string WorkDirName(std::chrono::system_clock::time_point now) {
  time_t t = std::chrono::system_clock::to_time_t(now);
  struct tm tm;
  localtime_r(&t, &tm);
  // The name takes 10 characters for "db-engine-", 8 for the day, a hyphen and 6 for the time: 25
  // and the ending zero, well within the buffer.
  char buf[64];
  strftime(buf, sizeof buf, "db-engine-%Y%m%d-%H%M%S", &tm);
  return buf;
}

// The running job of the kind, if any.
std::shared_ptr<httpapi::Job> RunningCustomBuildJob(Server& s) {
  // The shared pointer keeps the job alive after the list is gone, so the caller can still read
  // its title for the busy reply.
  for (const auto& job : s.jobsRunner().List()) {
    if (job->Kind == kCustomBuildJobKind && job->Running()) return job;
  }
  return nullptr;
}

// Makes `base` with its missing parents (0700) exclusively: when another
// install holds the name, "-2", "-3", ... is appended. Returns the path made.
Result<std::string> MakeFreshDir(const std::string& base) {
  // The parents may exist already, but the last component must be new. mkdir itself is the test,
  // so two installs in the same second cannot both get the same directory.
  TRY(MkdirAll(std::filesystem::path(base).parent_path().string(), 0700));
  // The first try uses the bare name, the next ones "-2" up to "-999"; after 999 taken names the
  // function gives up with an error.
  for (int n = 1; n < 1000; n++) {
    std::string dir = n == 1 ? base : fmt::format("{}-{}", base, n);
    if (::mkdir(dir.c_str(), 0700) == 0) {
      // The umask can take bits away from the mode given to mkdir; chmod sets exactly 0700.
      if (::chmod(dir.c_str(), 0700) != 0) return Fail(PathError("chmod", dir, errno));
      return dir;
    }
    // A taken name is the one error worth another try. Others, such as a missing permission or a
    // full disk, would come back for each suffix.
    if (errno != EEXIST) return Fail(PathError("mkdir", dir, errno));
  }
  return Fail(Errorf("mkdir {}: no free name", base));
}

Result<void> WriteScript(const std::string& path, const std::string& text) {
  // O_EXCL: the directory is new, so an existing file is someone else's.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return Fail(PathError("create", path, errno));
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from the count already written. A
  // signal before any byte was written repeats the same call.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so the cause of the failed write is kept first.
      int e = errno;
      ::close(fd);
      return Fail(PathError("write", path, e));
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, 0700) != 0 || ::close(fd) != 0) {
    return Fail(PathError("write", path, errno));
  }
  return Ok();
}

// The request's fields with their starting values. Changing from one engine to the other has to be
// asked for, as the switch starts out false; confirm is compared outside a dry run.
struct InstallBody {
  std::string engine;
  std::string version;
  bool allow_engine_switch = false;
  std::string confirm;
};

}  // namespace

// Takes the first binary that exists and asks it for its version. The search ends there even if
// the command prints nothing, so the text can be empty while the path is set. With no binary
// found, both are empty.
ServerVersion dbServerVersion(const Server& s, const platform::CancelToken& ctx) {
  // The order decides when several servers are present: the package locations come before
  // /usr/local/mysql, so a package is reported ahead of a CustomBuild build.
  static const char* const kProbes[] = {"/usr/sbin/mysqld", "/usr/sbin/mariadbd",
                                        "/usr/libexec/mysqld", "/usr/local/mysql/bin/mysqld",
                                        "/usr/local/mysql/bin/mariadbd"};
  for (const char* probe : kProbes) {
    const std::string file = UnderProbeRoot(s, probe);
    if (!Exists(file)) continue;
    platform::CommandOutput out = s.runOut(ctx, kProbeLimit, file, {"--version"});
    // The path goes back without the probe root, so the prefix test in cbBuiltDB works under
    // another root too.
    return {TrimSpaceCopy(out.output), probe};
  }
  return {};
}

// Reads the engine and the major.minor series out of free version text. Either field stays empty
// when its part is not recognised, and the install handler relies on an empty engine to mean that
// there is no known server to dump.
EngineSeries dbEngineInstalled(std::string_view text) {
  // A third number is required: "12.34.56" gives "12.34", while "12.34" alone gives no series. The
  // pattern is compiled once and shared by later calls.
  static const RE2 kSeries(R"(\b([0-9]{1,2}\.[0-9]{1,2})\.[0-9]+)");
  EngineSeries out;
  const std::string lower = ToLower(text);
  // MariaDB is tested first because its text can also contain "mysql", for example through a
  // binary called mysqld. A bare "ver " without either name counts as MySQL.
  if (lower.find("mariadb") != std::string::npos) {
    out.engine = "mariadb";
  } else if (lower.find("mysql") != std::string::npos || lower.find("ver ") != std::string::npos) {
    out.engine = "mysql";
  }
  std::string series;
  if (RE2::PartialMatch(text, kSeries, &series)) out.series = series;
  return out;
}

// The closing slash keeps out neighbours such as "/usr/local/mysql-old/". An empty path gives
// false, so a machine without a server passes the install handler's check.
bool cbBuiltDB(std::string_view path) { return path.starts_with("/usr/local/mysql/"); }

std::map<std::string, std::vector<GuideStep>> dbEngineGuide() {
  // This step and the next are copied into both families, so an edit here changes both guides.
  const GuideStep backup{
      "Back up every database",
      "mysqldump --all-databases --single-transaction --routines --events > "
      "/root/all-databases-$(date +%F).sql and copy /etc/my.cnf (or /etc/mysql/). Confirm the dump "
      "restores on another machine before continuing."};
  const GuideStep stop{
      "Stop the running server",
      "systemctl stop mysqld (or mariadb). Note the datadir from the config; a major-version "
      "upgrade may require mysql_upgrade / mariadb-upgrade afterwards, and MySQL 8.x cannot be "
      "downgraded in place."};
  std::map<std::string, std::vector<GuideStep>> out;
  out["el"] = {
      backup,
      stop,
      {"MySQL (Oracle) on EL9/EL10",
       fmt::format("Install the vendor repo package from https://{}/downloads/repo/yum/ "
                   "(mysql84-community-release-el9 or el10), then: dnf module disable mysql "
                   "mariadb; dnf -y install mysql-community-server; systemctl enable --now mysqld. "
                   "Pick the series in /etc/yum.repos.d/mysql-community.repo (8.0, 8.4 LTS, "
                   "innovation).",
                   kMySQLSiteHost)},
      {"MariaDB on EL9/EL10",
       fmt::format(
           "Use the MariaDB repository configuration tool at "
           "https://{}/download/?t=repo-config to generate /etc/yum.repos.d/mariadb.repo "
           "for the version you want (e.g. 11.4 LTS or 11.8), then dnf -y install "
           "MariaDB-server MariaDB-client; systemctl enable --now mariadb; mariadb-upgrade.",
           kMariaDBSiteHost)},
      {"Tell DirectAdmin what is installed",
       "In CustomBuild set mysql_inst and mysql to the closest supported values so its own "
       "scripts (backups, user creation) know which client to use, and keep the da_admin "
       "credentials in /usr/local/directadmin/conf/mysql.conf valid. Then run ./build php n (if "
       "PHP was linked against the old client library) and check phpMyAdmin."},
  };
  out["debian"] = {
      backup,
      stop,
      {"MySQL (Oracle) on Debian/Ubuntu",
       fmt::format("Download the mysql-apt-config .deb from https://{}/downloads/repo/apt/, dpkg "
                   "-i it and choose the series, then apt update && apt install mysql-server; "
                   "systemctl enable --now mysql.",
                   kMySQLSiteHost)},
      {"MariaDB on Debian/Ubuntu",
       fmt::format("Generate the repo with https://{}/download/?t=repo-config (it writes "
                   "/etc/apt/sources.list.d/mariadb.sources), then apt update && apt install "
                   "mariadb-server; systemctl enable --now mariadb; mariadb-upgrade.",
                   kMariaDBSiteHost)},
      {"Tell DirectAdmin what is installed",
       "In CustomBuild set mysql_inst and mysql to the closest supported values; keep "
       "/usr/local/directadmin/conf/mysql.conf valid; rebuild PHP if needed and verify "
       "phpMyAdmin."},
  };
  return out;
}

// Answers 200 even when no server is found; the binary is then empty and custombuild_build false.
// The guides of both families are sent along with the machine's own family.
void handleDBEngine(Server& s, ResponseWriter& w, Request& r) {
  ServerVersion v;
  std::string installed;
  platform::ServiceStatus service;
  {
    RequestContext ctx(r);
    v = dbServerVersion(s, ctx.token());
    installed = v.text;
    // Without version text from a server binary, the client's version stands in. The binary field
    // is still the server's path, so it can be empty while installed is not.
    if (installed.empty()) {
      installed = TrimSpaceCopy(
          s.runOut(ctx.token(), kProbeLimit, da::MysqlBin(), {"--version"})
              .output);
    }
    service = platform::QueryService(s.os(), ctx.token(), da::SystemctlBin(), "mysqld");
  }
  // Both CustomBuild values below are read through this one snapshot.
  auto snap = s.Config();
  ordered_json guide = ordered_json::object();
  for (const auto& [family, steps] : dbEngineGuide()) {
    ordered_json list = ordered_json::array();
    for (const GuideStep& step : steps) {
      list.push_back({{"title", step.title}, {"body", step.body}});
    }
    guide[family] = std::move(list);
  }
  ordered_json reply = ordered_json::object();
  reply["installed"] = installed;
  reply["binary"] = v.path;
  reply["custombuild_build"] = cbBuiltDB(v.path);
  reply["custombuild"] = {{"mysql_inst", snap->cb.MySQLInstall()},
                          {"mysql", snap->cb.MySQLVersion()}};
  reply["service"] = service;
  reply["os_family"] = s.os().Family;
  reply["guide"] = std::move(guide);
  reply["note"] = kNote;
  httpapi::writeJSON(w, 200, reply);
}

// The checks run from cheap to binding: body, CustomBuild build, plan, dry run, refusal,
// confirmation, credentials, running job. The directory is made after all of them, so a request
// that fails one leaves no directory behind.
void handleDBEngineInstall(Server& s, ResponseWriter& w, Request& r) {
  InstallBody body;
  if (!httpapi::readJSON(w, r,
                         httpapi::BodyFields()
                             .Add("engine", &body.engine)
                             .Add("version", &body.version)
                             .Add("allow_engine_switch", &body.allow_engine_switch)
                             .Add("confirm", &body.confirm),
                         kInstallBodyLimit)) {
    return;
  }
  httpapi::JobStep step(s, r);
  ServerVersion v;
  {
    RequestContext ctx(r);
    v = dbServerVersion(s, ctx.token());
  }
  // Stands before the dry run, so a preview on a CustomBuild build gets the same 409 as a real
  // install.
  if (cbBuiltDB(v.path)) {
    httpapi::writeError(
        w, 409, "custombuild_build",
        "The running database server is CustomBuild's own build (" + v.path +
            "), not a package. Installing vendor packages next to it would leave two servers "
            "competing for the same service name, port and data. Migrating from CustomBuild's "
            "build is not implemented yet; nothing was changed.");
    return;
  }
  const EngineSeries current = dbEngineInstalled(v.text);
  const std::string backup_root = s.backupRoot();
  const std::string build = s.buildBin();
  // The hand-over is planned when a build script is configured and exists on disk; the preview
  // shows its step under the same condition.
  const bool hand_over = !build.empty() && Exists(build);

  // The plan for a working directory, with the CustomBuild hand-over.
  auto plan_for = [&](const std::string& dir, bool with_cnf) -> Result<DBEnginePlan> {
    DBEngineRequest req;
    req.os = s.os();
    req.engine = body.engine;
    req.version = body.version;
    req.current_engine = current.engine;
    req.current_version = current.series;
    req.work_dir = dir;
    req.client_cnf = with_cnf ? dir + "/.client.cnf" : "";
    req.allow_switch = body.allow_engine_switch;
    // Trimming and lower case serve the choice of key setting: " MySQL " picks the MySQL key, and
    // anything else picks MariaDB's. The planner gets the engine as it was sent, and its error
    // comes back through TRY.
    const bool mysql = ToLower(TrimSpaceCopy(body.engine)) == "mysql";
    req.key_fingerprint = Setting(s, mysql ? kMySQLKeySetting : kMariaDBKeySetting,
                                  mysql ? kMySQLKeyDefault : kMariaDBKeyDefault);
    DBEnginePlan plan = TRY(PlanDBEngineInstall(req));
    if (hand_over) {
      size_t at = plan.Script.find(kHandOverMark);
      if (at != std::string::npos) {
        // The parentheses keep the cd inside a subshell, so the rest of the script stays in its
        // own directory. A failed cd or build command leads to the warning after "||" instead of a
        // failing line. Both paths are shell-quoted.
        const std::string lines =
            "echo '== handing the database server over from CustomBuild: mysql_inst=no'\n( cd " +
            shellQuote(s.cbDir()) + " && " + shellQuote(build) +
            " set mysql_inst no ) || echo 'WARNING: could not set mysql_inst=no in CustomBuild; "
            "set it on the Options page so ./build does not reinstall its MySQL'\n";
        plan.Script.insert(at, lines);
      }
      plan.Warnings.push_back(
          "Afterwards CustomBuild is set to mysql_inst=no so its updates leave the vendor server "
          "alone. To return to DirectAdmin's MySQL, set mysql_inst back and run ./build mysql; if "
          "that is an older version, restore the dump kept by this job (no in-place downgrade).");
    }
    return plan;
  };
  // Just a name at this point: the plan and the preview need a path, but a dry run creates nothing
  // here.
  std::string dir = backup_root + "/" + WorkDirName(std::chrono::system_clock::now());
  // Credentials are assumed to exist for now; they are loaded later, and the plan is made again if
  // they are missing. A failure here answers 400, since the planner turned down the request.
  auto plan = plan_for(dir, true);
  if (!plan) {
    httpapi::writeError(w, 400, "invalid", plan.error().message());
    return;
  }

  // Ends before the confirmation and the credentials are looked at, so a preview needs neither.
  // The dump path shown belongs to this request's name and will differ in a later install.
  if (step.dryRun()) {
    std::vector<da::PreviewItem> changes = {
        {"command", "mysqldump --all-databases > " + plan->DumpPath,
         "mandatory logical backup; the job aborts if it fails"},
        {"command", "configure vendor repository + install " + plan->Engine + " " + plan->Version,
         "package manager (dnf/apt) from the vendor's repository"},
        {"command", "systemctl stop " + plan->ServiceBefore, "database downtime starts"},
        {"command", "systemctl enable --now " + plan->ServiceAfter,
         "start the new server and run the upgrade step"},
    };
    if (hand_over) {
      changes.push_back({"command", build + " set mysql_inst no",
                         "CustomBuild stops managing the database server, so its updates do not "
                         "reinstall its MySQL"});
    }
    // The preview without a title, with what is installed and the plan.
    ordered_json extra = ordered_json::object();
    extra["current_engine"] = current.engine;
    extra["current_version"] = current.series;
    extra["installed"] = v.text;
    extra["plan"] = *plan;
    step.Preview(w, {std::nullopt, std::move(changes)}, &extra);
    return;
  }
  if (step.Refused(w)) return;
  // Built from the plan's values, not from the body, and compared exactly, including case. A plan
  // for "mysql" and "8.4" asks for "INSTALL mysql 8.4".
  const std::string phrase = "INSTALL " + plan->Engine + " " + plan->Version;
  if (body.confirm != phrase) {
    httpapi::writeError(w, 400, "confirm", "type " + phrase + " to confirm");
    return;
  }
  auto creds = LoadMySQLCreds(s.root());
  // Missing credentials stop the install when an engine was recognised, because its databases
  // could not be dumped. With no engine known, the install goes on without an option file.
  if (!creds && !current.engine.empty()) {
    httpapi::writeError(w, 409, "mysql_conf", "cannot dump databases: " + creds.error().message());
    return;
  }
  // Nothing is written while another job of the kind runs, so its script and
  // option file stay as they are.
  if (auto running = RunningCustomBuildJob(s)) {
    httpapi::writeError(
        w, 409, "busy",
        fmt::format("another {} job ({}) is still running", kCustomBuildJobKind, running->Title));
    return;
  }
  auto made = MakeFreshDir(dir);
  if (!made) {
    httpapi::writeError(w, 500, "internal", made.error().message());
    return;
  }
  // The plan names its directory and option file: a taken name or missing
  // credentials (no server to dump) make it again.
  if (*made != dir || !creds) {
    dir = *made;
    plan = plan_for(dir, creds.has_value());
    if (!plan) {
      httpapi::writeError(w, 500, "internal", plan.error().message());
      return;
    }
  }
  // Must be the same path that plan_for gives the planner, because the script was written with it.
  const std::string cnf = dir + "/.client.cnf";
  if (creds) {
    if (auto ok = creds->WriteDefaultsFile(cnf); !ok) {
      httpapi::writeError(w, 500, "internal", ok.error().message());
      return;
    }
  }
  // Written from the final plan, after any second planning, so its paths match the directory just
  // made.
  const std::string script = dir + "/install.sh";
  if (auto ok = WriteScript(script, plan->Script); !ok) {
    httpapi::writeError(w, 500, "internal", ok.error().message());
    return;
  }
  const da::Account* account = httpapi::accountFrom(r);
  const std::string user = account ? account->Username : "";
  // The job runs apart from this request, with the new directory and the script as its argument.
  // The reply does not wait for the install to end.
  auto job = s.jobsRunner().Start(
      kCustomBuildJobKind,
      "Database engine: install " + plan->Engine + " " + plan->Version + " from vendor repository",
      user, dir, {"TERM=dumb", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"},
      da::DBEngineJobBin(), {script});
  if (!job) {
    // With no job to use it, the option file with the credentials is removed again. It exists only
    // if credentials were loaded.
    if (creds) ::unlink(cnf.c_str());
    httpapi::WriteJobStartError(s.log(), w, r, job.error());
    return;
  }
  ordered_json reply = ordered_json::object();
  reply["job"] = (*job)->view();
  // Means that the job was started, not that the server is installed; the job's view and ID let
  // the client follow the rest.
  reply["ok"] = true;
  reply["plan"] = *plan;
  step.Done(w, "job_start",
            {{"kind", "db-engine"},
             {"job", (*job)->ID},
             {"engine", plan->Engine},
             {"version", plan->Version},
             {"script", script},
             {"user", user},
             {"ip", step.ip()}},
            reply);
}

}  // namespace zorvik::databases
