// The plans of the database operations, against canned server replies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/da/applyfaults_testutil.h"
#include "internal/da/limit.h"
#include "internal/databases/canned_testutil.h"
#include "internal/databases/client.h"
#include "internal/databases/names.h"
#include "testing/tempdir.h"

namespace zorvik::databases {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testutil::Canned;
using testutil::CannedClient;

// One flag column per privilege, separated by tabs. The first column is SELECT, so kSelectOnly
// must come back as that single privilege, while kAllY, which holds no N, must set All on the
// grant.
const std::string kAllY = "Y\tY\tY\tY\tY\tY\tY\tY\tY\tY\tY\tY\tY\tY\tY\tY\tY\tY";
const std::string kSelectOnly = "Y\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN";

// The statements as the server would receive them, in plan order and with passwords in clear, so
// escaping can be compared byte for byte.
std::vector<std::string> Stmts(const da::ChangeSet& set) {
  std::vector<std::string> out;
  for (const auto& s : set.SQL) out.push_back(s.Stmt);
  return out;
}
// The same statements in the form meant for display, where a password or hash is replaced by
// "****". Indexes match those of Stmts, since both walk set.SQL in order.
std::vector<std::string> Masked(const da::ChangeSet& set) {
  std::vector<std::string> out;
  for (const auto& s : set.SQL) out.push_back(s.Masked());
  return out;
}

// A tree with the accounts alice and alice_bob, and a canned server.
class OpsTest : public ::testing::Test {
 protected:
  // Both accounts matter: a name such as alice_bob_x starts with "alice_" but belongs to the
  // longer account name alice_bob. The usage file gives the counter its starting value of 2, and
  // its nemails line shows whether a rewrite keeps the lines it does not own.
  void SetUp() override {
    dir_.WriteFile("da/data/users/alice/user.conf", "usertype=user\n");
    dir_.WriteFile("da/data/users/alice/user.usage", "mysql=2\nnemails=1\n");
    dir_.WriteFile("da/data/users/alice_bob/user.conf", "usertype=user\n");
    root_ = da::Root::Open(dir_.Path("da"));
    // The client answers from canned_ itself, so replies a test registers after SetUp still reach
    // it.
    client_ = CannedClient(canned_, root_);
    alice_.Username = "alice";
  }
  // alice_shop (with a grant for alice_u at two hosts) and alice_blog, plus
  // what the LIKE pattern also finds of alice_bob.
  void TwoDatabases() {
    // Columns are name, size in bytes and number of tables: the last row must come back as
    // alice_shop with 16384 bytes and 2 tables.
    canned_.Reply("FROM information_schema.SCHEMATA",
                  "alice_blog\t0\t0\nalice_bob_x\t10\t1\nalice_shop\t16384\t2\n");
    // The Db column carries the escaped form, alice\_shop, because an underscore in a grant's
    // database name is a wildcard for one character. The client has to unescape it before it can
    // match the row to the plain schema name alice_shop.
    canned_.Reply("SELECT Db, User, Host, ", "alice\\_shop\talice_u\t%\t" + kSelectOnly + "\n" +
                                                 "alice\\_shop\talice_u\tlocalhost\t" + kAllY +
                                                 "\n" + "alice\\_bob\\_x\talice_bob\tlocalhost\t" +
                                                 kAllY + "\n");
  }

