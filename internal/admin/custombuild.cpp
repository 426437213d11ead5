/*
 * Turns the text files and output of the build script into structs, and those structs into JSON.
 * The parsers share one shape: the whole text is read, cut into views by SplitLines, and matched
 * line by line, with lines that fit no pattern skipped. ParseVersionsTxt feeds EffectiveChoices,
 * which lays the series it found over the built-in table. The verdict store is a JSON file guarded
 * by one process-wide mutex; it is only meaningful together with the stamp it was recorded under,
 * which RecordCBVerdicts compares before merging new results.
 */
#include "internal/admin/custombuild.h"

#include <dirent.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"

namespace zorvik::admin {
namespace {

// Compared with ">", so a line of exactly 65536 bytes still passes.
constexpr size_t kMaxOptionsLine = 64 << 10;
constexpr size_t kMaxScriptLine = 8 << 20;
constexpr size_t kMinScriptTargets = 20;

// The views point into `text`, which must outlive them. A final newline adds no empty last line:
// "a\nb\n" gives "a" and "b", because pos then equals the size and the loop ends. Empty lines in
// the middle are kept.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// The whole text has to be a number that fits an int; empty, overflowing or partly numeric text
// such as "8x" counts as 0 instead of failing.
int VersionPart(std::string_view s) {
  int n = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() ? n : 0;
}

// Splits at the first dot only: "10.6" gives {10, 6} and "10.11" gives {10, 11}, so pairs compare
// by number. A third part spoils the minor number: "10.11.8" gives {10, 0}, since "11.8" is not a
// whole number.
std::pair<int, int> VersionKey(std::string_view v) {
  size_t dot = v.find('.');
  if (dot == std::string_view::npos) return {VersionPart(v), 0};
  return {VersionPart(v.substr(0, dot)), VersionPart(v.substr(dot + 1))};
}

// A function-local static is built on first use, so the mutex is ready even for a caller that runs
// during static initialisation.
std::mutex& VerdictMutex() {
  static std::mutex mu;
  return mu;
}

// The caller must hold VerdictMutex. It is not recursive, which is why RecordCBVerdicts calls this
// function and not LoadCBVerdicts.
CBVerdicts LoadLocked(const std::string& path) {
  CBVerdicts out;
  auto text = da::ReadWholeFile(path);
  if (!text) return out;
  // With exceptions turned off, broken JSON comes back as a discarded value, so a damaged file
  // reads as an empty store. Entries of the wrong type further down are skipped one by one and
  // their neighbours kept.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return out;
  for (const auto& [option, values] : doc.items()) {
    if (!values.is_object()) continue;
    for (const auto& [value, verdict] : values.items()) {
      if (!verdict.is_object()) continue;
      CBVerdict v;
      from_json(verdict, v);
      out[option][value] = v;
    }
  }
  return out;
}

// Writes two digits for each byte, so the result is 2n characters long.
std::string Hex(const unsigned char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", p[i]);
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const CBOption& o) {
  j = nlohmann::ordered_json{{"key", o.Key}, {"value", o.Value}};
}
void to_json(nlohmann::ordered_json& j, const CBSection& s) {
  j = nlohmann::ordered_json::object();
  j["name"] = s.Name;
  // An empty list is written as null, not as [], so readers of this JSON must accept both null and
  // an array.
  j["options"] = s.Options.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s.Options);
}
void to_json(nlohmann::ordered_json& j, const CBVersion& v) {
  j = nlohmann::ordered_json::object();
  j["software"] = v.Software;
  j["installed"] = v.Installed;
  j["latest"] = v.Latest;
  j["up_to_date"] = v.UpToDate;
  if (!v.Note.empty()) j["note"] = v.Note;
}
void to_json(nlohmann::ordered_json& j, const CBLogFile& l) {
  j = nlohmann::ordered_json{{"name", l.Name}, {"size", l.Size}, {"mtime", l.Mod}};
}
void to_json(nlohmann::ordered_json& j, const VersionsTxt& v) {
  auto list = [](const std::vector<std::string>& l) {
    return l.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(l);
  };
  j = nlohmann::ordered_json::object();
  j["mysql"] = list(v.MySQL);
  j["mariadb"] = list(v.MariaDB);
  j["php"] = list(v.PHP);
  j["entries"] = v.Raw;
}
namespace {
// A template because verdicts go out in two JSON types: ordered_json keeps the order the keys are
// set in here, while the plain json used for the store file sorts them.
template <typename J>
void VerdictJSON(J& j, const CBVerdict& v) {
  j = J::object();
  j["ok"] = v.OK;
  if (!v.Message.empty()) j["message"] = v.Message;
  j["at"] = v.At;
  j["source"] = v.Source;
}
}  // namespace
void to_json(nlohmann::ordered_json& j, const CBVerdict& v) { VerdictJSON(j, v); }
void to_json(nlohmann::json& j, const CBVerdict& v) { VerdictJSON(j, v); }
// Each field is taken only when present with the right type; otherwise `v` keeps what it had. A
// caller that passes a fresh CBVerdict therefore gets the defaults, and a hand-edited file cannot
// raise a type error here.
void from_json(const nlohmann::json& j, CBVerdict& v) {
  if (auto it = j.find("ok"); it != j.end() && it->is_boolean()) v.OK = it->get<bool>();
  if (auto it = j.find("message"); it != j.end() && it->is_string()) v.Message = it->get<std::string>();
  if (auto it = j.find("at"); it != j.end() && it->is_string()) v.At = it->get<std::string>();
  if (auto it = j.find("source"); it != j.end() && it->is_string()) v.Source = it->get<std::string>();
}

Result<std::vector<CBSection>> ParseOptionsSections(const std::string& path) {
  std::string text = TRY(da::ReadWholeFile(path));
  std::vector<CBSection> out;
  CBSection cur{"General", {}};
  for (std::string_view raw : SplitLines(text)) {
    // Measured before trimming, so surrounding blanks count towards the limit.
    if (raw.size() > kMaxOptionsLine) return Fail(Errorf("read {}: line too long", path));
    std::string_view line = TrimSpace(raw);
    if (line.empty()) continue;
    if (line.front() == '#') {
      std::string_view title = TrimSpace(line.substr(1));
      // A bare "#" is decoration and leaves the current section open.
      if (title.empty()) continue;
      // A section is stored only once the next title or the end of the file closes it. Of several
      // "#" lines in a row, the last one therefore names the options that follow. Moving from
      // `cur` is fine because the next line assigns it anew.
      if (!cur.Options.empty()) out.push_back(std::move(cur));
      cur = CBSection{std::string(title), {}};
      continue;
    }
    // Only the first "=" separates, so "key=again=x" gives the value "again=x". An empty key, as
    // in "=empty", is kept.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    cur.Options.push_back({std::string(TrimSpace(line.substr(0, eq))),
                           std::string(TrimSpace(line.substr(eq + 1)))});
  }
  // No title follows the last section, so it has to be stored here.
  if (!cur.Options.empty()) out.push_back(std::move(cur));
  return out;
}

