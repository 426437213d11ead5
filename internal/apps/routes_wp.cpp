/*
 * Answers the HTTP requests behind WordPress management: listing an account's installations,
 * querying one, acting on one, creating one, and putting WP-CLI itself on the server. The site,
 * action and install handlers first pass a shared gate that yields the account and the
 * executables, then check their input. The writing handlers hand a preview to a job step, and go
 * on only if the step has not answered the request with it. Quick work runs within the request and
 * is cancelled when the client leaves, while long work becomes a background job whose view goes
 * into the reply. The passwords of a new installation travel in a short-lived file that the job
 * script reads and deletes, so the order of its lines and of the script's arguments must match
 * what the handler writes.
 */
#include "internal/apps/routes_wp.h"

#include <re2/re2.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/apps/wp.h"
#include "internal/auth/password.h"
#include "internal/auth/session.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/domains.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/da/runas.h"
#include "internal/databases/names.h"
#include "internal/databases/shared.h"
#include "internal/httpapi/clientgone.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/jobs.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/routes_access.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::apps {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// The list route only reports whether this feature is allowed, while wpGate turns its absence into
// a 403.
constexpr std::string_view kFeature = "wordpress";
// How the WordPress writes answer dry runs: the title first.
constexpr httpapi::JobOptions kWPStep{.layout = httpapi::PreviewLayout::kTitleFirst};
// Shared by the check of the path's text and the check of where it really leads, so the client
// gets the same answer from both.
constexpr std::string_view kOutside = "not a WordPress site of this account";
constexpr size_t kBodyLimit = 4096;

// Runs core update and, only when it succeeded, the database update; "$@" is
// the site's WP-CLI command line.
constexpr std::string_view kUpdateCoreScript =
    "set -e; \"$@\" core update; \"$@\" core update-db";

// Writes the secrets file as the account from standard input.
constexpr std::string_view kSecretsScript = "umask 077; cat > \"$1\"";

// The installation job. The secrets file is read and removed before anything
// else can fail; the passwords reach WP-CLI only on standard input.
constexpr std::string_view kInstallScript =
    "set -eu\n"
    "path=\"$1\"; url=\"$2\"; title=\"$3\"; auser=\"$4\"; aemail=\"$5\"; dbname=\"$6\"; "
    "dbuser=\"$7\"; sec=\"$8\"; shift 8\n"
    "dbpass=$(sed -n 1p \"$sec\"); apass=$(sed -n 2p \"$sec\"); rm -f -- \"$sec\"\n"
    "umask 022\n"
    "if [ -e \"$path/wp-config.php\" ]; then echo \"WordPress is already installed in $path\"; "
    "exit 4; fi\n"
    "mkdir -p -- \"$path\"\n"
    "echo \"== downloading WordPress\"\n"
    "\"$@\" --path=\"$path\" --no-color core download\n"
    "echo \"== writing wp-config.php\"\n"
    "printf '%s\\n' \"$dbpass\" | \"$@\" --path=\"$path\" --no-color config create "
    "--dbname=\"$dbname\" --dbuser=\"$dbuser\" --dbhost=localhost --prompt=dbpass\n"
    "chmod 640 \"$path/wp-config.php\" 2>/dev/null || true\n"
    "echo \"== installing\"\n"
    "printf '%s\\n' \"$apass\" | \"$@\" --path=\"$path\" --no-color core install "
    "--url=\"$url\" --title=\"$title\" --admin_user=\"$auser\" --admin_email=\"$aemail\" "
    "--skip-email --prompt=admin_password\n"
    "echo \"WordPress installed: $url (admin user $auser)\"\n";

// The WP-CLI installer, run as the panel. The download is compared with the
// pinned checksum (never with one from the same host); only https is spoken,
// redirects included; the build is tried as nobody with a cleared
// environment, never as root. The temporary file goes in every case.
constexpr std::string_view kCliInstallScript =
    "set -eu\n"
    "dst=\"$1\"; php=\"$2\"; src=\"$3\"; want=\"$4\"; runuser=\"$5\"\n"
    "tmp=$(mktemp)\n"
    "trap 'rm -f \"$tmp\"' EXIT\n"
    "echo \"== downloading $src\"\n"
    "curl --proto =https --proto-redir =https -fsSL -o \"$tmp\" \"$src\"\n"
    "got=$(sha512sum \"$tmp\" | cut -d' ' -f1)\n"
    "[ \"$want\" = \"$got\" ] || { echo \"checksum mismatch\"; exit 1; }\n"
    "echo \"checksum ok\"\n"
    "mkdir -p \"$(dirname \"$dst\")\"\n"
    "install -m 0755 \"$tmp\" \"$dst\"\n"
    "\"$runuser\" -u nobody -- env -i PATH=/usr/local/bin:/usr/bin:/bin \"$php\" \"$dst\" "
    "--info\n";

