/*
 * Turns account names and client text into confined paths and WP-CLI command lines, and runs those
 * as the account. A site path from a client goes through CleanSitePath, which checks the text, and
 * then wpConfigLookup, which follows links; the second relies on the cleaning done by the first.
 * LookupWPAction supplies arguments that wpRun wraps with WPArgs, using the executables WPBinaries
 * found. wpFind runs the discovery script and hands its output to ParseWPFind. The only shared
 * state that changes is the pair of search lists, guarded by a mutex.
 */
#include "internal/apps/wp.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/da/config.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/da/runas.h"
#include "internal/platform/beneath.h"

namespace zorvik::apps {
namespace {

using namespace std::chrono_literals;

// The discovery script, run as the account.
constexpr std::string_view kFindScript =
    "find \"$HOME/domains\" -maxdepth 6 -name wp-config.php -not -path '*/wp-content/*' "
    "2>/dev/null | while read -r f; do\n"
    "  d=$(dirname \"$f\")\n"
    "  v=$(sed -n \"s/^\\$wp_version *= *'\\([^']*\\)'.*/\\1/p\" \"$d/wp-includes/version.php\" "
    "2>/dev/null | head -1)\n"
    "  printf '%s\\t%s\\n' \"$d\" \"$v\"\n"
    "done\n";

// mu guards both lists. The built-in values are repeated in SetWPSearchForTesting, so a change
// here must be made there too.
struct Search {
  std::mutex mu;
  std::vector<std::string> php = {"/usr/local/bin/php", "/usr/bin/php"};
  std::vector<std::string> cli = {"/usr/local/bin/wp", "/usr/bin/wp"};
};
Search& SearchPlaces() {
  static Search s;
  return s;
}

// The order of the list is the priority. An empty result means not found, which WPArgs later turns
// into an error.
std::string FirstExisting(const std::vector<std::string>& places) {
  for (const std::string& p : places) {
    if (Exists(p)) return p;
  }
  return "";
}

// Has no final slash. Callers that compare prefixes add one, so that a sibling such as
// "domains-old" does not match.
std::string DomainsOf(std::string_view account) {
  return da::JoinPath({da::HomeRoot(), account, "domains"});
}

// RFC 5322 atext.
bool IsAtext(unsigned char c) {
  // Plain ASCII ranges keep the answer independent of the locale, which isalnum would not.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// One or more atext runs joined by single dots.
bool IsDotAtom(std::string_view s) {
  // With dots ruled out at both ends, the loop only has to catch doubled ones, as in "a..b".
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  char prev = 0;
  for (char c : s) {
    if (c == '.') {
      if (prev == '.') return false;
    } else if (!IsAtext(static_cast<unsigned char>(c))) {
      return false;
    }
    prev = c;
  }
  return true;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const WPInstall& w) {
  j = nlohmann::ordered_json{
      {"path", w.Path}, {"rel", w.Rel}, {"domain", w.Domain}, {"version", w.Version}};
}

std::string wpCliPhar(const da::Config& cfg) {
  auto v = cfg.Lookup("wp_cli_phar");
  return v && !v->empty() ? std::string(*v) : std::string(kDefaultWPCliPhar);
}

WPBins WPBinaries(std::string_view phar) {
  Search& s = SearchPlaces();
  std::vector<std::string> php, cli;
  {
    // The lists are copied so that the file checks below run without the lock.
    std::lock_guard lock(s.mu);
    php = s.php;
    cli = s.cli;
  }
  // The installer's target goes last, so a WP-CLI in one of the search places wins over it.
  cli.emplace_back(phar);
  WPBins b;
  b.php = da::WpPhpBin();
  if (b.php.empty()) b.php = FirstExisting(php);
  b.cli = da::WpCliBin();
  if (b.cli.empty()) b.cli = FirstExisting(cli);
  return b;
}

void SetWPSearchForTesting(std::vector<std::string> php, std::vector<std::string> cli) {
  Search& s = SearchPlaces();
  std::lock_guard lock(s.mu);
  // Each list is restored on its own: one may be empty while the other is replaced.
  s.php = php.empty() ? std::vector<std::string>{"/usr/local/bin/php", "/usr/bin/php"} : php;
  s.cli = cli.empty() ? std::vector<std::string>{"/usr/local/bin/wp", "/usr/bin/wp"} : cli;
}

Result<std::vector<std::string>> WPArgs(const WPBins& bins, std::string_view site, bool skip,
                                        const std::vector<std::string>& args) {
  if (bins.php.empty() || bins.cli.empty()) {
    return Fail(Errorf("WP-CLI is not installed (php: {}, wp-cli: {})", Quote(bins.php),
                       Quote(bins.cli)));
  }
  // PHP reads its own options only before the script name, so the memory limit must precede
  // bins.cli; after it, WP-CLI would receive the option.
  std::vector<std::string> out = {bins.php, "-d", "memory_limit=512M", bins.cli,
                                  "--path=" + std::string(site), "--no-color"};
  if (skip) {
    out.push_back("--skip-plugins");
    out.push_back("--skip-themes");
  }
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

std::vector<WPInstall> ParseWPFind(std::string_view account, std::string_view output) {
  const std::string home = da::HomeOf(account);
  const std::string domains = DomainsOf(account) + "/";
  std::vector<WPInstall> out;
  for (const std::string& raw : Split(output, "\n")) {
    // Trimming also removes the tab of a line without a version: "DIR" and a tab become "DIR", and
    // the version stays empty.
    std::string_view line = TrimSpace(raw);
    if (line.empty()) continue;
    Cut c = CutString(line, "\t");
    std::string dir(c.before);
    std::string version = c.found ? std::string(c.after) : "";
    // A folder name may contain a line feed and split into odd lines. The prefix test drops those
    // that do not begin in the domains folder, and it makes the substr calls below valid.
    if (!dir.starts_with(domains) || dir.find("/../") != std::string::npos) continue;
    WPInstall w;
    w.Path = dir;
    // The extra one skips the slash. With home /home/alice, /home/alice/domains/a.test/public_html
    // gives the Rel "domains/a.test/public_html" and the Domain "a.test".
    w.Rel = dir.substr(home.size() + 1);
    const std::string below = dir.substr(domains.size());
    w.Domain = below.substr(0, below.find('/'));
    w.Version = std::move(version);
    out.push_back(std::move(w));
  }
  return out;
}

std::string TrimSub(std::string_view sub) {
  // White space goes first, then slashes: " /blog/ " becomes "blog". A blank inside the slashes
  // stays, and WPSitePath refuses it.
  std::string_view s = TrimSpace(sub);
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

Result<std::string> WPSitePath(std::string_view account, std::string_view domain,
                               std::string_view sub) {
  if (!da::ValidDomain(domain)) return Fail(Error("invalid domain"));
  const std::string base = da::JoinPath({DomainsOf(account), domain, "public_html"});
  const std::string s = TrimSub(sub);
  if (s.empty()) return base;
  static const RE2 kSub("^[A-Za-z0-9._-]{1,64}(/[A-Za-z0-9._-]{1,64}){0,3}$");
  // The pattern allows dots, so "." and ".." need their own test. A slash at both ends lets one
  // search find them anywhere: "a/.." becomes "/a/../".
  const std::string framed = "/" + s + "/";
  if (!RE2::FullMatch(s, kSub) || framed.find("/../") != std::string::npos ||
      framed.find("/./") != std::string::npos) {
    return Fail(Error("sub-folder: letters, digits, . _ - and /"));
  }
  return base + "/" + s;
}

// Searching from the end passes over notices printed before the result. Only the first character
// is tested and nothing is parsed, so the JSON must stand on one line.
std::string lastJSONLine(std::string_view output) {
  std::vector<std::string> lines = Split(output, "\n");
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view t = TrimSpace(*it);
    if (!t.empty() && (t.front() == '[' || t.front() == '{')) return std::string(t);
  }
  return std::string(output);
}

bool ValidAdminEmail(std::string_view text) {
  // Splitting at the last "@" leaves an earlier one in the local part, where IsAtext refuses it.
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos) return false;
  return IsDotAtom(text.substr(0, at)) && IsDotAtom(text.substr(at + 1));
}

Result<std::string> CleanSitePath(std::string_view account, std::string_view path) {
  const Error refused("not a WordPress site of this account");
  // Must come before the path is used as a C string: a NUL would cut it short, and the lookup
  // would see another path than the one checked.
  if (HasControlByte(path)) return Fail(refused);
  std::string cleaned = da::CleanPath(path);
  // The domains folder itself is refused too, since its cleaned path has no slash after it.
  if (!cleaned.starts_with(DomainsOf(account) + "/") ||
      cleaned.find("/../") != std::string::npos) {
    return Fail(refused);
  }
  return cleaned;
}

SiteLookup wpConfigLookup(std::string_view account, std::string_view site) {
  const std::string domains = DomainsOf(account) + "/";
  if (!site.starts_with(domains)) return SiteLookup::kOutside;
  auto home = platform::OpenDirPath(da::HomeOf(account));
  if (!home) return SiteLookup::kMissing;
  auto dfd = platform::OpenBeneath(home->get(), "domains", O_PATH | O_DIRECTORY);
  if (!dfd) {
    return platform::IsBeneathRefusal(dfd.error()) ? SiteLookup::kOutside : SiteLookup::kMissing;
  }
  // Relative to the domains descriptor, because RESOLVE_BENEATH refuses absolute paths.
  const std::string rel = std::string(site.substr(domains.size())) + "/wp-config.php";
  struct open_how how {};
  how.flags = O_PATH | O_CLOEXEC;
  // A relative link that stays below domains is followed. One that climbs out, or an absolute one
  // wherever it points, fails with EXDEV.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd;
  // The kernel may return EAGAIN when a rename or mount elsewhere keeps it from proving that a
  // ".." stayed inside, so the call is repeated.
  do {
    fd = static_cast<int>(::syscall(SYS_openat2, dfd->get(), rel.c_str(), &how, sizeof(how)));
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd < 0) return errno == EXDEV ? SiteLookup::kOutside : SiteLookup::kMissing;
  platform::UniqueFd file(fd);
  struct stat st {};
  // Checks the descriptor, not the path, so the file examined is the one just resolved. A folder
  // named wp-config.php counts as missing.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return SiteLookup::kMissing;
  return SiteLookup::kFound;
}

std::vector<WPInstall> wpFind(const platform::CancelToken& ctx, std::string_view account) {
  platform::CommandOutput out =
      da::RunAsUser(ctx, account, "", false, 30s, {"/bin/sh", "-c", std::string(kFindScript)});
  return ParseWPFind(account, out.output);
}

platform::CommandOutput wpRun(const platform::CancelToken& ctx, const WPBins& bins,
                              std::string_view account, std::string_view site, bool skip,
                              platform::Duration limit, std::string_view input,
                              const std::vector<std::string>& args) {
  platform::CommandOutput out;
  auto line = WPArgs(bins, site, skip, args);
  if (!line) {
    out.err = line.error();
    return out;
  }
  auto cmd = da::RunAsUserCmd(account, "", false, *line);
  if (!cmd) {
    out.err = cmd.error();
    return out;
  }
  // Keeps warnings out of the standard output, which callers may parse. On failure both texts are
  // joined below, so the reason is not lost.
  cmd->separate_stderr = true;
  cmd->timeout = limit;
  cmd->cancel = ctx;
  if (!input.empty()) cmd->stdin_data = std::string(input);
  platform::RunResult run = platform::DefaultRunner().Run(*cmd);
  std::string stdout_text(TrimSpace(run.output));
  if (!run.err) {
    out.output = std::move(stdout_text);
    return out;
  }
  out.output = stdout_text + "\n" + std::string(TrimSpace(run.error_output));
  out.err = run.err;
  return out;
}

// Each action checks only the argument it uses: a bad slug sent with "debug-on" is ignored.
Result<WPAction> LookupWPAction(std::string_view action, std::string_view name_arg,
                                std::string_view user_arg) {
  const std::string name(action);
  // The first character must be a letter or digit, so a slug can be neither an option nor a path
  // like "../x".
  static const RE2 kSlug("^[a-z0-9][a-z0-9._-]{0,99}$");
  static const RE2 kLogin("^[A-Za-z0-9._@ -]{1,60}$");
  auto slug = [&]() -> Result<std::string> {
    if (!RE2::FullMatch(name_arg, kSlug)) return Fail(Error("invalid name"));
    return std::string(name_arg);
  };
  if (name == "debug-on" || name == "debug-off") {
    const std::string v = name == "debug-on" ? "true" : "false";
    // With --raw, WP-CLI writes true or false as a PHP value and not as a quoted string.
    return WPAction{name,
                    {"config", "set", "WP_DEBUG", v, "--raw", "--type=constant"},
                    false,
                    "sets WP_DEBUG to " + v + " in wp-config.php"};
  }
  if (name == "update-core") {
    return WPAction{name, {"core", "update"}, true, "updates WordPress core (then the database)"};
  }
  if (name == "update-core-db") {
    return WPAction{name, {"core", "update-db"}, false, "updates the WordPress database schema"};
  }
  if (name == "update-plugin" || name == "update-theme") {
    std::string s = TRY(slug());
    return WPAction{name,
                    {name == "update-plugin" ? "plugin" : "theme", "update", s},
                    true,
                    "updates " + s};
  }
  if (name == "update-plugins") {
    return WPAction{name, {"plugin", "update", "--all"}, true, "updates every plugin with an update"};
  }
  if (name == "update-themes") {
    return WPAction{name, {"theme", "update", "--all"}, true, "updates every theme with an update"};
  }
  if (name == "reset-password") {
    // The pattern allows a hyphen in any position, so a leading one needs its own test.
    if (!RE2::FullMatch(user_arg, kLogin) || user_arg.starts_with("-")) {
      return Fail(Error("invalid user"));
    }
    const std::string u(user_arg);
    // The --prompt option makes WP-CLI read the password from standard input, which wpRun fills
    // from `input`, so it does not appear in the process list.
    return WPAction{name,
                    {"user", "update", u, "--skip-email", "--prompt=user_pass"},
                    false,
                    "sets a new random password for " + u + " (shown once)"};
  }
  return Fail(Error("unknown action"));
}

}  // namespace zorvik::apps
