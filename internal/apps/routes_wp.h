// The WordPress manager's routes: the account's sites, one site's details,
// actions on a site, new installations and the administrator's WP-CLI
// installer. The handlers that write test `writes` and answer dry runs
// themselves, in the commit step's reply shapes.
#ifndef ZORVIK_INTERNAL_APPS_ROUTES_WP_H_
#define ZORVIK_INTERNAL_APPS_ROUTES_WP_H_

#include <string_view>

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::apps {

// The installer's download address without a wp_cli_url setting.
inline constexpr std::string_view kDefaultWPCliURL =
    "https://raw.githubusercontent.com/wp-cli/builds/gh-pages/phar/wp-cli.phar";

// GET /api/user/wordpress: {allowed, php, wpcli, installs, domains}; 200
// always.
void handleWPList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/user/wordpress/site?path=: the site's details from seven WP-CLI
// queries run one after another; WP-CLI's failures show under "errors".
void handleWPSite(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/wordpress/site/action {path, action, name, user}.
void handleWPAction(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/user/wordpress/install {domain, sub, title, admin_user,
// admin_email}: the database, the secrets file, then the installation job.
void handleWPInstall(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/admin/wordpress/wp-cli: the installer job of the build pinned by
// wp_cli_sha512.
void handleWPCliInstall(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::apps

#endif  // ZORVIK_INTERNAL_APPS_ROUTES_WP_H_
