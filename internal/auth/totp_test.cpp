/*
 * Checks the one-time codes against fixed RFC 6238 values, then the verifier's window, the
 * accepted spellings of secrets and codes, the provisioning URI and the replay guard. Two small
 * helpers turn Unix seconds into a moment and a moment into its code, so most tests run at fixed
 * times and give the same result on each run. The last test compares with an external tool, in
 * part on the system clock, and is skipped where the tool is absent.
 */
#include "internal/auth/totp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/strings.h"
#include "testing/exec.h"

namespace zorvik::auth {
namespace {

using std::chrono::seconds;

// The key of RFC 6238's SHA-1 vectors, "12345678901234567890", in base32.
constexpr const char* kRFCSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

std::chrono::sys_seconds At(int64_t unix_seconds) {
  return std::chrono::sys_seconds(seconds(unix_seconds));
}

std::string Code(std::string_view secret, std::chrono::sys_seconds t) {
  auto r = TOTPCode(secret, t);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  // After a failed expectation the test goes on with an empty code, which the verifier refuses by
  // its length.
  return r.value_or("");
}

TEST(TOTPCode, RFC6238Vectors) {
  struct Case {
    int64_t time;
    const char* eight_digits;
  } cases[] = {
      {59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
      {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"},
  };
  // For time 59 the vector "94287082" leaves "287082". The last time, 20000000000, lies beyond the
  // year 2262, which is why these tests use whole seconds instead of WallTime.
  for (const Case& c : cases) {
    // The six-digit code is the last six digits; leading zeros stay.
    EXPECT_EQ(Code(kRFCSecret, At(c.time)), std::string(c.eight_digits).substr(2)) << c.time;
  }
}

TEST(TOTPCode, SecretForms) {
  // Serves as the reference: lower case, grouping, outer white space and trailing "=" must all
  // lead to the same key.
  const std::string want = Code(kRFCSecret, At(59));
  for (const char* form :
       {"gezdgnbvgy3tqojqgezdgnbvgy3tqojq", "GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ",
        "  GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ\n", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ===="}) {
    EXPECT_EQ(Code(form, At(59)), want) << form;
  }
  // 8, 9, 0 and 1 are not base32; impossible lengths neither.
  for (const char* bad : {"GEZDGNBVGY3TQOJ0", "GEZDGNBVGY3TQOJ1", "GEZDGNBVGY3TQOJ8",
                          "GEZDGNBVGY3TQOJ9", "A", "ABC", "ABCDEF", "GEZD\tGNBV"}) {
    // The 16-character entries have a valid length, so it is the alphabet check that rejects their
    // last character. "A", "ABC" and "ABCDEF" fail on length alone, and the last entry on its
    // inner tab.
    auto r = TOTPCode(bad, At(59));
    ASSERT_FALSE(r.has_value()) << bad;
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // byte number open.
    EXPECT_EQ(r.error().message().rfind("illegal base32 data at input byte ", 0), 0u) << bad;
    EXPECT_EQ(VerifyTOTP(bad, "287082", At(59)), std::nullopt) << bad;
  }
}

TEST(TOTPVerify, WindowAndReportedStep) {
  const int64_t start = 1111111110;  // a step boundary
  const int64_t step = start / 30;
  // The last second of the step. The window moves by whole steps, so the code of start + 30, one
  // second ahead, is accepted, while start + 60 is two steps ahead and refused.
  const auto now = At(start + 29);
  EXPECT_EQ(VerifyTOTP(kRFCSecret, Code(kRFCSecret, At(start)), now), step);
  EXPECT_EQ(VerifyTOTP(kRFCSecret, Code(kRFCSecret, At(start - 30)), now), step - 1);
  EXPECT_EQ(VerifyTOTP(kRFCSecret, Code(kRFCSecret, At(start + 30)), now), step + 1);
  EXPECT_EQ(VerifyTOTP(kRFCSecret, Code(kRFCSecret, At(start - 60)), now), std::nullopt);
  EXPECT_EQ(VerifyTOTP(kRFCSecret, Code(kRFCSecret, At(start + 60)), now), std::nullopt);
}

TEST(TOTPVerify, TypedForms) {
  const auto now = At(1234567890);
  // By the vector above this is "005924", so the rows also cover leading zeros.
  const std::string code = Code(kRFCSecret, now);
  struct Case {
    std::string typed;
    bool ok;
  } cases[] = {
      {code, true},
      {" " + code + "\n", true},
      {"\t" + code + "\r\n", true},
      {code.substr(0, 3) + " " + code.substr(3), false},
      {code.substr(0, 5), false},
      {code + "0", false},
      {"", false},
      {"000000", code == "000000"},
  };
  // White space around the code is trimmed, but a space inside makes seven bytes and fails the
  // length check.
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyTOTP(kRFCSecret, c.typed, now).has_value(), c.ok) << Quote(c.typed);
  }
}

TEST(TOTPVerify, EmptySecretIsRefused) {
  // Codes of an empty key are computable by anyone.
  const auto now = At(1234567890);
  // All three decode without error to no bytes. The refusal therefore comes from the verifier's
  // own check for an empty key, not from a decoding error.
  for (const char* secret : {"", "   ", "===="}) {
    auto code = TOTPCode(secret, now);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(VerifyTOTP(secret, *code, now), std::nullopt) << Quote(secret);
  }
}

TEST(TOTPSecret, NewSecretShape) {
  auto a = NewTOTPSecret();
  auto b = NewTOTPSecret();
  ASSERT_TRUE(a.has_value() && b.has_value());
  // 20 bytes are 160 bits, exactly 32 characters of 5 bits, so no padding could arise.
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  for (char c : *a)
    EXPECT_NE(std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567").find(c), std::string_view::npos);
  auto raw = decodeSecret(*a);
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->size(), 20u);
  EXPECT_EQ(decodeSecret(kRFCSecret).value_or(""), "12345678901234567890");
}

TEST(TOTPURI, Encoding) {
  EXPECT_EQ(TOTPURI("ZorvikPanel host.example.com", "alice", "JBFHX9CSUMMI2IFV"),
            "otpauth://totp/ZorvikPanel%20host.example.com:alice?algorithm=SHA1&digits=6"
            "&issuer=ZorvikPanel+host.example.com&period=30&secret=JBFHX9CSUMMI2IFV");
  // The label keeps "$&+=@~" as they are but escapes the slash, the space and the question mark.
  // The same space in the issuer parameter turns into "+".
  EXPECT_EQ(TOTPURI("a b/c?", "d e/f?$&+=@~", "S"),
            "otpauth://totp/a%20b%2Fc%3F:d%20e%2Ff%3F$&+=@~?algorithm=SHA1&digits=6"
            "&issuer=a+b%2Fc%3F&period=30&secret=S");
  // A letter outside ASCII is escaped byte by byte, here the two bytes of its UTF-8 form.
  EXPECT_EQ(TOTPURI("Ä", "x", "S"),
            "otpauth://totp/%C3%84:x?algorithm=SHA1&digits=6&issuer=%C3%84&period=30&secret=S");
}

TEST(TOTPReplay, AcceptsEachStepOnce) {
  TOTPReplayGuard guard;
  EXPECT_TRUE(guard.Accept("alice", 100));
  EXPECT_FALSE(guard.Accept("alice", 100));  // the same code again
  EXPECT_FALSE(guard.Accept("alice", 99));   // an older code still in the window
  EXPECT_TRUE(guard.Accept("bob", 100));     // accounts are separate
  EXPECT_TRUE(guard.Accept("alice", 101));
  EXPECT_FALSE(guard.Accept("alice", 100));
}

TEST(TOTPReplay, VerifiedCodeUsedOnce) {
  TOTPReplayGuard guard;
  const auto now = At(1111111119);
  const std::string code = Code(kRFCSecret, now);
  // Verifies first and asks the guard second, so a code that does not match never changes the
  // account's remembered step.
  auto accept = [&](const std::string& typed, WallTime t) {
    auto step = VerifyTOTP(kRFCSecret, typed, t);
    return step.has_value() && guard.Accept("alice", *step);
  };
  EXPECT_TRUE(accept(code, now));
  // 1111111119 is 9 seconds into its step, and 5 more stay inside it. The code still verifies, so
  // only the guard can refuse it.
  EXPECT_FALSE(accept(code, now + seconds(5)));                    // replayed within its window
  EXPECT_FALSE(accept(Code(kRFCSecret, now - seconds(30)), now));  // an earlier step
  // The following step is later than the remembered one, so its fresh code passes.
  EXPECT_TRUE(accept(Code(kRFCSecret, now + seconds(30)), now + seconds(30)));
}

TEST(TOTPReplay, ConcurrentUseAcceptsOne) {
  TOTPReplayGuard guard;
  std::atomic<int> accepted = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // All threads offer the same step for an account without an entry. The first to get the lock
    // records it, and the other seven find a step that is not later than the stored one.
    threads.emplace_back([&] { accepted += guard.Accept("alice", 12345) ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
}

// A standard tool's codes pass the verifier (Debian package oathtool).
TEST(TOTPOathtool, CodesAreAccepted) {
  const std::string tool = "/usr/bin/oathtool";
  if (access(tool.c_str(), X_OK) != 0)
    GTEST_SKIP() << "oathtool not installed (apt-get install oathtool)";
  auto secret = NewTOTPSecret();
  ASSERT_TRUE(secret.has_value());

  auto now_code = testing::Exec({tool, "--totp", "-b", *secret});
  ASSERT_EQ(now_code.exit_code, 0) << now_code.err;
  // The tool read the system clock a moment earlier. If a step boundary falls in between, the code
  // belongs to the previous step, which the window still covers. The verifier also trims the line
  // end of the output.
  auto step = VerifyTOTP(*secret, now_code.out, std::chrono::system_clock::now());
  ASSERT_TRUE(step.has_value()) << now_code.out;
  TOTPReplayGuard guard;
  EXPECT_TRUE(guard.Accept("alice", *step));
  EXPECT_FALSE(guard.Accept("alice", *step));  // the same code a second time

  // At a fixed moment the codes are identical.
  auto fixed =
      testing::Exec({tool, "--totp", "-b", "--now", "2009-02-13 23:31:30 UTC", kRFCSecret});
  ASSERT_EQ(fixed.exit_code, 0) << fixed.err;
  // The date given to the tool is Unix time 1234567890, so both sides compute the same step.
  EXPECT_EQ(TrimSpace(fixed.out), Code(kRFCSecret, At(1234567890)));
}

}  // namespace
}  // namespace zorvik::auth
