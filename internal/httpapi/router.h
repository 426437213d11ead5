// The route multiplexer: method and path patterns with named values.
//
// A pattern is "METHOD /path" or a bare path (every method). Path segments are
// literal text, `{name}` (exactly one non-empty segment) or, as the last
// segment only, `{name...}` (the rest of the path, possibly empty, after the
// slash). A pattern ending in "/" matches every path below it, so "/" matches
// every request.
//
// A request is served by the most specific pattern that matches its method
// and path: a literal segment beats a named one, a named one beats a trailing
// `{name...}`, a pattern with a method beats a bare one, and a GET pattern also
// serves HEAD (the transport suppresses the body). Registering the same
// pattern twice, or two patterns that match some request with neither being
// more specific (such as "GET /a/{x}" and "GET /{y}/b"), is a programming
// defect: Handle throws std::logic_error with a message naming both patterns,
// which stops the process at start-up.
//
// A request path is split at "/" first and each segment is then
// percent-decoded once: an escaped "/" stays inside its segment (a `{name}`
// value may hold "/"), and a path is matched segment by segment, never by a
// decoded and re-joined text. A path is in clean form when no segment before
// the last is empty and no segment decodes to "." or "..". An unclean path is
// never matched by its segments: a GET or HEAD of it is redirected (301) to its
// clean form unless it lies under a no-redirect prefix; every other request
// for it (any other method, or a no-redirect prefix) goes to the catch-all "/"
// (the plain-text 404 without one). No method but GET and HEAD is ever
// redirected.
//
// Routes are kept in a tree by segment, so matching visits only the segments
// of the request path, not every pattern.
#ifndef ZORVIK_INTERNAL_HTTPAPI_ROUTER_H_
#define ZORVIK_INTERNAL_HTTPAPI_ROUTER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {

// What the logs show in place of a secret path value.
inline constexpr std::string_view kRedacted = "REDACTED";

struct RouteOptions {
  // Names of path values that carry secrets (a webhook token): the access
  // log shows kRedacted in their place (Request::log_path).
  std::vector<std::string> secret_path_values;
  // The route moves large or long-lived bodies (exports, imports, downloads,
  // uploads, terminal streams): its requests run under progress limits
  // (Request::UseProgressLimits) instead of the whole-request read and
  // write limits.
  bool streaming = false;
  // The route's handler is long on the CPU without waiting (a listing of a
  // large folder): its requests run in the transport's bounded heavy class,
  // beside the short requests instead of ahead of them (ServeOptions::heavy).
  bool heavy = false;
};

// The clean form of a raw request path, decoded: split at "/", each segment
// percent-decoded once, empty and "." segments dropped, ".." dropping the
// segment before it, joined by "/" (a trailing "/" kept). Equals the decoded
// path for a path in clean form. For prefix tests only ("/api/"): a decoded "/"
// inside a segment cannot be told from a separator here, so never route on it.
std::string CleanDecodedPath(std::string_view raw_path);

class Mux {
 public:
  Mux();
  ~Mux();
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;

  // Registers `handler` for `pattern`. Throws std::logic_error on a malformed,
  // duplicate or conflicting pattern. Not safe to call while serving.
  void Handle(std::string_view pattern, Handler handler, RouteOptions options = {});

  // Unclean paths whose decoded path or clean form (CleanDecodedPath) begins
  // with one of `prefixes` are never redirected ("/api/": a client of the API
  // gets an answer of the API, not a new target). Not safe to call while
  // serving.
  void SetNoRedirectPrefixes(std::vector<std::string> prefixes);

  // Serves one request: sets the path values (and the masked log path) of the
  // matched route and calls its handler; unclean paths as described above.
  // With no matching route: 404 with the plain text "404 page not found".
  void ServeHTTP(ResponseWriter& w, Request& r) const;

  // A Handler that calls ServeHTTP on this mux (which must outlive it).
  Handler AsHandler() const;

  // The pattern text that would serve `method` and `raw_path` (as
  // registered), or "" when none does; for an unclean path the catch-all's
  // (redirects aside). For tests and diagnostics.
  std::string Match(std::string_view method, std::string_view raw_path) const;

  // Whether the route that would serve `method` and `raw_path` is marked
  // heavy (RouteOptions::heavy). Cheap: for the transport's I/O threads.
  bool Heavy(std::string_view method, std::string_view raw_path) const;

  // Number of registered patterns.
  size_t size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvik::httpapi

#endif  // ZORVIK_INTERNAL_HTTPAPI_ROUTER_H_
