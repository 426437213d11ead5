#include "internal/da/homeops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/changeset.h"
#include "internal/da/chown_internal.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/platform/beneath.h"

namespace zorvik::da {
namespace {

using platform::UniqueFd;

// A path split at its home: the home and the rest below it ("" for the home).
struct InHome {
  std::string path;  // as given, for messages
  std::string home;  // <home_root>/<account>
  std::string rel;   // below the home, no leading "/"
};

std::string RootPrefix() {
  std::string root = HomeRoot();
  if (root.empty()) return "";
  root = CleanPath(root);
  return root == "/" ? "" : root + "/";
}

bool HasDotDot(std::string_view path) {
  for (const std::string& part : Split(path, "/")) {
    if (part == "..") return true;
  }
  return false;
}

Result<InHome> Locate(std::string_view path) {
  if (path.empty() || path.front() != '/' || HasDotDot(path)) {
    return Fail(Errorf("refusing relative or traversing path {}", Quote(path)));
  }
  const std::string prefix = RootPrefix();
  const std::string clean = CleanPath(path);
  if (prefix.empty() || !clean.starts_with(prefix)) {
    return Fail(Errorf("path {} is not inside a home", Quote(path)));
  }
  Cut account = CutString(std::string_view(clean).substr(prefix.size()), "/");
  if (account.before.empty()) return Fail(Errorf("path {} is not inside a home", Quote(path)));
  return InHome{std::string(path), prefix + std::string(account.before),
                std::string(account.after)};
}

Error Refuse(const InHome& at, const Error& cause) {
  return Wrapf(cause, "refusing path {} below the home {}", Quote(at.path), Quote(at.home));
}

// A refusal of the kernel's confined lookup named as such; other errors as
// they are.
Error Named(const InHome& at, const Error& e) {
  return platform::IsBeneathRefusal(e) ? Refuse(at, e) : e;
}

// The parent folder of the rel path (O_PATH) and the last component.
struct Parent {
  UniqueFd fd;
  std::string name;
};

Result<Parent> OpenParent(const InHome& at, int home) {
  size_t slash = at.rel.rfind('/');
  std::string parent = slash == std::string::npos ? "" : at.rel.substr(0, slash);
  std::string name = slash == std::string::npos ? at.rel : at.rel.substr(slash + 1);
  auto fd = platform::OpenBeneath(home, parent, O_PATH | O_DIRECTORY);
  if (!fd) return Fail(Named(at, fd.error()));
  return Parent{std::move(*fd), std::move(name)};
}

Result<void> FchownFd(int fd, uid_t uid, gid_t gid, std::string_view display) {
  int rc;
  do {
    rc = ::fchownat(fd, "", uid, gid, AT_EMPTY_PATH);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(PathError("chown", display, errno));
  return Ok();
}

// chmod of the entry an O_PATH descriptor holds (fchmod refuses those): the
// descriptor's own /proc entry names exactly that inode.
Result<void> FchmodFd(int fd, mode_t mode, std::string_view display) {
  std::string self = fmt::format("/proc/self/fd/{}", fd);
  if (::chmod(self.c_str(), mode) != 0) return Fail(PathError("chmod", display, errno));
  return Ok();
}

// The names of a folder, "." and ".." left out; `fd` stays open.
Result<std::vector<std::string>> Names(int fd, std::string_view display) {
  int dup = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return Fail(PathError("open", display, errno));
  DIR* d = ::fdopendir(dup);
  if (d == nullptr) {
    int err = errno;
    ::close(dup);
    return Fail(PathError("open", display, err));
  }
  std::vector<std::string> out;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return Fail(PathError("read", display, err));
      return out;
    }
    std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
}

Result<UniqueFd> OpenSubdir(int dir, const std::string& name, std::string_view display) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", display, errno));
  return UniqueFd(fd);
}

Result<void> ChownTree(int dir, uid_t uid, gid_t gid, const std::string& display) {
  for (const std::string& name : TRY(Names(dir, display))) {
    const std::string sub = display + "/" + name;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return Fail(PathError("stat", sub, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      UniqueFd fd = TRY(OpenSubdir(dir, name, sub));
      TRY(FchownFd(fd.get(), uid, gid, sub));
      TRY(ChownTree(fd.get(), uid, gid, sub));
      continue;
    }
    if (::fchownat(dir, name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) {
      return Fail(PathError("chown", sub, errno));
    }
  }
  return Ok();
}

Result<void> RemoveTree(int dir, dev_t dev, const std::string& display) {
  for (const std::string& name : TRY(Names(dir, display))) {
    const std::string sub = display + "/" + name;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return Fail(PathError("stat", sub, errno));
    }
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != dev) {
        return Fail(Errorf("skipping {}, since it's on a different device", Quote(sub)));
      }
      UniqueFd fd = TRY(OpenSubdir(dir, name, sub));
      struct stat opened;
      if (::fstat(fd.get(), &opened) != 0) return Fail(PathError("stat", sub, errno));
      if (opened.st_dev != dev) {
        return Fail(Errorf("skipping {}, since it's on a different device", Quote(sub)));
      }
      TRY(RemoveTree(fd.get(), dev, sub));
    }
    int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(dir, name.c_str(), flags) != 0 && errno != ENOENT) {
      return Fail(PathError("remove", sub, errno));
    }
  }
  return Ok();
}

