/*
 * Maps the method and path of each Git and WordPress call to its handler, together with the
 * feature it belongs to and the guard that decides who may call it. The webhook row alone carries
 * extra options.
 */
#include "internal/apps/routes.h"

#include "internal/apps/routes_git.h"
#include "internal/apps/routes_wp.h"

namespace zorvik::apps {

const httpapi::RouteTable& routeTable() {
  constexpr httpapi::Guard kPub = httpapi::Guard::kPublic;
  constexpr httpapi::Guard kAny = httpapi::Guard::kAny;
  constexpr httpapi::Guard kLvl = httpapi::Guard::kLevel;
  // The webhook is public (no login, no CSRF check): its token is the only
  // credential, so the access log shows the token segment as "REDACTED".
  httpapi::RouteOptions webhook;
  // This must be the placeholder name used in the webhook pattern, {token}.
  webhook.secret_path_values = {"token"};
  // Built on the first call and shared from then on, so the returned reference stays valid between
  // requests. The language makes threads arriving during that first call wait until it is
  // complete.
  static const httpapi::RouteTable table{{
      {"feat_git", 0, "GET /api/user/git", kAny, "", handleGitList},
      {"feat_git", 0, "POST /api/user/git", kAny, "", handleGitCreate},
      {"feat_git", 0, "POST /api/user/git/{name}/deploy", kAny, "", handleGitDeploy},
      {"feat_git", 0, "POST /api/user/git/{name}/settings", kAny, "", handleGitSettings},
      {"feat_git", 0, "POST /api/user/git/{name}/delete", kAny, "", handleGitDelete},
      {"feat_git", 0, "POST /api/git/webhook/{user}/{name}/{token}", kPub, "", handleGitWebhook,
       webhook},

      {"feat_wordpress", 0, "GET /api/user/wordpress", kAny, "", handleWPList},
      {"feat_wordpress", 0, "GET /api/user/wordpress/site", kAny, "", handleWPSite},
      {"feat_wordpress", 0, "POST /api/user/wordpress/site/action", kAny, "", handleWPAction},
      {"feat_wordpress", 0, "POST /api/user/wordpress/install", kAny, "", handleWPInstall},
      {"feat_wordpress", 0, "POST /api/admin/wordpress/wp-cli", kLvl, "admin", handleWPCliInstall},
  }};
  return table;
}

}  // namespace zorvik::apps
