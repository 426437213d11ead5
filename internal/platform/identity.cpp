#include "internal/platform/identity.h"

#include <grp.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zorvik::platform {
namespace {

// The identity in force on this thread when one was taken (nesting).
thread_local int t_depth = 0;
thread_local uid_t t_uid = 0;

// The current fsuid: setfsuid answers the previous value, and -1 changes
// nothing.
uid_t CurrentFsUID() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t CurrentFsGID() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

// The thread's own supplementary groups, and a change of them for this thread
// only (the raw system call; glibc broadcasts its wrapper to every thread).
Result<std::vector<gid_t>> ThreadGroups() {
  long n = ::syscall(SYS_getgroups, 0, nullptr);
  if (n < 0) return Fail(PathError("getgroups", "", errno));
  std::vector<gid_t> out(static_cast<size_t>(n));
  if (n > 0) {
    n = ::syscall(SYS_getgroups, n, out.data());
    if (n < 0) return Fail(PathError("getgroups", "", errno));
    out.resize(static_cast<size_t>(n));
  }
  return out;
}
bool SetThreadGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

}  // namespace

std::vector<gid_t> AccountGroups(const char* name, gid_t gid) {
  int n = 32;
  std::vector<gid_t> out(static_cast<size_t>(n));
  for (int attempt = 0; attempt < 4; ++attempt) {
    int got = n;
    if (::getgrouplist(name, gid, out.data(), &got) >= 0) {
      out.resize(static_cast<size_t>(got));
      return out;
    }
    n = got > n ? got : n * 2;
    out.resize(static_cast<size_t>(n));
  }
  return {gid};
}

Result<AccountIdentity> AccountIdentity::Take(uid_t uid, gid_t gid,
                                              const std::vector<gid_t>& groups) {
  AccountIdentity id;
  if (::geteuid() != 0) return id;
  if (t_depth > 0) {
    if (t_uid != uid) return Fail(Errorf("another account's identity is in force"));
    ++t_depth;
    id.active_ = true;
    return id;
  }
  id.old_uid_ = CurrentFsUID();
  id.old_gid_ = CurrentFsGID();
  id.old_groups_ = TRY(ThreadGroups());
  // Groups first: once the fsuid is the account's the thread keeps
  // CAP_SETGID (not a filesystem capability), but ordering keeps the window
  // with mixed ids free of the account's uid.
  if (!SetThreadGroups(groups)) return Fail(PathError("setgroups", "", errno));
  ::setfsgid(gid);
  ::setfsuid(uid);
  if (CurrentFsGID() != gid || CurrentFsUID() != uid) {
    ::setfsuid(id.old_uid_);
    ::setfsgid(id.old_gid_);
    (void)SetThreadGroups(id.old_groups_);
    return Fail(Errorf("cannot take the account's filesystem identity"));
  }
  t_depth = 1;
  t_uid = uid;
  id.active_ = true;
  return id;
}

AccountIdentity::AccountIdentity(AccountIdentity&& o) noexcept
    : active_(std::exchange(o.active_, false)),
      old_uid_(o.old_uid_),
      old_gid_(o.old_gid_),
      old_groups_(std::move(o.old_groups_)) {}

AccountIdentity::~AccountIdentity() {
  if (!active_) return;
  if (--t_depth > 0) return;
  ::setfsuid(old_uid_);
  ::setfsgid(old_gid_);
  (void)SetThreadGroups(old_groups_);
}

}  // namespace zorvik::platform
