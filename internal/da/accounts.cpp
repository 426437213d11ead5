/*
 * Reads account, reseller, usage and allocation records from the data directory, turns them into
 * typed structs and writes those as JSON. Loaders test the name, read a key-value file and convert
 * known keys, while the raw pairs are kept on accounts, usage and reseller settings. Summary joins
 * a loaded Account with its usage file and lists. Date texts go through ParseDADate and come out
 * again through FormatDADate or FormatJSONTime, which depend on the process time zone set up by
 * InitZone.
 */
#include "internal/da/accounts.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/dirs.h"

namespace zorvik::da {

// LoadAccount does not call this itself, so a caller that needs one of the three levels has to
// ask.
bool Level::Valid() const {
  return text_ == kLevelUser || text_ == kLevelReseller || text_ == kLevelAdmin;
}

// ---------------------------------------------------------------------------
// Dates

namespace {

using Clock = std::chrono::system_clock;

// Indexed by tm_wday, so Sunday must come first. Scanner::Name reads exactly three characters, so
// names in both tables must have that length.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
// Indexed by tm_mon, which counts from 0; ScanDate adds 1 to get a calendar month.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void InitZone() {
  static std::once_flag once;
  // localtime_r is not required to read TZ by itself, so the public date functions call this
  // before any conversion. Threads that arrive together wait until the zone is set.
  std::call_once(once, [] { ::tzset(); });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// A cursor over the date text.
struct Scanner {
  // A view, so the text must outlive the scanner. The reading methods below move pos only on
  // success and not past the end, which keeps s.size() - pos and substr(pos) valid.
  std::string_view s;
  size_t pos = 0;

