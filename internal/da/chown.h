// File ownership: copying an owner, applying an owner spec, and the
// process-wide user and group lookups.
#ifndef ZORVIK_INTERNAL_DA_CHOWN_H_
#define ZORVIK_INTERNAL_DA_CHOWN_H_

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace zorvik::da {

// A lookup of a user or group name in the system databases, returning a
// numeric id. A name that does not exist is an error.
using IdLookup = std::function<Result<int64_t>(std::string_view name)>;

// Process-wide lookups, defaulting to the system user and group databases
// (getpwnam_r / getgrnam_r). They may be replaced only during start-up, before
// any request is served (development mode wraps them with fallbacks); while
// requests run they are read-only.
//   LookupUID:        user name  -> the user's uid
//   LookupGID:        group name -> the group's gid
//   LookupPrimaryGID: user name  -> the user's primary gid
extern IdLookup LookupUID;
extern IdLookup LookupGID;
extern IdLookup LookupPrimaryGID;

// The defaults of the lookups, always against the system databases.
// Errors: "user: unknown user <name>", "group: unknown group <name>".
Result<int64_t> SystemUID(std::string_view name);
Result<int64_t> SystemPrimaryGID(std::string_view name);
Result<int64_t> SystemGID(std::string_view name);

// Gives `path` the owner and group of `info` without following a symbolic
// link (retrying while interrupted). `info` == nullptr changes nothing and
// succeeds. Failure: "lchown <path>: <reason>".
Result<void> chownLike(std::string_view path, const struct stat* info);

// Applies an owner spec "user[:group]" to `path` without following a symbolic
// link. Each part is a decimal id or a name and may be empty. A user name is
// looked up in the system user database directly (not through LookupUID); it
// also sets the gid to the user's primary group when the group part is empty.
// A group name is looked up in the group database. Neither id set: "empty
// owner spec". A failed lookup returns its error; a failed call
// "lchown <path>: <reason>".
Result<void> chownSpec(std::string_view path, std::string_view spec);

// The owner text "uid:gid" of numeric ids.
std::string OwnerText(int64_t uid, int64_t gid);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_CHOWN_H_
