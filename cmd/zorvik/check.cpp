// `zorvik check`: reads the DirectAdmin tree and the configuration the way the
// panel would, prints what it makes of them and one warning per problem, and
// exits 0 only when nothing was wrong. With --tally N it compares the web
// server's byte logs with DirectAdmin's last N tally runs instead. It changes
// nothing. Check is declared in cli.h.
#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cmd/zorvik/cli.h"
#include "internal/accounts/tally.h"
#include "internal/base/flags.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/config.h"
#include "internal/da/ips.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"
#include "internal/da/services.h"
#include "internal/platform/os.h"

namespace zorvik::cmd {
namespace {

const char* TrueFalse(bool b) { return b ? "true" : "false"; }

// The run time as the report shows it: local "YYYY-MM-DD HH:MM".
std::string LocalMinute(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  if (localtime_r(&secs, &tm) == nullptr) return "?";
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

void PrintFail(const std::string& prefix, const Error& err) {
  std::fflush(stdout);
  fmt::print(stderr, "{} {}\n", prefix, err.message());
}

// The PHP part of the stack line: "8.3(php-fpm),8.1(lsphp)", or "none".
std::string phpList(const std::vector<da::PHPRelease>& releases) {
  if (releases.empty()) return "none";
  std::vector<std::string> parts;
  for (const da::PHPRelease& r : releases)
    parts.push_back(fmt::format("{}({})", r.Release, r.Mode));
  return Join(parts, ",");
}

// One row per account and rotation, then the summary line; 1 when a row
// differs.
int checkTally(const da::Root& root, int64_t runs) {
  auto names = da::AllAccountNames(root);
  if (!names) {
    PrintFail("FAIL:", names.error());
    return 1;
  }
  auto rows = accounts::TallyHTTPCheck(root, *names, runs);
  if (!rows) {
    PrintFail("FAIL:", rows.error());
    return 1;
  }
  int differ = 0;
  for (const accounts::TallyHTTPRow& row : *rows) {
    const char* status = row.NoLogs ? "skip" : row.Match ? "ok" : "DIFF";
    if (!row.NoLogs && !row.Match) differ++;
    std::string line = fmt::format(
        "{:<4} {:<12} .bytes.{}  run {}  http {}/{}  http_ul {}/{}  (zorvik/DA, {} files", status,
        row.User, row.Rotation, LocalMinute(row.RunTime), row.HTTP, row.DAHTTP, row.HTTPUL,
        row.DAHTTPUL, row.Files.size());
    if (row.Bad > 0) line += fmt::format(", {} bad lines", row.Bad);
    line += ")\n";
    fmt::print("{}", line);
  }
  fmt::print("{} rows, {} differ\n", rows->size(), differ);
  std::fflush(stdout);
  return differ == 0 ? 0 : 1;
}

}  // namespace

int Check(const std::vector<std::string>& args) {
  FlagSet fs("check");
  std::string* da_root = fs.String("da-root", std::string(da::kDefaultRootDir), "DirectAdmin root");
  std::string* custom =
      fs.String("custom", "/usr/local/zorvik/custom/zorvik.conf", "override config file");
  int64_t* tally = fs.Int("tally", 0,
                          "compare zorvik's HTTP bandwidth figures with DA's last N tally runs, "
                          "then exit");
  if (!fs.Parse(args)) return 2;

  da::Root root = da::Root::Open(*da_root);
  if (auto ok = root.Check(); !ok) {
    PrintFail("FAIL:", ok.error());
    return 1;
  }
  if (*tally > 0) return checkTally(root, *tally);

  auto cfg = da::LoadConfigWithOverride(root, *custom);
  if (!cfg) {
    PrintFail("FAIL config:", cfg.error());
    return 1;
  }

  std::string out;
  out += fmt::format("da conf:     {}\n", root.ConfFile());
  if (!custom->empty()) {
    struct stat st;
    if (::stat(custom->c_str(), &st) != 0) {
      out += fmt::format("custom conf: {} (absent; no overrides)\n", *custom);
    } else {
      out += fmt::format("custom conf: {}\n", *custom);
      for (const std::string& key : cfg->Keys()) {
        if (cfg->Source(key) == da::kSourceCustom) {
          out += fmt::format("  override   {}={}\n", key, cfg->Get(key));
        }
      }
    }
  }
  out += fmt::format("root:        {}\n", root.Dir);

  // Detection always yields a description; its error only says os-release
  // could not be opened.
  platform::OS os = platform::detectFrom("/etc/os-release").os;
  out +=
      fmt::format("os:          {} ({} family, kernel {})\n", os.PrettyName, os.Family, os.Kernel);
  out += fmt::format("servername:  {}\n", cfg->Get("servername"));
  out += fmt::format("port/ssl:    {} ({}) / {}\n", cfg->Port(), cfg->Source("port"),
                     TrueFalse(da::IsTrue(cfg->Get("ssl"))));

  // Unreadable options count as none.
  da::CustomBuildOptions cb;
  if (auto loaded = da::LoadCustomBuildOptions(root); loaded) cb = std::move(*loaded);
  out += fmt::format("webserver:   {} (directadmin.conf) / {} (custombuild)\n", cfg->WebServer(),
                     cb.WebServer());
  da::Stack stack = cb.Stack();
  out += fmt::format(
      "stack:       php={} mysql={}/{} ftpd={} exim={} dovecot={} spamd={} clamav={} modsec={}\n",
      phpList(stack.PHP), stack.MySQLInst, stack.MySQL, stack.FTPD, TrueFalse(stack.Exim),
      TrueFalse(stack.Dovecot), stack.Spamd, TrueFalse(stack.ClamAV), TrueFalse(stack.ModSecurity));
  out += "crypt:       native libcrypt=true\n";

  da::AccountList accounts = da::AllAccounts(root);
  std::vector<std::string> warnings;
  for (const Error& e : accounts.Errors) warnings.push_back(e.message());
  int admins = 0, resellers = 0, users = 0;
  size_t domains = 0;
  for (const da::Account& a : accounts.Accounts) {
    const std::string& level = a.Level.String();
    if (level == da::kLevelAdmin) admins++;
    if (level == da::kLevelReseller) resellers++;
    if (level == da::kLevelUser) users++;
    // What can be read of each domains.list counts (as Domains reads it); a
    // list that cannot be opened adds nothing.
    if (da::ValidUsername(a.Username)) {
      domains += da::internal::ReadListLenient(root.User(a.Username, "domains.list")).size();
    }
    if (auto s = da::Summary(root, a); !s) {
      warnings.push_back(fmt::format("{}: summary: {}", a.Username, s.error().message()));
    }
  }
  out += fmt::format("accounts:    {} admin, {} reseller, {} user\n", admins, resellers, users);
  out += fmt::format("domains:     {}\n", domains);

  std::vector<std::string> ips;
  if (auto r = da::IPs(root); r) ips = std::move(*r);
  out += fmt::format("ips:         {}\n", Join(ips, ", "));

  std::vector<std::string> monitored;
  if (auto r = da::Services(root); r) {
    for (const da::ServiceState& s : *r) {
      if (s.Enabled) monitored.push_back(s.Name);
    }
  }
  out += fmt::format("monitored:   {}\n", Join(monitored, ", "));

  for (const std::string& w : warnings) out += "WARN: " + w + "\n";
  if (warnings.empty()) out += "OK\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return warnings.empty() ? 0 : 1;
}

}  // namespace zorvik::cmd
