// Running commands as a hosting account.
//
// Work inside an account's home is done as that account, so the kernel
// applies the account's own permissions to everything the command touches:
// `runuser -u USER --` followed by `env -i` and a fixed, minimal environment.
// Every run goes through the process runner (platform::DefaultRunner()), in a
// process group of its own: a time limit or a cancel kills runuser, the
// command and everything it started, and the call returns only after that.
//
// Executables: `runuser` is the runuser_bin setting and the home root the
// home_root setting, both read at the moment of each call.
#ifndef ZORVIK_INTERNAL_DA_RUNAS_H_
#define ZORVIK_INTERNAL_DA_RUNAS_H_

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/process.h"

namespace zorvik::da {

// The argument list that starts a command with a cleared environment: "env",
// "-i", HOME (home root joined with the user), USER, LOGNAME,
// "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
// "GIT_ALLOW_PROTOCOL=https:ssh", "GIT_TERMINAL_PROMPT=0" and, with the deploy
// key, one "GIT_SSH_COMMAND=ssh -i HOME/.ssh/zorvik_git_REPO ..." entry. The
// repository name matters only with the deploy key. Does not validate: the
// callers below check the user (and the repository) first.
std::vector<std::string> gitEnvArgs(std::string_view user, std::string_view repo, bool deploy_key);

// The command that runs `command` (an absolute executable, then its
// arguments) as `user`: the runuser executable with "-u", user, "--",
// gitEnvArgs(user, repo, deploy_key), then `command`; working directory "/",
// standard input the null device, output combined; no time limit or token
// (the caller sets them). Fails with "invalid user" for a name outside the
// account-name rule, with "invalid repository" for a deploy key whose
// repository name fails the repository-name rule (the name is part of a
// command line that git hands to a shell), and with "no command" for an
// empty command. For the job runner's account jobs and for RunAsUser.
Result<platform::Cmd> RunAsUserCmd(std::string_view user, std::string_view repo, bool deploy_key,
                                   const std::vector<std::string>& command);

// Runs `command` as `user` (see RunAsUserCmd) under `limit` and `ctx`.
// Returns the combined output with surrounding white space trimmed, also on
// failure, and the run error: none on exit status 0, else "exit status N",
// "signal: ...", "time limit exceeded", "canceled", or the start failure.
// Output beyond 64 MiB is dropped and reported as an error. An invalid name
// gives empty output and "invalid user"; nothing runs.
platform::CommandOutput RunAsUser(const platform::CancelToken& ctx, std::string_view user,
                                  std::string_view repo, bool deploy_key, platform::Duration limit,
                                  const std::vector<std::string>& command);

// Writes `data` to `path` as `user`, atomically for readers (a temporary file
// beside the target renamed over it), creating missing directories, with
// exactly the permission bits of `mode` (octal text for chmod, "600"). The
// data goes through standard input, never a command line; limit 15 seconds
// under `ctx`. Refused without running anything: "invalid user" for a name
// outside the account-name rule, "path outside the home directory" when the
// cleaned path does not lie below the account's home. A failed run gives an
// error whose text is the command's trimmed output (empty when it printed
// nothing, as when the limit killed it); a temporary file written before the
// failure stays beside the target.
Result<void> writeAsUser(const platform::CancelToken& ctx, std::string_view user,
                         std::string_view path, std::string_view data, std::string_view mode);

// The content of `path` read as `user` (limit 10 seconds under `ctx`) with
// surrounding white space trimmed; "" when the file is missing or not a
// regular file. An existing regular file that the account cannot read is an
// error (cat's exit status; the output is then cat's message, never content),
// as are the errors of RunAsUser: an invalid name ("invalid user"), a command
// that could not run or was killed, or runuser's own failure. Callers use the
// output as content only when there is no error.
platform::CommandOutput readAsUser(const platform::CancelToken& ctx, std::string_view user,
                                   std::string_view path);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_RUNAS_H_
