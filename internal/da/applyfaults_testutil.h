// Test support for faults during Apply: a snapshot of a set's targets, the
// check that each holds its old content or its new one (never a torn or
// temporary file), the steps of a run in Apply's order, and a run killed
// with SIGKILL before one of them.
#ifndef ZORVIK_INTERNAL_DA_APPLYFAULTS_TESTUTIL_H_
#define ZORVIK_INTERNAL_DA_APPLYFAULTS_TESTUTIL_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/da/changeset.h"
#include "internal/da/kv.h"

namespace zorvik::da::testutil {

// The content of every file target of `set` before it is applied (nullopt:
// missing).
using Snapshot = std::map<std::string, std::optional<std::string>>;
inline Snapshot Take(const ChangeSet& set) {
  Snapshot s;
  for (const FileChange& f : set.Files) {
    if (s.count(f.Path)) continue;
    auto content = ReadWholeFile(f.Path);
    s[f.Path] = content ? std::optional<std::string>(*content) : std::nullopt;
  }
  return s;
}

// Each target holds what it held before or what the set writes there (a
// delete: gone), and no temporary file of an atomic write lies beside it.
// With `old_only`, every target holds what it held before.
inline void ExpectOldOrNew(const ChangeSet& set, const Snapshot& before, bool old_only,
                           const std::string& where) {
  for (const auto& [path, old] : before) {
    auto now = ReadWholeFile(path);
    std::optional<std::string> cur = now ? std::optional<std::string>(*now) : std::nullopt;
    bool ok = cur == old;
    if (!ok && !old_only) {
      for (const FileChange& f : set.Files) {
        if (f.Path != path) continue;
        if (f.Delete ? !cur.has_value() : cur == f.Data) ok = true;
      }
    }
    EXPECT_TRUE(ok) << where << ": " << path << (old_only ? " is not as before" : " is torn");
    const std::filesystem::path p(path);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(p.parent_path(), ec)) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with("." + p.filename().string() + ".tmp-"))
          << where << ": " << e.path();
    }
  }
}

// The steps Apply calls ApplyOptions::before_step with, in order.
inline std::vector<std::string> Steps(const ChangeSet& set) {
  std::vector<std::string> mkdirs, files, cmds;
  for (const Command& c : set.Cmds) (c.Path == "/bin/mkdir" ? mkdirs : cmds).push_back(c.Line());
  for (const FileChange& f : set.Files) files.push_back(f.Path);
  std::vector<std::string> steps = mkdirs;
  const auto& first = set.FilesLast ? cmds : files;
  const auto& second = set.FilesLast ? files : cmds;
  steps.insert(steps.end(), first.begin(), first.end());
  steps.insert(steps.end(), second.begin(), second.end());
  return steps;
}

// Applies `set` in a child process that kills itself with SIGKILL just
// before step `k` (counted from 0), as a kill -9 of the server there would.
// True when the child died so; false when it finished first or failed.
inline bool ApplyKilledAt(const Root& root, const ChangeSet& set, const std::string& backup_root,
                          size_t k) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    size_t n = 0;
    ApplyOptions options;
    options.before_step = [&n, k](std::string_view) {
      if (n++ == k) ::raise(SIGKILL);
    };
    auto out = Apply(root, platform::CancelToken(), set, backup_root, options);
    ::_exit(out.ok() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The fault table every big plan is put through, each row on a tree that
// `reset` puts back to its starting state and with a set `plan` makes:
//  - a refused owner on its last file: refused, every file as before;
//  - a command that fails after all of it: every file as before;
//  - a kill -9 before each step: each file old or new, then `recover` (the
//    feature's check that planning again, or deleting, still works).
inline void RunFaultTable(const Root& root, const std::string& backup_root,
                          const std::function<void()>& reset,
                          const std::function<ChangeSet()>& plan,
                          const std::function<void(const std::string& where)>& recover) {
  auto apply = [&](const ChangeSet& set) {
    return Apply(root, platform::CancelToken(), set, backup_root, {});
  };
  {
    reset();
    ChangeSet set = plan();
    const Snapshot before = Take(set);
    for (auto it = set.Files.rbegin(); it != set.Files.rend(); ++it) {
      if (it->Delete) continue;
      it->Owner = "root:zk_no_such_group";
      break;
    }
    auto out = apply(set);
    EXPECT_FALSE(out.ok()) << "refused owner";
    EXPECT_TRUE(out.result.Commands.empty()) << "refused owner";
    ExpectOldOrNew(set, before, /*old_only=*/true, "refused owner");
  }
  {
    reset();
    ChangeSet set = plan();
    const Snapshot before = Take(set);
    set.Run("fails at the end", "/bin/false");
    auto out = apply(set);
    EXPECT_FALSE(out.ok()) << "failing command";
    EXPECT_TRUE(out.failure.unrestored.empty()) << "failing command";
    ExpectOldOrNew(set, before, /*old_only=*/true, "failing command");
  }
  reset();
  const size_t steps = Steps(plan()).size();
  for (size_t k = 0; k < steps; ++k) {
    reset();
    ChangeSet set = plan();
    const std::string where = "killed before " + Steps(set)[k];
    const Snapshot before = Take(set);
    EXPECT_TRUE(ApplyKilledAt(root, set, backup_root, k)) << where;
    ExpectOldOrNew(set, before, /*old_only=*/false, where);
    recover(where);
  }
}

}  // namespace zorvik::da::testutil

#endif  // ZORVIK_INTERNAL_DA_APPLYFAULTS_TESTUTIL_H_
