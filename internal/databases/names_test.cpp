/*
 * Pins the naming, ownership, quoting and privilege rules with fixed inputs and expected results.
 * Tests with many inputs loop over a local table of Case rows; where a row has an err field, an
 * empty one means the call must succeed. No database server is involved. Ownership among accounts
 * runs against a temporary directory tree, whose user.conf files decide which accounts exist.
 */
#include "internal/databases/names.h"

#include <gtest/gtest.h>

#include "testing/tempdir.h"

namespace zorvik::databases {
namespace {

TEST(DBNames, NewNamesAndTheirErrors) {
  struct Case {
    std::string account, suffix, want, err;
  };
  const std::string kDBRule = "database name must be 1-16 characters: a-z, 0-9, _";
  for (const Case& c : std::vector<Case>{
           {"alice", " Shop ", "alice_shop", ""},
           {"alice", "my-shop", "", kDBRule},
           {"alice", "", "", kDBRule},
           {"alice", "   ", "", kDBRule},
           {"alice", "abcdefghijklmnopq", "", kDBRule},  // 17
           {"Alice", "shop", "", kDBRule},               // the account part at fault
       }) {
    auto got = DBName(c.account, c.suffix);
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << c.suffix << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << c.suffix;
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
  // The 12-byte suffix meets the 1-16 rule, so only the total length can fail: 20 + 1 + 12 = 33.
  // With 11 bytes the name is exactly 32 and passes.
  const std::string acct20(20, 'a');
  auto too_long = DBUserName(acct20, std::string(12, 'x'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message(), "database user name too long (max 32)");
  auto longest = DBUserName(acct20, std::string(11, 'x'));
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest->size(), 32u);
  EXPECT_EQ(DBUserName("bob", "a-b").error().message(),
            "database user name must be 1-16 characters: a-z, 0-9, _");
}

TEST(DBNames, LexicalOwnership) {
  struct Case {
    std::string name;
    bool owned;
  };
  // The rejected rows differ in cause: alice_ has nothing after the prefix, alice_x-y fails the
  // identifier pattern, ALICE_x differs in case, and alicex_y has a letter where the underscore
  // must stand.
  for (const Case& c : std::vector<Case>{{"alice_x", true},
                                         {"alice_", false},
                                         {"alice", false},
                                         {"alice_x-y", false},
                                         {"ALICE_x", false},
                                         {"alice_$", true},
                                         {"alicex_y", false},
                                         {"bob_x", false}}) {
    EXPECT_EQ(ownsDBName("alice", c.name), c.owned) << c.name;
  }
}

// A longer account whose name begins with "alice_" owns what begins with its
// own prefix, and a database user named exactly like it.
TEST(DBNames, ExactOwnershipAmongAccounts) {
  testing::TempDir dir;
  dir.WriteFile("da/data/users/alice/user.conf", "usertype=user\n");
  dir.WriteFile("da/data/users/alice_bob/user.conf", "usertype=user\n");
  dir.MkdirAll("da/data/users/alice_x");  // no user.conf: not an account
  da::Root root = da::Root::Open(dir.Path("da"));
  struct Case {
    std::string account, name;
    bool is_user, owned;
  };
  // The name alice_bob appears twice for alice with opposite results: as a database it has no
  // later underscore to test, while as a user it is compared whole with the account alice_bob.
  for (const Case& c : std::vector<Case>{
           {"alice", "alice_shop", false, true},
           {"alice", "alice_bob_shop", false, false},
           {"alice", "alice_bob", false, true},  // a database: alice_bob's prefix is alice_bob_
           {"alice", "alice_bob", true, false},  // a user equal to the account alice_bob
           {"alice", "alice_x_y", false, true},  // alice_x is no account
           {"alice_bob", "alice_bob_shop", false, true},
           {"alice_bob", "alice_shop", false, false},
       }) {
    EXPECT_EQ(ownsName(root, c.account, c.name, c.is_user), c.owned)
        << c.account << " " << c.name << " user=" << c.is_user;
  }
}

TEST(DBNames, IdentifiersHostsAndPasswords) {
  EXPECT_TRUE(validDBIdent("a_B$9"));
  EXPECT_FALSE(validDBIdent("a-b"));
  EXPECT_FALSE(validDBIdent(std::string(65, 'a')));
  // A trailing line feed must fail too; in some regular expression dialects $ also matches just
  // before a final newline.
  EXPECT_FALSE(validDBIdent("a\n"));
  EXPECT_TRUE(ValidDBHost("10.0.0.%"));
  EXPECT_TRUE(ValidDBHost("::1"));
  EXPECT_FALSE(ValidDBHost("a b"));
  EXPECT_FALSE(ValidDBHost("a'b"));

  struct Case {
    std::string password, err;
  };
  const std::string kBad = "password contains characters that are not allowed";
  // Lengths sit on both sides of each bound: 5 and 6, 128 and 129. A password that is too long
  // shares the message for forbidden characters. The last row passes length 7 so that its NUL is
  // kept.
  for (const Case& c : std::vector<Case>{
           {"12345", "password must be at least 6 characters"},
           {"123456", ""},
           {std::string(128, 'p'), ""},
           {std::string(129, 'p'), kBad},
           {"abc\ndef", kBad},
           {"abc\rdef", kBad},
           {std::string("abc\0def", 7), kBad},
       }) {
    auto ok = ValidDBPassword(c.password);
    EXPECT_EQ(ok ? "" : ok.error().message(), c.err) << c.password.size();
  }
}

TEST(DBNames, Quoting) {
  EXPECT_EQ(sqlStr("O'Brien"), "'O\\'Brien'");
  EXPECT_EQ(sqlStr(""), "''");
  // The literal is split after \x1a because a hex escape takes in every hex digit that follows,
  // and the next character is e. The length 13 carries the string past its NUL.
  EXPECT_EQ(sqlStr(std::string("a\0b\nc\rd\x1a"
                               "e\"f\\g",
                               13)),
            "'a\\0b\\nc\\rd\\Ze\\\"f\\\\g'");
  EXPECT_EQ(sqlStr("\xff\xfe"), "'\xff\xfe'") << "bytes outside UTF-8 are copied";
  EXPECT_EQ(userAt("u", "%"), "'u'@'%'");
  EXPECT_EQ(bt("a`b"), "`a``b`");
  EXPECT_EQ(likeDB("a_b%c"), "a\\_b\\%c");
  // The round trip includes a backslash of its own, which likeDB has to escape for unlikeDB to
  // restore it.
  EXPECT_EQ(unlikeDB(likeDB("a_b%c\\d")), "a_b%c\\d");
  EXPECT_EQ(unlikeDB("a\\xb"), "a\\xb") << "another backslash stays";
  // After C++ unescaping, the expected text holds two backslashes: one is for the SQL string
  // parser, the other reaches LIKE.
  EXPECT_EQ(accountPattern("alice"), "'alice\\\\_%'");
}

TEST(DBNames, Privileges) {
  auto names = PrivilegeNames();
  ASSERT_EQ(names.size(), 18u);
  EXPECT_EQ(names.front(), "SELECT");
  EXPECT_EQ(names.back(), "TRIGGER");
  // Two 11-character columns with their two separators make 26 characters; the last column and the
  // separator before it make 14.
  EXPECT_EQ(privColumns().substr(0, 26), "Select_priv, Insert_priv, ");
  EXPECT_EQ(privColumns().substr(privColumns().size() - 14), ", Trigger_priv");

  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> want;
    std::string err;
  };
  // Results come in table order, not input order, so TRIGGER moves behind CREATE VIEW. Blanks
  // inside a name are not collapsed, and a column name such as Select_priv is not accepted as a
  // privilege.
  for (const Case& c : std::vector<Case>{
           {{"select", " Insert ", "SELECT"}, {"SELECT", "INSERT"}, ""},
           {{"TRIGGER", "create view"}, {"CREATE VIEW", "TRIGGER"}, ""},
           {{"FOO", "ALL"}, names, ""},
           {{"all privileges"}, names, ""},
           {{"FOO"}, {}, "unknown privilege \"FOO\""},
           {{"CREATE  VIEW"}, {}, "unknown privilege \"CREATE  VIEW\""},
           {{"Select_priv"}, {}, "unknown privilege \"SELECT_PRIV\""},
           {{}, {}, ""},
           {{" ", ""}, {}, ""},
       }) {
    auto got = normalizePrivs(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.err);
    }
  }
}

}  // namespace
}  // namespace zorvik::databases
