// The account management builders on the demo tree: resel (a reseller with
// the user bob and the package "starter"), admin (with alice, carol and
// resel), carol suspended. Commands go to recording fakes; nothing is
// applied here (the route tests apply).
#include "internal/accounts/manage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/accounts/manage_testutil.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "testing/tempdir.h"

namespace zorvik::accounts {
namespace {

using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// Each test owns a fresh demo tree on disk. The builders read that tree through Root() and an
// actor from Load(), so a test shapes its input by writing data files and then looks only at the
// returned change set. Since no set is applied, several calls in one test start from the same
// files unless the test rewrites them in between.
class ManageTest : public ::testing::Test {
 protected:
  // Path settings belong to the process, not to the fixture, so what an earlier test set is
  // dropped before this tree's folders are put in. The demo tree is written before the fakes are
  // built on the same directory.
  void SetUp() override {
    da::ResetPathSettingsForTesting();
    testing::WriteDemoTree(dir_.path());
    da::SetPathSetting("home_root", dir_.Path("home"));
    da::SetPathSetting("mail_root", dir_.Path("etc/virtual"));
    da::SetPathSetting("systemd_dir", dir_.Path("etc/systemd/system"));
    fakes_ = std::make_unique<testutil::ManageFakes>(dir_);
  }
  // The settings still point into this test's temporary directory, which goes away with the
  // fixture. Without the second reset, a later test in the same process could resolve its paths to
  // a removed folder.
  void TearDown() override {
    fakes_.reset();
    da::ResetPathSettingsForTesting();
  }
  da::Root Root() const { return da::Root::Open(dir_.Path("directadmin")); }
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failed load
  // the test goes on with an empty Account, so the failure recorded here is the one to read first.
  // The error text is evaluated only when the check fails.
  da::Account Load(const std::string& user) const {
    auto a = da::LoadAccount(Root(), user);
    EXPECT_TRUE(a) << user << ": " << a.error().message();
    return a ? *a : da::Account{};
  }
  std::string Data(const std::string& rel) const {
    return testing::ReadFileOrEmpty(dir_.Path("directadmin/data/" + rel));
  }
  // Replaces the whole file. It can be const because it changes the disk and no member of the
  // fixture.
  void WriteData(const std::string& rel, const std::string& text) const {
    dir_.WriteFile("directadmin/data/" + rel, text, 0600);
  }
  // Appends key=value lines to a data file (a later line of a key wins).
  void AppendData(const std::string& rel, const std::string& lines) const {
    // Reads the file and writes it back longer, so the existing text has to end in a line feed;
    // otherwise the first new line would run into the last old one.
    WriteData(rel, Data(rel) + lines);
  }
  // A user of level user made from bob's user.conf, listed by resel.
  void AddUserOfResel(const std::string& name) const {
    // The copy is taken when this is called: it keeps bob's creator, package and limits as they
    // are then, and later edits to bob's file do not reach it. Tests that need different values
    // for the two append them afterwards.
    auto kv = da::ParseKV(Data("users/bob/user.conf"));
    kv->Set("username", name);
    // The new account must not claim bob's domain as its own.
    kv->Set("domain", "");
    WriteData("users/" + name + "/user.conf", *kv->BytesSorted());
    AppendData("users/resel/users.list", name + "\n");
  }
  // `before` with the keys set, sorted: a whole file where only those change.
  static std::string WithKeys(const std::string& before,
                              const std::vector<std::pair<std::string, std::string>>& keys,
                              const Strings& removed = {}) {
    // Expected files are derived from the text that was on disk, so a key the builder loses or
    // alters without being asked fails the comparison too. Parsing also folds repeated keys into
    // one, which matters after AppendData. Removal comes last: a key in both lists ends up absent.
    da::KV kv = *da::ParseKV(before);
    for (const auto& [k, v] : keys) kv.Set(k, v);
    for (const std::string& k : removed) kv.Delete(k);
    return *kv.BytesSorted();
  }
  // Encoded tasks list their fields sorted by key, as in "action=rewrite&user=bob&value=quota", so
  // one string comparison covers every field, and comparing the vector covers the order of the
  // tasks.
  static Strings Tasks(const da::ChangeSet& set) {
    Strings out;
    for (const da::Task& t : set.Tasks) out.push_back(t.Encode());
    return out;
  }
  static Strings Cmds(const da::ChangeSet& set) {
    Strings out;
    for (const da::Command& c : set.Cmds) {
      // Only the program's name is compared, not its directory. For a path without a slash rfind
      // gives npos, and npos + 1 wraps to 0, which keeps the whole string.
      std::string line = c.Path.substr(c.Path.rfind('/') + 1);
      // The brackets keep argument boundaries visible: an empty argument shows as [] instead of
      // vanishing, and one with spaces cannot pass for two.
      for (const std::string& a : c.Args) line += " [" + a + "]";
      out.push_back(line);
    }
    return out;
  }
  std::string Path(const std::string& rel) const { return dir_.Path("directadmin/data/" + rel); }