std::string Lower(std::string_view s) { return ToLower(s); }

// A request's cancellation: cancelled when its client goes away.
struct RequestToken {
  // Members are initialised in the order of their declaration, so token must stay declared above
  // watch: the watch is built from it.
  explicit RequestToken(const httpapi::Request& r)
      : token(platform::CancelToken::Make()), watch(r, token) {}
  platform::CancelToken token;
  httpapi::ClientGoneWatch watch;
};

// The gate of the site, action and install routes: the feature allowed and
// both executables found; else answered.
const da::Account* wpGate(httpapi::Server& s, httpapi::ResponseWriter& w,
                          const httpapi::Request& r, WPBins* bins) {
  // The account is dereferenced unchecked just below, so a route using this gate must have an
  // account attached to its request beforehand.
  const da::Account* account = httpapi::accountFrom(r);
  // Tested before the executables, so an account without the feature gets the 403 whether or not
  // WP-CLI is installed.
  if (!httpapi::featureAllowed(s, *account, kFeature)) {
    httpapi::writeError(w, 403, "feature", "WordPress Manager is not enabled for this account");
    return nullptr;
  }
  *bins = WPBinaries(wpCliPhar(s.Config()->cfg));
  // Both are needed because WP-CLI is run through the PHP executable. The list and the installer
  // routes skip this gate: the first answers without WP-CLI, the second is there to install it.
  if (bins->php.empty() || bins->cli.empty()) {
    httpapi::writeError(w, 409, "not_installed", "WP-CLI is not installed on the server");
    return nullptr;
  }
  return account;
}

// Confines a client's site path to the account's domains folder, following
// the real path; answers and returns nothing on refusal.
std::optional<std::string> wpPath(httpapi::ResponseWriter& w, std::string_view account,
                                  std::string_view path) {
  // The text of the path is checked first; only a path that passes is looked up on disk.
  auto cleaned = CleanSitePath(account, path);
  if (!cleaned) {
    httpapi::writeError(w, 400, "invalid", kOutside);
    return std::nullopt;
  }
  // Only a found configuration lets the cleaned path through. A missing one leaves the switch and
  // ends in the 404 below.
  switch (wpConfigLookup(account, *cleaned)) {
    case SiteLookup::kFound:
      return *cleaned;
    case SiteLookup::kOutside:
      httpapi::writeError(w, 400, "invalid", kOutside);
      return std::nullopt;
    case SiteLookup::kMissing:
      break;
  }
  httpapi::writeError(w, 404, "not_found", "no WordPress installation there");
  return std::nullopt;
}

// Describes a command for a preview or a list of changes; nothing is run here.
da::PreviewItem CommandLine(std::string target, std::string why) {
  da::PreviewItem item;
  item.Kind = "command";
  item.Target = std::move(target);
  item.Why = std::move(why);
  return item;
}

// A failed result becomes an empty string, so callers detect the failure by testing the length or
// emptiness of what they build from it.
std::string Lowered(Result<std::string> p) { return p ? Lower(*p) : std::string(); }

// Removes the secrets file as the account; it may already be gone.
void RemoveSecrets(std::string_view user, const std::string& path) {
  (void)da::RunAsUser({}, user, "", false, 10s, {"/bin/rm", "-f", "--", path});
}

// The job reads and removes the secrets file first; a cancel before that ends
// the shell without its cleanup, so the panel removes the file once the job
// has finished, whatever ended it.
void RemoveSecretsWhenFinished(std::shared_ptr<httpapi::Job> job, std::string user,
                               std::string path) {
  // The thread is detached and outlives the request, so it owns everything it uses: the strings
  // are moved in and the shared pointer keeps the job alive.
  std::thread([job = std::move(job), user = std::move(user), path = std::move(path)] {
    // The hour is only the length of one wait; the loop waits again until the job is reported
    // finished, so a longer installation does not lose its secrets file early.
    while (!job->WaitFinished(1h)) {
    }
    RemoveSecrets(user, path);
  }).detach();
}

