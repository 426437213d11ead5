// The creation routes through the real route table on the demo tree, with
// the system commands and user tables faked: resel (a reseller with the user
// package "starter" and its address 192.0.2.20) creates users; admin creates
// resellers and administrators.
#include "internal/accounts/routes_create.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/accounts/newaccount_testutil.h"
#include "internal/base/strings.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "testing/routetest.h"

namespace zorvik::accounts {
namespace {

using httpapi::logintest::Reply;
using json = nlohmann::json;
using ::testing::HasSubstr;

// Logs in through the base fixture and replaces the system commands with fakes that record their
// calls. Writes stay off until a test configures writes=on, so a test that expects changes has to
// switch them on itself.
class CreateRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // The fakes are set up after the base fixture, which they need for its directory, and TearDown
    // releases them in the opposite order.
    fakes_ = std::make_unique<testutil::SystemFakes>(dir_);
    // Gives zone files an owner and group that exist on any Linux host; the failing-creation test
    // overrides it with an unknown group.
    Configure("zone_owner=root:root\n");
  }
  void TearDown() override {
    fakes_.reset();
    LoginTest::TearDown();
  }
  // A body that resel may send as it stands: the address and the package are its own. Email and
  // domain derive from the name, so different names never collide on the domain.
  static json NewUser(const std::string& name) {
    return {{"username", name},         {"email", name + "@mail.test"}, {"password", "Secret123"},
            {"domain", name + ".test"}, {"ip", "192.0.2.20"},           {"package", "starter"}};
  }
  // NewUser("newbie") with the given members replaced or added.
  static json NewbieWith(const json& changes) {
    json b = NewUser("newbie");
    b.update(changes);
    return b;
  }
  std::string Read(const std::string& user, const std::string& file) const {
    return testing::ReadFileOrEmpty(UserFile(user, file));
  }
  // Every file of the tree's data, mail and FTP parts with its content.
  std::string Snapshot() const {
    // Covers seven files that list accounts, ids, domains or zones. Each path is written before
    // its content, so equal text cannot move from one file to another unnoticed. A missing file
    // reads as empty, so the two cases look alike.
    std::string out;
    for (const std::string& f :
         {UserFile("resel", "users.list"), Tree() + "/data/admin/high_uid.number",
          Tree() + "/data/admin/reseller.list", Tree() + "/data/admin/admin.list",
          dir_.Path("etc/virtual/domains"), dir_.Path("etc/proftpd.passwd"),
          dir_.Path("etc/named.conf")}) {
      out += f + "\n" + testing::ReadFileOrEmpty(f);
    }
    return out;
  }

  std::unique_ptr<testutil::SystemFakes> fakes_;
};

TEST_F(CreateRoutesTest, CreateOptionsForResellerAndAdmin) {
  // The reseller is offered only its own address, while default_ip is the server's first one and
  // need not be among them.
  Reply r = Get("/api/reseller/create-options", Session("resel", "reseller"));
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["ips"], json::array({"192.0.2.20"}));
  EXPECT_EQ(r.body["default_ip"], "192.0.2.10");
  EXPECT_EQ(r.body["packages"].size(), 1u);
  EXPECT_EQ(r.body["packages"][0]["name"], "starter");
  EXPECT_EQ(r.body["reseller_packages"], json::array());
  EXPECT_EQ(r.body["max_username_length"], 10);
  EXPECT_EQ(r.body["policy"], (json{{"Difficult", true}, {"MinLength", 6}}));
  EXPECT_EQ(r.body["limit_keys"].size(), 13u);
  EXPECT_EQ(r.body["feature_keys"].size(), 22u);
  // Index 21 is the last of the 22 keys, so this pins the end of the list as well as its length.
  EXPECT_EQ(r.body["feature_keys"][21], "oversell");
  EXPECT_EQ(r.body["skins"], json::array({"evolution", "enhanced"}));
  // Keys in ascending order.
  EXPECT_EQ(r.text.find("{\"default_ip\""), 0u);

  // With serverip on, the pool's "server" and "shared" addresses follow its
  // own, once each.
  Append(UserFile("resel", "reseller.conf"), "serverip=ON\n");
  r = Get("/api/reseller/create-options", Session("resel", "reseller"));
  EXPECT_EQ(r.body["ips"], json::array({"192.0.2.20", "192.0.2.10"}));

  r = Get("/api/reseller/create-options", Session("admin", "admin"));
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["ips"], json::array({"192.0.2.10", "192.0.2.20"}));
  EXPECT_FALSE(r.body["reseller_packages"].empty());

  // A plain user is below the "reseller" level of the route and is stopped before the handler.
  EXPECT_EQ(Get("/api/reseller/create-options", Session("bob", "user")).code, 403);
}

