/*
 * Serves the admin HTTP requests for CustomBuild: its state, its versions, setting and probing
 * options, builds in the background and log reading. Requests that change something check their
 * input first, then let a JobStep answer a dry run, and then take the script lock. Setting and
 * probing run the script while the client waits and keep the lock until the handler returns. A
 * build keeps it just around the job start, after which the runner's job list marks the script as
 * busy. Verdicts on option values go to a file tied to a stamp of the script, the versions list
 * sits in a process-wide cache, and the state handler reads both.
 */
#include "internal/admin/routes_custombuild.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "internal/admin/custombuild.h"
#include "internal/admin/logs.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/da/changeset.h"
#include "internal/da/config.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"
#include "internal/databases/routes_dbengine.h"
#include "internal/httpapi/clientgone.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/jobs.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::admin {
namespace {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Shared with the databases module, so both use one constant for the kind. RunningCBJob finds jobs
// by comparing against it.
constexpr std::string_view kJobKind = databases::kCustomBuildJobKind;
// This text and the next two double as the lock's holder mark. They must not be empty, since an
// empty holder means the lock is free, and they must be literals, since the lock keeps just a view
// of them.
constexpr std::string_view kJobRunning = "a CustomBuild job is running";
constexpr std::string_view kProbeRunning = "a probe is already running";
constexpr std::string_view kChangeRunning = "an option change is running";
constexpr std::string_view kNotRun = "not run: time limit of the request";
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";
// Caps the whole request, while the set and probe limits below cap a single run. Thirty probes of
// 60 s could take 1800 s, so the 240 s here is what bounds a long probe request.
constexpr auto kRequestBudget = 240s;
constexpr auto kSetLimit = 120s;
constexpr auto kProbeLimit = 60s;
constexpr auto kVersionsLimit = 300s;
constexpr auto kVersionsFresh = 600s;
constexpr size_t kVerdictText = 400;
constexpr size_t kMaxProbeValues = 30;

// Up to 41 characters, starting with a lowercase letter. The function-local static compiles the
// pattern once, on first use.
const RE2& KeyPattern() {
  static const RE2 re("^[a-z][a-z0-9_]{0,40}$");
  return re;
}
// Accepts an empty value and has no space or quote in its set. A leading hyphen passes here and is
// turned away by ValidValue.
const RE2& ValuePattern() {
  static const RE2 re("^[A-Za-z0-9._:/@+,-]{0,200}$");
  return re;
}
// Wider than the option keys: the fallback target "wp-cli" builds.
const RE2& TargetPattern() {
  static const RE2 re("^[a-z][a-z0-9_-]{0,40}$");
  return re;
}

// No word handed to the script may read as one of its options.
bool ValidValue(std::string_view v) { return RE2::FullMatch(v, ValuePattern()) && !v.starts_with('-'); }

// The script lock: who holds it decides the refusal's text.
struct ScriptLock {
  // Guards holder and is locked just long enough to read or change it, not while the script runs.
  // A second request is therefore refused at once instead of waiting for minutes.
  std::mutex mu;
  std::string_view holder;  // the refusal text while held, empty when free
};
ScriptLock& TheScriptLock() {
  static ScriptLock lock;
  return lock;
}

// Holds the script lock for its lifetime, or says why it could not.
class ScriptHold {
 public:
  // Does not block: the caller has to check held() afterwards. The argument is what other requests
  // will be told while this hold lasts, not what this caller is told.
  explicit ScriptHold(std::string_view refusal_for_others) {
    ScriptLock& l = TheScriptLock();
    std::lock_guard guard(l.mu);
    if (!l.holder.empty()) {
      // Copied under the mutex, because the holder may release the lock right after. The view
      // stays valid since it points at a literal.
      refusal_ = l.holder;
      return;
    }
    l.holder = refusal_for_others;
    held_ = true;
  }
  ~ScriptHold() {
    // A refused hold must leave the lock alone, otherwise its end would free the lock of the
    // request that really has it.
    if (!held_) return;
    ScriptLock& l = TheScriptLock();
    std::lock_guard guard(l.mu);
    l.holder = {};
  }
  // A copy would release the lock twice, and the second release could free it from under a later
  // holder.
  ScriptHold(const ScriptHold&) = delete;
  ScriptHold& operator=(const ScriptHold&) = delete;
  bool held() const { return held_; }
  std::string_view refusal() const { return refusal_; }

