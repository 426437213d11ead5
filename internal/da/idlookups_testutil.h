// Fixed answers of the process-wide id lookups (chown.h) for tests whose
// accounts are no system accounts (the demo tree's): every name is `uid`
// with primary group `gid` while the object lives, so reads done with an
// account's rights (homeread.h) run as that uid. The lookups in force before
// are put back on destruction.
#ifndef ZORVIK_INTERNAL_DA_IDLOOKUPS_TESTUTIL_H_
#define ZORVIK_INTERNAL_DA_IDLOOKUPS_TESTUTIL_H_

#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/da/chown.h"

namespace zorvik::da::testutil {

class ScopedIdLookups {
 public:
  ScopedIdLookups(int64_t uid, int64_t gid)
      : uid_(uid), gid_(gid), saved_uid_(LookupUID), saved_gid_(LookupPrimaryGID) {
    LookupUID = [uid](std::string_view) -> Result<int64_t> { return uid; };
    LookupPrimaryGID = [gid](std::string_view) -> Result<int64_t> { return gid; };
  }
  ~ScopedIdLookups() {
    LookupUID = saved_uid_;
    LookupPrimaryGID = saved_gid_;
  }
  ScopedIdLookups(const ScopedIdLookups&) = delete;
  ScopedIdLookups& operator=(const ScopedIdLookups&) = delete;

  // Gives `path` (not a link's target) to the ids when the test runs as
  // root, so the account may read what the test wrote as its file; false
  // when that fails.
  bool Own(const std::string& path) const {
    if (::geteuid() != 0) return true;
    return ::lchown(path.c_str(), static_cast<uid_t>(uid_), static_cast<gid_t>(gid_)) == 0;
  }

 private:
  int64_t uid_, gid_;
  IdLookup saved_uid_, saved_gid_;
};

}  // namespace zorvik::da::testutil

#endif  // ZORVIK_INTERNAL_DA_IDLOOKUPS_TESTUTIL_H_
