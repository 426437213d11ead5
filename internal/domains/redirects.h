// Redirects of a domain: the web server's Redirect lines in the .htaccess of
// its document root, the file DirectAdmin keeps them in too. Only lines of
// the one recognised form are listed or changed; every other line keeps its
// bytes and its order.
#ifndef ZORVIK_INTERNAL_DOMAINS_REDIRECTS_H_
#define ZORVIK_INTERNAL_DOMAINS_REDIRECTS_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::domains {

// One recognised Redirect line.
struct Redirect {
  std::string From;  // the local path as written
  std::string To;    // the destination as written
  // "301", "302", "seeother", "gone" or "" ("permanent" lists as "301",
  // "temp" as "302").
  std::string Type;
  int Line = 0;  // 1-based among the file's non-empty lines
};

// JSON: from, to, type, line.
void to_json(nlohmann::ordered_json& j, const Redirect& r);

// The redirects of <document root>/.htaccess in file order (empty when the
// file is missing). Errors: docroot's (kNotFound), "invalid path", read
// errors.
Result<std::vector<Redirect>> ListRedirects(const da::Root& root, const da::Account& account,
                                            std::string_view domain);

// "the local path must start with / and contain no spaces",
// "the destination must be a full http:// or https:// URL" (also for any
// control byte) or "type must be 301, 302 or empty", checked in that order.
Result<void> ValidateRedirect(std::string_view from, std::string_view to, std::string_view type);

// Plans the .htaccess with "Redirect [type ]from to" appended; "a redirect
// from %s already exists" when a recognised line names `from` exactly.
Result<da::ChangeSet> AddRedirect(const da::Root& root, const da::Account& account,
                                  std::string_view domain, std::string_view from,
                                  std::string_view to, std::string_view type);

// Plans the .htaccess without every recognised line whose local path is one
// of `froms` (exact); kNotFound when none matches. A file left without
// lines is written empty, not deleted.
Result<da::ChangeSet> DeleteRedirects(const da::Root& root, const da::Account& account,
                                      std::string_view domain,
                                      const std::vector<std::string>& froms);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_REDIRECTS_H_
