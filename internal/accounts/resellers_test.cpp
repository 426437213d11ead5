// Resellers and administrators built on the demo tree by admin; the system
// tables and commands are faked.
#include "internal/accounts/resellers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "internal/accounts/newaccount_testutil.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "testing/tempdir.h"

namespace zorvik::accounts {
namespace {

using ::testing::HasSubstr;

// Holds a valid request for a reseller "gold1" made by the demo administrator. A test changes only
// the part it is about, so a refusal can be traced to that change.
class ResellersTest : public ::testing::Test {
 public:  // the case table changes the fixture
  void SetUp() override {
    da::ResetPathSettingsForTesting();
    testing::WriteDemoTree(dir_.path());
    da::SetPathSetting("home_root", dir_.Path("home"));
    da::SetPathSetting("mail_root", dir_.Path("etc/virtual"));
    da::SetPathSetting("proftpd_passwd", dir_.Path("etc/proftpd.passwd"));
    da::SetPathSetting("named_conf", dir_.Path("etc/named.conf"));
    // Refusals runs SetUp again for each case. The old fakes must be gone before new ones are
    // made; plain assignment would destroy them after the new ones were built.
    fakes_.reset();
    fakes_ = std::make_unique<testutil::SystemFakes>(dir_);
    root_ = da::Root::Open(dir_.Path("directadmin"));
    // Only has the shape of a crypt string; no test here verifies a password against it.
    options_.PasswordHash = "$6$saltsaltsaltsalt$hash";
    // Clears what an earlier case changed, such as Admin or IPMode, which the lines below do not
    // set.
    req_ = {};
    req_.User.Username = "gold1";
    req_.User.Email = "g@gold1.test";
    req_.User.Password = "Secret123";
    req_.User.Domain = "gold1.test";
    req_.User.IP = "192.0.2.10";
    req_.User.Package = "gold";
    // One key of each kind: a limit, the user count, an IP mode, a feature and a key that is
    // neither limit nor feature.
    dir_.WriteFile("directadmin/data/admin/packages/gold.pkg",
                   "bandwidth=1000\nnusers=10\nip=assign\ncgi=ON\nextra=kept\n", 0600);
  }
  void TearDown() override {
    fakes_.reset();
    da::ResetPathSettingsForTesting();
  }
  da::Account Admin() { return *da::LoadAccount(root_, "admin"); }
  static const da::FileChange* File(const da::ChangeSet& set, const std::string& path) {
    for (const auto& f : set.Files) {
      if (f.Path == path) return &f;
    }
    return nullptr;
  }
  // A missing file is recorded as a failure and gives an empty KV, so the checks that follow fail
  // instead of reading through a null pointer.
  da::KV KVOf(const da::ChangeSet& set, const std::string& path) {
    const da::FileChange* f = File(set, path);
    EXPECT_NE(f, nullptr) << path;
    return f ? *da::ParseKV(f->Data) : da::KV();
  }

