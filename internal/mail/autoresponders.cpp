/*
 * Lists the automatic replies of a domain and plans the changes that set or delete one. A setter
 * or deleter checks ownership and input, reads the list file, changes one entry and returns a
 * change set; nothing in it is carried out here. Autoresponders and vacations have separate list
 * files but share the reply files, so both kinds pass through the same validate, load and write
 * helpers, and a deletion looks in the other list before it drops those files. Autoresponders
 * adjust a usage counter, while vacations queue a task.
 */
#include "internal/mail/autoresponders.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/accounts_usage.h"
#include "internal/da/email.h"
#include "internal/da/patterns.h"
#include "internal/da/root.h"
#include "internal/domains/settings.h"
#include "internal/mail/mailfiles.h"

namespace zorvik::mail {
namespace {

// Both limits are bytes, not characters, because they are compared with std::string::size(). A
// subject of 150 two-byte UTF-8 letters has 300 bytes and is refused.
constexpr size_t kMaxMessage = 65536;
constexpr size_t kMaxSubject = 200;
constexpr std::string_view kAutoresponderConf = "autoresponder.conf";
constexpr std::string_view kVacationConf = "vacation.conf";
constexpr std::string_view kReplyDirName = "reply";

std::string ReplyDir(std::string_view mail_dir) { return da::JoinPath({mail_dir, kReplyDirName}); }
// `ext` brings its own dot, so "info" and ".msg" give info.msg in the reply directory. The name is
// joined unchecked; callers must have passed it through ValidEmailName.
std::string ReplyFile(std::string_view reply_dir, std::string_view name, std::string_view ext) {
  return da::JoinPath({reply_dir, std::string(name) + std::string(ext)});
}

// The name of a list-file line: the text before its first ":", trimmed.
std::optional<std::string_view> LineName(std::string_view line) {
  // The result is a view into `line` and must not outlive it. " info : x" gives "info"; a line
  // without ":" gives nullopt, which differs from the empty name of ":x".
  Cut c = CutString(line, ":");
  if (!c.found) return std::nullopt;
  return TrimSpace(c.before);
}

// The comparison is exact and case-sensitive. Names from the lines are trimmed but `name` is not,
// so pass it trimmed and in the case it is stored in.
bool HasEntry(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& l : lines) {
    if (auto n = LineName(l); n && *n == name) return true;
  }
  return false;
}

// Whether the list file has an entry `name`: a missing file has none, any
// other read error is returned (the reply files may still serve that entry).
Result<bool> ListHasEntry(const std::string& path, std::string_view name) {
  return HasEntry(TRY(da::readLines(path)), name);
}

// If joinLines fails, TRY returns before anything is added to the set.
Result<void> WriteList(da::ChangeSet& set, const std::string& path,
                       const std::vector<std::string>& lines, std::string why) {
  set.WriteFileOwned(path, TRY(da::joinLines(lines)), kMailFileMode, std::string(kMailFileOwner),
                     std::move(why));
  return Ok();
}

// The order matters, since chown needs the directory to exist. With -p an existing directory is no
// error, and because mode 700 shuts out other accounts, the chown is what lets the mail owner
// reach the files.
void ReplyDirCommands(da::ChangeSet& set, const std::string& reply_dir) {
  set.Run("reply directory", "/bin/mkdir", {"-p", "-m", "700", reply_dir});
  set.Run("reply directory owner", "/bin/chown", {std::string(kMailFileOwner), reply_dir});
}

// A calendar date written YYYY-MM-DD exactly.
struct Date {
  int year = 0, month = 0, day = 0;
};

// By the Gregorian rule 2000 and 2024 are leap years, 1900 and 2023 are not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Checking the length and both dashes first keeps the fixed offsets below inside the text. Signs,
// blanks and one-digit months all fail, so "2025-8-01" is refused by its length alone.
std::optional<Date> ParseDate(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto digits = [&](size_t from, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  // The month must be known to be 1 to 12 before it indexes kDays.
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February 2024 gives 28 + 1 = 29, so 2024-02-29 passes; in 2023 the maximum stays 28 and the
  // same day is refused.
  int max = kDays[*m - 1] + (*m == 2 && IsLeap(*y) ? 1 : 0);
  if (*d > max) return std::nullopt;
  return Date{*y, *m, *d};
}

// The local midnight starting the day `days_after` days after `d`.
std::time_t LocalMidnight(const Date& d, int days_after) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  // mktime carries a day past the month's end into the next month: 31 August plus 1 is day 32,
  // which becomes 1 September. Moving the calendar day instead of adding 86400 seconds keeps the
  // result at midnight when the clocks change.
  tm.tm_mday = d.day + days_after;
  tm.tm_isdst = -1;  // the zone's rule decides
  return std::mktime(&tm);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Autoresponder& a) {
  // ordered_json keeps the insertion order, so the keys come out as listed here.
  j = nlohmann::ordered_json{{"name", a.Name},
                             {"cc", a.CC},
                             {"subject", a.Subject},
                             {"message", a.Message},
                             {"content_type", a.ContentType},
                             {"charset", a.Charset},
                             {"once_time", a.OnceTime}};
}

void to_json(nlohmann::ordered_json& j, const Vacation& v) {
  j = nlohmann::ordered_json{{"name", v.Name},
                             {"message", v.Message},
                             {"subject", v.Subject},
                             {"content_type", v.ContentType},
                             {"charset", v.Charset},
                             {"once_time", v.OnceTime},
                             {"start_date", v.StartDate},
                             {"start_time", v.StartTime},
                             {"end_date", v.EndDate},
                             {"end_time", v.EndTime},
                             {"active", v.Active}};
}

// Each field is normalised and then checked, in place. After a failure the earlier fields may
// already have changed, so `r` should not be used further.
Result<void> validateReply(Autoresponder& r) {
  r.Name = ToLower(TrimSpace(r.Name));
  if (!ValidEmailName(r.Name)) return Fail(Errorf("invalid name {}", Quote(r.Name)));
  r.CC = TrimSpaceCopy(r.CC);
  // An empty CC skips the pattern, which is how a vacation's reply passes with no copy address.
  if (!r.CC.empty() && !da::Matches(da::PatternId::kReplyCopyAddress, r.CC)) {
    return Fail(Errorf("invalid CC address {}", Quote(r.CC)));
  }
  // The message is trimmed only for the emptiness test; the stored text keeps its blanks. The size
  // is checked before the final line feed is added, so 65536 bytes without one pass and become
  // 65537.
  if (TrimSpace(r.Message).empty() || r.Message.size() > kMaxMessage) {
    return Fail(Error("a message of up to 64 KB is required"));
  }
  if (r.Message.find('\0') != std::string::npos) {
    return Fail(Error("message must not contain NUL bytes"));
  }
  r.Subject = TrimSpaceCopy(r.Subject);
  // The explicit length 3 makes the NUL part of the searched set; as a plain C string the view
  // would end before it. Trimming came first, so only a line break inside the subject is refused,
  // not one at its end.
  if (r.Subject.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
      r.Subject.size() > kMaxSubject) {
    return Fail(Error("subject must be a single line"));
  }
  if (r.ContentType.empty()) r.ContentType = "text/plain";
  if (r.ContentType != "text/plain" && r.ContentType != "text/html") {
    return Fail(Error("content type must be text/plain or text/html"));
  }
  if (r.Charset.empty()) r.Charset = "iso-8859-1";
  // Just this lower-case spelling is mapped; "Utf-8" is refused. replyHeaders compares with
  // "UTF-8" exactly and relies on this.
  if (r.Charset == "utf-8") r.Charset = "UTF-8";
  if (r.Charset != "iso-8859-1" && r.Charset != "UTF-8") {
    return Fail(Error("charset must be iso-8859-1 or UTF-8"));
  }
  r.OnceTime = TrimSpaceCopy(r.OnceTime);
  if (!r.OnceTime.empty() && !da::Matches(da::PatternId::kReplyInterval, r.OnceTime)) {
    return Fail(Error("reply-once interval must look like 2d, 12h or 30m"));
  }
  if (!r.Message.ends_with('\n')) r.Message += '\n';
  return Ok();
}

// The caller sets reply.Name, already validated, because it becomes part of the paths. CC is left
// alone, since it comes from the list file.
void loadReply(std::string_view mail_dir, Autoresponder& reply) {
  const std::string dir = ReplyDir(mail_dir);
  // Any failed read becomes nullopt, so the caller cannot tell a missing file from an unreadable
  // one.
  auto read = [&](std::string_view ext) -> std::optional<std::string> {
    auto data = da::ReadWholeFile(ReplyFile(dir, reply.Name, ext));
    if (!data) return std::nullopt;
    return std::move(*data);
  };
  // The message is kept byte for byte, while the one-line files are trimmed to drop the line feed
  // that writeReplyFiles adds.
  reply.Message = read(".msg").value_or("");
  reply.Subject = TrimSpaceCopy(read(".subject").value_or(""));
  reply.OnceTime = TrimSpaceCopy(read(".once_time").value_or(""));
  // The defaults are set first, so they hold when there is no headers file, no Content-Type line
  // or no charset in it.
  reply.ContentType = "text/plain";
  reply.Charset = "iso-8859-1";
  if (auto headers = read(".headers")) {
    for (std::string_view line : Split(*headers, "\n")) {
      // The match is case-sensitive and at the start of the line. With several such lines the last
      // one decides the type, but a charset already found stays when a later line names none.
      if (!line.starts_with("Content-Type:")) continue;
      // "Content-Type:  text/html ; charset= UTF-8 " is cut at ";" into the type "text/html" and a
      // rest in which the text after "charset=" trims to "UTF-8".
      Cut c = CutString(TrimSpace(line.substr(std::string_view("Content-Type:").size())), ";");
      reply.ContentType = TrimSpaceCopy(c.before);
      if (c.found) {
        Cut cs = CutString(c.after, "charset=");
        if (cs.found) reply.Charset = TrimSpaceCopy(cs.after);
      }
    }
  }
}

std::string replyHeaders(std::string_view content_type, std::string_view charset) {
  std::string out = "MIME-Version: 1.0\n";
  out += fmt::format("Content-Type: {}; charset={}\n", content_type, charset);
  if (charset == "UTF-8") out += "Content-Transfer-Encoding: 8bit\n";
  return out;
}

// `r` must have been through validateReply: its name goes into paths and its values into the
// headers as they are.
void writeReplyFiles(da::ChangeSet& set, std::string_view reply_dir, const Autoresponder& r) {
  const std::string owner(kMailFileOwner);
  set.WriteFileOwned(ReplyFile(reply_dir, r.Name, ".msg"), r.Message, kMailFileMode, owner,
                     "reply message");
  if (!r.Subject.empty()) {
    set.WriteFileOwned(ReplyFile(reply_dir, r.Name, ".subject"), r.Subject + "\n", kMailFileMode,
                       owner, "reply subject");
  } else {
    // Deleting the file keeps the subject of an earlier reply from staying in force once the new
    // one has none. The interval below works the same way.
    set.DeleteFile(ReplyFile(reply_dir, r.Name, ".subject"), "default subject");
  }
  set.WriteFileOwned(ReplyFile(reply_dir, r.Name, ".headers"),
                     replyHeaders(r.ContentType, r.Charset), kMailFileMode, owner,
                     "reply MIME headers");
  if (!r.OnceTime.empty()) {
    set.WriteFileOwned(ReplyFile(reply_dir, r.Name, ".once_time"), r.OnceTime + "\n", kMailFileMode,
                       owner, "reply-once interval");
  } else {
    set.DeleteFile(ReplyFile(reply_dir, r.Name, ".once_time"), "default reply-once interval (2d)");
  }
  // The memory is dropped on every save, so a changed reply starts with none.
  set.DeleteFile(ReplyFile(reply_dir, r.Name, ".once"), "reset reply-once memory");
}

// The deletions are planned without looking whether the files exist. This list must cover every
// extension written above, or a later entry of the same name would pick up the leftovers.
void deleteReplyFiles(da::ChangeSet& set, std::string_view reply_dir, std::string_view name) {
  for (std::string_view ext : {".msg", ".subject", ".headers", ".once_time", ".once", ".log"}) {
    set.DeleteFile(ReplyFile(reply_dir, name, ext), "remove reply file");
  }
}

namespace {

// The change set that removes `name_in` from the domain's list file `conf`
// (autoresponders or vacations, which share the reply files) and its reply
// files unless the list `other_conf` still names it. kNotFound when `conf`
// has no such entry. The title is `title_prefix` followed by name@domain.
Result<da::ChangeSet> deleteReplyEntry(const da::Root& root, const da::Account& account,
                                       std::string_view domain_in, std::string_view name_in,
                                       std::string_view conf, std::string_view other_conf,
                                       std::string_view title_prefix, std::string_view what) {
  const std::string domain = ToLower(domain_in);
  const std::string name = ToLower(TrimSpace(name_in));
  // Ownership is settled before the domain's files are looked at, so a foreign domain reveals
  // nothing about its entries.
  TRY(domains::checkDomainOwned(root, account, domain));
  if (!ValidEmailName(name)) return Fail(Error("invalid name"));
  const std::string dir = TRY(vdir(domain));
  const std::string path = da::JoinPath({dir, conf});
  std::vector<std::string> lines = TRY(da::readLines(path));
  const size_t before = lines.size();
  lines = da::delKV(std::move(lines), name);
  // delKV gives no sign of a match, so an unchanged line count is what means "no such entry".
  if (lines.size() == before) return Fail(kNotFound);
  // An error here ends the plan instead of counting as "not named", because the reply files might
  // still be in use.
  const bool other = TRY(ListHasEntry(da::JoinPath({dir, other_conf}), name));

  da::ChangeSet set;
  set.Title = fmt::format("{}{}@{}", title_prefix, name, domain);
  TRY(WriteList(set, path, lines, std::string(what)));
  if (!other) deleteReplyFiles(set, ReplyDir(dir), name);
  return set;
}

}  // namespace

// Names are returned as stored, without lower-casing. The CC is all the text after the first ":",
// trimmed.
Result<std::vector<Autoresponder>> ListAutoresponders(const da::Root&, std::string_view domain) {
  const std::string dir = TRY(vdir(domain));
  const std::vector<std::string> lines =
      TRY(da::readLines(da::JoinPath({dir, kAutoresponderConf})));
  std::vector<Autoresponder> out;
  for (const std::string& line : lines) {
    Cut c = CutString(line, ":");
    if (!c.found) continue;
    Autoresponder a;
    a.Name = TrimSpaceCopy(c.before);
    a.CC = TrimSpaceCopy(c.after);
    // Only a valid name is joined to a path.
    if (ValidEmailName(a.Name)) {
      loadReply(dir, a);
    } else {
      // An entry with an unusable name is still listed, with the defaults loadReply would have
      // set, so it stays visible.
      a.ContentType = "text/plain";
      a.Charset = "iso-8859-1";
    }
    out.push_back(std::move(a));
  }
  // std::sort is not stable, so entries with equal names come in no fixed order.
  std::sort(out.begin(), out.end(),
            [](const Autoresponder& x, const Autoresponder& y) { return x.Name < y.Name; });
  return out;
}

Result<da::ChangeSet> SetAutoresponder(const da::Root& root, const da::Account& account,
                                       std::string_view domain_in, std::string_view name,
                                       std::string_view cc, std::string_view subject,
                                       std::string_view message, std::string_view content_type,
                                       std::string_view charset, std::string_view once_time) {
  const std::string domain = ToLower(domain_in);
  TRY(domains::checkDomainOwned(root, account, domain));
  Autoresponder r{std::string(name),     std::string(cc),           std::string(subject),
                  std::string(message),  std::string(content_type), std::string(charset),
                  std::string(once_time)};
  // From here on the normalised r.Name is used, not `name`; otherwise " Info " and "info" would
  // become two entries.
  TRY(validateReply(r));
  const std::string dir = TRY(vdir(domain));
  const std::string path = da::JoinPath({dir, kAutoresponderConf});
  std::vector<std::string> lines = TRY(da::readLines(path));
  const bool exists = HasEntry(lines, r.Name);
  if (!exists) {
    auto it = account.Limits.find("nemailr");
    // The new line is counted in: with a limit of 2, one existing line gives 2 > 2 and passes, two
    // give 3 > 2 and are refused. A missing key or an unlimited value skips the test, and
    // replacing an entry never reaches it.
    if (it != account.Limits.end() && !it->second.Unlimited &&
        static_cast<double>(lines.size() + 1) > it->second.Value) {
      return Fail(Errorf("autoresponder limit ({}) reached", it->second.String()));
    }
  }
  // The blank is part of the value, so a reply without a CC is stored as "info: ".
  lines = TRY(da::setKV(std::move(lines), r.Name, " " + r.CC));

  da::ChangeSet set;
  set.Title = fmt::format("Set autoresponder {}@{}", r.Name, domain);
  const std::string reply_dir = ReplyDir(dir);
  ReplyDirCommands(set, reply_dir);
  TRY(WriteList(set, path, lines, "autoresponder entry"));
  writeReplyFiles(set, reply_dir, r);
  // Only a new name is counted; a replacement would otherwise raise the counter on each save.
  if (!exists) TRY(da::bumpUsage(root, set, account.Username, "nemailr", 1));
  return set;
}

Result<da::ChangeSet> DeleteAutoresponder(const da::Root& root, const da::Account& account,
                                          std::string_view domain_in, std::string_view name_in) {
  da::ChangeSet set =
      TRY(deleteReplyEntry(root, account, domain_in, name_in, kAutoresponderConf, kVacationConf,
                           "Delete autoresponder ", "autoresponder entry"));
  // deleteReplyEntry has failed with kNotFound if there was no entry, so the counter is lowered
  // only for a real removal.
  TRY(da::bumpUsage(root, set, account.Username, "nemailr", -1));
  return set;
}

// Each date is split by splitDate, so one that does not parse yields three empty values instead of
// an error. SetVacation checks the dates before it calls this.
da::Record Vacation::record() const {
  const DateParts start = splitDate(StartDate);
  const DateParts end = splitDate(EndDate);
  return da::Record{{"endday", {end.day}},      {"endmonth", {end.month}},
                    {"endtime", {EndTime}},     {"endyear", {end.year}},
                    {"startday", {start.day}},  {"startmonth", {start.month}},
                    {"starttime", {StartTime}}, {"startyear", {start.year}}};
}

DateParts splitDate(std::string_view date) {
  auto d = ParseDate(date);
  if (!d) return {};
  return {fmt::format("{:04d}", d->year), fmt::format("{:02d}", d->month),
          fmt::format("{:02d}", d->day)};
}

// Stored months and days may lack the leading zero: "8" becomes "08", while "12" and "" stay as
// they are.
std::string pad2(std::string_view text) {
  return text.size() == 1 ? "0" + std::string(text) : std::string(text);
}

bool internal::vacationActiveAt(std::string_view start_date, std::string_view end_date,
                                std::time_t now) {
  auto start = ParseDate(start_date);
  auto end = ParseDate(end_date);
  if (!start || !end) return false;
  // The end date counts in full, so the upper bound is the midnight after it and is itself
  // excluded. For 1 to 3 August the range runs from 1 August 00:00 up to, but not including, 4
  // August 00:00. The morning, afternoon and evening times play no part.
  return now >= LocalMidnight(*start, 0) && now < LocalMidnight(*end, 1);
}

Vacation vacationFromRecord(std::string_view name, const da::Record& values) {
  auto get = [&](std::string_view key) { return da::RecordValue(values, key); };
  Vacation v;
  v.Name = std::string(name);
  v.StartTime = get("starttime");
  v.EndTime = get("endtime");
  // Missing values leave just the dashes, "--", which ParseDate refuses, so such a vacation is
  // listed as inactive.
  v.StartDate = get("startyear") + "-" + pad2(get("startmonth")) + "-" + pad2(get("startday"));
  v.EndDate = get("endyear") + "-" + pad2(get("endmonth")) + "-" + pad2(get("endday"));
  v.Active = internal::vacationActiveAt(v.StartDate, v.EndDate, std::time(nullptr));
  return v;
}

// `name` is compared as given, so callers pass it trimmed and lower-cased.
bool hasVacation(std::string_view domain, std::string_view name) {
  auto dir = vdir(domain);
  if (!dir) return false;
  auto has = ListHasEntry(da::JoinPath({*dir, kVacationConf}), name);
  return has && *has;
}

Result<std::vector<Vacation>> ListVacations(const da::Root&, std::string_view domain) {
  const std::string dir = TRY(vdir(domain));
  const std::vector<std::string> lines = TRY(da::readLines(da::JoinPath({dir, kVacationConf})));
  std::vector<Vacation> out;
  for (const std::string& line : lines) {
    Cut c = CutString(line, ":");
    if (!c.found) continue;
    auto values = da::ParseRecord(TrimSpace(c.after));
    if (!values) continue;
    Vacation v = vacationFromRecord(TrimSpace(c.before), *values);
    if (ValidEmailName(v.Name)) {
      // A temporary Autoresponder lets loadReply serve both kinds; its reply fields are then moved
      // over and its empty CC is dropped.
      Autoresponder reply;
      reply.Name = v.Name;
      loadReply(dir, reply);
      v.Message = std::move(reply.Message);
      v.Subject = std::move(reply.Subject);
      v.ContentType = std::move(reply.ContentType);
      v.Charset = std::move(reply.Charset);
      v.OnceTime = std::move(reply.OnceTime);
    } else {
      v.ContentType = "text/plain";
      v.Charset = "iso-8859-1";
    }
    out.push_back(std::move(v));
  }
  std::sort(out.begin(), out.end(),
            [](const Vacation& x, const Vacation& y) { return x.Name < y.Name; });
  return out;
}

Result<da::ChangeSet> SetVacation(const da::Root& root, const da::Account& account,
                                  std::string_view domain_in, Vacation v) {
  const std::string domain = ToLower(domain_in);
  TRY(domains::checkDomainOwned(root, account, domain));
  // The reply part is checked as an autoresponder without a CC. The reply files are later written
  // from `r`, so the normalised text is stored and not the raw fields of `v`.
  Autoresponder r{v.Name, "", v.Subject, v.Message, v.ContentType, v.Charset, v.OnceTime};
  TRY(validateReply(r));
  // The record, the mailbox lookup and the title all use v.Name, so it must take over the
  // normalised form.
  v.Name = r.Name;
  if (!da::InSet(da::SetId::kVacationTimes, v.StartTime) ||
      !da::InSet(da::SetId::kVacationTimes, v.EndTime)) {
    return Fail(Error("start and end time must be morning, afternoon or evening"));
  }
  auto start = ParseDate(v.StartDate);
  auto end = ParseDate(v.EndDate);
  if (!start || !end) return Fail(Error("dates must be YYYY-MM-DD"));
  // Both are YYYY-MM-DD, so the texts compare as the dates do.
  if (v.EndDate < v.StartDate) return Fail(Error("end date is before start date"));

  const std::string dir = TRY(vdir(domain));
  // A vacation needs a mailbox or forwarder of that name. A passwd file that cannot be read is
  // passed over and the aliases get their turn; if neither confirms the name, the request is
  // refused.
  bool known = false;
  if (auto passwd = da::readLines(da::JoinPath({dir, "passwd"}))) {
    for (const std::string& l : *passwd) {
      auto e = parseEmailLine(l);
      if (e && e->name == v.Name) known = true;
    }
  }
  if (!known) {
    if (auto aliases = da::readLines(da::JoinPath({dir, "aliases"}))) {
      known = HasEntry(*aliases, v.Name);
    }
  }
  if (!known) return Fail(Errorf("{}@{} is not a mailbox or forwarder", v.Name, domain));

  const std::string path = da::JoinPath({dir, kVacationConf});
  std::vector<std::string> lines = TRY(da::readLines(path));
  lines = TRY(da::setKV(std::move(lines), v.Name, da::EncodeRecord(v.record())));

  da::ChangeSet set;
  set.Title = fmt::format("Set vacation message for {}@{}", v.Name, domain);
  const std::string reply_dir = ReplyDir(dir);
  ReplyDirCommands(set, reply_dir);
  TRY(WriteList(set, path, lines, "vacation schedule"));
  writeReplyFiles(set, reply_dir, r);
  // The task names the domain, not the single vacation.
  TRY(set.Enqueue(da::NewTask("vacation", domain, {"type", "domain"})));
  return set;
}

Result<da::ChangeSet> DeleteVacation(const da::Root& root, const da::Account& account,
                                     std::string_view domain_in, std::string_view name_in) {
  da::ChangeSet set =
      TRY(deleteReplyEntry(root, account, domain_in, name_in, kVacationConf, kAutoresponderConf,
                           "Delete vacation message for ", "vacation schedule"));
  // The domain is lower-cased again because deleteReplyEntry did so only for its own copy.
  TRY(set.Enqueue(da::NewTask("vacation", ToLower(domain_in), {"type", "domain"})));
  return set;
}

}  // namespace zorvik::mail