 private:
  bool held_ = false;
  std::string_view refusal_;
};

// The checks before a request runs the script itself: writes on (the
// step's refusal), no CustomBuild job running, the script lock free (then
// held as `holder`). Null when refused, the refusal answered.
std::unique_ptr<ScriptHold> TakeScriptFor(Server& s, ResponseWriter& w,
                                          const httpapi::JobStep& step, std::string_view holder);

// The versions cache.
struct VersionsCache {
  std::mutex mu;
  // Empty until the first successful versions run. That differs from a list with no entries, and
  // the handlers report it as null.
  std::optional<std::vector<CBVersion>> list;
  std::string raw;
  // The default value, the clock's epoch, stands for expired: it lies far more than kVersionsFresh
  // in the past, so the next versions request runs the script again.
  std::chrono::system_clock::time_point at{};
};
VersionsCache& TheVersions() {
  static VersionsCache c;
  return c;
}

// Turns the cache's default time into the fixed zero text, so a client can tell a list that was
// not fetched or has expired from one with a real time.
std::string AtText(std::chrono::system_clock::time_point t) {
  return t == std::chrono::system_clock::time_point{} ? std::string(kZeroTime) : FormatRFC3339NanoUTC(t);
}

std::string CBOptionsPath(const Server& s) { return da::JoinPath({s.cbDir(), "options.conf"}); }

bool ScriptPresent(const Server& s) {
  struct stat st {};
  return ::stat(s.buildBin().c_str(), &st) == 0;
}

// Without its build script CustomBuild is not installed: a state of the
// server, not a fault, so a request that would run the script is refused
// before anything runs (or is recorded as the script's answer). False when
// refused, the refusal answered.
bool RequireScript(const Server& s, ResponseWriter& w) {
  if (ScriptPresent(s)) return true;
  httpapi::writeError(w, 409, "not_installed",
                      fmt::format("CustomBuild is not installed at {} (no build script {})",
                                  s.cbDir(), s.buildBin()));
  return false;
}

std::string VerdictPath(const Server& s) {
  return da::JoinPath({s.stateDir(), "custombuild-verdicts.json"});
}

// Reads the targets out of the script once per process and shares the result. call_once makes
// simultaneous first requests wait for one reading, and the returned reference stays valid because
// the vector is static.
const std::vector<std::string>& TargetList(const Server& s) {
  static std::once_flag once;
  static std::vector<std::string> targets;
  std::call_once(once, [&] { targets = BuildTargetsFromScript(s.buildBin()); });
  return targets;
}

// The running CustomBuild job's view, newest first.
std::optional<ordered_json> RunningCBJob(Server& s) {
  for (const auto& job : s.jobsRunner().List()) {
    if (job->Kind == kJobKind && job->Running()) return job->view();
  }
  return std::nullopt;
}

// Runs the script in the CustomBuild directory with TERM=dumb, ended by the
// limit or by the client going away.
platform::CommandOutput RunScript(const Server& s, const Request& r, platform::Duration limit,
                                  const std::vector<std::string>& args) {
  platform::Cmd cmd;
  cmd.path = s.buildBin();
  cmd.args = args;
  cmd.dir = s.cbDir();
  cmd.extra_env = {"TERM=dumb"};
  cmd.timeout = limit;
  // Has to exist before Run blocks and stay alive until it returns, since it is what passes the
  // client's departure on to cmd.cancel.
  httpapi::ClientGoneWatch watch(r, cmd.cancel);
  platform::RunResult run = platform::DefaultRunner().Run(cmd);
  return {std::move(run.output), std::move(run.err)};
}

// What is left of a request's time for scripts.
class Budget {
 public:
  // The clock starts at construction, so handlers create the budget after they have the script
  // lock. It is a steady clock, so a change of the system time does not move the end.
  Budget() : end_(Clock::now() + kRequestBudget) {}
  // The limit of the next run, or nullopt when no time is left.
  std::optional<platform::Duration> Next(platform::Duration limit) const {
    auto left = std::chrono::duration_cast<platform::Duration>(end_ - Clock::now());
    if (left <= platform::Duration::zero()) return std::nullopt;
    // With 150 s of the 240 s used, 90 s are left, so a set run that may take 120 s gets 90 s.
    // With 50 s used it gets its full 120 s.
    return std::min(limit, left);
  }

