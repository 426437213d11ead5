/*
 * Carries out file operations for one account (listing, reading, writing, uploads, renames,
 * searches, zips) and confines them to its home folder. An operation first takes the account's
 * identity, then has Resolve or ResolveLink turn the caller's path into a real absolute path plus
 * the form shown to the user. It then reaches the object again through descriptors opened beneath
 * the home, so a path that changes after the check is met by a second refusal at the open.
 * Searches, disk usage and zips share Walk, which goes down a folder by descriptors and follows no
 * link. UserFS keeps the account's ids, groups and link-free home path, set once by ForUser, and
 * its methods depend on that home path being real.
 */
#include "internal/files/userfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/jsonstr.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/chown.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/files/userfs_internal.h"
#include "internal/files/zip.h"
#include "internal/platform/identity.h"

namespace zorvik::files {

using internal::BaseName;
using internal::CleanPath;
using internal::DirName;
using internal::ModeText;
using platform::AccountGroups;
using platform::AccountIdentity;
using platform::UniqueFd;

namespace {

// Applied to names in byte order, before SortEntries puts folders first, so in a folder of 6000
// names the 5000 lowest by bytes are the ones listed.
constexpr size_t kListMax = 5000;
// Two times 1048576, so the messages that divide by 1048576 print "2 MB". The checks use ">", so a
// text of exactly this size is accepted.
constexpr int64_t kTextMax = 2097152;
// Counts entries visited, not matches, so a search that finds nothing also ends.
constexpr int64_t kSearchVisitMax = 200000;
constexpr int64_t kUsageVisitMax = 500000;

// Compared as whole path pieces and with case: ".ssh" is refused at any depth by CleanRel, while
// ".ssh2" is an ordinary name.
const char* const kProtected[] = {".ssh", ".shadow", ".bash_history", ".mysql_history", ".lesshst"};

Error Outside() { return Error(ErrOutsideHome); }

// An error of a beneath-open, with the object's absolute path in its text; a
// refused resolution (a link or an escape met on the way) is ErrOutsideHome.
Error OpenErr(std::string_view op, const std::string& abs, const Error& e) {
  if (platform::IsBeneathRefusal(e)) return Outside();
  return PathError(op, abs, e.Errno());
}

// Splits at each "/" and keeps empty pieces: "/a/b" gives "", "a", "b", and an empty text gives
// one empty piece.
std::vector<std::string> Pieces(std::string_view p) {
  std::vector<std::string> out;
  size_t i = 0;
  // The "<=" matters for a trailing slash: for "a/" the second round starts at i = 2, equal to the
  // size, and adds the empty last piece.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    out.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The character after the prefix must be "/", otherwise "/home/bob2" would pass as inside
// "/home/bob". This compares text only, so both paths must already be free of links and "..".
bool Inside(const std::string& p, const std::string& home) {
  return p == home || (p.size() > home.size() && p.starts_with(home) && p[home.size()] == '/');
}

// The rel form of a named path: steps 1 to 6 of the confinement check.
Result<std::string> CleanRel(std::string_view path) {
  std::string p(path);
  // Done before the split, so that "a\..\b" is seen as three pieces and its ".." is caught.
  std::replace(p.begin(), p.end(), '\\', '/');
  // One leading slash is dropped and one put back, so "a/b" and "/a/b" both become "/a/b".
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  p.insert(p.begin(), '/');
  // Must come before CleanPath, which would fold "/a/../b" into "/b" and hide the "..". Such a
  // path is refused even when it would have stayed in the home.
  for (const std::string& piece : Pieces(p)) {
    if (piece == "..") return Fail(Outside());
  }
  std::string rel = CleanPath(p);
  if (rel.find('\0') != std::string::npos) return Fail(Outside());
  for (const std::string& piece : Pieces(rel)) {
    if (IsProtectedName(piece)) {
      return Fail(
          Errorf("{} is protected and cannot be accessed from the file manager", Quote(piece)));
    }
  }
  return rel;
}

// True for a clean absolute path: "/" or "/a/b" without empty, "." or ".."
// pieces and without a trailing "/".
bool IsCleanAbs(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  if (p.size() == 1) return true;
  if (p.back() == '/') return false;
  for (size_t i = 1; i <= p.size();) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view piece = p.substr(i, j - i);
    if (piece.empty() || piece == "." || piece == "..") return false;
    i = j + 1;
  }
  return true;
}

std::string JoinRel(const std::string& dir, std::string_view name) {
  // A folder's entries: a clean folder and a plain name join as they are.
  if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
      IsCleanAbs(dir)) {
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out += dir;
    // The root already ends in a slash: "/" and "a" give "/a", while "/a" and "b" give "/a/b".
    if (dir.size() > 1) out += '/';
    out += name;
    return out;
  }
  return CleanPath(dir + "/" + std::string(name));
}

// The entry for `name` of the open folder `dirfd`, whose rel is `folder`;
// none when its information cannot be read.
std::optional<Entry> EntryAt(int dirfd, const std::string& folder, const std::string& name,
                             struct stat* out_info = nullptr) {
  struct stat st;
  // Describes a link itself and not its target, so size, mode and owner below are the link's own.
  if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (out_info) *out_info = st;
  Entry e;
  e.Name = name;
  e.Path = JoinRel(folder, name);
  e.IsDir = S_ISDIR(st.st_mode);
  e.IsLink = S_ISLNK(st.st_mode);
  e.Size = st.st_size;
  e.Mode = ModeText(st.st_mode);
  e.Owner = std::to_string(st.st_uid);
  e.Group = std::to_string(st.st_gid);
  e.ModTime = st.st_mtim;
  e.Hidden = !name.empty() && name[0] == '.';
  if (e.IsLink) {
    char buf[PATH_MAX];
    // readlinkat writes no terminating zero, so the text is taken by the returned length. On
    // failure Target stays empty and the entry is still returned.
    ssize_t n = readlinkat(dirfd, name.c_str(), buf, sizeof(buf));
    if (n > 0) e.Target.assign(buf, static_cast<size_t>(n));
    // Whether the link leads to a folder: the one examination that follows
    // a link; it reads no content and runs with the account's rights.
    struct stat target;
    // Replaces the value set above, which is false for a link. A link whose target is missing or
    // cannot be reached stays a non-folder.
    e.IsDir = fstatat(dirfd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
  }
  return e;
}

// The names of an open folder (not "." and ".."), in byte order. With
// `max` only the first `max` of that order are kept: names are gathered up
// to twice `max`, then the first `max` selected, so memory does not grow with
// the folder.
Result<std::vector<std::string>> ReadNames(int dirfd, const std::string& abs, size_t max) {
  // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
  // the caller's dirfd stays open.
  int dup_fd = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return Fail(PathError("open", abs, errno));
  DIR* d = fdopendir(dup_fd);
  if (d == nullptr) {
    int err = errno;
    close(dup_fd);
    return Fail(PathError("open", abs, err));
  }
  // A duplicate shares its read position with the original, so without this a folder already read
  // through dirfd would look empty or cut short.
  rewinddir(d);
  std::vector<std::string> all;
  // nth_element moves the `max` smallest names to the front without ordering them, which costs
  // less than a full sort; the order comes from the sort at the end.
  auto keep_first = [&] {
    std::nth_element(all.begin(), all.begin() + static_cast<ptrdiff_t>(max), all.end());
    all.resize(max);
  };
  if (max != 0) all.reserve(2 * max);
  // readdir returns null both at the end and on failure. Only errno tells them apart, so it has to
  // be zero before the loop.
  errno = 0;
  while (struct dirent* de = readdir(d)) {
    std::string_view n = de->d_name;
    if (n == "." || n == "..") continue;
    // With max = 5000, the list is cut back to 5000 each time it holds 10000 names. A name dropped
    // here has at least `max` names no greater than it, so it could not belong to the result.
    if (max != 0 && all.size() == 2 * max) keep_first();
    all.emplace_back(n);
  }
  // Saved first because closedir may change errno.
  int err = errno;
  closedir(d);
  if (err != 0) return Fail(PathError("readdirent", abs, err));
  if (max != 0 && all.size() > max) keep_first();
  std::sort(all.begin(), all.end());
  return all;
}

// a < b comparing ASCII letters without case, bytes unsigned (ToLower's order).
bool LessFolded(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Folders (and links to folders) first, then by name without case. The
// list comes in byte order and is sorted by indices with std::sort, which
// decides the order of names equal but for case: the listings' order as it
// has always been.
void SortEntries(std::vector<Entry>& list) {
  // order[k] is the index in `list` of the entry that belongs at place k. Sorting these small
  // numbers spares moving whole entries at every swap.
  std::vector<uint32_t> order(list.size());
  // Names without capitals compare as their bytes.
  std::vector<bool> capitals(list.size());
  for (size_t i = 0; i < order.size(); ++i) {
    order[i] = static_cast<uint32_t>(i);
    capitals[i] = std::any_of(list[i].Name.begin(), list[i].Name.end(),
                              [](char c) { return c >= 'A' && c <= 'Z'; });
  }
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Entry& x = list[a];
    const Entry& y = list[b];
    if (x.IsDir != y.IsDir) return x.IsDir;
    // Gives the same answer as LessFolded when neither name has a capital, since strings also
    // compare as unsigned bytes. The two branches must agree, or std::sort would get an
    // inconsistent order.
    if (!capitals[a] && !capitals[b]) return x.Name < y.Name;
    return LessFolded(x.Name, y.Name);
  });
  // Into that order in place: each cycle of the permutation rotated once.
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    // With order {2, 0, 1}, entry 0 is held, entry 2 moves to place 0, entry 1 moves to place 2,
    // and the held entry lands in place 1.
    Entry held = std::move(list[i]);
    size_t at = i;
    while (order[at] != i) {
      size_t from = order[at];
      list[at] = std::move(list[from]);
      // A filled place is marked with its own index, so the outer loop passes over it and does not
      // rotate the same cycle twice.
      order[at] = static_cast<uint32_t>(at);
      at = from;
    }
    list[at] = std::move(held);
    order[at] = static_cast<uint32_t>(at);
  }
}

