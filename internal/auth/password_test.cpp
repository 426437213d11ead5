/*
 * Tests the password code from outside, through its public functions. Hashes are compared with
 * fixed vectors and with the answers of the system crypt library, which serves as an independent
 * second implementation. The policy is tested through tables of inputs and expected messages, and
 * once more as read from a configuration file. The random generators are tested by shape, by the
 * absence of repeats and by character frequencies, since their exact output cannot be predicted.
 * Must and SystemCrypt unwrap results so that the tests can compare plain strings.
 */
#include "internal/auth/password.h"

#include <crypt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "internal/da/config.h"
#include "internal/da/root.h"
#include "testing/tempdir.h"

namespace zorvik::auth {
namespace {

using ::testing::StartsWith;

// Repeated here because the constants in password.cpp sit in an unnamed namespace and cannot be
// reached. A change to either alphabet there has to be made here too.
constexpr std::string_view kCryptAlphabet =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kPasswordAlphabet =
    "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// The system crypt library's answer for key and setting ("" on failure).
std::string SystemCrypt(const std::string& key, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();  // zero-filled
  const char* out = crypt_r(key.c_str(), setting.c_str(), data.get());
  // Besides a null pointer, crypt_r may report failure by a string that starts with "*", which no
  // valid hash does.
  return out == nullptr || out[0] == '*' ? "" : out;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot be used in a
// function that returns a string. After a failure the test goes on with "".
std::string Must(const Result<std::string>& r) {
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r.value_or("");
}

// The published test vectors of the SHA-crypt algorithm.
struct Vector {
  const char* setting;
  const char* key;
  const char* want;
};
// The want strings show the normalised setting as well as the hash: "saltstringsaltstring" is cut
// to the 16 characters "saltstringsaltst", and "rounds=10" is raised to "rounds=1000".
constexpr Vector kVectors[] = {
    {"$5$saltstring", "Hello world!", "$5$saltstring$5B8vYYiY.CVt1RlTTf8KbXBH3hsxY/GNooZaBBGWEc5"},
    {"$5$rounds=10000$saltstringsaltstring", "Hello world!",
     "$5$rounds=10000$saltstringsaltst$3xv.VbSHBb41AL9AvLeujZkZRBAwqFMz2.opqey6IcA"},
    {"$5$rounds=5000$toolongsaltstring", "This is just a test",
     "$5$rounds=5000$toolongsaltstrin$Un/5jzAHMgOGZ5.mWJpuVolil07guHPvOW8mGRcvxa5"},
    {"$5$rounds=1400$anotherlongsaltstring",
     "a very much longer text to encrypt.  This one even stretches over morethan one line.",
     "$5$rounds=1400$anotherlongsalts$Rx.j8H.h8HjEDGomFU8bDkXm3XIUnzyxf12oP84Bnq1"},
    {"$5$rounds=77777$short", "we have a short salt string but not a short password",
     "$5$rounds=77777$short$JiO1O3ZpDAxGJeaDIuqCoEFysAe1mZNJRs3pw0KQRd/"},
    {"$5$rounds=123456$asaltof16chars..", "a short string",
     "$5$rounds=123456$asaltof16chars..$gP3VQ/6X7UUEW3HkBn2w1/Ptq2jxPyzV/cZKmF/wJvD"},
    {"$5$rounds=10$roundstoolow", "the minimum number is still observed",
     "$5$rounds=1000$roundstoolow$yfvwcWrQ8l/K0DAWyuPMDNHpIVlTQebY9l/gL972bIC"},
    {"$6$saltstring", "Hello world!",
     "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/"
     "O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdFCoEOfaS35inz1"},
    {"$6$rounds=10000$saltstringsaltstring", "Hello world!",
     "$6$rounds=10000$saltstringsaltst$OW1/O6BYHV6BcXZu8QVeXbDWra3Oeqh0sbHbbMCVNSnCM/"
     "UrjmM0Dp8vOuZeHBy/YTBmSK6H9qs/y3RnOaw5v."},
    {"$6$rounds=5000$toolongsaltstring", "This is just a test",
     "$6$rounds=5000$toolongsaltstrin$"
     "lQ8jolhgVRVhY4b5pZKaysCLi0QBxGoNeKQzQ3glMhwllF7oGDZxUhx1yxdYcz/"
     "e1JSbq3y6JMxxl8audkUEm0"},
    {"$6$rounds=1400$anotherlongsaltstring",
     "a very much longer text to encrypt.  This one even stretches over morethan one line.",
     "$6$rounds=1400$anotherlongsalts$POfYwTEok97VWcjxIiSOjiykti.o/"
     "pQs.wPvMxQ6Fm7I6IoYN3CmLs66x9t0oSwbtEW7o7UmJEiDwGqd8p4ur1"},
    {"$6$rounds=77777$short", "we have a short salt string but not a short password",
     "$6$rounds=77777$short$WuQyW2YR.hBNpjjRhpYD/"
     "ifIw05xdfeEyQoMxIXbkvr0gge1a1x3yRULJ5CCaUeOxFmtlcGZelFl5CxtgfiAc0"},
    {"$6$rounds=123456$asaltof16chars..", "a short string",
     "$6$rounds=123456$asaltof16chars..$BtCwjqMJGx5hrJhZywWvt0RLE8uZ4oPwcelCjmw2kSYu."
     "Ec6ycULevoBK25fs2xXgMNrCzIMVcgEJAstJeonj1"},
    {"$6$rounds=10$roundstoolow", "the minimum number is still observed",
     "$6$rounds=1000$roundstoolow$kUMsbe306n21p9R.FRkW3IGn."
     "S9NPN0x50YhH1xhLsPuWGsUSklZt58jaTfF4ZEQpyUNGc0dqbpBYYBaHHrsX."},
};

TEST(ShaCrypt, PublishedVectors) {
  for (const Vector& v : kVectors) {
    // The expected string is compared whole, so the salt cut and the rounds written back are
    // tested together with the hash.
    EXPECT_EQ(Must(shaCrypt(v.key, v.setting)), v.want) << v.setting;
    // The system library confirms each vector. It refuses rounds below 1000
    // instead of raising them, so it is given the result as the setting.
    EXPECT_EQ(SystemCrypt(v.key, v.want), v.want) << v.setting;
  }
}

TEST(ShaCrypt, AgreesWithSystemCryptOverKeyLengths) {
  // Key lengths around the digest sizes take every branch of the key mixing.
  for (size_t n : {0, 1, 31, 32, 33, 63, 64, 65, 127, 128, 129, 300}) {
    std::string key;
    // The bytes run from '!' to 'z' and start over after 90. None is NUL, at which crypt_r would
    // end the key while shaCrypt would read on.
    for (size_t i = 0; i < n; ++i) key.push_back(static_cast<char>('!' + i % 90));
    // These cover both digests, a salt of full length, one of a single character, and an explicit
    // number of rounds just above the minimum.
    for (const char* setting : {"$6$abcdefghijklmnop", "$5$x", "$6$rounds=1001$s.l/"}) {
      EXPECT_EQ(Must(shaCrypt(key, setting)), SystemCrypt(key, setting)) << n << " " << setting;
    }
  }
}

TEST(ShaCrypt, SettingForms) {
  // A stored hash as the setting: what follows the salt is ignored.
  const std::string stored = Must(shaCrypt("pw", "$6$somesalt"));
  EXPECT_EQ(Must(shaCrypt("pw", stored)), stored);
  // A 20-character salt is cut to 16.
  EXPECT_THAT(Must(shaCrypt("pw", "$6$0123456789abcdefghij")), StartsWith("$6$0123456789abcdef$"));
  // A rounds field is written back even when it is the default.
  EXPECT_THAT(Must(shaCrypt("pw", "$6$rounds=5000$s")), StartsWith("$6$rounds=5000$s$"));
  // "$6$rounds=5000$" is 15 characters long and "$6$" is 3, so both sides begin at the salt. Equal
  // rests show that naming the default rounds does not change the hash.
  EXPECT_EQ(Must(shaCrypt("pw", "$6$rounds=5000$s")).substr(15),
            Must(shaCrypt("pw", "$6$s")).substr(3));
}

// The malformed settings cover a missing leading "$", too few parts, a rounds value that is no
// number or is empty, and a rounds field with no salt after it. The others are well formed but
// name a scheme that shaCrypt does not compute.
TEST(ShaCrypt, Errors) {
  struct Case {
    const char* setting;
    const char* want_prefix;
  } cases[] = {
      {"", "malformed crypt hash"},
      {"6$salt", "malformed crypt hash"},
      {"$6", "malformed crypt hash"},
      {"$6$rounds=abc$salt", "malformed crypt hash"},
      {"$6$rounds=$salt", "malformed crypt hash"},
      {"$6$rounds=5000", "malformed crypt hash"},
      {"$y$j9T$abc$def", "unsupported crypt id $y$"},
      {"$2b$10$abcdefghijklmnopqrstuv", "unsupported crypt id $2b$"},
      {"$1$salt$", "unsupported crypt id $1$"},
  };
  for (const Case& c : cases) {
    auto r = shaCrypt("pw", c.setting);
    // Must stop here on a success, because the next line reads the error.
    ASSERT_FALSE(r.has_value()) << c.setting;
    // Only the start is compared, as the message for an unsupported id goes on with a hint.
    EXPECT_THAT(r.error().message(), StartsWith(c.want_prefix)) << c.setting;
  }
}

TEST(HashPassword, ShapeAndSystemCryptVerifies) {
  for (const std::string& pw :
       std::vector<std::string>{"secret", "", "Ärger mit Ümlauten", std::string(200, 'p')}) {
    const std::string a = Must(HashPassword(pw));
    const std::string b = Must(HashPassword(pw));
    // The same password must give two different strings, since each call draws its own salt.
    EXPECT_NE(a, b);
    for (const std::string& h : {a, b}) {
      // 3 for "$6$", 16 for the salt, 1 for "$" and 86 for the hash make 106, which also puts the
      // second separator at index 19.
      ASSERT_EQ(h.size(), 106u) << h;
      EXPECT_THAT(h, StartsWith("$6$"));
      EXPECT_EQ(h.find("rounds="), std::string::npos);
      EXPECT_EQ(h[19], '$');
      for (char c : h.substr(3, 16)) EXPECT_NE(kCryptAlphabet.find(c), std::string::npos) << h;
      // This is how a stored hash is verified: given as the setting, it must come out unchanged
      // for the right password and changed for a wrong one.
      EXPECT_EQ(SystemCrypt(pw, h), h);
      EXPECT_NE(SystemCrypt(pw + "x", h), h);
    }
  }
}

// The table goes to both sides of each limit: 5 and 6 bytes, 9 and 10, 256 and 257. Where a
// password breaks several rules, the expected message is that of the first one checked. The
// entries with MinLength 0 and -4 show the fallback to 6.
TEST(PasswordPolicy, Check) {
  const std::string too_short = "password is too short";
  const std::string bad_chars = "password contains characters that are not allowed";
  const std::string classes = "password must contain upper-case, lower-case and numeric characters";
  const PasswordPolicy defaults{.Difficult = true, .MinLength = 6};
  const PasswordPolicy easy{.Difficult = false, .MinLength = 6};
  struct Case {
    PasswordPolicy policy;
    std::string password;
    std::string want;  // "" for accepted
  } cases[] = {
      {defaults, "Abc123", ""},
      {defaults, "abc123", classes},
      {defaults, "ABC123", classes},
      {defaults, "Abcdef", classes},
      {defaults, "Ab1", too_short},
      {defaults, "a:", too_short},  // length is looked at first
      {defaults, "Ab1:xy", bad_chars},
      {easy, "abc:def", bad_chars},
      {easy, "abc\ndef", bad_chars},
      {easy, "abc\rdef", bad_chars},
      {easy, std::string("abc\0def", 7), bad_chars},
      {easy, "abcdef", ""},
      {easy, std::string(256, 'a'), ""},
      {easy, std::string(257, 'a'), bad_chars},
      {defaults, "Aa1" + std::string(253, 'x'), ""},
      // Bytes are counted, Unicode categories classed.
      {defaults, "Äb1xy", ""},        // 6 bytes; Ä is upper-case
      {defaults, "Äb1x", too_short},  // 5 bytes
      {defaults, "Abcde\u0661", ""},  // ARABIC-INDIC DIGIT ONE is a digit
      {defaults, "abcd\u00e91", classes},
      {PasswordPolicy{.Difficult = false, .MinLength = 0}, "abcde", too_short},
      {PasswordPolicy{.Difficult = false, .MinLength = -4}, "abcdef", ""},
      {PasswordPolicy{.Difficult = false, .MinLength = 10}, "abcdefghi", too_short},
      {PasswordPolicy{.Difficult = false, .MinLength = 10}, "abcdefghij", ""},
  };
  for (const Case& c : cases) {
    auto r = c.policy.Check(c.password);
    // Acceptance is turned into "", so one comparison covers both outcomes.
    EXPECT_EQ(r ? "" : r.error().message(), c.want) << c.password;
  }
}

// The empty file shows the values that hold without an override. A length that is not a number
// falls back to 6, whereas 0 is kept as 0 in the policy and only Check treats it as 6.
TEST(PasswordPolicy, FromConfigAndJSON) {
  struct Case {
    const char* custom;
    PasswordPolicy want;
  } cases[] = {
      {"", {true, 6}},
      {"enforce_difficult_passwords=0\n", {false, 6}},
      {"enforce_difficult_passwords=yes\ndifficult_password_length=12\n", {true, 12}},
      {"difficult_password_length=abc\n", {true, 6}},
      {"difficult_password_length=0\n", {true, 0}},
  };
  for (const Case& c : cases) {
    // A new directory for each case keeps one case's override from reaching the next.
    testing::TempDir dir;
    std::string custom = dir.WriteFile("custom/zorvik.conf", c.custom);
    auto cfg = da::LoadConfigWithOverride(da::Root::Open(dir.path()), custom);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ(PasswordPolicyFrom(*cfg), c.want) << c.custom;
  }
  // dump() without arguments writes no spaces, and nlohmann::json sorts object keys by name, so
  // the text can be compared exactly.
  EXPECT_EQ(nlohmann::json(PasswordPolicy{true, 8}).dump(), R"({"Difficult":true,"MinLength":8})");
}

TEST(RandomPassword, ShapeAndNoBias) {
  // Lengths below 12 are raised to 12, zero included; longer ones are kept.
  EXPECT_EQ(Must(RandomPassword(5)).size(), 12u);
  EXPECT_EQ(Must(RandomPassword(0)).size(), 12u);
  EXPECT_EQ(Must(RandomPassword(20)).size(), 20u);
  const PasswordPolicy strict{.Difficult = true, .MinLength = 8};
  std::set<std::string> seen;
  std::map<char, int> counts;
  int total = 0;
  for (int i = 0; i < 200; ++i) {
    // Only the second hundred is counted, 100 * 100 = 10,000 characters. About 16 % of
    // 12-character draws hold no digit and are redrawn, which would tilt the counts towards
    // digits; at 100 characters this hardly happens.
    const std::string p = Must(RandomPassword(i < 100 ? 12 : 100));
    EXPECT_TRUE(strict.Check(p).has_value()) << p;
    for (char c : p) {
      ASSERT_NE(kPasswordAlphabet.find(c), std::string::npos) << p;
      if (i >= 100) {
        ++counts[c];
        ++total;
      }
    }
    seen.insert(p);
  }
  EXPECT_EQ(seen.size(), 200u);
  // Taking bytes modulo 56 would give the first 32 characters of the alphabet
  // 5/256 each and the other 24 only 4/256: 62.5 % instead of 57.1 % for the
  // first 32. With 10,000 draws the two lie about 11 standard deviations apart.
  int first = 0;
  for (char c : kPasswordAlphabet.substr(0, 32)) first += counts[c];
  const double share = static_cast<double>(first) / total;
  // The tolerance accepts shares from about 0.546 to 0.596. That is some five standard deviations
  // to each side, yet it still excludes the biased 0.625.
  EXPECT_NEAR(share, 32.0 / 56.0, 0.025) << first << " of " << total;
}

TEST(RandomToken, Shape) {
  constexpr std::string_view kURL =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string t = Must(RandomToken());
    ASSERT_EQ(t.size(), 43u);
    for (char c : t) ASSERT_NE(kURL.find(c), std::string_view::npos) << t;
    // 256 bits in 43 six-bit characters: the last one carries two zero bits.
    EXPECT_EQ(kURL.find(t.back()) % 4, 0u) << t;
    seen.insert(t);
  }
  // A set drops duplicates, so a size of 100 means that no token came up twice.
  EXPECT_EQ(seen.size(), 100u);
}

// Every byte is written, also past what one read of the kernel's generator
// promises (256 bytes): no 64-byte block stays zero (a chance of 2^-512 each).
TEST(RandomBytes, FillsWholeBuffer) {
  // The sizes are a single block, one byte more than 256, and two larger ones with the last above
  // 1 MiB.
  for (size_t n : {size_t{64}, size_t{257}, size_t{4096 + 64}, size_t{(1 << 20) + 64}}) {
    std::vector<unsigned char> buf(n, 0);
    ASSERT_TRUE(RandomBytes(buf.data(), buf.size())) << n;
    auto zero_block = [&](size_t at) {
      return std::all_of(buf.begin() + at, buf.begin() + at + 64,
                         [](unsigned char c) { return c == 0; });
    };
    // Only whole blocks are visited, so for n = 257 the loop ends at byte 255. The check after it
    // looks at the last 64 bytes, 193 to 256, and so takes in the remainder.
    for (size_t at = 0; at + 64 <= n; at += 64) ASSERT_FALSE(zero_block(at)) << n << " at " << at;
    EXPECT_FALSE(zero_block(n - 64)) << n;
  }
}

}  // namespace
}  // namespace zorvik::auth
