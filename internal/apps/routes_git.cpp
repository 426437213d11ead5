/*
 * Answers the calls that list, create, configure, deploy and delete an account's Git repositories,
 * and the webhook that deploys without a login. The write calls of a logged-in account pass
 * gitGate, read any body, and let a JobStep answer a dry run before anything is changed. The
 * records of an account sit in one JSON file, and changes to it are made under GitLock from a
 * freshly read list. Clones of remotes and deploys run as background jobs of the account, so a
 * reply reports that a job has started, not how it ended.
 */
#include "internal/apps/routes_git.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "internal/auth/password.h"
#include "internal/auth/session.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/runas.h"
#include "internal/httpapi/clientgone.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/routes_access.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::apps {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::string_view kFeature = "git";
constexpr std::string_view kNoRepo = "no such repository";
constexpr std::string_view kUnknownWebhook = "unknown webhook";
constexpr size_t kCreateBodyLimit = 8192;
constexpr size_t kSettingsBodyLimit = 4096;
constexpr size_t kDeleteBodyLimit = 1024;
// Applies when the git_max_repos setting is absent.
constexpr int64_t kDefaultMaxRepos = 50;
constexpr int kListedCommits = 15;

// Clones and deploys of an account share one kind, such as "git:bob", whichever repository they
// concern.
std::string JobKind(std::string_view user) { return "git:" + std::string(user); }

// Looks at the path on each call, so git installed later is noticed without a restart. It shows
// that the file exists, not that it runs.
bool GitInstalled() {
  struct stat st {};
  return ::stat(da::GitBin().c_str(), &st) == 0;
}

da::PreviewItem Item(std::string kind, std::string target, std::string why) {
  da::PreviewItem item;
  item.Kind = std::move(kind);
  item.Target = std::move(target);
  item.Why = std::move(why);
  return item;
}

// How the Git manager's writes answer dry runs: the title first.
constexpr httpapi::JobOptions kGitStep{.layout = httpapi::PreviewLayout::kTitleFirst};

// A new webhook token: the first 32 characters of a RandomToken.
Result<std::string> NewToken() {
  // The webhook refuses a token of any other length, so the cut here and the check there must use
  // the same constant.
  std::string token = TRY(auth::RandomToken());
  return token.substr(0, kGitTokenLength);
}

std::string ClientIP(const httpapi::Server& s, const httpapi::Request& r) {
  return httpapi::clientIP(r, s.trust());
}

