/*
 * Drives the file manager's routes through the server with real files in a temporary home, then
 * compares the replies with what stands on disk and in the audit log. The fixture replaces the
 * process's id lookups, gives the home to those ids and signs alice in; its helpers build the
 * requests that need a raw multipart body or extra headers. The tests go from reads and refusals
 * through downloads, direct writes, dry runs and batch previews to uploads and sessions acting for
 * another user. The last one leaves the in-process path and talks to a listening server with curl.
 * Files must be handed to the account before a request touches them, which is why the helper that
 * writes them also changes their owner.
 */
#include "internal/files/routes_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/da/chown.h"
#include "internal/httpapi/servefile.h"
#include "internal/httpapi/writes.h"
#include "testing/exec.h"
#include "testing/routetest.h"

namespace zorvik::files {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// These two must agree with the ids spelled out in Chown(): the lookups answer these, while the
// files get the ones in the command string.
constexpr uid_t kUID = 4321;
constexpr gid_t kGID = 4322;

// The demo tree with alice signed in. Her system user does not exist, so the
// lookups answer fixed ids and her home is given to them; as root the
// requests then run with those ids (the kernel's checks apply as for a real
// account). The commands of the batch operations are previewed here and run
// as a real account in ops_test.cpp.
class FileRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  // The skip comes before the lookups are replaced and before anyone is signed in, so without root
  // nothing outside the base fixture has been changed yet.
  void SetUp() override {
    LoginTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root: acts with the account's filesystem ids";
    // Requests run with alice's ids, not root's, so the directory above the home must let other
    // users pass through it. Without this the kernel would refuse the way to the home itself.
    chmod(dir_.path().c_str(), 0755);
    home_ = dir_.Path("home/alice");
    saved_uid_ = da::LookupUID;
    saved_gid_ = da::LookupPrimaryGID;
    // The lookups are shared by the whole process, so a test that left these in place would hand
    // the fixed ids to whatever runs after it. TearDown puts the old ones back.
    da::LookupUID = [](std::string_view) -> Result<int64_t> { return kUID; };
    da::LookupPrimaryGID = [](std::string_view) -> Result<int64_t> { return kGID; };
    Configure("writes=on\n");
    Chown();
    alice_ = Session("alice", "user");
  }
  void TearDown() override {
    // googletest calls TearDown even when SetUp has skipped. The test of the saved lookup keeps an
    // empty one from being put in place of the real one in that case.
    if (saved_uid_) {
      da::LookupUID = saved_uid_;
      da::LookupPrimaryGID = saved_gid_;
    }
    LoginTest::TearDown();
  }
  // Works on the whole home because writing "b/c/x" as root also leaves new directories b and b/c
  // in root's name, and the account must own those too.
  void Chown() { ::zorvik::testing::Exec({"/bin/chown", "-R", "4321:4322", home_}); }
  // Writes a file below alice's home and gives it to her. The path returned is the absolute one on
  // disk, for stat, while the routes take paths relative to the home.
  std::string Put(const std::string& rel, const std::string& content) {
    std::string p = dir_.WriteFile("home/alice/" + rel, content);
    Chown();
    return p;
  }
  // Sends a raw body, so a test can pass one that is cut short or has its parts in an odd order.
  // `query` is appended as it stands and must bring its own "?". Cookie, CSRF token and content
  // type are set by hand here.
  Reply Upload(const std::string& body, const std::string& boundary = "XyZ",
               const std::string& query = "") {
    httpapi::Request r = Make("POST", "/api/filemanager-actions/upload" + query, body);
    r.headers.Set("Cookie", "zorvik_session=" + alice_.token);
    r.headers.Set("X-CSRF-Token", alice_.csrf);
    r.headers.Set("Content-Type", "multipart/form-data; boundary=" + boundary);
    return Serve(r);
  }
  // One part of a multipart body, with the delimiter fixed to XyZ, the default boundary of Upload.
  // The closing "--XyZ--" is left to the caller, so that parts can be chained.
  static std::string Part(const std::string& disposition, const std::string& content) {
    return "--XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + content +
           "\r\n";
  }
  // A signed-in GET with further headers, such as Range or If-Modified-Since.
  Reply GetWith(const std::string& target,
                const std::vector<std::pair<std::string, std::string>>& headers) {
    httpapi::Request r = Make("GET", target);
    r.headers.Set("Cookie", "zorvik_session=" + alice_.token);
    for (const auto& [k, v] : headers) r.headers.Set(k, v);
    return Serve(r);
  }

