// File operations confined to a directory: every path below a base directory
// is resolved by the kernel (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS), so a symbolic link anywhere below the base, or a
// path that would leave it, is refused instead of followed. Root uses these
// for every write into a directory an account controls (its home), where the
// account could otherwise plant a link between the check and the use.
//
// Relative paths given here must not be absolute; "" and "." name the base
// itself. A refused resolution fails with errno ELOOP (a link in the way) or
// EXDEV (the path leaves the base); IsBeneathRefusal tells them apart from
// ordinary failures. On a kernel without openat2 (before 5.6) every call
// fails with ENOSYS: the operations never fall back to unconfined lookups.
#ifndef ZORVIK_INTERNAL_PLATFORM_BENEATH_H_
#define ZORVIK_INTERNAL_PLATFORM_BENEATH_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/result.h"

namespace zorvik::platform {

// An owned file descriptor, closed on destruction. -1 is "none".
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Opens the directory at `path` as an O_PATH descriptor, following links in
// `path` (the base itself is trusted: a setting or an administrator's link).
// Errors: "open <path>: ...".
Result<UniqueFd> OpenDirPath(std::string_view path);

// openat2(dirfd, rel, flags | O_CLOEXEC, mode) resolving beneath `dirfd`
// without following any symbolic link (the last component included; O_PATH
// with O_NOFOLLOW is not needed and not special). EAGAIN from a concurrent
// rename is retried. Errors: "openat2 <rel>: ...".
Result<UniqueFd> OpenBeneath(int dirfd, std::string_view rel, int flags, mode_t mode = 0);

// True when the error is a refused resolution (ELOOP or EXDEV).
bool IsBeneathRefusal(const Error& e);

// Opens the directory `rel` below `dirfd` as an O_PATH descriptor, creating
// each missing component with `mode` (filtered by the umask, owned by the
// caller) one level at a time, every component resolved beneath the one
// before without following links. Errors: "mkdir <rel>: ..." or those of
// OpenBeneath.
Result<UniqueFd> MkdirAllBeneath(int dirfd, std::string_view rel, mode_t mode);

// Replaces the entry `name` (one path component) of the directory `dirfd`
// atomically with `data` and exactly `mode`, as WriteFileAtomic does for a
// path: a fresh temporary ".<name>.tmp-<n>" created exclusively without
// following links, written, chmod-ed, flushed, given the owner and group of
// the entry it replaces (its own, not a link's target; failure ignored), then
// renamed over `name` (a link there is replaced, never written through), the
// directory flushed (failure ignored). On failure the temporary file is
// removed and `name` is unchanged. `display` is the path used in errors:
// "create temp for <display>: ...", "write <display>: ...",
// "chmod <display>: ...", "fsync <display>: ...", "rename <display>: ...".
Result<void> WriteFileAtomicAt(int dirfd, std::string_view name, std::string_view data, mode_t mode,
                               std::string_view display);

// Removes the entry `name` of `dirfd`: a file, a symbolic link (not its
// target) or an empty directory. A missing entry is not an error. Errors:
// "remove <display>: ...".
Result<void> RemoveAt(int dirfd, std::string_view name, std::string_view display);

// The content of the regular file `name` of `dirfd`, opened without following
// a link and without blocking on a FIFO. More than `max_bytes` bytes, or an
// entry that is not a regular file, is an error ("read <display>: file too
// large", "read <display>: not a regular file"); a missing entry fails with
// ENOENT ("open <display>: ...").
Result<std::string> ReadFileAt(int dirfd, std::string_view name, size_t max_bytes,
                               std::string_view display);

}  // namespace zorvik::platform

#endif  // ZORVIK_INTERNAL_PLATFORM_BENEATH_H_