// The account-name rule of the webhook path: ^[a-z][a-z0-9_]{0,31}$.
bool WebhookUserName(std::string_view u) {
  // The name arrives in a public URL and becomes part of the state file's path, so slashes and
  // dots have to be refused before gitRepos is called. For example "bob_2" passes, while "2bob"
  // and "../x" do not.
  if (u.empty() || u.size() > 32 || u[0] < 'a' || u[0] > 'z') return false;
  for (char c : u) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The trimmed text of a string field (the body's values are trimmed before
// validation).
std::string Trimmed(const std::string& s) { return std::string(TrimSpace(s)); }

// Decoders of optional body fields: null leaves the destination empty.
httpapi::BodyFields::Decoder OptionalString(std::string name, std::optional<std::string>* dst) {
  // The name is copied into the decoder, but the destination is held as a bare pointer, so the
  // optional must outlive the reading of the body.
  return [name = std::move(name), dst](const nlohmann::json& v) -> Result<void> {
    if (v.is_null()) return {};
    if (!v.is_string()) {
      return Fail(Errorf("json: cannot unmarshal {} into field \"{}\" of type string",
                         v.type_name(), name));
    }
    *dst = v.get<std::string>();
    return {};
  };
}

// Keeps a flag that was not sent apart from one sent as false, which a plain bool could not do.
// The settings call needs this to leave automatic deploy unchanged.
httpapi::BodyFields::Decoder OptionalBool(std::string name, std::optional<bool>* dst) {
  return [name = std::move(name), dst](const nlohmann::json& v) -> Result<void> {
    if (v.is_null()) return {};
    if (!v.is_boolean()) {
      return Fail(
          Errorf("json: cannot unmarshal {} into field \"{}\" of type bool", v.type_name(), name));
    }
    *dst = v.get<bool>();
    return {};
  };
}

}  // namespace

// Returns the account, or null after having written the error reply itself, so a caller must then
// return without writing anything. The feature is checked first, so an account without it gets the
// same 403 whether or not git is installed.
const da::Account* gitGate(httpapi::Server& s, httpapi::ResponseWriter& w,
                           const httpapi::Request& r) {
  const da::Account* account = httpapi::accountFrom(r);
  if (account == nullptr || !httpapi::featureAllowed(s, *account, kFeature)) {
    httpapi::writeError(w, 403, "feature", "Git is not enabled for this account");
    return nullptr;
  }
  if (!GitInstalled()) {
    httpapi::writeError(w, 409, "not_installed", "git is not installed on the server");
    return nullptr;
  }
  return account;
}

// Starts a deploy for both the Deploy button and the webhook; via ends up in the job title, as in
// "Git: deploy site (manual)". A missing directory is cloned again when there is a remote. Without
// one there is nothing to restore it from, so the call fails before a job is started.
Result<ordered_json> gitDeployJob(httpapi::Server& s, std::string_view user, const GitRepo& repo,
                                  std::string_view via) {
  const std::string dir = GitDir(user, repo.Name);
  const std::string target = deployTarget(user, repo);
  const std::string suffix = " (" + std::string(via) + ")";
  if (!GitDirExists(user, repo.Name)) {
    if (repo.Remote.empty()) return Fail(Error("repository directory missing"));
    // The word "sh" after the script becomes $0, so dir is $1. The clone step uses dir, branch and
    // remote; after "shift 3" the remaining four are $1 to $4 of the deploy step. The last one is
    // "0" although there is a remote, because the clone has just fetched everything.
    return s.startUserJob(user, JobKind(user), "Git: clone and deploy " + repo.Name + suffix,
                          repo.Name, repo.DeployKey,
                          {"/bin/sh", "-c", GitCloneAndDeployScript(), "sh", dir, repo.Branch,
                           repo.Remote, dir, repo.Branch, target, "0"});
  }
  // The values are passed as arguments instead of being pasted into the script text, so the shell
  // does not parse them as code. The last one is "1" when there is a remote to fetch from.
  return s.startUserJob(user, JobKind(user), "Git: deploy " + repo.Name + suffix, repo.Name,
                        repo.DeployKey,
                        {"/bin/sh", "-c", std::string(kGitDeployScript), "sh", dir, repo.Branch,
                         target, repo.Remote.empty() ? "0" : "1"});
}

// Does not go through gitGate: an account without the feature, or a server without git, still gets
// a normal reply whose allowed and installed fields tell the page what to show.
void handleGitList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string& user = account.Username;
  const auto cfg = s.Config();
  const std::string host = s.gitHost(r);
  const std::string scheme = da::IsTrue(cfg->cfg.Get("ssl")) ? "https://" : "http://";
  const std::string port = cfg->cfg.Get("port");

  platform::CancelToken ctx = platform::CancelToken::Make();
  // Ties the token to this connection, so the commands run for each repository below need not go
  // on once the client has left. It has to live until the loop is done.
  httpapi::ClientGoneWatch watch(r, ctx);

  ordered_json repos = ordered_json::array();
  for (const GitRepo& repo : gitRepos(s.stateDir(), user)) {
    ordered_json row = ordered_json::object();
    row["repo"] = GitRepoJSON(repo, false);
    if (repo.Remote.empty()) row["push_url"] = "ssh://" + user + "@" + host + GitDir(user, repo.Name);
    if (!repo.WebhookToken.empty()) {
      // GitRepoJSON leaves the token out, so this address is how the owner gets to see it. The
      // order of user, name and token must match the webhook pattern in the route table.
      row["webhook_url"] = scheme + host + ":" + port + "/api/git/webhook/" + user + "/" +
                           repo.Name + "/" + repo.WebhookToken;
    }
    if (repo.DeployKey) {
      // Read as the account: it controls what that path points to.
      auto key = da::readAsUser(ctx, user, GitDeployKey(user, repo.Name) + ".pub");
      // A key that is missing or cannot be read just leaves public_key out of the row; the list is
      // still sent.
      if (key.ok() && !key.output.empty()) row["public_key"] = key.output;
    }
    // A repository whose directory is gone keeps its row, with empty branches and log, so it can
    // still be deployed or deleted from the list.
    const bool exists = GitDirExists(user, repo.Name);
    row["exists"] = exists;
    ordered_json branches = ordered_json::array();
    ordered_json log = ordered_json::array();
    std::string error;
    if (exists) {
      auto info = GitInfo(ctx, user, repo, kListedCommits);
      if (!info) {
        // A failure stays with this row, and the other repositories are listed as usual.
        error = info.error().message();
      } else {
        for (const std::string& b : info->branches) branches.push_back(b);
        for (const GitCommit& c : info->log) log.push_back(GitCommitJSON(c));
      }
    }
    row["branches"] = std::move(branches);
    row["log"] = std::move(log);
    if (!error.empty()) row["error"] = error;
    repos.push_back(std::move(row));
  }
  // A feature that is not in the map counts as off.
  const auto ssh = account.Features.find("ssh");
  ordered_json out = ordered_json::object();
  out["allowed"] = httpapi::featureAllowed(s, account, kFeature);
  out["installed"] = GitInstalled();
  out["ssh"] = ssh != account.Features.end() && ssh->second;
  out["repos"] = std::move(repos);
  out["home"] = da::HomeOf(user);
  httpapi::writeJSON(w, 200, out);
}

