/*
 * Holds the configurable paths and program names of the process in one mutex-guarded map. The map
 * is filled from the table of defaults on first use; after that the setters change values but add
 * no keys, and readers get copies.
 */
#include "internal/da/paths.h"

#include <mutex>

#include "internal/da/root.h"

namespace zorvik::da {
namespace {

struct State {
  std::mutex mu;
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> values;
};

State& Settings() {
  // Initialised once even if several threads arrive together, and never deleted, so it stays
  // usable during shutdown.
  static State* s = [] {
    auto* st = new State;
    for (const auto& d : PathSettingDefs()) st->values.emplace(d.key, d.def);
    return st;
  }();
  return *s;
}

}  // namespace

// A static inside the function, so the table exists whenever Settings first needs it, whatever the
// order in which source files are initialised.
const std::vector<PathSettingDef>& PathSettingDefs() {
  static const std::vector<PathSettingDef> defs = {
      {"mail_root", "/etc/virtual"},
      {"home_root", "/home"},
      {"proftpd_passwd", "/etc/proftpd.passwd"},
      {"chpasswd_bin", "/usr/sbin/chpasswd"},
      {"named_conf", "/etc/named.conf"},
      {"zone_owner", "root:named"},
      {"useradd_bin", "/usr/sbin/useradd"},
      {"groupadd_bin", "/usr/sbin/groupadd"},
      {"usermod_bin", "/usr/sbin/usermod"},
      {"setquota_bin", "/usr/sbin/setquota"},
      {"rndc_bin", "/usr/sbin/rndc"},
      {"systemctl_bin", "/usr/bin/systemctl"},
      {"redis_conf_dir", "/etc/zorvik/redis"},
      {"redis_unit_path", "/etc/systemd/system/zorvik-redis@.service"},
      {"redis_server_bin", ""},
      {"redis_cli_bin", ""},
      {"mkdir_bin", "/bin/mkdir"},
      {"chown_bin", "/bin/chown"},
      {"runuser_bin", "/usr/sbin/runuser"},
      {"git_bin", "/usr/bin/git"},
      {"ssh_keygen_bin", "/usr/bin/ssh-keygen"},
      {"clamdscan_bin", ""},
      {"clamscan_bin", ""},
      {"wp_cli_bin", ""},
      {"wp_php_bin", ""},
      {"systemd_dir", "/etc/systemd/system"},
      {"cgroup_root", "/sys/fs/cgroup"},
      {"apt_bin", "/usr/bin/apt"},
      {"csf_bin", "/usr/sbin/csf"},
      {"firewall_cmd_bin", "/usr/bin/firewall-cmd"},
      {"ufw_bin", "/usr/sbin/ufw"},
      {"log_root", "/"},
      {"shutdown_bin", "/usr/sbin/shutdown", true},
      {"exim_bin", "/usr/sbin/exim", true},
      {"crontab_bin", "crontab"},
      {"mysql_bin", "mysql", true},
      {"db_engine_job_bin", "/bin/bash", true},
      {"ip_bin", "/sbin/ip"},
      {"startips_bin", "/usr/local/directadmin/scripts/startips"},
      {"imapsync_bin", ""},
      {"pkg_bin", ""},
      {"build_bin", "", true},
  };
  return defs;
}

// Returns a copy, since a reference could be changed by a setter once the lock is released. An
// unknown key gives an empty string, the same as a setting with an empty default such as
// redis_cli_bin.
std::string PathSetting(std::string_view key) {
  State& s = Settings();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.values.find(key);
  return it == s.values.end() ? std::string() : it->second;
}

// An unknown key is ignored without an error, so a misspelt name has no effect.
void SetPathSetting(std::string_view key, std::string value) {
  State& s = Settings();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.values.find(key);
  if (it != s.values.end()) it->second = std::move(value);
}

// One lock covers the whole batch, so no single read or write falls between two of its changes.
// Unknown keys are skipped and the rest still applied.
void SetPathSettings(const std::map<std::string, std::string>& values) {
  State& s = Settings();
  std::lock_guard<std::mutex> lock(s.mu);
  for (const auto& [k, v] : values) {
    auto it = s.values.find(k);
    if (it != s.values.end()) it->second = v;
  }
}

// Overwriting each default is a full reset, because the setters cannot have added other keys.
void ResetPathSettingsForTesting() {
  State& s = Settings();
  std::lock_guard<std::mutex> lock(s.mu);
  for (const auto& d : PathSettingDefs()) s.values[std::string(d.key)] = std::string(d.def);
}

std::string HomeOf(std::string_view user) { return JoinPath({HomeRoot(), user}); }

}  // namespace zorvik::da
