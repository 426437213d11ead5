/*
 * Manages the git repositories of panel accounts: it validates their settings, keeps a JSON list
 * per user, and supplies the shell scripts and the push hook that clone, fetch and check out.
 * ValidateGitRepo also normalizes a repository's fields, and the path helpers and scripts build on
 * those values without checking them again. saveGitRepos and gitRepos write and read the list in
 * one format. Git and hook commands run as the account's user, while the state file is written by
 * the panel itself. GitLock offers one mutex for the whole process, which the functions here do
 * not take themselves.
 */
#include "internal/apps/git.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/patterns.h"
#include "internal/da/root.h"
#include "internal/da/runas.h"
#include "internal/platform/beneath.h"

namespace zorvik::apps {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::string_view kNameError =
    "repository name: letters, digits, . _ - (max 64), not ending in .git";
constexpr std::string_view kBranchError = "invalid branch name";
constexpr std::string_view kRemoteError = "invalid repository URL";
constexpr std::string_view kRemoteFormError =
    "repository URL must start with https:// or ssh://, or look like git@host:owner/repo.git";
constexpr std::string_view kExampleFolder = "domains/example.com/public_html";
// In bytes and inclusive: 400 are accepted, 401 are not.
constexpr size_t kMaxRemote = 400;
// The state file is the panel's own; the cap only guards against a damaged one.
constexpr size_t kMaxStateFile = 16 << 20;

// Bytes a remote address may never hold: the shell's metacharacters, quotes,
// blanks, and every control byte (NUL included).
bool ForbiddenRemoteByte(unsigned char c) {
  // The unsigned parameter matters: as signed values, bytes from 0x80 up would be negative and
  // count as control bytes. They are allowed.
  if (c < 0x20 || c == 0x7f) return true;
  return std::string_view(" '\"`$\\;|&<>").find(static_cast<char>(c)) != std::string_view::npos;
}

// Run twice on a URL: on the raw address in ValidateGitRemote and on the decoded authority in
// SafeAuthority, because "%20" only becomes a blank by decoding.
bool HasForbiddenRemoteByte(std::string_view s) {
  for (unsigned char c : s) {
    if (ForbiddenRemoteByte(c)) return true;
  }
  return false;
}

// ssh takes a user or host beginning with "-" for an option.
bool LooksLikeOption(std::string_view part) {
  // An IPv6 host stands in brackets, so the byte after "[" is the one that counts: "[-x]" is
  // refused like "-x".
  if (part.starts_with("[")) part.remove_prefix(1);
  return part.starts_with("-");
}

// The user and host parts of a URL's authority (what lies between "://" and
// the next "/"), after percent escapes are decoded (git decodes them too):
// none may begin with "-", and the decoded text obeys the byte rule.
bool SafeAuthority(std::string_view after_scheme) {
  // Without a "/" find gives npos and the whole rest is taken. "git@host:22/owner/repo.git" yields
  // "git@host:22".
  std::string_view authority = after_scheme.substr(0, after_scheme.find('/'));
  auto decoded = PathUnescape(authority);
  if (!decoded) return false;
  if (HasForbiddenRemoteByte(*decoded)) return false;
  // Decoding has to come before this split: "%2Dx@host" becomes "-x@host", and its first part is
  // then refused.
  for (const std::string& part : Split(*decoded, "@")) {
    if (LooksLikeOption(part)) return false;
  }
  return true;
}

std::string FolderExampleError(std::string_view head) {
  return std::string(head) + std::string(kExampleFolder);
}

}  // namespace

// Serves both the stored file and other output: with_token decides whether the webhook token is
// included, and saveGitRepos passes true because the token would otherwise be lost on saving.
// Empty remote, deploy_path and webhook_token are left out, and the other keys are always written.
ordered_json GitRepoJSON(const GitRepo& repo, bool with_token) {
  ordered_json j = ordered_json::object();
  j["name"] = repo.Name;
  if (!repo.Remote.empty()) j["remote"] = repo.Remote;
  j["branch"] = repo.Branch;
  if (!repo.DeployPath.empty()) j["deploy_path"] = repo.DeployPath;
  j["auto_deploy"] = repo.AutoDeploy;
  if (with_token && !repo.WebhookToken.empty()) j["webhook_token"] = repo.WebhookToken;
  j["deploy_key"] = repo.DeployKey;
  j["created"] = repo.Created;
  j["last_deploy"] = repo.LastDeploy.empty() ? std::string(kGitZeroTime) : repo.LastDeploy;
  return j;
}

