// The account views through the real route table on the demo tree: admin
// (users.list alice, carol, resel), the reseller resel (users.list bob), the
// users alice, bob (created by resel) and the suspended carol.
#include "internal/accounts/routes_views.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/accounts/views.h"
#include "internal/accounts/views_testutil.h"
#include "internal/da/accounts.h"
#include "internal/httpapi/routes_session.h"
#include "testing/tempdir.h"

namespace zorvik::accounts {
namespace {

using httpapi::Request;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using json = nlohmann::json;
using viewstest::Cookie;
using viewstest::Reply;

// Sends GET requests for the account views as the administrator, a reseller and a plain user, and
// checks status, error text and JSON. Tests change or block files of the demo tree first, then ask
// again, so each fallback shows in the next reply. Whole lists are compared as text with Expected,
// which builds the same rows through da::LoadAccount and da::Summary; Names is for tests where
// only the choice and order of rows matter. The tests at the end call the helpers behind search,
// account listing and ordered row making directly, without the fixture.
class AccountViewsTest : public viewstest::ViewsTest {
 protected:
  // The user names of a list reply's rows.
  static std::vector<std::string> Names(const json& rows) {
    // Each row must hold username as a string, or the conversion throws. A null value iterates as
    // empty, so it gives an empty vector just as an empty array does.
    std::vector<std::string> out;
    for (const json& row : rows) out.push_back(row["username"]);
    return out;
  }
  // The JSON text writeJSON would send for {"<key>": summaries of names}.
  std::string Expected(const std::string& key, const std::vector<std::string>& names) {
    // ordered_json keeps the keys in insertion order, so a comparison with the reply text also
    // checks the key order. Each name must belong to an account that loads and summarises, because
    // the results are dereferenced right after the checks.
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const std::string& n : names) {
      auto a = da::LoadAccount(server_->root(), n);
      EXPECT_TRUE(a) << n;
      auto s = da::Summary(server_->root(), *a);
      EXPECT_TRUE(s) << n;
      rows.push_back(*s);
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out[key] = std::move(rows);
    return httpapi::EncodeJSON(out);
  }
};

TEST_F(AccountViewsTest, Levels) {
  struct Case {
    std::string path;
    // The expected status for each caller, in the order the loop asks: administrator, reseller,
    // plain user.
    int admin, resel, bob;
  } cases[] = {
      {"/api/admin/users", 200, 403, 403},
      {"/api/admin/resellers", 200, 403, 403},
      {"/api/admin/admins", 200, 403, 403},
      {"/api/admin/users/bob", 200, 403, 403},
      {"/api/reseller/users", 200, 200, 403},
      {"/api/reseller/users/bob", 200, 200, 403},  // admin sees every account
      {"/api/reseller/users/alice", 200, 403, 403},
      {"/api/session/user-config", 200, 200, 200},
      {"/api/session/user-usage", 200, 200, 200},
      {"/api/session/reseller-config", 200, 200, 403},
      {"/api/search/users", 200, 200, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.path, Admin()).code, c.admin) << c.path;
    EXPECT_EQ(Get(c.path, Resel()).code, c.resel) << c.path;
    EXPECT_EQ(Get(c.path, Bob()).code, c.bob) << c.path;
    // No cookie is attached. The answer is 401 even on the paths open to all three callers, which
    // keeps a missing session apart from a level that is too low (403).
    Request anonymous = Make("GET", c.path);
    Reply r = Serve(anonymous);
    EXPECT_EQ(r.code, 401) << c.path;
    EXPECT_EQ(r.ErrorCode(), "unauthorized") << c.path;
  }
  // The refusal for the route's level has its own text. It differs from "not your user", which a
  // reseller gets on a route it may use but for an account outside its list.
  Reply r = Get("/api/admin/users", Resel());
  EXPECT_EQ(r.ErrorMessage(), "insufficient privileges");
}

TEST_F(AccountViewsTest, AllUsersInNameOrder) {
  // More accounts than one thread of the row pool takes, created in reverse.
  std::vector<std::string> names = {"admin", "alice", "bob", "carol", "resel"};
  // Counting down from u079 to u000 makes the creation order the opposite of the expected one, so
  // rows listed as created would fail the comparison.
  for (int i = 79; i >= 0; --i) {
    char name[16];
    snprintf(name, sizeof name, "u%03d", i);
    AddAccount(name, "user", "resel", "ip=192.0.2.20\nbandwidth=100\n");
  }
  // The five demo names all sort before "u000", so appending the new names in rising order gives
  // the full sorted list of 85.
  for (int i = 0; i < 80; ++i) {
    char name[16];
    snprintf(name, sizeof name, "u%03d", i);
    names.push_back(name);
  }
  Reply r = Get("/api/admin/users", Admin());
  ASSERT_EQ(r.code, 200) << r.text;
  // Comparing the whole text also proves that "warnings" is absent when every account loads, as
  // Expected writes a single key.
  EXPECT_EQ(r.text, Expected("users", names));
  EXPECT_EQ(r.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.headers.Get("Cache-Control"), "no-store");
  // The list row's keys, in record order.
  std::vector<std::string> keys;
  // Row 2 is bob, after admin and alice. The text is parsed again as ordered_json because the
  // plain json type sorts its keys and would lose the written order.
  const auto row = nlohmann::ordered_json::parse(r.text)["users"][2];
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("username", "usertype", "creator", "package", "domain", "domains",
                                "ip", "ips", "email", "suspended", "date_created", "bandwidth_used",
                                "bandwidth_limit", "quota_used", "quota_limit", "inode_used",
                                "inode_limit", "vdomains_used", "vdomains_limit", "mysql_used",
                                "mysql_limit", "nemails_used", "nemails_limit", "email_daily_limit",
                                "email_deliveries_outgoing"));
}

