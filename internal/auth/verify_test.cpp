/*
 * Runs the password checks mostly against hashes made on the spot by the host's crypt library. The
 * fixture writes a shadow file whose lines cover the parser's branches, and its tests drive a
 * verifier over that file or over files of their own. The remaining tests call the hash check, the
 * fixed-pairs verifier and the equality helper directly. A refusal is told from a failed check by
 * the error, since both leave the result false.
 */
#include "internal/auth/verify.h"

#include <crypt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::auth {
namespace {

// A crypt string of `password` with a fresh salt of the scheme `prefix`
// (low cost where the scheme has one, to keep the tests quick).
std::string Hash(const char* prefix, const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // Zero asks the library for the scheme's own default cost; 4 and 1 below are the lowest costs
  // bcrypt and yescrypt accept.
  unsigned long cost = 0;
  if (std::strcmp(prefix, "$2b$") == 0) cost = 4;
  if (std::strcmp(prefix, "$y$") == 0) cost = 1;
  // The null random bytes make the library draw the salt from the system, so two calls with one
  // password give different strings. EXPECT is used because ASSERT cannot return from a function
  // with a value.
  EXPECT_NE(crypt_gensalt_rn(prefix, cost, nullptr, 0, salt, sizeof salt), nullptr) << prefix;
  struct crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char* out = crypt_r(password.c_str(), salt, &data);
  EXPECT_NE(out, nullptr);
  // The result points into the local work area, so it has to become a string before that area goes
  // out of scope.
  return out ? out : "";
}

// A traditional DES crypt string (13 characters, no "$").
std::string DESHash(const std::string& password) {
  struct crypt_data data;
  std::memset(&data, 0, sizeof data);
  // A two-character setting without "$" selects the traditional scheme. Failure can show as null
  // or as a token starting with "*", so both are tested.
  const char* out = crypt_r(password.c_str(), "ab", &data);
  if (out != nullptr && out[0] != '*') return out;
  return "abJnggxhB/yWI";  // the library was built without DES
}

class ShadowVerifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each line aims at one branch of the lookup: "nocolon-line" has no name field and is skipped,
    // "empty" yields an empty hash, "twice" shows that the first match wins, and "lastline" ends
    // without a second colon or a line feed, so its hash runs to the end of the file.
    std::string shadow =
        "root:!:19000:0:99999:7:::\n"
        "yes:" +
        Hash("$y$", "pw-yes") +
        ":19000:0:99999:7:::\n"
        "sha512:" +
        Hash("$6$", "pw-512") +
        ":19000::::::\n"
        "sha256:" +
        Hash("$5$", "pw-256") +
        ":19000::::::\n"
        "bcrypt:" +
        Hash("$2b$", "pw-bc") +
        ":19000::::::\n"
        "des:" +
        DESHash("pw-des") +
        ":19000::::::\n"
        "locked:!" +
        Hash("$6$", "pw-locked") +
        ":19000::::::\n"
        "star:*:19000::::::\n"
        "empty::19000::::::\n"
        "nocolon-line\n"
        "twice:" +
        Hash("$6$", "first") +
        ":1::::::\n"
        "twice:" +
        Hash("$6$", "second") +
        ":1::::::\n"
        "lastline:" +
        Hash("$6$", "pw-last");  // no final line feed
    path_ = dir_.WriteFile("shadow", shadow, 0600);
  }

  testing::TempDir dir_;
  std::string path_;
};

TEST_F(ShadowVerifierTest, Table) {
  ShadowVerifier v(path_);
  struct Case {
    const char* user;
    const char* password;
    const char* want;  // "" accepted, else the error text
  };
  // The "des" row is the one that differs in its error: its hash is neither empty nor marked "!"
  // or "*", so it reaches verifyCrypt, which rejects the missing "$" before hashing. "locked" is
  // refused even with the right password, because the "!" before the hash is seen first.
  const Case cases[] = {
      {"yes", "pw-yes", ""},
      {"sha512", "pw-512", ""},
      {"sha256", "pw-256", ""},
      {"bcrypt", "pw-bc", ""},
      {"lastline", "pw-last", ""},
      {"yes", "pw-ye", "invalid credentials"},
      {"sha512", "pw-5122", "invalid credentials"},
      {"SHA512", "pw-512", "invalid credentials"},  // names are case-sensitive
      {"nobody", "whatever", "invalid credentials"},
      {"des", "pw-des", "unsupported hash"},
      {"locked", "pw-locked", "invalid credentials"},
      {"root", "x", "invalid credentials"},
      {"star", "x", "invalid credentials"},
      {"empty", "x", "invalid credentials"},
      {"nocolon-line", "x", "invalid credentials"},
      {"twice", "first", ""},
      {"twice", "second", "invalid credentials"},
      {"", "pw", "invalid credentials"},
      {"yes", "", "invalid credentials"},
  };
  for (const auto& c : cases) {
    auto r = v.VerifyPassword(c.user, c.password);
    if (std::string(c.want).empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(r) << c.user << ": " << r.error().message();
    } else {
      // ASSERT leaves the test here on an unexpected success, before error() is read below.
      ASSERT_FALSE(r) << c.user;
      EXPECT_EQ(r.error().message(), c.want) << c.user;
      if (std::string(c.want) == "invalid credentials") {
        EXPECT_TRUE(r.error().Is(ErrInvalidCredentials)) << c.user;
      }
    }
  }
}

