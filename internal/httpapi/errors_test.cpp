/*
 * Pins down the error map from three sides. The first two tests call ErrorReplyOf directly and
 * compare status, code, message and fault flag. The other two send errors through the writers into
 * a ResponseRecorder and compare the exact JSON body, while a MemoryLogSink shows which of them
 * logged. Each writer test keeps one sink for its whole run, so the line counts add up from step
 * to step.
 */
#include "internal/httpapi/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "internal/base/strings.h"
#include "internal/platform/process.h"

namespace zorvik::httpapi {
namespace {

using ::testing::HasSubstr;

// Each row goes through the map with the default not-found message, which is why the 404 rows all
// expect "not found", whatever text the error itself carries.
TEST(ErrorMapTest, EachErrorItsStatusCodeAndMessage) {
  // Shared by two rows, so the wrapped one differs from the plain one only by its "plan: " prefix.
  const Error io = PathError("open", "/da/users/bob/user.conf", EACCES);
  const struct {
    const char* name;
    Error err;
    int status;
    const char* code;
    const char* message;
    bool fault;
  } cases[] = {
      {"not found", Error(kNotFound), 404, "not_found", "not found", false},
      {"invalid", Errorf("invalid domain {}", Quote("x")).WithId(kInvalid), 400, "invalid",
       "invalid domain \"x\"", false},
      {"exists", Error("mailbox \"a\" exists").WithId(kExists), 409, "exists",
       "mailbox \"a\" exists", false},
      {"busy", Error(kBusy), 409, "busy", "busy", false},
      {"limit", Error("quota reached").WithId(kLimit), 409, "limit", "quota reached", false},
      {"forbidden", Error(kForbidden), 403, "forbidden", "forbidden", false},
      // A wrapped sentinel keeps its reply; the text is the whole chain's.
      {"wrapped not found", Error(kNotFound).Wrap("load user \"bob\""), 404, "not_found",
       "not found", false},
      {"wrapped exists", Error(kExists).Wrap("create \"a\""), 409, "exists",
       "create \"a\": already exists", false},
      // Faults: an errno along the chain, a program that failed, kFault.
      {"errno", io, 500, "internal", "open /da/users/bob/user.conf: permission denied", true},
      {"wrapped errno", io.Wrap("plan"), 500, "internal",
       "plan: open /da/users/bob/user.conf: permission denied", true},
      {"program failed", platform::FakeRunner::Exit(3).err->Wrap("crontab"), 500, "internal",
       "crontab: exit status 3", true},
      {"marked fault", Error("state broken").WithId(kFault), 500, "internal", "state broken", true},
      // The outermost tag decides: a refusal made of a fault stays a refusal.
      {"refusal over errno", PathError("stat", "/h/x", ENOENT).WithId(kNotFound), 404, "not_found",
       "not found", false},
      {"refusal over program", platform::FakeRunner::Exit(1).err->Wrap("check").WithId(kInvalid),
       400, "invalid", "check: exit status 1", false},
      {"fault over refusal", Error(kNotFound).Wrap("state").WithId(kFault), 500, "internal",
       "state: not found", true},
      // Untagged: the caller's mistake, as ever.
      {"untagged", Error("invalid domain \"x\"").Wrap("create"), 400, "invalid",
       "create: invalid domain \"x\"", false},
      {"canceled", Error(platform::kCanceled), 400, "invalid", "canceled", false},
  };
  for (const auto& c : cases) {
    // The rows share the same checks, so the row's name is what tells a failing one apart.
    SCOPED_TRACE(c.name);
    ErrorReply got = ErrorReplyOf(c.err);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.message, c.message);
    EXPECT_EQ(got.fault, c.fault);
    // IsFault must agree with the flag in the reply, as WriteJobStartError relies on it to choose
    // between the two.
    EXPECT_EQ(IsFault(c.err), c.fault);
  }
}

TEST(ErrorMapTest, HandlersOwnNotFoundMessage) {
  // Without the argument the answer would be the default "not found"; the wrapped error's own
  // text, prefix included, is replaced as a whole.
  EXPECT_EQ(ErrorReplyOf(Error(kNotFound).Wrap("ip"), "ip not found").message, "ip not found");
  // Only a 404 takes it.
  EXPECT_EQ(ErrorReplyOf(Error("bad ip"), "ip not found").message, "bad ip");
}

TEST(ErrorMapTest, WriterLogsAFaultOnceAndARefusalNever) {
  auto sink = std::make_shared<MemoryLogSink>();
  // The checks further down look for JSON fragments such as "level":"ERROR", so the sink must
  // receive JSON lines.
  Logger log(sink, LogFormat::kJSON);
  Request r;
  r.method = "POST";
  // The query is there to be left out: the logged path is expected to be "/api/thing" alone.
  r.SetTarget("/api/thing?x=1");

  ResponseRecorder refused;
  writeDAError(log, refused, r, Error(kNotFound).Wrap("load user \"bob\""));
  EXPECT_EQ(refused.code(), 404);
  EXPECT_EQ(refused.body(), "{\"error\":{\"code\":\"not_found\",\"message\":\"not found\"}}\n");
  ResponseRecorder invalid;
  writeDAError(log, invalid, r, Error("invalid domain \"x\"").Wrap("create"));
  EXPECT_EQ(invalid.code(), 400);
  EXPECT_EQ(
      invalid.body(),
      "{\"error\":{\"code\":\"invalid\",\"message\":\"create: invalid domain \\\"x\\\"\"}}\n");
  // Checked before the fault is sent, so the single line found later can only come from that
  // fault.
  EXPECT_TRUE(sink->Lines().empty());

  ResponseRecorder fault;
  // No link is tagged here; the errno seen through the wrap is what makes this a 500.
  WriteErrorOf(log, fault, r, PathError("open", "/x", EIO).Wrap("plan"));
  EXPECT_EQ(fault.code(), 500);
  EXPECT_EQ(fault.body(),
            "{\"error\":{\"code\":\"internal\",\"message\":\"plan: open /x: input/output "
            "error\"}}\n");
  // An ASSERT, because the lines after it read Lines()[0] and must not run on an empty list.
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_THAT(sink->Lines()[0], HasSubstr("\"level\":\"ERROR\""));
  EXPECT_THAT(sink->Lines()[0], HasSubstr("\"msg\":\"internal error\""));
  EXPECT_THAT(sink->Lines()[0], HasSubstr("\"path\":\"/api/thing\""));
  EXPECT_THAT(sink->Lines()[0], HasSubstr("\"err\":\"plan: open /x: input/output error\""));

  // WriteRefusal writes the same map and logs nothing.
  ResponseRecorder exists;
  WriteRefusal(exists, Error("key \"a\" exists").WithId(kExists));
  EXPECT_EQ(exists.code(), 409);
  EXPECT_EQ(exists.body(),
            "{\"error\":{\"code\":\"exists\",\"message\":\"key \\\"a\\\" exists\"}}\n");
  // Still the one line of the earlier fault, as the sink is shared by the whole test.
  EXPECT_EQ(sink->Lines().size(), 1u);
}

// A job start answers every refusal as the job kind's 409 "busy" with its
// text, as before; only a fault becomes the logged 500.
TEST(ErrorMapTest, JobStartRefusalIsBusyAndAFaultIsInternal) {
  auto sink = std::make_shared<MemoryLogSink>();
  Logger log(sink, LogFormat::kJSON);
  Request r;
  r.method = "POST";
  r.SetTarget("/api/thing");
  // The second row carries no tag, so the map alone would answer 400 "invalid"; its expected 409
  // shows the retagging in WriteJobStartError. The last two rows cover both kinds of fault, one by
  // errno and one by kFault.
  const struct {
    Error err;
    int status;
    std::string body;
  } cases[] = {
      {Error("another x job (T) is still running").WithId(kBusy), 409,
       R"({"error":{"code":"busy","message":"another x job (T) is still running"}})"},
      {Error("repository directory missing"), 409,
       R"({"error":{"code":"busy","message":"repository directory missing"}})"},
      {PathError("open", "/jobs/a.log", ENOTDIR), 500,
       R"({"error":{"code":"internal","message":"open /jobs/a.log: not a directory"}})"},
      {Error("exec: exit status 1").WithId(kFault), 500,
       R"({"error":{"code":"internal","message":"exec: exit status 1"}})"},
  };
  // The number of log lines expected so far. Over the four rows it goes 0, 0, 1, 2, so a refusal
  // that logged or a fault that logged twice would fail at its own row.
  size_t faults = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.message());
    ResponseRecorder w;
    WriteJobStartError(log, w, r, c.err);
    EXPECT_EQ(w.code(), c.status);
    // The written body ends in a newline, which the raw strings in the table leave out.
    EXPECT_EQ(w.body(), c.body + "\n");
    if (c.status == 500) ++faults;
    EXPECT_EQ(sink->Lines().size(), faults);
  }
}

}  // namespace
}  // namespace zorvik::httpapi
