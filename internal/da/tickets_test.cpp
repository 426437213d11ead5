#include "internal/da/tickets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using ::testing::HasSubstr;

TEST(TicketsTest, ListPath) {
  const Root root = Root::Open("/da");
  EXPECT_EQ(ticketListPath(root, "alice"), "/da/data/users/alice/tickets.list");
  EXPECT_EQ(ticketListPath(root, ""), "/da/data/admin/tickets.list");
}

TEST(TicketsTest, UnreadCount) {
  struct Case {
    const char* name;
    const char* list;  // nullptr: no file
    int64_t want;
  };
  const Case cases[] = {
      {"missing", nullptr, 0},
      {"empty", "", 0},
      {"mixed",
       "000000001=new=yes&type=ticket\n"
       "000000002=new=no&type=message\n"
       "# comment\n"
       "000000003=new=yes&type=message\n"
       "000000004=type=message\n",
       2},
      // Only the exact text "yes" of the first value counts.
      {"exact", "000000001=new=YES\n000000002=new=yes+\n000000003=new=no&new=yes\n", 0},
      {"first value", "000000001=new=yes&new=no\n", 1},
      // A name listed twice is one record with the later line's values.
      {"repeated", "000000001=new=yes\n000000002=new=yes\n000000001=new=no\n", 1},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    dir.MkdirAll("data/users/alice");
    if (c.list != nullptr) dir.WriteFile("data/users/alice/tickets.list", c.list);
    auto n = UnreadCount(Root::Open(dir.path()), "alice");
    ASSERT_TRUE(n.has_value()) << c.name << ": " << n.error().message();
    EXPECT_EQ(*n, c.want) << c.name;
  }
}

TEST(TicketsTest, UnreadCountOfAdministrators) {
  testing::TempDir dir;
  dir.WriteFile("data/admin/tickets.list", "000000007=new=yes&type=ticket\n");
  dir.WriteFile("data/users/alice/tickets.list", "000000008=new=no\n");
  auto n = UnreadCount(Root::Open(dir.path()), "");
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(*n, 1);
}

TEST(TicketsTest, UnreadCountErrors) {
  testing::TempDir dir;
  dir.WriteFile("data/users/alice/tickets.list", "000000001=new=yes\n000000002=a;b\n");
  const Root root = Root::Open(dir.path());

  auto bad_record = UnreadCount(root, "alice");
  ASSERT_FALSE(bad_record.has_value());
  EXPECT_THAT(bad_record.error().message(), HasSubstr("bad record \"000000002\""));

  // The name is checked before any path is built from it.
  for (const char* name : {"../admin", "Alice", "a/b"}) {
    auto r = UnreadCount(root, name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().message(), "invalid username \"" + std::string(name) + "\"");
  }
}

}  // namespace
}  // namespace zorvik::da
