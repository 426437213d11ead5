// The IMAP migration routes: the account's history with the job runner's
// statuses, and the start of a migration.
#include "internal/mail/routes_imapsync.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/auth/password.h"
#include "internal/auth/session.h"
#include "internal/auth/verify.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/domains.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/runas.h"
#include "internal/domains/securitytxt.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/jobs.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/routes_access.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"
#include "internal/mail/imapsync.h"
#include "internal/mail/mailfiles.h"

namespace zorvik::mail {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr size_t kIMAPBodyLimit = 8192;
// Both handlers ask featureAllowed with this name: the list reports the answer as "allowed", the
// start refuses with 403.
constexpr std::string_view kFeature = "imapsync";
// Writes the two password files as the account: $1 is the base path, the
// passwords come on standard input.
constexpr std::string_view kPasswordScript =
    "umask 077; IFS= read -r a; IFS= read -r b; printf '%s\\n' \"$a\" > \"$1.local\"; "
    "printf '%s\\n' \"$b\" > \"$1.remote\"";
// The job's shell: removes both password files however imapsync ends, a
// hang-up, an interrupt or a termination included.
constexpr std::string_view kJobScript =
    "base=\"$1\"; shift; trap 'rm -f \"$base.local\" \"$base.remote\"' EXIT HUP INT TERM; \"$@\"";

// Guards every read-modify-write of the history files and the list's read.
std::mutex& HistoryMutex() {
  // A static inside the function is created on first use, and C++ makes that creation thread-safe.
  static std::mutex mu;
  return mu;
}

// Gives the start time of a migration in the form that the list later parses with ParseRFC3339 for
// sorting.
std::string NowUTC() { return FormatRFC3339NanoUTC(std::chrono::system_clock::now()); }

// These suffixes are also spelled out in both shell scripts and in the two IMAPSide values of
// handleIMAPSyncStart; change them together or files are left behind or not found.
std::vector<std::string> PasswordFiles(const std::string& base) {
  return {base + ".local", base + ".remote"};
}

// Runs as the account, like the script that created the files. With -f a missing file is no error,
// so this may follow the job's own removal; the result is ignored.
void RemovePasswordFiles(std::string_view user, const std::string& base) {
  std::vector<std::string> cmd = {"/bin/rm", "-f"};
  for (std::string& f : PasswordFiles(base)) cmd.push_back(std::move(f));
  (void)da::RunAsUser({}, user, "", false, 10s, cmd);
}

// The job's shell removes the password files when imapsync ends; a cancel,
// or a kill after the grace, ends the shell before its trap runs, so the
// panel removes them once the job has finished, whatever ended it.
void RemoveWhenFinished(std::shared_ptr<httpapi::Job> job, std::string user, std::string base) {
  // The thread is detached and outlives the request, so it owns its strings and its share of the
  // job instead of referring to the handler's locals.
  std::thread([job = std::move(job), user = std::move(user), base = std::move(base)] {
    // WaitFinished returning false only means that the hour has passed, so the wait starts again;
    // a migration of many hours keeps its files until it ends.
    while (!job->WaitFinished(1h)) {
    }
    RemovePasswordFiles(user, base);
  }).detach();
}

// The password script reads one line per password. A line break inside the local password would
// push its second half into the remote password's file.
bool HasLineBreak(std::string_view s) {
  return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos;
}

const RE2& RemoteHostPattern() {
  // The pattern is compiled once, on the first call. It has no colon, so an IPv6 literal does not
  // match, while a dotted IPv4 address does.
  static const RE2 re("^[A-Za-z0-9.-]{1,253}$");
  return re;
}

// The status a listed migration is shown with.
std::string ListedStatus(httpapi::Server& s, const imapMigration& m) {
  // While the runner still knows the job, its state wins over the stored one: an exit code of 3
  // gives "failed (exit 3)".
  if (auto job = s.jobsRunner().Get(m.JobID)) {
    if (job->Running()) return "running";
    if (job->ExitCode() != 0) return fmt::format("failed (exit {})", job->ExitCode());
    return "done";
  }
  // Migrations are stored as "running" when they start, and the code here does not write the
  // outcome back. Once the runner has forgotten the job, that stored word says nothing about the
  // end, so it is replaced.
  if (m.Status.empty() || m.Status == "running") return "finished (log no longer in memory)";
  return m.Status;
}

}  // namespace

