/*
 * Checks Error values and the TRY and TRYF macros, using small helpers that fail on demand. The
 * ErrorTest cases build errors from ids, formatted text and errno values, then check that message,
 * identity, errno and cause chain survive wrapping. The TryTest cases send failures of Half and
 * Check up through callers that return them as they are or with context in front.
 */
#include "internal/base/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace zorvik {
namespace {

inline constexpr ErrorId kOther{"other"};

TEST(ErrorTest, SentinelAndPlainErrors) {
  Error nf(kNotFound);
  EXPECT_EQ(nf.message(), "not found");
  EXPECT_TRUE(nf.Is(kNotFound));
  EXPECT_FALSE(nf.Is(kOther));
  EXPECT_EQ(nf.Cause(), nullptr);

  Error plain("bad thing");
  EXPECT_EQ(plain.message(), "bad thing");
  EXPECT_FALSE(plain.Is(kNotFound));
  EXPECT_EQ(plain.Errno(), 0);
}

TEST(ErrorTest, WrapKeepsIdentityErrnoAndChain) {
  Error base = PathError("open", "/x/y", ENOENT);
  // The inner Wrapf runs first, so "read conf" goes in front of the path text and "load" in front
  // of that. The Cause() steps below take the contexts off again, outermost first.
  Error wrapped = Wrapf(Wrapf(base, "read {}", "conf"), "load");
  EXPECT_EQ(wrapped.message(), "load: read conf: open /x/y: no such file or directory");
  EXPECT_EQ(wrapped.Errno(), ENOENT);
  EXPECT_TRUE(IsNotExist(wrapped));
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->message(), "read conf: open /x/y: no such file or directory");
  ASSERT_NE(wrapped.Cause()->Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->Cause()->message(), base.message());

  Error nf = Error(kNotFound).Wrap("alice");
  EXPECT_EQ(nf.message(), "alice: not found");
  EXPECT_TRUE(nf.Is(kNotFound));
  EXPECT_TRUE(IsNotExist(nf));

  // The original is unchanged by wrapping.
  EXPECT_EQ(base.message(), "open /x/y: no such file or directory");
}

TEST(ErrorTest, WithIdAddsIdentityKeepsMessage) {
  Error e = Errorf("user {} missing", "bob").WithId(kNotFound);
  EXPECT_EQ(e.message(), "user bob missing");
  EXPECT_TRUE(e.Is(kNotFound));
  // The added id sits beside the errno and does not replace it: EACCES is still reported, and
  // neither EACCES nor kOther counts as "not exist".
  Error p = PathError("stat", "/d", EACCES).WithId(kOther);
  EXPECT_EQ(p.Errno(), EACCES);
  EXPECT_TRUE(p.Is(kOther));
  EXPECT_FALSE(IsNotExist(p));
}

TEST(ErrorTest, PathErrorTexts) {
  struct Case {
    std::string op, path;
    int err;
    std::string want;
  };
  // The last row has an empty path, where the blank before it goes too: "mkdir: file exists".
  const Case cases[] = {
      {"open", "/x", ENOENT, "open /x: no such file or directory"},
      {"stat", "/data/admin", EINVAL, "stat /data/admin: invalid argument"},
      {"read", "/d", EISDIR, "read /d: is a directory"},
      {"open", "/s", EACCES, "open /s: permission denied"},
      {"mkdir", "", EEXIST, "mkdir: file exists"},
  };
  for (const Case& c : cases) {
    Error e = PathError(c.op, c.path, c.err);
    EXPECT_EQ(e.message(), c.want);
    EXPECT_EQ(e.Errno(), c.err);
    EXPECT_EQ(IsNotExist(e), c.err == ENOENT) << c.want;
  }
}

Result<int> Half(int v) {
  if (v % 2 != 0) return Fail(Errorf("odd number {}", v));
  return v / 2;
}

// Only multiples of 4 pass both steps. 12 gives 6, then 3; 6 gives 3, and the second Half fails,
// so the message names 3 and not the caller's 6.
Result<int> Quarter(int v) {
  int h = TRY(Half(v));
  int q = TRY(Half(h));
  return q;
}

Result<int> QuarterWithContext(int v) {
  int h = TRYF(Half(v), "halve {}", v);
  // The context names the halved value h: for v = 6 it reads "halve 3 again".
  return TRYF(Half(h), "halve {} again", h);
}

Result<void> Check(bool ok) {
  if (!ok) return Fail(Error(kNotFound));
  return Ok();
}

Result<std::string> CheckThen(bool ok) {
  // A Result<void> has no value to take, so TRY stands as a statement and only its early return
  // matters.
  TRY(Check(ok));
  return std::string("checked");
}

Result<std::string> CheckThenWithContext(bool ok) {
  TRYF(Check(ok), "check {}", "x");
  return std::string("checked");
}

TEST(TryTest, UnwrapsOrReturns) {
  EXPECT_EQ(Quarter(12).value(), 3);
  auto r = Quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "odd number 3");

  auto w = QuarterWithContext(6);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "halve 3 again: odd number 3");
  auto w2 = QuarterWithContext(5);
  ASSERT_FALSE(w2);
  EXPECT_EQ(w2.error().message(), "halve 5: odd number 5");
  EXPECT_EQ(QuarterWithContext(8).value(), 2);
}

TEST(TryTest, VoidResults) {
  EXPECT_EQ(CheckThen(true).value(), "checked");
  auto r = CheckThen(false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kNotFound));

  auto w = CheckThenWithContext(false);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "check x: not found");
  EXPECT_TRUE(w.error().Is(kNotFound));
}

}  // namespace
}  // namespace zorvik