  testing::TempDir dir_;
  std::unique_ptr<testutil::SystemFakes> fakes_;
  da::Root root_;
  CreateResellerRequest req_;
  CreateOptions options_;
};

TEST_F(ResellersTest, AResellerTakesItsPackage) {
  auto set = CreateReseller(root_, Admin(), req_, options_);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Create reseller gold1");
  da::KV conf = KVOf(*set, root_.User("gold1", "user.conf"));
  EXPECT_EQ(conf.Get("bandwidth"), "1000");
  EXPECT_EQ(conf.Get("cgi"), "ON");
  EXPECT_FALSE(conf.Has("nusers"));  // the package's user count is the reseller's own
  EXPECT_FALSE(conf.Has("extra"));   // neither a limit nor a feature
  EXPECT_EQ(conf.Get("usertype"), "reseller");
  EXPECT_EQ(conf.Get("package"), "gold");
  da::KV rconf = KVOf(*set, root_.User("gold1", "reseller.conf"));
  EXPECT_EQ(rconf.Get("nusers"), "10");
  EXPECT_EQ(rconf.Get("extra"), "kept");
  EXPECT_EQ(rconf.Get("ip"), "shared");  // the request's mode, not the package's
  EXPECT_EQ(rconf.Get("ips"), "0");
  EXPECT_EQ(rconf.Get("ns1"), Admin().NS1);
  // The packages directory is made last, after CreateUser's commands.
  EXPECT_EQ(set->Cmds.back().Line(), da::MkdirBin() + " -p " + root_.User("gold1", "packages"));
  // The demo tree lists only "resel"; the new name is sorted in front of it.
  EXPECT_EQ(File(*set, root_.Admin("reseller.list"))->Data, "gold1\nresel\n");
  EXPECT_EQ(File(*set, root_.Admin("admin.list")), nullptr);
}

TEST_F(ResellersTest, Refusals) {
  struct Case {
    std::string name;
    // Gets the fixture itself, so that a case can change the request as well as files in the tree.
    std::function<void(ResellersTest&)> change;
    std::string message;
  } cases[] = {
      {"not an administrator", [](auto&) {}, "only administrators create resellers"},
      {"ip mode", [](ResellersTest& t) { t.req_.IPMode = "dedicated"; },
       "ip mode must be shared, assign or sharedreseller"},
      {"no package", [](ResellersTest& t) { t.req_.User.Package = ""; }, "invalid package"},
      {"missing package", [](ResellersTest& t) { t.req_.User.Package = "silver"; },
       "reseller package silver not found"},
      {"bad admin package",
       [](ResellersTest& t) {
         t.req_.Admin = true;
         // The package is optional for an administrator, but a name that is given still has to be
         // valid.
         t.req_.User.Package = "../x";
       },
       "invalid package"},
      {"unreadable level list",
       [](ResellersTest& t) {
         // Puts a directory where the list file was. Reading it fails even for root, whom
         // permission bits would not stop. As this is the last case, no later one meets the
         // directory.
         ASSERT_EQ(::unlink(t.root_.Admin("reseller.list").c_str()), 0);
         t.dir_.MkdirAll("directadmin/data/admin/reseller.list");
       },
       "read"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from a fresh request, as the one before left its change in req_.
    SetUp();
    c.change(*this);
    da::Account actor =
        c.name == "not an administrator" ? *da::LoadAccount(root_, "resel") : Admin();
    auto set = CreateReseller(root_, actor, req_, options_);
    ASSERT_FALSE(set);
    // "read" is a marker, not the expected text: the message comes from the failed read, so only
    // the file name in it is checked.
    if (c.message == "read") {
      EXPECT_THAT(set.error().message(), HasSubstr("reseller.list"));
    } else {
      EXPECT_EQ(set.error().message(), c.message);
    }
  }
}

TEST_F(ResellersTest, ModifyResellerNamesTheChangedKeys) {
  // The keys in the reason follow the order of the calls: limits first, then features, then the IP
  // mode. "yes" is stored as "ON".
  auto set = ModifyReseller(root_, Admin(), "resel", {{"nusers", "20"}, {"quota", "20480"}},
                            {{"oversell", "yes"}}, "assign");
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_EQ(set->Files.size(), 1u);
  // quota is unchanged; nusers, oversell and ip change.
  EXPECT_EQ(set->Files[0].Why, "reseller.conf: nusers, oversell, ip");
  ASSERT_EQ(set->Tasks.size(), 1u);
  EXPECT_EQ(set->Tasks[0].Encode(), "action=cache&user=resel&value=showallusers");

  // The same quota value alone changes nothing, so neither a file nor a task is planned.
  auto none = ModifyReseller(root_, Admin(), "resel", {{"quota", "20480"}}, {}, "");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Empty());
  // bob is an ordinary user without a reseller.conf. The error comes before the empty maps could
  // end in an empty set.
  auto missing = ModifyReseller(root_, Admin(), "bob", {}, {}, "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kNotFound));
  // Nothing is asked to change, yet the call is refused, because the actor's level is checked
  // first.
  auto user = ModifyReseller(root_, *da::LoadAccount(root_, "resel"), "resel", {}, {}, "");
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message(), "only administrators modify resellers");
}

}  // namespace
}  // namespace zorvik::accounts
