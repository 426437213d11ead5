// Change sets: the plan of a write (files to write or delete, commands to
// run, SQL statements, DirectAdmin task entries, each with a reason), its
// preview with line diffs, and Apply, which carries it out in a fixed order
// with a time-stamped backup of every file it replaces.
//
// Data-tree operations validate their input, read what they need and return a
// ChangeSet without touching anything; the HTTP layer previews it (a dry run)
// or applies it. A change set is a plain value owned by its builder; Preview
// and Apply only read it.
//
// Files inside an account's home (below the home_root setting) are read,
// backed up and written without following a symbolic link anywhere below the
// home: a change whose path crosses a link there, or leaves the home, is
// refused (see internal/platform/beneath.h).
#ifndef ZORVIK_INTERNAL_DA_CHANGESET_H_
#define ZORVIK_INTERNAL_DA_CHANGESET_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/root.h"
#include "internal/da/tasks.h"
#include "internal/platform/process.h"

namespace zorvik::da {

// One file to write or delete.
struct FileChange {
  std::string Path;   // absolute path of the target
  std::string Data;   // the complete new content (ignored when Delete)
  uint32_t Mode = 0;  // permission bits of the written file; 0 means 0600
  bool Delete = false;
  // "user[:group]" by name or number; empty keeps the owner the atomic write
  // gives (the replaced file's).
  std::string Owner;
  std::string Why;  // reason shown in the preview
  // Key material, password files: the preview shows kind, size and whether
  // the file is new, never a diff.
  bool Secret = false;
  // A delete that keeps no copy in the backup directory, so it frees the
  // space at once (archives: a copy would need as much space again).
  bool NoBackup = false;
};

// One command, run directly (no shell).
struct Command {
  std::string Path;  // the executable, an absolute path from a _bin setting
  std::vector<std::string> Args;
  // Standard input; nullopt is the null device, "" an empty pipe.
  std::optional<std::string> Stdin;
  std::string Why;

  // Path, " ", the arguments joined by single blanks (so a command without
  // arguments ends in one blank): what previews, results and errors show.
  std::string Line() const;
};

// One SQL statement.
struct SQLStatement {
  std::string Stmt;  // the text as executed
  std::string Why;
  std::string Secret;  // a part of Stmt (a password) never shown; may be empty

  // Stmt with every occurrence of Secret replaced by "****" (Stmt itself when
  // Secret is empty). Every display uses this; only the SQL runner gets Stmt.
  std::string Masked() const;
};

// One line of a preview. JSON keys: kind, target, why, diff, size, new; the
// last four omitted when empty, 0 or false.
struct PreviewItem {
  std::string Kind;    // "file", "delete", "command", "sql" or "task"
  std::string Target;  // path, command line, masked statement or task line
  std::string Why;
  std::string Diff;  // line diff of a text file
  int64_t Size = 0;  // byte length of the new content of a "file" item
  bool New = false;  // the target file does not exist yet

  bool operator==(const PreviewItem&) const = default;
};

// The plan.
struct ChangeSet {
  std::string Title;
  std::vector<FileChange> Files;  // applied in this order
  std::vector<Task> Tasks;
  std::vector<Command> Cmds;      // run in this order
  std::vector<SQLStatement> SQL;  // executed in this order as one batch
  // Apply writes the files after the commands and the SQL instead of before
  // them: a set whose file records the effect of its statements (a usage
  // counter) then leaves the file as it was when a statement fails.
  bool FilesLast = false;
  // Once one of its commands other than /bin/mkdir has run, a later failure
  // keeps the set's files instead of undoing them: they are the record
  // through which the panel removes what the commands made (a new account's
  // system user and group), so the half-made thing stays deletable.
  bool KeepFilesAfterCommands = false;

  // Builders: each appends one entry to the end of its list.
  void WriteFile(std::string path, std::string data, uint32_t mode, std::string why);
  void WriteFileOwned(std::string path, std::string data, uint32_t mode, std::string owner,
                      std::string why);
  // As WriteFileOwned for content that must never be shown (Secret set).
  void WriteSecretFile(std::string path, std::string data, uint32_t mode, std::string owner,
                       std::string why);
  void DeleteFile(std::string path, std::string why);
  // As DeleteFile, with no backup copy (NoBackup): the result still lists
  // the path as deleted.
  void DeleteFileNoBackup(std::string path, std::string why);
  void Run(std::string why, std::string path, std::vector<std::string> args = {});
  void RunStdin(std::string why, std::string stdin_data, std::string path,
                std::vector<std::string> args = {});
  void AddSQL(std::string stmt, std::string why);
  void AddSecretSQL(std::string stmt, std::string secret, std::string why);
  // Refuses a task without a QueueLine (its error; the set is unchanged), so
  // a builder fails while it plans rather than when the set is applied.
  [[nodiscard]] Result<void> Enqueue(Task task);

  // True when there are no files, tasks, commands or statements (the title
  // does not count).
  bool Empty() const;

