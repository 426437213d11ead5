// The file manager's sandbox of one account's home.
//
// Every path a request names is taken relative to the home, checked so that
// it reaches nothing outside the home and none of the protected names, and
// only then used. The panel runs as root and the account may change its home
// at any moment, so after Resolve every action opens the object's folder (or
// the object) beneath a descriptor of the home with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS and handles the last component with *at calls that do
// not follow links: a link planted after Resolve is refused with
// ErrOutsideHome, never followed. Every operation also runs with the
// account's filesystem identity (internal/platform/identity.h), so the
// kernel applies the account's own permissions and new files are the
// account's.
#ifndef ZORVIK_INTERNAL_FILES_USERFS_H_
#define ZORVIK_INTERNAL_FILES_USERFS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/beneath.h"

namespace zorvik::da {
struct Account;
}
namespace zorvik::platform {
class AccountIdentity;
}

namespace zorvik::files {

struct ZipLimits;

// "path is outside your home directory"; tested with Error::Is.
inline constexpr ErrorId ErrOutsideHome{"path is outside your home directory"};

// True for the names the file manager never touches (".ssh", ".shadow",
// ".bash_history", ".mysql_history", ".lesshst"); the test is exact.
bool IsProtectedName(std::string_view name);

// One listed item.
struct Entry {
  std::string Name;
  std::string Path;    // home-relative, beginning with "/"
  bool IsDir = false;  // for a link: whether its target is a folder
  bool IsLink = false;
  int64_t Size = 0;
  std::string Mode;  // "%04o" of the nine permission bits
  std::string Owner;
  std::string Group;
  struct timespec ModTime = {};
  std::string Target;  // a link's text; omitted from JSON when empty
  bool Hidden = false;
};

// {"name", "path", "is_dir", "is_link", "size", "mode", "owner", "group",
// "mtime" (RFC 3339 in local time, up to nine fraction digits), ["target"],
// "hidden"}.
nlohmann::ordered_json EntryJSON(const Entry& e);
nlohmann::ordered_json EntriesJSON(const std::vector<Entry>& list);
// The local times of whole seconds converted so far: one encoder of many
// entries keeps one, as the files of a folder often share their second.
class LocalTimeCache {
 public:
  // localtime_r of `t`.
  const struct tm& At(time_t t);

 private:
  struct Slot {
    time_t t = 0;
    bool used = false;
    struct tm lt = {};
  };
  std::array<Slot, 64> slots_{};
};

// Appends EntryJSON(e) as the replies encode it (without a line feed),
// building no JSON value on the way; `times`, when given, converts the
// modification time.
void AppendEntryJSON(std::string& out, const Entry& e, LocalTimeCache* times = nullptr);

// The two results of Resolve: the real absolute path inside the home and the
// clean home-relative path.
struct Resolved {
  std::string abs;
  std::string rel;
};

// A file opened for download.
struct OpenedFile {
  platform::UniqueFd fd;
  struct stat info = {};
  std::string name;  // base name of the resolved file
};

// Reads up to n bytes into buf; 0 at the end of the stream.
using ByteSource = std::function<Result<size_t>(char* buf, size_t n)>;
// Accepts bytes; an error stops the writer.
using ByteSink = std::function<Result<void>(std::string_view bytes)>;

// One item of a zip download, resolved and opened before the first byte.
struct ZipItem {
  std::string rel;
  std::string name;  // its name in the archive (the last component of abs)
  bool dir = false;
  platform::UniqueFd fd;
  struct stat info = {};
};
struct ZipPlan {
  std::vector<ZipItem> items;
};

// True when `name` may be an upload's name: not empty, not "." or "..", no
// "/", "\", NUL, LF or CR, at most 255 bytes, not protected.
bool validFileName(std::string_view name);

class UserFS {
 public:
  // The sandbox of `account`: "invalid username" for a name outside the
  // account-name rule; the errors of the uid and then the gid lookup
  // unchanged; "home directory: %w" when <home_root>/<user> cannot be
  // resolved.
  static Result<UserFS> New(const da::Account& account);
  // The same for a name (tests and tools).
  static Result<UserFS> ForUser(std::string_view user);

