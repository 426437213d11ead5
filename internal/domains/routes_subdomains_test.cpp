// Subdomain create and delete through the whole handler chain on a demo tree:
// alice owns alice.test (subdomains blog and shop, address 192.0.2.10) and
// alice-shop.test, bob owns bob.test. Alice's system user is faked through
// the lookup hooks (4321:4322); applying runs the real change engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/da/chown.h"
#include "internal/domains/alice_testutil.h"
#include "internal/domains/subdomains.h"
#include "testing/routetest.h"

namespace zorvik::domains {
namespace {

namespace fs = std::filesystem;
using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every entry below `top`: its kind, mode, owner and content or link target.
std::map<std::string, std::string> Snapshot(const std::string& top) {
  // Keyed by path, so two snapshots compare equal whatever order the directory was read in. Times
  // are left out: rewriting a file with the same bytes, mode and owner does not show as a change.
  std::map<std::string, std::string> out;
  // The iterator does not follow directory links by default, so a link is recorded as one entry
  // and its target is not walked through it.
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string p = it->path().string();
    // lstat describes the link itself; stat would report the target's mode and owner and the link
    // branch below would not be reached.
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                    std::to_string(st.st_gid);
    if (S_ISLNK(st.st_mode)) v += " -> " + fs::read_symlink(p).string();
    if (S_ISREG(st.st_mode)) v += "\n" + testing::ReadFileOrEmpty(p);
    out[p] = v;
  }
  return out;
}

// Adds paths and request helpers for alice's subdomains to the shared site fixture. The refusal
// tests share one pattern: take a Snapshot, send requests through Create or Delete, then compare
// the tree and check that Queue is still empty.
class SubdomainRouteTest : public AliceSiteTest {
 protected:
  std::string Read(const std::string& path) const { return testing::ReadFileOrEmpty(path); }
  // Reads as empty both when the queue file is absent and when it has no tasks, so a comparison
  // with "" covers either.
  std::string Queue() const { return Read(Tree() + "/data/task.queue"); }
  std::string List(const std::string& domain = "alice.test") const {
    return UserFile("alice", "domains/" + domain + ".subdomains");
  }
  // Without a label this is the document root of alice.test itself; with one it is the folder
  // inside it that belongs to the subdomain.
  std::string Docroot(const std::string& label = "") const {
    return dir_.Path("home/alice/domains/alice.test/public_html") +
           (label.empty() ? "" : "/" + label);
  }
  // Sends a real commit unless the query says otherwise; tests that only want the plan pass
  // "?dry_run=1". The session is alice's whatever domain is named, which is how the foreign-domain
  // test reaches bob.test.
  Reply Create(const json& body, const std::string& query = "",
               const std::string& domain = "alice.test") {
    return WithCookie("POST", "/api/user/domains/" + domain + "/subdomains" + query, alice_,
                      body.dump());
  }
  // The label goes into the URL unescaped, so it has to be one that can stand in a path as it is.
  Reply Delete(const std::string& label, const json& body, const std::string& query = "",
               const std::string& domain = "alice.test") {
    return WithCookie("POST",
                      "/api/user/domains/" + domain + "/subdomains/" + label + "/delete" + query,
                      alice_, body.dump());
  }
  // Flattens the planned changes to "kind target" strings in plan order, so a test can check the
  // sequence as well as the content. The reply must hold "changes": operator[] on a const json
  // object may not be used with a missing key, hence the ASSERT on code 200 before each use.
  std::vector<std::string> Targets(const Reply& r) {
    std::vector<std::string> out;
    for (const auto& c : r.body["changes"]) {
      out.push_back(c["kind"].get<std::string>() + " " + c["target"].get<std::string>());
    }
    return out;
  }

};

TEST_F(SubdomainRouteTest, CreateRefusalsWriteNothing) {
  Configure("writes=on\n");
  // The two lengths sit on either side of the limit: 63 characters pass at the end of this test,
  // 64 are refused in the table.
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  struct Case {
    std::string name, message;
  } cases[] = {
      {"-blog", R"("-blog" is)"},
      {"blog-", R"("blog-" is)"},
      {"my_blog", R"("my_blog" is)"},
      {"a.b", R"("a.b" is)"},
      {"", R"("" is)"},
      {"bl og", R"("bl og" is)"},
      {label64, "\"" + label64 + "\" is"},
      {"www", R"("www" is reserved)"},
      {" MAIL ", R"("mail" is reserved)"},
      {"ftp", R"("ftp" is reserved)"},
      {"pop", R"("pop" is reserved)"},
      {"smtp", R"("smtp" is reserved)"},
      {"ns1", R"("ns1" is reserved)"},
      {"ns2", R"("ns2" is reserved)"},
      {"blog", "blog.alice.test already exists"},
      {" SHOP\t", "shop.alice.test already exists"},
  };
  // Taken once before the loop and compared once after it, so a write by any of the refused
  // requests makes the test fail.
  const auto before = Snapshot(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = Create({{"name", c.name}});
    EXPECT_EQ(r.code, 400) << r.text;
    EXPECT_EQ(r.ErrorCode(), "invalid");
    std::string want = c.message;
    // Table entries ending in " is" are shorthand for the syntax error. For "-blog" the last three
    // characters are cut and the rest wrapped, giving: invalid subdomain "-blog" (letters, digits
    // and hyphens only). Entries ending in "is reserved" or "already exists" are compared as
    // written.
    if (want.ends_with(" is")) {
      want = want.substr(0, want.size() - 3);
      want = "invalid subdomain " + want + " (letters, digits and hyphens only)";
    }
    // The expected texts also pin the clean-up of the input: " MAIL " is reported as "mail" and "
    // SHOP\t" as shop, so trimming and lowercasing come before the reserved and duplicate checks.
    EXPECT_EQ(r.ErrorMessage(), want);
  }
  // Bodies the decoder refuses.
  for (const std::string& body : {std::string(""), std::string(R"({"name":"x","other":1})"),
                                  std::string(R"({"name":1})"), std::string("[")}) {
    SCOPED_TRACE(body);
    // Sent without the Create helper, since a json value could not produce the empty or cut-off
    // bodies. The code is "bad_request" here and not "invalid", because decoding fails before a
    // plan is made.
    Reply r = WithCookie("POST", "/api/user/domains/alice.test/subdomains", alice_, body);
    EXPECT_EQ(r.code, 400);
    EXPECT_EQ(r.ErrorCode(), "bad_request");
  }
  EXPECT_EQ(Snapshot(dir_.path()), before);
  EXPECT_EQ(Queue(), "");
  // Labels close to those are accepted.
  for (const std::string& name : {label63, std::string("wwww"), std::string("ns3"),
                                  std::string("a"), std::string("a-1")}) {
    // A dry run keeps the list as it was, so these labels are tried independently of each other.
    EXPECT_EQ(Create({{"name", name}}, "?dry_run=1").code, 200) << name;
  }
}

TEST_F(SubdomainRouteTest, MissingSystemUserWritesNothing) {
  Configure("writes=on\n");
  // Only the lookup fails; the label, the domain and the write switch are fine. The expected
  // message is the hook's own error with the account name put in front.
  da::LookupUID = [](std::string_view) -> Result<int64_t> { return Fail(Error("no such user")); };
  const auto before = Snapshot(dir_.path());
  Reply r = Create({{"name", "new"}});
  EXPECT_EQ(r.code, 400) << r.text;
  EXPECT_EQ(r.ErrorCode(), "invalid");
  EXPECT_EQ(r.ErrorMessage(), "system user alice: no such user");
  EXPECT_EQ(Snapshot(dir_.path()), before);
  EXPECT_EQ(Queue(), "");
}

TEST_F(SubdomainRouteTest, LimitCountsEveryDomainsList) {
  Configure("writes=on\n");
  // One label in each of two domains makes two in total, which meets the limit of 2 although
  // neither list reaches it alone.
  dir_.WriteFile("directadmin/data/users/alice/domains/alice.test.subdomains", "blog\n", 0600);
  dir_.WriteFile("directadmin/data/users/alice/domains/alice-shop.test.subdomains", "x\n", 0600);
  // The counter is not consulted.
  dir_.WriteFile("directadmin/data/users/alice/user.usage", "nsubdomains=0\n", 0600);
  AppendUserConf("alice", "nsubdomains=2\n");
  const auto before = Snapshot(dir_.path());
  Reply r = Create({{"name", "third"}});
  EXPECT_EQ(r.code, 400) << r.text;
  EXPECT_EQ(r.ErrorCode(), "invalid");
  EXPECT_EQ(r.ErrorMessage(), "subdomain limit (2) reached");
  EXPECT_EQ(Snapshot(dir_.path()), before);
  EXPECT_EQ(Queue(), "");
  // The lines are appended behind nsubdomains=2, so the last one in the file has to win. With 3
  // there is room for one more after the two existing labels, and "unlimited" lifts the check.
  for (const char* limit : {"nsubdomains=3\n", "nsubdomains=unlimited\n"}) {
    AppendUserConf("alice", limit);
    EXPECT_EQ(Create({{"name", "third"}}, "?dry_run=1").code, 200) << limit;
  }
}

TEST_F(SubdomainRouteTest, CreatePreviewsAndTasks) {
  Configure("writes=on\n");
  // One address of each family, so that the plan has to produce both an A and an AAAA task.
  dir_.WriteFile("directadmin/data/users/alice/domains/alice.test.ip_list",
                 "192.0.2.10\n2001:db8::10\n", 0600);
  const auto before = Snapshot(dir_.path());
  Reply r = Create({{"name", "  New-Blog "}}, "?dry_run=1");
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Create subdomain new-blog.alice.test");
  const std::string dir = Docroot("new-blog");
  // ElementsAre fixes the order: the list and the counter first, then the folder is made before
  // its owner and mode are set, then the DNS records, and the web server rewrite last. The colons
  // of the IPv6 address appear as %3A because task values are URL-encoded.
  EXPECT_THAT(Targets(r),
              ElementsAre("file " + List(), "file " + UserFile("alice", "user.usage"),
                          "command /bin/mkdir -p " + dir,
                          "command /bin/chown 4321:4322 " + dir,
                          "command /bin/chmod 755 " + dir,
                          HasSubstr("action=dns&do=add&domain=alice.test&name=new-blog&type=A&"
                                    "value=192.0.2.10"),
                          HasSubstr("action=dns&do=add&domain=alice.test&name=new-blog&type=AAAA&"
                                    "value=2001%3Adb8%3A%3A10"),
                          HasSubstr("action=rewrite&user=alice&value=httpd")))
      << r.text;
  EXPECT_EQ(Snapshot(dir_.path()), before);

  // No main address and only IPv4 addresses in the list: only the rewrite.
  Append(UserFile("alice", "domains/alice.test.conf"), "ip=\n");
  dir_.WriteFile("directadmin/data/users/alice/domains/alice.test.ip_list",
                 "192.0.2.10\n192.0.2.11\n", 0600);
  r = Create({{"name", "v4"}}, "?dry_run=1");
  ASSERT_EQ(r.code, 200) << r.text;
  std::vector<std::string> tasks;
  // Keeps just the queue tasks; the file and command changes are already covered by the first
  // preview.
  for (const std::string& t : Targets(r)) {
    if (t.find("action=") != std::string::npos) tasks.push_back(t);
  }
  EXPECT_THAT(tasks, ElementsAre(HasSubstr("action=rewrite&user=alice&value=httpd")));
}

TEST_F(SubdomainRouteTest, CreateAndDeleteApplyAsRoot) {
  // Giving a folder to a foreign uid and gid needs root, so an ordinary run skips the whole test,
  // including its delete half.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to 4321:4322";
  Configure("writes=on\n");
  Reply c = Create({{"name", "News"}});
  ASSERT_EQ(c.code, 200) << c.text;
  // "News" is stored in lower case and goes to the end, leaving the existing order alone.
  EXPECT_EQ(Read(List()), "blog\nshop\nnews\n");
  EXPECT_THAT(Read(UserFile("alice", "user.usage")), HasSubstr("nsubdomains=3\n"));  // from 2
  struct stat st {};
  ASSERT_EQ(::lstat(Docroot("news").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  // The rewritten list must stay readable by its owner alone.
  ASSERT_EQ(::lstat(List().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Equality, not a substring: no AAAA task may appear, as alice.test has only the IPv4 address
  // here.
  EXPECT_EQ(Queue(),
            "action=dns&do=add&domain=alice.test&name=news&type=A&value=192.0.2.10\n"
            "action=rewrite&user=alice&value=httpd\n");

  // Delete keeps the folder unless asked, the others keep their order.
  dir_.WriteFile("home/alice/domains/alice.test/public_html/blog/index.html", "hi", 0644);
  Reply d = Delete("news", json::object());
  ASSERT_EQ(d.code, 200) << d.text;
  EXPECT_EQ(Read(List()), "blog\nshop\n");
  EXPECT_TRUE(fs::is_directory(Docroot("news")));
  EXPECT_THAT(Read(UserFile("alice", "user.usage")), HasSubstr("nsubdomains=2\n"));
  // %2A is an encoded asterisk: the delete tasks name no address, and an AAAA delete is queued
  // although the create added only an A record.
  EXPECT_THAT(Queue(),
              HasSubstr("action=dns&do=delete&domain=alice.test&name=news&type=A&value=%2A\n"
                        "action=dns&do=delete&domain=alice.test&name=news&type=AAAA&value=%2A\n"
                        "action=rewrite&user=alice&value=httpd\n"));
  // The label in the path is matched without regard to case, so BLOG removes the entry blog.
  ASSERT_EQ(Delete("BLOG", {{"remove_data", true}}).code, 200);
  EXPECT_FALSE(fs::exists(Docroot("blog")));
  // Removing a subdomain's folder must leave the document root that contains it.
  EXPECT_TRUE(fs::is_directory(Docroot()));
  ASSERT_EQ(Delete("shop", {{"remove_data", false}}).code, 200);
  // The last delete leaves an empty file.
  ASSERT_TRUE(fs::is_regular_file(List()));
  EXPECT_EQ(fs::file_size(List()), 0u);
  // The counter has followed each step: 2 at the start, 3 after the create, then 2, 1 and 0 after
  // the three deletes.
  EXPECT_THAT(Read(UserFile("alice", "user.usage")), HasSubstr("nsubdomains=0\n"));

  // The counter never goes below 0, whether it is 0 or absent.
  for (const char* usage : {"nsubdomains=0\n", "quota=1\n"}) {
    SCOPED_TRACE(usage);
    // Both files are written again on each pass, because the delete before it has emptied the list
    // and changed the counter.
    dir_.WriteFile("directadmin/data/users/alice/user.usage", usage, 0600);
    dir_.WriteFile("directadmin/data/users/alice/domains/alice.test.subdomains", "old\n", 0600);
    ASSERT_EQ(Delete("old", json::object()).code, 200);
    EXPECT_THAT(Read(UserFile("alice", "user.usage")), HasSubstr("nsubdomains=0\n"));
  }
}

TEST_F(SubdomainRouteTest, DeletePlansAndRefusals) {
  Configure("writes=on\n");
  Reply keep = Delete("blog", json::object(), "?dry_run=1");
  ASSERT_EQ(keep.code, 200) << keep.text;
  EXPECT_EQ(keep.body["title"], "Delete subdomain blog.alice.test");
  // Without remove_data no planned change may contain an rm command.
  for (const std::string& t : Targets(keep)) EXPECT_THAT(t, ::testing::Not(HasSubstr("/bin/rm")));
  Reply drop = Delete("blog", {{"remove_data", true}}, "?dry_run=1");
  ASSERT_EQ(drop.code, 200) << drop.text;
  EXPECT_THAT(Targets(drop),
              ::testing::Contains("command /bin/rm -rf --one-file-system " + Docroot("blog")));

  // A listed reserved label can still be deleted.
  dir_.WriteFile("directadmin/data/users/alice/domains/alice.test.subdomains", "www\nblog\n", 0600);
  // The reserved names block only creation; otherwise an entry that is already listed could not be
  // removed.
  EXPECT_EQ(Delete("www", json::object(), "?dry_run=1").code, 200);

  const auto before = Snapshot(dir_.path());
  struct Case {
    std::string label, body;
    int code;
    std::string error, message;
  } cases[] = {
      {"-x", "{}", 400, "invalid", "invalid subdomain"},
      {"a_b", "{}", 400, "invalid", "invalid subdomain"},
      {std::string(64, 'a'), "{}", 400, "invalid", "invalid subdomain"},
      {"none", "{}", 404, "not_found", "not found"},
      {"blog", "", 400, "bad_request", ""},
      {"blog", R"({"remove_data":"yes"})", 400, "bad_request", ""},
      {"blog", R"({"other":true})", 400, "bad_request", ""},
  };
  // The rows with a bad body name a listed label, so the body alone causes the error. The label
  // rows carry a valid {}, so they get past decoding to the label check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " " + c.body);
    Reply r = WithCookie("POST", "/api/user/domains/alice.test/subdomains/" + c.label + "/delete",
                         alice_, c.body);
    EXPECT_EQ(r.code, c.code) << r.text;
    EXPECT_EQ(r.ErrorCode(), c.error);
    // An empty message in the table means that the decoder's wording is not checked, only its
    // status and code.
    if (!c.message.empty()) {
      EXPECT_EQ(r.ErrorMessage(), c.message);
    }
  }
  EXPECT_EQ(Snapshot(dir_.path()), before);
  EXPECT_EQ(Queue(), "");
}

// A data file the plan cannot read is the server's fault, not the request's:
// 500 "internal", logged once each on the program log.
TEST_F(SubdomainRouteTest, UnreadableListIsAFault) {
  Configure("writes=on\n");
  fs::remove(List());
  // A directory in place of the list makes reading fail for root too, which removing the read
  // permission would not.
  fs::create_directories(List());
  const auto before = Snapshot(dir_.path());
  Reply c = Create({{"name", "new"}});
  EXPECT_EQ(c.code, 500) << c.text;
  EXPECT_EQ(c.ErrorCode(), "internal");
  // The message has to name the path, so that the fault can be found from the reply or the log.
  EXPECT_THAT(c.ErrorMessage(), HasSubstr(List()));
  Reply d = Delete("blog", json::object());
  EXPECT_EQ(d.code, 500) << d.text;
  EXPECT_EQ(d.ErrorCode(), "internal");
  EXPECT_THAT(d.ErrorMessage(), HasSubstr(List()));
  EXPECT_EQ(Snapshot(dir_.path()), before);
  EXPECT_EQ(Queue(), "");
  std::vector<json> logged = ProgramLog("internal error");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0]["level"], "ERROR");
  EXPECT_EQ(logged[0]["err"], c.ErrorMessage());
  EXPECT_EQ(logged[1]["err"], d.ErrorMessage());
  // Planning failed before anything was committed, so no write may appear in the audit log.
  EXPECT_TRUE(Audit("write").empty());
}

TEST_F(SubdomainRouteTest, DocumentRootLinkOutOfTheHome) {
  Configure("writes=on\n");
  // The link target holds a blog folder with a file in it, so following the link on delete would
  // destroy something the test can see.
  const std::string outside = dir_.MkdirAll("outside");
  dir_.WriteFile("outside/blog/index.html", "theirs", 0644);
  fs::remove_all(Docroot());
  fs::create_directory_symlink(outside, Docroot());
  const auto before = Snapshot(dir_.path());
  Reply c = Create({{"name", "new"}});
  EXPECT_EQ(c.code, 400) << c.text;
  EXPECT_EQ(c.ErrorCode(), "invalid");
  EXPECT_EQ(c.ErrorMessage(), "invalid path");
  // remove_data is set because that is what makes the delete touch the folder behind the link.
  Reply d = Delete("blog", {{"remove_data", true}});
  EXPECT_EQ(d.code, 400) << d.text;
  EXPECT_EQ(d.ErrorMessage(), "invalid path");
  EXPECT_EQ(Snapshot(dir_.path()), before);
  EXPECT_EQ(Read(outside + "/blog/index.html"), "theirs");
  EXPECT_EQ(Queue(), "");
}

TEST_F(SubdomainRouteTest, OtherAccountsDomainIsNotFound) {
  Configure("writes=on\n");
  const auto before = Snapshot(dir_.path());
  // Bob's domain, the same in another case, and a domain nobody has must all give the same 404.
  for (const char* domain : {"bob.test", "BOB.test", "nowhere.test"}) {
    SCOPED_TRACE(domain);
    Reply c = Create({{"name", "new"}}, "", domain);
    EXPECT_EQ(c.code, 404) << c.text;
    EXPECT_EQ(c.ErrorCode(), "not_found");
    Reply d = Delete("blog", json::object(), "", domain);
    EXPECT_EQ(d.code, 404) << d.text;
    EXPECT_EQ(d.ErrorCode(), "not_found");
  }
  // A malformed name is told apart from an unknown one by its message.
  EXPECT_EQ(Create({{"name", "new"}}, "", "bad_domain").ErrorMessage(), "invalid domain");
  EXPECT_EQ(Snapshot(dir_.path()), before);
  EXPECT_EQ(Queue(), "");
}

TEST_F(SubdomainRouteTest, ReadOnlyAndDryRunWriteNothing) {
  // Configure is not called here, so the test runs with the default, which is writes off.
  const auto before = Snapshot(dir_.path());
  Reply c = Create({{"name", "new"}});
  EXPECT_EQ(c.code, 403) << c.text;
  EXPECT_EQ(c.ErrorCode(), "writes_disabled");
  Reply d = Delete("blog", {{"remove_data", true}});
  EXPECT_EQ(d.code, 403) << d.text;
  EXPECT_EQ(d.ErrorCode(), "writes_disabled");
  // A dry run previews even while writes are off.
  EXPECT_EQ(Create({{"name", "new"}}, "?dry_run=1").code, 200);
  EXPECT_EQ(Delete("blog", {{"remove_data", true}}, "?dry_run=1").code, 200);
  EXPECT_EQ(Snapshot(dir_.path()), before);
  EXPECT_EQ(Queue(), "");
}

// Checks the bare rule, without the trimming and lowercasing done on create: "A" and " a" fail
// here although the route would turn them into a valid label.
TEST(ValidSubdomain, Labels) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {{"a", true},        {"a-b", true},  {"0", true},   {std::string(63, 'z'), true},
               {"", false},        {"-a", false},  {"a-", false}, {std::string(64, 'z'), false},
               {"A", false},       {"a_b", false}, {"a.b", false}, {" a", false}};
  for (const Case& c : cases) EXPECT_EQ(ValidSubdomain(c.name), c.ok) << c.name;
}

}  // namespace
}  // namespace zorvik::domains
