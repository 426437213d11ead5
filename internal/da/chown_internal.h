// Helpers of the ownership code, shared with the change sets and the home
// operations. chown_linux.cpp and chown_spec_linux.cpp define them and what
// chown.h declares.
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

// The ids an owner spec "user[:group]" names; (uid_t)-1 / (gid_t)-1 for a part
// left unchanged. A decimal part is an id; a user name also gives its primary
// group when no group is named. Errors: the lookup's, or "empty owner spec".
struct SpecIds {
  uid_t uid;
  gid_t gid;
};
Result<SpecIds> ResolveOwnerSpec(std::string_view spec);

// lchown, retried while interrupted; failure "lchown <path>: <reason>".
// (uid_t)-1 / (gid_t)-1 leave that id unchanged.
Result<void> LchownRetry(std::string_view path, uid_t uid, gid_t gid);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_CHOWN_INTERNAL_H_
