// The router over any method and request target: the target's path and query
// parse, the route that serves it is the one Match names, a `{name}` value is
// never empty, a secret path value is masked in the log path, and a redirect
// never carries a byte that could end its header.
//
// Input: the method, a NUL, the target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/base/strings.h"
#include "internal/httpapi/http.h"
#include "internal/httpapi/router.h"

namespace {

using zorvik::httpapi::Mux;
using zorvik::httpapi::Request;
using zorvik::httpapi::ResponseWriter;

// Patterns of every kind the route table uses. The handler records the
// pattern that served the request.
const Mux& TheMux(std::string* served) {
  static Mux* mux = [served] {
    auto* m = new Mux;
    m->SetNoRedirectPrefixes({"/api/", "/CMD_"});  // as the server sets them
    auto add = [m, served](const char* pattern, zorvik::httpapi::RouteOptions opts = {}) {
      std::string p = pattern;
      m->Handle(
          p,
          [served, p](ResponseWriter& w, Request&) {
            *served = p;
            w.WriteHeader(200);
          },
          std::move(opts));
    };
    add("/");
    add("GET /api/version");
    add("POST /api/login");
    add("GET /api/session/state");
    add("GET /api/user/domains/{domain}");
    add("POST /api/user/email/{domain}/accounts/{name}/delete");
    add("POST /api/user/email/{domain}/forwarders");
    add("GET /api/files/{path...}");
    add("GET /api/static/");
    add("POST /api/hooks/{token}", {{"token"}});
    add("POST /api/deploy/{repo}/{token...}", {{"token"}});
    add("/CMD_API_SHOW_USERS");
    add("GET /api/a%2Fb/{x}");
    return m;
  }();
  return *mux;
}

bool HasCtl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string served;
  const Mux& mux = TheMux(&served);
  auto [method, target] =
      zorvik::fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));

  Request r = zorvik::httpapi::NewTestRequest(std::string(method), std::string(target));
  for (const auto& [k, v] : r.QueryPairs()) {
    FUZZ_CHECK(r.HasQuery(k), "query %s lost", zorvik::Quote(k).c_str());
  }

  served.clear();
  zorvik::httpapi::ResponseRecorder w;
  mux.ServeHTTP(w, r);
  if (!served.empty()) {
    std::string match = mux.Match(r.method, r.raw_path());
    FUZZ_CHECK(match == served, "served by %s, Match names %s", served.c_str(), match.c_str());
    for (const char* name : {"domain", "name", "repo"}) {
      if (served.find(std::string("{") + name + "}") != std::string::npos) {
        FUZZ_CHECK(!r.PathValue(name).empty(), "empty {%s}", name);
      }
    }
    if (served.find("{token") != std::string::npos && !r.PathValue("token").empty()) {
      FUZZ_CHECK(r.log_path().find("REDACTED") != std::string::npos, "token not masked: %s",
                 r.log_path().c_str());
    }
  }
  // Only GET and HEAD outside the API are ever redirected to a clean path.
  if (w.code() / 100 == 3) {
    FUZZ_CHECK(r.method == "GET" || r.method == "HEAD", "%s redirected", r.method.c_str());
    FUZZ_CHECK(!r.raw_path().starts_with("/api/") && !r.raw_path().starts_with("/CMD_"),
               "API path redirected");
  }
  if (w.code() / 100 == 3 && !HasCtl(target)) {
    std::string location = w.headers().Get("Location");
    FUZZ_CHECK(!HasCtl(location), "location %s", zorvik::Quote(location).c_str());
  }
  return 0;
}
