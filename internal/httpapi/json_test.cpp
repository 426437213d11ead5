/*
 * Exercises the reply and the body side of the JSON helpers on in-memory requests and recorders.
 * The reply tests compare whole bodies byte for byte, final line feed included, so a change in key
 * order, escaping or number format fails them. The body tests bind a Target with FieldsOf and pass
 * it to readJSON, mostly through Read, which turns the outcome into one string: empty on success,
 * otherwise the message of the error reply. The cap test calls readJSON itself because it also
 * looks at the reply headers.
 */
#include "internal/httpapi/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zorvik::httpapi {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(JSONReplyTest, ErrorReplyShapeAndHeaders) {
  ResponseRecorder w;
  writeError(w, 403, "forbidden", "insufficient privileges");
  EXPECT_EQ(w.code(), 403);
  EXPECT_EQ(w.body(), "{\"error\":{\"code\":\"forbidden\",\"message\":\"insufficient privileges\"}}\n");
  EXPECT_EQ(w.headers().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.headers().Get("Cache-Control"), "no-store");

  ResponseRecorder by_code;
  // No status is passed here, so the 501 has to come from the code table.
  writeError(by_code, "unsupported", "not implemented yet");
  EXPECT_EQ(by_code.code(), 501);
  struct {
    const char* code;
    int status;
  } table[] = {{"bad_request", 400}, {"mfa_required", 401}, {"writes_disabled", 403},
               {"not_found", 404},   {"method_not_allowed", 405}, {"mode", 409},
               {"blocked", 429},     {"apply_failed", 500},  {"mysql_error", 502},
               {"no_such_code", 500}};
  for (const auto& c : table) EXPECT_EQ(StatusOfCode(c.code), c.status) << c.code;
}

