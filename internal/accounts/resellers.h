// New resellers and administrators (a new account with the reseller files
// and its name in the level list) and changes of a reseller.conf.
//
// Both builders only read; they read the level list and reseller.conf they
// rewrite, so callers plan and apply under the write lock (planAndCommit).
#ifndef ZORVIK_INTERNAL_ACCOUNTS_RESELLERS_H_
#define ZORVIK_INTERNAL_ACCOUNTS_RESELLERS_H_

#include <map>
#include <string>
#include <string_view>

#include "internal/accounts/newaccount.h"
#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::accounts {

// The body of a new reseller or administrator.
struct CreateResellerRequest {
  CreateUserRequest User;  // Package: a reseller package (optional for an administrator)
  bool Admin = false;      // an administrator instead of a reseller
  std::string IPMode;      // "shared" (also for ""), "assign" or "sharedreseller"
};

// The subject a new reseller's welcome text starts with.
inline constexpr std::string_view kDefaultWelcomeSubject =
    "Your account for |domain| is now ready for use.";

// CreateUser's set for the account, with user.conf turned into a reseller's
// or an administrator's and the reseller files, the packages directory, the
// copied welcome text and the level list added; titled "Create reseller " /
// "Create administrator " and the name. Errors, first: "only administrators
// create resellers", "ip mode must be shared, assign or sharedreseller",
// "invalid package", "reseller package %s not found", then CreateUser's, and
// the read error of a level list that exists but cannot be read.
Result<da::ChangeSet> CreateReseller(const da::Root& root, const da::Account& actor,
                                     const CreateResellerRequest& request,
                                     const CreateOptions& options);

// reseller.conf of `name` with the limits (normalised to Limit text), the
// features ("ON"/"OFF") and the IP mode set; titled "Modify reseller " and
// the name. Empty when nothing changes. Errors: "only administrators modify
// resellers", LoadResellerConf's (kNotFound without the file), "unknown
// limit %q", "unknown feature %q", "ip mode must be shared, assign or
// sharedreseller".
Result<da::ChangeSet> ModifyReseller(const da::Root& root, const da::Account& actor,
                                     std::string_view name,
                                     const std::map<std::string, std::string>& limits,
                                     const std::map<std::string, std::string>& features,
                                     std::string_view ip_mode);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_RESELLERS_H_