Result<UniqueFd> OpenHome(const InHome& at) { return platform::OpenDirPath(at.home); }

// The entry the path names, as an O_PATH descriptor (the home itself for "").
Result<UniqueFd> OpenEntry(const InHome& at, int home) {
  auto fd = platform::OpenBeneath(home, at.rel, O_PATH);
  if (!fd) return Fail(Named(at, fd.error()));
  return std::move(*fd);
}

std::optional<mode_t> ParseOctalMode(std::string_view s) {
  if (s.empty() || s.size() > 4) return std::nullopt;
  mode_t m = 0;
  for (char c : s) {
    if (c < '0' || c > '7') return std::nullopt;
    m = m * 8 + static_cast<mode_t>(c - '0');
  }
  return m;
}

}  // namespace

bool InsideAHome(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  const std::string prefix = RootPrefix();
  if (prefix.empty()) return false;
  const std::string clean = CleanPath(path);
  return (clean.starts_with(prefix) && clean.size() > prefix.size()) ||
         (path.starts_with(prefix) && path.size() > prefix.size());
}

Result<void> MkdirInHome(std::string_view path, std::optional<mode_t> mode, bool parents) {
  const InHome at = TRY(Locate(path));
  auto home = OpenHome(at);
  if (!home && home.error().Errno() == ENOENT && parents) {
    // A new account's home: made by root below the trusted home root; the
    // planner's own commands give it its owner.
    if (::mkdir(at.home.c_str(), 0755) != 0 && errno != EEXIST) {
      return Fail(PathError("mkdir", at.home, errno));
    }
    home = OpenHome(at);
  }
  if (!home) return Fail(home.error());
  UniqueFd cur = std::move(*home);
  struct stat home_st;
  if (::fstat(cur.get(), &home_st) != 0) return Fail(PathError("stat", at.home, errno));
  std::vector<std::string> comps;
  for (std::string& c : Split(at.rel, "/")) {
    if (!c.empty() && c != ".") comps.push_back(std::move(c));
  }
  if (comps.empty()) {
    if (parents) return Ok();
    return Fail(PathError("mkdir", path, EEXIST));
  }
  for (size_t i = 0; i < comps.size(); ++i) {
    const bool last = i + 1 == comps.size();
    auto next = platform::OpenBeneath(cur.get(), comps[i], O_PATH | O_DIRECTORY);
    if (next) {
      if (last && !parents) return Fail(PathError("mkdir", path, EEXIST));
      cur = std::move(*next);
      continue;
    }
    if (next.error().Errno() != ENOENT) return Fail(Named(at, next.error()));
    if (!last && !parents) return Fail(PathError("mkdir", path, ENOENT));
    bool made = ::mkdirat(cur.get(), comps[i].c_str(), 0700) == 0;
    if (!made && !(errno == EEXIST && parents)) return Fail(PathError("mkdir", path, errno));
    next = platform::OpenBeneath(cur.get(), comps[i], O_PATH | O_DIRECTORY);
    if (!next) return Fail(Named(at, next.error()));
    if (made) {
      TRY(FchownFd(next->get(), home_st.st_uid, home_st.st_gid, path));
      TRY(FchmodFd(next->get(), last && mode ? *mode : 0755, path));
    }
    cur = std::move(*next);
  }
  return Ok();
}