TEST_F(CreateRoutesTest, DryRunPreviewsWithoutSecretsAndWritesOffRefuses) {
  // Writes are still off in this test, and both the preview and the refusal are compared with this
  // state.
  const std::string before = Snapshot();
  auto resel = Session("resel", "reseller");
  // A dry run is answered with 200 even though writes are off, and reports that state in
  // writes_enabled.
  Reply r = Post("/api/reseller/users?dry_run=1", resel, NewUser("newbie"));
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["dry_run"], true);
  EXPECT_EQ(r.body["title"], "Create user newbie (newbie.test)");
  EXPECT_EQ(r.body["writes_enabled"], false);
  Reply dotted =
      Post("/api/reseller/users?dry_run=1", resel, NewbieWith({{"domain", "NewBie.Test."}}));
  // Capitals and the final dot are gone from the title, so the preview shows the domain in its
  // normalized form.
  EXPECT_EQ(dotted.body["title"], "Create user newbie (newbie.test)") << dotted.text;
  // The crypt string is nowhere in the preview.
  EXPECT_EQ(r.text.find("$6$"), std::string::npos);
  // The preview still names the command that sets the password; chpasswd -e takes an encrypted
  // password, which is why the crypt string must be kept out of the text.
  EXPECT_THAT(r.text, HasSubstr("chpasswd -e"));

  // The same body without dry_run is refused by the write switch, although the preview has just
  // shown it to be valid.
  r = Post("/api/reseller/users", resel, NewUser("newbie"));
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.ErrorCode(), "writes_disabled");
  EXPECT_EQ(Snapshot(), before);
  // An empty log means that neither the preview nor the refused request ran a faked system
  // command.
  EXPECT_EQ(fakes_->Log(), "");
}