  std::string home_;
  Cookie alice_;
  da::IdLookup saved_uid_, saved_gid_;
};

TEST_F(FileRoutesTest, ReadsAnswerAsSpecified) {
  Put("docs/readme.txt", "hello");
  Put("b/c/x", "");
  // The doubled and the trailing slash and the missing leading one are cleaned up: "b//c/" is
  // answered as "/b/c", and the entries' paths build on that form.
  auto list = Get("/api/filemanager/list?path=b//c/", alice_);
  ASSERT_EQ(list.code, 200) << list.text;
  EXPECT_EQ(list.body["path"], "/b/c");
  EXPECT_EQ(list.body["home"], "/");
  // 10 * 1024 * 1024 bytes, the limit that applies while maxfilesize is not set.
  EXPECT_EQ(list.body["max_upload"], 10485760);
  EXPECT_EQ(list.body["entries"][0]["path"], "/b/c/x");
  EXPECT_EQ(list.headers.Get("Cache-Control"), "no-store");

  // %5C is a backslash. It separates directories like a slash, so docs/readme.txt is found, yet
  // the reply repeats the path as it was sent, unlike list, which answers the cleaned form.
  auto read = Get("/api/filemanager/read?path=docs%5Creadme.txt", alice_);
  ASSERT_EQ(read.code, 200) << read.text;
  EXPECT_EQ(read.body["path"], "docs\\readme.txt");
  EXPECT_EQ(read.body["content"], "hello");

  auto stat = Get("/api/filemanager/stat?path=/docs/readme.txt", alice_);
  EXPECT_EQ(stat.body["size"], 5);
  auto tree = Get("/api/filemanager/tree?path=/", alice_);
  ASSERT_EQ(tree.code, 200);
  for (const auto& d : tree.body["dirs"]) EXPECT_EQ(d["is_dir"], true);
  auto du = Get("/api/filemanager/disk-usage?path=/docs", alice_);
  // The 5 bytes are those of "hello"; the 2 entries are docs itself and the file in it. The
  // directory's own size is not counted.
  EXPECT_EQ(du.body, json({{"bytes", 5}, {"entries", 2}}));
  // A limit that is no number, zero or empty is not refused and does not cut the result to
  // nothing. The query README also finds readme.txt, so case does not matter.
  for (const char* limit : {"abc", "0", ""}) {
    auto s =
        Get(std::string("/api/filemanager/search-files?path=/&q=README&limit=") + limit, alice_);
    ASSERT_EQ(s.code, 200) << limit;
    ASSERT_EQ(s.body["entries"].size(), 1u) << limit;
    EXPECT_EQ(s.body["entries"][0]["path"], "/docs/readme.txt");
  }
  EXPECT_EQ(Get("/api/filemanager/trash", alice_).body, json({{"entries", json::array()}}));
}

