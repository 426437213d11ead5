/*
 * Exercises the mailbox routes by sending requests as bob and then reading the files they leave
 * behind. The fixture sets up the demo tree, the user lookups and bob's session, and its helpers
 * fetch the passwd, quota, limit and usage files so a test can compare them before and after a
 * request. The tests follow one mailbox from creation to deletion, check that refused requests
 * change nothing, run mailbox and forwarder writes in parallel, and have a real Dovecot read the
 * result. The last one is skipped where Dovecot is missing.
 */
#include <crypt.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/mail/bobmail_testutil.h"
#include "testing/exec.h"
#include "testing/routetest.h"

namespace zorvik::mail {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;

// The mailbox routes through the real route table on the demo tree, writes
// on. bob is uid 1003 with primary group 1003 (lookup hooks, no system user).
class MailboxRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    // The lookup hooks go in before the base set-up, so bob already resolves to uid 1003 when the
    // demo tree and the session are made.
    bob_ids_.Install();
    LoginTest::SetUp();
    bob_ = Session("bob", "user");
    Configure("writes=on\n");
    struct group* g = ::getgrnam("mail");
    // getgrnam returns null on a system without a mail group; the tests then expect gid 12.
    mail_gid_ = g ? g->gr_gid : 12;
  }
  void TearDown() override {
    bob_ids_.Restore();
    LoginTest::TearDown();
  }
  std::string Mail(const std::string& file) const {
    return dir_.Path("etc/virtual/bob.test/" + file);
  }
  std::string Read(const std::string& file) const { return testing::ReadFileOrEmpty(Mail(file)); }
  std::string Usage() const { return testing::ReadFileOrEmpty(UserFile("bob", "user.usage")); }
  Reply Post(const std::string& path, const json& body, const std::string& query = "") {
    // A null body is sent as an empty string, not as the text "null"; the delete route is called
    // that way.
    return WithCookie("POST", "/api/user/email/bob.test/" + path + query, bob_,
                      body.is_null() ? "" : body.dump());
  }
  // The passwd line of `name`, "" when none.
  std::string Line(const std::string& name) const {
    for (const std::string& l : Split(Read("passwd"), "\n")) {
      // The colon is part of the prefix, so looking for "info" does not return the line of a
      // mailbox called "info2".
      if (l.starts_with(name + ":")) return l;
    }
    return "";
  }
  // Nothing a reply, the audit log or the program log carries holds a hash.
  void ExpectNoSecrets(const Reply& reply) const {
    // "$6$" opens a SHA-512 crypt hash, so finding it in any text means that a hash got out.
    EXPECT_EQ(reply.text.find("$6$"), std::string::npos) << reply.text;
    EXPECT_EQ(reply.text.find("Secret-pw1"), std::string::npos) << reply.text;
    for (const json& rec : Audit()) EXPECT_EQ(rec.dump().find("$6$"), std::string::npos) << rec;
    for (const json& rec : ProgramLog()) {
      EXPECT_EQ(rec.dump().find("$6$"), std::string::npos) << rec;
      // The stem without its digit matches both passwords used by these tests, Secret-pw1 and
      // Secret-pw2.
      EXPECT_EQ(rec.dump().find("Secret-pw"), std::string::npos) << rec;
    }
  }
  static bool CryptMatches(const std::string& password, const std::string& hash) {
    struct crypt_data data {};
    // The stored hash is passed as the setting: crypt_r takes the method and salt from its front
    // and hashes the password again, so the right password reproduces the whole string. A null
    // result counts as no match.
    const char* out = ::crypt_r(password.c_str(), hash.c_str(), &data);
    return out != nullptr && hash == out;
  }

  testutil::BobIds bob_ids_;
  Cookie bob_;
  gid_t mail_gid_ = 12;
};

