/*
 * Mounts a size-limited tmpfs and remounts it to change its limit or read-only state. Both changes
 * go through SetReadOnly, which restates the remembered size and returns false unless the
 * constructor's mount succeeded.
 */
#include "testing/mount.h"

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zorvik::testing {

ScopedTmpfs::ScopedTmpfs(std::string dir, size_t bytes) : dir_(std::move(dir)), bytes_(bytes) {
  if (::geteuid() != 0) {
    why_ = "mounting a tmpfs needs root";
    return;
  }
  const std::string opts = "size=" + std::to_string(bytes_) + ",mode=0755";
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
    why_ = std::string("mount tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

ScopedTmpfs::~ScopedTmpfs() {
  // A lazy unmount works even while files there are open, where a plain one would fail with EBUSY.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

bool ScopedTmpfs::SetReadOnly(bool ro) {
  if (!mounted_) return false;
  const std::string opts = "size=" + std::to_string(bytes_);
  unsigned long flags = MS_REMOUNT | (ro ? MS_RDONLY : 0);
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", flags, opts.c_str()) != 0) return false;
  ro_ = ro;
  return true;
}

bool ScopedTmpfs::LeaveFree(size_t bytes) {
  struct statvfs vfs;
  if (!mounted_ || ::statvfs(dir_.c_str(), &vfs) != 0) return false;
  // With 4096-byte blocks, 256 in total and 250 free, `used` is 24576, so LeaveFree(8192) sets the
  // limit to 32768.
  const size_t used = (vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
  bytes_ = used + bytes;
  return SetReadOnly(ro_);
}

}  // namespace zorvik::testing
