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

std::string ThrowawayUser::Create(const std::string& name, const std::string& home) {
  ExecResult add =
      ExecRetried({"/usr/sbin/useradd", "-M", "-U", "-d", home, "-s", "/bin/sh", name});
  if (add.exit_code != 0) return "useradd " + name + ": " + add.err;
  name_ = name;
  created_ = true;
  const passwd* pw = ::getpwnam(name.c_str());
  if (pw == nullptr) return "no passwd entry for " + name;
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;
  return "";
}

void ThrowawayUser::Remove() {
  if (!created_) return;
  created_ = false;
  ExecResult del = ExecRetried({"/usr/sbin/userdel", name_});
  EXPECT_EQ(del.exit_code, 0) << del.err;
}

}  // namespace zorvik::testing