TEST_F(CreateRoutesTest, RefusalsAnswerAndWriteNothing) {
  // With writes on, a refusal below can only come from the check under test and not from the write
  // switch.
  Configure("writes=on\n");
  // A name the mail root lists, once written with a final dot.
  dir_.WriteFile("etc/virtual/domains",
                 testing::ReadFileOrEmpty(dir_.Path("etc/virtual/domains")) + "mail-only.test.\n",
                 0640);
  // Taken after the mail domain was added, so that the test's own change does not count as a
  // difference.
  const std::string before = Snapshot();
  auto resel = Session("resel", "reseller");
  auto admin = Session("admin", "admin");
  struct Case {
    std::string path;
    httpapi::logintest::Cookie who;
    json body;
    int code;
    std::string error;
    std::string message;
  } cases[] = {
      {"/api/reseller/users", Session("bob", "user"), NewUser("newbie"), 403, "forbidden",
       "insufficient privileges"},
      {"/api/admin/resellers", resel, NewUser("newbie"), 403, "forbidden",
       "insufficient privileges"},
      {"/api/reseller/users", resel, NewbieWith({{"password", "short"}}), 400, "invalid",
       "password is too short"},
      {"/api/reseller/users", resel, NewbieWith({{"username", "new\nbie"}}), 400, "invalid",
       "username must be lower-case letters/digits, start with a letter and be at most 10 "
       "characters"},
      {"/api/reseller/users", resel, NewUser("bob"), 400, "invalid", "username bob already exists"},
      {"/api/reseller/users", resel, NewbieWith({{"domain", "bob.test"}}), 400, "invalid",
       "domain bob.test already exists on this server"},
      // Capitals and a final dot name the same domain.
      {"/api/reseller/users", resel, NewbieWith({{"domain", "bob.test."}}), 400, "invalid",
       "domain bob.test already exists on this server"},
      {"/api/reseller/users", resel, NewbieWith({{"domain", "BOB.TEST"}}), 400, "invalid",
       "domain bob.test already exists on this server"},
      {"/api/reseller/users", resel, NewbieWith({{"domain", " Bob.Test. "}}), 400, "invalid",
       "domain bob.test already exists on this server"},
      {"/api/reseller/users", resel, NewbieWith({{"domain", "Mail-Only.Test."}}), 400, "invalid",
       "domain mail-only.test already exists on this server"},
      {"/api/reseller/users", resel, NewbieWith({{"domain", "new.test.."}}), 400, "invalid",
       "invalid domain \"new.test..\""},
      {"/api/reseller/users", resel, NewbieWith({{"package", "basic"}}), 400, "invalid",
       "package basic not found"},
      {"/api/reseller/users", resel, NewbieWith({{"ip", "192.0.2.10"}}), 400, "invalid",
       "IP 192.0.2.10 is not available to this reseller"},
      {"/api/reseller/users", resel, NewbieWith({{"extra", 1}}), 400, "bad_request",
       "invalid JSON body: json: unknown field \"extra\""},
      {"/api/admin/resellers", admin, NewUser("newbie"), 400, "invalid",
       "reseller package starter not found"},
      {"/api/admin/resellers", admin, NewbieWith({{"package", ""}}), 400, "invalid",
       "invalid package"},
      {"/api/admin/resellers", admin, NewbieWith({{"admin", true}, {"ip_mode", "dedicated"}}), 400,
       "invalid", "ip mode must be shared, assign or sharedreseller"},
  };
  // The cases tell the layers apart. An unknown key fails while the body is read and gives
  // "bad_request", while a bad value gives "invalid". One final dot is accepted as part of a
  // domain name, so "bob.test." meets the existing bob.test, but "new.test.." has two and is
  // invalid. "starter" is a user package, so a reseller creation does not find it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump() + " " + c.path);
    Reply r = Post(c.path, c.who, c.body);
    EXPECT_EQ(r.code, c.code) << r.text;
    EXPECT_EQ(r.ErrorCode(), c.error);
    EXPECT_EQ(r.ErrorMessage(), c.message);
  }
  // Compared once after all cases, so a single write by any of them fails the test.
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(fakes_->Log(), "");
  // No task may be queued either, since a queued task would act on an account that does not exist.
  EXPECT_EQ(Queue(), "");
}

TEST_F(CreateRoutesTest, ResellerCreatesAUser) {
  // Changing a file's owner to another account needs root, so the test is skipped and not failed
  // for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the new files their owners";
  Configure("writes=on\n");
  Reply r = Post("/api/reseller/users", Session("resel", "reseller"), NewUser("newbie"));
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["ok"], true);
  // The reply of a real creation must hide the crypt string just as the preview does.
  EXPECT_EQ(r.text.find("$6$"), std::string::npos);
  EXPECT_EQ(Read("resel", "users.list"), "bob\nnewbie\n");
  EXPECT_THAT(Read("newbie", "user.conf"), HasSubstr("package=starter\n"));
  EXPECT_THAT(Queue(), HasSubstr("action=rewrite&user=newbie&value=httpd"));
  // The id is passed to groupadd explicitly and not left to the system's choice; the fake logs
  // each argument in brackets.
  EXPECT_THAT(fakes_->Log(), HasSubstr("groupadd [-g] [1005] [newbie]\n"));
  auto audit = Audit("write");
  // One creation leaves exactly one audit entry, however many files and commands it takes.
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["what"], "user_create");
  for (const auto& line : audit_sink_->Lines()) EXPECT_EQ(line.find("$6$"), std::string::npos);
}

