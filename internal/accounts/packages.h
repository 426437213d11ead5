// Packages: named sets of limits, features and account settings from which
// accounts take their values. Every reseller and administrator keeps user
// packages (data/users/<R>/packages.list and packages/<name>.pkg); the
// administrators share the reseller packages (data/admin/packages.list and
// data/admin/packages/<name>.pkg). Package files are DirectAdmin key=value
// files; reading keeps every key, also keys this model does not know.
//
// Every call reads the files it needs; nothing is cached or written here.
// The change sets that save, delete and apply packages are in
// packages_write.h.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_PACKAGES_H_
#define ZORVIK_INTERNAL_ACCOUNTS_PACKAGES_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/kv.h"
#include "internal/da/limit.h"
#include "internal/da/root.h"

namespace zorvik::accounts {

// One package as read from its file.
struct Package {
  std::string Name;   // the file's base name without ".pkg"
  std::string Owner;  // the keeping account of a user package; "" for a reseller package
  // One entry per limit / feature key the file holds.
  std::map<std::string, da::Limit> Limits;
  std::map<std::string, bool> Features;
  std::string Skin;
  std::string Language;         // "" when absent (no default)
  int64_t EmailDailyLimit = 0;  // 0 when absent or not an integer
  // Every key of the file with its value.
  std::map<std::string, std::string> Raw;
  // The file as read, keys in file order.
  da::KV File;

  const da::KV& KV() const { return File; }
};

// 1 to 64 characters: an ASCII letter or digit, then ASCII letters, digits,
// ".", "_" or "-". Letter case is significant. Also the rule for skin names.
bool ValidPackageName(std::string_view name);

// The package of a parsed file, as the fields above describe.
Package packageFromKV(std::string_view name, std::string_view owner, da::KV kv);

// The names in the reseller's packages.list (file order; a missing file is
// an empty list). "invalid username %q" before any file is read.
Result<std::vector<std::string>> UserPackages(const da::Root& root, std::string_view reseller);

// data/users/<reseller>/packages/<name>.pkg, whether or not the list names
// it. "invalid username %q", then "invalid package name %q", before any file
// is read; kNotFound when the file does not exist; other read errors as they
// are. Owner is the reseller.
Result<Package> LoadUserPackage(const da::Root& root, std::string_view reseller,
                                std::string_view name);

// LoadUserPackage of every listed name, in list order; names that fail to
// load are left out. Only the list's error is returned.
Result<std::vector<Package>> AllUserPackages(const da::Root& root, std::string_view reseller);

// The names in data/admin/packages.list.
Result<std::vector<std::string>> ResellerPackages(const da::Root& root);

// data/admin/packages/<name>.pkg: "invalid package name %q"; kNotFound when
// missing. Owner is "".
Result<Package> LoadResellerPackage(const da::Root& root, std::string_view name);

// As AllUserPackages over the reseller-package list.
Result<std::vector<Package>> AllResellerPackages(const da::Root& root);

// The accounts of the reseller's users.list whose user.conf loads and whose
// package equals `name` without regard to letter case (Unicode simple case
// folding), in users.list order. Accounts that fail to load are skipped;
// the error of reading users.list is returned.
Result<std::vector<std::string>> PackageUsers(const da::Root& root, std::string_view reseller,
                                              std::string_view name);

// JSON form: {"name", "owner", "limits", "features", "skin", "language",
// "email_daily_limit", "raw"}; limits as "unlimited" or a number; "raw" holds
// every key of the file (keys the model does not read, such as a reseller
// package's "ip", reach the browser app through it).
void to_json(nlohmann::ordered_json& j, const Package& p);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_PACKAGES_H_