TEST_F(AccountViewsTest, FailedAccountsAreWarningsOnlyInTheFullList) {
  // aaron and zed break at different stages: aaron's user.conf still loads and only its summary
  // fails, while zed fails at loading. Both are then put into admin.list and resel's users.list,
  // so the shorter lists meet them too.
  AddAccount("aaron", "user");
  Unreadable("users/aaron/user.usage");  // the summary fails
  AddAccount("zed", "admin");
  Unreadable("users/zed/user.conf");  // the account does not load
  Data("admin/admin.list", "admin\nzed\naaron\n");
  Data("users/resel/users.list", "aaron\nbob\nzed\n");

  Reply r = Get("/api/admin/users", Admin());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(Names(r.body["users"]), ElementsAre("admin", "alice", "bob", "carol", "resel"));
  ASSERT_EQ(r.body["warnings"].size(), 2u) << r.text;
  // Load failures first, then summary failures.
  EXPECT_THAT(r.body["warnings"][0].get<std::string>(), StartsWith("zed: "));
  EXPECT_THAT(r.body["warnings"][0].get<std::string>(), HasSubstr("user.conf"));
  EXPECT_THAT(r.body["warnings"][1].get<std::string>(), HasSubstr("aaron/user.usage"));
  // A summary failure carries no "name: " prefix; the account can be told from the path in the
  // text. Only load failures are prefixed, as with "zed: " above.
  EXPECT_THAT(r.body["warnings"][1].get<std::string>(), ::testing::Not(StartsWith("aaron: ")));

  // Elsewhere they are left out without a word.
  r = Get("/api/admin/admins", Admin());
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.text, Expected("admins", {"admin"}));
  r = Get("/api/reseller/users", Resel());
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.text, Expected("users", {"bob"}));
  // aaron is found here although its user.usage is unreadable, since a search row needs nothing
  // from that file. zed stays out because its user.conf cannot be loaded.
  r = Get("/api/search/users", Admin());
  EXPECT_THAT(Names(r.body["users"]),
              ElementsAre("aaron", "admin", "alice", "bob", "carol", "resel"));
}

TEST_F(AccountViewsTest, AllUsersWithoutAccountDirectory) {
  // The guard needs data/users, so the handler is called directly.
  std::filesystem::rename(Tree() + "/data/users", Tree() + "/data/users.moved");
  Request r = Make("GET", "/api/admin/users");
  httpapi::ResponseRecorder w;
  handleAdminAllUsers(*server_, w, r);
  EXPECT_EQ(w.code(), 200);
  json body = json::parse(w.body());
  // Without the directory the reply keeps its form: users is an empty array rather than null, the
  // status stays 200, and the cause is the one warning.
  EXPECT_EQ(body["users"], json::array());
  ASSERT_EQ(body["warnings"].size(), 1u);
  EXPECT_THAT(body["warnings"][0].get<std::string>(), HasSubstr("data/users"));
}

