/*
 * Pins down the key-name rule with a table of names, then checks that the map filter applies it
 * without altering the pairs it keeps.
 */
#include "internal/da/secrets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zorvik::da {
namespace {

// The near misses matter most: "pass" lacks the w of the mark "passw" and stays visible, while
// "HashedKey" is caught because "hash" may stand anywhere in the lower-cased name.
TEST(SecretsTest, IsSecretKey) {
  struct Case {
    const char* key;
    bool secret;
  };
  const Case cases[] = {
      // Two-step data: the switch is shown, secret and scratch hashes are not.
      {"zorvik_twostep", false},
      {"zorvik_twostep_secret", true},
      {"zorvik_twostep_scratch", true},
      {"twostep_auth", false},
      {"twostep_auth_secret", true},
      // Passwords and hashes, in any letter case.
      {"passwd", true},
      {"api_with_password", true},
      {"DB_PASSWORD", true},
      {"PassWord", true},
      {"pw_hash", true},
      {"HashedKey", true},
      {"client_secret", true},
      // login_keys exactly; names that only contain it stay.
      {"login_keys", true},
      {"LOGIN_KEYS", true},
      {"login_keys_notify", false},
      // Ordinary keys.
      {"username", false},
      {"domain", false},
      {"pass", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSecretKey(c.key), c.secret) << c.key;
}

// Of nine pairs five are dropped and four stay. "Passwd" shows that case is ignored, and the key
// "empty" that a pair without a value is kept.
TEST(SecretsTest, PublicUserConfKeysDropsOnlySecrets) {
  const std::map<std::string, std::string> raw = {
      {"username", "alice"},
      {"domain", "alpha.test"},
      {"zorvik_twostep", "yes"},
      {"zorvik_twostep_secret", "JBFHX9CSUMMI2IFV"},
      {"zorvik_twostep_scratch", "$6$a$b,$6$c$d"},
      {"twostep_auth_secret", "KRSXG5A"},
      {"Passwd", "$6$x$y"},
      {"login_keys", "ON"},
      {"empty", ""},
  };
  const std::map<std::string, std::string> want = {
      {"username", "alice"},
      {"domain", "alpha.test"},
      {"zorvik_twostep", "yes"},
      {"empty", ""},
  };
  EXPECT_EQ(PublicUserConfKeys(raw), want);
  EXPECT_TRUE(PublicUserConfKeys({}).empty());
}

}  // namespace
}  // namespace zorvik::da
