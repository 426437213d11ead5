// The Git routes through the real route table on the demo tree, with a fake
// process runner: what each request runs (exact argument vectors), answers
// and stores. The real runs as a system account are in git_live_test.cpp.
#include "internal/apps/routes_git.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "internal/apps/git.h"
#include "internal/da/paths.h"
#include "internal/da/runas.h"
#include "internal/httpapi/jobs.h"
#include "testing/routetest.h"

namespace zorvik::apps {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::JSONText;
using httpapi::logintest::Keys;
using httpapi::logintest::Reply;
using nlohmann::json;
using platform::Cmd;
using platform::FakeRunner;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// It shows up in push_url, in webhook_url and in the comment of the generated deploy key, so those
// expectations change together with the demo configuration.
constexpr const char* kHost = "server.example.test";  // the demo's servername

// Requests go through the server as signed-in alice with writes on, while `fake_` stands in for
// the process runner and records commands instead of executing them. Nothing a command would do to
// the disk happens: after a successful create the repository directory still does not exist, and a
// test that needs one makes it with MkdirAll.
class GitRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  // The base fixture comes first because Configure and Session work on what it sets up. The fake
  // runner goes in last, so anything the setup itself might run is not counted by Ran().
  void SetUp() override {
    LoginTest::SetUp();
    Configure("writes=on\n");
    alice_ = Session("alice", "user");
    scoped_ = std::make_unique<platform::ScopedRunner>(&fake_);
  }
  // The override is removed before the base fixture comes down, the reverse of the order in SetUp.
  void TearDown() override {
    scoped_.reset();
    LoginTest::TearDown();
  }

  std::string State() const { return server_->stateDir(); }
  std::string Home(const std::string& user = "alice") const { return dir_.Path("home/" + user); }
  // Asks the store again on every call, so a test sees the state after the latest request. A copy
  // taken earlier, such as `saved`, keeps its old values and can be compared with a fresh one.
  std::vector<GitRepo> Repos(const std::string& user = "alice") const {
    return gitRepos(State(), user);
  }
  // Writes the whole list directly, replacing what was there, without passing through the routes:
  // no command is recorded and no audit line appears. The ASSERT leaves only this helper on
  // failure, not the calling test.
  void Seed(const std::string& user, std::vector<GitRepo> list) {
    ASSERT_TRUE(saveGitRepos(State(), user, list));
  }
  static GitRepo Repo(std::string name, std::string remote = "", std::string token = "") {
    GitRepo r;
    r.Name = std::move(name);
    r.Remote = std::move(remote);
    r.Branch = "main";
    r.WebhookToken = std::move(token);
    r.DeployKey = !r.Remote.empty() && GitUsesSSH(r.Remote);
    r.Created = "2026-01-01T00:00:00Z";
    return r;
  }
  // The command the account runs: what follows runuser's "-u USER --" and
  // the cleared environment.
  std::vector<std::string> AsAccount(const Cmd& c, const std::string& user = "alice",
                                     const std::string& repo = "", bool key = false) const {
    // The expected prefix is rebuilt with gitEnvArgs, so `repo` and `key` must be the values the
    // route used for this command. A command run for "app" without a key is checked with ("alice",
    // "app", false); other values build a different environment and fail the comparison.
    std::vector<std::string> prefix = {"-u", user, "--"};
    for (std::string& e : da::gitEnvArgs(user, repo, key)) prefix.push_back(std::move(e));
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_EQ(c.path, da::RunuserBin());
    EXPECT_TRUE(c.args.size() >= prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), c.args.begin()))
        << platform::CommandLine(c);
    // A command shorter than the prefix gives an empty vector, since begin() + prefix.size() would
    // lie past the end.
    if (c.args.size() < prefix.size()) return {};
    return std::vector<std::string>(c.args.begin() + prefix.size(), c.args.end());
  }
  // The record grows over the whole test and is not cleared between requests, so later checks use
  // rising indexes and totals. Commands caught by a second ScopedRunner inside a test go to that
  // runner's own FakeRunner and are missing here.
  std::vector<Cmd> Ran() const { return fake_.Commands(); }
  // Zero means that no request so far has started a job.
  size_t Jobs() const { return server_->jobsRunner().List().size(); }

  Cookie alice_;
  FakeRunner fake_;
  // Declared after `fake_` and therefore destroyed before it, so the override does not outlive the
  // runner it points to.
  std::unique_ptr<platform::ScopedRunner> scoped_;
};

TEST_F(GitRoutesTest, ListWithoutRepositories) {
  // The same key is appended again further down with OFF, and the reply then shows false: the
  // later line in the account's file wins.
  AppendUserConf("alice", "ssh=ON\n");
  Reply r = Get("/api/user/git", alice_);
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body, json({{"allowed", true},
                          {"installed", true},
                          {"ssh", true},
                          {"repos", json::array()},
                          {"home", Home()}}));
  // The list has no gate: a refused feature and a missing git still list.
  AppendUserConf("alice", "ssh=OFF\n");
  // The path names no existing file, which is what turns `installed` to false.
  Configure("git_default=off\ngit_bin=" + dir_.Path("no/git") + "\n");
  r = Get("/api/user/git", alice_);
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["allowed"], false);
  EXPECT_EQ(r.body["installed"], false);
  EXPECT_EQ(r.body["ssh"], false);
  // With no repositories there is no deploy key to read, so listing needs no command at all.
  EXPECT_TRUE(Ran().empty());
}

