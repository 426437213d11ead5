// The install plan: its checks and warnings, the series helpers, and the
// generated scripts through bash -n and shellcheck; the key check of the
// scripts run against real gpg with a key made here.
#include "internal/databases/dbengine.h"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "testing/exec.h"
#include "testing/tempdir.h"

namespace zorvik::databases {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds a request with a usable default for each field the tests do not vary. The MySQL pin
// serves MariaDB requests too, because the plan checks only the form of a fingerprint; the match
// with a real key happens when the script runs.
DBEngineRequest Req(std::string family, std::string engine, std::string version,
                    std::string cur_engine = "", std::string cur_version = "") {
  DBEngineRequest r;
  r.os.Family = std::move(family);
  r.os.Major = 9;
  r.engine = std::move(engine);
  r.version = std::move(version);
  r.current_engine = std::move(cur_engine);
  r.current_version = std::move(cur_version);
  r.work_dir = "/backups/db-engine-20260101-120000";
  // Derived from work_dir, so a test that changes the directory has to set this path again.
  r.client_cnf = r.work_dir + "/.client.cnf";
  r.key_fingerprint = std::string(kMySQLKeyDefault);
  return r;
}

TEST(DBEnginePlanTest, Refusals) {
  struct Case {
    DBEngineRequest req;
    std::string err;
  };
  DBEngineRequest no_pin = Req("el", "mariadb", "11.8");
  // A single blank, which is trimmed to nothing and must give the "not set" message, not the
  // malformed one.
  no_pin.key_fingerprint = " ";
  DBEngineRequest bad_pin = Req("debian", "mysql", "8.4");
  // Valid hexadecimal, but a 16-digit short form; only 40 or 64 digits are accepted.
  bad_pin.key_fingerprint = "F165 6F24 C74C D1D8";
  // Each request is wrong in one respect, so that the check under test is the first to fail.
  // Messages are matched as substrings, which lets the two pin cases give only the start of
  // theirs.
  const std::vector<Case> cases = {
      {Req("el", "postgres", "16.1"), "engine must be mysql or mariadb"},
      {Req("el", "mysql", "8"), "version must look like 8.4 or 11.8"},
      {Req("el", "mysql", "8.4.1"), "version must look like 8.4 or 11.8"},
      {Req("el", "mysql", "100.1"), "version must look like 8.4 or 11.8"},
      {Req("el", "mysql", "8.x"), "version must look like 8.4 or 11.8"},
      {Req("el", "mysql", "8.4", "mariadb", "11.4"),
       "switching from mariadb to mysql needs a dump/restore migration; tick \"allow engine "
       "switch\" only if you have verified a logical dump restores cleanly"},
      {Req("el", "mariadb", "10.6", "mariadb", "10.11"),
       "downgrading mariadb from 10.11 to 10.6 is not supported in place"},
      {Req("unknown", "mysql", "8.4"), "unsupported OS family \"unknown\""},
      {no_pin, "mariadb_key_fingerprint is not set"},
      {bad_pin, "mysql_key_fingerprint is not a key fingerprint"},
  };
  for (const Case& c : cases) {
    auto p = PlanDBEngineInstall(c.req);
    // The assertion guards the error access below, which needs a failed result.
    ASSERT_FALSE(p) << c.req.engine << " " << c.req.version;
    EXPECT_THAT(p.error().message(), HasSubstr(c.err));
  }
}

// Covers trimming and lower-casing of typed input, and the boundary of the downgrade check: the
// same series, 10.11 on 10.11, is accepted just like the newer 11.4.
TEST(DBEnginePlanTest, NormalisesAndAcceptsSameOrNewerSeries) {
  auto p = PlanDBEngineInstall(Req("debian", " MySQL ", " 8.4 "));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Engine, "mysql");
  EXPECT_EQ(p->Version, "8.4");
  // No current engine was given, so the service to stop falls back to mysqld even on Debian, while
  // the one to start has the Debian name.
  EXPECT_EQ(p->ServiceBefore, "mysqld");
  EXPECT_EQ(p->ServiceAfter, "mysql");
  EXPECT_EQ(p->DumpPath, "/backups/db-engine-20260101-120000/all-databases.sql.gz");
  for (const char* v : {"10.11", "11.4"}) {
    EXPECT_TRUE(PlanDBEngineInstall(Req("el", "mariadb", v, "mariadb", "10.11"))) << v;
  }
}

