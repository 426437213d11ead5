/*
 * Exercises the listing, the destination rule and the three writers against bob.test in a
 * temporary tree. Each test first writes its own aliases file, then calls the function under test
 * and compares the planned content, so nothing is applied to the files. Most writer cases run from
 * tables and reduce the result to one string through Planned. Account settings are varied by
 * passing user.conf lines to Bob, which appends them to the file, so within one test they carry
 * over to later calls.
 */
#include "internal/mail/forwarders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/da/accounts.h"
#include "internal/da/paths.h"
#include "internal/mail/bobmail_testutil.h"
#include "testing/tempdir.h"

namespace zorvik::mail {
namespace {

// The writers over bob's demo domain, planned only.
class ForwardersTest : public testutil::BobMailTest {
 protected:
  // Replaces the whole aliases file, so the expected output of a test depends only on the text
  // given here.
  void Aliases(const std::string& text) const {
    dir_.WriteFile("etc/virtual/bob.test/aliases", text, 0600);
  }
  // The planned aliases content, or the error text.
  static std::string Planned(const Result<da::ChangeSet>& set) {
    // Folds success and failure into one string so a table needs a single `want` column. It looks
    // only at the first planned file, which is the aliases file for all three writers; the counter
    // change comes second and is checked separately.
    if (!set) return "error: " + set.error().message();
    return set->Files.empty() ? "" : set->Files[0].Data;
  }
};

TEST_F(ForwardersTest, ListingReadsLinesLoosely) {
  // One line per parsing rule: an empty piece between commas, a name without destinations, a line
  // without a colon, and two catch-all lines of which the later must win.
  Aliases("a: x, ,y\nb:\ngarbage\n*: :blackhole:\n*: user@else.test\n");
  auto list = ListForwarders("BOB.test");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->forwarders.size(), 2u);
  EXPECT_EQ(list->forwarders[0].Name, "a");
  EXPECT_EQ(list->forwarders[0].Destinations, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(list->forwarders[1].Name, "b");
  EXPECT_TRUE(list->forwarders[1].Destinations.empty());
  EXPECT_EQ(list->catch_all, "user@else.test");

  // From here the file is absent, which must read as an empty list with the default catch-all and
  // not as an error.
  ASSERT_EQ(::unlink(Mail("aliases").c_str()), 0);
  list = ListForwarders("bob.test");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->forwarders.empty());
  EXPECT_EQ(list->catch_all, ":fail:");
  EXPECT_FALSE(ListForwarders("bad..test"));
}

TEST_F(ForwardersTest, DestinationRule) {
  const std::string long_local(243, 'a');  // 243 + "@bob.test" = 252
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {":fail:", true},       {":blackhole:", true},         {"info", true},
      {"a.b-c_d", true},      {"User+tag@Example.COM", true}, {long_local + "@bob.test", true},
      {"Info", false},        {":fail: ", false},            {"a@b", false},
      {"a@b.c", false},       {"", false},                   {"a b", false},
      {"|/bin/sh", false},    {"/var/mail/x", false},        {"a@b.test\n", false},
      {std::string(244, 'a') + "@b.test.com", false},  // 255 characters
  };
  for (const Case& c : cases) EXPECT_EQ(validDest(c.text), c.ok) << c.text;
}

TEST_F(ForwardersTest, SetForwarderPlans) {
  // Holds a catch-all, a line without a colon and one forwarder, to show that lines not being
  // edited survive unchanged and the new one goes to the end.
  Aliases("*: :fail:\ngarbage\nold: x\n");
  // Mixed case and padding in the domain, name and destination must all be normalised, and the
  // empty destination dropped.
  auto set = SetForwarder(root_, Bob(), "Bob.Test", " Sales ", {" info ", "", "help"});
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Set forwarder sales@bob.test");
  ASSERT_EQ(set->Files.size(), 2u);
  EXPECT_EQ(set->Files[0].Path, Mail("aliases"));
  EXPECT_EQ(set->Files[0].Data, "*: :fail:\ngarbage\nold: x\nsales: info,help\n");
  EXPECT_EQ(set->Files[0].Mode, 0600u);
  EXPECT_EQ(set->Files[0].Owner, "mail:mail");
  EXPECT_EQ(set->Files[0].Why, "aliases");
  EXPECT_EQ(set->Files[1].Why, "nemailf count");
  // The demo count goes from 1 to 2, independent of the number of lines in the aliases file
  // written above.
  EXPECT_NE(set->Files[1].Data.find("nemailf=2\n"), std::string::npos) << set->Files[1].Data;

  // Replacing an existing forwarder keeps its place and the counter.
  set = SetForwarder(root_, Bob("nemailf=1\n"), "bob.test", "old", {"a@b.test", "a@b.test"});
  ASSERT_TRUE(set) << set.error().message();
  // One planned file means no counter change. The call also passes with a limit of 1, although
  // "garbage" and "old" already make two counted lines, because the limit is not checked for a
  // name that exists.
  ASSERT_EQ(set->Files.size(), 1u);
  EXPECT_EQ(set->Files[0].Data, "*: :fail:\ngarbage\nold: a@b.test,a@b.test\n");
}

