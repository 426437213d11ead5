/*
 * Parses, checks and rewrites the Redirect lines of a document root's .htaccess. Listing, adding
 * and deleting all read the file through ReadDocHtaccess and share one line pattern, so a redirect
 * that is listed can also be found by its path for deletion. The two editing functions write
 * nothing themselves: they return a change set holding the whole new file text for the caller to
 * commit.
 */
#include "internal/domains/redirects.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <set>

#include "internal/base/strings.h"
#include "internal/da/kv.h"
#include "internal/domains/sitefiles.h"
#include "internal/domains/webextras.h"

namespace zorvik::domains {
namespace {

constexpr std::string_view kReason = "public_html/.htaccess";

// The pattern is compiled on the first call and kept, since compiling costs far more than
// matching. Keywords match in this letter case only.
const RE2& RedirectLine() {
  static const RE2 re(
      R"(^\s*Redirect(?:\s+(301|302|permanent|temp|seeother|gone))?\s+(\S+)\s+(\S+)\s*$)");
  return re;
}

const RE2& LocalPath() {
  static const RE2 re(R"(^/[A-Za-z0-9._~!$&'()*+,;=:@%/-]*$)");
  return re;
}

struct Parsed {
  std::string type, from, to;
};

bool ParseLine(const std::string& line, Parsed* p) {
  return RE2::FullMatch(line, RedirectLine(), &p->type, &p->from, &p->to);
}

// A URL with an http or https scheme (any letter case) and a host.
bool FullHTTPURL(std::string_view to) {
  size_t colon = to.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = ToLower(to.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = to.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  // A bracketed IPv6 host holds colons of its own, so the port is looked for only after the "]".
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view port = host.substr(close + 1);
    if (!port.empty() && port.front() != ':') return false;
    host = host.substr(1, close - 1);
  } else {
    size_t pc = host.find(':');
    if (pc != std::string_view::npos) {
      for (char c : host.substr(pc + 1)) {
        if (c < '0' || c > '9') return false;
      }
      host = host.substr(0, pc);
    }
  }
  return !host.empty();
}

struct Docfile {
  std::string path;
  std::vector<std::string> lines;
};

Result<Docfile> ReadDocHtaccess(const da::Root& root, const da::Account& account,
                                std::string_view domain) {
  const std::string doc = TRY(docroot(root, account, domain));
  SiteLines sl = TRY(ReadSiteLines(account.Username, doc + "/.htaccess"));
  return Docfile{std::move(sl.path), std::move(sl.lines)};
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Redirect& r) {
  j = nlohmann::ordered_json{{"from", r.From}, {"to", r.To}, {"type", r.Type}, {"line", r.Line}};
}

Result<std::vector<Redirect>> ListRedirects(const da::Root& root, const da::Account& account,
                                            std::string_view domain) {
  const Docfile f = TRY(ReadDocHtaccess(root, account, domain));
  std::vector<Redirect> out;
  for (size_t i = 0; i < f.lines.size(); ++i) {
    Parsed p;
    if (!ParseLine(f.lines[i], &p)) continue;
    if (p.type == "temp") p.type = "302";
    if (p.type == "permanent") p.type = "301";
    out.push_back(Redirect{p.from, p.to, p.type, static_cast<int>(i + 1)});
  }
  return out;
}

Result<void> ValidateRedirect(std::string_view from, std::string_view to, std::string_view type) {
  // The ".." test covers the whole text, so "/a..b" is refused as well as "/../b".
  if (from.size() > 512 || from.find("..") != std::string_view::npos ||
      !RE2::FullMatch(from, LocalPath())) {
    return Fail(Error("the local path must start with / and contain no spaces"));
  }
  // The destination is written unquoted into a single line: a space would split it into further
  // arguments and a newline would start another directive.
  if (HasControlByte(to) || to.find_first_of(" \"") != std::string_view::npos || !FullHTTPURL(to)) {
    return Fail(Error("the destination must be a full http:// or https:// URL"));
  }
  if (type != "" && type != "301" && type != "302") {
    return Fail(Error("type must be 301, 302 or empty"));
  }
  return Ok();
}

Result<da::ChangeSet> AddRedirect(const da::Root& root, const da::Account& account,
                                  std::string_view domain, std::string_view from,
                                  std::string_view to, std::string_view type) {
  TRY(ValidateRedirect(from, to, type));
  Docfile f = TRY(ReadDocHtaccess(root, account, domain));
  for (const std::string& line : f.lines) {
    Parsed p;
    // Paths are compared as exact text, so "/a" and "/a/" can both exist.
    if (ParseLine(line, &p) && p.from == from) {
      return Fail(Errorf("a redirect from {} already exists", from));
    }
  }
  std::string line = "Redirect ";
  if (!type.empty()) line += std::string(type) + " ";
  line += std::string(from) + " " + std::string(to);
  TRY(da::CheckLineSafe("redirect", line));
  f.lines.push_back(std::move(line));
  da::ChangeSet set;
  set.Title = "Add redirect " + std::string(from) + " \u2192 " + std::string(to);
  set.WriteFileOwned(f.path, JoinSiteLines(f.lines), 0644, htaccessOwner(account),
                     std::string(kReason));
  return set;
}

Result<da::ChangeSet> DeleteRedirects(const da::Root& root, const da::Account& account,
                                      std::string_view domain,
                                      const std::vector<std::string>& froms) {
  Docfile f = TRY(ReadDocHtaccess(root, account, domain));
  // Repeated paths in the request collapse in the set, while dropped counts lines: one path that
  // stands on two lines gives "Delete 2 redirect(s)".
  const std::set<std::string, std::less<>> wanted(froms.begin(), froms.end());
  std::vector<std::string> kept;
  int dropped = 0;
  for (std::string& line : f.lines) {
    Parsed p;
    if (ParseLine(line, &p) && wanted.contains(p.from)) {
      ++dropped;
      continue;
    }
    kept.push_back(std::move(line));
  }
  // Failing here keeps a request that matches nothing from planning a rewrite of an unchanged
  // file.
  if (dropped == 0) return Fail(kNotFound);
  da::ChangeSet set;
  set.Title = fmt::format("Delete {} redirect(s)", dropped);
  set.WriteFileOwned(f.path, JoinSiteLines(kept), 0644, htaccessOwner(account),
                     std::string(kReason));
  return set;
}

}  // namespace zorvik::domains
