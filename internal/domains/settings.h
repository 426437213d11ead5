// A domain's settings file (<domain>.conf of the account's domains folder):
// its panel-side writer, the reader of the domain's FTP settings file and the
// ownership check every per-domain operation rests on.
#ifndef ZORVIK_INTERNAL_DOMAINS_SETTINGS_H_
#define ZORVIK_INTERNAL_DOMAINS_SETTINGS_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/limit.h"
#include "internal/da/root.h"

namespace zorvik::domains {

// The settings a request changes; an absent member leaves its setting as it
// is.
struct DomainSettings {
  std::optional<bool> PHP = std::nullopt;
  std::optional<bool> CGI = std::nullopt;
  std::optional<bool> SSL = std::nullopt;
  std::optional<bool> ForceSSL = std::nullopt;
  std::optional<bool> OpenBasedir = std::nullopt;
  std::optional<bool> SafeMode = std::nullopt;
  std::optional<da::Limit> Bandwidth = std::nullopt;
  std::optional<da::Limit> Quota = std::nullopt;
  std::optional<std::string> PHPSelect = std::nullopt;  // "1" to "4"; "" or "1": the first slot
};

// The domain's FTP settings file (<domain>.ftp), read only.
struct FTPConf {
  bool Anonymous = false;
  bool AnonymousUpload = false;
  std::string DefaultRoot;
  int64_t MaxClients = 0;
  int64_t MaxLoginAttempts = 0;
  std::string ServerAdmin;
  std::string ServerName;
  std::map<std::string, std::string> Raw;  // every key of the file; not sent
};

// JSON: anonymous, anonymous_upload, default_root, max_clients,
// max_login_attempts, server_admin, server_name.
void to_json(nlohmann::ordered_json& j, const FTPConf& c);

// "ON" / "OFF" and "yes" / "no", the forms the settings file stores.
std::string_view onOffStr(bool on);
std::string_view yesNoStr(bool yes);

// None when the account's domains.list holds `domain` without regard to ASCII
// letter case (the domain compared as given, neither trimmed nor validated);
// kNotFound when it does not; the error of reading the list unchanged.
Result<void> checkDomainOwned(const da::Root& root, const da::Account& account,
                              std::string_view domain);

// The FTP settings of the domain: a missing file is the zero record; the
// errors of domainFile ("invalid username %q", "invalid domain %q") and other
// read errors are returned.
Result<FTPConf> LoadFTPConf(const da::Root& root, std::string_view user, std::string_view domain);

// Plans the change of the domain's settings file, loaded with LoadDomain of
// the account and `domain` as given (kNotFound when the account has no
// settings file of that name). Switches are written "ON"/"OFF" (force_ssl
// "yes"/"no"); turning php, cgi or ssl on needs the account's feature
// ("%s is not enabled for this account"); a limit may not exceed the
// account's ("domain %s cannot exceed the account limit of %s") nor be
// negative ("%s cannot be negative"); the PHP slot is "1" to "4"
// ("php1_select must be 1-4"; the first slot removes the key). Any error
// leaves no change set.
//
// When a key changed, the set (titled "Modify domain <name>") rewrites the
// very file that was read, all keys sorted, mode 0600, its owner kept, and
// queues rewrite/httpd for the account, plus cache/safemode when php,
// php1_select, open_basedir or safemode changed. Otherwise the set holds only
// its title.
Result<da::ChangeSet> ModifyDomain(const da::Root& root, const da::Account& account,
                                   std::string_view domain, const DomainSettings& settings);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_SETTINGS_H_