// One mailbox goes through every route in order, and each step relies on the state left by the one
// before. At the end passwd and user.usage must equal the copies taken here.
TEST_F(MailboxRoutesTest, CreateChangeAndDelete) {
  const std::string passwd = Read("passwd");
  const std::string usage = Usage();
  const json body = {{"name", " Info "}, {"password", "Secret-pw1"}, {"quota_mb", 50}};

  // The dry run must answer with the plan and leave passwd as it was. The name " Info " comes back
  // as info, which shows that the body's name is trimmed and lower-cased by the writer.
  Reply preview = Post("accounts", body, "?dry_run=yes");
  ASSERT_EQ(preview.code, 200) << preview.text;
  EXPECT_EQ(preview.body["title"], "Create mailbox info@bob.test");
  // A diff of the passwd file would show the new line together with its hash, so the change must
  // come without one.
  EXPECT_FALSE(preview.body["changes"][0].contains("diff")) << preview.body["changes"][0];
  ExpectNoSecrets(preview);
  EXPECT_EQ(Read("passwd"), passwd);

  Reply created = Post("accounts", body);
  ASSERT_EQ(created.code, 200) << created.text;
  ExpectNoSecrets(created);
  const std::string home = dir_.Path("home/bob/imap/bob.test/info");
  std::vector<std::string> f = Split(Line("info"), ":");
  // A line has eight fields, but the quota rule in the last one contains a colon of its own
  // ("*:bytes=50M"), so the split gives nine parts and the check on the rule joins f[7] and f[8]
  // again.
  ASSERT_EQ(f.size(), 9u) << Line("info");
  EXPECT_TRUE(CryptMatches("Secret-pw1", f[1]));
  EXPECT_EQ(f[2], "1003");
  EXPECT_EQ(f[3], std::to_string(mail_gid_));
  EXPECT_EQ(f[5], home);
  EXPECT_EQ(f[6], "/bin/false");
  EXPECT_EQ(f[7] + ":" + f[8], "userdb_quota_rule=*:bytes=50M userdb_quota_storage_size=50M");
  // The old content must still be the beginning of the file: the new line is appended and no
  // existing line is touched.
  EXPECT_TRUE(Read("passwd").starts_with(passwd));
  // The quota file counts bytes: 50 * 1024 * 1024 = 52428800.
  EXPECT_NE(Read("quota").find("info:52428800\n"), std::string::npos);
  EXPECT_EQ(Read("limit/info"), "-1\n");                                 // send_limit left out
  EXPECT_NE(Usage().find("nemails=3\n"), std::string::npos) << Usage();  // 2 in the demo tree
  for (const std::string& d : {home, home + "/Maildir", home + "/Maildir/cur"}) {
    struct stat st {};
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so none of them
    // may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0770u) << d;
    EXPECT_EQ(st.st_uid, 1003u) << d;
    EXPECT_EQ(st.st_gid, mail_gid_) << d;
  }

  Reply listed = WithCookie("GET", "/api/user/email/bob.test", bob_);
  ASSERT_EQ(listed.code, 200);
  ASSERT_EQ(listed.body["accounts"].size(), 2u);
  EXPECT_EQ(listed.body["accounts"][1]["address"], "info@bob.test");
  EXPECT_EQ(listed.body["accounts"][1]["quota_bytes"], 52428800);
  ExpectNoSecrets(listed);

  // A new password replaces the hash only.
  const std::string before = Line("info");
  // The path says INFO while the mailbox is info, so this also covers the lower-casing of the path
  // name.
  Reply pw = Post("accounts/INFO/password", {{"password", "Secret-pw2"}});
  ASSERT_EQ(pw.code, 200) << pw.text;
  ExpectNoSecrets(pw);
  f = Split(Line("info"), ":");
  EXPECT_TRUE(CryptMatches("Secret-pw2", f[1]));
  // The text from ":1003:" onwards is everything behind the hash, so equal tails mean that uid,
  // gid, home and quota were kept. The search is sound because a crypt hash contains no colon.
  EXPECT_EQ(Line("info").substr(Line("info").find(":1003:")), before.substr(before.find(":1003:")));

  // A quota change with the limit, then without: the stored limit stays.
  Reply q = Post("accounts/info/quota", {{"quota_mb", 5}, {"send_limit", 40}});
  ASSERT_EQ(q.code, 200) << q.text;
  EXPECT_EQ(Read("limit/info"), "40\n");
  // The body's name and password are accepted but have no effect: the mailbox in the path is the
  // one changed, and the stored limit of 40 survives because send_limit is left out.
  q = Post("accounts/info/quota", {{"name", "x"}, {"password", "y"}, {"quota_mb", 7}});
  ASSERT_EQ(q.code, 200) << q.text;
  EXPECT_EQ(Read("limit/info"), "40\n");
  // 7 * 1024 * 1024 = 7340032; the same quota must show up in the passwd line as 7M, since the two
  // files are updated together.
  EXPECT_NE(Read("quota").find("info:7340032\n"), std::string::npos);
  EXPECT_NE(Line("info").find("bytes=7M"), std::string::npos);
  ExpectNoSecrets(q);

  Reply del = Post("accounts/Info/delete", nullptr);
  ASSERT_EQ(del.code, 200) << del.text;
  // Deleting must undo the creation exactly, down to the bytes of passwd and the counters in
  // user.usage.
  EXPECT_EQ(Read("passwd"), passwd);
  EXPECT_EQ(Usage(), usage);
  struct stat st {};
  EXPECT_NE(::stat(home.c_str(), &st), 0);
  std::vector<std::string> whats;
  // The five committed writes leave one audit record each, in order; the dry run at the start
  // leaves none.
  for (const json& rec : Audit("write")) whats.push_back(rec["what"]);
  EXPECT_EQ(whats, (std::vector<std::string>{"email_create", "email_password", "email_quota",
                                             "email_quota", "email_delete"}));
}