TEST_F(FileRoutesTest, RefusalsMapToTheirReplies) {
  // A link inside the home that leads out of it. The path text looks harmless, so only following
  // it can show where it ends.
  ASSERT_EQ(symlink("/etc", (home_ + "/etc-link").c_str()), 0);
  struct Case {
    std::string target;
    int code;
    std::string error_code;
    // An empty message means that the text is not compared.
    std::string message;
  };
  // Leaving the home is 403 forbidden; a protected name, a missing file or a missing parameter is
  // 400 invalid. "a/../b" is refused even though it would resolve to "b" inside the home, and %00
  // arrives as a NUL byte within the path.
  const std::vector<Case> cases = {
      {"/api/filemanager/list?path=a/../b", 403, "forbidden",
       "path is outside your home directory"},
      {"/api/filemanager/list?path=a%00b", 403, "forbidden", "path is outside your home directory"},
      {"/api/filemanager/read?path=/etc-link/passwd", 403, "forbidden",
       "path is outside your home directory"},
      {"/api/filemanager/download?path=/etc-link/hostname", 403, "forbidden",
       "path is outside your home directory"},
      {"/api/filemanager/download-archive?path=/etc-link", 403, "forbidden",
       "path is outside your home directory"},
      {"/api/filemanager/list?path=/public_html/.ssh", 400, "invalid",
       "\".ssh\" is protected and cannot be accessed from the file manager"},
      {"/api/filemanager/read?path=/nope", 400, "invalid", ""},
      {"/api/filemanager/download-archive", 400, "invalid", "path required"},
  };
  for (const Case& c : cases) {
    auto got = Get(c.target, alice_);
    EXPECT_EQ(got.code, c.code) << c.target << " " << got.text;
    EXPECT_EQ(got.ErrorCode(), c.error_code) << c.target;
    if (!c.message.empty()) {
      EXPECT_EQ(got.ErrorMessage(), c.message) << c.target;
    }
  }
}

TEST_F(FileRoutesTest, AMissingHomeIsAnInternalError) {
  // The home goes away before the request while the session stays valid, so the failure comes from
  // opening the home and not from signing in.
  ASSERT_EQ(rename(home_.c_str(), (home_ + ".gone").c_str()), 0);
  auto got = Get("/api/filemanager/list", alice_);
  EXPECT_EQ(got.code, 500);
  EXPECT_EQ(got.ErrorCode(), "internal");
  EXPECT_THAT(got.ErrorMessage(),
              ::testing::StartsWith("cannot open your home directory: home directory: "));
}

