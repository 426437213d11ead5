/*
 * Checks the logger from its text helpers up to the files it opens. The first tests compare time
 * texts, quoting and formatted records with exact strings, pinning the time zone wherever the
 * expected text depends on it. The later ones send records through a memory sink, a file sink or
 * the two SetupLogs loggers and read back what arrived, with several threads writing where whole
 * records are the point. File contents are read only after a Flush or Close, because a gathering
 * sink may still hold records in memory before that.
 */
#include "internal/base/log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/base/strings.h"
#include "testing/tempdir.h"

namespace zorvik {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

// Sets TZ for the test's duration (POSIX TZ strings need no zone database).
class ScopedTZ {
 public:
  // The old value is copied into a string before setenv runs, since the pointer from getenv may
  // not survive the change. tzset makes the C library take up the new zone. TZ belongs to the
  // whole process, so no other thread should be using the environment while one of these is alive.
  explicit ScopedTZ(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    // An unset TZ and an empty one mean different things, so a variable that was absent is removed
    // again, not set to an empty string.
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// 2026-11-05T10:07:18Z plus `ns` nanoseconds.
system_clock::time_point At(int64_t ns) {
  // The sum is in nanoseconds and is cast to the clock's own tick. The cases with single
  // nanoseconds, such as `ns` = 1, need a clock that counts nanoseconds; a coarser one would cut
  // the fraction to zero.
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(1793873238) + nanoseconds(ns)));
}

TEST(LogTime, Formats) {
  struct Case {
    const char* tz;
    int64_t ns;
    const char* nano;
    const char* milli;
  };
  // POSIX zone strings count westward, so "IST-5:30" lies east of UTC and 10:07:18Z reads
  // 15:37:18+05:30, while "EST5" gives 05:07:18-05:00. The millisecond form cuts and does not
  // round: 123456789 ns gives .123, and 1 ns gives .000 although the nano form still shows it.
  const Case cases[] = {
      {"UTC0", 0, "2026-11-05T10:07:18Z", "2026-11-05T10:07:18.000Z"},
      {"UTC0", 120000000, "2026-11-05T10:07:18.12Z", "2026-11-05T10:07:18.120Z"},
      {"UTC0", 123456789, "2026-11-05T10:07:18.123456789Z", "2026-11-05T10:07:18.123Z"},
      {"UTC0", 1, "2026-11-05T10:07:18.000000001Z", "2026-11-05T10:07:18.000Z"},
      {"IST-5:30", 500000000, "2026-11-05T15:37:18.5+05:30", "2026-11-05T15:37:18.500+05:30"},
      {"EST5", 999000000, "2026-11-05T05:07:18.999-05:00", "2026-11-05T05:07:18.999-05:00"},
  };
  for (const auto& c : cases) {
    ScopedTZ tz(c.tz);
    EXPECT_EQ(FormatRFC3339Nano(At(c.ns)), c.nano) << c.tz << " " << c.ns;
    EXPECT_EQ(FormatRFC3339Milli(At(c.ns)), c.milli) << c.tz << " " << c.ns;
  }
}

TEST(LogText, Quoting) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A backslash alone does not force quotes, and it is doubled only inside a quoted value.
  // Printable non-ASCII text such as "héllo" stays bare, but a byte that is not valid UTF-8 forces
  // quotes and comes out as a hex escape.
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"k=v", "\"k=v\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"tab\there", "\"tab\\there\""},
      {"back\\slash", "back\\slash"},
      {"/api/x?y=1", "\"/api/x?y=1\""},
      {"héllo", "héllo"},
      {"bad\xff", "\"bad\\xff\""},
      {"open /x: no such file or directory", "\"open /x: no such file or directory\""},
  };
  for (const auto& c : cases) EXPECT_EQ(LogTextValue(c.in), c.out) << c.in;
}

