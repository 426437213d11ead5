// chownSpec of chown.h and the owner-spec resolution of chown_internal.h.
#include "internal/da/chown.h"

#include <optional>
#include <string>

#include "internal/base/strings.h"
#include "internal/da/chown_internal.h"

namespace zorvik::da {
namespace {

// A decimal id: digits only, within the id range ((id_t)-1 means "unchanged"
// to lchown and is no id).
std::optional<uint32_t> DecimalId(std::string_view s) {
  // Ten digits are enough for 4294967295, the largest 32-bit value, and keep v at or below
  // 9999999999, so the 64-bit sum cannot overflow.
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  // 4294967294 is the highest id accepted. Text rejected here is not an error yet: the caller goes
  // on to look it up as a name.
  if (v >= 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(v);
}

}  // namespace

Result<SpecIds> ResolveOwnerSpec(std::string_view spec) {
  Cut c = CutString(spec, ":");
  std::string_view user = c.before;
  std::string_view group = c.found ? c.after : std::string_view();
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;

  if (!user.empty()) {
    if (auto id = DecimalId(user)) {
      uid = *id;
    } else {
      SystemUser u = TRY(LookupSystemUser(user));
      uid = static_cast<uid_t>(u.uid);
      // Both "nobody" and "nobody:" take the primary group, while a decimal "1000" involves no
      // lookup and leaves gid unset.
      if (group.empty()) gid = static_cast<gid_t>(u.gid);
    }
  }
  if (!group.empty()) {
    if (auto id = DecimalId(group)) {
      gid = *id;
    } else {
      int64_t g = TRY(LookupSystemGroup(group));
      gid = static_cast<gid_t>(g);
    }
  }
  // Reached with both parts empty, as for "" or ":".
  if (!uid && !gid) return Fail(Error("empty owner spec"));
  return SpecIds{uid.value_or(static_cast<uid_t>(-1)), gid.value_or(static_cast<gid_t>(-1))};
}

Result<void> chownSpec(std::string_view path, std::string_view spec) {
  SpecIds ids = TRY(ResolveOwnerSpec(spec));
  return LchownRetry(path, ids.uid, ids.gid);
}

}  // namespace zorvik::da
