// The log catalogue and the bounded reads, on small files in a temporary log
// root, sparse files of 100 MiB and 1 GiB, links that lead out of their
// directory and a FIFO.
#include "internal/admin/logs.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "testing/tempdir.h"

namespace zorvik::admin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kMiB = 1024 * 1024;

// Gives each test its own temporary tree, with the log root in "root" and the CustomBuild
// directory in "cb" beside it. The panel directory stays empty unless a test sets it, so the
// "zorvik" rows resolve below the root by default.
class LogsTest : public ::testing::Test {
 protected:
  LogsTest() {
    dirs_.root = dir_.Path("root");
    dirs_.custombuild = dir_.Path("cb");
    dir_.MkdirAll("root/var/log");
  }

  // Writes a file below the log root.
  std::string Log(const std::string& rel, const std::string& text) {
    // Tests write the same path several times in a row, so they rely on each write replacing the
    // file's former text.
    return dir_.WriteFile("root/" + rel, text, 0600);
  }
  // A file of `size` bytes, all holes but the `tail` text at its end.
  std::string Sparse(const std::string& rel, int64_t size, const std::string& tail) {
    std::string path = Log(rel, "");
    int fd = ::open(path.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    // The file is first stretched to `size` less the tail, then the tail is written at that point,
    // which makes it exactly `size` bytes long. The stretched part takes no real disk space and
    // reads as zero bytes, with no line feed in it.
    EXPECT_EQ(::ftruncate(fd, size - static_cast<int64_t>(tail.size())), 0);
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), size - static_cast<int64_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
    return path;
  }

  // A failed read is recorded without ending the test, and an empty result comes back, so callers
  // never dereference an error.
  TailResult Tail(const std::string& path, int64_t lines) {
    auto r = TailLog(path, lines);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : TailResult{};
  }
  TailResult Grep(const std::string& path, const std::string& query, int64_t lines) {
    auto r = GrepLog(path, query, lines);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : TailResult{};
  }

  testing::TempDir dir_;
  LogDirs dirs_;
};

// "line 1\n" ... "line n\n".
std::string Numbered(int n, const std::string& prefix = "line ") {
  std::string out;
  for (int i = 1; i <= n; i++) out += prefix + std::to_string(i) + "\n";
  return out;
}

