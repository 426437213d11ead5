// The shared route-test fixture: a server on a fresh demo tree with fixed
// development passwords, a session store and brute-force guard on a fake
// clock, three probe routes that echo who the guard let in, requests through
// the whole handler chain, and the records of both logs. The server serves
// the routes of TestRoutes: in a feature's tests its own table over the
// core's.
#ifndef ZORVIK_TESTING_ROUTETEST_H_
#define ZORVIK_TESTING_ROUTETEST_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "internal/auth/brute.h"
#include "internal/auth/clock.h"
#include "internal/auth/password.h"
#include "internal/auth/session.h"
#include "internal/auth/verify.h"
#include "internal/base/base64.h"
#include "internal/base/log.h"
#include "internal/da/paths.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/http.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/routes.h"
#include "internal/httpapi/server.h"
#include "testing/tempdir.h"

namespace zorvik::httpapi::logintest {

// The routes the fixtures' servers serve: defined once in every test binary
// that uses them, for a feature folder as RegisterFeatureRoutes over its own
// table.
void TestRoutes(Server& s);

// Registers the core's table, then each of `tables` in its own order, then
// the catch-all "/".
inline void RegisterFeatureRoutes(Server& s, std::initializer_list<const RouteTable*> tables) {
  RegisterTable(s, routeTable());
  for (const RouteTable* table : tables) RegisterTable(s, *table);
  RegisterCatchAll(s);
}

inline constexpr int64_t kIPLimit = 6;
inline constexpr int64_t kUserLimit = 4;
inline constexpr const char* kClient = "192.0.2.50";

struct Reply {
  int code = 0;
  nlohmann::json body;  // null when the body is not JSON
  std::string text;
  Headers headers;

