/*
 * Checks the ClamAV helpers piece by piece: confining a requested folder, listing targets, picking
 * a scanner and its arguments, parsing output, reading a job log and marking quarantine results.
 * Folder, target, binary and log checks build real files and links in a temporary directory, while
 * the parser and mark checks work on literal text. Tables of cases run in one loop, with a label
 * or the input itself printed on failure. No scanner or quarantine script is run, so the texts
 * here stand for their output.
 */
#include "internal/admin/clamav.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::admin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

}  // namespace

// GoogleTest finds this by argument-dependent lookup, which does not look inside an unnamed
// namespace, so it has to sit in the namespace of ClamInfection. PrintToString quotes and escapes
// the strings, which keeps a path holding a line feed readable in a failure.
void PrintTo(const ClamInfection& i, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(i.Path) << ", " << ::testing::PrintToString(i.Signature)
      << "}";
}

namespace {

// The domain in this text is the third argument the test passes to ScanPath; the two must change
// together.
constexpr const char* kAskInside =
    "give a folder inside your home directory, e.g. domains/bob.test/public_html";

TEST(ScanPathTest, ConfinesTheFolderToTheHome) {
  testing::TempDir dir;
  const std::string home = dir.MkdirAll("home/bob");
  dir.MkdirAll("home/bob/domains/bob.test/public_html");
  dir.MkdirAll("outside");
  // Leads out of the home, so both the link itself and a path through it must be refused.
  ASSERT_EQ(::symlink(dir.Path("outside").c_str(), (home + "/out").c_str()), 0);
  // Stays inside the home, yet "d/bob.test" is refused too: the rule is that no link is followed,
  // wherever it leads.
  ASSERT_EQ(::symlink("domains", (home + "/d").c_str()), 0);
  struct Case {
    // An empty error means the call must succeed and give this folder. "a/../b" fails although it
    // would clean up to a folder inside the home, because ".." is looked for before the path is
    // cleaned. "missing/folder" succeeds, since only a beneath-refusal counts as an error and a
    // missing folder is left to the scanner.
    std::string requested, folder, error;
  } cases[] = {
      {"", home, ""},
      {"  / ", home, ""},
      {"\t~ ", home, ""},
      {"domains/bob.test/public_html", home + "/domains/bob.test/public_html", ""},
      {"./domains//bob.test/./", home + "/domains/bob.test", ""},
      {"~/x", home + "/~/x", ""},  // only "~" alone is the home
      {"missing/folder", home + "/missing/folder", ""},
      {"/home/bob/domains", "", kAskInside},
      {"domains/../..", "", kAskInside},
      {"..", "", kAskInside},
      {"a/../b", "", kAskInside},
      {"dom\nains", "", kAskInside},
      {"a\x7f", "", kAskInside},
      {"out", "", "folder outside your home directory"},
      {"out/sub", "", "folder outside your home directory"},
      {"d/bob.test", "", "folder outside your home directory"},
  };
  for (const Case& c : cases) {
    auto got = ScanPath(home, c.requested, "bob.test");
    // The ASSERT guards the dereference after it, and a failing one leaves the whole test, so
    // later cases do not run.
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.requested << ": " << got.error().message();
      EXPECT_EQ(*got, c.folder) << c.requested;
    } else {
      ASSERT_FALSE(got) << c.requested;
      EXPECT_EQ(got.error().message(), c.error) << c.requested;
    }
  }
}