// The record is saved last, after the key, clone job or new directory, so a step that fails here
// leaves no entry in the list.
void handleGitCreate(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account* account = gitGate(s, w, r);
  if (account == nullptr) return;
  const std::string user = account->Username;
  GitRepo repo;
  {
    // A whole record is accepted; only these five keys are taken.
    std::string name, remote, branch, deploy_path, ignored_token;
    bool auto_deploy = false, ignored_key = false;
    nlohmann::json ignored_created, ignored_last;
    if (!httpapi::readJSON(w, r,
                           httpapi::BodyFields()
                               .Add("name", &name)
                               .Add("remote", &remote)
                               .Add("branch", &branch)
                               .Add("deploy_path", &deploy_path)
                               .Add("auto_deploy", &auto_deploy)
                               .Add("webhook_token", &ignored_token)
                               .Add("deploy_key", &ignored_key)
                               .Add("created", &ignored_created)
                               .Add("last_deploy", &ignored_last),
                           kCreateBodyLimit)) {
      return;
    }
    repo.Name = Trimmed(name);
    repo.Remote = Trimmed(remote);
    repo.Branch = Trimmed(branch);
    repo.DeployPath = Trimmed(deploy_path);
    repo.AutoDeploy = auto_deploy;
  }
  httpapi::JobStep step(s, r, kGitStep);
  // Besides checking, this puts "main" into an empty branch and drops a trailing slash from the
  // folder. The paths, texts and commands below rely on those normalised values.
  if (auto v = ValidateGitRepo(repo); !v) {
    httpapi::writeError(w, 400, "invalid", v.error().message());
    return;
  }
  const int64_t max_repos = s.Config()->cfg.Int("git_max_repos", kDefaultMaxRepos);
  // The two tests of a new record against the list (run again before saving).
  const auto refused = [&](const std::vector<GitRepo>& list) {
    // The name is tested before the limit, so a duplicate is reported as such even when the list
    // is full. The lambda writes the reply itself, and on true the caller has to return at once.
    for (const GitRepo& e : list) {
      if (e.Name == repo.Name) {
        httpapi::writeError(w, 409, "exists", "a repository with that name already exists");
        return true;
      }
    }
    // With a limit of 50, a list of 49 lets one more in and a list of 50 refuses.
    if (static_cast<int64_t>(list.size()) >= max_repos) {
      httpapi::writeError(w, 409, "limit", "repository limit reached");
      return true;
    }
    return false;
  };
  {
    // The block ends the lock here, so that key generation or git init, which may take up to 20 or
    // 30 seconds, does not hold up other requests. That gap is why the tests are repeated before
    // saving.
    std::lock_guard lock(GitLock());
    if (refused(gitRepos(s.stateDir(), user))) return;
  }
  // Remotes reached over SSH get a key of their own; an https remote is cloned without one.
  repo.DeployKey = GitUsesSSH(repo.Remote);

  const std::string dir = GitDir(user, repo.Name);
  const std::string key_file = GitDeployKey(user, repo.Name);
  // The same list serves the dry run and the final reply, so both describe the same changes.
  std::vector<da::PreviewItem> changes;
  if (repo.DeployKey) {
    changes.push_back(Item("command", "ssh-keygen -t ed25519 \xE2\x86\x92 " + key_file,
                           "deploy key; add its public key to the remote repository, then press "
                           "Fetch"));
  } else if (!repo.Remote.empty()) {
    changes.push_back(Item("command", "git clone --bare " + repo.Remote,
                           "runs as " + user + " in the background"));
  } else {
    changes.push_back(Item("command", "git init --bare " + dir, "push to it over SSH"));
  }
  if (!repo.DeployPath.empty()) {
    changes.push_back(Item("file", deployTarget(user, repo),
                           "branch " + repo.Branch + " is checked out here; " +
                               (repo.AutoDeploy ? "deployed automatically on every push / webhook"
                                                : "deploy with the Deploy button")));
  }
  // Nothing has been written up to this point, so a dry run leaves no token, key or directory
  // behind.
  if (step.Answered(w, [&] {
        return httpapi::JobPreview{"Create repository " + repo.Name, changes};
      })) {
    return;
  }
  // A local repository without automatic deploy gets no token now; handleGitSettings makes one
  // when automatic deploy is turned on.
  if (repo.AutoDeploy || !repo.Remote.empty()) {
    auto token = NewToken();
    if (!token) {
      httpapi::writeError(w, 500, "internal", token.error().message());
      return;
    }
    repo.WebhookToken = std::move(*token);
  }
  repo.Created = GitNow();

  // Stays null unless a clone is started, so the reply always has a job key.
  ordered_json job = nullptr;
  // Nothing is cloned yet, because the remote must first be given the public key. The first deploy
  // finds no directory, and gitDeployJob then clones with this key.
  if (repo.DeployKey) {
    // The umask keeps the new key private to the account. An old key file is removed first, since
    // ssh-keygen would otherwise stop to ask about overwriting it, and the empty passphrase lets
    // background jobs use the key unattended. The program path is part of the script text and so
    // needs quoting, while the key path and comment come in as $1 and $2.
    const std::string script = "umask 077; mkdir -p \"$HOME/.ssh\"; rm -f \"$1\" \"$1.pub\"; " +
                               ShellQuote(da::SshKeygenBin()) +
                               " -q -t ed25519 -N \"\" -C \"$2\" -f \"$1\"";
    auto out = da::RunAsUser({}, user, "", false, 20s,
                             {"/bin/sh", "-c", script, "sh", key_file,
                              "zorvik-git-" + repo.Name + "@" + s.gitHost(r)});
    if (!out.ok()) {
      httpapi::writeError(w, 500, "keygen", "could not create the deploy key: " + out.output);
      return;
    }
  } else if (!repo.Remote.empty()) {
    // The false stands where gitDeployJob passes repo.DeployKey: SSH remotes were handled by the
    // branch above, so no key is involved here.
    auto view = s.startUserJob(user, JobKind(user), "Git: clone " + repo.Remote, repo.Name, false,
                               {"/bin/sh", "-c", std::string(kGitCloneOrInitScript), "sh", dir,
                                repo.Branch, repo.Remote});
    if (!view) {
      httpapi::WriteJobStartError(s.log(), w, r, view.error());
      return;
    }
    job = std::move(*view);
  } else {
    // Runs to the end instead of as a job, because the hook below needs the finished directory.
    // The empty last argument tells the script that there is no remote.
    auto out = da::RunAsUser({}, user, "", false, 30s,
                             {"/bin/sh", "-c", std::string(kGitCloneOrInitScript), "sh", dir,
                              repo.Branch, ""});
    if (!out.ok()) {
      httpapi::writeError(w, 500, "git", out.output.empty() ? out.err->message() : out.output);
      return;
    }
    // Only a local repository receives pushes, so only here can a hook start the deploy; one with
    // a remote depends on its webhook.
    if (repo.AutoDeploy && !repo.DeployPath.empty()) {
      if (auto hook = installGitHook({}, user, repo); !hook) {
        httpapi::writeError(w, 500, "git", hook.error().message());
        return;
      }
    }
  }
  {
    std::lock_guard lock(GitLock());
    std::vector<GitRepo> list = gitRepos(s.stateDir(), user);
    // Another request may have taken the name or the last free place while the lock was released.
    if (refused(list)) return;
    list.push_back(repo);
    if (auto saved = saveGitRepos(s.stateDir(), user, list); !saved) {
      httpapi::writeError(w, 500, "internal", saved.error().message());
      return;
    }
  }
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["title"] = "Repository " + repo.Name + " created";
  out["changes"] = httpapi::previewJSON(changes);
  out["job"] = std::move(job);
  step.Done(w, "git_create",
            {{"user", user}, {"repo", repo.Name}, {"remote", repo.Remote}, {"ip", step.ip()}}, out);
}