std::string StripColours(std::string_view text) {
  static const RE2 colour(R"(\x1b\[[0-9;]*[A-Za-z])");
  std::string out(text);
  RE2::GlobalReplace(&out, colour, "");
  return out;
}

// Collects several lines about one program into one entry, keyed by the exact name text: "Latest
// version of PHP 8.3: 8.3.12" yields the name "PHP 8.3" and the version "8.3.12". Names differing
// in case or spelling become separate entries.
std::vector<CBVersion> ParseBuildVersions(std::string_view output) {
  static const RE2 latest(R"((?i)^Latest version of (.+?):\s*(\S+))");
  static const RE2 installed(R"((?i)^Installed version of (.+?):\s*(\S+))");
  static const RE2 uptodate(R"((?i)^(.+?) is up to date)");
  static const RE2 update(R"((?i)^Update is available for (.+?)\s*(\(.*\))?$)");
  std::vector<CBVersion> out;
  // Finds or adds an entry. The reference it returns is valid only until the next push_back into
  // `out`, so use it before calling entry again.
  auto entry = [&](std::string_view name) -> CBVersion& {
    std::string n(TrimSpace(name));
    for (CBVersion& v : out) {
      if (v.Software == n) return v;
    }
    out.push_back(CBVersion{n, "", "", false, ""});
    return out.back();
  };
  for (std::string_view raw : SplitLines(output)) {
    // Colours go first, because an escape sequence at the start would keep the anchored patterns
    // from matching. `line` is a view into `clean`, which must stay alive beside it.
    std::string clean = StripColours(raw);
    std::string_view line = TrimSpace(clean);
    if (line.empty()) continue;
    std::string a, b;
    if (RE2::PartialMatch(line, latest, &a, &b)) {
      entry(a).Latest = b;
    } else if (RE2::PartialMatch(line, installed, &a, &b)) {
      entry(a).Installed = b;
    } else if (RE2::PartialMatch(line, uptodate, &a)) {
      entry(a).UpToDate = true;
    } else if (RE2::PartialMatch(line, update, &a, &b)) {
      // The bracketed part is optional: "exim (4.97 to 4.98)" gives the name "exim" and the note
      // "(4.97 to 4.98)", while a line without brackets leaves `b` empty and so clears the note.
      CBVersion& v = entry(a);
      v.UpToDate = false;
      v.Note = std::string(TrimSpace(b));
    }
  }
  // Runs after all lines are read, since the two versions may arrive in either order. The empty
  // check stops an entry with neither version from counting as equal. Equal versions win over an
  // earlier "Update is available" line.
  for (CBVersion& v : out) {
    if (!v.Installed.empty() && v.Installed == v.Latest) v.UpToDate = true;
  }
  return out;
}

