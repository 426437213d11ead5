// Faults during the biggest plan, the creation of an account: refused
// before anything is touched, undone when a file step fails, kept for the
// delete once the host commands ran, and a server killed at any step. In
// every case the account can afterwards be created again or deleted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "internal/accounts/manage.h"
#include "internal/accounts/newaccount.h"
#include "internal/accounts/newaccount_testutil.h"
#include "internal/auth/password.h"
#include "internal/da/accounts.h"
#include "internal/da/applyfaults_testutil.h"
#include "internal/da/paths.h"
#include "testing/exec.h"
#include "testing/mount.h"
#include "testing/tempdir.h"

namespace zorvik::accounts {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A fresh demo tree per case: the creation of "newbie" by resel.
class AccountFaultsTest : public ::testing::Test {
 public:  // the case tables change the fixture
  void SetUp() override { Fresh(); }
  void TearDown() override {
    mounts_.clear();
    fakes_.reset();
    da::ResetPathSettingsForTesting();
  }

  void Fresh() {
    mounts_.clear();
    fakes_.reset();
    dir_ = std::make_unique<testing::TempDir>();
    da::ResetPathSettingsForTesting();
    testing::WriteDemoTree(dir_->path());
    da::SetPathSetting("home_root", dir_->Path("home"));
    da::SetPathSetting("mail_root", dir_->Path("etc/virtual"));
    da::SetPathSetting("proftpd_passwd", dir_->Path("etc/proftpd.passwd"));
    da::SetPathSetting("named_conf", dir_->Path("etc/named.conf"));
    da::SetPathSetting("zone_owner", "root:root");
    fakes_ = std::make_unique<testutil::SystemFakes>(*dir_);
    root_ = da::Root::Open(dir_->Path("directadmin"));
    auto hash = auth::HashPassword("Secret123");
    ASSERT_TRUE(hash);
    options_ = {};
    options_.NamedDir = dir_->Path("var/named");
    options_.DefaultIP = "192.0.2.10";
    options_.PHPShort = "83";
    options_.PasswordHash = *hash;
    req_ = {};
    req_.Username = "newbie";
    req_.Email = "owner@newbie.test";
    req_.Password = "Secret123";
    req_.Domain = "newbie.test";
    req_.IP = "192.0.2.20";
    req_.Package = "starter";
  }

  da::Account Load(const std::string& name) {
    auto a = da::LoadAccount(root_, name);
    EXPECT_TRUE(a) << name;
    return a ? *a : da::Account{};
  }
  Result<da::ChangeSet> Plan() { return CreateUser(root_, Load("resel"), req_, options_); }
  // The plan's refusal, "" when it plans.
  std::string PlanError() {
    auto set = Plan();
    return set ? "" : set.error().message();
  }
  da::ApplyOutcome Apply(const da::ChangeSet& set, const da::ApplyOptions& o = {}) {
    return da::Apply(root_, platform::CancelToken(), set, dir_->Path("backups"), o);
  }
  std::string Home() const { return dir_->Path("home/newbie"); }
  std::string UserConf() const { return root_.User("newbie", "user.conf"); }
  std::string UsersList() const {
    return testing::ReadFileOrEmpty(root_.User("resel", "users.list"));
  }
  // A fake of `name` that fails with status 9.
  void Failing(const std::string& name) {
    da::SetPathSetting(name + "_bin",
                       dir_->WriteFile("fakes/" + name + "-failing",
                                       "#!/bin/sh\necho " + name + " refused\nexit 9\n", 0755));
  }
  // A tmpfs over the tree's folder `rel` holding what the folder held.
  testing::ScopedTmpfs* MountOver(const std::string& rel, size_t bytes) {
    const std::string at = dir_->Path(rel);
    const std::string saved = dir_->Path(rel + ".saved");
    EXPECT_EQ(testing::Exec({"/bin/cp", "-a", at, saved}).exit_code, 0);
    auto fs = std::make_unique<testing::ScopedTmpfs>(at, bytes);
    if (!fs->ok()) return nullptr;
    EXPECT_EQ(testing::Exec({"/bin/cp", "-a", saved + "/.", at}).exit_code, 0);
    mounts_.push_back(std::move(fs));
    return mounts_.back().get();
  }

