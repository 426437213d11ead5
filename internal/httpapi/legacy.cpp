/*
 * Collects form values from a request and answers it as URL-encoded text or as JSON. legacyKV and
 * legacyList ask wantsJSON first, which may read the body to look for `json` and relies on
 * FormValues putting it back. legacyError goes through legacyKV, and the text forms end in
 * legacyText.
 */
#include "internal/httpapi/legacy.h"

#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/kv.h"
#include "internal/httpapi/json.h"

namespace zorvik::httpapi {
namespace {

// The most of a form body read (as Go's net/http does).
constexpr size_t kMaxFormBody = 10 << 20;

// Splitting comes before unescaping, so an escaped %26 or %3D stays inside its name or value
// instead of acting as a separator.
void AppendPairs(std::string_view text, std::vector<std::pair<std::string, std::string>>& out) {
  for (const std::string& part : Split(text, "&")) {
    if (part.empty()) continue;
    Cut c = CutString(part, "=");
    auto k = QueryUnescape(c.before);
    auto v = QueryUnescape(c.after);
    if (!k || !v) continue;
    out.emplace_back(std::move(*k), std::move(*v));
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> FormValues(Request& r) {
  std::vector<std::pair<std::string, std::string>> out;
  if (r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
    std::string ct = ToLower(r.headers.Get("Content-Type"));
    // Cuts parameters such as "; charset=utf-8". Without a semicolon, find gives npos and the
    // whole string stays.
    ct = ct.substr(0, ct.find(';'));
    if (TrimSpace(ct) == "application/x-www-form-urlencoded") {
      auto body = r.ReadBodyUpTo(kMaxFormBody);
      if (body) {
        AppendPairs(*body, out);
        // The body is moved from here, so the pairs must have been taken out of it first.
        r.SetBody(std::move(*body));
      }
    }
  }
  // Query pairs come last, so FormValue prefers the body: a=1 in the body beats ?a=2.
  for (const auto& p : r.QueryPairs()) out.push_back(p);
  return out;
}

std::string FormValue(Request& r, std::string_view name) {
  for (auto& [k, v] : FormValues(r)) {
    if (k == name) return v;
  }
  return "";
}


std::string EncodeSortedQuery(const std::map<std::string, std::string>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k);
    out += '=';
    out += QueryEscape(v);
  }
  return out;
}

bool wantsJSON(Request& r) {
  // Checked first because a match spares reading the body.
  if (r.headers.Get("Accept").find("application/json") != std::string::npos) return true;
  return da::IsTrue(FormValue(r, "json"));
}

void legacyText(ResponseWriter& w, std::string_view body) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.WriteHeader(200);
  (void)w.Write(body);
}

void legacyError(ResponseWriter& w, Request& r, std::string_view text, std::string_view details) {
  std::map<std::string, std::string> pairs = {
      {"details", std::string(details)}, {"error", "1"}, {"text", std::string(text)}};
  legacyKV(w, r, pairs);
}

void legacyList(ResponseWriter& w, Request& r, const std::vector<std::string>& names) {
  if (wantsJSON(r)) {
    writeJSON(w, 200, nlohmann::json(names));
    return;
  }
  std::string body;
  for (const auto& n : names) {
    // Every entry adds at least "list[]=", so `body` is empty only before the first one, even when
    // a name is empty.
    if (!body.empty()) body += '&';
    body += "list[]=";
    body += QueryEscape(n);
  }
  legacyText(w, body);
}

void legacyKV(ResponseWriter& w, Request& r, const std::map<std::string, std::string>& pairs) {
  if (wantsJSON(r)) {
    writeJSON(w, 200, nlohmann::json(pairs));
    return;
  }
  legacyText(w, EncodeSortedQuery(pairs));
}

}  // namespace zorvik::httpapi
