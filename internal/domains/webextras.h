// The shared frame of the web-extras routes: how a {domain} path value is
// read, how a data operation's error becomes an API error, and where a
// domain's site folder lies and who owns the files written there.
#ifndef ZORVIK_INTERNAL_DOMAINS_WEBEXTRAS_H_
#define ZORVIK_INTERNAL_DOMAINS_WEBEXTRAS_H_

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/root.h"
#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}  // namespace zorvik::httpapi

namespace zorvik::domains {

// The {domain} path value trimmed of white space, in its CanonicalDomain form
// (lower case, no final dot); CanonicalDomain's error when it has none.
Result<std::string> pathDomain(const httpapi::Request& r);

// pathDomain's name; a value that has none comes back trimmed and
// lower-cased, for the data operation to refuse (its ownership check or its
// name test catches an unknown, empty or malformed domain).
std::string domainParam(const httpapi::Request& r);

// A read's error through the error map (httpapi/errors.h): kNotFound 404
// "not_found" "not found", a fault 500 logged once, any other error 400
// "invalid" with its full text. The writes leave theirs to planAndCommit.
void wxErr(const httpapi::Server& s, httpapi::ResponseWriter& w, const httpapi::Request& r,
           const Error& err);

// The document root <home_root>/<account>/domains/<domain lower-cased>/public_html
// (cleaned) after checkDomainOwned, whose error is returned unchanged. The
// folder need not exist. The path is not confined: callers pass it, or a file
// below it, through confinedPath and use what that answers.
Result<std::string> docroot(const da::Root& root, const da::Account& account,
                            std::string_view domain);

// The owner text of files written in the account's site folders: "uid:gid"
// (the primary group) from LookupUID and LookupPrimaryGID, looked up afresh;
// "" when the user cannot be looked up (a replaced file keeps its owner).
std::string htaccessOwner(const da::Account& account);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_WEBEXTRAS_H_
