/*
 * Runs ClamAV scans as background jobs under the account's own user and keeps a record of each in
 * that account's JSON state file. Nothing writes a job's end into the record when it happens: the
 * next request that loads the list calls refreshClam, which settles running records from the job
 * and its log. Apart from the start of a scan, the handlers share one pattern: take lockClam, load
 * and refresh the list, save it if it changed, then answer. New records are appended, and both the
 * trimming and the administrator's view depend on the newest being last.
 */
#include "internal/admin/routes_clamav.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "internal/auth/password.h"
#include "internal/auth/session.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/domains.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/patterns.h"
#include "internal/da/root.h"
#include "internal/da/runas.h"
#include "internal/domains/securitytxt.h"
#include "internal/httpapi/clientgone.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/jobs.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/routes_access.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::admin {
namespace {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::string_view kFeature = "clamav";
constexpr std::string_view kNoScan = "no such scan";
constexpr size_t kScanBodyLimit = 2048;
constexpr size_t kActionBodyLimit = 262144;
// The path count is checked after the body is parsed, so the byte limit can strike first: 262144
// bytes over 5000 paths leaves about 52 bytes for each, quotes and comma included.
constexpr size_t kMaxActionPaths = 5000;
constexpr auto kActionLimit = 120s;

std::string NowUTC() { return FormatRFC3339NanoUTC(std::chrono::system_clock::now()); }

// A started text as a sortable pair; unparsable texts sort first.
std::pair<int64_t, int32_t> StartedKey(const ClamScan& c) {
  // Comparing the texts themselves would go wrong when only one has a fraction: "00:00:00.5Z"
  // compares below "00:00:00Z". handleClamList sorts newest first, so there an unreadable time
  // ends up at the bottom.
  auto t = domains::ParseRFC3339(c.Started);
  return t ? std::pair<int64_t, int32_t>{t->unix_seconds, t->nanos}
           : std::pair<int64_t, int32_t>{INT64_MIN, 0};
}

std::string Text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<ClamScan> ScanFromJSON(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  ClamScan c;
  c.ID = Text(j, "id");
  c.JobID = Text(j, "job_id");
  c.LogFile = Text(j, "log_file");
  c.Path = Text(j, "path");
  c.Engine = Text(j, "engine");
  c.Started = Text(j, "started");
  // An absent finish time keeps the struct's default, the zero time; assigning the empty text
  // would lose the value that stands for "still running".
  if (auto f = Text(j, "finished"); !f.empty()) c.Finished = f;
  if (auto it = j.find("exit_code"); it != j.end() && it->is_number_integer()) {
    c.ExitCode = it->get<int>();
  }
  c.Status = Text(j, "status");
  if (auto it = j.find("found"); it != j.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (f.is_object()) c.Found.push_back({Text(f, "path"), Text(f, "signature")});
    }
  }
  if (auto it = j.find("handled"); it != j.end() && it->is_object()) {
    for (const auto& [k, v] : it->items()) {
      if (v.is_string()) c.Handled[k] = v.get<std::string>();
    }
  }
  c.By = Text(j, "by");
  return c;
}

// How many infected files of a record have no mark.
int64_t OpenCount(const ClamScan& c) {
  // Marks match findings by exact path, and any mark counts, "gone" as much as "deleted". Three
  // findings with a mark for one of them give 2.
  return std::count_if(c.Found.begin(), c.Found.end(),
                       [&](const ClamInfection& f) { return !c.Handled.contains(f.Path); });
}

ordered_json ScanView(const ClamScan& c) {
  ordered_json j = c;
  j["count"] = c.Found.size();
  return j;
}

// The account's list, refreshed and saved when it changed; under its lock.
std::vector<ClamScan> RefreshedList(Server& s, std::string_view account) {
  std::vector<ClamScan> list = clamScans(s, account);
  // A failed save is ignored: the caller still gets the refreshed records, and since the file
  // still says "running", the next read works the result out again.
  if (refreshClam(s, account, list)) (void)saveClamScans(s, account, list);
  return list;
}

