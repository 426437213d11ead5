/*
 * Checks the mask helpers on plain text and the four change-set builders against a small tree in a
 * temporary directory. The fixture writes the tree and opens it as a root; a test then replaces
 * single files to reach the state it needs, calls a builder and compares the title, file contents,
 * commands and tasks, or the error text. No change set is applied, so a later call sees the tree
 * as the test last wrote it, not the outcome of an earlier call.
 */
#include "internal/accounts/ips.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/tempdir.h"

namespace zorvik::accounts {
namespace {

using ::testing::ElementsAre;

// The bounds depend on the family: "/33" is refused for IPv4, while IPv6 goes up to "/128". Blanks
// around the text are trimmed, but a blank inside, as in "/2 4", makes it invalid. "/-1" parses as
// a number and fails on the range, with the same message.
TEST(NetmaskTest, Normalise) {
  struct Case {
    const char* mask;
    bool v6;
    const char* want;  // the stored mask, or the error
    // Tells which side `want` is held against: the value when true, the error message when false.
    bool ok;
  } cases[] = {
      {"", false, "255.255.255.0", true},
      {"  ", true, "/64", true},
      {" /24 ", false, "/24", true},
      {"/0", false, "/0", true},
      {"/32", false, "/32", true},
      {"/33", false, "invalid prefix length \"/33\"", false},
      {"/128", true, "/128", true},
      {"/129", true, "invalid prefix length \"/129\"", false},
      {"/-1", false, "invalid prefix length \"/-1\"", false},
      {"/", false, "invalid prefix length \"/\"", false},
      {"/2 4", false, "invalid prefix length \"/2 4\"", false},
      {"ffff:ffff:ffff:ffff::", true, "IPv6 netmask must be a /prefix", false},
      {"255.255.255.0", true, "IPv6 netmask must be a /prefix", false},
      {"255.255.255.252", false, "255.255.255.252", true},
      {"0.0.0.0", false, "0.0.0.0", true},
      {"255.255.255.255", false, "255.255.255.255", true},
      {"255.0.255.0", false, "invalid netmask \"255.0.255.0\"", false},
      {"255.255.255.1", false, "invalid netmask \"255.255.255.1\"", false},
      {"255.255.0", false, "invalid netmask \"255.255.0\"", false},
      {"garbage", false, "invalid netmask \"garbage\"", false},
  };
  for (const Case& c : cases) {
    auto got = normalizeNetmask(c.mask, c.v6);
    // Must stop the test on a mismatch: the next line reads the value or the error according to
    // `ok`, not according to what came back.
    ASSERT_EQ(bool(got), c.ok) << c.mask;
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want) << c.mask;
  }
}

TEST(NetmaskTest, PrefixLength) {
  struct Case {
    const char* mask;
    bool v6;
    int want;
  } cases[] = {
      {"/24", false, 24},
      {"/x", false, 0},
      {"255.255.255.0", false, 24},
      {"255.255.255.252", false, 30},
      {"", false, 24},
      {"", true, 64},
      {"ffff::", true, 64},
      {"/128", true, 128},
  };
  for (const Case& c : cases) EXPECT_EQ(prefixLen(c.mask, c.v6), c.want) << c.mask;
  EXPECT_TRUE(IsIPv6("2001:db8::5"));
  EXPECT_FALSE(IsIPv6("192.0.2.1"));
  EXPECT_FALSE(IsIPv6("::ffff:192.0.2.1"));  // IPv4-mapped counts as IPv4
}

class IPWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MkdirAll("data/users");
    // The empty line and the blanks around the second address are deliberate: a rewritten list
    // must come out without them.
    Write("data/admin/ip.list", "192.0.2.10\n\n 192.0.2.20 \n");
    Write(
        "data/admin/ips/192.0.2.10",
        "gateway=192.0.2.1\nnetmask=255.255.255.0\nns=\nreseller=admin\nstatus=server\nvalue=0\n");
    // Lacks the reseller and value keys and carries a comment and an unknown key, so tests can see
    // what a rewrite drops, keeps in place or appends.
    Write("data/admin/ips/192.0.2.20", "netmask=/26\n# note\nstatus=free\nextra=kept\n");
    Account("admin", "admin");
    Account("res1", "reseller");
    Account("u1", "user");
    root_ = da::Root::Open(dir_.path());
    // Does not have to exist: the builders only record the command, and the tests compare the
    // recorded path.
    cmds_.ip_bin = "/fake/ip";
    cmds_.startips_bin = dir_.Path("startips");  // missing unless a test writes it
  }
  void Write(const std::string& rel, const std::string& content) {
    dir_.WriteFile(rel, content, 0600);
  }
  // Calling it again for the same name replaces user.conf, so leaving out `ip` also takes an
  // address away from an account.
  void Account(const std::string& name, const std::string& level, const std::string& ip = "") {
    Write("data/users/" + name + "/user.conf",
          "username=" + name + "\nusertype=" + level + "\nip=" + ip + "\n");
  }
  std::string P(const std::string& rel) const { return dir_.Path(rel); }

  testing::TempDir dir_;
  da::Root root_;
  IPCommands cmds_;
};

