// The Git routes as a real system account: a throwaway user made as root,
// real git, ssh-keygen and runuser, a local HTTPS server for remote
// repositories. Skipped with a message when not run as root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/apps/git.h"
#include "internal/base/strings.h"
#include "internal/da/runas.h"
#include "internal/domains/throwaway_testutil.h"
#include "internal/httpapi/jobs.h"
#include "testing/exec.h"
#include "testing/https_server.h"
#include "testing/tempdir.h"

namespace zorvik::apps {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Drives the Git routes with an account's session cookie, then checks the results from outside:
// owner and mode of files, their contents, the state file through gitRepos, and the exit code and
// output of jobs. Requests go through Post, Get or Serve. A reply that started a job is passed to
// Finish, which must return before the job's effects are checked. AsAccount and PushCommit play
// the account's own side, such as the push that fires the hook. The HTTPS fixture builds on the
// plain one and adds an upstream repository that a test can move forward between a clone and a
// deploy.
struct FileInfo {
  bool exists = false;
  mode_t mode = 0;
  uid_t uid = 0;
};
// Uses lstat, so a link is reported as itself and not as its target. A missing path gives mode 0
// and uid 0, so a uid of 0 alone does not prove that a root-owned file exists; check the mode or
// `exists` with it. The mask drops the file type: 0100755 becomes 0755.
FileInfo Stat(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<mode_t>(st.st_mode & 07777), st.st_uid};
}

class GitLiveTest : public domains::ThrowawayAccountTest {
 protected:
  void SetUp() override {
    ThrowawayAccountTest::SetUp();
    // GTEST_SKIP and ASSERT return only from the function they stand in. Without this test the
    // rest would run on after the base fixture had skipped or failed.
    if (IsSkipped() || HasFatalFailure()) return;
    if (::access("/usr/bin/git", X_OK) != 0 || ::access("/usr/bin/ssh-keygen", X_OK) != 0) {
      GTEST_SKIP() << "git or ssh-keygen is missing";
    }
    Configure("writes=on\n");
    who_ = Session(user_, "user");
    // Relative to the home, as a deploy folder must be. Checks on disk put home_ and "/" in front.
    site_ = "domains/" + domain_ + "/public_html";
  }

  // Runs a shell script as the account, with the panel's cleared
  // environment; `push` also allows git's local transport, as the SSH login
  // of a real push does (the panel's own runs allow only https and ssh).
  platform::CommandOutput AsAccount(const std::string& script, bool push = false) {
    // The export is put in front of the script within the same shell, so every git process the
    // script starts inherits it, for a push also the receiving side. The run ends after 60 seconds
    // at the latest.
    return da::RunAsUser({}, user_, "", false, 60s,
                         {"/bin/sh", "-c", (push ? "export GIT_ALLOW_PROTOCOL=file; " : "") + script});
  }
  // Commits one file in a fresh work tree of the account and pushes it to
  // `target` (a path or address).
  platform::CommandOutput PushCommit(const std::string& target, const std::string& content,
                                     const std::string& subject) {
    // Each call starts a new history, so a push of different content to a target that already has
    // main is rejected as not a fast-forward: use it once per target. `content`, `subject` and
    // `target` stand between single quotes in the script and must not contain one. Only the push
    // sends its error stream to the output, because that is where git relays what the hook prints.
    return AsAccount(
        "set -e; cd \"$HOME\"; rm -rf work; git init -q -b main work; cd work; "
        "git config user.email tester@example.test; git config user.name Tester; "
        "printf '%s\\n' '" + content + "' > index.html; git add index.html; "
        "git commit -q -m '" + subject + "'; git push -q '" + target + "' main 2>&1",
        true);
  }
  // Null when the reply carries no job object, which includes "job": null from a request that had
  // nothing to run.
  std::shared_ptr<httpapi::Job> Job(const Reply& r) {
    if (!r.body.is_object() || !r.body.contains("job") || !r.body["job"].is_object()) return {};
    return server_->jobsRunner().Get(r.body["job"]["id"].get<std::string>());
  }
  // Waits for the reply's job and answers its exit code (-100 without one).
  int Finish(const Reply& r) {
    // -100 lies outside the 0 to 255 of a process exit status, so a missing job cannot pass for a
    // finished one. A timeout is recorded as a failure here, and the exit code is still read
    // afterwards.
    auto job = Job(r);
    if (!job) return -100;
    EXPECT_TRUE(job->WaitFinished(60s)) << job->Title;
    return job->ExitCode();
  }
  // Asks the route again on each call, so the row shows the state after the last change. Rows are
  // numbered from 0 in the order of the list.
  json Row(size_t i) { return Get("/api/user/git", who_).body["repos"][i]; }
  std::string HomeFile(const std::string& rel) { return testing::ReadFileOrEmpty(home_ + "/" + rel); }