 private:
  Clock::time_point end_;
};

std::string Cut(std::string_view s, size_t n) { return std::string(s.substr(0, n)); }

// Goes from the general refusals to the lock, and the first one that applies has written the
// response, so the caller just returns on null. The job list has to be checked as well as the
// lock, because a build gives up the lock once its job has started. The pointer lets a refusal be
// null, as a ScriptHold can be neither copied nor moved.
std::unique_ptr<ScriptHold> TakeScriptFor(Server& s, ResponseWriter& w,
                                          const httpapi::JobStep& step, std::string_view holder) {
  if (step.Refused(w)) return nullptr;
  if (!RequireScript(s, w)) return nullptr;
  if (RunningCBJob(s)) {
    httpapi::writeError(w, 409, "busy", kJobRunning);
    return nullptr;
  }
  auto hold = std::make_unique<ScriptHold>(holder);
  if (!hold->held()) {
    httpapi::writeError(w, 409, "busy", hold->refusal());
    return nullptr;
  }
  return hold;
}

// Stores one verdict under the current stamp of the script. A failed write is logged and does not
// fail the request, because the option change itself has already been answered by the script.
void RecordVerdict(Server& s, const std::string& option, const std::string& value, bool ok,
                   std::string_view answer, std::string_view source) {
  CBVerdict v{ok, Cut(answer, kVerdictText), FormatRFC3339NanoUTC(std::chrono::system_clock::now()),
              std::string(source)};
  auto saved = RecordCBVerdicts(VerdictPath(s), CBBuildStamp(s.buildBin()), option, {{value, v}});
  if (!saved) s.log().Warn("custombuild verdict store", {{"err", saved.error()}});
}

// Needs a request that carries an account, since the result of accountFrom is used without a
// check.
std::string ClientUser(const Request& r) { return httpapi::accountFrom(r)->Username; }

// The CustomBuild version: custombuild.ver, else the last "custombuild:" line
// of versions.txt.
std::string CustomBuildVersion(const std::string& dir) {
  // A readable custombuild.ver decides even when it is blank; versions.txt is consulted just when
  // the file cannot be read. With neither file the result is an empty string.
  if (auto ver = da::ReadWholeFile(da::JoinPath({dir, "custombuild.ver"}))) {
    return std::string(TrimSpace(*ver));
  }
  std::string out;
  if (auto txt = da::ReadWholeFile(da::JoinPath({dir, "versions.txt"}))) {
    size_t pos = 0;
    while (pos < txt->size()) {
      size_t nl = txt->find('\n', pos);
      // Lets a last line without a newline count too; pos then ends up past the size and stops the
      // loop.
      if (nl == std::string::npos) nl = txt->size();
      std::string_view line(txt->data() + pos, nl - pos);
      // The prefix is 12 characters long, so "custombuild:1234" gives "1234". A later match
      // overwrites an earlier one.
      if (line.starts_with("custombuild:")) out = std::string(line.substr(12));
      pos = nl + 1;
    }
  }
  return out;
}

ordered_json ChoicesJSON(const CBChoices& choices) {
  ordered_json out = ordered_json::object();
  for (const auto& [option, values] : choices) out[option] = values;
  return out;
}

}  // namespace

