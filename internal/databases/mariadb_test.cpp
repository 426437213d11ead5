// The database client against the real MariaDB server of the test fixture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "internal/da/paths.h"
#include "internal/da/tasks.h"
#include "internal/databases/client.h"
#include "internal/databases/gzip_testutil.h"
#include "internal/databases/mariadb_testutil.h"
#include "internal/databases/names.h"
#include "internal/databases/shared.h"
#include "testing/tempdir.h"

namespace zorvik::databases {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testutil::Gzip;
using testutil::MariaDBTree;

// Test processes share the server: no client build drops another test's
// one-time import user.
const bool kNoSweep = [] {
  // As the initializer of a namespace-scope constant, this runs before any test builds a client.
  SetImportLeftoverSweepForTesting(false);
  return true;
}();

// Gives each test its own data tree and client on the shared server. The SQL runner installed in
// SetUp is process-wide and carries the SQL of a change set from Apply to this client.
class MariaDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!db_.ok()) GTEST_SKIP() << db_.why();
    auto c = NewMySQLClient(db_.root());
    ASSERT_TRUE(c.has_value()) << c.error().message();
    client_ = *c;
    // The lambda holds its own shared_ptr, so the client lives at least as long as the runner.
    // TearDown clears the runner before the data tree in db_ is removed.
    da::InstallSQLRunner(
        [c = client_](const platform::CancelToken& ctx, const std::vector<std::string>& s) {
          return c->Exec(ctx, s);
        });
  }
  void TearDown() override { da::InstallSQLRunner(nullptr); }

  // A unique account name with the given stem, cleaned up at the end.
  da::Account Account(const std::string& name, const std::string& extra = "") {
    // Registers a prefix, not one exact name: for the account "ab12", "ab12_" covers "ab12_shop"
    // and "ab12_u" but not "ab12x_u". The name itself is used as given, so callers put Tail() in
    // it.
    db_.DropLater(name + "_");
    return db_.AddAccount(name, extra);
  }
  // Client calls such as CreateDatabase only return a change set. The server and user.usage stay
  // as they are until that set is applied here, and FailedStatementLeavesTheCounter depends on
  // this gap.
  da::ApplyOutcome Apply(const da::ChangeSet& set) {
    return da::Apply(db_.root(), platform::CancelToken(), set, db_.dir().Path("backups"));
  }

  MariaDBTree db_;
  std::shared_ptr<MySQLClient> client_;
  platform::CancelToken ctx_;
};