// Every case but the last asks for 0 or 2 lines. A count of 0 means 200, so those short texts come
// back whole and any difference comes from how line ends are treated.
TEST_F(LogsTest, TailCountsAndEnds) {
  struct Case {
    std::string name;
    std::string text;
    int64_t lines;
    std::vector<std::string> want;
    bool truncated;
  };
  // `truncated` follows the lines left out, not the count alone: "a\nb\nc\n" with 2 drops "a" and
  // sets it, while "a\nb\n" with 2 leaves nothing behind and does not.
  const std::vector<Case> cases = {
      {"three lines, no final line feed", "a\nb\nc", 0, {"a", "b", "c"}, false},
      {"final line feeds removed, carriage returns kept",
       "a\r\nb\r\n\n\n",
       0,
       {"a\r", "b\r"},
       false},
      {"empty lines inside stay", "a\n\nb\n", 0, {"a", "", "b"}, false},
      {"empty file", "", 0, {}, false},
      {"only line feeds", "\n\n", 0, {}, false},
      {"last two", "a\nb\nc\n", 2, {"b", "c"}, true},
      {"exactly the count", "a\nb\n", 2, {"a", "b"}, false},
      {"negative is 200", Numbered(201), -5, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TailResult r = Tail(Log("var/log/messages", c.text), c.lines);
    if (c.name == "negative is 200") {
      ASSERT_EQ(r.Lines.size(), 200u);
      EXPECT_EQ(r.Lines.front(), "line 2");
    } else {
      EXPECT_EQ(r.Lines, c.want);
    }
    EXPECT_EQ(r.Truncated, c.truncated);
    // The size is that of the file, so it also counts the bytes missing from the lines:
    // "a\r\nb\r\n\n\n" is 8 bytes though only two lines return.
    EXPECT_EQ(r.Size, static_cast<int64_t>(c.text.size()));
    EXPECT_EQ(r.Matched, 0);
  }
}

// The 6000 short lines fit well inside the 4 MiB window and exceed the largest allowed count, so
// here `truncated` can come only from lines cut by the count.
TEST_F(LogsTest, TailCountLimits) {
  const std::string path = Log("var/log/messages", Numbered(6000));
  struct Case {
    int64_t lines;
    size_t want;
  };
  // A count above the limit is cut to 5000 and does not fall back to the default of 200. A search
  // treats such a count differently, see SearchCountsAndBlankQueries.
  for (const Case& c : std::vector<Case>{{0, 200}, {-1, 200}, {5000, 5000}, {9999, 5000}, {7, 7}}) {
    SCOPED_TRACE(c.lines);
    TailResult r = Tail(path, c.lines);
    ASSERT_EQ(r.Lines.size(), c.want);
    EXPECT_EQ(r.Lines.back(), "line 6000");
    EXPECT_TRUE(r.Truncated);
  }
}

TEST_F(LogsTest, TailReadsOnlyTheLastFourMiB) {
  // 5 MiB of 1000-byte lines, each naming its first byte's offset: the window
  // starts inside a line, which is dropped whole.
  std::string text;
  // Each pass adds 1000 bytes, 999 of text and the line feed, so the loop stops at 5243 lines and
  // 5243000 bytes, just past 5 MiB.
  while (text.size() < static_cast<size_t>(5 * kMiB)) {
    std::string line = "at " + std::to_string(text.size()) + " ";
    line.resize(999, 'x');
    text += line + "\n";
  }
  const std::string path = Log("var/log/messages", text);
  TailResult r = Tail(path, 5000);
  ASSERT_FALSE(r.Lines.empty());
  // The window holds about 4194 whole lines, fewer than the 5000 asked for. The byte limit, not
  // the line count, is what cuts this result.
  EXPECT_LT(r.Lines.size(), 5000u);
  EXPECT_TRUE(r.Truncated);  // fewer lines than asked, yet not the whole file
  // With these numbers the window starts at 5243000 - 4194304 = 1048696, which is 696 bytes into
  // the line at 1048000. That line is dropped, so the first one returned must be the line at
  // 1049000.
  const int64_t window = static_cast<int64_t>(text.size()) - 4 * kMiB;
  // Skips "at " and reads the offset; the conversion stops at the blank before the padding.
  const int64_t first = std::stoll(r.Lines.front().substr(3));
  // If the window began exactly on a line, no partial line would exist and the next check would
  // prove nothing. This catches a change to the text that lets that happen.
  ASSERT_NE(window % 1000, 0);
  EXPECT_EQ(first, window - window % 1000 + 1000);
  EXPECT_EQ(r.Lines.front().size(), 999u);
}

// Both sizes are larger than the 64 MiB search window and the 4 MiB tail window, so the results
// must come from the end of the file alone.
TEST_F(LogsTest, SparseFilesReadOnlyTheirEnd) {
  for (int64_t size : {100 * kMiB, 1024 * kMiB}) {
    SCOPED_TRACE(size);
    // The leading line feed closes the long run of zero bytes; without it "end 1" would be the end
    // of that huge line instead of a line of its own.
    const std::string path = Sparse("var/log/messages", size, "\n" + Numbered(6000, "end "));
    TailResult tail = Tail(path, 5000);
    ASSERT_EQ(tail.Lines.size(), 5000u);
    EXPECT_EQ(tail.Lines.front(), "end 1001");
    EXPECT_EQ(tail.Size, size);
    EXPECT_TRUE(tail.Truncated);

    // The capitals check that letter case is ignored, and the count 0 means 1000, so all 1 + 10 +
    // 100 matches are kept.
    TailResult grep = Grep(path, "END 59", 0);
    // "end 59", "end 590" to "end 599", "end 5900" to "end 5999".
    ASSERT_EQ(grep.Lines.size(), 111u);
    EXPECT_EQ(grep.Lines.front(), "end 59");
    EXPECT_EQ(grep.Lines[1], "end 590");
    EXPECT_EQ(grep.Lines.back(), "end 5999");
    EXPECT_EQ(grep.Matched, 111);
    EXPECT_TRUE(grep.Truncated);  // the window started inside the file
    ::unlink(path.c_str());
  }
}

TEST_F(LogsTest, SearchQueries) {
  // The literal is split after the hex escape because an escape takes in every hex digit that
  // follows, and "b" and "e" are hex digits. The last line has no line feed, which checks that a
  // search still reads it.
  const std::string text =
      "Alpha one\r\n"
      "beta two\n"
      "ALPHA three\n"
      "re:literal\n"
      "RE:upper\n"
      "gamma \xc3\x9c"
      "ber\n"
      "last alpha";
  const std::string path = Log("var/log/messages", text);
  struct Case {
    std::string query;
    std::vector<std::string> want;
  };
  // Only a lower-case "re:" at the start makes an expression, and it is removed once: "re:re:lit"
  // searches for "re:lit". With nothing after the prefix, the empty expression matches all seven
  // lines.
  const std::vector<Case> cases = {
      {"alpha", {"Alpha one", "ALPHA three", "last alpha"}},
      {"  ALPHA  ", {"Alpha one", "ALPHA three", "last alpha"}},
      {"one", {"Alpha one"}},  // the carriage return is not part of the line
      {"re:^alpha", {"Alpha one", "ALPHA three"}},
      {"re:one$", {"Alpha one"}},
      {"re:",
       {"Alpha one", "beta two", "ALPHA three", "re:literal", "RE:upper",
        "gamma \xc3\x9c"
        "ber",
        "last alpha"}},
      {"RE:upper", {"RE:upper"}},  // capitals: a substring, prefix included
      {"re:re:lit", {"re:literal"}},
      {"re:t(wo|hree)", {"beta two", "ALPHA three"}},
      {"\xc3\xbc"
       "ber",
       {"gamma \xc3\x9c"
        "ber"}},          // letter case beyond ASCII
      {"two\nbeta", {}},  // a line never holds a line feed
      {"\xc3",
       {"gamma \xc3\x9c"
        "ber"}},  // not UTF-8: byte for byte
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    TailResult r = Grep(path, c.query, 0);
    EXPECT_EQ(r.Lines, c.want);
    // No case has more than seven matches, and the count 0 keeps up to 1000, so the number of
    // matches equals the number of lines returned.
    EXPECT_EQ(r.Matched, static_cast<int64_t>(c.want.size()));
    // The file lies wholly inside the window, no line is too long and no match is dropped, which
    // leaves no reason to set it.
    EXPECT_FALSE(r.Truncated);
    EXPECT_EQ(r.Size, static_cast<int64_t>(text.size()));
  }
}

// `matched` tells how many lines matched, however few are returned: 100 kept lines still report
// 6000.
TEST_F(LogsTest, SearchCountsAndBlankQueries) {
  const std::string path = Log("var/log/messages", Numbered(6000));
  struct Case {
    std::string query;
    int64_t lines;
    size_t want;
    int64_t matched;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {"line", 100, 100, 6000, true},    // the last 100 of 6000 matches
      {"line", 0, 1000, 6000, true},     // 0 is 1000
      {"line", -3, 1000, 6000, true},    // so is a negative count
      {"line", 9999, 1000, 6000, true},  // and one over 5000 (a tail keeps 5000)
      {"line", 5000, 5000, 6000, true},
      {"line 599", 0, 11, 11, false},  // all kept
      {"   ", 0, 1000, 0, true},       // blanks only: a tail of 1000
      {"", 30, 30, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " " + std::to_string(c.lines));
    TailResult r = Grep(path, c.query, c.lines);
    ASSERT_EQ(r.Lines.size(), c.want);
    EXPECT_EQ(r.Matched, c.matched);
    EXPECT_EQ(r.Truncated, c.truncated);
    // Results run from oldest to newest, so whatever the count, the last entry is the newest
    // matching line.
    EXPECT_EQ(r.Lines.back(), c.query == "line 599" ? "line 5999" : "line 6000");
  }
}

TEST_F(LogsTest, SearchSkipsLinesOverOneMiB) {
  // Matches before and after a torn line of 3 MiB: the newer ones still come
  // back. Lines just under the limit are searched.
  const std::string under(kMiB - 2, 'n');
  // Two of these lines hold "match" but are too long to be searched: the 3 MiB one, and the one
  // built from `under`, which " match" brings to 1 MiB + 4 bytes. Neither is returned or counted,
  // leaving three matches.
  const std::string text = "match old\n" + std::string(3 * kMiB, 'x') + " match inside\n" +
                           "match new\n" + under + " match\n" + "match last";
  const std::string path = Log("var/log/messages", text);
  TailResult r = Grep(path, "match", 0);
  ASSERT_EQ(r.Lines.size(), 3u);
  EXPECT_EQ(r.Lines[0], "match old");
  EXPECT_EQ(r.Lines[1], "match new");
  EXPECT_EQ(r.Lines[2], "match last");
  EXPECT_EQ(r.Matched, 3);
  // Nothing was dropped by the count or the window here, so the skipped lines alone set it.
  EXPECT_TRUE(r.Truncated);

  // A line that fits is searched, and the result is complete.
  const std::string fits = "match a\n" + std::string(kMiB - 20, 'y') + " match b\nmatch c\n";
  // The long line is 12 bytes short of 1 MiB. "y match" can match only there, so three results
  // prove it was searched to its end, and the unset flag that nothing was skipped.
  TailResult ok = Grep(Log("var/log/messages", fits), "re:^match|y match", 0);
  ASSERT_EQ(ok.Lines.size(), 3u);
  EXPECT_FALSE(ok.Truncated);
}

TEST_F(LogsTest, SearchReadsOnlyTheLastSixtyFourMiB) {
  // "needle" at the start of the file, outside the window, and near its end.
  const std::string path = Sparse("var/log/messages", 100 * kMiB, "\nneedle near the end\nlast\n");
  // The first match is written into the hole after the file has its full size, so the file does
  // not grow. The window starts 36 MiB in, far behind it.
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "needle first\n", 13, 0), 13);
  ::close(fd);
  TailResult r = Grep(path, "needle", 0);
  EXPECT_THAT(r.Lines, ElementsAre("needle near the end"));
  // `matched` covers the window only, so the match at the start of the file is not counted either.
  EXPECT_EQ(r.Matched, 1);
  EXPECT_TRUE(r.Truncated);
}

