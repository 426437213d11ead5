// The account's filesystem identity on the calling thread.
//
// The panel runs as root but reads and writes inside a home on behalf of one
// account (the file manager, and every read of a file an account controls,
// internal/da/homeread.h). While an AccountIdentity lives, the calling thread's
// filesystem uid, gid and supplementary groups are the account's, so the
// kernel refuses whatever the account itself could not read or write (a
// root-owned 0600 file, a hard link to another account's file, an ACL) and
// new files belong to the account. Only the calling thread changes: the ids
// are set with setfsuid/setfsgid and the raw per-thread setgroups system call
// (glibc's setgroups would change every thread of the process).
#ifndef ZORVIK_INTERNAL_PLATFORM_IDENTITY_H_
#define ZORVIK_INTERNAL_PLATFORM_IDENTITY_H_

#include <sys/types.h>

#include <vector>

#include "internal/base/result.h"

namespace zorvik::platform {

class [[nodiscard]] AccountIdentity {
 public:
  // Takes the identity (uid, gid, groups) for the calling thread. When the
  // process is not root nothing changes (it cannot act as anyone else and
  // works with its own rights). Nested identities of the same account on one
  // thread change nothing more. Fails when the kernel refuses a change; the
  // thread is then back to its own identity.
  static Result<AccountIdentity> Take(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);

  AccountIdentity(AccountIdentity&& o) noexcept;
  AccountIdentity& operator=(AccountIdentity&&) = delete;
  AccountIdentity(const AccountIdentity&) = delete;
  ~AccountIdentity();  // restores the thread's previous identity

 private:
  AccountIdentity() = default;
  bool active_ = false;
  uid_t old_uid_ = 0;
  gid_t old_gid_ = 0;
  std::vector<gid_t> old_groups_;
};

// The supplementary groups of the system user `name` with `gid` among them;
// just {gid} when the system does not know the name.
std::vector<gid_t> AccountGroups(const char* name, gid_t gid);

}  // namespace zorvik::platform

#endif  // ZORVIK_INTERNAL_PLATFORM_IDENTITY_H_
