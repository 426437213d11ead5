// Domain pointers and subdomains through the whole handler chain on a demo
// tree: alice owns alice.test (pointers alice-alias.test and alice-old.test,
// subdomains blog and shop) and alice-shop.test, bob owns bob.test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/domains/alice_testutil.h"
#include "internal/domains/pointers.h"
#include "testing/routetest.h"

namespace zorvik::domains {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using ::testing::HasSubstr;

// Drives the pointer routes as alice over a temporary tree and compares replies, planned changes
// and files. Requests with ?dry_run=1 are judged by the plan in the reply; the tests that apply
// changes switch writes on, post without it and read the files back. The helpers build absolute
// paths inside the tree, so expected targets and shell commands can be written out exactly. The
// two tests that add pointers for real need root, because the mail files go to another owner.
class PointerRouteTest : public AliceSiteTest {
 protected:
  // Without an argument this is the folder itself with no final slash; Mail("domains") is the file
  // etc/virtual/domains under the tree.
  std::string Mail(const std::string& rel = "") const {
    return dir_.Path("etc/virtual") + (rel.empty() ? "" : "/" + rel);
  }
  std::string Home(const std::string& rel = "") const {
    return dir_.Path("home/alice") + (rel.empty() ? "" : "/" + rel);
  }
  std::string Read(const std::string& path) const { return testing::ReadFileOrEmpty(path); }
  std::string Queue() const { return Read(Tree() + "/data/task.queue"); }
  // The request is sent with alice's session unless another cookie is passed in.
  Reply Post(const std::string& path, const json& body, const Cookie* who = nullptr) {
    return WithCookie("POST", path, who ? *who : alice_, body.dump());
  }
  // Flattens each planned change to "kind target", for example "command /bin/ln -sfn ...", in the
  // order of the reply, so a test can check the sequence of a plan and not just its members. The
  // reply must hold "changes", since a const json cannot be indexed with a missing key.
  std::vector<std::string> Targets(const Reply& r) {
    std::vector<std::string> out;
    for (const auto& c : r.body["changes"]) out.push_back(c["kind"].get<std::string>() + " " + c["target"].get<std::string>());
    return out;
  }

};

TEST_F(PointerRouteTest, ListingLimitAndWarning) {
  // The domain part decodes to " ALICE.test ", so this also shows that outer spaces and capitals
  // still lead to alice.test.
  Reply r = WithCookie("GET", "/api/user/web/%20ALICE.test%20/pointers", alice_);
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["pointers"], json::parse(R"([{"name":"alice-alias.test","alias":true},
                                               {"name":"alice-old.test","alias":false}])"));
  EXPECT_EQ(r.body["dns_warning"], std::string(kPointerDNSWarning));
  // Without a domainptr key the account has no limit.
  std::string conf = Read(UserFile("alice", "user.conf"));
  std::string stripped;
  // Rebuilds the file without its domainptr and blank lines, giving each kept line its newline
  // back, so the account loses just this one key.
  for (const auto& line : Split(conf, "\n")) {
    if (!line.starts_with("domainptr=") && !line.empty()) stripped += line + "\n";
  }
  dir_.WriteFile("directadmin/data/users/alice/user.conf", stripped, 0600);
  r = WithCookie("GET", "/api/user/web/alice.test/pointers", alice_);
  EXPECT_EQ(r.body["limit"], "unlimited");
  // With the old line stripped above, this is the one domainptr line in the file. The JSON type
  // changes with it: a string for no limit, a number for a limit.
  AppendUserConf("alice", "domainptr=3\n");
  r = WithCookie("GET", "/api/user/web/alice.test/pointers", alice_);
  EXPECT_EQ(r.body["limit"], 3);
}

