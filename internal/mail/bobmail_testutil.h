// The fixture of the mail writer tests over bob's demo domain bob.test: the
// demo tree in a temporary directory, the mail and home roots pointing into
// it, and helpers for bob.test's mail files and bob's account. Plans only.
#ifndef ZORVIK_INTERNAL_MAIL_BOBMAIL_TESTUTIL_H_
#define ZORVIK_INTERNAL_MAIL_BOBMAIL_TESTUTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/chown.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "testing/tempdir.h"

namespace zorvik::mail::testutil {

// Id lookups for tests without bob's system user: while installed, bob is
// uid 1003 with primary group 1003 and any other name is unknown; Restore
// puts back the lookups Install replaced.
class BobIds {
 public:
  void Install() {
    saved_uid_ = da::LookupUID;
    saved_gid_ = da::LookupPrimaryGID;
    da::LookupUID = [](std::string_view name) -> Result<int64_t> {
      if (name == "bob") return 1003;
      return Fail(Errorf("no user {}", name));
    };
    da::LookupPrimaryGID = [](std::string_view) -> Result<int64_t> { return 1003; };
  }
  void Restore() {
    da::LookupUID = saved_uid_;
    da::LookupPrimaryGID = saved_gid_;
  }

 private:
  da::IdLookup saved_uid_, saved_gid_;
};

class BobMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    da::ResetPathSettingsForTesting();
    testing::WriteDemoTree(dir_.path());
    da::SetPathSetting("mail_root", dir_.Path("etc/virtual"));
    da::SetPathSetting("home_root", dir_.Path("home"));
    root_ = da::Root::Open(dir_.Path("directadmin"));
  }
  void TearDown() override { da::ResetPathSettingsForTesting(); }

  // The path of `file` in bob.test's mail directory.
  std::string Mail(const std::string& file) const {
    return dir_.Path("etc/virtual/bob.test/" + file);
  }
  // bob with extra user.conf lines (a later key wins).
  da::Account Bob(const std::string& extra = "") const {
    const std::string conf = dir_.Path("directadmin/data/users/bob/user.conf");
    dir_.WriteFile("directadmin/data/users/bob/user.conf", testing::ReadFileOrEmpty(conf) + extra,
                   0600);
    auto a = da::LoadAccount(root_, "bob");
    EXPECT_TRUE(a) << a.error().message();
    return *a;
  }
  // The planned change of `path`, or nullptr.
  static const da::FileChange* Change(const da::ChangeSet& set, const std::string& path) {
    for (const da::FileChange& f : set.Files) {
      if (f.Path == path) return &f;
    }
    return nullptr;
  }

  testing::TempDir dir_;
  da::Root root_ = da::Root::Open("/nonexistent");
};

}  // namespace zorvik::mail::testutil

#endif  // ZORVIK_INTERNAL_MAIL_BOBMAIL_TESTUTIL_H_
