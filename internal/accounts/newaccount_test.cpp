// New accounts on the demo tree: resel (allowance in reseller.conf, its own
// address 192.0.2.20, the user package "starter", bob in its users.list)
// creates users; admin creates on the server address 192.0.2.10.
#include "internal/accounts/newaccount.h"

#include <crypt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "internal/accounts/newaccount_testutil.h"
#include "internal/auth/password.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "testing/exec.h"
#include "testing/tempdir.h"

namespace zorvik::accounts {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds a demo DirectAdmin tree in a temporary directory, points the path settings at it and
// swaps the system lookups for fakes, so that account creation can be planned away from the host's
// real accounts. A test changes req_, options_, the fakes or files of the tree, calls Create() and
// inspects the returned ChangeSet; planning by itself writes nothing, and the two tests that go
// further call da::Apply themselves. Table tests call SetUp() again for each row, so whatever a
// row may change has to be set afresh there. dir_ lives for the whole test, so those repeated
// calls write the tree into the same directory.
class NewAccountTest : public ::testing::Test {
 public:  // the case tables change the fixture
  void SetUp() override {
    // Clearing the settings first keeps a path that an earlier row overrode from leaking into the
    // next one.
    da::ResetPathSettingsForTesting();
    testing::WriteDemoTree(dir_.path());
    da::SetPathSetting("home_root", dir_.Path("home"));
    da::SetPathSetting("mail_root", dir_.Path("etc/virtual"));
    da::SetPathSetting("proftpd_passwd", dir_.Path("etc/proftpd.passwd"));
    da::SetPathSetting("named_conf", dir_.Path("etc/named.conf"));
    da::SetPathSetting("zone_owner", "root:root");
    fakes_.reset();  // restores the lookups before the next fakes save them
    fakes_ = std::make_unique<testutil::SystemFakes>(dir_);
    root_ = da::Root::Open(dir_.Path("directadmin"));
    req_ = {};
    options_ = {};
    auto hash = auth::HashPassword("Secret123");
    ASSERT_TRUE(hash);
    options_.NamedDir = dir_.Path("var/named");
    options_.DefaultIP = "192.0.2.10";
    options_.PHPShort = "83";
    options_.PasswordHash = *hash;
    // A fixed clock makes date_created predictable. Years count from 1900 and months from 0, so
    // this is 5 March 2024, 14:07:09. mktime reads it as local time and tm_isdst = -1 lets the
    // library work out daylight saving, so the expected text does not depend on the host's time
    // zone as long as the plan formats local time too.
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 14;
    tm.tm_min = 7;
    tm.tm_sec = 9;
    tm.tm_isdst = -1;
    options_.Now = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    req_.Username = "newbie";
    req_.Email = "owner@newbie.test";
    req_.Password = "Secret123";
    req_.Domain = "newbie.test";
    req_.IP = "192.0.2.20";
    req_.Package = "starter";
  }
  // The fakes go first, which puts the real lookups back; then the settings drop their paths into
  // a directory that is about to be deleted.
  void TearDown() override {
    fakes_.reset();
    da::ResetPathSettingsForTesting();
  }

  // Uses EXPECT rather than ASSERT because an ASSERT cannot return from a function that yields a
  // value. A failed load is recorded and the caller goes on with an empty account.
  da::Account Load(const std::string& name) {
    auto a = da::LoadAccount(root_, name);
    EXPECT_TRUE(a) << name;
    return a ? *a : da::Account{};
  }
  // Loads the creator from disk on each call, so account files that a test has just rewritten
  // count for the next plan. The result is a plan or a refusal; nothing is applied here.
  Result<da::ChangeSet> Create(const std::string& creator = "resel") {
    return CreateUser(root_, Load(creator), req_, options_);
  }
  // The pointer leads into set.Files, so it lasts no longer than the set. nullptr means that the
  // set does not write this path, which some tests check for on purpose.
  const da::FileChange* File(const da::ChangeSet& set, const std::string& path) {
    for (const auto& f : set.Files) {
      if (f.Path == path) return &f;
    }
    return nullptr;
  }
  std::string Home(const std::string& user = "newbie") { return dir_.Path("home/" + user); }
  std::string Mail(const std::string& rel) { return dir_.Path("etc/virtual/newbie.test/" + rel); }
  void Write(const std::string& rel, const std::string& text) { dir_.WriteFile(rel, text, 0600); }

