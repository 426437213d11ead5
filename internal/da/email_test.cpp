#include "internal/da/email.h"

#include <gtest/gtest.h>

#include "internal/da/chown.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using testing::TempDir;
using Lines = std::vector<std::string>;

TEST(EmailLines, ReadLines) {
  TempDir dir;
  EXPECT_EQ(readLines(dir.WriteFile("aliases", "a: 1\n\nb:2\r\n  \nlast")).value(),
            (Lines{"a: 1", "b:2\r", "  ", "last"}));
  EXPECT_EQ(readLines(dir.WriteFile("empty", "")).value(), Lines{});
  EXPECT_EQ(readLines(dir.Path("missing")).value(), Lines{});
  auto bad = readLines(dir.MkdirAll("d"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "read " + dir.Path("d") + ": is a directory");
}

TEST(EmailLines, SetKV) {
  struct Case {
    std::string name;
    Lines in;
    std::string key, value;
    Lines want;
  };
  const Case cases[] = {
      {"first replaced, later dropped", {"a: 1", "b: 2", "a: 3"}, "a", " 9", {"a: 9", "b: 2"}},
      {"appended when absent", {}, "name", "value", {"name:value"}},
      {"name trimmed before compare", {" a :1", "c"}, "a", "2", {"a:2", "c"}},
      {"case-sensitive", {"A:1"}, "a", "2", {"A:1", "a:2"}},
      {"line without colon kept", {"a", "b:1"}, "a", "x", {"a", "b:1", "a:x"}},
      {"value may hold colons", {"x:1"}, "x", ":fail: no", {"x::fail: no"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(setKV(c.in, c.key, c.value), c.want);
  }
}

TEST(EmailLines, SetKVRefusesLineBreaksAndColonsInNames) {
  using namespace std::string_literals;
  struct Case {
    std::string key, value, want;
  };
  const Case cases[] = {
      {"bob", "x\nroot:y", "value of \"bob\" holds a line feed"},
      {"bob", "x\r", "value of \"bob\" holds a carriage return"},
      {"bob", "x\0"s, "value of \"bob\" holds a NUL byte"},
      {"bob\nroot", "x", "name \"bob\\nroot\" holds a line feed"},
      {"bob\0"s, "x", "name \"bob\\x00\" holds a NUL byte"},
      {"bob:root", "x", "name \"bob:root\" holds \":\""},
  };
  for (const Case& c : cases) {
    auto got = setKV({"a: 1"}, c.key, c.value);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(EmailLines, DelKV) {
  EXPECT_EQ(delKV({"a: 1", "b: 2", " a :3"}, "a"), Lines{"b: 2"});
  EXPECT_EQ(delKV({"a", "b:1"}, "a"), (Lines{"a", "b:1"}));
  EXPECT_EQ(delKV({}, "a"), Lines{});
}

// Replaces the process-wide lookups for one test.
class LookupOverride {
 public:
  LookupOverride(IdLookup uid, IdLookup primary, IdLookup gid)
      : uid_(LookupUID), primary_(LookupPrimaryGID), gid_(LookupGID) {
    LookupUID = std::move(uid);
    LookupPrimaryGID = std::move(primary);
    LookupGID = std::move(gid);
  }
  ~LookupOverride() {
    LookupUID = uid_;
    LookupPrimaryGID = primary_;
    LookupGID = gid_;
  }

 private:
  IdLookup uid_, primary_, gid_;
};

IdLookup Returns(int64_t v) {
  return [v](std::string_view) -> Result<int64_t> { return v; };
}
IdLookup Fails(std::string msg) {
  return [msg](std::string_view) -> Result<int64_t> { return Fail(Error(msg)); };
}

TEST(EmailOwnerIDs, Lookups) {
  {
    LookupOverride o(Returns(1000), Returns(1001), Returns(8));
    OwnerIDs ids = ownerIDs("bob").value();
    EXPECT_EQ(ids.owner, "1000:1001");
    EXPECT_EQ(ids.mail_owner, "1000:8");
    EXPECT_EQ(ids.uid, 1000);
  }
  {
    LookupOverride o(Returns(1000), Returns(1000), Fails("group: unknown group mail"));
    EXPECT_EQ(ownerIDs("bob").value().mail_owner, "1000:12");
  }
  {
    LookupOverride o(Fails("user: unknown user bob"), Returns(1), Returns(8));
    EXPECT_EQ(ownerIDs("bob").error().message(), "system user bob: user: unknown user bob");
  }
  {
    LookupOverride o(Returns(1000), Fails("no primary"), Returns(8));
    EXPECT_EQ(ownerIDs("bob").error().message(), "no primary");
  }
}

}  // namespace
}  // namespace zorvik::da
