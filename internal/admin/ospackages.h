// The host's operating-system packages with waiting updates, and the update
// job. The package tool is the `pkg_bin` setting, else the one the host's
// family names; Debian's listing runs the `apt_bin` setting.
#ifndef ZORVIK_INTERNAL_ADMIN_OSPACKAGES_H_
#define ZORVIK_INTERNAL_ADMIN_OSPACKAGES_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::admin {

// The job kind of package updates: one runs at a time.
inline constexpr std::string_view kPackagesJobKind = "packages";
// The most of the tool's output the listing hands back in "raw" (its end).
inline constexpr size_t kMaxRawOutput = 20000;

// One package with an update on offer.
struct SysPackage {
  std::string Name;
  std::string Version;    // the version on offer
  std::string Repo;       // the repositories offering it
  std::string Installed;  // "" when the tool does not say

  bool operator==(const SysPackage&) const = default;
};
// {"name", "version", "repo", "installed" (left out when empty)}.
void to_json(nlohmann::ordered_json& j, const SysPackage& p);

// The lines of `apt list --upgradable` holding "upgradable" with at least two
// fields: "name/repo version ... [upgradable from: installed]".
std::vector<SysPackage> ParseAptUpgradable(std::string_view text);
// The lines of `dnf -q check-update` (or yum's) with exactly three fields
// "name version repo", except those starting "Obsoleting" or "Last"; a line
// of more than 64 KiB ends the parse.
std::vector<SysPackage> ParseCheckUpdate(std::string_view text);

// The package name rule of updates: a letter or digit, then up to 120
// letters, digits, ".", "_", "+", ":" or "-".
bool ValidSysPackageName(std::string_view name);

// The update command's arguments for the tool at `tool`: a tool named
// apt-get or apt gets `-y -o Dpkg::Options::=--force-confold` and `install
// --only-upgrade NAMES` (or `upgrade` without names); any other gets
// `-y update NAMES`.
std::vector<std::string> UpdateArgs(std::string_view tool, const std::vector<std::string>& names);

// The package tool: `pkg_bin` when not empty, else /usr/bin/dnf, /usr/bin/yum
// or /usr/bin/apt-get after the host's package manager; "" for none.
std::string pkgBin(const httpapi::Server& s);

// GET /api/admin/system-packages: {"packages" sorted by name, "manager",
// "raw"}; the tool's failure is not an error (what it printed is parsed).
// Without a tool 501 "unsupported".
void handlePackagesList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// POST /api/admin/system-packages/update, optional body {"packages": [names]}
// read strictly (1 MiB): no body, a blank one, {} or an empty list update
// every package; anything else that is not such an object is 400
// "bad_request". Then: no tool 501, a bad name 400 "invalid", a dry run the
// preview, writes off 403, and a "packages" job (409 "busy" while one runs)
// with DEBIAN_FRONTEND=noninteractive: {"ok", "job"}.
void handlePackagesUpdate(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_OSPACKAGES_H_