TEST_F(FileRoutesTest, DownloadServesRangesAndConditions) {
  // The name puts three things to the test: the space and the quotes need escaping in the header,
  // and the upper-case extension must still give text/plain.
  std::string p = Put("say \"hi\".TXT", "0123456789");
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  auto full = Get("/api/filemanager/download?path=say%20%22hi%22.TXT", alice_);
  ASSERT_EQ(full.code, 200);
  EXPECT_EQ(full.text, "0123456789");
  EXPECT_EQ(full.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(full.headers.Get("Content-Disposition"), "attachment; filename=\"say \\\"hi\\\".TXT\"");
  EXPECT_EQ(full.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(full.headers.Get("Last-Modified"), httpapi::FormatHTTPTime(st.st_mtime));
  // Unlike the JSON replies, which say no-store, a download leaves caching open and relies on
  // Last-Modified.
  EXPECT_FALSE(full.headers.Has("Cache-Control"));
  // Both ends of a range count, so 2-4 of "0123456789" is the three bytes "234".
  auto part =
      GetWith("/api/filemanager/download?path=say%20%22hi%22.TXT", {{"Range", "bytes=2-4"}});
  EXPECT_EQ(part.code, 206);
  EXPECT_EQ(part.text, "234");
  // The date sent equals the file's time to the second, which counts as not modified.
  auto cond = GetWith("/api/filemanager/download?path=say%20%22hi%22.TXT",
                      {{"If-Modified-Since", httpapi::FormatHTTPTime(st.st_mtime)}});
  EXPECT_EQ(cond.code, 304);
}

TEST_F(FileRoutesTest, ArchiveDownloadStreamsAZipThatUnzipAccepts) {
  Put("site/index.html", "<p>hi</p>");
  Put("notes.txt", "notes");
  auto got = Get("/api/filemanager/download-archive?path=/site&path=notes.txt", alice_);
  ASSERT_EQ(got.code, 200);
  EXPECT_EQ(got.headers.Get("Content-Type"), "application/zip");
  EXPECT_EQ(got.headers.Get("Content-Disposition"), "attachment; filename=\"files.zip\"");
  std::string zip = dir_.WriteFile("files.zip", got.text);
  auto t = ::zorvik::testing::Exec({"/usr/bin/unzip", "-t", zip});
  EXPECT_EQ(t.exit_code, 0) << t.out;
  auto names = ::zorvik::testing::Exec({"/usr/bin/zipinfo", "-1", zip});
  // The order is that of the request: /site with its contents first, then notes.txt. Names in the
  // archive have no leading slash, and a directory has an entry of its own.
  EXPECT_EQ(names.out, "site/\nsite/index.html\nnotes.txt\n");
}

TEST_F(FileRoutesTest, ArchiveDownloadThatFailsMidwayAbortsTheReply) {
  Put("big.bin", std::string(1 << 20, 'x'));
  // Shows that the same archive succeeds with a client that stays, so the failure below can only
  // come from the writer.
  auto plan_ok = Get("/api/filemanager/download-archive?path=big.bin", alice_);
  ASSERT_EQ(plan_ok.code, 200);
  // A client that goes away while the archive streams: the handler does not
  // end the reply cleanly.
  class GoneWriter : public httpapi::ResponseRecorder {
   public:
    Result<size_t> Write(std::string_view b) override {
      // The first write passes, so the reply has begun by the time the second fails. An error
      // reply is no longer possible then, and the handler has to break off.
      if (++writes_ > 1) return Fail(Errorf("client gone"));
      return ResponseRecorder::Write(b);
    }
    int writes_ = 0;
  } w;
  httpapi::Request r = Make("GET", "/api/filemanager/download-archive?path=big.bin");
  r.headers.Set("Cookie", "zorvik_session=" + alice_.token);
  // The handler is called directly so that it gets this writer. AbortReply must come out of it,
  // since a normal return would pass a truncated zip off as complete.
  EXPECT_THROW(server_->handler()(w, r), httpapi::AbortReply);
  ASSERT_EQ(ProgramLog("zip download").size(), 1u);
}

TEST_F(FileRoutesTest, DirectWritesActAtOnceAndAreAudited) {
  auto w =
      Post("/api/filemanager-actions/write", alice_, {{"path", "/new.txt"}, {"content", "abc"}});
  ASSERT_EQ(w.code, 200) << w.text;
  EXPECT_EQ(w.text, "{\"ok\":true}\n");
  struct stat st;
  ASSERT_EQ(stat((home_ + "/new.txt").c_str(), &st), 0);
  // The test runs as root, so this owner proves that the file was created with the account's ids.
  EXPECT_EQ(st.st_uid, kUID);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  auto m = Post("/api/filemanager-actions/mkdir", alice_, {{"path", "made//"}});
  EXPECT_EQ(m.text, "{\"ok\":true,\"path\":\"/made\"}\n");
  auto rn =
      Post("/api/filemanager-actions/rename", alice_, {{"from", "new.txt"}, {"to", "made/n.txt"}});
  EXPECT_EQ(rn.code, 200) << rn.text;
  EXPECT_EQ(rn.text, "{\"ok\":true}\n");
  // A rename onto itself is refused like one onto any other existing name, not treated as a
  // success without effect.
  auto again = Post("/api/filemanager-actions/rename", alice_,
                    {{"from", "made/n.txt"}, {"to", "made/n.txt"}});
  EXPECT_EQ(again.ErrorMessage(), "/made/n.txt already exists");
  auto audit = Audit("filemanager");
  // Write, mkdir and the first rename leave one record each; the refused rename leaves none.
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_EQ(audit[0]["what"], "write");
  EXPECT_EQ(audit[0]["user"], "alice");
  EXPECT_EQ(audit[0]["as"], "");
  EXPECT_EQ(audit[0]["path"], "/new.txt");
  EXPECT_EQ(audit[0]["bytes"], 3);
  EXPECT_EQ(audit[1]["path"], "/made");
  // The rename record keeps both paths as they were sent, while the mkdir record above has the
  // cleaned "/made".
  EXPECT_EQ(audit[2]["from"], "new.txt");
  EXPECT_EQ(audit[2]["to"], "made/n.txt");
  // Over the cap before WriteText is reached.
  auto big = Post("/api/filemanager-actions/write", alice_,
                  {{"path", "big"}, {"content", std::string(2101248, 'a')}});
  EXPECT_EQ(big.code, 400);
  EXPECT_EQ(big.ErrorCode(), "bad_request");
}

TEST_F(FileRoutesTest, DryRunsOfDirectWritesNeverWrite) {
  // The preview must come with writes on and off alike; only writes_enabled in the reply differs.
  for (bool writes : {true, false}) {
    Configure(writes ? "writes=on\n" : "writes=off\n");
    auto w = Post("/api/filemanager-actions/write?dry_run=1", alice_,
                  {{"path", "/dry.txt"}, {"content", "x"}});
    ASSERT_EQ(w.code, 200) << w.text;
    const std::string enabled = writes ? "true" : "false";
    const auto preview = [&](const std::string& target, const std::string& why,
                             const std::string& title) {
      return httpapi::logintest::JSONText(R"({"changes":[{"kind":"file","target":")" + target +
                                          R"(","why":")" + why + R"("}],"dry_run":true,"title":")" +
                                          title + R"(","writes_enabled":)" + enabled + "}");
    };
    EXPECT_EQ(w.text, preview("/dry.txt", "write", "Save /dry.txt"));
    auto m = Post("/api/filemanager-actions/mkdir?dry_run=1", alice_, {{"path", "/dry"}});
    EXPECT_EQ(m.text, preview("/dry", "mkdir", "Create folder /dry"));
    // The upload preview names neither the file nor a directory: its target is the fixed word
    // "upload".
    auto u =
        Upload(Part("name=\"file\"; filename=\"a.txt\"", "x") + "--XyZ--\r\n", "XyZ", "?dry_run=1");
    EXPECT_EQ(u.text, preview("upload", "upload", "Upload files"));
    auto rn =
        Post("/api/filemanager-actions/rename?dry_run=1", alice_, {{"from", "a"}, {"to", "b"}});
    EXPECT_EQ(rn.text, preview("a", "rename to b", "Rename a to b"));
  }
  EXPECT_FALSE(std::filesystem::exists(home_ + "/dry.txt"));
  EXPECT_FALSE(std::filesystem::exists(home_ + "/dry"));
  EXPECT_FALSE(std::filesystem::exists(home_ + "/a.txt"));
  EXPECT_TRUE(Audit("filemanager").empty());
}