TEST_F(ForwardersTest, SetForwarderRefusals) {
  Aliases("*: :fail:\na: x\n");
  // `extra` goes into user.conf and stays there for the following rows, so rows without a limit
  // come first and each nemailf row overrides the one before. "bad..test" expects "not found"
  // because ownership is checked before the domain reaches vdir.
  struct Case {
    std::string extra, domain, name;
    std::vector<std::string> dests;
    std::string want;
  } cases[] = {
      {"", "alice.test", "x", {"info"}, "error: not found"},
      {"", "bad..test", "x", {"info"}, "error: not found"},
      {"", "bob.test", "a/b", {"info"}, "error: invalid forwarder name \"a/b\""},
      {"", "bob.test", "*", {"info"}, "error: invalid forwarder name \"*\""},
      {"", "bob.test", "x", {" Info "}, "error: invalid destination \"Info\""},
      {"", "bob.test", "x", {"ok", "|cmd"}, "error: invalid destination \"|cmd\""},
      {"", "bob.test", "x", {" ", ""}, "error: at least one destination is required"},
      {"", "bob.test", "bob", {"info"},
       "error: bob@bob.test is a mailbox; a forwarder cannot use the same name"},
      // The catch-all line does not count; "a" does: 1 + 1 > 1.
      {"nemailf=1\n", "bob.test", "b", {"y"}, "error: forwarder limit (1) reached"},
      {"nemailf=2\n", "bob.test", "b", {"y"}, "*: :fail:\na: x\nb: y\n"},
      {"nemailf=unlimited\n", "bob.test", "b", {"y"}, "*: :fail:\na: x\nb: y\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain + " " + c.name + " " + c.extra);
    EXPECT_EQ(Planned(SetForwarder(root_, Bob(c.extra), c.domain, c.name, c.dests)), c.want);
  }
  // An aliases file that cannot be read refuses; an unreadable passwd only
  // skips the mailbox check.
  ASSERT_EQ(::unlink(Mail("aliases").c_str()), 0);
  // A directory in place of the file makes the read itself fail, whereas a missing file would be
  // read as having no lines.
  ASSERT_EQ(::mkdir(Mail("aliases").c_str(), 0700), 0);
  EXPECT_FALSE(SetForwarder(root_, Bob(), "bob.test", "b", {"y"}));
  ASSERT_EQ(::rmdir(Mail("aliases").c_str()), 0);
  ASSERT_EQ(::unlink(Mail("passwd").c_str()), 0);
  ASSERT_EQ(::mkdir(Mail("passwd").c_str(), 0700), 0);
  // With passwd unreadable, the name bob, refused as a mailbox in the table above, is now
  // accepted. The aliases file is gone as well, so the plan holds only the new line.
  EXPECT_EQ(Planned(SetForwarder(root_, Bob(), "bob.test", "bob", {"y"})), "bob: y\n");
}

TEST_F(ForwardersTest, DeleteForwarder) {
  // Two lines carry the name "a", one of them padded with spaces; both must go, while "garbage"
  // stays.
  Aliases("*: :fail:\na: x\ngarbage\n a : y\nb: z\n");
  auto set = DeleteForwarder(root_, Bob(), "BOB.TEST", "a");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Delete forwarder a@bob.test");
  ASSERT_EQ(set->Files.size(), 2u);
  EXPECT_EQ(set->Files[0].Data, "*: :fail:\ngarbage\nb: z\n");
  // The counter drops by one, from 1 to 0, although two lines were removed.
  EXPECT_NE(set->Files[1].Data.find("nemailf=0\n"), std::string::npos) << set->Files[1].Data;

  struct Case {
    std::string domain, name, want;
  } cases[] = {
      {"bob.test", "missing", "error: not found"},
      {"bob.test", "*", "error: invalid forwarder name"},
      {"bob.test", "B", "error: invalid forwarder name"},
      {"alice.test", "a", "error: not found"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Planned(DeleteForwarder(root_, Bob(), c.domain, c.name)), c.want) << c.name;
  }
  // The last line of the file goes: the file is written empty.
  Aliases("a: x\n");
  // An empty string here is the content of a planned file; a refusal would show up as text
  // beginning "error: ".
  EXPECT_EQ(Planned(DeleteForwarder(root_, Bob(), "bob.test", "a")), "");
}

TEST_F(ForwardersTest, CatchAll) {
  // Starts with two catch-all lines, so each successful row also shows that setting the value
  // leaves just one, in the place of the first.
  Aliases("a: x\n*: :blackhole:\n*: :fail:\n");
  struct Case {
    std::string feature, value, want;
  } cases[] = {
      {"OFF", ":fail:", "a: x\n*: :fail:\n"},
      {"OFF", ":blackhole:", "error: catch-all is not enabled for this account"},
      {"OFF", "info@else.test", "error: catch-all is not enabled for this account"},
      {"OFF", " :fail: ", "error: catch-all is not enabled for this account"},
      {"ON", " :blackhole: ", "a: x\n*: :blackhole:\n"},
      {"ON", "info@else.test", "a: x\n*: info@else.test\n"},
      {"ON", "a b", "error: invalid catch-all value \"a b\""},
      {"ON", "", "error: invalid catch-all value \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feature + " " + c.value);
    // Each call appends another catchall line to user.conf; the later key wins, which lets the ON
    // rows follow the OFF rows.
    auto set = SetCatchAll(root_, Bob("catchall=" + c.feature + "\n"), "bob.test", c.value);
    EXPECT_EQ(Planned(set), c.want);
    if (set) {
      EXPECT_EQ(set->Title, "Set catch-all for bob.test");
      ASSERT_EQ(set->Files.size(), 1u);  // no usage counter
      EXPECT_EQ(set->Files[0].Why, "catch-all");
    }
  }
  // ":fail:" needs no feature, so the refusal can only come from the ownership check.
  EXPECT_EQ(Planned(SetCatchAll(root_, Bob(), "alice.test", ":fail:")), "error: not found");
}

}  // namespace
}  // namespace zorvik::mail