// The mask and device are empty and the gateway is a single blank, which trims to an empty gateway
// rather than being refused as invalid.
TEST_F(IPWriteTest, AddIPv4WithDefaults) {
  auto set = AddIP(root_, "192.0.2.30", "", " ", "", cmds_);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Add IP 192.0.2.30");
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(set->Files.size(), 2u);
  EXPECT_EQ(set->Files[0].Path, P("data/admin/ips/192.0.2.30"));
  EXPECT_EQ(set->Files[0].Data,
            "gateway=\nnetmask=255.255.255.0\nns=\nreseller=\nstatus=free\nvalue=0\n");
  EXPECT_EQ(set->Files[0].Mode, 0600u);
  EXPECT_EQ(set->Files[0].Why, "ip data file");
  EXPECT_EQ(set->Files[1].Path, P("data/admin/ip.list"));
  // The whole list is rewritten from the parsed addresses, so the stray blanks and the empty line
  // of the old file are gone.
  EXPECT_EQ(set->Files[1].Data, "192.0.2.10\n192.0.2.20\n192.0.2.30\n");
  EXPECT_EQ(set->Files[1].Why, "ip.list");
  ASSERT_EQ(set->Cmds.size(), 1u);  // no startips
  EXPECT_EQ(set->Cmds[0].Path, "/fake/ip");
  EXPECT_THAT(set->Cmds[0].Args, ElementsAre("addr", "add", "192.0.2.30/24", "dev", "eth0"));
  ASSERT_EQ(set->Tasks.size(), 1u);
  EXPECT_EQ(set->Tasks[0].Get("action"), "rewrite");
  EXPECT_EQ(set->Tasks[0].Get("value"), "httpd");
}

// The startips file is written with mode 0600, so its existence alone, not an executable bit, adds
// the second command. It comes after the `ip` command and takes no arguments.
TEST_F(IPWriteTest, AddIPv6AndStartips) {
  Write("startips", "#!/bin/sh\n");
  auto set = AddIP(root_, "2001:db8::5", "", "2001:db8::1", "ens3", cmds_);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_THAT(set->Files[0].Data, ::testing::StartsWith("gateway=2001:db8::1\nnetmask=/64\n"));
  ASSERT_EQ(set->Cmds.size(), 2u);
  EXPECT_THAT(set->Cmds[0].Args, ElementsAre("addr", "add", "2001:db8::5/64", "dev", "ens3"));
  EXPECT_EQ(set->Cmds[1].Path, P("startips"));
  EXPECT_TRUE(set->Cmds[1].Args.empty());
  EXPECT_TRUE(AddIP(root_, "2001:db8::6", "/128", "", "", cmds_));
}

