/*
 * Works on files relative to a directory descriptor, with the kernel refusing a path that leaves
 * the directory or passes through a symbolic link. OpenDirPath gives the base descriptor, and
 * OpenBeneath does the checked opening that the folder walk and the file read are built on.
 * Writing and removing act on a single entry of the directory they are given, so a caller first
 * gets the descriptor of the parent folder. UniqueFd owns a descriptor and closes it.
 */
#include "internal/platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "internal/base/strings.h"

namespace zorvik::platform {
namespace {

// glibc 2.36 has no wrapper for openat2.
int SysOpenat2(int dirfd, const char* path, int flags, mode_t mode, uint64_t resolve) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof(how)));
}

// openat2 fails on an empty path, so "." is used to name the directory itself.
std::string RelOrDot(std::string_view rel) { return rel.empty() ? "." : std::string(rel); }

// The counter keeps two threads that read the same clock value apart. A clash is still possible,
// and the O_EXCL open in WriteFileAtomicAt catches it.
uint64_t TempSuffix() {
  static std::atomic<uint64_t> counter{0};
  uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return (t ^ (static_cast<uint64_t>(::getpid()) << 32)) + counter.fetch_add(1) * 7919;
}

}  // namespace

// Closes the descriptor held so far, then leaves -1 in the source so that only one owner closes
// the new one. Without the self check, moving an object onto itself would close its own
// descriptor.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Links in this path are followed, unlike in OpenBeneath. An O_PATH descriptor serves as a base
// for further calls but cannot be read or flushed.
Result<UniqueFd> OpenDirPath(std::string_view path) {
  std::string p(path);
  int fd;
  do {
    fd = ::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathError("open", p, errno));
  return UniqueFd(fd);
}

Result<UniqueFd> OpenBeneath(int dirfd, std::string_view rel, int flags, mode_t mode) {
  // The same errno the kernel gives for a path that leaves the directory, so IsBeneathRefusal
  // recognises both.
  if (!rel.empty() && rel.front() == '/') return Fail(PathError("openat2", rel, EXDEV));
  std::string r = RelOrDot(rel);
  int fd = -1;
  // The kernel may answer EAGAIN when a rename or mount happens during the lookup. After 16 tries
  // that error is returned.
  for (int attempt = 0; attempt < 16; ++attempt) {
    fd = SysOpenat2(dirfd, r.c_str(), flags | O_CLOEXEC, mode,
                    RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  if (fd < 0) return Fail(PathError("openat2", r, errno));
  return UniqueFd(fd);
}

bool IsBeneathRefusal(const Error& e) { return e.Errno() == ELOOP || e.Errno() == EXDEV; }

// Goes down one part at a time, each opened beneath the last, because mkdirat on a longer path
// would follow links in its middle. "a//./b" visits a, then b; an empty path returns the directory
// itself. The mode applies only to folders made here, less the umask.
Result<UniqueFd> MkdirAllBeneath(int dirfd, std::string_view rel, mode_t mode) {
  UniqueFd cur = TRY(OpenBeneath(dirfd, "", O_PATH | O_DIRECTORY));
  std::string done;
  for (const std::string& part : Split(rel, "/")) {
    if (part.empty() || part == ".") continue;
    done = done.empty() ? part : done + "/" + part;
    if (part == "..") return Fail(PathError("openat2", done, EXDEV));
    auto next = OpenBeneath(cur.get(), part, O_PATH | O_DIRECTORY);
    if (!next && next.error().Errno() == ENOENT) {
      // EEXIST means the entry appeared after the failed open; opening it again decides whether it
      // is a real folder.
      if (::mkdirat(cur.get(), part.c_str(), mode) != 0 && errno != EEXIST) {
        return Fail(PathError("mkdir", done, errno));
      }
      next = OpenBeneath(cur.get(), part, O_PATH | O_DIRECTORY);
    }
    if (!next) return Fail(PathError("openat2", done, next.error().Errno()));
    cur = std::move(*next);
  }
  return cur;
}

// Writes a temporary file in the same directory and renames it over the name, so readers see the
// old content or the new, never a part. A failure up to the rename removes the temporary file and
// leaves the old entry alone.
Result<void> WriteFileAtomicAt(int dirfd, std::string_view name_sv, std::string_view data,
                               mode_t mode, std::string_view display) {
  const std::string name(name_sv);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return Fail(Wrapf(PathError("open", name, EINVAL), "create temp for {}", display));
  }
  std::string tmp;
  int fd = -1;
  int open_err = EEXIST;
  for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
    tmp = "." + name + ".tmp-" + std::to_string(TempSuffix());
    // The file stays 0600 while it is filled; fchmod then sets the wanted mode exactly, free of
    // the umask.
    fd = ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      open_err = errno;
      if (open_err != EEXIST && open_err != EINTR) break;
    }
  }
  if (fd < 0) return Fail(Wrapf(PathError("open", tmp, open_err), "create temp for {}", display));

  auto fail_open = [&](std::string_view op, std::string_view sys_op, int err) {
    ::close(fd);
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return Fail(Wrapf(PathError(sys_op, tmp, err), "{} {}", op, display));
  };

  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_open("write", "write", errno);
    }
    off += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return fail_open("chmod", "chmod", errno);
  // Flushed before the rename, or a crash could leave the name on a file whose data never reached
  // the disk.
  if (::fsync(fd) != 0) return fail_open("fsync", "sync", errno);

  // Keep the owner of the entry being replaced (the entry itself: a link is
  // never followed here).
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    (void)::fchown(fd, st.st_uid, st.st_gid);
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return Fail(Wrapf(PathError("close", tmp, e), "close {}", display));
  }
  if (::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) {
    int e = errno;
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return Fail(Wrapf(Error::FromErrno("rename", tmp + " " + name, e), "rename {}", display));
  }
  // An O_PATH descriptor cannot be flushed; open the directory itself.
  auto dir = OpenBeneath(dirfd, "", O_RDONLY | O_DIRECTORY);
  // Flushing the directory makes the rename itself last. A failure is not reported, as the new
  // file is already in place.
  if (dir) (void)::fsync(dir->get());
  return Ok();
}

// An entry that is already gone counts as removed.
Result<void> RemoveAt(int dirfd, std::string_view name_sv, std::string_view display) {
  const std::string name(name_sv);
  if (::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT) return Ok();
  int err = errno;
  if (err == EISDIR || err == EPERM) {
    // A directory: remove it when empty.
    if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return Ok();
    // ENOTDIR means the entry was no folder, so the first error is kept; for a folder with content
    // the second one tells more.
    if (errno != ENOTDIR) err = errno;
  }
  return Fail(PathError("remove", display, err));
}

Result<std::string> ReadFileAt(int dirfd, std::string_view name, size_t max_bytes,
                               std::string_view display) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular file check
  // then turns it away.
  auto fd = OpenBeneath(dirfd, name, O_RDONLY | O_NONBLOCK);
  if (!fd) return Fail(PathError("open", display, fd.error().Errno()));
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return Fail(PathError("stat", display, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("read {}: not a regular file", display));
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    return Fail(Errorf("read {}: file too large", display));
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", display, errno));
    }
    if (n == 0) break;
    // Checked again because the file may have grown since fstat. Exactly max_bytes still passes.
    if (out.size() + static_cast<size_t>(n) > max_bytes) {
      return Fail(Errorf("read {}: file too large", display));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace zorvik::platform