  Cookie who_;
  std::string site_;
};

TEST_F(GitLiveTest, ALocalRepositoryDeploysOnPushByButtonAndByWebhook) {
  Reply created = Post("/api/user/git", who_,
                       json{{"name", "site"}, {"deploy_path", site_}, {"auto_deploy", true}});
  ASSERT_EQ(created.code, 200) << created.text;
  // Without a remote there is nothing to clone, so the repository and its hook are already in
  // place when the reply arrives.
  EXPECT_EQ(created.body["job"], nullptr);

  const std::string dir = home_ + "/git/site.git";
  EXPECT_EQ(Stat(dir).uid, uid_);
  auto list = gitRepos(server_->stateDir(), user_);
  ASSERT_EQ(list.size(), 1u);
  const std::string hook = dir + "/hooks/post-receive";
  // The expected text is built from the stored record, so this also shows that the hook on disk
  // and the state file agree on branch and folder.
  EXPECT_EQ(testing::ReadFileOrEmpty(hook), GitPostReceiveHook(user_, list[0]));
  EXPECT_EQ(Stat(hook).mode, 0755u);
  EXPECT_EQ(Stat(hook).uid, uid_);
  const std::string state = gitStatePath(server_->stateDir(), user_);
  EXPECT_EQ(Stat(state).mode, 0600u);
  EXPECT_EQ(Stat(state).uid, 0u);
  EXPECT_EQ(Stat(server_->stateDir() + "/git").mode, 0700u);

  // Never pushed to: it exists, without branches or commits.
  json row = Row(0);
  EXPECT_EQ(row["exists"], true);
  EXPECT_EQ(row["branches"], json::array());
  EXPECT_EQ(row["log"], json::array());
  EXPECT_FALSE(row.contains("error"));

  // A push as the account fires the hook.
  auto pushed = PushCommit(dir, "first version", "First commit");
  ASSERT_TRUE(pushed.ok()) << pushed.output;
  // A substring, since git puts "remote: " in front of each line the hook prints.
  EXPECT_THAT(pushed.output, HasSubstr("ZorvikPanel: deployed main to " + home_ + "/" + site_));
  EXPECT_EQ(HomeFile(site_ + "/index.html"), "first version\n");
  row = Row(0);
  EXPECT_EQ(row["branches"], json::array({"main"}));
  ASSERT_EQ(row["log"].size(), 1u);
  EXPECT_EQ(row["log"][0]["subject"], "First commit");
  EXPECT_EQ(row["log"][0]["author"], "Tester");
  const std::string hash = row["log"][0]["hash"];
  // Git abbreviates to at least seven digits by default and takes more when needed, so the length
  // has only a lower bound.
  EXPECT_GE(hash.size(), 7u);

  // The Deploy button: a job whose output the job routes show.
  ASSERT_TRUE(AsAccount("rm -f \"$HOME/" + site_ + "/index.html\"").ok());
  Reply deploy = Post("/api/user/git/site/deploy", who_, json::object());
  ASSERT_EQ(deploy.code, 200) << deploy.text;
  EXPECT_EQ(deploy.body["job"]["title"], "Git: deploy site (manual)");
  ASSERT_EQ(Finish(deploy), 0) << Job(deploy)->Buffer();
  EXPECT_EQ(HomeFile(site_ + "/index.html"), "first version\n");
  const std::string id = deploy.body["job"]["id"];
  // The job must name the commit by the same abbreviated hash as the log in the list.
  const std::string line = "deployed " + hash + " of main to " + home_ + "/" + site_;
  Reply view = Get("/api/jobs/" + id, who_);
  EXPECT_EQ(view.body["exit_code"], 0);
  EXPECT_EQ(view.body["running"], false);
  EXPECT_THAT(Get("/api/jobs/" + id + "/log", who_).text, HasSubstr(line));
  Reply sse = Get("/api/jobs/" + id + "/sse", who_);
  EXPECT_THAT(sse.text, HasSubstr("event: output\n"));
  // The line feeds on both sides demand that the output line forms one complete data line of the
  // event stream.
  EXPECT_THAT(sse.text, HasSubstr("\ndata: " + line + "\n"));
  EXPECT_THAT(sse.text, HasSubstr("event: done\ndata: exit=0"));
  EXPECT_NE(gitRepos(server_->stateDir(), user_)[0].LastDeploy, kGitZeroTime);

  // One Git job of the account at a time, by hand or by webhook.
  const std::string url = Row(0)["webhook_url"];
  // Cuts the absolute address down to its path, token included, for a request made directly to the
  // server. If the route were absent, find would give npos and substr would throw, failing the
  // test.
  const std::string hook_path = url.substr(url.find("/api/git/webhook/"));
  // Takes the account's "git:" slot with a harmless job. Its 30 seconds outlast the two requests
  // below, and its title, "sleeper", is what the refusal must quote.
  auto sleeper = server_->startUserJob(user_, "git:" + user_, "sleeper", "", false,
                                       {"/bin/sleep", "30"});
  ASSERT_TRUE(sleeper) << sleeper.error().message();
  const std::string busy = "another git:" + user_ + " job (sleeper) is still running";
  Reply second = Post("/api/user/git/site/deploy", who_, json::object());
  EXPECT_EQ(second.code, 409);
  EXPECT_EQ(second.ErrorCode(), "busy");
  EXPECT_EQ(second.ErrorMessage(), busy);
  // Built without the session cookie: the token in the path is what admits a webhook call.
  httpapi::Request hook_req = Make("POST", hook_path);
  Reply hooked = Serve(hook_req);
  EXPECT_EQ(hooked.code, 409);
  EXPECT_EQ(hooked.ErrorMessage(), busy);
  // Frees the slot; while the sleeper ran, the webhook deploy below would be answered with 409 as
  // well.
  ASSERT_TRUE(server_->jobsRunner().Cancel((*sleeper)["id"].get<std::string>()));

  // The webhook deploys even with automatic deploy off; a new token ends it.
  ASSERT_EQ(Post("/api/user/git/site/settings", who_, json{{"auto_deploy", false}}).code, 200);
  // Switching automatic deploy off takes the hook file away at once, so pushes no longer deploy
  // while the webhook still does.
  EXPECT_FALSE(Stat(hook).exists);
  hook_req = Make("POST", hook_path);
  Reply by_hook = Serve(hook_req);
  ASSERT_EQ(by_hook.code, 202) << by_hook.text;
  EXPECT_EQ(by_hook.body["job"]["title"], "Git: deploy site (webhook)");
  EXPECT_EQ(Finish(by_hook), 0);
  ASSERT_EQ(Post("/api/user/git/site/settings", who_, json{{"new_token", true}}).code, 200);
  hook_req = Make("POST", hook_path);
  // hook_path still holds the old token, which now matches no repository, hence 404.
  EXPECT_EQ(Serve(hook_req).code, 404);

  // Deleting without remove_files keeps the repository, minus the hook.
  ASSERT_EQ(Post("/api/user/git/site/settings", who_, json{{"auto_deploy", true}}).code, 200);
  EXPECT_TRUE(Stat(hook).exists);
  ASSERT_EQ(Post("/api/user/git/site/delete", who_, json::object()).code, 200);
  EXPECT_TRUE(Stat(dir + "/HEAD").exists);
  EXPECT_FALSE(Stat(hook).exists);
  EXPECT_EQ(Get("/api/user/git", who_).body["repos"], json::array());
  EXPECT_EQ(HomeFile(site_ + "/index.html"), "first version\n");
}

