/*
 * Checks the owner text for a missing, a newly made and a re-owned users directory.
 */
#include "internal/da/data_owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using testing::TempDir;

TEST(OwnerOfDataFiles, FromUsersDirectory) {
  TempDir dir;
  Root root = Root::Open(dir.path());
  EXPECT_EQ(ownerOfDataFiles(root), "");
  std::string users = dir.MkdirAll("data/users");
  EXPECT_EQ(ownerOfDataFiles(root),
            std::to_string(::geteuid()) + ":" + std::to_string(::getegid()));
  // Without root the test stops here, after the checks above; the ids 1000 and 1001 need a real
  // change of owner.
  if (::geteuid() != 0) GTEST_SKIP() << "changing the owner to other ids needs root";
  ASSERT_EQ(::chown(users.c_str(), 1000, 1001), 0);
  EXPECT_EQ(ownerOfDataFiles(root), "1000:1001");
}

}  // namespace
}  // namespace zorvik::da
