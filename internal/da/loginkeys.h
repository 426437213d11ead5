// DirectAdmin login keys on disk and the lookup the HTTP Basic door uses.
//
// Each key of an account is a directory named after the key in
// data/users/USER/login_keys, holding key.conf: a sorted key=value file
// (mode 0600, owned like the data files) with the key's crypt hash ("key"),
// its expiry in Unix seconds ("expiry", 0 for none), its address list
// ("ips"), "client_read_only", its command list ("commands") and its use
// limit ("max_uses"), among DirectAdmin's other keys.
//
// Nothing is kept in memory: every lookup reads the files afresh. Writers
// replace key.conf atomically, so a lookup sees the old or the new file.
#ifndef ZORVIK_INTERNAL_DA_LOGINKEYS_H_
#define ZORVIK_INTERNAL_DA_LOGINKEYS_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/root.h"

namespace zorvik::da {

// What a matching login key grants at the door.
struct LoginKeyCheck {
  std::string Name;
  bool ReadOnly = false;
  // Command names in upper case; std::nullopt when the key lists none,
  // meaning every command.
  std::optional<std::set<std::string>> Commands;

  bool operator==(const LoginKeyCheck&) const = default;
};

// One usable key of an account. The secret is not checked here: the caller
// tries Hash against the presented secret (the crypt check lives in the auth
// library, which this library does not depend on).
struct LoginKeyCandidate {
  std::string Name;  // the key's directory name
  std::string Hash;  // the "key" value, a crypt string
  LoginKeyCheck Meta;
  int64_t MaxUses = 0;  // "max_uses"; 0 when absent or not a number (no limit)

  bool operator==(const LoginKeyCandidate&) const = default;
};

// The usable keys of `user` for a client at `client_address` (as clientIP
// gives it), in byte order of their directory names: every directory entry
// (not a symbolic link) of the account's login_keys directory whose name
// passes the login-key name pattern and whose key.conf reads with a non-empty
// "key", unless its expiry is above 0 and below now (a key expiring this
// second is still usable) or its "ips" list is not empty and does not admit
// the address (ipAllowed). Entries without a readable key.conf are passed
// over silently.
//
// Errors: "invalid username" (without the value) when the name fails
// ValidUsername, before any path is built; the open or read error of the
// login_keys directory. A missing login_keys directory gives no candidates.
Result<std::vector<LoginKeyCandidate>> LoginKeyCandidates(const Root& root, std::string_view user,
                                                          std::string_view client_address);
// As above with "now" given in Unix seconds.
Result<std::vector<LoginKeyCandidate>> LoginKeyCandidates(const Root& root, std::string_view user,
                                                          std::string_view client_address,
                                                          int64_t now_unix);

// Whether the address is admitted by one of the entries: an entry with a
// prefix ("10.0.0.0/8", "2001:db8::/32") admits the addresses of its range, a
// plain address admits that address (an IPv4 address equals its
// IPv4-mapped IPv6 form, in both kinds of entry); entries that are neither
// are passed over. An address that does not parse is never admitted.
bool ipAllowed(std::string_view address, const std::vector<std::string>& entries);

// The key directories below an account's `login_keys` directory `dir`: names
// that pass the login-key name pattern and are directories (not links),
// sorted. A missing `dir` gives none.
Result<std::vector<std::string>> LoginKeyDirNames(const std::string& dir);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_LOGINKEYS_H_