  // Declared before fakes_, which is built from it: members are destroyed in reverse order, so the
  // directory outlives the fakes.
  testing::TempDir dir_;
  std::unique_ptr<testutil::SystemFakes> fakes_;
  da::Root root_;
  CreateUserRequest req_;
  CreateOptions options_;
};

// ElementsAre checks both the order and the count, so a new file in the plan must be added here at
// its place. The order also matters to AccountFaultsTest, whose kill points count on .shadow being
// the third file and user.conf the fourth, and which takes the presence of user.conf as the sign
// that the account exists.
TEST_F(NewAccountTest, PlansTheFilesOfANewUserInOrder) {
  auto set = Create();
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Create user newbie (newbie.test)");
  const std::string d = root_.User("newbie");
  const std::string v = dir_.Path("etc/virtual");
  std::vector<std::string> paths;
  for (const auto& f : set->Files) paths.push_back(f.Path);
  EXPECT_THAT(
      paths,
      ElementsAre(root_.Admin("high_uid.number"), root_.Admin("high_gid.number"),
                  Home() + "/.shadow", d + "/user.conf", d + "/domains.list", d + "/user_ip.list",
                  d + "/user.usage", d + "/domains/newbie.test.conf",
                  d + "/domains/newbie.test.ftp", d + "/domains/newbie.test.ip_list",
                  d + "/domains/newbie.test.subdomains", d + "/ftp.passwd", d + "/crontab.conf",
                  d + "/ticket.conf", d + "/tickets.list", root_.User("resel", "users.list"),
                  Mail("passwd"), Mail("quota"), Mail("aliases"), Mail("filter.conf"),
                  Mail("autoresponder.conf"), Mail("vacation.conf"), Mail("limit/newbie"),
                  v + "/domains", v + "/domainowners", dir_.Path("etc/proftpd.passwd"),
                  dir_.Path("var/named/newbie.test.db"), dir_.Path("etc/named.conf")));

  // Ids: the demo's high files hold 1004.
  EXPECT_EQ(set->Files[0].Data, "1005\n");
  // uid and gid come from separate counter files. Both get 1005 here because both counters hold
  // 1004.
  EXPECT_EQ(set->Files[1].Data, "1005\n");
  // Secrets never show in a preview.
  for (const std::string& p :
       {Home() + "/.shadow", Mail("passwd"), dir_.Path("etc/proftpd.passwd")}) {
    EXPECT_TRUE(File(*set, p)->Secret) << p;
  }
  // The uid has to be a number: files are written before useradd runs, when the name newbie cannot
  // be resolved yet. The mail group already exists, so it can go by name, and mode 0640 lets that
  // group read the hash and shuts out others.
  EXPECT_EQ(File(*set, Home() + "/.shadow")->Owner, "1005:mail");
  EXPECT_EQ(File(*set, Home() + "/.shadow")->Mode, 0640u);
  // The system mailbox carries the mail group's gid.
  EXPECT_EQ(File(*set, Mail("passwd"))->Data,
            "newbie:" + options_.PasswordHash + ":1005:77::" + Home() +
                ":/bin/false:userdb_quota_rule=*:bytes=0M userdb_quota_storage_size=0M\n");
  EXPECT_EQ(File(*set, Mail("limit/newbie"))->Mode, 0644u);
  // Why shows the usual system path even though mail_root points into the temporary directory.
  EXPECT_EQ(File(*set, v + "/domainowners")->Why, "/etc/virtual/domainowners");
  // The new name is added after bob, so the reseller's existing entry has to survive the rewrite.
  EXPECT_EQ(File(*set, root_.User("resel", "users.list"))->Data, "bob\nnewbie\n");
  EXPECT_THAT(File(*set, dir_.Path("etc/proftpd.passwd"))->Data,
              HasSubstr("\nnewbie:" + options_.PasswordHash + ":1005:1005:system:" + Home() +
                        ":/bin/false\n"));
  // The PHP folder in PATH comes from PHPShort: "83" gives /usr/local/php83/bin.
  EXPECT_EQ(File(*set, d + "/crontab.conf")->Data,
            "MAILTO=\nPATH=/usr/local/php83/bin:/usr/local/bin:" + Home() +
                "/.local/bin:" + Home() + "/bin:/usr/bin:/usr/local/sbin:/usr/sbin\n");
  EXPECT_THAT(File(*set, d + "/domains/newbie.test.conf")->Data,
              HasSubstr("UseCanonicalName=OFF\nactive=yes\nbandwidth=unlimited\ncgi=OFF\n"));

  // user.conf from the package, with its fixed keys.
  auto conf = da::ParseKV(File(*set, d + "/user.conf")->Data);
  ASSERT_TRUE(conf);
  EXPECT_EQ(conf->Get("package"), "starter");
  EXPECT_EQ(conf->Get("creator"), "resel");
  EXPECT_EQ(conf->Get("bandwidth"), "5120");
  // The day is not padded: "Mar 5" has one space, where asctime would print two.
  EXPECT_EQ(conf->Get("date_created"), "Tue Mar 5 14:07:09 2024");
  EXPECT_EQ(conf->Get("ns1"), "ns1.example.test");
  EXPECT_EQ(conf->Get("usertype"), "user");
  EXPECT_FALSE(conf->Has("email_daily_limit_pkg"));
  EXPECT_FALSE(conf->Has("nusers"));

  // The zone the set writes is one BIND loads.
  const std::string zone = dir_.WriteFile("check/newbie.test.db",
                                          File(*set, dir_.Path("var/named/newbie.test.db"))->Data);
  // The zone is checked from a copy under check/, as the set has not been applied. -q leaves the
  // exit code as the verdict, and -k fail turns bad host names into errors instead of warnings.
  // The test needs named-checkzone at this path.
  auto check = testing::Exec({"/usr/bin/named-checkzone", "-q", "-k", "fail", "newbie.test", zone});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  // Notify is off here, so there is no message task; the next test turns it on and expects a
  // fourth.
  ASSERT_EQ(set->Tasks.size(), 3u);
  EXPECT_EQ(set->Tasks[0].Encode(), "action=rewrite&user=newbie&value=httpd");
  EXPECT_EQ(set->Tasks[1].Encode(), "action=rewrite&value=domainips");
  EXPECT_EQ(set->Tasks[2].Encode(), "action=cache&user=newbie&value=showallusers");
}

TEST_F(NewAccountTest, PlansTheCommandsInOrder) {
  req_.Notify = true;
  // These limits replace the package's values. A quota of 1000 MiB becomes 1000 * 1024 = 1024000
  // KiB as the soft limit and 1024000 + 102400 = 1126400 as the hard one. The inode limit gets no
  // such margin: 50000 is used for both.
  req_.Limits = {{"quota", "1000"}, {"inode", "50000"}};
  auto set = Create();
  ASSERT_TRUE(set) << set.error().message();
  std::vector<std::string> lines;
  for (const auto& c : set->Cmds) lines.push_back(c.Line());
  ASSERT_GE(lines.size(), 4u);
  // The group has to come before the user, since useradd -g 1005 refuses a group that does not
  // exist. This is the order of the list; the steps counted in AccountFaultsTest put the mkdir
  // commands and the files ahead of groupadd.
  EXPECT_EQ(lines[0], da::GroupaddBin() + " -g 1005 newbie");
  // The two spaces after -c are an empty comment argument as Line() joins it. -M keeps useradd
  // from making the home, which the set's own commands create.
  EXPECT_EQ(lines[1],
            da::UseraddBin() + " -u 1005 -g 1005 -d " + Home() + " -s /bin/false -M -c  newbie");
  EXPECT_EQ(lines[2], da::ChpasswdBin() + " -e");
  // The hash travels on standard input, so it does not appear among the command's arguments. -e
  // tells chpasswd that the value is already encrypted.
  EXPECT_EQ(set->Cmds[2].Stdin, "newbie:" + options_.PasswordHash + "\n");
  EXPECT_EQ(lines[3], da::MkdirBin() + " -p " + Home());
  EXPECT_EQ(lines[4], da::ChownBin() + " 1005:access " + Home());
  EXPECT_EQ(lines[5], "/bin/chmod 710 " + Home());
  // Compares whole command lines but not their position, for commands whose exact place in the
  // list is left open here.
  auto has = [&](const std::string& l) {
    return std::find(lines.begin(), lines.end(), l) != lines.end();
  };
  EXPECT_TRUE(has("/bin/ln -sfn ./domains/newbie.test/public_html " + Home() + "/public_html"));
  EXPECT_TRUE(has(da::ChownBin() + " 1005:apache " + Home() + "/.php"));
  EXPECT_TRUE(has(da::ChownBin() + " 1005:mail " + Home() + "/imap/newbie.test"));
  EXPECT_TRUE(has("/bin/chmod 700 " + root_.User("newbie")));
  // Quota in KiB, the hard limit a tenth above; the reload comes last.
  EXPECT_EQ(lines[lines.size() - 2],
            da::SetquotaBin() + " -u newbie 1024000 1126400 50000 50000 -a");
  EXPECT_EQ(lines.back(), da::RndcBin() + " reload");
  ASSERT_EQ(set->Tasks.size(), 4u);
  // The users field is itself an encoded pair, select1=newbie, inside the task.
  EXPECT_EQ(set->Tasks[3].Get("users"), "select1=newbie");
  EXPECT_EQ(set->Tasks[3].Get("message"),
            "Your hosting account newbie for newbie.test has been created.");
}

// Each row changes one group of settings and states what the commands and files must show. The
// rows run as admin because resel's allowance refuses ssh, as the Refusals test shows.
TEST_F(NewAccountTest, SettingsShapeTheSet) {
  struct Case {
    std::string name;
    std::function<void(CreateUserRequest&, CreateOptions&)> change;
    std::string shell;
    bool jail_line;
    bool quota_cmd;
    bool zone;
  } cases[] = {
      {"defaults", [](auto&, auto&) {}, "/bin/false", false, true, true},
      {"no zone dir, no quotas",
       [](auto&, CreateOptions& o) {
         // An empty NamedDir drops both the zone file and the rndc reload; Quotas = false drops
         // setquota. Neither stops the creation.
         o.NamedDir = "";
         o.Quotas = false;
       },
       "/bin/false", false, false, false},
      {"admin: ssh",
       [](CreateUserRequest& r, auto&) {
         r.Features = {{"ssh", "yes"}};
       },
       "/bin/bash", false, true, true},
      {"admin: ssh and jail",
       [](CreateUserRequest& r, auto&) {
         // Jail changes the login shell just when ssh is on as well. Feature values are read
         // loosely: these rows use "yes", "on", "1" and "ON" for the same thing.
         r.Features = {{"ssh", "on"}, {"jail", "1"}};
       },
       "/usr/bin/jailshell", true, true, true},
      {"admin: jail alone",
       [](CreateUserRequest& r, auto&) {
         // Without ssh the login shell stays /bin/false, yet the crontab still gets the jailshell
         // line, so cron jobs are confined too.
         r.Features = {{"jail", "ON"}};
       },
       "/bin/false", true, true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp() must come before c.change, or it would overwrite the row's settings with the
    // defaults.
    SetUp();
    req_.IP = "192.0.2.10";
    req_.Package = "custom";
    c.change(req_, options_);
    auto set = Create("admin");
    ASSERT_TRUE(set) << set.error().message();
    std::string cmds;
    for (const auto& cmd : set->Cmds) cmds += cmd.Line() + "\n";
    EXPECT_THAT(cmds, HasSubstr(" -s " + c.shell + " -M "));
    EXPECT_EQ(cmds.find(da::SetquotaBin()) != std::string::npos, c.quota_cmd);
    EXPECT_EQ(cmds.find(da::RndcBin()) != std::string::npos, c.zone);
    EXPECT_EQ(File(*set, dir_.Path("var/named/newbie.test.db")) != nullptr, c.zone);
    EXPECT_EQ(
        File(*set, root_.User("newbie", "crontab.conf"))->Data.find("SHELL=/usr/bin/jailshell\n") !=
            std::string::npos,
        c.jail_line);
    // With the package "custom" and no limits in the request, quota and inodes are unlimited,
    // which setquota expresses as 0 for each of the four numbers.
    if (c.quota_cmd) {
      EXPECT_THAT(cmds, HasSubstr(" -u newbie 0 0 0 0 -a\n"));
    }
  }
}

TEST_F(NewAccountTest, UserConfWithoutPackageHasTheFixedKeys) {
  req_.Package = "custom";
  req_.IP = "192.0.2.10";
  // The spaces and capitals are deliberate: the plan must trim the name and trim and lower-case
  // the domain before it builds paths and values from them. The lookup of user.conf under plain
  // "newbie" would find nothing otherwise.
  req_.Username = " newbie ";
  req_.Domain = "NewBie.Test ";
  auto set = Create("admin");
  ASSERT_TRUE(set) << set.error().message();
  auto conf = da::ParseKV(File(*set, root_.User("newbie", "user.conf"))->Data);
  ASSERT_TRUE(conf);
  // Pins the exact number of keys, so adding or dropping a key in user.conf means changing this
  // count.
  EXPECT_EQ(conf->Len(), 54u);
  EXPECT_EQ(conf->Get("package"), "custom");
  EXPECT_EQ(conf->Get("domain"), "newbie.test");
  EXPECT_EQ(conf->Get("username"), "newbie");
  EXPECT_EQ(conf->Get("skin"), "evolution");
  EXPECT_EQ(conf->Get("quota"), "unlimited");

  // Request values are normalised.
  SetUp();
  req_.Package = "custom";
  req_.IP = "192.0.2.10";
  // "1.50" loses its trailing zero, and "abc", which is no number, becomes unlimited instead of
  // being refused. A limit name that is unknown is refused, though, as the Refusals test shows.
  req_.Limits = {{"quota", "1.50"}, {"bandwidth", "abc"}, {"nusers", "5"}};
  req_.Features = {{"oversell", "yes"}, {"ssh", "no"}};
  set = Create("admin");
  ASSERT_TRUE(set) << set.error().message();
  conf = da::ParseKV(File(*set, root_.User("newbie", "user.conf"))->Data);
  EXPECT_EQ(conf->Get("quota"), "1.5");
  EXPECT_EQ(conf->Get("bandwidth"), "unlimited");
  EXPECT_EQ(conf->Get("nusers"), "5");
  EXPECT_EQ(conf->Get("oversell"), "ON");
  EXPECT_EQ(conf->Get("ssh"), "OFF");
}

// Every refusal: its message, and no set.
TEST_F(NewAccountTest, Refusals) {
  // The length in this text is the limit in force. It is 10 for these rows, either by default or
  // because a limit of 0 is taken as 10.
  const std::string name_msg =
      "username must be lower-case letters/digits, start with a letter and be at most 10 "
      "characters";
  struct Case {
    std::string name;
    // Takes the fixture as a parameter because a row may need to alter the request, the options,
    // the fakes or the tree.
    std::function<void(NewAccountTest&)> change;
    std::string message;
  } cases[] = {
      {"upper case", [](auto& t) { t.req_.Username = "Bob"; }, name_msg},
      {"digit first", [](auto& t) { t.req_.Username = "1bob"; }, name_msg},
      {"hyphen", [](auto& t) { t.req_.Username = "bob-1"; }, name_msg},
      {"line feed", [](auto& t) { t.req_.Username = "bo\nb"; }, name_msg},
      {"NUL", [](auto& t) { t.req_.Username = std::string("bo\0b", 4); }, name_msg},
      {"11 letters", [](auto& t) { t.req_.Username = "abcdefghijk"; }, name_msg},
      {"max 0 means 10",
       [](auto& t) {
         t.req_.Username = "abcdefghijk";
         t.options_.MaxUsernameLength = 0;
       },
       name_msg},
      {"pattern caps at 32",
       [](auto& t) {
         // 33 letters are within the configured limit of 40, but the name pattern stops at 32. The
         // message still quotes 40.
         t.req_.Username = std::string(33, 'a');
         t.options_.MaxUsernameLength = 40;
       },
       "username must be lower-case letters/digits, start with a letter and be at most 40 "
       "characters"},
      {"account exists", [](auto& t) { t.req_.Username = "bob"; }, "username bob already exists"},
      {"system user",
       [](auto& t) {
         t.req_.Username = "www";
         t.fakes_->users["www"] = 33;
       },
       "username www already exists"},
      {"system group",
       [](auto& t) {
         t.req_.Username = "staff";
         t.fakes_->groups["staff"] = 50;
       },
       "username staff already exists"},
      {"home left behind", [](auto& t) { ASSERT_EQ(::symlink("/etc", t.Home().c_str()), 0); },
       "home " + std::string() + "HOME already exists"},
      {"bad domain", [](auto& t) { t.req_.Domain = "no_domain"; }, "invalid domain \"no_domain\""},
      {"domain of an account", [](auto& t) { t.req_.Domain = "BOB.test"; },
       "domain bob.test already exists on this server"},
      {"domain in the mail root",
       [](auto& t) { t.Write("etc/virtual/domains", "  NEWBIE.TEST\n"); },
       "domain newbie.test already exists on this server"},
      {"email", [](auto& t) { t.req_.Email = "no-at-sign"; }, "a valid email address is required"},
      {"long email", [](auto& t) { t.req_.Email = std::string(245, 'a') + "@mail.test"; },
       "a valid email address is required"},
      {"no password", [](auto& t) { t.req_.Password = ""; }, "password required"},
      {"no hash", [](auto& t) { t.options_.PasswordHash = ""; }, "password required"},
      {"bad ip", [](auto& t) { t.req_.IP = "192.0.2.10/24"; }, "invalid IP \"192.0.2.10/24\""},
      {"no server address",
       [](auto& t) {
         // With the request's address and the default both blank there is no address left to use,
         // and the message quotes the empty value.
         t.req_.IP = "";
         t.options_.DefaultIP = "";
       },
       "invalid IP \"\""},
      {"server address without serverip", [](auto& t) { t.req_.IP = "192.0.2.10"; },
       "IP 192.0.2.10 is not available to this reseller"},
      {"empty package", [](auto& t) { t.req_.Package = ""; }, "invalid package"},
      {"foreign package", [](auto& t) { t.req_.Package = "basic"; }, "package basic not found"},
      {"unknown limit",
       [](auto& t) {
         t.req_.Limits = {{"foo", "1"}};
       },
       "unknown limit \"foo\""},
      {"unknown feature",
       [](auto& t) {
         t.req_.Features = {{"bar", "1"}};
       },
       "unknown feature \"bar\""},
      {"limit over allowance",
       [](auto& t) {
         // The demo's bob already holds 1024, and 1024 + 20000 = 21024 is more than the allowance
         // of 20480.
         t.req_.Limits = {{"quota", "20000"}};
       },
       "quota: 20000 would exceed your reseller allowance (1024 of 20480 already allocated)"},
      {"unlimited against allowance",
       [](auto& t) {
         // Unlimited cannot fit into a finite allowance, so it is refused without looking at what
         // the other users hold.
         t.req_.Limits = {{"mysql", "unlimited"}};
       },
       "mysql: unlimited exceeds your reseller allowance of 20"},
      {"ssh without userssh",
       [](auto& t) {
         t.req_.Features = {{"ssh", "ON"}};
       },
       "shell access is not in your reseller allowance"},
      {"feature held OFF",
       [](auto& t) {
         t.req_.Features = {{"cgi", "ON"}};
       },
       "feature cgi is not in your reseller allowance"},
      {"user limit",
       [](auto& t) {
         // bob and a1 to a9 make ten users, which is resel's nusers. The limit is reached at ten,
         // so an eleventh account is refused.
         t.Write("directadmin/data/users/resel/users.list",
                 "bob\na1\na2\na3\na4\na5\na6\na7\na8\na9\n");
       },
       "user limit (10) reached"},
      {"no id file",
       [](auto& t) { ASSERT_EQ(::unlink(t.root_.Admin("high_uid.number").c_str()), 0); }, "read"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.change(*this);
    // Read after the change, because a row may rewrite users.list itself; the later comparison
    // must show just what Create() did.
    const std::string before = testing::ReadFileOrEmpty(root_.User("resel", "users.list"));
    auto set = Create();
    ASSERT_FALSE(set);
    // HOME in a message stands for this run's home path, which lies in the temporary directory.
    // The bare word "read" marks the row whose message is checked for the file name alone and not
    // as a whole.
    std::string want = c.message;
    if (auto at = want.find("HOME"); at != std::string::npos) want.replace(at, 4, Home());
    if (want == "read") {
      EXPECT_THAT(set.error().message(), HasSubstr("high_uid.number"));
    } else {
      EXPECT_EQ(set.error().message(), want);
    }
    EXPECT_EQ(testing::ReadFileOrEmpty(root_.User("resel", "users.list")), before);
    EXPECT_EQ(fakes_->Log(), "");
  }
}

// The plan rewrites these lists in full with one entry added. If a failed read passed for an empty
// list, the new content would hold the new account alone and the existing entries would be lost,
// so the creation has to stop.
TEST_F(NewAccountTest, UnreadableListsStopTheCreation) {
  // A directory in place of the list fails its read, for root too.
  for (const std::string& rel :
       {std::string("directadmin/data/users/resel/users.list"), std::string("etc/virtual/domains"),
        std::string("etc/virtual/domainowners")}) {
    SCOPED_TRACE(rel);
    SetUp();
    ASSERT_EQ(::unlink(dir_.Path(rel).c_str()), 0);
    dir_.MkdirAll(rel);
    auto set = Create();
    EXPECT_FALSE(set);
  }
  // An unreadable FTP file gets no line, but the account is still made.
  SetUp();
  ASSERT_EQ(::unlink(dir_.Path("etc/proftpd.passwd").c_str()), 0);
  dir_.MkdirAll("etc/proftpd.passwd");
  auto set = Create();
  ASSERT_TRUE(set) << set.error().message();
  // Here the plan leaves the file alone, so nothing in it can be overwritten.
  EXPECT_EQ(File(*set, dir_.Path("etc/proftpd.passwd")), nullptr);
  // A missing one is created with the one line.
  SetUp();
  ASSERT_EQ(::unlink(dir_.Path("etc/proftpd.passwd").c_str()), 0);
  set = Create();
  ASSERT_TRUE(set);
  EXPECT_EQ(File(*set, dir_.Path("etc/proftpd.passwd"))->Data,
            "newbie:" + options_.PasswordHash + ":1005:1005:system:" + Home() + ":/bin/false\n");
}

TEST_F(NewAccountTest, AllowanceSumsTheOtherUsers) {
  // Allowance quota=1000, other allowances unlimited; two users of 400 and 200.
  Write("directadmin/data/users/resel/reseller.conf", "quota=1000\nnusers=10\n");
  // u1 and u2 hold 400 + 200 = 600 of 1000. Asking for 500 gives 1100 and is refused; asking for
  // 400 gives exactly 1000 and is allowed.
  Write("directadmin/data/users/resel/users.list", "u1\nu2\nu3\n");
  Write("directadmin/data/users/u1/user.conf", "username=u1\nquota=400\n");
  Write("directadmin/data/users/u2/user.conf", "username=u2\nquota=200\n");
  // If -500 were added to the sum, it would fall to 100 and the request for 500 would pass.
  Write("directadmin/data/users/u3/user.conf", "username=u3\nquota=-500\n");  // buys nothing
  da::Account resel = Load("resel");
  // The last argument names a user whose share is not counted; empty counts them all. Leaving out
  // u1 further down makes 200 + 750 = 950, which fits, whereas with u1 it would be 1350.
  auto check = [&](std::string_view q) {
    return checkResellerAllowance(root_, resel, {{"quota", da::ParseLimit(q)}}, "");
  };
  auto r = check("500");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "quota: 500 would exceed your reseller allowance (600 of 1000 already allocated)");
  EXPECT_TRUE(check("400"));
  r = check("unlimited");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "quota: unlimited exceeds your reseller allowance of 1000");
  // Leaving a user out frees its share.
  EXPECT_TRUE(checkResellerAllowance(root_, resel, {{"quota", da::ParseLimit("750")}}, "u1"));

  // oversell=ON lifts both refusals, the one for the sum and the one for unlimited. resel was
  // loaded before this write, so the check has to read reseller.conf from disk and not rely on the
  // account it is given.
  Write("directadmin/data/users/resel/reseller.conf", "quota=1000\noversell=ON\n");
  EXPECT_TRUE(check("500"));
  EXPECT_TRUE(check("unlimited"));
}

TEST_F(NewAccountTest, UserLimitNeedsAnNusersKey) {
  // Without nusers in reseller.conf there is no user limit.
  std::string conf = testing::ReadFileOrEmpty(root_.User("resel", "reseller.conf"));
  auto at = conf.find("nusers=10\n");
  ASSERT_NE(at, std::string::npos);
  // The 10 is the length of "nusers=10\n" with its line feed. erase changes conf itself and
  // returns it, so the later conf + "nusers=1\n" holds one nusers line and not two.
  Write("directadmin/data/users/resel/reseller.conf", conf.erase(at, 10));
  EXPECT_TRUE(Create());
  // resel already has bob, so a limit of 1 is reached before newbie is added.
  Write("directadmin/data/users/resel/reseller.conf", conf + "nusers=1\n");
  auto set = Create();
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "user limit (1) reached");
}

