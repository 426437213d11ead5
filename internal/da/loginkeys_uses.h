// Use counts of login keys with a use limit (`max_uses` of key.conf).
//
// The count of a key lives in the key's own directory, in the file
// zorvik_uses (the decimal number of sign-ins the key has made), so it
// survives restarts and goes with the key when its directory is removed.
// Counting takes a per-key lock of this process and an exclusive advisory
// lock (flock) on the count file, so that two sign-ins at once, in one
// process or in two, cannot both take a key's last use.
#ifndef ZORVIK_INTERNAL_DA_LOGINKEYS_USES_H_
#define ZORVIK_INTERNAL_DA_LOGINKEYS_USES_H_

#include <cstdint>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/root.h"

namespace zorvik::da {

inline constexpr std::string_view kLoginKeyUsesFile = "zorvik_uses";

// The uses counted so far for the key `key` of `user`: 0 when the count file
// does not exist; a damaged count reads as 0. Errors: "invalid username"
// and "invalid login key name" before any path is built, and the open or
// read error of the count file.
Result<int64_t> LoginKeyUses(const Root& root, std::string_view user, std::string_view key);

// Takes one use of the key when fewer than `max_uses` have been taken: true
// and the count raised by one; false (nothing written) when the key has used
// up its limit. A `max_uses` of 0 or less means no limit: true and nothing
// counted. The count file is created (mode 0600, owned like the key's
// key.conf) inside the existing key directory; a missing key directory is an
// error. Errors as LoginKeyUses, and those of locking and writing the file.
Result<bool> TakeLoginKeyUse(const Root& root, std::string_view user, std::string_view key,
                             int64_t max_uses);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_LOGINKEYS_USES_H_