  testing::TempDir dir_;
  da::Root root_;
  // Declared before client_, so it is destroyed after it; the client keeps using this object for
  // its answers.
  Canned canned_;
  std::shared_ptr<MySQLClient> client_;
  da::Account alice_;
  platform::CancelToken ctx_;
};

// Walks both listings from raw rows to results: rows of alice_bob are dropped, grants are attached
// to their database, and the hosts of one user are folded into one entry.
TEST_F(OpsTest, ListingsHoldOnlyTheAccountsOwnObjects) {
  TwoDatabases();
  auto dbs = client_->ListDatabases(ctx_, alice_);
  ASSERT_TRUE(dbs.has_value()) << dbs.error().message();
  ASSERT_EQ(dbs->size(), 2u);
  EXPECT_EQ((*dbs)[0].Name, "alice_blog");
  // No grant row names alice_blog, so it is listed with an empty user list and not left out.
  EXPECT_TRUE((*dbs)[0].Users.empty());
  const Database& shop = (*dbs)[1];
  EXPECT_EQ(shop.Name, "alice_shop");
  EXPECT_EQ(shop.SizeBytes, 16384);
  EXPECT_EQ(shop.Tables, 2);
  // One entry per grant row, so alice_u appears twice, once for "%" and once for localhost, each
  // with its own privileges.
  ASSERT_EQ(shop.Users.size(), 2u);
  EXPECT_EQ(shop.Users[0].Host, "%");
  EXPECT_THAT(shop.Users[0].Privileges, ElementsAre("SELECT"));
  EXPECT_FALSE(shop.Users[0].All);
  EXPECT_TRUE(shop.Users[1].All);
  // The grant rows are asked for in both stored forms.
  auto q = canned_.queries();
  // Two rounds of unescaping apply, first the SQL string and then LIKE. The first pattern ends up
  // matching a literal underscore, as in alice_shop; the second matches a literal backslash
  // followed by an underscore, as in alice\_shop. With fewer backslashes the underscore would turn
  // into a wildcard.
  EXPECT_THAT(q[1], HasSubstr("WHERE Db LIKE 'alice\\\\_%' OR Db LIKE 'alice\\\\\\\\\\\\_%'"));

  // Four user names share the prefix, but only alice_u may remain: alice is the account's own
  // login, and the other two belong to alice_bob.
  canned_.Reply("SELECT User, Host FROM mysql.user",
                "alice\tlocalhost\nalice_bob\tlocalhost\nalice_bob_z\t%\nalice_u\t%\n"
                "alice_u\tlocalhost\n");
  // The same database in both stored forms. After unescaping they are equal, so the user's list
  // must hold alice_shop once.
  canned_.Reply("SELECT DISTINCT User, Db", "alice_u\talice\\_shop\nalice_u\talice_shop\n");
  auto users = client_->ListDBUsers(ctx_, alice_);
  ASSERT_TRUE(users.has_value()) << users.error().message();
  ASSERT_EQ(users->size(), 1u) << "alice itself, alice_bob and alice_bob_z are not alice's";
  EXPECT_EQ((*users)[0].Name, "alice_u");
  EXPECT_THAT((*users)[0].Hosts, ElementsAre("%", "localhost"));
  EXPECT_THAT((*users)[0].Databases, ElementsAre("alice_shop"));

  // With no replies registered the queries yield no rows, and an account without databases is an
  // empty list, not an error.
  Canned none;
  da::Account bob;
  bob.Username = "bob";
  auto empty = CannedClient(none, root_)->ListDatabases(ctx_, bob);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// Goes through the refusals first, then the plans for the user modes none, new and existing.
// Replies registered along the way stay in force, so the order of the steps matters.
TEST_F(OpsTest, CreateDatabaseChecksAndStatements) {
  TwoDatabases();
  // Works on a copy of the account, so one limit does not leak into the next call. An empty
  // argument leaves the "mysql" key out altogether, which must behave as no limit.
  auto limited = [&](const std::string& limit) {
    da::Account a = alice_;
    if (!limit.empty()) a.Limits["mysql"] = da::ParseLimit(limit);
    return client_->CreateDatabase(ctx_, root_, a, "new", "none", "", "");
  };
  // alice already has two databases, so a limit of 2 leaves no room, while 3 leaves room for
  // exactly one more. A limit of 0 forbids creation; it does not mean unlimited.
  EXPECT_EQ(limited("2").error().message(), "database limit (2) reached");
  EXPECT_EQ(limited("0").error().message(), "database limit (0) reached");
  EXPECT_TRUE(limited("3").has_value());
  EXPECT_TRUE(limited("unlimited").has_value());
  EXPECT_TRUE(limited("").has_value());
  // "Shop" is lowercased and prefixed before the check, so it collides with the existing
  // alice_shop.
  EXPECT_EQ(client_->CreateDatabase(ctx_, root_, alice_, "Shop", "none", "", "").error().message(),
            "database alice_shop already exists");
  EXPECT_EQ(client_->CreateDatabase(ctx_, root_, alice_, "x", "bogus", "", "").error().message(),
            "user_mode must be new, existing or none");

  // An empty mode is the same as "none": no user statement and no grant.
  for (const std::string mode : {"none", ""}) {
    auto set = client_->CreateDatabase(ctx_, root_, alice_, "new", mode, "", "");
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->Title, "Create database alice_new");
    // Statements go before files, so the usage counter is written only once the database has been
    // created.
    EXPECT_TRUE(set->FilesLast);
    EXPECT_THAT(Stmts(*set),
                ElementsAre("CREATE DATABASE `alice_new` DEFAULT CHARACTER SET utf8mb4"));
    ASSERT_EQ(set->Files.size(), 1u);
    // The counter goes from 2 to 3 and the unrelated nemails line is carried over unchanged.
    EXPECT_EQ(set->Files[0].Data, "mysql=3\nnemails=1\n");
    // One entry for the statement and one for the usage file.
    EXPECT_EQ(set->Preview().size(), 2u);
  }

  // A new user: the password escaped in the statement, "****" in the preview.
  auto fresh = client_->CreateDatabase(ctx_, root_, alice_, "new", "new", "u2", "it's-s3cret");
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
  // The underscore is escaped in the GRANT but not in the CREATE DATABASE: unescaped, the grant
  // would also cover a name like aliceXnew. The order matters too, as the user has to exist before
  // it is granted anything.
  EXPECT_THAT(Stmts(*fresh),
              ElementsAre("CREATE DATABASE `alice_new` DEFAULT CHARACTER SET utf8mb4",
                          "CREATE USER 'alice_u2'@'localhost' IDENTIFIED BY 'it\\'s-s3cret'",
                          "GRANT ALL PRIVILEGES ON `alice\\_new`.* TO 'alice_u2'@'localhost'"));
  EXPECT_EQ(Masked(*fresh)[1], "CREATE USER 'alice_u2'@'localhost' IDENTIFIED BY '****'");
  for (const auto& item : fresh->Preview())
    EXPECT_THAT(item.Target, ::testing::Not(HasSubstr("s3cret")));

  // From here on alice_u exists at two hosts. That makes mode "new" refuse the suffix "u", and it
  // supplies the hosts for mode "existing" further down.
  canned_.Reply("SELECT Host FROM mysql.user WHERE User = 'alice_u'", "%\nlocalhost\n");
  EXPECT_EQ(
      client_->CreateDatabase(ctx_, root_, alice_, "new", "new", "u", "secret1").error().message(),
      "database user alice_u already exists; choose \"existing user\"");
  // Five characters, one below the minimum of 6. The user u9 has no canned host, so the password
  // is what gets refused.
  EXPECT_EQ(
      client_->CreateDatabase(ctx_, root_, alice_, "new", "new", "u9", "short").error().message(),
      "password must be at least 6 characters");

  // Mode "existing" takes the full user name, where "new" takes a suffix, and trims the spaces
  // around it. No password is needed.
  auto existing = client_->CreateDatabase(ctx_, root_, alice_, "new", "existing", " alice_u ", "");
  ASSERT_TRUE(existing.has_value()) << existing.error().message();
  // A user at two hosts is two MySQL accounts, so each host needs its own GRANT.
  EXPECT_THAT(Stmts(*existing),
              ElementsAre(::testing::_, "GRANT ALL PRIVILEGES ON `alice\\_new`.* TO 'alice_u'@'%'",
                          "GRANT ALL PRIVILEGES ON `alice\\_new`.* TO 'alice_u'@'localhost'"));
  // The name has no "alice_" prefix, yet it counts as the account's own here, although ListDBUsers
  // leaves it out.
  canned_.Reply("SELECT Host FROM mysql.user WHERE User = 'alice'", "localhost\n");
  EXPECT_TRUE(
      client_->CreateDatabase(ctx_, root_, alice_, "new", "existing", "alice", "").has_value())
      << "a user named exactly like the account";
  // The prefix alone is not enough: alice_bob is an account of its own, so ownership is refused.
  EXPECT_EQ(client_->CreateDatabase(ctx_, root_, alice_, "new", "existing", "alice_bob", "")
                .error()
                .message(),
            "that database user does not belong to this account");
  // The name would belong to alice, but no canned reply gives it a host, which reads as a user
  // that does not exist.
  EXPECT_EQ(client_->CreateDatabase(ctx_, root_, alice_, "new", "existing", "alice_v", "")
                .error()
                .message(),
            "database user alice_v does not exist");
}

TEST_F(OpsTest, DeleteDatabase) {
  TwoDatabases();
  // Ownership and existence give different answers: a name of alice_bob is refused as foreign,
  // while alice_gone, which would be alice's, is not found.
  EXPECT_EQ(client_->DeleteDatabase(ctx_, root_, alice_, "alice_bob_x").error().message(),
            "that database does not belong to this account");
  EXPECT_TRUE(client_->DeleteDatabase(ctx_, root_, alice_, "alice_gone").error().Is(kNotFound));
  auto blog = client_->DeleteDatabase(ctx_, root_, alice_, "alice_blog");
  ASSERT_TRUE(blog.has_value());
  EXPECT_THAT(Stmts(*blog), ElementsAre("DROP DATABASE `alice_blog`"));
  // The counter drops from 2 to 1, again written after the statements.
  EXPECT_EQ(blog->Files.at(0).Data, "mysql=1\nnemails=1\n");
  EXPECT_TRUE(blog->FilesLast);
  auto shop = client_->DeleteDatabase(ctx_, root_, alice_, "alice_shop");
  ASSERT_TRUE(shop.has_value());
  // The grants are revoked before the drop because MySQL keeps them when a database is dropped; a
  // later database of the same name would otherwise come with the old access.
  EXPECT_THAT(Stmts(*shop),
              ElementsAre("REVOKE ALL PRIVILEGES ON `alice\\_shop`.* FROM 'alice_u'@'%'",
                          "REVOKE ALL PRIVILEGES ON `alice\\_shop`.* FROM 'alice_u'@'localhost'",
                          "DROP DATABASE `alice_shop`"));
}

TEST_F(OpsTest, UsersAndPasswords) {
  // An empty host list means localhost here. SetDBUserHosts treats it differently and refuses it.
  auto one = client_->CreateDBUser(ctx_, alice_, "u", "secret1", {});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->Title, "Create database user alice_u");
  EXPECT_THAT(Masked(*one), ElementsAre("CREATE USER 'alice_u'@'localhost' IDENTIFIED BY '****'"));
  // One CREATE USER per host, since MySQL identifies an account by user and host together.
  auto two = client_->CreateDBUser(ctx_, alice_, "u", "secret1", {"%", "10.0.0.%"});
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->SQL.size(), 2u);
  EXPECT_EQ(client_->CreateDBUser(ctx_, alice_, "u", "secret1", {"a b"}).error().message(),
            "invalid host \"a b\"");
  // The fragment is short so that it matches whichever query looks up this user. From now on
  // alice_u exists at localhost, which the password change and the deletion below rely on.
  canned_.Reply("User = 'alice_u'", "localhost\n");
  EXPECT_EQ(client_->CreateDBUser(ctx_, alice_, "u", "secret1", {}).error().message(),
            "database user alice_u already exists");

  auto pw = client_->ChangeDBUserPassword(ctx_, alice_, "alice_u", "new\"pass\\");
  ASSERT_TRUE(pw.has_value());
  EXPECT_THAT(Stmts(*pw),
              ElementsAre("ALTER USER 'alice_u'@'localhost' IDENTIFIED BY 'new\\\"pass\\\\'"));
  EXPECT_THAT(Masked(*pw), ElementsAre("ALTER USER 'alice_u'@'localhost' IDENTIFIED BY '****'"));
  EXPECT_TRUE(
      client_->ChangeDBUserPassword(ctx_, alice_, "alice_v", "secret1").error().Is(kNotFound));
  EXPECT_EQ(client_->ChangeDBUserPassword(ctx_, alice_, "alice_bob", "secret1").error().message(),
            "that database user does not belong to this account");

  auto del = client_->DeleteDBUser(ctx_, alice_, "alice_u");
  ASSERT_TRUE(del.has_value());
  EXPECT_THAT(Stmts(*del), ElementsAre("DROP USER 'alice_u'@'localhost'"));
  EXPECT_TRUE(client_->DeleteDBUser(ctx_, alice_, "alice_v").error().Is(kNotFound));
}