  // Declared before fakes_, so the directory is destroyed after the fakes that were built on it.
  testing::TempDir dir_;
  std::unique_ptr<testutil::ManageFakes> fakes_;
};

TEST_F(ManageTest, ModifyNormalisesAndWritesTheWholeSortedFile) {
  const std::string before = Data("users/bob/user.conf");
  ModifyUserRequest req;
  // Limits are cleaned up, not refused: " 10 " is trimmed to 10, "2.50" becomes 2.5, and text that
  // is no number, an empty value and any case of "unlimited" become unlimited. "-5" is kept as it
  // stands.
  req.Limits = {{"quota", " 10 "}, {"bandwidth", "2.50"}, {"inode", "abc"},
                {"mysql", ""},     {"ftp", "UNLIMITED"},  {"nemails", "-5"}};
  // Switch text that is not recognised as true means OFF, so "maybe" turns spam off instead of
  // failing. Case and surrounding blanks do not matter, as " On " shows.
  req.Features = {{"cgi", "yes"}, {"php", "0"}, {"spam", "maybe"}, {"aftp", " On "}};
  req.Email = "new@bob.test";
  req.Name = "Bob B. Builder";
  req.Skin = "enhanced";
  req.Language = "pt_BR";
  auto set = ModifyUser(Root(), Load("admin"), "bob", req);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Modify user bob");
  ASSERT_EQ(set->Files.size(), 1u);
  const da::FileChange& f = set->Files[0];
  EXPECT_EQ(f.Path, Path("users/bob/user.conf"));
  EXPECT_EQ(f.Mode, 0600u);
  // Compared as a whole file, so this also proves that the keys are sorted and that nothing
  // outside the request moved.
  EXPECT_EQ(f.Data, WithKeys(before, {{"quota", "10"},
                                      {"bandwidth", "2.5"},
                                      {"inode", "unlimited"},
                                      {"mysql", "unlimited"},
                                      {"ftp", "unlimited"},
                                      {"nemails", "-5"},
                                      {"cgi", "ON"},
                                      {"php", "OFF"},
                                      {"spam", "OFF"},
                                      {"aftp", "ON"},
                                      {"email", "new@bob.test"},
                                      {"name", "Bob B. Builder"},
                                      {"skin", "enhanced"},
                                      {"language", "pt_BR"}}));
  // Keys that did not change (inode was unlimited) are not named.
  EXPECT_EQ(f.Why,
            "user.conf: bandwidth, ftp, mysql, nemails, quota, aftp, cgi, php, spam, email, "
            "name, skin, language");
  // quota asks for the first task, cgi and php together for a single httpd rewrite, and the cache
  // task closes the list. The changed bandwidth, email and skin need no task of their own.
  EXPECT_THAT(Tasks(*set), ElementsAre("action=rewrite&user=bob&value=quota",
                                       "action=rewrite&user=bob&value=httpd",
                                       "action=cache&user=bob&value=showallusers"));
  EXPECT_TRUE(set->Cmds.empty());
}

// Checks which commands and tasks follow from which changed keys. Choosing "custom" changes only
// the package key, yet that is enough for an httpd rewrite. The shell comes from the resulting
// account, not from the request alone: with jail=ON already in user.conf, asking only for ssh
// gives jailshell instead of bash.
TEST_F(ManageTest, ModifyFollowUpWork) {
  // The package's quota equals the one bob has, so only php and the package name differ and no
  // quota rewrite is expected.
  AppendData("users/resel/packages/php.pkg", "php=OFF\nquota=1024\n");
  struct Case {
    std::string name;
    std::string before;  // lines appended to bob's user.conf first
    ModifyUserRequest req;
    Strings cmds;
    Strings tasks;
  } cases[] = {
      {"email only", "", {.Email = "b@bob.test"}, {}, {"action=cache&user=bob&value=showallusers"}},
      {"quota",
       "",
       {.Limits = {{"quota", "99"}}},
       {},
       {"action=rewrite&user=bob&value=quota", "action=cache&user=bob&value=showallusers"}},
      {"a package whose php differs",
       "",
       {.Package = "php"},
       {},
       {"action=rewrite&user=bob&value=httpd", "action=cache&user=bob&value=showallusers"}},
      {"custom",
       "",
       {.Package = "custom"},
       {},
       {"action=rewrite&user=bob&value=httpd", "action=cache&user=bob&value=showallusers"}},
      {"ssh on with jail on",
       "jail=ON\n",
       {.Features = {{"ssh", "ON"}}},
       {"usermod [-s] [/usr/bin/jailshell] [bob]"},
       {"action=cache&user=bob&value=showallusers"}},
      {"ssh on",
       "",
       {.Features = {{"ssh", "1"}}},
       {"usermod [-s] [/bin/bash] [bob]"},
       {"action=cache&user=bob&value=showallusers"}},
      {"ssh off",
       "ssh=ON\n",
       {.Features = {{"ssh", "off"}}},
       {"usermod [-s] [/bin/false] [bob]"},
       {"action=cache&user=bob&value=showallusers"}},
  };
  const std::string original = Data("users/bob/user.conf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the saved original each time. Appending to the current file would carry jail=ON
    // or ssh=ON from one case into the next and change the shell chosen there.
    WriteData("users/bob/user.conf", original + c.before);
    auto set = ModifyUser(Root(), Load("admin"), "bob", c.req);
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(Cmds(*set), c.cmds);
    EXPECT_EQ(Tasks(*set), c.tasks);
  }
}

// Values equal to the stored ones count as no change, even when a package, a limit and a switch
// are all named. The empty set keeps the modify title, unlike SuspendUser, which answers "No
// change".
TEST_F(ManageTest, ModifyWithNothingNewIsEmpty) {
  ModifyUserRequest req{.Package = "starter", .Email = "bob@bob.test", .Language = "en"};
  req.Limits = {{"quota", "1024"}};
  req.Features = {{"ssh", "OFF"}};
  auto set = ModifyUser(Root(), Load("resel"), "bob", req);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Modify user bob");
  EXPECT_TRUE(set->Empty());
}

TEST_F(ManageTest, ModifyRefusals) {
  // A package name with path parts gets the same "not found" as a missing one. The name with a NUL
  // is built with an explicit length of 4, since a plain literal would end before the NUL and test
  // a valid name. "en_\n" makes sure that a line feed at the end of a language code is not let
  // through.
  struct Case {
    std::string user;
    ModifyUserRequest req;
    std::string message;
  } cases[] = {
      {"ghost", {.Email = "a@b.test"}, "not found"},
      {"Bob", {.Email = "a@b.test"}, "invalid username \"Bob\""},
      {"bob", {.Package = "basic"}, "package basic not found"},
      {"bob", {.Package = "../resel/x"}, "package ../resel/x not found"},
      {"bob", {.Limits = {{"speed", "1"}}}, "unknown limit \"speed\""},
      {"bob", {.Limits = {{"nusers", "1"}}}, "unknown limit \"nusers\""},
      {"bob", {.Features = {{"telnet", "ON"}}}, "unknown feature \"telnet\""},
      {"bob", {.Email = "not an address"}, "invalid email"},
      {"bob", {.Name = "a=b"}, "invalid name"},
      {"bob", {.Name = "line\nbreak"}, "invalid name"},
      {"bob", {.Name = "tab\there"}, "invalid name"},
      {"bob", {.Name = std::string("nul\0", 4)}, "invalid name"},
      {"bob", {.Name = std::string(65, 'n')}, "invalid name"},
      {"bob", {.Skin = "../evil"}, "invalid skin"},
      {"bob", {.Language = "english"}, "invalid language"},
      {"bob", {.Language = "en_\n"}, "invalid language"},
  };
  const std::string before = Data("users/bob/user.conf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto set = ModifyUser(Root(), Load("admin"), c.user, c.req);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), c.message);
  }
  // 64 bytes is a valid name.
  EXPECT_TRUE(ModifyUser(Root(), Load("admin"), "bob", {.Name = std::string(64, 'n')}));
  // Neither the refusals nor the accepted plan above may have touched the file on disk.
  EXPECT_EQ(Data("users/bob/user.conf"), before);
}

TEST_F(ManageTest, APackageHandsOnlyLimitsFeaturesAndSettings) {
  // The last five keys have no place in a package. They are ignored without an error, so a package
  // cannot change an account's type, creator, suspension or name.
  WriteData("users/resel/packages/odd.pkg",
            "quota=700\nphp=OFF\nskin=enhanced\nlanguage=de\nemail_daily_limit=50\n"
            "usertype=admin\ncreator=evil\nsuspended=yes\nusername=root\nfoo=bar\n");
  const std::string before = Data("users/bob/user.conf");
  // Run as the reseller, so the allowance is checked as well: a quota of 700 fits within resel's
  // 20480.
  auto set = ModifyUser(Root(), Load("resel"), "bob", {.Package = "odd"});
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_EQ(set->Files.size(), 1u);
  EXPECT_EQ(set->Files[0].Data, WithKeys(before, {{"quota", "700"},
                                                  {"php", "OFF"},
                                                  {"skin", "enhanced"},
                                                  {"language", "de"},
                                                  {"email_daily_limit", "50"},
                                                  {"package", "odd"}}));
}

TEST_F(ManageTest, ResellersGrantOnlyWhatTheyHold) {
  // resel's reseller.conf: bandwidth 102400, quota 20480, userssh, catchall
  // and jail... off; bob holds catchall on already.
  AppendData("users/resel/reseller.conf", "jail=OFF\n");
  // With catchall on for bob but off for resel, the email-only case shows that a switch already on
  // is not questioned; only turning one on needs the actor's allowance.
  AppendData("users/bob/user.conf", "catchall=ON\n");
  // The bound itself is allowed: 102400 of 102400 passes and 102401 does not. What counts is the
  // actor, not the creator, so admin may give resel's user an unlimited quota. The messages say "0
  // of ..." because bob's own limits are left out of the sum.
  struct Case {
    std::string name;
    std::string actor;
    ModifyUserRequest req;
    std::string message;  // "" : accepted
  } cases[] = {
      {"over the allowance",
       "resel",
       {.Limits = {{"bandwidth", "102401"}}},
       "bandwidth: 102401 would exceed your reseller allowance (0 of 102400 already allocated)"},
      {"at the allowance", "resel", {.Limits = {{"bandwidth", "102400"}}}, ""},
      {"unlimited",
       "resel",
       {.Limits = {{"quota", "unlimited"}}},
       "quota: unlimited exceeds your reseller allowance of 20480"},
      {"administrators are not held", "admin", {.Limits = {{"quota", "unlimited"}}}, ""},
      {"shell access",
       "resel",
       {.Features = {{"ssh", "ON"}}},
       "shell access is not in your reseller allowance"},
      {"a switch held off",
       "resel",
       {.Features = {{"jail", "ON"}}},
       "feature jail is not in your reseller allowance"},
      {"a switch on already stays", "resel", {.Email = "x@bob.test"}, ""},
      {"administrators grant anything", "admin", {.Features = {{"ssh", "ON"}, {"jail", "ON"}}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = ModifyUser(Root(), Load(c.actor), "bob", c.req);
    if (c.message.empty()) {
      EXPECT_TRUE(set) << set.error().message();
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message(), c.message);
    }
  }
  // Limits held over the allowance already are refused on any change.
  AppendData("users/bob/user.conf", "quota=30000\n");
  auto set = ModifyUser(Root(), Load("resel"), "bob", {.Email = "x@bob.test"});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(),
            "quota: 30000 would exceed your reseller allowance (0 of 20480 already allocated)");
}

// Follows both directions and the repeat. As no set is applied, every call sees the state on disk:
// bob active, carol suspended until the test rewrites her file.
TEST_F(ManageTest, Suspension) {
  const std::string bob_conf = Data("users/bob/user.conf");
  const std::string bob_dom = Data("users/bob/domains/bob.test.conf");
  auto set = SuspendUser(Root(), Load("resel"), "bob", true, "unpaid invoice");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Suspend user bob");
  // The account's own file comes first, then one file for each of its domains; the checks below
  // index by that order.
  ASSERT_EQ(set->Files.size(), 2u);
  EXPECT_EQ(set->Files[0].Data,
            WithKeys(bob_conf, {{"suspended", "yes"}, {"suspended_reason", "unpaid invoice"}}));
  EXPECT_EQ(set->Files[0].Why, "user.conf suspended=yes");
  EXPECT_EQ(set->Files[1].Path, Path("users/bob/domains/bob.test.conf"));
  // The reason goes to user.conf alone; the domain file gets just the suspended key.
  EXPECT_EQ(set->Files[1].Data, WithKeys(bob_dom, {{"suspended", "yes"}}));
  EXPECT_EQ(set->Files[1].Why, "domain bob.test");
  EXPECT_THAT(Cmds(*set), ElementsAre("usermod [-L] [-e] [1] [bob]"));
  EXPECT_THAT(Tasks(*set), ElementsAre("action=rewrite&user=bob&value=httpd",
                                       "action=rewrite&user=bob&value=email_passwd",
                                       "action=cache&user=bob&value=showallusers"));

  // carol: suspended with a reason; unsuspending removes it.
  const std::string carol_conf = Data("users/carol/user.conf");
  set = SuspendUser(Root(), Load("admin"), "carol", false, "");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Unsuspend user carol");
  EXPECT_EQ(set->Files[0].Data, WithKeys(carol_conf, {{"suspended", "no"}}, {"suspended_reason"}));
  // The empty argument must survive as an argument of its own, because usermod -e with an empty
  // string is what clears the expiry date. Dropped, it would make -e take the user name as its
  // value.
  EXPECT_THAT(Cmds(*set), ElementsAre("usermod [-U] [-e] [] [carol]"));

  // Already in that state: nothing.
  set = SuspendUser(Root(), Load("admin"), "carol", true, "again");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Title, "No change");
  EXPECT_TRUE(set->Empty());