TEST_F(IPWriteTest, AddRefusals) {
  Write("data/admin/ips/192.0.2.99", "status=free\n");                  // a data file, not listed
  Write("data/admin/ip.list", "192.0.2.10\n192.0.2.20\n192.0.2.50\n");  // listed, no file
  struct Case {
    const char* ip;
    const char* mask;
    const char* gateway;
    const char* want;
  } cases[] = {
      {"192.0.2.300", "", "", "invalid ip \"192.0.2.300\""},
      {"192.0.2.0/24", "", "", "invalid ip \"192.0.2.0/24\""},
      {"../x", "", "", "invalid ip \"../x\""},
      {"192.0.2.31", "/33", "", "invalid prefix length \"/33\""},
      {"2001:db8::5", "ffff:ffff:ffff:ffff::", "", "IPv6 netmask must be a /prefix"},
      {"192.0.2.31", "", " gw ", "invalid gateway \"gw\""},
      {"192.0.2.50", "", "", "192.0.2.50 is already in the IP list"},
      {"192.0.2.99", "", "", "192.0.2.99 already has a data file"},
  };
  for (const Case& c : cases) {
    auto set = AddIP(root_, c.ip, c.mask, c.gateway, "", cmds_);
    ASSERT_FALSE(set) << c.ip;
    EXPECT_EQ(set.error().message(), c.want);
  }
  ::unlink(P("data/admin/ip.list").c_str());
  // A directory in place of the list makes the read fail even when the tests run as root, which
  // file permissions would not.
  dir_.MkdirAll("data/admin/ip.list");  // unreadable
  EXPECT_FALSE(AddIP(root_, "192.0.2.31", "", "", "", cmds_));
}

// Walks one address through the states that block its removal, then removes it. Each step rewrites
// the data file or user.conf so that the checks before the expected one pass.
TEST_F(IPWriteTest, Delete) {
  // The server's address and an assigned one are refused.
  EXPECT_EQ(DeleteIP(root_, "192.0.2.10", "", cmds_).error().message(),
            "the server IP cannot be removed");
  Write("data/admin/ips/192.0.2.20", "reseller=res1\nstatus=owned\nvalue=0\n");
  EXPECT_EQ(DeleteIP(root_, "192.0.2.20", "", cmds_).error().message(),
            "192.0.2.20 is assigned to reseller res1; unassign it first");
  // In use: by a value above 0, and by an account.
  Write("data/admin/ips/192.0.2.20", "netmask=/26\nvalue=2\n");
  // A stored value of 2 blocks the removal although no user.conf names the address; the message
  // counts accounts only, hence 0.
  EXPECT_EQ(DeleteIP(root_, "192.0.2.20", "", cmds_).error().message(),
            "192.0.2.20 is still used by 0 account(s)");
  Write("data/admin/ips/192.0.2.20", "netmask=/26\n");
  Account("u1", "user", "192.0.2.20");
  EXPECT_EQ(DeleteIP(root_, "192.0.2.20", "", cmds_).error().message(),
            "192.0.2.20 is still used by 1 account(s)");
  // Releases the address again; otherwise the successful removal below would be refused as still
  // in use.
  Account("u1", "user");
  EXPECT_TRUE(DeleteIP(root_, "192.0.2.77", "", cmds_).error().Is(kNotFound));

  auto set = DeleteIP(root_, "192.0.2.20", "", cmds_);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Remove IP 192.0.2.20");
  ASSERT_EQ(set->Files.size(), 2u);
  // The deletion of the data file comes first and the rewritten list second; the checks below rely
  // on that order.
  EXPECT_TRUE(set->Files[0].Delete);
  EXPECT_EQ(set->Files[0].Path, P("data/admin/ips/192.0.2.20"));
  EXPECT_EQ(set->Files[1].Data, "192.0.2.10\n");
  ASSERT_EQ(set->Cmds.size(), 1u);
  // The stored mask /26 is used, not the IPv4 default of 24.
  EXPECT_THAT(set->Cmds[0].Args, ElementsAre("addr", "del", "192.0.2.20/26", "dev", "eth0"));
  EXPECT_EQ(set->Tasks.size(), 1u);

  // The last address: a single line feed; no stored mask: the default length.
  Write("data/admin/ip.list", "2001:db8::9\n");
  Write("data/admin/ips/2001:db8::9", "status=free\n");
  set = DeleteIP(root_, "2001:db8::9", "", cmds_);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Files[1].Data, "\n");
  EXPECT_THAT(set->Cmds[0].Args, ElementsAre("addr", "del", "2001:db8::9/64", "dev", "eth0"));
}