TEST_F(GitRoutesTest, GateOfTheWriteRoutes) {
  // The repository named in the paths exists, so a 404 for an unknown name cannot take the place
  // of the gate's answer.
  Seed("alice", {Repo("site")});
  const char* routes[] = {"/api/user/git", "/api/user/git/site/deploy",
                          "/api/user/git/site/settings", "/api/user/git/site/delete"};
  Configure("git_default=off\n");
  for (const char* path : routes) {
    Reply r = Post(path, alice_, json{{"name", "x"}});
    EXPECT_EQ(r.code, 403) << path;
    EXPECT_EQ(r.ErrorCode(), "feature") << path;
    EXPECT_EQ(r.ErrorMessage(), "Git is not enabled for this account");
  }
  // The feature is switched back on so that the missing executable is the reason left for the
  // refusal.
  Configure("git_default=on\ngit_bin=" + dir_.Path("no/git") + "\n");
  for (const char* path : routes) {
    // A dry run passes the same gate, so a preview is not offered for something that could not be
    // carried out.
    Reply r = Post(path + std::string("?dry_run=1"), alice_, json{{"name", "x"}});
    EXPECT_EQ(r.code, 409) << path;
    EXPECT_EQ(r.ErrorCode(), "not_installed") << path;
    EXPECT_EQ(r.ErrorMessage(), "git is not installed on the server");
  }
  EXPECT_TRUE(Ran().empty());
}

TEST_F(GitRoutesTest, BadInputsAnswer400WithNothingRunOrWritten) {
  struct Case {
    json body;
    std::string message;
  } cases[] = {
      {{{"name", "../x"}}, "repository name"},
      {{{"name", "-x"}}, "repository name"},
      {{{"name", "a;b"}}, "repository name"},
      {{{"name", "a\nb"}}, "repository name"},
      {{{"name", "site.git"}}, "repository name"},
      {{{"name", "site"}, {"branch", "a..b"}}, "invalid branch name"},
      {{{"name", "site"}, {"branch", "-x"}}, "invalid branch name"},
      {{{"name", "site"}, {"branch", "--upload-pack=x"}}, "invalid branch name"},
      {{{"name", "site"}, {"branch", "a;b"}}, "invalid branch name"},
      {{{"name", "site"}, {"remote", "https://h/a;b"}}, "invalid repository URL"},
      {{{"name", "site"}, {"remote", "https://h/a\rb"}}, "invalid repository URL"},
      {{{"name", "site"}, {"remote", std::string("https://h/a\0b", 13)}}, "invalid repository URL"},
      {{{"name", "site"}, {"remote", "-oProxyCommand@h:x"}}, "invalid repository URL"},
      {{{"name", "site"}, {"remote", "ssh://-oProxyCommand=x/y"}}, "invalid repository URL"},
      {{{"name", "site"}, {"remote", "--upload-pack=touch"}}, "must start with https://"},
      {{{"name", "site"}, {"remote", "file:///etc"}}, "must start with https://"},
      {{{"name", "site"}, {"remote", "ftp://host/repo"}}, "must start with https://"},
      {{{"name", "site"}, {"deploy_path", "../../etc"}}, "must be a path inside"},
      {{{"name", "site"}, {"deploy_path", "/etc"}}, "is relative to your home"},
      {{{"name", "site"}, {"deploy_path", "a;b"}}, "must be a path inside"},
      {{{"name", "site"}, {"deploy_path", "a\nb"}}, "must be a path inside"},
  };
  for (const Case& c : cases) {
    // Both forms must fail alike, which shows that the input is checked before the dry run is
    // answered.
    for (const char* query : {"", "?dry_run=1"}) {
      Reply r = Post(std::string("/api/user/git") + query, alice_, c.body);
      EXPECT_EQ(r.code, 400) << c.body.dump();
      EXPECT_EQ(r.ErrorCode(), "invalid") << c.body.dump();
      EXPECT_THAT(r.ErrorMessage(), HasSubstr(c.message)) << c.body.dump();
    }
  }
  // Settings check the changed record the same way.
  Seed("alice", {Repo("site")});
  // Taken after Seed, so the comparison at the end shows that the refused settings and creations
  // left the stored bytes untouched.
  const std::string before = testing::ReadFileOrEmpty(gitStatePath(State(), "alice"));
  // Each body changes one key and leaves the rest of the seeded record valid, so the refusal can
  // only come from that key.
  for (const json& body : {json{{"branch", "x/"}}, json{{"deploy_path", "a/./b"}},
                           json{{"deploy_path", "~/x"}}, json{{"branch", "topic.lock"}}}) {
    Reply r = Post("/api/user/git/site/settings", alice_, body);
    EXPECT_EQ(r.code, 400) << body.dump();
    EXPECT_EQ(r.ErrorCode(), "invalid") << body.dump();
  }
  // Keys the record does not define, and wrong types, are refused.
  for (const json& body : {json{{"name", "x"}, {"extra", 1}}, json{{"name", 5}}}) {
    Reply r = Post("/api/user/git", alice_, body);
    EXPECT_EQ(r.code, 400) << body.dump();
    EXPECT_EQ(r.ErrorCode(), "bad_request") << body.dump();
  }
  EXPECT_EQ(Post("/api/user/git/site/settings", alice_, json{{"auto_deploy", "yes"}}).ErrorCode(),
            "bad_request");
  // These totals cover every request above, dry runs and settings included.
  EXPECT_TRUE(Ran().empty());
  EXPECT_EQ(testing::ReadFileOrEmpty(gitStatePath(State(), "alice")), before);
  EXPECT_EQ(Jobs(), 0u);
}