TEST_F(NewAccountTest, IdsSkipTakenOnes) {
  Write("directadmin/data/admin/high_uid.number", "1000\n");
  Write("directadmin/data/admin/high_gid.number", "2000\n");
  // The search starts one above each counter. 1001 and 1002 are taken, so the uid is 1003; 2001 is
  // taken, so the gid is 2002. The two are found independently and need not match.
  fakes_->users = {{"a", 1001}, {"b", 1002}};
  fakes_->groups = {{"g", 2001}};
  auto ids = nextIDs(root_);
  ASSERT_TRUE(ids) << ids.error().message();
  EXPECT_EQ(ids->uid, 1003);
  EXPECT_EQ(ids->gid, 2002);

  // Fills the thousand uids after the counter. 2001 is still free, so the error shows that the
  // search is bounded and gives up before reaching it.
  for (int64_t id = 1001; id <= 2000; ++id) fakes_->users["u" + std::to_string(id)] = id;
  ids = nextIDs(root_);
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().message(), "no free uid");
  // The uids are freed so that the search gets as far as the gid; otherwise "no free uid" would
  // come back again.
  fakes_->users.clear();
  for (int64_t id = 2001; id <= 3000; ++id) fakes_->groups["g" + std::to_string(id)] = id;
  ids = nextIDs(root_);
  ASSERT_FALSE(ids);
  EXPECT_EQ(ids.error().message(), "no free gid");

  // A counter that is not a number is an error and is not read as 0, which would hand out ids from
  // the system's range.
  Write("directadmin/data/admin/high_gid.number", "many\n");
  EXPECT_FALSE(HighGID(root_));
}