// The new host gets the model host's authentication and its grants; MariaDB
// takes the hash as text, MySQL as a hex literal.
TEST_F(OpsTest, SetDBUserHostsCopiesAuthenticationAndGrants) {
  canned_.Reply("SELECT Host FROM mysql.user WHERE User = 'alice_u'", "localhost\n");
  canned_.Reply("SELECT plugin, HEX(authentication_string)",
                "mysql_native_password\t2A41424344\n");  // "*ABCD"
  // Three grants on the model host: all privileges, SELECT only, and none. The last one has
  // nothing to copy, so no statement for alice_old may appear.
  canned_.Reply("SELECT Db, Select_priv",
                "alice\\_shop\t" + kAllY + "\nalice\\_blog\t" + kSelectOnly + "\nalice\\_old\t" +
                    "N\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\tN\n");
  canned_.Reply("SELECT VERSION()", "10.11.6-MariaDB\n");

  // The list is the wanted end state, not an addition. localhost is already there and gets no
  // statement, and " % " is trimmed before it is compared.
  auto add = client_->SetDBUserHosts(ctx_, alice_, "alice_u", {"localhost", " % "});
  ASSERT_TRUE(add.has_value()) << add.error().message();
  EXPECT_THAT(Stmts(*add), ElementsAre("CREATE USER 'alice_u'@'%' IDENTIFIED BY PASSWORD '*ABCD'",
                                       "GRANT ALL PRIVILEGES ON `alice\\_shop`.* TO 'alice_u'@'%'",
                                       "GRANT SELECT ON `alice\\_blog`.* TO 'alice_u'@'%'"));
  EXPECT_EQ(Masked(*add)[0], "CREATE USER 'alice_u'@'%' IDENTIFIED BY PASSWORD '****'");

  // The same three statements as above plus the drop of the host that is no longer wanted. The
  // drop comes last, so the old login stays until the new one and its grants are in place.
  auto move = client_->SetDBUserHosts(ctx_, alice_, "alice_u", {"%"});
  ASSERT_TRUE(move.has_value());
  EXPECT_EQ(Stmts(*move).back(), "DROP USER 'alice_u'@'localhost'");
  EXPECT_EQ(Stmts(*move).size(), 4u);

  // The wanted hosts equal the present ones, so the plan succeeds with no statements.
  auto same = client_->SetDBUserHosts(ctx_, alice_, "alice_u", {"localhost"});
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->SQL.empty());

  EXPECT_EQ(client_->SetDBUserHosts(ctx_, alice_, "alice_u", {}).error().message(),
            "at least one host is required");
  // The quote would end the host string inside the statement, so the name is refused before any
  // SQL is built.
  EXPECT_EQ(client_->SetDBUserHosts(ctx_, alice_, "alice_u", {"a'b"}).error().message(),
            "invalid host \"a'b\"");
  EXPECT_TRUE(client_->SetDBUserHosts(ctx_, alice_, "alice_v", {"%"}).error().Is(kNotFound));

  // A MariaDB plugin other than the native one.
  Canned ed;
  ed.Reply("SELECT Host FROM mysql.user", "localhost\n");
  // 5A5A is the hex form of "ZZ", which has to show up decoded in the USING clause.
  ed.Reply("SELECT plugin", "ed25519\t5A5A\n");
  ed.Reply("SELECT VERSION()", "10.11.6-MariaDB\n");
  auto via = CannedClient(ed, root_)->SetDBUserHosts(ctx_, alice_, "alice_u", {"localhost", "%"});
  ASSERT_TRUE(via.has_value());
  EXPECT_THAT(Stmts(*via),
              ElementsAre("CREATE USER 'alice_u'@'%' IDENTIFIED VIA `ed25519` USING 'ZZ'"));

  // Oracle MySQL: the string as it is stored, binary bytes included.
  Canned mysql;
  mysql.Reply("SELECT Host FROM mysql.user", "localhost\n");
  // The value holds the bytes 00, 0A and 09. A raw newline or tab would break up the tab-separated
  // reply, so the value is read as hex and passed on as a hex literal without decoding.
  mysql.Reply("SELECT plugin", "caching_sha2_password\t24410924000A09FF\n");
  // No "MariaDB" in the version text, which selects the IDENTIFIED WITH ... AS form.
  mysql.Reply("SELECT VERSION()", "8.4.0\n");
  auto as = CannedClient(mysql, root_)->SetDBUserHosts(ctx_, alice_, "alice_u", {"localhost", "%"});
  ASSERT_TRUE(as.has_value());
  EXPECT_THAT(Stmts(*as), ElementsAre("CREATE USER 'alice_u'@'%' IDENTIFIED WITH "
                                      "`caching_sha2_password` AS 0x24410924000A09FF"));
  // A hex literal has no quotes, so the mask replaces the whole literal including its 0x.
  EXPECT_EQ(Masked(*as)[0],
            "CREATE USER 'alice_u'@'%' IDENTIFIED WITH `caching_sha2_password` AS ****");
}