TEST_F(LogsTest, BadExpression) {
  auto r = GrepLog(Log("var/log/messages", "a\n"), "re:(", 0);
  ASSERT_FALSE(r);
  // Only the prefix is compared, because the rest is the reason given by the expression library
  // and its wording may change.
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("invalid regex: "));
}

// Rows are expected whether or not their file exists; only the domain rows depend on what is in
// the directory. Of the six files put in "domains", three have both the right ending and a valid
// domain.
TEST_F(LogsTest, CatalogueRowsAndPresence) {
  Log("var/log/directadmin/error.log", "boom\n");
  Log("var/log/httpd/domains/b.test.error.log", "12345");
  Log("var/log/httpd/domains/a.test.error.log", "");
  Log("var/log/httpd/domains/Caps.Test.error.log", "x");
  Log("var/log/httpd/domains/a.test.log", "not an error log");
  Log("var/log/httpd/domains/nodot.error.log", "not a domain");
  Log("var/log/httpd/domains/bad_name.test.error.log", "not a domain");
  dir_.MkdirAll("root/var/log/messages");  // a directory is not present
  dir_.WriteFile("cb/install.txt", "built\n");
  std::vector<LogFile> rows = LogCatalog(dirs_);

  std::vector<std::string> ids;
  for (const LogFile& f : rows) ids.push_back(f.ID);
  // The order is part of the contract. Domain rows sort by byte value, so "Caps.Test" comes before
  // "a.test", and they stand between the Web rows and the Mail rows.
  EXPECT_EQ(Join(ids, " "),
            "da-error da-errortaskq da-system da-security da-login zorvik zorvik-audit "
            "httpd-error httpd-access httpd-suexec modsec-audit nginx-error "
            "domain-Caps.Test domain-a.test domain-b.test "
            "exim-main exim-reject exim-panic maillog proftpd-auth proftpd-xfer "
            "messages secure auth syslog cron lfd dmesg cb-install");
  auto row = [&](const std::string& id) {
    for (const LogFile& f : rows) {
      if (f.ID == id) return f;
    }
    // Records the missing id and goes on with an empty row. A fatal assertion cannot be used here,
    // since it needs a function that returns nothing.
    ADD_FAILURE() << id;
    return LogFile{};
  };
  LogFile err = row("da-error");
  EXPECT_EQ(err.Path, dir_.Path("root/var/log/directadmin/error.log"));
  EXPECT_EQ(err.Group, "DirectAdmin");
  EXPECT_TRUE(err.Exists);
  EXPECT_EQ(err.Size, 5);
  LogFile b = row("domain-b.test");
  EXPECT_EQ(b.Name, "b.test error log");
  EXPECT_EQ(b.Group, "Domains");
  EXPECT_EQ(b.Path, dir_.Path("root/var/log/httpd/domains/b.test.error.log"));
  EXPECT_EQ(b.Size, 5);
  // This file is empty: presence is told by `Exists`, and a size of 0 does not mean that the file
  // is missing.
  EXPECT_TRUE(row("domain-a.test").Exists);
  EXPECT_FALSE(row("messages").Exists);
  EXPECT_EQ(row("messages").Size, 0);
  EXPECT_FALSE(row("zorvik").Exists);
  // A row without a file still carries the path where it would be.
  EXPECT_EQ(row("zorvik").Path, dir_.Path("root/var/log/zorvik/zorvik.log"));
  EXPECT_EQ(row("cb-install").Path, dir_.Path("cb/install.txt"));
  EXPECT_TRUE(row("cb-install").Exists);
  EXPECT_EQ(row("maillog").Path, dir_.Path("root/var/log/maillog"));
  EXPECT_EQ(row("lfd").Name, "lfd.log (CSF)");
}