TEST_F(GitRoutesTest, CreationPreviewsAndReadOnlyMode) {
  // Each change is flattened to one string, so a failure prints the whole preview. In the first
  // row the deploy path loses its outer spaces and trailing slash before being joined to the home
  // directory, and the branch left out becomes main. The third row has an SSH remote, so the
  // preview names the key generation and no clone.
  struct Case {
    json body;
    std::vector<std::string> lines;  // kind | target | why
  } cases[] = {
      {{{"name", "site"}, {"deploy_path", " domains/alice.test/public_html/ "},
        {"auto_deploy", true}},
       {"command|git init --bare " + Home() + "/git/site.git|push to it over SSH",
        "file|" + Home() +
            "/domains/alice.test/public_html|branch main is checked out here; deployed "
            "automatically on every push / webhook"}},
      {{{"name", "app"}, {"remote", "https://git.example.test/app.git"}, {"branch", "dev"},
        {"deploy_path", "public_html"}},
       {"command|git clone --bare https://git.example.test/app.git|runs as alice in the "
        "background",
        "file|" + Home() +
            "/public_html|branch dev is checked out here; deploy with the Deploy button"}},
      {{{"name", "keyed"}, {"remote", "git@git.example.test:o/r.git"}},
       {"command|ssh-keygen -t ed25519 \xE2\x86\x92 " + Home() +
        "/.ssh/zorvik_git_keyed|deploy key; add its public key to the remote repository, then "
        "press Fetch"}},
  };
  for (const Case& c : cases) {
    Reply r = Post("/api/user/git?dry_run=1", alice_, c.body);
    ASSERT_EQ(r.code, 200) << r.text;
    // The key order is read from the raw text, because a parsed nlohmann::json object sorts its
    // keys and would hide a change of order.
    EXPECT_THAT(Keys(r.text), ElementsAre("dry_run", "title", "changes", "writes_enabled"));
    EXPECT_EQ(r.body["dry_run"], true);
    EXPECT_EQ(r.body["title"], "Create repository " + c.body["name"].get<std::string>());
    EXPECT_EQ(r.body["writes_enabled"], true);
    std::vector<std::string> lines;
    for (const json& ch : r.body["changes"]) {
      lines.push_back(ch["kind"].get<std::string>() + "|" + ch["target"].get<std::string>() +
                      "|" + ch["why"].get<std::string>());
    }
    EXPECT_EQ(lines, c.lines) << c.body.dump();
  }
  // In read-only mode the preview still answers 200 and reports the mode in `writes_enabled`; the
  // same body without dry_run is refused with 403.
  Configure("writes=off\n");
  Reply dry = Post("/api/user/git?dry_run=1", alice_, cases[0].body);
  EXPECT_EQ(dry.code, 200);
  EXPECT_EQ(dry.body["writes_enabled"], false);
  Reply r = Post("/api/user/git", alice_, cases[0].body);
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.text, JSONText(R"({"error":{"code":"writes_disabled",
      "message":"ZorvikPanel is in read-only mode."}})"));
  // Holds for the previews as well as for the refused write: none of them ran, stored or audited
  // anything.
  EXPECT_TRUE(Ran().empty());
  EXPECT_TRUE(Repos().empty());
  EXPECT_TRUE(Audit("git_create").empty());
}

