/*
 * Checks the pieces that lead up to a WP-CLI call: finding the two binaries, building the argument
 * list, turning a domain or path into a site directory, and mapping an action name to its
 * arguments. The php and phar used here are empty files or made-up paths, so the tests compare
 * returned values and file lookups, not WP-CLI's behaviour. Tests that depend on an account's home
 * share a fixture that moves the home root into a temporary directory and clears the process-wide
 * overrides afterwards. Most of the others are tables in which an expected error text selects the
 * refusal branch.
 */
#include "internal/apps/wp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/da/config.h"
#include "internal/da/paths.h"
#include "testing/tempdir.h"

namespace zorvik::apps {
namespace {

using Args = std::vector<std::string>;

// Gives a test its own home root. The path settings and the search lists live outside the fixture,
// so whatever a test changes there must be undone before the next one runs.
class WPModel : public ::testing::Test {
 protected:
  // Must run before any call that derives a path from an account name, so that "alice" resolves to
  // home/alice inside the temporary directory and not to a real home.
  void SetUp() override { da::SetPathSetting("home_root", dir_.Path("home")); }
  // Puts back both kinds of override. Without this, the "/nowhere" binaries of one test would
  // still be set in a later test of the same process.
  void TearDown() override {
    da::ResetPathSettingsForTesting();
    SetWPSearchForTesting({}, {});
  }
  // Builds a path and creates nothing. Home("domains") ends in home/alice/domains, and an empty
  // argument adds no trailing slash, so results can be compared as strings.
  std::string Home(const std::string& rel = "") const {
    return dir_.Path("home/alice") + (rel.empty() ? "" : "/" + rel);
  }
  testing::TempDir dir_;
};

// The order matters to the programs that read it: php takes its own options before the script
// name, and what follows the phar goes to WP-CLI.
TEST(WPArgs, CommandLine) {
  const WPBins bins{"/opt/php", "/opt/wp.phar"};
  EXPECT_EQ(WPArgs(bins, "/h/a/domains/a.test/public_html", false, {"core", "version"}).value(),
            (Args{"/opt/php", "-d", "memory_limit=512M", "/opt/wp.phar",
                  "--path=/h/a/domains/a.test/public_html", "--no-color", "core", "version"}));
  // The flag adds both skip options after --no-color. With no command words the list simply ends
  // there.
  EXPECT_EQ(WPArgs(bins, "/s", true, {}).value(),
            (Args{"/opt/php", "-d", "memory_limit=512M", "/opt/wp.phar", "--path=/s", "--no-color",
                  "--skip-plugins", "--skip-themes"}));
  // One missing binary is enough for a refusal, and the message quotes both values, so the empty
  // one shows which is absent.
  for (const WPBins& missing : {WPBins{"", "/opt/wp"}, WPBins{"/opt/php", ""}}) {
    auto r = WPArgs(missing, "/s", false, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "WP-CLI is not installed (php: \"" + missing.php +
                                       "\", wp-cli: \"" + missing.cli + "\")");
  }
}

// Covers the order of precedence: a setting first, then the searched places, then the path given
// by the caller.
TEST_F(WPModel, BinariesSettingsThenSearchedPlaces) {
  // Empty files are enough here, because the search is expected to pick a file by its presence and
  // not by its content.
  const std::string phar = dir_.WriteFile("zorvik/wp-cli.phar", "");
  const std::string php = dir_.WriteFile("bin/php", "");
  // The first php candidate does not exist, so choosing the second shows that the list is walked
  // in order past missing entries.
  SetWPSearchForTesting({dir_.Path("none/php"), php}, {dir_.Path("none/wp")});
  // Nothing at the searched places, then the installer's target last.
  WPBins b = WPBinaries(dir_.Path("none/wp-cli.phar"));
  EXPECT_EQ(b.php, php);
  EXPECT_EQ(b.cli, "");
  // Same search lists as before, but now the path passed in exists, so it fills the gap that was
  // left empty above.
  EXPECT_EQ(WPBinaries(phar).cli, phar);
  // Settings win and are not tested for existence.
  da::SetPathSetting("wp_php_bin", "/nowhere/php");
  // The phar handed in below does exist, so getting "/nowhere/wp" back proves that the setting
  // outranks it.
  da::SetPathSetting("wp_cli_bin", "/nowhere/wp");
  b = WPBinaries(phar);
  EXPECT_EQ(b.php, "/nowhere/php");
  EXPECT_EQ(b.cli, "/nowhere/wp");
  // A default-constructed configuration names no phar, which leaves the built-in path.
  EXPECT_EQ(wpCliPhar(da::Config()), kDefaultWPCliPhar);
}

// Feeds nine lines of path, tab and version, of which three survive in input order. A bad line is
// dropped by itself and does not fail the whole parse.
TEST_F(WPModel, ParseWPFind) {
  const std::string d = Home("domains");
  // The ".." lines start with the right prefix, so comparing prefixes alone would let them
  // through. Resolved, "domains/../../etc" lands beside alice's home and "domains/x/../../y" lands
  // in her home but above domains.
  const std::string out = "  " + d + "/a.test/public_html\t6.4.2  \n" +  //
                          d + "/b.test/public_html/blog\n" +            // no tab: no version
                          "\n" +                                        //
                          Home() + "/other/wp\t6.1\n" +                 // not below domains
                          d + "/../../etc\t1\n" +                       // leaves the tree
                          d + "/x/../../y\t1\n" +                       //
                          "/elsewhere/domains/c.test\t1\n" +            //
                          d + "\t1\n" +                                 // domains itself
                          d + "/c.test/public_html\t\n";
  std::vector<WPInstall> got = ParseWPFind("alice", out);
  // Stops the test on a wrong count, since the checks below index up to got[2].
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Path, d + "/a.test/public_html");
  EXPECT_EQ(got[0].Rel, "domains/a.test/public_html");
  EXPECT_EQ(got[0].Domain, "a.test");
  EXPECT_EQ(got[0].Version, "6.4.2");
  EXPECT_EQ(got[1].Rel, "domains/b.test/public_html/blog");
  // The domain is the first folder below domains; the deeper "blog" shows up in Rel alone.
  EXPECT_EQ(got[1].Domain, "b.test");
  EXPECT_EQ(got[1].Version, "");
  EXPECT_EQ(got[2].Domain, "c.test");
  // ordered_json keeps insertion order, so comparing the dumped text fixes the order of the keys
  // as well as their values.
  nlohmann::ordered_json j = got[0];
  EXPECT_EQ(j.dump(), nlohmann::ordered_json({{"path", d + "/a.test/public_html"},
                                              {"rel", "domains/a.test/public_html"},
                                              {"domain", "a.test"},
                                              {"version", "6.4.2"}})
                          .dump());
}

// Joins a domain and an optional sub-folder to the account's public_html. No directory is created
// here, so an accepted path need not exist.
TEST_F(WPModel, SitePath) {
  const std::string base = Home("domains/a.test/public_html");
  // Blanks and slashes at the ends are trimmed: "  /blog/  " becomes "blog" and "//" becomes
  // nothing, which means the site root. An empty segment in the middle, as in "a//b", is refused.
  // Four levels pass and five do not, and a segment of 65 characters is too long. An empty err
  // marks a case that must succeed.
  struct Case {
    std::string domain, sub, want, err;
  } cases[] = {
      {"a.test", "", base, ""},
      {"a.test", "  /blog/  ", base + "/blog", ""},
      {"a.test", "//", base, ""},
      {"a.test", "a/b/c/d", base + "/a/b/c/d", ""},
      {"a.test", "my_site-2.0", base + "/my_site-2.0", ""},
      {"a.test", "a/b/c/d/e", "", "sub-folder: letters, digits, . _ - and /"},
      {"a.test", "a/../b", "", "sub-folder: letters, digits, . _ - and /"},
      {"a.test", "..", "", "sub-folder: letters, digits, . _ - and /"},
      {"a.test", "a/./b", "", "sub-folder: letters, digits, . _ - and /"},
      {"a.test", "a//b", "", "sub-folder: letters, digits, . _ - and /"},
      {"a.test", "a b", "", "sub-folder: letters, digits, . _ - and /"},
      {"a.test", "x;id", "", "sub-folder: letters, digits, . _ - and /"},
      {"a.test", std::string(65, 'a'), "", "sub-folder: letters, digits, . _ - and /"},
      {"../etc", "", "", "invalid domain"},
      {"localhost", "", "", "invalid domain"},
      {"", "", "", "invalid domain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain + " | " + c.sub);
    auto r = WPSitePath("alice", c.domain, c.sub);
    if (c.err.empty()) {
      // Must be fatal, because the next line dereferences the result.
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.err);
    }
  }
}

// Notices may stand before or after the JSON, so neither the first nor the last line can be taken
// blindly. Of "[1]" and "[2]" the later one wins, and text without a JSON line comes back
// unchanged for the caller to show.
TEST(LastJSONLine, PicksTheLastJSONLine) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Warning: x\n[{\"a\":1}]\n", "[{\"a\":1}]"},
      {"  {\"a\":1}  \nPHP Notice: y", "{\"a\":1}"},
      {"[1]\n[2]", "[2]"},
      {"Success: WordPress is at the latest version.", "Success: WordPress is at the latest version."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(lastJSONLine(c.in), c.want) << c.in;
}

// Accepts a bare address only, without a display name or angle brackets. The domain needs no dot,
// as "a@localhost" shows.
TEST(ValidAdminEmail, AddrSpecOnly) {
  for (const char* ok : {"jane@example.com", "j.doe+wp@sub.example.org", "o'brien@x.test",
                         "a@localhost", "x_y-z=1@ex-ample.com"}) {
    EXPECT_TRUE(ValidAdminEmail(ok)) << ok;
  }
  // Several of these are legal in mail headers, such as a quoted local part, a bracketed address
  // literal or a comment, and are still refused. The trailing newline case guards against a check
  // that stops at the end of the line.
  for (const char* bad :
       {"", "jane", "@example.com", "jane@", "Jane <jane@example.com>", "<jane@example.com>",
        "jane doe@example.com", "jane@exa mple.com", "a..b@example.com", ".a@example.com",
        "a.@example.com", "a@example..com", "a@.example.com", "a@example.com.", "a@b@c.com",
        "\"a b\"@example.com", "a@[127.0.0.1]", "a(c)@example.com", "a@example.com\n",
        "a\t@example.com"}) {
    EXPECT_FALSE(ValidAdminEmail(bad)) << bad;
  }
}

// Works on the text of the path: none of these directories exist, yet the first three cases are
// accepted.
TEST_F(WPModel, CleanSitePath) {
  const std::string d = Home("domains");
  // "a.test/x/../public_html" folds to "a.test/public_html" and passes because it is still below
  // domains after folding. "domainsx/a" shows that the prefix must end at a slash. The NUL is
  // appended as a std::string of length one, since inside a literal it would cut the text short
  // and hide the case.
  struct Case {
    std::string in, want;  // "" = refused
  } cases[] = {
      {d + "/a.test/public_html", d + "/a.test/public_html"},
      {d + "//a.test/./public_html/", d + "/a.test/public_html"},
      {d + "/a.test/x/../public_html", d + "/a.test/public_html"},
      {d + "/../../etc", ""},
      {d, ""},
      {d + "/", ""},
      {"domains/a.test/public_html", ""},
      {"", ""},
      {Home("domainsx/a"), ""},
      {d + "/a.test/public_html" + std::string(1, '\0') + "x", ""},
      {d + "/a.test/pub\x01lic", ""},
      {d + "/a.test/pub\nlic", ""},
      {d + "/a.test/pub\x7flic", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = CleanSitePath("alice", c.in);
    if (c.want.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "not a WordPress site of this account");
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.want);
    }
  }
}

// Unlike the textual check above, this lookup follows links on disk, so the answer depends on
// where a path really leads.
TEST_F(WPModel, ConfigLookupFollowsTheRealPath) {
  const std::string d = Home("domains");
  dir_.WriteFile("home/alice/domains/a.test/public_html/wp-config.php", "<?php");
  // A directory that carries the file's name, to tell a test for existence from a test for a
  // regular file.
  dir_.MkdirAll("home/alice/domains/a.test/public_html/dir/wp-config.php");
  dir_.WriteFile("home/alice/secret/wp-config.php", "<?php");
  dir_.WriteFile("outside/wp-config.php", "<?php");
  // A relative target is resolved from the folder that holds the link, so this one leads to
  // a.test/public_html and stays inside domains.
  ASSERT_EQ(::symlink("public_html", (d + "/a.test/private_html").c_str()), 0);
  ASSERT_EQ(::symlink("../../../secret", (d + "/a.test/up").c_str()), 0);
  // The target does contain a wp-config.php, so kOutside results from its location and not from a
  // missing file.
  ASSERT_EQ(::symlink(dir_.Path("outside").c_str(), (d + "/a.test/abs").c_str()), 0);
  struct Case {
    std::string site;
    SiteLookup want;
  } cases[] = {
      {d + "/a.test/public_html", SiteLookup::kFound},
      {d + "/a.test/private_html", SiteLookup::kFound},  // a link inside domains/
      {d + "/a.test/public_html/dir", SiteLookup::kMissing},  // not a regular file
      {d + "/a.test/none", SiteLookup::kMissing},
      {d + "/b.test/public_html", SiteLookup::kMissing},
      {d + "/a.test/up", SiteLookup::kOutside},   // relative link out of domains/
      {d + "/a.test/abs", SiteLookup::kOutside},  // absolute link
      {Home("other"), SiteLookup::kOutside},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wpConfigLookup("alice", c.site), c.want) << c.site;
  }