// Holds the lock from reading the list to saving it, hook included, so two saves cannot overwrite
// each other's changes.
void handleGitSettings(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account* account = gitGate(s, w, r);
  if (account == nullptr) return;
  const std::string user = account->Username;
  // Each of the three may be missing (or null): the value stays as it is.
  std::optional<std::string> branch, deploy_path;
  std::optional<bool> auto_deploy;
  bool new_token = false;
  if (!httpapi::readJSON(w, r,
                         httpapi::BodyFields()
                             .AddCustom("branch", OptionalString("branch", &branch))
                             .AddCustom("deploy_path", OptionalString("deploy_path", &deploy_path))
                             .AddCustom("auto_deploy", OptionalBool("auto_deploy", &auto_deploy))
                             .Add("new_token", &new_token),
                         kSettingsBodyLimit)) {
    return;
  }
  httpapi::JobStep step(s, r, kGitStep);

  std::lock_guard lock(GitLock());
  std::vector<GitRepo> list = gitRepos(s.stateDir(), user);
  // Points into list, and the edited record is written back through it, so the list must not grow
  // or shrink before that.
  GitRepo* stored = findGitRepo(list, r.PathValue("name"));
  if (stored == nullptr) {
    httpapi::writeError(w, 404, "not_found", kNoRepo);
    return;
  }
  // The edits go into a copy, so the list keeps its old values until validation, the dry run and
  // the hook step are past.
  GitRepo repo = *stored;
  // An empty string is not the same as a missing field: an empty branch is turned into "main" by
  // validation, and an empty deploy_path clears the folder.
  if (branch) repo.Branch = Trimmed(*branch);
  if (deploy_path) repo.DeployPath = Trimmed(*deploy_path);
  if (auto_deploy) repo.AutoDeploy = *auto_deploy;
  if (auto v = ValidateGitRepo(repo); !v) {
    httpapi::writeError(w, 400, "invalid", v.error().message());
    return;
  }
  if (step.Answered(w, [&] {
        return httpapi::JobPreview{
            "Repository settings " + repo.Name,
            {Item("file", gitStatePath(s.stateDir(), user),
                  "branch " + repo.Branch + ", deploy folder " +
                      (repo.DeployPath.empty() ? "(none)" : repo.DeployPath) +
                      ", automatic deploy " + (repo.AutoDeploy ? "on" : "off"))}};
      })) {
    return;
  }
  // An existing token is kept unless a new one is asked for, so webhook addresses already entered
  // elsewhere go on working. Once a new token is saved, the old address gets a 404.
  if (new_token || (repo.AutoDeploy && repo.WebhookToken.empty())) {
    auto token = NewToken();
    if (!token) {
      httpapi::writeError(w, 500, "internal", token.error().message());
      return;
    }
    repo.WebhookToken = std::move(*token);
  }
  if (repo.Remote.empty()) {
    // The hook holds branch and folder as fixed text, so it is written on each save and not just
    // when automatic deploy is switched on.
    if (repo.AutoDeploy && !repo.DeployPath.empty()) {
      if (auto hook = installGitHook({}, user, repo); !hook) {
        httpapi::writeError(w, 500, "git", hook.error().message());
        return;
      }
    } else {
      // Reached when automatic deploy is off or no folder is set; in both cases a push must no
      // longer deploy.
      removeGitHook({}, user, repo);
    }
  }
  *stored = repo;
  if (auto saved = saveGitRepos(s.stateDir(), user, list); !saved) {
    httpapi::writeError(w, 500, "internal", saved.error().message());
    return;
  }
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["title"] = "Saved";
  out["changes"] = ordered_json::array();
  step.Done(w, out);
}

