// DirectAdmin's cache of its all-users list, data/admin/show_all_users.cache:
// one record-list line per account with the figures of its row. The panel
// never reads the cache for its own lists; it only keeps the file current for
// DirectAdmin when it carries out the "cache" task itself.
#ifndef ZORVIK_INTERNAL_DA_CACHE_WRITE_H_
#define ZORVIK_INTERNAL_DA_CACHE_WRITE_H_

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"

namespace zorvik::da {

inline constexpr std::string_view kShowAllUsersCache = "show_all_users.cache";

// Plans the cache file as a change set titled "Rebuild show_all_users.cache"
// holding exactly one file write (the admin directory's cache, mode 0600,
// owner ownerOfDataFiles, reason "Show All Users cache"), even when the
// content is unchanged. Nothing is written here.
//
// An empty `name` rebuilds the whole file from the accounts alone, without
// reading the old cache, so a damaged cache line cannot block it: one line
// per account in name order; an account that does not load or whose summary
// fails gets no line. The only error is that data/users cannot be listed
// (an empty cache is then not planned in place of the real one).
//
// A non-empty `name` (the caller has tested it with ValidUsername) brings
// that account's line up to date in the current cache: a line that exists is
// replaced where it stands, a new one is appended, and an account without
// user.conf loses its line. Errors: the cache's read error (a line that does
// not decode included), LoadAccount's errors other than kNotFound ("invalid
// username %q" for a name that is not one), Summary's errors.
Result<ChangeSet> RebuildShowAllUsersCache(const Root& root, std::string_view name);

// The record of one account: bandwidth, creator, date_created (left out for
// the zero date), default, email_daily_limit, email_deliveries_outgoing,
// inode, ip, ips, list, mysql, package, quota, suspended ("Yes"/"No"), type
// ("admin" written as "reseller"), vdomains; every key with one value.
Record showAllUsersRecord(const UserSummary& s);

// The shortest decimal text that reads back as the same double, never with
// an exponent (3, 12.5, 0.1, 0.0000001).
std::string fmtUsed(double v);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_CACHE_WRITE_H_