  bool AtEnd() const { return pos >= s.size(); }
  // At least one blank; a run of blanks counts as one separator.
  bool Blanks() {
    if (AtEnd() || s[pos] != ' ') return false;
    while (!AtEnd() && s[pos] == ' ') ++pos;
    return true;
  }
  // One of the names, compared without regard to ASCII letter case; its index.
  template <size_t N>
  std::optional<int> Name(const std::array<std::string_view, N>& names) {
    if (s.size() - pos < 3) return std::nullopt;
    std::string word = ToLower(s.substr(pos, 3));
    for (size_t i = 0; i < N; ++i) {
      if (ToLower(names[i]) == word) {
        pos += 3;
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }
  // Between min_digits and max_digits decimal digits.
  std::optional<int> Number(size_t min_digits, size_t max_digits) {
    size_t n = 0;
    int v = 0;
    // Stops at max_digits even when more digits follow; the caller's next separator test then
    // fails. For day "123", Number(1, 2) gives 12 and Blanks() refuses the "3".
    while (n < max_digits && pos + n < s.size() && IsDigit(s[pos + n])) {
      v = v * 10 + (s[pos + n] - '0');
      ++n;
    }
    if (n < min_digits) return std::nullopt;
    pos += n;
    return v;
  }
  bool Char(char c) {
    if (AtEnd() || s[pos] != c) return false;
    ++pos;
    return true;
  }
  // A zone abbreviation as DirectAdmin's date command writes it: three
  // upper-case letters, or four or five ending in "T" (and WITA, ChST, MeST).
  std::optional<std::string> Zone() {
    std::string_view rest = s.substr(pos);
    // The mixed-case names need their own test, because the count of upper-case letters below
    // would stop after one.
    if (rest.substr(0, 4) == "ChST" || rest.substr(0, 4) == "MeST") {
      pos += 4;
      return std::string(rest.substr(0, 4));
    }
    // Counts up to six, one more than the longest accepted form, so a six-letter word is refused
    // and not cut to five.
    size_t n = 0;
    while (n < rest.size() && n < 6 && IsUpper(rest[n])) ++n;
    bool ok = n == 3 || (n == 4 && (rest[3] == 'T' || rest.substr(0, 4) == "WITA")) ||
              (n == 5 && rest[4] == 'T');
    if (!ok) return std::nullopt;
    pos += n;
    return std::string(rest.substr(0, n));
  }
};

struct DateFields {
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0;
  std::optional<std::string> zone;
};

// Reads "Wdy Mon D HH:MM:SS [ZONE ]YYYY" over the whole text.
std::optional<DateFields> ScanDate(std::string_view text, bool with_zone) {
  Scanner sc{text};
  DateFields f;
  // The weekday must be a known name but is not compared with the date, so a wrong one still
  // parses.
  if (!sc.Name(kWeekdays) || !sc.Blanks()) return std::nullopt;
  auto month = sc.Name(kMonths);
  if (!month || !sc.Blanks()) return std::nullopt;
  auto day = sc.Number(1, 2);
  if (!day || !sc.Blanks()) return std::nullopt;
  auto hour = sc.Number(1, 2);
  if (!hour || !sc.Char(':')) return std::nullopt;
  auto min = sc.Number(2, 2);
  if (!min || !sc.Char(':')) return std::nullopt;
  auto sec = sc.Number(2, 2);
  if (!sec || !sc.Blanks()) return std::nullopt;
  if (with_zone) {
    f.zone = sc.Zone();
    if (!f.zone || !sc.Blanks()) return std::nullopt;
  }
  // Exactly four digits and then the end of the text, so anything after the year makes the whole
  // date fail.
  auto year = sc.Number(4, 4);
  if (!year || !sc.AtEnd()) return std::nullopt;
  f.year = *year;
  f.month = *month + 1;
  f.day = *day;
  f.hour = *hour;
  f.min = *min;
  f.sec = *sec;
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year(f.year), std::chrono::month(f.month),
                     std::chrono::day(f.day)};
  // ok() refuses days the month does not have, such as 30 February. Second 60 is refused too.
  if (f.day < 1 || !ymd.ok() || f.hour > 23 || f.min > 59 || f.sec > 59) return std::nullopt;
  return f;
}

// The fields read as UTC, in Unix seconds.
int64_t FieldsAsUTC(const DateFields& f) {
  using namespace std::chrono;
  sys_days days{std::chrono::year(f.year) / std::chrono::month(f.month) / std::chrono::day(f.day)};
  // The count is in days since 1970-01-01: 2 January 1970 01:00:00 gives 1 * 86400 + 3600 = 90000.
  return days.time_since_epoch().count() * 86400 + f.hour * 3600 + f.min * 60 + f.sec;
}

// The fields read as local time.
std::optional<int64_t> FieldsAsLocal(const DateFields& f) {
  struct tm tm = {};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.min;
  tm.tm_sec = f.sec;
  // Lets mktime decide whether summer time applies; 0 would shift summer dates by the extra
  // offset.
  tm.tm_isdst = -1;
  errno = 0;
  time_t t = ::mktime(&tm);
  // -1 is also the correct answer for one second before 1970, so only errno tells failure apart.
  // That is why errno is cleared before the call.
  if (t == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<int64_t>(t);
}

struct LocalZone {
  std::string name;
  long offset = 0;
};

std::optional<LocalZone> ZoneAt(int64_t secs) {
  time_t t = static_cast<time_t>(secs);
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  // The name is copied because tm_zone points to storage of the C library. The offset is in
  // seconds east of UTC.
  return LocalZone{tm.tm_zone != nullptr ? tm.tm_zone : "", tm.tm_gmtoff};
}

// The offset of the local zone's abbreviation `name` for fields read as UTC
// at `utc`: a zone of that name in effect at that time first, else any
// offset the local zone used under that name around the date.
std::optional<long> LocalOffsetOf(const std::string& name, int64_t utc) {
  std::vector<long> offsets;
  constexpr int64_t kMonth = 30 * 86400;
  // Samples the zone every 30 days for 360 days either way, enough to meet both the winter and the
  // summer name. Each distinct offset is kept once, the earliest sample first.
  for (int k = -12; k <= 12; ++k) {
    auto z = ZoneAt(utc + k * kMonth);
    if (z && z->name == name &&
        std::find(offsets.begin(), offsets.end(), z->offset) == offsets.end()) {
      offsets.push_back(z->offset);
    }
  }
  for (long off : offsets) {
    // A local time is UTC plus the offset, so the real instant is utc - off. For 12:00 CEST,
    // offset 7200, that is 10:00 UTC, and the zone must carry the name CEST at that instant.
    auto z = ZoneAt(utc - off);
    if (z && z->name == name) return z->offset;
  }
  // Reached when the name was in use near the date but not on it, as with a summer name on a
  // winter date.
  if (!offsets.empty()) return offsets.front();
  return std::nullopt;
}

Clock::time_point FromUnix(int64_t secs) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs)));
}

}  // namespace

