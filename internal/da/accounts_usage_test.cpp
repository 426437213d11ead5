/*
 * Runs bumpUsage on a temporary data tree and inspects the change set it fills without applying
 * it, so the checks cover the planned write and not a file on disk.
 */
#include "internal/da/accounts_usage.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/da/data_owner.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using testing::TempDir;

TEST(BumpUsage, PlansSortedRewrite) {
  struct Case {
    std::string name;
    const char* file;  // nullptr: no user.usage
    std::string key;
    int64_t delta;
    std::string want;
  };
  const Case cases[] = {
      {"missing file", nullptr, "mysql", 1, "mysql=1\n"},
      {"never below zero", "ftp=0\n", "ftp", -1, "ftp=0\n"},
      {"decrement", "nemails=3\n", "nemails", -1, "nemails=2\n"},
      {"new key, others kept, sorted", "quota=12.5\nbandwidth=7\n", "nsubdomains", 1,
       "bandwidth=7\nnsubdomains=1\nquota=12.5\n"},
      {"damaged value reads as zero", "domainptr= x\n", "domainptr", 1, "domainptr=1\n"},
      {"blanks around the value", "nemailf= 4 \n", "nemailf", 1, "nemailf=5\n"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each row keeps an earlier row's user.usage from turning up in the
    // missing-file case.
    TempDir dir;
    // The account's directory exists in every row, so the first one lacks the file alone.
    dir.MkdirAll("data/users/bob");
    Root root = Root::Open(dir.path());
    if (c.file != nullptr) dir.WriteFile("data/users/bob/user.usage", c.file, 0600);
    ChangeSet set;
    ASSERT_TRUE(bumpUsage(root, set, "bob", c.key, c.delta).has_value());
    // Stops the test before Files[0] is read from an empty set.
    ASSERT_EQ(set.Files.size(), 1u) << c.name;
    const FileChange& f = set.Files[0];
    EXPECT_EQ(f.Path, root.User("bob", "user.usage")) << c.name;
    EXPECT_EQ(f.Data, c.want) << c.name;
    EXPECT_EQ(f.Mode, 0600u) << c.name;
    EXPECT_EQ(f.Owner, ownerOfDataFiles(root)) << c.name;
    EXPECT_EQ(f.Why, c.key + " count") << c.name;
    EXPECT_FALSE(f.Delete) << c.name;
  }
}

TEST(BumpUsage, UnreadableFileAddsNothing) {
  TempDir dir;
  dir.MkdirAll("data/users/bob/user.usage");  // a directory cannot be read as a file
  ChangeSet set;
  // Success with an empty set sets this apart from a missing file, which also succeeds but plans
  // one write.
  ASSERT_TRUE(bumpUsage(Root::Open(dir.path()), set, "bob", "mysql", 1).has_value());
  EXPECT_TRUE(set.Empty());
}

}  // namespace
}  // namespace zorvik::da