// Files go first and the record last: if the removal fails, the repository stays in the list and
// the call can be repeated. The lock is held throughout, including the up to 60 seconds allowed
// for rm.
void handleGitDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account* account = gitGate(s, w, r);
  if (account == nullptr) return;
  const std::string user = account->Username;
  bool remove_files = false;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("remove_files", &remove_files),
                         kDeleteBodyLimit)) {
    return;
  }
  httpapi::JobStep step(s, r, kGitStep);

  std::lock_guard lock(GitLock());
  std::vector<GitRepo> list = gitRepos(s.stateDir(), user);
  const GitRepo* found = findGitRepo(list, r.PathValue("name"));
  if (found == nullptr) {
    httpapi::writeError(w, 404, "not_found", kNoRepo);
    return;
  }
  // A copy is needed because erase_if below moves or destroys the element that found points to,
  // while the name is still used for the reply and the audit entry.
  const GitRepo repo = *found;
  const std::string dir = GitDir(user, repo.Name);
  std::vector<da::PreviewItem> changes = {
      Item("file", gitStatePath(s.stateDir(), user), "repository removed from the Git manager")};
  if (remove_files) {
    changes.push_back(
        Item("delete", dir, "the repository (all history) is deleted; the deployed folder is kept"));
  }
  if (step.Answered(w, [&] {
        return httpapi::JobPreview{"Delete repository " + repo.Name, changes};
      })) {
    return;
  }
  if (remove_files) {
    // Runs with the account's own rights, so it can remove no more than the account itself could.
    // The "--" keeps the path from being read as an option.
    auto out = da::RunAsUser({}, user, "", false, 60s, {"/bin/rm", "-rf", "--", dir});
    if (!out.ok()) {
      httpapi::writeError(w, 500, "git", out.output.empty() ? out.err->message() : out.output);
      return;
    }
    // The key is dropped only together with the files, and a failure here does not stop the
    // deletion.
    if (repo.DeployKey) {
      const std::string key = GitDeployKey(user, repo.Name);
      (void)da::RunAsUser({}, user, "", false, 10s, {"/bin/rm", "-f", "--", key, key + ".pub"});
    }
  } else {
    // The directory stays and can still be pushed to, so the hook has to go or pushes would keep
    // deploying a repository that is no longer listed.
    removeGitHook({}, user, repo);
  }
  // handleGitCreate refuses duplicate names, so this takes out the one record.
  std::erase_if(list, [&](const GitRepo& e) { return e.Name == repo.Name; });
  if (auto saved = saveGitRepos(s.stateDir(), user, list); !saved) {
    httpapi::writeError(w, 500, "internal", saved.error().message());
    return;
  }
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["title"] = "Repository deleted";
  out["changes"] = httpapi::previewJSON(changes);
  step.Done(w, "git_delete",
            {{"user", user}, {"repo", repo.Name}, {"files", remove_files}, {"ip", step.ip()}}, out);
}

