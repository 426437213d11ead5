// Test support for the signed-in routes: a server on a fresh demo tree with a
// session store on a fake clock, signed-in cookie requests through the whole
// handler chain, and the audit records written.
#ifndef ZORVIK_INTERNAL_HTTPAPI_ROUTES_SESSION_TESTUTIL_H_
#define ZORVIK_INTERNAL_HTTPAPI_ROUTES_SESSION_TESTUTIL_H_

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "internal/auth/brute.h"
#include "internal/auth/clock.h"
#include "internal/auth/session.h"
#include "internal/auth/verify.h"
#include "internal/base/log.h"
#include "internal/da/paths.h"
#include "internal/httpapi/http.h"
#include "internal/httpapi/server.h"
#include "testing/routetest.h"
#include "testing/tempdir.h"

namespace zorvik::httpapi::testutil {

// A stored browser session: the cookie value and the CSRF token.
struct Login {
  std::string token;
  std::string csrf;
};

// The reply of one request.
struct Reply {
  int code = 0;
  nlohmann::json body;  // null when the body is not JSON
  std::string text;
};

class SignedInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteDemoTree(dir_.path());
    MakeServer();
  }
  void TearDown() override { da::ResetPathSettingsForTesting(); }

  // (Re)builds the server on the tree; `pairs` are the passwords of the
  // development verifier (HTTP Basic requests).
  void MakeServer(std::map<std::string, std::string> pairs = {{"admin", "admin-pw"},
                                                              {"alice", "alice-pw"}}) {
    platform::OS os;
    os.Family = "el";
    audit_sink_ = std::make_shared<MemoryLogSink>();
    std::shared_ptr<const auth::Verifier> verifier = auth::NewStaticVerifier(pairs);
    auto s = Server::New(da::Root::Open(Tree()), os, verifier, nullptr, false,
                         Logger(audit_sink_, LogFormat::kJSON), Logger(), false, CustomConf(),
                         logintest::TestRoutes);
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
    clock_ = std::make_shared<auth::FakeClock>();
    server_->ReplaceAuthForTesting(
        std::make_unique<auth::Store>(auth::Duration(0), auth::Duration(0), clock_), nullptr,
        clock_);
  }

  std::string Tree() const { return dir_.Path("directadmin"); }
  std::string UserFile(const std::string& user, const std::string& file) const {
    return Tree() + "/data/users/" + user + "/" + file;
  }
  std::string CustomConf() const { return dir_.Path("zorvik/custom/zorvik.conf"); }
  std::string StateDir() const { return dir_.Path("zorvik/state"); }

  // Appends key=value lines to a file of the tree (a later line of a key
  // wins when read).
  void Append(const std::string& path, const std::string& lines) {
    std::string old = testing::ReadFileOrEmpty(path);
    dir_.WriteFile(path.substr(dir_.path().size() + 1), old + lines, 0600);
  }

  // A stored session of `user` at `level`, as a completed sign-in leaves it.
  Login SignIn(const std::string& user, const std::string& level) {
    auto s = server_->sessions().Create(user, level, level, "192.0.2.99", "test-agent");
    EXPECT_TRUE(s);
    return {s->ID, s->CSRF};
  }

  // One request through the whole handler chain with the session cookie and,
  // for POST, the CSRF header.
  Reply Do(const std::string& method, const std::string& target, const Login& login,
           const std::string& body = "") {
    Request r = NewTestRequest(method, target, body);
    r.remote_addr = "192.0.2.99:40000";
    if (!login.token.empty()) r.headers.Set("Cookie", "zorvik_session=" + login.token);
    if (method != "GET") r.headers.Set("X-CSRF-Token", login.csrf);
    return Serve(r);
  }
  Reply Serve(Request& r) {
    ResponseRecorder w;
    server_->handler()(w, r);
    Reply out;
    out.code = w.code();
    out.text = w.body();
    out.body = nlohmann::json::parse(w.body(), nullptr, false);
    if (out.body.is_discarded()) out.body = nullptr;
    return out;
  }

  // The audit records written so far, decoded.
  std::vector<nlohmann::json> Audit() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : audit_sink_->Lines()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  testing::TempDir dir_;
  std::shared_ptr<MemoryLogSink> audit_sink_;
  std::shared_ptr<auth::FakeClock> clock_;
  std::unique_ptr<Server> server_;
};

}  // namespace zorvik::httpapi::testutil

#endif  // ZORVIK_INTERNAL_HTTPAPI_ROUTES_SESSION_TESTUTIL_H_
