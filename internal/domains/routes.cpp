/*
 * Ties the HTTP methods and path patterns of the domain area to their handlers in one constant
 * table. A row carries its group and slot number, the method with its pattern, the guard with the
 * level it asks for, and the handler function. The handlers come from the included routes_*.h
 * headers, so a new area needs its header here as well as its rows. Nothing is dispatched in this
 * code: the table is only handed out for the server's assembled route list.
 */
#include "internal/domains/routes.h"

#include "internal/domains/routes_dns.h"
#include "internal/domains/routes_domains.h"
#include "internal/domains/routes_mime.h"
#include "internal/domains/routes_php.h"
#include "internal/domains/routes_pointers.h"
#include "internal/domains/routes_protected.h"
#include "internal/domains/routes_redirects.h"
#include "internal/domains/routes_securitytxt.h"
#include "internal/domains/routes_ssl.h"
#include "internal/domains/routes_subdomains.h"

namespace zorvik::domains {

// A request such as POST /api/user/dns/example.com/records belongs to the handleDNSAdd row, with
// "example.com" standing for {domain}. Reads use GET and changes use POST, deletions included,
// which is why those have a path of their own ending in "/delete". Two rows may share a path when
// their methods differ, as the GET and POST rows of ".../redirects" do; a new row must not repeat
// both method and path.
const httpapi::RouteTable& routeTable() {
  // Rows with kAny leave the level text empty and say nothing about who owns {domain}. That check
  // is the handler's work, as dnsDomain does for the account DNS routes, so a new account handler
  // must make it before it reads or changes anything.
  constexpr httpapi::Guard kAny = httpapi::Guard::kAny;
  // Rows with kLevel name the level they need, "reseller" or "admin", in the next field. The
  // administrator DNS handlers make no ownership check of their own and rely on this guard, so
  // changing such a row to kAny would open every zone of the host to ordinary accounts.
  constexpr httpapi::Guard kLvl = httpapi::Guard::kLevel;
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid and later calls cost nothing.
  static const httpapi::RouteTable table{{
      {"core", 24, "GET /api/user/domains", kAny, "", handleUserDomains},
      {"core", 25, "GET /api/user/domains/{domain}", kAny, "", handleUserDomain},
      {"core", 29, "POST /api/user/domains/{domain}/settings", kAny, "", handleDomainSettings},
      {"core", 30, "GET /api/user/dns/{domain}", kAny, "", handleDNSZone},
      {"core", 31, "POST /api/user/dns/{domain}/records", kAny, "", handleDNSAdd},
      {"core", 32, "POST /api/user/dns/{domain}/records/delete", kAny, "", handleDNSDelete},
      {"core", 50, "POST /api/user/domains/{domain}/subdomains", kAny, "", handleSubdomainCreate},
      {"core", 51, "POST /api/user/domains/{domain}/subdomains/{name}/delete", kAny, "",
       handleSubdomainDelete},

      // The security.txt files of the account's domains and the report over
      // the accounts below a reseller.
      {"feat_accounttools", 4, "GET /api/user/security-txt", kAny, "", handleSecTxtUser},
      {"feat_accounttools", 5, "POST /api/user/security-txt", kAny, "", handleSecTxtWrite},
      {"feat_accounttools", 6, "GET /api/reseller/security-txt", kLvl, "reseller",
       handleSecTxtReport},

      {"feat_ssl", 0, "GET /api/user/ssl/{domain}", kAny, "", handleSSLState},
      {"feat_ssl", 0, "GET /api/user/ssl/{domain}/files", kAny, "", handleSSLFiles},
      {"feat_ssl", 0, "POST /api/user/ssl/{domain}/install", kAny, "", handleSSLInstall},
      {"feat_ssl", 0, "POST /api/user/ssl/{domain}/self-signed", kAny, "", handleSSLSelfSigned},
      {"feat_ssl", 0, "POST /api/user/ssl/{domain}/csr", kAny, "", handleSSLCSR},
      {"feat_ssl", 0, "POST /api/user/ssl/{domain}/letsencrypt", kAny, "", handleSSLACME},
      {"feat_ssl", 0, "POST /api/user/ssl/{domain}/force-https", kAny, "", handleSSLForceHTTPS},

      // The administrators' DNS: any zone of the host.
      {"feat_support", 7, "GET /api/admin/dns", kLvl, "admin", handleAdminDNSList},
      {"feat_support", 8, "GET /api/admin/dns/{domain}", kLvl, "admin", handleAdminDNSZone},
      {"feat_support", 9, "POST /api/admin/dns/{domain}/records", kLvl, "admin", handleAdminDNSAdd},
      {"feat_support", 10, "POST /api/admin/dns/{domain}/records/delete", kLvl, "admin",
       handleAdminDNSDelete},
      {"feat_support", 11, "POST /api/admin/dns/{domain}/raw", kLvl, "admin", handleAdminDNSRaw},

      // The web extras, every route behind authenticate only.
      {"feat_webextras", 0, "GET /api/user/web/{domain}/redirects", kAny, "", wxRedirects},
      {"feat_webextras", 0, "POST /api/user/web/{domain}/redirects", kAny, "", wxRedirectAdd},
      {"feat_webextras", 0, "POST /api/user/web/{domain}/redirects/delete", kAny, "",
       wxRedirectDelete},
      {"feat_webextras", 0, "GET /api/user/web/{domain}/protected", kAny, "", wxProtectedList},
      {"feat_webextras", 0, "POST /api/user/web/{domain}/protected", kAny, "", wxProtect},
      {"feat_webextras", 0, "POST /api/user/web/{domain}/protected/unprotect", kAny, "",
       wxUnprotect},
      {"feat_webextras", 0, "POST /api/user/web/{domain}/protected/users", kAny, "",
       wxProtectedUser},
      {"feat_webextras", 0, "POST /api/user/web/{domain}/protected/users/delete", kAny, "",
       wxProtectedUserDelete},
      {"feat_webextras", 0, "GET /api/user/web/{domain}/php", kAny, "", wxPHPGet},
      {"feat_webextras", 0, "POST /api/user/web/{domain}/php", kAny, "", wxPHPSet},
      {"feat_webextras", 0, "GET /api/user/web/{domain}/pointers", kAny, "", wxPointers},
      {"feat_webextras", 0, "POST /api/user/web/{domain}/pointers", kAny, "", wxPointerAdd},
      {"feat_webextras", 0, "POST /api/user/web/{domain}/pointers/delete", kAny, "",
       wxPointerDelete},
      {"feat_webextras", 0, "GET /api/user/web/{domain}/mime", kAny, "", wxMime},
      {"feat_webextras", 0, "POST /api/user/web/{domain}/mime", kAny, "", wxMimeSet},
      {"feat_webextras", 0, "POST /api/user/web/{domain}/mime/delete", kAny, "", wxMimeDelete},
      {"feat_webextras", 0, "GET /api/user/web/{domain}/handlers", kAny, "", wxHandlers},
      {"feat_webextras", 0, "POST /api/user/web/{domain}/handlers", kAny, "", wxHandlerSet},
      {"feat_webextras", 0, "POST /api/user/web/{domain}/handlers/delete", kAny, "",
       wxHandlerDelete},
      {"feat_webextras", 0, "GET /api/user/web/mime-system", kAny, "", wxMimeSystem},
  }};
  return table;
}

}  // namespace zorvik::domains