// alice never sees the objects of the account alice_bob, though the LIKE
// pattern of her names finds them.
TEST_F(MariaDBTest, CreateListAndDeleteWithExactOwnership) {
  // Both accounts share a stem on purpose. With a = "ak3x9z2", bob is "ak3x9z2_bob" and his
  // database "ak3x9z2_bob_x" also begins with alice's prefix "ak3x9z2_", so a prefix test alone
  // would hand it to her.
  const std::string a = "a" + MariaDBTree::Tail();
  da::Account alice = Account(a, "mysql=5\n");
  da::Account bob = Account(a + "_bob");

  // The apostrophe in the password would end a carelessly quoted SQL string early, so a successful
  // apply checks the quoting as well.
  auto mine = client_->CreateDatabase(ctx_, db_.root(), alice, "shop", "new", "u", "it's-a-pw");
  ASSERT_TRUE(mine.has_value()) << mine.error().message();
  auto applied = Apply(*mine);
  ASSERT_TRUE(applied.ok()) << applied.err->message();
  auto theirs = client_->CreateDatabase(ctx_, db_.root(), bob, "x", "new", "u", "secret-2");
  ASSERT_TRUE(theirs.has_value()) << theirs.error().message();
  ASSERT_TRUE(Apply(*theirs).ok());

  auto dbs = client_->ListDatabases(ctx_, alice);
  ASSERT_TRUE(dbs.has_value()) << dbs.error().message();
  ASSERT_EQ(dbs->size(), 1u);
  EXPECT_EQ((*dbs)[0].Name, a + "_shop");
  ASSERT_EQ((*dbs)[0].Users.size(), 1u);
  EXPECT_EQ((*dbs)[0].Users[0].User, a + "_u");
  EXPECT_TRUE((*dbs)[0].Users[0].All);
  auto users = client_->ListDBUsers(ctx_, alice);
  ASSERT_TRUE(users.has_value());
  ASSERT_EQ(users->size(), 1u);
  EXPECT_EQ((*users)[0].Databases, std::vector<std::string>{a + "_shop"});
  // Bob's database exists by now and matches alice's prefix, yet it must not be counted as hers:
  // the counter reads 1, not 2.
  EXPECT_EQ(testing::ReadFileOrEmpty(db_.root().User(a, "user.usage")), "mysql=1\n");
  auto bobs = client_->ListDatabases(ctx_, bob);
  ASSERT_TRUE(bobs.has_value());
  ASSERT_EQ(bobs->size(), 1u);
  EXPECT_EQ((*bobs)[0].Name, a + "_bob_x");
  EXPECT_EQ(client_->DeleteDatabase(ctx_, db_.root(), alice, a + "_bob_x").error().message(),
            "that database does not belong to this account");

  // Privileges: a first narrow grant, then none, then all again.
  for (const std::vector<std::string>& privs :
       {std::vector<std::string>{"SELECT"}, std::vector<std::string>{},
        std::vector<std::string>{"ALL"}}) {
    // Each set is applied before the next is built, so every round starts from the grants the last
    // one left: ALL from the creation, then SELECT, then none. The last round thus has to grant
    // from nothing.
    auto set = client_->SetDBPrivileges(ctx_, alice, a + "_shop", a + "_u", privs);
    ASSERT_TRUE(set.has_value()) << set.error().message();
    auto ok = Apply(*set);
    ASSERT_TRUE(ok.ok()) << ok.err->message();
  }
  // A new host carries the password and the grants.
  auto hosts = client_->SetDBUserHosts(ctx_, alice, a + "_u", {"localhost", "127.0.0.1"});
  ASSERT_TRUE(hosts.has_value()) << hosts.error().message();
  ASSERT_TRUE(Apply(*hosts).ok());
  EXPECT_EQ(db_.RootSQL("SELECT COUNT(*) FROM mysql.user u1 JOIN mysql.user u2 ON u1.User = "
                        "u2.User AND u1.authentication_string = u2.authentication_string WHERE "
                        "u1.User = '" +
                        a +
                        "_u' AND u1.Host = 'localhost' AND u2.Host = "
                        "'127.0.0.1'"),
            "1\n");

  auto del = client_->DeleteDatabase(ctx_, db_.root(), alice, a + "_shop");
  ASSERT_TRUE(del.has_value());
  auto gone = Apply(*del);
  ASSERT_TRUE(gone.ok()) << gone.err->message();
  EXPECT_TRUE(client_->ListDatabases(ctx_, alice)->empty());
  EXPECT_EQ(testing::ReadFileOrEmpty(db_.root().User(a, "user.usage")), "mysql=0\n");
  // DROP DATABASE alone leaves rows in mysql.db, and they would apply again to a later database of
  // the same name. The table is read as root because the client's own listing is already empty
  // here.
  EXPECT_EQ(db_.RootSQL("SELECT COUNT(*) FROM mysql.db WHERE User = '" + a + "_u'"), "0\n")
      << "no grant outlives the database";
}

// A statement that fails at apply time leaves user.usage as it was.
TEST_F(MariaDBTest, FailedStatementLeavesTheCounter) {
  const std::string a = "f" + MariaDBTree::Tail();
  da::Account acct = Account(a);
  // Written beforehand so that the last check compares against a known value rather than a missing
  // file.
  db_.dir().WriteFile("da/data/users/" + a + "/user.usage", "mysql=0\n", 0600);
  auto set = client_->CreateDatabase(ctx_, db_.root(), acct, "dup", "none", "", "");
  ASSERT_TRUE(set.has_value());
  // The change set is already built, so the clash can first show when its CREATE DATABASE runs, as
  // error 1007 (database exists).
  db_.RootSQL("CREATE DATABASE `" + a + "_dup`");  // another writer was quicker
  auto out = Apply(*set);
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.err->message(), StartsWith("database: "));
  EXPECT_THAT(out.err->message(), HasSubstr("ERROR 1007"));
  EXPECT_EQ(testing::ReadFileOrEmpty(db_.root().User(a, "user.usage")), "mysql=0\n");
}