  // Suspending without a reason drops an older one.
  WriteData("users/carol/user.conf", carol_conf + "suspended=no\n");
  set = SuspendUser(Root(), Load("admin"), "carol", true, "");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Files[0].Data, WithKeys(carol_conf, {{"suspended", "yes"}}, {"suspended_reason"}));
}

// The reason ends up as a value in user.conf, so "=" and control characters, line feeds and NUL
// among them, are refused. 200 bytes is the longest reason taken: 201 fails in the table and 200
// passes after it.
TEST_F(ManageTest, SuspensionRefusals) {
  struct Case {
    std::string user, reason, message;
  } cases[] = {
      {"admin", "", "administrators cannot be suspended"},
      {"ghost", "", "not found"},
      {"bob", "a=b", "invalid suspension reason"},
      {"bob", "two\nlines", "invalid suspension reason"},
      {"bob", "bell\a", "invalid suspension reason"},
      {"bob", std::string("nul\0", 4), "invalid suspension reason"},
      {"bob", std::string(201, 'r'), "invalid suspension reason"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " " + c.user);
    auto set = SuspendUser(Root(), Load("admin"), c.user, true, c.reason);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), c.message);
  }
  EXPECT_TRUE(SuspendUser(Root(), Load("admin"), "bob", true, std::string(200, 'r')));
}