TEST_F(NewAccountTest, NameByIDReadsAPasswordFile) {
  // The id is the third field. The line "short:1001" has too few fields and must be skipped,
  // although 1001 appears in it, so that the match is bob.
  const std::string f = dir_.WriteFile(
      "passwd", "root:x:0:0::/root:/bin/sh\nshort:1001\nbob:x:1001:1001::/h:/bin/sh\n");
  EXPECT_EQ(*NameByIDInFile(f, 1001), "bob");
  // An id without a line and a file that does not exist both give kNotFound, so a caller can treat
  // either as a free id.
  EXPECT_TRUE(NameByIDInFile(f, 1002).error().Is(kNotFound));
  EXPECT_TRUE(NameByIDInFile(dir_.Path("missing"), 0).error().Is(kNotFound));
}

TEST_F(NewAccountTest, AddressChoice) {
  da::Account resel = Load("resel");
  da::Account admin = Load("admin");
  EXPECT_TRUE(resellerIPAllowed(root_, resel, "192.0.2.20"));
  EXPECT_FALSE(resellerIPAllowed(root_, resel, "192.0.2.10"));
  // With serverip on, a "server" or "shared" address of the pool is allowed.
  Write("directadmin/data/users/resel/reseller.conf", "serverip=ON\n");
  EXPECT_TRUE(resellerIPAllowed(root_, resel, "192.0.2.10"));
  // serverip is still on here, so the refusal comes from the address's own status of "free".
  Write("directadmin/data/admin/ips/192.0.2.10", "status=free\n");
  EXPECT_FALSE(resellerIPAllowed(root_, resel, "192.0.2.10"));
  // An administrator may give any address of the list, whatever its status.
  EXPECT_TRUE(resellerIPAllowed(root_, admin, "192.0.2.10"));
  auto r = resellerIPAllowed(root_, admin, "192.0.2.99");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "IP 192.0.2.99 is not configured on this server");

  // firstIP: the first "server" or "shared" record, else the first address.
  EXPECT_EQ(firstIP(root_), "192.0.2.20");
  Write("directadmin/data/admin/ips/192.0.2.20", "status=free\n");
  EXPECT_EQ(firstIP(root_), "192.0.2.10");
  Write("directadmin/data/admin/ip.list", "");
  EXPECT_EQ(firstIP(root_), "");
}