// ElementsAre pins both the set and the order of the warnings: those specific to the request come
// first, then the three that are always added.
TEST(DBEnginePlanTest, Warnings) {
  const std::string dir_warn =
      "DirectAdmin's own database features (its DB screens, the database part of its backups) may "
      "not work with a version its code base does not know; ZorvikPanel's MySQL management keeps "
      "working.";
  const std::string client_warn =
      "All MySQL/MariaDB clients on the server (PHP, Roundcube, phpMyAdmin) must be compatible "
      "with the new server; CustomBuild's phpMyAdmin build is usually fine.";
  const std::string downtime = "Expect a few minutes of database downtime.";

  // 9.7 skips 8.4, which brings the one-step-at-a-time warning, but it is not an innovation series
  // and gets no second one.
  auto up = PlanDBEngineInstall(Req("el", "mysql", "9.7", "mysql", "8.0"));
  ASSERT_TRUE(up);
  EXPECT_THAT(up->Warnings,
              ElementsAre("MySQL supports in-place upgrades one LTS at a time: 8.0 → 8.4 → 9.7 (→ "
                          "innovation). Install 8.4 first.",
                          dir_warn, client_warn, downtime));
  // 8.4 is the supported next step from 8.0, so only the three general warnings remain.
  auto lts = PlanDBEngineInstall(Req("el", "mysql", "8.4", "mysql", "8.0"));
  ASSERT_TRUE(lts);
  EXPECT_THAT(lts->Warnings, ElementsAre(dir_warn, client_warn, downtime));

  // 9.6 is the last minor that counts as innovation for major 9. Its candidate list has a single
  // entry, which shows in the generated loop.
  auto inno = PlanDBEngineInstall(Req("el", "mysql", "9.6"));
  ASSERT_TRUE(inno);
  EXPECT_THAT(inno->Warnings[0], HasSubstr("MySQL innovation releases (9.6)"));
  EXPECT_THAT(inno->Script, HasSubstr("for c in mysql-innovation-community; do"));

  DBEngineRequest sw = Req("el", "mysql", "8.4", "mariadb", "11.4");
  sw.allow_switch = true;
  auto p = PlanDBEngineInstall(sw);
  ASSERT_TRUE(p) << p.error().message();
  // One switch warning plus the three general ones; the LTS warning needs MySQL as the current
  // engine and stays out.
  ASSERT_EQ(p->Warnings.size(), 4u);
  EXPECT_THAT(p->Warnings[0], HasSubstr("Engine switch: existing data files are not compatible."));
  EXPECT_EQ(p->ServiceBefore, "mariadb");
  EXPECT_THAT(p->Script, HasSubstr("dnf -y remove 'MariaDB-*' mariadb-server mariadb"));
}

