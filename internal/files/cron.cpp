/*
 * Keeps an account's cron jobs: a Crontab is read from crontab.conf, changed in memory and turned
 * into a change set, which the caller gets back; the builders neither write the file nor run the
 * tool. Add, update, delete and the MAILTO change start at LoadCrontab and end in SaveCrontab,
 * which checks the whole job list again and not just the changed job. The same Crontab is rendered
 * twice: Bytes gives crontab.conf with ids and kept entries, CrontabText gives the installed text
 * without them. ReadCrontabInstalled and cronInSync serve the opposite direction, comparing what
 * the system has with such a rendering.
 */
#include "internal/files/cron.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/data_owner.h"
#include "internal/platform/process.h"

namespace zorvik::files {
namespace {

// Begins with '#', so Normalise drops it and cronInSync gives the same answer with or without it.
constexpr std::string_view kHeader =
    "#direct_crons enabled. Safe to edit this file. DirectAdmin will update accordingly.\n";
constexpr size_t kMaxCommand = 4000;
constexpr size_t kMaxInstalledLine = 64 << 10;
constexpr auto kListLimit = std::chrono::seconds(30);

// Selects both the pattern in FormOf and the word list in KnownName; a new kind of name needs an
// entry in each.
enum class Names { kNone, kMonths, kWeekdays };

// The bounds are inclusive. A step is held only against max, never against min.
struct FieldRule {
  std::string_view name;
  int64_t min;
  int64_t max;
  Names names;
};

constexpr FieldRule kMinute{"minute", 0, 59, Names::kNone};
constexpr FieldRule kHour{"hour", 0, 23, Names::kNone};
constexpr FieldRule kDay{"day", 1, 31, Names::kNone};
constexpr FieldRule kMonth{"month", 1, 12, Names::kMonths};
// Both 0 and 7 mean Sunday to cron. The weekday pattern takes a single digit up to 7, so "8" fails
// as "invalid weekday" and never reaches the range check.
constexpr FieldRule kWeekday{"weekday", 0, 7, Names::kWeekdays};

// The patterns are compiled once, on first use, and shared by reference. They check shape alone:
// one item, then further items each led by a comma, so "1,,2" fails, while "99" or "abc" as a
// month still passes and is left to CheckField.
const RE2& FormOf(Names names) {
  static const RE2 plain(R"(^(\*|[0-9]{1,2}|[0-9]{1,2}-[0-9]{1,2})(/[0-9]{1,2})?)"
                         R"((,(\*|[0-9]{1,2}|[0-9]{1,2}-[0-9]{1,2})(/[0-9]{1,2})?)*$)");
  static const RE2 month(
      R"((?i)^(\*|[0-9]{1,2}|[a-z]{3}|[0-9]{1,2}-[0-9]{1,2}|[a-z]{3}-[a-z]{3})(/[0-9]{1,2})?)"
      R"((,(\*|[0-9]{1,2}|[a-z]{3}|[0-9]{1,2}-[0-9]{1,2}|[a-z]{3}-[a-z]{3})(/[0-9]{1,2})?)*$)");
  static const RE2 weekday(
      R"((?i)^(\*|[0-7]|[a-z]{3}|[0-7]-[0-7]|[a-z]{3}-[a-z]{3})(/[0-9]{1,2})?)"
      R"((,(\*|[0-7]|[a-z]{3}|[0-7]-[0-7]|[a-z]{3}-[a-z]{3})(/[0-9]{1,2})?)*$)");
  switch (names) {
    case Names::kMonths:
      return month;
    case Names::kWeekdays:
      return weekday;
    default:
      return plain;
  }
}

// Compares in lower case, so "JAN" is known. A month name is unknown in the weekday field and the
// other way round.
bool KnownName(Names names, std::string_view word) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  static constexpr std::string_view kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  std::string lower = ToLower(word);
  if (names == Names::kMonths) {
    return std::find(std::begin(kMonths), std::end(kMonths), lower) != std::end(kMonths);
  }
  if (names == Names::kWeekdays) {
    return std::find(std::begin(kDays), std::end(kDays), lower) != std::end(kDays);
  }
  return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Result<void> CheckField(const FieldRule& rule, std::string_view raw) {
  std::string_view v = TrimSpace(raw);
  auto invalid = [&] { return Fail(Errorf("invalid {} {}", rule.name, Quote(v))); };
  if (v.empty() || !RE2::FullMatch(v, FormOf(rule.names))) return invalid();
  // What the form lets through and crontab refuses: a step on a single
  // value, a step of 0, names outside jan-dec and sun-sat.
  for (const std::string& item : Split(v, ",")) {
    Cut c = CutString(item, "/");
    if (c.found) {
      // A step needs something to step through: "5/2" has "5" before the slash and is refused,
      // "1-31/2" has a range and goes on.
      if (c.before != "*" && c.before.find('-') == std::string_view::npos) return invalid();
      // Nothing but zeros after the slash, so "00" is caught as well as "0".
      if (c.after.find_first_not_of('0') == std::string_view::npos) return invalid();
    }
    // The pattern allows digits on both ends of a range or letters on both, never a mix, so the
    // first character tells whether names have to be looked up.
    if (!c.before.empty() && !IsDigit(c.before[0]) && c.before != "*") {
      Cut range = CutString(c.before, "-");
      if (!KnownName(rule.names, range.before)) return invalid();
      if (range.found && !KnownName(rule.names, range.after)) return invalid();
    }
  }
  // Every number in order: range ends and single values within the field's
  // bounds, steps up to its largest number.
  for (size_t i = 0; i < v.size();) {
    if (!IsDigit(v[i])) {
      ++i;
      continue;
    }
    // Digits right after a slash are a step. In the month "1-12/3" the 1 and 12 must lie within
    // 1-12, while 3 is only compared with 12.
    const bool step = i > 0 && v[i - 1] == '/';
    size_t j = i;
    while (j < v.size() && IsDigit(v[j])) ++j;
    // The patterns allow two digits at most, so the conversion cannot overflow.
    int64_t n = 0;
    std::from_chars(v.data() + i, v.data() + j, n);
    // Range ends are checked one by one and not against each other, so "5-2" is accepted as a
    // minute.
    if (n > rule.max || (!step && n < rule.min)) {
      return Fail(Errorf("{} value {} out of range", rule.name, n));
    }
    i = j;
  }
  return Ok();
}

// The length counts after trimming. Line breaks are tested before other control characters, which
// gives them the "single line" message.
Result<void> CheckCommand(std::string_view raw) {
  std::string_view cmd = TrimSpace(raw);
  if (cmd.empty() || cmd.find_first_of("\r\n") != std::string_view::npos ||
      cmd.size() > kMaxCommand) {
    return Fail(Error("command is required and must be a single line"));
  }
  for (char c : cmd) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; the cast
    // keeps UTF-8 text allowed.
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) {
      return Fail(Error("command may not contain control characters"));
    }
  }
  return Ok();
}

