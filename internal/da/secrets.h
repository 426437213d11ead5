// The one filter that keeps secrets out of account views that carry raw
// user.conf keys.
#ifndef ZORVIK_INTERNAL_DA_SECRETS_H_
#define ZORVIK_INTERNAL_DA_SECRETS_H_

#include <map>
#include <string>
#include <string_view>

namespace zorvik::da {

// True when a user.conf key holds, or may hold, a secret and must never be
// shown: its lower-cased name contains "secret", "passw", "hash" or "scratch"
// (two-step secrets and scratch-code hashes, password hashes), or is exactly
// "login_keys".
bool IsSecretKey(std::string_view key);

// The pairs of `raw` whose key is not a secret (IsSecretKey), unchanged.
std::map<std::string, std::string> PublicUserConfKeys(
    const std::map<std::string, std::string>& raw);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_SECRETS_H_
