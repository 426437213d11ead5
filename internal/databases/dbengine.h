// The database-engine install plan: a request to move the host's database
// server to another engine or series, checked and turned into the bash
// script that does the work from the vendor's own package repository. Pure:
// it reads no file, runs nothing and changes nothing.
#ifndef ZORVIK_INTERNAL_DATABASES_DBENGINE_H_
#define ZORVIK_INTERNAL_DATABASES_DBENGINE_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/os.h"

namespace zorvik::databases {

// The vendors' HTTPS hosts the script and the manual guide name.
inline constexpr std::string_view kMySQLRepoHost = "repo.mysql.com";
inline constexpr std::string_view kMySQLSiteHost = "dev.mysql.com";
inline constexpr std::string_view kMariaDBRPMHost = "rpm.mariadb.org";
inline constexpr std::string_view kMariaDBDebHost = "deb.mariadb.org";
inline constexpr std::string_view kMariaDBSiteHost = "mariadb.org";

// The settings that pin each vendor's signing key, and their defaults: the
// fingerprints the vendors publish for "RPM-GPG-KEY-mysql-2023" and for
// "mariadb_release_signing_key.pgp".
inline constexpr std::string_view kMySQLKeySetting = "mysql_key_fingerprint";
inline constexpr std::string_view kMariaDBKeySetting = "mariadb_key_fingerprint";
inline constexpr std::string_view kMySQLKeyDefault = "BCA43417C3B485DD128EC6D4B7B3B788A8D3785C";
inline constexpr std::string_view kMariaDBKeyDefault = "177F4010FE56CA3336300305F1656F24C74CD1D8";

// What the plan is asked.
struct DBEngineRequest {
  platform::OS os;              // Family and Major are read
  std::string engine;           // as typed
  std::string version;          // as typed
  std::string current_engine;   // "mysql", "mariadb" or "" (none recognised)
  std::string current_version;  // "major.minor" or ""
  std::string work_dir;         // absolute, no trailing slash
  std::string client_cnf;       // the option file with the credentials; "" for none
  bool allow_switch = false;
  // The pinned fingerprint of the engine's vendor key as the setting holds
  // it (blanks allowed, any letter case); "" when the setting is empty.
  std::string key_fingerprint;
};

// A planned move. JSON keys: engine, version, family, script, warnings,
// dump_path, service_before, service_after.
struct DBEnginePlan {
  std::string Engine;
  std::string Version;
  std::string Family;
  std::string Script;  // every line ends with a line feed
  std::vector<std::string> Warnings;
  std::string DumpPath;
  std::string ServiceBefore;
  std::string ServiceAfter;
};
void to_json(nlohmann::ordered_json& j, const DBEnginePlan& p);

// Checks the request and builds the plan. Errors, first failure wins:
// "engine must be mysql or mariadb", "version must look like 8.4 or 11.8",
// the switching refusal, the downgrade refusal, "unsupported OS family %q",
// then a missing or malformed key pin ("<setting> is not set: ..." or
// "<setting> is not a key fingerprint: ...").
//
// The script: (1) dumps every database (stops when data exists that cannot be
// dumped); (2) fetches the vendor key, refuses it unless its fingerprint is
// the pin, configures the repository and downloads the packages, so that a
// network or repository failure leaves the old server running; (3) stops the
// server (on an engine switch the data directory is then moved aside and
// kept); (4) installs the packages; (5) starts the new server. Every value
// from outside is single-quoted.
Result<DBEnginePlan> PlanDBEngineInstall(const DBEngineRequest& req);

// Whether series a is older than series b ("10.6" < "10.11").
bool versionLess(std::string_view a, std::string_view b);
// The decimal number at the start of the text (leading blanks and a sign
// allowed); 0 when there is none.
int atoi(std::string_view text);
// Innovation series: major 20 or more, or 9.0 to 9.6.
bool mysqlIsInnovation(std::string_view version);
// Repository sections to try on "el" / components on "debian", in order.
std::vector<std::string> mysqlYumChannels(std::string_view version);
std::vector<std::string> mysqlAptComponents(std::string_view version);
// The text between single quotes, each "'" written as "'\''": one shell word
// that the shell never expands.
std::string shellQuote(std::string_view text);

// The fingerprint in its canonical form (blanks dropped, upper case) when it
// is 40 or 64 hexadecimal digits; "" otherwise.
std::string canonicalFingerprint(std::string_view text);

}  // namespace zorvik::databases

#endif  // ZORVIK_INTERNAL_DATABASES_DBENGINE_H_