// A site query's JSON value: the list or object of the last JSON line; an
// error text when the output does not decode.
std::optional<ordered_json> DecodeQuery(const std::string& output) {
  // A query that prints nothing counts as an empty list, not as a decoding failure.
  if (TrimSpace(output).empty()) return ordered_json::array();
  // The last two arguments mean no callback and no exceptions: bad JSON yields a discarded value,
  // which the next line tests. A bare number or string parses but is refused there too.
  auto v = ordered_json::parse(lastJSONLine(output), nullptr, false);
  if (v.is_discarded() || !(v.is_array() || v.is_object())) return std::nullopt;
  return v;
}

}  // namespace

// Does not use wpGate, because a page without the feature or without WP-CLI still needs an answer.
// The installations are then an empty list, while the domains are filled in regardless.
void handleWPList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  const bool allowed = httpapi::featureAllowed(s, account, kFeature);
  const WPBins bins = WPBinaries(wpCliPhar(s.Config()->cfg));
  ordered_json installs = ordered_json::array();
  if (allowed && !bins.php.empty() && !bins.cli.empty()) {
    // Lives only for the search, the one slow step here that takes a cancel token.
    RequestToken ctx(r);
    for (const WPInstall& i : wpFind(ctx.token, account.Username)) installs.push_back(i);
  }
  ordered_json domains = ordered_json::array();
  // A failure to read the domains is not reported; the reply then carries an empty list.
  if (auto list = da::Domains(s.root(), account.Username)) {
    for (const std::string& d : *list) domains.push_back(d);
  }
  ordered_json out = ordered_json::object();
  out["allowed"] = allowed;
  out["php"] = bins.php;
  out["wpcli"] = bins.cli;
  out["installs"] = std::move(installs);
  out["domains"] = std::move(domains);
  httpapi::writeJSON(w, 200, out);
}

// Once the gate and the path check have passed, a failing query does not fail the request: its
// output goes under "errors" by the name of its field and the other queries still run.
void handleWPSite(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  WPBins bins;
  const da::Account* account = wpGate(s, w, r, &bins);
  if (account == nullptr) return;
  const std::string& user = account->Username;
  auto site = wpPath(w, user, r.Query("path"));
  if (!site) return;

  // One token serves all the queries, so a client that goes away cancels the sequence and not just
  // a single command.
  RequestToken ctx(r);
  ordered_json errors = ordered_json::object();
  auto run = [&](const std::vector<std::string>& args) {
    return wpRun(ctx.token, bins, user, *site, true, 40s, "", args);
  };
  // A failed query's output is returned as well as recorded, so a reader of the reply must look at
  // "errors" before taking the value for a version or an address.
  auto text = [&](std::string_view key, const std::vector<std::string>& args) {
    platform::CommandOutput out = run(args);
    if (!out.ok()) errors[std::string(key)] = out.output;
    return out.output;
  };
  // Returns an empty array on failure, so the field keeps a type the client can walk through.
  // Output that succeeds but does not decode is recorded in full, which shows what WP-CLI printed
  // instead of JSON.
  auto json = [&](std::string_view key, const std::vector<std::string>& args) {
    platform::CommandOutput out = run(args);
    if (!out.ok()) {
      errors[std::string(key)] = out.output;
      return ordered_json::array();
    }
    auto v = DecodeQuery(out.output);
    if (!v) {
      errors[std::string(key)] = out.output;
      return ordered_json::array();
    }
    return std::move(*v);
  };
  const std::string fields = "--fields=name,title,status,version,update,update_version";
  // One after another: each is a PHP process of its own on the account.
  ordered_json out = ordered_json::object();
  out["path"] = *site;
  out["version"] = text("version", {"core", "version"});
  out["siteurl"] = text("siteurl", {"option", "get", "siteurl"});
  out["core_updates"] = json("core_updates", {"core", "check-update", "--format=json"});
  out["plugins"] = json("plugins", {"plugin", "list", fields, "--format=json"});
  out["themes"] = json("themes", {"theme", "list", fields, "--format=json"});
  out["admins"] = json("admins", {"user", "list", "--role=administrator",
                                  "--fields=ID,user_login,user_email", "--format=json"});
  // Calls run directly so that a failure stays out of "errors": when the query fails, for instance
  // because the constant is not defined, debug is simply false. Output such as "True" with a
  // newline is trimmed and lowered to "true" and counts as on.
  platform::CommandOutput debug = run({"config", "get", "WP_DEBUG"});
  const std::string d = Lower(TrimSpace(debug.output));
  out["debug"] = debug.ok() && (d == "1" || d == "true");
  out["errors"] = std::move(errors);
  httpapi::writeJSON(w, 200, out);
}