TEST_F(NewAccountTest, EmailRule) {
  EXPECT_TRUE(ValidEmail("a.b+c@mail.example.test"));
  // The domain needs a dot, and the next case shows that a last label of one letter is too short.
  EXPECT_FALSE(ValidEmail("a@b"));
  EXPECT_FALSE(ValidEmail("a@b.c"));
  EXPECT_FALSE(ValidEmail("a b@mail.test"));
  // A line feed at the end counts as part of the address and is not trimmed away.
  EXPECT_FALSE(ValidEmail("a@mail.test\n"));
  EXPECT_TRUE(ValidEmail(std::string(243, 'a') + "@mail.test"));   // 253 bytes
  EXPECT_FALSE(ValidEmail(std::string(244, 'a') + "@mail.test"));  // 254 bytes
}

// Applying the set with the fakes: real mkdir, chmod and ln on the temporary
// home root (root only: the files get the mail group and numeric owners).
TEST_F(NewAccountTest, ApplyWritesTheAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files their owners";
  auto set = Create();
  ASSERT_TRUE(set) << set.error().message();
  auto out = da::Apply(root_, platform::CancelToken(), *set, dir_.Path("backups"));
  ASSERT_TRUE(out.ok()) << out.err->message();

  const std::string log = fakes_->Log();
  // rfind with position 0 matches nowhere but at the start, so this checks that the log begins
  // with the three account commands in this order. The fakes log each argument in brackets, which
  // makes the empty -c value visible as [].
  EXPECT_EQ(log.rfind("groupadd [-g] [1005] [newbie]\nuseradd [-u] [1005] [-g] [1005] [-d] [" +
                          Home() + "] [-s] [/bin/false] [-M] [-c] [] [newbie]\nchpasswd [-e]\n" +
                          "stdin:newbie:" + options_.PasswordHash + "\n",
                      0),
            0u)
      << log;
  // The package's quota shows up as 1024 * 1024 = 1048576 KiB. A tenth of that is 104857.6, so the
  // hard limit is 1153433 with the fraction cut off. The inode numbers are 0, meaning no limit.
  EXPECT_THAT(log, HasSubstr("setquota [-u] [newbie] [1048576] [1153433] [0] [0] [-a]\n"));
  EXPECT_THAT(log, HasSubstr("rndc [reload]\n"));

  struct stat st;
  ASSERT_EQ(::stat(Home().c_str(), &st), 0);
  // The mask removes the file type bits and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0710u);
  ASSERT_EQ(::stat((Home() + "/domains/newbie.test/logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // readlink does not add a terminating zero. The zeroed buffer and the length of one less than
  // its size make sure there is one.
  char link[256] = {};
  ASSERT_GT(::readlink((Home() + "/public_html").c_str(), link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "./domains/newbie.test/public_html");
  ASSERT_EQ(::stat(root_.User("newbie").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // The stored crypt string checks against the password.
  std::string shadow = testing::ReadFileOrEmpty(Home() + "/.shadow");
  ASSERT_FALSE(shadow.empty());
  // Drops the line feed that ends the file, since it is not part of the crypt string.
  shadow.pop_back();
  struct crypt_data cd = {};
  // crypt_r takes the method and salt from the stored string it is given, so it returns the same
  // string exactly when the password matches.
  const char* again = crypt_r("Secret123", shadow.c_str(), &cd);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(again), shadow);
  ASSERT_EQ(::stat((Home() + "/.shadow").c_str(), &st), 0);
  // useradd was a fake, so no user 1005 was created by this run; the owner has to come from the
  // numeric uid in the plan.
  EXPECT_EQ(st.st_uid, 1005u);

  EXPECT_EQ(testing::ReadFileOrEmpty(root_.User("resel", "users.list")), "bob\nnewbie\n");
  EXPECT_THAT(testing::ReadFileOrEmpty(dir_.Path("etc/virtual/domainowners")),
              HasSubstr("newbie.test: newbie\n"));
  EXPECT_THAT(testing::ReadFileOrEmpty(root_.TaskQueue()), HasSubstr("value=domainips"));
  // Reading the account back through the normal loader shows that the written files form an
  // account that the rest of the program can use.
  auto account = da::LoadAccount(root_, "newbie");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->Creator, "resel");
}

}  // namespace
}  // namespace zorvik::accounts

namespace zorvik::accounts {
namespace {

// The real groupadd, useradd and chpasswd -e for a throwaway name whose home
// lies under the temporary home root; the user and group are removed after.
TEST_F(NewAccountTest, RealSystemUserTakesTheCryptString) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run useradd";
  std::string name = "zkt";
  std::random_device random;
  for (int i = 0; i < 6; ++i) name += static_cast<char>('0' + random() % 10);
  // getent fails for a name that does not exist, so a non-zero code is wanted. Both checks must
  // come before cleanup is declared: its destructor deletes the name from the host, and would
  // otherwise remove an account that was there before the test.
  ASSERT_NE(testing::Exec({"/usr/bin/getent", "passwd", name}).exit_code, 0) << name << " exists";
  ASSERT_NE(testing::Exec({"/usr/bin/getent", "group", name}).exit_code, 0) << name << " exists";
  // The destructor also runs when an ASSERT leaves the test early. The user goes first, because
  // groupdel refuses a group that is still some user's primary one. Exit codes are ignored, as
  // either may already be gone.
  struct Cleanup {
    std::string name;
    ~Cleanup() {
      testing::Exec({"/usr/sbin/userdel", name});
      testing::Exec({"/usr/sbin/groupdel", name});
    }
  } cleanup{name};

  // Ids well above the host's accounts, tested against its databases.
  LookupUserByUID = [](int64_t id) { return NameByIDInFile("/etc/passwd", id); };
  // /etc/group also keeps its id in the third field, so the reader for password files serves here
  // too.
  LookupGroupByGID = [](int64_t id) { return NameByIDInFile("/etc/group", id); };
  Write("directadmin/data/admin/high_uid.number", "61000\n");
  Write("directadmin/data/admin/high_gid.number", "61000\n");
  // Just these three programs are switched to the real ones, matching the three commands that are
  // applied below.
  da::SetPathSetting("groupadd_bin", "/usr/sbin/groupadd");
  da::SetPathSetting("useradd_bin", "/usr/sbin/useradd");
  da::SetPathSetting("chpasswd_bin", "/usr/sbin/chpasswd");
  req_.Username = name;
  req_.Domain = name + ".test";
  options_.MaxUsernameLength = 16;
  auto set = Create();
  ASSERT_TRUE(set) << set.error().message();
  // The plan has not been applied, so the counters still hold 61000 and this call finds the same
  // ids that Create() put into the commands.
  const auto ids = nextIDs(root_);
  ASSERT_TRUE(ids);
  da::ChangeSet system;
  // Takes groupadd, useradd and chpasswd, the first three commands as PlansTheCommandsInOrder
  // checks them. If the plan's order changes, this range must change too, or other commands would
  // run on the host.
  system.Cmds.assign(set->Cmds.begin(), set->Cmds.begin() + 3);
  // The set holds commands and no files, so there is nothing to back up and the backup folder is
  // left empty.
  auto out = da::Apply(root_, platform::CancelToken(), system, "");
  ASSERT_TRUE(out.ok()) << out.err->message();

  auto passwd = testing::Exec({"/usr/bin/getent", "passwd", name});
  ASSERT_EQ(passwd.exit_code, 0);
  // The empty field between the gid and the home is the comment that useradd got as an empty -c.
  EXPECT_EQ(passwd.out, name + ":x:" + std::to_string(ids->uid) + ":" + std::to_string(ids->gid) +
                            "::" + Home(name) + ":/bin/false\n");
  auto shadow = testing::Exec({"/usr/bin/getent", "shadow", name});
  ASSERT_EQ(shadow.exit_code, 0);
  // The colon after the hash makes this a match of the whole field, showing that chpasswd -e
  // stored the string as it was and did not hash it again.
  EXPECT_EQ(shadow.out.rfind(name + ":" + options_.PasswordHash + ":", 0), 0u) << shadow.out;
  // useradd -M made no home.
  struct stat st;
  EXPECT_NE(::lstat(Home(name).c_str(), &st), 0);
}

}  // namespace
}  // namespace zorvik::accounts