// Kept in written order, unlike the sorted names from the script. It also holds "wp-cli", which
// the label pattern in BuildTargetsFromScript cannot match because of the hyphen.
const std::vector<std::string>& FallbackBuildTargets() {
  static const std::vector<std::string> targets = {
      "all",          "update",         "update_data",       "update_versions", "versions",
      "options",      "rewrite_confs",  "clean",             "apache",          "nginx",
      "nginx_apache", "openlitespeed",  "litespeed",         "unit",            "php",
      "php_ini",      "php_expert",     "mod_ruid2",         "suphp",           "htscanner",
      "mysql",        "mariadb",        "mysql_backup",      "phpmyadmin",      "exim",
      "exim_conf",    "eximconf",       "dovecot",           "dovecot_conf",    "spamassassin",
      "rspamd",       "clamav",         "blockcracking",     "easy_spam_fighter", "pigeonhole",
      "mail_compress", "proftpd",       "pureftpd",          "roundcube",       "squirrelmail",
      "webapps",      "awstats",        "webalizer",         "modsecurity",     "modsecurity_rules",
      "secure_php",   "redis",          "zlib",              "pcre",            "openssl",
      "curl",         "libxml2",        "ioncube",           "opcache",         "composer",
      "wp-cli",       "letsencrypt",    "dkim",              "imap",            "mailman",
      "majordomo",    "dns",            "set",               "set_php",         "set_fastcgi",
      "set_fpm",
  };
  return targets;
}

std::vector<std::string> BuildTargetsFromScript(const std::string& path) {
  // The label must stand alone on its line and have at least two characters, all lower-case
  // letters, digits or underscores after a first letter. "php)" fits; "d)", "PHP)" and "x) cmd ;;"
  // do not.
  static const RE2 label(R"re(^\s*"?([a-z][a-z0-9_]+)"?\s*\)\s*$)re");
  auto text = da::ReadWholeFile(path);
  if (!text) return FallbackBuildTargets();
  std::set<std::string> names;
  for (std::string_view line : SplitLines(*text)) {
    // An oversized line ends the scan, but the names found before it still count.
    if (line.size() > kMaxScriptLine) break;
    std::string name;
    if (RE2::FullMatch(line, label, &name)) names.insert(std::move(name));
  }
  // Counts distinct names, as the set drops labels that occur in several case blocks.
  if (names.size() < kMinScriptTargets) return FallbackBuildTargets();
  return {names.begin(), names.end()};
}

