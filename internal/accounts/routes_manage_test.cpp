// The account management routes through the real route table on the demo
// tree (resel manages bob; admin manages alice, carol and resel; carol is
// suspended), with chpasswd, usermod and systemctl faked and fixed uids.
#include "internal/accounts/routes_manage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/accounts/manage_testutil.h"
#include "internal/base/strings.h"
#include "testing/routetest.h"

namespace zorvik::accounts {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using testutil::Verifies;
using ::testing::HasSubstr;
using ::testing::Not;

// Sends requests with a declared body length and compares the resulting files, command log, task
// queue, audit lines and sessions. The two sessions made in SetUp serve most tests; a test that
// needs bob opens its own.
class ManageRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // The fakes are built on dir_, so the base class must have set it up already.
    fakes_ = std::make_unique<testutil::ManageFakes>(dir_);
    resel_ = Session("resel", "reseller");
    admin_ = Session("admin", "admin");
  }
  void TearDown() override {
    // Released before the base class tears down the directory they were built on.
    fakes_.reset();
    LoginTest::TearDown();
  }

  // Every file below the test directory with its content, the fakes' log
  // and the panel's own state left out.
  std::map<std::string, std::string> Files() const {
    // Keyed by path, so comparing two of these maps shows an added, a removed or an altered file
    // alike.
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      // The generic checks work on the full path; the command log is matched by its file name
      // because fakes write to it even where no account file changes.
      const std::string p = e.path().string();
      if (!e.is_regular_file() || p.find("/zorvik/") != std::string::npos ||
          p.find("/fakes/") != std::string::npos || e.path().filename() == "commands.log") {
        continue;
      }
      out[p] = testing::ReadFileOrEmpty(p);
    }
    return out;
  }
  std::string Read(const std::string& rel) const {
    return testing::ReadFileOrEmpty(dir_.Path(rel));
  }
  std::string Conf(const std::string& user) const {
    return testing::ReadFileOrEmpty(UserFile(user, "user.conf"));
  }
  // A POST with the JSON body and its declared length.
  Reply PostSized(const std::string& path, const Cookie& who, const std::string& body) {
    // The request is put together by hand because the suspend routes look at Content-Length:
    // without the header they would ignore a reason in the body.
    httpapi::Request r = Make("POST", path, body);
    r.headers.Set("Cookie", "zorvik_session=" + who.token);
    r.headers.Set("X-CSRF-Token", who.csrf);
    // An empty body gets no Content-Length at all, which is how the tests send a request without a
    // body.
    if (!body.empty()) r.headers.Set("Content-Length", std::to_string(body.size()));
    return Serve(r);
  }
  // True only for a 200, so a session refused for a suspended account counts as not alive although
  // it may still be stored.
  bool Alive(const Cookie& c) { return Get("/t/any", c).code == 200; }
  // A user of resel made from bob's user.conf, with a system uid, a home and
  // an FTP system login.
  void AddUserOfResel(const std::string& name, int64_t uid) {
    // Starting from bob's settings gives the new user a complete user.conf; only the name and the
    // domain are replaced.
    da::KV kv = *da::ParseKV(Conf("bob"));
    kv.Set("username", name);
    // Cleared so that the copy does not claim bob's domain as well.
    kv.Set("domain", "");
    dir_.WriteFile("directadmin/data/users/" + name + "/user.conf", *kv.BytesSorted(), 0600);
    // The reseller's list must name the user too, or resel would not be allowed to manage it.
    Append(UserFile("resel", "users.list"), name + "\n");
    // The password field starts as "!", so a later crypt string there can only come from a reset.
    Append(dir_.Path("etc/proftpd.passwd"), name + ":!:" + std::to_string(uid) + ":" +
                                                std::to_string(uid) + ":system:/h/" + name +
                                                ":/bin/false\n");
    dir_.MkdirAll("home/" + name);
    fakes_->uids[name] = uid;
  }
  // The hash field of the first line of `text` that begins with `prefix`.
  static std::string HashOfLine(const std::string& text, const std::string& prefix) {
    // The field between the first two colons: for "bob:!:" at the start of a line this gives "!".
    // The prefix should end in a colon, or "u1" would also match a line for "u10". No matching
    // line gives the empty string.
    for (const std::string& l : Split(text, "\n")) {
      if (l.starts_with(prefix)) return Split(l, ":")[1];
    }
    return "";
  }

  std::unique_ptr<testutil::ManageFakes> fakes_;
  Cookie resel_, admin_;
};

