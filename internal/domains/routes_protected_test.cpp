// The password-protected folder routes through the whole handler chain on a
// demo tree (alice owns alice.test, bob owns bob.test), the APR1 hash
// against openssl's, and the written files served by a real Apache.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/domains/alice_testutil.h"
#include "internal/domains/protected.h"
#include "testing/exec.h"
#include "testing/routetest.h"

// Checks password protection at three levels: the APR1 hash against the openssl tool, block
// removal on plain lists of lines, and the routes on a temporary site tree. The route tests seed
// .htaccess and password files, post as a signed-in account, and compare the reply with the files
// left behind. The last test serves the result through Apache, so directives and hashes are judged
// by the program that reads them. Tests that give files another owner or run Apache are skipped
// without root. Apache is started with this process's environment, hence environ.
extern char** environ;

namespace zorvik::domains {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using ::testing::HasSubstr;

TEST(Apr1, MatchesOpenSSL) {
  // The lengths matter because APR1 mixes in the password in pieces of one 16-byte MD5 digest: 1
  // and 4 bytes stay below it, 16 fills it exactly and 40 needs a third, partial piece. The others
  // cover multi-byte text and a salt shorter than 8 characters.
  struct Case {
    std::string password, salt;
  } cases[] = {{"secret", "abcdefgh"}, {"p", "./09AZaz"}, {std::string(40, 'x'), "saltsalt"},
               {"pässwörd ünïcode", "Zz9.Zz9."}, {"four", "a"}, {std::string(16, 'y'), "12345678"}};
  for (const Case& c : cases) {
    testing::ExecResult r =
        testing::Exec({"/usr/bin/openssl", "passwd", "-apr1", "-salt", c.salt, c.password});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // openssl ends its output with a newline, which has to go before the comparison.
    EXPECT_EQ(apr1(c.password, c.salt), TrimSpace(r.out)) << c.password;
  }
  auto h = Apr1Hash("secret");
  ASSERT_TRUE(h);
  // 6 characters of "$apr1$", 8 of salt, one "$" and 22 of encoded digest make 37, so the salt
  // starts at index 6.
  ASSERT_EQ(h->size(), 6u + 8 + 1 + 22) << *h;
  // The salt is read back out of the result, so openssl can repeat the same hash.
  testing::ExecResult again =
      testing::Exec({"/usr/bin/openssl", "passwd", "-apr1", "-salt", h->substr(6, 8), "secret"});
  EXPECT_EQ(TrimSpace(again.out), *h);
}

TEST(StripBlock, DropsBlockAndLooseLines) {
  // Holds a whole block with untidy markers, then loose directives in several spellings. Inside
  // the block any line goes, whatever it says; outside it just the known directives do.
  std::vector<std::string> in = {
      "Options -Indexes",
      "  # BEGIN protected directory (ZorvikPanel)  ",
      "anything inside",
      "# END protected directory (ZorvikPanel)\r",
      " AuthType Basic",
      "AuthName \"x\"",
      "AuthUserFile /x",
      "require valid-user",
      "Require valid-user",
      "REQUIRE valid-user",
      "Require user bob",
      "AuthGroupFile /g",
      "authtype basic",
      "RewriteEngine On\r",
  };
  // Loose lines match by exact spelling: "require valid-user" and "Require valid-user" both go,
  // but "REQUIRE valid-user" and "authtype basic" stay. Kept lines keep their bytes, including the
  // final \r.
  EXPECT_EQ(stripBlock(in),
            (std::vector<std::string>{"Options -Indexes", "REQUIRE valid-user",
                                      "Require user bob", "AuthGroupFile /g", "authtype basic",
                                      "RewriteEngine On\r"}));
  // A begin marker without an end drops everything down to the last line.
  EXPECT_EQ(stripBlock({"a", "# BEGIN protected directory (ZorvikPanel)", "b", "c"}),
            (std::vector<std::string>{"a"}));
}

class ProtectedRouteTest : public AliceSiteTest {
 protected:
  std::string DomainDir() const { return dir_.Path("home/alice/domains/alice.test"); }
  // rel starts with a slash or is empty: Doc("/a") is public_html/a, Doc() the site folder itself.
  std::string Doc(const std::string& rel = "") const {
    return DomainDir() + "/public_html" + rel;
  }
  // Password files mirror the site folder beside it, outside what the web server serves: the users
  // of /a live in .htpasswd/public_html/a/.htpasswd.
  std::string PwFile(const std::string& rel) const {
    return DomainDir() + "/.htpasswd/public_html" + rel + "/.htpasswd";
  }
  // Takes an absolute path, which must lie inside the tree. WriteFile wants it relative, so the
  // tree's path and the slash after it are cut off.
  void Write(const std::string& abs, const std::string& content) {
    dir_.WriteFile(abs.substr(dir_.path().size() + 1), content, 0644);
  }
  std::string Read(const std::string& path) const { return testing::ReadFileOrEmpty(path); }
  // Writes for real unless dry is true, provided the test has switched writes on.
  Reply Post(const std::string& route, const json& body, bool dry = false,
             const std::string& domain = "alice.test") {
    return WithCookie("POST",
                      "/api/user/web/" + domain + "/protected" + route + (dry ? "?dry_run=1" : ""),
                      alice_, body.dump());
  }
  Reply List() { return WithCookie("GET", "/api/user/web/alice.test/protected", alice_); }

};

TEST_F(ProtectedRouteTest, FolderTextsGiveTheSameFolder) {
  // Only a and a/b are made. "a/x/../b" must still work, so the text is resolved without looking
  // for x on disk.
  std::filesystem::create_directories(Doc("/a/b"));
  struct Case {
    // Extra slashes and dots vanish, and ".." at the top stays at the top: "../../a" gives "/a".
    std::string text, rel;
  } cases[] = {{"", "/"},          {"/", "/"},         {"a/b", "/a/b"},  {"/a/b/", "/a/b"},
               {"//a//b", "/a/b"}, {"./a/./b", "/a/b"}, {"a/x/../b", "/a/b"},
               {"../../a", "/a"},  {"/../a/b/..", "/a"}};
  for (const Case& c : cases) {
    Reply r = Post("", {{"path", c.text}, {"name", "Members"}}, true);
    ASSERT_EQ(r.code, 200) << c.text << r.text;
    EXPECT_EQ(r.body["title"], "Protect " + c.rel) << c.text;
    // The site folder is reported as "/", but appending that would give the expected path a double
    // slash.
    const std::string folder = c.rel == "/" ? Doc() : Doc(c.rel);
    EXPECT_EQ(r.body["changes"][0]["target"], folder + "/.htaccess") << c.text;
  }
  // The folder becomes part of the AuthUserFile line, where a quote or a line break would change
  // the meaning of the directive. Both routes that are given such a folder refuse it alike.
  for (const std::string& bad :
       {std::string("a\"b"), std::string("a\\b"), std::string("a\nb"), std::string("a\x01"),
        std::string("a\x7f")}) {
    Reply r = Post("", {{"path", bad}, {"name", "Members"}}, true);
    EXPECT_EQ(r.ErrorMessage(), "invalid folder") << bad;
    EXPECT_EQ(Post("/users", {{"path", bad}, {"user", "u"}, {"password", "pass"}}, true)
                  .ErrorMessage(),
              "invalid folder");
  }
}

TEST_F(ProtectedRouteTest, ProtectWritesBlockAndEmptyPasswordFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files another owner";
  Configure("writes=on\n");
  // The home gets ids unlike root's, so files left with the owner of the writing process would
  // show up below.
  ASSERT_EQ(::chown(dir_.Path("home/alice").c_str(), 4321, 4322), 0);
  // Without the password folder the plan has to create it, which the command check further down
  // relies on.
  std::filesystem::remove_all(DomainDir() + "/.htpasswd");
  // A redirect with a CRLF ending is followed by a blank line and loose auth lines. The result
  // must hold one block on top and the redirect with its \r intact, with the old auth lines gone.
  Write(Doc("/.htaccess"),
        "Redirect /old http://x.test/\r\n\nAuthType Basic\nAuthName \"DA\"\n"
        "AuthUserFile /home/alice/.htpasswd/x\nrequire valid-user\n");
  // The outer spaces of the name must not reach AuthName.
  Reply r = Post("", {{"path", "/"}, {"name", "  Members only  "}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Protect /");
  EXPECT_EQ(Read(Doc("/.htaccess")),
            "# BEGIN protected directory (ZorvikPanel)\n"
            "AuthType Basic\n"
            "AuthName \"Members only\"\n"
            "AuthUserFile " + PwFile("") + "\n"
            "require valid-user\n"
            "# END protected directory (ZorvikPanel)\n"
            "Redirect /old http://x.test/\r\n");
  // The password file is made empty: AuthUserFile has something to point at, but nobody can log in
  // until a user is set.
  EXPECT_EQ(Read(PwFile("")), "");
  for (const std::string& path : {Doc("/.htaccess"), PwFile(""), DomainDir() + "/.htpasswd",
                                  DomainDir() + "/.htpasswd/public_html"}) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, 4321u) << path;
    EXPECT_EQ(st.st_gid, 4322u) << path;
    // Folders need 0755 and files 0644 so that a web server running as another user can reach and
    // read them.
    EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0755u : 0644u) << path;
  }
  std::vector<std::string> commands;
  for (const auto& c : r.body["result"]["commands"]) commands.push_back(c);
  // mkdir has to come before chown, which then covers the new folders in one recursive pass.
  EXPECT_THAT(commands, ::testing::ElementsAre(
                            "/bin/mkdir -p " + DomainDir() + "/.htpasswd/public_html",
                            "/bin/chown -R 4321:4322 " + DomainDir() + "/.htpasswd"));

