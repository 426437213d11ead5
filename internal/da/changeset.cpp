#include "internal/da/changeset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/da/changeset_internal.h"
#include "internal/da/chown.h"
#include "internal/da/chown_internal.h"
#include "internal/da/homeops.h"
#include "internal/da/homeread.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/secrets.h"
#include "internal/platform/beneath.h"

namespace zorvik::da {

// --- builders -------------------------------------------------------------------

std::string Command::Line() const { return Path + " " + Join(Args, " "); }

std::string SQLStatement::Masked() const {
  if (Secret.empty()) return Stmt;
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = Stmt.find(Secret, pos);
    if (hit == std::string::npos) break;
    out.append(Stmt, pos, hit - pos);
    out += "****";
    pos = hit + Secret.size();
  }
  out.append(Stmt, pos);
  return out;
}

void ChangeSet::WriteFile(std::string path, std::string data, uint32_t mode, std::string why) {
  WriteFileOwned(std::move(path), std::move(data), mode, "", std::move(why));
}

void ChangeSet::WriteFileOwned(std::string path, std::string data, uint32_t mode, std::string owner,
                               std::string why) {
  FileChange& f = Files.emplace_back();
  f.Path = std::move(path);
  f.Data = std::move(data);
  f.Mode = mode;
  f.Owner = std::move(owner);
  f.Why = std::move(why);
}

void ChangeSet::WriteSecretFile(std::string path, std::string data, uint32_t mode,
                                std::string owner, std::string why) {
  WriteFileOwned(std::move(path), std::move(data), mode, std::move(owner), std::move(why));
  Files.back().Secret = true;
}

void ChangeSet::DeleteFile(std::string path, std::string why) {
  FileChange& f = Files.emplace_back();
  f.Path = std::move(path);
  f.Delete = true;
  f.Why = std::move(why);
}

void ChangeSet::DeleteFileNoBackup(std::string path, std::string why) {
  DeleteFile(std::move(path), std::move(why));
  Files.back().NoBackup = true;
}

void ChangeSet::Run(std::string why, std::string path, std::vector<std::string> args) {
  Command& c = Cmds.emplace_back();
  c.Path = std::move(path);
  c.Args = std::move(args);
  c.Why = std::move(why);
}

void ChangeSet::RunStdin(std::string why, std::string stdin_data, std::string path,
                         std::vector<std::string> args) {
  Run(std::move(why), std::move(path), std::move(args));
  Cmds.back().Stdin = std::move(stdin_data);
}

void ChangeSet::AddSQL(std::string stmt, std::string why) {
  AddSecretSQL(std::move(stmt), "", std::move(why));
}

void ChangeSet::AddSecretSQL(std::string stmt, std::string secret, std::string why) {
  SQLStatement& s = SQL.emplace_back();
  s.Stmt = std::move(stmt);
  s.Why = std::move(why);
  s.Secret = std::move(secret);
}

Result<void> ChangeSet::Enqueue(Task task) {
  TRY(task.QueueLine());
  Tasks.push_back(std::move(task));
  return Ok();
}

bool ChangeSet::Empty() const {
  return Files.empty() && Tasks.empty() && Cmds.empty() && SQL.empty();
}

// --- diffs ----------------------------------------------------------------------

