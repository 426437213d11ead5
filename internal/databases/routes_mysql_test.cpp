// The database routes through the real route table. The checks that come
// before the server run on a tree without conf/mysql.conf; the rest run
// against the private MariaDB of the test fixture, each test with accounts of
// its own (unique names), whose databases and users it drops at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/databases/gzip_testutil.h"
#include "internal/databases/shared.h"
#include "internal/httpapi/writes.h"
#include "testing/exec.h"
#include "testing/routetest.h"

namespace zorvik::databases {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::Gunzip;
using testutil::Gzip;

// A multipart/form-data body with boundary "ZB".
std::string Form(const std::vector<std::pair<std::string, std::string>>& fields,
                 const std::string& file_name = "dump.sql") {
  // Each field becomes one part: a "--ZB" line, its header, a blank line, the value. The closing
  // "--ZB--" is added even for an empty list, so a form with no "file" field is still well formed.
  std::string out;
  for (const auto& f : fields) {
    out += "--ZB\r\nContent-Disposition: form-data; name=\"" + f.first + "\"";
    // Only the part named "file" carries a filename. The import route picks the part by its form
    // name, and the filename comes back in its reply and audit entry.
    if (f.first == "file") out += "; filename=\"" + file_name + "\"";
    out += "\r\n\r\n" + f.second + "\r\n";
  }
  return out + "--ZB--\r\n";
}

// Tests run against a shared server, so the fixture records what it makes: accounts_ for databases
// and database users, system_users_ for Unix users. TearDown works from these lists, so a test
// that stops at an ASSERT or a skip is cleaned up too.
class MySQLRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // The client is process-wide. One built by an earlier test would otherwise still answer here,
    // and the cases that expect 503 would fail.
    ResetSharedMySQLClientForTesting();
    // Writes are on by default. A test of the switch calls Configure again with its own line.
    Configure("writes=on\n");
  }
  void TearDown() override {
    // The database objects go first, while fixture_ still holds the socket; the base class takes
    // down its tree last.
    for (const std::string& a : accounts_) DropObjectsOf(a);
    for (const std::string& u : system_users_) testing::Exec({"/usr/sbin/userdel", u});
    ResetSharedMySQLClientForTesting();
    LoginTest::TearDown();
  }

  // The fixture's key=value file; empty when the tests run without it.
  std::map<std::string, std::string> Fixture() {
    // Lines without "=" are skipped, and a repeated key keeps its last value. An unset variable
    // gives an empty map, which UseServer reads as no server.
    std::map<std::string, std::string> out;
    const char* path = std::getenv("ZORVIK_MARIADB_FIXTURE");
    if (!path) return out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      auto c = CutString(line, "=");
      if (c.found) out[std::string(c.before)] = std::string(c.after);
    }
    return out;
  }
  // Points the tree at the fixture's server; false when there is none.
  bool UseServer() {
    // The map is stored before the checks because AdminSQL and DropObjectsOf take the socket from
    // it. A missing key reads as an empty string through operator[], so an absent mysql_conf and
    // an empty one both give false.
    fixture_ = Fixture();
    if (fixture_["mysql_conf"].empty()) return false;
    std::string conf = testing::ReadFileOrEmpty(fixture_["mysql_conf"]);
    if (conf.empty()) return false;
    // The configuration is copied into the test's own tree, where the routes look for it. Until
    // this call they answer 503.
    dir_.WriteFile("directadmin/conf/mysql.conf", conf, 0600);
    return true;
  }

  // A new account of the tree, "zr" and six random letters; `extra` lines
  // join its user.conf.
  std::string NewAccount(const std::string& extra = "") {
    // One generator serves the whole process, seeded anew in each run. Accounts of different
    // tests, or of an earlier run that left objects behind, are thus unlikely to share a name: six
    // letters give 26^6, about 309 million, choices.
    static std::mt19937 rng(std::random_device{}());
    std::string name = "zr";
    for (int i = 0; i < 6; ++i) name += static_cast<char>('a' + rng() % 26);
    return NewAccountNamed(name, extra);
  }
  std::string NewAccountNamed(const std::string& name, const std::string& extra = "") {
    // `extra` is appended as it stands, so each setting in it must end with its own newline, as in
    // "mysql=5\n". Without a mysql line the account is unlimited.
    dir_.WriteFile("directadmin/data/users/" + name + "/user.conf",
                   "username=" + name + "\nusertype=user\ncreator=admin\n" + extra, 0600);
    // Recording the name here is what makes TearDown drop the account's databases and users.
    accounts_.push_back(name);
    return name;
  }
  // Makes `name` a throwaway system user too (imports run as the account);
  // false when not root.
  bool SystemUser(const std::string& name) {
    if (::geteuid() != 0) return false;
    // The user gets no home directory (-M), no group of its own (-N) and no login shell; it has
    // only to exist so that an import can run under its name.
    auto add = testing::Exec(
        {"/usr/sbin/useradd", "-M", "-N", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", name});
    if (add.exit_code != 0) return false;
    // Recorded only after useradd succeeded, so TearDown never deletes a system user that was
    // there before the test.
    system_users_.push_back(name);
    return true;
  }

  // SQL as the server's root (socket authentication as the system root).
  std::string AdminSQL(const std::string& sql) {
    // -N and -B leave bare values, one row to a line, so callers can compare with text such as
    // "6\n", and no rows give "". --no-defaults keeps option files of the machine from changing
    // that.
    auto r = testing::Exec({"/usr/bin/mariadb", "--no-defaults", "--protocol=socket",
                            "--socket=" + fixture_["socket"], "-uroot", "-N", "-B", "-e", sql});
    // A failing statement marks the test as failed but does not stop it; the caller still gets
    // whatever was printed.
    EXPECT_EQ(r.exit_code, 0) << sql << ": " << r.err;
    return r.out;
  }
  void DropObjectsOf(const std::string& account) {
    // Tests that never called UseServer, or found no fixture, end here without starting a client.
    if (fixture_["socket"].empty()) return;
    // In LIKE a bare "_" matches any character, so it is escaped: 'zrabcdef\_%' finds
    // zrabcdef_shop but not zrabcdefxshop. It also finds the objects of an account named
    // zrabcdef_b, whose own turn in TearDown then finds nothing left.
    std::string like = "'" + account + "\\_%'";
    for (const std::string& db :
         Split(AdminSQL(
                   "SELECT schema_name FROM information_schema.schemata WHERE schema_name LIKE " +
                   like),
               "\n")) {
      // The output ends with a newline, so splitting it leaves an empty last piece; the test for
      // empty keeps that from becoming a DROP without a name.
      if (!db.empty()) AdminSQL("DROP DATABASE `" + db + "`");
    }
    // The server quotes user and host itself, so each row is ready to follow DROP USER. A user
    // with two hosts comes as two rows and is dropped twice, once for each host. The OR also
    // catches a user named exactly like the account, which the prefix pattern misses.
    for (const std::string& u :
         Split(AdminSQL(
                   "SELECT CONCAT(QUOTE(user),'@',QUOTE(host)) FROM mysql.user WHERE user LIKE " +
                   like + " OR user = '" + account + "'"),
               "\n")) {
      if (!u.empty()) AdminSQL("DROP USER " + u);
    }
  }
  std::string Usage(const std::string& account) {
    return testing::ReadFileOrEmpty(UserFile(account, "user.usage"));
  }

  Reply Import(const std::string& target, const Cookie& who, const std::string& body,
               const std::string& content_type = "multipart/form-data; boundary=ZB") {
    // Built by hand because Post sends JSON, while an import needs a raw body and a content type
    // of the caller's choice. The session cookie and the CSRF token must come from the same
    // Cookie.
    httpapi::Request r = Make("POST", target, body);
    r.headers.Set("Cookie", "zorvik_session=" + who.token);
    r.headers.Set("X-CSRF-Token", who.csrf);
    r.headers.Set("Content-Type", content_type);
    return Serve(r);
  }
  // Creates a database (and a user of the same suffix) through the route.
  void CreateDB(const Cookie& who, const std::string& suffix) {
    Reply r = Post("/api/user/mysql/databases", who,
                   {{"name", suffix},
                    {"user_mode", "new"},
                    {"db_user", suffix},
                    {"password", "Secret-pw-" + suffix}});
    // An ASSERT in a helper leaves only the helper; the calling test goes on and fails at its own
    // checks.
    ASSERT_EQ(r.code, 200) << r.text;
  }

  // Empty until UseServer has run; AdminSQL depends on its "socket" entry.
  std::map<std::string, std::string> fixture_;
  std::vector<std::string> accounts_;
  std::vector<std::string> system_users_;
};

// What is refused before the server is asked: none of these needs
// conf/mysql.conf, and each would answer 503 if it reached the client.
TEST_F(MySQLRoutesTest, RefusalsBeforeTheServer) {
  // The limit of 0 makes the create routes answer 403. The last case uses the same account for a
  // user delete and expects 503, which shows that deleting is not stopped by the limit.
  const std::string zero = NewAccount("mysql=0\n");
  Cookie alice = Session("alice", "user");
  Cookie none = Session(zero, "user");
  // An empty message means that only the status and the error code are compared, for replies whose
  // text is not fixed here.
  struct Case {
    std::string what;
    Cookie who;
    std::string method, target, body;
    int code;
    std::string error_code, message;
  };
  // The tree has no mysql.conf, so 503 marks a request that got as far as the client. Only the
  // last two cases do; the 4xx of the others proves that their check comes earlier. "%20" decodes
  // to a space, which the name pattern refuses.
  std::vector<Case> cases = {
      {"export of another account's name", alice, "GET", "/api/user/mysql/databases/bob_x/export",
       "", 404, "not_found", "database not found"},
      {"export of the bare prefix", alice, "GET", "/api/user/mysql/databases/alice_/export", "",
       404, "not_found", "database not found"},
      {"export of a name outside the pattern", alice, "GET",
       "/api/user/mysql/databases/alice_a%20b/export", "", 404, "not_found", "database not found"},
      {"import of another account's name", alice, "POST", "/api/user/mysql/databases/bob_x/import",
       "", 404, "not_found", "database not found"},
      {"create with a limit of 0", none, "POST", "/api/user/mysql/databases",
       R"({"name":"a","user_mode":"none"})", 403, "forbidden",
       "databases are not enabled for this account"},
      {"create user with a limit of 0", none, "POST", "/api/user/mysql/users",
       R"({"name":"a","password":"x","hosts":[]})", 403, "forbidden",
       "databases are not enabled for this account"},
      {"create with an unknown field", alice, "POST", "/api/user/mysql/databases",
       R"({"name":"a","owner":"bob"})", 400, "bad_request",
       "invalid JSON body: json: unknown field \"owner\""},
      {"password with a wrong type", alice, "POST", "/api/user/mysql/users/alice_u/password",
       R"({"password":5})", 400, "bad_request", ""},
      {"privileges without a body", alice, "POST",
       "/api/user/mysql/databases/alice_d/users/alice_u/privs", "", 400, "bad_request", ""},
      {"the administrator's view for an account", alice, "GET", "/api/admin/mysql/info", "", 403,
       "forbidden", "insufficient privileges"},
      {"no client: the overview", alice, "GET", "/api/user/mysql", "", 503, "mysql_unavailable",
       ""},
      {"no client: a user delete", none, "POST", "/api/user/mysql/users/x/delete", "{}", 503,
       "mysql_unavailable", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = WithCookie(c.method, c.target, c.who, c.body);
    EXPECT_EQ(r.code, c.code) << r.text;
    EXPECT_EQ(r.ErrorCode(), c.error_code);
    if (!c.message.empty()) EXPECT_EQ(r.ErrorMessage(), c.message);
  }
  Reply unavailable = Get("/api/user/mysql", alice);
  // The text after this prefix is the cause, which can vary, so only the prefix is compared.
  EXPECT_THAT(unavailable.ErrorMessage(), HasSubstr("database server access is not configured: "));
}

// The import's order of checks: the name, then the writes switch (even for a
// dry run), then a dry run previews without the server or the body.
TEST_F(MySQLRoutesTest, ImportChecksInOrder) {
  Cookie alice = Session("alice", "user");
  // With writes on and a dry run asked for, the foreign name alone decides the answer.
  Reply bad = Import("/api/user/mysql/databases/bob_x/import?dry_run=1", alice, "x");
  EXPECT_EQ(bad.code, 404);
  // The body is not multipart and there is no mysql.conf: reading the upload would give 400 and
  // asking for the client 503. The 200 shows that the preview does neither.
  Reply preview = Import("/api/user/mysql/databases/alice_x/import?dry_run=1", alice, "not read");
  EXPECT_EQ(preview.code, 200) << preview.text;
  // The whole reply is compared, so a change of wording or of a key in the import's preview has to
  // be made here as well.
  EXPECT_EQ(preview.text, httpapi::logintest::JSONText(R"({"changes":[{"kind":"sql",
      "target":"the uploaded dump, run in alice_x",
      "why":"statements of the file run as they stand, as a one-time user of alice with access to this database only"}],
      "dry_run":true,"title":"Import into database alice_x","writes_enabled":true})"));
  Configure("writes=off\n");
  // The same request that was just previewed is now refused, because the import asks for writes
  // even on a dry run.
  Reply off = Import("/api/user/mysql/databases/alice_x/import?dry_run=1", alice, "x");
  EXPECT_EQ(off.code, 403);
  EXPECT_EQ(off.text,
            httpapi::logintest::JSONText(R"({"error":{"code":"writes_disabled","message":")" +
                                         std::string(httpapi::kWritesDisabledMessage) + R"("}})"));
  // Still 404 and not 403 with writes off: the name is checked before the switch, so a foreign
  // name gets the same answer in either state.
  Reply bad_off = Import("/api/user/mysql/databases/bob_x/import", alice, "x");
  EXPECT_EQ(bad_off.code, 404);
}

