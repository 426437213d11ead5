/*
 * Writes files through exclusively created temporary names that are renamed into place, creates
 * directory trees with a fixed mode, and judges whether a destination is acceptable for a run as
 * root. A TempFile goes through Create, Write and CommitTo in that order, and at every point
 * before the rename its destructor closes and deletes the file. An early return on error therefore
 * needs no cleanup code. The destination check resolves symlinks first and looks at owners and
 * modes afterwards, and most paths it cannot resolve count as refused.
 */
#include "internal/repo/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/strings.h"

namespace zorvik::repo {

TempFile::~TempFile() { Discard(); }

// Takes over descriptor and path. The source is emptied explicitly, since a moved-from string has
// no guaranteed content and a leftover path would make the source's destructor delete the file.
TempFile::TempFile(TempFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {
  o.fd_ = -1;
  o.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
  // Without this test a self-move would let Discard delete the very file being kept.
  if (this != &o) {
    Discard();
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
    o.path_.clear();
  }
  return *this;
}

// Releases whatever is still held. After CommitTo or a move the path is empty and nothing is
// deleted; the reset makes a second call harmless.
void TempFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
  fd_ = -1;
  path_.clear();
}

// Tries up to 100 random names of at most ten digits. Only a name already taken leads to another
// try; any other error, such as a missing directory, is returned at once.
Result<TempFile> TempFile::Create(const std::string& dir, std::string_view prefix) {
  // On the heap, not in every thread's static TLS block (2.5 KB each).
  static thread_local std::unique_ptr<std::mt19937_64> rng;
  // Seeded once per thread at first use, so threads share no generator and need no lock.
  if (!rng) rng = std::make_unique<std::mt19937_64>(std::random_device{}());
  for (int i = 0; i < 100; ++i) {
    std::string path = dir + "/" + std::string(prefix) + std::to_string((*rng)() % 10000000000ULL);
    // O_EXCL makes the kernel refuse an existing name, symlinks included, so no other file can be
    // opened or truncated by accident. Mode 0600 keeps the unfinished content private until
    // CommitTo sets the final mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      TempFile t;
      t.fd_ = fd;
      t.path_ = std::move(path);
      return t;
    }
    if (errno != EEXIST) return Fail(PathError("open", path, errno));
  }
  // Reached when all 100 names were taken; the path in the error is the bare prefix, as no single
  // name is to blame.
  return Fail(PathError("open", dir + "/" + std::string(prefix), EEXIST));
}

Result<void> TempFile::Write(std::string_view bytes) {
  // write may take fewer bytes than offered, so the loop drops what was written and continues with
  // the rest. Empty input succeeds without a system call.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal interrupted the call before anything was written; the same bytes are offered
      // again.
      if (errno == EINTR) continue;
      return Fail(PathError("write", path_, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// May be called repeatedly: once closed it returns success. The path stays set, so a file closed
// but not committed is still deleted by the destructor.
Result<void> TempFile::Close() {
  if (fd_ < 0) return Ok();
  int rc = ::close(fd_);
  // Cleared before the result is looked at. Linux releases the descriptor even when close reports
  // an error, and a second close could hit a number already reused elsewhere.
  fd_ = -1;
  if (rc != 0) return Fail(PathError("close", path_, errno));
  return Ok();
}

Result<void> TempFile::CommitTo(const std::string& target, int mode) {
  // Some write errors surface only at close, so a failure here must stop the commit before the old
  // target is replaced.
  TRY(Close());
  // Set before the rename, so the target never appears under its final name with mode 0600. chmod
  // ignores the umask, unlike the mode given to open.
  if (::chmod(path_.c_str(), static_cast<mode_t>(mode)) != 0)
    return Fail(PathError("chmod", path_, errno));
  // rename replaces an existing target in one step and works only within one file system. On
  // failure path_ is still set and the temporary file is removed later.
  if (::rename(path_.c_str(), target.c_str()) != 0) return Fail(PathError("rename", path_, errno));
  // The old name no longer exists; clearing it tells the destructor that there is nothing to
  // delete.
  path_.clear();
  return Ok();
}

Result<void> MkdirAll(const std::string& path, int mode) {
  std::vector<std::string> made;
  // made receives the directories that this call created. Only these get their mode corrected, so
  // directories that were there before keep theirs.
  Result<void> r = zorvik::MkdirAll(path, static_cast<mode_t>(mode), &made);
  // The umask must not narrow the mirror's directories.
  for (const std::string& dir : made) ::chmod(dir.c_str(), static_cast<mode_t>(mode));
  return r;
}

bool RefusedAsRoot(const std::string& dest) {
  std::string abs = dest;
  if (!abs.starts_with("/")) {
    char cwd[PATH_MAX];
    // Without a working directory a relative path cannot be resolved, and the answer is to refuse.
    if (::getcwd(cwd, sizeof cwd) == nullptr) return true;
    abs = std::string(cwd) + "/" + abs;
  }
  // Split off the part that does not exist yet; resolve the rest.
  std::vector<std::string> missing;
  std::string existing = abs;
  char real[PATH_MAX];
  // Shortens the path from the right until it resolves. For /srv/mirror/new where only /srv
  // exists, it strips "new", then "mirror", and ends with existing = /srv and missing = {mirror,
  // new}. Errors other than ENOENT, such as a denied directory or a symlink loop, refuse at once.
  while (::realpath(existing.c_str(), real) == nullptr) {
    if (errno != ENOENT) return true;
    size_t slash = existing.find_last_of('/');
    if (slash == std::string::npos) return true;
    missing.insert(missing.begin(), existing.substr(slash + 1));
    // A slash at index 0 means that the parent is the root; substr(0, 0) would give an empty path.
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
  std::string resolved = real;
  // A missing part may hold "..": clean it lexically (nothing below exists).
  std::vector<std::string> parts;
  for (const std::string& p : Split(resolved, "/"))
    if (!p.empty()) parts.push_back(p);
  for (const std::string& p : missing) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(p);
  }
  std::string full;
  for (const std::string& p : parts) full += "/" + p;
  if (full.empty()) full = "/";
  // Tested on the resolved path, so a symlink elsewhere that leads into /home is caught too. The
  // trailing slash keeps names such as /homepage out.
  if (full.starts_with("/home/")) return true;
  // Every existing directory from / down must be root's and not writable by
  // others (sticky directories such as /tmp aside).
  std::string cur;
  // Holds every prefix from the root down: for /srv/mirror it becomes /, /srv and /srv/mirror. A
  // parent matters as much as the last directory, since whoever can write to it can rename what
  // lies below.
  std::vector<std::string> walk = {"/"};
  for (const std::string& p : parts) {
    cur += "/" + p;
    walk.push_back(cur);
  }
  for (const std::string& d : walk) {
    struct stat st;
    // Stops at the first part that does not exist. lstat is used so that a symlink is seen as
    // itself and refused by the next test, for example a dangling one that realpath had reported
    // as missing.
    if (::lstat(d.c_str(), &st) != 0) break;
    if (!S_ISDIR(st.st_mode)) return true;
    if (st.st_uid != 0) return true;
    // Mode 0775 is refused, while 1777 passes: the sticky bit stops other users from renaming or
    // deleting entries that are not theirs.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return true;
  }
  return false;
}

}  // namespace zorvik::repo
