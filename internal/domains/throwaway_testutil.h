// A real system account for route tests of work done as the account
// (runuser): the demo tree signed in, plus a throwaway system user made as
// root whose home lies under the tree's home root and a DirectAdmin account of
// the same name (created by resel, one domain "<name>.test"). Tests skip with
// a message when not run as root; the user is removed after each test.
#ifndef ZORVIK_INTERNAL_DOMAINS_THROWAWAY_TESTUTIL_H_
#define ZORVIK_INTERNAL_DOMAINS_THROWAWAY_TESTUTIL_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/exec.h"
#include "testing/routetest.h"
#include "testing/sysuser.h"

namespace zorvik::domains {

class ThrowawayAccountTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a throwaway system account";
    for (const char* tool : {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/sbin/runuser"}) {
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing";
    }
    LoginTest::SetUp();
    user_ = "zvt" + std::to_string(::getpid() % 1000000);
    domain_ = user_ + ".test";
    home_ = dir_.Path("home/" + user_);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(account_.Create(user_, home_), "");
    uid_ = account_.uid();
    gid_ = account_.gid();
    WriteAccount(user_, domain_,
                 "creator=resel\ndomain=" + domain_ + "\nemail=owner@" + domain_ +
                     "\nusername=" + user_ + "\nusertype=user\n");
    dir_.MkdirAll("home/" + user_ + "/domains/" + domain_ + "/public_html");
    ChownTree(home_);
  }
  void TearDown() override {
    account_.Remove();
    LoginTest::TearDown();
  }

  // Gives `path` and everything below it to the account.
  void ChownTree(const std::string& path) {
    auto r = testing::Exec(
        {"/bin/chown", "-R", std::to_string(uid_) + ":" + std::to_string(gid_), path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  std::string user_, domain_, home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  testing::ThrowawayUser account_;
};

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_THROWAWAY_TESTUTIL_H_
