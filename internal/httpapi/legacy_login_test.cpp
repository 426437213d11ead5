/*
 * Sends requests for the login test command through the fixture's server and checks whole replies.
 * Accepted callers get the legacy form, as text or JSON, naming the account acted as. Refused ones
 * get an error code and, where the status is checked, a 401 instead of the legacy 200.
 */
#include <gtest/gtest.h>

#include "testing/routetest.h"

namespace zorvik::httpapi {
namespace {

using logintest::BasicHeader;
using logintest::Reply;

class LegacyLoginTest : public logintest::LoginTest {};

TEST_F(LegacyLoginTest, AnswersTheCaller) {
  const std::string key = "legacy-key-0123456789abcdef";
  // The key is later sent in the password's place of the Basic header, under the user name
  // "admin".
  WriteKey("admin", "script", key, "commands=CMD_API_LOGIN_TEST\n");
  struct Case {
    std::string name, method, target, user, password, accept;
    std::string body;
  };
  // "admin|alice" signs in with admin's password, but the reply names alice and her level.
  const Case cases[] = {
      {"password", "GET", "/CMD_API_LOGIN_TEST", "admin", "admin-pw", "",
       "details=User+admin+%28admin%29&error=0&text=Login+OK"},
      {"login key", "POST", "/CMD_API_LOGIN_TEST", "admin", key, "",
       "details=User+admin+%28admin%29&error=0&text=Login+OK"},
      {"acting as a user", "GET", "/CMD_API_LOGIN_TEST", "admin|alice", "admin-pw", "",
       "details=User+alice+%28user%29&error=0&text=Login+OK"},
      {"JSON by query", "GET", "/CMD_API_LOGIN_TEST?json=yes", "alice", "alice-pw", "",
       "{\"details\":\"User alice (user)\",\"error\":\"0\",\"text\":\"Login OK\"}\n"},
      {"JSON by Accept", "GET", "/CMD_API_LOGIN_TEST", "alice", "alice-pw",
       "text/html, application/json",
       "{\"details\":\"User alice (user)\",\"error\":\"0\",\"text\":\"Login OK\"}\n"},
  };
  for (const auto& c : cases) {
    Request r = Make(c.method, c.target);
    r.headers.Set("Authorization", BasicHeader(c.user, c.password));
    if (!c.accept.empty()) r.headers.Set("Accept", c.accept);
    Reply got = Serve(r);
    EXPECT_EQ(got.code, 200) << c.name;
    EXPECT_EQ(got.text, c.body) << c.name;
    // Expected bodies starting with "{" are the JSON form; the text content type applies to the
    // others.
    if (c.body.front() != '{') {
      EXPECT_EQ(got.headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
    }
  }
}

// The guards answer before the handler runs, so the legacy rule of status 200 for errors does not
// reach these replies.
TEST_F(LegacyLoginTest, RefusalsComeInTheJSONErrorForm) {
  Request none = Make("GET", "/CMD_API_LOGIN_TEST");
  Reply anon = Serve(none);
  EXPECT_EQ(anon.code, 401);
  EXPECT_EQ(anon.ErrorCode(), "unauthorized");

  Reply wrong = WithBasic("GET", "/CMD_API_LOGIN_TEST", "alice", "wrong");
  EXPECT_EQ(wrong.code, 401);
  EXPECT_EQ(wrong.headers.Get("WWW-Authenticate"), "Basic realm=\"ZorvikPanel\"");

  // A cookie POST needs the CSRF header like every other write method.
  logintest::Cookie c = Session("alice", "user");
  // Built by hand to carry the session cookie and no CSRF header. The same session sent through
  // WithCookie below is accepted, so the refusal is not about the session.
  Request post = Make("POST", "/CMD_API_LOGIN_TEST");
  post.headers.Set("Cookie", "zorvik_session=" + c.token);
  EXPECT_EQ(Serve(post).ErrorCode(), "csrf");
  EXPECT_EQ(WithCookie("POST", "/CMD_API_LOGIN_TEST", c).text,
            "details=User+alice+%28user%29&error=0&text=Login+OK");
}

}  // namespace
}  // namespace zorvik::httpapi
