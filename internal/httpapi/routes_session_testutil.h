// Test support for the signed-in routes: the route-test fixture
// (testing/routetest.h) with the two accounts these tests sign in as, the
// configuration's brute-force guard, and signed-in cookie requests from one
// client address.
#ifndef ZORVIK_INTERNAL_HTTPAPI_ROUTES_SESSION_TESTUTIL_H_
#define ZORVIK_INTERNAL_HTTPAPI_ROUTES_SESSION_TESTUTIL_H_

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "internal/da/paths.h"
#include "internal/httpapi/http.h"
#include "testing/routetest.h"
#include "testing/tempdir.h"

namespace zorvik::httpapi::testutil {

// A stored browser session: the cookie value and the CSRF token.
using Login = logintest::Cookie;
// The reply of one request.
using Reply = logintest::Reply;

inline constexpr const char* kSignedInClient = "192.0.2.99";

class SignedInTest : public logintest::LoginTest {
 protected:
  void SetUp() override {
    da::ResetPathSettingsForTesting();
    testing::WriteDemoTree(dir_.path());
    MakeServer();
  }

  // (Re)builds the server on the tree; `pairs` are the passwords of the
  // development verifier (HTTP Basic requests).
  void MakeServer(const std::map<std::string, std::string>& pairs = {{"admin", "admin-pw"},
                                                                     {"alice", "alice-pw"}}) {
    LoginTest::MakeServer(pairs, /*fixed_brute=*/false);
  }

  std::string StateDir() const { return dir_.Path("zorvik/state"); }

  // A stored session of `user` at `level`, as a completed sign-in leaves it.
  Login SignIn(const std::string& user, const std::string& level) {
    return Session(user, level, "", kSignedInClient);
  }

  // One request through the whole handler chain with the session cookie and,
  // for POST, the CSRF header.
  Reply Do(const std::string& method, const std::string& target, const Login& login,
           const std::string& body = "") {
    Request r = Make(method, target, body, kSignedInClient);
    if (!login.token.empty()) r.headers.Set("Cookie", "zorvik_session=" + login.token);
    if (method != "GET") r.headers.Set("X-CSRF-Token", login.csrf);
    return Serve(r);
  }
};

}  // namespace zorvik::httpapi::testutil

#endif  // ZORVIK_INTERNAL_HTTPAPI_ROUTES_SESSION_TESTUTIL_H_
