// Every writer that stores what an account sends refuses a carriage return,
// line feed or NUL byte in each field, with 400 and nothing on disk changed.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/auth/totp.h"
#include "internal/base/strings.h"
#include "testing/routetest.h"

namespace zorvik::httpapi {
namespace {

using logintest::Cookie;
using logintest::Reply;
using ::testing::HasSubstr;
using json = nlohmann::json;

constexpr const char* kSecret = "JBSWY3DPEHPK3PXPJBSWY3DP";

// Every regular file below `dir` with its content.
void Snapshot(const std::string& dir, std::map<std::string, std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Snapshot(path, out);
    } else if (S_ISREG(st.st_mode)) {
      out[path] = testing::ReadFileOrEmpty(path);
    }
  }
  ::closedir(d);
}

// The paths whose content differs between two snapshots, or that only one
// holds.
std::vector<std::string> Changed(const std::map<std::string, std::string>& a,
                                 const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  for (const auto& [path, content] : a) {
    auto it = b.find(path);
    if (it == b.end() || it->second != content) out.push_back(path);
  }
  for (const auto& [path, content] : b) {
    if (!a.contains(path)) out.push_back(path);
  }
  return out;
}

class StoredValuesTest : public logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    Configure("writes=on\n");
    admin_ = Session("admin", "admin");
    resel_ = Session("resel", "reseller");
    alice_ = Session("alice", "user");
    // Existing state the refused requests must leave alone.
    WriteKey("resel", "deploy", "an-old-secret-key", "commands=CMD_API_SHOW_USERS\n");
    dir_.WriteFile("zorvik/state/prefs/resel.json", "{\n  \"skin\": \"classic\"\n}", 0600);
    dir_.WriteFile("zorvik/state/access/alice.json", "{\n  \"git\": false\n}", 0600);
  }
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> out;
    Snapshot(dir_.path(), out);
    return out;
  }
  std::string TOTP() {
    auto code = auth::TOTPCode(kSecret, clock_->Now());
    EXPECT_TRUE(code);
    return code.value_or("");
  }

  Cookie admin_, resel_, alice_;
};

// One stored field of one writer: the request with `v` in the field.
struct Field {
  std::string name;
  std::string target;
  const Cookie* who;
  std::string clean;  // a value the writer stores
  std::function<json(const std::string& v)> body;
  std::string want_message;  // part of the refusal's message
  // The writer removes white space around the value before it stores it, so
  // a trailing carriage return or line feed is dropped, not refused.
  bool trims = false;
};

TEST_F(StoredValuesTest, LineBreaksAndNulAreRefusedWithNothingWritten) {
  auto key_body = [](json fields) {
    json b = {{"name", "cikey"}, {"password", "resel-pw"}};
    b.update(fields);
    return b;
  };
  const std::string code = TOTP();
  const std::vector<Field> fields = {
      {"login key create: name", "/api/login-keys/keys", &resel_, "cikey",
       [&](const std::string& v) {
         return key_body({{"name", v}});
       },
       "invalid key name"},
      {"login key create: commands", "/api/login-keys/keys", &resel_, "CMD_API_SHOW_USERS",
       [&](const std::string& v) {
         return key_body({{"commands", {"CMD_API_X", v}}});
       },
       "invalid command"},
      {"login key create: ips", "/api/login-keys/keys", &resel_, "127.0.0.1",
       [&](const std::string& v) {
         return key_body({{"ips", {v}}});
       },
       "invalid ip"},
      {"login key create: CIDR range", "/api/login-keys/keys", &resel_, "2001:db8::/32",
       [&](const std::string& v) {
         return key_body({{"ips", {"10.0.0.0/8", v}}});
       },
       "invalid ip"},
      {"login key update: commands", "/api/login-keys/keys/deploy", &resel_, "CMD_API_SHOW_DOMAINS",
       [](const std::string& v) {
         return json{{"commands", {v}}};
       },
       "invalid command"},
      {"login key update: ips", "/api/login-keys/keys/deploy", &resel_, "192.0.2.0/24",
       [](const std::string& v) {
         return json{{"ips", {v}}};
       },
       "invalid ip"},
      {"prefs: skin", "/api/prefs", &resel_, "zorvik",
       [](const std::string& v) {
         return json{{"skin", v}};
       },
       "unknown skin"},
      {"prefs: dark", "/api/prefs", &resel_, "dark",
       [](const std::string& v) {
         return json{{"dark", v}};
       },
       "dark must be"},
      {"prefs: collapsed group name", "/api/prefs", &resel_, "mail",
       [](const std::string& v) {
         return json{{"collapsed", {{"files", true}, {v, true}}}};
       },
       "collapsed: group name"},
      {"feature access: feature", "/api/admin/feature-access/alice", &admin_, "redis",
       [](const std::string& v) {
         return json{{"feature", v}, {"value", "off"}};
       },
       "unknown feature"},
      {"feature access: value", "/api/admin/feature-access/alice", &admin_, "on",
       [](const std::string& v) {
         return json{{"feature", "git"}, {"value", v}};
       },
       "value must be on, off or default"},
      {"two-step: secret", "/api/multi-factor-auth/enable", &alice_, kSecret,
       [&](const std::string& v) {
         return json{{"secret", v}, {"code", code}, {"password", "alice-pw"}};
       },
       "the code does not match the secret", /*trims=*/true},
  };
  const std::string bad_bytes[] = {std::string(1, '\0'), "\r", "\n"};

  for (const Field& f : fields) {
    for (const std::string& bad : bad_bytes) {
      // At the end (where a C string would stop) and in the middle, where a
      // line feed starts a line of its own.
      std::vector<std::string> values = {f.clean + bad + "x=1"};
      if (!f.trims || bad == std::string(1, '\0')) values.push_back(f.clean + bad);
      for (const std::string& v : values) {
        SCOPED_TRACE(f.name + " " + Quote(v));
        const auto before = Tree();
        Reply got = WithCookie("POST", f.target, *f.who, f.body(v).dump());
        EXPECT_EQ(got.code, 400) << got.text;
        EXPECT_EQ(got.ErrorCode(), "invalid");
        EXPECT_THAT(got.ErrorMessage(), HasSubstr(f.want_message));
        EXPECT_THAT(Changed(before, Tree()), ::testing::IsEmpty());
      }
    }
  }

  // The same requests with the clean values are stored: the refusals above
  // come from the bytes, not from the rest of the request.
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    Reply got = WithCookie("POST", f.target, *f.who, f.body(f.clean).dump());
    EXPECT_EQ(got.code, 200) << got.text;
    if (f.target == "/api/login-keys/keys") {
      // Each create takes the name; the next one needs it free again.
      ASSERT_EQ(WithCookie("POST", "/api/login-keys/keys/cikey/delete", resel_).code, 200);
    }
  }
}

// The address check reads the whole text: the C library's parser would stop
// at an embedded NUL and take "127.0.0.1" for the entry.
TEST_F(StoredValuesTest, ReportedNulInALoginKeyAddress) {
  const auto before = Tree();
  json body = {
      {"name", "nul"}, {"ips", {std::string("127.0.0.1\0", 10)}}, {"password", "resel-pw"}};
  Reply got = WithCookie("POST", "/api/login-keys/keys", resel_, body.dump());
  EXPECT_EQ(got.code, 400) << got.text;
  EXPECT_EQ(got.ErrorMessage(), "invalid ip \"127.0.0.1\\x00\"");
  EXPECT_EQ(Tree(), before);
}

}  // namespace
}  // namespace zorvik::httpapi
