/*
 * Pins down how repository records are validated, where their files live, what the generated shell
 * scripts say and how the list is stored. The validation tests run tables through the validators
 * and compare whole messages, an empty string meaning accepted. The path tests override the shared
 * home_root setting, so their fixture has to put it back afterwards. The state tests work in a
 * temporary directory and check exact bytes, file modes and order as well as what is read back.
 */
#include "internal/apps/git.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "internal/da/paths.h"
#include "testing/tempdir.h"

namespace zorvik::apps {
namespace {

using ::testing::HasSubstr;
using zorvik::testing::ReadFileOrEmpty;
using zorvik::testing::TempDir;

// These messages are compared in full, so a change of wording in the validators has to be repeated
// here.
constexpr const char* kName =
    "repository name: letters, digits, . _ - (max 64), not ending in .git";
constexpr const char* kBranch = "invalid branch name";
constexpr const char* kURL = "invalid repository URL";
constexpr const char* kURLForm =
    "repository URL must start with https:// or ssh://, or look like git@host:owner/repo.git";
constexpr const char* kFolderRelative =
    "deploy folder is relative to your home directory, e.g. domains/example.com/public_html";
constexpr const char* kFolderInside =
    "deploy folder must be a path inside your home directory, e.g. "
    "domains/example.com/public_html";

// Takes the record by value because ValidateGitRepo writes normalised values back into its
// argument. The caller's record stays as it was, which lets TheFirstFailureWins check one record
// several times.
std::string Check(GitRepo repo) {
  auto r = ValidateGitRepo(repo);
  return r ? "" : r.error().message();
}

// The other fields keep their defaults, and an empty branch, remote and deploy folder all pass
// validation, so a failure can be put down to the field under test.
GitRepo Named(std::string name) {
  GitRepo r;
  r.Name = std::move(name);
  return r;
}

// The length limit is inclusive: 64 letters pass and 65 fail. The row with a NUL byte gives its
// length, 3, because a plain literal would end at the NUL and test just "a", a valid name.
TEST(ValidateGitRepo, Names) {
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"site", ""},
      {"My_Site-2.0", ""},
      {std::string(64, 'a'), ""},
      {std::string(65, 'a'), kName},
      {"site.git", kName},
      {"a..b", kName},
      {"-x", kName},
      {".x", kName},
      {"", kName},
      {"a;b", kName},
      {"a/b", kName},
      {"a b", kName},
      {"a\nb", kName},
      {std::string("a\0b", 3), kName},
      {"--upload-pack=x", kName},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(Named(c.name)), c.want) << c.name;
}

// Validation also fills in a default: an empty branch is accepted and becomes "main". The limit is
// 100 bytes, so 100 pass and 101 fail.
TEST(ValidateGitRepo, BranchesAreNormalised) {
  struct Case {
    std::string branch;
    std::string want_error;
    std::string stored;
  } cases[] = {
      {"", "", "main"},
      {"feature/x", "", "feature/x"},
      {"v1.2_rc-1", "", "v1.2_rc-1"},
      {"a..b", kBranch, ""},
      {"x/", kBranch, ""},
      {"topic.lock", kBranch, ""},
      {"-b", kBranch, ""},
      {"/b", kBranch, ""},
      {"a;b", kBranch, ""},
      {"a\rb", kBranch, ""},
      {"--upload-pack=x", kBranch, ""},
      {std::string(100, 'b'), "", std::string(100, 'b')},
      {std::string(101, 'b'), kBranch, ""},
  };
  for (const Case& c : cases) {
    GitRepo repo = Named("site");
    repo.Branch = c.branch;
    auto r = ValidateGitRepo(repo);
    EXPECT_EQ(r ? "" : r.error().message(), c.want_error) << c.branch;
    // The stored value is compared for accepted rows alone; what a refused record holds afterwards
    // is left open.
    if (r) EXPECT_EQ(repo.Branch, c.stored);
  }
}

