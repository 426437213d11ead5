/*
 * Tests the password line format, the mapping between login kinds and directories, and the merge
 * of one account's lines into the unified file. The merge test looks at the planned ChangeSet and
 * never applies it, so the files on disk are just the ones it writes itself. Path settings and
 * da::LookupUID are shared by the whole process, so the tests that change them put them back.
 */
#include "internal/files/ftp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/chown.h"
#include "internal/da/paths.h"
#include "testing/tempdir.h"

namespace zorvik::files {
namespace {

// The mixed case has to survive parsing, since lower-casing is done only when a login is created.
TEST(FTPLineTest, ParseAndWrite) {
  auto a = parseFTPLine("Web@Bob.test:$6$salt$hash:1003:1004:other:/home/bob/x:/bin/sh");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Name, "Web");
  EXPECT_EQ(a->Domain, "Bob.test");
  EXPECT_EQ(a->Login, "Web@Bob.test");
  EXPECT_EQ(a->hash, "$6$salt$hash");
  EXPECT_EQ(a->uid, 1003);
  EXPECT_EQ(a->gid, 1004);
  EXPECT_EQ(a->Path, "/home/bob/x");
  // The fifth field comes from the login, the shell is fixed.
  EXPECT_EQ(a->line(), "Web@Bob.test:$6$salt$hash:1003:1004:Bob.test:/home/bob/x:/bin/false");

  // Covers three lenient rules at once: a second "@" stays in the domain, the ids "x" and "-" read
  // as 0, and an eighth field does not make the line fail.
  auto odd = parseFTPLine("a@b@c:h:x:-:d:/p:/bin/false:extra");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->Name, "a");
  EXPECT_EQ(odd->Domain, "b@c");
  EXPECT_EQ(odd->uid, 0);
  EXPECT_EQ(odd->gid, 0);

  // In order: no "@" in the first field, six fields instead of seven, an empty line, and a line
  // with no separator.
  for (std::string line :
       {"bob:!:1003:1003:system:/home/bob:/bin/false", "a@b:h:1:2:d:/p", "", "garbage"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parseFTPLine(line));
  }
}

// The home root is set to /h, so the expected paths do not depend on the machine. Settings are
// also reset before each test, in case an earlier one left some behind.
class FTPPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    da::ResetPathSettingsForTesting();
    da::SetPathSetting("home_root", "/h");
  }
  void TearDown() override { da::ResetPathSettingsForTesting(); }
};

TEST_F(FTPPathTest, Kinds) {
  struct Case {
    std::string kind, arg, path, err;
  };
  // An empty err marks a case that must succeed. "domain" and "ftp" get an arg too, to show that
  // it is ignored, and "Domain" shows that kinds are case-sensitive. The NUL case passes its
  // length because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"domain", "web", "/h/bob/domains/bob.test/public_html", ""},
      {"ftp", "web", "/h/bob/domains/bob.test/public_ftp", ""},
      {"user", "web", "/h/bob/domains/bob.test/public_html/web", ""},
      {"custom", "site/up", "/h/bob/site/up", ""},
      {"custom", "/site//up/", "/h/bob/site/up", ""},
      {"custom", "/", "/h/bob", ""},
      {"custom", ".", "/h/bob", ""},
      {"custom", "../alice", "", "path may not contain '..'"},
      {"custom", "a..b", "", "path may not contain '..'"},
      {"custom", "a\nb", "", "path may not contain '..'"},
      {"custom", std::string("a\0b", 3), "", "path may not contain '..'"},
      {"custom", "a:b", "", "path may not contain ':'"},
      {"custom", "a\rb", "", "path may not contain ':'"},
      {"Domain", "web", "", "unknown ftp path type \"Domain\""},
      {"", "web", "", "unknown ftp path type \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + Quote(c.arg));
    auto p = ftpPathFor("bob", "bob.test", c.kind, c.arg);
    if (c.err.empty()) {
      ASSERT_TRUE(p) << p.error().message();
      EXPECT_EQ(*p, c.path);
    } else {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().message(), c.err);
    }
  }
  // The login name is "x" throughout, so only public_html/x is "user"; y and the trailing slash
  // both fall to "custom".
  EXPECT_EQ(classifyFTPPath("bob", "bob.test", "/h/bob/domains/bob.test/public_html", "x"),
            "domain");
  EXPECT_EQ(classifyFTPPath("bob", "bob.test", "/h/bob/domains/bob.test/public_ftp", "x"), "ftp");
  EXPECT_EQ(classifyFTPPath("bob", "bob.test", "/h/bob/domains/bob.test/public_html/x", "x"),
            "user");
  EXPECT_EQ(classifyFTPPath("bob", "bob.test", "/h/bob/domains/bob.test/public_html/y", "x"),
            "custom");
  EXPECT_EQ(classifyFTPPath("bob", "bob.test", "/h/bob/domains/bob.test/public_html/", "x"),
            "custom");
}