  std::string User;
  std::string Home;  // real path of the home
  int64_t UID = -1;
  int64_t GID = -1;

  // The confinement check (opens nothing): backslashes to "/", ".." pieces
  // refused, cleaned, NUL refused, protected pieces refused ("%q is protected
  // and cannot be accessed from the file manager"), then the nearest existing
  // ancestor resolved with every link and the missing tail appended; `abs`
  // must be Home or below it (also relative to Home no component may be a
  // protected name). Refusals: ErrOutsideHome.
  Result<Resolved> Resolve(std::string_view path) const;

  Result<std::vector<Entry>> List(std::string_view path) const;
  Result<Entry> Stat(std::string_view path) const;
  Result<std::vector<Entry>> Tree(std::string_view path, int depth) const;
  Result<OpenedFile> Open(std::string_view path) const;
  Result<std::string> ReadText(std::string_view path) const;
  Result<void> WriteText(std::string_view path, std::string_view content) const;
  // One uploaded file from `src`; at most `limit` bytes. Answers the saved
  // file's rel.
  Result<std::string> SaveUpload(std::string_view dir, std::string_view name, const ByteSource& src,
                                 int64_t limit) const;
  Result<std::string> Mkdir(std::string_view path) const;
  // Renames the named object itself (a link named last is renamed, not its
  // target) and never replaces an existing name.
  Result<void> Rename(std::string_view from, std::string_view to) const;
  Result<std::vector<Entry>> Search(std::string_view path, std::string_view query, int limit) const;
  struct Usage {
    int64_t bytes = 0;
    int64_t entries = 0;
  };
  Result<Usage> DiskUsage(std::string_view path) const;

  // Resolves and opens every path for a zip download (errors: those of
  // Resolve and of opening), so a refusal comes before the first byte.
  Result<ZipPlan> PrepareZip(const std::vector<std::string>& paths) const;
  // Writes the archive of a prepared plan to `sink`; the central directory is
  // written on every way out. Errors: "%s: %w" with the item's rel.
  Result<void> WriteZip(ZipPlan& plan, const ByteSink& sink,
                        const ZipLimits* limits = nullptr) const;
  // Both.
  Result<void> ZipTo(const ByteSink& sink, const std::vector<std::string>& paths) const;

  // --- For the change-set builders (ops.h) ---
  // As Resolve, but when the named path's last component is a symbolic link
  // (examined without following) `abs` names the link itself, not where it
  // leads: deleting, trashing or moving a link never touches its target.
  Result<Resolved> ResolveLink(std::string_view path) const;
  // Whether `abs` (inside Home) exists, examined without following a final
  // link; the lstat error otherwise.
  Result<void> Exists(const std::string& abs) const;

 private:
  // The account's filesystem identity on this thread for one operation.
  Result<platform::AccountIdentity> AsAccount() const;
  // The home opened as a folder.
  Result<platform::UniqueFd> HomeFd() const;
  // The folder holding `abs` (or the home for the home itself) beneath the
  // home, and the last component ("" for the home).
  struct Parent {
    platform::UniqueFd fd;
    std::string name;
  };
  Result<Parent> OpenParent(const std::string& abs) const;
  // `abs` opened beneath the home with `flags`.
  Result<platform::UniqueFd> OpenObject(const std::string& abs, int flags) const;
  std::string RelOfAbs(const std::string& abs) const;
  Result<void> checkParentWritable(const std::string& abs, int* parent_fd) const;
  Result<void> own(int dirfd, const std::string& name, const std::string& abs) const;

  std::vector<gid_t> groups_;
};

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_USERFS_H_