TEST_F(GitRoutesTest, LocalRepositoryWithAutomaticDeploy) {
  // The name is trimmed and the empty branch becomes main. `webhook_token` and `created` are known
  // keys of the record, so they are accepted, unlike an undefined key, but the token sent here is
  // not the one stored.
  Reply r = Post("/api/user/git", alice_,
                 json{{"name", " site "},
                      {"branch", ""},
                      {"deploy_path", "domains/alice.test/public_html/"},
                      {"auto_deploy", true},
                      {"webhook_token", "mine"},
                      {"created", "ignored"}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(Keys(r.text), ElementsAre("ok", "title", "changes", "job"));
  EXPECT_EQ(r.body["ok"], true);
  EXPECT_EQ(r.body["title"], "Repository site created");
  EXPECT_EQ(r.body["job"], nullptr);
  EXPECT_EQ(r.body["changes"].size(), 2u);

  const std::string dir = Home() + "/git/site.git";
  auto ran = Ran();
  // The order matters: the first command creates the bare repository, and the second writes into
  // its hooks directory. The empty last argument of the first script is the remote, which a local
  // repository does not have.
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_THAT(AsAccount(ran[0]), ElementsAre("/bin/sh", "-c", std::string(kGitCloneOrInitScript),
                                             "sh", dir, "main", ""));
  EXPECT_EQ(ran[0].timeout, std::chrono::seconds(30));
  EXPECT_THAT(AsAccount(ran[1]), ElementsAre("/bin/sh", "-c", "cat > \"$1\" && chmod 755 \"$1\"",
                                             "sh", dir + "/hooks/post-receive"));
  auto list = Repos();
  ASSERT_EQ(list.size(), 1u);
  const GitRepo& saved = list[0];
  // The hook text travels on standard input, not in the argument vector. ASSERT comes first
  // because the next line dereferences the optional value.
  ASSERT_TRUE(ran[1].stdin_data);
  // Building the expected text from the stored record shows that the hook and the saved settings
  // belong together.
  EXPECT_EQ(*ran[1].stdin_data, GitPostReceiveHook("alice", saved));
  EXPECT_EQ(saved.DeployPath, "domains/alice.test/public_html");
  EXPECT_TRUE(saved.AutoDeploy);
  EXPECT_FALSE(saved.DeployKey);
  // Creating a repository does not count as a deploy, so the time is still the zero value.
  EXPECT_EQ(saved.LastDeploy, kGitZeroTime);
  // The token has 32 characters out of a set of 64 (26 + 26 + 10 + 2), and none of them needs
  // escaping in the path of the webhook address.
  ASSERT_EQ(saved.WebhookToken.size(), 32u);
  EXPECT_NE(saved.WebhookToken, "mine");
  EXPECT_EQ(saved.WebhookToken.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_THAT(r.text, Not(HasSubstr(saved.WebhookToken)));

  auto audit = Audit("git_create");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["user"], "alice");
  EXPECT_EQ(audit[0]["repo"], "site");
  EXPECT_EQ(audit[0]["remote"], "");
  EXPECT_EQ(audit[0]["ip"], httpapi::logintest::kClient);

  // The token reaches the account only inside webhook_url.
  Reply list_reply = Get("/api/user/git", alice_);
  ASSERT_EQ(list_reply.code, 200);
  const json& row = list_reply.body["repos"][0];
  // The trip through text turns the value into the plain json type of this test, whose comparison
  // does not depend on the order of the keys.
  EXPECT_EQ(row["repo"], json::parse(GitRepoJSON(saved, false).dump()));
  // `dir` is absolute and starts with a slash, so it directly follows the host name.
  EXPECT_EQ(row["push_url"], std::string("ssh://alice@") + kHost + dir);
  const std::string hook_url = std::string("http://") + kHost + ":2300/api/git/webhook/alice/site/" +
                               saved.WebhookToken;
  EXPECT_EQ(row["webhook_url"], hook_url);
  // find returns the first occurrence, so the token must first appear as the last 32 characters of
  // webhook_url. A copy earlier in the reply, for instance inside `repo`, would make the left side
  // smaller.
  EXPECT_EQ(list_reply.text.find(saved.WebhookToken),
            list_reply.text.find(hook_url) + hook_url.size() - 32);
  // The init was recorded but not executed, so the directory is missing, and the row reports that
  // without an `error`.
  EXPECT_EQ(row["exists"], false);
  EXPECT_EQ(row["branches"], json::array());
  EXPECT_EQ(row["log"], json::array());
  EXPECT_FALSE(row.contains("error"));
  EXPECT_FALSE(row.contains("public_key"));
  Configure("ssl=1\n");
  EXPECT_EQ(Get("/api/user/git", alice_).body["repos"][0]["webhook_url"],
            "https://" + hook_url.substr(7));

  // The name alone decides: this body has neither the branch nor the deploy path of the first one.
  Reply again = Post("/api/user/git", alice_, json{{"name", "site"}});
  EXPECT_EQ(again.code, 409);
  EXPECT_EQ(again.ErrorCode(), "exists");
  EXPECT_EQ(again.ErrorMessage(), "a repository with that name already exists");
}

TEST_F(GitRoutesTest, LocalRepositoryWithoutAutomaticDeployHasNoTokenOrHook) {
  Reply r = Post("/api/user/git", alice_, json{{"name", "plain"}, {"deploy_path", "public_html"}});
  ASSERT_EQ(r.code, 200) << r.text;
  // A single command, the init. A deploy path alone installs no hook; that takes auto_deploy.
  EXPECT_EQ(Ran().size(), 1u);
  ASSERT_EQ(Repos().size(), 1u);
  EXPECT_EQ(Repos()[0].WebhookToken, "");
  EXPECT_FALSE(Get("/api/user/git", alice_).body["repos"][0].contains("webhook_url"));
}

// The init runs before the list is saved, so its failure leaves no record of a repository that
// does not exist. The command's output becomes the error message, without its final newline.
TEST_F(GitRoutesTest, FailedInitLeavesTheListAlone) {
  FakeRunner failing([](const Cmd&) { return FakeRunner::Exit(1, "fatal: cannot mkdir\n"); });
  // Replaces the fixture's runner until the end of the scope.
  platform::ScopedRunner scoped(&failing);
  Reply r = Post("/api/user/git", alice_, json{{"name", "site"}});
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.ErrorCode(), "git");
  EXPECT_EQ(r.ErrorMessage(), "fatal: cannot mkdir");
  EXPECT_TRUE(Repos().empty());
}

TEST_F(GitRoutesTest, HTTPSRemoteStartsTheCloneJob) {
  const std::string remote = "https://git.example.test/app.git";
  Reply r = Post("/api/user/git", alice_, json{{"name", "app"}, {"remote", remote}});
  ASSERT_EQ(r.code, 200) << r.text;
  // The kind carries the account name, which is what limits the jobs to one at a time per account.
  EXPECT_EQ(r.body["job"]["kind"], "git:alice");
  EXPECT_EQ(r.body["job"]["title"], "Git: clone " + remote);
  ASSERT_TRUE(server_->jobsRunner().Get(r.body["job"]["id"].get<std::string>()));
  auto ran = Ran();
  // The same script serves both cases: with the remote as last argument it clones, with an empty
  // one it creates a local repository. No hook command follows.
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_THAT(AsAccount(ran[0], "alice", "app", false),
              ElementsAre("/bin/sh", "-c", std::string(kGitCloneOrInitScript), "sh",
                          Home() + "/git/app.git", "main", remote));
  auto list = Repos();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].DeployKey);
  EXPECT_FALSE(list[0].AutoDeploy);
  // Every remote repository gets a token, automatic deploy or not.
  EXPECT_EQ(list[0].WebhookToken.size(), 32u);
}