// Export and import run under progress limits (they move whole databases);
// the other routes keep the whole-request limits.
TEST_F(MySQLRoutesTest, ExportAndImportStream) {
  Cookie alice = Session("alice", "user");
  struct Case {
    std::string method, target;
    bool streaming;
  };
  // No server is set up, so the export ends in 503 and the import is a dry run. The flag has to be
  // on the request even then, since it belongs to the route and not to the outcome.
  for (const Case& c : std::vector<Case>{
           {"GET", "/api/user/mysql/databases/alice_x/export", true},
           {"POST", "/api/user/mysql/databases/alice_x/import?dry_run=1", true},
           {"GET", "/api/user/mysql", false},
       }) {
    SCOPED_TRACE(c.target);
    httpapi::Request r = Make(c.method, c.target, "{}");
    r.headers.Set("Cookie", "zorvik_session=" + alice.token);
    r.headers.Set("X-CSRF-Token", alice.csrf);
    // The reply is dropped on purpose; the test reads only what serving left on the request
    // object.
    Serve(r);
    EXPECT_EQ(r.progress_limits(), c.streaming);
  }
}

// A client that cannot be built is retried by the next request.
TEST_F(MySQLRoutesTest, MissingConfigurationIsRetried) {
  Cookie alice = Session("alice", "user");
  // This request must come before UseServer. It makes the client fail once, and the 200 below then
  // shows that the failure was not kept for the life of the process.
  EXPECT_EQ(Get("/api/user/mysql", alice).code, 503);
  if (!UseServer()) GTEST_SKIP() << "no MariaDB fixture (ZORVIK_MARIADB_FIXTURE)";
  Reply r = Get("/api/user/mysql", alice);
  EXPECT_EQ(r.code, 200) << r.text;
}

