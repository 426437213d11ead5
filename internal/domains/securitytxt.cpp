/*
 * Reads, checks and writes the security.txt file of a hosted domain. CheckSecurityTxt builds the
 * path, has it confined to the user's home, reads the file and passes the text to
 * ParseSecurityTxt; the state then follows from the contacts and the expiry date.
 * RenderSecurityTxt goes the other way and validates each field before adding it to the text, in a
 * form the parser can read back. Times travel as OffsetTime, which keeps the instant and the
 * written offset apart, so comparisons use the one and output uses the other.
 */
#include "internal/domains/securitytxt.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/domains/confine.h"
#include "internal/domains/sitefiles.h"
#include "internal/httpapi/server.h"

namespace zorvik::domains {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;

// A line of this length or more ends parsing; the fields read before it are kept.
constexpr size_t kMaxLine = 65536;

// Reads exactly n decimal digits at pos. On failure *out is left untouched, so callers must not
// use it then.
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// Date and time of day of an instant shifted by `offset` seconds.
struct Civil {
  std::chrono::year_month_day ymd;
  int64_t secs_of_day = 0;
};
Civil ToCivil(int64_t unix_seconds, int offset) {
  const int64_t t = unix_seconds + offset;
  int64_t day = t / 86400;
  int64_t rest = t % 86400;
  // Division truncates toward zero, so instants before 1970 need a step back: for -1 the day is 0
  // and the rest -1, which becomes day -1 and 86399, that is 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    --day;
  }
  Civil c;
  c.ymd = std::chrono::year_month_day(sys_days(days(day)));
  c.secs_of_day = rest;
  return c;
}

std::string TimeText(int64_t secs_of_day) {
  return fmt::format("T{:02d}:{:02d}:{:02d}", secs_of_day / 3600, (secs_of_day / 60) % 60,
                     secs_of_day % 60);
}

// Whole seconds and nanoseconds of a time point.
std::pair<int64_t, int64_t> SecondsAndNanos(WallTime t) {
  // floor, not a plain cast, keeps the nanoseconds between 0 and 999999999 before 1970 as well:
  // -0.25 s gives -1 and 750000000.
  const auto secs = std::chrono::floor<seconds>(t);
  return {secs.time_since_epoch().count(),
          std::chrono::duration_cast<nanoseconds>(t - secs).count()};
}

std::string DateText(const std::chrono::year_month_day& ymd) {
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// The calendar addition of `years` and `add_days` to `t` in the local zone.
WallTime AddLocal(WallTime t, int years, int add_days) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  tm.tm_year += years;
  // May run past the end of the month; mktime carries it over. From 28 December 2030, one year and
  // 7 days give 35 December 2031, which becomes 4 January 2032.
  tm.tm_mday += add_days;
  // Lets mktime decide on daylight saving for the new date, so the local time of day stays the
  // same across a clock change.
  tm.tm_isdst = -1;
  // time_t holds whole seconds; the remainder is added back so that no precision is lost.
  const auto frac = t - std::chrono::system_clock::from_time_t(secs);
  return std::chrono::system_clock::from_time_t(mktime(&tm)) + frac;
}

bool IsAtext(unsigned char c) {
  // Bytes of non-ASCII UTF-8 text count as ordinary characters, so international names and
  // addresses pass.
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Reads a quoted string at `*pos` (the opening quote); false when unclosed or
// holding a control character.
bool QuotedString(std::string_view s, size_t* pos) {
  size_t i = *pos + 1;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      *pos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= s.size()) return false;
      // Skips the escaped character too, so that \" does not end the string.
      i += 2;
      continue;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    ++i;
  }
  return false;
}