// Validate trims only its own view of a field, but schedule() joins the fields as they are, so a
// job is trimmed here before it is stored.
CronJob Trimmed(CronJob job) {
  for (std::string* f :
       {&job.Minute, &job.Hour, &job.Day, &job.Month, &job.Weekday, &job.Command}) {
    *f = TrimSpaceCopy(*f);
  }
  return job;
}

// Narrower than std::isspace on purpose of parseCronLine's second walk: a form feed or vertical
// tab does not end a field.
bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// Removes every quote at either end, not one pair: two quotes on each side of a value all go.
// Quotes inside the value stay.
std::string StripQuotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return std::string(v);
}

// The order of lines is kept, so the same lines in another order count as different: moving PATH
// ahead of MAILTO could change nothing for cron and still compares unequal.
std::string Normalise(std::string_view text) {
  std::vector<std::string> kept;
  for (const std::string& raw : Split(text, "\n")) {
    std::string_view line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("MAILTO=")) {
      kept.push_back("MAILTO=" + StripQuotes(line.substr(7)));
    } else {
      kept.emplace_back(line);
    }
  }
  return Join(kept, "\n");
}

}  // namespace

Result<void> CronJob::Validate() const {
  TRY(CheckField(kMinute, Minute));
  TRY(CheckField(kHour, Hour));
  TRY(CheckField(kDay, Day));
  TRY(CheckField(kMonth, Month));
  TRY(CheckField(kWeekday, Weekday));
  return CheckCommand(Command);
}

std::string CronJob::schedule() const {
  return Minute + " " + Hour + " " + Day + " " + Month + " " + Weekday;
}

void to_json(nlohmann::ordered_json& j, const CronJob& job) {
  j = nlohmann::ordered_json::object();
  j["id"] = job.ID;
  j["minute"] = job.Minute;
  j["hour"] = job.Hour;
  j["day"] = job.Day;
  j["month"] = job.Month;
  j["weekday"] = job.Weekday;
  j["command"] = job.Command;
}

// Ids are written from their numbers, so an entry read as "007" comes back as "7".
Result<std::string> Crontab::Bytes() const {
  da::KV out;
  for (const std::string& k : Env.Keys()) out.Set(k, Env.Get(k));
  for (const CronJob& j : Jobs) {
    out.Set(std::to_string(j.ID), j.schedule() + " " + TrimSpaceCopy(j.Command));
  }
  for (const auto& [k, v] : Kept) out.Set(k, v);
  return out.Bytes();
}