// Quoting holds under the global NO_BACKSLASH_ESCAPES: the password reaches
// the server as written, so the user can log in with it, and the option
// file quoting carries it too.
TEST_F(MariaDBTest, BackslashPasswordUnderNoBackslashEscapes) {
  const std::string a = "q" + MariaDBTree::Tail();
  da::Account acct = Account(a);
  // A mixed-case marker no account name or keyword holds, so it can only come
  // from the password.
  const std::string password = "pa\\'Qx7\"w\\\\rd";
  db_.RootSQL("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')");
  // The password is pa\'Qx7"w\\rd. With backslash escapes, \' stands for a quote inside the
  // string; under this mode the backslash is an ordinary character and the quote after it would
  // end the string. Quoting that assumes the wrong mode therefore breaks the statement or stores
  // another password.
  auto set = client_->CreateDBUser(ctx_, acct, "u", password, {});
  ASSERT_TRUE(set.has_value());
  auto out = Apply(*set);
  // The mode is restored before out is checked, since a failed ASSERT returns at once and other
  // tests share the server. The added commas let the name match as a whole list item:
  // "A,NO_BACKSLASH_ESCAPES" becomes ",A,NO_BACKSLASH_ESCAPES,", then ",A,", and TRIM leaves "A".
  db_.RootSQL(
      "SET GLOBAL sql_mode = TRIM(BOTH ',' FROM REPLACE(CONCAT(',', @@GLOBAL.sql_mode, ','), "
      "',NO_BACKSLASH_ESCAPES,', ','))");
  ASSERT_TRUE(out.ok()) << out.err->message();
  // The statements reported in the outcome must not show the password. The marker has no quote or
  // backslash, so it would be found however the password was escaped.
  for (const auto& s : out.result.SQL) EXPECT_THAT(s, Not(HasSubstr("Qx7")));

  MySQLClient as_user(db_.root(), MySQLCreds{a + "_u", password, "localhost", 0, db_.socket()});
  auto who = as_user.Query(ctx_, "SELECT CURRENT_USER()");
  ASSERT_TRUE(who.has_value()) << who.error().message();
  EXPECT_EQ((*who)[0][0], a + "_u@localhost");
}

TEST_F(MariaDBTest, ErrorsMaskTheAdministratorPassword) {
  auto creds = LoadMySQLCreds(db_.root());
  ASSERT_TRUE(creds.has_value());
  // The server echoes the text of a failing statement near the error.
  auto r = client_->Query(ctx_, "SELECT '" + creds->Passwd + "' FROMM x");
  ASSERT_FALSE(r.has_value());
  // Both checks are needed: the mask proves that the password was in the text to begin with, the
  // next line that no readable copy is left.
  EXPECT_THAT(r.error().message(), HasSubstr("****"));
  EXPECT_THAT(r.error().message(), Not(HasSubstr(creds->Passwd)));
}

