// Throwaway system accounts for the file manager's tests: created as root
// with useradd, their homes below a temporary home root that they can
// traverse, removed with userdel afterwards. Tests that need them skip with
// a clear message when not run as root.
#ifndef ZORVIK_INTERNAL_FILES_ACCOUNT_TESTUTIL_H_
#define ZORVIK_INTERNAL_FILES_ACCOUNT_TESTUTIL_H_

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/da/paths.h"
#include "testing/exec.h"
#include "testing/sysuser.h"
#include "testing/tempdir.h"

namespace zorvik::files::testutil {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

inline bool IsRoot() { return geteuid() == 0; }

// Creates a system account named "zfm<suffix><pid % 100000>" whose home is
// <home_root>/<name> (made here, mode 0755, owned by the account). Fails the
// test when useradd fails.
inline Account MakeAccount(const std::string& home_root, const std::string& suffix) {
  Account a;
  a.name = "zfm" + suffix + std::to_string(getpid() % 100000);
  a.home = home_root + "/" + a.name;
  testing::Exec({"/usr/sbin/userdel", a.name});  // left over by a killed run
  testing::SystemUser u = testing::AddSystemUser(a.name, a.home, "/usr/sbin/nologin");
  EXPECT_EQ(u.err, "");
  a.uid = u.uid;
  a.gid = u.gid;
  mkdir(a.home.c_str(), 0755);
  EXPECT_EQ(chown(a.home.c_str(), a.uid, a.gid), 0);
  return a;
}

inline void RemoveAccount(const Account& a) {
  if (!a.name.empty()) testing::Exec({"/usr/sbin/userdel", a.name});
}

// A temporary tree with a home root the accounts can traverse, set as the
// home_root setting; two throwaway accounts (the owner of the sandbox and
// another one). Skips when not root.
class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root: creates throwaway system accounts with useradd";
    da::ResetPathSettingsForTesting();
    chmod(dir_.path().c_str(), 0755);
    home_root_ = dir_.MkdirAll("home");
    chmod(home_root_.c_str(), 0755);
    da::SetPathSetting("home_root", home_root_);
    user_ = MakeAccount(home_root_, "a");
    other_ = MakeAccount(home_root_, "b");
  }
  void TearDown() override {
    RemoveAccount(user_);
    RemoveAccount(other_);
    da::ResetPathSettingsForTesting();
  }

  // Writes a file below the account's home, owned by the account.
  std::string Put(const std::string& rel, const std::string& content, mode_t mode = 0644) {
    std::string p = user_.home + "/" + rel;
    std::string dir = p.substr(0, p.rfind('/'));
    testing::Exec({"/bin/mkdir", "-p", dir});
    testing::Exec({"/bin/chown", "-R", std::to_string(user_.uid) + ":" + std::to_string(user_.gid),
                   user_.home});
    FILE* f = fopen(p.c_str(), "wb");
    EXPECT_NE(f, nullptr) << p;
    if (f != nullptr) {
      fwrite(content.data(), 1, content.size(), f);
      fclose(f);
    }
    chmod(p.c_str(), mode);
    EXPECT_EQ(lchown(p.c_str(), user_.uid, user_.gid), 0);
    return p;
  }
  std::string Mkdir(const std::string& rel) {
    std::string p = user_.home + "/" + rel;
    testing::Exec({"/bin/mkdir", "-p", p});
    testing::Exec({"/bin/chown", "-R", std::to_string(user_.uid) + ":" + std::to_string(user_.gid),
                   user_.home});
    return p;
  }
  void Link(const std::string& target, const std::string& rel) {
    std::string p = user_.home + "/" + rel;
    ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0) << p;
    ASSERT_EQ(lchown(p.c_str(), user_.uid, user_.gid), 0);
  }

  testing::TempDir dir_;
  std::string home_root_;
  Account user_;
  Account other_;
};

}  // namespace zorvik::files::testutil

#endif  // ZORVIK_INTERNAL_FILES_ACCOUNT_TESTUTIL_H_
