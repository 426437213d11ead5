/*
 * Checks the address code against real files. Two table tests cover the text checks, and the
 * IPTree fixture gives each other test a temporary root where it writes records, lists and
 * accounts before calling the loaders. Nothing is cached, so files written halfway through a test
 * are seen by the next call. The expected account lists pin down who uses an address, and AllIPs
 * is compared with LoadIP because the two collect accounts by different routes and must agree.
 */
#include "internal/da/ips.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ValidIPTest, Forms) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"192.0.2.1", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"::1", true},
      {"::", true},
      {"::ffff:192.0.2.1", true},
      {"2001:db8::a:1", true},
      {"2001:DB8:0:0:0:0:0:1", true},
      {"192.0.2.1/24", false},
      {" 192.0.2.1", false},
      {"192.0.2.1 ", false},
      {"192.0.2.01", false},
      {"192.0.2.256", false},
      {"192.0.2", false},
      {"fe80::1%eth0", false},
      {"", false},
      {"1.2.3.4\\", false},
      {"2001:db8::1::2", false},
      {"..", false},
      {"localhost", false},
      {"1:2:3:4:5:6:7:8:9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidIP(c.text), c.valid) << c.text;
  // The view is 11 bytes long: nine of address, a NUL and "x". Given as a plain C string it would
  // end at the NUL and look like a valid address, so the length is passed.
  EXPECT_FALSE(ValidIP(std::string_view("192.0.2.1\0x", 11)));
}

// The limits are tested on both sides: 32 passes and 33 fails for IPv4, 128 passes and 129 fails
// for IPv6. "0008" is refused for its four digits although its value would fit, and "24/8" because
// everything after the first slash counts as the prefix length.
TEST(ValidIPOrCIDRTest, Forms) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"192.0.2.1", true},        {"2001:db8::1", true},          {"192.0.2.0/24", true},
      {"0.0.0.0/0", true},        {"192.0.2.1/32", true},         {"2001:db8::/32", true},
      {"::/128", true},           {"::ffff:192.0.2.0/120", true}, {"192.0.2.0/33", false},
      {"2001:db8::/129", false},  {"192.0.2.0/", false},          {"/24", false},
      {"192.0.2.0/2a", false},    {"192.0.2.0/+8", false},        {"192.0.2.0/0008", false},
      {"192.0.2.0/24/8", false},  {"192.0.2.0 /24", false},       {"192.0.2.0/24\0"s, false},
      {"192.0.2.1\0"s, false},    {"192.0.2.1\n", false},         {"192.0.2.0/8\r", false},
      {"fe80::1%eth0/64", false}, {"example.com/24", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidIPOrCIDR(c.text), c.valid) << Quote(c.text);
}

class IPTree : public ::testing::Test {
 protected:
  IPTree() : root_(Root::Open(dir_.path())) {
    dir_.MkdirAll("data/admin/ips");
    dir_.MkdirAll("data/users");
  }
  void Write(std::string_view rel, std::string_view content) { dir_.WriteFile(rel, content); }

  // root_ is opened on the path of dir_, so dir_ must stay declared first: members are initialised
  // in declaration order.
  testing::TempDir dir_;
  Root root_;
};

