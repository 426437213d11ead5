// The redirect routes through the whole handler chain on a demo tree: alice
// owns alice.test (a public_html in her home) and alice-shop.test, bob owns
// bob.test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/da/chown.h"
#include "internal/domains/alice_testutil.h"
#include "testing/routetest.h"

namespace zorvik::domains {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;

// Each request helper sends alice's cookie whatever domain it is given, so passing bob.test tests
// access across accounts. The helpers go through the HTTP routes, while Read and WriteHtaccess
// touch the file directly, which lets a test compare the answer with what is really on disk.
class RedirectRouteTest : public AliceSiteTest {
 protected:
  std::string Doc(const std::string& domain = "alice.test") const {
    return dir_.Path("home/alice/domains/" + domain + "/public_html");
  }
  std::string Htaccess() const { return Doc() + "/.htaccess"; }
  void WriteHtaccess(const std::string& content) {
    dir_.WriteFile("home/alice/domains/alice.test/public_html/.htaccess", content, 0644);
  }
  std::string Read(const std::string& path) const { return testing::ReadFileOrEmpty(path); }
  Reply Get(const std::string& domain = "alice.test") {
    return WithCookie("GET", "/api/user/web/" + domain + "/redirects", alice_);
  }
  // With dry set, the query asks for a preview, which is answered even while writes are off and
  // leaves the file alone.
  Reply Add(const json& body, const std::string& domain = "alice.test", bool dry = false) {
    return WithCookie("POST",
                      "/api/user/web/" + domain + "/redirects" + (dry ? "?dry_run=1" : ""),
                      alice_, body.dump());
  }
  // froms is a json value so that a braced list such as {"/a"} becomes an array, and an empty
  // array can be sent too.
  Reply Delete(const json& froms, bool dry = false) {
    return WithCookie("POST",
                      std::string("/api/user/web/alice.test/redirects/delete") +
                          (dry ? "?dry_run=1" : ""),
                      alice_, json{{"froms", froms}}.dump());
  }

};

TEST_F(RedirectRouteTest, ListsRecognisedLinesOnly) {
  // Mixes accepted spellings with lines that must be skipped: the lowercase keyword, RedirectMatch
  // and a line with a fourth argument. Leading spaces and a CRLF ending do not stop a line from
  // being recognised.
  WriteHtaccess(
      "RewriteEngine On\n"
      "\n"
      "Redirect temp /a http://x.test/a\n"
      "  Redirect permanent /b https://x.test/b\r\n"
      "Redirect seeother /c http://x.test/c\n"
      "Redirect gone /d\n"
      "Redirect /e http://x.test/e\n"
      "redirect 301 /lower http://x.test/\n"
      "RedirectMatch 301 ^/m http://x.test/\n"
      "Redirect 301 /four http://x.test/ extra\n");
  Reply r = Get();
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["redirects"], json::parse(R"([
    {"from":"/a","to":"http://x.test/a","type":"302","line":2},
    {"from":"/b","to":"https://x.test/b","type":"301","line":3},
    {"from":"/c","to":"http://x.test/c","type":"seeother","line":4},
    {"from":"gone","to":"/d","type":"","line":5},
    {"from":"/e","to":"http://x.test/e","type":"","line":6}])"));

  // A missing file is an empty list, not an error.
  std::filesystem::remove(Htaccess());
  r = Get();
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["redirects"], json::array());
}