void handleCBState(Server& s, ResponseWriter& w, Request&) {
  const std::string options = CBOptionsPath(s);
  const bool script = ScriptPresent(s);
  auto sections = ParseOptionsSections(options);
  // With neither the script nor its options CustomBuild is simply not there.
  if (!sections && !script && IsNotExist(sections.error())) sections = std::vector<CBSection>{};
  if (!sections) {
    httpapi::writeError(w, 500, "internal", "options.conf: " + sections.error().message());
    return;
  }
  std::optional<std::vector<CBVersion>> versions;
  std::string raw;
  std::chrono::system_clock::time_point at;
  {
    VersionsCache& c = TheVersions();
    // Copies the cache out under its mutex, so the file reads and the JSON building below do not
    // hold up other requests.
    std::lock_guard lock(c.mu);
    versions = c.list;
    raw = c.raw;
    at = c.at;
  }
  const std::string dir = s.cbDir();
  VersionsTxt available = ParseVersionsTxt(da::JoinPath({dir, "versions.txt"}));
  CBVerdicts store = LoadCBVerdicts(VerdictPath(s));
  const std::string stamp = CBBuildStamp(s.buildBin());
  nlohmann::json verdicts = nlohmann::json::object();
  // The "_meta" entry is no option: its "build" record carries in Message the stamp of the script
  // that gave the answers. If that differs from the present script, the verdicts are left out and
  // the client gets an empty object, because another build may answer differently.
  auto meta = store.find("_meta");
  if (meta != store.end() && meta->second.contains("build") &&
      meta->second.at("build").Message == stamp) {
    for (const auto& [option, values] : store) {
      if (option == "_meta") continue;
      for (const auto& [value, verdict] : values) verdicts[option][value] = verdict;
    }
  }
  // The stack as the file whose sections are shown says.
  da::Stack stack;
  // If the file cannot be read, stack keeps its default value and the rest of the state is still
  // sent.
  if (auto kv = da::ReadKVOptional(options)) stack = da::CustomBuildOptions(std::move(*kv)).Stack();

  ordered_json out = ordered_json::object();
  out["dir"] = dir;
  out["script_present"] = script;
  out["custombuild"] = CustomBuildVersion(dir);
  out["sections"] = sections->empty() ? ordered_json(nullptr) : ordered_json(*sections);
  out["choices"] = ChoicesJSON(EffectiveChoices(available));
  out["available"] = available;
  out["choices_source"] = {{"versions_txt", available.Raw > 0}, {"entries", available.Raw}};
  // Goes through text to turn the sorted json type into the ordered one, so options and values
  // appear in key order.
  out["verdicts"] = ordered_json::parse(verdicts.dump());
  out["probeable"] = ProbeableOptions();
  out["targets"] = TargetList(s);
  out["versions"] = versions ? ordered_json(*versions) : ordered_json(nullptr);
  out["versions_raw"] = raw;
  out["versions_at"] = AtText(at);
  auto job = RunningCBJob(s);
  out["running_job"] = job ? *job : ordered_json(nullptr);
  out["stack"] = stack;
  out["license_note"] =
      "Versions and features are exactly what DirectAdmin's build script offers for this "
      "installation and license; anything it refuses is shown with its own message.";
  httpapi::writeJSON(w, 200, out);
}

void handleCBVersions(Server& s, ResponseWriter& w, Request& r) {
  const bool refresh = r.Query("refresh") == "1";
  VersionsCache& c = TheVersions();
  bool fresh;
  {
    std::lock_guard lock(c.mu);
    fresh = c.list.has_value() && std::chrono::system_clock::now() - c.at < kVersionsFresh;
  }
  // A fresh cache is answered without looking at jobs or the script, so the list stays available
  // during a build. With refresh=1 or an older list the script has to run, which a running job
  // prevents.
  if (!fresh || refresh) {
    if (RunningCBJob(s)) {
      httpapi::writeError(w, 409, "busy",
                          "a CustomBuild job is running; versions will refresh when it finishes");
      return;
    }
    if (!RequireScript(s, w)) return;
    platform::CommandOutput run = RunScript(s, r, kVersionsLimit, {"versions"});
    // An error with some output still counts as a result: what was printed is parsed and cached.
    // The request fails just when the run had an error and printed nothing but blanks.
    if (run.err && TrimSpace(run.output).empty()) {
      httpapi::writeError(w, 500, "failed", "./build versions: " + run.err->message());
      return;
    }
    std::vector<CBVersion> parsed = ParseBuildVersions(run.output);
    // Locked after the script has ended, because holding the mutex for a run of up to 300 s would
    // block the state handler. The list, the raw text and the time change together under it.
    std::lock_guard lock(c.mu);
    c.list = std::move(parsed);
    c.raw = std::move(run.output);
    c.at = std::chrono::system_clock::now();
  }
  ordered_json out = ordered_json::object();
  {
    std::lock_guard lock(c.mu);
    out["versions"] = c.list ? ordered_json(*c.list) : ordered_json(nullptr);
    out["raw"] = c.raw;
    out["at"] = AtText(c.at);
  }
  httpapi::writeJSON(w, 200, out);
}

