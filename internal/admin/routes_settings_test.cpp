// The settings views and the settings change through the real route table,
// on the demo tree's directadmin.conf and custom file.
#include "internal/admin/routes_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/admin/host_testutil.h"
#include "internal/admin/settingsedit.h"

namespace zorvik::admin {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Seeds directadmin.conf, the runtime file and the custom file with values to be hidden. These
// contain "secret-" or "key-", so one search of a reply's text finds a leak from any of them, and
// the digit at the end tells which value it was.
class SettingsRoutesTest : public hosttest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Append(Tree() + "/conf/directadmin.conf",
           "db_password=da-secret-1\nlicense_key=da-key-2\nlogin_keys_enabled=1\n");
    // The capital S checks that a key is hidden whatever its case.
    Append(Tree() + "/data/admin/runtime.directadmin.conf",
           "rt_value=7\nrt_Secret=da-secret-3\napi_key=da-key-4\n");
    Configure("smtp_pass=panel-secret-5\nmy_key=panel-key-6\n");
  }
  std::string Custom() const { return testing::ReadFileOrEmpty(CustomConf()); }
  hosttest::Reply Change(const json& body, bool dry = false) {
    return Post(std::string("/api/admin/zorvik-settings") + (dry ? "?dry_run=1" : ""), admin_,
                body);
  }
};

TEST_F(SettingsRoutesTest, PanelView) {
  hosttest::Reply got = Get("/api/admin/zorvik-settings", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["override_path"], CustomConf());
  EXPECT_EQ(got.body["da_conf_path"], Tree() + "/conf/directadmin.conf");
  EXPECT_EQ(got.body["custom"]["log_root"], dir_.Path("logs"));
  EXPECT_EQ(got.body["custom"]["my_key"], "panel-key-6");  // "key" is shown here
  EXPECT_EQ(got.body["directadmin"]["servername"], "server.example.test");
  EXPECT_EQ(got.body["directadmin"]["license_key"], "da-key-2");
  // The port is set in the custom file, which wins over the other layers. The sources below show
  // one key from each of the three layers.
  EXPECT_EQ(got.body["effective"]["port"], "2300");
  EXPECT_EQ(got.body["sources"]["port"], "custom");
  EXPECT_EQ(got.body["sources"]["servername"], "directadmin");
  EXPECT_EQ(got.body["sources"]["update_channel"], "default");
  EXPECT_EQ(got.body["zorvik_keys"], json(ZorvikKeys()));
  // The line above compares the list with its own source, so the fixed count is what notices a key
  // added or removed.
  EXPECT_EQ(got.body["zorvik_keys"].size(), 18u);
  // Searching the raw text covers the custom, directadmin and effective parts at once, keys as
  // well as values.
  EXPECT_THAT(got.text, Not(HasSubstr("secret-")));
  EXPECT_THAT(got.text, Not(HasSubstr("smtp_pass")));
  EXPECT_THAT(got.text, Not(HasSubstr("db_password")));
  // Key order of the reply.
  EXPECT_THAT(got.text, HasSubstr(R"({"override_path":)"));
}

TEST_F(SettingsRoutesTest, AdminView) {
  hosttest::Reply got = Get("/api/admin/settings", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["local"]["servername"], "server.example.test");
  // This key contains "key" and is still shown, so the stricter admin view does not hide by that
  // substring alone.
  EXPECT_EQ(got.body["local"]["login_keys_enabled"], "1");
  // The whole object is compared: of the three runtime keys seeded, rt_Secret and api_key must
  // both be gone.
  EXPECT_EQ(got.body["runtime"], json({{"rt_value", "7"}}));
  EXPECT_EQ(got.body["effective"]["port"], "2300");
  EXPECT_EQ(got.body["sources"]["port"], "custom");
  EXPECT_EQ(got.body["override_path"], CustomConf());
  EXPECT_EQ(got.body["da_conf_path"], Tree() + "/conf/directadmin.conf");
  EXPECT_THAT(got.text, Not(HasSubstr("secret-")));
  EXPECT_THAT(got.text, Not(HasSubstr("key-")));
  EXPECT_FALSE(got.body["effective"].contains("my_key"));
  EXPECT_FALSE(got.body["sources"].contains("license_key"));
}