TEST_F(GitLiveTest, DeploysWithoutCommitsOrWithoutAFolder) {
  ASSERT_EQ(Post("/api/user/git", who_, json{{"name", "empty"}, {"deploy_path", site_}}).code, 200);
  Reply r = Post("/api/user/git/empty/deploy", who_, json::object());
  ASSERT_EQ(r.code, 200) << r.text;
  // The request itself succeeds; the problem shows only in the job. Status 3 is the deploy
  // script's own code for a branch without commits.
  EXPECT_EQ(Finish(r), 3);
  EXPECT_THAT(Job(r)->Buffer(), HasSubstr("branch main has no commits yet"));

  ASSERT_EQ(Post("/api/user/git", who_, json{{"name", "bare"}, {"branch", "dev"}}).code, 200);
  // PushCommit is fixed to main, so this pushes dev by hand. The identity is passed with -c for
  // the one commit. The work tree w2 is kept, as a later step pushes from it again.
  auto pushed = AsAccount(
      "set -e; cd \"$HOME\"; rm -rf w2; git init -q -b dev w2; cd w2; "
      "git -c user.name=T -c user.email=t@e.test commit -q --allow-empty -m x; "
      "git push -q \"$HOME/git/bare.git\" dev 2>&1",
      true);
  ASSERT_TRUE(pushed.ok()) << pushed.output;
  r = Post("/api/user/git/bare/deploy", who_, json::object());
  ASSERT_EQ(Finish(r), 0);
  EXPECT_THAT(Job(r)->Buffer(), HasSubstr("no deploy folder set; fetched only"));

  // A deploy branch without commits beside one that has them: the branch
  // list, an empty log and no error.
  ASSERT_EQ(Post("/api/user/git", who_, json{{"name", "other"}}).code, 200);
  // The record names no branch, so it deploys main, while the push brings only dev. The list must
  // therefore show dev, and the log of main stays empty.
  pushed = AsAccount("cd \"$HOME/w2\" && git push -q \"$HOME/git/other.git\" dev 2>&1", true);
  ASSERT_TRUE(pushed.ok()) << pushed.output;
  // Third in the list, after "empty" and "bare".
  json row = Row(2);
  EXPECT_EQ(row["repo"]["name"], "other");
  EXPECT_EQ(row["branches"], json::array({"dev"}));
  EXPECT_EQ(row["log"], json::array());
  EXPECT_FALSE(row.contains("error"));
}

