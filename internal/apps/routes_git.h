// The Git routes of an account: list, create, settings, delete and deploy
// (signed-in, acting on the account the guard put into the request), and the
// public token webhook. Like the other handlers that act on running things,
// the writes build no change set: they test `writes` and answer dry runs
// themselves in the commit step's reply shapes.
#ifndef ZORVIK_INTERNAL_APPS_ROUTES_GIT_H_
#define ZORVIK_INTERNAL_APPS_ROUTES_GIT_H_

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "internal/apps/git.h"
#include "internal/base/result.h"
#include "internal/httpapi/http.h"

namespace zorvik::da {
struct Account;
}
namespace zorvik::httpapi {
class Server;
}

namespace zorvik::apps {

// The gate of the write routes: the feature "git" allowed (else 403
// `feature` "Git is not enabled for this account"), the git_bin executable
// present (else 409 `not_installed` "git is not installed on the server").
// Returns the acting account, or null after answering the refusal.
const da::Account* gitGate(httpapi::Server& s, httpapi::ResponseWriter& w,
                           const httpapi::Request& r);

// Starts the deploy job of `repo` ("git:" + user, one at a time per
// account): clone-and-deploy when the directory of a remote repository is
// missing, else deploy (fetching first with a remote). `via` is "manual" or
// "webhook" and is shown in the title. Errors: "repository directory
// missing" (a local repository), the job runner's "another ... is still
// running", or its start failure.
Result<nlohmann::ordered_json> gitDeployJob(httpapi::Server& s, std::string_view user,
                                            const GitRepo& repo, std::string_view via);

// GET /api/user/git, POST /api/user/git, POST /api/user/git/{name}/deploy,
// .../settings, .../delete.
void handleGitList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleGitCreate(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleGitDeploy(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleGitSettings(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleGitDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST /api/git/webhook/{user}/{name}/{token}: no login; every miss before
// the account test is the same 404 "unknown webhook", and starts nothing.
void handleGitWebhook(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::apps

#endif  // ZORVIK_INTERNAL_APPS_ROUTES_GIT_H_
