// The package routes through the real route table on the demo tree: resel
// keeps the user package "starter" (bob has it), admin keeps "basic" (alice
// and carol), and the administrators share the reseller package
// "resel_basic" (resel has it).
#include "internal/accounts/routes_packages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/routetest.h"

namespace zorvik::accounts {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using ::testing::HasSubstr;

// Paths given to the helpers are relative to the data directory of the test's own tree, so
// "admin/packages.list" means Tree() + "/data/admin/packages.list".
class PackageRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  std::string Read(const std::string& rel) const {
    return testing::ReadFileOrEmpty(Tree() + "/data/" + rel);
  }
  // True for a directory as well as a file, since just the success of stat counts.
  bool Exists(const std::string& rel) const {
    struct stat st;
    return ::stat((Tree() + "/data/" + rel).c_str(), &st) == 0;
  }
  Cookie Resel() { return Session("resel", "reseller"); }
  Cookie Admin() { return Session("admin", "admin"); }
};

// Limits within resel's reseller.conf (every finite allowance covered).
json FitLimits() {
  // Values are strings because the body reader refuses numbers here. The spaces around 500 are
  // deliberate: the save test expects the stored line to be quota=500.
  return {{"bandwidth", "1000"},
          {"quota", " 500 "},
          {"vdomains", "1"},
          {"nemailml", "0"},
          {"mysql", "1"}};
}

TEST_F(PackageRoutesTest, ListsAndSingleViews) {
  Reply r = Get("/api/reseller/packages", Resel());
  ASSERT_EQ(r.code, 200) << r.text;
  ASSERT_EQ(r.body["packages"].size(), 1u);
  // Refers into r.body, so it must not be used once r is assigned the next reply.
  const json& starter = r.body["packages"][0];
  EXPECT_EQ(starter["name"], "starter");
  EXPECT_EQ(starter["owner"], "resel");
  // Finite limits come back as JSON numbers and an unlimited one as the string "unlimited".
  EXPECT_EQ(starter["limits"]["bandwidth"], 5120);
  EXPECT_EQ(starter["limits"]["inode"], "unlimited");
  EXPECT_EQ(starter["features"]["php"], true);
  EXPECT_EQ(starter["email_daily_limit"], 200);
  EXPECT_EQ(starter["users"], json::array({"bob"}));
  EXPECT_EQ(starter["raw"]["skin"], "evolution");

  // An administrator on the reseller routes works on its own user packages.
  r = Get("/api/reseller/packages", Admin());
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["packages"][0]["name"], "basic");
  EXPECT_EQ(r.body["packages"][0]["users"], json::array({"alice", "carol"}));

  r = Get("/api/reseller/packages/starter", Resel());
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["package"]["name"], "starter");
  EXPECT_EQ(r.body["users"], json::array({"bob"}));

  r = Get("/api/admin/reseller-packages", Admin());
  ASSERT_EQ(r.code, 200);
  ASSERT_EQ(r.body["packages"].size(), 1u);
  // Just the reseller routes add "users"; the admin list holds plain packages.
  EXPECT_FALSE(r.body["packages"][0].contains("users"));
  r = Get("/api/admin/reseller-packages/resel_basic", Admin());
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["name"], "resel_basic");  // the bare package
  // Reseller packages are shared by the administrators, so the owner is empty, unlike "resel" on
  // starter above.
  EXPECT_EQ(r.body["owner"], "");
  EXPECT_EQ(r.body["limits"]["nusers"], 10);
}