std::string ExampleDomain(const Server& s, std::string_view account) {
  auto listed = da::Domains(s.root(), std::string(account));
  return listed && !listed->empty() ? listed->front() : std::string("example.com");
}

std::string SessionUser(const Request& r, std::string_view account) {
  const auth::Session* session = httpapi::sessionFrom(r);
  if (session == nullptr) return std::string(account);
  return session->LoginAs.empty() ? session->Username : session->LoginAs;
}

}  // namespace

void handleClamList(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  auto scanner = ClamScanArgs({"/"});
  std::vector<ClamScan> list;
  {
    auto lock = lockClam(account.Username);
    list = RefreshedList(s, account.Username);
  }
  std::stable_sort(list.begin(), list.end(), [](const ClamScan& a, const ClamScan& b) {
    return StartedKey(a) > StartedKey(b);
  });
  ordered_json scans = ordered_json::array();
  for (const ClamScan& c : list) scans.push_back(ScanView(c));
  ordered_json out = ordered_json::object();
  out["allowed"] = httpapi::featureAllowed(s, account, kFeature);
  out["installed"] = scanner.has_value();
  out["engine"] = scanner ? scanner->engine : std::string();
  out["scans"] = std::move(scans);
  out["home"] = da::HomeOf(account.Username);
  httpapi::writeJSON(w, 200, out);
}

void handleClamScan(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string& user = account.Username;
  if (!httpapi::featureAllowed(s, account, kFeature)) {
    httpapi::writeError(w, 403, "feature", "ClamAV is not enabled for this account");
    return;
  }
  std::string requested;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("path", &requested), kScanBodyLimit)) {
    return;
  }
  const std::string home = da::HomeOf(user);
  auto folder = ScanPath(home, requested, ExampleDomain(s, user));
  if (!folder) {
    httpapi::writeError(w, 400, "invalid", folder.error().message());
    return;
  }
  // The quarantine folder is left out of the targets, so a home holding nothing else gives an
  // empty list and is refused here, before a scanner is looked for.
  std::vector<std::string> targets = ScanTargets(home, *folder);
  if (targets.empty()) {
    httpapi::writeError(w, 400, "invalid", "nothing to scan");
    return;
  }
  auto scanner = ClamScanArgs(targets);
  if (!scanner) {
    httpapi::writeError(w, 409, "not_installed", scanner.error().message());
    return;
  }
  // A scan changes nothing: it runs, and previews as able to, in read-only
  // mode too.
  httpapi::JobStep step(s, r,
                        {.layout = httpapi::PreviewLayout::kTitleFirst, .changes_nothing = true});
  if (step.Answered(w, [&] {
        da::PreviewItem item;
        item.Kind = "command";
        item.Target = scanner->args.front() + " \xE2\x80\xA6 " + *folder;
        item.Why = "runs as " + user + " in the background; nothing is changed by the scan";
        return httpapi::JobPreview{"Scan " + *folder, {item}};
      })) {
    return;
  }
  // The second argument ties the job to the account: while one such job runs, another start for
  // the same account is refused as busy, but other accounts go ahead.
  auto view =
      s.startUserJob(user, "clamav:" + user, "ClamAV scan of " + *folder, "", false, scanner->args);
  if (!view) {
    httpapi::WriteJobStartError(s.log(), w, r, view.error());
    return;
  }
  auto id = auth::RandomToken();
  if (!id) {
    httpapi::writeError(w, 500, "internal", id.error().message());
    return;
  }
  ClamScan rec;
  rec.ID = id->substr(0, 12);
  // The job has to start first, because the record needs its id and log file. The id serves while
  // the runner knows the job, the log file once it no longer does.
  rec.JobID = (*view)["id"].get<std::string>();
  if (auto job = s.jobsRunner().Get(rec.JobID)) rec.LogFile = job->LogFile;
  rec.Path = *folder;
  rec.Engine = scanner->engine;
  rec.Started = NowUTC();
  rec.Status = "running";
  rec.By = SessionUser(r, user);
  {
    // The lock is taken only now, so the checks and the job start hold up no other request of this
    // account. The list is read under it, since a copy loaded earlier could overwrite a change
    // saved in between.
    auto lock = lockClam(user);
    std::vector<ClamScan> list = clamScans(s, user);
    list.push_back(rec);
    if (auto saved = saveClamScans(s, user, std::move(list)); !saved) {
      httpapi::writeError(w, 500, "internal", saved.error().message());
      return;
    }
  }
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["title"] = "Scan started";
  out["changes"] = ordered_json::array();
  out["job"] = *view;
  out["scan"] = rec;
  step.Done(w, "clamav_scan", {{"user", user}, {"path", *folder}, {"ip", step.ip()}}, out);
}

