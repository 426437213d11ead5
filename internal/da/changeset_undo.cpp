// The pieces of Apply declared in changeset_internal.h: where a path lies
// below the home root, the checks made before anything is touched
// (Preflight) and the undo of a run's files after a later failure.
#include "internal/da/changeset_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "internal/base/strings.h"
#include "internal/da/chown_internal.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/platform/beneath.h"
#include "internal/platform/process.h"

namespace zorvik::da::internal {

std::optional<HomePath> SplitHome(std::string_view path) {
  std::string root = HomeRoot();
  if (root.empty()) return std::nullopt;
  root = CleanPath(root);
  if (root == "/") return std::nullopt;
  std::string clean = CleanPath(path);
  if (!clean.starts_with(root + "/")) return std::nullopt;
  std::string_view rest = std::string_view(clean).substr(root.size() + 1);
  Cut account = CutString(rest, "/");
  if (!account.found || account.after.empty()) return std::nullopt;
  HomePath hp;
  hp.home = root + "/" + std::string(account.before);
  size_t slash = account.after.rfind('/');
  if (slash == std::string_view::npos) {
    hp.name = std::string(account.after);
  } else {
    hp.parent = std::string(account.after.substr(0, slash));
    hp.name = std::string(account.after.substr(slash + 1));
  }
  return hp;
}

Error RefuseBelowHome(std::string_view path, const HomePath& hp, const Error& cause) {
  return Wrapf(cause, "refusing path {} below the home {}", Quote(path), Quote(hp.home));
}

std::string ParentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void> CheckPath(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find("..") != std::string::npos) {
    return Fail(Errorf("refusing relative or traversing path {}", Quote(path)));
  }
  return Ok();
}

namespace {

// The errno of a write-and-search access check of an open directory, 0 when
// allowed (the kernel's answer: a read-only mount or an immutable folder
// refuses root too).
int AccessAt(int fd) { return ::faccessat(fd, "", W_OK | X_OK, AT_EMPTY_PATH) == 0 ? 0 : errno; }

// The folder `dir` (outside any home) exists or can be made: the nearest
// existing folder is writable. `path` is the file the folder is for.
Result<void> CheckCreatableDir(const std::string& dir, const std::string& path) {
  std::string at = dir;
  std::string first_missing;
  struct stat st;
  for (;;) {
    if (::stat(at.c_str(), &st) == 0) break;
    // A file on the way (ENOTDIR) is met by the walk up, as mkdir -p meets it.
    if (errno != ENOENT && errno != ENOTDIR) return Fail(PathError("mkdir", at, errno));
    first_missing = at;
    if (at == "/") break;
    at = ParentDir(at);
  }
  if (!S_ISDIR(st.st_mode)) return Fail(PathError("mkdir", at, ENOTDIR));
  if (::access(at.c_str(), W_OK | X_OK) != 0) {
    const int e = errno;
    if (first_missing.empty())
      return Fail(Wrapf(PathError("open", at, e), "create temp for {}", path));
    return Fail(PathError("mkdir", first_missing, e));
  }
  return Ok();
}

Result<void> CheckHomeFile(const FileChange& f, const HomePath& hp) {
  const std::string& path = f.Path;
  auto home = platform::OpenDirPath(hp.home);
  if (!home && home.error().Errno() == ENOENT) {
    if (f.Delete) return Ok();  // no home, no file
    return CheckCreatableDir(hp.home, path);
  }
  if (!home) {
    if (f.Delete) return Fail(Wrapf(home.error(), "delete {}", path));
    return Fail(home.error());
  }
  // The deepest existing folder on the way to the parent, each component
  // resolved beneath the one before.
  platform::UniqueFd at = TRY(platform::OpenBeneath(home->get(), "", O_PATH | O_DIRECTORY));
  std::string done;  // relative to the home
  std::string first_missing;
  for (std::string_view part : Split(hp.parent, "/")) {
    if (part.empty()) continue;
    const std::string next = done.empty() ? std::string(part) : done + "/" + std::string(part);
    auto sub = platform::OpenBeneath(home->get(), next, O_PATH | O_DIRECTORY);
    if (!sub && platform::IsBeneathRefusal(sub.error())) {
      return Fail(RefuseBelowHome(path, hp, sub.error()));
    }
    if (!sub && sub.error().Errno() == ENOENT) {
      first_missing = hp.home + "/" + next;
      break;
    }
    if (!sub) {
      if (f.Delete) return Fail(Wrapf(sub.error(), "delete {}", path));
      return Fail(sub.error());
    }
    at = std::move(*sub);
    done = next;
  }
  const std::string at_path = done.empty() ? hp.home : hp.home + "/" + done;
  if (f.Delete) {
    if (!first_missing.empty()) return Ok();
    struct stat st;
    if (::fstatat(at.get(), hp.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Ok();
    if (int e = AccessAt(at.get())) {
      return Fail(Wrapf(PathError("remove", path, e), "delete {}", path));
    }
    return Ok();
  }
  if (int e = AccessAt(at.get())) {
    if (first_missing.empty()) {
      return Fail(Wrapf(PathError("open", at_path, e), "create temp for {}", path));
    }
    return Fail(PathError("mkdir", first_missing, e));
  }
  return Ok();
}

Result<void> CheckFile(const FileChange& f) {
  const std::string& path = f.Path;
  TRY(CheckPath(path));
  if (auto hp = SplitHome(path)) {
    TRY(CheckHomeFile(f, *hp));
  } else if (f.Delete) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && ::access(ParentDir(path).c_str(), W_OK | X_OK) != 0) {
      return Fail(Wrapf(PathError("remove", path, errno), "delete {}", path));
    }
  } else {
    TRY(CheckCreatableDir(ParentDir(path), path));
  }
  if (!f.Delete && !f.Owner.empty()) {
    auto ids = ResolveOwnerSpec(f.Owner);
    if (!ids) return Fail(Wrapf(ids.error(), "chown {} {}", path, f.Owner));
  }
  return Ok();
}

}  // namespace