void handleCBSetOptions(Server& s, ResponseWriter& w, Request& r) {
  std::map<std::string, std::string> set;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("set", &set), 65536)) return;
  auto kv = da::ReadKVOptional(CBOptionsPath(s));
  if (!kv) {
    httpapi::writeError(w, 500, "internal", kv.error().message());
    return;
  }
  // This change set is not applied here. It supplies the preview, the title and the "changes" of
  // the answer, while planned drives the actual runs, so the two must be filled side by side.
  da::ChangeSet cs;
  cs.Title = "Change CustomBuild options";
  struct Planned {
    std::string name, value;
  };
  std::vector<Planned> planned;
  // Checks the whole request before the script runs, so one bad name or value rejects it with no
  // option changed.
  for (const auto& [name, value] : set) {  // sorted by name
    if (!RE2::FullMatch(name, KeyPattern()) || !kv->Has(name)) {
      httpapi::writeError(w, 400, "invalid",
                          "unknown option " + name + " (only keys present in options.conf can be set)");
      return;
    }
    if (!ValidValue(value)) {
      httpapi::writeError(w, 400, "invalid", "invalid value for " + name);
      return;
    }
    const std::string current = kv->Get(name);
    // An unchanged value is dropped after it has been checked. If nothing is left, the request
    // still goes through the script checks and ends with ok true, no results and "changes" null.
    if (value == current) continue;
    cs.Cmds.push_back({s.buildBin(), {"set", name, value}, std::nullopt,
                       fmt::format("{}: {} -> {}", name, current, value)});
    planned.push_back({name, value});
  }
  httpapi::JobStep step(s, r);
  if (step.dryRun()) {
    step.Preview(w, {cs.Title, cs.Preview()});
    return;
  }
  auto hold = TakeScriptFor(s, w, step, kChangeRunning);
  if (!hold) return;
  const Budget budget;
  ordered_json results = ordered_json::array();
  bool all_ok = true;
  // Runs in name order and stops at the first failure. If the second of three options is refused,
  // the first stays set, results has two entries and the third is not listed.
  for (const Planned& p : planned) {
    ordered_json res = ordered_json::object();
    res["option"] = p.name;
    res["value"] = p.value;
    auto limit = budget.Next(kSetLimit);
    if (!limit) {
      res["output"] = "";
      res["ok"] = false;
      res["error"] = kNotRun;
      results.push_back(std::move(res));
      all_ok = false;
      break;
    }
    platform::CommandOutput run = RunScript(s, r, *limit, {"set", p.name, p.value});
    const std::string answer(TrimSpace(StripColours(run.output)));
    std::string error;
    if (run.err) {
      error = run.err->message();
    } else if (CBRefusedText(answer)) {
      error = "refused by the build script";
    }
    const bool ok = error.empty();
    res["output"] = answer;
    res["ok"] = ok;
    if (!ok) res["error"] = error;
    results.push_back(std::move(res));
    step.Audit(LogLevel::kInfo, "custombuild_set",
               {{"option", p.name},
                {"value", p.value},
                {"ok", ok},
                {"user", ClientUser(r)},
                {"ip", step.ip()}});
    RecordVerdict(s, p.name, p.value, ok, answer, "set");
    if (!ok) {
      all_ok = false;
      break;
    }
  }
  (void)s.Reload();
  ordered_json out = ordered_json::object();
  out["ok"] = all_ok;
  // Simply the opposite of ok, so it is also true when a run failed or the time ran out, not just
  // on a refusal by the script.
  out["refused"] = !all_ok;
  out["results"] = std::move(results);
  out["changes"] = cs.Cmds.empty() ? ordered_json(nullptr) : httpapi::previewJSON(cs.Preview());
  out["title"] = cs.Title;
  step.Done(w, out);
}