namespace internal {

namespace {

// An empty text has no lines; otherwise the trailing line feeds go and the
// rest is split at every line feed (so "\n" is one empty line).
std::vector<std::string_view> DiffLines(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace

std::string simpleDiff(std::string_view old_text, std::string_view new_text) {
  std::vector<std::string_view> old_lines = DiffLines(old_text);
  std::vector<std::string_view> new_lines = DiffLines(new_text);

  std::unordered_map<std::string_view, int64_t> old_count, new_count;
  for (auto l : old_lines) ++old_count[l];
  for (auto l : new_lines) ++new_count[l];

  std::string out;
  for (auto l : old_lines) {
    auto it = new_count.find(l);
    if (it != new_count.end() && it->second > 0) {
      --it->second;
    } else {
      out += "- ";
      out += l;
      out += '\n';
    }
  }
  for (auto l : new_lines) {
    auto it = old_count.find(l);
    if (it != old_count.end() && it->second > 0) {
      --it->second;
    } else {
      out += "+ ";
      out += l;
      out += '\n';
    }
  }
  return out;
}

bool isText(std::string_view data) {
  return data.substr(0, 8192).find('\0') == std::string_view::npos;
}

}  // namespace internal

namespace {

PreviewItem Item(std::string kind, std::string target, std::string why) {
  PreviewItem item;
  item.Kind = std::move(kind);
  item.Target = std::move(target);
  item.Why = std::move(why);
  return item;
}

// Diff lines "- key=value" / "+ key=value" whose key names a secret show
// "key=****".
std::string MaskSecretValues(std::string_view diff) {
  std::string out;
  out.reserve(diff.size());
  while (!diff.empty()) {
    size_t nl = diff.find('\n');
    std::string_view line = diff.substr(0, nl);
    diff.remove_prefix(nl == std::string_view::npos ? diff.size() : nl + 1);
    std::string_view body = line.substr(2);  // after "- " or "+ "
    size_t eq = body.find('=');
    if (eq != std::string_view::npos && IsSecretKey(body.substr(0, eq))) {
      out.append(line.substr(0, 2 + eq + 1));
      out += "****";
    } else {
      out.append(line);
    }
    out += '\n';
  }
  return out;
}

// Largest current file inside a home the preview reads for its diff: the
// account controls those files.
constexpr size_t kMaxHomePreviewRead = 8 << 20;

using internal::HomePath;
using internal::RefuseBelowHome;
using internal::SplitHome;

// The current content of a file to be written, for the preview. Inside a
// home it is read as the home's account: a file the account may not read
// itself (a link to a root-only file) shows no diff.
Result<std::string> ReadForPreview(const std::string& path) {
  auto hp = SplitHome(path);
  if (!hp) return ReadWholeFile(path);
  const std::string account = hp->home.substr(hp->home.rfind('/') + 1);
  return ReadInHome(account, CleanPath(path), kMaxHomePreviewRead);
}

}  // namespace

std::vector<PreviewItem> ChangeSet::Preview() const {
  std::vector<PreviewItem> items;
  items.reserve(Files.size() + Cmds.size() + SQL.size() + Tasks.size());
  for (const FileChange& f : Files) {
    if (f.Delete) {
      items.push_back(Item("delete", f.Path, f.Why));
      continue;
    }
    PreviewItem item = Item("file", f.Path, f.Why);
    item.Size = static_cast<int64_t>(f.Data.size());
    auto cur = ReadForPreview(f.Path);
    if (!cur && cur.error().Errno() == ENOENT) item.New = true;
    if (!f.Secret && internal::isText(f.Data)) {
      if (item.New) {
        item.Diff = MaskSecretValues(internal::simpleDiff("", f.Data));
      } else if (cur && internal::isText(*cur)) {
        item.Diff = MaskSecretValues(internal::simpleDiff(*cur, f.Data));
      }
    }
    items.push_back(std::move(item));
  }
  for (const Command& c : Cmds) {
    items.push_back(Item("command", c.Line(), c.Why));
  }
  for (const SQLStatement& s : SQL) {
    items.push_back(Item("sql", s.Masked(), s.Why));
  }
  TaskChecker checker = CurrentTaskChecker();
  std::string queued_why = "appended to task.queue for " + TaskProcessorName();
  for (const Task& t : Tasks) {
    std::string why = queued_why;
    if (checker) {
      auto ok = checker(t);
      if (!ok) why = "CANNOT RUN: " + ok.error().message();
    }
    items.push_back(Item("task", t.Encode(), std::move(why)));
  }
  return items;
}

// --- apply ----------------------------------------------------------------------

std::string BackupStamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ms / 1000);
  int64_t milli = ms % 1000;
  if (milli < 0) {
    milli += 1000;
    --secs;
  }
  struct tm tm;
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, milli);
}

namespace {

using internal::FileUndo;
using internal::ParentDir;

// The backup directory of one run, created when first needed.
class BackupDir {
 public:
  BackupDir(std::string root, std::string stamp)
      : root_(std::move(root)), path_(JoinPath({root_, stamp})), stamp_(std::move(stamp)) {}

  const std::string& path() const { return path_; }

  // Creates the directory on the first call. Another run of the same
  // millisecond may hold the name: the next free suffix is taken, so each
  // run's copies stay its own.
  Result<void> Ensure() {
    if (created_) return Ok();
    TRY(MkdirAll(root_, 0700));
    for (int n = 1; n < 10000; ++n) {
      std::string candidate =
          n == 1 ? JoinPath({root_, stamp_}) : JoinPath({root_, fmt::format("{}-{}", stamp_, n)});
      if (::mkdir(candidate.c_str(), 0700) == 0) {
        path_ = std::move(candidate);
        created_ = true;
        return Ok();
      }
      if (errno != EEXIST) return Fail(PathError("mkdir", candidate, errno));
    }
    return Fail(PathError("mkdir", path_, EEXIST));
  }

