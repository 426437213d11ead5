// CustomBuild, DirectAdmin's build system, as the panel reads it: the
// sections of options.conf, what `build versions` prints, the targets the
// build script offers, its log files, the series versions.txt lists, the
// option values the panel knows, and the panel's verdict store (which values
// this build of the script accepted or refused). The panel never edits
// CustomBuild's files itself; the routes run the script.
#ifndef ZORVIK_INTERNAL_ADMIN_CUSTOMBUILD_H_
#define ZORVIK_INTERNAL_ADMIN_CUSTOMBUILD_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::admin {

struct CBOption {
  std::string Key, Value;
  bool operator==(const CBOption&) const = default;
};
struct CBSection {
  std::string Name;
  std::vector<CBOption> Options;
  bool operator==(const CBSection&) const = default;
};
struct CBVersion {
  std::string Software, Installed, Latest;
  bool UpToDate = false;
  std::string Note;
  bool operator==(const CBVersion&) const = default;
};
struct CBLogFile {
  std::string Name;
  int64_t Size = 0;
  int64_t Mod = 0;  // Unix seconds
};
struct VersionsTxt {
  std::vector<std::string> MySQL, MariaDB, PHP;  // series, sorted
  int64_t Raw = 0;                                // matching lines
};
struct CBVerdict {
  bool OK = false;
  std::string Message;
  std::string At;  // UTC, RFC 3339
  std::string Source;  // "set", "probe", "" in the meta entry
  bool operator==(const CBVerdict&) const = default;
};
// Option name -> value -> verdict; "_meta" -> "build" holds the build stamp.
using CBVerdicts = std::map<std::string, std::map<std::string, CBVerdict>>;

// JSON forms: option {key, value}; section {name, options}; version
// {software, installed, latest, up_to_date, note (left out when empty)}; log
// {name, size, mtime}; versions.txt {mysql, mariadb, php (each null when
// empty), entries}; verdict {ok, message (left out when empty), at, source}.
void to_json(nlohmann::ordered_json& j, const CBOption& o);
void to_json(nlohmann::ordered_json& j, const CBSection& s);
void to_json(nlohmann::ordered_json& j, const CBVersion& v);
void to_json(nlohmann::ordered_json& j, const CBLogFile& l);
void to_json(nlohmann::ordered_json& j, const VersionsTxt& v);
void to_json(nlohmann::ordered_json& j, const CBVerdict& v);
void to_json(nlohmann::json& j, const CBVerdict& v);
void from_json(const nlohmann::json& j, CBVerdict& v);

// options.conf in titled sections: "#" lines name the next section (the
// first one is "General"), "key=value" lines are its options; sections
// without options are left out. Lines up to 64 KiB: a longer one is an
// error, returned with nothing else.
Result<std::vector<CBSection>> ParseOptionsSections(const std::string& path);

// Removes terminal colour sequences ("\x1b[...m" and the like).
std::string StripColours(std::string_view text);

// The entries of `build versions` output, in first-appearance order.
std::vector<CBVersion> ParseBuildVersions(std::string_view output);

// The 66 targets used when the script cannot be read or offers fewer than 20.
const std::vector<std::string>& FallbackBuildTargets();
// The names of the script's own case labels ('php)', '  "php")'), sorted;
// FallbackBuildTargets when it cannot be opened or has fewer than 20.
std::vector<std::string> BuildTargetsFromScript(const std::string& path);

// The log files at the top of the CustomBuild directory ("*.log",
// "install.txt", "*.txt" holding "log"), newest first.
std::vector<CBLogFile> CustomBuildLogs(const std::string& dir);

// The MySQL, MariaDB and PHP series versions.txt lists.
VersionsTxt ParseVersionsTxt(const std::string& path);
// Sorts "major.minor" texts by number ("10.6" before "10.11").
void SortVersions(std::vector<std::string>& list);

// The option values the panel knows, in table order.
using CBChoices = std::vector<std::pair<std::string, std::vector<std::string>>>;
const CBChoices& CustomBuildChoices();
// The known values with the PHP, MySQL and MariaDB rows taken from
// versions.txt where it lists any.
CBChoices EffectiveChoices(const VersionsTxt& v);

// The verdict store: read (a missing or undecodable file gives what could be
// decoded, or nothing) and one option's verdicts recorded under `stamp`
// (verdicts of another stamp are dropped first). Both hold the store's lock.
CBVerdicts LoadCBVerdicts(const std::string& path);
Result<void> RecordCBVerdicts(const std::string& path, std::string_view stamp,
                              std::string_view option,
                              const std::map<std::string, CBVerdict>& verdicts);

// The build stamp of the script at `path`: the first 12 hexadecimal digits of
// its SHA-256 digest (cached while its size and time stay the same); "none"
// when it cannot be examined; "<size>-<mtime>" when it cannot be read.
std::string CBBuildStamp(const std::string& path);

// Whether a script's answer holds one of the refusal phrases.
bool CBRefusedText(std::string_view answer);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_CUSTOMBUILD_H_
