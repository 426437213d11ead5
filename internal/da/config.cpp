/*
 * Builds the merged configuration by writing each layer over the previous one, and turns the
 * CustomBuild options into a software summary and its JSON form. Every layer, the defaults
 * included, goes through SetFrom, which keeps the value and the name of its layer in step. Loading
 * must run from defaults to custom file, because the last write wins. For the summary, the PHP
 * slots are filtered first and then placed in Stack beside the plain options, and the JSON
 * converters write that structure out.
 */
#include "internal/da/config.h"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"

namespace zorvik::da {
namespace {

// The stated size has to match the rows: too many rows do not compile, while too few would leave
// trailing pairs with an empty key that the constructor would also store.
constexpr std::array<std::pair<std::string_view, std::string_view>, 48> kDefaults = {{
    {"port", "2222"},
    {"ssl", "0"},
    {"servername", ""},
    {"ns1", ""},
    {"ns2", ""},
    {"timeout", "60"},
    {"session_minutes", "60"},
    {"system_skin", "evolution"},
    {"docsroot", "./data/skins"},
    {"maxfilesize", "10485760"},
    {"max_username_length", "10"},
    {"max_filesystem_quota", "0"},
    {"enforce_difficult_passwords", "1"},
    {"difficult_password_length", "6"},
    {"nginx", "0"},
    {"nginx_proxy", "0"},
    {"litespeed", "0"},
    {"openlitespeed", "0"},
    {"unit", "0"},
    {"letsencrypt", "1"},
    {"ipv6", "0"},
    {"jail", "0"},
    {"dkim", "0"},
    {"dnssec", "0"},
    {"dns_ttl", "0"},
    {"bruteforce", "1"},
    {"brutecount", "20"},
    {"user_brutecount", "100"},
    {"ip_brutecount", "100"},
    {"lost_password", "1"},
    {"webmail_link", "roundcube"},
    {"mail_sni", "0"},
    {"one_click_webmail_login", "1"},
    {"ethernet_dev", "eth0"},
    {"secure_access_group", "access"},
    {"apache_public_html", "0"},
    {"awstats", "0"},
    {"webalizer", "1"},
    {"backup_gzip", "1"},
    {"update_channel", "current"},
    {"twostep_auth", "1"},
    {"api_with_password", "1"},
    {"login_keys", "1"},
    {"check_subdomain_owner", "1"},
    {"unified_ftp_password_file", "0"},
    {"pureftp", "0"},
    {"redis", "0"},
    {"evo_version_check", "1"},
}};

}  // namespace

Config::Config() {
  for (const auto& [key, value] : kDefaults) SetFrom(key, value, kSourceDefault);
}

void Config::SetFrom(std::string_view key, std::string_view value, std::string_view source) {
  // Value and layer are written together; calling Set alone would leave Source naming the earlier
  // layer.
  Set(key, value);
  auto it = sources_.find(key);
  if (it == sources_.end()) {
    sources_.emplace(std::string(key), std::string(source));
  } else {
    it->second = std::string(source);
  }
}

std::string Config::Source(std::string_view key) const {
  auto it = sources_.find(key);
  return it == sources_.end() ? std::string() : it->second;
}

std::map<std::string, std::string> Config::Sources() const {
  return std::map<std::string, std::string>(sources_.begin(), sources_.end());
}

int64_t Config::Int(std::string_view key, int64_t def) const {
  auto value = Lookup(key);
  // The fallback is the caller's def, not the built-in default. If a file sets timeout to an empty
  // value, the stored "60" is gone and Int("timeout", 30) gives 30.
  if (!value) return def;
  // A leading "+" is accepted as a sign, but not "+-" or "++".
  return ParseInt64(TrimSpace(*value)).value_or(def);
}

std::string Config::WebServer() const {
  // The order decides when several flags are on: nginx_proxy and nginx both true give
  // "nginx_apache", and openlitespeed beats them all.
  if (Bool("openlitespeed")) return "openlitespeed";
  if (Bool("litespeed")) return "litespeed";
  if (Bool("nginx_proxy")) return "nginx_apache";
  if (Bool("nginx")) return "nginx";
  return "apache";
}

Result<Config> LoadConfigWithOverride(const Root& root, std::string_view custom) {
  Config cfg;
  auto layer = [&cfg](std::string_view path, std::string_view source) -> Result<void> {
    KV kv = TRY(ReadKVOptional(path));
    // Only keys present in the file are written, so the others keep the value and layer they
    // already had.
    for (const std::string& key : kv.Keys()) cfg.SetFrom(key, kv.Get(key), source);
    return Ok();
  };
  TRY(layer(root.ConfFile(), kSourceDirectAdmin));
  // This has to follow the DirectAdmin layer, since a key in both files must end with the custom
  // value. A failure in either layer returns at once and no partly merged configuration gets out.
  if (!custom.empty()) TRY(layer(custom, kSourceCustom));
  // The path is kept even when no file exists there, so a non-empty path does not prove that the
  // custom layer set anything.
  cfg.override_path_ = std::string(custom);
  return cfg;
}

Result<Config> LoadConfig(const Root& root) { return LoadConfigWithOverride(root, ""); }

std::vector<PHPRelease> CustomBuildOptions::PHPReleases() const {
  std::vector<PHPRelease> out;
  for (int slot = 1; slot <= 4; slot++) {
    std::string release = Get(fmt::format("php{}_release", slot));
    // Skipped slots leave no gap but numbers are kept: with php1_release "no" and php2_release
    // "8.2", the result is one entry with Slot 2 and Short "82".
    if (release.empty() || release == "no") continue;
    std::string short_form;
    for (char c : release) {
      if (c != '.') short_form += c;
    }
    out.push_back(PHPRelease{.Slot = slot,
                             .Release = release,
                             .Mode = Get(fmt::format("php{}_mode", slot)),
                             .Short = std::move(short_form)});
  }
  return out;
}

::zorvik::da::Stack CustomBuildOptions::Stack() const {
  // Inside the class, plain Stack names this method, so the type needs its full qualification.
  return ::zorvik::da::Stack{
      .WebServer = WebServer(),
      .PHP = PHPReleases(),
      .MySQL = MySQLVersion(),
      .MySQLInst = MySQLInstall(),
      .FTPD = FTPD(),
      .Exim = Bool("exim"),
      .Dovecot = Bool("dovecot"),
      .Spamd = Spamd(),
      .ClamAV = Bool("clamav"),
      .ModSecurity = Bool("modsecurity"),
      .Redis = Bool("redis"),
      .PHPMyAdmin = Bool("phpmyadmin"),
      .Roundcube = Bool("roundcube"),
      .AWStats = Bool("awstats"),
      .Webalizer = Bool("webalizer"),
  };
}

Result<CustomBuildOptions> LoadCustomBuildOptions(const Root& root) {
  KV kv = TRY(ReadKVOptional(root.CustomBuildOptions()));
  return CustomBuildOptions(std::move(kv));
}

void to_json(nlohmann::ordered_json& j, const PHPRelease& r) {
  j = nlohmann::ordered_json{
      {"slot", r.Slot}, {"release", r.Release}, {"mode", r.Mode}, {"short", r.Short}};
}

void to_json(nlohmann::ordered_json& j, const Stack& s) {
  // An empty vector would turn into [], so null is the starting value and is replaced only when
  // there are slots; each entry is then converted by the PHPRelease overload above.
  nlohmann::ordered_json php = nullptr;
  if (!s.PHP.empty()) php = s.PHP;
  // ordered_json keeps insertion order, so the order of these pairs is the field order in the
  // output.
  j = nlohmann::ordered_json{
      {"webserver", s.WebServer},     {"php", std::move(php)}, {"mysql", s.MySQL},
      {"mysql_inst", s.MySQLInst},    {"ftpd", s.FTPD},        {"exim", s.Exim},
      {"dovecot", s.Dovecot},         {"spamd", s.Spamd},      {"clamav", s.ClamAV},
      {"modsecurity", s.ModSecurity}, {"redis", s.Redis},      {"phpmyadmin", s.PHPMyAdmin},
      {"roundcube", s.Roundcube},     {"awstats", s.AWStats},  {"webalizer", s.Webalizer},
  };
}

}  // namespace zorvik::da
