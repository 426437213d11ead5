/*
 * Runs Syncer::discover through the curl client against scripted server answers and compares the
 * version or error text that comes back. The fixture points both discovery bases at paths of its
 * own server, and Run folds the version, the checksum or the error into one string, so that a case
 * needs one comparison. The GitHub test also checks which paths were requested, since the order of
 * the feeds and the early stops are part of the behaviour.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/repo/repo_testutil.h"

namespace zorvik::repo {
namespace {

using ::testing::ElementsAre;

class DiscoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TrustTestCA();
    clock_.Install(s_);
    // The allow function accepts every URL, so no redirect is refused here.
    s_.client = NewCurlClient(std::chrono::seconds(30), [](std::string_view) { return true; });
    s_.bases.github = server_.URL("/gh");
    s_.bases.pecl = server_.URL("/pecl");
  }

  Component Comp(Discover d, std::string track = "") {
    Component c;
    // This name shows up in the expected text "later must come before c in the manifest".
    c.name = "c";
    c.track = std::move(track);
    c.discover = std::move(d);
    return c;
  }

  // The version found, or "error: <text>".
  std::string Run(const Component& c, const std::map<std::string, std::string>& found = {}) {
    auto r = s_.discover(ctx_, found, c);
    if (!r) return "error: " + r.error().message();
    // A published checksum follows the version after a space, as in "8.4.12 ab12".
    return r->second.empty() ? r->first : r->first + " " + r->second;
  }

  ScriptedServer server_;
  Syncer s_;
  FakeTime clock_;
  Context ctx_;
};

TEST_F(DiscoverTest, Listing) {
  // The pattern captures 2.4.9, 2.4.10, 2.4.11-rc1 and 2.5.0. Track "2.4." rules out 2.5.0, the
  // release candidate is not stable, and 2.4.10 must beat 2.4.9 although it sorts lower as text.
  server_.Body(
      "/httpd/",
      "<a href=\"httpd-2.4.9.tar.bz2\">httpd-2.4.9.tar.bz2</a>\n"
      "<a href=\"httpd-2.4.10.tar.bz2\">x</a> httpd-2.4.11-rc1.tar.bz2 httpd-2.5.0.tar.bz2");
  Discover d{.type = "listing",
             .url = server_.URL("/httpd/"),
             .pattern = R"(httpd-(2\.[0-9]+\.[0-9]+[^.]*)\.tar\.bz2)"};
  EXPECT_EQ(Run(Comp(d, "2.4.")), "2.4.10");
  EXPECT_EQ(Run(Comp(d, "2.6.")), "error: no stable version found (track \"2.6.\")");
  // The unclosed group must come back as an error result from Matches.
  d.pattern = "httpd-(";
  EXPECT_THAT(Run(Comp(d)), ::testing::StartsWith("error: error parsing regexp"));
}

TEST_F(DiscoverTest, GitHubFeeds) {
  const std::string rc_feed =
      "<link href=\"https://github.com/o/r/releases/tag/v2.0.0-rc1\"/>"
      "<link href=\"https://github.com/o/r/releases/tag/v2.0.0-beta\"/>";
  Discover d{.type = "github", .repo = "o/r", .tag = R"(v([0-9.]+[^"]*))"};
  // Matches that are all release candidates: the tag feed is not read.
  server_.Body("/gh/o/r/releases.atom", rc_feed);
  // This feed would not help track "2." either, so the list of targets is what proves it was left
  // unread.
  server_.Body("/gh/o/r/tags.atom", "<link href=\"/o/r/releases/tag/v1.9.0\"/>");
  EXPECT_EQ(Run(Comp(d, "2.")), "error: no stable version found (track \"2.\")");
  EXPECT_THAT(server_.Targets(), ElementsAre("/gh/o/r/releases.atom"));

  // A release feed that answers 404 leads to the tag feed.
  d.repo = "o/missing";
  // Both the link and the bare text end in a quote, so both match; 1.10.0 wins over 1.9.0 by
  // number.
  server_.Body("/gh/o/missing/tags.atom",
               "<a href=\"/o/missing/releases/tag/v1.9.0\"> /releases/tag/v1.10.0\"");
  EXPECT_EQ(Run(Comp(d)), "1.10.0");

  // A rate-limited release feed ends discovery; the tag feed is not asked.
  Syncer fresh;
  FakeTime clock;
  clock.Install(fresh);
  fresh.client = s_.client;
  // A separate server has its own list of targets, free of the requests made above.
  ScriptedServer gh;
  fresh.bases.github = gh.URL();
  gh.Status("/o/r/releases.atom", 429);
  gh.Body("/o/r/tags.atom", "/releases/tag/v1.0.0\"");
  auto r = fresh.discover(ctx_, {},
                          Comp(d = Discover{.type = "github", .repo = "o/r", .tag = "v([0-9.]+)"}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(errRateLimited));
  EXPECT_THAT(gh.Targets(), ElementsAre("/o/r/releases.atom"));
}

TEST_F(DiscoverTest, DocumentsAndFixedTypes) {
  // The path is in lower case although the case below asks for "Imagick". 3.8.0RC1 is marked beta
  // and skipped, which leaves 3.7.0 and 3.6.0.
  server_.Body("/pecl/rest/r/imagick/allreleases.xml",
               R"(<?xml version="1.0"?><a xmlns="http://pear.php.net/dtd/rest.allreleases">
<p>imagick</p><r><v>3.8.0RC1</v><s>beta</s></r><r><v>3.7.0</v><s>stable</s></r>
<r><v>3.6.0</v><s>stable</s></r></a>)");
  // Two archives are listed; the checksum must come from the .tar.xz entry and be lowered from
  // AB12 to ab12.
  server_.Body("/php.json",
               R"({"version":"8.4.12","source":[{"filename":"php-8.4.12.tar.gz","sha256":"11"},
{"filename":"php-8.4.12.tar.xz","sha256":"AB12"}]})");
  server_.Body("/php-nohash.json", R"({"version":"8.4.12","source":[]})");
  // The preview list holds a higher version that must not be picked.
  server_.Body("/composer", R"({"stable":[{"version":"2.8.1"},{"version":"2.8.10"}],
"preview":[{"version":"2.9.0"}]})");
  server_.Body("/field", R"({"version":"5.2.2"})");
  // A number is not accepted as a version: it leaves an empty candidate, and the case ends with no
  // stable version.
  server_.Body("/field-number", R"({"version":5})");
  server_.Body("/broken", "{");
  struct Case {
    Discover d;
    std::string want;
  };
  const Case cases[] = {
      {{.type = "pecl", .package = "Imagick"}, "3.7.0"},
      {{.type = "phpjson", .url = server_.URL("/php.json")}, "8.4.12 ab12"},
      {{.type = "phpjson", .url = server_.URL("/php-nohash.json")}, "8.4.12"},
      {{.type = "composer", .url = server_.URL("/composer")}, "2.8.10"},
      {{.type = "jsonfield", .url = server_.URL("/field"), .field = "version"}, "5.2.2"},
      {{.type = "jsonfield", .url = server_.URL("/field-number"), .field = "version"},
       "error: no stable version found (track \"\")"},
      {{.type = "composer", .url = server_.URL("/broken")},
       "error: composer versions: invalid JSON document"},
      {{.type = "pinned", .version = "not a version"}, "not a version"},
      {{.type = "same", .as = "earlier"}, "1.2.3"},
      {{.type = "same", .as = "later"},
       "error: discover: later must come before c in the manifest"},
      {{.type = "ftp"}, "error: unknown discover type \"ftp\""},
  };
  // Every case gets the same earlier result, so "earlier" resolves to 1.2.3 and "later" is
  // missing.
  for (const Case& c : cases)
    EXPECT_EQ(Run(Comp(c.d), {{"earlier", "1.2.3"}}), c.want) << c.d.type << " " << c.d.url;
}

}  // namespace
}  // namespace zorvik::repo