// The overview lists the account's objects only: not those of an account
// whose name begins with this one's prefix.
TEST_F(MySQLRoutesTest, OverviewListsOnlyTheAccountsObjects) {
  if (!UseServer()) GTEST_SKIP() << "no MariaDB fixture (ZORVIK_MARIADB_FIXTURE)";
  const std::string a = NewAccount("mysql=5\n");
  // With the accounts zrabcdef and zrabcdef_b, the database zrabcdef_b_blog also starts with
  // "zrabcdef_". A test of the prefix alone would list it under the shorter account.
  const std::string ab = NewAccountNamed(a + "_b");
  Cookie who = Session(a, "user");
  Cookie other = Session(ab, "user");
  CreateDB(who, "shop");
  CreateDB(other, "blog");

  Reply r = Get("/api/user/mysql", who);
  ASSERT_EQ(r.code, 200) << r.text;
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.body.items()) keys.push_back(k);
  // The set must match exactly, in any order, so a key added to the overview fails here until it
  // is listed.
  EXPECT_THAT(keys,
              ::testing::UnorderedElementsAre("prefix", "databases", "users", "limit", "used",
                                              "privileges", "version", "phpmyadmin", "policy"));
  EXPECT_EQ(r.body["prefix"], a + "_");
  // Asserted before the element is read, since index 0 of an empty list must not be touched.
  ASSERT_EQ(r.body["databases"].size(), 1u) << r.body["databases"].dump();
  EXPECT_EQ(r.body["databases"][0]["name"], a + "_shop");
  ASSERT_EQ(r.body["users"].size(), 1u) << r.body["users"].dump();
  EXPECT_EQ(r.body["users"][0]["name"], a + "_shop");
  EXPECT_EQ(r.body["used"], 1);
  // A set limit is a number; an account without one gets the string "unlimited", as checked below
  // for the other account.
  EXPECT_EQ(r.body["limit"], 5);
  EXPECT_EQ(r.body["privileges"].size(), 18u);
  EXPECT_NE(r.body["version"], "");
  EXPECT_EQ(r.body["policy"], (json{{"min_length", 6}}));

  // alice_b sees its own only; an account without a mysql key is unlimited.
  Reply o = Get("/api/user/mysql", other);
  ASSERT_EQ(o.code, 200);
  ASSERT_EQ(o.body["databases"].size(), 1u);
  EXPECT_EQ(o.body["databases"][0]["name"], ab + "_blog");
  EXPECT_EQ(o.body["limit"], "unlimited");
  // Nor can the shorter account export or import the longer one's database.
  EXPECT_EQ(Get("/api/user/mysql/databases/" + ab + "_blog/export", who).code, 404);
  // The delete answers 400 where the export answers 404: the export tests the name in its handler,
  // while the delete leaves the name to the operation's own validation.
  EXPECT_EQ(Post("/api/user/mysql/databases/" + ab + "_blog/delete", who, json::object()).code,
            400);
}