TEST_F(ManageTest, AResellerTakesItsUsersOnceEach) {
  // resel's list leads back to itself and through res2 to resel again; it
  // also names an administrator and an account that does not exist.
  WriteData("users/resel/users.list", "bob\nresel\nres2\nadmin\nghost\n");
  // Copying resel's user.conf makes res2 a reseller too, so its own users.list is followed. No
  // domain files are made for it, hence only its user.conf in the expected files.
  auto res2 = da::ParseKV(Data("users/resel/user.conf"));
  res2->Set("username", "res2");
  WriteData("users/res2/user.conf", *res2->BytesSorted());
  WriteData("users/res2/users.list", "resel\nbob\n");

  auto set = SuspendUser(Root(), Load("admin"), "resel", true, "");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Suspend user resel");
  // The reseller comes first, then its list in order. The lists lead to resel and bob again, but
  // each appears once, while admin and ghost are skipped without failing the whole set.
  EXPECT_THAT(Cmds(*set),
              ElementsAre("usermod [-L] [-e] [1] [resel]", "usermod [-L] [-e] [1] [bob]",
                          "usermod [-L] [-e] [1] [res2]"));
  Strings files;
  for (const da::FileChange& f : set->Files) files.push_back(f.Path.substr(Path("users/").size()));
  EXPECT_THAT(files, ElementsAre("resel/user.conf", "resel/domains/resel.test.conf",
                                 "bob/user.conf", "bob/domains/bob.test.conf", "res2/user.conf"));
  // Three accounts with three tasks each.
  EXPECT_EQ(set->Tasks.size(), 9u);
}