namespace {

// The conversion of a date text through the zone functions.
Date ParseZonedDate(std::string_view text) {
  // A text can match one form at most: where this one wants the digits of the year, the other has
  // a zone name. So a failed local conversion returns without trying the second form.
  if (auto f = ScanDate(text, false)) {
    if (auto t = FieldsAsLocal(*f)) return FromUnix(*t);
    return std::nullopt;
  }
  if (auto f = ScanDate(text, true)) {
    int64_t utc = FieldsAsUTC(*f);
    // An abbreviation the local zone did not use around the date is read as UTC.
    long offset = LocalOffsetOf(*f->zone, utc).value_or(0);
    return FromUnix(utc - offset);
  }
  return std::nullopt;
}

}  // namespace

Date ParseDADate(std::string_view text) {
  InitZone();
  text = TrimSpace(text);
  if (text.empty()) return std::nullopt;
  // A positive number is taken as Unix seconds and needs no zone, so it skips the memo. "0" goes
  // on and fails in the scan, giving no date.
  if (int64_t secs = parseInt(text); secs > 0) return FromUnix(secs);
  // mktime and localtime_r serialise every thread on the C library's zone
  // lock, and an account's date is read on each of its requests; so every
  // thread keeps its last few conversions, made under the TZ of that time.
  struct Memo {
    std::string text;
    std::optional<std::string> tz;
    Date date;
  };
  constexpr size_t kMemos = 8;
  thread_local std::vector<Memo> memos;
  thread_local size_t next = 0;
  // Read on every call because it is part of the memo's key: a result made under another TZ is not
  // reused. An unset TZ and an empty one are different keys.
  const char* tz_env = std::getenv("TZ");
  std::optional<std::string> tz = tz_env ? std::optional<std::string>(tz_env) : std::nullopt;
  for (const Memo& m : memos) {
    if (m.text == text && m.tz == tz) return m.date;
  }
  Date date = ParseZonedDate(text);
  // A text that failed to parse is remembered as well, so it is not scanned again while its entry
  // lasts. The text is copied since the view belongs to the caller.
  Memo memo{std::string(text), std::move(tz), date};
  if (memos.size() < kMemos) {
    memos.push_back(std::move(memo));
  } else {
    // Once full, the slots are reused in turn, 0 to 7 and round again, so the oldest entry goes
    // first. A hit does not renew an entry.
    memos[next++ % kMemos] = std::move(memo);
  }
  return date;
}