// Writes preview with masked passwords, apply, and count; a failing
// statement answers 500 and leaves the usage counter as it was.
TEST_F(MySQLRoutesTest, WritesPreviewApplyAndFail) {
  if (!UseServer()) GTEST_SKIP() << "no MariaDB fixture (ZORVIK_MARIADB_FIXTURE)";
  const std::string a = NewAccount();
  Cookie who = Session(a, "user");
  // One body serves the preview and the real call, so both are checked for the same password.
  json body = {
      {"name", "app"}, {"user_mode", "new"}, {"db_user", "app"}, {"password", "Very-secret-9"}};
  Reply dry = Post("/api/user/mysql/databases?dry_run=1", who, body);
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_THAT(dry.text, Not(HasSubstr("Very-secret-9")));
  EXPECT_THAT(dry.text, HasSubstr("****"));
  // No row comes back, so the dry run left the server untouched. The same query after the real
  // call must find the database.
  EXPECT_EQ(AdminSQL("SHOW DATABASES LIKE '" + a + "\\_app'"), "");

  Reply applied = Post("/api/user/mysql/databases", who, body);
  ASSERT_EQ(applied.code, 200) << applied.text;
  EXPECT_THAT(applied.text, Not(HasSubstr("Very-secret-9")));
  EXPECT_THAT(Usage(a), HasSubstr("mysql=1"));
  EXPECT_EQ(AdminSQL("SHOW DATABASES LIKE '" + a + "\\_app'"), a + "_app\n");

  // Users: create, hosts, password, privileges, delete; each previews and
  // applies, and no reply carries a password.
  struct Step {
    std::string target;
    json body;
  };
  // The order matters: the first step creates the _ro user that the others change, and the last
  // needs the _app database made above. Each step is applied before the next is previewed, since a
  // preview is planned against the server's present state.
  std::vector<Step> steps = {
      {"/api/user/mysql/users",
       {{"name", "ro"}, {"password", "Other-secret-7"}, {"hosts", {"localhost"}}}},
      {"/api/user/mysql/users/" + a + "_ro/hosts", {{"hosts", {"localhost", "10.0.0.%"}}}},
      {"/api/user/mysql/users/" + a + "_ro/password", {{"password", "Third-secret-5"}}},
      {"/api/user/mysql/databases/" + a + "_app/users/" + a + "_ro/privs",
       {{"privileges", {"SELECT"}}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.target);
    Reply p = Post(s.target + "?dry_run=1", who, s.body);
    ASSERT_EQ(p.code, 200) << p.text;
    EXPECT_EQ(p.body["dry_run"], true);
    Reply done = Post(s.target, who, s.body);
    ASSERT_EQ(done.code, 200) << done.text;
    EXPECT_EQ(done.body["ok"], true);
    // Both passwords are looked for in every reply, not only in that of the step which sent them.
    for (const char* secret : {"Other-secret-7", "Third-secret-5"}) {
      EXPECT_THAT(p.text + done.text, Not(HasSubstr(secret)));
    }
  }
  Reply listed = Get("/api/user/mysql", who);
  ASSERT_EQ(listed.code, 200);
  // Stays null when the user is not listed; its "hosts" then has size 0 and the check below fails
  // without a crash.
  json ro;
  for (const auto& u : listed.body["users"]) {
    if (u["name"] == a + "_ro") ro = u;
  }
  // The server keeps localhost and 10.0.0.% as two accounts, but the overview must show them as
  // one user with two hosts.
  EXPECT_EQ(ro["hosts"].size(), 2u) << listed.body["users"].dump();
  EXPECT_EQ(ro["databases"], (json{a + "_app"}));
  Reply deleted = Post("/api/user/mysql/users/" + a + "_ro/delete", who, json::object());
  EXPECT_EQ(deleted.code, 200) << deleted.text;
  Reply missing = Post("/api/user/mysql/users/" + a + "_ro/delete", who, json::object());
  // Any 4xx will do: a second delete must be refused as the caller's error and not end as a server
  // failure.
  EXPECT_EQ(missing.code / 100, 4) << missing.text;

  // A database the server refuses to create although the plan passed: a
  // plain file of that name in the data directory.
  const std::string blocker = fixture_["dir"] + "/data/" + a + "_blocked";
  { std::ofstream(blocker) << "x"; }
  Reply failed = Post("/api/user/mysql/databases", who,
                      {{"name", "blocked"},
                       {"user_mode", "new"},
                       {"db_user", "blocked"},
                       {"password", "Very-secret-9"}});
  // Removed before the checks, so that a failed ASSERT below cannot leave the file in the data
  // directory.
  std::remove(blocker.c_str());
  EXPECT_EQ(failed.code, 500) << failed.text;
  EXPECT_EQ(failed.ErrorCode(), "apply_failed");
  // An error from the server may quote the statement, and this plan has one with a password in it;
  // the reply must not pass that on.
  EXPECT_THAT(failed.ErrorMessage(), Not(HasSubstr("Very-secret-9")));
  // Still 1, for _app alone: the failed create must not be counted.
  EXPECT_THAT(Usage(a), HasSubstr("mysql=1"));
  ASSERT_EQ(Audit("write_failed").size(), 1u);
  EXPECT_EQ(Audit("write_failed")[0]["what"], "mysql_create_db");

  Reply dropped = Post("/api/user/mysql/databases/" + a + "_app/delete", who, json::object());
  EXPECT_EQ(dropped.code, 200) << dropped.text;
  // The counter goes from 1 back to 0, so a delete counts down just as a create counts up.
  EXPECT_THAT(Usage(a), HasSubstr("mysql=0"));
}

// Plain and gzip imports stream into the database; the export is one gzip
// dump with its exact length; no one-time user is left behind.
TEST_F(MySQLRoutesTest, ImportAndExport) {
  if (!UseServer()) GTEST_SKIP() << "no MariaDB fixture (ZORVIK_MARIADB_FIXTURE)";
  const std::string a = NewAccount();
  // Asked for before any database is made, because every import below runs under this system user.
  if (!SystemUser(a)) GTEST_SKIP() << "needs root to add a throwaway system user";
  Cookie who = Session(a, "user");
  CreateDB(who, "site");
  const std::string db = a + "_site";
  const std::string base = "/api/user/mysql/databases/" + db;

  // The leading "note" field makes the handler pass over a part before it reaches the file.
  Reply plain =
      Import(base + "/import", who,
             Form({{"note", "a field before the file"},
                   {"file", "CREATE TABLE t (a int);\nINSERT INTO t VALUES (1),(2);\n"}}));
  ASSERT_EQ(plain.code, 200) << plain.text;
  EXPECT_EQ(plain.body, (json{{"ok", true}, {"database", db}, {"file", "dump.sql"}}));
  // This dump only inserts, so it relies on the table t from the plain import. The sum below, 1 +
  // 2 + 3 = 6, needs both imports to have run exactly once.
  Reply gz = Import(base + "/import", who,
                    Form({{"file", Gzip("INSERT INTO t VALUES (3);\n")}}, "more.sql.gz"));
  ASSERT_EQ(gz.code, 200) << gz.text;
  EXPECT_EQ(AdminSQL("SELECT SUM(a) FROM `" + db + "`.t"), "6\n");
  ASSERT_EQ(Audit("mysql_import").size(), 2u);
  EXPECT_EQ(Audit("mysql_import")[1]["file"], "more.sql.gz");

  // Refusals of the body, and a failing dump.
  struct Case {
    std::string what, body, content_type;
    int code;
    std::string message;
  };
  // The first three are refused while the handler looks for the file part, hence 400. The last has
  // a good form and fails only when its statement runs, hence 502.
  std::vector<Case> cases = {
      {"not multipart", "CREATE TABLE x (a int);", "application/sql", 400,
       "multipart upload expected"},
      {"no file field", Form({{"note", "x"}}), "multipart/form-data; boundary=ZB", 400,
       "no file field"},
      {"cut before the file", "--ZB\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nx",
       "multipart/form-data; boundary=ZB", 400, "multipart: unexpected end of body"},
      {"a failing statement", Form({{"file", "INSERT INTO missing VALUES (1);\n"}}),
       "multipart/form-data; boundary=ZB", 502, "import failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = Import(base + "/import", who, c.body, c.content_type);
    EXPECT_EQ(r.code, c.code) << r.text;
    EXPECT_THAT(r.ErrorMessage(), HasSubstr(c.message));
  }
  // One entry for four refusals: only the dump that reached the database client is recorded as a
  // failed import.
  EXPECT_EQ(Audit("mysql_import_failed").size(), 1u);
  // The name has the right prefix and form, so it passes the name test; the 404 comes from the
  // server's list of databases.
  EXPECT_EQ(Import("/api/user/mysql/databases/" + a + "_missing/import", who,
                   Form({{"file", "SELECT 1;"}}))
                .code,
            404);

  Reply exp = Get(base + "/export", who);
  ASSERT_EQ(exp.code, 200) << exp.text;
  EXPECT_EQ(exp.headers.Get("Content-Type"), "application/gzip");
  // Compared with the bytes received, so a reply cut short or a wrong size fails here.
  EXPECT_EQ(exp.headers.Get("Content-Length"), std::to_string(exp.text.size()));
  EXPECT_EQ(exp.headers.Get("Content-Disposition"), "attachment; filename=\"" + db + ".sql.gz\"");
  // A body that is not valid gzip becomes an empty string and fails the checks below.
  std::string sql = Gunzip(exp.text).value_or("");
  EXPECT_THAT(sql, HasSubstr("CREATE TABLE `t`"));
  EXPECT_THAT(sql, HasSubstr("INSERT INTO `t` VALUES"));
  // The row with 3 came from the gzip import, so the export holds the data of both.
  EXPECT_THAT(sql, HasSubstr("(3);"));
  ASSERT_EQ(Audit("mysql_export").size(), 1u);
  EXPECT_EQ(Audit("mysql_export")[0]["bytes"], exp.text.size());

  Reply missing = Get("/api/user/mysql/databases/" + a + "_missing/export", who);
  // Unlike the import, the export does not look the name up in the server's list; the dump itself
  // fails, so a missing database gives 502 here and 404 there.
  EXPECT_EQ(missing.code, 502);
  EXPECT_THAT(missing.ErrorMessage(), HasSubstr("export failed: "));
  // The export pattern allows a dot but the identifier rule does not. The name test lets such a
  // name through, and the message comes from the dump.
  Reply dotted = Get("/api/user/mysql/databases/" + a + "_a.b/export", who);
  EXPECT_EQ(dotted.code, 502);
  EXPECT_EQ(dotted.ErrorMessage(), "export failed: invalid database name");

  // Run after the failed import as well as the good ones, so cleanup is checked on both paths.
  EXPECT_EQ(AdminSQL("SELECT COUNT(*) FROM mysql.user WHERE user LIKE 'zk$i%'"), "0\n");
}

// The administrator's views: info, processes and the kill with its id checks.
TEST_F(MySQLRoutesTest, AdminInfoProcessesAndKill) {
  if (!UseServer()) GTEST_SKIP() << "no MariaDB fixture (ZORVIK_MARIADB_FIXTURE)";
  Cookie admin = Session("admin", "admin");
  Reply info = Get("/api/admin/mysql/info", admin);
  ASSERT_EQ(info.code, 200) << info.text;
  EXPECT_NE(info.body["info"]["version"], "");
  EXPECT_EQ(info.body["custombuild"]["install"], "mariadb");
  Reply procs = Get("/api/admin/mysql/processes", admin);
  ASSERT_EQ(procs.code, 200) << procs.text;
  EXPECT_TRUE(procs.body["processes"].is_array());

  // None of these parses as an id: three are not whole numbers, and the last, about 10^20, is
  // beyond 64 bits.
  for (const char* id : {"abc", "1.5", "12x", "99999999999999999999"}) {
    SCOPED_TRACE(id);
    Reply r =
        Post(std::string("/api/admin/mysql/processes/") + id + "/kill", admin, json::object());
    EXPECT_EQ(r.code, 400);
    EXPECT_EQ(r.ErrorMessage(), "bad process id");
  }
  // These parse as numbers but are not positive, so a later check refuses them with a different
  // message.
  for (const char* id : {"0", "-3"}) {
    SCOPED_TRACE(id);
    Reply r =
        Post(std::string("/api/admin/mysql/processes/") + id + "/kill", admin, json::object());
    EXPECT_EQ(r.code, 400);
    EXPECT_EQ(r.ErrorMessage(), "invalid process id");
  }
  // A sleeping query of its own, killed through the route.
  const std::string sock = fixture_["socket"];
  // The child becomes a separate client, so the query has a connection of its own and the test can
  // go on while it sleeps. If exec fails, _exit ends the child without running the parent's exit
  // handlers.
  pid_t child = ::fork();
  if (child == 0) {
    ::execl("/usr/bin/mariadb", "mariadb", "--no-defaults", "--protocol=socket",
            ("--socket=" + sock).c_str(), "-uroot", "-e", "SELECT SLEEP(60) AS zr_kill_me",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string id;
  // The child needs time to connect, so the list is polled up to 100 times with 50 ms between,
  // about 5 seconds in all.
  for (int i = 0; i < 100 && id.empty(); ++i) {
    // The column alias in the sleeping query is the mark it is found by. The second condition
    // leaves out queries on the process list, such as this one.
    id = std::string(TrimSpace(
        AdminSQL("SELECT id FROM information_schema.processlist WHERE info LIKE '%zr\\_kill\\_me%' "
                 "AND info NOT LIKE '%processlist%'")));
    if (id.empty()) ::usleep(50'000);
  }
  ASSERT_FALSE(id.empty());
  Reply kill = Post("/api/admin/mysql/processes/" + id + "/kill", admin, json::object());
  EXPECT_EQ(kill.code, 200) << kill.text;
  // Waiting also reaps the child. If the kill did nothing, the sleep would end after 60 seconds
  // with exit status 0 and the check below would fail instead of hanging.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_NE(WEXITSTATUS(status), 0);  // the client saw its query killed
}

}  // namespace
}  // namespace zorvik::databases