ordered_json GitCommitJSON(const GitCommit& c) {
  ordered_json j = ordered_json::object();
  j["hash"] = c.Hash;
  j["author"] = c.Author;
  j["date"] = c.Date;
  j["subject"] = c.Subject;
  return j;
}

// UTC time with a fraction only as long as needed: 250000000 ns gives ".25" and a whole second
// gives none.
std::string GitNow() {
  const auto now = std::chrono::system_clock::now();
  // Rounds down, so the remainder in nanos is never negative.
  const auto secs = std::chrono::floor<std::chrono::seconds>(now);
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
  time_t t = std::chrono::system_clock::to_time_t(secs);
  struct tm tm {};
  gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    // Padding to nine digits keeps leading zeros: 5000000 ns is "005000000" and ends as ".005". As
    // nanos is not zero, trimming stops before the string is empty.
    std::string frac = fmt::format("{:09d}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

// Changes its argument: an empty branch becomes "main" and the deploy folder loses its trailing
// slashes. The branch may already be filled in when a later check fails.
Result<void> ValidateGitRepo(GitRepo& repo) {
  const std::string& name = repo.Name;
  // The name becomes a folder name in GitDir, which appends ".git", and part of a key file's name
  // in GitDeployKey.
  if (!da::Matches(da::PatternId::kGitRepoName, name) || name.ends_with(".git") ||
      name.find("..") != std::string::npos) {
    return Fail(Error(std::string(kNameError)));
  }
  if (repo.Branch.empty()) repo.Branch = "main";
  const std::string& b = repo.Branch;
  // Git itself refuses branch names with "..", a final "/" or a final ".lock".
  if (!da::Matches(da::PatternId::kGitBranch, b) || b.find("..") != std::string::npos ||
      b.ends_with("/") || b.ends_with(".lock")) {
    return Fail(Error(std::string(kBranchError)));
  }
  if (!repo.Remote.empty()) TRY(ValidateGitRemote(repo.Remote));
  if (!repo.DeployPath.empty()) {
    if (repo.DeployPath.starts_with("/") || repo.DeployPath.starts_with("~")) {
      return Fail(Error(FolderExampleError("deploy folder is relative to your home directory, e.g. ")));
    }
    std::string_view folder = repo.DeployPath;
    while (folder.starts_with("/")) folder.remove_prefix(1);
    while (folder.ends_with("/")) folder.remove_suffix(1);
    // With a slash on both sides one search finds a dot segment at the start, middle or end:
    // "a/.." becomes "/a/../" and is refused, while "..a" becomes "/..a/" and passes.
    const std::string wrapped = "/" + std::string(folder) + "/";
    if (!da::Matches(da::PatternId::kGitDeployFolder, folder) ||
        wrapped.find("/../") != std::string::npos || wrapped.find("/./") != std::string::npos) {
      return Fail(Error(
          FolderExampleError("deploy folder must be a path inside your home directory, e.g. ")));
    }
    // folder points into the string being replaced, so a copy is made first.
    repo.DeployPath = std::string(folder);
  }
  return {};
}

// An empty address is an error here; ValidateGitRepo allows one by not calling this.
Result<void> ValidateGitRemote(std::string_view address) {
  if (address.size() > kMaxRemote || HasForbiddenRemoteByte(address)) {
    return Fail(Error(std::string(kRemoteError)));
  }
  for (std::string_view scheme : {std::string_view("https://"), std::string_view("ssh://")}) {
    if (!address.starts_with(scheme)) continue;
    if (address.size() <= 11 || !SafeAuthority(address.substr(scheme.size()))) {
      return Fail(Error(std::string(kRemoteError)));
    }
    return {};
  }
  if (!da::Matches(da::PatternId::kGitSSHRemote, address)) {
    return Fail(Error(std::string(kRemoteFormError)));
  }
  const size_t at = address.find('@');
  const std::string_view user = address.substr(0, at);
  // For "git@host:owner/repo.git" the "@" is at 3 and the colon at 8, so the host has 8 - 3 - 1 =
  // 4 bytes.
  const std::string_view host = address.substr(at + 1, address.find(':', at) - at - 1);
  if (LooksLikeOption(user) || LooksLikeOption(host)) return Fail(Error(std::string(kRemoteError)));
  return {};
}

bool GitUsesSSH(std::string_view address) {
  return address.starts_with("ssh://") || da::Matches(da::PatternId::kGitSSHRemote, address);
}

// Within single quotes only the quote itself is special, so it is written by closing, adding an
// escaped quote and reopening: it's becomes 'it'\''s'. An empty value gives '', which is still one
// argument.
std::string ShellQuote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}


std::string GitDir(std::string_view user, std::string_view name) {
  return da::HomeOf(user) + "/git/" + std::string(name) + ".git";
}

std::string GitDeployKey(std::string_view user, std::string_view name) {
  return da::HomeOf(user) + "/.ssh/zorvik_git_" + std::string(name);
}

// Empty means no deploy folder, the case kGitDeployScript tests for with -n "$target".
std::string deployTarget(std::string_view user, const GitRepo& repo) {
  if (repo.DeployPath.empty()) return "";
  return da::HomeOf(user) + "/" + repo.DeployPath;
}

// Any failure counts as absent, be it a missing home or a plain file in the folder's place.
bool GitDirExists(std::string_view user, std::string_view name) {
  auto home = platform::OpenDirPath(da::HomeOf(user));
  if (!home) return false;
  auto dir = platform::OpenBeneath(home->get(), "git/" + std::string(name) + ".git",
                                   O_PATH | O_DIRECTORY);
  return dir.has_value();
}

std::string GitPostReceiveHook(std::string_view user, const GitRepo& repo) {
  std::string out;
  out += "#!/bin/sh\n";
  // removeGitHook looks for this marker, so a hook without it is not deleted.
  out += "# " + std::string(kGitHookMarker) + ": deploy on push. Changes here are overwritten.\n";
  out += "gitdir=$(cd \"$(dirname \"$0\")/..\" && pwd)\n";
  // Branch and target are pasted into the script's text, so they have to be quoted for the shell.
  out += "branch=" + ShellQuote(repo.Branch) + "\n";
  out += "target=" + ShellQuote(da::HomeOf(user) + "/" + repo.DeployPath) + "\n";
  // Git gives a post-receive hook one line per pushed ref. Refs other than the configured branch
  // are skipped, so pushing another branch deploys nothing.
  out += "while read old new ref; do\n";
  out += "  [ \"$ref\" = \"refs/heads/$branch\" ] || continue\n";
  out += "  mkdir -p -- \"$target\"\n";
  // Checking out "." overwrites files that the branch holds, but leaves files in the target that
  // the branch no longer has.
  out +=
      "  git --git-dir=\"$gitdir\" --work-tree=\"$target\" checkout -f \"$branch\" -- . && echo "
      "\"ZorvikPanel: deployed $branch to $target\"\n";
  out += "done\n";
  return out;
}

// Arguments are gitdir, branch and remote; branch matters only for a new empty repository. A bare
// clone sets no fetch rule, so the config line adds one. Without it the later fetch would not move
// the local branches.
const std::string_view kGitCloneOrInitScript =
    "set -eu\n"
    "gitdir=\"$1\"; branch=\"$2\"; remote=\"$3\"\n"
    "umask 022\n"
    "mkdir -p \"$(dirname \"$gitdir\")\"\n"
    "if [ -n \"$remote\" ]; then\n"
    "  git clone --bare --no-tags -- \"$remote\" \"$gitdir\"\n"
    "  git --git-dir=\"$gitdir\" config remote.origin.fetch '+refs/heads/*:refs/heads/*'\n"
    "else\n"
    "  git init --bare --initial-branch=\"$branch\" -- \"$gitdir\"\n"
    "fi\n"
    "echo \"repository ready: $gitdir\"\n";

// Arguments are gitdir, branch, target and fetch, where "1" asks for a fetch first. A branch
// without commits ends with exit code 3, before the target is touched.
const std::string_view kGitDeployScript =
    "set -eu\n"
    "gitdir=\"$1\"; branch=\"$2\"; target=\"$3\"; fetch=\"$4\"\n"
    "umask 022\n"
    "if [ \"$fetch\" = \"1\" ]; then\n"
    "  echo \"fetching from origin\"\n"
    "  git --git-dir=\"$gitdir\" fetch --prune origin\n"
    "fi\n"
    "git --git-dir=\"$gitdir\" rev-parse --verify --quiet \"refs/heads/$branch\" >/dev/null || "
    "{ echo \"branch $branch has no commits yet\"; exit 3; }\n"
    "if [ -n \"$target\" ]; then\n"
    "  mkdir -p -- \"$target\"\n"
    "  git --git-dir=\"$gitdir\" --work-tree=\"$target\" checkout -f \"$branch\" -- .\n"
    "  echo \"deployed $(git --git-dir=\"$gitdir\" rev-parse --short \"refs/heads/$branch\") of "
    "$branch to $target\"\n"
    "else\n"
    "  echo \"no deploy folder set; fetched only\"\n"
    "fi\n";

// Takes seven arguments: three for the clone, which shift 3 drops, then the four of the deploy
// script, so gitdir and branch are given twice. As set -e is on, a failed clone stops the script
// before the deploy.
std::string GitCloneAndDeployScript() {
  return std::string(kGitCloneOrInitScript) + "\nshift 3\n" + std::string(kGitDeployScript);
}

std::string gitStatePath(std::string_view state_dir, std::string_view user) {
  return da::JoinPath({state_dir, "git", std::string(user) + ".json"});
}

// A missing, unreadable, oversized or malformed file gives an empty list, with no error to tell
// these cases apart.
std::vector<GitRepo> gitRepos(std::string_view state_dir, std::string_view user) {
  std::vector<GitRepo> out;
  std::ifstream in(gitStatePath(state_dir, user), std::ios::binary);
  if (!in) return out;
  std::string text;
  char buf[65536];
  // The last read usually comes up short and fails, but gcount still tells what arrived: 70000
  // bytes come as 65536 and 4464, and then 0 ends the loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxStateFile) return out;
  }
  if (in.bad()) return out;
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return out;
  // A missing key or a wrong type reads as empty, so one damaged field does not cost the whole
  // list.
  const auto str = [](const nlohmann::json& e, const char* key) {
    auto it = e.find(key);
    return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto flag = [](const nlohmann::json& e, const char* key) {
    auto it = e.find(key);
    return it != e.end() && it->is_boolean() && it->get<bool>();
  };
  for (const auto& e : doc) {
    if (!e.is_object()) continue;
    GitRepo repo;
    repo.Name = str(e, "name");
    repo.Remote = str(e, "remote");
    repo.Branch = str(e, "branch");
    repo.DeployPath = str(e, "deploy_path");
    repo.AutoDeploy = flag(e, "auto_deploy");
    repo.WebhookToken = str(e, "webhook_token");
    repo.DeployKey = flag(e, "deploy_key");
    repo.Created = str(e, "created");
    repo.LastDeploy = str(e, "last_deploy");
    if (repo.LastDeploy.empty()) repo.LastDeploy = std::string(kGitZeroTime);
    out.push_back(std::move(repo));
  }
  return out;
}

Result<void> saveGitRepos(std::string_view state_dir, std::string_view user,
                          const std::vector<GitRepo>& list) {
  const std::string path = gitStatePath(state_dir, user);
  // The file holds webhook tokens, so folder and file are open to their owner only.
  TRY(MkdirAll(path.substr(0, path.find_last_of('/')), 0700));
  ordered_json doc = ordered_json::array();
  for (const GitRepo& r : list) doc.push_back(GitRepoJSON(r, true));
  // The replace handler swaps invalid UTF-8 for a substitute character; the default one would
  // throw.
  return da::WriteFileAtomic(path, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace),
                             0600);
}