TEST_F(SettingsRoutesTest, ChangeMergesAndReloads) {
  // Configure adds to the custom file, so my_key from SetUp is still there to be unset below.
  Configure("writes=on\n# a note the merge keeps\n");
  // One request covers the three kinds of edit: port replaces a line, default_skin adds one and
  // my_key loses its own.
  hosttest::Reply got =
      Change({{"set", {{"default_skin", "classic"}, {"port", "2301"}}}, {"unset", {"my_key"}}});
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["ok"], true);
  EXPECT_EQ(got.body["title"], "Update ZorvikPanel settings");
  EXPECT_EQ(got.body["result"]["written"], json({CustomConf()}));
  const std::string custom = Custom();
  EXPECT_THAT(custom, HasSubstr("port=2301\n"));
  EXPECT_THAT(custom, HasSubstr("# a note the merge keeps\n"));
  EXPECT_THAT(custom, HasSubstr("default_skin=classic\n"));
  EXPECT_THAT(custom, Not(HasSubstr("my_key")));
  // The new value is in force for the next request.
  EXPECT_EQ(Get("/api/admin/zorvik-settings", admin_).body["effective"]["default_skin"], "classic");
  EXPECT_EQ(Audit("write").back()["what"], "zorvik_settings");

  // Switching writes off takes effect at once.
  ASSERT_EQ(Change({{"set", {{"writes", "off"}}}}).code, 200);
  // The change that turned writes off was itself let through, as its mode was settled before it
  // was applied. The reload after it makes this next request the first to be refused.
  hosttest::Reply refused = Change({{"set", {{"default_skin", "zorvik"}}}});
  EXPECT_EQ(refused.code, 403);
  EXPECT_EQ(refused.ErrorCode(), "writes_disabled");
}

TEST_F(SettingsRoutesTest, PreviewsMaskHiddenValues) {
  Configure("writes=on\n");
  // smtp_pass already has a value, so its diff has an old and a new line to mask. api_secret_x is
  // new and has only the added line, and visible shows that ordinary values are left alone.
  const json body = {
      {"set",
       {{"smtp_pass", "new-secret-7"}, {"api_secret_x", "new-secret-8"}, {"visible", "shown-9"}}}};
  hosttest::Reply dry = Change(body, true);
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_EQ(dry.body["dry_run"], true);
  EXPECT_EQ(dry.body["writes_enabled"], true);
  const std::string diff = dry.body["changes"][0]["diff"];
  EXPECT_THAT(diff, HasSubstr("+ smtp_pass=****\n"));
  EXPECT_THAT(diff, HasSubstr("- smtp_pass=****\n"));
  EXPECT_THAT(diff, HasSubstr("+ api_secret_x=****\n"));
  EXPECT_THAT(diff, HasSubstr("+ visible=shown-9\n"));
  EXPECT_THAT(dry.text, Not(HasSubstr("secret-")));
  EXPECT_THAT(Custom(), HasSubstr("smtp_pass=panel-secret-5"));  // not written

  // The same body is now applied. Masking touches the preview in the reply and not the plan, so
  // the file must receive the real value.
  hosttest::Reply got = Change(body);
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_THAT(got.text, Not(HasSubstr("secret-")));
  EXPECT_THAT(got.text, HasSubstr("shown-9"));
  EXPECT_THAT(Custom(), HasSubstr("smtp_pass=new-secret-7\n"));
  for (const json& rec : Audit()) EXPECT_THAT(rec.dump(), Not(HasSubstr("secret-")));
}

