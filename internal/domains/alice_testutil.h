// Shared fixture of the site-file route tests: the demo tree signed in as
// alice, whose system user does not exist, so the id lookups answer fixed
// numbers (4321:4322) for every account and are restored after each test.
#ifndef ZORVIK_INTERNAL_DOMAINS_ALICE_TESTUTIL_H_
#define ZORVIK_INTERNAL_DOMAINS_ALICE_TESTUTIL_H_

#include <memory>

#include "internal/da/idlookups_testutil.h"
#include "testing/routetest.h"

namespace zorvik::domains {

class AliceSiteTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    alice_ = Session("alice", "user");
    ids_ = std::make_unique<da::testutil::ScopedIdLookups>(4321, 4322);
  }
  void TearDown() override {
    ids_.reset();
    LoginTest::TearDown();
  }

  httpapi::logintest::Cookie alice_;

 private:
  std::unique_ptr<da::testutil::ScopedIdLookups> ids_;
};

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ALICE_TESTUTIL_H_