TEST_F(GitRoutesTest, SSHRemoteGetsADeployKeyAndNoJob) {
  // Answers by the last argument. Reading the public key ends in a path with ".pub"; generating
  // the pair ends in the key's comment, which does not contain it. The script text also mentions
  // ".pub", but it is an earlier argument and is not looked at.
  FakeRunner keygen([](const Cmd& c) {
    if (c.args.back().find(".pub") != std::string::npos) {
      return FakeRunner::Exit(0, "ssh-ed25519 AAAAkey zorvik-git-keyed@x\n");
    }
    return FakeRunner::Exit(0);
  });
  platform::ScopedRunner scoped(&keygen);
  const std::string remote = "ssh://git@git.example.test/o/r.git";
  Reply r = Post("/api/user/git", alice_, json{{"name", "keyed"}, {"remote", remote}});
  ASSERT_EQ(r.code, 200) << r.text;
  // The clone has to wait until the account has added the new public key to the remote, so
  // creation ends with the key generation and starts no job.
  EXPECT_EQ(r.body["job"], nullptr);
  auto ran = keygen.Commands();
  ASSERT_EQ(ran.size(), 1u);
  const std::string key = Home() + "/.ssh/zorvik_git_keyed";
  // The two parameters are the key path ($1) and the key comment ($2). Old files are removed first
  // because ssh-keygen asks before overwriting a key, and here nobody could answer; umask 077
  // keeps what it creates private to the account.
  EXPECT_THAT(AsAccount(ran[0]),
              ElementsAre("/bin/sh", "-c",
                          "umask 077; mkdir -p \"$HOME/.ssh\"; rm -f \"$1\" \"$1.pub\"; "
                          "'/usr/bin/ssh-keygen' -q -t ed25519 -N \"\" -C \"$2\" -f \"$1\"",
                          "sh", key, std::string("zorvik-git-keyed@") + kHost));
  EXPECT_EQ(ran[0].timeout, std::chrono::seconds(20));
  ASSERT_EQ(Repos().size(), 1u);
  EXPECT_TRUE(Repos()[0].DeployKey);

  // The public key is read as the account.
  Reply list = Get("/api/user/git", alice_);
  const json& row = list.body["repos"][0];
  EXPECT_EQ(row["public_key"], "ssh-ed25519 AAAAkey zorvik-git-keyed@x");
  // push_url belongs to local repositories; one with a remote is fetched from there.
  EXPECT_FALSE(row.contains("push_url"));
  ran = keygen.Commands();
  // The second command comes from the listing, which reads the key again instead of taking it from
  // the stored record.
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(AsAccount(ran[1]).back(), key + ".pub");

  FakeRunner failing([](const Cmd&) { return FakeRunner::Exit(1, "no space left\n"); });
  // Overrides the runner above in turn, so this creation fails at the key generation. It must then
  // leave the list with the one earlier repository.
  platform::ScopedRunner scoped_fail(&failing);
  Reply bad = Post("/api/user/git", alice_, json{{"name", "other"}, {"remote", remote}});
  EXPECT_EQ(bad.code, 500);
  EXPECT_EQ(bad.ErrorCode(), "keygen");
  EXPECT_EQ(bad.ErrorMessage(), "could not create the deploy key: no space left");
  EXPECT_EQ(Repos().size(), 1u);
}

// A creation passes while the number of existing repositories is below the limit: with 2, one
// existing passes and two are refused; with 0, the first is already refused. A value that is not a
// number falls back to 50, hence the rows with 49 and 50.
TEST_F(GitRoutesTest, RepositoryLimit) {
  struct Case {
    std::string setting;
    size_t existing;
    int want;
  } cases[] = {
      {"git_max_repos=0\n", 0, 409},   {"git_max_repos=2\n", 1, 200},
      {"git_max_repos=2\n", 2, 409},   {"git_max_repos=many\n", 49, 200},
      {"git_max_repos=many\n", 50, 409},
  };
  for (const Case& c : cases) {
    Configure(c.setting);
    std::vector<GitRepo> list;
    for (size_t i = 0; i < c.existing; ++i) list.push_back(Repo("r" + std::to_string(i)));
    // Replaces the list, so a "new" created by an earlier row does not count in this one.
    Seed("alice", list);
    Reply r = Post("/api/user/git", alice_, json{{"name", "new"}});
    EXPECT_EQ(r.code, c.want) << c.setting << c.existing;
    if (c.want == 409) {
      EXPECT_EQ(r.ErrorCode(), "limit");
      EXPECT_EQ(r.ErrorMessage(), "repository limit reached");
    }
  }
}