TEST_F(AccountViewsTest, Resellers) {
  Reply r = Get("/api/admin/resellers", Admin());
  ASSERT_EQ(r.code, 200) << r.text;
  ASSERT_THAT(Names(r.body["resellers"]), ElementsAre("admin", "resel"));
  // This refers into r.body, so it may be used only until r is assigned again further down. Index
  // 1 is resel because the names are sorted.
  const json& resel = r.body["resellers"][1];
  // The allowance of reseller.conf, the counters of reseller.usage.
  EXPECT_EQ(resel["bandwidth_limit"], 102400);
  EXPECT_EQ(resel["quota_limit"], 20480);
  EXPECT_EQ(resel["bandwidth_used"], 3.2);  // its own user.usage
  EXPECT_EQ(resel["nusers_used"], 1);
  EXPECT_EQ(resel["nusers_limit"], 10);
  EXPECT_EQ(resel["reseller_bandwidth_used"], 5.4);
  EXPECT_EQ(resel["reseller_quota_used"], 310.3);
  EXPECT_EQ(resel["ip_mode"], "shared");
  // The five keys follow the summary's.
  EXPECT_THAT(r.text, HasSubstr("\"email_deliveries_outgoing\":0,\"nusers_used\":1,"
                                "\"nusers_limit\":10,\"reseller_bandwidth_used\":5.4,"
                                "\"reseller_quota_used\":310.3,\"ip_mode\":\"shared\"}"));

  // A key reseller.conf lacks is 0; without reseller.conf the user.conf
  // limits, nusers_limit 0 and ip_mode ""; without reseller.usage zeros;
  // a name in both lists twice; a name without an account left out.
  std::string conf = testing::ReadFileOrEmpty(UserFile("resel", "reseller.conf"));
  // The lengths cover the whole line with its newline: "bandwidth=102400\n" is 9 + 1 + 6 + 1 = 17
  // characters and "ip=shared\n" is 2 + 1 + 6 + 1 = 10. If the demo file no longer held such a
  // line, find would give npos and replace would throw, so the test could not pass on an unchanged
  // file.
  conf.replace(conf.find("bandwidth=102400\n"), 17, "");
  conf.replace(conf.find("ip=shared\n"), 10, "");
  Data("users/resel/reseller.conf", conf);
  Remove("users/admin/reseller.conf");
  Remove("users/resel/reseller.usage");
  Data("admin/reseller.list", "resel\nadmin\nghost\n");
  r = Get("/api/admin/resellers", Admin());
  ASSERT_EQ(r.code, 200) << r.text;
  // admin is named by admin.list and by reseller.list and so has two rows, while ghost has no
  // account and gets none.
  ASSERT_THAT(Names(r.body["resellers"]), ElementsAre("admin", "admin", "resel"));
  const json& admin = r.body["resellers"][0];
  EXPECT_EQ(admin["bandwidth_limit"], "unlimited");
  EXPECT_EQ(admin["nusers_limit"], 0);
  EXPECT_EQ(admin["ip_mode"], "");
  // The count of users survives the removal of admin's reseller.conf: only the limit and the IP
  // mode fall back. For resel below it is the other way round, its missing reseller.usage turning
  // the count into 0.
  EXPECT_EQ(admin["nusers_used"], 4);
  EXPECT_EQ(r.body["resellers"][2]["bandwidth_limit"], 0);
  // A reseller.conf without an ip line still gives "shared"; the empty mode is for an account with
  // no reseller.conf at all.
  EXPECT_EQ(r.body["resellers"][2]["ip_mode"], "shared");
  EXPECT_EQ(r.body["resellers"][2]["nusers_used"], 0);

  Unreadable("admin/admin.list");  // ignored: administrators simply missing
  r = Get("/api/admin/resellers", Admin());
  ASSERT_EQ(r.code, 200) << r.text;
  // admin is still listed because reseller.list was changed above to name it. Its second row,
  // which came from admin.list, is gone.
  EXPECT_THAT(Names(r.body["resellers"]), ElementsAre("admin", "resel"));
  // The same unreadable admin.list that the reseller list passes over is an error here, where it
  // is the only source of names.
  r = Get("/api/admin/admins", Admin());
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.ErrorCode(), "internal");
  Unreadable("admin/reseller.list");
  r = Get("/api/admin/resellers", Admin());
  EXPECT_EQ(r.code, 500);
  EXPECT_THAT(r.ErrorMessage(), HasSubstr("reseller.list"));
}