// Picks values on both sides of each boundary: 9.6 and 9.7, 19.99 and 20.1, and a missing minor in
// versionLess.
TEST(DBEnginePlanTest, SeriesHelpers) {
  EXPECT_TRUE(versionLess("10.6", "10.11"));
  EXPECT_FALSE(versionLess("10.11", "10.6"));
  EXPECT_FALSE(versionLess("10", "10.6"));
  EXPECT_TRUE(versionLess("8", "9.1"));
  EXPECT_EQ(atoi(" -12x"), -12);
  EXPECT_EQ(atoi("x"), 0);
  for (const char* v : {"9.0", "9.6", "20.1", "26.10"}) EXPECT_TRUE(mysqlIsInnovation(v)) << v;
  for (const char* v : {"8.0", "8.4", "9.7", "10.0", "19.99"}) {
    EXPECT_FALSE(mysqlIsInnovation(v)) << v;
  }
  EXPECT_THAT(mysqlYumChannels("8.4"), ElementsAre("mysql-8.4-lts-community", "mysql84-community"));
  EXPECT_THAT(mysqlAptComponents("8.4"), ElementsAre("mysql-8.4-lts", "mysql-8.4"));
  EXPECT_THAT(mysqlAptComponents("9.1"), ElementsAre("mysql-innovation"));
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
  // Lower case and a doubled blank in the middle, the way gpg prints fingerprints, must still give
  // the canonical form.
  EXPECT_EQ(canonicalFingerprint("177f 4010 FE56 CA33 3630  0305 F165 6F24 C74C D1D8"),
            kMariaDBKeyDefault);
  // Has the full 40 characters, but the last is not hexadecimal, so the digit check rejects it and
  // not the length check.
  EXPECT_EQ(canonicalFingerprint("177F4010FE56CA3336300305F1656F24C74CD1DX"), "");
}

// The lines of `script` that start with one of `marks`, in script order, as
// the index of the mark each line matched.
std::vector<size_t> Order(const std::string& script, const std::vector<std::string>& marks) {
  std::vector<size_t> out;
  for (const std::string& line : Split(script, "\n")) {
    for (size_t i = 0; i < marks.size(); i++) {
      if (line.find(marks[i]) != std::string::npos) {
        out.push_back(i);
        break;
      }
    }
  }
  return out;
}

// Writes the script to a temporary directory and runs both tools on it. An ASSERT in this helper
// leaves only the helper, so the calling test goes on with its next case.
void ExpectCleanShell(const std::string& script, const std::string& what) {
  testing::TempDir dir;
  const std::string path = dir.WriteFile("install.sh", script, 0700);
  testing::ExecResult syntax = testing::Exec({"/bin/bash", "-n", path});
  EXPECT_EQ(syntax.exit_code, 0) << what << "\n" << syntax.err;
  testing::ExecResult check = testing::Exec({"/usr/bin/shellcheck", path});
  // An exit code of -1 is treated as the tool not having started, to tell a missing shellcheck
  // from one that found something.
  ASSERT_NE(check.exit_code, -1) << "shellcheck is not installed (scripts/install-deps.sh)";
  EXPECT_EQ(check.exit_code, 0) << what << "\n" << check.out << check.err;
}