TEST_F(PackageRoutesTest, ViewEdgeCases) {
  // A listed package without a file is left out and is not found; an
  // unlisted file is still shown.
  dir_.WriteFile("directadmin/data/users/resel/packages.list", "gone\nstarter\n", 0600);
  // The reverse case: side.pkg exists but packages.list does not name it, so the list view omits
  // it while the single view answers 200.
  dir_.WriteFile("directadmin/data/users/resel/packages/side.pkg", "quota=1\n", 0600);
  Reply r = Get("/api/reseller/packages", Resel());
  ASSERT_EQ(r.body["packages"].size(), 1u);
  EXPECT_EQ(r.body["packages"][0]["name"], "starter");

  // Empty error and message strings mark the row that succeeds. The names starting with a dot or a
  // dash are rejected as names with 400, before it matters whether a file exists.
  struct Case {
    std::string path;
    int code;
    std::string error, message;
  } cases[] = {
      {"/api/reseller/packages/gone", 404, "not_found", "package not found"},
      {"/api/reseller/packages/side", 200, "", ""},
      {"/api/reseller/packages/.x", 400, "bad_request", "invalid package name \".x\""},
      {"/api/admin/reseller-packages/none", 404, "not_found", "package not found"},
      {"/api/admin/reseller-packages/-x", 400, "bad_request", "invalid package name \"-x\""},
  };
  for (const Case& c : cases) {
    // The path prefix picks the session, because a reseller is refused on the admin routes.
    r = Get(c.path, c.path.starts_with("/api/admin") ? Admin() : Resel());
    EXPECT_EQ(r.code, c.code) << c.path << r.text;
    EXPECT_EQ(r.ErrorCode(), c.error) << c.path;
    EXPECT_EQ(r.ErrorMessage(), c.message) << c.path;
  }

  // Without packages.list: an empty list, never null.
  ::unlink((Tree() + "/data/users/resel/packages.list").c_str());
  // A missing list counts as no packages rather than as a failure.
  r = Get("/api/reseller/packages", Resel());
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["packages"], json::array());
  // An unreadable list: 500.
  dir_.MkdirAll("directadmin/data/users/resel/packages.list");
  // A directory now stands where the list was, which makes reading fail even when the tests run as
  // root, where mode bits would not. The unlink above had to come first to free the name.
  r = Get("/api/reseller/packages", Resel());
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.ErrorCode(), "internal");
}

// A user is refused on the reseller routes and a reseller on the admin routes, for reads as well
// as writes.
TEST_F(PackageRoutesTest, LevelsAreChecked) {
  auto bob = Session("bob", "user");
  EXPECT_EQ(Get("/api/reseller/packages", bob).code, 403);
  EXPECT_EQ(Post("/api/reseller/packages", bob, {{"name", "x"}}).code, 403);
  EXPECT_EQ(Get("/api/admin/reseller-packages", Resel()).code, 403);
  EXPECT_EQ(Post("/api/admin/reseller-packages", Resel(), {{"name", "x"}}).code, 403);
  EXPECT_EQ(Post("/api/admin/reseller-packages/resel_basic/delete", Resel(), json::object()).code,
            403);
}

TEST_F(PackageRoutesTest, SaveWritesTheFileAndTheList) {
  // Mixed spellings on purpose: "ON" and "yes" both mean enabled, and the file is expected to hold
  // ssl=ON.
  const json body = {{"name", "gold"},
                     {"limits", FitLimits()},
                     {"features", {{"php", "ON"}, {"ssl", "yes"}}},
                     {"language", "de"}};
  // Read-only: refused, nothing written; the dry run previews.
  Reply r = Post("/api/reseller/packages", Resel(), body);
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.ErrorCode(), "writes_disabled");
  // A dry run is answered even while writes are off, and must leave no gold.pkg behind.
  r = Post("/api/reseller/packages?dry_run=1", Resel(), body);
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["dry_run"], true);
  EXPECT_EQ(r.body["title"], "Save package gold");
  EXPECT_FALSE(Exists("users/resel/packages/gold.pkg"));

  Configure("writes=on\n");
  r = Post("/api/reseller/packages", Resel(), body);
  ASSERT_EQ(r.code, 200) << r.text;
  const std::string pkg = Read("users/resel/packages/gold.pkg");
  // The newlines on both sides pin a whole line: "\nquota=500\n" would not match quota=5000 or a
  // longer key ending in quota.
  EXPECT_THAT(pkg, HasSubstr("\nbandwidth=1000\n"));
  EXPECT_THAT(pkg, HasSubstr("\nquota=500\n"));
  EXPECT_THAT(pkg, HasSubstr("\nlanguage=de\n"));
  EXPECT_THAT(pkg, HasSubstr("\nssl=ON\n"));
  // The new name is put in sorted order, gold before starter, not appended.
  EXPECT_EQ(Read("users/resel/packages.list"), "gold\nstarter\n");
  struct stat st;
  ASSERT_EQ(::stat((Tree() + "/data/users/resel/packages/gold.pkg").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions along with setuid, setgid and
  // sticky, so 0600 must match exactly.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto audit = Audit("write");
  // back() below needs at least one entry.
  ASSERT_FALSE(audit.empty());
  EXPECT_EQ(audit.back()["what"], "package_save");

  r = Get("/api/reseller/packages/gold", Resel());
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["package"]["limits"]["quota"], 500);
  // A package nobody has yet shows [], not null.
  EXPECT_EQ(r.body["users"], json::array());
}