void handleClamReport(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string id = r.PathValue("id");
  std::optional<ClamScan> found;
  {
    auto lock = lockClam(account.Username);
    for (ClamScan& c : RefreshedList(s, account.Username)) {
      if (c.ID == id) found = std::move(c);
    }
  }
  if (!found) {
    httpapi::writeError(w, 404, "not_found", kNoScan);
    return;
  }
  ordered_json out = ordered_json::object();
  out["scan"] = *found;
  out["quarantine"] = QuarantineRoot(da::HomeOf(account.Username));
  httpapi::writeJSON(w, 200, out);
}

void handleClamAction(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string& user = account.Username;
  struct {
    std::string action;
    std::vector<std::string> paths;
  } req;
  if (!httpapi::readJSON(
          w, r, httpapi::BodyFields().Add("action", &req.action).Add("paths", &req.paths),
          kActionBodyLimit)) {
    return;
  }
  if ((req.action != "quarantine" && req.action != "delete") || req.paths.empty() ||
      req.paths.size() > kMaxActionPaths) {
    httpapi::writeError(w, 400, "invalid", "action quarantine or delete, with paths from the report");
    return;
  }
  const std::string home = da::HomeOf(user);
  // The lock is held until the handler returns, the command included, so another request for this
  // account's records waits for the whole action and cannot overwrite its marks. rec points into
  // list, so nothing may add to or remove from list before the save.
  auto lock = lockClam(user);
  std::vector<ClamScan> list = RefreshedList(s, user);
  auto rec = std::find_if(list.begin(), list.end(),
                          [&](const ClamScan& c) { return c.ID == r.PathValue("id"); });
  if (rec == list.end()) {
    httpapi::writeError(w, 404, "not_found", kNoScan);
    return;
  }
  std::unordered_set<std::string> reported;
  for (const ClamInfection& f : rec->Found) reported.insert(f.Path);
  for (const std::string& p : req.paths) {
    // Paths must match the report character for character: /home/bob/./a.php is refused although
    // /home/bob/a.php was reported. The slash after the home keeps /home/bobby/x from passing as a
    // path below /home/bob. One bad path refuses the whole request before a file is touched.
    if (!reported.contains(p) || !p.starts_with(home + "/")) {
      httpapi::writeError(w, 400, "invalid", "not in this report: " + p);
      return;
    }
  }
  const bool remove = req.action == "delete";
  httpapi::JobStep step(s, r, {.layout = httpapi::PreviewLayout::kTitleFirst});
  if (step.Answered(w, [&] {
        httpapi::JobPreview preview{
            fmt::format("{} {} file(s)", remove ? "Delete" : "Quarantine", req.paths.size()), {}};
        for (const std::string& p : req.paths) {
          da::PreviewItem item;
          item.Kind = remove ? "delete" : "file";
          item.Target = p;
          item.Why = remove ? "infected file deleted"
                            : "moved to " + QuarantineRoot(home) + " with no permissions";
          preview.changes.push_back(item);
        }
        return preview;
      })) {
    return;
  }
  const std::string folder = QuarantineFolder(
      home, std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count());
  // After the script, "sh" becomes $0, the action $1, the folder $2, and the files start at $3.
  // Each path stays one argument and is not parsed as shell text, so spaces or "->" remain part of
  // the name.
  std::vector<std::string> cmd = {"/bin/sh", "-c", std::string(kQuarantineScript), "sh",
                                  req.action, folder};
  cmd.insert(cmd.end(), req.paths.begin(), req.paths.end());
  platform::CancelToken ctx;
  platform::CommandOutput run;
  {
    httpapi::ClientGoneWatch watch(r, ctx);
    run = da::RunAsUser(ctx, user, "", false, kActionLimit, cmd);
  }
  // Marks come from what the script printed and are stored before run.err is looked at: if the
  // second of two files fails, the first keeps its mark although the answer is a 500. A later mark
  // for a path replaces the earlier one.
  for (auto& [path, mark] : ActionMarks(run.output, home, folder, req.paths)) {
    rec->Handled[path] = mark;
  }
  (void)saveClamScans(s, user, list);
  // Recorded whether or not every file was handled.
  step.Audit(LogLevel::kInfo, "clamav_action",
             {{"user", user},
              {"action", req.action},
              {"count", int64_t(req.paths.size())},
              {"ip", step.ip()}});
  if (run.err) {
    httpapi::writeError(w, 500, "action", run.output);
    return;
  }
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["title"] = "Done";
  out["changes"] = ordered_json::array();
  out["output"] = run.output;
  step.Done(w, out);
}

