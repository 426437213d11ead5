// The basic file tools (mkdir, chown, chmod, rm) carried out in-process on
// paths inside an account's home (below the home_root setting), so root
// never follows a link an account planted there: every path is resolved
// from a descriptor of the home one component at a time without following
// any symbolic link (internal/platform/beneath.h), and every change is made
// through a descriptor of the entry itself. A link met on the way, or a
// path that would leave the home, fails the call with "refusing path %q
// below the home %q: <cause>".
//
// The home itself (<home_root>/<account>) is trusted, as a setting and an
// administrator's choice are; paths must be absolute, without "..", and lie
// inside one home (the home itself included where stated).
#ifndef ZORVIK_INTERNAL_DA_HOMEOPS_H_
#define ZORVIK_INTERNAL_DA_HOMEOPS_H_

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "internal/base/result.h"

namespace zorvik::da {

struct Command;

// True when `path` lies inside an account's home: at or below
// <home_root>/<account> (lexically).
bool InsideAHome(std::string_view path);

// mkdir [-p] [-m mode] path. Missing folders are made one level at a time;
// every folder made takes the owner and group of the home (not root's), with
// mode 0755 for those made on the way and `mode` (exactly, no umask) for the
// folder named, when given. Without `parents` the parent must exist and the
// folder must not; with it an existing folder is left as it is.
Result<void> MkdirInHome(std::string_view path, std::optional<mode_t> mode, bool parents);

// chown [-R] [-h] spec path: the owner spec "user[:group]" (names or numbers,
// as chownSpec) applied to the entry (a link named by the path is refused,
// unless `link_itself` (-h) asks for the link's own owner, which is then
// changed without touching its target). With `recursive`, everything below a
// folder too, depth first through descriptors; links inside are changed
// themselves, never followed.
Result<void> ChownInHome(std::string_view path, std::string_view spec, bool recursive,
                         bool link_itself = false);

// chmod mode path: the permission bits of the entry (a link is refused).
Result<void> ChmodInHome(std::string_view path, mode_t mode);

// rm -rf --one-file-system path: removes the entry and, for a folder,
// everything below it, through descriptors, never following a link (links
// inside are removed themselves) and never entering a folder on another
// device ("skipping %q, since it's on a different device"). A missing entry
// is done (-f). The home itself and a link named by the path are refused.
Result<void> RemoveAllInHome(std::string_view path);

namespace internal {
// When `c` runs /bin/mkdir, /bin/chown, /bin/chmod or /bin/rm on a path
// inside a home, carries it out with the functions above and returns the
// outcome; otherwise nullopt (the command runs as a process). Only the
// options the panel plans are understood (mkdir -p -m MODE, chown -R and -h,
// which holds as a link named is refused, chmod with an octal mode,
// rm -r -f --one-file-system, where the removal
// never leaves the device even without the last); any other option,
// or paths both inside and outside the homes in one command, fail with
// "unsupported arguments". Errors name the path as given.
std::optional<Result<void>> RunInHome(const Command& c);
}  // namespace internal

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_HOMEOPS_H_