// A dot-atom: atoms of atext joined by single dots.
bool DotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      // Index i - 1 is valid, since a leading dot was refused above.
      if (s[i - 1] == '.') return false;
    } else if (!IsAtext(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return true;
}

bool AddrSpec(std::string_view s) {
  // The last @ separates the parts, because a quoted local part may contain one itself.
  size_t at = s.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string_view local = s.substr(0, at);
  std::string_view domain = s.substr(at + 1);
  if (!local.empty() && local.front() == '"') {
    size_t pos = 0;
    // The quoted string must fill the whole local part: for "a"b it ends at 3 of 4 characters, so
    // the address is refused.
    if (!QuotedString(local, &pos) || pos != local.size()) return false;
  } else if (!DotAtom(local)) {
    return false;
  }
  if (!domain.empty() && domain.front() == '[') {
    if (domain.back() != ']' || domain.size() < 3) return false;
    for (char c : domain.substr(1, domain.size() - 2)) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x21 || u == 0x7f || c == '[' || c == ']' || c == '\\') return false;
    }
    return true;
  }
  return DotAtom(domain);
}

// A display name: words of atext (dots allowed, as mail programs write them)
// or quoted strings, separated by blanks.
bool Phrase(std::string_view s) {
  size_t i = 0;
  bool words = false;
  while (i < s.size()) {
    if (s[i] == ' ' || s[i] == '\t') {
      ++i;
      continue;
    }
    if (s[i] == '"') {
      if (!QuotedString(s, &i)) return false;
    } else {
      size_t start = i;
      while (i < s.size() && (IsAtext(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      // No progress means a character that fits neither kind of word, such as a parenthesis;
      // returning also keeps the loop from running forever.
      if (i == start) return false;
    }
    words = true;
  }
  return words;
}

bool HasBlankOrControl(std::string_view s) {
  return s.find(' ') != std::string_view::npos || HasControlByte(s);
}

const RE2& LanguagePattern() {
  // Built once, on first use. Accepts "en", "en,he" and "en, fr-CA", with at most one space after
  // a comma and none before it.
  static const RE2 re("^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*(, ?[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*)*$");
  return re;
}

}  // namespace

// Compares instants, so the offset plays no part: 12:00+02:00 equals 10:00Z. Whether the time is
// set is not looked at; callers check that first.
int OffsetTime::Compare(WallTime t) const {
  const auto [secs, ns] = SecondsAndNanos(t);
  if (unix_seconds != secs) return unix_seconds < secs ? -1 : 1;
  if (nanos != ns) return nanos < ns ? -1 : 1;
  return 0;
}

std::string OffsetTime::JSON() const {
  if (!set) return "0001-01-01T00:00:00Z";
  const Civil c = ToCivil(unix_seconds, offset_seconds);
  std::string out = DateText(c.ymd) + TimeText(c.secs_of_day);
  if (nanos != 0) {
    // Trailing zeros are cut, so 500000000 prints as .5; a non-zero value always leaves a digit
    // for back() to read.
    std::string frac = fmt::format("{:09d}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offset_seconds == 0) return out + "Z";
  // The sign is printed separately, as dividing a negative offset would put a minus in both parts;
  // 19800 gives +05:30.
  int off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  return out + fmt::format("{}{:02d}:{:02d}", offset_seconds < 0 ? '-' : '+', off / 3600,
                           (off / 60) % 60);
}

std::string OffsetTime::Date() const {
  if (!set) return "0001-01-01";
  return DateText(ToCivil(unix_seconds, offset_seconds).ymd);
}

// Strict form: capital T and Z, a mandatory zone, no leap second and nothing after the zone.
std::optional<OffsetTime> ParseRFC3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The shortest valid text has 20 characters, 19 for date and time plus Z; the size test must
  // come before the separators are indexed.
  if (!Digits(s, 0, 4, &year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, &month) ||
      s[7] != '-' || !Digits(s, 8, 2, &day) || s[10] != 'T' || !Digits(s, 11, 2, &hour) ||
      s[13] != ':' || !Digits(s, 14, 2, &minute) || s[16] != ':' || !Digits(s, 17, 2, &second)) {
    return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                                  std::chrono::day(day)};
  // Rejects days the month does not have, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
    // Digits past the ninth are dropped and shorter fractions padded on the right, so .5 becomes
    // 500000000 nanoseconds.
    std::string digits(s.substr(start, std::min<size_t>(i - start, 9)));
    digits.resize(9, '0');
    nanos = std::stoll(digits);
  }
  int offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!Digits(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !Digits(s, i + 4, 2, &om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  OffsetTime t;
  t.set = true;
  t.offset_seconds = offset;
  // The offset is subtracted to reach UTC: 02:00:00+02:00 is stored as midnight UTC, with 7200
  // kept for printing.
  t.unix_seconds = sys_days(ymd).time_since_epoch().count() * int64_t{86400} + hour * 3600 +
                   minute * 60 + second - offset;
  t.nanos = static_cast<int32_t>(nanos);
  return t;
}

void to_json(nlohmann::ordered_json& j, const SecurityTxt& t) {
  j = nlohmann::ordered_json::object();
  j["contact"] = t.Contact;
  j["expires"] = t.Expires.JSON();
  if (!t.Languages.empty()) j["preferred_languages"] = t.Languages;
  if (!t.Policy.empty()) j["policy"] = t.Policy;
  if (!t.Encryption.empty()) j["encryption"] = t.Encryption;
  if (!t.Canonical.empty()) j["canonical"] = t.Canonical;
}

void to_json(nlohmann::ordered_json& j, const SecurityTxtStatus& s) {
  j = nlohmann::ordered_json::object();
  j["user"] = s.User;
  j["domain"] = s.Domain;
  j["path"] = s.Path;
  j["state"] = s.State;
  if (!s.Problem.empty()) j["problem"] = s.Problem;
  if (s.File) j["file"] = *s.File;
}

// Contacts accumulate in file order, while for the other fields the last occurrence wins. Unknown
// fields and lines without a colon are skipped.
SecurityTxt ParseSecurityTxt(std::string_view text) {
  SecurityTxt out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.size() >= kMaxLine) break;
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = TrimSpace(line.substr(0, colon));
    if (name.starts_with("#")) continue;
    std::string value(TrimSpace(line.substr(colon + 1)));
    const std::string key = ToLower(name);
    if (key == "contact") {
      out.Contact.push_back(std::move(value));
    } else if (key == "expires") {
      // A date that does not parse resets the field to unset, even if an earlier Expires line was
      // good.
      out.Expires = ParseRFC3339(value).value_or(OffsetTime{});
    } else if (key == "policy") {
      out.Policy = std::move(value);
    } else if (key == "canonical") {
      out.Canonical = std::move(value);
    } else if (key == "encryption") {
      out.Encryption = std::move(value);
    } else if (key == "preferred-languages") {
      out.Languages = std::move(value);
    }
  }
  return out;
}

std::string SecurityTxtPath(std::string_view user, std::string_view domain) {
  return da::JoinPath({da::HomeRoot(), user, "domains", ToLower(domain), "public_html",
                       ".well-known", "security.txt"});
}

SecurityTxtStatus CheckSecurityTxt(std::string_view user, std::string_view domain, WallTime now) {
  SecurityTxtStatus st;
  st.User = std::string(user);
  st.Domain = std::string(domain);
  st.Path = SecurityTxtPath(user, domain);
  // Stays in force on both early returns: a path confinedPath refuses, a failed read and an absent
  // file all report "missing", without a parsed file.
  st.State = "missing";
  auto resolved = confinedPath(user, st.Path);
  if (!resolved) return st;
  auto data = ReadSiteFile(user, *resolved);
  if (!data || !*data) return st;
  SecurityTxt file = ParseSecurityTxt(**data);
  if (file.Contact.empty()) {
    st.State = "invalid";
    st.Problem = "no Contact field";
  } else if (!file.Expires.set) {
    st.State = "invalid";
    st.Problem = "no valid Expires field (RFC 3339 date)";
  } else if (file.Expires.Compare(now) < 0) {
    // An expiry equal to now still counts as valid; only an earlier one is expired.
    st.State = "expired";
    st.Problem = "expired on " + file.Expires.Date();
  } else {
    st.State = "valid";
    // The state stays "valid" here, so a non-empty Problem alone does not mean a bad file. The
    // extra 7 days are slack: checked on 1 January 2030, a date up to 8 January 2031 at the same
    // local time passes silently.
    if (file.Expires.Compare(AddLocal(now, 1, 7)) > 0) {
      st.Problem = "expires more than a year ahead (RFC 9116 recommends less)";
    }
  }
  st.File = std::move(file);
  return st;
}

bool ParseOneAddress(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.empty()) return false;
  if (s.back() == '>') {
    size_t lt = s.rfind('<');
    if (lt == std::string_view::npos) return false;
    std::string_view name = TrimSpace(s.substr(0, lt));
    if (!name.empty() && !Phrase(name)) return false;
    return AddrSpec(s.substr(lt + 1, s.size() - lt - 2));
  }
  return AddrSpec(s);
}

// Stops at the first bad field and returns its error, so a caller gets either a complete file or
// none.
Result<std::string> RenderSecurityTxt(std::string_view domain,
                                      const std::vector<std::string>& contacts, WallTime expires,
                                      std::string_view languages, std::string_view policy) {
  if (contacts.empty()) return Fail(Error("at least one contact is required"));
  std::string out = "# security.txt (RFC 9116) \xE2\x80\x94 written by ZorvikPanel\n";
  for (const std::string& raw : contacts) {
    std::string c(TrimSpace(raw));
    if (c.starts_with("https://") || c.starts_with("tel:")) {
      // taken as written
    } else if (c.starts_with("mailto:")) {
      if (!ParseOneAddress(std::string_view(c).substr(7))) {
        return Fail(Errorf("invalid e-mail in {}", c));
      }
    } else {
      if (!ParseOneAddress(c)) {
        return Fail(Error("contact must be an e-mail address, mailto:, tel: or https:// URL"));
      }
      c = "mailto:" + c;
    }
    if (HasBlankOrControl(c)) return Fail(Error("invalid contact"));
    out += "Contact: " + c + "\n";
  }
  // Written in UTC with whole seconds; a fraction is dropped, so the file expires at most a second
  // early.
  const Civil e = ToCivil(SecondsAndNanos(expires).first, 0);
  out += "Expires: " + DateText(e.ymd) + TimeText(e.secs_of_day) + "Z\n";
  const std::string_view langs = TrimSpace(languages);
  if (!langs.empty()) {
    if (!RE2::FullMatch(langs, LanguagePattern())) {
      return Fail(
          Error("preferred languages: language tags like en, he, fr-CA separated by commas"));
    }
    out += "Preferred-Languages: " + std::string(langs) + "\n";
  }
  const std::string_view pol = TrimSpace(policy);
  if (!pol.empty()) {
    if (!pol.starts_with("https://") || HasBlankOrControl(pol)) {
      return Fail(Error("policy must be an https:// URL"));
    }
    out += "Policy: " + std::string(pol) + "\n";
  }
  out += "Canonical: https://" + std::string(domain) + "/.well-known/security.txt\n";
  return out;
}

// An admin gets all accounts; anyone else gets their own and those they created directly, not
// accounts created by those in turn.
std::vector<da::Account> accountsUnder(const httpapi::Server& s, const da::Account& account) {
  da::AccountList all = da::AllAccounts(s.root());
  if (account.Level.String() == da::kLevelAdmin) return std::move(all.Accounts);
  std::vector<da::Account> out;
  for (da::Account& a : all.Accounts) {
    if (a.Creator == account.Username || a.Username == account.Username) {
      out.push_back(std::move(a));
    }
  }
  return out;
}

}  // namespace zorvik::domains
