// Shared fixture of the site-file route tests: the demo tree signed in as
// alice, whose system user does not exist, so the id lookups answer fixed
// numbers (4321:4322) for every account and are restored after each test.
#ifndef ZORVIK_INTERNAL_DOMAINS_ALICE_TESTUTIL_H_
#define ZORVIK_INTERNAL_DOMAINS_ALICE_TESTUTIL_H_

#include <cstdint>
#include <string_view>

#include "internal/da/chown.h"
#include "testing/routetest.h"

namespace zorvik::domains {

class AliceSiteTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    alice_ = Session("alice", "user");
    saved_uid_ = da::LookupUID;
    saved_gid_ = da::LookupPrimaryGID;
    da::LookupUID = [](std::string_view) -> Result<int64_t> { return 4321; };
    da::LookupPrimaryGID = [](std::string_view) -> Result<int64_t> { return 4322; };
  }
  void TearDown() override {
    da::LookupUID = saved_uid_;
    da::LookupPrimaryGID = saved_gid_;
    LoginTest::TearDown();
  }

  httpapi::logintest::Cookie alice_;

 private:
  da::IdLookup saved_uid_, saved_gid_;
};

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ALICE_TESTUTIL_H_