// A host without the zone owner's group: the creation is refused before
// anything is written and succeeds once the group is configured. A creation
// whose first host command fails leaves only folders in the home, which the
// administrator's delete removes and a new creation makes again.
TEST_F(CreateRoutesTest, FailedCreationLeavesNoHalfMadeAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the new files their owners";
  // The group does not exist, so resolving the zone owner fails. That has to happen before the
  // first file or command.
  Configure("writes=on\nzone_owner=root:zk_no_bind\n");
  const std::string before = Snapshot();
  auto resel = Session("resel", "reseller");
  Reply r = Post("/api/reseller/users", resel, NewUser("newbie"));
  EXPECT_EQ(r.code, 500) << r.text;
  EXPECT_EQ(r.ErrorCode(), "apply_failed");
  EXPECT_THAT(r.ErrorMessage(), HasSubstr("root:zk_no_bind: group: unknown group zk_no_bind"));
  // Both lists are empty because nothing had been run or written yet, so there was nothing to put
  // back.
  EXPECT_EQ(r.body["error"]["commands_run"], json::array());
  EXPECT_EQ(r.body["error"]["restored"], json::array());
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(fakes_->Log(), "");
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("home/newbie")));

  // With the group corrected, the next attempt gets past the owner check and reaches the host
  // commands.
  Configure("zone_owner=root:root\n");
  // Kept so that the working fake can be put back after the failing one has done its part.
  const std::string groupadd = da::GroupaddBin();
  da::SetPathSetting("groupadd_bin",
                     dir_.WriteFile("fakes/groupadd-failing", "#!/bin/sh\nexit 4\n", 0755));
  r = Post("/api/reseller/users", resel, NewUser("newbie"));
  EXPECT_EQ(r.code, 500) << r.text;
  EXPECT_THAT(r.body["error"]["failed"].get<std::string>(), HasSubstr("groupadd-failing"));
  // user.conf had already been written when groupadd failed, so it is among the files that were
  // rolled back.
  EXPECT_THAT(r.body["error"]["restored"], ::testing::Contains(UserFile("newbie", "user.conf")));
  // The home folders were made before groupadd ran. Commands are reported but not undone, unlike
  // files.
  EXPECT_THAT(r.body["error"]["commands_run"].get<std::vector<std::string>>(),
              ::testing::Contains(HasSubstr("/bin/mkdir -p " + dir_.Path("home/newbie"))));
  auto failed = Audit("write_failed");
  // The first entry belongs to the unknown group, the second to the failing groupadd, so index 1
  // is the one to compare with this reply.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1]["restored"], r.body["error"]["restored"]);
  EXPECT_EQ(Read("resel", "users.list"), "bob\n");
  // The folder outlives the rollback, which is the leftover that the delete below must be able to
  // remove.
  EXPECT_TRUE(std::filesystem::exists(dir_.Path("home/newbie/Maildir")));

  // Sent by the administrator: newbie is no longer in the reseller's users.list after the
  // rollback.
  Reply del =
      Post("/api/reseller/users/delete", Session("admin", "admin"), {{"users", {"newbie"}}});
  ASSERT_EQ(del.code, 200) << del.text;
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("home/newbie")));

  // Back to the recording fake, so the last attempt shows that the earlier failures block neither
  // the name nor the domain.
  da::SetPathSetting("groupadd_bin", groupadd);
  r = Post("/api/reseller/users", resel, NewUser("newbie"));
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(Read("resel", "users.list"), "bob\nnewbie\n");
}

