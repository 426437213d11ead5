// Discovery of a component's newest version (Syncer::discover) and the
// discovery hosts (BasesFromEnv); declared in syncer.h.
#include "internal/repo/syncer.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "internal/base/strings.h"
#include "internal/repo/versions.h"

namespace zorvik::repo {
namespace {

using nlohmann::json;

constexpr size_t k1MiB = 1 << 20;
constexpr size_t k4MiB = 4 << 20;
constexpr size_t k8MiB = 8 << 20;

// The first group of every non-overlapping match, leftmost first.
Result<std::vector<std::string>> Matches(std::string_view pattern, std::string_view body) {
  RE2 re(pattern, RE2::Quiet);
  if (!re.ok()) return Fail(Errorf("error parsing regexp: {}", re.error()));
  // Group 1 is what the loop collects; without one, every match would yield just an empty string.
  if (re.NumberOfCapturingGroups() < 1)
    return Fail(Errorf("pattern {} has no capture group", Quote(pattern)));
  std::vector<std::string> out;
  re2::StringPiece input(body.data(), body.size());
  re2::StringPiece groups[2];
  size_t pos = 0;
  while (pos <= input.size() && re.Match(input, pos, input.size(), RE2::UNANCHORED, groups, 2)) {
    // A group that took no part in the match has null data and is kept as an empty string.
    out.emplace_back(groups[1].data() == nullptr ? "" : std::string(groups[1]));
    size_t end = groups[0].data() - input.data() + groups[0].size();
    // An empty match must move on by one, or the same place would match forever. At the end of the
    // input this makes pos size + 1, which ends the loop.
    pos = groups[0].empty() ? end + 1 : end;
  }
  return out;
}

Result<json> ParseJSON(std::string_view body) {
  // The false argument turns exceptions off; malformed text gives a discarded value instead, which
  // becomes an ordinary error here.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return Fail(Error("invalid JSON document"));
  return doc;
}

}  // namespace

Result<Bases> BasesFromEnv() {
  Bases b;
  for (auto [env, dst] :
       {std::pair{"ZORVIK_REPO_GITHUB", &b.github}, std::pair{"ZORVIK_REPO_PECL", &b.pecl}}) {
    const char* v = std::getenv(env);
    if (v == nullptr || *v == 0) continue;
    std::string s(v);
    if (!s.starts_with("https://") || IsDirectAdminURL(s))
      return Fail(Errorf("{} must be an https:// base: {}", env, Quote(s)));
    while (s.ends_with("/")) s.pop_back();
    *dst = s;
  }
  return b;
}

// Answers the version and, for "phpjson" only, the lower-case checksum published with it;
// otherwise the second string is empty. "pinned" and "same" return at once and skip the track
// filter; the other types gather candidates that are filtered together at the end.
Result<std::pair<std::string, std::string>> Syncer::discover(
    Context& ctx, const std::map<std::string, std::string>& found, const Component& c) {
  const Discover& d = c.discover;
  std::vector<std::string> candidates;
  std::string published;
  if (d.type == "pinned") return std::pair{d.version, std::string()};
  if (d.type == "same") {
    // The version is copied from an earlier component's result, so the order of the manifest
    // matters.
    auto it = found.find(d.as);
    if (it == found.end())
      return Fail(Errorf("discover: {} must come before {} in the manifest", d.as, c.name));
    return std::pair{it->second, std::string()};
  }
  if (d.type == "listing") {
    std::string body = TRY(getBody(ctx, d.url, k8MiB));
    candidates = TRY(Matches(d.pattern, body));
  } else if (d.type == "github") {
    // The tag is spliced in as a regular expression and must bring the capture group. The closing
    // quote ties the match to the end of the link: with "v([0-9.]+)", v1.10.0 followed by a quote
    // gives 1.10.0, while v2.0.0-rc1 does not match.
    const std::string expr = "/releases/tag/" + d.tag + "\"";
    std::optional<Error> last_error;
    // The second feed is read only when the first failed or matched nothing. Matches that the
    // track filter later drops still end the loop.
    for (const char* feed : {"releases.atom", "tags.atom"}) {
      auto body = getBody(ctx, bases.github + "/" + d.repo + "/" + feed, k4MiB);
      if (!body) {
        // Being rate limited ends discovery at once, while other errors are kept and the next feed
        // is tried.
        if (body.error().Is(errRateLimited)) return Fail(body.error());
        last_error = body.error();
        continue;
      }
      candidates = TRY(Matches(expr, *body));
      if (!candidates.empty()) break;
    }
    // A feed's error counts only when no feed gave a candidate.
    if (candidates.empty() && last_error) return Fail(*last_error);
  } else if (d.type == "pecl") {
    std::string body =
        TRY(getBody(ctx, bases.pecl + "/rest/r/" + ToLower(d.package) + "/allreleases.xml", k4MiB));
    pugi::xml_document doc;
    pugi::xml_parse_result pr = doc.load_buffer(body.data(), body.size());
    if (!pr) return Fail(Errorf("pecl allreleases: {}", pr.description()));
    // Compares names without their namespace prefix, so "a:r" and "r" are both taken as "r".
    auto local = [](const pugi::xml_node& n) {
      std::string_view name = n.name();
      size_t colon = name.rfind(':');
      return colon == std::string_view::npos ? name : name.substr(colon + 1);
    };
    auto text_of = [&](const pugi::xml_node& parent, std::string_view want) {
      for (pugi::xml_node k : parent.children())
        if (k.type() == pugi::node_element && local(k) == want) return std::string(k.text().get());
      return std::string();
    };
    pugi::xml_node root = doc.document_element();
    for (pugi::xml_node r : root.children()) {
      if (r.type() != pugi::node_element || local(r) != "r") continue;
      // Upstream's own state decides first; the version still has to pass the track filter below.
      if (text_of(r, "s") == "stable") candidates.push_back(text_of(r, "v"));
    }
  } else if (d.type == "phpjson") {
    std::string body = TRY(getBody(ctx, d.url, k1MiB));
    auto doc = ParseJSON(body);
    if (!doc || !doc->is_object())
      return Fail(Errorf("php release index {}: {}", d.url,
                         doc ? "not a JSON object" : doc.error().message()));
    std::string version;
    if (auto v = doc->find("version"); v != doc->end() && v->is_string()) version = *v;
    candidates.push_back(version);
    if (auto src = doc->find("source"); src != doc->end() && src->is_array()) {
      for (const json& s : *src) {
        if (!s.is_object()) continue;
        auto fn = s.find("filename");
        auto sha = s.find("sha256");
        // Only the .tar.xz archive of this very version supplies the checksum, for example
        // php-8.4.12.tar.xz. Without such an entry published stays empty, and fetchVersion refuses
        // files whose verify is "sha256".
        if (fn != s.end() && fn->is_string() && *fn == "php-" + version + ".tar.xz" &&
            sha != s.end() && sha->is_string())
          published = ToLower(sha->get<std::string>());
      }
    }
  } else if (d.type == "composer") {
    std::string body = TRY(getBody(ctx, d.url, k1MiB));
    auto doc = ParseJSON(body);
    if (!doc) return Fail(doc.error().Wrap("composer versions"));
    if (doc->is_object()) {
      if (auto st = doc->find("stable"); st != doc->end() && st->is_array()) {
        for (const json& e : *st) {
          if (!e.is_object()) continue;
          auto v = e.find("version");
          candidates.push_back(v != e.end() && v->is_string() ? v->get<std::string>() : "");
        }
      }
    } else if (!doc->is_null()) {
      // A JSON null passes as a list without candidates; an array, a number or a string is an
      // error.
      return Fail(Error("composer versions: not a JSON object"));
    }
  } else if (d.type == "jsonfield") {
    std::string body = TRY(getBody(ctx, d.url, k1MiB));
    json doc = TRY(ParseJSON(body));
    std::string v;
    if (doc.is_object()) {
      if (auto f = doc.find(d.field); f != doc.end() && f->is_string()) v = *f;
    }
    candidates.push_back(v);
  } else {
    return Fail(Errorf("unknown discover type {}", Quote(d.type)));
  }
  std::vector<std::string> stable = FilterStable(candidates, c.track);
  if (stable.empty()) return Fail(Errorf("no stable version found (track {})", Quote(c.track)));
  // The checksum fits the chosen version because "phpjson" offers a single candidate.
  return std::pair{newest(stable), published};
}

}  // namespace zorvik::repo