// However many names are given, the daemon gets a single task with numbered select fields, and no
// file or command is planned here. One bad name refuses the whole request, as "bob, ghost" shows,
// rather than deleting the names that are good.
TEST_F(ManageTest, DeletionIsOneTask) {
  auto set = DeleteUser(Root(), Load("resel"), {"bob", "carol"});
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Delete bob, carol");
  EXPECT_TRUE(set->Files.empty());
  EXPECT_TRUE(set->Cmds.empty());
  EXPECT_THAT(
      Tasks(*set),
      ElementsAre("action=delete&requestedby=resel&select0=bob&select1=carol&value=account"));

  struct Case {
    Strings names;
    std::string message;
  } cases[] = {
      {{}, "no users selected"},
      {{"bob", "ghost"}, "ghost: not found"},
      {{"admin"}, "admin is an administrator"},
      {{"bob", "resel"}, "you cannot delete your own account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto bad = DeleteUser(Root(), Load("resel"), c.names);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), c.message);
  }
}

// The slice folder is named by uid, so the builder needs the account's uid to find the drop-in.
// Two removed files share one daemon-reload, and the accounts still go in one delete task.
TEST_F(ManageTest, DeletionRemovesResourceLimitDropIns) {
  const std::string bob_dropin = dir_.WriteFile(
      "etc/systemd/system/user-1003.slice.d/50-zorvik-limits.conf", "[Slice]\nCPUQuota=50%\n");
  const std::string carol_dropin = dir_.WriteFile(
      "etc/systemd/system/user-1004.slice.d/50-zorvik-limits.conf", "[Slice]\nTasksMax=20\n");
  fakes_->uids.erase("alice");  // no system account: nothing to look for
  auto set = DeleteUser(Root(), Load("admin"), {"bob", "alice", "carol"});
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_EQ(set->Files.size(), 2u);
  EXPECT_EQ(set->Files[0].Path, bob_dropin);
  EXPECT_TRUE(set->Files[0].Delete);
  EXPECT_EQ(set->Files[1].Path, carol_dropin);
  EXPECT_THAT(Cmds(*set), ElementsAre("systemctl [daemon-reload]"));
  EXPECT_EQ(set->Tasks.size(), 1u);
}

TEST_F(ManageTest, MovingUsers) {
  const std::string bob_conf = Data("users/bob/user.conf");
  // ns1 is set and ns2 is empty on purpose: ns1 alone decides that the name servers are taken
  // over, and then the empty ns2 replaces bob's too, so the account never mixes servers of two
  // resellers.
  AppendData("users/admin/reseller.conf", "ns1=ns1.admin.test\nns2=\n");
  auto set = MoveUsers(Root(), {"bob"}, "admin");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Move users to admin");
  // The order is the moved user's file, the target's list, then the list of the creator it leaves.
  ASSERT_EQ(set->Files.size(), 3u);
  EXPECT_EQ(set->Files[0].Path, Path("users/bob/user.conf"));
  EXPECT_EQ(set->Files[0].Data,
            WithKeys(bob_conf, {{"creator", "admin"}, {"ns1", "ns1.admin.test"}, {"ns2", ""}}));
  EXPECT_EQ(set->Files[0].Why, "creator=admin");
  EXPECT_EQ(set->Files[1].Path, Path("users/admin/users.list"));
  EXPECT_EQ(set->Files[1].Data, "alice\nbob\ncarol\nresel\n");
  EXPECT_EQ(set->Files[2].Path, Path("users/resel/users.list"));
  // bob was the only name in resel's list, so what remains is a single line feed and not an empty
  // file.
  EXPECT_EQ(set->Files[2].Data, "\n");
  EXPECT_EQ(set->Files[2].Why, "users.list of resel");
  // One task without a user field serves the whole move, however many users it covers.
  EXPECT_THAT(Tasks(*set), ElementsAre("action=cache&value=showallusers"));

  // Users the target has already, and a name given twice, change nothing more.
  set = MoveUsers(Root(), {"alice", "bob", "bob"}, "admin");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->Files.size(), 3u);
  EXPECT_EQ(set->Files[1].Data, "alice\nbob\ncarol\nresel\n");
  // With nobody to move no file is planned, but the cache task stays, so this set is not empty.
  set = MoveUsers(Root(), {"alice", "carol"}, "admin");
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->Files.empty());
  EXPECT_THAT(Tasks(*set), ElementsAre("action=cache&value=showallusers"));
}