TEST(Logger, RecordForms) {
  ScopedTZ tz("UTC0");
  auto sink = std::make_shared<MemoryLogSink>();
  Logger json(sink, LogFormat::kJSON);
  Logger text(sink, LogFormat::kText);
  // Covers the kinds of value an attribute can hold. `big` is the largest uint64_t, which would
  // not fit the signed alternative, so it shows that unsigned values keep their own type. The same
  // list goes through both forms: JSON keeps the list and the object as structure, while text
  // flattens them into one quoted value.
  std::vector<LogAttr> attrs = {
      {"user", "bob"},
      {"port", 2222},
      {"tls", false},
      {"files", std::vector<std::string>{"/a b", "/c"}},
      {"err", Errorf("open /x: denied")},
      LogAttr::Json("obj", nlohmann::json{{"k", 1}}),
      {"big", uint64_t{18446744073709551615ull}},
      {"neg", -5},
      {"html", "<b>&"},
  };
  // A quarter of a second tells the two time forms apart: .25Z in JSON, .250Z in text.
  auto t = At(250000000);
  EXPECT_EQ(json.Format(t, LogLevel::kWarn, "starting up", attrs),
            "{\"time\":\"2026-11-05T10:07:18.25Z\",\"level\":\"WARN\",\"msg\":\"starting up\","
            "\"user\":\"bob\",\"port\":2222,\"tls\":false,\"files\":[\"/a b\",\"/c\"],"
            "\"err\":\"open /x: denied\",\"obj\":{\"k\":1},\"big\":18446744073709551615,"
            "\"neg\":-5,\"html\":\"<b>&\"}\n");
  EXPECT_EQ(text.Format(t, LogLevel::kError, "starting up", attrs),
            "time=2026-11-05T10:07:18.250Z level=ERROR msg=\"starting up\" user=bob port=2222 "
            "tls=false files=\"[/a b /c]\" err=\"open /x: denied\" obj=\"{\\\"k\\\":1}\" "
            "big=18446744073709551615 neg=-5 html=<b>&\n");
}

TEST(Logger, JSONEscapes) {
  ScopedTZ tz("UTC0");
  Logger json(std::make_shared<MemoryLogSink>(), LogFormat::kJSON);
  // The value strings together a quote, a backslash, a line feed, the control byte 0x01, the
  // invalid byte 0xff and U+2028 (e2 80 a8). The invalid byte must become the replacement
  // character, or the record would not parse as JSON.
  std::string rec = json.Format(At(0), LogLevel::kInfo, "m",
                                std::vector<LogAttr>{{"v", "q\"\\\n\x01\xff\xe2\x80\xa8"}});
  EXPECT_EQ(rec,
            "{\"time\":\"2026-11-05T10:07:18Z\",\"level\":\"INFO\",\"msg\":\"m\","
            "\"v\":\"q\\\"\\\\\\n\\u0001\\ufffd\\u2028\"}\n");
  EXPECT_TRUE(nlohmann::json::accept(rec));
}

TEST(Logger, LevelsWithAndDiscard) {
  auto sink = std::make_shared<MemoryLogSink>();
  // The fixed clock makes the records independent of the real time. The zone is not pinned here,
  // which is why the lines are compared only from the level onward.
  Logger l(sink, LogFormat::kText, [] { return At(0); });
  l.Log(LogLevel::kDebug, "hidden", std::vector<LogAttr>{});
  l.Info("shown", {{"a", 1}});
  // The attribute from With must come before the call's own, so audit=true precedes user=x.
  l.With({{"audit", true}}).Warn("login_failed", {{"user", "x"}});
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" level=INFO msg=shown a=1"));
  EXPECT_THAT(lines[1], ::testing::EndsWith(" level=WARN msg=login_failed audit=true user=x"));

  Logger none;
  EXPECT_TRUE(none.discards());
  none.Error("dropped");  // must not crash
}

TEST(Logger, ConcurrentRecordsDoNotInterleave) {
  auto sink = std::make_shared<MemoryLogSink>();
  Logger l(sink, LogFormat::kJSON);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; i++)
        l.Info("tick", {{"t", t}, {"i", i}, {"pad", std::string(300, 'x')}});
    });
  }
  // The records are counted only after the join, when 8 threads of 200 calls have written 1600. A
  // torn or mixed record would fail to parse, and a lost one would change the count.
  for (auto& th : threads) th.join();
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& line : lines) ASSERT_TRUE(nlohmann::json::accept(line)) << line;
}

