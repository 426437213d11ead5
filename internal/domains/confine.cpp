/*
 * Turns a path under an account's home into its link-free form by walking it with open descriptors
 * instead of editing the string. The path is split into components and matched against the home's
 * configured or resolved spelling; what remains becomes a work queue. Folders taken from the queue
 * go on a stack of descriptors, links put their target's components back at its front, and missing
 * names or a final file go to a tail. The answer joins the resolved home, the stack's names and
 * the tail.
 */
#include "internal/domains/confine.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/platform/beneath.h"

namespace zorvik::domains {
namespace {

// As the kernel's limit on the links one lookup follows.
constexpr int kMaxLinks = 40;

Fail Invalid() { return Fail(Error(std::string(kInvalidPath))); }

// The components of a path without empty and "." ones.
std::vector<std::string> Components(std::string_view p) {
  std::vector<std::string> out;
  for (std::string& part : Split(p, "/")) {
    // ".." is kept, because its meaning depends on where the links before it led: "/a//./b/../c"
    // gives a, b, "..", c.
    if (!part.empty() && part != ".") out.push_back(std::move(part));
  }
  return out;
}

// The components of `path` after `prefix`, or nothing when it does not begin
// with them.
std::optional<std::vector<std::string>> After(const std::vector<std::string>& path,
                                              const std::vector<std::string>& prefix) {
  if (path.size() < prefix.size()) return std::nullopt;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // Whole components are compared, so /home/bobby does not count as beginning with /home/bob.
    if (path[i] != prefix[i]) return std::nullopt;
  }
  return std::vector<std::string>(path.begin() + prefix.size(), path.end());
}

Result<std::string> ReadLinkAt(int dirfd, const std::string& name) {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlinkat(dirfd, name.c_str(), buf.data(), buf.size());
  if (n < 0) return Fail(PathError("readlink", name, errno));
  // readlinkat cuts a long target without an error, so a full buffer may hold only part of it.
  if (static_cast<size_t>(n) >= buf.size()) return Invalid();
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace

Result<std::string> confinedPath(std::string_view user, std::string_view path) {
  if (!da::ValidUsername(user)) return Fail(Errorf("invalid username {}", Quote(user)));
  if (path.empty() || path.front() != '/') return Invalid();

  const std::string home = da::HomeOf(user);
  char* real = ::realpath(home.c_str(), nullptr);
  if (real == nullptr) return Invalid();
  const std::string resolved_home(real);
  std::free(real);
  const std::vector<std::string> home_parts = Components(home);
  const std::vector<std::string> resolved_parts = Components(resolved_home);

  std::optional<std::vector<std::string>> rest = After(Components(path), home_parts);
  if (!rest) rest = After(Components(path), resolved_parts);
  if (!rest) return Invalid();

  auto home_fd = platform::OpenDirPath(resolved_home);
  if (!home_fd) return Invalid();

  // The folders entered below the home, each opened beneath the one before.
  struct Entered {
    platform::UniqueFd fd;
    std::string name;
  };
  std::vector<Entered> entered;
  // Lookups start from the deepest folder entered, or from the home while the stack is empty.
  auto cur = [&]() { return entered.empty() ? home_fd->get() : entered.back().fd.get(); };
  // The last existing component when it is a regular file, then the
  // components that do not exist.
  std::vector<std::string> tail;
  std::deque<std::string> todo(rest->begin(), rest->end());
  int links = 0;

  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == "..") {
      if (entered.empty()) return Invalid();
      // This drops the folder really entered, not the link's name: after a link to
      // domains/bob.test/public_html, ".." leaves domains/bob.test.
      entered.pop_back();
      continue;
    }
    struct stat st;
    if (::fstatat(cur(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return Fail(PathError("stat", path, errno));
      tail.push_back(std::move(part));
      // Below a missing name there is nothing to look up, so the rest is taken as text.
      for (std::string& next : todo) {
        if (next == "..") return Invalid();
        tail.push_back(std::move(next));
      }
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      // The count covers the whole walk, so two links naming each other end at the 41st.
      if (++links > kMaxLinks) return Invalid();
      const std::string target = TRY(ReadLinkAt(cur(), part));
      std::vector<std::string> parts = Components(target);
      if (!target.empty() && target.front() == '/') {
        std::optional<std::vector<std::string>> inside = After(parts, resolved_parts);
        if (!inside) inside = After(parts, home_parts);
        if (!inside) return Invalid();
        // An absolute target restarts at the home; a relative one continues from the folder
        // holding the link.
        entered.clear();
        parts = std::move(*inside);
      }
      // The target goes before what followed the link: a link to a/b with x left to walk gives a,
      // b, x.
      todo.insert(todo.begin(), parts.begin(), parts.end());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      auto fd = platform::OpenBeneath(cur(), part, O_PATH | O_DIRECTORY);
      if (!fd) {
        // Replaced by a link or removed since the status was read.
        if (platform::IsBeneathRefusal(fd.error()) || fd.error().Errno() == ENOENT ||
            fd.error().Errno() == ENOTDIR) {
          return Invalid();
        }
        return Fail(fd.error());
      }
      entered.push_back({std::move(*fd), std::move(part)});
      continue;
    }
    // A regular file ends the path; anything else is refused.
    if (!S_ISREG(st.st_mode) || !todo.empty()) return Invalid();
    tail.push_back(std::move(part));
  }

  std::string out = resolved_home;
  for (const Entered& e : entered) out += "/" + e.name;
  for (const std::string& t : tail) out += "/" + t;
  return da::CleanPath(out);
}

}  // namespace zorvik::domains