// Only hosts that already hold a grant on the database are reset (MariaDB's
// REVOKE fails for the others).
TEST_F(OpsTest, SetDBPrivileges) {
  canned_.Reply("SELECT Host FROM mysql.user WHERE User = 'alice_u'", "%\nlocalhost\n");
  // Of the two hosts only localhost holds a grant, and its Db is in the escaped form.
  canned_.Reply("SELECT Host, Db FROM mysql.db", "localhost\talice\\_shop\n");
  auto some = client_->SetDBPrivileges(ctx_, alice_, "alice_shop", "alice_u", {"insert", "select"});
  ASSERT_TRUE(some.has_value()) << some.error().message();
  EXPECT_EQ(some->Title, "Set privileges of alice_u on alice_shop");
  // The names are put in upper case and in a fixed order, so {"insert", "select"} gives SELECT,
  // INSERT. The "%" host has nothing to revoke and goes straight to its GRANT.
  EXPECT_THAT(Stmts(*some),
              ElementsAre("GRANT SELECT, INSERT ON `alice\\_shop`.* TO 'alice_u'@'%'",
                          "REVOKE ALL PRIVILEGES ON `alice\\_shop`.* FROM 'alice_u'@'localhost'",
                          "GRANT SELECT, INSERT ON `alice\\_shop`.* TO 'alice_u'@'localhost'"));
  auto none = client_->SetDBPrivileges(ctx_, alice_, "alice_shop", "alice_u", {});
  ASSERT_TRUE(none.has_value());
  // An empty list takes all access away: one REVOKE for localhost, and no statement at all for
  // "%".
  EXPECT_THAT(Stmts(*none),
              ElementsAre("REVOKE ALL PRIVILEGES ON `alice\\_shop`.* FROM 'alice_u'@'localhost'"));
  // The complete list of names collapses to ALL PRIVILEGES.
  auto all = client_->SetDBPrivileges(ctx_, alice_, "alice_shop", "alice_u", PrivilegeNames());
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(Stmts(*all).back(),
            "GRANT ALL PRIVILEGES ON `alice\\_shop`.* TO 'alice_u'@'localhost'");

  // Database and user are each checked for ownership, so neither a foreign database nor a foreign
  // user can enter a plan through the other.
  EXPECT_EQ(client_->SetDBPrivileges(ctx_, alice_, "alice_bob_x", "alice_u", {}).error().message(),
            "that database does not belong to this account");
  EXPECT_EQ(client_->SetDBPrivileges(ctx_, alice_, "alice_shop", "alice_bob", {}).error().message(),
            "that database user does not belong to this account");
  EXPECT_EQ(
      client_->SetDBPrivileges(ctx_, alice_, "alice_shop", "alice_u", {"FOO"}).error().message(),
      "unknown privilege \"FOO\"");
  EXPECT_EQ(client_->SetDBPrivileges(ctx_, alice_, "alice_shop", "alice_v", {}).error().message(),
            "database user alice_v does not exist");
}