TEST_F(SettingsRoutesTest, RefusalsWriteNothing) {
  Configure("writes=on\n");
  // Taken after Configure, so writes are on and each refusal below is due to the request itself.
  const std::string before = Custom();
  struct Case {
    json body;
    int code;
    std::string error;
    std::string message;
  };
  // The first case pairs a good key with a bad one: the change is refused as a whole and ok_key is
  // not written. The newline in motd would otherwise add a line writes=on to the file, and the
  // explicit length 3 keeps the zero byte in the string. The number 80 and the unknown field fail
  // while the body is read, hence "bad_request", whereas "invalid" comes from planning the change.
  const std::vector<Case> cases = {
      {{{"set", {{"ok_key", "1"}, {"Bad", "1"}}}}, 400, "invalid", "invalid setting Bad"},
      {{{"set", {{"motd", "a\nwrites=on"}}}}, 400, "invalid", "invalid setting motd"},
      {{{"set", {{"motd", std::string("a\0b", 3)}}}}, 400, "invalid", "invalid setting motd"},
      {{{"set", {{"port", "65536"}}}}, 400, "invalid", "port must be 1-65535"},
      {{{"unset", {"../x"}}}, 400, "invalid", "invalid setting ../x"},
      {{{"set", {{"port", 80}}}}, 400, "bad_request", ""},
      {{{"other", 1}}, 400, "bad_request", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    hosttest::Reply got = Change(c.body);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.ErrorCode(), c.error);
    // An empty message leaves the wording of body errors open.
    if (!c.message.empty()) {
      EXPECT_EQ(got.ErrorMessage(), c.message);
    }
    EXPECT_EQ(Custom(), before);
  }
  // Over 64 KiB.
  hosttest::Reply big = Change({{"set", {{"motd", std::string(70000, 'x')}}}});
  // The value alone, 70000 bytes, is over the limit of 65536, so the body is refused before a
  // change is planned.
  EXPECT_EQ(big.code, 400);
  EXPECT_EQ(big.ErrorCode(), "bad_request");
  EXPECT_EQ(Custom(), before);
}

TEST_F(SettingsRoutesTest, EmptyChangeNormalisesTheFile) {
  Configure("writes=on\nport=2301\n\n# note\nport=2302\n");
  // Neither field is required, so an empty object is a valid change that still rewrites the file.
  // Of the repeated port lines the last value, 2302, stays.
  hosttest::Reply got = Change(json::object());
  ASSERT_EQ(got.code, 200) << got.text;
  const std::string custom = Custom();
  EXPECT_THAT(custom, HasSubstr("port=2302\n"));
  EXPECT_THAT(custom, Not(HasSubstr("port=2301")));
  EXPECT_THAT(custom, HasSubstr("\n\n# note\n"));
  // Splitting gives one piece more than there are matches, so two pieces mean that "port=" occurs
  // once.
  EXPECT_EQ(Split(custom, "port=").size(), 2u);  // one line of the key
}

TEST_F(SettingsRoutesTest, ReadOnlyAndNoCustomFile) {
  const std::string before = Custom();
  // Read-only mode cannot be left through this route: the request to turn writes on is itself a
  // write.
  hosttest::Reply got = Change({{"set", {{"writes", "on"}}}});
  EXPECT_EQ(got.code, 403);
  EXPECT_EQ(got.ErrorCode(), "writes_disabled");
  EXPECT_EQ(Custom(), before);
  EXPECT_FALSE(server_->WritesEnabled());  // not reloaded either

  // A server without a custom file refuses before anything else.
  auto s = httpapi::Server::New(da::Root::Open(Tree()), server_->os(), nullptr, nullptr, false,
                                Logger(audit_sink_, LogFormat::kJSON),
                                Logger(log_sink_, LogFormat::kJSON), false, "",
                                httpapi::logintest::TestRoutes);
  ASSERT_TRUE(s);
  server_ = std::move(*s);
  // The session is opened again because the cookie made in SetUp belongs to the server just
  // replaced.
  admin_ = Session("admin", "admin");
  got = Change({{"set", {{"a", "1"}}}});
  // The handler looks for the custom path before it works out the write mode, so this is 400 and
  // not the 403 of read-only mode.
  EXPECT_EQ(got.code, 400);
  EXPECT_EQ(got.ErrorMessage(), "no custom config file is configured (--custom)");
  hosttest::Reply view = Get("/api/admin/zorvik-settings", admin_);
  // The view still answers without a custom file, giving an empty object in its place.
  EXPECT_EQ(view.body["override_path"], "");
  EXPECT_EQ(view.body["custom"], json::object());
}

}  // namespace
}  // namespace zorvik::admin
