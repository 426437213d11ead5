// The DirectAdmin data tree on disk and every path derived from it.
//
// The path methods do not validate their parts: callers test user and domain
// names with ValidUsername / ValidDomain before building a path from them
// (a part holding ".." would otherwise lead out of the tree, since joining
// resolves it).
#ifndef ZORVIK_INTERNAL_DA_ROOT_H_
#define ZORVIK_INTERNAL_DA_ROOT_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace zorvik::da {

inline constexpr std::string_view kDefaultRootDir = "/usr/local/directadmin";

// The path cleaned lexically, as Go's path.Clean: repeated separators, "."
// elements, ".." elements (with the element before them; ".." at the root
// vanishes) and a trailing separator resolved; "" gives ".".
std::string CleanPath(std::string_view p);

// The non-empty parts joined by "/" and cleaned; no non-empty part gives "".
std::string JoinPath(std::initializer_list<std::string_view> parts);

// One DirectAdmin installation. Immutable after Open; shared freely.
class Root {
 public:
  // The cleaned path of the DirectAdmin directory.
  std::string Dir;

  // An empty dir means kDefaultRootDir; the path is cleaned lexically.
  static Root Open(std::string_view dir);

  // Verifies that data, data/admin and data/users exist (in that order) and
  // are directories. A status failure is returned unchanged ("stat <path>:
  // ..."); a path that is not a directory gives "stat <path>: invalid
  // argument" (errno EINVAL).
  Result<void> Check() const;

  // Paths below Dir; parts are joined and cleaned, empty parts ignored.
  template <typename... Parts>
  std::string Path(const Parts&... parts) const {
    return JoinPath({std::string_view(Dir), std::string_view(parts)...});
  }
  // data/...
  template <typename... Parts>
  std::string Data(const Parts&... parts) const {
    return Path("data", parts...);
  }
  // data/admin/...
  template <typename... Parts>
  std::string Admin(const Parts&... parts) const {
    return Path("data", "admin", parts...);
  }
  // data/users/NAME/...
  template <typename... Parts>
  std::string User(std::string_view name, const Parts&... parts) const {
    return Path("data", "users", name, parts...);
  }
  // data/templates/custom/NAME when that file's status can be read, else
  // data/templates/NAME; decided at each call.
  std::string Template(std::string_view name) const;
  // data/task.queue
  std::string TaskQueue() const { return Path("data", "task.queue"); }
  // conf/directadmin.conf
  std::string ConfFile() const { return Path("conf", "directadmin.conf"); }
  // data/admin/runtime.directadmin.conf
  std::string RuntimeConfFile() const { return Admin("runtime.directadmin.conf"); }
  // custombuild/options.conf
  std::string CustomBuildOptions() const { return Path("custombuild", "options.conf"); }
};

// One to 32 characters: a lower-case ASCII letter, then lower-case letters,
// digits and underscores ("^[a-z][a-z0-9_]{0,31}$"; a trailing line feed
// fails).
bool ValidUsername(std::string_view name);

// At most 253 characters, two or more dot-separated labels of 1 to 63 ASCII
// letters (either case), digits and hyphens, neither starting nor ending with
// a hyphen, and at most one final dot (the pattern kDomain plus the length
// limits of the name and of each label).
bool ValidDomain(std::string_view name);

// The one form in which a domain name an account sends is checked, compared
// and planned: lower case, without the final dot. "invalid domain %q" (the
// name as given) when it is no domain name: ValidDomain refuses it, it is
// only a dot, or a label is empty. Names of records inside a zone keep their
// dot; this is for names that designate a domain of the panel.
Result<std::string> CanonicalDomain(std::string_view name);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_ROOT_H_
