// Password verification: the login check against the system's shadow file
// through the crypt library, a fixed-pairs verifier for development, and the
// crypt check of the other stored secrets (login keys, scratch codes, mailbox
// passwords).
#ifndef ZORVIK_INTERNAL_AUTH_VERIFY_H_
#define ZORVIK_INTERNAL_AUTH_VERIFY_H_

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace zorvik::auth {

// The one error of a refused password: "invalid credentials".
inline constexpr ErrorId ErrInvalidCredentials{"invalid credentials"};

// A password check. No error: the password is right. ErrInvalidCredentials:
// refused. Any other error: the check itself failed (callers treat it as a
// refusal). Implementations are safe for concurrent use.
class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual Result<void> VerifyPassword(std::string_view user, std::string_view password) const = 0;
};

// Checks against a shadow file, read anew on every call. Unknown names and
// locked or password-less accounts cost one crypt of the host's default
// scheme, so the answer's timing does not tell which names exist.
class ShadowVerifier : public Verifier {
 public:
  explicit ShadowVerifier(std::string path) : Path(std::move(path)) {}
  Result<void> VerifyPassword(std::string_view user, std::string_view password) const override;

  std::string Path;
};

// Fixed user/password pairs (development mode), compared in constant time.
class StaticVerifier : public Verifier {
 public:
  explicit StaticVerifier(const std::map<std::string, std::string>& users)
      : users_(users.begin(), users.end()) {}
  Result<void> VerifyPassword(std::string_view user, std::string_view password) const override;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::string, std::less<>> users_;
};

std::unique_ptr<ShadowVerifier> NewShadowVerifier(std::string path);
std::unique_ptr<StaticVerifier> NewStaticVerifier(const std::map<std::string, std::string>& pairs);

// Whether `password` hashes to the stored crypt string `hash` (scheme, cost
// and salt taken from it). Errors: "unsupported hash" (empty, or not starting
// with "$"), "crypt failed" (no result or the library's failure token).
Result<bool> verifyCrypt(std::string_view password, std::string_view hash);

// True only when verifyCrypt reports a match without error.
bool VerifyHash(std::string_view secret, std::string_view hash);

// Constant-time equality: the time depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace zorvik::auth

#endif  // ZORVIK_INTERNAL_AUTH_VERIFY_H_