// The unified file: system lines and other accounts' lines keep their
// order, the account's lines (by domain or by uid) move to the end.
TEST(FTPWriteTest, UnifiedFileKeepsOthersAndReplacesTheAccounts) {
  testing::TempDir dir;
  da::ResetPathSettingsForTesting();
  const std::string unified = dir.Path("etc/proftpd.passwd");
  da::SetPathSetting("proftpd_passwd", unified);
  da::IdLookup saved = da::LookupUID;
  // Stands in for the system's user lookup, so the test needs no real account: bob is 1003 and
  // every other name fails.
  da::LookupUID = [](std::string_view u) -> Result<int64_t> {
    if (u == "bob") return 1003;
    return Fail(Error("unknown user"));
  };
  auto root = da::Root::Open(dir.Path("da"));
  dir.WriteFile("da/data/users/bob/domains.list", "Bob.test\nsecond.test\n", 0600);
  da::Account bob;
  bob.Username = "bob";

  // Missing: created 0640 with the account's lines alone.
  da::ChangeSet fresh;
  // Neither password file exists yet, so this also requires a missing unified file to read as no
  // lines.
  ASSERT_TRUE(ftpWrite(root, fresh, bob, {"a@bob.test:h:1003:1003:bob.test:/p:/bin/false"}));
  // Index 0 is the account's file and index 1 the unified one, the order in which ftpWrite adds
  // them.
  ASSERT_EQ(fresh.Files.size(), 2u);
  EXPECT_EQ(fresh.Files[1].Path, unified);
  EXPECT_EQ(fresh.Files[1].Mode, 0640u);
  EXPECT_EQ(fresh.Files[1].Data, "a@bob.test:h:1003:1003:bob.test:/p:/bin/false\n");
  EXPECT_TRUE(fresh.Files[0].Secret && fresh.Files[1].Secret);

  dir.WriteFile("etc/proftpd.passwd",
                "admin:!:1000:1000:system:/home/admin:/bin/false\n"
                "old@BOB.TEST:h:1003:1003:bob.test:/p:/bin/false\n"
                "x@alice.test:h:1002:1002:alice.test:/q:/bin/false\n"
                "gone@removed.test:h:1003:1003:removed.test:/r:/bin/false\n"
                "bob:!:1003:1003:system:/home/bob:/bin/false\n"
                "y@second.test:h:1003:1003:second.test:/s:/bin/false\n",
                0604);
  da::ChangeSet set;
  ASSERT_TRUE(ftpWrite(root, set, bob,
                       {"n1@bob.test:h:1003:1003:bob.test:/p:/bin/false",
                        "n2@second.test:h:1003:1003:second.test:/s:/bin/false"}));
  EXPECT_EQ(set.Files[0].Path, root.User("bob", "ftp.passwd"));
  EXPECT_EQ(set.Files[0].Mode, 0600u);
  EXPECT_EQ(set.Files[1].Mode, 0604u);
  EXPECT_EQ(set.Files[1].Owner, "");
  EXPECT_EQ(set.Files[1].Data,
            "admin:!:1000:1000:system:/home/admin:/bin/false\n"
            "x@alice.test:h:1002:1002:alice.test:/q:/bin/false\n"
            "bob:!:1003:1003:system:/home/bob:/bin/false\n"
            "n1@bob.test:h:1003:1003:bob.test:/p:/bin/false\n"
            "n2@second.test:h:1003:1003:second.test:/s:/bin/false\n");

  // No lines left: an empty account file.
  da::ChangeSet last;
  ASSERT_TRUE(ftpWrite(root, last, bob, {}));
  EXPECT_EQ(last.Files[0].Data, "");
  da::LookupUID = saved;
  da::ResetPathSettingsForTesting();
}

}  // namespace
}  // namespace zorvik::files