TEST_F(GitRoutesTest, Settings) {
  GitRepo local = Repo("site");
  local.DeployPath = "public_html";
  // The repository under test is second in the list, so an update that wrote to the wrong entry
  // would show up in "first".
  Seed("alice", {Repo("first"), local});
  Reply missing = Post("/api/user/git/none/settings", alice_, json::object());
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(missing.ErrorMessage(), "no such repository");

  // The preview shows the values after trimming (" dev " becomes dev) and writes an empty deploy
  // folder as "(none)". Its one change is the state file, although the real request may also
  // install a hook.
  Reply dry = Post("/api/user/git/site/settings?dry_run=1", alice_,
                   json{{"branch", " dev "}, {"deploy_path", ""}, {"auto_deploy", true}});
  ASSERT_EQ(dry.code, 200) << dry.text;
  // ordered_json keeps the keys in the order written here, so the reply can be compared as exact
  // text.
  nlohmann::ordered_json want = {
      {"dry_run", true},
      {"title", "Repository settings site"},
      {"changes",
       {{{"kind", "file"},
         {"target", gitStatePath(State(), "alice")},
         {"why", "branch dev, deploy folder (none), automatic deploy on"}}}},
      {"writes_enabled", true}};
  EXPECT_EQ(dry.text, httpapi::EncodeJSON(want));
  EXPECT_TRUE(Ran().empty());

  // Automatic deploy on: a token and the hook; missing keys stay.
  Reply on = Post("/api/user/git/site/settings", alice_, json{{"auto_deploy", true}});
  ASSERT_EQ(on.code, 200) << on.text;
  EXPECT_EQ(on.text, JSONText(R"({"ok":true,"title":"Saved","changes":[]})"));
  GitRepo saved = Repos()[1];
  EXPECT_EQ(saved.Branch, "main");
  EXPECT_EQ(saved.DeployPath, "public_html");
  const std::string token = saved.WebhookToken;
  EXPECT_EQ(token.size(), 32u);
  auto ran = Ran();
  ASSERT_EQ(ran.size(), 1u);
  // Index 2 is the script text, after "/bin/sh" and "-c".
  EXPECT_EQ(AsAccount(ran[0])[2], "cat > \"$1\" && chmod 755 \"$1\"");

  // Off: the panel's hook goes, the token stays.
  ASSERT_EQ(Post("/api/user/git/site/settings", alice_, json{{"auto_deploy", false}}).code, 200);
  ran = Ran();
  ASSERT_EQ(ran.size(), 2u);
  // The hook is removed only if it contains the panel's marker, so a hook the account wrote itself
  // stays. The closing "true" lets the command succeed when grep finds no marker or no file.
  EXPECT_THAT(AsAccount(ran[1]),
              ElementsAre("/bin/sh", "-c",
                          "grep -q \"Managed by ZorvikPanel\" \"$1\" 2>/dev/null && rm -f \"$1\"; "
                          "true",
                          "sh", Home() + "/git/site.git/hooks/post-receive"));
  EXPECT_EQ(Repos()[1].WebhookToken, token);
  EXPECT_FALSE(Repos()[1].AutoDeploy);

  // A new token replaces the old one.
  ASSERT_EQ(Post("/api/user/git/site/settings", alice_, json{{"new_token", true}}).code, 200);
  EXPECT_EQ(Repos()[1].WebhookToken.size(), 32u);
  EXPECT_NE(Repos()[1].WebhookToken, token);
  EXPECT_EQ(Repos()[0].Name, "first");

  // A failed hook saves nothing.
  FakeRunner failing([](const Cmd&) { return FakeRunner::Exit(1, "permission denied\n"); });
  platform::ScopedRunner scoped(&failing);
  // The hook is installed before the record is saved. Because the command fails, the stored
  // AutoDeploy stays false and does not promise a hook that is missing.
  Reply bad = Post("/api/user/git/site/settings", alice_, json{{"auto_deploy", true}});
  EXPECT_EQ(bad.code, 500);
  EXPECT_EQ(bad.ErrorCode(), "git");
  EXPECT_EQ(bad.ErrorMessage(), "installing the deploy hook: permission denied");
  EXPECT_FALSE(Repos()[1].AutoDeploy);
}

TEST_F(GitRoutesTest, Deletion) {
  // The scp-like remote makes Repo set DeployKey, so this deletion also has key files to remove.
  // It sits between two others to show that the rest of the list keeps its order.
  GitRepo keyed = Repo("keyed", "git@host:o/r.git", std::string(32, 'k'));
  Seed("alice", {Repo("a"), keyed, Repo("c")});
  EXPECT_EQ(Post("/api/user/git/none/delete", alice_, json::object()).code, 404);

  Reply dry = Post("/api/user/git/keyed/delete?dry_run=1", alice_, json{{"remove_files", true}});
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_THAT(Keys(dry.text), ElementsAre("dry_run", "title", "changes", "writes_enabled"));
  EXPECT_EQ(dry.body["title"], "Delete repository keyed");
  ASSERT_EQ(dry.body["changes"].size(), 2u);
  EXPECT_EQ(dry.body["changes"][0]["why"], "repository removed from the Git manager");
  EXPECT_EQ(dry.body["changes"][1]["kind"], "delete");
  EXPECT_EQ(dry.body["changes"][1]["target"], Home() + "/git/keyed.git");
  EXPECT_TRUE(Ran().empty());
  ASSERT_EQ(Repos().size(), 3u);

  Reply r = Post("/api/user/git/keyed/delete", alice_, json{{"remove_files", true}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(Keys(r.text), ElementsAre("ok", "title", "changes"));
  EXPECT_EQ(r.body["title"], "Repository deleted");
  // The real answer lists the same changes as the preview. The removal of the key files, checked
  // below, is in neither list.
  EXPECT_EQ(r.body["changes"], dry.body["changes"]);
  auto ran = Ran();
  ASSERT_EQ(ran.size(), 2u);
  const std::string key = Home() + "/.ssh/zorvik_git_keyed";
  // The "--" ends rm's options, so the path after it cannot be taken for one.
  EXPECT_THAT(AsAccount(ran[0]), ElementsAre("/bin/rm", "-rf", "--", Home() + "/git/keyed.git"));
  EXPECT_EQ(ran[0].timeout, std::chrono::seconds(60));
  EXPECT_THAT(AsAccount(ran[1]), ElementsAre("/bin/rm", "-f", "--", key, key + ".pub"));
  auto list = Repos();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "a");
  EXPECT_EQ(list[1].Name, "c");
  auto audit = Audit("git_delete");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["repo"], "keyed");
  EXPECT_EQ(audit[0]["files"], true);

  // Without remove_files only the panel's hook goes.
  ASSERT_EQ(Post("/api/user/git/a/delete", alice_, json::object()).code, 200);
  ran = Ran();
  // One command on top of the two from the first deletion: the conditional hook removal. The
  // repository directory stays, and so do its files.
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_THAT(AsAccount(ran[2])[2], HasSubstr("Managed by ZorvikPanel"));
  EXPECT_EQ(Audit("git_delete")[1]["files"], false);
  EXPECT_EQ(Repos().size(), 1u);
}