std::string Crontab::CrontabText() const {
  std::string out(kHeader);
  for (const std::string& k : Env.Keys()) {
    std::string v = Env.Get(k);
    // Quotes are stripped before they are added, so a value stored with quotes does not end up
    // with two pairs, and an empty one becomes MAILTO="".
    if (k == "MAILTO") v = "\"" + StripQuotes(v) + "\"";
    out += k + "=" + v + "\n";
  }
  for (const CronJob& j : Jobs) out += j.schedule() + " " + TrimSpaceCopy(j.Command) + "\n";
  return out;
}

int64_t Crontab::nextID() const {
  // Starting from 0 means negative ids do not count: with -1 as the only job the next id is 1.
  int64_t top = 0;
  for (const CronJob& j : Jobs) top = std::max(top, j.ID);
  // A kept entry's number stays taken: a new job must not share its key.
  for (const auto& [k, v] : Kept) {
    if (auto n = ParseInt64(k)) top = std::max(top, *n);
  }
  return top + 1;
}

std::map<std::string, std::string> Crontab::EnvMap() const { return Env.Map(); }

// Splits the line twice and demands the same five fields from both. Values are not checked, so a
// stored day of 0 still loads as a job and is refused only on saving.
Result<CronJob> parseCronLine(std::string_view value) {
  std::string_view v = TrimSpace(value);
  CronJob job;
  std::string* fields[] = {&job.Minute, &job.Hour, &job.Day, &job.Month, &job.Weekday};
  // The same five fields whether split at any white space or walked with
  // blanks and tabs, and a command after them.
  std::vector<std::string_view> ws;
  for (size_t i = 0; i < v.size();) {
    while (i < v.size() && std::isspace(static_cast<unsigned char>(v[i]))) ++i;
    size_t s = i;
    while (i < v.size() && !std::isspace(static_cast<unsigned char>(v[i]))) ++i;
    if (i > s) ws.push_back(v.substr(s, i - s));
  }
  // Five schedule fields and at least one word of command.
  if (ws.size() < 6) return Fail(Error("short cron line"));
  size_t i = 0;
  // This walk leaves i just behind the weekday, so the command is taken from the original text and
  // keeps its inner spacing.
  for (std::string* f : fields) {
    while (i < v.size() && IsBlankOrTab(v[i])) ++i;
    size_t s = i;
    while (i < v.size() && !IsBlankOrTab(v[i])) ++i;
    *f = std::string(v.substr(s, i - s));
  }
  // In "*\f* * * * cmd x" the first split finds "*" but the walk finds "*\f*", so the line is
  // refused.
  for (size_t n = 0; n < 5; ++n) {
    if (*fields[n] != ws[n]) return Fail(Error("short cron line"));
  }
  job.Command = TrimSpaceCopy(v.substr(i));
  if (job.Command.empty()) return Fail(Error("short cron line"));
  return job;
}

Result<Crontab> LoadCrontab(const da::Root& root, std::string_view user) {
  // Checked before the name becomes part of a path.
  if (!da::ValidUsername(user)) return Fail(Errorf("invalid username {}", Quote(user)));
  da::KV kv = TRY(da::ReadKVOptional(root.User(user, "crontab.conf")));
  Crontab tab;
  for (const std::string& k : kv.Keys()) {
    std::string v = kv.Get(k);
    // A key that parses as an integer marks a job entry, negative numbers included; other keys are
    // environment lines.
    if (auto id = ParseInt64(k)) {
      auto job = parseCronLine(v);
      if (job) {
        job->ID = *id;
        tab.Jobs.push_back(std::move(*job));
      } else {
        tab.Kept.emplace_back(k, v);
      }
      continue;
    }
    tab.Env.Set(k, v);
  }
  // Added behind the stored variables. To cron an empty MAILTO means no mail, while a missing one
  // means mail to the crontab's owner.
  if (!tab.Env.Has("MAILTO")) tab.Env.Set("MAILTO", "");
  // Sorts by number, so 10 comes after 2; jobs with equal ids stay in stored order.
  std::stable_sort(tab.Jobs.begin(), tab.Jobs.end(),
                   [](const CronJob& a, const CronJob& b) { return a.ID < b.ID; });
  return tab;
}

