// Helpers shared by the ownership files of this directory.
#ifndef ZORVIK_INTERNAL_DA_CHOWN_INTERNAL_H_
#define ZORVIK_INTERNAL_DA_CHOWN_INTERNAL_H_

#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "internal/base/result.h"

namespace zorvik::da {

struct SystemUser {
  int64_t uid = 0;
  int64_t gid = 0;  // primary group
};

// Entries of the system user and group databases, read directly.
Result<SystemUser> LookupSystemUser(std::string_view name);
Result<int64_t> LookupSystemGroup(std::string_view name);

// lchown, retried while interrupted; failure "lchown <path>: <reason>".
// (uid_t)-1 / (gid_t)-1 leave that id unchanged.
Result<void> LchownRetry(std::string_view path, uid_t uid, gid_t gid);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_CHOWN_INTERNAL_H_