TEST(ScanTargetsTest, HomeEntriesWithoutQuarantineAndLinks) {
  testing::TempDir dir;
  const std::string home = dir.MkdirAll("home/bob");
  dir.MkdirAll("home/bob/domains");
  dir.MkdirAll("home/bob/.zorvik-quarantine");
  dir.WriteFile("home/bob/b.txt", "x");
  dir.WriteFile("home/bob/.profile", "x");
  ASSERT_EQ(::symlink("/etc", (home + "/etc-link").c_str()), 0);
  // Names are sorted by byte value, so "." comes before the letters. The link and the quarantine
  // folder are left out.
  EXPECT_THAT(ScanTargets(home, home),
              ElementsAre(home + "/./.profile", home + "/./b.txt", home + "/./domains"));
  // A folder below the home is turned into a target from its text alone, so it need not exist.
  EXPECT_THAT(ScanTargets(home, home + "/domains/x"), ElementsAre(home + "/./domains/x"));
  // A home that cannot be opened falls back to the home itself, with nothing after the "/./".
  EXPECT_THAT(ScanTargets(dir.Path("home/none"), dir.Path("home/none")),
              ElementsAre(dir.Path("home/none") + "/./"));
  testing::TempDir only;
  const std::string q = only.MkdirAll("h");
  only.MkdirAll("h/.zorvik-quarantine/20260101T000000");
  // A home that can be listed but holds only the quarantine gives no targets at all, unlike the
  // unlistable home above.
  EXPECT_THAT(ScanTargets(q, q), IsEmpty());
}

TEST(ClamBinariesTest, SettingsFirstThenTheFirstDirectoryHoldingTheName) {
  testing::TempDir dir;
  dir.WriteFile("a/clamscan", "");
  dir.WriteFile("b/clamdscan", "");
  dir.WriteFile("b/clamscan", "");
  // The order decides: clamscan is in both a and b and comes from a, while the search for
  // clamdscan passes a and ends in b. The empty files are enough, as only their presence is
  // tested.
  std::vector<std::string> dirs = {dir.Path("missing"), dir.Path("a"), dir.Path("b")};
  ClamBins found = ClamBinariesIn("", "", dirs);
  EXPECT_EQ(found.clamdscan, dir.Path("b/clamdscan"));
  EXPECT_EQ(found.clamscan, dir.Path("a/clamscan"));
  // Settings are returned as given, without looking at the disk or at dirs.
  ClamBins set = ClamBinariesIn("/opt/cd", "/opt/cs", dirs);
  EXPECT_EQ(set.clamdscan, "/opt/cd");
  EXPECT_EQ(set.clamscan, "/opt/cs");
  EXPECT_EQ(ClamBinariesIn("", "", {dir.Path("missing")}).clamscan, "");
}

TEST(ClamScanArgsTest, PrefersTheDaemonAndEndsOptionsBeforeTargets) {
  // With both scanners present the daemon's client wins. The "--" must stay ahead of the targets
  // so that none can be read as an option.
  auto d = ClamScanArgsWith({"/usr/bin/clamdscan", "/usr/bin/clamscan"}, {"/h/./a", "/h/./-b"});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->engine, "clamdscan");
  EXPECT_THAT(d->args, ElementsAre("/usr/bin/clamdscan", "--fdpass", "--infected", "--multiscan",
                                   "--", "/h/./a", "/h/./-b"));
  auto s = ClamScanArgsWith({"", "/usr/bin/clamscan"}, {"/h/./a"});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->engine, "clamscan");
  EXPECT_THAT(s->args, ElementsAre("/usr/bin/clamscan", "--recursive", "--infected",
                                   "--cross-fs=no", "--", "/h/./a"));
  auto none = ClamScanArgsWith({"", ""}, {"/"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "ClamAV is not installed (clamdscan / clamscan not found)");
}