// Only a panel setting that names a directory is used. An empty one, "-", a missing path and a
// regular file all fall back to the directory below the root.
TEST_F(LogsTest, PanelLogDirectory) {
  struct Case {
    std::string panel;
    std::string want;
  };
  dir_.WriteFile("own/zorvik.log", "x\n");
  dir_.WriteFile("afile", "x\n");
  const std::vector<Case> cases = {
      {dir_.Path("own"), dir_.Path("own/zorvik.log")},
      {"-", dir_.Path("root/var/log/zorvik/zorvik.log")},
      {"", dir_.Path("root/var/log/zorvik/zorvik.log")},
      {dir_.Path("missing"), dir_.Path("root/var/log/zorvik/zorvik.log")},
      {dir_.Path("afile"), dir_.Path("root/var/log/zorvik/zorvik.log")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel);
    dirs_.panel = c.panel;
    auto f = FindLog(dirs_, "zorvik");
    if (c.panel == dir_.Path("own")) {
      ASSERT_TRUE(f);
      EXPECT_EQ(f->Path, c.want);
    } else {
      // The fallback directory holds no log in this test, so FindLog can only report that nothing
      // was found. The path it would use is read from the catalogue instead.
      ASSERT_FALSE(f);
      EXPECT_TRUE(f.error().Is(kNotFound));
      // Row 5 is "zorvik", after the five "da-" rows; a new row ahead of it would shift this
      // index.
      EXPECT_EQ(LogCatalog(dirs_)[5].Path, c.want);
    }
  }
}