// The pointer leads into the caller's vector and is invalid once that grows or loses entries.
GitRepo* findGitRepo(std::vector<GitRepo>& list, std::string_view name) {
  for (GitRepo& r : list) {
    if (r.Name == name) return &r;
  }
  return nullptr;
}

std::mutex& GitLock() {
  static std::mutex mu;
  return mu;
}

Result<GitInfoResult> GitInfo(const platform::CancelToken& ctx, std::string_view user,
                              const GitRepo& repo, int n) {
  if (!GitDirExists(user, repo.Name)) return Fail(Error("repository directory missing"));
  const std::string git_dir = "--git-dir=" + GitDir(user, repo.Name);
  GitInfoResult out;
  auto refs = da::RunAsUser(ctx, user, "", false, 10s,
                            {da::GitBin(), git_dir, "for-each-ref", "--format=%(refname:short)",
                             "refs/heads/"});
  if (refs.err) return Fail(Error("git: " + refs.output));
  for (const std::string& line : Split(refs.output, "\n")) {
    std::string_view b = TrimSpace(line);
    if (!b.empty()) out.branches.emplace_back(b);
  }
  // A new repository has no branches. That is a valid state, and asking for its log would fail.
  if (out.branches.empty()) return out;
  // The unit separator 0x1f keeps the fields apart even when a subject holds blanks or
  // punctuation. The final "--" makes git read the name before it as a revision and not as a path.
  auto log = da::RunAsUser(ctx, user, "", false, 10s,
                           {da::GitBin(), git_dir, "log", "-n" + std::to_string(n),
                            "--format=%h%x1f%an%x1f%aI%x1f%s", "refs/heads/" + repo.Branch, "--"});
  // The configured branch may not exist although others do; the branch list is then returned with
  // an empty log.
  if (log.err) return out;
  for (const std::string& line : Split(log.output, "\n")) {
    std::vector<std::string> f = Split(line, "\x1f");
    // Also drops the empty piece after the last line feed.
    if (f.size() != 4) continue;
    out.log.push_back(GitCommit{f[0], f[1], f[2], f[3]});
  }
  return out;
}

