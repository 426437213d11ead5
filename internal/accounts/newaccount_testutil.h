// Test support for account creation: recording fakes for the system
// commands (groupadd, useradd, chpasswd, setquota, rndc, chown) and fixed
// user and group tables behind the process-wide lookups, all restored when
// the fixture ends. Every path points into the test's temporary tree.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_NEWACCOUNT_TESTUTIL_H_
#define ZORVIK_INTERNAL_ACCOUNTS_NEWACCOUNT_TESTUTIL_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "internal/accounts/newaccount.h"
#include "internal/da/chown.h"
#include "internal/da/paths.h"
#include "testing/fakeprog.h"
#include "testing/tempdir.h"

namespace zorvik::accounts::testutil {

// Swaps the lookups for tables and the command settings for fakes that
// append one line per run to `<dir>/commands.log`: the fake's name and each
// argument in brackets; chpasswd also records its standard input as
// "stdin:" and the text.
class SystemFakes {
 public:
  explicit SystemFakes(const testing::TempDir& dir) : dir_(dir) {
    saved_uid_ = da::LookupUID;
    saved_gid_ = da::LookupGID;
    saved_user_by_uid_ = LookupUserByUID;
    saved_group_by_gid_ = LookupGroupByGID;
    saved_user_exists_ = SystemUserExists;
    saved_group_exists_ = SystemGroupExists;
    SystemUserExists = [this](std::string_view n) { return users.count(std::string(n)) > 0; };
    SystemGroupExists = [this](std::string_view n) { return groups.count(std::string(n)) > 0; };
    da::LookupUID = [this](std::string_view n) -> Result<int64_t> {
      auto it = users.find(std::string(n));
      if (it == users.end()) return Fail(Errorf("user: unknown user {}", n));
      return it->second;
    };
    da::LookupGID = [this](std::string_view n) -> Result<int64_t> {
      auto it = groups.find(std::string(n));
      if (it == groups.end()) return Fail(Errorf("group: unknown group {}", n));
      return it->second;
    };
    LookupUserByUID = [this](int64_t id) { return Find(users, id); };
    LookupGroupByGID = [this](int64_t id) { return Find(groups, id); };
    for (const char* name : {"groupadd", "useradd", "setquota", "rndc", "chown"}) {
      da::SetPathSetting(std::string(name) + "_bin", Fake(name, false));
    }
    da::SetPathSetting("chpasswd_bin", Fake("chpasswd", true));
  }
  ~SystemFakes() {
    da::LookupUID = saved_uid_;
    da::LookupGID = saved_gid_;
    LookupUserByUID = saved_user_by_uid_;
    LookupGroupByGID = saved_group_by_gid_;
    SystemUserExists = saved_user_exists_;
    SystemGroupExists = saved_group_exists_;
  }
  SystemFakes(const SystemFakes&) = delete;
  SystemFakes& operator=(const SystemFakes&) = delete;

  // What the fakes recorded, "" before any run.
  std::string Log() const { return testing::ReadFileOrEmpty(dir_.Path("commands.log")); }

  // The system tables: name -> id.
  std::map<std::string, int64_t> users{{"mail", 8}};
  std::map<std::string, int64_t> groups{{"mail", 77}, {"access", 78}, {"apache", 79}};

 private:
  static Result<std::string> Find(const std::map<std::string, int64_t>& table, int64_t id) {
    for (const auto& [name, v] : table) {
      if (v == id) return name;
    }
    return Fail(kNotFound);
  }
  std::string Fake(const std::string& name, bool stdin_too) {
    const std::string log = dir_.Path("commands.log");
    std::string script = "#!/bin/sh\n{ " + testing::PrintArgsInBrackets(name) +
                         "; printf '\\n'; } >> " + log + "\n";
    if (stdin_too) script += "{ printf 'stdin:'; cat; } >> " + log + "\n";
    return dir_.WriteFile("fakes/" + name, script, 0755);
  }

  const testing::TempDir& dir_;
  da::IdLookup saved_uid_, saved_gid_;
  NameByID saved_user_by_uid_, saved_group_by_gid_;
  NameExists saved_user_exists_, saved_group_exists_;
};

}  // namespace zorvik::accounts::testutil

#endif  // ZORVIK_INTERNAL_ACCOUNTS_NEWACCOUNT_TESTUTIL_H_