// Separates an id of the wrong form from a well-formed one that leads to no file. Both fail, but
// only the second is kNotFound.
TEST_F(LogsTest, FindLogIds) {
  Log("var/log/messages", "m\n");
  Log("var/log/httpd/domains/a.test.error.log", "a\n");
  Log("var/log/httpd/domains/Caps.Test.error.log", "c\n");
  dir_.MkdirAll("root/var/log/httpd/domains/dir.test.error.log");
  struct Case {
    std::string id;
    std::string want;  // the path below the root, "404" or the error text
  };
  // The longest valid id has 121 characters, one first character and up to 120 more, so 122 is the
  // shortest that is too long.
  const std::vector<Case> cases = {
      {"messages", "var/log/messages"},
      {"domain-a.test", "var/log/httpd/domains/a.test.error.log"},
      {"secure", "404"},           // a catalogue row without its file
      {"domain-b.test", "404"},    // no such domain log
      {"domain-dir.test", "404"},  // a directory
      {"domain-nodot", "404"},     // not a domain
      {"domain-", "404"},
      {"unknown", "404"},
      {"domain-Caps.Test", "invalid log id"},  // listed, but never readable
      {"../etc", "invalid log id"},
      {"", "invalid log id"},
      {"-x", "invalid log id"},
      {std::string(122, 'a'), "invalid log id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto f = FindLog(dirs_, c.id);
    if (c.want == "404") {
      ASSERT_FALSE(f);
      EXPECT_TRUE(f.error().Is(kNotFound)) << f.error().message();
    } else if (c.want == "invalid log id") {
      ASSERT_FALSE(f);
      EXPECT_FALSE(f.error().Is(kNotFound));
      EXPECT_EQ(f.error().message(), c.want);
    } else {
      ASSERT_TRUE(f) << f.error().message();
      EXPECT_EQ(f->Path, dir_.Path("root/" + c.want));
      EXPECT_TRUE(f->Exists);
    }
  }
}

TEST_F(LogsTest, LinksStayInsideTheirDirectory) {
  // The target lies beside the log root, outside every log directory, so a read that followed a
  // link to it would return this text.
  const std::string secret = dir_.WriteFile("shadow", "root:secret\n", 0600);
  Log("var/log/httpd/error_log", "inside\n");
  dir_.MkdirAll("root/var/log/httpd/domains");
  struct Case {
    std::string link;    // below the httpd directory
    std::string target;  // as written in the link
    bool present;
  };
  // What counts is where a link ends, not that it is a link: the first one climbs out of "domains"
  // but stays within the httpd directory and is accepted. The loop names itself and so never
  // reaches a file.
  const std::vector<Case> cases = {
      {"domains/in.test.error.log", "../error_log", true},
      {"domains/abs.test.error.log", secret, false},
      {"domains/up.test.error.log", "../../../../shadow", false},
      {"domains/loop.test.error.log", "loop.test.error.log", false},
      {"access_log", secret, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::symlink(c.target.c_str(), dir_.Path("root/var/log/httpd/" + c.link).c_str()), 0);
  }
  std::vector<LogFile> rows = LogCatalog(dirs_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // Takes the domain out of the link name by cutting "domains/" (8 characters) and ".error.log"
    // (10): "domains/in.test.error.log" gives "domain-in.test".
    std::string id = c.link == "access_log" ? "httpd-access"
                                            : "domain-" + c.link.substr(8, c.link.size() - 8 - 10);
    bool listed = false;
    for (const LogFile& f : rows) {
      if (f.ID != id) continue;
      listed = true;
      EXPECT_EQ(f.Exists, c.present);
      // The 7 bytes are "inside\n", the size of the link's target and not of the link itself.
      EXPECT_EQ(f.Size, c.present ? 7 : 0);
    }
    // A link that leads outside still has its row, marked as not present, so the catalogue shows
    // the name without opening the file.
    EXPECT_TRUE(listed);
    auto found = FindLog(dirs_, id);
    EXPECT_EQ(static_cast<bool>(found), c.present);
    // Even a row built by hand is not opened through the link.
    LogFile row;
    // `Exists` keeps its default of false, yet the good link must open. OpenLog has to check the
    // file itself and cannot go by what the row says.
    row.Dir = dir_.Path("root/var/log/httpd");
    row.Rel = c.link;
    row.Path = row.Dir + "/" + row.Rel;
    auto fd = OpenLog(row);
    EXPECT_EQ(static_cast<bool>(fd), c.present);
    if (fd) {
      EXPECT_THAT(TailLog(fd->get(), 10)->Lines, ElementsAre("inside"));
    } else {
      EXPECT_TRUE(fd.error().Is(kNotFound)) << fd.error().message();
    }
  }
}

// Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a blocking
// open would show as a hanging test. The catalogue, FindLog, OpenLog and the path form of TailLog
// are all tried.
TEST_F(LogsTest, FifoNeverBlocks) {
  dir_.MkdirAll("root/var/log");
  ASSERT_EQ(::mkfifo(dir_.Path("root/var/log/syslog").c_str(), 0600), 0);
  LogFile row;
  for (const LogFile& f : LogCatalog(dirs_)) {
    if (f.ID == "syslog") row = f;
  }
  EXPECT_FALSE(row.Exists);
  EXPECT_TRUE(FindLog(dirs_, "syslog").error().Is(kNotFound));
  auto fd = OpenLog(row);
  ASSERT_FALSE(fd);
  EXPECT_TRUE(fd.error().Is(kNotFound));
  auto tail = TailLog(row.Path, 10);
  ASSERT_FALSE(tail);
  EXPECT_TRUE(tail.error().Is(kNotFound));
}

}  // namespace
}  // namespace zorvik::admin