void handleCBProbe(Server& s, ResponseWriter& w, Request& r) {
  std::string option;
  std::vector<std::string> values;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("option", &option).Add("values", &values),
                         16384)) {
    return;
  }
  const auto& probeable = ProbeableOptions();
  // The list is the gate here: an option outside it is refused even if options.conf has it.
  if (std::find(probeable.begin(), probeable.end(), option) == probeable.end()) {
    httpapi::writeError(w, 400, "invalid", "option cannot be probed: " + option);
    return;
  }
  const std::string path = CBOptionsPath(s);
  auto kv = da::ReadKVOptional(path);
  if (!kv) {
    httpapi::writeError(w, 500, "internal", kv.error().message());
    return;
  }
  if (!kv->Has(option)) {
    httpapi::writeError(w, 400, "invalid", option + " is not in options.conf");
    return;
  }
  if (values.empty() || values.size() > kMaxProbeValues) {
    // The text spells out the limit, so it has to change together with kMaxProbeValues.
    httpapi::writeError(w, 400, "invalid", "give 1-30 values");
    return;
  }
  for (const std::string& v : values) {
    // Stricter than for setting an option: empty values, slashes and colons are refused here too.
    if (v.empty() || !ValidValue(v) || v.find('/') != std::string::npos ||
        v.find(':') != std::string::npos) {
      httpapi::writeError(w, 400, "invalid", "invalid value " + v);
      return;
    }
  }
  const std::string current = kv->Get(option);
  std::vector<std::string> tested;
  for (const std::string& v : values) {
    // The current value needs no try, as it is already in the file; it is recorded as accepted at
    // the end. A value given twice is tried twice and has two results, but the verdict map keeps
    // the later one.
    if (v != current) tested.push_back(v);
  }
  httpapi::JobStep step(s, r, {.layout = httpapi::PreviewLayout::kTitleFirst});
  if (step.dryRun()) {
    httpapi::JobPreview preview{"Ask CustomBuild which " + option + " values it accepts", {}};
    da::PreviewItem file;
    file.Kind = "file";
    file.Target = path;
    file.Why = "copied first, restored byte for byte afterwards (current " + option + "=" + current + ")";
    preview.changes.push_back(file);
    for (const std::string& v : tested) {
      da::PreviewItem cmd;
      cmd.Kind = "command";
      cmd.Target = s.buildBin() + " set " + option + " " + v;
      cmd.Why = "the build script validates the value; its answer is recorded";
      preview.changes.push_back(cmd);
    }
    step.Preview(w, preview);
    return;
  }
  auto hold = TakeScriptFor(s, w, step, kProbeRunning);
  if (!hold) return;
  // Read after the lock is taken and before the first try, so these bytes are the state that each
  // restore writes back and is compared with.
  auto saved = da::ReadWholeFile(path);
  if (!saved) {
    httpapi::writeError(w, 500, "internal", saved.error().message());
    return;
  }
  struct stat st {};
  // The mask drops the file type and keeps the permission bits: a mode of 0100640 gives 0640. If
  // stat fails, 0644 is used.
  const mode_t perm = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  // Each try is undone by writing the saved bytes back: a change set of its
  // own, applied without the panel's write lock (the script hold keeps the
  // file to this request) and with no backup copy (the original is `saved`;
  // a copy would be of the script's edit).
  da::ChangeSet restore;
  restore.Title = "Restore " + path;
  restore.WriteFile(path, *saved, perm, "restored byte for byte");
  const Budget budget;
  ordered_json results = ordered_json::array();
  std::map<std::string, CBVerdict> verdicts;
  for (const std::string& v : tested) {
    auto limit = budget.Next(kProbeLimit);
    if (!limit) {
      results.push_back({{"value", v}, {"ok", false}, {"output", kNotRun}});
      // Goes on instead of stopping, so the remaining values are also listed as not run. They get
      // no verdict, since the script was not asked about them.
      continue;
    }
    platform::CommandOutput run = RunScript(s, r, *limit, {"set", option, v});
    const std::string answer(TrimSpace(StripColours(run.output)));
    // The whole answer is searched; only what is kept is cut.
    const bool ok = !run.err && !CBRefusedText(answer);
    results.push_back({{"value", v}, {"ok", ok}, {"output", Cut(answer, kVerdictText)}});
    verdicts[v] = CBVerdict{ok, Cut(answer, kVerdictText),
                            FormatRFC3339NanoUTC(std::chrono::system_clock::now()), "probe"};
    // The restore runs after every try, a cancelled one too.
    Result<void> restored = Ok();
    if (da::ApplyOutcome put = step.Apply(restore, ""); !put.ok()) restored = Fail(*put.err);
    if (restored) {
      // A write that reports success is not enough: the file is read back and compared with the
      // saved bytes before the next value is tried.
      auto back = da::ReadWholeFile(path);
      if (!back) {
        restored = Fail(back.error());
      } else if (*back != *saved) {
        restored = Fail(Error("options.conf differs after restore"));
      }
    }
    // Ends the request at once, because another try would start from a file in an unknown state.
    // The verdicts gathered so far are not stored, and the answer names the file to check.
    if (!restored) {
      step.Audit(LogLevel::kError, "custombuild_probe_restore_failed",
                 {{"err", restored.error().message()}});
      httpapi::writeError(w, 500, "restore_failed",
                          "could not restore options.conf (" + restored.error().message() +
                              "); the original is unchanged in memory only \xE2\x80\x94 check " + path);
      return;
    }
  }
  verdicts[current] = CBVerdict{true, "current value",
                                FormatRFC3339NanoUTC(std::chrono::system_clock::now()), "probe"};
  // Stores the tried values and the current one in a single call, after the last restore has been
  // confirmed.
  auto recorded = RecordCBVerdicts(VerdictPath(s), CBBuildStamp(s.buildBin()), option, verdicts);
  if (!recorded) s.log().Warn("custombuild verdict store", {{"err", recorded.error()}});
  (void)s.Reload();
  std::string joined;
  for (const std::string& v : tested) joined += (joined.empty() ? "" : ",") + v;
  ordered_json out = ordered_json::object();
  // Says that the probe ran to its end, not that the values were accepted; the outcome for a value
  // is in results.
  out["ok"] = true;
  out["title"] = "CustomBuild answers for " + option;
  out["option"] = option;
  out["current"] = current;
  out["results"] = std::move(results);
  out["changes"] = ordered_json::array();
  step.Done(w, "custombuild_probe",
            {{"option", option}, {"values", joined}, {"user", ClientUser(r)}, {"ip", step.ip()}},
            out);
}