std::vector<CBLogFile> CustomBuildLogs(const std::string& dir) {
  std::vector<CBLogFile> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // The last test wants "log" anywhere in the name, so "changelog.txt" is listed and
    // "readme.txt" is not.
    bool wanted = name.ends_with(".log") || name == "install.txt" ||
                  (name.ends_with(".txt") && name.find("log") != std::string_view::npos);
    if (!wanted) continue;
    struct stat st {};
    // Flag 0 follows symbolic links, so a link shows its target's size and time, and a dangling
    // one is skipped. Resolving names against the open directory avoids building full paths.
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
    out.push_back({std::string(name), int64_t(st.st_size), int64_t(st.st_mtime)});
  }
  ::closedir(d);
  // std::sort is not stable, so files with the same time come in no fixed order.
  std::sort(out.begin(), out.end(),
            [](const CBLogFile& a, const CBLogFile& b) { return a.Mod > b.Mod; });
  return out;
}

VersionsTxt ParseVersionsTxt(const std::string& path) {
  // Groups: the program, a series attached to its name, and the first two numbers of the version.
  // "php8.3:8.3.10:abc" gives "php", "8.3", "8.3"; "mariadb:10.11.8:x" gives "mariadb", "",
  // "10.11".
  static const RE2 line_re(
      R"(^(mysql|mariadb|php)([0-9]+\.[0-9]+)?:([0-9]+\.[0-9]+)(\.[0-9A-Za-z.-]*)?:)");
  VersionsTxt out;
  auto text = da::ReadWholeFile(path);
  if (!text) return out;
  for (std::string_view raw : SplitLines(*text)) {
    std::string_view line = TrimSpace(raw);
    std::string software, named, version;
    if (!RE2::PartialMatch(line, line_re, &software, &named, &version)) continue;
    // Counts lines, not series: two php8.3 lines add 2 here but one list item.
    ++out.Raw;
    std::string series = named.empty() ? version : named;
    std::vector<std::string>& list =
        software == "mysql" ? out.MySQL : software == "mariadb" ? out.MariaDB : out.PHP;
    if (std::find(list.begin(), list.end(), series) == list.end()) list.push_back(series);
  }
  SortVersions(out.MySQL);
  SortVersions(out.MariaDB);
  SortVersions(out.PHP);
  return out;
}

void SortVersions(std::vector<std::string>& list) {
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return VersionKey(a) < VersionKey(b);
  });
}

const CBChoices& CustomBuildChoices() {
  // Built once on first use and then shared read-only; callers that need changes copy it, as
  // EffectiveChoices does.
  static const CBChoices choices = [] {
    const std::vector<std::string> php = {"no",  "5.6", "7.0", "7.1", "7.2", "7.3", "7.4",
                                          "8.0", "8.1", "8.2", "8.3", "8.4", "8.5"};
    const std::vector<std::string> modes = {"php-fpm", "lsphp", "fastcgi", "mod_php", "suphp"};
    CBChoices c = {{"webserver", {"apache", "nginx", "nginx_apache", "openlitespeed", "litespeed"}}};
    for (int i = 1; i <= 4; ++i) c.push_back({fmt::format("php{}_release", i), php});
    for (int i = 1; i <= 4; ++i) c.push_back({fmt::format("php{}_mode", i), modes});
    c.push_back({"mysql_inst", {"mysql", "mariadb", "no"}});
    c.push_back({"mysql", {"5.7", "8.0", "8.4"}});
    c.push_back({"mariadb", {"10.4", "10.5", "10.6", "10.11", "11.4", "11.8"}});
    c.push_back({"ftpd", {"proftpd", "pureftpd", "no"}});
    c.push_back({"spamd", {"rspamd", "spamassassin", "no"}});
    c.push_back({"eximconf_release", {"4.5", "4.6", "4.7"}});
    c.push_back({"php_ini_type", {"production", "development"}});
    c.push_back({"ssl_configuration", {"modern", "intermediate", "old"}});
    c.push_back({"modsecurity_ruleset", {"comodo", "owasp", "no"}});
    c.push_back({"cron_frequency", {"daily", "weekly", "monthly"}});
    return c;
  }();
  return choices;
}