void handleClamAdmin(Server& s, ResponseWriter& w, Request&) {
  auto scanner = ClamScanArgs({"/"});
  std::vector<std::string> accounts;
  const std::string dir = da::JoinPath({s.stateDir(), "clamav"});
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      // The account name is read back from the file name, the reverse of clamPath: "bob.json"
      // loses five characters and gives "bob", while "bob.json.tmp" fails the suffix test. A name
      // that ValidUsername refuses never reaches a path or a lock.
      if (!name.ends_with(".json")) continue;
      name.remove_suffix(5);
      if (da::ValidUsername(name)) accounts.emplace_back(name);
    }
    ::closedir(d);
  }
  std::sort(accounts.begin(), accounts.end());
  struct Row {
    std::string user;
    size_t scans;
    ClamScan last;
    int64_t open;
  };
  std::vector<Row> rows;
  for (const std::string& a : accounts) {
    std::vector<ClamScan> list;
    {
      // Locks are taken one account at a time, so two are never held together. An account busy
      // with a long action does make this overview wait.
      auto lock = lockClam(a);
      list = RefreshedList(s, a);
    }
    if (list.empty()) continue;
    rows.push_back({a, list.size(), list.back(), OpenCount(list.back())});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.open != b.open ? a.open > b.open : a.user < b.user;
  });
  ordered_json out_rows = ordered_json::array();
  for (const Row& row : rows) {
    ordered_json j = ordered_json::object();
    j["user"] = row.user;
    j["scans"] = row.scans;
    j["last"] = row.last.Started;
    j["status"] = row.last.Status;
    j["infected"] = row.last.Found.size();
    j["open"] = row.open;
    out_rows.push_back(std::move(j));
  }
  ordered_json out = ordered_json::object();
  out["installed"] = scanner.has_value();
  out["engine"] = scanner ? scanner->engine : std::string();
  out["accounts"] = std::move(out_rows);
  httpapi::writeJSON(w, 200, out);
}