// Appends one migration to the account's history and rewrites the file as a whole. It takes the
// history lock itself, and since std::mutex is not recursive, a caller must not already hold it.
Result<void> recordIMAPMigration(const httpapi::Server& s, std::string_view user,
                                 const imapMigration& m) {
  std::lock_guard lock(HistoryMutex());
  // No list counts as an empty one, so an account's first migration creates its history.
  std::vector<imapMigration> list = imapList(s, user).value_or(std::vector<imapMigration>{});
  list.push_back(m);
  // New entries go to the end, so cutting from the front drops the oldest: one entry over the
  // maximum removes exactly the first.
  if (list.size() > kMaxIMAPHistory) list.erase(list.begin(), list.end() - kMaxIMAPHistory);
  const std::string path = imapPath(s, user);
  TRY(MkdirAll(path.substr(0, path.find_last_of('/')), 0700));
  ordered_json doc = ordered_json::array();
  for (const imapMigration& e : list) doc.push_back(e);
  // The replace handler puts a substitute character in place of invalid UTF-8, where the default
  // would throw; the mailbox and remote user come from the request as sent. The file mode is 0600.
  return da::WriteFileAtomic(
      path, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
}

// Answers with the history, newest first, and with what the start form needs: whether the feature
// is allowed, whether imapsync is installed, and the mailboxes to choose from.
void handleIMAPSyncList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  std::optional<std::vector<imapMigration>> list;
  {
    // The lock covers just the read. Statuses are looked up and sorted on the copy, so a migration
    // being recorded does not wait for that.
    std::lock_guard lock(HistoryMutex());
    list = imapList(s, account.Username);
  }
  // Stays null when there is no list; an empty list gives an empty array.
  ordered_json migrations = nullptr;
  if (list) {
    for (imapMigration& m : *list) m.Status = ListedStatus(s, m);
    // Seconds come first and nanoseconds break ties. A start time that cannot be parsed gets the
    // smallest key and so lands at the end, and the stable sort keeps equal entries in stored
    // order.
    const auto started = [](const imapMigration& m) {
      auto t = domains::ParseRFC3339(m.Started);
      return t ? std::pair<int64_t, int32_t>{t->unix_seconds, t->nanos}
               : std::pair<int64_t, int32_t>{INT64_MIN, 0};
    };
    std::stable_sort(
        list->begin(), list->end(),
        [&](const imapMigration& a, const imapMigration& b) { return started(a) > started(b); });
    migrations = ordered_json::array();
    for (const imapMigration& m : *list) migrations.push_back(m);
  }
  ordered_json mailboxes = ordered_json::array();
  auto domains = da::Domains(s.root(), account.Username);
  for (const std::string& d : domains ? *domains : std::vector<std::string>{}) {
    auto boxes = ListEmailAccounts(s.root(), account, d);
    // A domain whose mailboxes cannot be read is left out, and the rest are still listed.
    if (!boxes) continue;
    for (const EmailAccount& b : *boxes) {
      if (!b.System) mailboxes.push_back(b.Address);
    }
  }
  ordered_json out = ordered_json::object();
  out["allowed"] = httpapi::featureAllowed(s, account, kFeature);
  out["installed"] = !imapsyncBin(s).empty();
  out["migrations"] = std::move(migrations);
  out["mailboxes"] = std::move(mailboxes);
  httpapi::writeJSON(w, 200, out);
}