TEST_F(FileRoutesTest, WritesOffRefusesDirectWritesAndBatchesPreviewOnly) {
  Configure("writes=off\n");
  Put("doc.txt", "d");
  // The body is not valid JSON, so a 403 instead of a parse error shows that the writes setting is
  // checked before the body is.
  for (const char* route : {"write", "upload", "mkdir", "rename"}) {
    auto got =
        WithCookie("POST", std::string("/api/filemanager-actions/") + route, alice_, "{not json");
    EXPECT_EQ(got.code, 403) << route;
    EXPECT_EQ(got.text, httpapi::logintest::JSONText(R"({"error":{"code":"writes_disabled",
        "message":"ZorvikPanel is in read-only mode."}})"))
        << route;
  }
  auto preview =
      Post("/api/filemanager-actions/remove?dry_run=1", alice_, {{"paths", {"doc.txt"}}});
  ASSERT_EQ(preview.code, 200) << preview.text;
  EXPECT_EQ(preview.body["writes_enabled"], false);
  EXPECT_EQ(preview.body["title"], "Delete 1 item(s)");
  EXPECT_EQ(preview.body["changes"][0]["kind"], "command");
  // The command runs as alice with an emptied environment. "--" ends the options, so a path can't
  // be taken for one, and --one-file-system keeps rm from descending into other mounts.
  EXPECT_THAT(preview.body["changes"][0]["target"].get<std::string>(),
              HasSubstr("/usr/sbin/runuser -u alice -- /usr/bin/env -i HOME=" + home_ +
                        " USER=alice LOGNAME=alice PATH=/usr/bin:/bin LANG=C.UTF-8 /bin/rm -rf "
                        "--one-file-system -- " +
                        home_ + "/doc.txt"));
  auto refused = Post("/api/filemanager-actions/remove", alice_, {{"paths", {"doc.txt"}}});
  EXPECT_EQ(refused.code, 403);
  EXPECT_EQ(refused.ErrorMessage(), httpapi::kWritesDisabledMessage);
}