void handleGitDeploy(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const da::Account* account = gitGate(s, w, r);
  if (account == nullptr) return;
  const std::string user = account->Username;
  httpapi::JobStep step(s, r, kGitStep);
  const std::string name = r.PathValue("name");
  std::optional<GitRepo> repo;
  {
    // The record is copied out and the lock released, so starting the job does not block other
    // requests.
    std::lock_guard lock(GitLock());
    std::vector<GitRepo> list = gitRepos(s.stateDir(), user);
    if (const GitRepo* found = findGitRepo(list, name)) repo = *found;
  }
  if (!repo) {
    httpapi::writeError(w, 404, "not_found", kNoRepo);
    return;
  }
  if (step.Answered(w, [&] {
        httpapi::JobPreview preview{
            "Deploy " + repo->Name,
            {Item("command",
                  repo->Remote.empty() ? "local repository" : "fetch from " + repo->Remote,
                  "runs as " + user)}};
        // Without a deploy folder the preview shows the command alone, as there is no target to
        // name.
        if (!repo->DeployPath.empty()) {
          preview.changes.push_back(
              Item("file", deployTarget(user, *repo),
                   "files of branch " + repo->Branch +
                       " are written here (files not in the repository are kept)"));
        }
        return preview;
      })) {
    return;
  }
  auto job = gitDeployJob(s, user, *repo, "manual");
  if (!job) {
    httpapi::WriteJobStartError(s.log(), w, r, job.error());
    return;
  }
  {
    // A repository deleted meanwhile, or a failed save, is not reported.
    std::lock_guard lock(GitLock());
    // The list is read again instead of reusing the earlier copy, so settings saved while the job
    // was being started are not undone.
    std::vector<GitRepo> list = gitRepos(s.stateDir(), user);
    if (GitRepo* found = findGitRepo(list, name)) {
      // This is the time the job was started; its outcome is not known yet.
      found->LastDeploy = GitNow();
      (void)saveGitRepos(s.stateDir(), user, list);
    }
  }
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["title"] = "Deploy started";
  out["changes"] = ordered_json::array();
  out["job"] = std::move(*job);
  step.Done(w, "git_deploy", {{"user", user}, {"repo", repo->Name}, {"ip", step.ip()}}, out);
}

