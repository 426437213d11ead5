// A small tmpfs mounted over a test's folder, for faults only a file system
// can give (a full disk, a read-only folder). Mounting needs root and a
// kernel that allows it here; a test that cannot mount skips with Why().
#ifndef ZORVIK_TESTING_MOUNT_H_
#define ZORVIK_TESTING_MOUNT_H_

#include <cstddef>
#include <string>

namespace zorvik::testing {

class ScopedTmpfs {
 public:
  // Mounts a tmpfs of `bytes` at the existing folder `dir`.
  ScopedTmpfs(std::string dir, size_t bytes);
  // Detaches the mount (whatever still uses it).
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool ok() const { return mounted_; }
  // Why the mount failed ("" when mounted).
  const std::string& Why() const { return why_; }
  // Remounts read-only or writable; false on failure.
  bool SetReadOnly(bool ro);
  // Remounts with room for `bytes` beyond what is used now (whole pages), so
  // the next writes fill it; false on failure.
  bool LeaveFree(size_t bytes);

 private:
  std::string dir_;
  size_t bytes_;
  bool ro_ = false;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace zorvik::testing

#endif  // ZORVIK_TESTING_MOUNT_H_