TEST_F(FileRoutesTest, BatchBodiesAreChecked) {
  Put("a", "");
  // Exactly 1000 items are accepted and 1001 are refused. Repeated paths count each time, so the
  // same name will do here.
  std::vector<std::string> many(1000, "a");
  EXPECT_EQ(
      Post("/api/filemanager-actions/chmod?dry_run=1", alice_, {{"paths", many}, {"mode", "644"}})
          .code,
      200);
  many.push_back("a");
  auto too_many =
      Post("/api/filemanager-actions/chmod?dry_run=1", alice_, {{"paths", many}, {"mode", "644"}});
  EXPECT_EQ(too_many.ErrorMessage(), "too many items");
  EXPECT_EQ(Post("/api/filemanager-actions/trash?dry_run=1", alice_, {{"paths", json::array()}})
                .ErrorMessage(),
            "paths required");
  auto extract = Post("/api/filemanager-actions/extract-archive?dry_run=1", alice_,
                      {{"archive", "a.zip"}, {"to", "/out"}});
  EXPECT_EQ(extract.code, 200) << extract.text;
  EXPECT_EQ(extract.body["title"], "Extract /a.zip into /out");
  // "archive" is a field the body may have, although restore does not use it. The refusal is
  // therefore about the missing paths, whereas the unknown field "extra" below fails as
  // bad_request.
  auto restore = Post("/api/filemanager-actions/trash/restore?dry_run=1", alice_,
                      {{"archive", "a.zip"}, {"to", "/out"}});
  EXPECT_EQ(restore.ErrorMessage(), "paths required");
  auto unknown =
      Post("/api/filemanager-actions/trash?dry_run=1", alice_, {{"paths", {"a"}}, {"extra", 1}});
  EXPECT_EQ(unknown.ErrorCode(), "bad_request");
  // Emptying the trash needs no input, and a body that is not JSON does not matter.
  auto empty =
      WithCookie("POST", "/api/filemanager-actions/trash/empty?dry_run=1", alice_, "garbage");
  EXPECT_EQ(empty.code, 200);
  EXPECT_EQ(empty.body["title"], "Empty trash");
  Put(".trash/20260101T000000Z/one", "");
  Put(".trash/20260101T000000Z/two", "");
  // Both paths lie in the same trash directory and give a single change. The title takes the first
  // path's name: "one" is the file here, not a count.
  auto two = Post(
      "/api/filemanager-actions/trash/restore?dry_run=1", alice_,
      {{"paths", {"/.trash/20260101T000000Z/one", "/.trash/20260101T000000Z/two"}}, {"to", "/"}});
  ASSERT_EQ(two.code, 200) << two.text;
  EXPECT_EQ(two.body["title"], "Restore one to /");
  EXPECT_EQ(two.body["changes"].size(), 1u);
  // The listing shows the dated directory as one entry, not the two files in it. It is still there
  // because the calls above were only previews.
  auto listed = Get("/api/filemanager/trash", alice_);
  ASSERT_EQ(listed.body["entries"].size(), 1u);
  EXPECT_EQ(listed.body["entries"][0]["name"], "20260101T000000Z");
}

