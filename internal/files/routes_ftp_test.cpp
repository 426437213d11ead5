/*
 * Sends requests to the FTP routes over a demo tree and compares the reply with what lands on
 * disk: the account's ftp.passwd, the shared ProFTPD password file, the ftp counter in user.usage
 * and the audit log. FTPRoutesTest covers previews, path kinds, limits, refusals, password
 * changes, deletion and parallel creation with stubbed id lookups. FTPAccountDirTest creates
 * logins for a real system account, where the directory commands can run. Each test turns writes
 * on through Configure before its first request.
 */
#include "internal/files/routes_ftp.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/password.h"
#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/domains/alice_testutil.h"
#include "internal/files/services_testutil.h"

namespace zorvik::files {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;

// Satisfies the password policy the tests run under, so a refusal in a case that uses it has
// another cause.
constexpr const char* kPassword = "Secret-pw-1";

// Hashes the password again with the stored hash as the setting, from which crypt_r takes the
// method and the salt; the right password gives back the identical string. make_unique zeroes
// crypt_data, which crypt_r needs before its first use, and keeps the large struct off the stack.
bool CryptMatches(const std::string& password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();
  const char* out = crypt_r(password.c_str(), hash.c_str(), data.get());
  return out != nullptr && hash == out;
}

// Body of a create request. The defaults make a valid login of the domain kind, so a refusal case
// changes only the field it is about.
json Create(const std::string& domain, const std::string& name, const std::string& type = "domain",
            const std::string& custom = "", const std::string& password = kPassword) {
  return {{"domain", domain},
          {"name", name},
          {"password", password},
          {"type", type},
          {"custom", custom}};
}

// The demo tree signed in as alice, whose system user does not exist: the id
// lookups answer 4321:4322.
class FTPRoutesTest : public domains::AliceSiteTest {
 protected:
  std::string AliceFile() const {
    return testing::ReadFileOrEmpty(UserFile("alice", "ftp.passwd"));
  }
  std::string Unified() const { return testing::ReadFileOrEmpty(da::ProftpdPasswd()); }
  // Answers "?" when the file does not parse; std::stoi in the callers that compute with it then
  // throws instead of yielding a wrong count.
  std::string Usage(const std::string& user) const {
    auto kv = da::ParseKV(testing::ReadFileOrEmpty(UserFile(user, "user.usage")));
    return kv ? kv->Get("ftp") : "?";
  }
  std::string DomainDir(const std::string& domain) const {
    return da::HomeRoot() + "/alice/domains/" + domain;
  }
  // user.conf of alice without its ftp line, then `lines`.
  void SetAliceFTP(const std::string& lines) {
    std::string conf = testing::ReadFileOrEmpty(UserFile("alice", "user.conf"));
    std::string out;
    // Empty pieces, such as one after the final line feed, are dropped, and each kept line gets
    // its line feed back, so `lines` starts on a line of its own.
    for (const std::string& l : Split(conf, "\n")) {
      if (!l.empty() && !l.starts_with("ftp=")) out += l + "\n";
    }
    dir_.WriteFile("directadmin/data/users/alice/user.conf", out + lines, 0600);
  }
};

TEST_F(FTPRoutesTest, CreateWritesBothFilesAndTheCounter) {
  Configure("writes=on\n");
  const std::string before = Unified();
  const std::string usage = Usage("alice");
  struct stat st;
  ASSERT_EQ(::stat(da::ProftpdPasswd().c_str(), &st), 0);
  // Permission bits of the shared file, compared again after the create: rewriting the file must
  // not change who can read it.
  const mode_t mode = st.st_mode & 07777;

  Reply preview = Post("/api/user/ftp/accounts?dry_run=1", alice_, Create("Alice.TEST", " Web "));
  ASSERT_EQ(preview.code, 200) << preview.text;
  EXPECT_EQ(preview.body["title"], "Create FTP account web@alice.test");
  // The two password files come first and the counter last; the index checks below rely on that
  // order.
  ASSERT_EQ(preview.body["changes"].size(), 3u);
  for (const json& item : preview.body["changes"]) {
    EXPECT_EQ(item["kind"], "file") << "the domain kind runs no command";
  }
  // The password files hold hashes: no diff; the counter has one.
  EXPECT_FALSE(preview.body["changes"][0].contains("diff"));
  EXPECT_FALSE(preview.body["changes"][1].contains("diff"));
  EXPECT_EQ(preview.body["changes"][2]["why"], "ftp count");

  Reply created = Post("/api/user/ftp/accounts", alice_, Create("Alice.TEST", " Web "));
  ASSERT_EQ(created.code, 200) << created.text;
  const std::string line = AliceFile();
  // The final line feed is cut off before the split. The seven fields are login, hash, uid, gid,
  // domain, path and shell.
  std::vector<std::string> f = Split(line.substr(0, line.size() - 1), ":");
  ASSERT_EQ(f.size(), 7u) << line;
  EXPECT_EQ(f[0], "web@alice.test");
  EXPECT_TRUE(f[1].starts_with("$6$"));
  EXPECT_TRUE(CryptMatches(kPassword, f[1]));
  EXPECT_EQ(f[2] + ":" + f[3], "4321:4322");
  EXPECT_EQ(f[4], "alice.test");
  EXPECT_EQ(f[5], DomainDir("alice.test") + "/public_html");
  EXPECT_EQ(f[6], "/bin/false");
  // The shared file gains the very same line at its end, and what was there before is untouched.
  EXPECT_EQ(Unified(), before + line);
  ASSERT_EQ(::stat(da::ProftpdPasswd().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode);
  EXPECT_EQ(std::stoi(Usage("alice")), std::stoi(usage) + 1);
  EXPECT_EQ(Audit("write")[0]["what"], "ftp_create");

  Reply listed = Get("/api/user/ftp", alice_);
  ASSERT_EQ(listed.code, 200) << listed.text;
  const auth::PasswordPolicy policy = auth::PasswordPolicyFrom(server_->Config()->cfg);
  // The whole body is compared, so a hash, uid or gid slipping into the listing would fail here
  // too.
  EXPECT_EQ(listed.body, (json{{"accounts",
                                {{{"name", "web"},
                                  {"domain", "alice.test"},
                                  {"login", "web@alice.test"},
                                  {"path", DomainDir("alice.test") + "/public_html"},
                                  {"type", "domain"}}}},
                               {"limit", 5},
                               {"system", "alice"},
                               {"policy", {{"Difficult", policy.Difficult},
                                           {"MinLength", policy.MinLength}}}}));
}

TEST_F(FTPRoutesTest, KindsAndTheirCommands) {
  Configure("writes=on\n");
  const std::string home = da::HomeRoot() + "/alice";
  struct Case {
    std::string type, custom, path;
    bool commands;
  };
  // Custom paths are taken relative to the home: blank text falls back to the login's name
  // (home/up), "/" means the home itself, and "sites//a/" is tidied to home/sites/a. The user kind
  // pays no heed to the custom text sent along with it, here "/elsewhere".
  const std::vector<Case> cases = {
      {"domain", "x", DomainDir("alice-shop.test") + "/public_html", false},
      {"ftp", "", DomainDir("alice-shop.test") + "/public_ftp", false},
      {"user", "/elsewhere", DomainDir("alice-shop.test") + "/public_html/up", true},
      {"custom", "  ", home + "/up", true},
      {"custom", "/", home, true},
      {"custom", "sites//a/", home + "/sites/a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + Quote(c.custom));
    // Previews only: alice has no system user, so the planned commands could not run as her.
    Reply r = Post("/api/user/ftp/accounts?dry_run=1", alice_,
                   Create("alice-shop.test", "up", c.type, c.custom));
    ASSERT_EQ(r.code, 200) << r.text;
    std::vector<std::string> commands;
    for (const json& item : r.body["changes"]) {
      if (item["kind"] == "command") commands.push_back(item["target"]);
    }
    // With no commands there is no target to compare c.path with, so the case ends at their
    // absence.
    if (!c.commands) {
      EXPECT_TRUE(commands.empty());
      continue;
    }
    const std::string as = da::RunuserBin() +
                           " -u alice -- /usr/bin/env -i PATH=/usr/bin:/bin HOME=" + home +
                           " USER=alice LOGNAME=alice LANG=C.UTF-8 ";
    // The vector comparison fixes the order as well: mkdir has to come before chown, which needs
    // an existing directory. env -i empties the environment, so the commands see just the
    // variables listed in the prefix.
    EXPECT_EQ(commands, (std::vector<std::string>{as + "/bin/mkdir -p " + c.path,
                                                  as + "/bin/chown 4321:4322 " + c.path}));
  }

  // A custom path that is the web root lists as "domain".
  ASSERT_EQ(Post("/api/user/ftp/accounts", alice_, Create("alice.test", "w", "domain")).code, 200);
  // A passwd line has no field for the kind, so the listing has to work it out from the path.
  // Login c points at the same web root as w.
  dir_.WriteFile("directadmin/data/users/alice/ftp.passwd",
                 AliceFile() + "c@alice.test:h:4321:4322:alice.test:" + home +
                     "/domains/alice.test/public_html:/bin/false\n",
                 0600);
  Reply listed = Get("/api/user/ftp", alice_);
  ASSERT_EQ(listed.body["accounts"].size(), 2u);
  EXPECT_EQ(listed.body["accounts"][1]["type"], "domain");
}

TEST_F(FTPRoutesTest, Limits) {
  Configure("writes=on\n");
  struct Case {
    std::string conf;  // the ftp line of user.conf, "" for none
    // How many of the three attempts go through; the ones after that must be refused with err.
    int creatable;
    json listed;
    std::string err;
  };
  // One place of a numeric limit is taken before any login is created here: with ftp=2, n0
  // succeeds and n1 is refused, and with ftp=1 already n0 is refused. No ftp line at all behaves
  // like "unlimited".
  const std::vector<Case> cases = {
      {"ftp=2\n", 1, 2, "FTP account limit (2) reached"},
      {"ftp=1\n", 0, 1, "FTP account limit (1) reached"},
      {"ftp=unlimited\n", 3, "unlimited", ""},
      {"", 3, "unlimited", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    // Emptied for each case, so that n0 to n2 are free names again and a refusal comes from the
    // limit, not from an existing login.
    dir_.WriteFile("directadmin/data/users/alice/ftp.passwd", "", 0600);
    SetAliceFTP(c.conf);
    EXPECT_EQ(Get("/api/user/ftp", alice_).body["limit"], c.listed);
    for (int i = 0; i < 3; ++i) {
      Reply r =
          Post("/api/user/ftp/accounts", alice_, Create("alice.test", "n" + std::to_string(i)));
      if (i < c.creatable) {
        EXPECT_EQ(r.code, 200) << i << r.text;
      } else {
        EXPECT_EQ(r.code, 400) << i;
        EXPECT_EQ(r.ErrorMessage(), c.err);
      }
    }
  }
}

TEST_F(FTPRoutesTest, RefusalsWriteNothing) {
  Configure("writes=on\n");
  // The one write that succeeds: it takes the name for the "exists" case and gives the files
  // content that the refusals must leave alone.
  ASSERT_EQ(Post("/api/user/ftp/accounts", alice_, Create("alice.test", "taken")).code, 200);
  const std::string file = AliceFile(), unified = Unified(), usage = Usage("alice");
  // The create above has been audited already, so the count is compared with this number and not
  // with zero.
  const size_t writes = Audit("write").size();
  struct Case {
    std::string name, path;
    json body;
    int code;
    std::string message;
  };
  const std::string create = "/api/user/ftp/accounts";
  // Colons and line feeds are refused because they separate the fields and lines of a passwd file:
  // a custom path "a:/bin/sh" would push /bin/sh into the shell field. " TAKEN " collides with
  // taken once trimmed and lower-cased. "abcdefg\n" has eight characters, so it gets past the
  // length check and is refused for the line feed. A domain or login of bob's answers 404, like
  // one that does not exist.
  const std::vector<Case> cases = {
      {"another account's domain", create, Create("bob.test", "x"), 404, "not found"},
      {"domain with a line feed", create, Create("alice.test\nx", "x"), 404, "not found"},
      {"bad name", create, Create("alice.test", "a b"), 400, "invalid FTP account name \"a b\""},
      {"name with a colon", create, Create("alice.test", "a:b"), 400,
       "invalid FTP account name \"a:b\""},
      {"name too long", create, Create("alice.test", std::string(33, 'a')), 400,
       "invalid FTP account name \"" + std::string(33, 'a') + "\""},
      {"custom outside", create, Create("alice.test", "x", "custom", "../bob"), 400,
       "path may not contain '..'"},
      {"custom with a colon", create, Create("alice.test", "x", "custom", "a:/bin/sh"), 400,
       "path may not contain ':'"},
      {"custom with CR", create, Create("alice.test", "x", "custom", "a\rb"), 400,
       "path may not contain ':'"},
      {"unknown kind", create, Create("alice.test", "x", "public"), 400,
       "unknown ftp path type \"public\""},
      {"exists", create, Create("alice.test", " TAKEN "), 400, "taken@alice.test already exists"},
      {"short password", create, Create("alice.test", "x", "domain", "", "abc"), 400,
       "password is too short"},
      {"password with a colon", create, Create("alice.test", "x", "domain", "", "abc:defgh"), 400,
       "password contains characters that are not allowed"},
      {"password with a line feed", create, Create("alice.test", "x", "domain", "", "abcdefg\n"),
       400, "password contains characters that are not allowed"},
      {"password of another account's login", "/api/user/ftp/accounts/password",
       json{{"login", "bob@bob.test"}, {"password", kPassword}}, 404, "not found"},
      {"delete of an unknown login", "/api/user/ftp/accounts/delete",
       json{{"login", "nope@alice.test"}}, 404, "not found"},
      {"unknown field", "/api/user/ftp/accounts/delete", json{{"login", "x"}, {"path", "/"}}, 400,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Post(c.path, alice_, c.body);
    EXPECT_EQ(r.code, c.code) << r.text;
    // An empty message leaves the wording open and checks the status alone.
    if (!c.message.empty()) {
      EXPECT_EQ(r.ErrorMessage(), c.message);
    }
  }
  // Compared once after all cases: a write by any one of them would show in the files, the counter
  // or the audit log.
  EXPECT_EQ(AliceFile(), file);
  EXPECT_EQ(Unified(), unified);
  EXPECT_EQ(Usage("alice"), usage);
  EXPECT_EQ(Audit("write").size(), writes);
}

TEST_F(FTPRoutesTest, PasswordAndDelete) {
  Configure("writes=on\n");
  ASSERT_EQ(Post("/api/user/ftp/accounts", alice_, Create("alice.test", "web")).code, 200);
  // Taken after the create, so the password change must leave it as it is and the delete must
  // bring it one lower.
  const std::string usage = Usage("alice");
  // A login stored with capitals cannot be named: the request is
  // lower-cased.
  dir_.WriteFile("directadmin/data/users/alice/ftp.passwd",
                 AliceFile() + "Caps@alice.test:h:4321:4322:alice.test:/p:/bin/false\n", 0600);
  Reply caps = Post("/api/user/ftp/accounts/password", alice_,
                    json{{"login", "Caps@alice.test"}, {"password", "Other-pw-2"}});
  EXPECT_EQ(caps.code, 404);

  Reply changed = Post("/api/user/ftp/accounts/password", alice_,
                       json{{"login", "WEB@Alice.test"}, {"password", "Other-pw-2"}});
  ASSERT_EQ(changed.code, 200) << changed.text;
  EXPECT_EQ(changed.body["title"], "Change FTP password for web@alice.test");
  // Web's line is the first, as the one with capitals was appended after it; field 1 is the hash.
  std::string hash = Split(Split(AliceFile(), "\n")[0], ":")[1];
  EXPECT_TRUE(CryptMatches("Other-pw-2", hash));
  // The shared file must hold the same hash string, not just a hash of the same password, as a
  // second hashing with a new salt would give another string.
  EXPECT_NE(Unified().find("web@alice.test:" + hash + ":"), std::string::npos);
  EXPECT_EQ(Usage("alice"), usage);

  // Only web's line again: deleting it leaves the file empty.
  dir_.WriteFile("directadmin/data/users/alice/ftp.passwd", Split(AliceFile(), "\n")[0] + "\n",
                 0600);
  Reply deleted = Post("/api/user/ftp/accounts/delete", alice_, json{{"login", "web@alice.test"}});
  ASSERT_EQ(deleted.code, 200) << deleted.text;
  struct stat st;
  // stat must still succeed: deleting the last login keeps the file and does not remove it.
  ASSERT_EQ(::stat(UserFile("alice", "ftp.passwd").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(Unified().find("@alice.test"), std::string::npos) << Unified();
  EXPECT_EQ(std::stoi(Usage("alice")), std::stoi(usage) - 1);
}

TEST_F(FTPRoutesTest, ConcurrentCreatesOfTwoAccountsKeepEveryLogin) {
  Configure("writes=on\n");
  // Lifts bob's limit, so that a refusal cannot be mistaken for a lost update.
  AppendUserConf("bob", "ftp=unlimited\n");
  Cookie bob = Session("bob", "user");
  // Each account its own uid (the fixture gives every name 4321).
  da::LookupUID = [](std::string_view u) -> Result<int64_t> { return u == "bob" ? 4331 : 4321; };
  // Four logins just fit alice's limit of 5, since one place counts as taken from the start, as
  // the Limits test shows.
  constexpr int kEach = 4;
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread writes its own element, alice's 0 to 3 and bob's 4
  // to 7, so they need no lock and nothing is reallocated under them.
  std::vector<int> codes(2 * kEach);
  for (int i = 0; i < kEach; ++i) {
    // i is copied because the loop goes on changing it while the thread runs; the rest is shared
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      codes[i] =
          Post("/api/user/ftp/accounts", alice_, Create("alice.test", "a" + std::to_string(i)))
              .code;
    });
    threads.emplace_back([&, i] {
      codes[kEach + i] =
          Post("/api/user/ftp/accounts", bob, Create("bob.test", "b" + std::to_string(i))).code;
    });
  }
  // Joined before codes is read; until then a thread may still be writing its element.
  for (auto& t : threads) t.join();
  for (int c : codes) EXPECT_EQ(c, 200);
  // Both accounts rewrite this one file. If two creates read it at the same time and each wrote
  // back its own version, the later one would drop the other's login, although both had answered
  // 200.
  const std::string unified = Unified();
  for (int i = 0; i < kEach; ++i) {
    EXPECT_NE(unified.find("a" + std::to_string(i) + "@alice.test:"), std::string::npos) << unified;
    EXPECT_NE(unified.find("b" + std::to_string(i) + "@bob.test:"), std::string::npos) << unified;
  }
}

// As a real account: its directories are made and owned by it; one it
// cannot make fails the apply before either password file is written.
class FTPAccountDirTest : public testutil::ThrowawayAccountTest {};

TEST_F(FTPAccountDirTest, DirectoriesAreMadeAsTheAccount) {
  Configure("writes=on\n");
  // The user kind puts the directory at public_html/<name> of the domain, so "up" must appear
  // there.
  Reply made = Post("/api/user/ftp/accounts", who_, Create(domain_, "up", "user"));
  ASSERT_EQ(made.code, 200) << made.text;
  const std::string dir = acct_.home + "/domains/" + domain_ + "/public_html/up";
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The ids show that the directory was made as the account: one made by root would carry uid 0.
  EXPECT_EQ(st.st_uid, acct_.uid);
  EXPECT_EQ(st.st_gid, acct_.gid);
  EXPECT_NE(testing::ReadFileOrEmpty(da::ProftpdPasswd()).find("up@" + domain_ + ":$6$"),
            std::string::npos);

  // With mode 0755 and root as owner, the account can enter the folder but cannot create anything
  // in it, so mkdir for locked/in fails.
  const std::string locked = acct_.home + "/locked";
  ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);  // root's
  // Both files already hold the login "up" from above; the failed create must leave exactly that.
  const std::string file = testing::ReadFileOrEmpty(UserFile(acct_.name, "ftp.passwd"));
  const std::string unified = testing::ReadFileOrEmpty(da::ProftpdPasswd());
  Reply refused =
      Post("/api/user/ftp/accounts", who_, Create(domain_, "in", "custom", "locked/in"));
  // The request is valid and the plan succeeds; only the apply fails. The directory commands
  // therefore have to run before the password files are written, or a login would remain that
  // points at a directory nobody made.
  EXPECT_EQ(refused.code, 500) << refused.text;
  EXPECT_EQ(refused.ErrorCode(), "apply_failed");
  EXPECT_EQ(testing::ReadFileOrEmpty(UserFile(acct_.name, "ftp.passwd")), file);
  EXPECT_EQ(testing::ReadFileOrEmpty(da::ProftpdPasswd()), unified);
  EXPECT_NE(::stat((locked + "/in").c_str(), &st), 0);
}

}  // namespace
}  // namespace zorvik::files
