// Test support for account management: recording fakes for the commands
// that change host accounts and services (chpasswd, usermod, systemctl), able
// to fail on demand, and fixed uid tables behind the process-wide lookups,
// all restored when the object goes. Every path points into the test's
// temporary tree.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_MANAGE_TESTUTIL_H_
#define ZORVIK_INTERNAL_ACCOUNTS_MANAGE_TESTUTIL_H_

#include <crypt.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/accounts/limits.h"
#include "internal/accounts/manage.h"
#include "internal/base/result.h"
#include "internal/da/chown.h"
#include "internal/da/paths.h"
#include "testing/fakeprog.h"
#include "testing/tempdir.h"

namespace zorvik::accounts::testutil {

// Each fake appends to `<dir>/commands.log` per run: a line of its name and
// each argument in brackets, then "stdin:", its standard input and a line
// feed. A fake exits 1 after recording while `<dir>/fail-<name>` exists
// (FailNext).
// True when `hash` is a crypt string of `password`, as crypt_r reads it.
inline bool Verifies(const std::string& password, const std::string& hash) {
  struct crypt_data data = {};
  const char* out = crypt_r(password.c_str(), hash.c_str(), &data);
  return out != nullptr && out[0] != '*' && hash == out;
}

class ManageFakes {
 public:
  explicit ManageFakes(const testing::TempDir& dir) : dir_(dir) {
    saved_uid_ = da::LookupUID;
    saved_gid_ = da::LookupGID;
    saved_primary_ = da::LookupPrimaryGID;
    saved_uid_text_ = LookupUIDText;
    da::LookupUID = [this](std::string_view n) -> Result<int64_t> {
      auto it = uids.find(std::string(n));
      if (it == uids.end()) return Fail(Errorf("user: unknown user {}", n));
      return it->second;
    };
    da::LookupPrimaryGID = da::LookupUID;
    da::LookupGID = [this](std::string_view n) -> Result<int64_t> {
      if (n == "mail") return mail_gid;
      return Fail(Errorf("group: unknown group {}", n));
    };
    LookupUIDText = [this](std::string_view n) -> Result<std::string> {
      auto it = uids.find(std::string(n));
      if (it == uids.end()) return Fail(Errorf("user: unknown user {}", n));
      return std::to_string(it->second);
    };
    for (const char* name : {"chpasswd", "usermod", "systemctl"}) {
      da::SetPathSetting(std::string(name) + "_bin", Fake(name));
    }
  }
  ~ManageFakes() {
    da::LookupUID = saved_uid_;
    da::LookupGID = saved_gid_;
    da::LookupPrimaryGID = saved_primary_;
    LookupUIDText = saved_uid_text_;
  }
  ManageFakes(const ManageFakes&) = delete;
  ManageFakes& operator=(const ManageFakes&) = delete;

  // What the fakes recorded, "" before any run.
  std::string Log() const { return testing::ReadFileOrEmpty(dir_.Path("commands.log")); }
  // Makes the fake `name` fail from now on.
  void FailNext(const std::string& name) const { dir_.WriteFile("fail-" + name, ""); }
  std::string Bin(const std::string& name) const { return dir_.Path("fakes/" + name); }

  // The demo tree's accounts with their demo uids (primary group: the same).
  std::map<std::string, int64_t> uids{
      {"admin", 1000}, {"resel", 1001}, {"alice", 1002}, {"bob", 1003}, {"carol", 1004}};
  int64_t mail_gid = 12;

 private:
  std::string Fake(const std::string& name) {
    const std::string log = dir_.Path("commands.log");
    const std::string script =
        "#!/bin/sh\n{ " + testing::PrintArgsInBrackets(name) +
        "; printf '\\nstdin:'; cat; printf '\\n'; } >> " +
        log + "\n[ -e " + dir_.Path("fail-" + name) + " ] && exit 1\nexit 0\n";
    return dir_.WriteFile("fakes/" + name, script, 0755);
  }

  const testing::TempDir& dir_;
  da::IdLookup saved_uid_, saved_gid_, saved_primary_;
  std::function<Result<std::string>(std::string_view)> saved_uid_text_;
};

}  // namespace zorvik::accounts::testutil

#endif  // ZORVIK_INTERNAL_ACCOUNTS_MANAGE_TESTUTIL_H_