// Every request here must fail with its own code and message, and the files are compared once
// after all of them, so a single stray write by any case fails the test.
TEST_F(MailboxRoutesTest, RefusalsWriteNothing) {
  Configure("max_per_email_send_limit=100\n");
  const std::string passwd = Read("passwd"), quota = Read("quota"), usage = Usage();
  struct Case {
    std::string path, body;
    int code;
    std::string error, message;
  } cases[] = {
      {"accounts", R"({"name":"a","password":"Sh0rt"})", 400, "invalid", "password is too short"},
      {"accounts", R"({"name":"a","password":"Secret-pw1","send_limit":500})", 400, "invalid",
       "send limit above the server maximum"},
      {"accounts", R"({"name":"a","password":"Secret-pw1","quota":5})", 400, "bad_request",
       "invalid JSON body: json: unknown field \"quota\""},
      {"accounts", R"({"name":"a","password":"Secret-pw1","send_limit":"5"})", 400, "bad_request",
       ""},
      {"accounts", R"({"name":"bob","password":"Secret-pw1"})", 400, "invalid",
       "that name is the account's own system mailbox"},
      {"accounts", R"({"name":"a/b","password":"Secret-pw1"})", 400, "invalid", ""},
      {"accounts", R"({"name":"a","password":"Secret-pw1","send_limit":-2})", 400, "invalid",
       "invalid quota or send limit"},
      {"accounts/missing/password", R"({"password":"Secret-pw1"})", 404, "not_found", "not found"},
      {"accounts/bob/password", R"({"password":"Secret-pw1"})", 400, "invalid",
       "the system mailbox password is the account password; change it under Password"},
      {"accounts/missing/quota", R"({"quota_mb":1})", 404, "not_found", "not found"},
      {"accounts/missing/quota", R"({"quota_mb":1,"send_limit":101})", 400, "invalid",
       "send limit above the server maximum"},
      {"accounts/bob/quota", R"({"quota_mb":1})", 400, "invalid",
       "the system mailbox has no separate quota"},
      {"accounts/missing/delete", "", 404, "not_found", "not found"},
      {"accounts/bob/delete", "", 400, "invalid", "the system mailbox cannot be deleted"},
  };
  // The bodies are raw text, so a case can send an unknown field or a wrong type exactly as
  // written. An empty message means that only the code and error kind are checked. With the
  // maximum at 100, the limits 500 and 101 are stopped by the handler, while -2 gets past it and
  // is refused by the writer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    Reply got = WithCookie("POST", "/api/user/email/bob.test/" + c.path, bob_, c.body);
    EXPECT_EQ(got.code, c.code) << got.text;
    EXPECT_EQ(got.ErrorCode(), c.error);
    if (!c.message.empty()) {
      EXPECT_EQ(got.ErrorMessage(), c.message);
    }
  }
  // Another account's domain, every route.
  for (const char* path :
       {"accounts", "accounts/a/password", "accounts/a/quota", "accounts/a/delete"}) {
    // The same body goes to all four routes, although it suits only some of them: the domain is
    // resolved before any body is read, so each must answer 404 and not complain about the body.
    Reply got = WithCookie("POST", std::string("/api/user/email/alice.test/") + path, bob_,
                           R"({"password":"Secret-pw1"})");
    EXPECT_EQ(got.code, 404) << path;
    EXPECT_EQ(got.ErrorMessage(), "domain does not belong to this account") << path;
  }
  EXPECT_EQ(Read("passwd"), passwd);
  EXPECT_EQ(Read("quota"), quota);
  EXPECT_EQ(Usage(), usage);
  EXPECT_TRUE(Audit("write").empty());

  Configure("writes=off\n");
  // The body is valid, so the 403 can only come from the writes switch.
  Reply off = Post("accounts", {{"name", "a"}, {"password", "Secret-pw1"}});
  EXPECT_EQ(off.code, 403);
  EXPECT_EQ(off.ErrorCode(), "writes_disabled");
  EXPECT_EQ(Read("passwd"), passwd);
}