namespace zorvik::admin {
namespace {

// The search as the rules read, line by line over the whole window: the
// reference the buffered search must agree with across its refills.
TailResult ReferenceGrep(const std::string& text, const std::string& needle, size_t count) {
  TailResult r;
  r.Size = static_cast<int64_t>(text.size());
  std::vector<std::string> kept;
  size_t pos = 0;
  // Text after the last line feed counts as a line only when there is some: "a\n" is one line, not
  // two.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // The length leaves out the line feed but includes a carriage return, so this check must come
    // before the carriage return is dropped. The longest line searched is 1 MiB - 1 byte.
    if (line.size() >= 1024 * 1024) {
      r.Truncated = true;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the line is lowered, so `needle` must be passed in lower case.
    if (ToLower(line).find(needle) == std::string::npos) continue;
    r.Matched++;
    kept.push_back(line);
  }
  if (kept.size() > count) {
    // Matches are collected from oldest to newest, so the surplus is taken from the front.
    // `Matched` keeps the full number.
    kept.erase(kept.begin(), kept.end() - static_cast<ptrdiff_t>(count));
    r.Truncated = true;
  }
  r.Lines = kept;
  return r;
}

TEST_F(LogsTest, SearchAgreesWithTheLineByLineRules) {
  // Lines of every length class around the 1 MiB buffer: short ones, ones
  // that straddle refills, ones just under, at and over the limit, with and
  // without carriage returns, the last one with or without a line feed.
  const std::vector<size_t> lengths = {
      0,        1,      5,      100,          kMiB - 2,    kMiB - 1, kMiB,    kMiB + 1,
      3 * kMiB, 700000, 400000, kMiB / 2 + 3, kMiB - 1000, 2,        kMiB - 1};
  // A fixed seed and unsigned arithmetic that wraps give the same text on every run, so a failure
  // can be repeated.
  uint32_t seed = 7;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
  int64_t matched = 0;
  bool torn = false;
  // Each round starts five lengths further on. Rounds 0 and 3 therefore use the same order of
  // lengths, but the first ends with a line feed and the other without.
  for (int round = 0; round < 6; round++) {
    SCOPED_TRACE(round);
    std::string text;
    // Going twice through the lengths comes to about 21 MiB, so 24 lines stay inside the 64 MiB
    // window. The reference reads the whole text and would disagree if the window cut it.
    for (size_t i = 0; i < 24; i++) {
      size_t len = lengths[(i + round * 5) % lengths.size()];
      std::string line(len, 'x');
      for (size_t k = 0; k < len; k += 997) line[k] = static_cast<char>('a' + next() % 26);
      // The word replaces six bytes, so the line keeps its length. It ends at least one byte
      // before the end of the line, so the carriage return set next cannot spoil it.
      if (len > 8 && next() % 2 == 0) line.replace(next() % (len - 6), 6, "NeEdLe");
      if (len > 0 && next() % 3 == 0) line.back() = '\r';
      text += line;
      if (i < 23 || round % 2 == 0) text += '\n';
    }
    const std::string path = Log("var/log/messages", text);
    // A count of 3 can force older matches out, while 1000 is more than the 24 lines and keeps
    // them all.
    for (size_t count : {size_t{3}, size_t{1000}}) {
      TailResult want = ReferenceGrep(text, "needle", count);
      matched += want.Matched;
      torn = torn || want.Truncated;
      TailResult got = Grep(path, "needle", static_cast<int64_t>(count));
      EXPECT_EQ(got.Matched, want.Matched);
      EXPECT_EQ(got.Truncated, want.Truncated);
      EXPECT_EQ(got.Lines, want.Lines);
      // An expression goes the line-by-line way and agrees too.
      TailResult re = Grep(path, "re:needle", static_cast<int64_t>(count));
      EXPECT_EQ(re.Matched, want.Matched);
      EXPECT_EQ(re.Lines, want.Lines);
    }
  }
  // Guards against a run that agrees only because nothing was found. Each match is added twice,
  // once for each count.
  EXPECT_GT(matched, 20);  // the rounds did find lines
  EXPECT_TRUE(torn);
}

}  // namespace
}  // namespace zorvik::admin