// Validates the path and the action, then takes one of two ways. An action marked as a job is
// started in the background and answered with the job's view; any other runs within the request
// and is answered with its output. Both are audited at the same point, before either starts.
void handleWPAction(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  WPBins bins;
  const da::Account* account = wpGate(s, w, r, &bins);
  if (account == nullptr) return;
  const std::string& user = account->Username;
  struct {
    std::string path, action, name, user;
  } req;
  if (!httpapi::readJSON(w, r,
                         httpapi::BodyFields()
                             .Add("path", &req.path)
                             .Add("action", &req.action)
                             .Add("name", &req.name)
                             .Add("user", &req.user),
                         kBodyLimit)) {
    return;
  }
  httpapi::JobStep step(s, r, kWPStep);
  auto site = wpPath(w, user, req.path);
  if (!site) return;
  // Looked up before the preview is offered, so a dry run refuses an unknown action or a bad name
  // just as a real run does.
  auto action = LookupWPAction(req.action, req.name, req.user);
  if (!action) {
    httpapi::writeError(w, 400, "invalid", action.error().message());
    return;
  }
  const std::string title = "WordPress: " + req.action;
  // When the step has answered, the handler ends here, before the audit entry and before any
  // command.
  if (step.Answered(w, [&] {
        return httpapi::JobPreview{
            title,
            {CommandLine("wp " + Join(action->args, " "),
                         action->why + "; runs as " + user + " in " + *site)}};
      })) {
    return;
  }
  // Recorded before the run: a job that cannot start was still asked for.
  step.Audit(LogLevel::kInfo, "wordpress_action",
             {{"user", user},
              {"path", *site},
              {"action", req.action},
              {"name", req.name},
              {"ip", step.ip()}});
  if (action->job) {
    auto line = WPArgs(bins, *site, false, action->args);
    if (!line) {
      httpapi::writeError(w, 409, "not_installed", line.error().message());
      return;
    }
    std::vector<std::string> args = std::move(*line);
    if (req.action == "update-core") {
      // The executables were found above, so the bare command line builds.
      std::vector<std::string> bare = WPArgs(bins, *site, false, {}).value();
      // The final "sh" fills $0, so that "$@" in the script begins with the first word of the bare
      // command line. Without it the shell would take that word as $0 and drop it from both
      // commands.
      args = {"/bin/sh", "-c", std::string(kUpdateCoreScript), "sh"};
      args.insert(args.end(), bare.begin(), bare.end());
    }
    // The trailing slash keeps the prefix test to whole folder names: with a home of /home/bob, a
    // path under /home/bobby does not match. /home/bob/domains/example.org/public_html is shown as
    // domains/example.org/public_html.
    const std::string home = da::HomeOf(user) + "/";
    const std::string where = site->starts_with(home) ? site->substr(home.size()) : *site;
    // The kind "wordpress:" plus the user is the same string that handleWPInstall reserves, so
    // updates and installations of one account compete for the same slot. Changing it in one place
    // would separate them.
    auto view = s.startUserJob(user, "wordpress:" + user,
                               title + " " + req.name + " in " + where, "", false, args);
    if (!view) {
      httpapi::WriteJobStartError(s.log(), w, r, view.error());
      return;
    }
    ordered_json out = ordered_json::object();
    out["ok"] = true;
    out["title"] = "Started";
    out["changes"] = ordered_json::array();
    out["job"] = std::move(*view);
    step.Done(w, out);
    return;
  }
  // Stays empty for every action but reset-password, and that emptiness later decides both what is
  // sent on standard input and whether the reply has a password.
  std::string password;
  if (req.action == "reset-password") {
    auto p = auth::RandomPassword(20);
    if (!p) {
      httpapi::writeError(w, 500, "internal", p.error().message());
      return;
    }
    password = std::move(*p);
  }
  RequestToken ctx(r);
  // The new password goes in as a line on standard input, so it does not show among the command's
  // arguments.
  platform::CommandOutput out = wpRun(ctx.token, bins, user, *site, false, 120s,
                                      password.empty() ? "" : password + "\n", action->args);
  if (!out.ok()) {
    httpapi::writeError(w, 500, "wp_cli", out.output);
    return;
  }
  ordered_json reply = ordered_json::object();
  reply["ok"] = true;
  reply["title"] = "Done";
  reply["changes"] = ordered_json::array();
  reply["output"] = out.output;
  // The password is generated here, so this reply is how the client learns it; the audit entry
  // above does not include it.
  if (!password.empty()) reply["password"] = password;
  step.Done(w, reply);
}