TEST_F(ManageRoutesTest, RefusalsAnswerAndWriteNothing) {
  Configure("writes=on\n");
  // Ghost is on resel's list but has no user.conf, so it gets past the permission check and fails
  // on loading. That is how the table reaches 404 instead of 403.
  Append(UserFile("resel", "users.list"), "ghost\n");
  // Taken after ghost was added, so the test's own edit does not count as a change.
  const auto before = Files();
  const Cookie bob = Session("bob", "user");
  struct Case {
    std::string path;
    Cookie who;
    json body;
    int code;
    std::string error, message;
  } cases[] = {
      // managedTarget, for each route that resolves a target.
      {"/api/reseller/users/resel/modify", resel_, json::object(), 403, "forbidden",
       "not one of your users"},
      {"/api/reseller/users/admin/suspend", admin_, json::object(), 403, "forbidden",
       "not one of your users"},
      {"/api/reseller/users/alice/unsuspend", resel_, json::object(), 403, "forbidden",
       "not one of your users"},
      {"/api/reseller/users/alice/password",
       resel_,
       {{"password", "Secret123"}},
       403,
       "forbidden",
       "not one of your users"},
      {"/api/reseller/users/Bob/modify", resel_, json::object(), 400, "invalid",
       "invalid username"},
      {"/api/reseller/users/ghost/suspend", resel_, json::object(), 404, "not_found",
       "user not found"},
      {"/api/reseller/users/alice/modify", bob, json::object(), 403, "forbidden",
       "insufficient privileges"},
      // Bodies and values.
      {"/api/reseller/users/bob/modify",
       resel_,
       {{"name", "two\nlines"}},
       400,
       "invalid",
       "invalid name"},
      {"/api/reseller/users/bob/modify",
       resel_,
       {{"email", "b@b.test\r\nx=1"}},
       400,
       "invalid",
       "invalid email"},
      {"/api/reseller/users/bob/modify",
       resel_,
       {{"limits", {{"quota", 5}}}},
       400,
       "bad_request",
       "invalid JSON body: json: cannot unmarshal number 5 into field \"limits\" of type "
       "string"},
      {"/api/reseller/users/bob/modify",
       resel_,
       {{"owner", "x"}},
       400,
       "bad_request",
       "invalid JSON body: json: unknown field \"owner\""},
      {"/api/reseller/users/bob/modify",
       resel_,
       {{"limits", {{"quota", "unlimited"}}}},
       400,
       "invalid",
       "quota: unlimited exceeds your reseller allowance of 20480"},
      {"/api/reseller/users/bob/modify",
       resel_,
       {{"features", {{"ssh", "on"}}}},
       400,
       "invalid",
       "shell access is not in your reseller allowance"},
      {"/api/reseller/users/bob/password",
       resel_,
       {{"password", "short"}},
       400,
       "invalid",
       "password is too short"},
      {"/api/reseller/users/bob/password",
       resel_,
       {{"password", "Secret123\n"}},
       400,
       "invalid",
       "password contains characters that are not allowed"},
      {"/api/reseller/users/alice/suspend",
       admin_,
       {{"reason", "a=b"}},
       400,
       "invalid",
       "invalid suspension reason"},
      {"/api/reseller/users/resel/suspend",
       admin_,
       {{"reason", "x\ny"}},
       400,
       "invalid",
       "invalid suspension reason"},
      // Deletion lists.
      {"/api/reseller/users/delete",
       resel_,
       {{"users", {"bob", "resel"}}},
       403,
       "forbidden",
       "resel is not one of your users"},
      {"/api/reseller/users/delete",
       resel_,
       {{"users", {"bob", "alice"}}},
       403,
       "forbidden",
       "alice is not one of your users"},
      {"/api/reseller/users/delete",
       resel_,
       {{"users", {"../bob"}}},
       403,
       "forbidden",
       "../bob is not one of your users"},
      {"/api/reseller/users/delete",
       resel_,
       {{"users", json::array()}},
       400,
       "invalid",
       "no users selected"},
      {"/api/reseller/users/delete",
       admin_,
       {{"users", {"alice", "admin"}}},
       403,
       "forbidden",
       "admin is not one of your users"},
      {"/api/reseller/users/delete",
       resel_,
       {{"users", {"ghost"}}},
       400,
       "invalid",
       "ghost: not found"},
      // Moves.
      {"/api/admin/move-users",
       admin_,
       {{"users", {"Bad"}}, {"to", "No!"}},
       400,
       "invalid",
       "invalid reseller"},
      {"/api/admin/move-users",
       admin_,
       {{"users", {"bob", "Bad", "x y"}}, {"to", "admin"}},
       400,
       "invalid",
       "invalid username Bad"},
      {"/api/admin/move-users",
       admin_,
       {{"users", {"bob"}}, {"to", "alice"}},
       400,
       "invalid",
       "alice is not a reseller"},
      {"/api/admin/move-users",
       resel_,
       {{"users", {"bob"}}, {"to", "resel"}},
       403,
       "forbidden",
       "insufficient privileges"},
      // Packages.
      {"/api/reseller/packages/missing/apply", resel_, json::object(), 404, "not_found",
       "package not found"},
      {"/api/reseller/packages/starter/apply", bob, json::object(), 403, "forbidden",
       "insufficient privileges"},
  };
  for (const Case& c : cases) {
    // Names the path and the body in a failure, since several cases share a path and differ only
    // in the body.
    SCOPED_TRACE(c.path + " " + c.body.dump());
    Reply r = PostSized(c.path, c.who, c.body.dump());
    EXPECT_EQ(r.code, c.code) << r.text;
    EXPECT_EQ(r.ErrorCode(), c.error);
    EXPECT_EQ(r.ErrorMessage(), c.message);
  }
  // Writes are switched on here, so unchanged files show that the refusals themselves stopped the
  // requests, not read-only mode.
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(fakes_->Log(), "");
  EXPECT_EQ(Queue(), "");
  // A refused request leaves no "write" audit line, not even for the cases that fail while
  // planning.
  EXPECT_TRUE(Audit("write").empty());
}