// Writers into a log file of the sink's own do not wait for one another; the
// records still come out whole, large ones too.
TEST(Logger, ConcurrentRecordsIntoAFileDoNotInterleave) {
  testing::TempDir dir;
  std::string path = dir.Path("zorvik.log");
  // With O_APPEND the kernel places each write at the current end of the file, so threads sharing
  // the descriptor do not overwrite one another.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  auto sink = std::make_shared<FdLogSink>(fd, true);
  Logger l(sink, LogFormat::kJSON);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) {
        // Calls 0, 50, 100 and 150 of each thread carry 200,000 bytes, so 32 large records compete
        // with the small ones.
        size_t pad = i % 50 == 0 ? 200'000 : 300;
        l.Info("tick", {{"t", t}, {"i", i}, {"pad", std::string(pad, 'x')}});
      }
    });
  }
  for (auto& th : threads) th.join();
  sink->Close();
  l.Info("after close");  // dropped
  std::vector<std::string> lines = Split(testing::ReadFileOrEmpty(path), "\n");
  ASSERT_FALSE(lines.empty());
  // The file ends with a line feed, so splitting leaves an empty last piece. Anything else there
  // would be a record cut short; the piece is removed before counting.
  EXPECT_EQ(lines.back(), "");
  lines.pop_back();
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& line : lines) ASSERT_TRUE(nlohmann::json::accept(line)) << line.substr(0, 80);
}

// A sink that gathers records writes every one of them, whole and in the
// order each writer wrote them, by the time Flush or Close returns; records
// after the close are dropped.
TEST(Logger, GatheredRecordsAreWrittenWholeAndInOrder) {
  struct Case {
    const char* name;
    int threads;
    int per_thread;
    size_t big_every;  // every n-th record is large (0: none)
    size_t big;
    bool flush_first;  // Flush (and check) before Close
  };
  // In the third case, calls 0, 20 and 40 of each writer are large, which makes 12 records of 1.5
  // MB among 240. The last case writes nothing and expects Flush and Close to leave the file
  // empty.
  const Case cases[] = {
      {"one writer, small records", 1, 500, 0, 0, false},
      {"many writers, small records", 8, 400, 0, 0, true},
      {"records larger than the gathering bound", 4, 60, 20, 1'500'000, false},
      {"flush with nothing gathered", 1, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::string path = dir.Path("zorvik.log");
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // An interval far longer than the test: only Flush and Close write.
    auto sink = std::make_shared<FdLogSink>(fd, true, std::chrono::hours(1));
    Logger l(sink, LogFormat::kJSON);
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; t++) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < c.per_thread; i++) {
          size_t pad = c.big_every && i % c.big_every == 0 ? c.big : 100;
          l.Info("tick", {{"t", t}, {"i", i}, {"pad", std::string(pad, 'x')}});
        }
      });
    }
    for (auto& th : threads) th.join();
    // Runs after Flush, where the case asks for it, and again after Close. The second run also
    // shows that Close did not write flushed records twice and that the late record was dropped,
    // as either would change the count.
    auto check = [&] {
      std::string content = testing::ReadFileOrEmpty(path);
      if (c.threads * c.per_thread == 0) {
        EXPECT_EQ(content, "");
        return;
      }
      std::vector<std::string> lines = Split(content, "\n");
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "");
      lines.pop_back();
      ASSERT_EQ(lines.size(), static_cast<size_t>(c.threads * c.per_thread));
      // Holds the number expected next from each writer. Records of different writers may mix
      // freely, but those of one writer must read 0, 1, 2 and so on. After a mismatch the count
      // resumes from the number seen, so one gap is reported once.
      std::vector<int64_t> next(c.threads, 0);
      for (const auto& line : lines) {
        ASSERT_TRUE(nlohmann::json::accept(line)) << line.substr(0, 80);
        auto j = nlohmann::json::parse(line);
        int64_t t = j["t"].get<int64_t>();
        ASSERT_GE(t, 0);
        ASSERT_LT(t, c.threads);
        EXPECT_EQ(j["i"].get<int64_t>(), next[t]) << "writer " << t;
        next[t] = j["i"].get<int64_t>() + 1;
      }
    };
    if (c.flush_first) {
      sink->Flush();
      check();
    }
    sink->Close();
    l.Info("after close", {{"t", 0}, {"i", -1}});  // dropped
    check();
  }
}

TEST(Logger, DefaultLogger) {
  auto sink = std::make_shared<MemoryLogSink>();
  // The default logger is shared by the whole process, so the old one is put back before the
  // check, and later tests do not write to this sink.
  Logger saved = DefaultLogger();
  SetDefaultLogger(Logger(sink, LogFormat::kText));
  DefaultLogger().Info("via default");
  SetDefaultLogger(saved);
  EXPECT_THAT(sink->Contents(), ::testing::HasSubstr("msg=\"via default\""));
}