TEST_F(PackageRoutesTest, SaveRefusalsWriteNothing) {
  Configure("writes=on\n");
  const std::string before = Read("users/resel/packages.list");
  // The first two rows fail while the body is read, one for a numeric limit and one for the
  // unlisted key "owner", and leave message empty to skip that check. The others reach the
  // planner. 102401 is one above the allowance of 102400, and "unlimited" exceeds any finite
  // allowance. FitLimits() lets the cgi row get past the limits to the feature check. A newline in
  // language would otherwise add a quota=9 line of its own to the package file.
  struct Case {
    std::string query;
    json body;
    std::string error, message;
  } cases[] = {
      {"", {{"name", "x"}, {"limits", {{"quota", 1000}}}}, "bad_request", ""},
      {"", {{"name", "x"}, {"owner", "admin"}}, "bad_request", ""},
      {"", {{"name", "bad name"}}, "invalid", "package name may contain letters, digits, . _ -"},
      {"",
       {{"name", "x"}, {"limits", {{"bandwidth", "102401"}}}},
       "invalid",
       "bandwidth exceeds your reseller allowance of 102400"},
      {"?dry_run=1",
       {{"name", "x"}, {"limits", {{"bandwidth", "unlimited"}}}},
       "invalid",
       "bandwidth exceeds your reseller allowance of 102400"},
      {"",
       {{"name", "x"}, {"limits", FitLimits()}, {"features", {{"cgi", "on"}}}},
       "invalid",
       "feature cgi is not in your reseller allowance"},
      {"", {{"name", "x"}, {"language", "en\nquota=9"}}, "invalid", "invalid language"},
  };
  for (const Case& c : cases) {
    Reply r = Post("/api/reseller/packages" + c.query, Resel(), c.body);
    EXPECT_EQ(r.code, 400) << c.body;
    EXPECT_EQ(r.ErrorCode(), c.error) << c.body << r.text;
    if (!c.message.empty()) {
      EXPECT_EQ(r.ErrorMessage(), c.message) << c.body;
    }
  }
  // Checked once after the loop, so a write by any of the refused requests would show here.
  EXPECT_EQ(Read("users/resel/packages.list"), before);
  EXPECT_FALSE(Exists("users/resel/packages/x.pkg"));
}

TEST_F(PackageRoutesTest, DeleteUserPackage) {
  Configure("writes=on\n");
  Reply r = Post("/api/reseller/packages/starter/delete", Resel(), json::object());
  EXPECT_EQ(r.code, 400);
  EXPECT_EQ(r.ErrorMessage(), "package is in use by bob");
  r = Post("/api/reseller/packages/nosuch/delete", Resel(), json::object());
  EXPECT_EQ(r.code, 404);
  EXPECT_EQ(r.ErrorMessage(), "package not found");

  // From here bob no longer counts as a user of starter, so the same delete that was refused above
  // goes through.
  AppendUserConf("bob", "package=other\n");
  r = Post("/api/reseller/packages/starter/delete", Resel(), json::object());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_FALSE(Exists("users/resel/packages/starter.pkg"));
  // Removing the last package must leave an empty list file in place; the content check alone
  // might not tell that from a missing file.
  EXPECT_TRUE(Exists("users/resel/packages.list"));
  EXPECT_EQ(Read("users/resel/packages.list"), "");
  EXPECT_EQ(Audit("write").back()["what"], "package_delete");
}