TEST_F(IPTree, LoadIPRecord) {
  Write("data/admin/ips/192.0.2.10",
        "gateway=192.0.2.1\nnetmask=255.255.255.0\nns=ns1.x.test\nreseller=res\n"
        "status=shared\nvalue=7\nlink=2001:db8::10\nextra=kept\n");
  // No status key and a value that is not a number: Status falls back to "free" and Value to 0.
  Write("data/admin/ips/192.0.2.11", "value=seven\n");
  Write("data/admin/ips/192.0.2.12", "status=\n");

  auto ip = LoadIP(root_, "192.0.2.10");
  ASSERT_TRUE(ip) << ip.error().message();
  EXPECT_EQ(ip->Address, "192.0.2.10");
  EXPECT_EQ(ip->Gateway, "192.0.2.1");
  EXPECT_EQ(ip->Netmask, "255.255.255.0");
  EXPECT_EQ(ip->NS, "ns1.x.test");
  EXPECT_EQ(ip->Reseller, "res");
  EXPECT_EQ(ip->Status, "shared");
  EXPECT_EQ(ip->Value, 7);
  EXPECT_EQ(ip->Link, "2001:db8::10");
  // A key with no field of its own must survive in Raw. KV() must keep the file order, where a
  // sorted copy would put "extra" first.
  EXPECT_EQ(ip->Raw.at("extra"), "kept");
  EXPECT_EQ(ip->KV().Keys().front(), "gateway");
  EXPECT_THAT(ip->Users, IsEmpty());

  auto bare = LoadIP(root_, "192.0.2.11");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Status, "free");
  EXPECT_EQ(bare->Value, 0);
  auto empty_status = LoadIP(root_, "192.0.2.12");
  ASSERT_TRUE(empty_status);
  EXPECT_EQ(empty_status->Status, "");

  auto missing = LoadIP(root_, "192.0.2.99");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kNotFound));
  // Malformed text gets its own message instead of kNotFound, even though this path would lead to
  // an existing record.
  auto bad = LoadIP(root_, "../ips/192.0.2.10");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid ip \"../ips/192.0.2.10\"");
}

TEST_F(IPTree, UsersOfAnAddress) {
  Write("data/admin/ips/192.0.2.10", "status=shared\n");
  // carol lists it; alice has it as her user.conf ip; bob lists another one
  // and has a third as ip; dave's list is unreadable but his ip matches.
  Write("data/users/carol/user.conf", "ip=192.0.2.99\n");
  Write("data/users/carol/user_ip.list", "192.0.2.11\n192.0.2.10\n");
  Write("data/users/alice/user.conf", "ip=192.0.2.10\n");
  Write("data/users/bob/user.conf", "ip=192.0.2.12\n");
  Write("data/users/bob/user_ip.list", "192.0.2.11\n");
  Write("data/users/dave/user.conf", "ip=192.0.2.10\n");
  // A directory under the list's name cannot be read as a file, and this works for root as well,
  // where permission bits would not.
  dir_.MkdirAll("data/users/dave/user_ip.list");
  // The address looked up is a prefix of erin's ip, so she shows up if matching is ever loosened
  // from equality.
  Write("data/users/erin/user.conf", "ip=192.0.2.100\n");

  auto users = ipUsers(root_, "192.0.2.10");
  ASSERT_TRUE(users) << users.error().message();
  EXPECT_THAT(*users, ElementsAre("alice", "carol", "dave"));
  auto ip = LoadIP(root_, "192.0.2.10");
  ASSERT_TRUE(ip);
  EXPECT_THAT(ip->Users, ElementsAre("alice", "carol", "dave"));

  auto none = ipUsers(root_, "192.0.2.200");
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
}