// Two messages are told apart. A leading slash or tilde means the user gave an absolute or home
// path and gets the hint about relative folders, while dot segments, shell characters, control
// bytes and excess length get the general one. The limit is 300 bytes, and a space, @ and + are
// allowed inside a segment.
TEST(ValidateGitRepo, DeployFolders) {
  struct Case {
    std::string folder;
    std::string want_error;
    std::string stored;
  } cases[] = {
      {"domains/site/public_html/", "", "domains/site/public_html"},
      {"domains/site/public_html", "", "domains/site/public_html"},
      {"public_html/my app@v2+x", "", "public_html/my app@v2+x"},
      {"/var/www", kFolderRelative, ""},
      {"/domains/site", kFolderRelative, ""},
      {"~/x", kFolderRelative, ""},
      {"domains/a/../b", kFolderInside, ""},
      {"a/./b", kFolderInside, ""},
      {"..", kFolderInside, ""},
      {".", kFolderInside, ""},
      {"a/..", kFolderInside, ""},
      {"a;b", kFolderInside, ""},
      {"a$(id)", kFolderInside, ""},
      {"a\nb", kFolderInside, ""},
      {std::string("a\0b", 3), kFolderInside, ""},
      {"--upload-pack=x", kFolderInside, ""},
      {std::string(300, 'd'), "", std::string(300, 'd')},
      {std::string(301, 'd'), kFolderInside, ""},
  };
  for (const Case& c : cases) {
    GitRepo repo = Named("site");
    repo.DeployPath = c.folder;
    auto r = ValidateGitRepo(repo);
    EXPECT_EQ(r ? "" : r.error().message(), c.want_error) << c.folder;
    // A trailing slash is dropped on the way in, so "domains/site/public_html/" and the same path
    // without it are stored alike.
    if (r) EXPECT_EQ(repo.DeployPath, c.stored);
  }
}

// The checks run in the order name, branch, remote, deploy folder. All four fields start out bad,
// and each step repairs the one just reported, so the message moves on to the next.
TEST(ValidateGitRepo, TheFirstFailureWins) {
  GitRepo repo = Named("bad.git");
  repo.Branch = "x/";
  repo.Remote = "ftp://h/r";
  repo.DeployPath = "/x";
  EXPECT_EQ(Check(repo), kName);
  repo.Name = "ok";
  EXPECT_EQ(Check(repo), kBranch);
  repo.Branch = "main";
  EXPECT_EQ(Check(repo), kURLForm);
  repo.Remote = "https://host/r.git";
  EXPECT_EQ(Check(repo), kFolderRelative);
}

TEST(ValidateGitRemote, Addresses) {
  struct Case {
    std::string address;
    std::string want;  // "" accepted
    bool ssh;
  } cases[] = {
      {"https://ab.c", "", false},
      {"https://a.b", kURL, false},  // 11 bytes
      {"ssh://ab.cd", kURL, true},  // 11 bytes
      {"ssh://ab.cde", "", true},
      {"https://github.com/owner/repo.git", "", false},
      {"https://user@git.example.com:8443/r.git", "", false},
      {"ssh://git@127.0.0.1:1/owner/repo.git", "", true},
      {"git@host:owner/repo.git", "", true},
      {"deploy.bot@git.example.com:~/repo", "", true},
      {"ftp://host/repo", kURLForm, false},
      {"file:///home/x/repo.git", kURLForm, false},
      {"/home/x/repo.git", kURLForm, false},
      {"../repo", kURLForm, false},
      {"ext::sh -c id", kURL, false},
      {"--upload-pack=touch", kURLForm, false},
      {"https://host/a b", kURL, false},
      {"https://host/a;b", kURL, false},
      {"https://host/$(id)", kURL, false},
      {"https://host/`id`", kURL, false},
      {"https://host/a|b", kURL, false},
      {"https://host/a&b", kURL, false},
      {"https://host/a>b", kURL, false},
      {"https://host/a'b", kURL, false},
      {"https://host/a\"b", kURL, false},
      {"https://host/a\\b", kURL, false},
      {"https://host/a\tb", kURL, false},
      {"https://host/a\nb", kURL, false},
      {"https://host/a\rb", kURL, false},
      {std::string("https://host/a\0b", 16), kURL, false},
      {"https://host/a\x01" "b", kURL, false},
      {"https://host/a\x1f" "b", kURL, false},
      {"https://host/a\x7f" "b", kURL, false},
      {"https://host/" + std::string(387, 'r'), "", false},  // 400 bytes
      {"https://host/" + std::string(388, 'r'), kURL, false},
      // A user or host part that ssh would read as an option, in any form.
      {"-oProxyCommand@h:x", kURL, false},
      {"git@-oProxyCommand:x", kURL, false},
      {"ssh://-oProxyCommand=x/y", kURL, true},
      {"ssh://git@-oProxyCommand=x/y", kURL, true},
      {"ssh://%2doProxyCommand=x/y", kURL, true},
      {"ssh://git@%2DoProxyCommand=x/y", kURL, true},
      {"ssh://[-oProxyCommand=x]/y", kURL, true},
      {"ssh://host%0a/y", kURL, true},
      {"ssh://host%zz/y", kURL, true},
      {"https://-oProxyCommand=x/y", kURL, false},
      {"ssh://git@host/-not-an-option-here", "", true},
  };
  for (const Case& c : cases) {
    auto r = ValidateGitRemote(c.address);
    EXPECT_EQ(r ? "" : r.error().message(), c.want) << c.address;
    // The ssh column counts for accepted rows alone, since GitUsesSSH is not called for a refused
    // address.
    if (c.want.empty()) EXPECT_EQ(GitUsesSSH(c.address), c.ssh) << c.address;
  }
}