// What a walk does after an entry.
enum class Step { kContinue, kSkip, kStop };

// One entry met by Walk: the open folder holding it, its name, its
// information (not following links) and its path relative to the walk's
// start ("" for the start itself).
struct WalkEntry {
  int dirfd;
  // The references point at locals of Walk and hold only during the visit; a visitor that keeps a
  // name or path must copy it.
  const std::string& name;
  const struct stat& info;
  const std::string& sub;
};

// Depth first below the open folder `start`, names of each folder in byte
// order, no link followed: each sub-folder is opened beneath its parent's
// descriptor. Entries whose information cannot be read and folders that
// cannot be opened or read are passed over. `visit` decides per entry
// (kSkip: do not descend into a folder).
void Walk(int start, const std::function<Step(const WalkEntry&)>& visit) {
  // A folder being walked. The stack of these replaces recursion, and each level holds its
  // descriptor open until its names are used up.
  struct Frame {
    UniqueFd fd;
    std::string sub;
    std::vector<std::string> names;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  // The names are read whole and without a cap. A folder that cannot be read adds no frame, so the
  // walk goes on with its siblings.
  auto push = [&](UniqueFd fd, std::string sub) {
    auto names = ReadNames(fd.get(), sub, 0);
    if (!names) return;
    stack.push_back(Frame{std::move(fd), std::move(sub), std::move(*names), 0});
  };
  // The first frame closes its descriptor when popped, so it gets a duplicate and `start` remains
  // the caller's.
  int dup_fd = fcntl(start, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return;
  push(UniqueFd(dup_fd), "");
  while (!stack.empty()) {
    // push may move the stack's storage, so this reference must not be used after the push that
    // ends the loop body.
    Frame& f = stack.back();
    if (f.next >= f.names.size()) {
      stack.pop_back();
      continue;
    }
    std::string name = f.names[f.next++];
    struct stat st;
    if (fstatat(f.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The start has an empty sub, so its entries are "a" and not "/a"; deeper ones are "a/b".
    std::string sub = f.sub.empty() ? name : f.sub + "/" + name;
    Step s = visit(WalkEntry{f.fd.get(), name, st, sub});
    // Ends the whole walk, not just this folder; the frames' destructors close the open
    // descriptors.
    if (s == Step::kStop) return;
    // The information was read without following links, so a link to a folder is not S_ISDIR and
    // is visited but not entered.
    if (s == Step::kSkip || !S_ISDIR(st.st_mode)) continue;
    // The name may have changed since fstatat; if it is no longer a folder that opens beneath this
    // one, it is passed over.
    auto child = platform::OpenBeneath(f.fd.get(), name, O_RDONLY | O_DIRECTORY);
    if (!child) continue;
    push(std::move(*child), std::move(sub));
  }
}

}  // namespace

bool IsProtectedName(std::string_view name) {
  for (const char* p : kProtected) {
    if (name == p) return true;
  }
  return false;
}

// Accepts a single plain name of at most 255 bytes. The backslash is refused because CleanRel
// would turn it into "/", so an upload named "a\b" would land in a folder "a".
bool validFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0' || c == '\n' || c == '\r') return false;
  }
  return !IsProtectedName(name);
}

// --- Construction and the confinement check ---------------------------------

Result<UserFS> UserFS::ForUser(std::string_view user) {
  // Must precede the building of the home path, into which the name is placed as it stands.
  if (!da::ValidUsername(user)) return Fail(Errorf("invalid username"));
  UserFS fs;
  fs.User = std::string(user);
  fs.UID = TRY(da::LookupUID(user));
  fs.GID = TRY(da::LookupPrimaryGID(user));
  std::string home = da::HomeRoot() + "/" + fs.User;
  // Resolve compares real paths with Home by their text, so Home itself must have its links
  // followed. With a null buffer realpath allocates the result, hence the free below.
  char* real = realpath(home.c_str(), nullptr);
  if (real == nullptr) return Fail(Wrapf(PathError("realpath", home, errno), "home directory"));
  fs.Home = real;
  free(real);
  fs.groups_ = AccountGroups(fs.User.c_str(), static_cast<gid_t>(fs.GID));
  return fs;
}

Result<UserFS> UserFS::New(const da::Account& account) { return ForUser(account.Username); }

// Callers keep the result in a local, so it lasts until they return. Methods that call each other
// take one each, as List and then Resolve do, so these must be able to nest.
Result<AccountIdentity> UserFS::AsAccount() const {
  return AccountIdentity::Take(static_cast<uid_t>(UID), static_cast<gid_t>(GID), groups_);
}

// Requires a path that passed Inside. With Home "/home/u", "/home/u/a/b" gives "a/b" (the 1 skips
// the slash), and the home itself gives "".
std::string UserFS::RelOfAbs(const std::string& abs) const {
  if (abs.size() <= Home.size()) return "";
  return abs.substr(Home.size() + 1);
}

// Checks a path that need not exist yet. It climbs to the deepest existing part, follows the links
// of that part, and appends the missing rest. If only "a" exists in "/a/new/x", `missing` becomes
// {"new", "x"} and the result is the real path of "a" followed by "/new/x".
Result<Resolved> UserFS::Resolve(std::string_view path) const {
  AccountIdentity identity = TRY(AsAccount());
  std::string rel = TRY(CleanRel(path));
  std::string cur = rel == "/" ? Home : Home + rel;
  std::vector<std::string> missing;
  struct stat st;
  // lstat finds a link even when its target is gone, so a dangling link is not taken for a missing
  // name; realpath then fails on it and so does the call.
  while (lstat(cur.c_str(), &st) != 0) {
    if (cur == "/" || cur.empty()) return Fail(Outside());
    // Climbing meets the last piece first, so each one goes to the front to keep the path's order.
    missing.insert(missing.begin(), BaseName(cur));
    cur = DirName(cur);
  }
  char* real = realpath(cur.c_str(), nullptr);
  if (real == nullptr) return Fail(PathError("realpath", cur, errno));
  std::string resolved = real;
  free(real);
  // This decides about links: realpath has followed them, so one that leads out of the home gives
  // a path outside Home.
  if (!Inside(resolved, Home)) return Fail(Outside());
  std::string abs = resolved;
  for (const std::string& m : missing) abs += "/" + m;
  if (!Inside(abs, Home)) return Fail(Outside());
  // Where a link led counts too: no link inside the home reaches a
  // protected name.
  std::string inner = RelOfAbs(abs);
  if (!inner.empty()) {
    for (const std::string& piece : Pieces(inner)) {
      if (IsProtectedName(piece)) {
        return Fail(
            Errorf("{} is protected and cannot be accessed from the file manager", Quote(piece)));
      }
    }
  }
  // abs is where the object really is and is used for opening; rel is what the caller named and is
  // used for display. They differ once a link was followed.
  return Resolved{abs, rel};
}

// Like Resolve, but a link in the last place is returned as itself, so that Rename moves the link
// and not its target. Links earlier in the path are still followed and checked, through the
// parent.
Result<Resolved> UserFS::ResolveLink(std::string_view path) const {
  AccountIdentity identity = TRY(AsAccount());
  std::string rel = TRY(CleanRel(path));
  // The home has no parent inside the home to resolve.
  if (rel == "/") return Resolve(path);
  Resolved parent = TRY(Resolve(DirName(rel)));
  std::string abs = parent.abs + "/" + BaseName(rel);
  struct stat st;
  if (lstat(abs.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return Resolved{abs, rel};
  return Resolve(path);
}

// A link counts as existing even if its target is missing, since it is not followed.
Result<void> UserFS::Exists(const std::string& abs) const {
  AccountIdentity identity = TRY(AsAccount());
  auto parent = TRY(OpenParent(abs));
  struct stat st;
  // An empty name stands for the home, which OpenParent has just opened.
  if (parent.name.empty()) return Ok();
  if (fstatat(parent.fd.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(PathError("lstat", abs, errno));
  }
  return Ok();
}

Result<UniqueFd> UserFS::HomeFd() const {
  auto fd = platform::OpenDirPath(Home);
  if (!fd) return Fail(PathError("open", Home, fd.error().Errno()));
  return fd;
}

// Splits "/home/u/a/b" into an open folder "a" and the name "b", for use with the *at calls. For
// the home itself the name is empty and the descriptor is the home's own, so callers that may get
// the home must test for that.
Result<UserFS::Parent> UserFS::OpenParent(const std::string& abs) const {
  if (!Inside(abs, Home)) return Fail(Outside());
  UniqueFd home = TRY(HomeFd());
  std::string inner = RelOfAbs(abs);
  if (inner.empty()) return Parent{std::move(home), ""};
  size_t k = inner.rfind('/');
  std::string dir = k == std::string::npos ? "" : inner.substr(0, k);
  std::string name = k == std::string::npos ? inner : inner.substr(k + 1);
  // O_PATH is enough to serve as a base for *at calls and does not need read permission on the
  // folder, but the descriptor cannot be used to read names.
  auto fd = platform::OpenBeneath(home.get(), dir, O_PATH | O_DIRECTORY);
  if (!fd) return Fail(OpenErr("open", DirName(abs), fd.error()));
  return Parent{std::move(*fd), name};
}

Result<UniqueFd> UserFS::OpenObject(const std::string& abs, int flags) const {
  if (!Inside(abs, Home)) return Fail(Outside());
  UniqueFd home = TRY(HomeFd());
  auto fd = platform::OpenBeneath(home.get(), RelOfAbs(abs), flags);
  if (!fd) return Fail(OpenErr("open", abs, fd.error()));
  return fd;
}

// --- Reads ---------------------------------------------------------------------

Result<std::vector<Entry>> UserFS::List(std::string_view path) const {
  AccountIdentity identity = TRY(AsAccount());
  Resolved r = TRY(Resolve(path));
  UniqueFd dir = TRY(OpenObject(r.abs, O_RDONLY | O_DIRECTORY));
  std::vector<std::string> names = TRY(ReadNames(dir.get(), r.abs, kListMax));
  bool top = r.abs == Home;
  std::vector<Entry> out;
  out.reserve(names.size());
  for (const std::string& n : names) {
    // Hidden only at the top of the home. In deeper folders such a name is listed, though Resolve
    // refuses a path that contains it.
    if (top && IsProtectedName(n)) continue;
    // A name removed since ReadNames has no information left and is dropped without failing the
    // listing.
    if (auto e = EntryAt(dir.get(), r.rel, n)) out.push_back(std::move(*e));
  }
  SortEntries(out);
  return out;
}

Result<Entry> UserFS::Stat(std::string_view path) const {
  AccountIdentity identity = TRY(AsAccount());
  Resolved r = TRY(Resolve(path));
  Parent p = TRY(OpenParent(r.abs));
  std::optional<Entry> e;
  // An entry is looked up by name in its parent, and the home's parent lies outside the home, so
  // it is opened directly.
  if (p.name.empty()) {
    // The home itself: its record in the home root (a setting, trusted).
    UniqueFd up = TRY(platform::OpenDirPath(DirName(Home)));
    e = EntryAt(up.get(), "/", BaseName(Home));
  } else {
    e = EntryAt(p.fd.get(), DirName(r.rel), p.name);
  }
  if (!e) return Fail(PathError("lstat", r.abs, errno ? errno : ENOENT));
  // EntryAt built the path from the real name. If the caller named a link, "/link" would otherwise
  // come back under its target's name.
  e->Path = r.rel;
  return *e;
}

Result<std::vector<Entry>> UserFS::Tree(std::string_view path, int) const {
  std::vector<Entry> all = TRY(List(path));
  std::vector<Entry> out;
  for (Entry& e : all) {
    // IsDir is also true for a link to a folder, so IsLink has to be tested as well to keep real
    // folders only.
    if (e.IsDir && !e.IsLink) out.push_back(std::move(e));
  }
  return out;
}

Result<OpenedFile> UserFS::Open(std::string_view path) const {
  AccountIdentity identity = TRY(AsAccount());
  Resolved r = TRY(Resolve(path));
  Parent p = TRY(OpenParent(r.abs));
  if (p.name.empty()) return Fail(Errorf("not a regular file"));
  struct stat st;
  // The type is examined before the open, because opening a device or pipe can itself have
  // effects.
  if (fstatat(p.fd.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(PathError("lstat", r.abs, errno));
  }
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("not a regular file"));
  // The name may be swapped after the check above. O_NOFOLLOW then makes a link fail with ELOOP,
  // and O_NONBLOCK keeps the open from waiting for a writer on a pipe.
  int fd = openat(p.fd.get(), p.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return Fail(Errorf("not a regular file"));
    return Fail(PathError("open", r.abs, errno));
  }
  OpenedFile f;
  f.fd = UniqueFd(fd);
  // Asks the open descriptor, so the type and size are those of the file that will be read,
  // whatever the name now refers to.
  if (fstat(fd, &f.info) != 0) return Fail(PathError("stat", r.abs, errno));
  if (!S_ISREG(f.info.st_mode)) return Fail(Errorf("not a regular file"));
  f.name = p.name;
  return f;
}

Result<std::string> UserFS::ReadText(std::string_view path) const {
  OpenedFile f = TRY(Open(path));
  // Refuses a large file before reading any of it; the check in the loop covers a file that grows
  // during the read.
  if (f.info.st_size > kTextMax) {
    return Fail(Errorf("file is larger than {} MB; download it instead", kTextMax / 1048576));
  }
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = read(f.fd.get(), buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", f.name, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (static_cast<int64_t>(data.size()) > kTextMax) {
      return Fail(Errorf("file is larger than {} MB; download it instead", kTextMax / 1048576));
    }
  }
  // A zero byte is valid UTF-8, so it needs its own test. That test looks at the first 8192 bytes
  // only, while the UTF-8 check covers the whole text.
  std::string_view head(data.data(), std::min<size_t>(data.size(), 8192));
  if (head.find('\0') != std::string_view::npos || !ValidUTF8(data)) {
    return Fail(Errorf("file is not UTF-8 text"));
  }
  return data;
}

// --- Direct writes -------------------------------------------------------------

Result<void> UserFS::checkParentWritable(const std::string& abs, int* parent_fd) const {
  struct stat st;
  if (fstat(*parent_fd, &st) != 0) {
    return Fail(Wrapf(PathError("stat", DirName(abs), errno), "parent directory"));
  }
  if (!S_ISDIR(st.st_mode)) return Fail(Errorf("parent is not a directory"));
  return Ok();
}

// Sets the account as owner of a name in an open folder; a link there would be changed itself, not
// its target. abs serves only the error text.
Result<void> UserFS::own(int dirfd, const std::string& name, const std::string& abs) const {
  int rc;
  do {
    rc = fchownat(dirfd, name.c_str(), static_cast<uid_t>(UID), static_cast<gid_t>(GID),
                  AT_SYMLINK_NOFOLLOW);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(PathError("lchown", abs, errno));
  return Ok();
}

namespace {

// The parent folder of a write target; a missing parent (or a missing folder
// on the way) is "parent directory: ...", a file in its place "parent is not
// a directory".
Error ParentErr(const std::string& abs, const Error& e) {
  if (platform::IsBeneathRefusal(e)) return Outside();
  if (e.Errno() == ENOTDIR) return Errorf("parent is not a directory");
  return Wrapf(PathError("stat", DirName(abs), e.Errno()), "parent directory");
}

}  // namespace

Result<void> UserFS::WriteText(std::string_view path, std::string_view content) const {
  AccountIdentity identity = TRY(AsAccount());
  Resolved r = TRY(Resolve(path));
  // The same limit as in ReadText, so a text saved here is not too large to be read back.
  if (static_cast<int64_t>(content.size()) > kTextMax) return Fail(Errorf("content too large"));
  if (r.abs == Home) return Fail(Errorf("not a regular file"));
  UniqueFd home = TRY(HomeFd());
  std::string inner = RelOfAbs(r.abs);
  // The added slash lets DirName work on a direct child of the home: "a/b.txt" gives "/a" and then
  // "a", while "b.txt" gives "/" and then "".
  auto pfd =
      platform::OpenBeneath(home.get(), DirName("/" + inner).substr(1), O_PATH | O_DIRECTORY);
  if (!pfd) return Fail(ParentErr(r.abs, pfd.error()));
  int dirfd = pfd->get();
  std::string name = BaseName(r.abs);
  mode_t mode = 0644;
  struct stat st;
  if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    TRY(checkParentWritable(r.abs, &dirfd));
  } else if (S_ISLNK(st.st_mode)) {
    // Resolve has already followed links, so a link found here took the name after that check.
    return Fail(Errorf("refusing to write through a symlink"));
  } else {
    // An existing file keeps its permission bits; the mask drops setuid, setgid and sticky. A new
    // file gets 0644.
    mode = st.st_mode & 0777;
  }
  TRY(platform::WriteFileAtomicAt(dirfd, name, content, mode, r.abs));
  return own(dirfd, name, r.abs);
}

Result<std::string> UserFS::SaveUpload(std::string_view dir, std::string_view name,
                                       const ByteSource& src, int64_t limit) const {
  AccountIdentity identity = TRY(AsAccount());
  if (!validFileName(name)) return Fail(Errorf("invalid file name {}", Quote(name)));
  std::string joined = CleanPath(std::string(dir) + "/" + std::string(name));
  Resolved r = TRY(Resolve(joined));
  if (r.abs == Home) return Fail(Errorf("target exists and is a directory or symlink"));
  UniqueFd home = TRY(HomeFd());
  std::string inner = RelOfAbs(r.abs);
  auto pfd =
      platform::OpenBeneath(home.get(), DirName("/" + inner).substr(1), O_PATH | O_DIRECTORY);
  if (!pfd) return Fail(ParentErr(r.abs, pfd.error()));
  int dirfd = pfd->get();
  std::string base = BaseName(r.abs);
  struct stat st;
  // An existing regular file is let through and gets replaced by the rename at the end.
  if (fstatat(dirfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) {
    return Fail(Errorf("target exists and is a directory or symlink"));
  }
  TRY(checkParentWritable(r.abs, &dirfd));
  // The temporary file lies in the target's folder, so the final rename stays on one file system
  // and swaps the file in at once: readers see the old file or the complete new one. O_EXCL
  // refuses a name already taken.
  std::string tmp = ".upload-" + internal::RandomText(12);
  int fd = openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(PathError("open", DirName(r.abs) + "/" + tmp, errno));
  UniqueFd out(fd);
  // Removes the temporary file on every early return until disarmed. It borrows dirfd from pfd, so
  // it must be declared after pfd in order to be destroyed before that closes.
  struct Cleanup {
    int dirfd;
    std::string name;
    bool armed = true;
    ~Cleanup() {
      if (armed) unlinkat(dirfd, name.c_str(), 0);
    }
  } cleanup{dirfd, tmp};
  int64_t total = 0;
  std::vector<char> buf(256 * 1024);
  while (true) {
    size_t want = buf.size();
    // Reads at most one byte past the limit, enough to detect excess. With a limit of 300000 the
    // first read asks for 262144 bytes and, if filled, the next for 37857; a total of 300001 is
    // then refused below.
    if (total + static_cast<int64_t>(want) > limit + 1) {
      want = static_cast<size_t>(std::max<int64_t>(limit + 1 - total, 0));
    }
    if (want == 0) break;
    size_t n = TRY(src(buf.data(), want));
    if (n == 0) break;
    total += static_cast<int64_t>(n);
    size_t off = 0;
    // write may take fewer bytes than offered, so the rest is offered again from `off`.
    while (off < n) {
      ssize_t w = write(fd, buf.data() + off, n - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(PathError("write", r.abs, errno));
      }
      off += static_cast<size_t>(w);
    }
  }
  if (total > limit) {
    return Fail(Errorf("file exceeds the upload limit of {} MB", limit / 1048576));
  }
  // Some write errors are reported only at close, so the file is closed before it takes the
  // target's name. release keeps UniqueFd from closing it a second time.
  if (close(out.release()) != 0) return Fail(PathError("close", r.abs, errno));
  // Mode and owner are set before the rename, so the file never appears under its final name
  // without them. fchmodat is not subject to the umask, unlike a mode given to openat.
  if (fchmodat(dirfd, tmp.c_str(), 0644, 0) != 0) return Fail(PathError("chmod", r.abs, errno));
  TRY(own(dirfd, tmp, r.abs));
  if (renameat(dirfd, tmp.c_str(), dirfd, base.c_str()) != 0) {
    return Fail(PathError("rename", r.abs, errno));
  }
  cleanup.armed = false;
  return r.rel;
}

// Makes one level only: a missing parent fails in OpenParent, and an existing name fails in
// mkdirat.
Result<std::string> UserFS::Mkdir(std::string_view path) const {
  AccountIdentity identity = TRY(AsAccount());
  Resolved r = TRY(Resolve(path));
  if (r.rel == "/") return Fail(Errorf("name required"));
  Parent p = TRY(OpenParent(r.abs));
  int rc;
  do {
    rc = mkdirat(p.fd.get(), p.name.c_str(), 0755);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(PathError("mkdir", r.abs, errno));
  auto owned = own(p.fd.get(), p.name, r.abs);
  if (!owned) return Fail(owned.error());
  return r.rel;
}

Result<void> UserFS::Rename(std::string_view from, std::string_view to) const {
  AccountIdentity identity = TRY(AsAccount());
  Resolved f = TRY(ResolveLink(from));
  Resolved t = TRY(ResolveLink(to));
  if (f.rel == "/" || t.rel == "/" || f.abs == Home || t.abs == Home) {
    return Fail(Errorf("cannot move the home directory"));
  }
  Parent fp = TRY(OpenParent(f.abs));
  Parent tp = TRY(OpenParent(t.abs));
  struct stat st;
  // Gives the clear message in the usual case. A link counts as taking the name, even a dangling
  // one.
  if (fstatat(tp.fd.get(), tp.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return Fail(Errorf("{} already exists", t.rel));
  }
  // The target may appear after the check above; RENAME_NOREPLACE makes the kernel refuse with
  // EEXIST then, where a plain rename would overwrite it.
  if (renameat2(fp.fd.get(), fp.name.c_str(), tp.fd.get(), tp.name.c_str(), RENAME_NOREPLACE) !=
      0) {
    if (errno == EEXIST) return Fail(Errorf("{} already exists", t.rel));
    return Fail(PathError("rename", f.abs, errno));
  }
  return Ok();
}

// --- Walks ---------------------------------------------------------------------

Result<std::vector<Entry>> UserFS::Search(std::string_view path, std::string_view query,
                                          int limit) const {
  AccountIdentity identity = TRY(AsAccount());
  Resolved r = TRY(Resolve(path));
  std::string q = ToLower(query);
  std::vector<Entry> out;
  // An empty query would be found in every name.
  if (q.empty()) return out;
  // Limits outside 1 to 500 are replaced, not clamped: both 0 and 501 give 200.
  size_t max = limit >= 1 && limit <= 500 ? static_cast<size_t>(limit) : 200;
  auto opened = OpenObject(r.abs, O_RDONLY | O_DIRECTORY);
  // A file has no names below it to match.
  if (!opened && opened.error().Errno() == ENOTDIR) return out;
  if (!opened) return Fail(opened.error());
  UniqueFd dir = std::move(*opened);
  // Built from the real path, so a search started through a link reports its matches at their real
  // place in the home.
  std::string base_rel = r.abs == Home ? "/" : "/" + RelOfAbs(r.abs);
  int64_t count = 1;
  if (count > kSearchVisitMax) return out;
  Walk(dir.get(), [&](const WalkEntry& e) {
    if (++count > kSearchVisitMax || out.size() >= max) return Step::kStop;
    // Protected names are left out at every depth: no sub-folder or link
    // leads a search into one.
    if (IsProtectedName(e.name)) return Step::kSkip;
    if (ToLower(e.name).find(q) != std::string::npos) {
      // e.sub includes the name, so its folder is taken: below "/docs", "a/b.txt" gives "/a" and
      // the folder "/docs/a".
      std::string sub_dir = DirName("/" + e.sub);
      std::string folder = CleanPath(base_rel + sub_dir);
      if (auto entry = EntryAt(e.dirfd, folder, e.name)) out.push_back(std::move(*entry));
      if (out.size() >= max) return Step::kStop;
    }
    return Step::kContinue;
  });
  return out;
}

// Adds up the lengths of regular files, not the disk blocks they occupy; a file with two hard
// links in the tree counts twice. `entries` includes the starting object.
Result<UserFS::Usage> UserFS::DiskUsage(std::string_view path) const {
  AccountIdentity identity = TRY(AsAccount());
  Resolved r = TRY(Resolve(path));
  Usage u;
  Parent p = TRY(OpenParent(r.abs));
  struct stat st;
  if (!p.name.empty()) {
    if (fstatat(p.fd.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Fail(PathError("lstat", r.abs, errno));
    }
    u.entries = 1;
    if (S_ISREG(st.st_mode)) u.bytes = st.st_size;
    if (!S_ISDIR(st.st_mode)) return u;
  } else {
    u.entries = 1;
  }
  auto dir = OpenObject(r.abs, O_RDONLY | O_DIRECTORY);
  // A folder that cannot be opened still counts as one entry, and the call succeeds.
  if (!dir) return u;
  Walk(dir->get(), [&](const WalkEntry& e) {
    if (IsProtectedName(e.name)) return Step::kSkip;
    // When the cap is hit, entries ends at 500001 and the totals cover only part of the tree.
    if (++u.entries > kUsageVisitMax) return Step::kStop;
    if (S_ISREG(e.info.st_mode)) u.bytes += e.info.st_size;
    return Step::kContinue;
  });
  return u;
}

// Opens every object to be packed before any output is written, so a bad path fails here as an
// ordinary error. The plan owns the descriptors, and WriteZip reads from them without looking the
// paths up again.
Result<ZipPlan> UserFS::PrepareZip(const std::vector<std::string>& paths) const {
  AccountIdentity identity = TRY(AsAccount());
  ZipPlan plan;
  for (const std::string& path : paths) {
    Resolved r = TRY(Resolve(path));
    ZipItem item;
    item.rel = r.rel;
    item.name = BaseName(r.abs);
    Parent p = TRY(OpenParent(r.abs));
    struct stat st;
    if (p.name.empty()) {
      item.dir = true;
      item.fd = TRY(OpenObject(r.abs, O_RDONLY | O_DIRECTORY));
      if (fstat(item.fd.get(), &st) != 0) return Fail(PathError("stat", r.abs, errno));
    } else {
      if (fstatat(p.fd.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return Fail(PathError("lstat", r.abs, errno));
      }
      if (S_ISDIR(st.st_mode)) {
        item.dir = true;
        item.fd = TRY(OpenObject(r.abs, O_RDONLY | O_DIRECTORY));
      } else if (S_ISREG(st.st_mode)) {
        int fd = openat(p.fd.get(), p.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
          if (errno == ELOOP) return Fail(Outside());
          return Fail(PathError("open", r.abs, errno));
        }
        item.fd = UniqueFd(fd);
        // Replaces the earlier information with that of the file actually opened, since the name
        // may have changed in between.
        if (fstat(fd, &st) != 0) return Fail(PathError("stat", r.abs, errno));
      } else {
        continue;  // links (placed after the check), devices, pipes, sockets
      }
    }
    item.info = st;
    plan.items.push_back(std::move(item));
  }
  return plan;
}

namespace {

// Reads from the descriptor's current position to the end, so a plan's plain files can be copied
// only once.
Result<void> CopyInto(ZipWriter& zw, int fd) {
  std::vector<char> buf(256 * 1024);
  while (true) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", "", errno));
    }
    if (n == 0) return Ok();
    TRY(zw.Write(std::string_view(buf.data(), static_cast<size_t>(n))));
  }
}

}  // namespace

Result<void> UserFS::WriteZip(ZipPlan& plan, const ByteSink& sink, const ZipLimits* limits) const {
  AccountIdentity identity = TRY(AsAccount());
  ZipWriter zw(sink, limits ? *limits : ZipLimits{});
  // Wrapped in a lambda so that an error returns here and not from WriteZip, and Finish is called
  // in either case.
  auto run = [&]() -> Result<void> {
    for (ZipItem& item : plan.items) {
      auto one = [&]() -> Result<void> {
        if (!item.dir) {
          TRY(zw.BeginFile(item.name, item.info.st_mtime, item.info.st_mode,
                           static_cast<uint64_t>(item.info.st_size)));
          TRY(CopyInto(zw, item.fd.get()));
          return zw.EndFile();
        }
        TRY(zw.AddDir(item.name + "/", item.info.st_mtime, item.info.st_mode));
        // Walk's visitor can only return a Step, so an error is put here and kStop ends the walk.
        std::optional<Error> failed;
        Walk(item.fd.get(), [&](const WalkEntry& e) {
          if (IsProtectedName(e.name) || S_ISLNK(e.info.st_mode)) return Step::kSkip;
          std::string name = item.name + "/" + e.sub;
          // Stays Ok for devices, pipes and sockets, which get no entry while the walk goes on.
          Result<void> res = Ok();
          if (S_ISDIR(e.info.st_mode)) {
            res = zw.AddDir(name + "/", e.info.st_mtime, e.info.st_mode);
          } else if (S_ISREG(e.info.st_mode)) {
            int fd =
                openat(e.dirfd, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            // Takes the result even when the open failed; valid() below tells the cases apart, and
            // the descriptor is closed after each file.
            UniqueFd file(fd);
            res = zw.BeginFile(name, e.info.st_mtime, e.info.st_mode,
                               static_cast<uint64_t>(e.info.st_size));
            // A file that cannot be opened stays an empty entry.
            if (res && file.valid()) res = CopyInto(zw, file.get());
            if (res) res = zw.EndFile();
          }
          if (!res) {
            failed = res.error();
            return Step::kStop;
          }
          return Step::kContinue;
        });
        if (failed) return Fail(*failed);
        return Ok();
      };
      auto res = one();
      if (!res) return Fail(Wrapf(res.error(), "{}", item.rel));
    }
    return Ok();
  };
  auto res = run();
  auto fin = zw.Finish();
  // The first error is the one reported; the result of Finish counts only when all items were
  // written.
  if (!res) return res;
  return fin;
}

// If PrepareZip fails, the sink has received nothing.
Result<void> UserFS::ZipTo(const ByteSink& sink, const std::vector<std::string>& paths) const {
  ZipPlan plan = TRY(PrepareZip(paths));
  return WriteZip(plan, sink);
}

}  // namespace zorvik::files
