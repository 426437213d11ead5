// The user and group lookups, chownLike and OwnerText of chown.h, and the
// system-database readers and lchown of chown_internal.h.
#include "internal/da/chown.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "internal/da/chown_internal.h"

namespace zorvik::da {
namespace {

std::vector<char> LookupBuffer(int which) {
  // sysconf returns -1 when the system states no limit, so 16384 bytes is the starting size then.
  // Either figure is only a first guess that the callers may grow.
  long n = ::sysconf(which);
  return std::vector<char>(n > 0 ? static_cast<size_t>(n) : 16384);
}

}  // namespace

Result<SystemUser> LookupSystemUser(std::string_view name) {
  // The C call needs a terminated string, which a string_view does not promise, hence the copy.
  std::string n(name);
  std::vector<char> buf = LookupBuffer(_SC_GETPW_R_SIZE_MAX);
  for (;;) {
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc = ::getpwnam_r(n.c_str(), &pw, buf.data(), buf.size(), &found);
    // ERANGE means the entry did not fit. The buffer doubles until it reaches 16777216 bytes, ten
    // doublings from 16384; at that size ERANGE falls through and is reported as a lookup error,
    // so the loop cannot grow memory without end.
    if (rc == ERANGE && buf.size() < (1u << 24)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc == EINTR) continue;
    if (found == nullptr) {
      // No entry (rc 0, or one of the errnos glibc uses for "not found").
      if (rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM) {
        return Fail(Errorf("user: unknown user {}", n));
      }
      return Fail(PathError("user: lookup", n, rc));
    }
    // The text fields of pw point into buf, which dies on return, so only the numeric ids leave
    // this function.
    return SystemUser{static_cast<int64_t>(pw.pw_uid), static_cast<int64_t>(pw.pw_gid)};
  }
}

Result<int64_t> LookupSystemGroup(std::string_view name) {
  std::string n(name);
  std::vector<char> buf = LookupBuffer(_SC_GETGR_R_SIZE_MAX);
  for (;;) {
    struct group gr;
    struct group* found = nullptr;
    int rc = ::getgrnam_r(n.c_str(), &gr, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 24)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc == EINTR) continue;
    // found stays null both for a missing entry and for a failed read; rc tells them apart, so a
    // database failure is not reported as an unknown group.
    if (found == nullptr) {
      if (rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM) {
        return Fail(Errorf("group: unknown group {}", n));
      }
      return Fail(PathError("group: lookup", n, rc));
    }
    return static_cast<int64_t>(gr.gr_gid);
  }
}

Result<int64_t> SystemUID(std::string_view name) {
  SystemUser u = TRY(LookupSystemUser(name));
  return u.uid;
}

Result<int64_t> SystemPrimaryGID(std::string_view name) {
  SystemUser u = TRY(LookupSystemUser(name));
  return u.gid;
}

Result<int64_t> SystemGID(std::string_view name) { return LookupSystemGroup(name); }

IdLookup LookupUID = SystemUID;
IdLookup LookupGID = SystemGID;
IdLookup LookupPrimaryGID = SystemPrimaryGID;

Result<void> LchownRetry(std::string_view path, uid_t uid, gid_t gid) {
  std::string p(path);
  int rc;
  // Only an interrupted call is repeated. Any other errno ends the loop and is reported with the
  // path.
  do {
    rc = ::lchown(p.c_str(), uid, gid);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(PathError("lchown", p, errno));
  return Ok();
}

Result<void> chownLike(std::string_view path, const struct stat* info) {
  // Null returns before the path is touched, so even a missing path succeeds here.
  if (info == nullptr) return Ok();
  return LchownRetry(path, info->st_uid, info->st_gid);
}

std::string OwnerText(int64_t uid, int64_t gid) {
  return std::to_string(uid) + ":" + std::to_string(gid);
}

}  // namespace zorvik::da