Result<void> installGitHook(const platform::CancelToken& ctx, std::string_view user,
                            const GitRepo& repo) {
  // The path is passed as $1 ("sh" fills $0) and the hook's text through standard input, so
  // neither needs quoting in the command. An existing hook is overwritten.
  auto cmd = da::RunAsUserCmd(user, "", false,
                              {"/bin/sh", "-c", "cat > \"$1\" && chmod 755 \"$1\"", "sh",
                               GitDir(user, repo.Name) + "/hooks/post-receive"});
  if (!cmd) return Fail(Error("installing the deploy hook: " + cmd.error().message()));
  cmd->stdin_data = GitPostReceiveHook(user, repo);
  cmd->cancel = ctx;
  cmd->timeout = 10s;
  platform::RunResult run = platform::DefaultRunner().Run(*cmd);
  if (run.err) {
    return Fail(Error("installing the deploy hook: " + std::string(TrimSpace(run.output))));
  }
  return {};
}

// Deletes the hook only if it holds the marker. The result is ignored, so a missing hook is no
// error.
void removeGitHook(const platform::CancelToken& ctx, std::string_view user, const GitRepo& repo) {
  (void)da::RunAsUser(ctx, user, "", false, 10s,
                      {"/bin/sh", "-c",
                       "grep -q \"" + std::string(kGitHookMarker) +
                           "\" \"$1\" 2>/dev/null && rm -f \"$1\"; true",
                       "sh", GitDir(user, repo.Name) + "/hooks/post-receive"});
}

}  // namespace zorvik::apps