CBChoices EffectiveChoices(const VersionsTxt& v) {
  CBChoices out = CustomBuildChoices();
  for (auto& [option, values] : out) {
    // Both ends are tested so that php1_release to php4_release match while php1_mode and
    // php_ini_type keep their values. "no" is put back in front because versions.txt lists only
    // series.
    if (!v.PHP.empty() && option.starts_with("php") && option.ends_with("_release")) {
      values = {"no"};
      values.insert(values.end(), v.PHP.begin(), v.PHP.end());
    } else if (option == "mysql" && !v.MySQL.empty()) {
      values = v.MySQL;
    } else if (option == "mariadb" && !v.MariaDB.empty()) {
      values = v.MariaDB;
    }
  }
  return out;
}

CBVerdicts LoadCBVerdicts(const std::string& path) {
  std::lock_guard lock(VerdictMutex());
  return LoadLocked(path);
}

Result<void> RecordCBVerdicts(const std::string& path, std::string_view stamp,
                              std::string_view option,
                              const std::map<std::string, CBVerdict>& verdicts) {
  // Held from the read to the write, so two callers cannot each load the old store and overwrite
  // the other's additions.
  std::lock_guard lock(VerdictMutex());
  CBVerdicts store = LoadLocked(path);
  auto meta = store.find("_meta");
  // A store without a stamp is treated like one with another stamp. `meta` must not be used after
  // the clear, which invalidates it.
  if (meta == store.end() || !meta->second.contains("build") ||
      meta->second["build"].Message != stamp) {
    store.clear();
  }
  // Written after the possible clear, so the stamp is present in each saved store. The entry
  // borrows Message for the stamp and At for the time of this write; its OK flag carries no
  // verdict.
  store["_meta"] = {{"build", CBVerdict{false, std::string(stamp),
                                        FormatRFC3339NanoUTC(std::chrono::system_clock::now()), ""}}};
  // Merges by value: an existing verdict for the same value is replaced, and the option's other
  // values stay.
  auto& values = store[std::string(option)];
  for (const auto& [value, verdict] : verdicts) values[value] = verdict;
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [o, vs] : store) {
    for (const auto& [value, verdict] : vs) doc[o][value] = verdict;
  }
  size_t slash = path.find_last_of('/');
  // A slash at position 0 means the file sits in the root directory, which needs no creating.
  if (slash != std::string::npos && slash > 0) {
    TRY(MkdirAll(path.substr(0, slash), 0700));
  }
  return da::WriteFileAtomic(path, doc.dump(2), 0600);
}

std::string CBBuildStamp(const std::string& path) {
  static std::mutex mu;
  static std::string cached_key, cached_stamp;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "none";
  // Size and time stand in for the content, so an unchanged script is not read and hashed on each
  // call. The same text is the answer when reading or hashing fails.
  std::string key = fmt::format("{}-{}", int64_t(st.st_size), int64_t(st.st_mtime));
  std::lock_guard lock(mu);
  if (key == cached_key) return cached_stamp;
  auto text = da::ReadWholeFile(path);
  // Both failure paths return before the cache is set, so the next call tries again.
  if (!text) return key;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text->data(), text->size(), digest, &len, EVP_sha256(), nullptr) != 1) return key;
  cached_key = key;
  // Six bytes make the 12 digits of the stamp.
  cached_stamp = Hex(digest, 6);
  return cached_stamp;
}

bool CBRefusedText(std::string_view answer) {
  // Lower-casing the answer makes the match ignore case, so the phrases below must stay in lower
  // case.
  std::string lower = ToLower(answer);
  return lower.find("not a valid setting") != std::string::npos ||
         lower.find("not available for this license") != std::string::npos ||
         lower.find("is not supported") != std::string::npos;
}

}  // namespace zorvik::admin