 private:
  std::string root_;
  std::string path_;
  std::string stamp_;
  bool created_ = false;
};

// Copies the open regular file `src` (its status `st`) to `copy`: parents
// 0700, the copy with the file's permission bits (both filtered by the
// umask), then the file's owner (failure ignored). A copy that already
// exists holds this run's earlier backup of the same path: the original
// content, which is kept.
Result<void> CopyToBackup(int src, const struct stat& st, const std::string& copy) {
  TRY(MkdirAll(ParentDir(copy), 0700));
  int dst =
      ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (dst < 0) {
    if (errno == EEXIST) return Ok();
    return Fail(PathError("open", copy, errno));
  }
  platform::UniqueFd dst_fd(dst);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(src, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", copy, errno));
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(dst, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(PathError("write", copy, errno));
      }
      off += w;
    }
  }
  if (::close(dst_fd.release()) != 0) return Fail(PathError("close", copy, errno));
  (void)chownLike(copy, &st);
  return Ok();
}

// What was at an entry's path before the run, from its own status (nullptr:
// nothing): a regular file counts as unsaved until its backup copy is made.
void NoteBefore(FileUndo& u, const struct stat* st) {
  if (st == nullptr) {
    u.before = FileUndo::Before::kMissing;
  } else if (S_ISREG(st->st_mode)) {
    u.before = FileUndo::Before::kUnsaved;
    u.unsaved = "no backup copy to restore from";
  } else {
    u.before = FileUndo::Before::kUnsaved;
    u.unsaved = "was not a regular file";
  }
}

// The copy of this run's backup now holds the file of status `st`.
void NoteSaved(FileUndo* u, const struct stat& st, std::string copy) {
  if (u == nullptr) return;
  u->before = FileUndo::Before::kSaved;
  u->copy = std::move(copy);
  u->mode = st.st_mode & 07777;
  u->uid = st.st_uid;
  u->gid = st.st_gid;
}