  // Creating the account again succeeds and leaves it loadable.
  void ExpectCreatedAgain(const std::string& where) {
    auto again = Plan();
    ASSERT_TRUE(again) << where << ": " << again.error().message();
    auto out = Apply(*again);
    ASSERT_TRUE(out.ok()) << where << ": " << out.err->message();
    EXPECT_EQ(Load("newbie").Creator, "resel") << where;
    EXPECT_THAT(UsersList(), HasSubstr("newbie\n")) << where;
  }
  // The administrator's delete handles what is there: a loadable account
  // gets DirectAdmin's delete task; leftovers of a creation that stopped
  // before user.conf are removed by the set itself, after which nothing of
  // the account remains.
  void ExpectDeletable(const std::string& where) {
    auto del = DeleteUser(root_, Load("admin"), {"newbie"});
    ASSERT_TRUE(del) << where << ": " << del.error().message();
    if (Exists(UserConf())) {
      ASSERT_EQ(del->Tasks.size(), 1u) << where;
      EXPECT_EQ(del->Tasks[0].Get("select0"), "newbie") << where;
      return;
    }
    EXPECT_TRUE(del->Tasks.empty()) << where;
    auto out = Apply(*del);
    ASSERT_TRUE(out.ok()) << where << ": " << out.err->message();
    EXPECT_FALSE(Exists(Home())) << where;
    EXPECT_FALSE(Exists(root_.User("newbie"))) << where;
  }

