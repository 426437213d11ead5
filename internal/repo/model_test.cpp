/*
 * Feeds JSON text to the manifest, index and report code and compares what comes back, mostly as
 * whole strings, so that a changed error message or a moved field fails a test. Manifest and index
 * texts pass through files in a temporary directory, because LoadManifest takes a path and
 * readIndex takes the directory that holds index.json. EncodeIndex and EncodeReport return text
 * directly. The encoding tests set the process time zone to UTC before they compare times written
 * with Z.
 */
#include "internal/repo/model.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/tempdir.h"

namespace zorvik::repo {
namespace {

using nlohmann::json;

// The empty path selects the built-in manifest. The count and the positions 0, 9, 10 and 28 are
// fixed here, so adding or moving a component means changing this test too.
TEST(ManifestTest, BuiltinLoadsAndKeepsItsRules) {
  auto m = LoadManifest("");
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_EQ(m->components.size(), 29u);
  EXPECT_EQ(m->components.front().name, "php84");
  EXPECT_EQ(m->components.back().name, "php_igbinary");
  for (const Component& c : m->components) {
    EXPECT_GT(c.keep, 0) << c.name;
    EXPECT_FALSE(c.files.empty()) << c.name;
    for (const File& f : c.files) {
      EXPECT_TRUE(f.url.starts_with("https://")) << f.url;
      EXPECT_FALSE(IsDirectAdminURL(f.url + f.sums + f.fallback)) << c.name;
    }
    // Discovery by address is optional: a pinned component, for instance, can do without one, so
    // only an address that is present has to be https.
    if (!c.discover.url.empty()) {
      EXPECT_TRUE(c.discover.url.starts_with("https://")) << c.name;
    }
  }
  const Component& mysql = m->components[9];
  EXPECT_EQ(mysql.name, "mysql8.0");
  EXPECT_EQ(mysql.files.size(), 7u);
  // Component 10 takes its version from component 9 through discover.as, so it must stay behind it
  // in the manifest.
  EXPECT_TRUE(m->components[10].large);
  EXPECT_EQ(m->components[10].discover.as, "mysql8.0");
}

// A manifest of one component with the given file entry (and discovery url).
std::string OneComponent(const std::string& name, json file, const std::string& disc_url = "") {
  // The pinned discovery names no version, yet the first case below loads, so LoadManifest does
  // not insist on one.
  json c = {{"name", name},
            {"group", "g"},
            {"discover", {{"type", "pinned"}}},
            {"files", json::array({file})}};
  // The key is added only on request, which leaves the other cases with an absent url instead of
  // an empty one.
  if (!disc_url.empty()) c["discover"]["url"] = disc_url;
  return json{{"components", json::array({c})}}.dump();
}

TEST(ManifestTest, Rules) {
  const json ok = {{"url", "https://example.org/a-{v}.tgz"}, {"verify", "tofu"}};
  // Works on a copy of ok, so a change made for one case does not reach the next.
  auto with = [&](const char* key, const char* value) {
    json f = ok;
    f[key] = value;
    return f;
  };
  struct Case {
    std::string doc;
    std::string want;  // "" loads
  };
  const Case cases[] = {
      {OneComponent("ok", ok), ""},
      {OneComponent("Bad", ok), "manifest: bad or duplicate component name \"Bad\""},
      {OneComponent("", ok), "manifest: bad or duplicate component name \"\""},
      {R"({"components":[{"name":"a","files":[]},{"name":"a","files":[]}]})",
       "manifest: bad or duplicate component name \"a\""},
      {OneComponent("a", with("url", "http://example.org/x")),
       "manifest: a: only https sources are allowed: http://example.org/x"},
      {OneComponent("a", with("url", "HTTPS://example.org/x")),
       "manifest: a: only https sources are allowed: HTTPS://example.org/x"},
      {OneComponent("a", with("sums", "http://example.org/x.sha256")),
       "manifest: a: only https sources are allowed: http://example.org/x.sha256"},
      {OneComponent("a", with("fallback", "ftp://example.org/x")),
       "manifest: a: only https sources are allowed: ftp://example.org/x"},
      {OneComponent("a", with("fallback", "https://files.DirectAdmin.com/x")),
       "manifest: a: DirectAdmin's file servers are not a source"},
      {OneComponent("a", ok, "http://example.org/list"),
       "manifest: a: only https sources are allowed: http://example.org/list"},
      {R"({"components":[{"name":"a","keep":"two"}]})",
       "manifest: json: cannot unmarshal string into Go struct field keep of type int64"},
      {R"({"_comment":"x","extra":1,"components":[{"name":"a","unknown":true}]})", ""},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    auto m = LoadManifest(dir.WriteFile("m.json", c.doc));
    if (c.want.empty()) {
      EXPECT_TRUE(m) << c.doc << ": " << m.error().message();
    } else {
      // This has to stop the test on failure, because the next line reads an error that a loaded
      // manifest does not have.
      ASSERT_FALSE(m) << c.doc;
      EXPECT_EQ(m.error().message(), c.want);
    }
  }
  // A named file that is missing is an error that callers can recognise; there is no falling back
  // to the built-in manifest.
  auto missing = LoadManifest(dir.Path("none.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  auto broken = LoadManifest(dir.WriteFile("b.json", "{"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("manifest: ")) << broken.error().message();
}

// {mm} is the first two dotted parts of the version, or the whole version when it has only one:
// 8.4.12 gives 8.4 and 10 stays 10. Unknown or unclosed braces pass through unchanged.
TEST(ExpandTest, Placeholders) {
  struct Case {
    const char* tmpl;
    const char* version;
    const char* want;
  };
  const Case cases[] = {
      {"x-{v}.tgz", "8.4.12", "x-8.4.12.tgz"},
      {"{mm}/x", "8.4.12", "8.4/x"},
      {"{mm}", "10", "10"},
      {"{mm}", "2.4.62", "2.4"},
      {"{v}{v}", "1.2", "1.21.2"},
      {"{v}", "{mm}", "{mm}"},  // replaced text is not scanned again
      {"{V} {m} {", "1.0", "{V} {m} {"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.tmpl, c.version), c.want) << c.tmpl;
}

// A missing index.json reads as an empty index with no time, which is what lets a first run start.
// Damaged JSON is an error instead, so it cannot be mistaken for an empty mirror.
TEST(IndexTest, ReadMissingNullAndBroken) {
  testing::TempDir dir;
  auto empty = readIndex(dir.path());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->components.empty());
  EXPECT_FALSE(empty->generated);
  dir.WriteFile("index.json", R"({"generated":"2026-01-02T03:04:05Z","components":null})");
  auto null_comps = readIndex(dir.path());
  ASSERT_TRUE(null_comps) << null_comps.error().message();
  EXPECT_TRUE(null_comps->components.empty());
  dir.WriteFile("index.json", "[1,");
  auto broken = readIndex(dir.path());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("index.json: "));
  // A time the clock cannot hold is refused, not wrapped around.
  dir.WriteFile("index.json", R"({"generated":"4447-12-27T00:00:00Z"})");
  // A signed 64-bit count of nanoseconds from 1970 ends in the year 2262, far short of 4447.
  auto far = readIndex(dir.path());
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message(),
            "index.json: parsing time \"4447-12-27T00:00:00Z\": year out of range");
}

// The JSON form: field order, byte-ordered keys, escapes, null for lists
// never filled and [] for empty ones read back, Go's zero time.
TEST(IndexTest, EncodeRoundTrip) {
  // 2.4.10 stands before 2.4.9 because keys are compared as bytes and '1' is less than '9'; this
  // is not version order. Fractions keep just the digits they need.
  const std::string text = R"({
  "generated": "2026-01-02T03:04:05.5Z",
  "source": "upstream",
  "components": {
    "a\u003cb": {
      "group": "x\u0026y",
      "latest": "2.4.9",
      "versions": {
        "2.4.10": {
          "fetched": "0001-01-01T00:00:00Z",
          "files": []
        },
        "2.4.9": {
          "fetched": "2026-01-02T03:04:05.123456789Z",
          "files": [
            {
              "name": "f\u003e1",
              "path": "a/2.4.9/f",
              "size": 123456789,
              "sha256": "ab",
              "upstream": "https://e/x?a=1\u0026b=2",
              "verified": "tofu"
            }
          ]
        },
        "3": {
          "fetched": "2026-01-02T03:04:05Z",
          "files": null
        }
      }
    }
  }
}
)";
  testing::TempDir dir;
  dir.WriteFile("index.json", text);
  setenv("TZ", "UTC", 1);
  tzset();
  auto idx = readIndex(dir.path());
  ASSERT_TRUE(idx) << idx.error().message();
  EXPECT_EQ(EncodeIndex(*idx), text);
}