// Builds four variants for each pair of family and engine, 16 scripts in all: plain, switch,
// without an option file, and with a directory full of shell syntax. Each must pass both tools and
// keep its steps in order.
TEST(DBEngineScriptTest, EveryVariantPassesBashAndShellcheck) {
  struct Case {
    std::string what;
    DBEngineRequest req;
  };
  std::vector<Case> cases;
  for (const char* family : {"el", "debian"}) {
    for (const char* engine : {"mysql", "mariadb"}) {
      const std::string other = std::string(engine) == "mysql" ? "mariadb" : "mysql";
      DBEngineRequest plain = Req(family, engine, "8.4");
      if (std::string(engine) == "mariadb") plain.version = "11.8";
      cases.push_back({fmt::format("{} {}", family, engine), plain});
      DBEngineRequest sw = plain;
      sw.current_engine = other;
      // Of no effect on the downgrade check, which compares versions only within the same engine.
      sw.current_version = "10.11";
      sw.allow_switch = true;
      cases.push_back({fmt::format("{} {} switch", family, engine), sw});
      DBEngineRequest no_cnf = plain;
      no_cnf.client_cnf = "";
      cases.push_back({fmt::format("{} {} no option file", family, engine), no_cnf});
      // Copied from the switch case, so the odd path also goes through the lines that only a
      // switch adds.
      DBEngineRequest odd = sw;
      odd.work_dir = "/srv/it's a $(touch /tmp/x) `id`/db-engine-1";
      odd.client_cnf = odd.work_dir + "/.client.cnf";
      cases.push_back({fmt::format("{} {} odd directory", family, engine), odd});
    }
  }
  for (const Case& c : cases) {
    auto p = PlanDBEngineInstall(c.req);
    ASSERT_TRUE(p) << c.what << ": " << p.error().message();
    ExpectCleanShell(p->Script, c.what);
    // The pinned key is checked before any keyring, the packages are
    // downloaded before the stop, and the stop comes before the install.
    const std::vector<std::string> marks = {"fetch_key '",  "rpm --import",   "/etc/apt/keyrings/m",
                                            "-d install",   "--downloadonly", "systemctl stop",
                                            "-y install m", "-y install M"};
    std::vector<size_t> order = Order(p->Script, marks);
    ASSERT_FALSE(order.empty()) << c.what;
    // The key must be fetched and checked before the first line that imports it into rpm or writes
    // an apt keyring. Creating the keyrings directory comes earlier but does not match, since its
    // mark goes on with "/m".
    EXPECT_EQ(order.front(), 0u) << c.what;
    auto stop = std::find(order.begin(), order.end(), 5u);
    ASSERT_NE(stop, order.end()) << c.what;
    // Each script has only one kind of download, apt or dnf, so either mark before the stop will
    // do.
    EXPECT_TRUE(std::find(order.begin(), stop, 3u) != stop ||
                std::find(order.begin(), stop, 4u) != stop)
        << c.what << ": no download before the stop";
    EXPECT_THAT(p->Script, HasSubstr("PIN='")) << c.what;
    if (c.req.client_cnf.empty()) {
      EXPECT_THAT(p->Script, Not(HasSubstr("defaults-extra-file"))) << c.what;
      EXPECT_THAT(p->Script, Not(HasSubstr("trap"))) << c.what;
    }
    // The new engine has no known credentials on its empty data directory, so the version query
    // must be allowed to fail.
    if (c.req.allow_switch) {
      EXPECT_THAT(p->Script, HasSubstr("mv /var/lib/mysql \"$OLD\"")) << c.what;
      EXPECT_THAT(p->Script, HasSubstr("|| echo 'could not query the new server")) << c.what;
    }
  }
}

// The path holds both a single quote and a command substitution, so it exercises quoting and the
// shellcheck directive together. The expected text includes the line feed between the directive
// and the assignment, as the two must be adjacent.
TEST(DBEngineScriptTest, OddDirectoryStaysText) {
  DBEngineRequest r = Req("debian", "mariadb", "11.8");
  r.key_fingerprint = std::string(kMariaDBKeyDefault);
  r.work_dir = "/srv/it's $(id)";
  r.client_cnf = r.work_dir + "/.client.cnf";
  auto p = PlanDBEngineInstall(r);
  ASSERT_TRUE(p);
  EXPECT_THAT(p->Script, HasSubstr("# shellcheck disable=SC2016\nWD='/srv/it'\\''s $(id)'\n"));
  EXPECT_THAT(p->Script, HasSubstr("DUMP='/srv/it'\\''s $(id)/all-databases.sql.gz'\n"));
  EXPECT_THAT(p->Script, HasSubstr("CNF='/srv/it'\\''s $(id)/.client.cnf'\n"));
}

// The probe must ask for the architecture found at run time; a fixed amd64 would find no index for
// other hosts.
TEST(DBEngineScriptTest, AptProbeUsesTheHostArchitecture) {
  auto p = PlanDBEngineInstall(Req("debian", "mysql", "8.4"));
  ASSERT_TRUE(p);
  EXPECT_THAT(p->Script, HasSubstr("ARCH=$(dpkg --print-architecture)"));
  EXPECT_THAT(p->Script, HasSubstr("/binary-$ARCH/Packages"));
  EXPECT_THAT(p->Script, Not(HasSubstr("amd64")));
}