// Six mailboxes and six forwarders are created at once for the same domain. Both kinds update
// user.usage, so if two plans were built from the same old content, a line or a count would be
// lost.
TEST_F(MailboxRoutesTest, TwelveConcurrentWritesLoseNothing) {
  const std::string aliases = Read("aliases");
  std::vector<std::thread> threads;
  // Sized before any thread starts, so each thread assigns its own element and the vector never
  // reallocates; the replies need no lock and are read only after the joins.
  std::vector<Reply> replies(12);
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([this, i, &replies] {
      const std::string n = std::to_string(i);
      replies[i] = i % 2 == 0
                       ? Post("accounts", {{"name", "box" + n}, {"password", "Secret-pw1"}})
                       : Post("forwarders", {{"name", "fwd" + n}, {"destinations", {"a@b.test"}}});
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Reply& r : replies) EXPECT_EQ(r.code, 200) << r.text;
  std::string want_aliases = aliases;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    if (i % 2 == 0) {
      EXPECT_NE(Line("box" + n), "") << n;
      // No quota was sent, so the entry holds the default of 0.
      EXPECT_NE(Read("quota").find("box" + n + ":0\n"), std::string::npos) << n;
      EXPECT_EQ(Read("limit/box" + n), "-1\n");
    } else {
      EXPECT_NE(Read("aliases").find("fwd" + n + ": a@b.test\n"), std::string::npos) << n;
    }
  }
  // The demo tree counts 2 mailboxes and 1 forwarder.
  EXPECT_NE(Usage().find("nemails=8\n"), std::string::npos) << Usage();
  EXPECT_NE(Usage().find("nemailf=7\n"), std::string::npos) << Usage();
}