// Inside single quotes the shell gives no character a special meaning, so an apostrophe has to
// close the quotes, appear escaped and open them again. An empty string must still give '' or the
// argument would vanish from the command line.
TEST(ShellQuote, Quotes) {
  EXPECT_EQ(ShellQuote(""), "''");
  EXPECT_EQ(ShellQuote("a b"), "'a b'");
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
}

class GitPaths : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a changed home_root cannot leak into tests that follow.
  void TearDown() override { da::ResetPathSettingsForTesting(); }
};

// The apostrophe in the home root shows that the target is shell-quoted. Branch and target are
// fixed text in the hook, so it must be written again when either changes, while the repository
// directory is worked out from $0 at run time. Git feeds the hook one line per pushed ref, and
// lines for other branches are skipped.
TEST_F(GitPaths, PostReceiveHookByteForByte) {
  da::SetPathSetting("home_root", "/srv/it's home");
  GitRepo repo = Named("site");
  repo.Branch = "feature/x";
  repo.DeployPath = "domains/a.test/public_html";
  EXPECT_EQ(GitPostReceiveHook("bob", repo),
            "#!/bin/sh\n"
            "# Managed by ZorvikPanel: deploy on push. Changes here are overwritten.\n"
            "gitdir=$(cd \"$(dirname \"$0\")/..\" && pwd)\n"
            "branch='feature/x'\n"
            "target='/srv/it'\\''s home/bob/domains/a.test/public_html'\n"
            "while read old new ref; do\n"
            "  [ \"$ref\" = \"refs/heads/$branch\" ] || continue\n"
            "  mkdir -p -- \"$target\"\n"
            "  git --git-dir=\"$gitdir\" --work-tree=\"$target\" checkout -f \"$branch\" -- . && "
            "echo \"ZorvikPanel: deployed $branch to $target\"\n"
            "done\n");
}

// The trailing slash in home_root must not double up in the joined paths.
TEST_F(GitPaths, PlacesInTheHome) {
  da::SetPathSetting("home_root", "/srv/homes/");
  GitRepo repo = Named("site");
  EXPECT_EQ(GitDir("bob", "site"), "/srv/homes/bob/git/site.git");
  EXPECT_EQ(GitDeployKey("bob", "site"), "/srv/homes/bob/.ssh/zorvik_git_site");
  // Without a deploy folder the target is empty rather than the home directory itself, so the home
  // cannot be mistaken for a place to check files out.
  EXPECT_EQ(deployTarget("bob", repo), "");
  repo.DeployPath = "domains/b.test/public_html";
  EXPECT_EQ(deployTarget("bob", repo), "/srv/homes/bob/domains/b.test/public_html");
}

// A link is refused both as the last part of the path (link.git) and higher up (carol's git
// folder). The second case matters because carol/git/real.git does lead to a real directory, which
// a plain stat would accept.
TEST_F(GitPaths, RepositoryDirectoryBehindALinkCountsAsMissing) {
  TempDir dir;
  da::SetPathSetting("home_root", dir.Path("home"));
  dir.MkdirAll("home/bob/git/real.git");
  dir.MkdirAll("elsewhere/x.git");
  ASSERT_EQ(::symlink(dir.Path("elsewhere/x.git").c_str(), dir.Path("home/bob/git/link.git").c_str()),
            0);
  dir.MkdirAll("home/carol");
  ASSERT_EQ(::symlink(dir.Path("home/bob/git").c_str(), dir.Path("home/carol/git").c_str()), 0);
  dir.WriteFile("home/bob/git/file.git", "not a directory");
  EXPECT_TRUE(GitDirExists("bob", "real"));
  EXPECT_FALSE(GitDirExists("bob", "link"));
  EXPECT_FALSE(GitDirExists("carol", "real"));
  EXPECT_FALSE(GitDirExists("bob", "file"));
  EXPECT_FALSE(GitDirExists("bob", "none"));
  EXPECT_FALSE(GitDirExists("nobody", "real"));
}