TEST_F(IPWriteTest, AssignKeepsOtherKeysInFileOrder) {
  auto set = AssignIP(root_, "192.0.2.20", "res1", true);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Assign 192.0.2.20 to res1");
  ASSERT_EQ(set->Files.size(), 2u);
  // Traced from the fixture's file: netmask stays, the comment line is dropped, status changes
  // where it stands, extra stays, and reseller, which the file lacked, goes to the end.
  EXPECT_EQ(set->Files[0].Data, "netmask=/26\nstatus=shared\nextra=kept\nreseller=res1\n");
  EXPECT_EQ(set->Files[1].Path, P("data/users/res1/ip.list"));
  // res1 had no ip.list before, so a missing list counts as an empty one.
  EXPECT_EQ(set->Files[1].Data, "192.0.2.20\n");
  EXPECT_EQ(set->Files[1].Why, "reseller ip.list");
  EXPECT_TRUE(set->Cmds.empty());
  EXPECT_TRUE(set->Tasks.empty());

  // Again with the other flag: only the status; the list already holds it.
  Write("data/admin/ips/192.0.2.20", "reseller=res1\nstatus=shared\n");
  Write("data/users/res1/ip.list", "192.0.2.20\n");
  set = AssignIP(root_, "192.0.2.20", "res1", false);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->Files.size(), 1u);
  EXPECT_EQ(set->Files[0].Data, "reseller=res1\nstatus=owned\n");
  // To an administrator.
  Write("data/admin/ips/192.0.2.20", "status=free\n");
  EXPECT_TRUE(AssignIP(root_, "192.0.2.20", "admin", false));
}

TEST_F(IPWriteTest, AssignRefusals) {
  // This address has a data file but is not in data/admin/ip.list; the refusal by owner works from
  // the data file alone.
  Write("data/admin/ips/192.0.2.21", "reseller=other\nstatus=owned\n");
  struct Case {
    const char* ip;
    const char* account;
    const char* want;
  } cases[] = {
      {"192.0.2.20", "Res1", "invalid reseller"},
      {"192.0.2.20", "", "invalid reseller"},
      {"192.0.2.20", "u1", "u1 is not a reseller or admin"},
      {"192.0.2.20", "nobody", "nobody is not a reseller or admin"},
      {"192.0.2.10", "res1", "the server IP is shared by everyone already"},
      {"192.0.2.21", "res1", "192.0.2.21 belongs to reseller other"},
      {"bad ip", "res1", "invalid ip \"bad ip\""},
  };
  for (const Case& c : cases) {
    auto set = AssignIP(root_, c.ip, c.account, false);
    ASSERT_FALSE(set) << c.account;
    EXPECT_EQ(set.error().message(), c.want);
  }
  EXPECT_TRUE(AssignIP(root_, "192.0.2.77", "res1", false).error().Is(kNotFound));
}

TEST_F(IPWriteTest, Unassign) {
  // The fixture's data file has no reseller key, which counts as not assigned.
  EXPECT_EQ(UnassignIP(root_, "192.0.2.20").error().message(), "address is not assigned");

  Write("data/admin/ips/192.0.2.20", "reseller=res1\nstatus=owned\nvalue=0\n");
  Write("data/users/res1/ip.list", "192.0.2.20\n");
  Account("res1", "reseller", "192.0.2.20");  // its only user is the reseller itself
  auto set = UnassignIP(root_, "192.0.2.20");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Unassign 192.0.2.20");
  EXPECT_EQ(set->Files[0].Data, "reseller=\nstatus=free\nvalue=0\n");
  EXPECT_EQ(set->Files[1].Data, "");  // the last address: an empty file

  Account("u1", "user", "192.0.2.20");
  // With a second user the exception for the reseller's own use no longer applies, and the message
  // names both accounts, res1 included.
  EXPECT_EQ(UnassignIP(root_, "192.0.2.20").error().message(),
            "192.0.2.20 is still used by: res1, u1");

  // The server's address keeps its status.
  Write("data/admin/ips/192.0.2.10", "reseller=admin\nstatus=server\n");
  Write("data/users/admin/ip.list", "192.0.2.10\n192.0.2.20\n");
  set = UnassignIP(root_, "192.0.2.10");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Files[0].Data, "reseller=\nstatus=server\n");
  EXPECT_EQ(set->Files[1].Data, "192.0.2.20\n");

  // A recorded name that is not an account name fails the list read.
  Write("data/admin/ips/192.0.2.20", "reseller=../x\nstatus=owned\n");
  // Both accounts give the address up, so the in-use check passes and the read of the reseller's
  // list is reached.
  Account("u1", "user");
  Account("res1", "reseller");
  EXPECT_EQ(UnassignIP(root_, "192.0.2.20").error().message(), "invalid username \"../x\"");
}

}  // namespace
}  // namespace zorvik::accounts
