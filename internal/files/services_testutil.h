// Route tests of the account services (SSH keys, cron, FTP) as a real
// account: the demo tree signed in as a throwaway system account that is
// also a DirectAdmin account of the tree, its home below the tree's home
// root. Skips with a clear message when not root.
#ifndef ZORVIK_INTERNAL_FILES_SERVICES_TESTUTIL_H_
#define ZORVIK_INTERNAL_FILES_SERVICES_TESTUTIL_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "internal/da/paths.h"
#include "internal/files/account_testutil.h"
#include "testing/routetest.h"

namespace zorvik::files::testutil {

class ThrowawayAccountTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root: creates a throwaway system account with useradd";
    LoginTest::SetUp();
    // The account must reach its home through the temporary directories.
    ::chmod(dir_.path().c_str(), 0755);
    home_root_ = da::HomeRoot();
    ::chmod(home_root_.c_str(), 0755);
    acct_ = MakeAccount(home_root_, "s");
    domain_ = acct_.name + ".test";
    WriteAccount(acct_.name, domain_,
                 "username=" + acct_.name + "\nusertype=user\ncreator=resel\ndomain=" + domain_ +
                     "\nssh=ON\ncron=ON\nftp=unlimited\n" + ExtraUserConf());
    who_ = Session(acct_.name, "user");
  }
  void TearDown() override {
    if (!IsRoot()) return;
    RemoveAccount(acct_);
    LoginTest::TearDown();
  }
  // More user.conf lines of the account.
  virtual std::string ExtraUserConf() const { return ""; }

  std::string home_root_;
  Account acct_;
  std::string domain_;
  httpapi::logintest::Cookie who_;
};

}  // namespace zorvik::files::testutil

#endif  // ZORVIK_INTERNAL_FILES_SERVICES_TESTUTIL_H_
