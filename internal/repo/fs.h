// File helpers of the mirror: exclusive temporary files renamed into place,
// directory trees with a fixed mode, and the check of a destination given to
// a run as root.
#ifndef ZORVIK_INTERNAL_REPO_FS_H_
#define ZORVIK_INTERNAL_REPO_FS_H_

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace zorvik::repo {

// A file opened O_CREAT|O_EXCL|O_NOFOLLOW under `prefix` + random digits in
// a directory. It is removed on destruction unless CommitTo renamed it.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile();
  TempFile(TempFile&& o) noexcept;
  TempFile& operator=(TempFile&& o) noexcept;

  static Result<TempFile> Create(const std::string& dir, std::string_view prefix);
  bool open() const { return fd_ >= 0 || !path_.empty(); }
  Result<void> Write(std::string_view bytes);
  Result<void> Close();
  // Closes when still open, sets `mode` and renames over `target`.
  Result<void> CommitTo(const std::string& target, int mode);

 private:
  void Discard();
  int fd_ = -1;
  std::string path_;
};

// Creates `path` and its missing parents with `mode` (the umask aside).
Result<void> MkdirAll(const std::string& path, int mode);

// The refusal of a destination for a run as root: true when the real path of
// `dest` (its nearest existing ancestor resolved, the rest appended) lies
// under /home/, or when an existing directory on that path is owned by
// another user than root or is group/other-writable without the sticky bit.
bool RefusedAsRoot(const std::string& dest);

}  // namespace zorvik::repo

#endif  // ZORVIK_INTERNAL_REPO_FS_H_