TEST_F(PointerRouteTest, OtherAccountsDomainIsNotFoundOnEveryRoute) {
  // The second path decodes to two spaces, which leaves no domain name at all and must get the
  // same 404 as a domain of bob.
  for (const char* path :
       {"/api/user/web/bob.test/pointers", "/api/user/web/%20%20/pointers"}) {
    EXPECT_EQ(WithCookie("GET", path, alice_).code, 404) << path;
  }
  for (const char* path : {"/api/user/web/bob.test/pointers", "/api/user/web/bob.test/pointers/delete"}) {
    Reply r = Post(std::string(path) + "?dry_run=1", {{"pointer", "x.test"}});
    EXPECT_EQ(r.code, 404) << path;
    // The whole body is compared, so the reply cannot tell alice that bob.test exists under
    // another account.
    EXPECT_EQ(r.body, json::parse(R"({"error":{"code":"not_found","message":"not found"}})"));
  }
}

TEST_F(PointerRouteTest, AddPlans) {
  // The name arrives with spaces and capitals; the title and the targets below must carry the
  // cleaned new-alias.test.
  Reply alias = Post("/api/user/web/alice.test/pointers?dry_run=1",
                     {{"pointer", "  New-Alias.TEST "}, {"alias", true}});
  ASSERT_EQ(alias.code, 200) << alias.text;
  EXPECT_EQ(alias.body["title"], "Add alias new-alias.test \u2192 alice.test");
  // ElementsAre fixes both number and order: four files, the link, then two queue tasks. An alias
  // shares the mail folder of its domain through a symlink, and -n makes ln replace an existing
  // link instead of writing inside the folder it leads to.
  EXPECT_THAT(Targets(alias),
              ::testing::ElementsAre(
                  "file " + Tree() + "/data/users/alice/domains/alice.test.pointers",
                  "file " + Mail("domains"), "file " + Mail("domainowners"),
                  "file " + Tree() + "/data/users/alice/user.usage",
                  "command /bin/ln -sfn " + Mail("alice.test") + " " + Mail("new-alias.test"),
                  HasSubstr("action=rewrite"), HasSubstr("action=rewrite")));
  Reply plain = Post("/api/user/web/alice.test/pointers?dry_run=1", {{"pointer", "plain.test"}});
  ASSERT_EQ(plain.code, 200) << plain.text;
  EXPECT_EQ(plain.body["title"], "Add pointer plain.test \u2192 alice.test");
  auto t = Targets(plain);
  // A plain pointer has mail of its own, so the plan makes a real folder for mail:mail where an
  // alias would get a link.
  EXPECT_THAT(t, ::testing::Contains("command /bin/mkdir -p -m 711 " + Mail("plain.test")));
  EXPECT_THAT(t, ::testing::Contains("command /bin/chown mail:mail " + Mail("plain.test")));
  // Two dry runs have planned queue tasks by now, and none may have reached the queue file.
  EXPECT_EQ(Queue(), "");
}