// All refusals come before the change set is built. A missing "cron" feature counts as switched
// off.
Result<da::ChangeSet> SaveCrontab(const da::Root& root, const da::Account& account,
                                  const Crontab& tab, std::string_view crontab_bin) {
  auto cron = account.Features.find("cron");
  if (cron == account.Features.end() || !cron->second) {
    return Fail(Error("cron is not enabled for this account"));
  }
  // Covers stored jobs too, so one invalid entry blocks the saving of any other change until it is
  // corrected or deleted.
  for (const CronJob& j : tab.Jobs) TRY(j.Validate());
  std::string mailto = tab.Env.Get("MAILTO");
  if (!mailto.empty() && (mailto.find('@') == std::string::npos ||
                          mailto.find_first_of(" \t\r\n") != std::string::npos)) {
    return Fail(Error("MAILTO must be an email address or empty"));
  }
  const std::string& user = account.Username;
  std::string data = TRY(tab.Bytes());
  da::ChangeSet set;
  set.Title = "Save cron jobs for " + user;
  // The crontab first: when the tool refuses it, crontab.conf stays as it
  // was and still describes what is installed.
  set.FilesLast = true;
  set.WriteFileOwned(root.User(user, "crontab.conf"), std::move(data), 0600,
                     da::ownerOfDataFiles(root), fmt::format("{} cron job(s)", tab.Jobs.size()));
  // The "-" makes crontab read standard input, and what it reads replaces the user's whole
  // crontab.
  set.RunStdin("install crontab for " + user, tab.CrontabText(), std::string(crontab_bin),
               {"-u", user, "-"});
  return set;
}

Result<AddedJob> AddCronJob(const da::Root& root, const da::Account& account,
                            std::string_view crontab_bin, CronJob job) {
  Crontab tab = TRY(LoadCrontab(root, account.Username));
  job = Trimmed(std::move(job));
  // Validated ahead of SaveCrontab, so a fault in the new job is reported before a stored one or a
  // disabled feature.
  TRY(job.Validate());
  job.ID = tab.nextID();
  tab.Jobs.push_back(job);
  da::ChangeSet set = TRY(SaveCrontab(root, account, tab, crontab_bin));
  return AddedJob{std::move(set), std::move(job)};
}

// The id argument wins over the one in the job. The new values are validated in SaveCrontab, so an
// unknown id is reported before an invalid field.
Result<da::ChangeSet> UpdateCronJob(const da::Root& root, const da::Account& account,
                                    std::string_view crontab_bin, int64_t id, CronJob job) {
  Crontab tab = TRY(LoadCrontab(root, account.Username));
  job = Trimmed(std::move(job));
  job.ID = id;
  bool found = false;
  for (CronJob& j : tab.Jobs) {
    if (j.ID == id) {
      j = job;
      found = true;
    }
  }
  if (!found) return Fail(kNotFound);
  return SaveCrontab(root, account, tab, crontab_bin);
}

// Unknown ids are ignored as long as one matches. The jobs are gone before SaveCrontab validates,
// which is how an invalid stored job can be removed.
Result<da::ChangeSet> DeleteCronJobs(const da::Root& root, const da::Account& account,
                                     const std::vector<int64_t>& ids,
                                     std::string_view crontab_bin) {
  Crontab tab = TRY(LoadCrontab(root, account.Username));
  size_t before = tab.Jobs.size();
  std::erase_if(tab.Jobs, [&](const CronJob& j) {
    return std::find(ids.begin(), ids.end(), j.ID) != ids.end();
  });
  if (tab.Jobs.size() == before) return Fail(kNotFound);
  return SaveCrontab(root, account, tab, crontab_bin);
}

Result<da::ChangeSet> SetCronMailto(const da::Root& root, const da::Account& account,
                                    std::string_view address, std::string_view crontab_bin) {
  Crontab tab = TRY(LoadCrontab(root, account.Username));
  tab.Env.Set("MAILTO", TrimSpace(address));
  return SaveCrontab(root, account, tab, crontab_bin);
}

Result<std::string> ReadCrontabInstalled(std::string_view crontab_bin, std::string_view user) {
  if (!da::ValidUsername(user)) return Fail(Error("invalid username"));
  platform::Cmd cmd;
  cmd.path = std::string(crontab_bin);
  cmd.args = {"-u", std::string(user), "-l"};
  cmd.timeout = kListLimit;
  platform::RunResult run = platform::DefaultRunner().Run(cmd);
  if (run.err) {
    // The tool fails for a user without a crontab; its message tells that case from a real error.
    if (run.output.find("no crontab") != std::string::npos) return std::string();
    return Fail(*run.err);
  }
  std::string out;
  // A view into run.output, so run has to outlive the loop.
  std::string_view text = run.output;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Reading ends at the first line over the limit; that line and what follows are not in the
    // result.
    if (line.size() > kMaxInstalledLine) break;
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += std::string(line) + "\n";
  }
  return out;
}

bool cronInSync(std::string_view installed, std::string_view rendered) {
  return Normalise(installed) == Normalise(rendered);
}

}  // namespace zorvik::files