namespace {

// Shared by builds and the update. Callers check the arguments beforehand, as they go to the job
// as given.
void StartCBJob(Server& s, ResponseWriter& w, Request& r, const std::string& title,
                const std::vector<std::string>& args) {
  const std::string line = platform::CommandLine(s.buildBin(), args);
  httpapi::JobStep step(s, r, {.layout = httpapi::PreviewLayout::kTitleFirst});
  if (step.Answered(w, [&] {
        da::PreviewItem item;
        item.Kind = "command";
        item.Target = line;
        item.Why = "runs in the background in " + s.cbDir() + "; follow the live log";
        return httpapi::JobPreview{title, {item}};
      })) {
    return;
  }
  if (!RequireScript(s, w)) return;
  std::shared_ptr<httpapi::Job> job;
  {
    // Covers just the start, so that no set or probe holds the script at that moment. Once the
    // block ends, TakeScriptFor sees the job through the runner's list instead.
    ScriptHold hold(kJobRunning);
    if (!hold.held()) {
      httpapi::writeError(w, 409, "busy", hold.refusal());
      return;
    }
    auto started = s.jobsRunner().Start(kJobKind, title, ClientUser(r), s.cbDir(), {"TERM=dumb"},
                                        s.buildBin(), args);
    if (!started) {
      httpapi::WriteJobStartError(s.log(), w, r, started.error());
      return;
    }
    job = *started;
  }
  {
    VersionsCache& c = TheVersions();
    std::lock_guard lock(c.mu);
    // Expires the list because the job may change the versions. The old list itself is kept, so
    // the state handler can still show it, with the zero time.
    c.at = {};
  }
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["job"] = job->view();
  step.Done(w, "job_start",
            {{"kind", std::string(kJobKind)},
             {"job", job->ID},
             {"cmd", job->Command},
             {"user", ClientUser(r)},
             {"ip", step.ip()}},
            out);
}

}  // namespace

