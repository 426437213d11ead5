/*
 * A dump passes through one descriptor in three steps: Create makes the temporary file, the
 * callback from Writer appends to it, and Rewind reports its length and moves the offset back for
 * reading.
 */
#include "internal/databases/dumpfile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorvik::databases {

Result<std::unique_ptr<DumpFile>> DumpFile::Create() {
  const char* t = getenv("TMPDIR");
  std::string path =
      std::string((t != nullptr && *t != '\0') ? t : "/tmp") + "/.zorvik-dump-XXXXXX.sql.gz";
  // The 7 is the length of ".sql.gz", which mkostemps keeps while it replaces the X's in place, so
  // path then holds the real name.
  int fd = mkostemps(path.data(), 7, O_CLOEXEC);
  if (fd < 0) return Fail(PathError("create", path, errno));
  if (fchmod(fd, 0600) != 0) {
    // Saved first, as close and unlink may overwrite errno.
    int err = errno;
    close(fd);
    unlink(path.c_str());
    return Fail(PathError("chmod", path, err));
  }
  return std::unique_ptr<DumpFile>(new DumpFile(fd, std::move(path)));
}

DumpFile::~DumpFile() {
  close(fd_);
  unlink(path_.c_str());
}

// The callback captures this, so it must not outlive the DumpFile.
ByteWriter DumpFile::Writer() {
  return [this](std::string_view chunk) -> Result<void> {
    while (!chunk.empty()) {
      ssize_t n = write(fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(PathError("write", path_, errno));
      chunk.remove_prefix(static_cast<size_t>(n));
    }
    return Ok();
  };
}

Result<int64_t> DumpFile::Rewind() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return Fail(PathError("stat", path_, errno));
  if (lseek(fd_, 0, SEEK_SET) != 0) return Fail(PathError("seek", path_, errno));
  return static_cast<int64_t>(st.st_size);
}

}  // namespace zorvik::databases