TEST_F(IPTree, AllIPsMatchesLoadIP) {
  Write("data/admin/ip.list", "192.0.2.12\n192.0.2.10\n\n192.0.2.99\n192.0.2.11\n2001:db8::1\n");
  for (const char* a : {"192.0.2.10", "192.0.2.11", "192.0.2.12", "2001:db8::1"}) {
    Write("data/admin/ips/" + std::string(a), "status=server\n");
  }
  Write("data/users/carol/user.conf", "ip=192.0.2.12\n");
  // The repeated line must still yield carol once, and her user.conf ip, absent here, adds her to
  // 192.0.2.12.
  Write("data/users/carol/user_ip.list", "192.0.2.11\n192.0.2.10\n192.0.2.10\n");
  Write("data/users/alice/user.conf", "ip=192.0.2.10\n");
  Write("data/users/bob/user.conf", "ip=192.0.2.12\n");
  Write("data/users/bob/user_ip.list", "192.0.2.11\n");
  Write("data/users/dave/user.conf", "ip=2001:db8::1\n");
  // dave has the address both ways and must be counted once.
  Write("data/users/dave/user_ip.list", "2001:db8::1\n");

  auto all = AllIPs(root_);
  ASSERT_TRUE(all) << all.error().message();
  std::vector<std::string> addresses;
  for (const IP& ip : *all) {
    addresses.push_back(ip.Address);
    auto one = LoadIP(root_, ip.Address);
    ASSERT_TRUE(one);
    EXPECT_EQ(ip.Users, one->Users) << ip.Address;
  }
  EXPECT_THAT(addresses, ElementsAre("192.0.2.12", "192.0.2.10", "192.0.2.11", "2001:db8::1"));
  EXPECT_THAT((*all)[0].Users, ElementsAre("bob", "carol"));
  EXPECT_THAT((*all)[1].Users, ElementsAre("alice", "carol"));
  EXPECT_THAT((*all)[2].Users, ElementsAre("bob", "carol"));
  EXPECT_THAT((*all)[3].Users, ElementsAre("dave"));
}

TEST_F(IPTree, ListsAndErrors) {
  auto none = AllIPs(root_);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_THAT(*none, IsEmpty());

  // An address list entry that is no address is skipped like a missing record.
  Write("data/admin/ip.list", "not-an-ip\n192.0.2.10\n");
  Write("data/admin/ips/192.0.2.10", "");
  // No data/users: users stay empty, the record still loads.
  testing::TempDir bare;
  bare.WriteFile("data/admin/ip.list", "192.0.2.10\n");
  bare.WriteFile("data/admin/ips/192.0.2.10", "status=free\n");
  auto no_accounts = AllIPs(Root::Open(bare.path()));
  ASSERT_TRUE(no_accounts) << no_accounts.error().message();
  ASSERT_EQ(no_accounts->size(), 1u);
  EXPECT_THAT((*no_accounts)[0].Users, IsEmpty());

  auto some = AllIPs(root_);
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 1u);
  EXPECT_EQ((*some)[0].Address, "192.0.2.10");

  dir_.MkdirAll("data/users/res");
  Write("data/users/res/ip.list", "192.0.2.10\n 192.0.2.11\n");
  auto mine = ResellerIPs(root_, "res");
  ASSERT_TRUE(mine);
  EXPECT_THAT(*mine, ElementsAre("192.0.2.10", "192.0.2.11"));
  auto empty = ResellerIPs(root_, "other");
  ASSERT_TRUE(empty);
  EXPECT_THAT(*empty, IsEmpty());
  auto bad = ResellerIPs(root_, "Res");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid username \"Res\"");

  // With a directory in its place the open succeeds but the read fails with EISDIR, an error other
  // than ENOENT, so it reaches the caller instead of becoming an empty list.
  ASSERT_EQ(::unlink(dir_.Path("data/admin/ip.list").c_str()), 0);
  dir_.MkdirAll("data/admin/ip.list");
  EXPECT_FALSE(AllIPs(root_));
  EXPECT_FALSE(IPs(root_));
}

TEST_F(IPTree, JSONShape) {
  Write("data/admin/ips/192.0.2.10", "status=server\nvalue=3\n");
  auto ip = LoadIP(root_, "192.0.2.10");
  ASSERT_TRUE(ip);
  nlohmann::ordered_json j = *ip;
  // The exact text fixes the field order as well as the values; linked_ip is absent because Link
  // is empty.
  EXPECT_EQ(j.dump(), R"({"ip":"192.0.2.10","gateway":"","netmask":"","ns":"","reseller":"",)"
                      R"("status":"server","value":3,"users":[]})");
  ip->Link = "2001:db8::10";
  ip->Users = {"bob"};
  j = *ip;
  EXPECT_EQ(j["linked_ip"], "2001:db8::10");
  EXPECT_EQ(j["users"].dump(), R"(["bob"])");
}

}  // namespace
}  // namespace zorvik::da
