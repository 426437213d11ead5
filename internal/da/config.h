// The panel's layered configuration and CustomBuild's options.
//
// Config merges three key=value layers: the built-in defaults, DirectAdmin's
// conf/directadmin.conf and the panel's custom file; later layers win, and the
// layer that set each key is remembered. CustomBuildOptions is CustomBuild's
// custombuild/options.conf with its readers. Both are read-only once loaded,
// so readers share them without locks; a reload builds new ones.
#ifndef ZORVIK_INTERNAL_DA_CONFIG_H_
#define ZORVIK_INTERNAL_DA_CONFIG_H_

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"

namespace zorvik::da {

// The layer names of Config::Source.
inline constexpr std::string_view kSourceDefault = "default";
inline constexpr std::string_view kSourceDirectAdmin = "directadmin";
inline constexpr std::string_view kSourceCustom = "custom";

// The merged configuration. Every read-only KV operation works on the merged
// set; kv() gives the KV itself for code that takes one.
class Config : private KV {
 public:
  // The 48 built-in defaults alone (no file read), with no custom file.
  Config();

  using KV::Bool;
  using KV::Bytes;
  using KV::BytesSorted;
  using KV::Get;
  using KV::GetDefault;
  using KV::Has;
  using KV::Keys;
  using KV::Len;
  using KV::Lookup;
  using KV::Map;

  const KV& kv() const { return *this; }

  // The custom file path as given to LoadConfigWithOverride ("" when the
  // custom layer is off).
  const std::string& OverridePath() const { return override_path_; }

  // The layer that set the key: "default", "directadmin" or "custom"; "" for a
  // key no layer sets.
  std::string Source(std::string_view key) const;
  // A copy of the key-to-layer map.
  std::map<std::string, std::string> Sources() const;

  // The value trimmed of surrounding white space as a decimal integer with an
  // optional sign; `def` when the key is absent, empty, not an integer or out
  // of the 64-bit range.
  int64_t Int(std::string_view key, int64_t def) const;
  // Int("port", 2222).
  int64_t Port() const { return Int("port", 2222); }

  // The web server kind: the first true one of openlitespeed ("openlitespeed"),
  // litespeed ("litespeed"), nginx_proxy ("nginx_apache") and nginx ("nginx");
  // "apache" when none is.
  std::string WebServer() const;

 private:
  friend Result<Config> LoadConfigWithOverride(const Root& root, std::string_view custom);

  // Sets the key's value and records `source` as its layer.
  void SetFrom(std::string_view key, std::string_view value, std::string_view source);

  std::string override_path_;
  std::map<std::string, std::string, std::less<>> sources_;
};

// Builds the configuration of the tree: the defaults, then root.ConfFile(),
// then the custom file at `custom` (skipped when empty). Each file is read
// with ReadKVOptional: a missing file adds nothing; any other read error
// (unreadable, a line over the reader's limit) ends the load with that error
// unchanged. A key a file sets, even to "", takes that file's value and layer
// and keeps the position it had in the merged key order.
Result<Config> LoadConfigWithOverride(const Root& root, std::string_view custom);

// The defaults and directadmin.conf only: LoadConfigWithOverride(root, "").
Result<Config> LoadConfig(const Root& root);

// One configured PHP slot of CustomBuild.
struct PHPRelease {
  int Slot = 0;         // 1 to 4
  std::string Release;  // "8.2"
  std::string Mode;     // the slot's handler mode as CustomBuild names it
  std::string Short;    // the release without dots: "82"

  bool operator==(const PHPRelease&) const = default;
};

// The installed-software summary drawn from CustomBuild's options.
struct Stack {
  std::string WebServer;
  std::vector<PHPRelease> PHP;  // JSON null when empty
  std::string MySQL;
  std::string MySQLInst;
  std::string FTPD;
  bool Exim = false;
  bool Dovecot = false;
  std::string Spamd;
  bool ClamAV = false;
  bool ModSecurity = false;
  bool Redis = false;
  bool PHPMyAdmin = false;
  bool Roundcube = false;
  bool AWStats = false;
  bool Webalizer = false;

  bool operator==(const Stack&) const = default;
};

// CustomBuild's options.conf. The readers give the stored value whenever the
// key exists, even when it is empty, and their fallback only for an absent
// key.
class CustomBuildOptions : private KV {
 public:
  CustomBuildOptions() = default;
  explicit CustomBuildOptions(KV kv) : KV(std::move(kv)) {}

  using KV::Bool;
  using KV::Bytes;
  using KV::BytesSorted;
  using KV::Get;
  using KV::GetDefault;
  using KV::Has;
  using KV::Keys;
  using KV::Len;
  using KV::Lookup;
  using KV::Map;

  const KV& kv() const { return *this; }

  std::string WebServer() const { return GetDefault("webserver", "apache"); }
  std::string FTPD() const { return GetDefault("ftpd", "proftpd"); }
  std::string MySQLInstall() const { return GetDefault("mysql_inst", "mariadb"); }
  std::string MySQLVersion() const { return GetDefault("mysql", ""); }
  std::string Spamd() const { return GetDefault("spamd", "no"); }

  // The slots 1 to 4 in order whose phpN_release is neither empty nor "no",
  // with phpN_mode as the mode.
  std::vector<PHPRelease> PHPReleases() const;
  // The summary: the readers above, PHPReleases, and IsTrue of the options
  // exim, dovecot, clamav, modsecurity, redis, phpmyadmin, roundcube, awstats
  // and webalizer.
  ::zorvik::da::Stack Stack() const;
};

// Reads root.CustomBuildOptions() (custombuild/options.conf of the tree) with
// ReadKVOptional: a missing file gives empty options; any other read error is
// returned unchanged.
Result<CustomBuildOptions> LoadCustomBuildOptions(const Root& root);

// JSON objects with the fields in declaration order.
// PHPRelease: slot, release, mode, short.
void to_json(nlohmann::ordered_json& j, const PHPRelease& r);
// Stack: webserver, php (null when no slot), mysql, mysql_inst, ftpd, exim,
// dovecot, spamd, clamav, modsecurity, redis, phpmyadmin, roundcube, awstats,
// webalizer.
void to_json(nlohmann::ordered_json& j, const Stack& s);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_CONFIG_H_
