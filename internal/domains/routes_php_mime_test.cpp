// The PHP override, MIME type and handler routes through the real route table.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "internal/domains/mime.h"
#include "testing/routetest.h"

namespace zorvik::domains {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;

// Acts as bob, with PHP switched on and a template of two settings, one text and one bool, so that
// the PHP tests can tell the two kinds apart.
class PHPMimeRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // The template decides which names can be edited: a name outside it, such as x, is refused. It
    // lies in the temporary tree, so a test may delete it.
    dir_.WriteFile("directadmin/data/templates/php_settings.json",
                   R"({"ini": {"memory_limit": {"type": "text", "default": "128M"},
                               "display_errors": {"type": "bool", "default": false}}})");
    AppendUserConf("bob", "php=ON\n");
    bob_ = Session("bob", "user");
  }
  // The MIME table path is shared by the whole process. Resetting it here, not at the end of the
  // test that sets it, also works when a failed ASSERT leaves that test early.
  void TearDown() override {
    SetServerMimeTypesPathForTesting("/etc/mime.types");
    LoginTest::TearDown();
  }
  Reply Post(const std::string& path, const json& body, const std::string& query = "") {
    return WithCookie("POST", path + query, bob_, body.dump());
  }
  std::string Queue() const { return testing::ReadFileOrEmpty(Tree() + "/data/task.queue"); }
  // A missing file and an empty one both read as "", so a comparison with "" does not tell them
  // apart.
  std::string BobFile(const std::string& name) const {
    return testing::ReadFileOrEmpty(UserFile("bob", "domains/" + name));
  }

  Cookie bob_;
};

TEST_F(PHPMimeRoutesTest, PHPGet) {
  // Overrides the template's default of 128M, so that the 1G in the reply can only come from this
  // file.
  dir_.WriteFile("directadmin/data/users/bob/domains/bob.test.php.ini", "memory_limit=1G\n", 0600);
  // Spaces around the name and capitals in it are accepted in the path, as on the domain routes.
  Reply got = WithCookie("GET", "/api/user/web/%20BOB.test%20/php", bob_);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["php_enabled"], true);
  EXPECT_EQ(got.body["php"],
            json::parse(R"([{"slot":1,"release":"8.3","mode":"php-fpm","short":"83"},
                            {"slot":2,"release":"8.1","mode":"php-fpm","short":"81"}])"));
  // Settings come sorted by key, not in template order: display_errors is first although the
  // template lists it second. Its default false is shown as Off, the spelling a write has to use.
  ASSERT_EQ(got.body["settings"].size(), 2u) << got.text;
  EXPECT_EQ(got.body["settings"][0]["key"], "display_errors");
  EXPECT_EQ(got.body["settings"][0]["current"], "Off");
  EXPECT_EQ(got.body["settings"][1]["current"], "1G");
  EXPECT_EQ(got.body["settings"][1]["set"], true);

  Reply other = WithCookie("GET", "/api/user/web/alice.test/php", bob_);
  // The same reply a domain that does not exist would get; the text is shorter than the "domain
  // not found" of the domain routes.
  EXPECT_EQ(other.code, 404);
  EXPECT_EQ(other.ErrorMessage(), "not found");

  // The server's own template gone: a fault, not the request's mistake.
  ASSERT_EQ(::unlink((Tree() + "/data/templates/php_settings.json").c_str()), 0);
  Reply missing = WithCookie("GET", "/api/user/web/bob.test/php", bob_);
  EXPECT_EQ(missing.code, 500);
  EXPECT_EQ(missing.ErrorCode(), "internal");
}

TEST_F(PHPMimeRoutesTest, PHPSetPreviewReadOnlyApply) {
  const std::string path = "/api/user/web/bob.test/php";
  // The null asks for a removal. display_errors has no override yet, so it must add no line to the
  // file and cause no error.
  const json body = {{"values", {{"memory_limit", "256M"}, {"display_errors", nullptr}}}};
  Reply preview = Post(path, body, "?dry_run=1");
  ASSERT_EQ(preview.code, 200) << preview.text;
  EXPECT_EQ(preview.body["dry_run"], true);
  EXPECT_EQ(preview.body["title"], "PHP settings for bob.test");
  Reply refused = Post(path, body);
  EXPECT_EQ(refused.code, 403);
  EXPECT_EQ(refused.ErrorCode(), "writes_disabled");
  // Checked after both the preview and the refusal, so neither of them may have created the file.
  EXPECT_EQ(BobFile("bob.test.php.ini"), "");

  Configure("writes=on\n");
  Reply applied = Post(path, body);
  ASSERT_EQ(applied.code, 200) << applied.text;
  EXPECT_EQ(BobFile("bob.test.php.ini"), "memory_limit=256M\n");
  // Searches for the task instead of comparing the whole queue, so other tasks may stand beside
  // it.
  EXPECT_NE(Queue().find("action=rewrite&user=bob&value=httpd\n"), std::string::npos) << Queue();
  auto writes = Audit("write");
  // Just the applied request is recorded, not the preview or the refused write before it.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["what"], "php_settings");

  // The removal of an absent override does not count as a change either, so the repeated body has
  // nothing to do.
  Reply same = Post(path, body);
  ASSERT_EQ(same.code, 200) << same.text;
  EXPECT_EQ(same.body["no_change"], true);
}

