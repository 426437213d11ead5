#include "internal/da/twostep.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/kv.h"
#include "internal/da/namedlock.h"
#include "internal/da/services.h"

namespace zorvik::da {
namespace {

// Holds the account's in-process mutex and an exclusive advisory lock
// (flock) on its user.conf, so that neither another thread nor another
// process that locks the same way can read and write the file in between.
class AccountConfLock {
 public:
  ~AccountConfLock() {
    if (fd_ >= 0) ::close(fd_);  // drops the flock; then `held_` unlocks
  }
  AccountConfLock(const AccountConfLock&) = delete;
  AccountConfLock& operator=(const AccountConfLock&) = delete;

  static Result<std::unique_ptr<AccountConfLock>> Take(const std::string& name,
                                                       const std::string& path) {
    std::unique_ptr<AccountConfLock> lock(new AccountConfLock(name));
    // user.conf is replaced by rename, so the lock may end up on a file that
    // is no longer the one at the path: lock, then check that the path still
    // names the locked file, and start again when it does not.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT) return Fail(kNotFound);
        return Fail(PathError("open", path, errno));
      }
      lock->fd_ = fd;
      while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return Fail(PathError("flock", path, errno));
      }
      struct stat held, now;
      if (::fstat(fd, &held) != 0) return Fail(PathError("fstat", path, errno));
      if (::stat(path.c_str(), &now) != 0) {
        if (errno == ENOENT) return Fail(kNotFound);
        return Fail(PathError("stat", path, errno));
      }
      if (held.st_dev == now.st_dev && held.st_ino == now.st_ino) return lock;
      ::close(fd);
      lock->fd_ = -1;
    }
    return Fail(Errorf("lock {}: file keeps being replaced", path));
  }

 private:
  explicit AccountConfLock(const std::string& name) : held_("account", name) {}
  NamedLock held_;
  int fd_ = -1;
};

}  // namespace

std::vector<std::string> ScratchHashes(const Account& account) {
  return splitList(account.File.Get(kTwoStepScratchKey));
}

TwoStepState TwoStepStateOf(const Account& account) {
  TwoStepState s;
  s.Enabled = account.File.Bool(kTwoStepKey) && !account.File.Get(kTwoStepSecretKey).empty();
  s.DirectAdminFlag = account.TwoStepAuth;
  s.ScratchRemaining = static_cast<int64_t>(ScratchHashes(account).size());
  return s;
}

Result<int64_t> ConsumeScratchCode(const Root& root, const Account& account, int64_t index) {
  const std::vector<std::string> checked = ScratchHashes(account);
  if (index < 0 || index >= static_cast<int64_t>(checked.size())) {
    return Fail(Error("bad scratch index"));
  }
  const std::string& name = account.Username;
  if (!ValidUsername(name)) return Fail(Errorf("invalid username {}", Quote(name)));
  const std::string& code_hash = checked[static_cast<size_t>(index)];
  const std::string path = root.User(name, "user.conf");

  auto lock = TRY(AccountConfLock::Take(name, path));
  KV conf = TRY(ReadKV(path));
  std::vector<std::string> fresh = splitList(conf.Get(kTwoStepScratchKey));
  auto it = std::find(fresh.begin(), fresh.end(), code_hash);
  if (it == fresh.end()) return Fail(Error("scratch code already used"));
  fresh.erase(it);
  conf.Set(kTwoStepScratchKey, Join(fresh, ","));
  TRY(WriteKV(path, conf, 0600));
  return static_cast<int64_t>(fresh.size());
}

void to_json(nlohmann::ordered_json& j, const TwoStepState& s) {
  j = nlohmann::ordered_json::object();
  j["enabled"] = s.Enabled;
  j["directadmin_enabled"] = s.DirectAdminFlag;
  j["scratch_remaining"] = s.ScratchRemaining;
}

}  // namespace zorvik::da