TEST_F(AccountViewsTest, ResellerUsersAreItsUsersList) {
  // users.list decides, whatever creator says; file order; missing names
  // left out.
  Data("users/resel/users.list", "carol\nghost\nbob\n");
  Reply r = Get("/api/reseller/users", Resel());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.text, Expected("users", {"carol", "bob"}));
  r = Get("/api/reseller/users", Admin());  // the administrator's own list
  EXPECT_EQ(r.text, Expected("users", {"alice", "carol", "resel"}));

  // A missing users.list counts as an empty list and gives 200; one that exists but cannot be read
  // gives 500. The two cases must stay apart, or a read failure would look like a reseller without
  // users.
  Remove("users/resel/users.list");
  r = Get("/api/reseller/users", Resel());
  EXPECT_EQ(r.text, "{\"users\":[]}\n");
  Unreadable("users/resel/users.list");
  r = Get("/api/reseller/users", Resel());
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.ErrorCode(), "internal");
}

TEST_F(AccountViewsTest, ShowUserRefusals) {
  struct Case {
    std::string who, path;
    int code;
    std::string error, message;
  } cases[] = {
      {"admin", "/api/admin/users/Bob", 400, "bad_request", "invalid username"},
      {"admin", "/api/admin/users/..%2fresel", 400, "bad_request", "invalid username"},
      {"admin", "/api/admin/users/bob%00", 400, "bad_request", "invalid username"},
      {"admin", "/api/admin/users/bob%0A", 400, "bad_request", "invalid username"},
      {"admin", "/api/admin/users/" + std::string(4096, 'b'), 400, "bad_request",
       "invalid username"},
      {"admin", "/api/admin/users/nobody", 404, "not_found", "user not found"},
      {"resel", "/api/reseller/users/Bob", 400, "bad_request", "invalid username"},
      {"resel", "/api/reseller/users/alice", 403, "forbidden", "not your user"},
      {"resel", "/api/reseller/users/admin", 403, "forbidden", "not your user"},
      {"resel", "/api/reseller/users/nobody", 403, "forbidden", "not your user"},
  };
  // The table also fixes the order of the checks. The name rule comes first, so "Bob" is 400 for
  // both callers. The right to act on the account comes before the lookup, so resel gets 403 for
  // "nobody" where the administrator gets 404, and a reseller cannot learn from the reply whether
  // a foreign name exists.
  for (const Case& c : cases) {
    Reply r = Get(c.path, c.who == "admin" ? Admin() : Resel());
    EXPECT_EQ(r.code, c.code) << c.path;
    EXPECT_EQ(r.ErrorCode(), c.error) << c.path;
    EXPECT_EQ(r.ErrorMessage(), c.message) << c.path;
  }

  // A reseller whose users.list cannot be read sees none of its users.
  Unreadable("users/resel/users.list");
  // bob is normally resel's user, so this refusal comes from the unreadable list alone: when
  // ownership cannot be established, access is denied.
  EXPECT_EQ(Get("/api/reseller/users/bob", Resel()).ErrorMessage(), "not your user");
  // An account whose files cannot be read.
  Unreadable("users/alice/user.usage");
  Reply r = Get("/api/admin/users/alice", Admin());
  EXPECT_EQ(r.code, 500);
  EXPECT_THAT(r.ErrorMessage(), HasSubstr("user.usage"));
  Unreadable("users/carol/user.conf");
  r = Get("/api/admin/users/carol", Admin());
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.ErrorCode(), "internal");
}