TEST(ReportTest, EncodeOmitsEmptyFields) {
  setenv("TZ", "UTC", 1);
  tzset();
  // An untouched report prints null for components and keeps its zero counters, while the empty
  // rate_limits list is left out.
  Report r;
  EXPECT_EQ(EncodeReport(r), R"({
  "started": "0001-01-01T00:00:00Z",
  "finished": "0001-01-01T00:00:00Z",
  "dry_run": false,
  "components": null,
  "errors": 0,
  "downloaded_bytes": 0
}
)");
  r.components.emplace();
  ComponentRun run;
  run.name = "a";
  run.latest = "1";
  run.is_new = true;
  run.fetched = {"f"};
  r.components->push_back(run);
  // remaining and reset stay unset and vanish from the output, but the unset time is still
  // written, as the zero time.
  RateLimitNote note;
  note.host = "h:1";
  note.url = "https://h:1/x";
  note.status = 429;
  r.rate_limits.push_back(note);
  EXPECT_EQ(EncodeReport(r), R"({
  "started": "0001-01-01T00:00:00Z",
  "finished": "0001-01-01T00:00:00Z",
  "dry_run": false,
  "components": [
    {
      "name": "a",
      "latest": "1",
      "new": true,
      "fetched": [
        "f"
      ]
    }
  ],
  "rate_limits": [
    {
      "host": "h:1",
      "url": "https://h:1/x",
      "status": 429,
      "at": "0001-01-01T00:00:00Z"
    }
  ],
  "errors": 0,
  "downloaded_bytes": 0
}
)");
}

}  // namespace
}  // namespace zorvik::repo