// Dovecot reads the lines the writers make: a created mailbox signs in with
// its password (and not with another), and its user record carries the uid,
// the mail group, the home and the quota rule.
TEST_F(MailboxRoutesTest, CreatedMailboxPassesDovecot) {
  if (::access("/usr/sbin/dovecot", X_OK) != 0 || ::access("/usr/bin/doveadm", X_OK) != 0) {
    GTEST_SKIP() << "dovecot is not installed (scripts/install-deps.sh installs dovecot-core)";
  }
  Reply created =
      Post("accounts", {{"name", "info"}, {"password", "Secret-pw1"}, {"quota_mb", 50}});
  ASSERT_EQ(created.code, 200) << created.text;
  // The password is changed before Dovecot starts, so the checks below cover both the line made by
  // the creation and its rewrite.
  Reply pw = Post("accounts/info/password", {{"password", "Secret-pw2"}});
  ASSERT_EQ(pw.code, 200) << pw.text;

  const std::string conf = dir_.WriteFile("dovecot/dovecot.conf",
                                          "protocols =\n"
                                          "listen = 127.0.0.1\n"
                                          "base_dir = " +
                                              dir_.Path("dovecot/run") +
                                              "\n"
                                              "state_dir = " +
                                              dir_.Path("dovecot/state") +
                                              "\n"
                                              "log_path = " +
                                              dir_.Path("dovecot/dovecot.log") +
                                              "\n"
                                              "ssl = no\n"
                                              "service auth {\n  user = root\n}\n"
                                              "passdb {\n  driver = passwd-file\n"
                                              "  args = username_format=%n " +
                                              dir_.Path("etc/virtual") +
                                              "/%d/passwd\n}\n"
                                              "userdb {\n  driver = passwd-file\n"
                                              "  args = username_format=%n " +
                                              dir_.Path("etc/virtual") + "/%d/passwd\n}\n");
  // dovecot in the foreground in its own process group, stopped with it.
  std::vector<std::string> args = {"/usr/sbin/dovecot", "-F", "-c", conf};
  // The pointers lead into the strings of args, which must therefore stay unchanged until the
  // spawn; the null entry ends the list as exec requires.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  ASSERT_EQ(posix_spawnattr_init(&attr), 0);
  ASSERT_EQ(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP), 0);
  // Group 0 makes the child the leader of a new group whose id is its own pid, which the clean-up
  // relies on.
  ASSERT_EQ(posix_spawnattr_setpgroup(&attr, 0), 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ), 0);
  posix_spawnattr_destroy(&attr);
  struct Stop {
    pid_t pid;
    // Runs on every way out, including a failed ASSERT. The negative pid signals the whole group,
    // so Dovecot's helper processes are told to stop too, and waitpid then reaps the main one.
    ~Stop() {
      ::kill(-pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  } stop{pid};
  const std::string socket = dir_.Path("dovecot/run/auth-userdb");
  // Dovecot creates this socket some time after the spawn returns, so the loop polls for up to 100
  // * 100 ms, about 10 seconds, and stops as soon as the file exists.
  for (int i = 0; i < 100 && ::access(socket.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // If the socket never came, the Dovecot log is printed with the failure to show why.
  ASSERT_EQ(::access(socket.c_str(), F_OK), 0)
      << testing::ReadFileOrEmpty(dir_.Path("dovecot/dovecot.log"));

  // Each call is given the test's configuration, so it asks this Dovecot and not one installed on
  // the system.
  auto doveadm = [&](std::vector<std::string> a) {
    a.insert(a.begin(), {"/usr/bin/doveadm", "-c", conf});
    return testing::Exec(a);
  };
  testing::ExecResult ok = doveadm({"auth", "test", "info@bob.test", "Secret-pw2"});
  EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  EXPECT_NE(ok.out.find("auth succeeded"), std::string::npos) << ok.out;
  // The first password must fail now, which shows that the change replaced the old hash instead of
  // adding a second way in.
  testing::ExecResult old = doveadm({"auth", "test", "info@bob.test", "Secret-pw1"});
  EXPECT_NE(old.exit_code, 0) << old.out;

  testing::ExecResult user = doveadm({"user", "info@bob.test"});
  ASSERT_EQ(user.exit_code, 0) << user.out << user.err;
  EXPECT_NE(user.out.find("uid\t1003\n"), std::string::npos) << user.out;
  EXPECT_NE(user.out.find("gid\t" + std::to_string(mail_gid_) + "\n"), std::string::npos)
      << user.out;
  EXPECT_NE(user.out.find("home\t" + dir_.Path("home/bob/imap/bob.test/info") + "\n"),
            std::string::npos)
      << user.out;
  // Dovecot drops the userdb_ prefix of the extra field and keeps its value whole, colon included,
  // so the rule comes back as quota_rule with *:bytes=50M.
  EXPECT_NE(user.out.find("quota_rule\t*:bytes=50M\n"), std::string::npos) << user.out;
}

}  // namespace
}  // namespace zorvik::mail
