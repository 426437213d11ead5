// The change sets that save and delete packages: user packages of the
// acting account and the administrators' reseller packages. The builders
// read the tree and write nothing; callers plan under the write lock
// (planAndCommit), since each one rewrites a whole list file from what it
// read.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_PACKAGES_WRITE_H_
#define ZORVIK_INTERNAL_ACCOUNTS_PACKAGES_WRITE_H_

#include <map>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"

namespace zorvik::da {
struct Account;
}

namespace zorvik::accounts {

// A package as a save request states it; every value is text.
struct PackageSpec {
  std::string Name{};
  std::map<std::string, std::string> Limits{};    // limit key to "unlimited", "" or a number
  std::map<std::string, std::string> Features{};  // feature key to a switch text (IsTrue)
  std::string Skin{};                             // optional
  std::string Language{};                         // optional: "en"
  std::string EmailDailyLimit{};                  // optional
  // Reseller packages only; ignored for user packages.
  std::string IPMode{};  // "shared" (default), "assign" or "sharedreseller"
  std::string IPs{};     // number of addresses, "0" when empty
  std::string DNS{};     // switch
  std::string Oversell{};

  // The package file. Every limit key (not "nusers" for a user package) as
  // Limit text, an absent key "unlimited"; every feature key (not "userssh",
  // "dns", "serverip", "oversell" for a user package) as "ON"/"OFF"; "skin"
  // and "email_daily_limit" only when given; "language" ("en" when empty); for
  // a reseller package also "ip", "ips", and "dns"/"oversell" from the
  // top-level fields. Keys of the maps outside those tables are ignored.
  // Errors, in this order: "package name may contain letters, digits, . _ -",
  // "invalid skin", "invalid language" (not two lower-case letters, optionally
  // "_" and 2-4 letters), "invalid email_daily_limit" (not a whole number),
  // then for a reseller package "ip mode must be shared, assign or
  // sharedreseller" and "invalid ips" (not a whole number).
  Result<da::KV> toKV(bool reseller) const;
};

// Saves a user package of account.Username: the package file (replaced
// whole), the mkdir of its directory, and packages.list sorted with the new
// name when the list lacks it exactly. Unless the account is an
// administrator, the package must lie within its reseller.conf: with
// oversell off each limit at most the allowance of the same key (keys the
// conf lacks or holds unlimited are not checked; an unreadable conf checks
// no limit) — "%s exceeds your reseller allowance of %s"; "ssh" on only with
// "userssh" on — "shell access is not in your reseller allowance"; no
// feature on that the conf holds off — "feature %s is not in your reseller
// allowance". An unreadable packages.list is returned as it is.
Result<da::ChangeSet> SaveUserPackage(const da::Root& root, const da::Account& account,
                                      const PackageSpec& spec);

// Saves a reseller package, as above under data/admin, without allowance.
// "only administrators manage reseller packages" unless the account's level
// is "admin".
Result<da::ChangeSet> SaveResellerPackage(const da::Root& root, const da::Account& account,
                                          const PackageSpec& spec);

// Deletes a user package of account.Username: its file and its entry of
// packages.list (other entries keep their order; none left: an empty file).
// Errors: "invalid package name"; "package is in use by %s" (every user of
// the package, any letter case, joined by ", "); an unreadable list;
// kNotFound when the list lacks the name exactly (the file is not looked at).
Result<da::ChangeSet> DeleteUserPackage(const da::Root& root, const da::Account& account,
                                        std::string_view name);

// Deletes a reseller package. Errors: "only administrators manage reseller
// packages"; "invalid package name"; "package is in use by reseller %s" (the
// first reseller of reseller.list whose reseller.conf holds exactly the
// name); an unreadable list; kNotFound when the list lacks the name.
Result<da::ChangeSet> DeleteResellerPackage(const da::Root& root, const da::Account& account,
                                            std::string_view name);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_PACKAGES_WRITE_H_
