/*
 * Turns a request to install or upgrade MySQL or MariaDB into a bash script, returned as text
 * together with warnings and service names. PlanDBEngineInstall checks the request, then appends
 * lines to one Script object that it passes to KeyCheck, to one of four repository blocks chosen
 * by OS family and engine, and to Install. The generated parts share the shell variables WD, PIN
 * and KEY and the function fetch_key, so the order in which the pieces are appended matters.
 * Values from the request reach the script single-quoted through Assign, or are spliced in
 * directly after being checked against a fixed form.
 */
#include "internal/databases/dbengine.h"

#include <fmt/core.h>
#include <re2/re2.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/base/strings.h"

namespace zorvik::databases {
namespace {

constexpr std::string_view kMySQL = "mysql";
constexpr std::string_view kMariaDB = "mariadb";

// The inner call needs its namespace: this Join hides the outer one from unqualified lookup here.
std::string Join(const std::vector<std::string>& parts) { return zorvik::Join(parts, " "); }

// The script under construction: one line feed after every line.
class Script {
 public:
  void Line(std::string_view line) {
    text_ += line;
    text_ += '\n';
  }
  // NAME='value'. Text in single quotes that looks like an expansion is what
  // shellcheck warns of; here it is meant to stay text.
  void Assign(std::string_view name, std::string_view value) {
    // The directive applies to the command right after it, so it must directly precede the
    // assignment. A value such as /srv/$(id) triggers it; /backups/x does not.
    if (value.find_first_of("$`") != std::string_view::npos) {
      Line("# shellcheck disable=SC2016");
    }
    Line(fmt::format("{}={}", name, shellQuote(value)));
  }
  // Moves the text out, so it is called once, after the last line has been added.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// The key check shared by every block: the downloaded key is imported into
// a keyring of the working directory only, and only when the one primary
// key in it has the pinned fingerprint; nothing on the host trusts it before.
void KeyCheck(Script& s) {
  // Relies on WD and PIN having been assigned earlier in the script: under set -u an unset one
  // would end the run. The repository blocks call fetch_key, so this text must come before theirs.
  s.Line("KEY=\"$WD/vendor-key\"");
  s.Line("export GNUPGHOME=\"$WD/.gnupg\"");
  s.Line("mkdir -p \"$GNUPGHOME\" && chmod 700 \"$GNUPGHOME\"");
  s.Line("fetch_key() {");
  s.Line(
      "  curl -fsSL -o \"$KEY\" \"$1\" || { echo \"ERROR: could not download the signing key "
      "from $1\"; exit 1; }");
  // Prints field 10 of the first fpr record after each pub record; clearing p skips the
  // fingerprints of subkeys. A file with two primary keys yields two lines, which cannot equal the
  // single pin. The final || true keeps set -e and pipefail from ending the script on an
  // unreadable file, so that the comparison below can report "(none)".
  s.Line(
      "  FPRS=$(gpg --batch --show-keys --with-colons \"$KEY\" 2>/dev/null | awk -F: '$1 == "
      "\"pub\" { p = 1; next } p && $1 == \"fpr\" { print $10; p = 0 }' || true)");
  s.Line("  if [ \"$FPRS\" != \"$PIN\" ]; then");
  s.Line(
      "    echo \"ERROR: the signing key from $1 has the fingerprint ${FPRS:-(none)}, not the "
      "pinned $PIN; no keyring was written\"");
  s.Line("    exit 1");
  s.Line("  fi");
  // Reached only after the fingerprint matched. The blocks later export the key by "$PIN" from
  // this keyring, not from the downloaded file.
  s.Line("  gpg --batch --quiet --import \"$KEY\"");
  s.Line("}");
}

// Sets up MySQL's yum repository through its release package, narrows it to the one section that
// serves the wanted series, and downloads the packages without installing them. The version is
// used for choosing the section, while the release package is the same for every series.
void BlockMySQLEL(Script& s, const DBEngineRequest& r, const std::string& version, bool sw) {
  // A major of 0 falls back to 9, which ends up in the package name as el9.
  const int64_t major = r.os.Major == 0 ? 9 : r.os.Major;
  s.Line(fmt::format("fetch_key 'https://{}/RPM-GPG-KEY-mysql-2023'", kMySQLRepoHost));
  s.Line("gpg --batch --armor --export \"$PIN\" > \"$WD/vendor-key.asc\"");
  // rpm needs the key in its own database before rpm -K below can check a signature with it.
  s.Line("rpm --import \"$WD/vendor-key.asc\"");
  s.Line("REL=''");
  // An installed release package is kept as it is; otherwise mysql97 is tried first and mysql84
  // next. The curl call is an if condition, so a failed download moves on to the next name instead
  // of ending the script under set -e.
  s.Line("for n in mysql97 mysql84; do");
  s.Line("  if rpm -q \"${n}-community-release\" >/dev/null 2>&1; then REL=$n; break; fi");
  // The doubled braces are fmt escapes: ${{n}} reaches the script as ${n}, while the plain {} are
  // filled in here with the host and the major.
  s.Line(
      fmt::format("  if curl -fsSL -o \"$WD/${{n}}-community-release.rpm\" "
                  "\"https://{}/${{n}}-community-release-el{}.rpm\"; then",
                  kMySQLRepoHost, major));
  s.Line(
      "    rpm -K \"$WD/${n}-community-release.rpm\" || { echo \"ERROR: the signature of "
      "${n}-community-release does not check against the pinned key\"; exit 1; }");
  s.Line("    dnf -y install \"$WD/${n}-community-release.rpm\"");
  s.Line("    REL=$n; break");
  s.Line("  fi");
  s.Line("done");
  s.Line(fmt::format(
      "[ -n \"$REL\" ] || {{ echo 'could not install the MySQL release package from {}'; exit 1; "
      "}}",
      kMySQLRepoHost));
  s.Line("REPOF=/etc/yum.repos.d/mysql-community.repo");
  s.Line("dnf -y install dnf-plugins-core >/dev/null 2>&1 || true");
  s.Line("# dnf4 (EL9) and dnf5 (newer) spell config-manager differently");
  // Tries the --set-enabled or --set-disabled form first and falls back to setopt, where "enabled"
  // becomes 1 and "disabled" becomes 0.
  s.Line(
      "repo_set() { dnf config-manager --set-\"$1\" \"$2\" >/dev/null 2>&1 || dnf config-manager "
      "setopt \"$2.enabled=$(if [ \"$1\" = enabled ]; then echo 1; else echo 0; fi)\" >/dev/null "
      "2>&1; }");
  s.Line("dnf -y module disable mysql mariadb 2>/dev/null || true");
  // Turns off each section whose name starts with mysql, so that only the series chosen below,
  // plus the tools section, can supply packages.
  s.Line(
      "for sec in $(grep -oE '^\\[mysql[^]]*\\]' \"$REPOF\" | tr -d '[]'); do repo_set disabled "
      "\"$sec\" || true; done");
  s.Line("CH=''");
  // The first candidate present in the repository file wins. For 8.4 the loop tries
  // mysql-8.4-lts-community, then mysql84-community; the closing bracket in the pattern prevents a
  // match on a longer section name.
  s.Line(fmt::format(
      "for c in {}; do if grep -q \"^\\[$c\\]\" \"$REPOF\"; then CH=$c; break; fi; done",
      Join(mysqlYumChannels(version))));
  s.Line(fmt::format(
      "[ -n \"$CH\" ] || {{ echo \"no repository section for MySQL {} in $REPOF; sections "
      "present:\"; grep '^\\[' \"$REPOF\"; exit 1; }}",
      version));
  s.Line("echo \"using repository section $CH\"");
  s.Line("repo_set enabled \"$CH\" || { echo \"could not enable $CH\"; exit 1; }");
  s.Line("repo_set enabled mysql-tools-community || true");
  // On a switch the other engine's packages are still installed and conflict with these;
  // --allowerasing lets dnf resolve that. With --downloadonly nothing is removed yet.
  s.Line(
      fmt::format("dnf -y install --downloadonly{} mysql-community-server mysql-community-client",
                  sw ? " --allowerasing" : ""));
}

// Writes the repository file itself, with the series as part of the URL, so nothing is probed: a
// series the vendor does not carry shows up as a failing dnf download, still before the old server
// is stopped.
void BlockMariaDBEL(Script& s, const std::string& version, bool sw) {
  s.Line(fmt::format("fetch_key 'https://{}/mariadb_release_signing_key.pgp'", kMariaDBSiteHost));
  s.Line("gpg --batch --armor --export \"$PIN\" > \"$WD/vendor-key.asc\"");
  s.Line("rpm --import \"$WD/vendor-key.asc\"");
  // The repository file names the key by this permanent path, because the working directory is
  // private to this run.
  s.Line("install -m 0644 \"$WD/vendor-key.asc\" /etc/pki/rpm-gpg/RPM-GPG-KEY-MariaDB");
  // The quoted 'EOF' stops the shell from expanding $releasever and $basearch, which dnf has to
  // fill in itself.
  s.Line("cat > /etc/yum.repos.d/mariadb.repo <<'EOF'");
  s.Line("[mariadb]");
  s.Line(fmt::format("name = MariaDB {}", version));
  s.Line(
      fmt::format("baseurl = https://{}/{}/rhel/$releasever/$basearch", kMariaDBRPMHost, version));
  s.Line("gpgkey = file:///etc/pki/rpm-gpg/RPM-GPG-KEY-MariaDB");
  s.Line("gpgcheck = 1");
  s.Line("module_hotfixes = 1");
  s.Line("EOF");
  s.Line("dnf -y module disable mysql mariadb 2>/dev/null || true");
  s.Line(fmt::format("dnf -y install --downloadonly{} MariaDB-server MariaDB-client MariaDB-backup",
                     sw ? " --allowerasing" : ""));
}

// The distribution id and codename, without sourcing os-release.
constexpr std::string_view kDistLine =
    "DIST=$(sed -n 's/^ID=//p' /etc/os-release | tr -d '\"'); CODE=$(lsb_release -cs)";

// Probes the apt repository for a component that serves the series, writes a one-line source for
// it and downloads the packages. The tools are installed first because fetch_key needs curl and
// gpg, and the distribution line needs lsb_release.
void BlockMySQLDebian(Script& s, const std::string& version) {
  s.Line("apt-get -y install curl gnupg lsb-release ca-certificates");
  s.Line("mkdir -p /etc/apt/keyrings");
  s.Line(fmt::format("fetch_key 'https://{}/RPM-GPG-KEY-mysql-2023'", kMySQLRepoHost));
  // Exported without --armor, so the keyring named by signed-by is in gpg's binary form.
  s.Line("gpg --batch --export \"$PIN\" > /etc/apt/keyrings/mysql.gpg");
  s.Line(fmt::format("{}; ARCH=$(dpkg --print-architecture)", kDistLine));
  s.Line("CH=''");
  // Asks only for the headers of each candidate's Packages index, for this distribution, codename
  // and architecture. For 8.4 that means mysql-8.4-lts, then mysql-8.4; the first one that answers
  // is used.
  s.Line(fmt::format(
      "for c in {}; do if curl -fsI "
      "\"https://{}/apt/$DIST/dists/$CODE/$c/binary-$ARCH/Packages\" >/dev/null 2>&1; then "
      "CH=$c; break; fi; done",
      Join(mysqlAptComponents(version)), kMySQLRepoHost));
  s.Line(fmt::format(
      "[ -n \"$CH\" ] || {{ echo \"{} has no MySQL {} component for $DIST $CODE\"; exit 1; }}",
      kMySQLRepoHost, version));
  s.Line("echo \"using component $CH\"");
  s.Line("rm -f /etc/apt/sources.list.d/mysql.list");
  // printf fills the three %s at run time. On Debian bookworm with 8.4 the line could end in
  // "/apt/debian/ bookworm mysql-8.4-lts mysql-tools".
  s.Line(fmt::format(
      "printf 'deb [signed-by=/etc/apt/keyrings/mysql.gpg] https://{}/apt/%s/ %s %s "
      "mysql-tools\\n' \"$DIST\" \"$CODE\" \"$CH\" > /etc/apt/sources.list.d/mysql.list",
      kMySQLRepoHost));
  s.Line("apt-get update");
  s.Line("apt-get -y -d install mysql-server mysql-client");
}

// Like the EL variant it puts the series straight into the URL and leaves it to apt-get to fail on
// an unknown one.
void BlockMariaDBDebian(Script& s, const std::string& version) {
  s.Line("apt-get -y install apt-transport-https curl gnupg ca-certificates lsb-release");
  s.Line("mkdir -p /etc/apt/keyrings");
  s.Line(fmt::format("fetch_key 'https://{}/mariadb_release_signing_key.pgp'", kMariaDBSiteHost));
  s.Line("gpg --batch --export \"$PIN\" > /etc/apt/keyrings/mariadb-keyring.pgp");
  s.Line(kDistLine);
  // Unlike the EL heredoc this EOF is unquoted, since DIST and CODE must be expanded by the shell.
  // The URIs line doubles its braces because it goes through fmt::format; the Suites line is a
  // plain literal and must not.
  s.Line("cat > /etc/apt/sources.list.d/mariadb.sources <<EOF");
  s.Line("X-Repolib-Name: MariaDB");
  s.Line("Types: deb");
  s.Line(fmt::format("URIs: https://{}/{}/${{DIST}}", kMariaDBDebHost, version));
  s.Line("Suites: ${CODE}");
  s.Line("Components: main");
  s.Line("Signed-By: /etc/apt/keyrings/mariadb-keyring.pgp");
  s.Line("EOF");
  s.Line("apt-get update");
  s.Line("apt-get -y -d install mariadb-server mariadb-client mariadb-backup");
}

// Stage 4: the other engine's packages go on a switch, then the install from
// the packages already downloaded.
void Install(Script& s, const std::string& family, const std::string& engine, bool sw) {
  const bool el = family == platform::kFamilyEL;
  if (engine == kMySQL) {
    s.Line(el ? "echo '== 4/5 installing mysql-community-server'"
              : "echo '== 4/5 installing mysql-server'");
    // Removal is best effort: a pattern that matches nothing must not end the script under set -e,
    // as the old server is already down by now.
    if (sw) {
      s.Line(el ? "dnf -y remove 'MariaDB-*' mariadb-server mariadb 2>/dev/null || true"
                : "apt-get -y remove 'mariadb-server*' 'mariadb-client*' || true");
    }
    s.Line(el ? "dnf -y install mysql-community-server mysql-community-client"
              : "apt-get -y install mysql-server mysql-client");
  } else {
    s.Line(el ? "echo '== 4/5 installing MariaDB-server'"
              : "echo '== 4/5 installing mariadb-server'");
    if (sw) {
      s.Line(el ? "dnf -y remove 'mysql-community-*' 2>/dev/null || true"
                : "apt-get -y remove 'mysql-server*' 'mysql-client*' || true");
    }
    s.Line(el ? "dnf -y install MariaDB-server MariaDB-client MariaDB-backup"
              : "apt-get -y install mariadb-server mariadb-client mariadb-backup");
  }
}

}  // namespace

// The hook nlohmann::json finds by argument lookup. With ordered_json the keys come out in the
// order assigned here.
void to_json(nlohmann::ordered_json& j, const DBEnginePlan& p) {
  j = nlohmann::ordered_json::object();
  j["engine"] = p.Engine;
  j["version"] = p.Version;
  j["family"] = p.Family;
  j["script"] = p.Script;
  j["warnings"] = p.Warnings;
  j["dump_path"] = p.DumpPath;
  j["service_before"] = p.ServiceBefore;
  j["service_after"] = p.ServiceAfter;
}

int atoi(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
  bool neg = false;
  // Accepts a single sign and steps past it; " -12x" gives -12, and "+-5" gives 0 because the
  // second sign is not a digit.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    if (v < 1'000'000'000) v = v * 10 + (text[i] - '0');
  }
  return static_cast<int>(neg ? -v : v);
}

// Compares the parts as numbers, not as text: 10.6 is older than 10.11 because 6 < 11, although
// "6" sorts after "1".
bool versionLess(std::string_view a, std::string_view b) {
  auto split = [](std::string_view v) {
    size_t dot = v.find('.');
    return dot == std::string_view::npos
               ? std::pair<std::string_view, std::optional<std::string_view>>{v, std::nullopt}
               : std::pair<std::string_view, std::optional<std::string_view>>{v.substr(0, dot),
                                                                              v.substr(dot + 1)};
  };
  auto [a1, a2] = split(a);
  auto [b1, b2] = split(b);
  if (atoi(a1) != atoi(b1)) return atoi(a1) < atoi(b1);
  // With equal majors and a missing minor there is nothing to compare, so neither side counts as
  // older: "10" against "10.6" is false both ways.
  if (!a2 || !b2) return false;
  return atoi(*a2) < atoi(*b2);
}

// A version without a dot counts as minor 0, so "9" is an innovation series. 9.7 is not, as its
// minor is no longer below 7, and majors 10 to 19 are not either.
bool mysqlIsInnovation(std::string_view version) {
  size_t dot = version.find('.');
  int major = atoi(version.substr(0, dot));
  int minor = dot == std::string_view::npos ? 0 : atoi(version.substr(dot + 1));
  return major >= 20 || (major == 9 && minor < 7);
}

// An innovation series has one shared section whatever its number. Others get two spellings, for
// 8.4 mysql-8.4-lts-community and, with the dot dropped, mysql84-community.
std::vector<std::string> mysqlYumChannels(std::string_view version) {
  if (mysqlIsInnovation(version)) return {"mysql-innovation-community"};
  std::string bare;
  for (char c : version) {
    if (c != '.') bare += c;
  }
  return {fmt::format("mysql-{}-lts-community", version), fmt::format("mysql{}-community", bare)};
}

// The apt counterpart keeps the dot in both spellings: 8.4 gives mysql-8.4-lts, then mysql-8.4.
std::vector<std::string> mysqlAptComponents(std::string_view version) {
  if (mysqlIsInnovation(version)) return {"mysql-innovation"};
  return {fmt::format("mysql-{}-lts", version), fmt::format("mysql-{}", version)};
}

std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
      // quote added and a new string opened: it's becomes 'it'\''s'. Empty text gives '', still
      // one word.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// Upper case matters because the script compares the result with gpg's output as plain text. Only
// spaces and tabs are dropped; a colon or a line feed makes the whole text invalid. The casts keep
// negative char values out of the cctype functions, where they are undefined.
std::string canonicalFingerprint(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out.size() == 40 || out.size() == 64 ? out : "";
}

// Runs all checks before any script text is made, so a failure returns no partial plan. The script
// is then written stage by stage, in the order in which bash will run it.
Result<DBEnginePlan> PlanDBEngineInstall(const DBEngineRequest& req) {
  // Compiled once and shared by later calls. The pattern also lets the version be placed unquoted
  // in URLs and section names, as it admits only digits and one dot.
  static const RE2 kVersion(R"(^[0-9]{1,2}\.[0-9]{1,2}$)");
  DBEnginePlan p;
  p.Engine = ToLower(TrimSpaceCopy(req.engine));
  p.Version = TrimSpaceCopy(req.version);
  if (p.Engine != kMySQL && p.Engine != kMariaDB) {
    return Fail(Error("engine must be mysql or mariadb"));
  }
  if (!RE2::FullMatch(p.Version, kVersion)) {
    return Fail(Error("version must look like 8.4 or 11.8"));
  }
  // An unrecognised current engine is empty and does not count as a switch. The current engine is
  // compared as given, so it must already be in lower case.
  const bool sw = !req.current_engine.empty() && req.current_engine != p.Engine;
  if (sw && !req.allow_switch) {
    return Fail(Errorf(
        "switching from {} to {} needs a dump/restore migration; tick \"allow engine switch\" only "
        "if you have verified a logical dump restores cleanly",
        req.current_engine, p.Engine));
  }
  // Applies only within one engine, as series numbers of MySQL and MariaDB are not comparable.
  // Moving from 10.11 to 10.6 stops here; an equal series passes.
  if (req.current_engine == p.Engine && !req.current_version.empty() &&
      versionLess(p.Version, req.current_version)) {
    return Fail(Errorf("downgrading {} from {} to {} is not supported in place", p.Engine,
                       req.current_version, p.Version));
  }
  p.Family = req.os.Family;
  if (p.Family != platform::kFamilyEL && p.Family != platform::kFamilyDebian) {
    return Fail(Errorf("unsupported OS family {}", Quote(p.Family)));
  }
  const std::string_view setting = p.Engine == kMySQL ? kMySQLKeySetting : kMariaDBKeySetting;
  // A blank pin is told apart from a malformed one so that the message names the right problem.
  if (TrimSpaceCopy(req.key_fingerprint).empty()) {
    return Fail(
        Errorf("{} is not set: the {} signing key cannot be checked, so nothing will be installed",
               setting, p.Engine == kMySQL ? "MySQL" : "MariaDB"));
  }
  const std::string pin = canonicalFingerprint(req.key_fingerprint);
  if (pin.empty()) {
    return Fail(Errorf("{} is not a key fingerprint (40 or 64 hexadecimal digits): {}", setting,
                       Quote(req.key_fingerprint)));
  }

  const bool el = p.Family == platform::kFamilyEL;
  p.DumpPath = req.work_dir + "/all-databases.sql.gz";
  // Anything but mariadb, including an unrecognised engine, is taken as mysqld; the stop command
  // in stage 3 also tries mysql.
  p.ServiceBefore = req.current_engine == kMariaDB ? "mariadb" : "mysqld";
  // The MySQL unit is called mysqld on EL and mysql on Debian, while MariaDB uses one name on
  // both.
  p.ServiceAfter = p.Engine == kMariaDB ? "mariadb" : (el ? "mysqld" : "mysql");

  // A warning only: going from 8.0 to 9.7 still yields a script.
  if (p.Engine == kMySQL && req.current_engine == kMySQL && req.current_version == "8.0" &&
      !p.Version.starts_with("8.")) {
    p.Warnings.push_back(
        "MySQL supports in-place upgrades one LTS at a time: 8.0 \u2192 8.4 \u2192 9.7 (\u2192 "
        "innovation). Install 8.4 first.");
  }
  if (p.Engine == kMySQL && mysqlIsInnovation(p.Version)) {
    p.Warnings.push_back("MySQL innovation releases (" + p.Version +
                         ") are supported only until the next innovation release (about three "
                         "months); use an LTS series (8.4, 9.7) for production.");
  }
  if (sw) {
    p.Warnings.push_back(
        "Engine switch: existing data files are not compatible. The script dumps every database "
        "first; after the new engine starts you must restore the dump (mysql < dump) and re-check "
        "grants.");
  }
  p.Warnings.push_back(
      "DirectAdmin's own database features (its DB screens, the database part of its backups) may "
      "not work with a version its code base does not know; ZorvikPanel's MySQL management keeps "
      "working.");
  p.Warnings.push_back(
      "All MySQL/MariaDB clients on the server (PHP, Roundcube, phpMyAdmin) must be compatible "
      "with the new server; CustomBuild's phpMyAdmin build is usually fine.");
  p.Warnings.push_back("Expect a few minutes of database downtime.");

  const bool cnf = !req.client_cnf.empty();
  // The option file of every database tool, with its trailing blank.
  const std::string def = cnf ? "--defaults-extra-file=\"$CNF\" " : "";
  Script s;
  s.Line("#!/bin/bash");
  s.Line(fmt::format("# ZorvikPanel: install {} {} from the vendor repository ({} family)",
                     p.Engine, p.Version, p.Family));
  // With pipefail a failing mysqldump ends the script at the dump; otherwise the pipe would report
  // only gzip's success and the run would go on with a broken dump.
  s.Line("set -euo pipefail");
  s.Line("export DEBIAN_FRONTEND=noninteractive");
  s.Assign("WD", req.work_dir);
  s.Assign("DUMP", p.DumpPath);
  if (cnf) {
    s.Assign("CNF", req.client_cnf);
    // A function rather than a trap string, so the option file's path is
    // expanded once, quoted, whatever it holds.
    s.Line("remove_cnf() { rm -f \"$CNF\"; }");
    // Set before the first step that can exit, so the credentials file is removed on failure as
    // well as on success.
    s.Line("trap remove_cnf EXIT");
  }
  s.Assign("PIN", pin);
  s.Line("mkdir -p \"$WD\" && chmod 700 \"$WD\"");

  s.Line("echo '== 1/5 dumping all databases to' \"$DUMP\"");
  s.Line(
      "if command -v mysqldump >/dev/null && { systemctl is-active --quiet mysqld || systemctl "
      "is-active --quiet mariadb || systemctl is-active --quiet mysql; } 2>/dev/null; then");
  s.Line("  mysqldump " + def +
         "--all-databases --single-transaction --routines --events --triggers | gzip > \"$DUMP\"");
  s.Line("  ls -la \"$DUMP\"");
  // Reached when no dump could be made. Existing data then stops the script before anything else
  // is touched, while an empty host goes on without a dump.
  s.Line("elif [ -e /var/lib/mysql/ibdata1 ] || [ -d /var/lib/mysql/mysql ]; then");
  s.Line(
      "  echo 'ERROR: /var/lib/mysql holds data but no database server is running, so no dump can "
      "be taken. Start the current server first.'");
  s.Line("  exit 1");
  s.Line("else");
  s.Line("  echo 'no database data found; nothing to dump'");
  s.Line("fi");

  // The repository and the downloads come before the stop: a network or
  // repository failure leaves the old server running.
  s.Line(fmt::format("echo '== 2/5 configuring the {} repository and downloading the packages'",
                     p.Engine));
  // Must precede the blocks, which call fetch_key. The checks above leave two families and two
  // engines, so exactly one of the four conditions below holds.
  KeyCheck(s);
  if (el && p.Engine == kMySQL) BlockMySQLEL(s, req, p.Version, sw);
  if (el && p.Engine == kMariaDB) BlockMariaDBEL(s, p.Version, sw);
  if (!el && p.Engine == kMySQL) BlockMySQLDebian(s, p.Version);
  if (!el && p.Engine == kMariaDB) BlockMariaDBDebian(s, p.Version);

  s.Line(fmt::format("echo '== 3/5 stopping {}'", p.ServiceBefore));
  // Tolerates a missing or already stopped unit, which is normal on a first install.
  s.Line(fmt::format("systemctl stop {} 2>/dev/null || systemctl stop mysql 2>/dev/null || true",
                     p.ServiceBefore));
  if (sw) {
    // The other engine's data files would not start the new one: they are
    // kept under a new name and the new engine starts on an empty directory.
    s.Line("if [ -e /var/lib/mysql ]; then");
    // The date is taken when the script runs, not when the plan is made, so repeated runs get
    // different directory names.
    s.Line(fmt::format("  OLD=\"/var/lib/mysql.{}-$(date +%Y%m%d-%H%M%S)\"", req.current_engine));
    s.Line("  mv /var/lib/mysql \"$OLD\"");
    s.Line("  echo \"the old data directory is kept as $OLD\"");
    s.Line("fi");
  }
  Install(s, p.Family, p.Engine, sw);

  s.Line(fmt::format("echo '== 5/5 starting {}'", p.ServiceAfter));
  s.Line(fmt::format("systemctl enable --now {}", p.ServiceAfter));
  s.Line("sleep 3");
  // The upgrade is best effort: the older tool name is tried when the first call fails, and a
  // failure of both does not end the script.
  if (p.Engine == kMariaDB) {
    s.Line("mariadb-upgrade " + def + "2>/dev/null || mysql_upgrade " + def +
           "2>/dev/null || true");
  } else {
    s.Line("# MySQL 8.x runs the upgrade step itself at startup");
  }
  // Only here must the query succeed: set -e makes the whole script fail if the upgraded server
  // does not answer.
  if (cnf && !sw) {
    s.Line("mysql " + def + "-e 'SELECT VERSION()'");
  } else {
    // Without the credentials, or on the new engine's empty data directory,
    // the check may fail although the install succeeded.
    s.Line("mysql " + def +
           "-e 'SELECT VERSION()' || echo 'could not query the new server (no credentials for "
           "it yet); check it by hand'");
  }
  if (sw) {
    s.Line(
        "echo 'Engine switch: the new server started on an empty data directory. Restore the "
        "dump now (gunzip < dump | mysql) and re-check grants:' \"$DUMP\"");
  }
  s.Line("echo 'done. Dump kept at' \"$DUMP\"");
  p.Script = s.Take();
  return p;
}

}  // namespace zorvik::databases