TEST_F(OpsTest, ServerStatus) {
  canned_.Reply("SELECT VERSION()", "10.11.6-MariaDB\n");
  // Questions carries text where a number is expected and must read as 0 without failing the call;
  // the row Other is ignored.
  canned_.Reply("SHOW GLOBAL STATUS",
                "Uptime\t3600\nThreads_connected\t3\nThreads_running\t1\nQuestions\tx\n"
                "Slow_queries\t2\nOther\t9\n");
  canned_.Reply("SHOW GLOBAL VARIABLES", "max_connections\t151\ndatadir\t/var/lib/mysql/\n");
  // The number of databases, then their total size in bytes.
  canned_.Reply("information_schema.TABLES", "2\t49152\n");
  auto info = client_->Info(ctx_);
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->Version, "10.11.6-MariaDB");
  EXPECT_EQ(info->UptimeSeconds, 3600);
  EXPECT_EQ(info->ThreadsConnected, 3);
  EXPECT_EQ(info->Questions, 0) << "not a number";
  EXPECT_EQ(info->SlowQueries, 2);
  EXPECT_EQ(info->MaxConnections, 151);
  EXPECT_EQ(info->DataDir, "/var/lib/mysql/");
  EXPECT_EQ(info->Databases, 2);
  EXPECT_EQ(info->TotalSizeBytes, 49152);

  // The variables and totals are optional; the status is not.
  Canned partial;
  partial.Reply("SELECT VERSION()", "8.4.0\n");
  partial.Reply("SHOW GLOBAL STATUS", "Uptime\t5\n");
  // Failures of these two queries leave their fields at zero, and the call still succeeds with
  // what the status query gave.
  partial.FailOn("SHOW GLOBAL VARIABLES", "ERROR 1227");
  partial.FailOn("information_schema.TABLES", "ERROR 1227");
  auto p = CannedClient(partial)->Info(ctx_);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->UptimeSeconds, 5);
  EXPECT_EQ(p->MaxConnections, 0);
  EXPECT_EQ(p->Databases, 0);
  Canned down;
  down.Reply("SELECT VERSION()", "8.4.0\n");
  // The status query is the required one: its error must reach the caller with its text unchanged.
  down.FailOn("SHOW GLOBAL STATUS", "ERROR 2013: Lost connection");
  EXPECT_EQ(CannedClient(down)->Info(ctx_).error().message(), "ERROR 2013: Lost connection");

  // Eight columns are needed, so the two-column row is skipped. Empty columns are fine: the first
  // process has no database, and the last has neither state nor statement.
  canned_.Reply("information_schema.PROCESSLIST",
                "7\tda_admin\tlocalhost\t\tQuery\t12\texecuting\tSELECT 1\n"
                "short\trow\n"
                "8\talice_u\tlocalhost:5\talice_shop\tSleep\t0\t\t\n");
  auto procs = client_->Processes(ctx_);
  ASSERT_TRUE(procs.has_value());
  ASSERT_EQ(procs->size(), 2u);
  EXPECT_EQ((*procs)[0].ID, 7);
  EXPECT_EQ((*procs)[0].Time, 12);
  EXPECT_EQ((*procs)[0].Info, "SELECT 1");
  EXPECT_EQ((*procs)[1].DB, "alice_shop");
  // CHAR(10) is SQL for a newline, the byte that would otherwise split one process over several
  // lines of the reply.
  EXPECT_THAT(canned_.queries().back(), HasSubstr("CHAR(10)"));

  auto kill = client_->KillProcess(42);
  ASSERT_TRUE(kill.has_value());
  EXPECT_EQ(kill->Title, "Kill database process 42");
  EXPECT_THAT(Stmts(*kill), ElementsAre("KILL 42"));
  // Process ids start at 1, so zero and negative numbers are refused before a statement is built.
  EXPECT_EQ(client_->KillProcess(0).error().message(), "invalid process id");
  EXPECT_EQ(client_->KillProcess(-1).error().message(), "invalid process id");
}

}  // namespace
}  // namespace zorvik::databases

