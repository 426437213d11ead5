// The usage-counter update that change-set builders add when they create or
// remove a counted object (mailboxes, forwarders, autoresponders, FTP
// accounts, databases, subdomains, domain pointers).
#ifndef ZORVIK_INTERNAL_DA_ACCOUNTS_USAGE_H_
#define ZORVIK_INTERNAL_DA_ACCOUNTS_USAGE_H_

#include <cstdint>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::da {

// Adds to `set` a rewrite of the account's user.usage with `key` set to
// max(0, old value + delta) (the old value read with parseInt, 0 when absent;
// a new key is added, the other keys stay), the whole file sorted by key,
// mode 0600, owner ownerOfDataFiles, reason `key` + " count". A missing file
// is planned anew with only that key. When the file exists but cannot be
// read, nothing is added and nothing reported. The value is computed now,
// from the file as it is; the name must already have passed ValidUsername.
// A file the key=value format cannot write back (a key or value holding a
// line break or NUL, see KV) fails with that error and adds nothing.
[[nodiscard]] Result<void> bumpUsage(const Root& root, ChangeSet& set, std::string_view name,
                                     std::string_view key, int64_t delta);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_ACCOUNTS_USAGE_H_