  std::unique_ptr<testing::TempDir> dir_;
  std::unique_ptr<testutil::SystemFakes> fakes_;
  std::vector<std::unique_ptr<testing::ScopedTmpfs>> mounts_;
  da::Root root_;
  CreateUserRequest req_;
  CreateOptions options_;
};

// A fault the plan or the preflight finds answers with the error and
// touches nothing; once the cause is fixed the same creation succeeds.
TEST_F(AccountFaultsTest, RefusedBeforeAnythingIsTouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files their owners";
  struct Case {
    std::string name;
    std::function<bool(AccountFaultsTest&)> fault;  // false: skip the row
    std::function<void(AccountFaultsTest&)> fix;
    std::string want;  // the beginning of the plan's or the apply's error
  };
  const Case cases[] = {
      {"zone owner's group missing",
       [](auto&) {
         da::SetPathSetting("zone_owner", "root:zk_no_bind");
         return true;
       },
       [](auto&) { da::SetPathSetting("zone_owner", "root:root"); },
       "chown VAR/newbie.test.db root:zk_no_bind: group: unknown group zk_no_bind"},
      {"group a command names missing",
       [](auto& t) {
         t.fakes_->groups.erase("access");
         return true;
       },
       [](auto& t) { t.fakes_->groups["access"] = 78; }, "system group access does not exist"},
      {"program missing",
       [](auto& t) {
         da::SetPathSetting("useradd_bin", t.dir_->Path("fakes/none"));
         return true;
       },
       [](auto& t) { da::SetPathSetting("useradd_bin", t.dir_->Path("fakes/useradd")); },
       "FAKES/none -u "},
      {"data folder read-only",
       [](auto& t) {
         auto* fs = t.MountOver("directadmin/data/users", 8 << 20);
         return fs != nullptr && fs->SetReadOnly(true);
       },
       [](auto& t) { ASSERT_TRUE(t.mounts_.back()->SetReadOnly(false)); },
       "mkdir USERS/newbie: read-only file system"},
  };
  for (const Case& c : cases) {
    Fresh();
    if (!c.fault(*this)) {
      std::cout << "[ SKIPPED  ] row \"" << c.name << "\": no tmpfs mount here\n";
      continue;
    }
    std::string want = c.want;
    for (auto [key, value] : {std::pair{"VAR", dir_->Path("var/named")},
                              {"FAKES", dir_->Path("fakes")},
                              {"USERS", dir_->Path("directadmin/data/users")}}) {
      if (size_t at = want.find(key); at != std::string::npos) want.replace(at, strlen(key), value);
    }
    const std::string users_before = UsersList();
    auto set = Plan();
    std::string err;
    if (!set) {
      err = set.error().message();
    } else {
      auto out = Apply(*set);
      ASSERT_FALSE(out.ok()) << c.name;
      err = out.err->message();
      EXPECT_TRUE(out.result.Commands.empty()) << c.name;
      EXPECT_TRUE(out.failure.restored.empty()) << c.name;
    }
    EXPECT_THAT(err, StartsWith(want)) << c.name;
    EXPECT_FALSE(Exists(Home())) << c.name;
    EXPECT_FALSE(Exists(UserConf())) << c.name;
    EXPECT_EQ(UsersList(), users_before) << c.name;
    EXPECT_EQ(fakes_->Log(), "") << c.name << ": no command ran";
    c.fix(*this);
    ExpectCreatedAgain(c.name);
  }
}

// A fault after the run started. Before the host commands the files are put
// back and what the folder commands made is a leftover home, which a new
// creation makes again and the delete removes; once groupadd has run the
// files stay, so the account is listed and DirectAdmin's delete removes it.
TEST_F(AccountFaultsTest, FailuresPartWayLeaveAnAccountCreateOrDeleteHandles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files their owners";
  struct Case {
    std::string name;
    // Sets the fault up; false skips the row.
    std::function<bool(AccountFaultsTest&, da::ApplyOptions&)> fault;
    std::function<void(AccountFaultsTest&)> fix;
    std::string want;
    bool kept;  // the files stay (a host command had run)
  };
  const Case cases[] = {
      {"data folder turns read-only at the first data file",
       [](auto& t, da::ApplyOptions& o) {
         auto* fs = t.MountOver("directadmin/data/users", 8 << 20);
         if (fs == nullptr) return false;
         const std::string conf = t.UserConf();
         o.before_step = [fs, conf](std::string_view step) {
           if (step == conf) fs->SetReadOnly(true);
         };
         return true;
       },
       [](auto& t) { ASSERT_TRUE(t.mounts_.back()->SetReadOnly(false)); },
       "mkdir USERS/newbie: read-only file system", false},
      {"mail folder full",
       [](auto& t, da::ApplyOptions&) {
         auto* fs = t.MountOver("etc/virtual", 8 << 20);
         return fs != nullptr && fs->LeaveFree(8 << 10);
       },
       [](auto& t) { ASSERT_TRUE(t.mounts_.back()->LeaveFree(8 << 20)); },
       "no space left on device", false},
      {"groupadd fails",
       [](auto& t, da::ApplyOptions&) {
         t.Failing("groupadd");
         return true;
       },
       [](auto& t) { da::SetPathSetting("groupadd_bin", t.dir_->Path("fakes/groupadd")); },
       "FAKES/groupadd-failing -g ", false},
      {"useradd fails after groupadd",
       [](auto& t, da::ApplyOptions&) {
         t.Failing("useradd");
         return true;
       },
       nullptr, "FAKES/useradd-failing -u ", true},
      {"setquota fails late",
       [](auto& t, da::ApplyOptions&) {
         t.Failing("setquota");
         return true;
       },
       nullptr, "FAKES/setquota-failing -u ", true},
  };
  for (const Case& c : cases) {
    Fresh();
    da::ApplyOptions opts;
    if (!c.fault(*this, opts)) {
      std::cout << "[ SKIPPED  ] row \"" << c.name << "\": no tmpfs mount here\n";
      continue;
    }
    std::string want = c.want;
    for (auto [key, value] : {std::pair{"FAKES", dir_->Path("fakes")},
                              {"USERS", dir_->Path("directadmin/data/users")}}) {
      if (size_t at = want.find(key); at != std::string::npos) want.replace(at, strlen(key), value);
    }
    const std::string users_before = UsersList();
    auto set = Plan();
    ASSERT_TRUE(set) << c.name << ": " << set.error().message();
    const da::testutil::Snapshot before = da::testutil::Take(*set);
    auto out = Apply(*set, opts);
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_THAT(out.err->message(), HasSubstr(want)) << c.name;
    EXPECT_TRUE(out.failure.unrestored.empty()) << c.name;
    if (c.kept) {
      EXPECT_FALSE(out.failure.kept.empty()) << c.name;
      EXPECT_EQ(Load("newbie").Creator, "resel") << c.name;
      EXPECT_THAT(UsersList(), HasSubstr("newbie\n")) << c.name;
      EXPECT_EQ(PlanError(), "username newbie already exists") << c.name;
      ExpectDeletable(c.name);
      continue;
    }
    da::testutil::ExpectOldOrNew(*set, before, /*old_only=*/true, c.name);
    EXPECT_EQ(UsersList(), users_before) << c.name;
    EXPECT_TRUE(CreationLeftovers(Home())) << c.name;
    c.fix(*this);
    // Every other row creates again at once; the rest delete first.
    ExpectCreatedAgain(c.name);
  }
}

// The delete of leftovers, and a home that is someone's is never taken
// for one.
TEST_F(AccountFaultsTest, LeftoversAreDeletableAndForeignHomesAreNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files their owners";
  Failing("groupadd");
  auto set = Plan();
  ASSERT_TRUE(set);
  ASSERT_FALSE(Apply(*set).ok());
  ASSERT_TRUE(CreationLeftovers(Home()));
  ExpectDeletable("leftovers");
  da::SetPathSetting("groupadd_bin", dir_->Path("fakes/groupadd"));
  ExpectCreatedAgain("after the delete");

  Fresh();
  dir_->WriteFile("home/newbie/domains/old.test/public_html/index.html", "someone's\n");
  dir_->MkdirAll("home/newbie/Maildir/new");
  EXPECT_EQ(PlanError(), "home " + Home() + " already exists");
  auto del = DeleteUser(root_, Load("admin"), {"newbie"});
  ASSERT_FALSE(del);
  EXPECT_THAT(del.error().message(), StartsWith("newbie: "));
  // A home with only folders, links and .shadow is a leftover; a system
  // user of the name makes it someone's.
  Fresh();
  dir_->MkdirAll("home/newbie/Maildir/new");
  dir_->WriteFile("home/newbie/.shadow", "$6$x\n", 0640);
  ASSERT_EQ(::symlink("./domains/x/public_html", (Home() + "/public_html").c_str()), 0);
  EXPECT_TRUE(CreationLeftovers(Home()));
  fakes_->users["newbie"] = 1500;
  EXPECT_FALSE(DeleteUser(root_, Load("admin"), {"newbie"}));
  fakes_->users.erase("newbie");
  ExpectDeletable("a home with a link and .shadow");
}

// A kill -9 of the server before any step: each file holds its old content
// or its new one, and the account is deletable or created again.
TEST_F(AccountFaultsTest, KilledAtAnyStep) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files their owners";
  auto probe = Plan();
  ASSERT_TRUE(probe);
  const std::vector<std::string> steps = da::testutil::Steps(*probe);
  size_t mkdirs = 0;
  for (const auto& c : probe->Cmds) mkdirs += c.Path == "/bin/mkdir";
  const size_t files = probe->Files.size();
  // The first folder, one between, every file up to user.conf (the third
  // file, .shadow, then user.conf), the middle and last file, groupadd,
  // useradd, and the last command.
  const std::vector<size_t> points = {0,
                                      mkdirs / 2,
                                      mkdirs,
                                      mkdirs + 2,
                                      mkdirs + 3,
                                      mkdirs + 4,
                                      mkdirs + files / 2,
                                      mkdirs + files - 1,
                                      mkdirs + files,
                                      mkdirs + files + 1,
                                      steps.size() - 1};
  for (size_t k : points) {
    Fresh();
    auto set = Plan();
    ASSERT_TRUE(set);
    const std::vector<std::string> here = da::testutil::Steps(*set);
    ASSERT_EQ(here.size(), steps.size());
    const std::string where = "killed before " + here[k];
    const da::testutil::Snapshot before = da::testutil::Take(*set);
    ASSERT_TRUE(da::testutil::ApplyKilledAt(root_, *set, dir_->Path("backups"), k)) << where;
    da::testutil::ExpectOldOrNew(*set, before, /*old_only=*/false, where);
    if (Exists(UserConf())) {
      EXPECT_EQ(PlanError(), "username newbie already exists") << where;
      ExpectDeletable(where);
      continue;
    }
    // Without user.conf: created again at once, or deleted then created.
    if (k % 2 == 0 && Exists(Home())) ExpectDeletable(where);
    ExpectCreatedAgain(where);
  }
}

}  // namespace
}  // namespace zorvik::accounts
