/*
 * Matches requests to handlers by method and path, with patterns made of literal segments, {name}
 * values and a trailing {name...} or "/". Handle parses a pattern, compares it with every earlier
 * one and throws if neither is more specific where both match; only then does it enter the route
 * in a tree of segments for its method. ServeHTTP splits the raw path before decoding it, looks
 * the segments up, and redirects or withholds paths that are not in clean form. It then sets the
 * path values and the masked log path and calls the handler.
 */
#include "internal/httpapi/router.h"

#include <map>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "internal/base/strings.h"

namespace zorvik::httpapi {
namespace {

// kLiteral matches one equal segment, kWild any single segment that is not empty, and kMulti all
// that is left, even if that is one empty segment.
enum class SegKind { kLiteral, kWild, kMulti };

struct Segment {
  SegKind kind;
  std::string text;  // the decoded literal, or the value name ("" for a trailing "/")
};

// Owned by Mux::Impl::routes. The tree nodes hold plain pointers to it, so a route must stay at
// its address once registered.
struct Route {
  std::string pattern;
  std::string method;  // "" for every method
  std::vector<Segment> segs;
  Handler handler;
  RouteOptions options;
};

// How the requests of two patterns relate.
enum class Rel { kEquivalent, kMoreSpecific, kMoreGeneral, kDisjoint, kOverlaps };

// Joins the relations of two aspects, such as method and path or one segment and the next. For
// "/a/{x}" and "/{y}/b" the first segment is more specific and the second more general, which
// gives kOverlaps: both match /a/b and neither is the narrower one.
Rel Combine(Rel a, Rel b) {
  // Checked first because one disjoint aspect settles it: an overlap found in earlier segments no
  // longer matters when a later pair of literals differs.
  if (a == Rel::kDisjoint || b == Rel::kDisjoint) return Rel::kDisjoint;
  if (a == Rel::kEquivalent) return b;
  if (b == Rel::kEquivalent) return a;
  if (a == b) return a;  // both more specific, both more general, or both overlapping
  return Rel::kOverlaps;
}

// Tells how `a` relates to `b`, so the order of the arguments matters. An empty method covers all
// others.
Rel MethodRel(const std::string& a, const std::string& b) {
  if (a == b) return Rel::kEquivalent;
  if (b.empty()) return Rel::kMoreSpecific;
  if (a.empty()) return Rel::kMoreGeneral;
  // GET routes also answer HEAD in Impl::Lookup, so GET counts as the wider of the two here.
  if (a == "HEAD" && b == "GET") return Rel::kMoreSpecific;
  if (a == "GET" && b == "HEAD") return Rel::kMoreGeneral;
  return Rel::kDisjoint;
}

// Walks both patterns segment by segment and folds the results with Combine. The answer describes
// `a` as seen from `b`.
Rel PathRel(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  Rel rel = Rel::kEquivalent;
  for (size_t i = 0;; ++i) {
    bool a_end = i >= a.size(), b_end = i >= b.size();
    if (a_end && b_end) return rel;
    // Without a {x...}, patterns of different length share no path. "/a" and "/a/{x...}" are
    // disjoint too, since the second needs the slash after "a".
    if (a_end || b_end) return Rel::kDisjoint;  // a trailing {x...} needs its slash
    const Segment& x = a[i];
    const Segment& y = b[i];
    if (x.kind == SegKind::kMulti && y.kind == SegKind::kMulti) return Combine(rel, Rel::kEquivalent);
    // `a` takes whatever `b` still asks for, so the remaining segments of `b` need no look.
    if (x.kind == SegKind::kMulti) return Combine(rel, Rel::kMoreGeneral);
    if (y.kind == SegKind::kMulti) return Combine(rel, Rel::kMoreSpecific);
    Rel seg;
    if (x.kind == SegKind::kLiteral && y.kind == SegKind::kLiteral) {
      if (x.text != y.text) return Rel::kDisjoint;
      seg = Rel::kEquivalent;
    } else if (x.kind == SegKind::kLiteral) {
      seg = Rel::kMoreSpecific;
    } else if (y.kind == SegKind::kLiteral) {
      seg = Rel::kMoreGeneral;
    } else {
      // Two one-segment values match the same requests. Their names make no difference.
      seg = Rel::kEquivalent;
    }
    rel = Combine(rel, seg);
  }
}

// Accepts ASCII letters, digits and "_", with no digit in front.
bool ValidName(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Bad patterns are mistakes in the program's route table, so they surface as an exception from
// Mux::Handle and not as a result to check.
[[noreturn]] void Bad(std::string_view pattern, std::string_view why) {
  throw std::logic_error(fmt::format("httpapi: bad route pattern {}: {}", Quote(pattern), why));
}

Route ParsePattern(std::string_view pattern) {
  Route r;
  r.pattern = std::string(pattern);
  std::string_view path = pattern;
  // Splits at the first space: "GET /a" has the method GET, while "/a" leaves it empty and so
  // answers every method.
  if (size_t sp = pattern.find(' '); sp != std::string_view::npos) {
    r.method = std::string(pattern.substr(0, sp));
    path = TrimSpace(pattern.substr(sp + 1));
    if (r.method.empty()) Bad(pattern, "empty method");
    for (char c : r.method) {
      if (c < 'A' || c > 'Z') Bad(pattern, "method must be upper-case letters");
    }
  }
  if (!path.starts_with('/')) Bad(pattern, "path must begin with \"/\"");
  std::string_view rest = path.substr(1);
  std::vector<std::string_view> parts;
  // Runs at least once, so `parts` is not empty: "/" gives one empty part and "/a/" gives "a" and
  // an empty one.
  while (true) {
    size_t slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    bool last = i + 1 == parts.size();
    if (p.empty()) {
      if (!last) Bad(pattern, "empty path segment");
      r.segs.push_back({SegKind::kMulti, ""});  // trailing "/": everything below
      continue;
    }
    if (p.front() == '{') {
      // This also refuses a lone "{", whose last character is "{" as well. The segment therefore
      // has at least two characters and the subtraction below cannot wrap around.
      if (p.back() != '}') Bad(pattern, "a path value must be a whole segment");
      std::string_view name = p.substr(1, p.size() - 2);
      SegKind kind = SegKind::kWild;
      if (name.ends_with("...")) {
        if (!last) Bad(pattern, "{name...} must be the last segment");
        name.remove_suffix(3);
        kind = SegKind::kMulti;
      }
      if (!ValidName(name)) Bad(pattern, fmt::format("bad path value name {}", Quote(name)));
      // Values are handed to the handler by name, so a second one of the same name would clash
      // with the first.
      for (const Segment& s : r.segs) {
        if (s.kind != SegKind::kLiteral && s.text == name) {
          Bad(pattern, fmt::format("duplicate path value name {}", Quote(name)));
        }
      }
      r.segs.push_back({kind, std::string(name)});
      continue;
    }
    // Reached by segments such as "a{b}", where the brace is not in front.
    if (p.find_first_of("{}") != std::string_view::npos) {
      Bad(pattern, "a path value must be a whole segment");
    }
    // Literals are kept decoded because Find compares them with decoded request segments.
    auto lit = PathUnescape(p);
    if (!lit) Bad(pattern, lit.error().message());
    r.segs.push_back({SegKind::kLiteral, std::move(*lit)});
  }
  return r;
}

// Percent-encodes what may not stand in one path segment as it is ("/"
// included, so a decoded "/" stays inside its segment).
std::string EscapeSegment(std::string_view seg) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that the shift below gives 0 to 15 for bytes from 0x80 up as well: 0xE9 becomes
  // "%E9".
  for (unsigned char c : seg) {
    bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// One step in the tree of path segments. All one-segment values at a place share the single `wild`
// child, whatever their names; the names are kept in the Route.
struct Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literal;
  std::unique_ptr<Node> wild;
  const Route* end = nullptr;    // a pattern ends at this node
  const Route* multi = nullptr;  // a pattern's trailing {x...} starts here
};

// Tries the literal child, then the wild one, then the trailing match, and steps back when a
// branch leads nowhere. With "/a/b" and "/{x}/c" registered, /a/c first goes into "a", finds no
// "c" there, and is then found through {x}. Returns null if nothing matches.
const Route* Find(const Node& node, const std::vector<std::string>& segs, size_t i) {
  // `multi` is not considered here. The path /a has no segment left for "/a/", whereas /a/ still
  // has an empty one and matches it.
  if (i == segs.size()) return node.end;
  if (auto it = node.literal.find(segs[i]); it != node.literal.end()) {
    if (const Route* r = Find(*it->second, segs, i + 1)) return r;
  }
  // The empty segment after a final slash is no value, so /a/ does not match "/a/{x}".
  if (node.wild && !segs[i].empty()) {
    if (const Route* r = Find(*node.wild, segs, i + 1)) return r;
  }
  return node.multi;
}

// A request path split at "/" first, then each segment percent-decoded once,
// so that neither an escaped "/" nor an escaped dot can move a segment.
struct Split {
  std::vector<std::string> raw;      // as sent
  std::vector<std::string> decoded;  // each segment percent-decoded (as sent when malformed)
  // False when a segment before the last is empty ("//") or a segment decodes
  // to "." or "..".
  bool clean = true;
};

// "/a%2Fb" gives the single segment "a/b", "/" gives one empty segment, and "/a//b" gives three
// and is not clean. `raw` and `decoded` have the same length and at least one entry, which
// CleanSegments and ServeHTTP rely on.
Split SplitPath(std::string_view raw_path) {
  Split s;
  std::string_view rest = raw_path.starts_with('/') ? raw_path.substr(1) : raw_path;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    s.raw.emplace_back(seg);
    auto d = PathUnescape(seg);
    s.decoded.push_back(d ? std::move(*d) : std::string(seg));
    const std::string& dec = s.decoded.back();
    // An empty segment is accepted only at the end, where it stands for a trailing slash.
    if (dec == "." || dec == ".." || (dec.empty() && slash != std::string_view::npos)) {
      s.clean = false;
    }
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return s;
}

// The decoded segments of the clean form: empty and "." segments dropped, ".."
// drops the segment before it. `trailing` tells whether the clean form ends in
// "/" (the path did, or ended in a dot segment, and is not the root).
std::vector<std::string> CleanSegments(const Split& s, bool* trailing) {
  std::vector<std::string> out;
  for (const std::string& d : s.decoded) {
    if (d.empty() || d == ".") continue;
    if (d == "..") {
      // ".." at the root has nothing to drop and is ignored.
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(d);
  }
  // "/a/b/.." cleans to "a" with a trailing slash, as it names a directory. "/.." leaves no
  // segments, and JoinClean then adds the only slash.
  const std::string& last = s.decoded.back();
  *trailing = !out.empty() && (last.empty() || last == "." || last == "..");
  return out;
}

// The clean form joined by "/", each segment passed through `escape`.
template <typename Escape>
std::string JoinClean(const Split& s, Escape escape) {
  bool trailing = false;
  std::string out;
  for (const std::string& seg : CleanSegments(s, &trailing)) out += "/" + escape(seg);
  if (out.empty() || trailing) out += '/';
  return out;
}

// The clean form as a path to send: each segment escaped on its own.
std::string CleanLocation(const Split& s) { return JoinClean(s, EscapeSegment); }

// The clean form decoded (see CleanDecodedPath).
std::string CleanDecoded(const Split& s) {
  return JoinClean(s, [](const std::string& seg) { return seg; });
}

// Puts no slash in front, and returns an empty string when `from` is past the end.
std::string JoinFrom(const std::vector<std::string>& segs, size_t from) {
  std::string out;
  for (size_t k = from; k < segs.size(); ++k) {
    if (k > from) out += '/';
    out += segs[k];
  }
  return out;
}

}  // namespace

// Meant for comparing, not for sending: "/a%2Fb" and "/a/b" both give "/a/b".
std::string CleanDecodedPath(std::string_view raw_path) {
  return CleanDecoded(SplitPath(raw_path));
}

struct Mux::Impl {
  std::vector<std::unique_ptr<Route>> routes;
  // One tree for each method named in a pattern. Patterns without a method go into any_method.
  std::map<std::string, Node, std::less<>> by_method;
  Node any_method;
  const Route* catch_all = nullptr;  // the bare "/" pattern
  std::vector<std::string> no_redirect;
  bool any_heavy = false;  // a route is marked heavy: Heavy has to look

  // Whether a GET or HEAD of the unclean path `r` is redirected.
  bool Redirects(const Request& r, const Split& segs) const {
    // Clients may repeat a redirected POST as a GET and lose its body, so other methods are not
    // redirected.
    if (r.method != "GET" && r.method != "HEAD") return false;
    std::string clean = CleanDecoded(segs);
    // Tested on the path as the request has it and on its clean form, so "/x/../api/y" is still
    // held back by a prefix "/api/".
    for (const std::string& prefix : no_redirect) {
      if (r.path().starts_with(prefix) || clean.starts_with(prefix)) return false;
    }
    return true;
  }

  Node& Root(const std::string& method) { return method.empty() ? any_method : by_method[method]; }

  // Tries the request's own method, then GET for a HEAD, then patterns without a method. The order
  // cannot hide a narrower path in a later tree: "GET /{x}" beside "/a" is an overlap, which
  // Handle refuses.
  const Route* Lookup(std::string_view method, const std::vector<std::string>& segs) const {
    auto in = [&](std::string_view m) -> const Route* {
      auto it = by_method.find(m);
      return it == by_method.end() ? nullptr : Find(it->second, segs, 0);
    };
    if (const Route* r = in(method)) return r;
    if (method == "HEAD") {
      if (const Route* r = in("GET")) return r;
    }
    return Find(any_method, segs, 0);
  }
};

Mux::Mux() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the unique_ptr needs the complete type of Impl.
Mux::~Mux() = default;

size_t Mux::size() const { return impl_->routes.size(); }

// All checks run before the first change to the tree or the list, so a pattern that throws leaves
// the Mux as it was.
void Mux::Handle(std::string_view pattern, Handler handler, RouteOptions options) {
  if (!handler) Bad(pattern, "no handler");
  auto route = std::make_unique<Route>(ParsePattern(pattern));
  // A misspelt secret name would leave the value readable in the log path, so it is refused at
  // registration.
  for (const std::string& secret : options.secret_path_values) {
    bool found = false;
    for (const Segment& s : route->segs) found |= s.kind != SegKind::kLiteral && s.text == secret;
    if (!found) Bad(pattern, fmt::format("secret path value {} is not in the pattern", Quote(secret)));
  }
  // Compares with every route registered so far, so the order of registration does not decide
  // which of two patterns wins.
  for (const auto& other : impl_->routes) {
    Rel rel = Combine(MethodRel(route->method, other->method), PathRel(route->segs, other->segs));
    if (rel == Rel::kEquivalent) {
      throw std::logic_error(fmt::format("httpapi: route pattern {} duplicates {}",
                                         Quote(pattern), Quote(other->pattern)));
    }
    if (rel == Rel::kOverlaps) {
      throw std::logic_error(fmt::format(
          "httpapi: route pattern {} conflicts with {}: both match some requests and neither "
          "is more specific",
          Quote(pattern), Quote(other->pattern)));
    }
  }
  route->handler = std::move(handler);
  route->options = std::move(options);
  impl_->any_heavy |= route->options.heavy;

  Node* node = &impl_->Root(route->method);
  for (const Segment& s : route->segs) {
    // The route is hung on the node reached so far, not on a child. The null pointer tells the
    // line after the loop that no pattern ends at a node.
    if (s.kind == SegKind::kMulti) {
      node->multi = route.get();
      node = nullptr;
      break;
    }
    if (s.kind == SegKind::kWild) {
      if (!node->wild) node->wild = std::make_unique<Node>();
      node = node->wild.get();
    } else {
      auto& child = node->literal[s.text];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  if (node) node->end = route.get();
  // Only "/" without a method qualifies. "GET /" and "/{x...}" match clean paths but do not answer
  // unclean ones.
  if (route->method.empty() && route->segs.size() == 1 && route->segs[0].kind == SegKind::kMulti &&
      route->segs[0].text.empty()) {
    impl_->catch_all = route.get();
  }
  // Moving the unique_ptr leaves the Route where it is, so the pointers just stored in the tree
  // stay valid, also when the vector grows.
  impl_->routes.push_back(std::move(route));
}

void Mux::SetNoRedirectPrefixes(std::vector<std::string> prefixes) {
  impl_->no_redirect = std::move(prefixes);
}

// Chooses as ServeHTTP does, but without redirects: for an unclean path it names the catch-all
// even where ServeHTTP would answer 301. Empty when nothing matches.
std::string Mux::Match(std::string_view method, std::string_view raw_path) const {
  Split segs = SplitPath(raw_path);
  const Route* r = segs.clean ? impl_->Lookup(method, segs.decoded) : impl_->catch_all;
  return r ? r->pattern : "";
}

bool Mux::Heavy(std::string_view method, std::string_view raw_path) const {
  // Saves splitting the path as long as no route is marked heavy.
  if (!impl_->any_heavy) return false;
  Split segs = SplitPath(raw_path);
  const Route* r = segs.clean ? impl_->Lookup(method, segs.decoded) : impl_->catch_all;
  return r && r->options.heavy;
}

void Mux::ServeHTTP(ResponseWriter& w, Request& r) const {
  Split segs = SplitPath(r.raw_path());
  const Route* route = nullptr;
  if (segs.clean) {
    route = impl_->Lookup(r.method, segs.decoded);
  } else if (impl_->Redirects(r, segs)) {
    // Each segment is escaped on its own, so "//a%2Fb" leads to "/a%2Fb" with the inner slash
    // still escaped. Empty segments are gone, so the location cannot begin with "//", which a
    // browser would take for a host name.
    std::string location = CleanLocation(segs);
    if (!r.raw_query().empty()) location += "?" + r.raw_query();
    w.Header().Set("Location", location);
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(301);
    (void)w.Write("<a href=\"" + location + "\">Moved Permanently</a>.\n\n");
    return;
  } else {
    // Never matched by its segments: only the catch-all may answer.
    route = impl_->catch_all;
  }
  if (!route) {
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.Header().Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(404);
    (void)w.Write("404 page not found\n");
    return;
  }
  bool masked = false;
  std::vector<std::string> log_segs;
  for (size_t i = 0; i < route->segs.size(); ++i) {
    const Segment& s = route->segs[i];
    // Literals carry no value, and a trailing "/" has no name to set one under.
    if (s.kind == SegKind::kLiteral || s.text.empty()) continue;
    std::string value;
    if (s.kind == SegKind::kMulti) {
      // Joins the segments as sent and decodes once: for "/f/{p...}", /f/a%2Fb/c gives "a/b/c". If
      // decoding the whole fails, the segments decoded one by one are used, so only the malformed
      // ones stay as sent.
      auto d = PathUnescape(JoinFrom(segs.raw, i));
      value = d ? std::move(*d) : JoinFrom(segs.decoded, i);
    } else {
      value = segs.decoded[i];
    }
    r.SetPathValue(s.text, std::move(value));
    for (const std::string& secret : route->options.secret_path_values) {
      if (secret != s.text) continue;
      // Copied at the first secret only. A second secret changes the same copy and keeps the
      // earlier mask.
      if (!masked) log_segs = segs.decoded;
      masked = true;
      if (s.kind == SegKind::kMulti) {
        // Cuts off everything behind the value's first segment, so the log shows neither the rest
        // nor how many segments there were.
        log_segs.resize(i + 1);
      }
      log_segs[i] = std::string(kRedacted);
    }
  }
  // Set before the handler runs. Without a secret value the request's log path is left alone.
  if (masked) r.SetLogPath("/" + JoinFrom(log_segs, 0));
  if (route->options.streaming) r.UseProgressLimits();
  route->handler(w, r);
}

Handler Mux::AsHandler() const {
  // Holds a bare pointer to this Mux, which must outlive the returned handler and stay at its
  // address.
  return [this](ResponseWriter& w, Request& r) { ServeHTTP(w, r); };
}

}  // namespace zorvik::httpapi
