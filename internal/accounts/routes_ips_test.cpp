// The IP pool routes through the real route table on the demo tree: the
// server's address 192.0.2.10 (status "server", used by admin, alice and
// carol) and 192.0.2.20 shared to resel (used by resel and bob). The address
// commands are recording fakes set through ip_bin and startips_bin.
#include "internal/accounts/routes_ips.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testing/routetest.h"

namespace zorvik::accounts {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;

class IPRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  // The base set-up comes first because the scripts are written into dir_ and the settings point
  // at their paths there.
  void SetUp() override {
    LoginTest::SetUp();
    // The script appends its own path, a space and its arguments to the log. A call without
    // arguments therefore leaves a trailing space, which is why AddThenRemove expects "startips
    // \n".
    const std::string fake = "#!/bin/sh\necho \"$0 $*\" >>" + dir_.Path("commands.log") + "\n";
    dir_.WriteFile("bin/ip", fake, 0755);
    dir_.WriteFile("bin/startips", fake, 0755);
    Configure("writes=on\nip_bin=" + dir_.Path("bin/ip") +
              "\nstartips_bin=" + dir_.Path("bin/startips") + "\n");
  }
  // No command run means no log file, which reads as the empty string; the refusal tests compare
  // against that.
  std::string Commands() const { return testing::ReadFileOrEmpty(dir_.Path("commands.log")); }
  std::string Read(const std::string& rel) const {
    return testing::ReadFileOrEmpty(Tree() + "/data/" + rel);
  }
  Cookie Admin() { return Session("admin", "admin"); }
  Reply Write(const std::string& path, const json& body = json::object()) {
    return Post(path, Admin(), body);
  }
};

// Checks the three views on the untouched demo tree, then that an account of a lower level is
// refused.
TEST_F(IPRoutesTest, PoolViews) {
  Reply r = Get("/api/admin/ips", Admin());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["ethernet_dev"], "eth0");
  EXPECT_EQ(r.body["ipv6"], false);
  ASSERT_EQ(r.body["ips"].size(), 2u);
  EXPECT_EQ(r.body["ips"][0]["ip"], "192.0.2.10");
  EXPECT_EQ(r.body["ips"][0]["status"], "server");
  EXPECT_EQ(r.body["ips"][1]["users"], json::array({"bob", "resel"}));
  // r.body is a plain nlohmann::json, which sorts its keys, so it cannot show the order sent. The
  // raw text can: position 0 is the opening brace and the first key starts at 1.
  EXPECT_EQ(r.text.find("\"ethernet_dev\""), 1u);  // keys in ascending order

  r = Get("/api/admin/ips/192.0.2.20", Admin());
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["ip"]["reseller"], "resel");
  // The domains follow the order of the address's users, bob before resel.
  EXPECT_EQ(r.body["domains"], json::parse(R"([{"domain":"bob.test","user":"bob"},
                                                {"domain":"resel.test","user":"resel"}])"));

  r = Get("/api/reseller/ips", Session("resel", "reseller"));
  ASSERT_EQ(r.code, 200) << r.text;
  ASSERT_EQ(r.body["ips"].size(), 1u);
  EXPECT_EQ(r.body["ips"][0]["ip"], "192.0.2.20");

  // Levels.
  EXPECT_EQ(Get("/api/admin/ips", Session("resel", "reseller")).code, 403);
  EXPECT_EQ(Get("/api/reseller/ips", Session("bob", "user")).code, 403);
  // The body is a valid one, so the 403 comes from the level and not from the input.
  EXPECT_EQ(Post("/api/admin/ips", Session("resel", "reseller"), {{"ip", "192.0.2.30"}}).code, 403);
}