  std::string ErrorCode() const {
    return body.is_object() && body.contains("error") ? body["error"].value("code", "") : "";
  }
  std::string ErrorMessage() const {
    return body.is_object() && body.contains("error") ? body["error"].value("message", "") : "";
  }
};

// A stored browser session: the cookie value and the CSRF token.
struct Cookie {
  std::string token;
  std::string csrf;
};

inline std::string Base64(std::string_view in) { return EncodeBase64(in); }

// The reply text of the JSON `expected`, keys in the order written: for
// tests that pin a reply byte for byte.
inline std::string JSONText(std::string_view expected) {
  return EncodeJSON(nlohmann::ordered_json::parse(expected));
}

// The top-level keys of a JSON object reply in the order sent.
inline std::vector<std::string> Keys(const std::string& text) {
  std::vector<std::string> keys;
  nlohmann::ordered_json v = nlohmann::ordered_json::parse(text, nullptr, false);
  if (v.is_object()) {
    for (const auto& [k, _] : v.items()) keys.push_back(k);
  }
  return keys;
}

inline std::string BasicHeader(std::string_view user, std::string_view password) {
  return "Basic " + Base64(std::string(user) + ":" + std::string(password));
}

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    da::ResetPathSettingsForTesting();
    testing::WriteDemoTree(dir_.path());
    MakeServer();
  }
  void TearDown() override { da::ResetPathSettingsForTesting(); }

  // The development passwords of the demo accounts (and of "ghost", who has
  // no DirectAdmin account).
  static std::map<std::string, std::string> DemoPasswords() {
    return {{"admin", "admin-pw"}, {"resel", "resel-pw"}, {"alice", "alice-pw"},
            {"bob", "bob-pw"},     {"carol", "carol-pw"}, {"ghost", "ghost-pw"}};
  }

  // (Re)builds the server on the tree: `passwords` are those of the
  // development verifier; the session store runs on the fake clock, and so
  // does the brute-force guard with kIPLimit and kUserLimit when
  // `fixed_brute` (else the configuration's guard).
  void MakeServer(const std::map<std::string, std::string>& passwords = DemoPasswords(),
                  bool fixed_brute = true) {
    platform::OS os;
    os.Family = "el";
    audit_sink_ = std::make_shared<MemoryLogSink>();
    log_sink_ = std::make_shared<MemoryLogSink>();
    std::shared_ptr<const auth::Verifier> verifier = auth::NewStaticVerifier(passwords);
    clock_ = std::make_shared<auth::FakeClock>();
    AuthParts parts;
    parts.sessions = std::make_unique<auth::Store>(auth::Duration(0), auth::Duration(0), clock_);
    if (fixed_brute) {
      parts.brute = std::make_unique<auth::BruteForce>(
          kIPLimit, kUserLimit, std::chrono::minutes(20), std::chrono::hours(1), clock_);
    }
    parts.clock = clock_;
    auto s = Server::New(da::Root::Open(Tree()), os, verifier, nullptr, false,
                         Logger(audit_sink_, LogFormat::kJSON), Logger(log_sink_, LogFormat::kJSON),
                         false, CustomConf(), TestRoutes, std::move(parts));
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
    // Probes: who the guard let in, for every method.
    auto echo = [](ResponseWriter& w, Request& r) {
      const AuthContext* c = authFrom(r);
      writeJSON(w, 200,
                nlohmann::json{{"user", c->session.Username},
                               {"login_as", c->session.LoginAs},
                               {"level", c->session.Level},
                               {"account", c->account.Username},
                               {"basic", c->basic},
                               {"key", c->login_key},
                               {"by_key", authenticatedByKey(r)}});
    };
    server_->Register("/t/any", Guard::kAny, "", echo);
    server_->Register("/t/admin", Guard::kLevel, "admin", echo);
    server_->Register("/t/user", Guard::kLevel, "user", echo);
  }

  std::string Tree() const { return dir_.Path("directadmin"); }
  std::string UserFile(const std::string& user, const std::string& file) const {
    return Tree() + "/data/users/" + user + "/" + file;
  }
  std::string CustomConf() const { return dir_.Path("zorvik/custom/zorvik.conf"); }
  // The text of the task queue, "" when none.
  std::string Queue() const { return testing::ReadFileOrEmpty(Tree() + "/data/task.queue"); }

  // Appends key=value lines to a file of the tree (a later line of a key wins
  // when read).
  void Append(const std::string& path, const std::string& lines) {
    std::string old = testing::ReadFileOrEmpty(path);
    dir_.WriteFile(path.substr(dir_.path().size() + 1), old + lines, 0600);
  }
  void AppendUserConf(const std::string& user, const std::string& lines) {
    Append(UserFile(user, "user.conf"), lines);
  }
  // A DirectAdmin account of the tree: data/users/<user>/user.conf holding
  // `user_conf` and a domains.list of `domain` (both mode 0600).
  void WriteAccount(const std::string& user, const std::string& domain,
                    const std::string& user_conf) {
    dir_.WriteFile("directadmin/data/users/" + user + "/user.conf", user_conf, 0600);
    dir_.WriteFile("directadmin/data/users/" + user + "/domains.list", domain + "\n", 0600);
  }
  // Adds settings to the custom file and reloads.
  void Configure(const std::string& lines) {
    Append(CustomConf(), lines);
    ASSERT_TRUE(server_->Reload());
  }

  // A login key of `user` with the secret and extra key.conf lines.
  void WriteKey(const std::string& user, const std::string& name, const std::string& secret,
                const std::string& extra = "") {
    auto hash = auth::HashPassword(secret);
    ASSERT_TRUE(hash);
    dir_.WriteFile("directadmin/data/users/" + user + "/login_keys/" + name + "/key.conf",
                   "expiry=0\nkey=" + *hash + "\n" + extra, 0600);
  }

  // A stored live session as a completed sign-in leaves it.
  Cookie Session(const std::string& user, const std::string& level,
                 const std::string& login_as = "", const std::string& addr = kClient) {
    auto s = server_->sessions().Create(user, level, level, addr, "test-agent");
    EXPECT_TRUE(s);
    if (!login_as.empty()) {
      server_->sessions().Update(s->ID, [&](auth::SessionChange& c) { c.LoginAs = login_as; });
    }
    return {s->ID, s->CSRF};
  }

  Request Make(const std::string& method, const std::string& target, const std::string& body = "",
               const std::string& addr = kClient) {
    Request r = NewTestRequest(method, target, body);
    r.remote_addr = addr + ":40000";
    return r;
  }

  Reply Serve(Request& r) {
    ResponseRecorder w;
    server_->handler()(w, r);
    Reply out;
    out.code = w.code();
    out.text = w.body();
    out.headers = w.headers();
    out.body = nlohmann::json::parse(w.body(), nullptr, false);
    if (out.body.is_discarded()) out.body = nullptr;
    return out;
  }

  // A cookie request; non-GET requests carry the CSRF header.
  Reply WithCookie(const std::string& method, const std::string& target, const Cookie& c,
                   const std::string& body = "") {
    Request r = Make(method, target, body);
    r.headers.Set("Cookie", "zorvik_session=" + c.token);
    if (method != "GET") r.headers.Set("X-CSRF-Token", c.csrf);
    return Serve(r);
  }

  // A cookie GET, and a cookie POST of the JSON body.
  Reply Get(const std::string& path, const Cookie& who) { return WithCookie("GET", path, who); }
  Reply Post(const std::string& path, const Cookie& who, const nlohmann::json& body) {
    return WithCookie("POST", path, who, body.dump());
  }

  Reply WithBasic(const std::string& method, const std::string& target, const std::string& user,
                  const std::string& password, const std::string& addr = kClient) {
    Request r = Make(method, target, "", addr);
    r.headers.Set("Authorization", BasicHeader(user, password));
    return Serve(r);
  }

  // POST /api/login with the fields given.
  Reply PostLogin(const nlohmann::json& body, const std::string& addr = kClient, bool tls = false) {
    Request r = Make("POST", "/api/login", body.dump(), addr);
    r.tls = tls;
    return Serve(r);
  }

  // The records of a log, decoded; only those with the message when given.
  static std::vector<nlohmann::json> Records(const MemoryLogSink& sink,
                                             const std::string& msg = "") {
    std::vector<nlohmann::json> out;
    for (const auto& line : sink.Lines()) {
      auto rec = nlohmann::json::parse(line);
      if (msg.empty() || rec["msg"] == msg) out.push_back(std::move(rec));
    }
    return out;
  }
  std::vector<nlohmann::json> Audit(const std::string& msg = "") const {
    return Records(*audit_sink_, msg);
  }
  std::vector<nlohmann::json> ProgramLog(const std::string& msg = "") const {
    return Records(*log_sink_, msg);
  }

  testing::TempDir dir_;
  std::shared_ptr<MemoryLogSink> audit_sink_;
  std::shared_ptr<MemoryLogSink> log_sink_;
  std::shared_ptr<auth::FakeClock> clock_;
  std::unique_ptr<Server> server_;
};

}  // namespace zorvik::httpapi::logintest

#endif  // ZORVIK_TESTING_ROUTETEST_H_