TEST_F(ShadowVerifierTest, RefusedNamesDoNotReadTheFile) {
  // A verifier on a missing file: names refused up front never reach the open.
  ShadowVerifier v(dir_.Path("missing"));
  // A colon ends the name field and a line feed ends the line, so no shadow entry could carry such
  // a name.
  for (const char* user : {"a:b", "a\nb", ""}) {
    auto r = v.VerifyPassword(user, "pw");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrInvalidCredentials)) << user;
  }
  // The counterpart: a well-formed name does reach the open, which proves that the loop above was
  // answered without the file.
  auto r = v.VerifyPassword("yes", "pw");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsNotExist(r.error())) << r.error().message();
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("open " + dir_.Path("missing")));
}

// The limit is 65536 bytes and the first line has 71680. With full reads of 8192 bytes, eight of
// them reach exactly 65536, which still passes; the ninth brings in the line feed at 71680, and
// the check on its position fails the lookup before the "yes" line is looked at.
TEST_F(ShadowVerifierTest, OverlongLineEndsTheScan) {
  std::string path =
      dir_.WriteFile("long", std::string(70 * 1024, 'a') + "\nyes:" + Hash("$6$", "pw") + ":\n");
  auto r = ShadowVerifier(path).VerifyPassword("yes", "pw");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("line too long"));
  // A long line after the match does not matter.
  std::string after =
      dir_.WriteFile("long2", "yes:" + Hash("$6$", "pw") + ":\n" + std::string(70 * 1024, 'a'));
  // The lookup returns at the match on the first line, so the length of the rest is never tested.
  EXPECT_TRUE(ShadowVerifier(after).VerifyPassword("yes", "pw"));
}

TEST_F(ShadowVerifierTest, UnknownUserCostsOneCrypt) {
  // With yescrypt at the host's default cost the dummy crypt is clearly
  // slower than a file scan alone; unknown and known names take similar time.
  ShadowVerifier v(path_);
  // The steady clock keeps adjustments of the system time out of the measurement.
  auto time = [&](const char* user) {
    auto start = std::chrono::steady_clock::now();
    (void)v.VerifyPassword(user, "wrong");
    return std::chrono::steady_clock::now() - start;
  };
  auto unknown = time("nobody");
  auto locked = time("locked");
  // Both bounds are lower ones, so a busy machine cannot fail the test by being slow. The "locked"
  // account takes the dummy crypt too, as its "!" is seen before any real hash is computed.
  EXPECT_GT(unknown, std::chrono::microseconds(500));
  EXPECT_GT(locked, std::chrono::microseconds(500));
}

TEST(VerifyCrypt, Errors) {
  EXPECT_EQ(verifyCrypt("x", "").error().message(), "unsupported hash");
  EXPECT_EQ(verifyCrypt("x", "abJnggxhB/yWI").error().message(), "unsupported hash");
  // This one passes the "$" check and fails inside the library, unlike the two above, which are
  // refused before any hashing.
  EXPECT_EQ(verifyCrypt("x", "$nope$garbage").error().message(), "crypt failed");
  std::string h = Hash("$6$", "secret");
  EXPECT_TRUE(*verifyCrypt("secret", h));
  EXPECT_FALSE(*verifyCrypt("secreT", h));
  EXPECT_TRUE(VerifyHash("secret", h));
  // VerifyHash turns both kinds of error into a plain false.
  EXPECT_FALSE(VerifyHash("secret", "$nope$garbage"));
  EXPECT_FALSE(VerifyHash("secret", ""));
}

// Odd threads check a SHA-512 hash and even ones a SHA-256 hash, so calls of different schemes can
// overlap. A work area shared between calls could mix up their results.
TEST(VerifyCrypt, ConcurrentCallsAreIndependent) {
  std::string a = Hash("$6$", "alpha"), b = Hash("$5$", "beta");
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; t++) {
    // The counter is captured by value because the loop changes it while threads run; the rest is
    // captured by reference and outlives them through the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; i++) {
        // Each round needs a match and a mismatch, so neither a stuck true nor a stuck false would
        // pass.
        bool ok = t % 2 ? VerifyHash("alpha", a) && !VerifyHash("beta", a)
                        : VerifyHash("beta", b) && !VerifyHash("alpha", b);
        if (!ok) bad++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(StaticVerifier, ExactPasswordOnly) {
  // The colon in "pa:ss" is legal here, since the pairs come from a map and no line is split.
  auto v = NewStaticVerifier({{"admin", "secret"}, {"bob", "pa:ss"}});
  EXPECT_TRUE(v->VerifyPassword("admin", "secret"));
  EXPECT_TRUE(v->VerifyPassword("bob", "pa:ss"));
  // The wrong passwords differ in length, in case or by being empty, so both the unequal-length
  // path and the byte comparison are used. The last two rows fail at the name.
  for (auto [user, pw] : std::vector<std::pair<const char*, const char*>>{{"admin", "secre"},
                                                                          {"admin", "secrett"},
                                                                          {"admin", "Secret"},
                                                                          {"admin", ""},
                                                                          {"Admin", "secret"},
                                                                          {"nobody", "secret"}}) {
    auto r = v->VerifyPassword(user, pw);
    ASSERT_FALSE(r) << user << " " << pw;
    EXPECT_TRUE(r.error().Is(ErrInvalidCredentials));
  }
}

TEST(ConstantTimeEqual, Basics) {
  // Two empty views are equal by an early return, without a byte comparison.
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
  EXPECT_FALSE(ConstantTimeEqual("", "a"));
}

}  // namespace
}  // namespace zorvik::auth
