// Time-based one-time passwords (RFC 6238): HMAC-SHA-1, 30-second steps from
// the Unix epoch, 6 digits, secrets in base32 (RFC 4648, no padding).
//
// A code is accepted once: VerifyTOTP reports the time step a code matched,
// and the sign-in passes that step to a TOTPReplayGuard, which refuses a step
// at or before the last one accepted for the account (RFC 6238 section 5.2).
#ifndef ZORVIK_INTERNAL_AUTH_TOTP_H_
#define ZORVIK_INTERNAL_AUTH_TOTP_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/auth/clock.h"
#include "internal/base/result.h"

namespace zorvik::auth {

// A new secret: 20 random bytes in base32 without padding (32 characters).
// Fails only when the random source fails.
Result<std::string> NewTOTPSecret();

// The secret's bytes: surrounding white space and every inner space removed,
// upper-cased, trailing "=" removed, then decoded as base32 without padding.
// A character outside A-Z and 2-7, or a length base32 cannot have, is an error
// ("illegal base32 data at input byte N").
Result<std::string> decodeSecret(std::string_view secret);

// The time step of a moment: whole Unix seconds divided by 30. The
// whole-second forms reach beyond the year 2262, where WallTime ends.
int64_t TOTPStep(WallTime t);
int64_t TOTPStep(std::chrono::sys_seconds t);

// The 6-digit code of the secret for the moment `t`. Fails only when the
// secret does not decode.
Result<std::string> TOTPCode(std::string_view secret, WallTime t);
Result<std::string> TOTPCode(std::string_view secret, std::chrono::sys_seconds t);

// Checks a typed code (surrounding white space ignored; exactly 6 bytes)
// against the steps of now, now - 30 s and now + 30 s, each compared in
// constant time, all three always. Returns the matched step (the latest one
// should two steps share the code), or nullopt when none matches, the code has
// the wrong length, or the secret does not decode or decodes to no bytes.
std::optional<int64_t> VerifyTOTP(std::string_view secret, std::string_view code, WallTime now);

// The provisioning URI: "otpauth://totp/" + the percent-encoded label
// "issuer:account" + "?algorithm=SHA1&digits=6&issuer=...&period=30&secret=...".
std::string TOTPURI(std::string_view issuer, std::string_view account, std::string_view secret);

// Remembers, per account, the last time step whose code was accepted. Safe for
// concurrent use: of two sign-ins with the same code only one is accepted.
// Entries are made only for accounts whose code passed, one per account.
class TOTPReplayGuard {
 public:
  // True, and `step` remembered, when `step` lies after the last accepted step
  // of the account (or the account has none); false otherwise.
  bool Accept(std::string_view account, int64_t step);

 private:
  std::mutex mu_;
  std::map<std::string, int64_t, std::less<>> last_;  // guarded by mu_
};

}  // namespace zorvik::auth

#endif  // ZORVIK_INTERNAL_AUTH_TOTP_H_