TEST_F(AccountViewsTest, ShowUserDetail) {
  // The two months lack different fields. A missing bandwidth, quota or inode becomes 0 in the
  // reply, as quota and inode do for 2024-07, while nusers appears only for the month whose line
  // has it.
  Data("users/bob/user.history",
       "2024-06=bandwidth=120.5&quota=300&inode=4000\n2024-07=bandwidth=130&nusers=2\n");
  Remove("users/bob/user_ip.list");
  Remove("users/bob/user.usage");
  Reply r = Get("/api/reseller/users/bob", Resel());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(r.text, StartsWith("{\"account\":{\"account\":true,\"creator\":\"resel\""));
  std::vector<std::string> keys;
  for (auto& [k, v] : r.body.items()) keys.push_back(k);
  // bob is a plain user, so the keys reseller, reseller_usage and users are absent rather than
  // null or empty.
  EXPECT_THAT(keys, ElementsAre("account", "domains", "history", "ips", "usage"));
  // The expected account is encoded and parsed again so that both sides have been through the same
  // JSON form before they are compared.
  EXPECT_EQ(r.body["account"], json::parse(httpapi::EncodeJSON(httpapi::publicAccount(
                                   *da::LoadAccount(server_->root(), "bob")))));
  ASSERT_EQ(r.body["domains"].size(), 1u);
  EXPECT_EQ(r.body["domains"][0]["domain"], "bob.test");
  EXPECT_EQ(r.body["history"],
            json::parse(R"([{"month":"2024-06","bandwidth":120.5,"quota":300,"inode":4000},
                            {"month":"2024-07","bandwidth":130,"quota":0,"inode":0,"nusers":2}])"));
  EXPECT_EQ(r.body["ips"], json::array());  // the list row falls back to user.conf's ip
  // With user.usage removed the used value is 0 and the request still succeeds; the limit of 5120
  // is kept. An unreadable user.usage gives 500 instead.
  EXPECT_EQ(r.body["usage"]["rows"]["bandwidth"],
            json::parse(R"({"used":0,"limit":5120,"percent":0})"));
  r = Get("/api/admin/users", Admin());
  EXPECT_EQ(r.body["users"][2]["ips"], json::array({"192.0.2.20"}));

  // A reseller's own detail, with its reseller files and users.
  r = Get("/api/reseller/users/resel", Resel());
  ASSERT_EQ(r.code, 200) << r.text;
  keys.clear();
  for (auto& [k, v] : r.body.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("account", "domains", "history", "ips", "reseller",
                                "reseller_usage", "usage", "users"));
  EXPECT_THAT(r.text, HasSubstr("\"reseller\":{\"package\":\"resel_basic\",\"ip\":\"shared\""));
  EXPECT_THAT(r.text, HasSubstr("\"reseller_usage\":{\"bandwidth\":5.4,\"quota\":310.3,"));
  EXPECT_EQ(r.body["users"], json::array({"bob"}));
  // An account without recorded history gives an empty array. Null is kept for a history that
  // could not be read, as checked next.
  EXPECT_EQ(r.body["history"], json::array());

  // Side reads that fail are null or left out, never an error.
  Unreadable("users/resel/users.list");
  Unreadable("users/resel/user.history");
  Unreadable("users/resel/user_ip.list");
  Unreadable("users/resel/domains.list");
  Unreadable("users/resel/reseller.conf");
  Unreadable("users/resel/reseller.usage");
  // Six side files are now unreadable, but user.conf and user.usage are not among them, as a
  // failure of either would turn the reply into a 500. The failed reseller.conf and reseller.usage
  // drop their keys; the other four keys stay and hold null.
  r = Get("/api/admin/users/resel", Admin());
  ASSERT_EQ(r.code, 200) << r.text;
  keys.clear();
  for (auto& [k, v] : r.body.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("account", "domains", "history", "ips", "usage", "users"));
  for (const char* k : {"domains", "history", "ips", "users"}) {
    EXPECT_TRUE(r.body[k].is_null()) << k;
  }
}