// Checks the input first, then takes the job slot, plans the database and offers the preview. Only
// after that does it change anything: it creates the database and its user, writes the secrets
// file as the account and starts the job that reads it. The order matters, since the job needs the
// database and the file to exist, and each earlier refusal leaves nothing behind. From the moment
// the file is written, a way out that starts no job must remove it.
void handleWPInstall(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  WPBins bins;
  const da::Account* account = wpGate(s, w, r, &bins);
  if (account == nullptr) return;
  const std::string& user = account->Username;
  struct {
    std::string domain, sub, title, admin_user, admin_email;
  } req;
  if (!httpapi::readJSON(w, r,
                         httpapi::BodyFields()
                             .Add("domain", &req.domain)
                             .Add("sub", &req.sub)
                             .Add("title", &req.title)
                             .Add("admin_user", &req.admin_user)
                             .Add("admin_email", &req.admin_email),
                         kBodyLimit)) {
    return;
  }
  httpapi::JobStep step(s, r, kWPStep);
  {
    std::optional<std::string> match = da::ListedDomain(s.root(), user, req.domain);
    if (!match) {
      httpapi::writeError(w, 400, "invalid", "choose one of your domains");
      return;
    }
    // From here on the account's own listed form of the domain is used, not the client's spelling,
    // for the folder as well as the address.
    req.domain = *match;
  }
  auto site_path = WPSitePath(user, req.domain, req.sub);
  if (!site_path) {
    httpapi::writeError(w, 400, "invalid", site_path.error().message());
    return;
  }
  const std::string site = *site_path;
  // The reverse of wpPath: here only a missing configuration may go on. The job script tests for
  // wp-config.php again, since time passes between this lookup and the job's run.
  switch (wpConfigLookup(user, site)) {
    case SiteLookup::kFound:
      httpapi::writeError(w, 409, "exists", "WordPress is already installed there");
      return;
    case SiteLookup::kOutside:
      httpapi::writeError(w, 400, "invalid", kOutside);
      return;
    case SiteLookup::kMissing:
      break;
  }
  const std::string title(TrimSpace(req.title));
  // The limit counts bytes, so a title in a script with two-byte letters fits about 60 of them.
  // Line breaks at the ends are already trimmed; one in the middle is refused.
  if (title.empty() || title.size() > 120 || title.find_first_of("\r\n") != std::string::npos) {
    httpapi::writeError(w, 400, "invalid", "site title is required (one line)");
    return;
  }
  static const RE2 kAdminUser("^[A-Za-z0-9._-]{3,60}$");
  // The name is lowered for the comparison, so "Admin" and "ADMIN" are refused like "admin".
  if (!RE2::FullMatch(req.admin_user, kAdminUser) || Lower(req.admin_user) == "admin") {
    httpapi::writeError(w, 400, "invalid",
                        "admin user name: 3-60 letters, digits, . _ - (not \"admin\")");
    return;
  }
  if (!ValidAdminEmail(req.admin_email)) {
    httpapi::writeError(w, 400, "invalid", "a valid admin e-mail is required");
    return;
  }
  const std::string sub = TrimSub(req.sub);
  const std::string url = "https://" + req.domain + (sub.empty() ? "" : "/" + sub);

  // The account's WordPress job kind is held from here to the job's start,
  // so a busy account gets its answer before a database, a user, a count or
  // a secrets file exists. Every way out below frees it.
  httpapi::JobReservation reservation;
  // Only a request that is really applied holds the slot, so a dry run neither blocks the
  // account's jobs nor is refused because one is running.
  if (step.applies()) {
    auto held = s.jobsRunner().Reserve("wordpress:" + user, "WordPress: install " + url);
    if (!held) {
      httpapi::WriteJobStartError(s.log(), w, r, held.error());
      return;
    }
    reservation = std::move(*held);
  }

  auto client = databases::SharedMySQLClient(s.root());
  if (!client) {
    httpapi::writeError(w, 409, "mysql", client.error().message());
    return;
  }
  // "wp" and six lowered characters make eight. If the random source fails, Lowered gives an empty
  // string, the suffix is just "wp" with a length of two, and the check below catches it.
  const std::string suffix = "wp" + Lowered(auth::RandomPassword(12)).substr(0, 6);
  auto db_password = auth::RandomPassword(24);
  auto admin_password = auth::RandomPassword(18);
  const std::string secrets_tail = Lowered(auth::RandomPassword(12));
  // One test covers all four random values. It comes before the database is planned, so a failure
  // here leaves nothing to undo.
  if (suffix.size() != 8 || !db_password || !admin_password || secrets_tail.empty()) {
    httpapi::writeError(w, 500, "internal", "random source failed");
    return;
  }
  RequestToken ctx(r);
  // The plan reads the account's database count and the apply raises it:
  // both under the write lock, released once the database exists.
  step.Lock();
  // The same suffix serves the database and its user. This only builds the change set; nothing is
  // created until Apply.
  auto set = (*client)->CreateDatabase(ctx.token, s.root(), *account, suffix, "new", suffix,
                                       *db_password);
  if (!set) {
    httpapi::WriteErrorOf(s.log(), w, r, set.error());
    return;
  }
  // Taken once and used twice: for the dry run's preview and, after the job has started, for the
  // changes in the final reply.
  std::vector<da::PreviewItem> changes = set->Preview();
  changes.push_back(CommandLine("wp core download / config create / core install",
                                "installs WordPress in " + site + " as " + user + "; site " + url));
  if (step.Answered(w, [&] {
        return httpapi::JobPreview{"Install WordPress on " + url, changes};
      })) {
    return;
  }
  da::ApplyOutcome applied = step.Apply(*set);
  if (!applied.ok()) {
    httpapi::writeError(w, 500, "mysql", applied.err->message());
    return;
  }
  step.Unlock();
  // Rebuilt from the same user and suffix that CreateDatabase was given, because the job writes
  // these full names into wp-config.php and they must match what was created.
  const std::string db_name = databases::DBName(user, suffix).value_or("");
  const std::string db_user = databases::DBUserName(user, suffix).value_or("");

  // The file lies in the account's home because the account both writes it and, in the job, reads
  // and deletes it. The random tail gives each installation a name of its own.
  const std::string secrets = da::HomeOf(user) + "/.zorvik-wp-" + secrets_tail;
  {
    // "sh" fills $0 and the path becomes $1, the script's target. The script sets its umask before
    // creating the file, so only the account can read it.
    auto cmd = da::RunAsUserCmd(user, "", false,
                                {"/bin/sh", "-c", std::string(kSecretsScript), "sh", secrets});
    if (!cmd) {
      httpapi::writeError(w, 500, "secrets", cmd.error().message());
      return;
    }
    cmd->stdin_data = *db_password + "\n" + *admin_password + "\n";
    cmd->cancel = ctx.token;
    platform::RunResult run = platform::DefaultRunner().Run(*cmd);
    if (run.err) {
      // A write that failed part-way may have left the start of the file.
      RemoveSecrets(user, secrets);
      std::string text(TrimSpace(run.output));
      // Prefers what the command printed, and falls back to the runner's own error when it printed
      // nothing.
      httpapi::writeError(w, 500, "secrets", text.empty() ? run.err->message() : text);
      return;
    }
  }
  // After "sh" as $0 come the eight values the script reads as $1 to $8, from the site to the
  // secrets path. Its "shift 8" then leaves the PHP command line as "$@". A value added or moved
  // here needs the same change in the script, or WP-CLI would be called with the wrong words.
  std::vector<std::string> args = {"/bin/sh",  "-c",           std::string(kInstallScript),
                                   "sh",       site,           url,
                                   title,      req.admin_user, req.admin_email,
                                   db_name,    db_user,        secrets,
                                   bins.php,   "-d",           "memory_limit=512M",
                                   bins.cli};
  auto view = httpapi::startReservedUserJob(s, reservation, user, "WordPress: install " + url, "",
                                            false, args);
  if (!view) {
    // No job will read the file now, so it has to be removed here.
    RemoveSecrets(user, secrets);
    httpapi::WriteJobStartError(s.log(), w, r, view.error());
    return;
  }
  // The id is read before the view is moved into the reply below; after that move it would be
  // gone.
  if (auto job = s.jobsRunner().Get((*view)["id"].get<std::string>())) {
    RemoveSecretsWhenFinished(std::move(job), user, secrets);
  }
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["title"] = "Installing WordPress";
  out["changes"] = httpapi::previewJSON(changes);
  out["job"] = std::move(*view);
  out["admin_user"] = req.admin_user;
  // The generated password is handed over in this reply; the fields recorded by Done below leave
  // both passwords out.
  out["admin_password"] = *admin_password;
  out["url"] = url + "/wp-admin/";
  step.Done(w, "wordpress_install",
            {{"user", user}, {"url", url}, {"db", db_name}, {"ip", step.ip()}}, out);
}

