// Process-wide path settings: the locations of system files, directories and
// executables that data-tree operations and features read at the moment of
// use. Each setting has a built-in default and is named by the configuration
// key that overrides it; the server pushes configured values at start and on
// every reload. Each value is replaced whole: a reader sees the old or the new
// text, never a mixture.
#ifndef ZORVIK_INTERNAL_DA_PATHS_H_
#define ZORVIK_INTERNAL_DA_PATHS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::da {

// One setting of the table: its key and built-in default. An empty value in
// the configuration means the default, unless `empty_stands`: then it is
// used as it stands (a program setting set to nothing runs nothing).
struct PathSettingDef {
  std::string_view key;
  std::string_view def;
  bool empty_stands = false;
};

// The settings in table order.
const std::vector<PathSettingDef>& PathSettingDefs();

// The current value of a setting; "" for a key that is not in the table.
std::string PathSetting(std::string_view key);

// Sets one setting. Keys outside the table are ignored.
void SetPathSetting(std::string_view key, std::string value);

// Sets several settings at once (under one lock). Keys outside the table are
// ignored; settings not named keep their values.
void SetPathSettings(const std::map<std::string, std::string>& values);

// Every setting back to its built-in default (tests).
void ResetPathSettingsForTesting();

// Named readers of the settings.
inline std::string MailRoot() { return PathSetting("mail_root"); }
inline std::string HomeRoot() { return PathSetting("home_root"); }
inline std::string ProftpdPasswd() { return PathSetting("proftpd_passwd"); }
inline std::string ChpasswdBin() { return PathSetting("chpasswd_bin"); }
inline std::string NamedConf() { return PathSetting("named_conf"); }
inline std::string ZoneOwner() { return PathSetting("zone_owner"); }
inline std::string UseraddBin() { return PathSetting("useradd_bin"); }
inline std::string GroupaddBin() { return PathSetting("groupadd_bin"); }
inline std::string UsermodBin() { return PathSetting("usermod_bin"); }
inline std::string SetquotaBin() { return PathSetting("setquota_bin"); }
inline std::string RndcBin() { return PathSetting("rndc_bin"); }
inline std::string SystemctlBin() { return PathSetting("systemctl_bin"); }
inline std::string RedisConfDir() { return PathSetting("redis_conf_dir"); }
inline std::string RedisUnitPath() { return PathSetting("redis_unit_path"); }
inline std::string RedisServerBin() { return PathSetting("redis_server_bin"); }
inline std::string RedisCliBin() { return PathSetting("redis_cli_bin"); }
inline std::string MkdirBin() { return PathSetting("mkdir_bin"); }
inline std::string ChownBin() { return PathSetting("chown_bin"); }
inline std::string RunuserBin() { return PathSetting("runuser_bin"); }
inline std::string GitBin() { return PathSetting("git_bin"); }
inline std::string SshKeygenBin() { return PathSetting("ssh_keygen_bin"); }
inline std::string ClamdscanBin() { return PathSetting("clamdscan_bin"); }
inline std::string ClamscanBin() { return PathSetting("clamscan_bin"); }
inline std::string WpCliBin() { return PathSetting("wp_cli_bin"); }
inline std::string WpPhpBin() { return PathSetting("wp_php_bin"); }
inline std::string SystemdDir() { return PathSetting("systemd_dir"); }
inline std::string CgroupRoot() { return PathSetting("cgroup_root"); }
inline std::string AptBin() { return PathSetting("apt_bin"); }
inline std::string ShutdownBin() { return PathSetting("shutdown_bin"); }
inline std::string EximBin() { return PathSetting("exim_bin"); }
inline std::string CrontabBin() { return PathSetting("crontab_bin"); }
inline std::string MysqlBin() { return PathSetting("mysql_bin"); }
inline std::string DBEngineJobBin() { return PathSetting("db_engine_job_bin"); }
inline std::string IPBin() { return PathSetting("ip_bin"); }
inline std::string StartIPsBin() { return PathSetting("startips_bin"); }
// "" where the feature finds its program itself: imapsync on the search
// path, the package manager by the host's family, CustomBuild's build in
// its folder.
inline std::string ImapsyncBin() { return PathSetting("imapsync_bin"); }
inline std::string PkgBin() { return PathSetting("pkg_bin"); }
inline std::string BuildBin() { return PathSetting("build_bin"); }

// An account's home folder: home_root joined with the name (cleaned as
// JoinPath does). The one place a feature finds a home.
std::string HomeOf(std::string_view user);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_PATHS_H_