TEST_F(IPRoutesTest, ViewEdgeCases) {
  // Listed without a data file: left out of the pool, 404 everywhere else.
  dir_.WriteFile("directadmin/data/admin/ip.list", "192.0.2.10\n192.0.2.20\n192.0.2.40\n", 0600);
  Reply r = Get("/api/admin/ips", Admin());
  EXPECT_EQ(r.body["ips"].size(), 2u);
  struct Case {
    std::string method, path;
    int code;
    std::string error, message;
  } cases[] = {
      {"GET", "/api/admin/ips/192.0.2.40", 404, "not_found", "ip not found"},
      {"GET", "/api/admin/ips/nonsense", 400, "bad_request", "invalid ip \"nonsense\""},
      {"POST", "/api/admin/ips/192.0.2.40/delete", 404, "not_found", "ip not found"},
      {"POST", "/api/admin/ips/192.0.2.40/unassign", 404, "not_found", "ip not found"},
      {"POST", "/api/admin/ips/nonsense/unassign", 400, "invalid", "invalid ip \"nonsense\""},
  };
  for (const Case& c : cases) {
    // The POST routes get an empty JSON object, the GET routes no body.
    r = WithCookie(c.method, c.path, Admin(), c.method == "POST" ? "{}" : "");
    EXPECT_EQ(r.code, c.code) << c.path;
    EXPECT_EQ(r.ErrorCode(), c.error) << c.path;
    EXPECT_EQ(r.ErrorMessage(), c.message) << c.path;
  }
  // Assign is tested apart from the table because it needs a body with a reseller.
  r = Write("/api/admin/ips/192.0.2.40/assign", {{"reseller", "resel"}, {"shared", true}});
  EXPECT_EQ(r.code, 404);

  // Nothing to list: empty arrays, never null.
  dir_.WriteFile("directadmin/data/admin/ip.list", "", 0600);
  dir_.WriteFile("directadmin/data/users/resel/ip.list", "", 0600);
  r = Get("/api/admin/ips", Admin());
  EXPECT_EQ(r.body["ips"], json::array());
  r = Get("/api/reseller/ips", Session("resel", "reseller"));
  EXPECT_EQ(r.body["ips"], json::array());
  // This address is in no list, yet the single view answers 200 because it loads the data file
  // directly. The file has no users, so both arrays must come out empty.
  dir_.WriteFile("directadmin/data/admin/ips/192.0.2.50", "status=free\n", 0600);
  r = Get("/api/admin/ips/192.0.2.50", Admin());
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["domains"], json::array());
  EXPECT_EQ(r.body["ip"]["users"], json::array());
}

