/*
 * Opens and reads files in an account's home under that account's filesystem identity. Locate
 * turns the absolute path into one relative to an opened home, then TakeAccountIdentity switches
 * the thread's rights, and only then is the file opened beneath the home descriptor. The identity
 * is held in a local variable, so it must live until the open or read is over.
 */
#include "internal/da/homeread.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <optional>
#include <string>

#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"

namespace zorvik::da {
namespace {

// `path` below `home`, without the leading "/" ("" for the home itself).
std::optional<std::string> Below(std::string_view path, std::string_view home) {
  // Compares text only; a ".." in the rest passes and is left to the open beneath the home.
  if (home.empty() || !path.starts_with(home)) return std::nullopt;
  std::string_view rest = path.substr(home.size());
  if (rest.empty()) return std::string();
  // Stops a mere name prefix: for home /home/al, the path /home/alice/x leaves "ice/x", which has
  // no leading slash.
  if (rest.front() != '/') return std::nullopt;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

// The home of `user` opened (its own path trusted, links in it followed) and
// `path` relative to it.
struct InHome {
  platform::UniqueFd home;
  std::string rel;
};

Result<InHome> Locate(std::string_view user, std::string_view path) {
  if (!ValidUsername(user)) return Fail(Errorf("invalid username {}", Quote(user)));
  const std::string home = CleanPath(HomeOf(user));
  std::optional<std::string> rel;
  if (!path.empty() && path.front() == '/') {
    rel = Below(path, home);
    if (!rel) {
      // Tried only when the configured spelling does not match, for callers that pass the resolved
      // path. If the home cannot be resolved, `rel` stays empty and the path is refused below.
      if (char* real = ::realpath(home.c_str(), nullptr)) {
        rel = Below(path, real);
        ::free(real);
      }
    }
  }
  if (!rel) {
    return Fail(Errorf("path {} is not inside the home of {}", Quote(path), Quote(user)));
  }
  InHome out;
  out.home = TRY(platform::OpenDirPath(home));
  out.rel = std::move(*rel);
  return out;
}

}  // namespace

Result<platform::AccountIdentity> TakeAccountIdentity(std::string_view user) {
  if (!ValidUsername(user)) return Fail(Errorf("invalid username {}", Quote(user)));
  const int64_t uid = TRY(LookupUID(user));
  const int64_t gid = TRY(LookupPrimaryGID(user));
  const std::string name(user);
  return platform::AccountIdentity::Take(
      static_cast<uid_t>(uid), static_cast<gid_t>(gid),
      platform::AccountGroups(name.c_str(), static_cast<gid_t>(gid)));
}

Result<platform::UniqueFd> OpenInHome(std::string_view user, std::string_view path, int flags) {
  InHome at = TRY(Locate(user, path));
  platform::AccountIdentity identity = TRY(TakeAccountIdentity(user));
  auto fd = platform::OpenBeneath(at.home.get(), at.rel, flags);
  // Rebuilt so that the message names the path as the caller gave it, with the errno kept.
  if (!fd) return Fail(PathError("open", path, fd.error().Errno()));
  return fd;
}

Result<std::string> ReadInHome(std::string_view user, std::string_view path, size_t max_bytes) {
  InHome at = TRY(Locate(user, path));
  platform::AccountIdentity identity = TRY(TakeAccountIdentity(user));
  return platform::ReadFileAt(at.home.get(), at.rel, max_bytes, path);
}

bool IsPermissionDenied(const Error& e) { return e.Errno() == EACCES || e.Errno() == EPERM; }

}  // namespace zorvik::da
