// The command line, run as the real executable (ZORVIK_BIN): command
// dispatch, usage and version texts, and `check` on the demo tree and on
// damaged copies of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "internal/base/strings.h"
#include "internal/platform/os.h"
#include "testing/exec.h"
#include "testing/tempdir.h"

namespace zorvik::cmd {
namespace {

namespace fs = std::filesystem;
using ::zorvik::testing::ExecResult;
using ::zorvik::testing::TempDir;

// Falls back to the bare name when ZORVIK_BIN is unset; a variable that is set but empty is
// returned as it is.
std::string Bin() {
  const char* bin = std::getenv("ZORVIK_BIN");
  return bin != nullptr ? bin : "zorvik";
}

// Runs the executable with `args`; tally times are printed in UTC.
ExecResult Zorvik(std::vector<std::string> args) {
  args.insert(args.begin(), Bin());
  return ::zorvik::testing::Exec(args, {"TZ=UTC"});
}

// Spelled out here instead of calling UsageText, so a change to the usage text has to be made in
// both places. The final line feed is the one Usage adds.
const char kUsage[] =
    "ZorvikPanel\n"
    "\n"
    "  zorvik serve [flags]    run the panel\n"
    "  zorvik check [flags]    validate the DirectAdmin data tree\n"
    "  zorvik repo sync|check  update / inspect the package repository (see repo --help)\n"
    "  zorvik version\n"
    "\n"
    "serve flags:\n"
    "  --da-root DIR       DirectAdmin root (default /usr/local/directadmin)\n"
    "  --custom FILE       override config layered over directadmin.conf\n"
    "                      (default /usr/local/zorvik/custom/zorvik.conf; \"\" to disable)\n"
    "  --listen ADDR       listen address (default: 0.0.0.0:<effective port=>)\n"
    "  --log-dir DIR       log directory (default /var/log/zorvik; \"-\" = stderr only)\n"
    "  --dev user:pass,... DEVELOPMENT ONLY: static credentials instead of /etc/shadow\n"
    "  --trust-proxy       honour X-Forwarded-For from 127.0.0.1\n"
    "  --no-static         serve the API only (no embedded frontend)\n";

// Has to equal what BuildVersion and BuildTime yield in the executable under test, so a new
// version number needs a change here too.
const char kVersion[] = "zorvik 0.6.1 built 2026-11-05T10:07:18Z\n";

// Checks exit code, stdout and stderr together, since a help request and a missing command print
// the same text and differ only in the exit code.
TEST(CommandLineTest, Dispatch) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  };
  // Command names are matched exactly, so "Serve" and "VERSION" are unknown. No argument at all
  // prints just the usage, while one empty argument counts as an unknown command named "".
  // Arguments after "version" are ignored.
  const Case cases[] = {
      {{}, 2, "", kUsage},
      {{"help"}, 0, "", kUsage},
      {{"-h"}, 0, "", kUsage},
      {{"--help"}, 0, "", kUsage},
      {{"version"}, 0, kVersion, ""},
      {{"-v"}, 0, kVersion, ""},
      {{"--version"}, 0, kVersion, ""},
      {{"version", "extra"}, 0, kVersion, ""},
      {{"bogus"}, 2, "", std::string("unknown command \"bogus\"\n") + kUsage},
      {{"Serve"}, 2, "", std::string("unknown command \"Serve\"\n") + kUsage},
      {{"VERSION"}, 2, "", std::string("unknown command \"VERSION\"\n") + kUsage},
      {{"a\tb\xff"}, 2, "", std::string("unknown command \"a\\tb\\xff\"\n") + kUsage},
      {{""}, 2, "", std::string("unknown command \"\"\n") + kUsage},
  };
  for (const Case& c : cases) {
    ExecResult r = Zorvik(c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

// The flags come in alphabetical order, not in the order Check defines them (da-root, custom,
// tally). The default of -tally is 0 and is not shown.
const char kCheckUsage[] =
    "Usage of check:\n"
    "  -custom string\n"
    "    \toverride config file (default \"/usr/local/zorvik/custom/zorvik.conf\")\n"
    "  -da-root string\n"
    "    \tDirectAdmin root (default \"/usr/local/directadmin\")\n"
    "  -tally int\n"
    "    \tcompare zorvik's HTTP bandwidth figures with DA's last N tally runs, then exit\n";

// Check returns 2 whenever parsing fails, and a request for help counts as such, so -h ends with 2
// here although "zorvik help" ends with 0. The messages name a flag with one dash even when it was
// given with two.
TEST(CommandLineTest, CheckFlagErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"check", "--bogus"}, std::string("flag provided but not defined: -bogus\n") + kCheckUsage},
      {{"check", "--tally", "x"},
       std::string("invalid value \"x\" for flag -tally: parse error\n") + kCheckUsage},
      {{"check", "--da-root"}, std::string("flag needs an argument: -da-root\n") + kCheckUsage},
      {{"check", "-h"}, kCheckUsage},
      {{"check", "--help"}, kCheckUsage},
  };
  for (const Case& c : cases) {
    ExecResult r = Zorvik(c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exit_code, 2) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

// The demo tree is written once, by the first test; every test works on its
// own copy.
class CheckTest : public ::testing::Test {
 public:
  // The pointer is reset because SetUp takes null to mean "not written yet"; if the suite is
  // repeated in the same process, the tree is then written afresh.
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }

  // Leaves a fresh copy of the demo tree in dir_. The table tests also call this between their
  // cases, so it must cope with a copy that an earlier case has changed.
  void SetUp() override {
    // Written here rather than in SetUpTestSuite: a failure there would only
    // mark the tests skipped.
    if (demo_ == nullptr) {
      // The pointer is set before the tree is written, so a failed write is not tried again; the
      // assertion below then fails in every test that finds no users directory.
      demo_ = new TempDir();
      ::zorvik::testing::WriteDemoTree(demo_->path());
    }
    ASSERT_TRUE(fs::is_directory(demo_->path() + "/directadmin/data/users"))
        << "the demo tree was not written";
    dir_ = tmp_.Path("demo");
    // On a second call the old copy is still there, and fs::copy reports an error for files that
    // already exist unless told to overwrite them.
    fs::remove_all(dir_);
    fs::copy(demo_->path(), dir_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The custom file points into the tree it was written for.
    std::string conf = ::zorvik::testing::ReadFileOrEmpty(Custom());
    // Split and Join together replace text: with the demo tree in /tmp/a and the copy in
    // /tmp/b/demo, "home_root=/tmp/a/home" is cut into "home_root=" and "/home" and joined to
    // "home_root=/tmp/b/demo/home". Without this, check would read the shared tree and the
    // expected override lines would not match.
    tmp_.WriteFile("demo/zorvik/custom/zorvik.conf", Join(Split(conf, demo_->path()), dir_));
  }

  // Passed as --da-root and also used to build the expected texts, so it has to be spelled the way
  // the command prints it, without a final slash.
  std::string DA() const { return dir_ + "/directadmin"; }
  std::string Custom() const { return dir_ + "/zorvik/custom/zorvik.conf"; }
  // Relative to the top of the copy, so DirectAdmin's own files need the "directadmin/" prefix.
  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  void Replace(const std::string& rel, const std::string& content) {
    // Removing first lets a plain file take the place of a whole directory, as the case that turns
    // data/admin into a file needs.
    fs::remove_all(Path(rel));
    tmp_.WriteFile("demo/" + rel, content);
  }
  // Makes `rel` unreadable as a file: a directory in its place.
  void MakeDirectory(const std::string& rel) {
    // The file has to go first, because create_directories fails where a plain file has the name.
    // A directory cannot be read as a file even by root, whom permission bits would not stop.
    fs::remove_all(Path(rel));
    fs::create_directories(Path(rel));
  }

  // The extra arguments come last, and a flag given twice takes its later value, so {"--custom",
  // ""} switches off the custom file named here.
  ExecResult Check(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"check", "--da-root", DA(), "--custom", Custom()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Zorvik(args);
  }

  // The report of the untouched demo tree, one entry per line.
  std::vector<std::string> DemoReport() const {
    // check describes the machine it runs on, so this line is worked out with the same call
    // instead of being fixed text.
    platform::OS os = platform::detectFrom("/etc/os-release").os;
    // Other tests edit this list by position and label: "da conf:" and "custom conf:" must stay
    // the first two entries and "OK" the last. The stack and monitored entries are each two
    // adjacent literals; a comma between them would make two lines. The five domains are alice's
    // two and one each for bob, carol and resel.
    std::vector<std::string> lines = {
        "da conf:     " + DA() + "/conf/directadmin.conf",
        "custom conf: " + Custom(),
        "  override   port=2300",
        "  override   home_root=" + dir_ + "/home",
        "  override   mail_root=" + dir_ + "/etc/virtual",
        "  override   proftpd_passwd=" + dir_ + "/etc/proftpd.passwd",
        "  override   named_conf=" + dir_ + "/etc/named.conf",
        "  override   named_dir=" + dir_ + "/var/named",
        "  override   exim_mainlog=" + dir_ + "/var/log/exim/mainlog",
        "  override   systemd_dir=" + dir_ + "/etc/systemd/system",
        "  override   cgroup_root=" + dir_ + "/sys/fs/cgroup",
        "  override   redis_conf_dir=" + dir_ + "/etc/zorvik/redis",
        "  override   redis_unit_path=" + dir_ + "/etc/systemd/system/zorvik-redis@.service",
        "  override   backup_dir=" + dir_ + "/zorvik/backups",
        "  override   jobs_dir=" + dir_ + "/zorvik/jobs",
        "root:        " + DA(),
        "os:          " + os.PrettyName + " (" + os.Family + " family, kernel " + os.Kernel + ")",
        "servername:  server.example.test",
        "port/ssl:    2300 (custom) / false",
        "webserver:   apache (directadmin.conf) / apache (custombuild)",
        "stack:       php=8.3(php-fpm),8.1(php-fpm) mysql=mariadb/10.11 ftpd=proftpd exim=true "
        "dovecot=true spamd=rspamd clamav=false modsec=false",
        "crypt:       native libcrypt=true",
        "accounts:    1 admin, 1 reseller, 3 user",
        "domains:     5",
        "ips:         192.0.2.10, 192.0.2.20",
        "monitored:   directadmin, exim, dovecot, httpd, mysqld, named, proftpd, sshd, php-fpm83, "
        "php-fpm81",
        "OK",
    };
    return lines;
  }

  // Owned by the suite and shared by its tests, which only copy from it; a change made in it would
  // reach the tests that run later.
  static TempDir* demo_;
  // Belongs to one fixture object, so the cases of a table test share it and replace the "demo"
  // directory inside.
  TempDir tmp_;
  // Top of the working copy, without a final slash. It is empty until SetUp has run, and the path
  // helpers depend on it.
  std::string dir_;
};

TempDir* CheckTest::demo_ = nullptr;

// The report ends in a line feed, which Join puts only between the entries.
std::string Lines(const std::vector<std::string>& lines) { return Join(lines, "\n") + "\n"; }

// Replaces the line that starts with `label` (which must exist).
void SetLine(std::vector<std::string>& lines, const std::string& label, const std::string& line) {
  // Only the first match is replaced, in place, so the order of the report is kept.
  for (std::string& l : lines) {
    if (l.starts_with(label)) {
      l = line;
      return;
    }
  }
  // Marks the test as failed but lets it go on. Without it a mistyped label would leave the
  // expected report unchanged and be hard to trace.
  ADD_FAILURE() << "no line " << label;
}

// Drops every line that starts with `label`.
void DropLines(std::vector<std::string>& lines, const std::string& label) {
  // Unlike SetLine, finding no match is not a failure. The label "  override", with its leading
  // spaces, removes all 13 override lines of the demo report at once.
  std::erase_if(lines, [&](const std::string& l) { return l.starts_with(label); });
}

// Replaces the final "OK" by WARN lines.
void Warn(std::vector<std::string>& lines, const std::vector<std::string>& warnings) {
  // check prints "OK" only when it has no warnings, so the two cannot stand together. A failed
  // assertion leaves just this function, and the calling test goes on with unchanged lines.
  ASSERT_EQ(lines.back(), "OK");
  lines.pop_back();
  for (const std::string& w : warnings) lines.push_back("WARN: " + w);
}

// The baseline: ReportOfChangedTrees starts from the same expected report, so a wrong entry in
// DemoReport shows here without a change to the tree in the way.
TEST_F(CheckTest, DemoTreeIsOK) {
  ExecResult r = Check();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Lines(DemoReport()));
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(CheckTest, ArgumentsAfterTheFlagsAreIgnored) {
  // The word "extra" ends the flags, so "--tally 3" after it is not parsed; otherwise tally rows
  // would appear instead of the report.
  ExecResult r = Check({"extra", "--tally", "3"});
  EXPECT_EQ(r.out, Lines(DemoReport()));
  EXPECT_EQ(r.exit_code, 0);

  // Tally mode starts only above 0, so an explicit 0 gives the normal report.
  ExecResult zero = Check({"--tally", "0"});
  EXPECT_EQ(zero.out, Lines(DemoReport()));
  EXPECT_EQ(zero.exit_code, 0);
}

// Changes to the tree or the flags, and what they do to the report.
TEST_F(CheckTest, ReportOfChangedTrees) {
  // change alters the working copy, and expect then edits the report of the untouched tree to
  // match, so a case spells out just the lines that differ. The cases with exit code 1 are those
  // whose expect calls Warn.
  struct Case {
    std::string name;
    std::function<void(CheckTest&)> change;
    std::vector<std::string> extra;  // flags after the demo's
    std::function<void(CheckTest&, std::vector<std::string>&)> expect;
    int exit_code;
  };
  const Case cases[] = {
      {"no custom layer",
       [](CheckTest&) {},
       {"--custom", ""},
       [](CheckTest&, std::vector<std::string>& l) {
         // An empty path makes Check skip the whole custom section, heading included.
         DropLines(l, "custom conf:");
         DropLines(l, "  override");
         // With the custom 2300 gone, the 2222 of directadmin.conf shows through, and the name in
         // parentheses changes to the layer that supplied it.
         SetLine(l, "port/ssl:", "port/ssl:    2222 (directadmin) / false");
       },
       0},
      {"custom file missing",
       [](CheckTest& t) { fs::remove(t.Custom()); },
       {},
       [](CheckTest& t, std::vector<std::string>& l) {
         // A path that was given but does not exist keeps its heading, with a note, and is no
         // warning.
         SetLine(l, "custom conf:", "custom conf: " + t.Custom() + " (absent; no overrides)");
         DropLines(l, "  override");
         SetLine(l, "port/ssl:", "port/ssl:    2222 (directadmin) / false");
       },
       0},
      {"custom file repeats a directadmin.conf value",
       [](CheckTest& t) {
         // The servername is the one directadmin.conf already has, yet it is reported: an override
         // is known by the layer a value came from, not by a difference in value.
         t.Replace("zorvik/custom/zorvik.conf", "quotas=0\nservername=server.example.test\n");
       },
       {},
       [](CheckTest&, std::vector<std::string>& l) {
         // The 13 old lines must go before the inserts, so that positions 2 and 3 fall right after
         // the two heading lines.
         DropLines(l, "  override");
         // Keys in configuration order: the defaults' first, then those
         // directadmin.conf adds.
         l.insert(l.begin() + 2, "  override   servername=server.example.test");
         l.insert(l.begin() + 3, "  override   quotas=0");
         SetLine(l, "port/ssl:", "port/ssl:    2222 (directadmin) / false");
       },
       0},
      {"options.conf missing",
       [](CheckTest& t) { fs::remove(t.Path("directadmin/custombuild/options.conf")); },
       {},
       [](CheckTest&, std::vector<std::string>& l) {
         // The webserver line is left alone because it still says apache for custombuild without
         // the file.
         SetLine(l, "stack:",
                 "stack:       php=none mysql=mariadb/ ftpd=proftpd exim=false dovecot=false "
                 "spamd=no clamav=false modsec=false");
       },
       0},
      {"options.conf unreadable",
       [](CheckTest& t) { t.MakeDirectory("directadmin/custombuild/options.conf"); },
       {},
       [](CheckTest&, std::vector<std::string>& l) {
         // Check drops a load error and goes on with default options, which give the same line as
         // a missing file and no warning.
         SetLine(l, "stack:",
                 "stack:       php=none mysql=mariadb/ ftpd=proftpd exim=false dovecot=false "
                 "spamd=no clamav=false modsec=false");
       },
       0},
      {"other web servers and PHP slots",
       [](CheckTest& t) {
         // Both nginx and openlitespeed are switched on to show which one wins. The new file has
         // no servername.
         t.Replace("directadmin/conf/directadmin.conf",
                   "nginx=1\nopenlitespeed=yes\nport=2222\nssl=1\n");
         t.Replace("directadmin/custombuild/options.conf",
                   "webserver=\nphp1_release=no\nphp2_release=7.4\nphp2_mode=lsphp\n"
                   "php4_release=8.2\nmysql_inst=mysql\nmysql=8.0\nftpd=pureftpd\nexim=no\n"
                   "spamd=spamassassin\nclamav=ON\nmodsecurity=1\n");
       },
       {},
       [](CheckTest&, std::vector<std::string>& l) {
         SetLine(l, "servername:", "servername:  ");
         // The port still comes from the custom file, which lies over the 2222 written above,
         // while ssl=1 is read as true.
         SetLine(l, "port/ssl:", "port/ssl:    2300 (custom) / true");
         // An empty webserver= stays empty and does not fall back to apache, hence the two spaces
         // before "(custombuild)".
         SetLine(l, "webserver:", "webserver:   openlitespeed (directadmin.conf) /  (custombuild)");
         // Slot 1 is left out because its release is "no", slot 3 is not set, and slot 4 has a
         // release but no mode, which gives "8.2()". ON and 1 both count as true; exim=no and the
         // absent dovecot are false.
         SetLine(l, "stack:",
                 "stack:       php=7.4(lsphp),8.2() mysql=mysql/8.0 ftpd=pureftpd exim=false "
                 "dovecot=false spamd=spamassassin clamav=true modsec=true");
       },
       0},
      {"no directadmin.conf",
       [](CheckTest& t) { fs::remove(t.Path("directadmin/conf/directadmin.conf")); },
       {"--custom", ""},
       [](CheckTest&, std::vector<std::string>& l) {
         DropLines(l, "custom conf:");
         DropLines(l, "  override");
         SetLine(l, "servername:", "servername:  ");
         // The number equals the one in the demo's directadmin.conf, so only the word "default"
         // shows that the file was not used. A missing file is accepted here; a directory in its
         // place ends the command, as FailuresEndTheCommand checks.
         SetLine(l, "port/ssl:", "port/ssl:    2222 (default) / false");
       },
       0},
      {"lists missing",
       [](CheckTest& t) {
         fs::remove(t.Path("directadmin/data/admin/ip.list"));
         fs::remove(t.Path("directadmin/data/admin/services.status"));
         fs::remove(t.Path("directadmin/data/users/alice/domains.list"));
       },
       {},
       [](CheckTest&, std::vector<std::string>& l) {
         // Alice's two domains are gone, 5 - 2 = 3, but her account still counts.
         SetLine(l, "domains:", "domains:     3");
         // The label is printed even with nothing to list, so the expected line ends in blanks.
         SetLine(l, "ips:", "ips:         ");
         SetLine(l, "monitored:", "monitored:   ");
       },
       0},
      {"lists unreadable",
       [](CheckTest& t) {
         t.MakeDirectory("directadmin/data/admin/ip.list");
         t.MakeDirectory("directadmin/data/admin/services.status");
         t.MakeDirectory("directadmin/data/users/alice/domains.list");
       },
       {},
       [](CheckTest&, std::vector<std::string>& l) {
         // The same result as for missing lists: Check ignores these errors, so there is no
         // warning and the exit code stays 0.
         SetLine(l, "domains:", "domains:     3");
         SetLine(l, "ips:", "ips:         ");
         SetLine(l, "monitored:", "monitored:   ");
       },
       0},
      {"user.conf unreadable",
       [](CheckTest& t) { t.MakeDirectory("directadmin/data/users/bob/user.conf"); },
       {},
       [](CheckTest& t, std::vector<std::string>& l) {
         // An account whose user.conf cannot be read is not loaded at all, so bob's one domain is
         // missing from the total as well, 5 - 1 = 4.
         SetLine(l, "accounts:", "accounts:    1 admin, 1 reseller, 2 user");
         SetLine(l, "domains:", "domains:     4");
         Warn(l, {"bob: read " + t.DA() + "/data/users/bob/user.conf: is a directory"});
       },
       1},
      {"user.usage unreadable",
       [](CheckTest& t) { t.MakeDirectory("directadmin/data/users/carol/user.usage"); },
       {},
       [](CheckTest& t, std::vector<std::string>& l) {
         // The counts do not change, because carol's user.conf was read and only her summary
         // failed; the word "summary:" marks that step.
         Warn(l,
              {"carol: summary: read " + t.DA() + "/data/users/carol/user.usage: is a directory"});
       },
       1},
      {"load warnings come before summary warnings",
       [](CheckTest& t) {
         // Alice sorts before carol, but the step that fails for carol comes earlier. Check copies
         // the load errors into the warnings before it works out a summary.
         t.MakeDirectory("directadmin/data/users/alice/user.usage");
         t.MakeDirectory("directadmin/data/users/carol/user.conf");
       },
       {},
       [](CheckTest& t, std::vector<std::string>& l) {
         // Only carol is lost from the counts; alice was loaded and keeps her two domains.
         SetLine(l, "accounts:", "accounts:    1 admin, 1 reseller, 2 user");
         SetLine(l, "domains:", "domains:     4");
         Warn(l,
              {"carol: read " + t.DA() + "/data/users/carol/user.conf: is a directory",
               "alice: summary: read " + t.DA() + "/data/users/alice/user.usage: is a directory"});
       },
       1},
      {"levels and stray entries",
       [](CheckTest& t) {
         // An unknown level is counted nowhere; entries that are not accounts
         // are skipped without a word.
         std::string conf =
             ::zorvik::testing::ReadFileOrEmpty(t.Path("directadmin/data/users/carol/user.conf"));
         t.Replace("directadmin/data/users/carol/user.conf",
                   Join(Split(conf, "usertype=user"), "usertype=superuser"));
         // Three entries that are not taken as accounts: a name with a capital letter, a directory
         // without user.conf and a plain file.
         t.Replace("directadmin/data/users/Dave/user.conf", "usertype=user\n");
         t.Replace("directadmin/data/users/erin/notes.txt", "no user.conf here\n");
         t.Replace("directadmin/data/users/stray", "a file\n");
       },
       {},
       [](CheckTest&, std::vector<std::string>& l) {
         // Carol leaves the user count, 3 - 1 = 2, but is still loaded, so the domains line keeps
         // its 5.
         SetLine(l, "accounts:", "accounts:    1 admin, 1 reseller, 2 user");
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture object, so the tree is renewed by hand; otherwise the damage
    // done by one case would carry over into the next.
    TearDown();
    SetUp();
    c.change(*this);
    // Built from paths, fixed texts and the machine's os-release, not from the tree, so it still
    // describes the untouched demo after the change.
    std::vector<std::string> want = DemoReport();
    c.expect(*this, want);
    ExecResult r = Check(c.extra);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Lines(want));
    EXPECT_EQ(r.exit_code, c.exit_code);
  }
}

// stdout must stay empty: Check gathers its report in a string and prints it at the end, and these
// failures return before that.
TEST_F(CheckTest, FailuresEndTheCommand) {
  struct Case {
    std::string name;
    std::function<void(CheckTest&)> change;
    std::vector<std::string> extra;
    std::function<std::string(CheckTest&)> err;
  };
  // The prefix tells the step that failed: "FAIL:" for the check of the tree, "FAIL config:" for
  // loading the configuration. The tree is checked before tally mode branches off, so a missing
  // tree fails the same way there.
  const Case cases[] = {
      {"no data/users",
       [](CheckTest& t) { fs::remove_all(t.Path("directadmin/data/users")); },
       {},
       [](CheckTest& t) {
         return "FAIL: stat " + t.DA() + "/data/users: no such file or directory\n";
       }},
      {"data/admin is a file",
       [](CheckTest& t) { t.Replace("directadmin/data/admin", "x"); },
       {},
       [](CheckTest& t) { return "FAIL: stat " + t.DA() + "/data/admin: invalid argument\n"; }},
      {"no tree, in tally mode too",
       [](CheckTest& t) { fs::remove_all(t.Path("directadmin/data")); },
       {"--tally", "2"},
       [](CheckTest& t) { return "FAIL: stat " + t.DA() + "/data: no such file or directory\n"; }},
      {"custom file unreadable",
       [](CheckTest& t) { t.MakeDirectory("zorvik/custom/zorvik.conf"); },
       {},
       [](CheckTest& t) { return "FAIL config: read " + t.Custom() + ": is a directory\n"; }},
      {"directadmin.conf unreadable",
       [](CheckTest& t) { t.MakeDirectory("directadmin/conf/directadmin.conf"); },
       {},
       [](CheckTest& t) {
         return "FAIL config: read " + t.DA() + "/conf/directadmin.conf: is a directory\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.change(*this);
    ExecResult r = Check(c.extra);
    EXPECT_EQ(r.out, "");
    // The expected text is made by a function because it holds the path of the copy, which is
    // known only at run time.
    EXPECT_EQ(r.err, c.err(*this));
    EXPECT_EQ(r.exit_code, 1);
  }
}

TEST_F(CheckTest, CleansTheRootPath) {
  ExecResult r = Zorvik({"check", "--da-root", DA() + "/./", "--custom", ""});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The line feeds on both sides pin the whole line, so a "/./" left at the end of the path would
  // not match.
  EXPECT_NE(r.out.find("\nroot:        " + DA() + "\n"), std::string::npos) << r.out;
}

// The web server's byte logs are read from its fixed directory, where a test
// tree has none: accounts with domains report "skip", and the administrator,
// who has no domain and no web traffic, "ok".
// clang-format off
const char kTally3[] =
    "ok   admin        .bytes.1  run 2024-11-03 00:05  http 0/0  http_ul 0/0  (zorvik/DA, 0 files)\n"
    "ok   admin        .bytes.2  run 2024-11-02 00:05  http 0/0  http_ul 0/0  (zorvik/DA, 0 files)\n"
    "skip alice        .bytes.1  run 2024-11-03 00:05  http 0/12832  http_ul 0/1380  (zorvik/DA, 0 files)\n"
    "skip alice        .bytes.2  run 2024-11-02 00:05  http 0/5548  http_ul 0/128  (zorvik/DA, 0 files)\n"
    "skip alice        .bytes.3  run 2024-11-01 00:05  http 0/12800  http_ul 0/512  (zorvik/DA, 0 files)\n"
    "skip bob          .bytes.1  run 2024-11-03 00:05  http 0/7000  http_ul 0/1000  (zorvik/DA, 0 files)\n"
    "skip bob          .bytes.2  run 2024-11-02 00:05  http 0/4500  http_ul 0/500  (zorvik/DA, 0 files)\n"
    "skip carol        .bytes.1  run 2024-11-03 00:05  http 0/256  http_ul 0/0  (zorvik/DA, 0 files)\n"
    "skip resel        .bytes.1  run 2024-11-03 00:05  http 0/5144  http_ul 0/24  (zorvik/DA, 0 files)\n"
    "9 rows, 0 differ\n";
// clang-format on

// clang-format off
const char kTally1[] =
    "ok   admin        .bytes.1  run 2024-11-03 00:05  http 0/0  http_ul 0/0  (zorvik/DA, 0 files)\n"
    "skip alice        .bytes.1  run 2024-11-03 00:05  http 0/12832  http_ul 0/1380  (zorvik/DA, 0 files)\n"
    "skip bob          .bytes.1  run 2024-11-03 00:05  http 0/7000  http_ul 0/1000  (zorvik/DA, 0 files)\n"
    "skip carol        .bytes.1  run 2024-11-03 00:05  http 0/256  http_ul 0/0  (zorvik/DA, 0 files)\n"
    "skip resel        .bytes.1  run 2024-11-03 00:05  http 0/5144  http_ul 0/24  (zorvik/DA, 0 files)\n"
    "5 rows, 0 differ\n";

// The administrator has no domains, so having no log files does not make the row a "skip", and 0
// against 100 is a difference. DirectAdmin's 100.4 is shown as the whole number 100. Two rows for
// admin, two for bob and one each for carol and resel make 6.
const char kTallyDiff[] =
    "DIFF admin        .bytes.1  run 2024-11-03 00:05  http 0/100  http_ul 0/7  (zorvik/DA, 0 files)\n"
    "ok   admin        .bytes.2  run 2024-11-02 00:05  http 0/0  http_ul 0/0  (zorvik/DA, 0 files)\n"
    "skip bob          .bytes.1  run 2024-11-03 00:05  http 0/7000  http_ul 0/1000  (zorvik/DA, 0 files)\n"
    "skip bob          .bytes.2  run 2024-11-02 00:05  http 0/4500  http_ul 0/500  (zorvik/DA, 0 files)\n"
    "skip carol        .bytes.1  run 2024-11-03 00:05  http 0/256  http_ul 0/0  (zorvik/DA, 0 files)\n"
    "skip resel        .bytes.1  run 2024-11-03 00:05  http 0/5144  http_ul 0/24  (zorvik/DA, 0 files)\n"
    "6 rows, 1 differ\n";
// clang-format on

TEST_F(CheckTest, TallyRows) {
  // The number limits the runs per account, not the rows in all: admin has 2, alice 3, bob 2,
  // carol 1 and resel 1, which makes 9. Skipped rows do not count as differing, so the exit code
  // is 0.
  ExecResult r = Check({"--tally", "3"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kTally3);
  EXPECT_EQ(r.exit_code, 0);

  // The configuration is not loaded in tally mode.
  fs::remove_all(Custom());
  // In a normal check a directory here ends the command with "FAIL config:", so getting rows shows
  // that the file was not read.
  fs::create_directories(Custom());
  // This also covers the form with the value joined to the flag by an equals sign.
  r = Check({"--tally=1"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kTally1);
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(CheckTest, TallyDifferencesAndFailures) {
  // The administrator's latest run claims web traffic it cannot have had; an
  // account without runs adds no rows.
  Replace("directadmin/data/users/admin/bandwidth.tally",
          "9=type=tally&time=1730505900&http_bw_total=0&http_ul_total=0\n"
          "9=type=tally&time=1730592300&http_bw_total=100.4&http_ul_total=7\n");
  // A missing tally file is no error, unlike the unreadable one further down.
  fs::remove(Path("directadmin/data/users/alice/bandwidth.tally"));
  // The last line of the file is the latest run and becomes .bytes.1: time 1730592300 is
  // 2024-11-03 00:05 in UTC.
  ExecResult r = Check({"--tally", "2"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kTallyDiff);
  // One differing row is enough for exit code 1, even though the others are "ok" or "skip".
  EXPECT_EQ(r.exit_code, 1);

  // A tally file that cannot be read fails the whole comparison.
  MakeDirectory("directadmin/data/users/bob/bandwidth.tally");
  r = Check({"--tally", "2"});
  // The rows for admin, who comes before bob, are not printed either, because checkTally has the
  // complete result in hand before it prints the first row.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "FAIL: read " + DA() + "/data/users/bob/bandwidth.tally: is a directory\n");
  EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
}  // namespace zorvik::cmd