void handleCBRun(Server& s, ResponseWriter& w, Request& r) {
  std::string target, arg;
  bool deps = false;
  if (!httpapi::readJSON(
          w, r, httpapi::BodyFields().Add("target", &target).Add("deps", &deps).Add("arg", &arg),
          4096)) {
    return;
  }
  target = std::string(TrimSpace(target));
  const auto& targets = TargetList(s);
  // The target must fit the pattern and also be one of those read from the script. It was trimmed
  // above, whereas arg is not, so a space in arg is refused.
  if (!RE2::FullMatch(target, TargetPattern()) ||
      std::find(targets.begin(), targets.end(), target) == targets.end()) {
    httpapi::writeError(w, 400, "invalid", "unknown build target " + target);
    return;
  }
  // Refused even if the script lists them as targets, as options and versions have handlers of
  // their own.
  if (target == "set" || target == "options" || target == "versions") {
    httpapi::writeError(w, 400, "invalid", "use the options editor for " + target);
    return;
  }
  std::vector<std::string> args = {target};
  if (!arg.empty()) {
    if (!ValidValue(arg) || arg.find('/') != std::string::npos || arg.find(':') != std::string::npos) {
      httpapi::writeError(w, 400, "invalid", "invalid argument");
      return;
    }
    args.push_back(arg);
  }
  // Goes last, after the argument. Target "wp-cli" with deps set gives the arguments "wp-cli" and
  // "d", and the title "CustomBuild: build wp-cli d".
  if (deps) args.push_back("d");
  std::string joined;
  for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
  StartCBJob(s, w, r, "CustomBuild: build " + joined, args);
}

// The arguments are fixed, so the target list is not consulted. The checks, the dry run and the
// lock are those of StartCBJob.
void handleCBUpdate(Server& s, ResponseWriter& w, Request& r) {
  StartCBJob(s, w, r, "CustomBuild: update (fetch latest versions)", {"update"});
}

void handleCBLogs(Server& s, ResponseWriter& w, Request&) {
  ordered_json out = ordered_json::object();
  out["logs"] = CustomBuildLogs(s.cbDir());
  httpapi::writeJSON(w, 200, out);
}

void handleCBLog(Server& s, ResponseWriter& w, Request& r) {
  static const RE2 name_re("^[A-Za-z0-9][A-Za-z0-9._-]{0,120}$");
  const std::string name = r.PathValue("name");
  if (!RE2::FullMatch(name, name_re) || name.find("..") != std::string::npos) {
    httpapi::writeError(w, 400, "invalid", "invalid log name");
    return;
  }
  const std::string dir = s.cbDir();
  auto logs = CustomBuildLogs(dir);
  // A path is built just for a name that the listing of the directory returned; a well-formed name
  // that is not in it gets a 404.
  if (std::none_of(logs.begin(), logs.end(), [&](const CBLogFile& l) { return l.Name == name; })) {
    httpapi::writeError(w, 404, "not_found", "no such log");
    return;
  }
  int64_t lines = 500;
  const std::string lines_text = r.Query("lines");
  std::string_view q = lines_text;
  while (!q.empty() && q.front() == ' ') q.remove_prefix(1);
  if (!q.empty()) {
    int64_t n = 0;
    // Reads the leading number and ignores what follows, so "200x" gives 200. Text without a
    // number, or one too large for 64 bits, leaves the 500. Zero and negative numbers are passed
    // on to TailLog.
    auto res = std::from_chars(q.data(), q.data() + q.size(), n);
    if (res.ec == std::errc()) lines = n;
  }
  auto tail = TailLog(da::JoinPath({dir, name}), lines);
  if (!tail) {
    httpapi::writeError(w, 500, "internal", tail.error().message());
    return;
  }
  ordered_json out = ordered_json::object();
  out["name"] = name;
  out["result"] = *tail;
  httpapi::writeJSON(w, 200, out);
}

// The engine install starts a CustomBuild job: it takes the script lock
// around its start like the builds do.
void handleDBEngineInstallLocked(Server& s, ResponseWriter& w, Request& r) {
  // A dry run starts no job, so it goes through without the lock and can be answered while a build
  // is running.
  if (httpapi::wantsDryRun(r)) {
    databases::handleDBEngineInstall(s, w, r);
    return;
  }
  ScriptHold hold(kJobRunning);
  if (!hold.held()) {
    httpapi::writeError(w, 409, "busy", hold.refusal());
    return;
  }
  databases::handleDBEngineInstall(s, w, r);
}

// Serves both as the check in handleCBProbe and as the "probeable" list sent to the client, so a
// new entry here takes effect in both places.
const std::vector<std::string>& ProbeableOptions() {
  static const std::vector<std::string> options = {"mysql",        "mariadb",      "php1_release",
                                                   "php2_release", "php3_release", "php4_release"};
  return options;
}

}  // namespace zorvik::admin
