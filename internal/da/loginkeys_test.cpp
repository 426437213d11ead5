#include "internal/da/loginkeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr int64_t kNow = 1700000000;

std::vector<std::string> Names(const std::vector<LoginKeyCandidate>& cs) {
  std::vector<std::string> out;
  for (const LoginKeyCandidate& c : cs) out.push_back(c.Name);
  return out;
}

TEST(IPAllowedTest, Entries) {
  struct Case {
    const char* address;
    std::vector<std::string> entries;
    bool want;
  };
  const Case cases[] = {
      {"10.1.2.3", {"10.0.0.0/8"}, true},
      {"11.1.2.3", {"10.0.0.0/8"}, false},
      {"203.0.113.5", {"203.0.113.5"}, true},
      {"203.0.113.6", {"203.0.113.5"}, false},
      {"192.168.1.77", {"192.168.1.64/26"}, true},
      {"192.168.1.128", {"192.168.1.64/26"}, false},
      {"10.9.9.9", {"10.1.2.3/8"}, true},  // host bits in the entry are ignored
      {"1.2.3.4", {"0.0.0.0/0"}, true},
      // IPv4 and its IPv4-mapped IPv6 form are the same address.
      {"::ffff:203.0.113.5", {"203.0.113.5"}, true},
      {"203.0.113.5", {"::ffff:203.0.113.5"}, true},
      {"::ffff:10.1.2.3", {"10.0.0.0/8"}, true},
      {"10.1.2.3", {"::ffff:10.0.0.0/104"}, true},
      // IPv6.
      {"2001:db8::1", {"2001:db8::/32"}, true},
      {"2001:db9::1", {"2001:db8::/32"}, false},
      {"2001:DB8:0::1", {"2001:db8::1"}, true},
      {"10.1.2.3", {"::/0"}, false},
      {"2001:db8::1", {"0.0.0.0/0"}, false},
      // Entries that are neither are passed over; the next may still match.
      {"10.1.2.3", {"bogus", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x", "10.1.2.3"}, true},
      {"10.1.2.3", {"bogus", "host.test"}, false},
      // An address that does not parse is never admitted.
      {"", {"0.0.0.0/0"}, false},
      {"not-an-ip", {"0.0.0.0/0", "::/0"}, false},
      {"10.1.2.3:80", {"10.0.0.0/8"}, false},
      {"fe80::1%eth0", {"::/0"}, false},
      {"10.1.2.3", {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ipAllowed(c.address, c.entries), c.want)
        << c.address << " in " << ::testing::PrintToString(c.entries);
  }
}

class LoginKeysTest : public ::testing::Test {
 protected:
  void Key(const std::string& name, const std::string& conf) {
    dir_.WriteFile("data/users/alice/login_keys/" + name + "/key.conf", conf, 0600);
  }
  Result<std::vector<LoginKeyCandidate>> Lookup(std::string_view address = "203.0.113.5",
                                                int64_t now = kNow) {
    return LoginKeyCandidates(Root::Open(dir_.path()), "alice", address, now);
  }
  testing::TempDir dir_;
};

TEST_F(LoginKeysTest, CandidateFields) {
  Key("deploy",
      "allow_htm=yes\nclear_key=\nclient_read_only=yes\n"
      "commands=cmd_api_show_users, CMD_API_SHOW_DOMAINS,,\ncreated_by=alice\n"
      "date_created=1690000000\nexpiry=0\nips=10.0.0.0/8,203.0.113.5\nkey=$6$salt$hash\n"
      "login_keys_notify_on_creation=no\nmax_uses=3\nplain_text_password=\nredirect-url=\n");
  Key("plain", "key=$6$other$hash\nclient_read_only=no\n");

  auto got = Lookup();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 2u);

  LoginKeyCandidate want_deploy;
  want_deploy.Name = "deploy";
  want_deploy.Hash = "$6$salt$hash";
  want_deploy.Meta = {"deploy", true,
                      std::set<std::string>{"CMD_API_SHOW_DOMAINS", "CMD_API_SHOW_USERS"}};
  want_deploy.MaxUses = 3;
  EXPECT_EQ((*got)[0], want_deploy);

  LoginKeyCandidate want_plain;
  want_plain.Name = "plain";
  want_plain.Hash = "$6$other$hash";
  want_plain.Meta = {"plain", false, std::nullopt};
  EXPECT_EQ((*got)[1], want_plain);
}

TEST_F(LoginKeysTest, WhichKeysAreCandidates) {
  Key("b_expires_now", "key=$6$a$1\nexpiry=" + std::to_string(kNow) + "\n");
  Key("a_no_expiry", "key=$6$a$1\nexpiry=0\n");
  Key("c_expired", "key=$6$a$1\nexpiry=" + std::to_string(kNow - 1) + "\n");
  Key("d_bad_expiry", "key=$6$a$1\nexpiry=soon\n");  // not a number: no expiry
  Key("e_empty_key", "key=\nexpiry=0\n");
  Key("f_no_key_line", "expiry=0\n");
  Key("g_other_ips", "key=$6$a$1\nips=198.51.100.0/24\n");
  Key("h_our_ip", "key=$6$a$1\nips=198.51.100.0/24, 203.0.113.5\n");
  Key("i_bad_max_uses", "key=$6$a$1\nmax_uses=lots\n");
  dir_.MkdirAll("data/users/alice/login_keys/j_no_conf");
  dir_.WriteFile("data/users/alice/login_keys/not_a_dir", "key=$6$a$1\n");
  // Names that fail the key-name pattern are never opened.
  Key(".hidden", "key=$6$a$1\n");
  Key("-dash", "key=$6$a$1\n");
  Key("Z_upper", "key=$6$a$1\n");  // a valid name: byte order puts it first
  // A symbolic link to a key directory is not a key directory.
  ASSERT_EQ(::symlink(dir_.Path("data/users/alice/login_keys/a_no_expiry").c_str(),
                      dir_.Path("data/users/alice/login_keys/k_link").c_str()),
            0);

  auto got = Lookup();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_THAT(Names(*got), ElementsAre("Z_upper", "a_no_expiry", "b_expires_now", "d_bad_expiry",
                                       "h_our_ip", "i_bad_max_uses"));
  EXPECT_EQ(got->back().MaxUses, 0);

  // One second later the key expiring now is gone.
  auto later = Lookup("203.0.113.5", kNow + 1);
  ASSERT_TRUE(later.has_value()) << later.error().message();
  EXPECT_THAT(Names(*later),
              ElementsAre("Z_upper", "a_no_expiry", "d_bad_expiry", "h_our_ip", "i_bad_max_uses"));

  // A client address that does not parse passes only keys without a list.
  auto bad_ip = Lookup("garbage");
  ASSERT_TRUE(bad_ip.has_value()) << bad_ip.error().message();
  EXPECT_THAT(Names(*bad_ip), ElementsAre("Z_upper", "a_no_expiry", "b_expires_now", "d_bad_expiry",
                                          "i_bad_max_uses"));
}

TEST_F(LoginKeysTest, NoKeysAndErrors) {
  // No login_keys directory: no candidates.
  dir_.MkdirAll("data/users/alice");
  auto none = Lookup();
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_THAT(*none, IsEmpty());

  // The name is checked before a path is built; the value is not echoed.
  for (const char* name : {"", "../alice", "Alice", "alice\n"}) {
    auto r = LoginKeyCandidates(Root::Open(dir_.path()), name, "203.0.113.5", kNow);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message(), "invalid username");
  }

  // login_keys that is not a directory is a read error of the lookup.
  dir_.WriteFile("data/users/alice/login_keys", "");
  auto bad = Lookup();
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().message(), StartsWith("open "));
}

}  // namespace
}  // namespace zorvik::da
