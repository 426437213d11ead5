#include "internal/apps/routes.h"

#include "internal/apps/git_routes.h"
#include "internal/apps/wp_routes.h"
#include "internal/httpapi/router.h"
#include "internal/httpapi/server.h"

namespace zorvik::apps {

// The Git routes, in this order. The webhook is public (no login, no CSRF
// check): its token is the only credential, so the access log shows the
// token segment as "REDACTED".
void registerGit(httpapi::Server& s) {
  using httpapi::Guard;
  const auto add = [&s](const char* pattern, httpapi::FeatureHandler fn) {
    s.Register(pattern, Guard::kAny, "", httpapi::BindHandler(s, fn));
  };
  add("GET /api/user/git", handleGitList);
  add("POST /api/user/git", handleGitCreate);
  add("POST /api/user/git/{name}/deploy", handleGitDeploy);
  add("POST /api/user/git/{name}/settings", handleGitSettings);
  add("POST /api/user/git/{name}/delete", handleGitDelete);
  httpapi::RouteOptions webhook;
  webhook.secret_path_values = {"token"};
  s.Register("POST /api/git/webhook/{user}/{name}/{token}", Guard::kPublic, "",
             httpapi::BindHandler(s, handleGitWebhook), webhook);
}

void registerWordPress(httpapi::Server& s) { registerWPRoutes(s); }

}  // namespace zorvik::apps