// Between the two scripts, "shift 3" drops the three arguments of the clone step, so the deploy
// script finds its own starting at $1. The argument list in gitDeployJob depends on this count.
TEST(GitCloneAndDeployScript, JoinsTheTwoScripts) {
  const std::string s = GitCloneAndDeployScript();
  EXPECT_EQ(s, std::string(kGitCloneOrInitScript) + "\nshift 3\n" + std::string(kGitDeployScript));
  // Options can never be taken for addresses or paths.
  EXPECT_THAT(s, HasSubstr("git clone --bare --no-tags -- \"$remote\" \"$gitdir\"\n"));
  EXPECT_THAT(s, HasSubstr("git init --bare --initial-branch=\"$branch\" -- \"$gitdir\"\n"));
  EXPECT_THAT(s, HasSubstr("  mkdir -p -- \"$target\"\n"));
}

// The four texts cover plain garbage, valid JSON that is an object instead of an array, an array
// cut short and an empty file. Each reads as no repositories rather than as an error.
TEST(GitState, MissingOrDamagedFilesReadAsEmpty) {
  TempDir dir;
  EXPECT_TRUE(gitRepos(dir.path(), "bob").empty());
  for (const char* text : {"not json", "{\"name\":\"x\"}", "[1, \"x\"", ""}) {
    dir.WriteFile("git/bob.json", text, 0600);
    EXPECT_TRUE(gitRepos(dir.path(), "bob").empty()) << text;
  }
  // Entries that are not objects are skipped; missing keys take defaults.
  dir.WriteFile("git/bob.json", "[1, {\"name\": \"a\"}, {\"name\": \"b\", \"auto_deploy\": true}]",
                0600);
  auto list = gitRepos(dir.path(), "bob");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "a");
  EXPECT_EQ(list[0].LastDeploy, kGitZeroTime);
  EXPECT_TRUE(list[1].AutoDeploy);
}

// Records keep the order they were given in, so "zeta" stays ahead of "alpha".
TEST(GitState, SavedIndentedPrivateAndInOrder) {
  TempDir dir;
  GitRepo a = Named("zeta");
  a.Branch = "main";
  a.Remote = "https://host/r.git";
  a.WebhookToken = std::string(32, 't');
  a.Created = "2026-01-02T03:04:05.5Z";
  GitRepo b = Named("alpha");
  b.Branch = "dev";
  b.DeployPath = "public_html";
  b.AutoDeploy = true;
  b.Created = "2026-01-02T03:04:06Z";
  ASSERT_TRUE(saveGitRepos(dir.path(), "bob", {a, b}));

  // The mask 07777 includes the set-id and sticky bits, so the modes must match exactly. The file
  // holds webhook tokens, hence no access for group or others.
  struct stat st {};
  ASSERT_EQ(::stat(dir.Path("git").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(gitStatePath(dir.path(), "bob").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(gitStatePath(dir.path(), "bob"), dir.Path("git/bob.json"));
  // Empty remote, webhook_token and deploy_path values are left out, while false flags and the
  // zero time are written.
  EXPECT_EQ(ReadFileOrEmpty(dir.Path("git/bob.json")),
            "[\n"
            "  {\n"
            "    \"name\": \"zeta\",\n"
            "    \"remote\": \"https://host/r.git\",\n"
            "    \"branch\": \"main\",\n"
            "    \"auto_deploy\": false,\n"
            "    \"webhook_token\": \"tttttttttttttttttttttttttttttttt\",\n"
            "    \"deploy_key\": false,\n"
            "    \"created\": \"2026-01-02T03:04:05.5Z\",\n"
            "    \"last_deploy\": \"0001-01-01T00:00:00Z\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"alpha\",\n"
            "    \"branch\": \"dev\",\n"
            "    \"deploy_path\": \"public_html\",\n"
            "    \"auto_deploy\": true,\n"
            "    \"deploy_key\": false,\n"
            "    \"created\": \"2026-01-02T03:04:06Z\",\n"
            "    \"last_deploy\": \"0001-01-01T00:00:00Z\"\n"
            "  }\n"
            "]");
  auto list = gitRepos(dir.path(), "bob");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].WebhookToken, a.WebhookToken);
  EXPECT_EQ(list[1].DeployPath, "public_html");
  // The result points into the list, so it is good only as long as the list is neither changed nor
  // destroyed.
  ASSERT_NE(findGitRepo(list, "alpha"), nullptr);
  EXPECT_EQ(findGitRepo(list, "alpha")->Branch, "dev");
  // Lookup is case-sensitive.
  EXPECT_EQ(findGitRepo(list, "Alpha"), nullptr);
  // Replies never carry the token.
  EXPECT_FALSE(GitRepoJSON(a, false).contains("webhook_token"));
}

}  // namespace
}  // namespace zorvik::apps