TEST_F(PHPMimeRoutesTest, PHPSetRefusals) {
  Configure("writes=on\n");
  struct Case {
    std::string name;
    std::string domain;
    std::string body;  // raw JSON
    int code;
    std::string message;  // "" to skip
  };
  // The bodies are raw strings, so \n and \" reach the server as JSON escapes and become a real
  // newline and quote only when decoded. A newline in a value would otherwise start a new line in
  // the ini file. The last two cases fail while the body is decoded, so only their code is
  // checked.
  const std::vector<Case> cases = {
      {"control byte", "bob.test", R"({"values": {"memory_limit": "1G\n"}})", 400,
       "memory_limit contains characters that are not allowed"},
      {"quote", "bob.test", R"({"values": {"memory_limit": "1G\" x"}})", 400,
       "memory_limit contains characters that are not allowed"},
      {"bool case", "bob.test", R"({"values": {"display_errors": "on"}})", 400,
       "display_errors must be On or Off"},
      {"unknown name", "bob.test", R"({"values": {"x": "1"}})", 400, "x is not an editable setting"},
      {"other account", "alice.test", R"({"values": {"memory_limit": "1G"}})", 404, "not found"},
      {"unknown member", "bob.test", R"({"values": {}, "extra": 1})", 400, ""},
      {"number value", "bob.test", R"({"values": {"memory_limit": 5}})", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply got = WithCookie("POST", "/api/user/web/" + c.domain + "/php", bob_, c.body);
    EXPECT_EQ(got.code, c.code) << got.text;
    if (!c.message.empty()) {
      EXPECT_EQ(got.ErrorMessage(), c.message);
    }
  }
  // Checked once after the loop: no refused case may have left a file or, below, a rewrite task.
  EXPECT_EQ(BobFile("bob.test.php.ini"), "");
  EXPECT_EQ(Queue().find("value=httpd"), std::string::npos);

  // The feature comes first, also for a domain the account does not hold.
  AppendUserConf("bob", "php=OFF\n");
  Reply off = Post("/api/user/web/alice.test/php", {{"values", {{"memory_limit", "1G"}}}});
  EXPECT_EQ(off.code, 400);
  EXPECT_EQ(off.ErrorMessage(), "PHP is not enabled for this account");
}

TEST_F(PHPMimeRoutesTest, MimeAndHandlers) {
  Configure("writes=on\n");
  Reply empty = WithCookie("GET", "/api/user/web/bob.test/mime", bob_);
  ASSERT_EQ(empty.code, 200) << empty.text;
  EXPECT_EQ(empty.body["items"], json::array());

  // The spaces around both fields must be gone from the stored entry; the space between .a and .b
  // separates two extensions.
  ASSERT_EQ(Post("/api/user/web/bob.test/mime", {{"value", " text/x-a "}, {"ext", " .a .b "}}).code,
            200);
  ASSERT_EQ(Post("/api/user/web/bob.test/mime", {{"value", "text/x-c"}, {"ext", ".c"}}).code, 200);
  // Posting a known type again replaces its extensions instead of adding to them: .a and .b go and
  // .z remains, still in one line and ahead of text/x-c.
  ASSERT_EQ(Post("/api/user/web/bob.test/mime", {{"value", "text/x-a"}, {"ext", ".z"}}).code, 200);
  EXPECT_EQ(BobFile("bob.test.mime.types"), "text/x-a=.z\ntext/x-c=.c\n");
  Reply list = WithCookie("GET", "/api/user/web/BOB.TEST/mime", bob_);
  EXPECT_EQ(list.body["items"],
            json::parse(R"([{"value":"text/x-a","ext":".z"},{"value":"text/x-c","ext":".c"}])"));

  // Removal takes the name as sent.
  Reply untrimmed = Post("/api/user/web/bob.test/mime/delete", {{"value", "text/x-a "}});
  EXPECT_EQ(untrimmed.code, 404);
  // The delete routes share their body with the set routes, so an ext is allowed here; it has no
  // effect, and the entry goes although its extension is .z.
  ASSERT_EQ(Post("/api/user/web/bob.test/mime/delete", {{"value", "text/x-a"}, {"ext", "x"}}).code,
            200);
  EXPECT_EQ(BobFile("bob.test.mime.types"), "text/x-c=.c\n");

  ASSERT_EQ(Post("/api/user/web/bob.test/handlers", {{"value", "cgi-script"}, {"ext", ".pl"}}).code,
            200);
  EXPECT_EQ(BobFile("bob.test.handlers"), "cgi-script=.pl\n");
  Reply handlers = WithCookie("GET", "/api/user/web/bob.test/handlers", bob_);
  EXPECT_EQ(handlers.body["items"], json::parse(R"([{"value":"cgi-script","ext":".pl"}])"));
  ASSERT_EQ(Post("/api/user/web/bob.test/handlers/delete", {{"value", "cgi-script"}}).code, 200);
  // Removing the last handler leaves no content; the check holds whether the file is emptied or
  // deleted.
  EXPECT_EQ(BobFile("bob.test.handlers"), "");

  std::vector<std::string> whats;
  for (const json& rec : Audit("write")) whats.push_back(rec["what"]);
  // Six records in the order of the requests. The removal that ended in 404 has none, and handlers
  // are logged under names of their own.
  EXPECT_EQ(whats, (std::vector<std::string>{"mime_set", "mime_set", "mime_set", "mime_delete",
                                             "handler_set", "handler_delete"}));
}