TEST_F(CreateRoutesTest, AdminCreatesResellerAndAdministrator) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the new files their owners";
  Configure("writes=on\n");
  auto admin = Session("admin", "admin");
  json body = NewUser("res2");
  // The blanks around the name must be trimmed before it is used, as the title and the file paths
  // below show.
  body["username"] = " res2 ";
  body["ip"] = "192.0.2.10";
  body["package"] = "resel_basic";
  body["ip_mode"] = "assign";
  Reply r = Post("/api/admin/resellers", admin, body);
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Create reseller res2");
  auto conf = da::ReadKV(UserFile("res2", "user.conf"));
  ASSERT_TRUE(conf);
  EXPECT_EQ(conf->Get("usertype"), "reseller");
  EXPECT_EQ(conf->Get("package"), "resel_basic");
  // The number of users is a limit of the reseller, so it is expected in reseller.conf and must
  // not appear in user.conf.
  EXPECT_FALSE(conf->Has("nusers"));
  auto rconf = da::ReadKV(UserFile("res2", "reseller.conf"));
  ASSERT_TRUE(rconf);
  // The ip key holds the mode from the request; the address itself goes to ip.list.
  EXPECT_EQ(rconf->Get("ip"), "assign");
  EXPECT_EQ(rconf->Get("ips"), "0");
  EXPECT_EQ(rconf->Get("nusers"), "10");
  EXPECT_EQ(rconf->Get("subject"), "Your account for |domain| is now ready for use.");
  EXPECT_EQ(Read("res2", "ip.list"), "192.0.2.10\n");
  EXPECT_EQ(Read("res2", "users.list"), "");
  EXPECT_THAT(Read("res2", "reseller.allocation"), HasSubstr("nusers=0\n"));
  EXPECT_EQ(Read("res2", "u_welcome.txt"), Read("admin", "u_welcome.txt"));
  // The list is kept sorted and not appended to: "res2" comes before "resel" because the digit 2
  // sorts before the letter e.
  EXPECT_EQ(testing::ReadFileOrEmpty(Tree() + "/data/admin/reseller.list"), "res2\nresel\n");
  EXPECT_THAT(Read("admin", "users.list"), HasSubstr("res2\n"));

  // An administrator needs neither an address nor a package, whereas an empty package is refused
  // for a reseller.
  body = NewUser("boss");
  body["ip"] = "";
  body["package"] = "";
  body["admin"] = true;
  r = Post("/api/admin/resellers", admin, body);
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Create administrator boss");
  conf = da::ReadKV(UserFile("boss", "user.conf"));
  EXPECT_EQ(conf->Get("usertype"), "admin");
  // The package is recorded as "admin" and the limits are open, though the request named no
  // package.
  EXPECT_EQ(conf->Get("package"), "admin");
  EXPECT_EQ(conf->Get("nusers"), "unlimited");
  EXPECT_EQ(conf->Get("oversell"), "ON");
  rconf = da::ReadKV(UserFile("boss", "reseller.conf"));
  EXPECT_EQ(rconf->Get("package"), "admin");
  // No ip_mode was sent for this account, so "shared" is the default.
  EXPECT_EQ(rconf->Get("ip"), "shared");
  // With no address the list is a single empty line and not an empty file.
  EXPECT_EQ(Read("boss", "ip.list"), "\n");
  EXPECT_EQ(testing::ReadFileOrEmpty(Tree() + "/data/admin/admin.list"), "admin\nboss\n");
  // Unchanged from the creation before: an administrator is entered in admin.list only.
  EXPECT_EQ(testing::ReadFileOrEmpty(Tree() + "/data/admin/reseller.list"), "res2\nresel\n");
}