TEST(ParseClamOutputTest, FindingsOnlyFromLinesStartingAtTheHome) {
  const std::string h = "/home/bob";
  struct Case {
    std::string name, output;
    // In the case of a line feed spelling another finding, the "/etc/shadow" line does not begin
    // with "/home/bob/./", so it joins the block opened by "a". The last ": " then splits off
    // "Sig", and the rest stays in the path.
    std::vector<ClamInfection> want;
  } cases[] = {
      {"plain, header and footer ignored",
       "# ClamAV scan of /home/bob\n# /usr/sbin/runuser -u bob -- /home/bob/./x: S FOUND\n"
       "/home/bob/./a.php: Php.Shell FOUND\n/home/bob/./b/c: Eicar FOUND\n\n"
       "----------- SCAN SUMMARY -----------\nInfected files: 2\n\n# finished x exit=1\n",
       {{"/home/bob/a.php", "Php.Shell"}, {"/home/bob/b/c", "Eicar"}}},
      {"a name holding \": \" and \" -> \" keeps them",
       "/home/bob/./we: ird -> x.php: Sig FOUND\n", {{"/home/bob/we: ird -> x.php", "Sig"}}},
      {"a name with a line feed spelling another finding",
       "/home/bob/./a\n/etc/shadow: Fake FOUND: Sig FOUND\n",
       {{"/home/bob/a\n/etc/shadow: Fake FOUND", "Sig"}}},
      {"a line feed then a FOUND-looking line stays in the name",
       "/home/bob/./x: A FOUND\ny: Real FOUND\n", {{"/home/bob/x: A FOUND\ny", "Real"}}},
      {"a finding whose later lines end otherwise",
       "/home/bob/./x: Sig FOUND\nLibClamAV Warning: something\n", {{"/home/bob/x", "Sig"}}},
      {"lines before the first finding, other homes and untrimmed lines give nothing",
       "/home/bobby/./b: S FOUND\n /home/bob/./c: S FOUND\n/home/bob/b: S FOUND\n"
       "/home/bob/./a: Access denied. ERROR\n/home/bob/./d: S FOUND \n/home/bob/./e: S OK\n",
       {}},
      {"a finding owns the lines up to the next one",
       "/home/bob/./a: Access denied. ERROR\n/home/bobby/./b: S FOUND\n/home/bob/./c: T FOUND\n",
       {{"/home/bob/a: Access denied. ERROR\n/home/bobby/./b", "S"}, {"/home/bob/c", "T"}}},
      {"a line with nothing before \": \"", "/home/bob/./: S FOUND\n", {}},
      {"the first signature of a path stays; the quarantine is dropped",
       "/home/bob/./a: One FOUND\n/home/bob/./a: Two FOUND\n"
       "/home/bob/./.zorvik-quarantine/20260101T000000/x: S FOUND\n"
       "/home/bob/./domains/.zorvik-quarantine/y: S FOUND\n",
       {{"/home/bob/a", "One"}}},
      {"no final line feed", "/home/bob/./z: S FOUND", {{"/home/bob/z", "S"}}},
      {"names that only look like the quarantine are kept",
       "/home/bob/./a.zorvik-quarantine/x: S FOUND\n/home/bob/./b/.zorvik-quarantine: T FOUND\n",
       {{"/home/bob/a.zorvik-quarantine/x", "S"}, {"/home/bob/b/.zorvik-quarantine", "T"}}},
      {"a repeated path keeps its place and its first signature",
       "/home/bob/./b: X FOUND\n/home/bob/./a: One FOUND\n/home/bob/./c: Y FOUND\n/home/bob/./a: Two FOUND\n",
       {{"/home/bob/b", "X"}, {"/home/bob/a", "One"}, {"/home/bob/c", "Y"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseClamOutput(c.output, h), c.want) << c.name;
    // The same however the text is cut.
    for (size_t cut : {size_t(1), size_t(7)}) {
      // Both sizes are shorter than the 12 bytes of "/home/bob/./", so each finding's first line
      // is assembled from several pieces and copied, whereas the uncut text above can be parsed
      // through views. Each piece is a temporary that is gone after Feed, so whatever carries over
      // must be owned by the parser.
      ClamOutputParser p(h);
      for (size_t i = 0; i < c.output.size(); i += cut) p.Feed(c.output.substr(i, cut));
      EXPECT_EQ(p.Finish(), c.want) << c.name << " in pieces of " << cut;
    }
  }
}

TEST(ParseClamOutputTest, StopsAtALineOverFourMiB) {
  // The middle line is one byte over the limit of 4194304. Reading stops there, which loses b, but
  // the finding already open for a is still closed by Finish.
  std::string text = "/home/bob/./a: S FOUND\n" + std::string((4 << 20) + 1, 'x') +
                     "\n/home/bob/./b: S FOUND\n";
  EXPECT_EQ(ParseClamOutput(text, "/home/bob"),
            (std::vector<ClamInfection>{{"/home/bob/a", "S"}}));
}

// A footer needs a closing line feed, a line before it and a whole number after "exit=". In the
// third case a file name spells a footer, but ": S FOUND" follows it as the last line.
TEST(ClamLogTest, FooterOnlyAsTheLastLine) {
  struct Case {
    std::string log;
    bool footer;
    int exit_code;
  } cases[] = {
      {"# t\n# c\n# started x by bob\n/home/bob/./a: S FOUND\n\n# finished 2026 exit=1\n", true,
       1},
      {"# t\n\n# finished 2026-01-01 10:00:00 exit=-1\n", true, -1},
      {"# t\n/home/bob/./a\n# finished 2026 exit=0\n: S FOUND\n", false, 0},
      {"# t\n\n# finished 2026 exit=0", false, 0},
      {"# t\n\n# finished 2026 exit=x\n", false, 0},
      {"# t\n", false, 0},
  };
  for (const Case& c : cases) {
    int code = 0;
    EXPECT_EQ(ClamLogFooter(c.log, &code), c.footer) << c.log;
    // The code is compared only when a footer is expected, because a failed parse leaves the
    // variable untouched.
    if (c.footer) EXPECT_EQ(code, c.exit_code) << c.log;
  }
  testing::TempDir dir;
  const std::string path = dir.WriteFile("j.log", cases[0].log, 0600);
  // The blank line and the footer join the open finding's block, but the finding is cut at its
  // last FOUND line, so neither reaches the signature.
  ClamLog log = ReadClamLog(path, "/home/bob");
  EXPECT_TRUE(log.exists);
  EXPECT_TRUE(log.footer);
  EXPECT_EQ(log.exit_code, 1);
  EXPECT_EQ(log.found, (std::vector<ClamInfection>{{"/home/bob/a", "S"}}));
  EXPECT_FALSE(ReadClamLog(dir.Path("none.log"), "/home/bob").exists);
}

TEST(QuarantineTest, StampFolderAndMarksOfExactLines) {
  // The added 3723 seconds are 1 h 2 min 3 s, which gives the stamp's 010203 in UTC whatever the
  // local time zone.
  EXPECT_EQ(QuarantineFolder("/home/bob", 1767225600 + 3723),
            "/home/bob/.zorvik-quarantine/20260101T010203");
  const std::string f = "/home/bob/.zorvik-quarantine/20260101T010203";
  const std::vector<std::string> paths = {"/home/bob/a", "/home/bob/x -> y", "/home/bob/b",
                                          "/home/bob/c", "/home/bob/d"};
  // Two paths must stay unmarked. For b there is an error and a line with another destination. For
  // d, "xgone:" matches only in mid-line and "d2" is a longer name.
  const std::string output =
      "quarantined: /home/bob/a -> " + f + "/a\n"
      "quarantined: /home/bob/x -> y -> " + f + "/x -> y\n"
      "mv: cannot move '/home/bob/b': Permission denied\n"
      "quarantined: /home/bob/b -> /elsewhere/b\n"  // not its destination
      "gone: /home/bob/c\ndeleted: /home/bob/c\n"   // the later line counts
      "xgone: /home/bob/d\ngone: /home/bob/d2";
  EXPECT_EQ(ActionMarks(output, "/home/bob", f, paths),
            (std::map<std::string, std::string>{{"/home/bob/a", "quarantined"},
                                                {"/home/bob/x -> y", "quarantined"},
                                                {"/home/bob/c", "deleted"}}));
  // Without a final line feed the line still counts, as ActionMarks adds one before looking for
  // whole lines.
  EXPECT_EQ(ActionMarks("gone: /home/bob/d", "/home/bob", f, paths),
            (std::map<std::string, std::string>{{"/home/bob/d", "gone"}}));
}

}  // namespace
}  // namespace zorvik::admin