TEST_F(RedirectRouteTest, AddKeepsEveryOtherLineByteForByte) {
  Configure("writes=on\n");
  // The input mixes CRLF and LF, has padding around one redirect and ends without a newline, so a
  // rewrite that normalised lines would show up in the comparison below.
  WriteHtaccess(
      "# BEGIN protected directory (ZorvikPanel)\r\n"
      "\n"
      "redirect 301 /lower http://x.test/\r\n"
      "  Redirect 301 /old http://x.test/old \r\n"
      "RewriteRule ^ - [L]");
  // The padding around from and to is trimmed by the handler, while the uppercase scheme is
  // accepted and kept as typed.
  Reply r = Add({{"from", " /new "}, {"to", " HTTPS://x.test/n?q=1 "}, {"type", "301"}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Add redirect /new \u2192 HTTPS://x.test/n?q=1");
  // The empty line is dropped and the last line gains a newline before the new redirect is
  // appended; the remaining lines keep their own endings and spaces.
  EXPECT_EQ(Read(Htaccess()),
            "# BEGIN protected directory (ZorvikPanel)\r\n"
            "redirect 301 /lower http://x.test/\r\n"
            "  Redirect 301 /old http://x.test/old \r\n"
            "RewriteRule ^ - [L]\n"
            "Redirect 301 /new HTTPS://x.test/n?q=1\n");
  struct stat st;
  ASSERT_EQ(::stat(Htaccess().c_str(), &st), 0);
  // The mask leaves the permission bits along with setuid, setgid and sticky, so a stray special
  // bit would fail here as well.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);

  // Letter case of the local path counts; a status word alone is no status.
  EXPECT_EQ(Add({{"from", "/NEW"}, {"to", "http://x.test/"}}).code, 200);
  // Without a type the line carries no status. The leading newline in the pattern proves that the
  // redirect starts on a line of its own.
  EXPECT_THAT(Read(Htaccess()), ::testing::EndsWith("\nRedirect /NEW http://x.test/\n"));
}

TEST_F(RedirectRouteTest, FirstRedirectCreatesTheSiteFolderForTheAccount) {
  // Giving a directory to another user needs root, so the test is skipped elsewhere.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the home another owner";
  Configure("writes=on\n");
  const std::string home = dir_.Path("home/alice");
  // The new folders are expected to carry this same owner and group, 4321:4322, rather than those
  // of the running process.
  ASSERT_EQ(::chown(home.c_str(), 4321, 4322), 0);
  // Removes the whole domain folder, so that both it and public_html have to be created by the
  // add.
  std::filesystem::remove_all(dir_.Path("home/alice/domains/alice-shop.test"));
  Reply r = Add({{"from", "/"}, {"to", "https://shop.test/"}}, "alice-shop.test");
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(Read(Doc("alice-shop.test") + "/.htaccess"), "Redirect / https://shop.test/\n");
  // Both created levels are checked, since setting the owner on the innermost folder alone would
  // leave the domain folder with the wrong one.
  for (const std::string& folder :
       {dir_.Path("home/alice/domains/alice-shop.test"), Doc("alice-shop.test")}) {
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_uid, 4321u) << folder;
    EXPECT_EQ(st.st_gid, 4322u) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
  }
}

TEST_F(RedirectRouteTest, AddRefusals) {
  // Here three arguments follow the keyword, so "gone" is the status and /dup the path. The
  // duplicate check looks at the path whatever the status, even one that the add route itself
  // would not accept.
  WriteHtaccess("Redirect gone /dup http://x.test/\n");
  const std::string kFrom = "the local path must start with / and contain no spaces";
  const std::string kTo = "the destination must be a full http:// or https:// URL";
  const std::string kType = "type must be 301, 302 or empty";
  // An empty message marks a case that must succeed. The first two cases fix the length limit: a
  // slash plus 511 letters is 512 characters and passes, one more is refused. The NUL case gives
  // its length, 16, because a plain literal would end at the NUL and leave a valid URL.
  struct Case {
    json body;
    std::string message;
  } cases[] = {
      {{{"from", "/" + std::string(511, 'a')}, {"to", "http://x.test/"}}, ""},
      {{{"from", "/" + std::string(512, 'a')}, {"to", "http://x.test/"}}, kFrom},
      {{{"from", "no-slash"}, {"to", "http://x.test/"}}, kFrom},
      {{{"from", "/a b"}, {"to", "http://x.test/"}}, kFrom},
      {{{"from", "/a/../b"}, {"to", "http://x.test/"}}, kFrom},
      {{{"from", "/a\"b"}, {"to", "http://x.test/"}}, kFrom},
      {{{"from", "/a"}, {"to", "ftp://x.test/"}}, kTo},
      {{{"from", "/a"}, {"to", "x.test/a"}}, kTo},
      {{{"from", "/a"}, {"to", "http:///path"}}, kTo},
      {{{"from", "/a"}, {"to", "http://x.test/a b"}}, kTo},
      {{{"from", "/a"}, {"to", "http://x.test/\"q"}}, kTo},
      {{{"from", "/a"}, {"to", "http://x.test/\ta"}}, kTo},
      {{{"from", "/a"}, {"to", "http://x.test/\ra"}}, kTo},
      {{{"from", "/a"}, {"to", "http://x.test/\na"}}, kTo},
      {{{"from", "/a"}, {"to", std::string("http://x.test/\0a", 16)}}, kTo},
      {{{"from", "/a"}, {"to", "http://x.test/\x7f"}}, kTo},
      {{{"from", "/a"}, {"to", "http://x.test/\x1b[0m"}}, kTo},
      {{{"from", "/a"}, {"to", "http://x.test/"}, {"type", " 301"}}, kType},
      {{{"from", "/a"}, {"to", "http://x.test/"}, {"type", "gone"}}, kType},
      {{{"from", "/dup"}, {"to", "http://y.test/"}}, "a redirect from /dup already exists"},
  };
  for (const Case& c : cases) {
    // Dry runs keep the accepted case from changing the file that the later cases are checked
    // against, and they need no writes=on.
    Reply r = Add(c.body, "alice.test", /*dry=*/true);
    if (c.message.empty()) {
      EXPECT_EQ(r.code, 200) << c.body.dump() << r.text;
      continue;
    }
    EXPECT_EQ(r.code, 400) << c.body.dump();
    EXPECT_EQ(r.ErrorCode(), "invalid") << c.body.dump();
    EXPECT_EQ(r.ErrorMessage(), c.message) << c.body.dump();
    // Validation comes before the domain: the same answer for bob's domain.
    if (c.message != "a redirect from /dup already exists") {
      // The duplicate case is left out because it can be found only by reading alice's file.
      EXPECT_EQ(Add(c.body, "bob.test", true).ErrorMessage(), c.message) << c.body.dump();
    }
  }
  // A numeric type and an unknown field are refused while the body is read, hence bad_request here
  // and not the "invalid" of the checks above.
  EXPECT_EQ(Add({{"from", "/a"}, {"to", "http://x.test/"}, {"type", 301}}, "alice.test", true)
                .ErrorCode(),
            "bad_request");
  EXPECT_EQ(Add({{"from", "/a"}, {"to", "http://x.test/"}, {"extra", ""}}, "alice.test", true)
                .ErrorCode(),
            "bad_request");
  EXPECT_EQ(Read(Htaccess()), "Redirect gone /dup http://x.test/\n");
}

TEST_F(RedirectRouteTest, DeleteDropsEveryMatchingLine) {
  Configure("writes=on\n");
  WriteHtaccess(
      "Redirect /a http://x.test/1\r\n"
      "Options -Indexes\n"
      "Redirect 302 /a http://x.test/2\n"
      "Redirect /b http://x.test/b\n");
  // An empty list and a list without a match both answer 404. "/A" does not match the existing /a,
  // so letter case counts on delete as it does on add.
  for (const json& froms : {json::array(), json{"/missing", "/A"}}) {
    Reply r = Delete(froms);
    EXPECT_EQ(r.code, 404) << froms.dump();
    EXPECT_EQ(r.ErrorMessage(), "not found");
  }
  // One path removes both of its lines, though they differ in status and line ending; the title
  // counts removed lines, not requested paths.
  Reply r = Delete({"/a"});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Delete 2 redirect(s)");
  EXPECT_EQ(Read(Htaccess()), "Options -Indexes\nRedirect /b http://x.test/b\n");

  // Deleting the last redirect leaves an empty file in place instead of removing it.
  WriteHtaccess("Redirect /b http://x.test/b\n");
  ASSERT_EQ(Delete({"/b"}).code, 200);
  ASSERT_TRUE(std::filesystem::exists(Htaccess()));
  EXPECT_EQ(Read(Htaccess()), "");
}

TEST_F(RedirectRouteTest, OtherAccountsDomainAndReadOnlyMode) {
  // Another account's domain answers 404, as does the blank name that "%20%20" decodes to, so the
  // reply does not tell that the domain exists.
  EXPECT_EQ(Get("bob.test").code, 404);
  EXPECT_EQ(Get("%20%20").code, 404);
  // Writes are off in this test, yet the answer is 404 and not 403: the domain is checked before
  // the write switch.
  EXPECT_EQ(Add({{"from", "/a"}, {"to", "http://x.test/"}}, "bob.test").code, 404);
  Reply del = WithCookie("POST", "/api/user/web/bob.test/redirects/delete", alice_,
                         json{{"froms", {"/a"}}}.dump());
  EXPECT_EQ(del.code, 404);
  EXPECT_EQ(del.body, json::parse(R"({"error":{"code":"not_found","message":"not found"}})"));

  // Writes off: nothing lands; a dry run previews the file and writes nothing.
  Reply off = Add({{"from", "/a"}, {"to", "http://x.test/"}}, "%20ALICE.test");
  EXPECT_EQ(off.code, 403);
  EXPECT_EQ(off.ErrorCode(), "writes_disabled");
  Reply dry = Add({{"from", "/a"}, {"to", "http://x.test/"}}, "alice.test", true);
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_EQ(dry.body["changes"][0]["target"], Htaccess());
  EXPECT_EQ(dry.body["changes"][0]["why"], "public_html/.htaccess");
  EXPECT_FALSE(std::filesystem::exists(Htaccess()));
}

TEST_F(RedirectRouteTest, SiteFolderOutsideTheHomeIsRefused) {
  Configure("writes=on\n");
  const std::string outside = dir_.Path("elsewhere");
  std::filesystem::create_directories(outside);
  // The outside file holds a real redirect for /x, so following the link would make the list and
  // delete calls below succeed visibly.
  dir_.WriteFile("elsewhere/.htaccess", "Redirect /x http://x.test/\n", 0644);
  std::filesystem::remove_all(Doc());
  // The document root itself becomes a link that leads out of the home.
  std::filesystem::create_directory_symlink(outside, Doc());
  const json invalid = json::parse(R"({"error":{"code":"invalid","message":"invalid path"}})");
  EXPECT_EQ(Get().body, invalid);
  EXPECT_EQ(Add({{"from", "/a"}, {"to", "http://x.test/"}}).body, invalid);
  EXPECT_EQ(Delete({"/x"}).body, invalid);
  EXPECT_EQ(Read(outside + "/.htaccess"), "Redirect /x http://x.test/\n");

  // A .htaccess that is a link out, or too large, is refused the same way.
  std::filesystem::remove(Doc());
  // Removing the link above left its target alone, so a real folder can take its place while the
  // outside file remains for the next check.
  std::filesystem::create_directories(Doc());
  std::filesystem::create_symlink(outside + "/.htaccess", Htaccess());
  EXPECT_EQ(Add({{"from", "/a"}, {"to", "http://x.test/"}}).body, invalid);
  // The link has to go first, or the large content could be written through it into the outside
  // file.
  std::filesystem::remove(Htaccess());
  // One byte more than 1 MiB, 1048577 bytes.
  WriteHtaccess(std::string((1 << 20) + 1, '#'));
  Reply big = Get();
  EXPECT_EQ(big.code, 400);
  EXPECT_THAT(big.ErrorMessage(), ::testing::HasSubstr("file too large"));
  EXPECT_EQ(Read(outside + "/.htaccess"), "Redirect /x http://x.test/\n");
}

// Each add reads the file and writes it back whole, so two that overlapped would lose a line
// unless they are serialised.
TEST_F(RedirectRouteTest, ConcurrentAddsKeepEveryLine) {
  Configure("writes=on\n");
  WriteHtaccess("Options -Indexes\n");
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<int> codes(8);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      codes[i] = Add({{"from", "/p" + std::to_string(i)}, {"to", "http://x.test/"}}).code;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int code : codes) EXPECT_EQ(code, 200);
  Reply r = Get();
  ASSERT_EQ(r.code, 200);
  // The replies alone could all be 200 even if one add overwrote another; the count of 8 shows
  // that no line was lost.
  EXPECT_EQ(r.body["redirects"].size(), 8u) << Read(Htaccess());
  EXPECT_THAT(Read(Htaccess()), ::testing::StartsWith("Options -Indexes\n"));
}

}  // namespace
}  // namespace zorvik::domains
