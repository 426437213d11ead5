/*
 * Wraps a command in runuser and a cleared environment, runs it through the process runner and
 * shapes the outcome for callers. RunAsUserCmd checks the names before gitEnvArgs builds the
 * environment from them, then joins both parts with the command. RunAsUser adds the limit, token
 * and output cap and passes the result through Finish. readAsUser is a shell script run through
 * RunAsUser, while writeAsUser takes the command from RunAsUserCmd and runs it itself, since it
 * must also supply standard input.
 */
#include "internal/da/runas.h"

#include <chrono>

#include "internal/base/strings.h"
#include "internal/da/paths.h"
#include "internal/da/patterns.h"
#include "internal/da/root.h"

namespace zorvik::da {
namespace {

constexpr auto kWriteLimit = std::chrono::seconds(15);
constexpr auto kReadLimit = std::chrono::seconds(10);
// What RunAsUser keeps of a command's output.
constexpr size_t kOutputCap = platform::kDefaultOutputCap;

// Positional parameters: 1 the path, 2 the mode text.
constexpr std::string_view kWriteScript =
    "set -e; d=$(dirname \"$1\"); mkdir -p -- \"$d\"; t=\"$1.zorvik-tmp.$$\"; cat > \"$t\"; "
    "chmod \"$2\" \"$t\"; mv -f -- \"$t\" \"$1\"";
// Not a regular file: nothing, exit 0. A regular file cat cannot read: cat's
// exit status, so its error message is never taken for content.
constexpr std::string_view kReadScript = "if [ -f \"$1\" ]; then exec cat -- \"$1\"; fi";

// A run error takes precedence over truncation, so an exit status or time limit is not hidden by
// the cap message. The trimmed output is kept in either case.
platform::CommandOutput Finish(const platform::RunResult& r) {
  platform::CommandOutput out;
  out.output = std::string(TrimSpace(r.output));
  out.err = r.err;
  if (!out.err && r.truncated) out.err = Errorf("output over {} bytes", kOutputCap);
  return out;
}

}  // namespace

std::vector<std::string> gitEnvArgs(std::string_view user, std::string_view repo, bool deploy_key) {
  std::string home = HomeOf(user);
  std::vector<std::string> args = {
      "env",
      "-i",
      "HOME=" + home,
      "USER=" + std::string(user),
      "LOGNAME=" + std::string(user),
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "LANG=C.UTF-8",
      "GIT_ALLOW_PROTOCOL=https:ssh",
      "GIT_TERMINAL_PROMPT=0",
  };
  if (deploy_key) {
    std::string key = JoinPath({HomeRoot(), user, ".ssh", "zorvik_git_" + std::string(repo)});
    // Git hands this one entry to a shell, so the names in it must be checked beforehand.
    // BatchMode makes ssh fail instead of waiting for a prompt nobody can answer.
    args.push_back("GIT_SSH_COMMAND=ssh -i " + key +
                   " -o IdentitiesOnly=yes -o StrictHostKeyChecking=accept-new"
                   " -o UserKnownHostsFile=" +
                   home + "/.ssh/known_hosts -o BatchMode=yes");
  }
  return args;
}

Result<platform::Cmd> RunAsUserCmd(std::string_view user, std::string_view repo, bool deploy_key,
                                   const std::vector<std::string>& command) {
  if (!ValidUsername(user)) return Fail(Error("invalid user"));
  if (deploy_key && !Matches(PatternId::kGitRepoName, repo)) {
    return Fail(Error("invalid repository"));
  }
  if (command.empty()) return Fail(Error("no command"));
  platform::Cmd cmd;
  cmd.path = RunuserBin();
  // The "--" ends runuser's own options; without it the -i meant for env could be taken as one of
  // them.
  cmd.args = {"-u", std::string(user), "--"};
  std::vector<std::string> env = gitEnvArgs(user, repo, deploy_key);
  cmd.args.insert(cmd.args.end(), env.begin(), env.end());
  cmd.args.insert(cmd.args.end(), command.begin(), command.end());
  cmd.dir = "/";
  return cmd;
}

platform::CommandOutput RunAsUser(const platform::CancelToken& ctx, std::string_view user,
                                  std::string_view repo, bool deploy_key, platform::Duration limit,
                                  const std::vector<std::string>& command) {
  auto cmd = RunAsUserCmd(user, repo, deploy_key, command);
  if (!cmd) return {"", cmd.error()};
  cmd->cancel = ctx;
  cmd->timeout = limit;
  cmd->output_cap = kOutputCap;
  return Finish(platform::DefaultRunner().Run(*cmd));
}

Result<void> writeAsUser(const platform::CancelToken& ctx, std::string_view user,
                         std::string_view path, std::string_view data, std::string_view mode) {
  if (!ValidUsername(user)) return Fail(Error("invalid user"));
  std::string prefix = HomeOf(user) + "/";
  // The slash ending the prefix keeps /home/bobby/x out of /home/bob, and cleaning first turns
  // /home/bob/../alice/x into /home/alice/x, which fails the comparison.
  if (!CleanPath(path).starts_with(prefix)) return Fail(Error("path outside the home directory"));
  auto cmd = RunAsUserCmd(
      user, "", false,
      {"/bin/sh", "-c", std::string(kWriteScript), "sh", std::string(path), std::string(mode)});
  if (!cmd) return Fail(cmd.error());
  // Set even for empty data: cat then reads end of file at once and the target becomes an empty
  // file.
  cmd->stdin_data = std::string(data);
  cmd->cancel = ctx;
  cmd->timeout = kWriteLimit;
  cmd->output_cap = kOutputCap;
  platform::RunResult r = platform::DefaultRunner().Run(*cmd);
  if (r.err) return Fail(Error(std::string(TrimSpace(r.output))));
  return Ok();
}

platform::CommandOutput readAsUser(const platform::CancelToken& ctx, std::string_view user,
                                   std::string_view path) {
  return RunAsUser(ctx, user, "", false, kReadLimit,
                   {"/bin/sh", "-c", std::string(kReadScript), "sh", std::string(path)});
}

}  // namespace zorvik::da