// One unsuitable name refuses the entire move: resel, itself a reseller, stops bob from being
// moved along with it.
TEST_F(ManageTest, MoveRefusalsAndUnreadableLists) {
  struct Case {
    Strings names;
    std::string target, message;
  } cases[] = {
      {{"bob"}, "ghost", "reseller ghost: not found"},
      {{"bob"}, "alice", "alice is not a reseller"},
      {{"bob", "resel"}, "admin", "resel is not a user"},
      {{"ghost"}, "admin", "ghost: not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto set = MoveUsers(Root(), c.names, c.target);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), c.message);
  }
  // A users list that exists but cannot be read is never rewritten from what
  // could be read.
  ASSERT_EQ(std::remove(Path("users/resel/users.list").c_str()), 0);
  dir_.MkdirAll("directadmin/data/users/resel/users.list");
  auto set = MoveUsers(Root(), {"bob"}, "admin");
  ASSERT_FALSE(set);
  EXPECT_THAT(set.error().message(), ::testing::HasSubstr("users.list"));
}

// A creator that is empty, not an account name or without an account
// directory has no list to leave, and none is made for it.
TEST_F(ManageTest, MovingAUserWithoutAListedCreator) {
  // Each pass adds another creator line, and the last one counts. resel's list still names bob,
  // but his file no longer points to resel, so that list is left alone and only two files are
  // planned.
  for (const std::string creator : {"", "../resel", "ghost"}) {
    SCOPED_TRACE("creator " + creator);
    AppendData("users/bob/user.conf", "creator=" + creator + "\n");
    auto set = MoveUsers(Root(), {"bob"}, "admin");
    ASSERT_TRUE(set) << set.error().message();
    ASSERT_EQ(set->Files.size(), 2u);
    EXPECT_EQ(set->Files[0].Path, Path("users/bob/user.conf"));
    EXPECT_EQ(set->Files[1].Path, Path("users/admin/users.list"));
    EXPECT_EQ(set->Files[1].Data, "alice\nbob\ncarol\nresel\n");
  }
}

TEST_F(ManageTest, ApplyingAPackage) {
  // The added line overrides the package's earlier quota, so quota is the one key in which bob
  // differs from his package.
  AppendData("users/resel/packages/starter.pkg", "quota=2048\n");
  auto set = ApplyUserPackage(Root(), Load("resel"), "starter");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Apply package starter to 1 user(s)");
  ASSERT_EQ(set->Files.size(), 1u);
  EXPECT_EQ(set->Files[0].Why, "user.conf: quota");
  EXPECT_THAT(Tasks(*set), ElementsAre("action=rewrite&user=bob&value=quota",
                                       "action=cache&user=bob&value=showallusers"));

  WriteData("users/resel/packages/unused.pkg", "quota=5\n");
  // A package nobody has is a success with an empty set, while a missing package file is an error
  // that keeps its kNotFound kind.
  set = ApplyUserPackage(Root(), Load("resel"), "unused");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Title, "Apply package unused to 0 user(s)");
  EXPECT_TRUE(set->Empty());

  set = ApplyUserPackage(Root(), Load("resel"), "missing");
  ASSERT_FALSE(set);
  EXPECT_TRUE(set.error().Is(kNotFound));

  // The failure carries the user's name in front, so the caller can tell which account stopped the
  // package.
  AppendData("users/resel/packages/starter.pkg", "quota=30000\n");
  set = ApplyUserPackage(Root(), Load("resel"), "starter");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(),
            "bob: quota: 30000 would exceed your reseller allowance (0 of 20480 already "
            "allocated)");
}

