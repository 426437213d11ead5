// Git repositories of an account: the record the panel keeps of each, its
// state file, the checks of names, branches, remote addresses and deploy
// folders, the push hook and the shell scripts that clone, initialise and
// deploy, and the read of branches and recent commits.
//
// Places (HOME is the home_root setting joined with the account name):
//   HOME/git/NAME.git                  the bare repository (the account's)
//   HOME/git/NAME.git/hooks/post-receive  the push hook, mode 755
//   HOME/.ssh/zorvik_git_NAME[.pub]    the deploy key of an SSH remote
//   STATE/git/ACCOUNT.json             the records (root; 0700 dir, 0600 file)
//
// Everything that touches a home runs as the account (da::RunAsUser with the
// cleared environment of da::gitEnvArgs); root only tests, without following
// links, whether a repository directory exists.
#ifndef ZORVIK_INTERNAL_APPS_GIT_H_
#define ZORVIK_INTERNAL_APPS_GIT_H_

#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/process.h"

namespace zorvik::apps {

// The last deploy of a repository never deployed by hand.
inline constexpr std::string_view kGitZeroTime = "0001-01-01T00:00:00Z";
// The line by which the panel recognises a push hook of its own.
inline constexpr std::string_view kGitHookMarker = "Managed by ZorvikPanel";
// Length of a webhook token.
inline constexpr size_t kGitTokenLength = 32;

// One repository as the state file and the replies carry it.
struct GitRepo {
  std::string Name;          // "name"; the directory is NAME.git
  std::string Remote;        // "remote", left out when empty (a local repository)
  std::string Branch;        // "branch": the deployed branch
  std::string DeployPath;    // "deploy_path", relative to the home; left out when empty
  bool AutoDeploy = false;   // "auto_deploy"
  std::string WebhookToken;  // "webhook_token", left out when empty (webhook off)
  bool DeployKey = false;    // "deploy_key": uses the generated SSH key
  std::string Created;       // "created": UTC, RFC 3339 with fraction
  std::string LastDeploy = std::string(kGitZeroTime);  // "last_deploy", always written
};

// One line of a repository's log.
struct GitCommit {
  std::string Hash;     // abbreviated
  std::string Author;   // the author's name
  std::string Date;     // author date, strict ISO 8601 as git prints it
  std::string Subject;  // first line of the message
};

// The record as JSON in the state file's key order; the token only when
// `with_token` (the state file), never in a reply.
nlohmann::ordered_json GitRepoJSON(const GitRepo& repo, bool with_token);
nlohmann::ordered_json GitCommitJSON(const GitCommit& c);

// Now, UTC, RFC 3339 with up to nine fractional digits.
std::string GitNow();

// Checks the record and normalises it: an empty branch becomes "main", the
// deploy folder loses its surrounding "/". The caller trims white space
// first. Errors, first failure wins (name, branch, remote, folder):
//   "repository name: letters, digits, . _ - (max 64), not ending in .git"
//   "invalid branch name"
//   those of ValidateGitRemote
//   "deploy folder is relative to your home directory, e.g.
//    domains/example.com/public_html" (a leading "/" or "~")
//   "deploy folder must be a path inside your home directory, e.g.
//    domains/example.com/public_html"
Result<void> ValidateGitRepo(GitRepo& repo);

// Checks a remote address: https:// or ssh:// (more than 11 bytes), or the
// scp-like user@host:path. Refused with "invalid repository URL": blanks,
// quotes, shell metacharacters, NUL or any other control byte, more than 400
// bytes, and a user or host part that begins with "-" (also once percent
// escapes are decoded or inside IPv6 brackets), which ssh would read as an
// option. Any other form: "repository URL must start with https:// or
// ssh://, or look like git@host:owner/repo.git".
Result<void> ValidateGitRemote(std::string_view address);

// True for "ssh://" addresses and the scp-like form: they get a deploy key.
bool GitUsesSSH(std::string_view address);

// `value` in single quotes, each single quote written as '\''.
std::string ShellQuote(std::string_view value);

// HOME/git/NAME.git, HOME/.ssh/zorvik_git_NAME (HOME is da::HomeOf).
std::string GitDir(std::string_view user, std::string_view name);
std::string GitDeployKey(std::string_view user, std::string_view name);
// "" without a deploy folder, else HOME/DEPLOY_PATH.
std::string deployTarget(std::string_view user, const GitRepo& repo);

// Whether HOME/git/NAME.git is a directory, resolved beneath the home without
// following any link (a link counts as missing).
bool GitDirExists(std::string_view user, std::string_view name);

// The push hook's text (ten lines ending in line feeds).
std::string GitPostReceiveHook(std::string_view user, const GitRepo& repo);

// The shell scripts, run by "/bin/sh -c SCRIPT sh ARGS...":
//   clone-or-init: gitdir branch remote ("" for a local repository)
//   deploy: gitdir branch target fetch ("1" or "0"); exit 3 for a branch
//     without commits
//   clone-and-deploy: gitdir branch remote gitdir branch target "0"
extern const std::string_view kGitCloneOrInitScript;
extern const std::string_view kGitDeployScript;
std::string GitCloneAndDeployScript();

// The state file: STATE_DIR/git/USER.json.
std::string gitStatePath(std::string_view state_dir, std::string_view user);
// The records in file order; empty when the file is missing, unreadable or
// not a JSON array. Never fails.
std::vector<GitRepo> gitRepos(std::string_view state_dir, std::string_view user);
// Writes the list (indented by two blanks) with WriteFileAtomic at 0600,
// creating STATE_DIR/git and its missing parents with 0700.
Result<void> saveGitRepos(std::string_view state_dir, std::string_view user,
                          const std::vector<GitRepo>& list);
// The entry whose name equals `name` byte for byte, or null.
GitRepo* findGitRepo(std::vector<GitRepo>& list, std::string_view name);

// The one lock over every read-modify-write of all accounts' state files.
std::mutex& GitLock();

// Branches of the repository and the newest `n` commits of its deploy
// branch, read as the account (git_bin, 10 seconds each). Errors:
// "repository directory missing", "git: OUTPUT" when the branches cannot be
// read. No branches: both lists empty. A log that cannot be read: the
// branches and an empty log.
struct GitInfoResult {
  std::vector<std::string> branches;
  std::vector<GitCommit> log;
};
Result<GitInfoResult> GitInfo(const platform::CancelToken& ctx, std::string_view user,
                              const GitRepo& repo, int n);

// Writes the push hook as the account (mode 755, the text on standard
// input). Error: "installing the deploy hook: OUTPUT".
Result<void> installGitHook(const platform::CancelToken& ctx, std::string_view user,
                            const GitRepo& repo);
// Removes the push hook as the account when it carries the marker; a hook
// another tool wrote stays. The result is not reported.
void removeGitHook(const platform::CancelToken& ctx, std::string_view user, const GitRepo& repo);

}  // namespace zorvik::apps

#endif  // ZORVIK_INTERNAL_APPS_GIT_H_