TEST_F(PointerRouteTest, AddRefusals) {
  // Adds two names to the server's mail list. The second is stored with capitals and a final dot,
  // so the stored side of the comparison has to be normalised as well as the requested one.
  dir_.WriteFile("etc/virtual/domains",
                 Read(Mail("domains")) + "elsewhere.test\nDotted.Test.\n", 0640);
  struct Case {
    std::string pointer;
    std::string message;
  } cases[] = {
      {"alice.test", "invalid pointer name \"alice.test\""},
      {"bad_name", "invalid pointer name \"bad_name\""},
      {"BOB.test", "bob.test is already a domain of bob"},
      {"alice-shop.test", "alice-shop.test is already a domain of alice"},
      {"alice-old.test", "alice-old.test is already a pointer"},
      {"elsewhere.test", "elsewhere.test is already in use on this server"},
      // Names are compared in one form: lower case, no final dot.
      {"Alice.Test.", "invalid pointer name \"alice.test\""},
      {"alice-old.test.", "alice-old.test is already a pointer"},
      {"Elsewhere.Test.", "elsewhere.test is already in use on this server"},
      {"dotted.test", "dotted.test is already in use on this server"},
      {".", "invalid pointer name \".\""},
      {"new.test..", "invalid pointer name \"new.test..\""},
  };
  // Each message quotes the name in its compared form, which shows how far normalising went:
  // "Alice.Test." is reported as "alice.test", while "new.test.." is reported unchanged.
  for (const Case& c : cases) {
    Reply r = Post("/api/user/web/alice.test/pointers?dry_run=1", {{"pointer", c.pointer}});
    EXPECT_EQ(r.code, 400) << c.pointer;
    EXPECT_EQ(r.ErrorMessage(), c.message) << c.pointer;
  }
  // The count is taken from user.usage and must be below the limit: 1 used of 1 is refused, 0 used
  // of 1 passes below. The pointers file lists two names throughout, so its length plays no part.
  AppendUserConf("alice", "domainptr=1\n");
  dir_.WriteFile("directadmin/data/users/alice/user.usage", "domainptr=1\n", 0600);
  EXPECT_EQ(Post("/api/user/web/alice.test/pointers?dry_run=1", {{"pointer", "p.test"}})
                .ErrorMessage(),
            "domain pointer limit (1) reached");
  dir_.WriteFile("directadmin/data/users/alice/user.usage", "domainptr=0\n", 0600);
  EXPECT_EQ(Post("/api/user/web/alice.test/pointers?dry_run=1", {{"pointer", "p.test"}}).code, 200);
  // The pointer itself is acceptable here; the unknown field "other" alone makes the body a bad
  // request.
  EXPECT_EQ(Post("/api/user/web/alice.test/pointers", {{"pointer", "x.test"}, {"other", 1}})
                .ErrorCode(),
            "bad_request");
}