TEST_F(MariaDBTest, ServerStatusProcessesAndKill) {
  auto info = client_->Info(ctx_);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_THAT(info->Version, HasSubstr("MariaDB"));
  EXPECT_TRUE(client_->IsMariaDB(ctx_));
  EXPECT_GT(info->UptimeSeconds, 0);
  EXPECT_GT(info->MaxConnections, 0);
  EXPECT_FALSE(info->DataDir.empty());

  // A long statement over two lines: its INFO is one line.
  auto sleeper =
      std::async(std::launch::async, [&] { return client_->Query(ctx_, "SELECT\nSLEEP(29.5)"); });
  // 0 means not found yet. The statement starts on another thread, so the list is polled up to 100
  // times with 50 ms between tries, about 5 seconds.
  int64_t id = 0;
  for (int i = 0; i < 100 && id == 0; ++i) {
    auto procs = client_->Processes(ctx_);
    ASSERT_TRUE(procs.has_value()) << procs.error().message();
    for (const auto& p : *procs) {
      // The unusual 29.5 keeps this from matching a statement of another test process on the same
      // server.
      if (p.Info.find("SLEEP(29.5)") != std::string::npos) {
        EXPECT_EQ(p.Info.find('\n'), std::string::npos);
        id = p.ID;
      }
    }
    if (id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(id, 0);
  auto kill = client_->KillProcess(id);
  ASSERT_TRUE(kill.has_value());
  auto out = Apply(*kill);
  ASSERT_TRUE(out.ok()) << out.err->message();
  // The wait is shorter than the sleep: even after about 5 seconds of polling, 20 more end before
  // 29.5, so a statement that simply ran to its end does not pass for a killed one.
  ASSERT_EQ(sleeper.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(sleeper.get().has_value()) << "the killed statement fails";
}

// Without conf/mysql.conf no client is built and nothing is stored; the
// next call builds it and installs the SQL runner.
TEST_F(MariaDBTest, SharedClientIsRetriedUntilBuilt) {
  // The shared client is process-wide and may be left from an earlier test. SetUp has also
  // installed a runner, which must be gone for the nullptr check below.
  ResetSharedMySQLClientForTesting();
  testing::TempDir empty;
  empty.MkdirAll("data/users");
  da::Root bare = da::Root::Open(empty.path());
  auto none = SharedMySQLClient(bare);
  ASSERT_FALSE(none.has_value());
  EXPECT_THAT(none.error().message(), StartsWith("mysql.conf: "));
  EXPECT_EQ(da::CurrentSQLRunner(), nullptr);
  auto built = SharedMySQLClient(db_.root());
  ASSERT_TRUE(built.has_value()) << built.error().message();
  EXPECT_NE(da::CurrentSQLRunner(), nullptr);
  // bare has no mysql.conf, so a call that tried to build again would fail; getting the same
  // pointer shows that the stored client is returned whatever root is passed.
  EXPECT_EQ(SharedMySQLClient(bare)->get(), built->get()) << "built once, kept";
  da::ChangeSet set;
  // Runs a statement through the newly installed runner, as a non-null runner alone does not prove
  // that it works.
  set.AddSQL("SELECT 1", "probe");
  EXPECT_TRUE(Apply(set).ok());
  // Keeps later tests in this process from getting a client tied to this test's data tree.
  ResetSharedMySQLClientForTesting();
}

// --- Imports as the account -------------------------------------------------------

// A throwaway system account (as root; skipped otherwise) with its data-tree
// account, and a client whose runs record the one-time login they use.
class ImportAsAccountTest : public MariaDBTest {
 protected:
  void SetUp() override {
    MariaDBTest::SetUp();
    // A skip or failed assertion in the base SetUp only returns from that function. client_ may
    // then be null, and the code below would use it.
    if (IsSkipped() || HasFatalFailure()) return;
    if (geteuid() != 0) GTEST_SKIP() << "imports run as an account through runuser: needs root";
    name_ = "zkt" + MariaDBTree::Tail(5);
    std::string cmd = "useradd -M -N -d /nonexistent -s /usr/sbin/nologin " + name_;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    // Set only once useradd has succeeded, so TearDown, which also runs after a skip, does not try
    // to delete an account that was never made.
    created_ = true;
    da::SetPathSetting("home_root", db_.dir().Path("home"));
    acct_ = Account(name_);
    db_.RootSQL("CREATE DATABASE `" + name_ + "_db`; CREATE DATABASE `" + name_ + "_other`;");
    // The replacement notes the login and then hands the run to the saved runner, so behaviour is
    // unchanged. Runs without a login are not recorded.
    auto inner = client_->Runner;
    client_->Runner = [this, inner](const platform::CancelToken& ctx, const ClientRun& run) {
      if (run.login != nullptr) {
        std::lock_guard<std::mutex> l(mu_);
        logins_.push_back(run.login->User);
      }
      return inner(ctx, run);
    };
    outside_ = "/tmp/zorvik-sandbox-" + name_;
  }
  void TearDown() override {
    if (created_) {
      std::string cmd = "userdel " + name_;
      EXPECT_EQ(system(cmd.c_str()), 0);
      unlink(outside_.c_str());
    }
    da::ResetPathSettingsForTesting();
    MariaDBTest::TearDown();
  }

  Result<void> Import(const std::string& body, const std::string& db = "") {
    StringReader r(body);
    return client_->Import(ctx_, name_, db.empty() ? name_ + "_db" : db, r);
  }
  // Read as root, one line per row with tabs between columns, sorted by the first column so that
  // the text can be compared exactly.
  std::string Rows(const std::string& table) {
    return db_.RootSQL("SELECT * FROM `" + name_ + "_db`.`" + table + "` ORDER BY 1");
  }
  // No one-time login of this test is left on the server.
  void ExpectNoOneTimeUsers() {
    // Looks up just the logins recorded by this fixture, because other test processes may have
    // one-time users of their own on the server at this moment.
    std::lock_guard<std::mutex> l(mu_);
    for (const auto& u : logins_) {
      EXPECT_EQ(db_.RootSQL("SELECT COUNT(*) FROM mysql.user WHERE User = '" + u + "'"), "0\n")
          << u;
    }
  }

  std::string name_;
  bool created_ = false;
  da::Account acct_;
  std::string outside_;
  std::mutex mu_;
  std::vector<std::string> logins_;
};

TEST_F(ImportAsAccountTest, PlainGzipAndTheDumpRoundTrip) {
  auto first = Import("CREATE TABLE t (a INT, s TEXT);\nINSERT INTO t VALUES (1, 'x''y');\n");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // Import is given no format, so the compressed body goes through the same call as the plain one.
  ASSERT_TRUE(Import(Gzip("INSERT INTO t VALUES (2, 'z');\n")).has_value());
  EXPECT_EQ(Rows("t"), "1\tx'y\n2\tz\n");

  std::string gz;
  auto dumped = client_->Dump(ctx_, name_ + "_db", [&](std::string_view c) -> Result<void> {
    gz.append(c);
    return Ok();
  });
  ASSERT_TRUE(dumped.has_value()) << dumped.error().message();
  ASSERT_GE(gz.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
  // With the table gone, the final comparison passes only if the dump carries both the table
  // definition and its rows.
  db_.RootSQL("DROP TABLE `" + name_ + "_db`.t");
  auto back = Import(gz);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(Rows("t"), "1\tx'y\n2\tz\n");
  ExpectNoOneTimeUsers();
  // One login for each of the three imports (plain, gzip, dump); Dump itself adds none.
  EXPECT_EQ(logins_.size(), 3u);
}

// Dumps that reach outside their database fail and change nothing there.
TEST_F(ImportAsAccountTest, UnsafeDumpsAreRefused) {
  // t has to exist, or the LOAD DATA case would fail just for want of a table. The same holds for
  // o and the two cases that insert into it.
  auto made = Import("CREATE TABLE t (a TEXT);\n");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  db_.RootSQL("CREATE TABLE `" + name_ + "_other`.o (a INT);");
  struct Case {
    std::string name, body;
  };
  // The first two bodies are commands of the mariadb client rather than SQL, and the third has the
  // client read a local file. The other four are statements the server has to reject for the
  // one-time login.
  for (const Case& c : std::vector<Case>{
           {"shell command", "\\! touch " + outside_ + "\n"},
           {"system command", "system touch " + outside_ + "\n"},
           {"local file", "LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE t;\n"},
           {"another database", "USE `" + name_ + "_other`;\nINSERT INTO o VALUES (1);\n"},
           {"qualified name", "INSERT INTO `" + name_ + "_other`.o VALUES (2);\n"},
           {"grant", "GRANT ALL PRIVILEGES ON *.* TO CURRENT_USER();\n"},
           {"definer", "CREATE DEFINER='da_admin'@'localhost' VIEW v AS SELECT 1;\n"},
       }) {
    SCOPED_TRACE(c.name);
    auto r = Import(c.body);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().message(), HasSubstr("ERROR")) << r.error().message();
    struct stat st;
    // Checked inside the loop so that a file made by one case is reported under that case's name.
    EXPECT_NE(stat(outside_.c_str(), &st), 0) << "no file was made outside";
  }
  // An empty table prints nothing, while a missing one would print an error because RootSQL merges
  // stderr into its output. The empty string therefore shows that t is still there and gained no
  // rows.
  EXPECT_EQ(Rows("t"), "");
  EXPECT_EQ(db_.RootSQL("SELECT COUNT(*) FROM `" + name_ + "_other`.o"), "0\n");
  EXPECT_EQ(db_.RootSQL("SELECT COUNT(*) FROM information_schema.VIEWS WHERE TABLE_SCHEMA = '" +
                        name_ + "_db'"),
            "0\n");
  ExpectNoOneTimeUsers();
}

}  // namespace
}  // namespace zorvik::databases