  // A domains folder that is itself a link answers like a path outside.
  dir_.WriteFile("home/bob/real/a.test/public_html/wp-config.php", "<?php");
  // The file can be reached through this link, yet the answer is kOutside: the domains folder
  // itself must be a real directory.
  ASSERT_EQ(::symlink("real", dir_.Path("home/bob/domains").c_str()), 0);
  EXPECT_EQ(wpConfigLookup("bob", dir_.Path("home/bob/domains/a.test/public_html")),
            SiteLookup::kOutside);
  // No home exists for this account at all, which counts as missing and not as outside.
  EXPECT_EQ(wpConfigLookup("carol", dir_.Path("home/carol/domains/a.test/public_html")),
            SiteLookup::kMissing);
}

// Maps an action to the WP-CLI words that follow the common prefix, whether it runs as a job, and
// the sentence shown for it.
TEST(WPActions, TableAndArguments) {
  // Names become arguments of a command, so a leading "-" is refused: it would be read as an
  // option. "jane doe" stays one argument despite its space. The reset passes --prompt=user_pass,
  // which keeps the password itself out of the argument list. Plugin names of 101 characters and
  // user names of 61 are too long.
  struct Case {
    std::string action, name, user;
    Args args;
    bool job;
    std::string why, err;
  } cases[] = {
      {"debug-on", "", "", {"config", "set", "WP_DEBUG", "true", "--raw", "--type=constant"},
       false, "sets WP_DEBUG to true in wp-config.php", ""},
      {"debug-off", "", "", {"config", "set", "WP_DEBUG", "false", "--raw", "--type=constant"},
       false, "sets WP_DEBUG to false in wp-config.php", ""},
      {"update-core", "", "", {"core", "update"}, true,
       "updates WordPress core (then the database)", ""},
      {"update-core-db", "", "", {"core", "update-db"}, false,
       "updates the WordPress database schema", ""},
      {"update-plugin", "my-plugin", "", {"plugin", "update", "my-plugin"}, true,
       "updates my-plugin", ""},
      {"update-theme", "twentytwenty.4", "", {"theme", "update", "twentytwenty.4"}, true,
       "updates twentytwenty.4", ""},
      {"update-plugins", "", "", {"plugin", "update", "--all"}, true,
       "updates every plugin with an update", ""},
      {"update-themes", "", "", {"theme", "update", "--all"}, true,
       "updates every theme with an update", ""},
      {"reset-password", "", "jane doe",
       {"user", "update", "jane doe", "--skip-email", "--prompt=user_pass"}, false,
       "sets a new random password for jane doe (shown once)", ""},
      {"reset-password", "", "j.o@x-y_1", {"user", "update", "j.o@x-y_1", "--skip-email",
       "--prompt=user_pass"}, false, "sets a new random password for j.o@x-y_1 (shown once)", ""},
      {"update-plugin", "My-Plugin", "", {}, false, "", "invalid name"},
      {"update-plugin", "../x", "", {}, false, "", "invalid name"},
      {"update-theme", "-x", "", {}, false, "", "invalid name"},
      {"update-plugin", "", "", {}, false, "", "invalid name"},
      {"update-plugin", std::string(101, 'a'), "", {}, false, "", "invalid name"},
      {"reset-password", "", "-", {}, false, "", "invalid user"},
      {"reset-password", "", "--user_pass=x", {}, false, "", "invalid user"},
      {"reset-password", "", "-x", {}, false, "", "invalid user"},
      {"reset-password", "", "a;b", {}, false, "", "invalid user"},
      {"reset-password", "", "", {}, false, "", "invalid user"},
      {"reset-password", "", std::string(61, 'a'), {}, false, "", "invalid user"},
      {"delete-site", "", "", {}, false, "", "unknown action"},
      {"", "", "", {}, false, "", "unknown action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + " | " + c.name + " | " + c.user);
    auto a = LookupWPAction(c.action, c.name, c.user);
    // A refused action has no value to inspect, so the loop moves on before the dereferences
    // below.
    if (!c.err.empty()) {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->args, c.args);
    EXPECT_EQ(a->job, c.job);
    EXPECT_EQ(a->why, c.why);
  }
}

}  // namespace
}  // namespace zorvik::apps