// Sends each request twice, plainly and as a dry run. Nothing configures writes here, so the plain
// one must answer "writes_disabled" while the preview still works.
TEST_F(ManageRoutesTest, ReadOnlyModeAndDryRuns) {
  const auto before = Files();
  const Cookie bob = Session("bob", "user");
  struct Case {
    std::string path;
    Cookie who;
    json body;
    std::string title;
  } cases[] = {
      {"/api/reseller/users/bob/modify", resel_, {{"email", "b@bob.test"}}, "Modify user bob"},
      {"/api/reseller/users/bob/suspend", resel_, json::object(), "Suspend user bob"},
      {"/api/reseller/users/carol/unsuspend", admin_, json::object(), "Unsuspend user carol"},
      {"/api/reseller/users/bob/password",
       resel_,
       {{"password", "Secret123"}},
       "Change password for bob"},
      {"/api/reseller/users/delete", resel_, {{"users", {"bob"}}}, "Delete bob"},
      {"/api/admin/move-users",
       admin_,
       {{"users", {"bob"}}, {"to", "admin"}},
       "Move users to admin"},
      {"/api/change-password",
       bob,
       {{"current", "bob-pw"}, {"password", "Secret123"}},
       "Change password for bob"},
      {"/api/reseller/packages/starter/apply", resel_, json::object(),
       "Apply package starter to 1 user(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Reply r = PostSized(c.path, c.who, c.body.dump());
    EXPECT_EQ(r.code, 403) << r.text;
    EXPECT_EQ(r.ErrorCode(), "writes_disabled");
    // The same request differs only in the query, so the 200 shows that a preview is allowed in
    // read-only mode.
    r = PostSized(c.path + "?dry_run=1", c.who, c.body.dump());
    EXPECT_EQ(r.code, 200) << r.text;
    EXPECT_EQ(r.body["dry_run"], true);
    EXPECT_EQ(r.body["title"], c.title);
    // The preview lists the planned changes, and neither the crypt string nor the plain password
    // may be among them.
    EXPECT_THAT(r.text, Not(HasSubstr("$6$")));
    EXPECT_THAT(r.text, Not(HasSubstr("Secret123")));
  }
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(fakes_->Log(), "");
  EXPECT_EQ(Queue(), "");
  // The cases include a reset of bob's password; as a dry run it is not an applied commit, so his
  // session must survive.
  EXPECT_TRUE(Alive(bob));

  // A reset previews chpasswd -e; an own change chpasswd with its own reason.
  Reply r = PostSized("/api/reseller/users/bob/password?dry_run=1", resel_,
                      json{{"password", "Secret123"}}.dump());
  // The -e tells chpasswd that its input is already encrypted, which fits the crypt string a reset
  // hands over.
  EXPECT_THAT(r.text, HasSubstr("\"target\":\"" + fakes_->Bin("chpasswd") + " -e\""));
  r = PostSized("/api/change-password?dry_run=1", bob,
                json{{"current", "bob-pw"}, {"password", "Secret123"}}.dump());
  EXPECT_THAT(r.text, HasSubstr("set system password (input not shown)"));
}

TEST_F(ManageRoutesTest, ModifyAndApplyAPackage) {
  Configure("writes=on\n");
  const std::string before = Conf("bob");
  // The blanks around 512 are sent on purpose: the limit must be stored trimmed, as "512".
  Reply r = PostSized("/api/reseller/users/bob/modify", resel_,
                      json{{"email", "new@bob.test"}, {"limits", {{"quota", " 512 "}}}}.dump());
  ASSERT_EQ(r.code, 200) << r.text;
  // The expected file is built from the old one with two keys changed, so an edit to another key
  // would fail the comparison too.
  da::KV want = *da::ParseKV(before);
  want.Set("email", "new@bob.test");
  want.Set("quota", "512");
  EXPECT_EQ(Conf("bob"), *want.BytesSorted());
  // The quota task comes before the cache refresh, and both appear once although two fields
  // changed.
  EXPECT_EQ(Queue(),
            "action=rewrite&user=bob&value=quota\naction=cache&user=bob&value=showallusers\n");
  EXPECT_EQ(Audit("write").back()["what"], "user_modify");

  // An administrator turns the shell on.
  r = PostSized("/api/reseller/users/bob/modify", admin_,
                json{{"features", {{"ssh", "yes"}}}}.dump());
  ASSERT_EQ(r.code, 200) << r.text;
  // The whole log is compared, so this also shows that the change of email and quota ran no
  // command.
  EXPECT_EQ(fakes_->Log(), "usermod [-s] [/bin/bash] [bob]\nstdin:\n");

  // Applying starter (quota 1024) brings bob back to it.
  r = PostSized("/api/reseller/packages/starter/apply", resel_, "");
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Apply package starter to 1 user(s)");
  // The line breaks on both sides keep a longer key or a value such as 10240 from matching.
  EXPECT_THAT(Conf("bob"), HasSubstr("\nquota=1024\n"));
  EXPECT_EQ(Audit("write").back()["what"], "package_apply");
  r = PostSized("/api/reseller/packages/starter/apply", resel_, "");
  // The first apply left bob equal to the package, so the second finds nothing to write and says
  // so.
  EXPECT_EQ(r.body["no_change"], true) << r.text;
}

TEST_F(ManageRoutesTest, SuspendingAResellerLocksItsUsersAndSessions) {
  Configure("writes=on\n");
  const Cookie bob = Session("bob", "user");
  // The third argument makes it a login-as session: resel acting as bob, which depends on both
  // accounts.
  const Cookie resel_as_bob = Session("bob", "user", "resel");
  // The reason has blanks on both sides, and the stored value must be without them.
  Reply r =
      PostSized("/api/reseller/users/resel/suspend", admin_, json{{"reason", "  unpaid  "}}.dump());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Suspend user resel");
  EXPECT_THAT(Conf("resel"), HasSubstr("\nsuspended=yes\nsuspended_reason=unpaid\n"));
  // Only resel was named in the request; bob is suspended with the same reason because resel is
  // his reseller.
  EXPECT_THAT(Conf("bob"), HasSubstr("\nsuspended=yes\nsuspended_reason=unpaid\n"));
  EXPECT_THAT(Read("directadmin/data/users/bob/domains/bob.test.conf"),
              HasSubstr("\nsuspended=yes\n"));
  // The reseller is locked first, then its user. The usermod options lock the password and set an
  // expiry date in the past.
  EXPECT_EQ(fakes_->Log(),
            "usermod [-L] [-e] [1] [resel]\nstdin:\nusermod [-L] [-e] [1] [bob]\nstdin:\n");
  EXPECT_THAT(Queue(), HasSubstr("action=rewrite&user=bob&value=email_passwd\n"));
  EXPECT_EQ(Audit("write").back()["what"], "user_suspend");

  // Neither can sign in or go on with a session; the reseller's login-as
  // session as bob ends with it.
  EXPECT_EQ(PostLogin({{"username", "resel"}, {"password", "resel-pw"}}).ErrorCode(), "suspended");
  EXPECT_EQ(PostLogin({{"username", "bob"}, {"password", "bob-pw"}}).ErrorCode(), "suspended");
  EXPECT_EQ(Get("/t/any", resel_).ErrorCode(), "suspended");
  EXPECT_EQ(Get("/t/any", bob).ErrorCode(), "suspended");
  EXPECT_EQ(Get("/t/any", resel_as_bob).ErrorCode(), "suspended");

  // Unsuspending, sent without a body, lifts both.
  r = PostSized("/api/reseller/users/resel/unsuspend", admin_, "");
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(Conf("bob"), HasSubstr("\nsuspended=no\n"));
  EXPECT_THAT(Conf("bob"), Not(HasSubstr("suspended_reason")));
  // The suspension refused these sessions but did not delete them, so they work again without a
  // new sign-in.
  EXPECT_TRUE(Alive(bob));
  EXPECT_TRUE(Alive(resel_as_bob));
  // Again: no change.
  r = PostSized("/api/reseller/users/resel/unsuspend", admin_, "");
  EXPECT_EQ(r.body["no_change"], true) << r.text;
}

TEST_F(ManageRoutesTest, MovingAUserAwayEndsTheResellersLoginAs) {
  Configure("writes=on\n");
  const Cookie resel_as_bob = Session("bob", "user", "resel");
  // Shows that the session works before the move, so that its refusal afterwards can be put down
  // to the move.
  ASSERT_TRUE(Alive(resel_as_bob));
  Reply r =
      PostSized("/api/admin/move-users", admin_, json{{"users", {"bob"}}, {"to", "admin"}}.dump());
  ASSERT_EQ(r.code, 200) << r.text;
  // Bob was the only name, and a list that becomes empty is written as a single line break.
  EXPECT_EQ(Read("directadmin/data/users/resel/users.list"), "\n");
  // The moved name is placed in sorted order, not appended.
  EXPECT_EQ(Read("directadmin/data/users/admin/users.list"), "alice\nbob\ncarol\nresel\n");
  EXPECT_THAT(Conf("bob"), HasSubstr("\ncreator=admin\n"));
  EXPECT_EQ(Queue(), "action=cache&value=showallusers\n");
  // The session itself is not removed by the move; the request is refused because resel may no
  // longer log in as bob.
  EXPECT_EQ(Get("/t/any", resel_as_bob).ErrorMessage(), "cannot log in as that user");
  // The reseller no longer manages bob.
  EXPECT_EQ(PostSized("/api/reseller/users/bob/suspend", resel_, "").code, 403);
}

TEST_F(ManageRoutesTest, DeletingQueuesOneTaskAndDropsTheLimits) {
  Configure("writes=on\n");
  // The file name carries the uid in "user-1003.slice", so the plan has to find bob's uid to know
  // which limits file to remove.
  const std::string dropin = dir_.WriteFile(
      "etc/systemd/system/user-1003.slice.d/50-zorvik-limits.conf", "[Slice]\nTasksMax=50\n");
  Reply r = PostSized("/api/reseller/users/delete", resel_, json{{"users", {"bob"}}}.dump());
  ASSERT_EQ(r.code, 200) << r.text;
  // The account is not taken apart by the request itself: one queued task names it, along with who
  // asked.
  EXPECT_EQ(Queue(), "action=delete&requestedby=resel&select0=bob&value=account\n");
  EXPECT_FALSE(std::filesystem::exists(dropin));
  // systemd reads unit files only on a reload, so removing the limits file needs this one command.
  EXPECT_EQ(fakes_->Log(), "systemctl [daemon-reload]\nstdin:\n");
  EXPECT_EQ(Audit("write").back()["what"], "user_delete");
}

TEST_F(ManageRoutesTest, AResetSetsOneCryptStringAndEndsTheSessions) {
  Configure("writes=on\n");
  const Cookie bob1 = Session("bob", "user");
  const Cookie bob2 = Session("bob", "user");
  // Kept to compare the FTP file line by line afterwards, since only one field of it may change.
  const auto before = Files();
  Reply r =
      PostSized("/api/reseller/users/bob/password", resel_, json{{"password", "Secret123"}}.dump());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(r.text, Not(HasSubstr("$6$")));
  EXPECT_THAT(r.text, Not(HasSubstr("Secret123")));

  // The file ends in a line break that the copies inside the passwd lines do not have.
  const std::string shadow = TrimSpaceCopy(Read("home/bob/.shadow"));
  EXPECT_TRUE(shadow.starts_with("$6$"));
  EXPECT_TRUE(Verifies("Secret123", shadow));
  // A crypt string carries a random salt, so equal strings prove that one hash was computed and
  // shared, not one for each file.
  EXPECT_EQ(HashOfLine(Read("etc/proftpd.passwd"), "bob:"), shadow);
  EXPECT_EQ(HashOfLine(Read("etc/virtual/bob.test/passwd"), "bob:"), shadow);
  // The system password receives that same string through standard input, which keeps it off the
  // command line.
  EXPECT_EQ(fakes_->Log(), "chpasswd [-e]\nstdin:bob:" + shadow + "\n\n");
  EXPECT_EQ(Queue(), "action=rewrite&user=bob&value=email_passwd\n");
  // The other lines of the FTP file keep their bytes.
  const std::string ftp_before = before.at(dir_.Path("etc/proftpd.passwd"));
  std::string want = ftp_before;
  const std::string old_line = "bob:!:";
  // Only bob's password field is swapped in the expected text: "bob:!:" becomes "bob:", the crypt
  // string and a colon.
  want.replace(want.find(old_line), old_line.size(), "bob:" + shadow + ":");
  EXPECT_EQ(Read("etc/proftpd.passwd"), want);

  EXPECT_FALSE(Alive(bob1));
  EXPECT_FALSE(Alive(bob2));
  // The reseller who made the reset belongs to another account and stays signed in.
  EXPECT_TRUE(Alive(resel_));
  EXPECT_EQ(Audit("write").back()["what"], "user_password_reset");
  // The change set holds the secret, so the audit lines and the log lines are searched for it as
  // well as the reply.
  for (const std::string& line : audit_sink_->Lines()) {
    EXPECT_THAT(line, Not(HasSubstr("$6$")));
    EXPECT_THAT(line, Not(HasSubstr("Secret123")));
  }
  for (const std::string& line : log_sink_->Lines()) EXPECT_THAT(line, Not(HasSubstr("$6$")));
}

TEST_F(ManageRoutesTest, OwnChangeOfPassword) {
  Configure("writes=on\n");
  const Cookie bob = Session("bob", "user");
  const Cookie other = Session("bob", "user");
  const json body = {{"current", "bob-pw"}, {"password", "NewPass123"}};

  // A refusal by the policy, a failed apply: the other session stays.
  Reply r = PostSized("/api/change-password", bob,
                      json{{"current", "bob-pw"}, {"password", "weakpass"}}.dump());
  EXPECT_EQ(r.ErrorMessage(),
            "password must contain upper-case, lower-case and numeric characters");
  // Makes the apply fail after a good plan: the outcome is then not kApplied, and the other
  // session must stay.
  fakes_->FailNext("chpasswd");
  r = PostSized("/api/change-password", bob, body.dump());
  EXPECT_EQ(r.code, 500) << r.text;
  EXPECT_EQ(r.ErrorCode(), "apply_failed");
  EXPECT_TRUE(Alive(other));
  // The marker file that makes the fake fail has to go, or the next request would fail as well.
  std::filesystem::remove(dir_.Path("fail-chpasswd"));

  r = PostSized("/api/change-password", bob, body.dump());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Change password for bob");
  EXPECT_THAT(r.text, Not(HasSubstr("NewPass123")));
  // chpasswd hashes the plain password itself; the files take the panel's.
  EXPECT_THAT(fakes_->Log(), HasSubstr("chpasswd\nstdin:bob:NewPass123\n\n"));
  // Because chpasswd makes its own hash, the system's string differs from this one; only the
  // account's files can be compared with each other.
  const std::string shadow = TrimSpaceCopy(Read("home/bob/.shadow"));
  EXPECT_TRUE(Verifies("NewPass123", shadow));
  EXPECT_EQ(HashOfLine(Read("etc/proftpd.passwd"), "bob:"), shadow);
  EXPECT_EQ(HashOfLine(Read("etc/virtual/bob.test/passwd"), "bob:"), shadow);
  // The session that sent the request is spared by its ID, and the other one of the same user
  // ends.
  EXPECT_TRUE(Alive(bob));
  EXPECT_FALSE(Alive(other));
  EXPECT_EQ(Audit("write").back()["what"], "change_password");
  for (const std::string& line : audit_sink_->Lines()) {
    EXPECT_THAT(line, Not(HasSubstr("NewPass123")));
    EXPECT_THAT(line, Not(HasSubstr(shadow)));
  }
  EXPECT_THAT(r.text, Not(HasSubstr(shadow)));
}

TEST_F(ManageRoutesTest, WrongCurrentPasswordsCountTowardsABlock) {
  Configure("writes=on\n");
  const Cookie bob = Session("bob", "user");
  const json wrong = {{"current", "guess"}, {"password", "NewPass123"}};
  Reply r = PostSized("/api/change-password", bob, wrong.dump());
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.ErrorMessage(), "current password is incorrect");
  auto failed = Audit("password_change_failed");
  // One wrong password makes exactly one warning.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["user"], "bob");
  EXPECT_EQ(failed[0]["level"], "WARN");
  // Starts at 1 because the request above already counted once, so the failures add up to exactly
  // kUserLimit.
  for (int i = 1; i < httpapi::logintest::kUserLimit; ++i) {
    PostSized("/api/change-password", bob, wrong.dump());
  }
  // Blocked: the right password is not even looked at, and nothing changes.
  r = PostSized("/api/change-password", bob,
                json{{"current", "bob-pw"}, {"password", "NewPass123"}}.dump());
  EXPECT_EQ(r.code, 429) << r.text;
  EXPECT_EQ(r.ErrorCode(), "blocked");
  EXPECT_EQ(fakes_->Log(), "");
  // So is the sign-in of that name.
  EXPECT_EQ(PostLogin({{"username", "bob"}, {"password", "bob-pw"}}).code, 429);
}