TEST_F(GitRoutesTest, DeployRoute) {
  GitRepo local = Repo("site");
  local.DeployPath = "public_html";
  GitRepo remote = Repo("app", "https://git.example.test/app.git", std::string(32, 'a'));
  GitRepo keyed = Repo("keyed", "ssh://git@127.0.0.1:1/o/r.git", std::string(32, 'k'));
  // Three shapes: local with a deploy folder, remote over https, and remote over SSH with a key.
  // None of them has a directory yet.
  Seed("alice", {local, remote, keyed});
  EXPECT_EQ(Post("/api/user/git/none/deploy", alice_, json::object()).code, 404);

  Reply dry = Post("/api/user/git/site/deploy?dry_run=1", alice_, json::object());
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_THAT(Keys(dry.text), ElementsAre("dry_run", "title", "changes", "writes_enabled"));
  EXPECT_EQ(dry.body["title"], "Deploy site");
  ASSERT_EQ(dry.body["changes"].size(), 2u);
  EXPECT_EQ(dry.body["changes"][0]["target"], "local repository");
  EXPECT_EQ(dry.body["changes"][0]["why"], "runs as alice");
  EXPECT_EQ(dry.body["changes"][1]["target"], Home() + "/public_html");
  EXPECT_EQ(dry.body["changes"][1]["why"],
            "files of branch main are written here (files not in the repository are kept)");
  dry = Post("/api/user/git/app/deploy?dry_run=1", alice_, json::object());
  EXPECT_EQ(dry.body["changes"][0]["target"], "fetch from https://git.example.test/app.git");
  // Without a deploy path there is no second change, because no files are written out.
  EXPECT_EQ(dry.body["changes"].size(), 1u);

  // A local repository whose directory is missing cannot deploy.
  Reply missing = Post("/api/user/git/site/deploy", alice_, json::object());
  EXPECT_EQ(missing.code, 409);
  EXPECT_EQ(missing.ErrorCode(), "busy");
  EXPECT_EQ(missing.ErrorMessage(), "repository directory missing");
  EXPECT_EQ(Jobs(), 0u);

  // A missing remote one clones first, with its deploy key.
  Reply first = Post("/api/user/git/keyed/deploy", alice_, json::object());
  ASSERT_EQ(first.code, 200) << first.text;
  EXPECT_THAT(Keys(first.text), ElementsAre("ok", "title", "changes", "job"));
  EXPECT_EQ(first.body["title"], "Deploy started");
  EXPECT_EQ(first.body["changes"], json::array());
  EXPECT_EQ(first.body["job"]["title"], "Git: clone and deploy keyed (manual)");
  auto ran = Ran();
  ASSERT_EQ(ran.size(), 1u);
  const std::string keyed_dir = Home() + "/git/keyed.git";
  // The clone uses the first three parameters (directory, branch, remote), the deploy the last
  // four (directory, branch, deploy path, fetch flag). The path is empty because the record has
  // none, and the flag is "0" because a fresh clone needs no fetch.
  EXPECT_THAT(AsAccount(ran[0], "alice", "keyed", true),
              ElementsAre("/bin/sh", "-c", GitCloneAndDeployScript(), "sh", keyed_dir, "main",
                          keyed.Remote, keyed_dir, "main", "", "0"));
  // A manual deploy records its time when the job is started, not when it has finished.
  EXPECT_NE(Repos()[2].LastDeploy, kGitZeroTime);
  // All deploys of alice share one job kind and run one at a time, so the next request would be
  // refused while this job is still running.
  server_->jobsRunner().Get(first.body["job"]["id"].get<std::string>())->WaitFinished(
      std::chrono::seconds(10));

  // An existing one deploys, fetching first when it has a remote.
  dir_.MkdirAll("home/alice/git/site.git");
  dir_.MkdirAll("home/alice/git/app.git");
  for (const auto& [name, fetch] : {std::pair{"site", "0"}, std::pair{"app", "1"}}) {
    Reply r = Post("/api/user/git/" + std::string(name) + "/deploy", alice_, json::object());
    ASSERT_EQ(r.code, 200) << r.text;
    EXPECT_EQ(r.body["job"]["title"], "Git: deploy " + std::string(name) + " (manual)");
    auto args = AsAccount(Ran().back(), "alice", name, false);
    // Eight arguments: "/bin/sh", "-c", the script, "sh", then directory, branch, deploy path and
    // fetch flag at indexes 4 to 7.
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[2], std::string(kGitDeployScript));
    EXPECT_EQ(args[7], fetch);
    server_->jobsRunner().Get(r.body["job"]["id"].get<std::string>())->WaitFinished(
        std::chrono::seconds(10));
  }
  // Command 0 was the clone of keyed, 1 the deploy of site and 2 that of app. The relative deploy
  // path reaches the script as an absolute one.
  EXPECT_EQ(AsAccount(Ran()[1], "alice", "site", false)[6], Home() + "/public_html");
  // Three deploys were started: keyed, site and app. The dry runs, the unknown name and the
  // missing directory left no audit line.
  EXPECT_EQ(Audit("git_deploy").size(), 3u);

  Configure("writes=off\n");
  Reply ro = Post("/api/user/git/site/deploy", alice_, json::object());
  EXPECT_EQ(ro.code, 403);
  EXPECT_EQ(ro.text, JSONText(R"({"error":{"code":"writes_disabled",
      "message":"ZorvikPanel is in read-only mode."}})"));
  EXPECT_EQ(Ran().size(), 3u);
}