Result<void> ChownInHome(std::string_view path, std::string_view spec, bool recursive,
                         bool link_itself) {
  const InHome at = TRY(Locate(path));
  SpecIds ids = TRY(ResolveOwnerSpec(spec));
  UniqueFd home = TRY(OpenHome(at));
  if (link_itself && !recursive) {
    // chown -h: a link named by the path is given the owner itself (the
    // change never reaches its target); anything else as without -h.
    Parent parent = TRY(OpenParent(at, home.get()));
    struct stat st;
    if (::fstatat(parent.fd.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      if (::fchownat(parent.fd.get(), parent.name.c_str(), ids.uid, ids.gid,
                     AT_SYMLINK_NOFOLLOW) != 0) {
        return Fail(PathError("chown", path, errno));
      }
      return Ok();
    }
  }
  UniqueFd entry = TRY(OpenEntry(at, home.get()));
  TRY(FchownFd(entry.get(), ids.uid, ids.gid, path));
  if (!recursive) return Ok();
  struct stat st;
  if (::fstat(entry.get(), &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISDIR(st.st_mode)) return Ok();
  int dir = ::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Fail(PathError("open", path, errno));
  UniqueFd dir_fd(dir);
  return ChownTree(dir_fd.get(), ids.uid, ids.gid, std::string(path));
}

Result<void> ChmodInHome(std::string_view path, mode_t mode) {
  const InHome at = TRY(Locate(path));
  UniqueFd home = TRY(OpenHome(at));
  UniqueFd entry = TRY(OpenEntry(at, home.get()));
  return FchmodFd(entry.get(), mode, path);
}

Result<void> RemoveAllInHome(std::string_view path) {
  const InHome at = TRY(Locate(path));
  if (CleanPath(at.rel) == "." || at.rel.empty()) {
    return Fail(Errorf("refusing to remove the home {}", Quote(at.home)));
  }
  auto home = OpenHome(at);
  if (!home) {
    if (home.error().Errno() == ENOENT) return Ok();
    return Fail(home.error());
  }
  auto parent = OpenParent(at, home->get());
  if (!parent) {
    if (parent.error().Errno() == ENOENT) return Ok();
    return Fail(parent.error());
  }
  const int pfd = parent->fd.get();
  const std::string& name = parent->name;
  struct stat st;
  if (::fstatat(pfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Ok();
    return Fail(PathError("stat", path, errno));
  }
  if (S_ISLNK(st.st_mode)) return Fail(Refuse(at, PathError("open", path, ELOOP)));
  if (S_ISDIR(st.st_mode)) {
    auto fd = OpenSubdir(pfd, name, path);
    if (!fd) return Fail(fd.error().Errno() == ELOOP ? Refuse(at, fd.error()) : fd.error());
    struct stat opened;
    if (::fstat(fd->get(), &opened) != 0) return Fail(PathError("stat", path, errno));
    TRY(RemoveTree(fd->get(), opened.st_dev, std::string(path)));
  }
  int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
  if (::unlinkat(pfd, name.c_str(), flags) != 0 && errno != ENOENT) {
    return Fail(PathError("remove", path, errno));
  }
  return Ok();
}

namespace {

// rm [-r] [-f] of one path: without -r a folder is an error, without -f a
// missing entry; the removal itself is RemoveAllInHome's.
Result<void> RemoveInHome(const std::string& path, bool recursive, bool force) {
  if (!recursive || !force) {
    const InHome at = TRY(Locate(path));
    UniqueFd home = TRY(OpenHome(at));
    auto parent = OpenParent(at, home.get());
    if (!parent && !(force && parent.error().Errno() == ENOENT)) return Fail(parent.error());
    if (parent) {
      struct stat st;
      if (::fstatat(parent->fd.get(), parent->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || !force) return Fail(PathError("remove", path, errno));
      } else if (S_ISDIR(st.st_mode) && !recursive) {
        return Fail(PathError("remove", path, EISDIR));
      }
    }
  }
  return RemoveAllInHome(path);
}

}  // namespace

namespace internal {

std::optional<Result<void>> RunInHome(const Command& c) {
  static const std::vector<std::string_view> kTools = {"/bin/mkdir", "/bin/chown", "/bin/chmod",
                                                       "/bin/rm"};
  if (std::find(kTools.begin(), kTools.end(), c.Path) == kTools.end()) return std::nullopt;
  bool inside = false;
  for (const std::string& a : c.Args) inside = inside || InsideAHome(a);
  if (!inside) return std::nullopt;

  auto unsupported = [] { return Result<void>(Fail(Error("unsupported arguments"))); };
  std::vector<std::string> operands;
  bool parents = false, recursive = false, force = false, one_fs = false, link_itself = false;
  std::optional<mode_t> mode;
  std::string spec;
  bool need_spec = c.Path == "/bin/chown" || c.Path == "/bin/chmod";
  bool options_done = false;
  for (size_t i = 0; i < c.Args.size(); ++i) {
    const std::string& a = c.Args[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a.starts_with("-") && a.size() > 1) {
      if (c.Path == "/bin/mkdir" && a == "-p") {
        parents = true;
      } else if (c.Path == "/bin/mkdir" && a == "-m" && i + 1 < c.Args.size()) {
        mode = ParseOctalMode(c.Args[++i]);
        if (!mode) return unsupported();
      } else if (c.Path == "/bin/chown" && a == "-R") {
        recursive = true;
      } else if (c.Path == "/bin/chown" && a == "-h") {
        link_itself = true;
      } else if (c.Path == "/bin/rm" && a == "--one-file-system") {
        one_fs = true;
      } else if (c.Path == "/bin/rm" && a.find_first_not_of("rRf", 1) == std::string::npos) {
        recursive = recursive || a.find_first_of("rR") != std::string::npos;
        force = force || a.find('f') != std::string::npos;
      } else {
        return unsupported();
      }
    } else if (need_spec && spec.empty()) {
      spec = a;
      if (spec.empty()) return unsupported();
    } else {
      operands.push_back(a);
    }
  }
  if (operands.empty()) return unsupported();
  for (const std::string& p : operands) {
    if (!InsideAHome(p)) return unsupported();
  }
  // The in-process removal never leaves the device and treats a missing
  // entry as done: the plain forms are refused rather than widened.
  (void)one_fs;  // the in-process removal never leaves the device anyway
  std::optional<mode_t> chmod_mode;
  if (c.Path == "/bin/chmod") {
    chmod_mode = ParseOctalMode(spec);
    if (!chmod_mode) return unsupported();
  }
  for (const std::string& p : operands) {
    Result<void> r = Ok();
    if (c.Path == "/bin/mkdir") {
      r = MkdirInHome(p, mode, parents);
    } else if (c.Path == "/bin/chown") {
      r = ChownInHome(p, spec, recursive, link_itself);
    } else if (c.Path == "/bin/chmod") {
      r = ChmodInHome(p, *chmod_mode);
    } else {
      r = RemoveInHome(p, recursive, force);
    }
    if (!r) return r;
  }
  return Result<void>(Ok());
}

}  // namespace internal
}  // namespace zorvik::da