// backupFile for a path outside any home.
Result<void> BackupPath(const std::string& path, const std::string& copy, BackupDir& dir,
                        FileUndo* undo) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return Fail(PathError("lstat", path, errno));
  }
  if (!S_ISREG(st.st_mode)) return Ok();
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Ok();
    return Fail(PathError("open", path, errno));
  }
  platform::UniqueFd src(fd);
  if (::fstat(fd, &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Ok();
  TRY(dir.Ensure());
  const std::string to = JoinPath({dir.path(), copy});
  TRY(CopyToBackup(fd, st, to));
  NoteSaved(undo, st, to);
  return Ok();
}

// backupFile for the entry `name` of a directory opened beneath a home.
Result<void> BackupAt(int parent, const std::string& name, const std::string& path, BackupDir& dir,
                      FileUndo* undo) {
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Ok();
    return Fail(PathError("lstat", path, errno));
  }
  if (!S_ISREG(st.st_mode)) return Ok();
  auto src = platform::OpenBeneath(parent, name, O_RDONLY | O_NONBLOCK);
  if (!src) {
    // Replaced by a link or removed since the status was read.
    if (src.error().Errno() == ENOENT || src.error().Errno() == ELOOP) return Ok();
    return Fail(PathError("open", path, src.error().Errno()));
  }
  if (::fstat(src->get(), &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Ok();
  TRY(dir.Ensure());
  const std::string to = JoinPath({dir.path(), path});
  TRY(CopyToBackup(src->get(), st, to));
  NoteSaved(undo, st, to);
  return Ok();
}

// chownSpec for the entry `name` of a directory opened beneath a home: the
// same owner-spec rules, applied to the entry itself through the descriptor so no
// path is resolved again.
Result<void> ChownSpecAt(int parent, const std::string& name, const std::string& path,
                         std::string_view spec) {
  SpecIds ids = TRY(ResolveOwnerSpec(spec));
  int rc;
  do {
    rc = ::fchownat(parent, name.c_str(), ids.uid, ids.gid, AT_SYMLINK_NOFOLLOW);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(PathError("lchown", path, errno));
  return Ok();
}

// The folders below `home` that making `rel` creates, outermost first (as
// absolute paths): from the first component that does not exist on.
std::vector<std::string> MissingBeneath(int home, const std::string& home_path,
                                        const std::string& rel) {
  std::vector<std::string> missing;
  std::string done;
  for (const std::string& part : Split(rel, "/")) {
    if (part.empty()) continue;
    done = done.empty() ? part : done + "/" + part;
    if (missing.empty()) {
      auto sub = platform::OpenBeneath(home, done, O_PATH | O_DIRECTORY);
      if (sub || sub.error().Errno() != ENOENT) continue;
    }
    missing.push_back(home_path + "/" + done);
  }
  return missing;
}

// One file entry inside an account's home: every step works on the parent
// directory opened beneath the home, so no link below the home is followed.
// `undo` is filled in as the entry changes things.
Result<void> ApplyHomeFile(const FileChange& f, const HomePath& hp, BackupDir* backup,
                           ApplyResult& res, FileUndo& undo) {
  const std::string& path = f.Path;
  auto home = platform::OpenDirPath(hp.home);
  if (!home && home.error().Errno() == ENOENT) {
    if (f.Delete) {
      res.Deleted.push_back(path);  // no home, no file
      return Ok();
    }
    // A new account's home: the writer's commands give it owner and mode.
    TRY(MkdirAll(hp.home, 0755, &undo.made_dirs));
    home = platform::OpenDirPath(hp.home);
  }
  if (!home) {
    if (f.Delete) return Fail(Wrapf(home.error(), "delete {}", path));
    return Fail(home.error());
  }

  auto parent = platform::OpenBeneath(home->get(), hp.parent, O_PATH | O_DIRECTORY);
  if (!parent && platform::IsBeneathRefusal(parent.error())) {
    return Fail(RefuseBelowHome(path, hp, parent.error()));
  }
  bool parent_missing = !parent && parent.error().Errno() == ENOENT;
  if (!parent && !parent_missing) {
    if (f.Delete) return Fail(Wrapf(parent.error(), "delete {}", path));
    return Fail(parent.error());
  }

  if (!parent_missing) {
    struct stat st;
    const bool exists = ::fstatat(parent->get(), hp.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    NoteBefore(undo, exists ? &st : nullptr);
  }
  if (backup != nullptr && !parent_missing) {
    auto ok = BackupAt(parent->get(), hp.name, path, *backup, &undo);
    if (!ok) return Fail(Wrapf(ok.error(), "backup {}", path));
  }

  if (f.Delete) {
    if (!parent_missing) {
      auto ok = platform::RemoveAt(parent->get(), hp.name, path);
      if (!ok) return Fail(Wrapf(ok.error(), "delete {}", path));
      undo.changed = undo.before != FileUndo::Before::kMissing;
    }
    res.Deleted.push_back(path);
    return Ok();
  }

  if (parent_missing) {
    // Folders made for a file belong to the home's owner, never to root, so
    // the account can manage what the panel created in its home.
    std::vector<std::string> missing = MissingBeneath(home->get(), hp.home, hp.parent);
    auto made = MkdirInHome(hp.home + "/" + hp.parent, std::nullopt, true);
    // Recorded also after a failure part way: what exists of them is ours.
    undo.made_dirs.insert(undo.made_dirs.end(), missing.begin(), missing.end());
    if (!made) return Fail(made.error());
    parent = platform::OpenBeneath(home->get(), hp.parent, O_PATH | O_DIRECTORY);
    if (!parent && platform::IsBeneathRefusal(parent.error())) {
      return Fail(RefuseBelowHome(path, hp, parent.error()));
    }
    if (!parent) return Fail(parent.error());
  }
  mode_t mode = f.Mode == 0 ? 0600 : static_cast<mode_t>(f.Mode);
  TRY(platform::WriteFileAtomicAt(parent->get(), hp.name, f.Data, mode, path));
  undo.changed = true;
  if (!f.Owner.empty()) {
    auto ok = ChownSpecAt(parent->get(), hp.name, path, f.Owner);
    if (!ok) return Fail(Wrapf(ok.error(), "chown {} {}", path, f.Owner));
  }
  res.Written.push_back(path);
  return Ok();
}

Result<void> ApplyFile(const FileChange& f, BackupDir* backup, ApplyResult& res, FileUndo& undo) {
  const std::string& path = f.Path;
  undo.path = path;
  TRY(internal::CheckPath(path));
  if (auto hp = SplitHome(path)) return ApplyHomeFile(f, *hp, backup, res, undo);

  struct stat st;
  const bool exists = ::lstat(path.c_str(), &st) == 0;
  NoteBefore(undo, exists ? &st : nullptr);
  if (backup != nullptr) {
    auto ok = BackupPath(path, path, *backup, &undo);
    if (!ok) return Fail(Wrapf(ok.error(), "backup {}", path));
  }
  if (f.Delete) {
    // A missing path counts as removed (also on a read-only file system,
    // where removing it would fail with EROFS).
    if (exists && ::remove(path.c_str()) != 0 && errno != ENOENT) {
      return Fail(Wrapf(PathError("remove", path, errno), "delete {}", path));
    }
    undo.changed = exists;
    res.Deleted.push_back(path);
    return Ok();
  }
  TRY(MkdirAll(ParentDir(path), 0755, &undo.made_dirs));
  mode_t mode = f.Mode == 0 ? 0600 : static_cast<mode_t>(f.Mode);
  TRY(WriteFileAtomic(path, f.Data, mode));
  undo.changed = true;
  if (!f.Owner.empty()) {
    auto ok = chownSpec(path, f.Owner);
    if (!ok) return Fail(Wrapf(ok.error(), "chown {} {}", path, f.Owner));
  }
  res.Written.push_back(path);
  return Ok();
}

Error CommandError(const std::string& line, const Error& run_err, std::string_view output) {
  Error e(fmt::format("{}: {}: {}", line, run_err.message(), TrimSpace(output)));
  if (run_err.Is(platform::kTimedOut)) e = e.WithId(platform::kTimedOut);
  if (run_err.Is(platform::kCanceled)) e = e.WithId(platform::kCanceled);
  return e;
}

bool IsMkdir(const Command& c) { return c.Path == "/bin/mkdir"; }

// Runs one command of a set: the basic file tools on paths in a home
// in-process, beneath the home, so a link planted after planning fails
// rather than redirects; the others as processes. The error, if any.
std::optional<Error> RunCommand(const platform::CancelToken& ctx, const Command& c,
                                const ApplyOptions& options) {
  if (auto done = internal::RunInHome(c)) {
    if (!*done) return Wrapf(done->error(), "{}", c.Line());
    return std::nullopt;
  }
  platform::Cmd cmd;
  cmd.path = c.Path;
  cmd.args = c.Args;
  cmd.stdin_data = c.Stdin;
  cmd.timeout = options.command_limit;
  cmd.cancel = ctx;
  platform::RunResult run = platform::DefaultRunner().Run(cmd);
  if (!run.ok()) return CommandError(c.Line(), *run.err, run.output);
  return std::nullopt;
}

}  // namespace

ApplyOutcome Apply(const Root& root, const platform::CancelToken& ctx, const ChangeSet& set,
                   std::string_view backup_root, const ApplyOptions& options) {
  ApplyOutcome out;
  ApplyResult& res = out.result;
  if (set.Empty()) return out;

  // Tasks is a plain list a builder may fill directly: the queue's own
  // refusal comes before anything is touched.
  for (const Task& t : set.Tasks) {
    if (auto line = t.QueueLine(); !line) {
      out.err = line.error();
      out.failure.step = t.Encode();
      return out;
    }
  }
  if (TaskChecker checker = CurrentTaskChecker()) {
    for (const Task& t : set.Tasks) {
      auto ok = checker(t);
      if (!ok) {
        out.err = Wrapf(ok.error(), "{}", t.Encode());
        out.failure.step = t.Encode();
        return out;
      }
    }
  }
  // What would fail half way (an owner that does not resolve, a folder that
  // cannot be made, a program that is missing) fails here, with nothing
  // touched.
  if (auto ok = internal::Preflight(set, &out.failure.step); !ok) {
    out.err = ok.error();
    return out;
  }

  std::vector<FileUndo> undo;
  undo.reserve(set.Files.size());
  bool host_changed = false;  // a command other than a folder's has run
  auto fail = [&](Error err, std::string step) {
    out.err = std::move(err);
    out.failure.step = std::move(step);
  };
  auto step = [&](std::string_view what) {
    if (options.before_step) options.before_step(what);
  };

  // A set's folders are made before its files: a file written first would
  // leave its folder with the parents' 0755, which `mkdir -p -m` keeps.
  auto run = [&](const Command& c) -> bool {
    step(c.Line());
    if (auto err = RunCommand(ctx, c, options)) {
      fail(std::move(*err), c.Line());
      return false;
    }
    res.Commands.push_back(c.Line());
    return true;
  };
  auto make_folders = [&]() -> bool {
    for (const Command& c : set.Cmds) {
      if (IsMkdir(c) && !run(c)) return false;
    }
    return true;
  };
  auto apply_files = [&]() -> bool {
    std::optional<BackupDir> backup;
    const bool copies = std::any_of(set.Files.begin(), set.Files.end(),
                                    [](const FileChange& f) { return !f.NoBackup; });
    if (copies && !backup_root.empty()) {
      backup.emplace(std::string(backup_root), BackupStamp(std::chrono::system_clock::now()));
      res.BackupDir = backup->path();
    }
    for (const FileChange& f : set.Files) {
      step(f.Path);
      // A delete without backup frees its space: no copy is made first.
      auto ok = ApplyFile(f, backup && !f.NoBackup ? &*backup : nullptr, res, undo.emplace_back());
      if (backup) res.BackupDir = backup->path();
      if (!ok) {
        fail(ok.error(), f.Path);
        return false;
      }
    }
    return true;
  };
  auto run_commands_and_sql = [&]() -> bool {
    for (const Command& c : set.Cmds) {
      if (IsMkdir(c)) continue;
      if (!run(c)) return false;
      host_changed = true;
    }

    if (!set.SQL.empty()) {
      auto runner = CurrentSQLRunner();
      if (!runner) {
        fail(Error("no database client configured"), "sql");
        return false;
      }
      std::vector<std::string> stmts;
      stmts.reserve(set.SQL.size());
      for (const SQLStatement& s : set.SQL) stmts.push_back(s.Stmt);
      auto ok = (*runner)(ctx.WithTimeout(options.sql_limit), stmts);
      if (!ok) {
        // The server's message may quote a statement: no secret of the set
        // reaches the reply, the audit record or the log.
        std::string text = ok.error().message();
        for (const SQLStatement& s : set.SQL) {
          if (s.Secret.empty()) continue;
          for (size_t pos = 0; (pos = text.find(s.Secret, pos)) != std::string::npos; pos += 4) {
            text.replace(pos, s.Secret.size(), "****");
          }
        }
        fail(text == ok.error().message() ? Wrapf(ok.error(), "database")
                                          : Error("database: " + text),
             "sql");
        return false;
      }
      for (const SQLStatement& s : set.SQL) res.SQL.push_back(s.Masked());
    }
    return true;
  };
  auto queue_tasks = [&]() -> bool {
    if (set.Tasks.empty()) return true;
    TaskEnqueuer enqueuer = CurrentTaskEnqueuer();
    auto ok = enqueuer ? enqueuer(set.Tasks) : Enqueue(root, set.Tasks);
    if (!ok) {
      fail(Wrapf(ok.error(), "task queue"), "task queue");
      return false;
    }
    for (const Task& t : set.Tasks) res.Tasks.push_back(t.Encode());
    return true;
  };

  // A files-last set writes its files only after its commands and SQL
  // succeeded, so a failed statement leaves a counter file as it was.
  bool done = make_folders();
  if (done && set.FilesLast) {
    done = run_commands_and_sql() && apply_files();
  } else if (done) {
    done = apply_files() && run_commands_and_sql();
  }
  if (done && queue_tasks()) return out;

  // A later step failed: the files of this run go back to what they were,
  // unless the set keeps them as the record of what its commands made.
  if (set.KeepFilesAfterCommands && host_changed) {
    for (const FileUndo& u : undo) {
      if (u.changed) out.failure.kept.push_back(u.path);
    }
    return out;
  }
  internal::UndoReport report = internal::Undo(undo);
  out.failure.restored = std::move(report.restored);
  out.failure.unrestored = std::move(report.unrestored);
  return out;
}

// --- JSON -----------------------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const PreviewItem& item) {
  j = nlohmann::ordered_json::object();
  j["kind"] = item.Kind;
  j["target"] = item.Target;
  if (!item.Why.empty()) j["why"] = item.Why;
  if (!item.Diff.empty()) j["diff"] = item.Diff;
  if (item.Size != 0) j["size"] = item.Size;
  if (item.New) j["new"] = true;
}

void to_json(nlohmann::ordered_json& j, const ApplyResult& r) {
  j = nlohmann::ordered_json::object();
  if (!r.BackupDir.empty()) j["backup_dir"] = r.BackupDir;
  j["written"] = r.Written;
  j["deleted"] = r.Deleted;
  j["commands"] = r.Commands;
  j["sql"] = r.SQL;
  j["tasks"] = r.Tasks;
}

}  // namespace zorvik::da
