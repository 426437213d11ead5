// The DNS routes through the whole handler chain on a demo tree: alice has
// dnscontrol and the domains alice.test and alice-shop.test, bob owns
// bob.test without dnscontrol, admin is the administrator.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/httpapi/login_testutil.h"

namespace zorvik::domains {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using ::testing::HasSubstr;

class DNSRouteTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    alice_ = Session("alice", "user");
    bob_ = Session("bob", "user");
    admin_ = Session("admin", "admin");
  }

  std::string NamedDir() const { return dir_.Path("var/named"); }
  std::string ZonePath(const std::string& domain) const {
    return NamedDir() + "/" + domain + ".db";
  }
  std::string Queue() const { return testing::ReadFileOrEmpty(Tree() + "/data/task.queue"); }

  Reply Get(const std::string& path, const Cookie& who) { return WithCookie("GET", path, who); }
  Reply Post(const std::string& path, const Cookie& who, const json& body) {
    return WithCookie("POST", path, who, body.dump());
  }

  // Every file below the test directory with its content, the task queue
  // left out.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (!e.is_regular_file() || e.path().filename() == "task.queue") continue;
      out[e.path().string()] = testing::ReadFileOrEmpty(e.path().string());
    }
    return out;
  }

  Cookie alice_, bob_, admin_;
};

TEST_F(DNSRouteTest, AdminRoutesNeedTheAdministrator) {
  const Cookie resel = Session("resel", "reseller");
  for (const Cookie* who : std::vector<const Cookie*>{&alice_, &resel}) {
    for (const auto& [method, path] : {std::pair{"GET", "/api/admin/dns"},
                                       {"GET", "/api/admin/dns/alice.test"},
                                       {"POST", "/api/admin/dns/alice.test/records"},
                                       {"POST", "/api/admin/dns/alice.test/records/delete"},
                                       {"POST", "/api/admin/dns/alice.test/raw"}}) {
      Reply got = WithCookie(method, path, *who, "{}");
      EXPECT_EQ(got.code, 403) << method << " " << path;
      EXPECT_EQ(got.ErrorMessage(), "insufficient privileges") << path;
    }
  }
}

TEST_F(DNSRouteTest, AdminList) {
  dir_.WriteFile("var/named/orphan.test.db", "x");
  dir_.WriteFile("var/named/single.db", "x");
  dir_.WriteFile("var/named/alice.test.db.signed", "x");
  dir_.WriteFile("var/named/notes.txt", "x");
  dir_.MkdirAll("var/named/folder.test.db");
  ASSERT_EQ(::truncate(ZonePath("bob.test").c_str(), 1234), 0);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1709647402, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, ZonePath("bob.test").c_str(), times, 0), 0);

  Reply got = Get("/api/admin/dns", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["named_dir"], NamedDir());
  std::vector<std::string> domains, owners;
  for (const json& z : got.body["zones"]) {
    domains.push_back(z["domain"]);
    owners.push_back(z["owner"]);
  }
  EXPECT_EQ(domains, (std::vector<std::string>{"alice-shop.test", "alice.test", "bob.test",
                                               "carol.test", "orphan.test", "resel.test"}));
  EXPECT_EQ(owners, (std::vector<std::string>{"alice", "alice", "bob", "carol", "", "resel"}));
  const json& bob = got.body["zones"][2];
  EXPECT_EQ(bob["size"], 1234);
  EXPECT_EQ(bob["mtime"], "2024-03-05T14:03:22Z");
  EXPECT_EQ(got.body["zones"][4]["size"], 1);

  // A domain listed by two accounts belongs to the later name.
  Append(UserFile("resel", "domains.list"), "bob.test\n");
  EXPECT_EQ(Get("/api/admin/dns", admin_).body["zones"][2]["owner"], "resel");
  Append(UserFile("alice", "domains.list"), "Resel.Test\n");
  EXPECT_EQ(Get("/api/admin/dns", admin_).body["zones"][5]["owner"], "resel");

  std::filesystem::remove_all(NamedDir());
  Reply gone = Get("/api/admin/dns", admin_);
  EXPECT_EQ(gone.code, 500);
  EXPECT_EQ(gone.ErrorCode(), "internal");
  EXPECT_THAT(gone.ErrorMessage(), HasSubstr(NamedDir()));
}

TEST_F(DNSRouteTest, AdminListEmptyDirectory) {
  std::filesystem::remove_all(NamedDir());
  dir_.MkdirAll("var/named");
  Reply got = Get("/api/admin/dns", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["zones"], json::array());
}

}  // namespace
}  // namespace zorvik::domains