TEST_F(PackageRoutesTest, ResellerPackageSaveAndDelete) {
  Configure("writes=on\n");
  Reply r = Post("/api/admin/reseller-packages", Admin(),
                 {{"name", "pro"},
                  {"limits", {{"nusers", "50"}}},
                  {"ip_mode", "assign"},
                  {"ips", "2"},
                  {"dns", "on"}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(Audit("write").back()["what"], "reseller_package_save");
  // Reseller packages live under admin/, apart from the administrator's own user packages under
  // users/admin/.
  EXPECT_EQ(Read("admin/packages.list"), "pro\nresel_basic\n");
  r = Get("/api/admin/reseller-packages/pro", Admin());
  ASSERT_EQ(r.code, 200);
  // The ip_mode field is stored under the key "ip". The raw view keeps "2" as text, while limits
  // are shown as numbers.
  EXPECT_EQ(r.body["raw"]["ip"], "assign");
  EXPECT_EQ(r.body["raw"]["ips"], "2");
  EXPECT_EQ(r.body["features"]["dns"], true);
  EXPECT_EQ(r.body["limits"]["nusers"], 50);

  // The mode is matched by case, so "Shared" is refused although "shared" is allowed.
  r = Post("/api/admin/reseller-packages", Admin(), {{"name", "p2"}, {"ip_mode", "Shared"}});
  EXPECT_EQ(r.code, 400);
  EXPECT_EQ(r.ErrorMessage(), "ip mode must be shared, assign or sharedreseller");

  r = Post("/api/admin/reseller-packages/resel_basic/delete", Admin(), json::object());
  EXPECT_EQ(r.code, 400);
  EXPECT_EQ(r.ErrorMessage(), "package is in use by reseller resel");
  r = Post("/api/admin/reseller-packages/pro/delete", Admin(), json::object());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(Audit("write").back()["what"], "reseller_package_delete");
  EXPECT_EQ(Read("admin/packages.list"), "resel_basic\n");
  EXPECT_FALSE(Exists("admin/packages/pro.pkg"));
  // The first delete took pro off the list, so repeating it gives 404 instead of a second success.
  r = Post("/api/admin/reseller-packages/pro/delete", Admin(), json::object());
  EXPECT_EQ(r.code, 404);
}

// Eight saves each add a name to the same packages.list. If two of them read the old list and both
// wrote it back, one name would be lost, so the saves must be serialized from reading the list to
// writing it.
TEST_F(PackageRoutesTest, ConcurrentSavesKeepEveryListEntry) {
  Configure("writes=on\n");
  const Cookie admin = Admin();
  // Sized up front so that each thread writes its own element, with no lock and no reallocation.
  std::vector<int> codes(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // i is copied because the loop changes it; codes and admin are shared by reference and outlive
    // the threads, which are joined below.
    threads.emplace_back([&, i] {
      codes[i] = Post("/api/reseller/packages", admin, {{"name", "p" + std::to_string(i)}}).code;
    });
  }
  for (auto& t : threads) t.join();
  for (int code : codes) EXPECT_EQ(code, 200);
  // An exact match: basic plus p0 to p7 gives nine lines, with none lost, doubled or out of order,
  // whichever thread finished first.
  EXPECT_EQ(Read("users/admin/packages.list"), "basic\np0\np1\np2\np3\np4\np5\np6\np7\n");
}

}  // namespace
}  // namespace zorvik::accounts