// Each user is held against the others at their new limits: two users that
// each fit beside the other's old quota may not pass together.
TEST_F(ManageTest, ApplyingAPackageKeepsTheWholeWithinTheAllowance) {
  // dave must be added before the quotas below: the copy gives him bob's creator and package,
  // which is what makes the package apply to both.
  AddUserOfResel("dave");
  AppendData("users/bob/user.conf", "quota=1000\n");
  AppendData("users/dave/user.conf", "quota=1000\n");
  AppendData("users/resel/packages/starter.pkg", "quota=1500\n");
  // Exactly enough for both: 1500 + 1500 = 3000, and reaching the allowance is not exceeding it.
  AppendData("users/resel/reseller.conf", "quota=3000\n");
  auto set = ApplyUserPackage(Root(), Load("resel"), "starter");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Apply package starter to 2 user(s)");
  EXPECT_EQ(set->Files.size(), 2u);

  // bob passes first, and dave is then measured against bob's new 1500: 1500 + 1500 = 3000 is over
  // 2800. Against bob's old 1000 the sum would be 2500 and dave would pass, leaving the reseller
  // over its allowance once both were applied.
  AppendData("users/resel/reseller.conf", "quota=2800\n");
  set = ApplyUserPackage(Root(), Load("resel"), "starter");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(),
            "dave: quota: 1500 would exceed your reseller allowance (1500 of 2800 already "
            "allocated)");
}

}  // namespace
}  // namespace zorvik::accounts