// alice has one repository with a token and one without. carol and ghost hold the same valid
// token, so when their requests are refused the reason is the account and not the token.
class GitWebhookTest : public GitRoutesTest {
 protected:
  void SetUp() override {
    GitRoutesTest::SetUp();
    // A failed ASSERT in the parent's SetUp returns only from that function, so this one has to
    // stop by itself.
    if (HasFatalFailure()) return;
    GitRepo app = Repo("app", "https://git.example.test/app.git", token_);
    app.AutoDeploy = false;  // the webhook does not consult it
    Seed("alice", {app, Repo("quiet")});
    Seed("carol", {Repo("app", "https://git.example.test/app.git", token_)});
    Seed("ghost", {Repo("app", "https://git.example.test/app.git", token_)});
  }
  // Sends no session cookie; the token in the path is the whole proof. The body names a branch
  // other than the repository's main, and the test of the right token shows that this does not
  // stop the deploy.
  Reply Hook(const std::string& user, const std::string& name, const std::string& token,
             const std::string& method = "POST") {
    httpapi::Request r = Make(method, "/api/git/webhook/" + user + "/" + name + "/" + token,
                              "{\"ref\": \"refs/heads/other\"}");
    return Serve(r);
  }
  // 32 characters, the length of a generated token, including "_" and "-". The initializer runs at
  // construction, so SetUp can already use it.
  const std::string token_ = "AbCdEfGhIjKlMnOpQrStUvWxYz012_-9";
};

TEST_F(GitWebhookTest, EveryMissIsTheSame404AndStartsNothing) {
  std::string wrong = token_;
  // Changes only the last character, here "9" to "x"; the condition keeps the result different
  // from the token whatever it ends in.
  wrong[31] = wrong[31] == 'x' ? 'y' : 'x';
  // The rows miss in one part at a time: token one character short, one too long or wrong, unknown
  // repository, name in another case, unknown or malformed account. All get one answer, which does
  // not tell which part was wrong. The "quiet" row shows that a repository without a token cannot
  // be triggered.
  struct Case {
    std::string user, name, token;
  } cases[] = {
      {"alice", "app", token_.substr(0, 31)},
      {"alice", "app", token_ + "x"},
      {"alice", "app", wrong},
      {"alice", "app", std::string(32, 'A')},
      {"alice", "none", token_},
      {"alice", "quiet", token_},  // no token stored
      {"Alice", "app", token_},
      {"1alice", "app", token_},
      {"nobody", "app", token_},
      {"alice", "App", token_},
  };
  for (const Case& c : cases) {
    Reply r = Hook(c.user, c.name, c.token);
    EXPECT_EQ(r.code, 404) << c.user << "/" << c.name << "/" << c.token;
    EXPECT_EQ(r.ErrorCode(), "not_found");
    EXPECT_EQ(r.ErrorMessage(), "unknown webhook");
  }
  EXPECT_EQ(Jobs(), 0u);
  EXPECT_TRUE(Ran().empty());
  EXPECT_TRUE(Audit("git_webhook").empty());
}

TEST_F(GitWebhookTest, RefusedAccounts) {
  // carol is suspended; ghost has no account.
  for (const char* user : {"carol", "ghost"}) {
    // The token matches the stored record, so the request gets past the 404 stage and is refused
    // by the account test.
    Reply r = Hook(user, "app", token_);
    EXPECT_EQ(r.code, 403) << user;
    EXPECT_EQ(r.ErrorCode(), "disabled");
    EXPECT_EQ(r.ErrorMessage(), "deploys are disabled for this account");
  }
  Configure("git_default=off\n");
  EXPECT_EQ(Hook("alice", "app", token_).ErrorCode(), "disabled");
  // git is allowed again, so only read-only mode is left as the reason. The webhook reports it as
  // "disabled" and not as "writes_disabled", the code the signed-in routes use.
  Configure("git_default=on\nwrites=off\n");
  EXPECT_EQ(Hook("alice", "app", token_).ErrorCode(), "disabled");
  EXPECT_EQ(Jobs(), 0u);
}

TEST_F(GitWebhookTest, ARightTokenDeploysAndStaysOutOfTheLogs) {
  const std::string before = Repos()[0].LastDeploy;
  Reply r = Hook("alice", "app", token_);
  // The answer is 202 where the signed-in deploy route answers 200. The title says "clone and
  // deploy" because the fixture made no directory for the repository.
  ASSERT_EQ(r.code, 202) << r.text;
  EXPECT_EQ(r.body["ok"], true);
  EXPECT_EQ(r.body["job"]["title"], "Git: clone and deploy app (webhook)");
  EXPECT_EQ(r.body["job"]["kind"], "git:alice");
  EXPECT_EQ(Jobs(), 1u);
  // Unlike a manual deploy, the webhook leaves the stored time as it was when it starts the job.
  EXPECT_EQ(Repos()[0].LastDeploy, before);
  auto audit = Audit("git_webhook");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["user"], "alice");
  EXPECT_EQ(audit[0]["repo"], "app");
  // Wait for the job to end, so that whatever it logs is already there when the lines are searched
  // below.
  server_->jobsRunner().Get(r.body["job"]["id"].get<std::string>())->WaitFinished(
      std::chrono::seconds(10));
  // A GET of the address (a browser) reaches no route and is logged without
  // the token as well.
  EXPECT_EQ(Hook("alice", "app", token_, "GET").code, 404);
  // The last http line belongs to the GET just sent. Account and repository stay readable in the
  // path, and the token segment is replaced even though the request matched no route.
  auto http = ProgramLog("http");
  ASSERT_FALSE(http.empty());
  EXPECT_EQ(http.back()["path"], "/api/git/webhook/alice/app/REDACTED");
  // Every line of both sinks is searched, not just the http entries, so the job and the audit
  // record are covered too.
  for (const auto& line : log_sink_->Lines()) EXPECT_THAT(line, Not(HasSubstr(token_)));
  for (const auto& line : audit_sink_->Lines()) EXPECT_THAT(line, Not(HasSubstr(token_)));
}

}  // namespace
}  // namespace zorvik::apps