// The script's own fetch_key against real gpg: a fake curl hands over a key
// made here; the pin decides whether it is imported.
TEST(DBEngineScriptTest, KeyCheckFailsClosed) {
  testing::TempDir dir;
  const std::string home = dir.MkdirAll("gen");
  testing::ExecResult gen =
      testing::Exec({"/usr/bin/gpg", "--batch", "--homedir", home, "--passphrase", "",
                     "--quick-gen-key", "test@example.test", "ed25519", "sign", "never"});
  ASSERT_EQ(gen.exit_code, 0) << gen.err;
  testing::ExecResult list =
      testing::Exec({"/usr/bin/gpg", "--batch", "--homedir", home, "--with-colons", "--list-keys"});
  std::string fpr;
  for (const std::string& line : Split(list.out, "\n")) {
    if (line.starts_with("fpr:")) {
      // Index 9 is the tenth colon-separated field, the same one the script's awk prints as $10.
      // The first fpr line belongs to the primary key.
      fpr = Split(line, ":")[9];
      break;
    }
  }
  ASSERT_EQ(fpr.size(), 40u);
  testing::ExecResult exp = testing::Exec({"/usr/bin/gpg", "--batch", "--homedir", home, "--armor",
                                           "--output", dir.Path("key.asc"), "--export", fpr});
  ASSERT_EQ(exp.exit_code, 0) << exp.err;
  // The script calls curl with -fsSL, -o, the file and the URL, so the third argument is the
  // target. The URL is ignored and the key comes from KEYSRC.
  dir.WriteFile("bin/curl", "#!/bin/sh\n# -fsSL -o FILE URL\ncp \"$KEYSRC\" \"$3\"\n", 0755);

  auto plan = PlanDBEngineInstall(Req("debian", "mysql", "8.4"));
  ASSERT_TRUE(plan);
  // The script's fetch_key, cut out and run on its own.
  const std::string& s = plan->Script;
  // The cut starts at the KEY line and ends with the first line that holds only a closing brace,
  // which is the end of fetch_key. Adding 3 keeps that brace and both line feeds.
  size_t from = s.find("KEY=\"$WD/vendor-key\"");
  size_t to = s.find("\n}\n", from);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string fetch = s.substr(from, to + 3 - from);

  struct Case {
    std::string pin;
    bool ok;
  };
  // The same key is offered twice: once with its own fingerprint as the pin, once with the MySQL
  // default, which it cannot match.
  for (const Case& c : {Case{fpr, true}, Case{std::string(kMySQLKeyDefault), false}}) {
    // A fresh directory per case, so a key imported in the first run cannot show up in the keyring
    // examined in the second.
    testing::TempDir wd;
    // Supplies what the full script would have set before this point: the shell options, WD and
    // PIN. "imported" is printed only if fetch_key returns instead of exiting.
    const std::string script = "set -euo pipefail\nWD=" + shellQuote(wd.path()) +
                               "\nPIN=" + shellQuote(c.pin) + "\n" + fetch +
                               "fetch_key 'https://example.test/key'\necho imported\n";
    const std::string path = wd.WriteFile("t.sh", script, 0700);
    testing::ExecResult run = testing::Exec(
        {"/bin/bash", path},
        {"PATH=" + dir.Path("bin") + ":/usr/bin:/bin", "KEYSRC=" + dir.Path("key.asc")});
    if (c.ok) {
      EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
      EXPECT_THAT(run.out, HasSubstr("imported"));
    } else {
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_THAT(run.out, HasSubstr("not the pinned " + c.pin + "; no keyring was written"));
      EXPECT_THAT(run.out, Not(HasSubstr("imported")));
      // Looks into the keyring itself, so the refusal is proven by the key's absence and not just
      // by the message.
      testing::ExecResult keys =
          testing::Exec({"/usr/bin/gpg", "--batch", "--homedir", wd.Path(".gnupg"), "--list-keys"});
      EXPECT_THAT(keys.out, Not(HasSubstr(fpr)));
    }
  }
}

}  // namespace
}  // namespace zorvik::databases