TEST_F(AccountViewsTest, SessionViews) {
  // These values go into the file the view is built from, so the check below for "ABCDEF" shows
  // that the two-step secret does not reach the reply.
  AppendUserConf("bob", "zorvik_twostep_secret=ABCDEF\npasswd_hash=$6$x$y\nlogin_keys=ON\n");
  Reply r = Get("/api/session/user-config", Bob());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.text,
            httpapi::EncodeJSON(httpapi::publicAccount(*da::LoadAccount(server_->root(), "bob"))));
  EXPECT_THAT(r.text, ::testing::Not(HasSubstr("ABCDEF")));
  // The reply's keys, as written, in ascending order.
  std::vector<std::string> keys;
  const auto view = nlohmann::ordered_json::parse(r.text);
  for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
  // The exact count makes a newly exposed key fail here, even if publicAccount and the reply
  // change together and still agree.
  EXPECT_EQ(keys.size(), 20u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << r.text;

  r = Get("/api/session/user-usage", Bob());
  ASSERT_EQ(r.code, 200) << r.text;
  // The percentage is not rounded: 310.3 / 1024 * 100 = 30.302734375.
  EXPECT_EQ(r.body["rows"]["quota"], json::parse(R"({"used":310.3,"limit":1024,
                                                     "percent":30.302734375})"));
  Unreadable("users/bob/user.usage");
  r = Get("/api/session/user-usage", Bob());
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.ErrorCode(), "internal");

  r = Get("/api/session/reseller-config", Resel());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(r.text, StartsWith("{\"package\":\"resel_basic\",\"ip\":\"shared\",\"ips\":1,"));
  r = Get("/api/session/reseller-config", Bob());
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.ErrorMessage(), "not a reseller");
  // The administrator passes the level check, so the missing file shows as 404. Next, resel's file
  // exists but cannot be read, which is a 500.
  Remove("users/admin/reseller.conf");
  r = Get("/api/session/reseller-config", Admin());
  EXPECT_EQ(r.code, 404);
  EXPECT_EQ(r.ErrorMessage(), "no reseller.conf");
  Unreadable("users/resel/reseller.conf");
  r = Get("/api/session/reseller-config", Resel());
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.ErrorCode(), "internal");
  // A level text other than the three is below reseller.
  AppendUserConf("alice", "usertype=owner\n");
  r = Get("/api/session/reseller-config", Session("alice", "user"));
  EXPECT_EQ(r.ErrorMessage(), "not a reseller");
}

TEST_F(AccountViewsTest, ActingAsAnotherAccount) {
  // Login-as and "admin|bob" act as bob: bob's config, search and detail
  // rights, not the administrator's.
  Reply r = Get("/api/session/user-config", Session("bob", "user", "admin"));
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["username"], "bob");
  r = Get("/api/search/users", Session("bob", "user", "admin"));
  EXPECT_THAT(Names(r.body["users"]), ElementsAre("bob"));
  r = WithBasic("GET", "/api/search/users", "admin|bob", "admin-pw");
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(Names(r.body["users"]), ElementsAre("bob"));
  // The password given is the administrator's, but the level checked is that of the account acted
  // as, so an administrator route refuses it.
  r = WithBasic("GET", "/api/admin/users", "admin|bob", "admin-pw");
  EXPECT_EQ(r.code, 403);
  // The reseller acting as its user.
  r = Get("/api/reseller/users", Session("bob", "user", "resel"));
  EXPECT_EQ(r.code, 403);
}

TEST_F(AccountViewsTest, Search) {
  // The literal is split after \xA9 because a hex escape takes every hex digit that follows, and
  // the "c" of "clair" would be read as part of it.
  AppendUserConf("carol",
                 "domain=\xC3\xA9"
                 "clair.test\n");
  struct Case {
    std::string who, q;  // q as sent in the query string
    std::vector<std::string> want;
  } cases[] = {
      {"admin", "", {"admin", "alice", "bob", "carol", "resel"}},
      {"admin", "BOB", {"bob"}},
      {"admin", "ALICE.T", {"alice"}},   // the domain
      {"admin", "%40RESEL", {"resel"}},  // the e-mail "resel@resel.test"
      {"admin", "resel", {"resel"}},     // bob's creator is not searched
      {"admin", "%C3%89", {}},           // accented capitals are not folded
      {"admin",
       "%C3%A9"
       "CLAIR",
       {"carol"}},
      {"admin", "b.b", {}},  // text, no patterns
      {"admin", ".*", {}},
      {"admin", "%25", {}},
      {"admin", "%5Ba-z%5D", {}},
      {"admin", "%5C", {}},
      {"admin", "(", {}},
      {"admin", "a%2B", {}},
      {"admin", "*", {}},
      {"admin", "bob%00", {}},  // NUL, CR, LF find nothing
      {"admin", "%0A", {}},
      {"admin", "%0D", {}},
      {"admin", std::string(4096, 'b'), {}},
      {"resel", "", {"bob"}},  // never itself
      {"resel", "resel", {}},
      {"bob", "", {"bob"}},
      {"bob", "alice", {}},
      {"bob", "BOB.TEST", {"bob"}},
  };
  // q is joined to the URL as it stands, so special characters in the table are already
  // percent-encoded: "a%2B" asks for the text "a+", and as a pattern it would match several
  // accounts. For resel, the query "resel" finds nothing because its own account is left out and
  // bob holds that text only as creator.
  for (const Case& c : cases) {
    Cookie who = c.who == "admin" ? Admin() : c.who == "resel" ? Resel() : Bob();
    Reply r = Get("/api/search/users?q=" + c.q, who);
    ASSERT_EQ(r.code, 200) << c.q << ": " << r.text;
    EXPECT_EQ(Names(r.body["users"]), c.want) << c.who << " q=" << c.q;
  }
  Reply r = Get("/api/search/users?q=bob", Admin());
  // The full text shows that a search row has just these three keys, in this order.
  EXPECT_EQ(r.text,
            "{\"users\":[{\"username\":\"bob\",\"domain\":\"bob.test\","
            "\"usertype\":\"user\"}]}\n");
}