// Follows one address from the request through the data file, the list, the commands and the
// queue, then back out again.
TEST_F(IPRoutesTest, AddThenRemove) {
  Reply r = Write("/api/admin/ips", {{"ip", "192.0.2.30"}, {"netmask", "/25"}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(Read("admin/ips/192.0.2.30"),
            "gateway=\nnetmask=/25\nns=\nreseller=\nstatus=free\nvalue=0\n");
  EXPECT_EQ(Read("admin/ip.list"), "192.0.2.10\n192.0.2.20\n192.0.2.30\n");
  // The address goes onto the device first and startips runs after it.
  EXPECT_EQ(Commands(), dir_.Path("bin/ip") + " addr add 192.0.2.30/25 dev eth0\n" +
                            dir_.Path("bin/startips") + " \n");
  EXPECT_EQ(Queue(), "action=rewrite&value=httpd\n");
  EXPECT_EQ(Audit("write").back()["what"], "ip_add");

  // An empty ethernet_dev shows empty and the commands use eth0.
  Configure("ethernet_dev=\n");
  EXPECT_EQ(Get("/api/admin/ips", Admin()).body["ethernet_dev"], "");
  r = Write("/api/admin/ips/192.0.2.30/delete");
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(Read("admin/ip.list"), "192.0.2.10\n192.0.2.20\n");
  struct stat st;
  // A failing stat shows that the data file itself is gone, not just emptied.
  EXPECT_NE(::stat((Tree() + "/data/admin/ips/192.0.2.30").c_str(), &st), 0);
  // The log still holds the lines of the add, so only its end is compared. The delete request
  // carries no netmask, so the /25 must come from what the add stored; startips is not run again.
  EXPECT_THAT(Commands(),
              ::testing::EndsWith(dir_.Path("bin/ip") + " addr del 192.0.2.30/25 dev eth0\n"));
  EXPECT_EQ(Audit("write").back()["what"], "ip_delete");
}

TEST_F(IPRoutesTest, AssignAndUnassign) {
  // The file is written without a reseller line, to show that assigning appends the key and leaves
  // the order of the others alone.
  dir_.WriteFile("directadmin/data/admin/ips/192.0.2.30", "netmask=255.255.255.0\nstatus=free\n",
                 0600);
  Reply r = Write("/api/admin/ips/192.0.2.30/assign", {{"reseller", "resel"}, {"shared", false}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(Read("admin/ips/192.0.2.30"), "netmask=255.255.255.0\nstatus=owned\nreseller=resel\n");
  EXPECT_EQ(Read("users/resel/ip.list"), "192.0.2.20\n192.0.2.30\n");
  EXPECT_EQ(Audit("write").back()["what"], "ip_assign");
  // Assigning only edits data files: no task is queued and no address command runs.
  EXPECT_EQ(Queue(), "");
  EXPECT_EQ(Commands(), "");

  // An owned address must be unassigned before another reseller can get it.
  r = Write("/api/admin/ips/192.0.2.30/assign", {{"reseller", "admin"}});
  EXPECT_EQ(r.code, 400);
  EXPECT_EQ(r.ErrorMessage(), "192.0.2.30 belongs to reseller resel");
  // This address has users, and the refusal names them.
  r = Write("/api/admin/ips/192.0.2.20/unassign");
  EXPECT_EQ(r.code, 400);
  EXPECT_EQ(r.ErrorMessage(), "192.0.2.20 is still used by: bob, resel");

  r = Write("/api/admin/ips/192.0.2.30/unassign");
  ASSERT_EQ(r.code, 200) << r.text;
  // Unassigning keeps the reseller key with an empty value instead of removing the line.
  EXPECT_EQ(Read("admin/ips/192.0.2.30"), "netmask=255.255.255.0\nstatus=free\nreseller=\n");
  EXPECT_EQ(Read("users/resel/ip.list"), "192.0.2.20\n");
  EXPECT_EQ(Audit("write").back()["what"], "ip_unassign");
}

TEST_F(IPRoutesTest, RefusalsWriteNothing) {
  // The list and the server address's file are joined into one string, so a change to either shows
  // in one comparison at the end.
  const std::string before = Read("admin/ip.list") + Read("admin/ips/192.0.2.10");
  struct Case {
    std::string path;
    json body;
    std::string error, message;
  } cases[] = {
      {"/api/admin/ips",
       {{"ip", "192.0.2.31"}, {"extra", "x"}},
       "bad_request",
       "invalid JSON body: json: unknown field \"extra\""},
      {"/api/admin/ips",
       {{"ip", "192.0.2.31"}, {"netmask", "255.0.255.0"}},
       "invalid",
       "invalid netmask \"255.0.255.0\""},
      {"/api/admin/ips", {{"ip", "192.0.2.10"}}, "invalid", "192.0.2.10 is already in the IP list"},
      {"/api/admin/ips", {{"ip", "192.0.2.31\n"}}, "invalid", "invalid ip \"192.0.2.31\\n\""},
      {"/api/admin/ips/192.0.2.10/delete", json::object(), "invalid",
       "the server IP cannot be removed"},
      {"/api/admin/ips/192.0.2.10/assign",
       {{"reseller", "resel"}},
       "invalid",
       "the server IP is shared by everyone already"},
      {"/api/admin/ips/192.0.2.20/assign",
       {{"reseller", "resel"}, {"shared", "yes"}},
       "bad_request",
       ""},
  };
  for (const Case& c : cases) {
    Reply r = Write(c.path, c.body);
    EXPECT_EQ(r.code, 400) << c.path << c.body;
    EXPECT_EQ(r.ErrorCode(), c.error) << c.path << r.text;
    // An empty expected message means that only the code is compared; the "shared" case, a string
    // where a bool belongs, uses this.
    if (!c.message.empty()) {
      EXPECT_EQ(r.ErrorMessage(), c.message) << c.path;
    }
  }
  EXPECT_EQ(Read("admin/ip.list") + Read("admin/ips/192.0.2.10"), before);
  EXPECT_EQ(Commands(), "");
  EXPECT_EQ(Queue(), "");

  // Dry run previews; read-only refuses.
  Reply r = Write("/api/admin/ips?dry_run=1", {{"ip", "192.0.2.31"}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["title"], "Add IP 192.0.2.31");
  Configure("writes=off\n");
  // The same address that just previewed well is refused now, so the cause can only be the
  // setting.
  r = Write("/api/admin/ips", {{"ip", "192.0.2.31"}});
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.ErrorCode(), "writes_disabled");
  EXPECT_EQ(Commands(), "");
}

}  // namespace
}  // namespace zorvik::accounts
