/*
 * Answers path questions through stat and builds directory chains by recursing to the parent
 * before making the child, stopping at the first error.
 */
#include "internal/base/files.h"

#include <sys/stat.h>

#include <cerrno>

namespace zorvik {

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<void> MkdirAll(const std::string& dir, mode_t mode, std::vector<std::string>* made) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(PathError("mkdir", dir, ENOTDIR));
  }
  const size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) TRY(MkdirAll(dir.substr(0, slash), mode, made));
  if (::mkdir(dir.c_str(), mode) != 0) {
    // Saved because the stat below may overwrite errno.
    const int err = errno;
    // A final slash also ends here: for "a/b/" the recursion has already made "a/b".
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Ok();
    return Fail(PathError("mkdir", dir, err));
  }
  if (made != nullptr) made->push_back(dir);
  return Ok();
}

}  // namespace zorvik
