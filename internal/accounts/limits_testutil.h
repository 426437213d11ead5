// Test support for the resource limits: the systemd folder, a cgroup v2
// accounting tree and a recording systemctl, all inside the test's temporary
// tree, and a fixed table behind LookupUIDText; restored when the fixture
// ends.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_LIMITS_TESTUTIL_H_
#define ZORVIK_INTERNAL_ACCOUNTS_LIMITS_TESTUTIL_H_

#include <map>
#include <string>
#include <string_view>

#include "internal/accounts/limits.h"
#include "internal/da/paths.h"
#include "testing/fakeprog.h"
#include "testing/tempdir.h"

namespace zorvik::accounts::testutil {

// Points systemd_dir at <dir>/systemd, cgroup_root at <dir>/cgroup and
// systemctl_bin at a fake that appends "systemctl [arg]..." lines to
// <dir>/systemctl.log (and fails with status 1 while <dir>/systemctl.fail
// exists). LookupUIDText answers from `uids`.
class LimitsFakes {
 public:
  explicit LimitsFakes(const testing::TempDir& dir) : dir_(dir) {
    saved_lookup_ = LookupUIDText;
    LookupUIDText = [this](std::string_view n) -> Result<std::string> {
      auto it = uids.find(std::string(n));
      if (it == uids.end()) return Fail(Errorf("user: unknown user {}", n));
      return it->second;
    };
    dir_.MkdirAll("systemd");
    da::SetPathSetting("systemd_dir", dir_.Path("systemd"));
    da::SetPathSetting("cgroup_root", dir_.Path("cgroup"));
    const std::string log = dir_.Path("systemctl.log");
    da::SetPathSetting(
        "systemctl_bin",
        dir_.WriteFile("fakes/systemctl",
                       "#!/bin/sh\n{ " + testing::PrintArgsInBrackets("systemctl") +
                           "; printf '\\n'; } >> " + log + "\n[ -e " +
                           dir_.Path("systemctl.fail") + " ] && exit 1\nexit 0\n",
                       0755));
  }
  ~LimitsFakes() { LookupUIDText = saved_lookup_; }
  LimitsFakes(const LimitsFakes&) = delete;
  LimitsFakes& operator=(const LimitsFakes&) = delete;

  // What the fake systemctl recorded, "" before any run.
  std::string Log() const { return testing::ReadFileOrEmpty(dir_.Path("systemctl.log")); }
  // The drop-in of `uid` as written, "" when there is none.
  std::string DropIn(const std::string& uid) const {
    return testing::ReadFileOrEmpty(LimitsDropIn(uid));
  }

  // An accounting file of the slice of `uid` (user.slice/user-<uid>.slice/
  // <file>) with `content`, as cgroup v2 shows it.
  void WriteCounter(const std::string& uid, const std::string& file,
                    const std::string& content) const {
    dir_.WriteFile("cgroup/user.slice/user-" + uid + ".slice/" + file, content, 0444);
  }

  // name -> uid text.
  std::map<std::string, std::string> uids;

 private:
  const testing::TempDir& dir_;
  UIDTextLookup saved_lookup_;
};

}  // namespace zorvik::accounts::testutil

#endif  // ZORVIK_INTERNAL_ACCOUNTS_LIMITS_TESTUTIL_H_
