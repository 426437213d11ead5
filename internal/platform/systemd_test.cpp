/*
 * Exercises both systemctl paths against a shell script that stands in for the real program, so no
 * service on the host is touched. A test first stores the output and exit status for a unit, then
 * calls the library with the script's path. The script's argument log shows what was run, or that
 * nothing was. The log grows over the life of one fake, so its expected text covers all earlier
 * calls.
 */
#include "internal/platform/systemd.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/tempdir.h"

namespace zorvik::platform {
namespace {

using zorvik::testing::ReadFileOrEmpty;
using zorvik::testing::TempDir;

// A fake systemctl: records its arguments in args.log, prints the file named
// after the unit (UNIT.out) to standard output, "warn" to standard error, and
// exits with the status in UNIT.rc (0 when missing). Unit "slow" prints and
// then sleeps.
class FakeSystemctl {
 public:
  // The script finds its data beside itself through $0, so files written after construction are
  // picked up. The unit is the last argument of an action but the second of "show", where the
  // property list comes last. "exec sleep" replaces the shell, so killing the process ends the
  // sleep too and leaves no child holding the output open.
  FakeSystemctl() {
    bin_ = dir_.WriteFile("systemctl",
                          "#!/bin/sh\n"
                          "d=$(dirname \"$0\")\n"
                          "echo \"$*\" >> \"$d/args.log\"\n"
                          "for a; do u=$a; done\n"
                          "[ \"$1\" = show ] && u=$2\n"
                          "[ -f \"$d/$u.out\" ] && cat \"$d/$u.out\"\n"
                          "echo warn >&2\n"
                          "[ \"$u\" = slow ] && exec sleep 30\n"
                          "[ -f \"$d/$u.rc\" ] && exit $(cat \"$d/$u.rc\")\n"
                          "exit 0\n",
                          0755);
  }
  // Both files are rewritten on each call, so a unit can be given a new answer within one test.
  void Unit(const std::string& unit, const std::string& out, int rc = 0) {
    dir_.WriteFile(unit + ".out", out);
    dir_.WriteFile(unit + ".rc", std::to_string(rc));
  }
  const std::string& bin() const { return bin_; }
  std::string Args() const { return ReadFileOrEmpty(dir_.Path("args.log")); }
  std::string Path(std::string_view rel) const { return dir_.Path(rel); }