// There is no session here, so the path values are checked first, then the token, then the state
// of the account. The 403 is reached only by a caller with the right token.
void handleGitWebhook(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r) {
  const std::string user = r.PathValue("user");
  const std::string token = r.PathValue("token");
  // A malformed name, an unknown repository and a wrong token all get the same 404, so the reply
  // does not reveal which accounts or repositories exist.
  if (!WebhookUserName(user) || token.size() != kGitTokenLength) {
    httpapi::writeError(w, 404, "not_found", kUnknownWebhook);
    return;
  }
  std::optional<GitRepo> repo;
  {
    std::lock_guard lock(GitLock());
    std::vector<GitRepo> list = gitRepos(s.stateDir(), user);
    if (const GitRepo* found = findGitRepo(list, r.PathValue("name"))) repo = *found;
  }
  // Constant time over all 32 bytes: the lengths are equal by now.
  if (!repo || repo->WebhookToken.size() != kGitTokenLength ||
      CRYPTO_memcmp(repo->WebhookToken.data(), token.data(), kGitTokenLength) != 0) {
    httpapi::writeError(w, 404, "not_found", kUnknownWebhook);
    return;
  }
  // With no login there is no account on the request, so it is loaded here and must not be
  // suspended, must have the Git feature, and the server must accept writes.
  auto account = da::LoadAccount(s.root(), user);
  if (!account || account->Suspended || !httpapi::featureAllowed(s, *account, kFeature) ||
      !s.WritesEnabled()) {
    httpapi::writeError(w, 403, "disabled", "deploys are disabled for this account");
    return;
  }
  auto job = gitDeployJob(s, user, *repo, "webhook");
  if (!job) {
    httpapi::WriteJobStartError(s.log(), w, r, job.error());
    return;
  }
  // The entry names the account, repository and client address but leaves out the token.
  s.audit().Info("git_webhook", {{"user", user}, {"repo", repo->Name}, {"ip", ClientIP(s, r)}});
  ordered_json out = ordered_json::object();
  out["ok"] = true;
  out["job"] = std::move(*job);
  // Status 202 tells the caller that the deploy was accepted and is running, not that it has
  // succeeded.
  httpapi::writeJSON(w, 202, out);
}

}  // namespace zorvik::apps