Result<void> Preflight(const ChangeSet& set, std::string* failed) {
  for (const FileChange& f : set.Files) {
    if (auto ok = CheckFile(f); !ok) {
      *failed = f.Path;
      return ok;
    }
  }
  const platform::Runner& runner = platform::DefaultRunner();
  for (const Command& c : set.Cmds) {
    if (auto ok = runner.CanStart(c.Path); !ok) {
      *failed = c.Line();
      // The text the run itself would fail with: nothing was output.
      return Fail(Error(fmt::format("{}: {}: ", c.Line(), ok.error().message())));
    }
  }
  return Ok();
}

// --- undo -----------------------------------------------------------------------

namespace {

// The parent of a home path opened beneath its home.
Result<platform::UniqueFd> HomeParent(const HomePath& hp) {
  auto home = TRY(platform::OpenDirPath(hp.home));
  return platform::OpenBeneath(home.get(), hp.parent, O_PATH | O_DIRECTORY);
}

Result<void> RestoreSaved(const FileUndo& u) {
  const std::string content = TRY(ReadWholeFile(u.copy));
  if (auto hp = SplitHome(u.path)) {
    platform::UniqueFd parent = TRY(HomeParent(*hp));
    TRY(platform::WriteFileAtomicAt(parent.get(), hp->name, content, u.mode, u.path));
    if (::fchownat(parent.get(), hp->name.c_str(), u.uid, u.gid, AT_SYMLINK_NOFOLLOW) != 0) {
      return Fail(PathError("lchown", u.path, errno));
    }
    return Ok();
  }
  TRY(WriteFileAtomic(u.path, content, u.mode));
  return LchownRetry(u.path, u.uid, u.gid);
}

Result<void> RemoveCreated(const FileUndo& u) {
  if (auto hp = SplitHome(u.path)) {
    auto parent = HomeParent(*hp);
    if (!parent && parent.error().Errno() == ENOENT) return Ok();
    if (!parent) return Fail(parent.error());
    return platform::RemoveAt(parent->get(), hp->name, u.path);
  }
  if (::unlink(u.path.c_str()) != 0 && errno != ENOENT) {
    return Fail(PathError("remove", u.path, errno));
  }
  return Ok();
}

// Removes the folder `dir` when it is empty; true when it is gone.
bool RemoveEmptyDir(const std::string& dir) {
  if (auto hp = SplitHome(dir)) {
    auto parent = HomeParent(*hp);
    if (!parent) return false;
    return ::unlinkat(parent->get(), hp->name.c_str(), AT_REMOVEDIR) == 0;
  }
  return ::rmdir(dir.c_str()) == 0;
}

}  // namespace

UndoReport Undo(const std::vector<FileUndo>& log) {
  UndoReport report;
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    const FileUndo& u = *it;
    if (u.changed) {
      Result<void> ok = Ok();
      switch (u.before) {
        case FileUndo::Before::kSaved:
          ok = RestoreSaved(u);
          break;
        case FileUndo::Before::kMissing:
          ok = RemoveCreated(u);
          break;
        case FileUndo::Before::kUnsaved:
          ok = Fail(Error(u.unsaved));
          break;
      }
      if (ok) {
        report.restored.push_back(u.path);
      } else {
        report.unrestored.push_back(u.path + ": " + ok.error().message());
      }
    }
    for (auto d = u.made_dirs.rbegin(); d != u.made_dirs.rend(); ++d) {
      // A folder something else now lies in stays.
      if (RemoveEmptyDir(*d)) report.restored.push_back(*d);
    }
  }
  return report;
}

}  // namespace zorvik::da::internal