// Starts one migration in a fixed order: checks, preview, local password, password files, job,
// history, audit. Nothing is written before the preview has been passed, and from the moment the
// files exist the later exits have to see to their removal.
void handleIMAPSyncStart(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string& user = account.Username;
  if (!httpapi::featureAllowed(s, account, kFeature)) {
    httpapi::writeError(w, 403, "feature", "IMAP Sync is not enabled for this account");
    return;
  }
  const std::string bin = imapsyncBin(s);
  if (bin.empty()) {
    httpapi::writeError(w, 409, "not_installed",
                        "imapsync is not installed (AlmaLinux/Rocky: dnf install imapsync from "
                        "EPEL; Debian/Ubuntu: install it from the imapsync project's release)");
    return;
  }
  struct {
    std::string direction, mailbox, local_password, remote_host, remote_user, remote_password;
    int64_t remote_port = 0;
    bool ssl = false;
    bool insecure_tls = false;
  } req;
  if (!httpapi::readJSON(w, r,
                         httpapi::BodyFields()
                             .Add("direction", &req.direction)
                             .Add("mailbox", &req.mailbox)
                             .Add("local_password", &req.local_password)
                             .Add("remote_host", &req.remote_host)
                             .Add("remote_port", &req.remote_port)
                             .Add("remote_user", &req.remote_user)
                             .Add("remote_password", &req.remote_password)
                             .Add("ssl", &req.ssl)
                             .Add("insecure_tls", &req.insecure_tls),
                         kIMAPBodyLimit)) {
    return;
  }
  httpapi::JobStep step(s, r, {.layout = httpapi::PreviewLayout::kTitleFirst});
  if (req.direction != "import" && req.direction != "export") {
    httpapi::writeError(w, 400, "invalid", "direction import or export");
    return;
  }

  // The mailbox must be one of the account's, found through its trimmed,
  // lower-cased form; imapsync and the history get the text as sent.
  std::optional<std::string> hash;
  {
    const std::string address = ToLower(TrimSpace(req.mailbox));
    const size_t at = address.find('@');
    auto listed = da::Domains(s.root(), user);
    if (at != std::string::npos && listed) {
      const std::string domain = address.substr(at + 1);
      const bool owned = std::any_of(listed->begin(), listed->end(),
                                     [&](const std::string& d) { return ToLower(d) == domain; });
      if (owned) hash = MailboxHash(domain, address.substr(0, at));
    }
  }
  if (!hash) {
    httpapi::writeError(w, 400, "invalid", "choose one of your e-mail accounts");
    return;
  }
  // The pattern allows hyphens, so a leading one is refused separately: a command could take such
  // a name for an option.
  if (!RE2::FullMatch(req.remote_host, RemoteHostPattern()) || req.remote_host.starts_with("-")) {
    httpapi::writeError(w, 400, "invalid", "invalid remote server name");
    return;
  }
  // A missing or zero port means 993. This must come before the range check, which would refuse 0.
  if (req.remote_port == 0) req.remote_port = 993;
  if (req.remote_port < 1 || req.remote_port > 65535 || req.remote_user.empty() ||
      req.remote_user.size() > 200 || HasLineBreak(req.remote_user) ||
      req.remote_password.empty() || HasLineBreak(req.remote_password) ||
      HasLineBreak(req.local_password)) {
    httpapi::writeError(w, 400, "invalid", "remote port, user and password are required");
    return;
  }
  const std::string port = std::to_string(req.remote_port);
  const std::string remote = req.remote_user + "@" + req.remote_host + ":" + port;
  const std::string local = req.mailbox + " (this server)";
  const bool import = req.direction == "import";
  // An import copies from the remote side to this server, an export the other way. These are
  // references to the two strings above, used for display in the preview and the job title.
  const std::string& source = import ? remote : local;
  const std::string& destination = import ? local : remote;

  // When this returns true the request has already been answered. The local password is checked
  // after it, so a preview does not depend on that password.
  if (step.Answered(w, [&] {
        da::PreviewItem item;
        item.Kind = "command";
        item.Target = "imapsync " + source + " \xE2\x86\x92 " + destination;
        item.Why = "copies every folder and message; nothing is deleted on either side; runs as " +
                   user + " in the background";
        return httpapi::JobPreview{"IMAP Sync " + req.direction, {item}};
      })) {
    return;
  }
  // Signing in to the panel is not enough: the mailbox's own password must match its stored hash
  // before any file is written.
  if (!auth::VerifyHash(req.local_password, *hash)) {
    httpapi::writeError(w, 400, "local_password",
                        "the password of " + req.mailbox + " is not correct");
    return;
  }
  auto token = auth::RandomToken();
  if (!token) {
    httpapi::writeError(w, 500, "internal", token.error().message());
    return;
  }
  // The first ten characters of the token name the files, the next ten become the history id, so
  // the id shown to the user does not reveal the file name. The token must be long enough for both
  // parts.
  const std::string base =
      da::HomeOf(user) + "/" + ".zorvik-imapsync-" + token->substr(0, 10);
  const std::string id = token->substr(10, 10);

  {
    auto cmd = da::RunAsUserCmd(user, "", false,
                                {"/bin/sh", "-c", std::string(kPasswordScript), "sh", base});
    if (!cmd) {
      httpapi::writeError(w, 500, "internal", cmd.error().message());
      return;
    }
    // The order must match the script's two reads: local first, remote second. Standard input
    // keeps the passwords out of the command line, which other processes could see.
    cmd->stdin_data = req.local_password + "\n" + req.remote_password + "\n";
    platform::RunResult run = platform::DefaultRunner().Run(*cmd);
    if (run.err) {
      std::string text(TrimSpace(run.output));
      if (text.empty()) text = run.err->message();
      httpapi::writeError(w, 500, "internal", text);
      return;
    }
  }

  // This server's side is reached over loopback with SSL on port 993. Both sides are given the
  // path of a password file instead of the password.
  IMAPSide here{"127.0.0.1", "993", req.mailbox, base + ".local", "ssl", true};
  IMAPSide there{req.remote_host,         port, req.remote_user, base + ".remote",
                 req.ssl ? "ssl" : "tls", false};
  // The "sh" fills $0 and the base path $1; after the script's shift, "$@" is the imapsync command
  // alone. The arguments stay separate words and are not parsed by the shell again.
  std::vector<std::string> args = {"/bin/sh", "-c", std::string(kJobScript), "sh", base};
  for (std::string& a : import ? ImapsyncArgs(bin, there, here, req.insecure_tls)
                               : ImapsyncArgs(bin, here, there, req.insecure_tls)) {
    args.push_back(std::move(a));
  }
  const std::string title =
      "IMAP Sync " + req.direction + ": " + source + " \xE2\x86\x92 " + destination;
  auto view = s.startUserJob(user, "imapsync:" + user, title, "", false, args);
  if (!view) {
    // No job means that no shell trap will ever run, so the files are removed here.
    RemovePasswordFiles(user, base);
    httpapi::WriteJobStartError(s.log(), w, r, view.error());
    return;
  }
  const std::string job_id = (*view)["id"].get<std::string>();
  // If the runner no longer has the job there is nothing to wait for, and the files are removed at
  // once.
  if (auto job = s.jobsRunner().Get(job_id)) {
    RemoveWhenFinished(std::move(job), user, base);
  } else {
    RemovePasswordFiles(user, base);
  }

  // Recorded only once the job exists, since the list finds the live status through the job id. A
  // failure to record is ignored because the migration is already running.
  imapMigration m{id, job_id, req.direction, req.mailbox, remote, NowUTC(), "running"};
  (void)recordIMAPMigration(s, user, m);

  const auth::Session* session = httpapi::sessionFrom(r);
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["title"] = "Migration started";
  out["changes"] = ordered_json::array();
  out["job"] = *view;
  out["migration"] = m;
  // The audit fields name the user, the login behind the session, both ends and the address of the
  // request; neither password is among them.
  step.Done(w, "imapsync_start",
            {{"user", user},
             {"as", session ? session->LoginAs : std::string()},
             {"direction", req.direction},
             {"mailbox", req.mailbox},
             {"remote", remote},
             {"ip", step.ip()}},
            out);
}

}  // namespace zorvik::mail