// Runs `fn` with the standard error stream sent to a file; returns what was
// written.
template <typename Fn>
std::string CaptureStderr(const testing::TempDir& dir, Fn fn) {
  std::string path = dir.Path("stderr.txt");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The duplicate keeps the original stream open while descriptor 2 points at the file.
  int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  // A failed ASSERT inside a lambda passed as `fn` returns only from that lambda, so the stream is
  // still restored.
  fn();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return testing::ReadFileOrEmpty(path);
}

TEST(SetupLogs, DashWritesTextToStderrWithAuditMark) {
  testing::TempDir dir;
  std::string out = CaptureStderr(dir, [] {
    auto logs = SetupLogs("-");
    ASSERT_TRUE(logs) << logs.error().message();
    logs->program.Info("starting ZorvikPanel", {{"version", "0.6.1"}});
    logs->audit.Info("login", {{"user", "bob"}, {"ip", "127.0.0.1"}});
    logs->close();
  });
  // Dropping the final line feed keeps Split from adding an empty third piece.
  auto lines = Split(out.substr(0, out.size() - 1), "\n");
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_THAT(lines[0],
              ::testing::MatchesRegex("time=[0-9-]+T[0-9:]+\\.[0-9]{3}(Z|[+-][0-9:]+) level=INFO "
                                      "msg=\"starting ZorvikPanel\" version=0.6.1"));
  EXPECT_THAT(lines[1],
              ::testing::EndsWith("level=INFO msg=login audit=true user=bob ip=127.0.0.1"));
}

TEST(SetupLogs, DirectoryFilesJSONAppendAndModes) {
  testing::TempDir dir;
  std::string logdir = dir.Path("var/log/zorvik");
  std::string existing = dir.WriteFile("var/log/zorvik/zorvik.log", "old line\n", 0640);
  ::chmod(dir.Path("var/log/zorvik").c_str(), 0755);

  auto logs = SetupLogs(logdir);
  ASSERT_TRUE(logs) << logs.error().message();
  logs->program.Info("hello", {{"n", 1}});
  logs->audit.Warn("login_failed", {{"user", "x"}});
  // The program log gathers its records, so the files are complete only after this call.
  logs->close();
  logs->program.Info("after close is dropped");

  std::string prog = testing::ReadFileOrEmpty(existing);
  ASSERT_TRUE(prog.starts_with("old line\n")) << prog;
  // "old line\n" is 9 bytes, so the new record starts at offset 9. The ordered type keeps the keys
  // as written; the plain one sorts them, and "level" would come first.
  auto rec = nlohmann::ordered_json::parse(prog.substr(9));
  EXPECT_EQ(rec["level"], "INFO");
  EXPECT_EQ(rec["msg"], "hello");
  EXPECT_EQ(rec["n"], 1);
  EXPECT_EQ(rec.begin().key(), "time");

  std::string audit = testing::ReadFileOrEmpty(dir.Path("var/log/zorvik/audit.log"));
  auto arec = nlohmann::json::parse(audit);
  EXPECT_EQ(arec["msg"], "login_failed");
  // The audit mark belongs to the shared stderr stream; a separate file needs none.
  EXPECT_FALSE(arec.contains("audit"));

  struct stat st;
  ASSERT_EQ(::stat(dir.Path("var/log/zorvik/audit.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.Path("var/log/zorvik").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // existing directories keep their mode
}

TEST(SetupLogs, NewDirectoryModeAndFailures) {
  testing::TempDir dir;
  auto logs = SetupLogs(dir.Path("a/b"));
  ASSERT_TRUE(logs);
  logs->close();
  struct stat st;
  ASSERT_EQ(::stat(dir.Path("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(dir.Path("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  dir.WriteFile("file", "x");
  // A regular file stands where a parent directory is needed, so the directory cannot be created.
  auto bad = SetupLogs(dir.Path("file/sub"));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), ::testing::HasSubstr("not a directory"));

  // audit.log as a directory: the second open fails.
  dir.MkdirAll("c/audit.log");
  auto second = SetupLogs(dir.Path("c"));
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().message(), ::testing::HasSubstr("audit.log"));
}

}  // namespace
}  // namespace zorvik