TEST_F(PHPMimeRoutesTest, MimeRefusals) {
  Configure("writes=on\n");
  struct Case {
    std::string path;
    std::string body;
    int code;
    std::string message;
  };
  // A type with capitals is refused rather than lowered, unlike a domain name. The \n and \r are
  // JSON escapes that decode to real line breaks, which would split an entry of these line-based
  // files.
  const std::vector<Case> cases = {
      {"/api/user/web/bob.test/mime", R"({"value":"Text/Plain","ext":".txt"})", 400,
       "invalid MIME type (e.g. application/x-foo)"},
      {"/api/user/web/bob.test/mime", R"({"value":"text/plain","ext":".a\n.b"})", 400,
       "extensions must look like .ext (space separated)"},
      {"/api/user/web/bob.test/handlers", R"({"value":"a\rb","ext":".a"})", 400,
       "invalid handler name"},
      {"/api/user/web/bob.test/handlers/delete", R"({"value":"none"})", 404, "not found"},
      {"/api/user/web/alice.test/mime", R"({"value":"text/plain","ext":".txt"})", 404, "not found"},
      {"/api/user/web/alice.test/mime/delete", R"({"value":"text/plain"})", 404, "not found"},
      {"/api/user/web/bob.test/mime", R"({"value":"text/plain","ext":".txt","x":1})", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    Reply got = WithCookie("POST", c.path, bob_, c.body);
    EXPECT_EQ(got.code, c.code) << got.text;
    if (!c.message.empty()) {
      EXPECT_EQ(got.ErrorMessage(), c.message);
    }
  }
  // "%20" trims to an empty domain, which these routes answer with 404, where the userDomain probe
  // gives 400.
  for (const char* get : {"/api/user/web/alice.test/mime", "/api/user/web/alice.test/handlers",
                                 "/api/user/web/%20/handlers"}) {
    EXPECT_EQ(WithCookie("GET", get, bob_).code, 404) << get;
  }
  EXPECT_EQ(BobFile("bob.test.mime.types"), "");
  EXPECT_EQ(Queue().find("value=httpd"), std::string::npos);
}

TEST_F(PHPMimeRoutesTest, SystemTable) {
  // Any run of tabs separates the columns, comments are skipped, and a type without extensions,
  // such as application/x-empty, is left out. Each extension gains a dot: "html htm shtml" becomes
  // ".html .htm .shtml".
  SetServerMimeTypesPathForTesting(dir_.WriteFile("mime.types",
                                                  "# media-types\n"
                                                  "application/json\t\t\t\tjson\n"
                                                  "application/x-empty\n"
                                                  "text/html\t\t\t\t\thtml htm shtml\n"));
  Reply got = WithCookie("GET", "/api/user/web/mime-system", bob_);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["items"], json::parse(R"([{"value":"application/json","ext":".json"},
                                                {"value":"text/html","ext":".html .htm .shtml"}])"));
  // A path that does not exist must still give 200 with an empty array, since the table is only
  // for reference.
  SetServerMimeTypesPathForTesting(dir_.Path("absent.types"));
  Reply none = WithCookie("GET", "/api/user/web/mime-system", bob_);
  ASSERT_EQ(none.code, 200) << none.text;
  EXPECT_EQ(none.body["items"], json::array());
}

}  // namespace
}  // namespace zorvik::domains
