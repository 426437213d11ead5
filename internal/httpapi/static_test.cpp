/*
 * Checks how the HTTP server answers for files held in memory: which copy of a file goes out, and
 * which headers, status and bytes go with it. The fixture builds a new server over a temporary
 * directory for each of its tests, while the file tree is built once and shared. Requests go
 * through the server's full handler into a recorder, so routing is exercised along with the file
 * code. The tests are mostly tables of request headers and expected replies, whose lengths and
 * ranges are counted from the short labelled contents below.
 */
#include "internal/httpapi/static.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/da/paths.h"
#include "internal/httpapi/routes.h"
#include "internal/httpapi/server.h"
#include "testing/tempdir.h"

namespace zorvik::httpapi {
namespace {

// The extension is matched without regard to case, and a dot in a directory name does not count:
// "dir.d/file" has no extension and gets the fallback type.
TEST(ContentType, ByExtension) {
  EXPECT_EQ(ContentTypeByExtension("a/b.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentTypeByExtension("x.woff2"), "font/woff2");
  EXPECT_EQ(ContentTypeByExtension("dir.d/file"), "application/octet-stream");
  EXPECT_EQ(ContentTypeByExtension("noext"), "application/octet-stream");
}

// Stand-ins for the compressed copies: the handler only picks bytes, so
// labelled ones show which copy went out.
const std::string kJS = "console.log('app')";  // 18 bytes
// The lengths matter as well as the text: this copy has 8 bytes and the brotli one 6, and the
// totals in RangesOfTheCopy ("bytes 0-3/8", "bytes 3-5/6") are written out by hand. Changing a
// label means recounting them.
const std::string kJSGzip = "GZIP(js)";
const std::string kJSBrotli = "BR(js)";
const std::string kShell = "<!doctype html><div id=\"root\"></div>";

// The entries cover three shapes: both compressed copies, gzip alone (app.css) and none
// (logo.png). Each copy has a tag of its own, so a reply that mixes one copy's bytes with
// another's tag shows up. Being a function-local static, the tree outlives the servers that are
// given its address.
const web::FileTree& TestTree() {
  static const web::FileTree tree({
      {"index.html", {kShell, "\"idx\"", {"GZIP(idx)", "\"idx-gz\""}, {"BR(idx)", "\"idx-br\""}}},
      {"assets/app.js", {kJS, "\"js\"", {kJSGzip, "\"js-gz\""}, {kJSBrotli, "\"js-br\""}}},
      {"assets/app.css", {"body{color:red}", "\"css\"", {"GZIP(css)", "\"css-gz\""}}},
      {"logo.png", {"\x89PNG-bytes", "\"png\""}},
  });
  return tree;
}

class StaticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MkdirAll("da/data/admin");
    dir_.MkdirAll("da/data/users");
    platform::OS os;
    os.Family = "el";
    // The tree is passed by address and the routes are registered inside the callback, so the
    // server that comes back already answers requests.
    auto s = Server::New(da::Root::Open(dir_.Path("da")), os, nullptr, &TestTree(), false, Logger(),
                         Logger(), false, "", [](Server& srv) {
                           RegisterTable(srv, routeTable());
                           RegisterCatchAll(srv);
                         });
    // A fatal failure in SetUp makes GoogleTest skip the test body, so Do() is not reached with a
    // null server_.
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
  }
  // Runs before the members are destroyed, and also when a test has failed, so one test's path
  // settings do not carry over into the next.
  void TearDown() override { da::ResetPathSettingsForTesting(); }

  // Serves one request through the whole chain; a header given as
  // "Name#2" is sent as a second field of Name.
  ResponseRecorder Do(std::string method, std::string target,
                      const std::map<std::string, std::string>& headers = {}) {
    Request r = NewTestRequest(std::move(method), std::move(target));
    for (const auto& [k, v] : headers) {
      // Map keys are unique, hence the "#" suffix for a repeated field. Without a '#', find gives
      // npos and substr keeps the whole key. The map's sorting puts "Name" before "Name#2", which
      // fixes the order in which the fields are added.
      std::string name = k.substr(0, k.find('#'));
      r.headers.Add(name, v);
    }
    ResponseRecorder w;
    server_->handler()(w, r);
    return w;
  }

  // Declared before server_ and therefore destroyed after it: the directory still exists while the
  // server shuts down.
  testing::TempDir dir_;
  std::unique_ptr<Server> server_;
};

TEST_F(StaticTest, AcceptEncodingPicksTheCopy) {
  struct Case {
    std::string target, accept;  // accept "-": no Accept-Encoding at all
    std::string coding;          // the Content-Encoding sent, "" for none
  };
  // The highest q-value wins; on a tie brotli goes before gzip and gzip before the plain file.
  // Identity that is not mentioned ranks below any accepted coding, so even "gzip;q=0.001" gets
  // gzip. "*" rates whatever the list does not name: in "*;q=1, gzip;q=0.5, br;q=0.5" identity
  // gets 1 and beats both, while without the br element br gets 1 too and wins the tie. When
  // nothing is acceptable the plain file is still sent with 200.
  const Case cases[] = {
      {"/assets/app.js", "-", ""},
      {"/assets/app.js", "", ""},
      {"/assets/app.js", "gzip", "gzip"},
      {"/assets/app.js", "br", "br"},
      {"/assets/app.js", "gzip, deflate, br, zstd", "br"},  // Chromium's
      {"/assets/app.js", "gzip;q=1.0, br;q=0.5", "gzip"},
      {"/assets/app.js", "br;q=0.2, gzip;q=0.8, identity;q=0.1", "gzip"},
      {"/assets/app.js", "br;q=0.5, gzip;q=0.5", "br"},
      {"/assets/app.js", "identity", ""},
      {"/assets/app.js", "deflate", ""},
      {"/assets/app.js", "gzip;q=0", ""},
      {"/assets/app.js", "gzip;q=0, br;q=0.000", ""},
      {"/assets/app.js", "br;q=0, gzip", "gzip"},
      {"/assets/app.js", "identity;q=0", ""},  // nothing else acceptable
      {"/assets/app.js", "identity;q=1, gzip;q=0.5", ""},
      {"/assets/app.js", "gzip;q=0.5, identity;q=0.5", "gzip"},
      {"/assets/app.js", "*", "br"},
      {"/assets/app.js", "*;q=0.5, br;q=0", "gzip"},
      {"/assets/app.js", "*;q=0", ""},
      {"/assets/app.js", "*;q=1, gzip;q=0.5", "br"},          // br rated 1 through "*"
      {"/assets/app.js", "*;q=1, gzip;q=0.5, br;q=0.5", ""},  // and identity too
      {"/assets/app.js", "GZIP", "gzip"},
      {"/assets/app.js", "x-gzip", "gzip"},
      {"/assets/app.js", "  gzip ;  Q=0.001 ", "gzip"},
      {"/assets/app.js", "gzip;level=9;q=0.3", "gzip"},
      {"/assets/app.js", "gzip;q=2", ""},  // a bad q-value ignores the element
      {"/assets/app.js", "gzip;q=0.5000", ""},
      {"/assets/app.js", "gzip;q=abc, br", "br"},
      {"/assets/app.js", "br, br;q=0", "br"},  // the first mention counts
      {"/assets/app.js", ",,gzip,", "gzip"},
      // Only a gzip copy.
      {"/assets/app.css", "br", ""},
      {"/assets/app.css", "gzip, br", "gzip"},
      // The entry page and the application's own paths (the shell).
      {"/", "gzip, br", "br"},
      {"/user/domains", "gzip", "gzip"},
      {"/user/domains", "-", ""},
  };
  // Keyed by target, then by coding. "/user/domains" is no file of the tree and is expected to
  // answer with the bytes of index.html.
  const std::map<std::string, std::map<std::string, std::string>> bodies = {
      {"/assets/app.js", {{"", kJS}, {"gzip", kJSGzip}, {"br", kJSBrotli}}},
      {"/assets/app.css", {{"", "body{color:red}"}, {"gzip", "GZIP(css)"}}},
      {"/", {{"", kShell}, {"gzip", "GZIP(idx)"}, {"br", "BR(idx)"}}},
      {"/user/domains", {{"", kShell}, {"gzip", "GZIP(idx)"}, {"br", "BR(idx)"}}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers;
    // An empty `accept` still sends the field, with an empty value; "-" leaves it out.
    if (c.accept != "-") headers["Accept-Encoding"] = c.accept;
    ResponseRecorder w = Do("GET", c.target, headers);
    const std::string desc = c.target + " [" + c.accept + "]";
    // at() throws for a pair that the table lacks, so a new case needs its body added above.
    const std::string& body = bodies.at(c.target).at(c.coding);
    EXPECT_EQ(w.code(), 200) << desc;
    EXPECT_EQ(w.body(), body) << desc;
    EXPECT_EQ(w.headers().Get("Content-Encoding"), c.coding) << desc;
    // Tells a missing header from one sent with an empty value, which comparing Get() with "" may
    // not.
    EXPECT_EQ(w.headers().Has("Content-Encoding"), !c.coding.empty()) << desc;
    EXPECT_EQ(w.headers().Get("Content-Length"), std::to_string(body.size())) << desc;
    // Compares the full list of values, so a Vary added twice fails too.
    EXPECT_EQ(w.headers().Values("Vary"), std::vector<std::string>{"Accept-Encoding"}) << desc;
    // The type is the file's, whatever the coding.
    EXPECT_EQ(w.headers().Get("Content-Type"),
              c.target == "/assets/app.js"    ? "text/javascript; charset=utf-8"
              : c.target == "/assets/app.css" ? "text/css; charset=utf-8"
                                              : "text/html; charset=utf-8")
        << desc;
  }

  // Several Accept-Encoding fields count as one list.
  ResponseRecorder two =
      Do("GET", "/assets/app.js", {{"Accept-Encoding", "br;q=0"}, {"Accept-Encoding#2", "gzip"}});
  // Reading the first field alone would leave just the refused br, and the plain file would go
  // out.
  EXPECT_EQ(two.body(), kJSGzip);
  EXPECT_EQ(two.headers().Get("Content-Encoding"), "gzip");
}

// Each copy has its own tag; a condition is checked against the copy the
// request gets.
TEST_F(StaticTest, ETagPerCoding) {
  struct Case {
    std::string accept, if_none_match;
    int code;
    std::string etag;
  };
  // A weak tag (W/) matches its strong form, one match in a list is enough, and "*" matches
  // whichever copy was picked. The ETag expected is that of the picked copy, on a 304 as well as
  // on a 200.
  const Case cases[] = {
      {"", "\"js\"", 304, "\"js\""},
      {"gzip", "\"js-gz\"", 304, "\"js-gz\""},
      {"br", "\"js-br\"", 304, "\"js-br\""},
      {"gzip, br", "W/\"js-br\"", 304, "\"js-br\""},
      {"gzip, br", "\"js\", \"js-br\"", 304, "\"js-br\""},
      {"gzip, br", "*", 304, "\"js-br\""},
      // Another copy's tag is not this copy's.
      {"gzip", "\"js\"", 200, "\"js-gz\""},
      {"gzip", "\"js-br\"", 200, "\"js-gz\""},
      {"", "\"js-gz\"", 200, "\"js\""},
      {"br", "\"js-gz\"", 200, "\"js-br\""},
  };
  for (const auto& c : cases) {
    ResponseRecorder w = Do("GET", "/assets/app.js",
                            {{"Accept-Encoding", c.accept}, {"If-None-Match", c.if_none_match}});
    const std::string desc = c.accept + " / " + c.if_none_match;
    EXPECT_EQ(w.code(), c.code) << desc;
    EXPECT_EQ(w.headers().Get("ETag"), c.etag) << desc;
    EXPECT_EQ(w.headers().Get("Vary"), "Accept-Encoding") << desc;
    if (c.code == 304) {
      EXPECT_EQ(w.body(), "") << desc;
      EXPECT_FALSE(w.headers().Has("Content-Encoding")) << desc;
    }
  }
  // The whole file's copies all carry the build time as Last-Modified.
  ResponseRecorder plain = Do("GET", "/assets/app.js");
  ResponseRecorder gzip = Do("GET", "/assets/app.js", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(gzip.headers().Get("Last-Modified"), plain.headers().Get("Last-Modified"));
  // No If-None-Match is sent, so the date decides; a date equal to Last-Modified counts as not
  // modified.
  EXPECT_EQ(
      Do("GET", "/assets/app.js",
         {{"Accept-Encoding", "gzip"}, {"If-Modified-Since", plain.headers().Get("Last-Modified")}})
          .code(),
      304);
}

TEST_F(StaticTest, HeadSendsTheCopysHeaders) {
  for (const std::string target : {"/assets/app.js", "/user/domains"}) {
    ResponseRecorder get = Do("GET", target, {{"Accept-Encoding", "gzip"}});
    ResponseRecorder head = Do("HEAD", target, {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(head.code(), 200) << target;
    EXPECT_EQ(head.body(), "") << target;
    // Compares the complete header lists, so a header that just one of the two methods sends fails
    // here.
    EXPECT_EQ(head.headers().entries(), get.headers().entries()) << target;
    EXPECT_EQ(head.headers().Get("Content-Encoding"), "gzip") << target;
    EXPECT_EQ(head.headers().Get("Content-Length"), std::to_string(get.body().size())) << target;
  }
}

// A range counts bytes of the copy sent, which Content-Encoding names.
TEST_F(StaticTest, RangesOfTheCopy) {
  struct Case {
    std::map<std::string, std::string> headers;
    int code;
    std::string body, content_range, coding;
  };
  const Case cases[] = {
      {{{"Range", "bytes=0-3"}, {"Accept-Encoding", "gzip"}}, 206, "GZIP", "bytes 0-3/8", "gzip"},
      {{{"Range", "bytes=-3"}, {"Accept-Encoding", "br"}}, 206, "js)", "bytes 3-5/6", "br"},
      {{{"Range", "bytes=0-6"}}, 206, "console", "bytes 0-6/18", ""},
      {{{"Range", "bytes=0-6"}, {"Accept-Encoding", "gzip;q=0"}},
       206,
       "console",
       "bytes 0-6/18",
       ""},
      // Past the copy's end, though inside the file's.
      {{{"Range", "bytes=10-"}, {"Accept-Encoding", "gzip"}},
       416,
       "invalid range: failed to overlap\n",
       "bytes */8",
       ""},
      {{{"Range", "bytes=5-"}, {"Accept-Encoding", "gzip"}, {"If-Range", "\"js-gz\""}},
       206,
       "js)",
       "bytes 5-7/8",
       "gzip"},
      // Another copy's tag voids the range: the whole copy.
      {{{"Range", "bytes=5-"}, {"Accept-Encoding", "gzip"}, {"If-Range", "\"js\""}},
       200,
       kJSGzip,
       "",
       "gzip"},
  };
  for (const auto& c : cases) {
    ResponseRecorder w = Do("GET", "/assets/app.js", c.headers);
    std::string desc;
    for (const auto& [k, v] : c.headers) desc += k + ": " + v + "; ";
    EXPECT_EQ(w.code(), c.code) << desc;
    EXPECT_EQ(w.body(), c.body) << desc;
    EXPECT_EQ(w.headers().Get("Content-Range"), c.content_range) << desc;
    EXPECT_EQ(w.headers().Get("Content-Encoding"), c.coding) << desc;
    EXPECT_EQ(w.headers().Get("Vary"), "Accept-Encoding") << desc;
  }
}

// A file without copies answers as it always did: no Vary, no coding.
TEST_F(StaticTest, FileWithoutCopiesIsSentAsItIs) {
  // The baseline is fetched without Accept-Encoding; each reply below must repeat its headers
  // exactly, even for "identity;q=0", which still gets 200.
  ResponseRecorder plain = Do("GET", "/logo.png");
  for (const char* accept : {"gzip", "br", "gzip, deflate, br", "*", "identity;q=0"}) {
    ResponseRecorder w = Do("GET", "/logo.png", {{"Accept-Encoding", accept}});
    EXPECT_EQ(w.code(), 200) << accept;
    EXPECT_EQ(w.body(), "\x89PNG-bytes") << accept;
    EXPECT_EQ(w.headers().entries(), plain.headers().entries()) << accept;
    EXPECT_FALSE(w.headers().Has("Vary")) << accept;
    EXPECT_FALSE(w.headers().Has("Content-Encoding")) << accept;
  }
  EXPECT_EQ(plain.headers().Get("Content-Type"), "image/png");
  EXPECT_EQ(plain.headers().Get("ETag"), "\"png\"");
}

}  // namespace
}  // namespace zorvik::httpapi