namespace zorvik::databases {
namespace {

// A database with a new user through the fault table: its counter is
// written after the statements, so every fault leaves it old or new, and
// the same creation plans and applies afterwards.
TEST_F(OpsTest, CreateWithUserUnderFaultsLeavesOldOrNew) {
  std::vector<std::string> ran;
  // Stands in for the SQL runner: it records the statements and reports success, so no server is
  // needed. It captures ran by reference and must be removed before the test returns.
  da::InstallSQLRunner([&ran](const platform::CancelToken&, const std::vector<std::string>& s) {
    ran.insert(ran.end(), s.begin(), s.end());
    return Result<void>(Ok());
  });
  // Puts the counter back to 2 so a new case does not start from what the previous one left on
  // disk.
  auto reset = [&] {
    dir_.WriteFile("da/data/users/alice/user.usage", "mysql=2\nnemails=1\n");
    ran.clear();
  };
  auto plan = [&] {
    auto set = client_->CreateDatabase(ctx_, root_, alice_, "new", "new", "u2", "it's-s3cret");
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
    // ChangeSet. A failed plan is reported and an empty set is handed on.
    EXPECT_TRUE(set.has_value()) << set.error().message();
    return set.value_or(da::ChangeSet{});
  };
  // Builds a new plan instead of reusing the one that met the fault, applies it and expects 2 + 1
  // = 3 in the counter. A failing ASSERT here leaves only this lambda, so the runner is still
  // removed at the end of the test.
  auto recover = [&](const std::string& where) {
    auto out = da::Apply(root_, platform::CancelToken(), plan(), dir_.Path("backups"));
    ASSERT_TRUE(out.ok()) << where << ": " << out.err->message();
    EXPECT_EQ(testing::ReadFileOrEmpty(root_.User("alice", "user.usage")), "mysql=3\nnemails=1\n")
        << where;
  };
  da::testutil::RunFaultTable(root_, dir_.Path("backups"), reset, plan, recover);
  // The installed lambda refers to the local vector ran, so it must not outlive this function.
  da::InstallSQLRunner(nullptr);
}

}  // namespace
}  // namespace zorvik::databases