void to_json(ordered_json& j, const ClamScan& c) {
  // ordered_json keeps keys in insertion order, so this is their order in the file and in the
  // answers. ScanFromJSON reads the same names back; a new field needs a line in both.
  j = ordered_json::object();
  j["id"] = c.ID;
  j["job_id"] = c.JobID;
  j["log_file"] = c.LogFile;
  j["path"] = c.Path;
  j["engine"] = c.Engine;
  j["started"] = c.Started;
  j["finished"] = c.Finished;
  j["exit_code"] = c.ExitCode;
  j["status"] = c.Status;
  if (!c.Found.empty()) {
    ordered_json found = ordered_json::array();
    for (const ClamInfection& f : c.Found) {
      found.push_back(ordered_json{{"path", f.Path}, {"signature", f.Signature}});
    }
    j["found"] = std::move(found);
  }
  if (!c.Handled.empty()) j["handled"] = c.Handled;
  j["by"] = c.By;
}

std::string clamPath(const Server& s, std::string_view account) {
  return da::JoinPath({s.stateDir(), "clamav", std::string(account) + ".json"});
}

std::vector<ClamScan> clamScans(const Server& s, std::string_view account) {
  auto text = da::ReadWholeFile(clamPath(s, account));
  if (!text) return {};
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return {};
  std::vector<ClamScan> out;
  for (const auto& j : doc) {
    if (auto c = ScanFromJSON(j)) out.push_back(std::move(*c));
  }
  return out;
}

Result<void> saveClamScans(const Server& s, std::string_view account, std::vector<ClamScan> list) {
  // With 51 records the range holds one, the oldest at the front. The size check has to come
  // first, because end() - 50 on a shorter list would point before its beginning.
  if (list.size() > kMaxClamScans) list.erase(list.begin(), list.end() - kMaxClamScans);
  TRY(MkdirAll(da::JoinPath({s.stateDir(), "clamav"}), 0700));
  ordered_json doc = ordered_json::array();
  for (const ClamScan& c : list) doc.push_back(c);
  // File names on disk need not be valid UTF-8, and a strict dump would throw on such a path;
  // replace writes a substitute character instead.
  return da::WriteFileAtomic(clamPath(s, account),
                             doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace),
                             0600);
}

bool refreshClam(Server& s, std::string_view account, std::vector<ClamScan>& list) {
  bool changed = false;
  for (ClamScan& c : list) {
    if (c.Status != "running") continue;
    auto job = s.jobsRunner().Get(c.JobID);
    // The log is read only once the job has stopped; findings taken from a half-written log would
    // be frozen by the final status set below.
    if (job && job->Running()) continue;
    ClamLog log = ReadClamLog(c.LogFile, da::HomeOf(account));
    if (!job && !log.exists) {
      c.Status = "error";
      changed = true;
      continue;
    }
    // A job the runner no longer knows (the panel restarted) ended as its
    // log's footer says; without the footer it did not end cleanly.
    bool ended_cleanly = true;
    if (job) {
      c.ExitCode = job->ExitCode();
    } else if (log.footer) {
      c.ExitCode = log.exit_code;
    } else {
      ended_cleanly = false;
    }
    c.Found = std::move(log.found);
    // This is the time the end was noticed by a request, which may be well after the job stopped.
    c.Finished = NowUTC();
    // Findings outrank the exit code: a log cut off after one hit is "infected" even without a
    // footer. With no findings, a missing footer or a non-zero code gives "error", so a stored
    // ExitCode of 0 is not enough for "clean".
    c.Status = !c.Found.empty()                     ? "infected"
               : !ended_cleanly || c.ExitCode != 0 ? "error"
                                                    : "clean";
    changed = true;
  }
  return changed;
}

std::unique_lock<std::mutex> lockClam(std::string_view account) {
  static std::mutex table_mu;
  static std::unordered_map<std::string, std::unique_ptr<std::mutex>> table;
  std::mutex* mu;
  {
    // table_mu guards only the lookup and is released before the wait for the account's own mutex;
    // otherwise one busy account would block the others. Entries are never removed, so the pointer
    // stays valid after the release.
    std::lock_guard guard(table_mu);
    auto& slot = table[std::string(account)];
    if (!slot) slot = std::make_unique<std::mutex>();
    mu = slot.get();
  }
  return std::unique_lock<std::mutex>(*mu);
}

}  // namespace zorvik::admin
