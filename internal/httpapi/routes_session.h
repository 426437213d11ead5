// The account and usage views shared by the session routes and the account
// views of other routes.
#ifndef ZORVIK_INTERNAL_HTTPAPI_ROUTES_SESSION_H_
#define ZORVIK_INTERNAL_HTTPAPI_ROUTES_SESSION_H_

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/da/accounts.h"
#include "internal/da/limit.h"

namespace zorvik::httpapi {

// The levels open to a session whose highest level is `max_level`: "admin"
// gives admin, reseller, user; "reseller" gives reseller, user; anything else
// user.
std::vector<std::string> levelsFor(std::string_view max_level);

// The account view of one user.conf: the account's fields (username, usertype,
// creator, package, domain, email, name, ip, ns1, ns2, skin, language,
// suspended, account, demo, twostep_auth, date_created, limits, features) and
// "raw", every stored key and value except those that hold secrets
// (da::PublicUserConfKeys); the keys, at every depth, in ascending order.
nlohmann::ordered_json publicAccount(const da::Account& account);

// The usage view: "rows" with {used, limit, percent} for each of the 13 limit
// keys (a key the limits lack is unlimited), then db_quota, email_quota,
// other_quota, quota_without_system, email_deliveries,
// email_deliveries_incoming, email_deliveries_outgoing and last_tally copied
// from the usage.
nlohmann::ordered_json usageWithLimits(const da::Usage& usage,
                                       const std::map<std::string, da::Limit>& limits);

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_ROUTES_SESSION_H_
