/*
 * Checks how the legacy replies choose between text and JSON, and the exact bytes of each form.
 * The first part varies query, Accept header and form body with one fixed error; the second reuses
 * a single request for lists and pairs.
 */
#include "internal/httpapi/legacy.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
namespace {

TEST(Legacy, ReplyForms) {
  // `json` is the form expected. "json=ON" in a form body counts as true, while "json=1" sent as
  // text/plain is not parsed as a form and leaves the reply as text.
  struct Case {
    std::string method, target, accept, content_type, body;
    bool json;
  };
  const Case cases[] = {
      {"GET", "/CMD_X", "", "", "", false},
      {"GET", "/CMD_X?json=yes", "", "", "", true},
      {"GET", "/CMD_X?json=no", "", "", "", false},
      {"GET", "/CMD_X", "text/html, application/json", "", "", true},
      {"POST", "/CMD_X", "", "application/x-www-form-urlencoded", "a=1&json=ON", true},
      {"POST", "/CMD_X", "", "text/plain", "json=1", false},
  };
  for (const auto& c : cases) {
    Request r = NewTestRequest(c.method, c.target, c.body);
    if (!c.accept.empty()) r.headers.Set("Accept", c.accept);
    if (!c.content_type.empty()) r.headers.Set("Content-Type", c.content_type);
    ResponseRecorder w;
    legacyError(w, r, "Unable to show user", "User does not exist");
    EXPECT_EQ(w.code(), 200);
    if (c.json) {
      EXPECT_EQ(w.body(),
                "{\"details\":\"User does not exist\",\"error\":\"1\",\"text\":\"Unable to show "
                "user\"}\n")
          << c.target << " " << c.body;
    } else {
      EXPECT_EQ(w.body(), "details=User+does+not+exist&error=1&text=Unable+to+show+user")
          << c.target << " " << c.body;
    }
    // The form body stays readable for the handler after the check.
    EXPECT_EQ(*r.ReadBodyUpTo(1024), c.body);
  }

  Request r = NewTestRequest("GET", "/CMD_API_SHOW_USERS");
  ResponseRecorder list;
  // Only names are escaped, the brackets stay literal. The last name is two UTF-8 bytes, C3 BC,
  // and so becomes %C3%BC.
  legacyList(list, r, {"alice", "b o&b", "ü"});
  EXPECT_EQ(list.body(), "list[]=alice&list[]=b+o%26b&list[]=%C3%BC");
  ResponseRecorder empty;
  legacyList(empty, r, {});
  EXPECT_EQ(empty.body(), "");
  ResponseRecorder kv;
  // The pairs are given with z first and come out sorted. An "=" inside a value becomes %3D, while
  // ~ - _ . pass unchanged.
  legacyKV(kv, r, {{"z", "1"}, {"a", "x=y~-_."}});
  EXPECT_EQ(kv.body(), "a=x%3Dy~-_.&z=1");
  // Turns the same request into one that wants JSON: an empty list is now "[]" and a line feed,
  // where the text form was an empty body.
  r.headers.Set("Accept", "application/json");
  ResponseRecorder jlist;
  legacyList(jlist, r, {});
  EXPECT_EQ(jlist.body(), "[]\n");
}

}  // namespace
}  // namespace zorvik::httpapi
