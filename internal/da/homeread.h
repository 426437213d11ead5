// Reads inside an account's home with the account's own rights.
//
// The panel runs as root and reads files an account controls on its behalf:
// site files (.htaccess, .htpasswd, security.txt), user_prefs, backups, mail
// folders. Whatever a path there names, a symbolic link or a hard link to a
// file the account could not read itself (a root-only 0600 file, another
// account's private file), must not be read by root for the account and
// handed to it in a reply, a preview or a file it owns. Every read here is
// therefore both
//   - resolved beneath the home without following any symbolic link
//     (internal/platform/beneath.h): a link on the way fails with a refused
//     resolution (IsBeneathRefusal), and
//   - opened with the account's filesystem identity
//     (internal/platform/identity.h): the kernel refuses what the account
//     could not open, "open <path>: permission denied", as the file manager
//     does.
// Nothing here falls back to a read as root.
//
// Paths are absolute and lie inside <home_root>/<user>, given with the
// configured home or its real path; the home itself is trusted, as the
// setting and an administrator's choice are.
#ifndef ZORVIK_INTERNAL_DA_HOMEREAD_H_
#define ZORVIK_INTERNAL_DA_HOMEREAD_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/platform/beneath.h"
#include "internal/platform/identity.h"

namespace zorvik::da {

// The filesystem identity of the account `user` on the calling thread until
// the result is destroyed: uid and primary gid from LookupUID and
// LookupPrimaryGID, the supplementary groups from the system's group
// database. For a walk over a home (a listing, a disk measurement) that
// reads nothing but what the account could. Errors: "invalid username %q",
// those of the lookups and of AccountIdentity::Take.
Result<platform::AccountIdentity> TakeAccountIdentity(std::string_view user);

// `path` opened with `flags` (O_CLOEXEC added) beneath the home of `user`
// without following any link, as the account. Errors, each naming `path`:
// "path %q is not inside the home of %q"; "open <path>: <reason>" with the
// errno kept, so IsNotExist (missing), IsBeneathRefusal (a link on the way)
// and IsPermissionDenied (the account may not open it) tell them apart; those
// of TakeAccountIdentity.
Result<platform::UniqueFd> OpenInHome(std::string_view user, std::string_view path, int flags);

// The content of the regular file `path` inside the home of `user`, opened
// as OpenInHome does (and without blocking on a FIFO), at most `max_bytes`.
// Errors: those of OpenInHome, "read <path>: not a regular file",
// "read <path>: file too large".
Result<std::string> ReadInHome(std::string_view user, std::string_view path, size_t max_bytes);

// True when the kernel refused the account's rights (EACCES or EPERM).
bool IsPermissionDenied(const Error& e);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_HOMEREAD_H_