TEST_F(ManageRoutesTest, AnAdministratorActingAsTheUserNeedsNoCurrentPassword) {
  Configure("writes=on\n");
  const Cookie bob = Session("bob", "user");
  // A second login-as session of the same administrator, to show that only the one making the
  // change is kept.
  const Cookie earlier_as_bob = Session("bob", "user", "admin");
  const Cookie as_bob = Session("bob", "user", "admin");
  // The body has no "current" field; in an ordinary session the same request would be counted as a
  // wrong password.
  Reply r = PostSized("/api/change-password", as_bob, json{{"password", "NewPass123"}}.dump());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_TRUE(Alive(as_bob));
  EXPECT_FALSE(Alive(bob));
  // It belongs to bob's account although an administrator opened it, so it ends with the other
  // sessions.
  EXPECT_FALSE(Alive(earlier_as_bob));
  // The administrator's own session is stored under another name and is not touched.
  EXPECT_TRUE(Alive(admin_));
}

// Parallel requests plan under the write lock: no move loses a users.list
// name and no reset loses another's FTP line.
TEST_F(ManageRoutesTest, ParallelWritesLoseNothing) {
  Configure("writes=on\n");
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back("u" + std::to_string(i));
    // The uids run from 2000 to 2005, one for each new user, so that no two FTP lines or fake
    // accounts share one.
    AddUserOfResel(names.back(), 2000 + i);
  }
  // Places 0 to 5 take the results of the resets and 6 to 11 those of the moves. A thread writes
  // only its own place, so the vector needs no lock.
  std::vector<int> codes(12);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      codes[i] = PostSized("/api/reseller/users/" + names[i] + "/password", resel_,
                           json{{"password", "Secret12" + std::to_string(i)}}.dump())
                     .code;
    });
  }
  // The resets must be finished before the moves begin: once a user belongs to admin, resel may no
  // longer reset its password.
  for (auto& t : threads) t.join();
  threads.clear();
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      codes[6 + i] = PostSized("/api/admin/move-users", admin_,
                               json{{"users", {names[i]}}, {"to", "admin"}}.dump())
                         .code;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 200), 12);
  const std::string ftp = Read("etc/proftpd.passwd");
  for (int i = 0; i < 6; ++i) {
    // The users have different passwords, so a line overwritten with another user's hash would not
    // verify.
    const std::string hash = HashOfLine(ftp, names[i] + ":");
    EXPECT_TRUE(Verifies("Secret12" + std::to_string(i), hash)) << names[i];
    EXPECT_EQ(hash, TrimSpaceCopy(Read("home/" + names[i] + "/.shadow")));
  }
  // Bob was never moved. A lost update would leave one of the moved names here or drop one from
  // the administrator's list.
  EXPECT_EQ(Read("directadmin/data/users/resel/users.list"), "bob\n");
  EXPECT_EQ(Read("directadmin/data/users/admin/users.list"),
            "alice\ncarol\nresel\nu0\nu1\nu2\nu3\nu4\nu5\n");
}

}  // namespace
}  // namespace zorvik::accounts