TEST_F(GitLiveTest, ForeignHooksSurvive) {
  ASSERT_EQ(Post("/api/user/git", who_, json{{"name", "site"}}).code, 200);
  const std::string hook = home_ + "/git/site.git/hooks/post-receive";
  // The text lacks kGitHookMarker, which is what makes the hook foreign to removeGitHook.
  ASSERT_TRUE(AsAccount("printf '#!/bin/sh\\necho mine\\n' > '" + hook + "'").ok());
  GitRepo repo;
  repo.Name = "site";
  removeGitHook({}, user_, repo);
  EXPECT_EQ(testing::ReadFileOrEmpty(hook), "#!/bin/sh\necho mine\n");
  // The hook's text depends on branch and folder, so both are set before installing. Installing
  // replaces the foreign hook, and the new one carries the marker, so the second removal takes
  // effect.
  repo.Branch = "main";
  repo.DeployPath = "x";
  ASSERT_TRUE(installGitHook({}, user_, repo));
  removeGitHook({}, user_, repo);
  EXPECT_FALSE(Stat(hook).exists);
}

// A bare repository served over HTTPS by git's dumb protocol from a local
// server with a test CA that the account's ~/.gitconfig trusts.
class GitHTTPSTest : public GitLiveTest {
 protected:
  void SetUp() override {
    GitLiveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Lies directly under the served root, so its address is the server's URL followed by
    // /src.git.
    src_ = dir_.Path("served/src.git");
    Git({"init", "-q", "--bare", "-b", "main", src_});
    AddCommit("served v1", "Served commit");
    const auto& tls = testing::TestTLSCerts();
    const std::string ca = dir_.WriteFile("served-ca.pem", tls.ca_pem, 0644);
    dir_.WriteFile("home/" + user_ + "/.gitconfig", "[http]\n\tsslCAInfo = " + ca + "\n", 0644);
    // The test writes .gitconfig as root; this hands it to the account along with the rest of the
    // home.
    ChownTree(home_);
    const std::string root = dir_.Path("served");
    // `root` is captured by value because the handler goes on running after SetUp and its locals
    // are gone.
    server_https_ = std::make_unique<testing::TestHTTPServer>(
        [root](const testing::TestRequest& req) {
          // Git first asks for /src.git/info/refs?service=git-upload-pack. Without the query this
          // names the plain file info/refs, and the plain reply makes git fall back to the dumb
          // protocol.
          std::string path = req.target.substr(0, req.target.find('?'));
          if (path.find("..") != std::string::npos) return testing::TestReply{404};
          const std::string file = root + path;
          struct stat st {};
          // A missing object must get a real 404: a dumb-protocol client takes it as the sign to
          // look in the packs instead.
          if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return testing::TestReply{404, {}, "not found\n"};
          }
          return testing::TestReply{200, {}, testing::ReadFileOrEmpty(file)};
        },
        tls.leaf_pem, tls.leaf_key);
  }
  void Git(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/git"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Runs as the test process, not the account. The two variables keep the machine's and root's
    // own git settings out of the result. A failed ASSERT leaves only this helper, so the caller
    // carries on with the failure recorded.
    auto r = testing::Exec(argv, {"GIT_CONFIG_NOSYSTEM=1", "HOME=" + dir_.path()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  // Commits index.html to the served repository and refreshes its dumb
  // protocol files.
  void AddCommit(const std::string& content, const std::string& subject) {
    // A fresh clone each time puts the new commit on top of the current main, so the push is a
    // fast-forward. The first clone is empty; pushing HEAD:main makes the name of its local branch
    // irrelevant.
    const std::string work = dir_.Path("served-work");
    std::filesystem::remove_all(work);
    Git({"clone", "-q", src_, work});
    dir_.WriteFile("served-work/index.html", content + "\n");
    Git({"-C", work, "add", "index.html"});
    Git({"-C", work, "-c", "user.name=Upstream", "-c", "user.email=u@example.test", "commit", "-q",
         "-m", subject});
    Git({"-C", work, "push", "-q", "origin", "HEAD:main"});
    // The server only hands out files, so clients learn of a commit from info/refs. Without this
    // refresh they would keep seeing the previous one.
    Git({"--git-dir=" + src_, "update-server-info"});
  }

  std::string src_;
  std::unique_ptr<testing::TestHTTPServer> server_https_;
};

TEST_F(GitHTTPSTest, CloneThenFetchAndDeploy) {
  const std::string remote = server_https_->URL() + "/src.git";
  Reply created = Post("/api/user/git", who_,
                       json{{"name", "app"}, {"remote", remote}, {"deploy_path", site_}});
  ASSERT_EQ(created.code, 200) << created.text;
  EXPECT_EQ(created.body["job"]["title"], "Git: clone " + remote);
  ASSERT_EQ(Finish(created), 0) << Job(created)->Buffer();
  json row = Row(0);
  EXPECT_EQ(row["exists"], true);
  EXPECT_EQ(row["branches"], json::array({"main"}));
  EXPECT_EQ(row["log"][0]["subject"], "Served commit");
  // A repository with a remote is offered no address to push to; the webhook remains.
  EXPECT_FALSE(row.contains("push_url"));
  EXPECT_TRUE(row.contains("webhook_url"));

  // Added after the clone finished, so "served v2" can reach the site only if the deploy fetches
  // first.
  AddCommit("served v2", "Second served commit");
  Reply deploy = Post("/api/user/git/app/deploy", who_, json::object());
  ASSERT_EQ(deploy.code, 200) << deploy.text;
  ASSERT_EQ(Finish(deploy), 0) << Job(deploy)->Buffer();
  EXPECT_THAT(Job(deploy)->Buffer(), HasSubstr("fetching from origin"));
  EXPECT_EQ(HomeFile(site_ + "/index.html"), "served v2\n");
  EXPECT_EQ(Row(0)["log"][0]["subject"], "Second served commit");

  // Deleting with remove_files takes the repository out of the home.
  ASSERT_EQ(Post("/api/user/git/app/delete", who_, json{{"remove_files", true}}).code, 200);
  EXPECT_FALSE(Stat(home_ + "/git/app.git").exists);
}

TEST_F(GitHTTPSTest, OnlyHTTPSAndSSHReachGit) {
  // A redirect to plain HTTP is refused by git itself.
  testing::TestHTTPServer redirect(
      [this](const testing::TestRequest& req) {
        // Sends the request to the other server's port with path and query unchanged but the
        // scheme http. This server uses the same certificate the account trusts, so the redirect
        // is reached.
        return testing::TestReply{
            301,
            {{"Location", "http://127.0.0.1:" + std::to_string(server_https_->port()) + req.target}},
            ""};
      },
      testing::TestTLSCerts().leaf_pem, testing::TestTLSCerts().leaf_key);
  Reply created =
      Post("/api/user/git", who_, json{{"name", "moved"}, {"remote", redirect.URL() + "/src.git"}});
  // Creation is accepted because the address given is https; the refusal comes later, as the clone
  // job's exit code.
  ASSERT_EQ(created.code, 200) << created.text;
  EXPECT_NE(Finish(created), 0);
  EXPECT_FALSE(Stat(home_ + "/git/moved.git/HEAD").exists);
}

TEST_F(GitLiveTest, SSHRemoteDeployKey) {
  const std::string remote = "ssh://git@127.0.0.1:1/owner/repo.git";
  Reply created = Post("/api/user/git", who_, json{{"name", "keyed"}, {"remote", remote}});
  ASSERT_EQ(created.code, 200) << created.text;
  // Creation makes only the key pair and starts no clone, so `exists` stays false in the list
  // below.
  EXPECT_EQ(created.body["job"], nullptr);
  const std::string key = home_ + "/.ssh/zorvik_git_keyed";
  // ssh refuses a private key that others can read.
  EXPECT_EQ(Stat(key).mode, 0600u);
  EXPECT_EQ(Stat(key).uid, uid_);
  const std::string pub(TrimSpace(testing::ReadFileOrEmpty(key + ".pub")));
  EXPECT_THAT(pub, ::testing::StartsWith("ssh-ed25519 "));
  EXPECT_THAT(pub, ::testing::EndsWith(" zorvik-git-keyed@server.example.test"));
  const std::string priv = testing::ReadFileOrEmpty(key);
  // Makes sure the marker really occurs in the key file; otherwise its absence from the reply
  // further down would mean nothing.
  ASSERT_THAT(priv, HasSubstr("PRIVATE KEY"));

  Reply list = Get("/api/user/git", who_);
  // A reference into `list`, which must outlive it.
  const json& row = list.body["repos"][0];
  EXPECT_EQ(row["public_key"], pub);
  EXPECT_EQ(row["exists"], false);
  EXPECT_EQ(row["repo"]["deploy_key"], true);
  EXPECT_THAT(list.text, Not(HasSubstr("PRIVATE KEY")));

  // The first deploy clones with the key; nothing listens on port 1.
  const auto start = std::chrono::steady_clock::now();
  Reply deploy = Post("/api/user/git/keyed/deploy", who_, json::object());
  ASSERT_EQ(deploy.code, 200) << deploy.text;
  EXPECT_EQ(deploy.body["job"]["title"], "Git: clone and deploy keyed (manual)");
  EXPECT_NE(Finish(deploy), 0);
  // A refused connection fails at once, so the limit catches a job that hangs, for example on a
  // prompt.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // The deploy time is recorded even though this deploy failed.
  EXPECT_NE(gitRepos(server_->stateDir(), user_)[0].LastDeploy, kGitZeroTime);

  ASSERT_EQ(Post("/api/user/git/keyed/delete", who_, json{{"remove_files", true}}).code, 200);
  EXPECT_FALSE(Stat(key).exists);
  EXPECT_FALSE(Stat(key + ".pub").exists);
}

}  // namespace
}  // namespace zorvik::apps
