// Confinement of paths below the home root to an account's own home.
//
// The panel runs as root while everything below the home root belongs to the
// accounts, so a path there that root reads, plans a write to or names in a
// command must not lead, through a symbolic link an account planted, into
// another account's files or the system's.
#ifndef ZORVIK_INTERNAL_DOMAINS_CONFINE_H_
#define ZORVIK_INTERNAL_DOMAINS_CONFINE_H_

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace zorvik::domains {

// The message of every refusal of confinedPath.
inline constexpr std::string_view kInvalidPath = "invalid path";

// Resolves the absolute `path` inside the home of the account `user`
// (<home_root>/<user>, the home itself resolved once; the home root is a
// setting and trusted) and answers the resolved path: every symbolic link on
// the way replaced by where it leads, "." and ".." taken as the file system
// does (".." of a link's target is the parent of the folder the link leads
// to), the components that do not exist yet appended as given.
//
// The walk starts from a descriptor of the resolved home and opens one
// component at a time without following links; a link is read and followed
// only while what it names stays inside the home (an absolute target must
// begin with the home's resolved or configured path). It fails with
// "invalid path" when:
//   - `path` is not absolute or does not begin with the home;
//   - a ".." or a link leads above the home, or more than 40 links are met;
//   - an existing entry is neither a regular file nor a folder (a named
//     pipe, device or socket), or an existing component that is not a folder
//     has components after it;
//   - a missing component is followed by ".." or the home does not exist.
// "invalid username %q" when `user` fails the account-name pattern.
//
// Callers plan and use the returned path (not the one they passed in): the
// change engine writes it without following links, so what lands is what
// was checked, and a link planted in between makes the write fail.
Result<std::string> confinedPath(std::string_view user, std::string_view path);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_CONFINE_H_