TEST_F(CreateRoutesTest, ModifyReseller) {
  Configure("writes=on\n");
  auto admin = Session("admin", "admin");
  // The feature value "yes" is stored as "ON", so the file keeps one spelling for a switched-on
  // feature.
  Reply r = Post("/api/admin/resellers/resel/modify", admin,
                 json{{"limits", {{"nusers", "20"}}}, {"features", {{"oversell", "yes"}}}});
  ASSERT_EQ(r.code, 200) << r.text;
  auto rconf = da::ReadKV(UserFile("resel", "reseller.conf"));
  EXPECT_EQ(rconf->Get("nusers"), "20");
  EXPECT_EQ(rconf->Get("oversell"), "ON");
  EXPECT_THAT(Queue(), HasSubstr("action=cache&user=resel&value=showallusers"));

  // Sending the stored value again is a success that reports no_change, not an error.
  r = Post("/api/admin/resellers/resel/modify", admin, json{{"limits", {{"nusers", "20"}}}});
  EXPECT_EQ(r.code, 200);
  EXPECT_EQ(r.body["no_change"], true);

  struct Case {
    std::string path;
    json body;
    int code;
    std::string message;
  } cases[] = {
      {"/api/admin/resellers/Resel/modify", json::object(), 400, "invalid username"},
      {"/api/admin/resellers/bob/modify", json::object(), 404, "reseller not found"},
      {"/api/admin/resellers/resel/modify", json{{"ip_mode", "dedicated"}}, 400,
       "ip mode must be shared, assign or sharedreseller"},
      {"/api/admin/resellers/resel/modify", json{{"limits", {{"foo", "1"}}}}, 400,
       "unknown limit \"foo\""},
      {"/api/admin/resellers/resel/modify", json{{"features", {{"bar", "1"}}}}, 400,
       "unknown feature \"bar\""},
  };
  const std::string before = Read("resel", "reseller.conf");
  // "Resel" fails the name check on its capital letter, before any lookup. bob is a valid name but
  // a plain user, so it gives 404. The last three are refused for values or keys that
  // ModifyReseller does not know.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + c.body.dump());
    r = Post(c.path, admin, c.body);
    EXPECT_EQ(r.code, c.code) << r.text;
    EXPECT_EQ(r.ErrorMessage(), c.message);
  }
  EXPECT_EQ(Read("resel", "reseller.conf"), before);
  // The route asks for the "admin" level, so a reseller cannot raise its own limits.
  EXPECT_EQ(Post("/api/admin/resellers/resel/modify", Session("resel", "reseller"),
                 json{{"limits", {{"nusers", "99"}}}})
                .code,
            403);
}

// Eight creations at once by one reseller: the user limit holds and no two
// get one uid.
TEST_F(CreateRoutesTest, ConcurrentCreationsKeepTheLimitAndTheIds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the new files their owners";
  Configure("writes=on\n");
  Append(UserFile("resel", "reseller.conf"), "nusers=5\n");  // bob and four more
  auto resel = Session("resel", "reseller");
  // Sized in advance: each thread writes its own element, which needs no lock as long as the
  // vector does not grow.
  std::vector<int> codes(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      codes[i] = Post("/api/reseller/users", resel, NewUser("cc" + std::to_string(i))).code;
    });
  }
  // All threads must have ended before the codes are read.
  for (auto& t : threads) t.join();
  // The limit of 5 counts bob, so four of the eight fit and the others get 400 from the builder.
  // Counting instead of naming them leaves open which requests win.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 200), 4);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 400), 4);
  auto users = da::ReadList(UserFile("resel", "users.list"));
  ASSERT_TRUE(users);
  EXPECT_EQ(users->size(), 5u);
  // A listed user without a readable user.conf would be a half-made account.
  for (const std::string& u : *users) EXPECT_TRUE(da::ReadKV(UserFile(u, "user.conf"))) << u;
  const std::string log = fakes_->Log();
  std::set<std::string> groupadds;
  for (const std::string& line : Split(log, "\n")) {
    // Cuts the line at its last blank to drop the name: "groupadd [-g] [1005] [cc3]" becomes
    // "groupadd [-g] [1005]". Two accounts with one id would then fall together in the set and
    // leave fewer than four entries.
    if (line.rfind("groupadd", 0) == 0) groupadds.insert(line.substr(0, line.rfind(' ')));
  }
  EXPECT_EQ(groupadds.size(), 4u) << log;
  // Four ids were given out, 1005 to 1008, and the file holds the last one. A refused creation
  // uses up no id.
  EXPECT_EQ(testing::ReadFileOrEmpty(Tree() + "/data/admin/high_uid.number"), "1008\n");
}

}  // namespace
}  // namespace zorvik::accounts