TEST_F(AccountViewsTest, SearchStopsAtFifty) {
  // The names run from s000 to s059, so "s0" matches all 60 and the limit has something to cut.
  for (int i = 0; i < 60; ++i) {
    char name[16];
    snprintf(name, sizeof name, "s%03d", i);
    AddAccount(name, "user", "resel");
  }
  Reply r = Get("/api/search/users?q=s0", Admin());
  ASSERT_EQ(r.body["users"].size(), 50u);
  EXPECT_EQ(r.body["users"][0]["username"], "s000");
  EXPECT_EQ(r.body["users"][49]["username"], "s049");
  r = Get("/api/search/users", Admin());
  ASSERT_EQ(r.body["users"].size(), 50u);
  EXPECT_EQ(r.body["users"][0]["username"], "admin");
  // The cut keeps the first 50 in name order. With no query the five demo accounts come first,
  // leaving 45 places, s000 to s044.
  EXPECT_EQ(r.body["users"][49]["username"], "s044");
}

TEST_F(AccountViewsTest, NoRequestWrites) {
  Data("users/bob/user.history", "2024-06=inode=1\n");
  // Taken after the test's own change to bob's history, so any difference found at the end comes
  // from the requests.
  const auto before = Snapshot();
  for (const char* path :
       {"/api/admin/users", "/api/admin/resellers", "/api/admin/admins", "/api/admin/users/bob",
        "/api/admin/users/resel", "/api/admin/users/nobody", "/api/admin/users/Bob",
        "/api/reseller/users", "/api/session/user-config", "/api/session/user-usage",
        "/api/session/reseller-config", "/api/search/users?q=b", "/api/admin/stats",
        "/api/reseller/stats", "/api/user/stats", "/api/user/bandwidth-breakdown",
        "/api/user/bandwidth-breakdown?month=2024-06", "/api/user/du-breakdown"}) {
    // Refusals such as 400, 403 and 404 are accepted, since a refused request must leave the tree
    // unchanged as well. Only a server error fails here.
    EXPECT_LT(Get(path, Admin()).code, 500) << path;
    EXPECT_LT(Get(path, Bob()).code, 500) << path;
  }
  EXPECT_EQ(Snapshot(), before);
}