namespace {

// Local broken-down time of a whole second.
struct tm LocalTm(int64_t secs) {
  time_t t = static_cast<time_t>(secs);
  struct tm tm = {};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::string FormatDADate(std::chrono::system_clock::time_point t) {
  InitZone();
  // floor rounds down before 1970 as well: half a second before the epoch is second -1, where a
  // plain cast would give 0.
  int64_t secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  struct tm tm = LocalTm(secs);
  // The day has no padding and no zone is written. ScanDate takes one or two day digits, so
  // ParseDADate can read this text back as local time.
  return fmt::format("{} {} {} {:02d}:{:02d}:{:02d} {:04d}", kWeekdays[tm.tm_wday % 7],
                     kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     static_cast<int64_t>(tm.tm_year) + 1900);
}

std::string FormatJSONTime(const Date& t) {
  if (!t) return "0001-01-01T00:00:00Z";
  InitZone();
  auto secs_tp = std::chrono::floor<std::chrono::seconds>(*t);
  int64_t secs = secs_tp.time_since_epoch().count();
  // As secs_tp was rounded down, the rest lies between 0 and 999999999, also for times before
  // 1970, and fits the nine digits below.
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(*t - secs_tp).count();
  struct tm tm = LocalTm(secs);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}",
                                static_cast<int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos > 0) {
    // Padding comes before the zeros are stripped, or the value would change: 50 ms is 50000000
    // ns, padded to "050000000" and cut to "05", giving ".05".
    std::string frac = fmt::format("{:09d}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first so hours and minutes divide cleanly: -12600 becomes 12600,
    // giving 3 hours and 210 % 60 = 30 minutes, "-03:30".
    long a = off < 0 ? -off : off;
    out += fmt::format("{}{:02d}:{:02d}", sign, a / 3600, (a / 60) % 60);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Shared helpers

namespace internal {

void SetJSONNumber(nlohmann::ordered_json& j, double v) {
  // Whole values are stored as integers, so 5 prints as 5 and not 5.0. The bound stays below 2^63,
  // since casting a larger double to int64_t is undefined; such values, fractions and non-finite
  // ones stay doubles.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.2e18) {
    j = static_cast<int64_t>(v);
  } else {
    j = v;
  }
}

void SetJSONLimit(nlohmann::ordered_json& j, const Limit& l) {
  // Uses Limit's conversion to plain json, then carries the result over to the ordered type.
  nlohmann::json plain = l;
  j = nlohmann::ordered_json(plain);
}

std::vector<std::string> ReadListLenient(const std::string& path) {
  std::vector<std::string> so_far;
  auto lines = ReadList(path, &so_far);
  if (lines) return std::move(*lines);
  // On failure the caller gets whatever ReadList had put into so_far, and the error itself is
  // dropped. Use this only where a short list is acceptable.
  return so_far;
}

}  // namespace internal

namespace {

Error InvalidUsername(std::string_view name) { return Errorf("invalid username {}", Quote(name)); }

std::map<std::string, Limit> ReadLimits(const KV& kv) {
  std::map<std::string, Limit> out;
  for (std::string_view key : LimitKeys) {
    // A key missing from the record gets no entry, so "not set" stays distinct from a limit that
    // was written down. ReadFeatures works the same way.
    if (auto v = kv.Lookup(key)) out.emplace(std::string(key), ParseLimit(*v));
  }
  return out;
}

std::map<std::string, bool> ReadFeatures(const KV& kv) {
  std::map<std::string, bool> out;
  for (std::string_view key : FeatureKeys) {
    if (auto v = kv.Lookup(key)) out.emplace(std::string(key), IsTrue(*v));
  }
  return out;
}

// Reads a main record: kNotFound, unwrapped, when the file does not exist.
Result<KV> ReadRecordFile(const std::string& path) {
  auto kv = ReadKV(path);
  if (!kv) {
    // Callers can test for kNotFound to tell a missing record from one that could not be read;
    // other errors pass through unchanged.
    if (IsNotExist(kv.error())) return Fail(kNotFound);
    return Fail(kv.error());
  }
  return std::move(*kv);
}

Usage UsageFrom(const KV& kv) {
  auto f = [&](std::string_view key) { return parseFloat(kv.Get(key)); };
  Usage u;
  u.Bandwidth = f("bandwidth");
  u.Quota = f("quota");
  u.QuotaWithoutSystem = f("quota_without_system");
  u.Inode = f("inode");
  u.VDomains = f("vdomains");
  u.NSubdomains = f("nsubdomains");
  u.NEmails = f("nemails");
  u.NEmailF = f("nemailf");
  u.NEmailML = f("nemailml");
  u.NEmailR = f("nemailr");
  u.MySQL = f("mysql");
  u.DomainPtr = f("domainptr");
  u.FTP = f("ftp");
  u.NUsers = f("nusers");
  u.DBQuota = f("db_quota");
  u.EmailQuota = f("email_quota");
  u.OtherQuota = f("other_quota");
  u.EmailDeliveries = f("email_deliveries");
  u.EmailDeliveriesIncoming = f("email_deliveries_incoming");
  u.EmailDeliveriesOutgoing = f("email_deliveries_outgoing");
  u.LastTally = parseInt(kv.Get("last_tally"));
  u.RedisEnabled = IsTrue(kv.Get("redis_enabled"));
  // Keeps every pair, so Usage::Get can answer for keys it has no branch for.
  u.Raw = kv.Map();
  return u;
}

Result<Usage> ReadUsageFile(const std::string& path) {
  // Does not go through ReadRecordFile, so a missing file is not turned into kNotFound here.
  KV kv = TRY(ReadKVOptional(path));
  return UsageFrom(kv);
}

}  // namespace

// ---------------------------------------------------------------------------
// Accounts

Result<Account> LoadAccount(const Root& root, std::string_view name) {
  // The name becomes part of a path, so it is tested before the path is built. The other loaders
  // that take a name keep this order.
  if (!ValidUsername(name)) return Fail(InvalidUsername(name));
  KV kv = TRY(ReadRecordFile(root.User(name, "user.conf")));
  Account a;
  // The record's own username wins over the name asked for, which is only the fallback.
  a.Username = kv.GetDefault("username", name);
  a.Level = kv.GetDefault("usertype", kLevelUser);
  a.Creator = kv.Get("creator");
  a.Package = kv.Get("package");
  a.Domain = kv.Get("domain");
  a.Email = kv.Get("email");
  a.Name = kv.Get("name");
  a.IP = kv.Get("ip");
  a.NS1 = kv.Get("ns1");
  a.NS2 = kv.Get("ns2");
  a.Skin = kv.Get("skin");
  a.Language = kv.GetDefault("language", "en");
  a.Suspended = IsTrue(kv.Get("suspended"));
  // Only the exact text "OFF" makes the account inactive; any other value counts as active.
  a.Active = kv.Get("account") != "OFF";
  a.Demo = IsTrue(kv.Get("demo"));
  a.TwoStepAuth = IsTrue(kv.Get("twostep_auth"));
  a.DateCreated = ParseDADate(kv.Get("date_created"));
  a.Limits = ReadLimits(kv);
  a.Features = ReadFeatures(kv);
  a.Raw = kv.Map();
  // Has to stay last, because the move gives away kv and the lines above still read from it.
  a.File = std::move(kv);
  return a;
}

Result<std::vector<std::string>> Admins(const Root& root) {
  return ReadList(root.Admin("admin.list"));
}

Result<std::vector<std::string>> Resellers(const Root& root) {
  return ReadList(root.Admin("reseller.list"));
}

Result<std::vector<std::string>> UsersOf(const Root& root, std::string_view name) {
  if (!ValidUsername(name)) return Fail(InvalidUsername(name));
  return ReadList(root.User(name, "users.list"));
}

Result<std::vector<std::string>> AllAccountNames(const Root& root) {
  const std::string dir = root.Data("users");
  // An account is a directory with a valid name that holds a user.conf.
  return SubdirNames(
      dir,
      [&](std::string_view name) {
        struct stat st;
        // The name test runs first, so no path is built from a bad name. stat shows only that
        // user.conf exists, not that it can be read; LoadAccount finds that out.
        return ValidUsername(name) &&
               ::stat((dir + "/" + std::string(name) + "/user.conf").c_str(), &st) == 0;
      },
      /*missing_ok=*/false);
}

AccountList AllAccounts(const Root& root) {
  // There is no overall failure: both lists can be filled, and one broken account does not hide
  // the rest. Callers must look at Errors to know whether Accounts is complete.
  AccountList out;
  auto names = AllAccountNames(root);
  if (!names) {
    out.Errors.push_back(names.error());
    return out;
  }
  for (const std::string& name : *names) {
    auto a = LoadAccount(root, name);
    if (a) {
      out.Accounts.push_back(std::move(*a));
    } else {
      // The name goes in front because the cause may not carry it: an account removed between
      // listing and loading gives "alice: not found".
      out.Errors.push_back(Wrapf(a.error(), "{}", name));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Usage, reseller settings, allocation

double Usage::Get(std::string_view key) const {
  // Keys with a branch return the parsed field; others, such as db_quota, are parsed from Raw on
  // each call. A change made to DBQuota after loading is therefore not seen here, while one to
  // Quota is.
  if (key == "bandwidth") return Bandwidth;
  if (key == "quota") return Quota;
  if (key == "inode") return Inode;
  if (key == "vdomains") return VDomains;
  if (key == "nsubdomains") return NSubdomains;
  if (key == "nemails") return NEmails;
  if (key == "nemailf") return NEmailF;
  if (key == "nemailml") return NEmailML;
  if (key == "nemailr") return NEmailR;
  if (key == "mysql") return MySQL;
  if (key == "domainptr") return DomainPtr;
  if (key == "ftp") return FTP;
  if (key == "nusers") return NUsers;
  auto it = Raw.find(std::string(key));
  // An unknown key gives 0, the same as a known key with no use.
  return it == Raw.end() ? 0 : parseFloat(it->second);
}

Result<Usage> LoadUsage(const Root& root, std::string_view name) {
  if (!ValidUsername(name)) return Fail(InvalidUsername(name));
  return ReadUsageFile(root.User(name, "user.usage"));
}

Result<Usage> LoadResellerUsage(const Root& root, std::string_view name) {
  if (!ValidUsername(name)) return Fail(InvalidUsername(name));
  return ReadUsageFile(root.User(name, "reseller.usage"));
}

Result<Usage> LoadAdminUsage(const Root& root) { return ReadUsageFile(root.Admin("admin.usage")); }

Result<ResellerConf> LoadResellerConf(const Root& root, std::string_view name) {
  if (!ValidUsername(name)) return Fail(InvalidUsername(name));
  KV kv = TRY(ReadRecordFile(root.User(name, "reseller.conf")));
  ResellerConf r;
  r.Package = kv.Get("package");
  // In this record "ip" holds a mode, not an address as in user.conf, and "ips" is read as a
  // number.
  r.IPMode = kv.GetDefault("ip", "shared");
  r.IPs = parseInt(kv.Get("ips"));
  r.NS1 = kv.Get("ns1");
  r.NS2 = kv.Get("ns2");
  r.Oversell = IsTrue(kv.Get("oversell"));
  r.ServerIP = IsTrue(kv.Get("serverip"));
  r.DNS = IsTrue(kv.Get("dns"));
  r.UserSSH = IsTrue(kv.Get("userssh"));
  r.Subject = kv.Get("subject");
  r.Limits = ReadLimits(kv);
  r.Features = ReadFeatures(kv);
  r.Raw = kv.Map();
  r.File = std::move(kv);
  return r;
}

Result<Allocation> LoadAllocation(const Root& root, std::string_view reseller) {
  std::string path;
  // An empty reseller selects the admin allocation and is not refused as a bad name, so a caller
  // must not pass one by accident.
  if (reseller.empty()) {
    path = root.Admin("admin.allocation");
  } else {
    if (!ValidUsername(reseller)) return Fail(InvalidUsername(reseller));
    path = root.User(reseller, "reseller.allocation");
  }
  KV kv = TRY(ReadKVOptional(path));
  Allocation out;
  // Takes every key in the file, not just those in LimitKeys as ReadLimits does.
  for (const std::string& key : kv.Keys()) out.emplace(key, ParseLimit(kv.Get(key)));
  return out;
}

// ---------------------------------------------------------------------------
// Summary

Result<UserSummary> Summary(const Root& root, const Account& account) {
  // LoadUsage tests the name, so the paths below are built from a valid one.
  Usage usage = TRY(LoadUsage(root, account.Username));
  UserSummary s;
  // An unreadable list shortens the summary but does not fail it, unlike the usage file above.
  s.Domains = internal::ReadListLenient(root.User(account.Username, "domains.list"));
  s.IPs = internal::ReadListLenient(root.User(account.Username, "user_ip.list"));
  // With no listed addresses, the account's main one stands in, so IPs is empty only when both
  // are.
  if (s.IPs.empty() && !account.IP.empty()) s.IPs.push_back(account.IP);
  auto it = account.Raw.find("email_daily_limit");
  s.EmailDailyLimit = it == account.Raw.end() ? 0 : parseInt(it->second);
  // A missing, zero or negative value becomes 1000, so the summary cannot show an account with a
  // daily limit of 0.
  if (s.EmailDailyLimit <= 0) s.EmailDailyLimit = 1000;

  auto limit = [&](const char* key) {
    auto l = account.Limits.find(key);
    // A limit absent from the record becomes a default Limit, so the summary has a value for every
    // limit field.
    return l == account.Limits.end() ? Limit{} : l->second;
  };
  s.Username = account.Username;
  s.Level = account.Level;
  s.Creator = account.Creator;
  s.Package = account.Package;
  s.Domain = account.Domain;
  s.IP = account.IP;
  s.Email = account.Email;
  s.Suspended = account.Suspended;
  s.DateCreated = account.DateCreated;
  s.BandwidthUsed = usage.Bandwidth;
  s.BandwidthLimit = limit("bandwidth");
  s.QuotaUsed = usage.Quota;
  s.QuotaLimit = limit("quota");
  s.InodeUsed = usage.Inode;
  s.InodeLimit = limit("inode");
  s.VDomainsUsed = usage.VDomains;
  s.VDomainsLimit = limit("vdomains");
  s.MySQLUsed = usage.MySQL;
  s.MySQLLimit = limit("mysql");
  s.NEmailsUsed = usage.NEmails;
  s.NEmailsLimit = limit("nemails");
  // Counts outgoing deliveries only; the JSON keeps the record's key, email_deliveries_outgoing,
  // for it.
  s.EmailSentToday = usage.EmailDeliveriesOutgoing;
  return s;
}

// ---------------------------------------------------------------------------
// JSON

namespace {

nlohmann::ordered_json LimitsJSON(const std::map<std::string, Limit>& limits) {
  // Starting from an object makes an empty map print as {} and not null. The keys come out sorted,
  // since that is the order of std::map.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [key, l] : limits) internal::SetJSONLimit(j[key], l);
  return j;
}

nlohmann::ordered_json FeaturesJSON(const std::map<std::string, bool>& features) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [key, on] : features) j[key] = on;
  return j;
}

nlohmann::ordered_json Number(double v) {
  nlohmann::ordered_json j;
  internal::SetJSONNumber(j, v);
  return j;
}

nlohmann::ordered_json LimitJSON(const Limit& l) {
  nlohmann::ordered_json j;
  internal::SetJSONLimit(j, l);
  return j;
}

}  // namespace

// Both json types need their own overload, since a Level may be placed in either.
void to_json(nlohmann::json& j, const Level& l) { j = l.String(); }
void to_json(nlohmann::ordered_json& j, const Level& l) { j = l.String(); }

void to_json(nlohmann::ordered_json& j, const Account& a) {
  // Replaces whatever j held. An ordered_json keeps insertion order, so the order of the lines
  // below is the order of the output. Raw and File are not written, so record keys without a field
  // here stay out.
  j = nlohmann::ordered_json::object();
  j["username"] = a.Username;
  j["usertype"] = a.Level.String();
  j["creator"] = a.Creator;
  j["package"] = a.Package;
  j["domain"] = a.Domain;
  j["email"] = a.Email;
  j["name"] = a.Name;
  j["ip"] = a.IP;
  j["ns1"] = a.NS1;
  j["ns2"] = a.NS2;
  j["skin"] = a.Skin;
  j["language"] = a.Language;
  j["suspended"] = a.Suspended;
  // A boolean here, although the record holds text under the same key.
  j["account"] = a.Active;
  j["demo"] = a.Demo;
  j["twostep_auth"] = a.TwoStepAuth;
  j["date_created"] = FormatJSONTime(a.DateCreated);
  j["limits"] = LimitsJSON(a.Limits);
  j["features"] = FeaturesJSON(a.Features);
}

void to_json(nlohmann::ordered_json& j, const Usage& u) {
  j = nlohmann::ordered_json::object();
  j["bandwidth"] = Number(u.Bandwidth);
  j["quota"] = Number(u.Quota);
  j["quota_without_system"] = Number(u.QuotaWithoutSystem);
  j["inode"] = Number(u.Inode);
  j["vdomains"] = Number(u.VDomains);
  j["nsubdomains"] = Number(u.NSubdomains);
  j["nemails"] = Number(u.NEmails);
  j["nemailf"] = Number(u.NEmailF);
  j["nemailml"] = Number(u.NEmailML);
  j["nemailr"] = Number(u.NEmailR);
  j["mysql"] = Number(u.MySQL);
  j["domainptr"] = Number(u.DomainPtr);
  j["ftp"] = Number(u.FTP);
  j["nusers"] = Number(u.NUsers);
  j["db_quota"] = Number(u.DBQuota);
  j["email_quota"] = Number(u.EmailQuota);
  j["other_quota"] = Number(u.OtherQuota);
  j["email_deliveries"] = Number(u.EmailDeliveries);
  j["email_deliveries_incoming"] = Number(u.EmailDeliveriesIncoming);
  j["email_deliveries_outgoing"] = Number(u.EmailDeliveriesOutgoing);
  // The one key that may be absent: a tally time of 0 is left out, so readers must not count on
  // it.
  if (u.LastTally != 0) j["last_tally"] = u.LastTally;
  j["redis_enabled"] = u.RedisEnabled;
}

void to_json(nlohmann::ordered_json& j, const UserSummary& s) {
  j = nlohmann::ordered_json::object();
  j["username"] = s.Username;
  j["usertype"] = s.Level.String();
  j["creator"] = s.Creator;
  j["package"] = s.Package;
  j["domain"] = s.Domain;
  j["domains"] = s.Domains;
  j["ip"] = s.IP;
  j["ips"] = s.IPs;
  j["email"] = s.Email;
  j["suspended"] = s.Suspended;
  j["date_created"] = FormatJSONTime(s.DateCreated);
  j["bandwidth_used"] = Number(s.BandwidthUsed);
  // Used amounts are plain numbers, while limits take whatever form Limit's own conversion gives,
  // so the two halves of a pair may differ in type.
  j["bandwidth_limit"] = LimitJSON(s.BandwidthLimit);
  j["quota_used"] = Number(s.QuotaUsed);
  j["quota_limit"] = LimitJSON(s.QuotaLimit);
  j["inode_used"] = Number(s.InodeUsed);
  j["inode_limit"] = LimitJSON(s.InodeLimit);
  j["vdomains_used"] = Number(s.VDomainsUsed);
  j["vdomains_limit"] = LimitJSON(s.VDomainsLimit);
  j["mysql_used"] = Number(s.MySQLUsed);
  j["mysql_limit"] = LimitJSON(s.MySQLLimit);
  j["nemails_used"] = Number(s.NEmailsUsed);
  j["nemails_limit"] = LimitJSON(s.NEmailsLimit);
  j["email_daily_limit"] = s.EmailDailyLimit;
  j["email_deliveries_outgoing"] = Number(s.EmailSentToday);
}

void to_json(nlohmann::ordered_json& j, const ResellerConf& r) {
  j = nlohmann::ordered_json::object();
  j["package"] = r.Package;
  j["ip"] = r.IPMode;
  j["ips"] = r.IPs;
  j["ns1"] = r.NS1;
  j["ns2"] = r.NS2;
  j["oversell"] = r.Oversell;
  j["serverip"] = r.ServerIP;
  j["dns"] = r.DNS;
  j["userssh"] = r.UserSSH;
  j["subject"] = r.Subject;
  // Holds only the limits found in the record, where a summary fills in defaults for missing ones.
  j["limits"] = LimitsJSON(r.Limits);
  j["features"] = FeaturesJSON(r.Features);
}

}  // namespace zorvik::da