  // The items in order: every file entry, then every command, every SQL
  // statement, every task. Reads the current content of each file to be
  // written (for New and the diff; inside a home as the home's account,
  // homeread.h); never fails and changes nothing.
  //   - a "file" item has a diff when the new content is text and the current
  //     file is missing (diff against "") or was read and is text; none for
  //     binary content, an unreadable target or a secret file;
  //   - in a diff, a line "key=value" whose key IsSecretKey shows as
  //     "key=****";
  //   - a task's why is "appended to task.queue for " TaskProcessorName(), or
  //     "CANNOT RUN: " and the task checker's error when it rejects the task.
  std::vector<PreviewItem> Preview() const;
};

// What Apply did. The five lists are empty, never absent, when nothing of
// that kind was done. JSON keys: backup_dir (omitted when empty), written,
// deleted, commands, sql, tasks.
struct ApplyResult {
  std::string BackupDir;
  std::vector<std::string> Written;
  std::vector<std::string> Deleted;   // including paths that were already missing
  std::vector<std::string> Commands;  // Command::Line of each successful run
  std::vector<std::string> SQL;       // masked statements
  std::vector<std::string> Tasks;     // encoded task lines
};

// After a failed Apply: what failed and what was put back.
struct ApplyFailure {
  // The path, command line or encoded task line of the failing entry; "sql"
  // or "task queue" for those steps.
  std::string step;
  // Paths of this run's files put back (restored from the backup copy, or
  // removed when the run created them) and folders it made that were
  // removed, in the order undone.
  std::vector<std::string> restored;
  // "<path>: <reason>" for each file that could not be put back.
  std::vector<std::string> unrestored;
  // Files left as written (KeepFilesAfterCommands after a command had run).
  std::vector<std::string> kept;
};

// Apply's outcome: the result is filled in every case; after a failure it
// lists what was done before the failing step (the commands in
// result.Commands had run and stay done) and `failure` what was undone.
struct [[nodiscard]] ApplyOutcome {
  ApplyResult result;
  std::optional<Error> err;
  ApplyFailure failure;
  bool ok() const { return !err.has_value(); }
};

// Time limits of one Apply (tests shorten them).
struct ApplyOptions {
  std::chrono::nanoseconds command_limit = std::chrono::seconds(120);  // each command
  std::chrono::nanoseconds sql_limit = std::chrono::seconds(300);      // the SQL batch
  // Called before each file entry (with its path) and each command (with
  // its line): tests stop a run there.
  std::function<void(std::string_view step)> before_step;
};

// Carries out the change set, each step finished before the next:
//  1. an empty set returns an empty result at once;
//  2. every task has its QueueLine (else that error) and passes the task
//     checker (else "<task line>: <error>"); then the preflight, which fails
//     with the text the step itself would fail with: every file's path is
//     absolute without ".." and, inside a home, crosses no link below it;
//     its parent folder exists or can be made (the nearest existing folder
//     is writable; a delete's folder when the file exists); its owner spec
//     resolves ("chown %s %s: %w"); every command's program can be started
//     ("<line>: fork/exec <path>: <reason>: "). On failure nothing is
//     touched;
//  3. with files (other than deletes without backup) and a non-empty backup
//     root, this run's backup directory is the backup root joined with the
//     UTC time "YYYYMMDDTHHMMSS.mmmZ"; it is
//     created (0700) exclusively when the first file is backed up, taking the
//     suffix "-2", "-3", ... when another run holds the name, so no two runs
//     share one;
//  4. the /bin/mkdir commands, in order, as in 6 (the set's folders exist
//     before its files, so a planned mode is not lost to the 0755 that a
//     missing parent of a file gets);
//  5. files in order: paths must be absolute without ".." ("refusing relative
//     or traversing path %q"); the current regular file (unless NoBackup) is
//     copied to the backup directory at its absolute path ("backup %s: %w"), keeping the
//     first copy when one path occurs twice; a delete removes the file, link
//     or empty directory ("delete %s: %w"; missing counts as removed); a
//     write makes missing parents (0755), replaces the file atomically with
//     Mode (0600 when 0) and applies Owner to the file itself ("chown %s %s:
//     %w"); inside a home a link below the home or a path leaving it stops
//     with "refusing path %q below the home %q: <cause>";
//  6. the other commands in order; /bin/mkdir, /bin/chown, /bin/chmod and /bin/rm on
//     paths inside a home are carried out in-process beneath the home
//     (homeops.h; a failure stops with "<line>: <error>"); the others run
//     directly (no shell), with the panel's environment
//     and working directory, output captured merged, each under
//     `command_limit` and `ctx`; a failure stops with "<line>: <run error>:
//     <trimmed output>", and a command past its limit is killed with the
//     processes it started;
//  7. all statements in one call to the installed SQL runner under
//     `sql_limit` and `ctx` ("no database client configured" without one;
//     "database: %w", with every statement's Secret masked as "****" in the
//     runner's error text);
//  (with FilesLast, step 5 comes after 6-7;)
//  8. all tasks in one call to the task enqueuer when one is set, else to
//     Enqueue(root, ...) ("task queue: %w").
// The first failure stops the rest and undoes this run's files in reverse
// order (internal::Undo): a replaced or deleted file is written back from
// its backup copy with its mode and owner, a file the run created is
// removed, a folder made for a file is removed when left empty; commands
// that ran are not undone (they stay listed in result.Commands). A set with
// KeepFilesAfterCommands keeps its files instead once a command other than
// /bin/mkdir has run. Apply takes no lock: callers hold the write lock
// (writelock.h).
ApplyOutcome Apply(const Root& root, const platform::CancelToken& ctx, const ChangeSet& set,
                   std::string_view backup_root, const ApplyOptions& options = {});

// The backup directory name of a run at time `t`: "YYYYMMDDTHHMMSS.mmmZ" in
// UTC, milliseconds truncated.
std::string BackupStamp(std::chrono::system_clock::time_point t);

// JSON forms (fields in declaration order).
void to_json(nlohmann::ordered_json& j, const PreviewItem& item);
void to_json(nlohmann::ordered_json& j, const ApplyResult& result);

namespace internal {
// The line multiset difference of two texts: removed lines ("- " line) in old
// order, then added lines ("+ " line) in new order, each ending in a line
// feed. Trailing line feeds of either side are ignored; equal multisets give
// "".
std::string simpleDiff(std::string_view old_text, std::string_view new_text);
// True when the first 8192 bytes hold no zero byte.
bool isText(std::string_view data);
}  // namespace internal

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_CHANGESET_H_
