// Password hashing, the password policy and the random generators.
//
// Every secret stored for later checking (account, mailbox and FTP passwords,
// login-key secrets, scratch codes) is a SHA-512 crypt string computed here by
// the published SHA-crypt algorithm; the system crypt library verifies it.
// Every random token and password of the system comes from RandomToken and
// RandomPassword, which draw from OpenSSL's cryptographic random source.
#ifndef ZORVIK_INTERNAL_AUTH_PASSWORD_H_
#define ZORVIK_INTERNAL_AUTH_PASSWORD_H_

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace zorvik::da {
class Config;
}

namespace zorvik::auth {

// The rules every new password must pass.
struct PasswordPolicy {
  bool Difficult = false;  // upper-case, lower-case and digits required
  int64_t MinLength = 0;   // fewest bytes; zero or less means 6

  // No error when the password is acceptable; otherwise, first rule first:
  // "password is too short", "password contains characters that are not
  // allowed" (over 256 bytes, or a line feed, carriage return, NUL or ":"),
  // "password must contain upper-case, lower-case and numeric characters"
  // (Unicode categories Lu, Ll and Nd, when Difficult).
  Result<void> Check(std::string_view password) const;

  bool operator==(const PasswordPolicy&) const = default;
};

// {"Difficult": bool, "MinLength": int}, as handlers send it under "policy".
void to_json(nlohmann::json& j, const PasswordPolicy& p);

// The configured policy: `enforce_difficult_passwords` (IsTrue) and
// `difficult_password_length` (integer, fallback 6). Read on every use, so a
// reload takes effect at once.
PasswordPolicy PasswordPolicyFrom(const da::Config& cfg);

// A new SHA-512 crypt string of 106 characters: "$6$", a random 16-character
// salt, "$" and the hash (5000 rounds, no "rounds=" field). Fails only when
// the random source fails.
Result<std::string> HashPassword(std::string_view password);

// SHA-crypt of `password` under `setting` ("$5$" or "$6$", optionally
// "rounds=N$", then the salt, which ends at the next "$" and is cut to 16
// characters). Rounds default to 5000 and are clamped into 1000..999999999;
// "rounds=" is written back only when the setting has it. Errors: "malformed
// crypt hash"; "unsupported crypt id $X$ ..." for another scheme.
Result<std::string> shaCrypt(std::string_view password, std::string_view setting);

// `length` characters (at least 12) from
// "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789", each uniformly
// drawn, redrawn whole until it holds an upper-case letter, a lower-case letter
// and a digit. Fails only when the random source fails.
Result<std::string> RandomPassword(size_t length);

// 32 random bytes as URL-safe base64 without padding: 43 characters of A-Z,
// a-z, 0-9, "-" and "_". Fails only when the random source fails.
Result<std::string> RandomToken();

// Fills `out` from the cryptographic random source; the error names the
// source's failure.
Result<void> RandomBytes(void* out, size_t n);

}  // namespace zorvik::auth

#endif  // ZORVIK_INTERNAL_AUTH_PASSWORD_H_