TEST_F(FileRoutesTest, UploadsSaveFilesAsTheAccount) {
  Put("site/keep", "");
  // The Windows path stands escaped in the quoted file name.
  std::string body = Part("name=\"file\"; filename=\"first.txt\"", "one") +
                     Part("name=\"path\"", "/site") +
                     Part("name=\"file\"; filename=\"C:\\\\dir\\\\report.txt\"", "two") +
                     Part("name=\"note\"", "ignored") + "--XyZ--\r\n";
  auto got = Upload(body);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.text, "{\"ok\":true,\"saved\":[\"/first.txt\",\"/site/report.txt\"]}\n");
  struct stat st;
  ASSERT_EQ(stat((home_ + "/site/report.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUID);
  auto audit = Audit("filemanager");
  ASSERT_EQ(audit.size(), 1u);
  // The record's directory is the one in force at the end, so it does not hold for first.txt; the
  // full paths are in `files`.
  EXPECT_EQ(audit[0]["dir"], "/site");
  EXPECT_EQ(audit[0]["files"], json({"/first.txt", "/site/report.txt"}));

  // A form without files succeeds with an empty list, not null.
  auto none = Upload(Part("name=\"path\"", "/") + "--XyZ--\r\n");
  EXPECT_EQ(none.body, json({{"ok", true}, {"saved", json::array()}}));

  httpapi::Request plain = Make("POST", "/api/filemanager-actions/upload", "x");
  plain.headers.Set("Cookie", "zorvik_session=" + alice_.token);
  plain.headers.Set("X-CSRF-Token", alice_.csrf);
  plain.headers.Set("Content-Type", "application/json");
  EXPECT_EQ(Serve(plain).ErrorMessage(), "multipart form expected");

  // 70 bytes are 7 for the delimiter line, 32 up to the disposition's parameters and 31 for those.
  // The body thus ends inside the part's headers, before any content.
  auto cut = Upload(Part("name=\"file\"; filename=\"cut.txt\"", "abc").substr(0, 70));
  EXPECT_EQ(cut.code, 400);
  EXPECT_EQ(cut.ErrorMessage(), "unexpected end of input");
}

TEST_F(FileRoutesTest, UploadLimitsPerFileAndPerBody) {
  Configure("maxfilesize=1048576\n");  // 1 MiB per file, 5 MiB per body
  std::string mib(1048576, 'x');
  // ok.bin has exactly 1048576 bytes and passes; big.bin has one more and fails.
  auto over = Upload(Part("name=\"file\"; filename=\"ok.bin\"", mib) +
                     Part("name=\"file\"; filename=\"big.bin\"", mib + "y") + "--XyZ--\r\n");
  EXPECT_EQ(over.code, 400);
  EXPECT_EQ(over.ErrorMessage(), "file exceeds the upload limit of 1 MB");
  // What was saved before the failure stays: an upload is not undone as a whole, and the warning
  // record lists the files that did get through.
  EXPECT_TRUE(std::filesystem::exists(home_ + "/ok.bin"));
  EXPECT_FALSE(std::filesystem::exists(home_ + "/big.bin"));
  auto failed = Audit("filemanager");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "WARN");
  EXPECT_EQ(failed[0]["files"], json({"/ok.bin"}));
  EXPECT_EQ(failed[0]["err"], "file exceeds the upload limit of 1 MB");

  std::string body;
  // Six files of 1 MiB, each within its own limit. Four fit with their headers, but five already
  // pass 5 MiB once headers are added, so f3 must exist and f5 can't.
  for (int i = 0; i < 6; ++i)
    body += Part("name=\"file\"; filename=\"f" + std::to_string(i) + "\"", mib);
  auto cap = Upload(body + "--XyZ--\r\n");
  EXPECT_EQ(cap.code, 400);
  EXPECT_TRUE(std::filesystem::exists(home_ + "/f3"));
  EXPECT_FALSE(std::filesystem::exists(home_ + "/f5"));
  // Neither failed upload may leave its temporary file behind.
  for (const auto& e : std::filesystem::directory_iterator(home_)) {
    EXPECT_THAT(e.path().filename().string(), ::testing::Not(HasSubstr(".upload-")));
  }
  // A value that can't be read as a number falls back to 10 MiB.
  Configure("maxfilesize=lots\n");
  EXPECT_EQ(Get("/api/filemanager/list", alice_).body["max_upload"], 10485760);
}

TEST_F(FileRoutesTest, LoginAsWorksOnTheUsersHome) {
  Cookie admin = Session("admin", "admin", "admin");
  // The session acts as alice, signed in by the administrator.
  auto s = server_->sessions().Create("alice", "user", "user", httpapi::logintest::kClient, "t");
  ASSERT_TRUE(s);
  // Marks the session as opened by the administrator for alice. The file work must follow the
  // user, and the administrator appears only in the audit record's "as".
  server_->sessions().Update(s->ID, [](auth::SessionChange& c) { c.LoginAs = "admin"; });
  Cookie as{s->ID, s->CSRF};
  (void)admin;
  auto w = Post("/api/filemanager-actions/mkdir", as, {{"path", "by-admin"}});
  ASSERT_EQ(w.code, 200) << w.text;
  EXPECT_TRUE(std::filesystem::is_directory(home_ + "/by-admin"));
  auto audit = Audit("filemanager");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["user"], "alice");
  EXPECT_EQ(audit[0]["as"], "admin");
}

