/*
 * Reads a directory in one pass, filters by name and then by type, and sorts what is left.
 */
#include "internal/da/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace zorvik::da {

Result<std::vector<std::string>> SubdirNames(const std::string& dir,
                                             const std::function<bool(std::string_view)>& accept,
                                             bool missing_ok) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT && missing_ok) return std::vector<std::string>{};
    return Fail(PathError("open", dir, errno));
  }
  std::vector<std::string> names;
  int read_err = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; clearing errno first tells the two
    // apart.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      read_err = errno;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !accept(name)) continue;
    // An entry whose status cannot be read, for instance because it has just been removed, is
    // skipped without failing the listing.
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
      continue;
    }
    names.emplace_back(name);
  }
  ::closedir(d);
  if (read_err != 0) return Fail(PathError("readdirent", dir, read_err));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zorvik::da