  // Again with users in place: a new prompt, the users kept, no new file.
  Write(PwFile(""), "bob:$apr1$x$y\n");
  r = Post("", {{"path", ""}, {"name", "New"}});
  ASSERT_EQ(r.code, 200) << r.text;
  // Just .htaccess changes the second time. Planning the password file again would empty it and
  // lose bob.
  EXPECT_EQ(r.body["changes"].size(), 1u);
  EXPECT_THAT(Read(Doc("/.htaccess")), HasSubstr("AuthName \"New\"\n"));
  EXPECT_EQ(Read(PwFile("")), "bob:$apr1$x$y\n");
}

TEST_F(ProtectedRouteTest, ProtectRefusals) {
  std::filesystem::create_directories(Doc("/dir"));
  Write(Doc("/file"), "x");
  const std::string kPrompt = "a name for the login prompt is required (no quotes)";
  // An empty message marks a case that must be accepted: 100 characters are the longest prompt,
  // 101 are refused. The name with a NUL is built with its length, because a plain literal would
  // stop at "a".
  struct Case {
    std::string path, name, message;
  } cases[] = {
      {"/dir", std::string(100, 'n'), ""},
      {"/dir", std::string(101, 'n'), kPrompt},
      {"/dir", "   ", kPrompt},
      {"/dir", "a\"b", kPrompt},
      {"/dir", "a\rb", kPrompt},
      {"/dir", "a\nb", kPrompt},
      {"/dir", std::string("a\0b", 3), kPrompt},
      {"/dir", "a\tb", kPrompt},
      {"/dir", "a\x7f", kPrompt},
      {"/missing", "Members", "folder /missing does not exist"},
      {"/file", "Members", "folder /file does not exist"},
  };
  for (const Case& c : cases) {
    // A dry run is enough, as the checks are made while the plan is built. "/file" exists but is
    // no folder, so it is reported like a missing one.
    Reply r = Post("", {{"path", c.path}, {"name", c.name}}, true);
    if (c.message.empty()) {
      EXPECT_EQ(r.code, 200) << c.name << r.text;
    } else {
      EXPECT_EQ(r.code, 400) << c.name;
      EXPECT_EQ(r.ErrorMessage(), c.message) << c.name;
    }
  }
}