TEST_F(PointerRouteTest, AddAndDeleteApplyAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for mail:mail";
  Configure("writes=on\n");
  // The alias will link to this folder, and the check after the delete needs it to exist to show
  // that it survives.
  std::filesystem::create_directories(Mail("alice.test"));
  // Kept to show at the end that two adds and two deletes leave the mail list byte for byte as it
  // was.
  const std::string lists_before = Read(Mail("domains"));
  Reply a = Post("/api/user/web/alice.test/pointers", {{"pointer", "link.test"}, {"alias", true}});
  ASSERT_EQ(a.code, 200) << a.text;
  Reply p = Post("/api/user/web/alice.test/pointers", {{"pointer", "own.test"}});
  ASSERT_EQ(p.code, 200) << p.text;

  EXPECT_EQ(Read(Tree() + "/data/users/alice/domains/alice.test.pointers"),
            "alice-alias.test=alias\nalice-old.test=pointer\nlink.test=alias\nown.test=pointer\n");
  // New names go to the end of the list, in the order they were added.
  EXPECT_EQ(Read(Mail("domains")), lists_before + "link.test\nown.test\n");
  EXPECT_THAT(Read(Mail("domainowners")), HasSubstr("link.test: alice\nown.test: alice\n"));
  struct stat st {};
  ASSERT_EQ(::stat(Mail("domains").c_str(), &st), 0);
  // The list is rewritten by the adds, so its mode and owner have to be put back; 8 is the uid and
  // gid of mail on Debian systems.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 8u);
  EXPECT_EQ(st.st_gid, 8u);
  EXPECT_EQ(std::filesystem::read_symlink(Mail("link.test")).string(), Mail("alice.test"));
  // With lstat a symlink at this path would fail the directory check, so this proves that a plain
  // pointer got a real folder.
  ASSERT_EQ(::lstat(Mail("own.test").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  EXPECT_EQ(st.st_uid, 8u);
  EXPECT_THAT(Read(UserFile("alice", "user.usage")), HasSubstr("domainptr=4"));  // from 2
  EXPECT_THAT(Queue(), HasSubstr("action=rewrite&domain=alice.test&value=domainips"));

  // The capitals must find the stored link.test.
  ASSERT_EQ(Post("/api/user/web/alice.test/pointers/delete", {{"pointer", "LINK.test"}}).code, 200);
  Reply d = Post("/api/user/web/alice.test/pointers/delete", {{"pointer", "own.test"}});
  ASSERT_EQ(d.code, 200) << d.text;
  // symlink_status looks at the link itself; following it would report on alice.test, which still
  // exists.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Mail("link.test"))));
  EXPECT_FALSE(std::filesystem::exists(Mail("own.test")));
  EXPECT_TRUE(std::filesystem::exists(Mail("alice.test")));  // the link's target stays
  EXPECT_EQ(Read(Mail("domains")), lists_before);
  EXPECT_THAT(Read(Mail("domainowners")), ::testing::Not(HasSubstr("own.test")));
  // Deleting a pointer also queues the removal of its DNS zone.
  EXPECT_THAT(Queue(), HasSubstr("action=dns&do=delete_zone&domain=own.test"));
}

TEST_F(PointerRouteTest, DeletePlansAndKeepsOtherAccountsLines) {
  dir_.WriteFile("etc/virtual/domains", "alice-old.test\r\nkeep.test\n", 0640);
  // The same name stands under two owners. The delete is made for alice, so bob's line has to
  // stay.
  dir_.WriteFile("etc/virtual/domainowners", "alice-old.test: bob\nalice-old.test: alice\n", 0640);
  Reply r = Post("/api/user/web/alice.test/pointers/delete?dry_run=1", {{"pointer", "alice-old.test"}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Delete pointer alice-old.test");
  auto t = Targets(r);
  // The plain pointer's folder goes with all it holds, and --one-file-system keeps rm out of
  // anything mounted below it.
  EXPECT_THAT(t, ::testing::Contains("command /bin/rm -rf --one-file-system " + Mail("alice-old.test")));
  // Starts false, so a plan without any change to domainowners fails the test too.
  bool diff_keeps_bob = false;
  for (const auto& c : r.body["changes"]) {
    if (c["target"] == Mail("domainowners")) {
      // A removed line shows in the diff with "- " in front: alice's must be there, bob's must
      // not.
      diff_keeps_bob = c["diff"].get<std::string>().find("- alice-old.test: alice") != std::string::npos &&
                       c["diff"].get<std::string>().find("- alice-old.test: bob") == std::string::npos;
    }
  }
  EXPECT_TRUE(diff_keeps_bob) << r.text;
  Reply alias = Post("/api/user/web/alice.test/pointers/delete?dry_run=1", {{"pointer", "alice-alias.test"}});
  // For an alias just the link is deleted. A recursive remove in this plan could reach the mail
  // folder of alice.test, hence the check on every change below.
  EXPECT_THAT(Targets(alias), ::testing::Contains("delete " + Mail("alice-alias.test")));
  for (const auto& c : Targets(alias)) EXPECT_THAT(c, ::testing::Not(HasSubstr("/bin/rm")));

  // Capitals and a final dot name the same pointer, whose zone is the one
  // deleted.
  Reply dotted =
      Post("/api/user/web/alice.test/pointers/delete?dry_run=1", {{"pointer", "Alice-Old.Test."}});
  ASSERT_EQ(dotted.code, 200) << dotted.text;
  EXPECT_EQ(dotted.body["title"], "Delete pointer alice-old.test");
  EXPECT_THAT(Targets(dotted),
              ::testing::Contains("task action=dns&do=delete_zone&domain=alice-old.test"));

  // Delete refuses a leading space, whereas add trims the name it is given.
  EXPECT_EQ(Post("/api/user/web/alice.test/pointers/delete?dry_run=1", {{"pointer", " alice-old.test"}})
                .ErrorMessage(),
            "invalid pointer");
  EXPECT_EQ(Post("/api/user/web/alice.test/pointers/delete?dry_run=1", {{"pointer", "none.test"}}).code,
            404);
}

// A pointer whose name has since become a domain, or whose mail folder holds
// mailboxes, is not deleted: the removal would take another domain's mail.
TEST_F(PointerRouteTest, DeleteNeverDestroysAnotherDomainsMail) {
  // No dry run here: with writes on, a missing refusal would really remove the mail and fail the
  // checks at the end.
  Configure("writes=on\n");
  // Makes bob.test, a real domain of bob, look like a pointer of alice.test.
  dir_.WriteFile("directadmin/data/users/alice/domains/alice.test.pointers",
                 "bob.test=pointer\nalice-old.test=pointer\n", 0600);
  // One mailbox line is enough to make the folder count as in use.
  dir_.WriteFile("etc/virtual/alice-old.test/passwd", "info:x\n", 0600);
  const std::string before = Read(Tree() + "/data/users/alice/domains/alice.test.pointers");
  struct Case {
    std::string pointer, message;
  } cases[] = {{"bob.test", "bob.test is a domain of bob"},
               {"BOB.Test.", "bob.test is a domain of bob"},
               {"alice-old.test", "alice-old.test holds mailboxes"}};
  for (const Case& c : cases) {
    Reply r = Post("/api/user/web/alice.test/pointers/delete", {{"pointer", c.pointer}});
    EXPECT_EQ(r.code, 400) << c.pointer;
    EXPECT_EQ(r.ErrorMessage(), c.message);
  }
  // The refusal has to come before the first step: the list is unchanged, both mail folders stand
  // and no task is queued.
  EXPECT_EQ(Read(Tree() + "/data/users/alice/domains/alice.test.pointers"), before);
  EXPECT_TRUE(std::filesystem::exists(Mail("bob.test/passwd")));
  EXPECT_TRUE(std::filesystem::exists(Mail("alice-old.test/passwd")));
  EXPECT_EQ(Queue(), "");
}

TEST_F(PointerRouteTest, ConcurrentAddsKeepEveryLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for mail:mail";
  Configure("writes=on\n");
  AppendUserConf("alice", "domainptr=unlimited\n");
  std::filesystem::create_directories(Mail("alice.test"));
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and the storage never moves; no
  // lock is needed.
  std::vector<int> codes(8);
  for (int i = 0; i < 8; i++) {
    // i is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      codes[i] = Post("/api/user/web/alice.test/pointers",
                      {{"pointer", "p" + std::to_string(i) + ".test"}, {"alias", true}})
                     .code;
    });
  }
  // All adds must be finished before the codes and files are read.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(codes[i], 200) << i;
    const std::string name = "p" + std::to_string(i) + ".test";
    EXPECT_THAT(Read(Mail("domains")), HasSubstr(name + "\n"));
    EXPECT_THAT(Read(Mail("domainowners")), HasSubstr(name + ": alice\n"));
    // Each add reads the shared files, changes them and writes them back; two overlapping adds
    // would lose a line here.
    EXPECT_THAT(Read(Tree() + "/data/users/alice/domains/alice.test.pointers"),
                HasSubstr(name + "=alias\n"));
  }
  // 2 existing pointers and 8 adds make 10. An update lost between threads would leave a lower
  // count.
  EXPECT_THAT(Read(UserFile("alice", "user.usage")), HasSubstr("domainptr=10"));  // from 2
}

TEST(RemoveLine, DropsTrimmedMatchesOnly) {
  // Lines are trimmed before the comparison, so " a.test\r" goes too. The match covers the whole
  // line and keeps case, so "ab.test" and "A.test" stay.
  EXPECT_EQ(removeLine({"a.test", " a.test\r", "ab.test", "A.test"}, "a.test"),
            (std::vector<std::string>{"ab.test", "A.test"}));
}

}  // namespace
}  // namespace zorvik::domains