// curl -r against the panel over a real socket.
TEST_F(FileRoutesTest, CurlRangesOverTheWire) {
  Put("r.txt", "abcdefghij");
  // Port 0 lets the system choose a free port. The promise hands over the address once the socket
  // is bound, so curl does not start before there is something to connect to.
  std::promise<std::string> bound;
  std::stop_source stop;
  std::thread serve([&] {
    auto r = server_->ListenAndServe(stop.get_token(), "127.0.0.1:0",
                                     [&](const std::string& a) { bound.set_value(a); });
    EXPECT_TRUE(r) << r.error().message();
  });
  std::string addr = bound.get_future().get();
  std::string url = "http://" + addr + "/api/filemanager/download?path=r.txt";
  std::string cookie = "zorvik_session=" + alice_.token;
  auto one = ::zorvik::testing::Exec({"/usr/bin/curl", "-s", "-r", "2-4", "-b", cookie, url});
  auto many =
      ::zorvik::testing::Exec({"/usr/bin/curl", "-s", "-i", "-r", "0-0,8-9", "-b", cookie, url});
  auto bad = ::zorvik::testing::Exec({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w",
                                      "%{http_code}", "-r", "50-60", "-b", cookie, url});
  // The stop must be requested before the join, as the thread serves until then, and after the
  // last curl has finished.
  stop.request_stop();
  serve.join();
  EXPECT_EQ(one.out, "cde");
  EXPECT_THAT(many.out, HasSubstr("206"));
  EXPECT_THAT(many.out, HasSubstr("multipart/byteranges"));
  // "abcdefghij" has 10 bytes, and 8-9 are the last two. With two ranges each comes as its own
  // part with its own Content-Range.
  EXPECT_THAT(many.out, HasSubstr("Content-Range: bytes 8-9/10\r\n\r\nij"));
  // Byte 50 lies beyond the end of a 10-byte file, so there is nothing to send.
  EXPECT_EQ(bad.out, "416");
}

}  // namespace
}  // namespace zorvik::files
