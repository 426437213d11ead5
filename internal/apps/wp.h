// The WordPress manager's model: where PHP and WP-CLI are, how every WP-CLI
// command line is built, how an account's sites are found and how a site
// path from a client is confined to the account. Every WP-CLI run happens as
// the account (runuser with a cleared environment), never as root.
//
// `<home>` is the home_root setting joined with the account name and
// `<domains>` is `<home>/domains`; both are read at the moment of each call.
#ifndef ZORVIK_INTERNAL_APPS_WP_H_
#define ZORVIK_INTERNAL_APPS_WP_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/process.h"

namespace zorvik::da {
class Config;
}

namespace zorvik::apps {

// One installation found in an account's tree.
struct WPInstall {
  std::string Path;     // the folder holding wp-config.php, absolute
  std::string Rel;      // Path relative to <home>
  std::string Domain;   // the first component below <domains>
  std::string Version;  // from wp-includes/version.php; "" when not found
};
// {"path", "rel", "domain", "version"}.
void to_json(nlohmann::ordered_json& j, const WPInstall& w);

// Where the WP-CLI installer puts its build without a wp_cli_phar setting.
inline constexpr std::string_view kDefaultWPCliPhar = "/usr/local/zorvik/bin/wp-cli.phar";
// The installer's target: the wp_cli_phar setting when not empty, else
// kDefaultWPCliPhar.
std::string wpCliPhar(const da::Config& cfg);

// The two executables, "" when not found.
struct WPBins {
  std::string php;
  std::string cli;
};
// Looked up on every call. PHP: the wp_php_bin setting when not empty, else
// the first of /usr/local/bin/php and /usr/bin/php that exists. WP-CLI: the
// wp_cli_bin setting when not empty, else the first of /usr/local/bin/wp,
// /usr/bin/wp and `phar` (the installer's target, wpCliPhar) that exists. A
// configured path is used without testing that it exists.
WPBins WPBinaries(std::string_view phar);
// Tests: replaces the searched places (the installer's target still ends the
// WP-CLI list); empty lists restore the built-in ones.
void SetWPSearchForTesting(std::vector<std::string> php, std::vector<std::string> cli);

// The WP-CLI command line: php, "-d", "memory_limit=512M", wp-cli,
// "--path=" + site, "--no-color", then "--skip-plugins" and "--skip-themes"
// when `skip`, then `args`. Either executable missing: "WP-CLI is not
// installed (php: %q, wp-cli: %q)".
Result<std::vector<std::string>> WPArgs(const WPBins& bins, std::string_view site, bool skip,
                                        const std::vector<std::string>& args);

// The discovery script's output turned into installations: one per line of
// "DIR<TAB>VERSION" (trimmed; no tab: no version) whose DIR lies below
// <domains> + "/" and holds no "/../", in output order.
std::vector<WPInstall> ParseWPFind(std::string_view account, std::string_view output);

// The sub-folder as the site path and address use it: trimmed of white
// space, then of "/" at both ends.
std::string TrimSub(std::string_view sub);

// The folder of a new installation: <domains>/<domain>/public_html, joined
// with the trimmed sub-folder when there is one. Errors: "invalid domain";
// "sub-folder: letters, digits, . _ - and /" for a sub-folder outside one to
// four components of [A-Za-z0-9._-]{1,64} or holding "." or ".." components.
Result<std::string> WPSitePath(std::string_view account, std::string_view domain,
                               std::string_view sub);

// From the last line of `output` backwards, the first line that, trimmed,
// begins with "[" or "{", trimmed; the whole output when there is none.
std::string lastJSONLine(std::string_view output);

// An addr-spec of RFC 5322 in its common form: a dot-atom local part, "@",
// and a dot-atom domain (atext runs joined by single dots, no leading,
// trailing or doubled dot). Quoted local parts, domain literals, comments,
// display names and folding white space are not accepted, so a blank, "<"
// or ">" never passes.
bool ValidAdminEmail(std::string_view text);

// Where a lexically confined site path really leads.
enum class SiteLookup {
  kFound,    // <path>/wp-config.php is a regular file
  kMissing,  // no such file (or a component is missing or not a folder)
  kOutside,  // the real path leaves <domains> through a link
};
// Resolves `<site>/wp-config.php` below the real <domains> folder of the
// account with the kernel's confined lookup (links inside <domains> are
// followed, a link that leads out of it is refused; <domains> itself must
// not be a link). `site` must be a cleaned path below <domains> + "/".
// Nothing runs as the account and nothing is opened for reading.
SiteLookup wpConfigLookup(std::string_view account, std::string_view site);

// The lexical half of confining a client's site path: the path cleaned (no
// "." or ".." components, no doubled "/"); an error "not a WordPress site of
// this account" when the text holds NUL or another control byte, or the
// cleaned path does not begin with <domains> + "/" or holds "/../".
Result<std::string> CleanSitePath(std::string_view account, std::string_view path);

// Discovery: the find script run as the account (30 seconds under `ctx`);
// its error is ignored and whatever it printed goes to ParseWPFind.
std::vector<WPInstall> wpFind(const platform::CancelToken& ctx, std::string_view account);

// One WP-CLI run as the account: runuser with the cleared environment and
// WPArgs(bins, site, skip, args), in "/", under `limit` and `ctx`; `input`,
// when not empty, is its standard input (else the null device). Success:
// the trimmed standard output. Failure: the trimmed standard output, a line
// feed and the trimmed standard error, with the error (WPArgs' error as it
// comes, with empty output).
platform::CommandOutput wpRun(const platform::CancelToken& ctx, const WPBins& bins,
                              std::string_view account, std::string_view site, bool skip,
                              platform::Duration limit, std::string_view input,
                              const std::vector<std::string>& args);

// One entry of the action table.
struct WPAction {
  std::string name;               // "debug-on", ...
  std::vector<std::string> args;  // WP-CLI arguments, the slug or login filled in
  bool job = false;               // runs as a background job
  std::string why;                // the preview's description
};
// The action `name` with `name_arg` (plugin or theme slug) and `user_arg`
// (WordPress login) filled in. Errors: "unknown action", "invalid name"
// (slug outside ^[a-z0-9][a-z0-9._-]{0,99}$), "invalid user" (login outside
// ^[A-Za-z0-9._@ -]{1,60}$ or beginning with "-", which WP-CLI would read as
// an option).
Result<WPAction> LookupWPAction(std::string_view name, std::string_view name_arg,
                                std::string_view user_arg);

}  // namespace zorvik::apps

#endif  // ZORVIK_INTERNAL_APPS_WP_H_