TEST(IndexFoldTest, Cases) {
  // want is the position of the first match counted in characters, or -1 for none; an empty sub
  // matches at 0 even in an empty s. In the accented case "t" is at byte 2 but at character 1,
  // because the letter before it takes two bytes.
  struct Case {
    std::string s, sub;
    int64_t want;
  } cases[] = {
      {"bob.test", "", 0},
      {"", "", 0},
      {"", "a", -1},
      {"bob.test", "BOB", 0},
      {"Bob.Test", "test", 4},
      {"bob.test", ".", 3},
      {"bobxtest", ".", -1},
      {"bob.test", "b*b", -1},
      {"\xC3\xA9t\xC3\xA9", "t", 1},          // counted in characters
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89", -1},  // no folding beyond A-Z
      {"a\xFF"
       "b",
       "\xEF\xBF\xBD"
       "b",
       1},  // an invalid byte is U+FFFD
      {"a\xE2\x82"
       "b",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "b",
       1},                    // a cut sequence: one per byte
      {"\xC0\xAF", "/", -1},  // overlong forms do not decode
      {"abc", "abcd", -1},
      {"ABC", "c", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(indexFold(c.s, c.sub), c.want) << c.s << " / " << c.sub;
  // The byte-length test before the search.
  EXPECT_FALSE(searchMatches("a\xFF", "\xEF\xBF\xBD"));
  // Lengths are compared in raw bytes before anything is decoded. "a\xFF" has 2 bytes and the
  // query U+FFFD has 3, so it is refused above although the decoded text would hold the character.
  // With 4 bytes the text passes the length test and the match is found.
  EXPECT_TRUE(searchMatches("a\xFF\xFF\xFF", "\xEF\xBF\xBD"));
}

TEST(AccountDirNamesTest, TwoStepsGiveAllAccountNames) {
  testing::TempDir dir;
  auto root = da::Root::Open(dir.path());
  // No data/users: the same error.
  auto want = da::AllAccountNames(root);
  auto got = accountDirNames(root);
  // Both must have failed before error() is read below, hence ASSERT rather than EXPECT.
  ASSERT_FALSE(want);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), want.error().message());

  dir.WriteFile("data/users/bob/user.conf", "usertype=user\n");
  dir.WriteFile("data/users/alice/user.conf", "usertype=user\n");
  dir.MkdirAll("data/users/nobody");  // no user.conf
  dir.MkdirAll("data/users/Upper");   // fails the name rule
  dir.WriteFile("data/users/Upper/user.conf", "");
  dir.WriteFile("data/users/plain", "");          // not a directory
  dir.MkdirAll("data/users/conf_dir/user.conf");  // reachable: counts
  dir.MkdirAll("data/elsewhere");
  dir.WriteFile("data/elsewhere/user.conf", "");
  // The target is relative to data/users and leads to data/elsewhere, which does hold a user.conf.
  // The name is still missing from the expected result: a link in place of the account directory
  // does not count.
  ASSERT_EQ(::symlink("../elsewhere", dir.Path("data/users/linked").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent", dir.Path("data/users/bob/dangling").c_str()), 0);
  dir.MkdirAll("data/users/carol");
  // A link in place of user.conf does count when it leads to a file, so carol is an account
  // through bob's user.conf. dave's link leads nowhere and dave is left out.
  ASSERT_EQ(::symlink("../bob/user.conf", dir.Path("data/users/carol/user.conf").c_str()), 0);
  dir.MkdirAll("data/users/dave");
  ASSERT_EQ(::symlink("/nonexistent", dir.Path("data/users/dave/user.conf").c_str()), 0);

  want = da::AllAccountNames(root);
  got = accountDirNames(root);
  ASSERT_TRUE(want && got);
  std::vector<std::string> both;
  // Filtering the directory names with hasUserConf must give the same names in the same order as
  // da::AllAccountNames does in one call, so callers can check for user.conf separately, account
  // by account.
  for (const std::string& n : *got) {
    if (hasUserConf(root, n)) both.push_back(n);
  }
  EXPECT_EQ(both, *want);
  EXPECT_THAT(both, ElementsAre("alice", "bob", "carol", "conf_dir"));
}

TEST(RunInOrderTest, OrderAndExceptions) {
  for (size_t n : {0, 1, 15, 16, 17, 1000}) {
    // Sized before the run so that each call of the first function writes only its own element and
    // the vector never has to grow while other calls are working.
    std::vector<int> made(n, 0);
    std::vector<size_t> order;
    RunInOrder(
        n, [&](size_t i) { made[i] = static_cast<int>(i) * 2; },
        [&](size_t i) {
          EXPECT_EQ(made[i], static_cast<int>(i) * 2);
          // This appends without a lock, so it relies on the second function being called for one
          // index at a time. The check before it shows that item i was made before it is handed
          // over.
          order.push_back(i);
        });
    ASSERT_EQ(order.size(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(order[i], i);
  }
  std::vector<size_t> done;
  // The exception from item 300 must reach the caller at that item's place in the order: items 0
  // to 299 are handed over first, and nothing after them, which gives the 300 entries checked
  // below.
  EXPECT_THROW(RunInOrder(
                   500,
                   [](size_t i) {
                     if (i == 300) throw std::runtime_error("boom");
                   },
                   [&](size_t i) { done.push_back(i); }),
               std::runtime_error);
  EXPECT_EQ(done.size(), 300u);
}

}  // namespace
}  // namespace zorvik::accounts