TEST_F(ProtectedRouteTest, ListingFindsBlocksAndDirectAdminLines) {
  // Lies beside the home; whatever the listing shows from here would have been reached through a
  // link or a foreign path.
  const std::string out = dir_.Path("outside");
  std::filesystem::create_directories(out + "/hidden");
  Write(out + "/hidden/.htaccess", "AuthUserFile /x\n");
  Write(out + "/pw", "eve:x\n");
  Write(Doc("/.htaccess"),
        "# BEGIN protected directory (ZorvikPanel)\nAuthType Basic\nAuthName \"Root\"\n"
        "AuthUserFile " + PwFile("") + "\nrequire valid-user\n"
        "# END protected directory (ZorvikPanel)\n");
  // A user name is everything before the colon, spaces included, so " nospace " is listed as it
  // stands. The line without a colon names nobody.
  Write(PwFile(""), "alice:$apr1$a$b\n nospace :x\nno-colon-line\nbob:$apr1$c$d\n");
  // Doubled quotes around the name and spaces around both values have to be stripped: the listing
  // shows Known and the bare path.
  Write(Doc("/.well-known/.htaccess"),
        "  AuthName \"\"Known\"\"  \nAuthUserFile   " + PwFile("/.well-known") + "  \n");
  // A path with a space is written in quotes, which must come off before the file is opened.
  Write(Doc("/my docs/.htaccess"), "AuthUserFile \"" + PwFile("/my docs") + "\"\n");
  Write(PwFile("/my docs"), "carol:x\n");
  // A prompt without a password file protects nothing that can be listed, so this folder is left
  // out.
  Write(Doc("/name-only/.htaccess"), "AuthName \"x\"\n");
  // The folder is listed with the path it names, but that file is outside the home, so eve must
  // not appear among its users.
  Write(Doc("/escape/.htaccess"), "AuthUserFile " + out + "/pw\n");
  // Directives in lower case are not recognised, so this folder is left out of the listing.
  Write(Doc("/lower/.htaccess"), "authuserfile /x\n");
  // Neither a linked folder nor a linked .htaccess may be followed; both lead to a file that would
  // otherwise count as protection.
  std::filesystem::create_directory_symlink(out + "/hidden", Doc("/linked"));
  std::filesystem::create_directories(Doc("/linkfile"));
  std::filesystem::create_symlink(out + "/hidden/.htaccess", Doc("/linkfile/.htaccess"));

  Reply r = List();
  ASSERT_EQ(r.code, 200) << r.text;
  // The dirs are compared as an array, so their order by path counts too.
  json want = json::array();
  want.push_back({{"path", "/"}, {"name", "Root"}, {"enabled", true},
                  {"users", {"alice", " nospace ", "bob"}}, {"htpasswd", PwFile("")}});
  want.push_back({{"path", "/.well-known"}, {"name", "Known"}, {"enabled", true},
                  {"users", json::array()}, {"htpasswd", PwFile("/.well-known")}});
  want.push_back({{"path", "/escape"}, {"name", ""}, {"enabled", true},
                  {"users", json::array()}, {"htpasswd", out + "/pw"}});
  want.push_back({{"path", "/my docs"}, {"name", ""}, {"enabled", true},
                  {"users", {"carol"}}, {"htpasswd", PwFile("/my docs")}});
  EXPECT_EQ(r.body["dirs"], want);

  // The folder names of the listing work unchanged in the other routes.
  EXPECT_EQ(Post("/unprotect", {{"path", "/.well-known"}}, true).code, 200);
  EXPECT_EQ(Post("/users", {{"path", "/my docs"}, {"user", "u"}, {"password", "pass"}}, true)
                .body["changes"][0]["target"],
            PwFile("/my docs"));

  // A site folder that leads out of the home lists nothing.
  std::filesystem::rename(Doc(), dir_.Path("moved"));
  // The folder below the new target still holds a .htaccess, so an empty list proves the walk did
  // not follow the link.
  std::filesystem::create_directory_symlink(out, Doc());
  r = List();
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["dirs"], json::array());
}

