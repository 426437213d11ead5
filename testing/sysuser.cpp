/*
 * Makes and deletes real accounts by running useradd and userdel, with retries.
 * ThrowawayUser::Create records whether AddSystemUser made the account, and Remove acts on that
 * record, so a name that useradd refused is not deleted.
 */
#include "testing/sysuser.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <chrono>
#include <thread>

namespace zorvik::testing {

ExecResult ExecRetried(const std::vector<std::string>& argv) {
  ExecResult r;
  for (int i = 0; i < 30; ++i) {
    r = Exec(argv);
    if (r.exit_code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return r;
}

SystemUser AddSystemUser(const std::string& name, const std::string& home,
                         const std::string& shell) {
  SystemUser u;
  ExecResult add = ExecRetried({"/usr/sbin/useradd", "-M", "-U", "-d", home, "-s", shell, name});
  if (add.exit_code != 0) {
    u.err = "useradd " + name + ": " + add.err;
    return u;
  }
  // Set before the lookup, so an account whose passwd entry is not found still gets removed later,
  // although `err` is filled.
  u.added = true;
  const passwd* pw = ::getpwnam(name.c_str());
  if (pw == nullptr) {
    u.err = "no passwd entry for " + name;
    return u;
  }
  u.uid = pw->pw_uid;
  u.gid = pw->pw_gid;
  return u;
}

std::string ThrowawayUser::Create(const std::string& name, const std::string& home,
                                  const std::string& shell) {
  SystemUser u = AddSystemUser(name, home, shell);
  if (u.added) {
    name_ = name;
    created_ = true;
  }
  uid_ = u.uid;
  gid_ = u.gid;
  return u.err;
}

void ThrowawayUser::Remove() {
  if (!created_) return;
  // Cleared before userdel runs, so the destructor does not try again after an explicit Remove,
  // even one that failed.
  created_ = false;
  ExecResult del = ExecRetried({"/usr/sbin/userdel", name_});
  EXPECT_EQ(del.exit_code, 0) << del.err;
}

}  // namespace zorvik::testing
