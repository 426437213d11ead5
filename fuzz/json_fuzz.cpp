// The JSON body reader: readJSON over any body answers true or a 400 JSON
// error and never faults; a value that parses encodes (as replies encode) to
// text that parses to the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "internal/httpapi/http.h"
#include "internal/httpapi/json.h"

namespace {

using nlohmann::json;

// Replies write NaN and infinities as null, so those do not come back.
bool AllFinite(const json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const json& e : v) {
      if (!AllFinite(e)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);

  // Every kind of field a handler declares.
  std::string name;
  bool flag = false;
  int small = 0;
  int64_t quota = 0;
  uint64_t bytes = 0;
  double ratio = 0;
  std::vector<std::string> ips;
  std::map<std::string, std::string> settings;
  json extra;
  zorvik::httpapi::BodyFields fields;
  fields.Add("name", &name)
      .Add("flag", &flag)
      .Add("small", &small)
      .Add("quota_mb", &quota)
      .Add("bytes", &bytes)
      .Add("ratio", &ratio)
      .Add("ips", &ips)
      .Add("settings", &settings)
      .Add("extra", &extra)
      .AddCustom("nested", [](const json& v) -> zorvik::Result<void> {
        std::string inner;
        return zorvik::httpapi::BodyFields().Add("inner", &inner).Decode(v);
      });

  zorvik::httpapi::Request r = zorvik::httpapi::NewTestRequest("POST", "/api/x", body);
  zorvik::httpapi::ResponseRecorder w;
  bool ok = zorvik::httpapi::readJSON(w, r, fields, 4096);
  if (ok) {
    FUZZ_CHECK(!w.wrote(), "success wrote a reply");
  } else {
    FUZZ_CHECK(w.code() == 400, "status %d", w.code());
    auto reply = json::parse(w.body(), nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(reply.is_object() && reply["error"]["code"] == "bad_request", "reply %s",
               w.body().c_str());
  }

  auto value = zorvik::httpapi::ParseFirstJSON(body);
  if (value && AllFinite(*value)) {
    std::string text = zorvik::httpapi::EncodeJSON(*value);
    auto again = zorvik::httpapi::ParseFirstJSON(text);
    FUZZ_CHECK(again.has_value() && *again == *value, "%s does not read back", text.c_str());
  }
  return 0;
}
