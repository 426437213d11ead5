// Pieces of Apply shared by its files: where a path lies below the home
// root, the folder helpers, the checks made before anything is touched and
// the undo of a run's files after a later failure. Apply itself is
// changeset.cpp; these pieces are changeset_undo.cpp.
#ifndef ZORVIK_INTERNAL_DA_CHANGESET_INTERNAL_H_
#define ZORVIK_INTERNAL_DA_CHANGESET_INTERNAL_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"

namespace zorvik::da::internal {

// Where a path lies below the home root: the account's home directory and
// the path's parent and last component relative to it.
struct HomePath {
  std::string home;    // home_root/<account>
  std::string parent;  // relative to home; "" for the home itself
  std::string name;    // the last component
};

// The home split of `path` (already absolute and free of ".."), when it lies
// at least two levels below the home root; files directly in the home root
// are not inside any account's home.
std::optional<HomePath> SplitHome(std::string_view path);

// "refusing path %q below the home %q: <cause>".
Error RefuseBelowHome(std::string_view path, const HomePath& hp, const Error& cause);

std::string ParentDir(const std::string& path);

// "refusing relative or traversing path %q" unless `path` is absolute and
// free of "..".
Result<void> CheckPath(const std::string& path);

// The checks of a set made before anything is touched, each failing with
// the text the step itself would fail with: every file's path (CheckPath,
// and inside a home no link below the home), its parent folder existing or
// creatable (the nearest existing folder writable), the file removable for
// a delete, its owner spec resolving; every command's program startable by
// the process runner. `failed` names the entry that failed (its path or
// command line).
Result<void> Preflight(const ChangeSet& set, std::string* failed);

// What one file entry of a run changed, recorded before it changes
// anything, so a later failure can put it back.
struct FileUndo {
  std::string path;
  enum class Before {
    kMissing,  // nothing was there
    kSaved,    // a regular file, copied to `copy`
    kUnsaved,  // something without a copy (`unsaved`: why)
  };
  Before before = Before::kMissing;
  std::string copy;
  mode_t mode = 0;  // permission bits, owner and group of the file before
  uid_t uid = 0;
  gid_t gid = 0;
  std::string unsaved;
  std::vector<std::string> made_dirs;  // folders made for it, outermost first
  bool changed = false;                // the entry was written or removed
};

struct UndoReport {
  std::vector<std::string> restored;    // paths put back, folders removed
  std::vector<std::string> unrestored;  // "path: reason"
};

// Undoes the entries in reverse order: a saved file is written back from its
// copy with its mode, owner and group; a file that was missing is removed;
// the folders made for an entry are removed when left empty. Paths inside a
// home are handled beneath the home, as Apply writes them. Never stops
// early: what cannot be put back is listed.
UndoReport Undo(const std::vector<FileUndo>& log);

}  // namespace zorvik::da::internal

#endif  // ZORVIK_INTERNAL_DA_CHANGESET_INTERNAL_H_