TEST(JSONReplyTest, EncodingEscapesAndOrder) {
  // Each stray byte becomes its own U+FFFD: the cut-off sequence e2 82 gives two, not one. Whole
  // doubles lose their fraction (1.0 is sent as 1), and exponents are not zero-padded (1e-7, not
  // 1e-07).
  struct Case {
    nlohmann::json value;
    const char* want;
  } cases[] = {
      {"<b>Tom & Jerry</b>", R"("\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e")"},
      {std::string("bad \xff\xfe utf8 \xe2\x82"), R"("bad \ufffd\ufffd utf8 \ufffd\ufffd")"},
      {std::string("line\xe2\x80\xa8sep \xc3\xa9"), "\"line\\u2028sep \xc3\xa9\""},
      {"tab\tnl\nquote\"back\\ ctl\x01", R"("tab\tnl\nquote\"back\\ ctl\u0001")"},
      {nlohmann::json{{"b", 1}, {"a", 2}, {"B", 3}}, R"({"B":3,"a":2,"b":1})"},
      {1.0, "1"},
      {0.5, "0.5"},
      {1e21, "1e+21"},
      {1e-7, "1e-7"},
      {123456789.0, "123456789"},
      {-3, "-3"},
      {nullptr, "null"},
      {nlohmann::json::array({true, false}), "[true,false]"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeJSON(c.value), std::string(c.want) + "\n");

  nlohmann::ordered_json rec;
  rec["zeta"] = 1;
  rec["alpha"] = 2;
  EXPECT_EQ(EncodeJSON(rec), "{\"zeta\":1,\"alpha\":2}\n");  // record order kept
}

// The 202 and the "x" are already out, so the 500 passed to writeJSON is lost and its body lands
// behind the "x".
TEST(JSONReplyTest, WriteJSONAfterAnEarlierWrite) {
  ResponseRecorder w;
  w.WriteHeader(202);
  (void)w.Write("x");
  writeJSON(w, 500, nlohmann::json{{"a", 1}});
  EXPECT_EQ(w.code(), 202);
  EXPECT_EQ(w.body(), "x{\"a\":1}\n");
}

struct Target {
  std::string name;
  int64_t quota = -1;
  bool on = false;
  std::vector<std::string> tags;
  int small = 0;
};

// The result holds pointers into `t`, so `t` must outlive it. The key is "quota_mb" while the
// member is `quota`; error texts carry the key.
BodyFields FieldsOf(Target& t) {
  BodyFields f;
  f.Add("name", &t.name).Add("quota_mb", &t.quota).Add("on", &t.on).Add("tags", &t.tags).Add("small", &t.small);
  return f;
}

// Runs readJSON over `body`; answers the error message ("" on success).
std::string Read(const std::string& body, Target& t, size_t limit = 0) {
  Request r = NewTestRequest("POST", "/x", body);
  ResponseRecorder w;
  BodyFields f = FieldsOf(t);
  if (readJSON(w, r, f, limit)) {
    // On success readJSON must leave the reply untouched, since the handler still has to choose
    // its own status and headers.
    EXPECT_FALSE(w.wrote());
    return "";
  }
  EXPECT_EQ(w.code(), 400);
  auto v = nlohmann::json::parse(w.body());
  EXPECT_EQ(v["error"]["code"], "bad_request");
  return v["error"]["message"].get<std::string>();
}

// Covers what is accepted, what is refused and with which text. 4294967296 is 2^32: it would fit
// the int64 field but not `small`, so the error names type int. Input of spaces alone counts as
// empty and gives "EOF", while an object cut off after its colon is a parse error.
TEST(ReadJSONTest, StrictDecoding) {
  struct Case {
    const char* body;
    const char* error;  // "" for success, else a part of the message
  } cases[] = {
      {R"({"name":"a","quota_mb":5,"on":true,"tags":["x"],"small":3})", ""},
      {R"({"NAME":"a"})", ""},                  // letter case ignored
      {R"({"name":"a"} {"name":"b"})", ""},     // what follows the first value is ignored
      {R"({"name":null})", ""},                 // null leaves the field alone
      {"null", ""},
      {R"({"name":"a","extra":1})", "json: unknown field \"extra\""},
      {R"({"quota_mb":"5"})", "cannot unmarshal string into field \"quota_mb\" of type int64"},
      {R"({"quota_mb":1.5})", "cannot unmarshal number 1.5"},
      {R"({"small":4294967296})", "of type int"},
      {R"({"tags":[1]})", "cannot unmarshal number"},
      {R"({"on":"yes"})", "of type bool"},
      {R"(["a"])", "cannot unmarshal array"},
      {"", "EOF"},
      {"   ", "EOF"},
      {R"({"name":)", "parse error"},
      {R"({"name" "a"})", "parse error"},
  };
  for (const Case& c : cases) {
    // A new Target for each row keeps values decoded by one row out of the next. The loop looks at
    // messages only; decoded values are checked after it.
    Target t;
    std::string msg = Read(c.body, t);
    if (std::string(c.error).empty()) {
      EXPECT_EQ(msg, "") << c.body;
    } else {
      EXPECT_THAT(msg, StartsWith("invalid JSON body: ")) << c.body;
      EXPECT_THAT(msg, HasSubstr(c.error)) << c.body;
    }
  }
  Target t;
  // The trailing word is not even JSON, yet the call succeeds because decoding stops after the
  // first value.
  ASSERT_EQ(Read(R"({"NAME":"a","quota_mb":7,"tags":["p","q"]} trailing)", t), "");
  EXPECT_EQ(t.name, "a");
  EXPECT_EQ(t.quota, 7);
  EXPECT_EQ(t.tags, (std::vector<std::string>{"p", "q"}));
  Target first;
  ASSERT_EQ(Read(R"({"name":"a"} {"name":"b"})", first), "");
  EXPECT_EQ(first.name, "a");

  // Both fields may share one destination here, as only Has is asked. A null counts as carried
  // although it assigns nothing.
  BodyFields seen;
  std::string name;
  seen.Add("name", &name);
  seen.Add("other", &name);
  ASSERT_TRUE(seen.Decode(nlohmann::json{{"name", nullptr}}));
  EXPECT_TRUE(seen.Has("name"));
  EXPECT_FALSE(seen.Has("other"));
}

TEST(ReadJSONTest, BodyCaps) {
  // The opening part is 9 bytes and the closing quote and brace are 2, so n = 1024 gets 1013
  // letters: 9 + 1013 + 2. n must be at least 11, or the unsigned subtraction wraps.
  auto body_of = [](size_t n) {  // a valid JSON object of exactly n bytes
    std::string s = "{\"name\":\"";
    s += std::string(n - s.size() - 2, 'a');
    return s + "\"}";
  };
  // Sizes sit on both sides of each cap: 1024 passes a cap of 1024 and 1025 fails; with limit 0
  // the same holds for 1048576 and 1048577.
  struct Case {
    size_t size;
    size_t limit;
    bool ok;
  } cases[] = {{1024, 1024, true}, {1025, 1024, false}, {1 << 20, 0, true}, {(1 << 20) + 1, 0, false}};
  for (const Case& c : cases) {
    Target t;
    Request r = NewTestRequest("POST", "/x", body_of(c.size));
    ResponseRecorder w;
    BodyFields f = FieldsOf(t);
    EXPECT_EQ(readJSON(w, r, f, c.limit), c.ok) << c.size << " " << c.limit;
    if (!c.ok) {
      EXPECT_THAT(w.body(), HasSubstr("invalid JSON body: http: request body too large"));
      EXPECT_EQ(w.headers().Get("Connection"), "close");  // the transport closes after the reply
    }
  }
}

}  // namespace
}  // namespace zorvik::httpapi