// Needs only PHP beforehand and checks the whole configuration before the preview, so a dry run
// reports a missing checksum or a bad address too. The download, the comparison and the trial run
// all happen in the job, whose outcome is not known when the reply is sent.
void handleWPCliInstall(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  // One configuration object is used throughout, so the target path, the checksum and the address
  // belong together.
  const auto cfg = s.Config();
  const WPBins bins = WPBinaries(wpCliPhar(cfg->cfg));
  if (bins.php.empty()) {
    httpapi::writeError(w, 409, "php", "no PHP CLI found (/usr/local/bin/php or /usr/bin/php)");
    return;
  }
  static const RE2 kSHA512("^[0-9A-Fa-f]{128}$");
  // Lowered because the script compares it as text with the output of sha512sum, which is in lower
  // case; an upper-case pin would otherwise never match.
  const std::string pin = Lower(TrimSpace(cfg->cfg.Lookup("wp_cli_sha512").value_or("")));
  // An unset checksum becomes an empty string and fails the pattern, so no installation starts
  // without a pin.
  if (!RE2::FullMatch(pin, kSHA512)) {
    httpapi::writeError(w, 409, "not_configured",
                        "set wp_cli_sha512 to the SHA-512 checksum (128 hex digits) of the WP-CLI "
                        "build to install");
    return;
  }
  std::string url(TrimSpace(cfg->cfg.Lookup("wp_cli_url").value_or("")));
  if (url.empty()) url = std::string(kDefaultWPCliURL);
  static const RE2 kHTTPS("^https://[\\x21-\\x7e]+$");
  if (!RE2::FullMatch(url, kHTTPS)) {
    httpapi::writeError(w, 409, "not_configured", "wp_cli_url must be an https:// address");
    return;
  }
  const std::string dst = wpCliPhar(cfg->cfg);
  httpapi::JobStep step(s, r, kWPStep);
  if (step.Answered(w, [&] {
        da::PreviewItem file;
        file.Kind = "file";
        file.Target = dst;
        file.Why = "used for every account (run as the account)";
        return httpapi::JobPreview{
            "Install WP-CLI",
            {CommandLine("curl " + url, "WP-CLI build, SHA-512 checked against wp_cli_sha512"),
             file}};
      })) {
    return;
  }
  const da::Account& admin = *httpapi::accountFrom(r);
  // The kind "wp-cli" has no user in it, since the one build serves every account. After "sh" as
  // $0, the five values must keep the order the script assigns them: target, PHP, address,
  // checksum, runuser.
  auto job = s.jobsRunner().Start(
      "wp-cli", "Install WP-CLI", admin.Username, "/", {}, "/bin/sh",
      {"-c", std::string(kCliInstallScript), "sh", dst, bins.php, url, pin, da::RunuserBin()});
  if (!job) {
    httpapi::WriteJobStartError(s.log(), w, r, job.error());
    return;
  }
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["title"] = "Installing WP-CLI";
  out["changes"] = ordered_json::array();
  out["job"] = (*job)->view();
  step.Done(w, out);
}

}  // namespace zorvik::apps
