// The SSL routes: a domain's certificate state and raw files, installing a
// certificate, a self-signed certificate, a signing request, an ACME request
// and the HTTPS redirect switch. Every route is open to any signed-in
// account for the domains of the account it acts as; every write goes
// through the commit step (dry runs, the writes switch, the audit record).
#ifndef ZORVIK_INTERNAL_DOMAINS_ROUTES_SSL_H_
#define ZORVIK_INTERNAL_DOMAINS_ROUTES_SSL_H_

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::domains {

// The text sent beside the files of GET .../files.
inline constexpr const char* kKeyWarning =
    "The private key is secret. Anyone holding it can impersonate this site.";

// GET /api/user/ssl/{domain}: 200 and the state report. Every route takes
// the domain in its one form (domainParam): only a settings file of that
// name in the acting account's domains folder is found, else 404 "domain not
// found".
void handleSSLState(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// GET /api/user/ssl/{domain}/files: 200 {"cert", "key", "chain", "csr",
// "key_warning"} (the account's own key included) after an audit record
// "ssl_files_read" (user, as, domain, ip); no record when the domain does
// not load.
void handleSSLFiles(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// POST .../install {"cert", "key", "chain"} (at most 262144 bytes),
// committed as "ssl_install".
void handleSSLInstall(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// POST .../self-signed and .../csr: the subject, "key_type" and "days"
// (self-signed only; at most 16384 bytes). The request is checked and its
// key generated before the write lock is taken; the files are planned under
// the lock with the domain loaded again. A request refused for read-only
// mode generates no key; the key of a dry run or of a refused plan is never
// stored. Committed as "ssl_self_signed" and "ssl_csr".
void handleSSLSelfSigned(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleSSLCSR(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// POST .../letsencrypt {"key_type", "provider", "skip_dns_names",
// "prefer_wildcard"} (at most 16384 bytes), committed as "ssl_acme".
void handleSSLACME(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

// POST .../force-https {"force"} (at most 4096 bytes): the domain
// lower-cased, its force_ssl switched through ModifyDomain, committed as
// "ssl_force_https" (no_change when it already holds the value).
void handleSSLForceHTTPS(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_ROUTES_SSL_H_