 private:
  TempDir dir_;
  std::string bin_;
};

TEST(Systemctl, RefusesBeforeRunning) {
  FakeSystemctl fake;
  // The 65-letter unit is one over the limit; the 64-letter one below is the longest accepted.
  struct Case {
    std::string verb, unit, err;
  } cases[] = {
      {"mask", "httpd", "systemctl verb \"mask\" not allowed"},
      {"kill", "httpd", "systemctl verb \"kill\" not allowed"},
      {"start", ".hidden", "invalid unit \".hidden\""},
      {"start", "/etc/x", "invalid unit \"/etc/x\""},
      {"start", std::string(65, 'a'), "invalid unit \"" + std::string(65, 'a') + "\""},
      {"start", "", "invalid unit \"\""},
      {"start", "a b", "invalid unit \"a b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb + " " + c.unit);
    CommandOutput out = Systemctl({}, fake.bin(), c.verb, c.unit);
    ASSERT_TRUE(out.err);
    EXPECT_EQ(out.err->message(), c.err);
  }
  // Refused calls must leave no trace in the log, which the script would write before doing
  // anything else.
  EXPECT_EQ(fake.Args(), "") << "nothing may run";
  EXPECT_TRUE(ValidUnitName(std::string(64, 'a')));
  EXPECT_TRUE(ValidUnitName("redis@bob.service"));
  EXPECT_TRUE(ValidUnitName("user-1000.slice"));
}

TEST(Systemctl, RunsAndReportsStatus) {
  FakeSystemctl fake;
  fake.Unit("httpd", "  inactive\n", 3);
  CommandOutput out = Systemctl({}, fake.bin(), "is-active", "httpd");
  // The script's standard error follows its standard output in one text. Trimming removes the
  // outer blanks and the final line feed but keeps the one between the two lines.
  EXPECT_EQ(out.output, "inactive\nwarn");
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err->message(), "exit status 3");

  fake.Unit("named", "");
  out = Systemctl({}, fake.bin(), "restart", "named");
  EXPECT_TRUE(out.ok());
  // Both runs appear in call order, with "--no-pager" ahead of the verb.
  EXPECT_EQ(fake.Args(), "--no-pager is-active httpd\n--no-pager restart named\n");

  // A program that cannot be started is reported through the same error field as a non-zero exit,
  // with a different message.
  out = Systemctl({}, fake.Path("missing"), "status", "named");
  ASSERT_TRUE(out.err);
  EXPECT_EQ(out.err->message(),
            "fork/exec " + fake.Path("missing") + ": no such file or directory");
}

TEST(QueryService, ParsesShow) {
  OS debian;
  // On this family the logical name "sshd" maps to the unit "ssh", so the fake's answer is stored
  // under "ssh" while the status keeps both names.
  debian.Family = std::string(kFamilyDebian);
  FakeSystemctl fake;
  fake.Unit("ssh",
            "ActiveState=active\nUnitFileState=enabled\nMainPID=812\nMemoryCurrent=5242880\n"
            "ActiveEnterTimestamp=Mon 2024-05-06 10:00:00 UTC\nLoadState=loaded\nOther=x\n");
  ServiceStatus s = QueryService(debian, {}, fake.bin(), "sshd");
  EXPECT_EQ(s, (ServiceStatus{"sshd", "ssh", "active", true, "enabled", 812, 5242880,
                              "Mon 2024-05-06 10:00:00 UTC"}));
  EXPECT_EQ(fake.Args(),
            "show ssh --property=ActiveState,UnitFileState,MainPID,MemoryCurrent,"
            "ActiveEnterTimestamp,LoadState\n");
  nlohmann::ordered_json j = s;
  EXPECT_EQ(j.dump(),
            R"({"name":"sshd","unit":"ssh","active":"active","running":true,"enabled":"enabled",)"
            R"("pid":812,"memory_bytes":5242880,"since":"Mon 2024-05-06 10:00:00 UTC"})");

  // Unknown unit: not-found wins over ActiveState in either order; an empty
  // unit file state leaves "unknown"; systemctl's non-zero exit still parses.
  for (std::string out : {"LoadState=not-found\nActiveState=inactive\nUnitFileState=\n"
                          "MainPID=0\nMemoryCurrent=[not set]\nActiveEnterTimestamp=\n",
                          "ActiveState=inactive\nLoadState=not-found\n"}) {
    // Exit status 1 must not stop the parsing. The second text has no UnitFileState line at all,
    // so "unknown" is there simply the untouched default.
    fake.Unit("nope", out, 1);
    s = QueryService(debian, {}, fake.bin(), "nope");
    EXPECT_EQ(s, (ServiceStatus{"nope", "nope", "not-found", false, "unknown", 0, 0, ""}));
    j = s;
    EXPECT_EQ(j.dump(), R"({"name":"nope","unit":"nope","active":"not-found","running":false,)"
                        R"("enabled":"unknown"})");
  }
}

TEST(QueryService, OddValuesAndFailures) {
  OS os;
  FakeSystemctl fake;
  // 18446744073709551615 is 2^64 - 1, too large for int64_t, so it is clamped to INT64_MAX. "abc"
  // gives PID 0, and "reloading" still counts as running.
  fake.Unit("big", "MemoryCurrent=18446744073709551615\nMainPID=abc\nActiveState=reloading\n");
  ServiceStatus s = QueryService(os, {}, fake.bin(), "big");
  EXPECT_EQ(s.Memory, INT64_MAX);
  EXPECT_EQ(s.PID, 0);
  EXPECT_TRUE(s.Running);
  // Trailing letters spoil the whole value: the result is 0, not 12.
  fake.Unit("junk", "MemoryCurrent=12MB\n");
  EXPECT_EQ(QueryService(os, {}, fake.bin(), "junk").Memory, 0);

  ServiceStatus unknown{"httpd", "httpd", "unknown", false, "unknown", 0, 0, ""};
  // systemctl cannot be started.
  EXPECT_EQ(QueryService(os, {}, fake.Path("missing"), "httpd"), unknown);
  // A name that is no unit: nothing runs.
  unknown.Name = unknown.Unit = "../x";
  EXPECT_EQ(QueryService(os, {}, fake.bin(), "../x"), unknown);
  // Earlier queries have already filled the log, so it is searched for the name instead of being
  // compared with an empty text.
  EXPECT_EQ(fake.Args().find("../x"), std::string::npos);

  // Killed at the caller's limit: what was printed still counts.
  fake.Unit("slow", "ActiveState=activating\n");
  // The script would sleep for 30 seconds and the query's own limit is 10, so finishing in under 5
  // shows that the caller's 200 milliseconds ended the run.
  auto t0 = Clock::now();
  s = QueryService(os, CancelToken().WithTimeout(std::chrono::milliseconds(200)), fake.bin(),
                   "slow");
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  // The state was printed before the sleep, so it survives the kill.
  EXPECT_EQ(s.Active, "activating");
}

}  // namespace
}  // namespace zorvik::platform