TEST_F(ProtectedRouteTest, UsersAreSetAndDeletedAsSecrets) {
  Configure("writes=on\n");
  std::filesystem::create_directories(Doc("/p"));
  // u1 stands twice, once with spaces around the name. The first line is replaced in place and the
  // second dropped, while a line without a colon and one with \r are kept.
  Write(PwFile("/p"), "keep:$apr1$k$k\r\n u1 :old1\nother\nu1:old2\n");
  Reply r = Post("/users", {{"path", "/p"}, {"user", "u1"}, {"password", "s3cret pw"}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Set password for u1 on /p");
  const std::string text = Read(PwFile("/p"));
  std::vector<std::string> lines = Split(text, "\n");
  // Three lines and the empty piece after the last newline make 4.
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0], "keep:$apr1$k$k\r");
  EXPECT_EQ(lines[2], "other");
  ASSERT_TRUE(lines[1].starts_with("u1:$apr1$")) << lines[1];
  // Skips the three characters of "u1:"; the salt then sits at index 6 of the hash, after
  // "$apr1$".
  const std::string hash = lines[1].substr(3);
  testing::ExecResult o =
      testing::Exec({"/usr/bin/openssl", "passwd", "-apr1", "-salt", hash.substr(6, 8), "s3cret pw"});
  EXPECT_EQ(TrimSpace(o.out), hash);
  // Neither the preview nor the logs show the hash or the password.
  const std::string reply = r.text + audit_sink_->Contents() + log_sink_->Contents();
  EXPECT_THAT(reply, ::testing::Not(HasSubstr(hash)));
  EXPECT_THAT(reply, ::testing::Not(HasSubstr("s3cret")));
  EXPECT_FALSE(r.body["changes"][2].contains("diff"));

  const std::string kPw = "password must be at least 4 characters and contain no colon";
  // An empty message marks an accepted pair. Names may have 64 characters but not 65, passwords
  // need 4. A colon or line break would break the "user:hash" line format.
  struct Case {
    std::string user, password, message;
  } cases[] = {{"a.b_c@d-e", "four", ""},       {std::string(64, 'u'), "four", ""},
               {std::string(65, 'u'), "four", "invalid user name"},
               {"", "four", "invalid user name"}, {"a b", "four", "invalid user name"},
               {"a:b", "four", "invalid user name"}, {"u", "thr", kPw},
               {"u", "pa:ss", kPw},               {"u", "pass\n", kPw},
               {"u", "pass\r", kPw},              {"u", std::string("pa\0ss", 5), kPw},
               {"u", "pass\x1b", kPw},            {"u", "pass\x7f", kPw}};
  for (const Case& c : cases) {
    Reply x = Post("/users", {{"path", "/p"}, {"user", c.user}, {"password", c.password}}, true);
    if (c.message.empty()) {
      EXPECT_EQ(x.code, 200) << c.user << x.text;
    } else {
      EXPECT_EQ(x.ErrorMessage(), c.message) << c.user << " " << c.password;
    }
  }

  // "nobody" is not in the file, and the title counts the users really removed, so it says 1. A
  // request that matches none of them is a 404.
  r = Post("/users/delete", {{"path", "/p"}, {"users", {"nobody", "keep"}}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Remove 1 user(s) from /p");
  EXPECT_EQ(Post("/users/delete", {{"path", "/p"}, {"users", {"nobody"}}}).code, 404);
  // A line without ":" names no user and stays.
  ASSERT_EQ(Post("/users/delete", {{"path", "/p"}, {"users", {"u1", "other"}}}).code, 200);
  EXPECT_EQ(Read(PwFile("/p")), "other\n");
  EXPECT_EQ(Post("/users/delete", {{"path", "/p"}, {"users", {"u1"}}}).code, 404);
}

TEST_F(ProtectedRouteTest, UnprotectRemovesTheBlockOnly) {
  Configure("writes=on\n");
  std::filesystem::create_directories(Doc("/p"));
  // With no .htaccess there is nothing to remove, and the next case gives the same 404 for a file
  // that has no auth lines.
  EXPECT_EQ(Post("/unprotect", {{"path", "/p"}}).code, 404);
  Write(Doc("/p/.htaccess"), "Options -Indexes\n");
  EXPECT_EQ(Post("/unprotect", {{"path", "/p"}}).code, 404);
  ASSERT_EQ(Post("", {{"path", "/p"}, {"name", "P"}}).code, 200);
  // A user is added so that the check after the removal can show the password file was left alone.
  Write(PwFile("/p"), "u:x\n");
  Reply r = Post("/unprotect", {{"path", "p/"}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Remove protection from /p");
  // Protecting put a block into a file with a line of its own, and removing it has to give back
  // exactly that line.
  EXPECT_EQ(Read(Doc("/p/.htaccess")), "Options -Indexes\n");
  EXPECT_EQ(Read(PwFile("/p")), "u:x\n");

  // A loose line counts as protection as well. Since nothing remains once it is dropped, the file
  // itself is deleted instead of being left empty.
  Write(Doc("/p/.htaccess"), "AuthUserFile /x\n");
  ASSERT_EQ(Post("/unprotect", {{"path", "/p"}}).code, 200);
  EXPECT_FALSE(std::filesystem::exists(Doc("/p/.htaccess")));
}

TEST_F(ProtectedRouteTest, RefusedOutsideTheHomeAndForOtherAccounts) {
  Configure("writes=on\n");
  // Compared as a whole body, so all four routes must refuse with the same code and text.
  const json invalid = json::parse(R"({"error":{"code":"invalid","message":"invalid path"}})");
  const std::string out = dir_.Path("outside");
  std::filesystem::create_directories(out);
  Write(out + "/.htaccess", "keep\n");
  // The link stands inside the site folder but leads out of the home, so the path has to be judged
  // by where it really ends.
  std::filesystem::create_directory_symlink(out, Doc("/out"));
  EXPECT_EQ(Post("", {{"path", "/out"}, {"name", "x"}}).body, invalid);
  EXPECT_EQ(Post("/unprotect", {{"path", "/out"}}).body, invalid);
  std::filesystem::create_directories(DomainDir() + "/.htpasswd/public_html");
  // Here the link is on the password side, which the user routes write to, so that path needs the
  // same check as the site folder.
  std::filesystem::create_directory_symlink(out, DomainDir() + "/.htpasswd/public_html/leak");
  EXPECT_EQ(Post("/users", {{"path", "/leak"}, {"user", "u"}, {"password", "pass"}}).body, invalid);
  EXPECT_EQ(Post("/users/delete", {{"path", "/leak"}, {"users", {"u"}}}).body, invalid);
  // Together with the next check this shows that nothing was changed or created through either
  // link.
  EXPECT_EQ(Read(out + "/.htaccess"), "keep\n");
  EXPECT_FALSE(std::filesystem::exists(out + "/.htpasswd"));

  for (const std::string route : {"", "/unprotect", "/users", "/users/delete"}) {
    // A domain of another account is answered as not found on each write, the same as on the
    // listing below.
    Reply r = Post(route, {{"path", "/"}}, false, "bob.test");
    EXPECT_EQ(r.code, 404) << route;
  }
  EXPECT_EQ(WithCookie("GET", "/api/user/web/bob.test/protected", alice_).code, 404);
}

TEST_F(ProtectedRouteTest, ListingExaminesAtMostOneHundredThousandEntries) {
  const std::string block = "AuthUserFile /x\n";
  // The walk goes by name, so /0 is met before the large folder and /zz after it.
  Write(Doc("/0/.htaccess"), block);
  Write(Doc("/zz/.htaccess"), block);
  std::filesystem::create_directories(Doc("/m"));
  // These files alone use up the allowance of 100000 entries, so the walk ends inside /m.
  for (int i = 0; i < 100000; ++i) {
    FILE* f = std::fopen((Doc("/m/") + std::to_string(i)).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  auto paths = [&] {
    std::vector<std::string> out;
    Reply r = List();
    for (const auto& d : r.body["dirs"]) out.push_back(d["path"]);
    return out;
  };
  // The listing is cut short without an error: what was found before the cap is still returned.
  EXPECT_THAT(paths(), ::testing::ElementsAre("/0"));
  // With room left under the cap the last folder is reached.
  for (int i = 0; i < 100; ++i) std::filesystem::remove(Doc("/m/") + std::to_string(i));
  EXPECT_THAT(paths(), ::testing::ElementsAre("/0", "/zz"));
}

// Separate from the cap on entries: this one limits depth, with a chain of folders that has very
// few entries.
TEST_F(ProtectedRouteTest, ListingStopsDescendingBelowOneHundredTwentyEightLevels) {
  const std::string block = "AuthUserFile /x\n";
  std::string rel;
  for (int level = 1; level <= 400; ++level) {
    rel += "/d";
    // The blocks stand at the last level allowed, the first one past it and far below.
    // create_directories fills in the levels between.
    if (level == 128 || level == 129 || level == 400) {
      std::filesystem::create_directories(Doc(rel));
      Write(Doc(rel + "/.htaccess"), block);
    }
  }
  Reply r = List();
  ASSERT_EQ(r.code, 200) << r.text;
  ASSERT_EQ(r.body["dirs"].size(), 1u) << r.text;
  // Each level adds the two characters "/d", so the one path listed has 256 characters, which is
  // level 128.
  EXPECT_EQ(r.body["dirs"][0]["path"].get<std::string>().size(), 128u * 2) << "deepest folder listed";
}

// The owner comes from the system user database: a throwaway system user
// gets the files and the folders made for them.
TEST_F(ProtectedRouteTest, FilesBelongToTheAccountsSystemUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a throwaway system user";
  // The process id keeps the name apart from that of another run on the same machine.
  const std::string name = "zwxb" + std::to_string(::getpid());
  testing::ExecResult add = testing::Exec(
      {"/usr/sbin/useradd", "-M", "-N", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", name});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  // A failed ASSERT returns from the test at once; the destructor still removes the system user
  // then.
  struct Remove {
    std::string name;
    ~Remove() { testing::Exec({"/usr/sbin/userdel", name}); }
  } remove{name};
  // Points the account lookups at the system's own database, where the user just added can be
  // found.
  da::LookupUID = da::SystemUID;
  da::LookupPrimaryGID = da::SystemPrimaryGID;
  // Reading the values straight away relies on useradd having succeeded, which is asserted above.
  const int64_t uid = *da::SystemUID(name);
  const int64_t gid = *da::SystemPrimaryGID(name);

  // An account of that name with one domain and a home owned by it.
  std::string conf = Read(UserFile("alice", "user.conf"));
  // 14 is the length of "username=alice"; just that part is exchanged and the other keys of the
  // file stay valid for the new account.
  conf = std::string(conf).replace(conf.find("username=alice"), 14, "username=" + name);
  dir_.WriteFile("directadmin/data/users/" + name + "/user.conf", conf, 0600);
  dir_.WriteFile("directadmin/data/users/" + name + "/domains.list", name + ".test\n", 0600);
  const std::string home = dir_.Path("home/" + name);
  const std::string domain = home + "/domains/" + name + ".test";
  std::filesystem::create_directories(domain + "/public_html/club");
  // The folders below the home still belong to root, so new files cannot get the right owner by
  // copying their parent folder.
  ASSERT_EQ(::chown(home.c_str(), uid, gid), 0);
  Configure("writes=on\n");
  Cookie who = Session(name, "user");
  auto post = [&](const std::string& route, const json& body) {
    return WithCookie("POST", "/api/user/web/" + name + ".test/protected" + route, who,
                      body.dump());
  };
  ASSERT_EQ(post("", {{"path", "/club"}, {"name", "Club"}}).code, 200);
  Reply r = post("/users", {{"path", "/club"}, {"user", "m"}, {"password", "pass"}});
  ASSERT_EQ(r.code, 200) << r.text;
  // Lists both written files and each folder made on the way to the password file, since a folder
  // left to root is easy to miss.
  for (const std::string& path :
       {domain + "/public_html/club/.htaccess", domain + "/.htpasswd",
        domain + "/.htpasswd/public_html", domain + "/.htpasswd/public_html/club",
        domain + "/.htpasswd/public_html/club/.htpasswd"}) {
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(static_cast<int64_t>(st.st_uid), uid) << path;
    EXPECT_EQ(static_cast<int64_t>(st.st_gid), gid) << path;
  }
}

// A real Apache on loopback serving the document root the routes wrote.
class Apache {
 public:
  // Binding without a port number lets the kernel choose one, and getsockname reads it back. The
  // socket is closed again because Apache has to bind the same port itself.
  static int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  // Writes a configuration, starts Apache with it and returns true once it answers. doc must be
  // readable for nobody, and dir receives all files Apache makes while running.
  bool Start(const std::string& dir, const std::string& doc) {
    port_ = FreePort();
    const std::string mods = "/usr/lib/apache2/modules/";
    std::string conf = "ServerRoot " + dir + "\nPidFile " + dir + "/httpd.pid\n" +
                       "DefaultRuntimeDir " + dir + "\nMutex file:" + dir + "\n" +
                       "ErrorLog " + dir + "/error.log\nServerName localhost\n" +
                       "Listen 127.0.0.1:" + std::to_string(port_) + "\n";
    // Loads just what the test needs: a process model, basic auth with its file and user checks,
    // alias for Redirect and dir for index files. Each name serves twice, as in auth_basic_module
    // and mod_auth_basic.so.
    for (const char* m : {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user",
                          "auth_basic", "alias", "dir"}) {
      conf += std::string("LoadModule ") + m + "_module " + mods + "mod_" + m + ".so\n";
    }
    // AllowOverride All is what makes Apache obey the .htaccess files; without it the protected
    // folders would open with no login.
    conf += "User nobody\nGroup nogroup\nDocumentRoot \"" + doc + "\"\n<Directory \"" + doc +
            "\">\n  AllowOverride All\n  Require all granted\n</Directory>\n"
            "DirectoryIndex index.html\n";
    const std::string path = dir + "/httpd.conf";
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    std::fputs(conf.c_str(), f);
    std::fclose(f);
    const char* argv[] = {"/usr/sbin/apache2", "-f", path.c_str(), "-DFOREGROUND", nullptr};
    // Its own process group: Apache's shutdown signals the whole group.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group with the child's own id, which keeps the test process out of
    // Apache's group signals.
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = ::posix_spawn(&pid_, argv[0], nullptr, &attr, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    // Waits at most about 10 seconds, 100 tries with 100 ms between them, because the port opens
    // some time after the spawn.
    for (int i = 0; i < 100; ++i) {
      // Status 0 means no usable answer yet. Any HTTP status will do, even 401 or 404.
      if (Get("/").status != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The check matters because pid_ is -1 until a start, and kill with -1 signals every process it
  // may reach. Waiting for the exit keeps Apache from using the tree while it is being removed.
  ~Apache() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }

  struct Response {
    int status = 0;
    // Holds the whole reply, headers and body, as it was read.
    std::string head;
  };
  // Sends one request and reads until the server closes. HTTP/1.0 without keep-alive makes it
  // close after the reply, which ends the read loop. auth has the form "user:password".
  Response Get(const std::string& path, const std::string& auth = "") const {
    Response out;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      ::close(fd);
      return out;
    }
    std::string req = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n";
    // Split at the first colon, so a password could itself contain one.
    if (!auth.empty()) req += "Authorization: " + httpapi::logintest::BasicHeader(
                                                        auth.substr(0, auth.find(':')),
                                                        auth.substr(auth.find(':') + 1)) +
                              "\r\n";
    req += "\r\n";
    (void)!::write(fd, req.data(), req.size());
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0) out.head.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // In "HTTP/1.1 200 OK" the three digits start at index 9. A reply too short to hold them
    // leaves the status at 0.
    if (out.head.size() > 12) out.status = std::atoi(out.head.substr(9, 3).c_str());
    return out;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(ProtectedRouteTest, ApacheHonoursRedirectsAndProtection) {
  if (::access("/usr/sbin/apache2", X_OK) != 0) GTEST_SKIP() << "apache2-bin is not installed";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run Apache as nobody";
  Configure("writes=on\n");
  // Apache's children run as nobody: the test tree must be passable.
  for (std::filesystem::path p = Doc(); p != p.root_path(); p = p.parent_path()) {
    // Stops above the tree's own root, so folders outside the test keep their modes.
    if (p.string().size() < dir_.path().size()) break;
    ::chmod(p.c_str(), 0755);
  }
  // The second name has a space, which puts Apache's reading of the quoted password file path to
  // the test.
  for (const std::string folder : {"/club", "/my docs"}) {
    std::filesystem::create_directories(Doc(folder));
    Write(Doc(folder + "/index.html"), "members\n");
    ::chmod(Doc(folder).c_str(), 0755);
    ASSERT_EQ(Post("", {{"path", folder}, {"name", "Members"}}).code, 200) << folder;
    ASSERT_EQ(Post("/users", {{"path", folder}, {"user", "member"}, {"password", "right pw"}})
                  .code,
              200);
  }
  Reply redirect = WithCookie("POST", "/api/user/web/alice.test/redirects", alice_,
                              json{{"from", "/old"}, {"to", "https://new.test/page"},
                                   {"type", "301"}}
                                  .dump());
  ASSERT_EQ(redirect.code, 200) << redirect.text;

  // Kept apart from the site folder, so configuration and logs are not among the files being
  // served.
  const std::string run = dir_.Path("apache");
  std::filesystem::create_directories(run);
  Apache apache;
  ASSERT_TRUE(apache.Start(run, Doc())) << Read(run + "/error.log");
  // The redirect stands in the .htaccess of the site folder, so this also shows that Apache
  // accepts that file.
  Apache::Response r = apache.Get("/old");
  EXPECT_EQ(r.status, 301) << r.head;
  EXPECT_THAT(r.head, HasSubstr("Location: https://new.test/page\r\n"));
  for (const std::string folder : {"/club/", "/my%20docs/"}) {
    // Three steps tell the failures apart: no login and a wrong password both give 401, so the 200
    // can come only from Apache verifying the stored hash against the right one.
    EXPECT_EQ(apache.Get(folder).status, 401) << folder << Read(run + "/error.log");
    EXPECT_EQ(apache.Get(folder, "member:wrong").status, 401) << folder;
    EXPECT_EQ(apache.Get(folder, "member:right pw").status, 200)
        << folder << Read(run + "/error.log");
  }
}

}  // namespace
}  // namespace zorvik::domains
