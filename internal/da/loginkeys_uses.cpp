#include "internal/da/loginkeys_uses.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/da/chown.h"
#include "internal/da/kv.h"
#include "internal/da/namedlock.h"
#include "internal/da/patterns.h"

namespace zorvik::da {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);  // also drops a flock
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<std::string> KeyDir(const Root& root, std::string_view user, std::string_view key) {
  if (!ValidUsername(user)) return Fail(Error("invalid username"));
  if (!Matches(PatternId::kLoginKeyName, key)) return Fail(Error("invalid login key name"));
  return root.User(user, "login_keys", key);
}

// The count in the open file; text that is not a number counts 0.
Result<int64_t> ReadCount(int fd, const std::string& path) {
  std::string text;
  char buf[64];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
    if (text.size() > 64) break;  // a count is never this long
  }
  const int64_t n = parseInt(text);
  return n < 0 ? 0 : n;
}

}  // namespace

Result<int64_t> LoginKeyUses(const Root& root, std::string_view user, std::string_view key) {
  const std::string path = TRY(KeyDir(root, user, key)) + "/" + std::string(kLoginKeyUsesFile);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return 0;
    return Fail(PathError("open", path, errno));
  }
  return ReadCount(fd.get(), path);
}

Result<bool> TakeLoginKeyUse(const Root& root, std::string_view user, std::string_view key,
                             int64_t max_uses) {
  const std::string dir = TRY(KeyDir(root, user, key));
  if (max_uses <= 0) return true;
  const std::string path = dir + "/" + std::string(kLoginKeyUsesFile);

  NamedLock lock("login key", path);
  bool created = false;
  int raw = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (raw < 0 && errno == ENOENT) {
    raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    created = raw >= 0;
    // Another process made it in between: use that one.
    if (raw < 0 && errno == EEXIST) raw = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  }
  if (raw < 0) return Fail(PathError("open", path, errno));
  Fd fd(raw);
  if (created) {
    // Owned like the key's other file, as DirectAdmin's data files are.
    struct stat conf;
    if (::lstat((dir + "/key.conf").c_str(), &conf) == 0) (void)chownLike(path, &conf);
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(PathError("flock", path, errno));
  }
  // The file is rewritten in place (never replaced), so the lock always
  // covers the file at the path.
  const int64_t used = TRY(ReadCount(fd.get(), path));
  if (used >= max_uses) return false;
  const std::string text = std::to_string(used + 1) + "\n";
  // Written over the old count, then cut to length: the count only grows, so
  // an interruption part way never leaves a smaller number behind.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n =
        ::pwrite(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path, errno));
    }
    done += static_cast<size_t>(n);
  }
  if (::ftruncate(fd.get(), static_cast<off_t>(text.size())) != 0) {
    return Fail(PathError("truncate", path, errno));
  }
  if (::fsync(fd.get()) != 0) return Fail(PathError("fsync", path, errno));
  return true;
}

}  // namespace zorvik::da
