/*
 * Turns a requested package into file text and plans the writes for the package file and the list
 * that names it. A save runs the spec through toKV, holds the result against the account's
 * reseller.conf unless an administrator acts, reads the current list and passes both to SaveSet. A
 * delete looks for users or resellers still on the package before DeleteSet plans the removal. A
 * refused check returns its message before a change set is built.
 */
#include "internal/accounts/packages_write.h"

#include <algorithm>
#include <string>
#include <vector>

#include "internal/accounts/packages.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/data_owner.h"
#include "internal/da/limit.h"
#include "internal/da/paths.h"

namespace zorvik::accounts {
namespace {

// The keys that only reseller packages carry.
bool ResellerOnlyKey(std::string_view key) {
  // toKV asks this for feature keys; its limit loop leaves nusers out by name.
  return key == "nusers" || key == "userssh" || key == "dns" || key == "serverip" ||
         key == "oversell";
}

// Plain ranges, because isalpha depends on the locale and is undefined for negative char values.
bool AsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool LowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// ^[a-z]{2}(_[A-Za-z]{2,4})?$
bool ValidLanguage(std::string_view s) {
  // The size test comes first so that s[0] and s[1] exist when they are read.
  if (s.size() < 2 || !LowerLetter(s[0]) || !LowerLetter(s[1])) return false;
  if (s.size() == 2) return true;
  // At least three characters are left here, so s[2] exists. A total of 5 to 7 leaves 2 to 4
  // letters after the underscore: "pt_BR" has 5 and passes, "en_abcde" has 8 and fails.
  if (s[2] != '_' || s.size() < 5 || s.size() > 7) return false;
  return std::all_of(s.begin() + 3, s.end(), AsciiLetter);
}

std::string Lookup(const std::map<std::string, std::string>& m, std::string_view key,
                   std::string_view def) {
  // The map compares std::string keys only, hence the copy. An entry holding "" counts as present;
  // def stands in only for an absent key.
  auto it = m.find(std::string(key));
  return it == m.end() ? std::string(def) : it->second;
}

// The limits and features of a user package against the keeper's
// reseller.conf (see SaveUserPackage).
Result<void> CheckAllowance(const da::Root& root, const da::Account& account, const da::KV& pkg) {
  auto conf = da::LoadResellerConf(root, account.Username);
  // Oversell lifts only the limit checks; the shell and feature checks below run either way.
  if (conf && !conf->Oversell) {
    for (std::string_view key : da::LimitKeys) {
      auto value = pkg.Lookup(key);
      auto allowance = conf->Limits.find(std::string(key));
      if (!value || allowance == conf->Limits.end() || allowance->second.Unlimited) continue;
      const da::Limit want = da::ParseLimit(*value);
      // Only a finite allowance gets this far, so a request for unlimited always exceeds it.
      // Against 1000, a limit of 1000 passes and 1001 is refused.
      if (want.Unlimited || want.Value > allowance->second.Value) {
        return Fail(
            Errorf("{} exceeds your reseller allowance of {}", key, allowance->second.String()));
      }
    }
  }
  // A reseller grants no feature it does not hold; without a readable conf
  // it holds no shell access to grant.
  const da::KV held = conf ? conf->KV() : da::KV();
  // toKV writes switches as exactly "ON" or "OFF", so a plain comparison is enough. Shell access
  // depends on userssh in the conf, not on an ssh key there.
  if (pkg.Get("ssh") == "ON" && !held.Bool("userssh")) {
    return Fail(Error("shell access is not in your reseller allowance"));
  }
  for (std::string_view key : da::FeatureKeys) {
    auto own = held.Lookup(key);
    // A key the conf does not mention passes; only one it holds with an off value refuses the
    // feature.
    if (pkg.Get(key) == "ON" && own && !da::IsTrue(*own)) {
      return Fail(Errorf("feature {} is not in your reseller allowance", key));
    }
  }
  return Ok();
}

// The list with the name added and sorted; unchanged (and `added` false)
// when it holds the name exactly.
std::vector<std::string> WithName(std::vector<std::string> list, const std::string& name,
                                  bool& added) {
  // The comparison is exact, so "Gold" is new to a list that holds "gold".
  added = std::find(list.begin(), list.end(), name) == list.end();
  if (added) {
    list.push_back(name);
    // Sorted by character value, capitals before small letters. Sorting happens only on an
    // addition, so saving a listed name leaves the order of the file alone.
    std::sort(list.begin(), list.end());
  }
  return list;
}

// The save change set over one package directory and list file.
Result<da::ChangeSet> SaveSet(const da::Root& root, std::string title, const std::string& dir,
                              const std::string& list_path, std::vector<std::string> list,
                              const std::string& name, const da::KV& kv) {
  // Done before the set is built, so a value that cannot be written as text ends the save here.
  // Sorted keys give the same package the same text each time.
  std::string data = TRY(kv.BytesSorted());
  bool added = false;
  list = WithName(std::move(list), name, added);
  const std::string owner = da::ownerOfDataFiles(root);
  da::ChangeSet set;
  set.Title = std::move(title);
  // With -p an existing directory is no error, so first and later saves can plan the same command.
  set.Run("packages dir", da::MkdirBin(), {"-p", dir});
  set.WriteFileOwned(dir + "/" + name + ".pkg", std::move(data), 0600, owner, "package file");
  if (added) {
    set.WriteFileOwned(list_path, TRY(da::joinLines(list)), 0600, owner, "packages.list");
  }
  return set;
}

// The delete change set: the package file and the list without the name;
// kNotFound when the list lacks it.
Result<da::ChangeSet> DeleteSet(const da::Root& root, std::string title, const std::string& dir,
                                const std::string& list_path, const std::vector<std::string>& list,
                                std::string_view name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) return Fail(kNotFound);
  std::vector<std::string> rest;
  // Drops every entry equal to the name, so a name listed twice goes completely.
  for (const std::string& entry : list) {
    if (entry != name) rest.push_back(entry);
  }
  da::ChangeSet set;
  set.Title = std::move(title);
  set.DeleteFile(dir + "/" + std::string(name) + ".pkg", "package file");
  set.WriteFileOwned(list_path, TRY(da::joinLines(rest)), 0600, da::ownerOfDataFiles(root),
                     "packages.list");
  return set;
}

Error NotAdmin() { return Error("only administrators manage reseller packages"); }

}  // namespace

Result<da::KV> PackageSpec::toKV(bool reseller) const {
  if (!ValidPackageName(Name)) {
    return Fail(Error("package name may contain letters, digits, . _ -"));
  }
  da::KV kv;
  // The loops walk the key tables and not the request's maps, so an unknown key in a request
  // cannot reach the file.
  for (std::string_view key : da::LimitKeys) {
    if (!reseller && key == "nusers") continue;
    // Parsing and printing again normalises the text: "1024.0" becomes "1024", and "abc" becomes
    // "unlimited".
    kv.Set(key, da::ParseLimit(Lookup(Limits, key, "unlimited")).String());
  }
  for (std::string_view key : da::FeatureKeys) {
    if (!reseller && ResellerOnlyKey(key)) continue;
    kv.Set(key, da::IsTrue(Lookup(Features, key, "")) ? "ON" : "OFF");
  }
  if (!Skin.empty()) {
    // The package name rule also refuses slashes and line breaks. The file holds one key per line,
    // so a line break in a value would start another key.
    if (!ValidPackageName(Skin)) return Fail(Error("invalid skin"));
    kv.Set("skin", Skin);
  }
  const std::string language = Language.empty() ? "en" : Language;
  if (!ValidLanguage(language)) return Fail(Error("invalid language"));
  kv.Set("language", language);
  if (!EmailDailyLimit.empty()) {
    if (!AllDigits(EmailDailyLimit)) return Fail(Error("invalid email_daily_limit"));
    kv.Set("email_daily_limit", EmailDailyLimit);
  }
  if (reseller) {
    const std::string mode = IPMode.empty() ? "shared" : IPMode;
    if (mode != "shared" && mode != "assign" && mode != "sharedreseller") {
      return Fail(Error("ip mode must be shared, assign or sharedreseller"));
    }
    kv.Set("ip", mode);
    const std::string ips = IPs.empty() ? "0" : IPs;
    if (!AllDigits(ips)) return Fail(Error("invalid ips"));
    kv.Set("ips", ips);
    // These two must follow the feature loop, whose values for the same keys they replace: dns
    // "ON" in Features with an empty DNS ends as "OFF".
    kv.Set("dns", da::IsTrue(DNS) ? "ON" : "OFF");
    kv.Set("oversell", da::IsTrue(Oversell) ? "ON" : "OFF");
  }
  return kv;
}

Result<da::ChangeSet> SaveUserPackage(const da::Root& root, const da::Account& account,
                                      const PackageSpec& spec) {
  da::KV kv = TRY(spec.toKV(false));
  // The check sees kv and not the spec, so a limit the request leaves out counts as "unlimited"
  // and is refused where the conf sets a finite allowance.
  if (account.Level != da::kLevelAdmin) TRY(CheckAllowance(root, account, kv));
  // Stopping on an unreadable list keeps the save from replacing it with one that holds only this
  // name.
  std::vector<std::string> list = TRY(UserPackages(root, account.Username));
  return SaveSet(root, "Save package " + spec.Name, root.User(account.Username, "packages"),
                 root.User(account.Username, "packages.list"), std::move(list), spec.Name, kv);
}

Result<da::ChangeSet> SaveResellerPackage(const da::Root& root, const da::Account& account,
                                          const PackageSpec& spec) {
  if (account.Level != da::kLevelAdmin) return Fail(NotAdmin());
  da::KV kv = TRY(spec.toKV(true));
  std::vector<std::string> list = TRY(ResellerPackages(root));
  return SaveSet(root, "Save reseller package " + spec.Name, root.Admin("packages"),
                 root.Admin("packages.list"), std::move(list), spec.Name, kv);
}

Result<da::ChangeSet> DeleteUserPackage(const da::Root& root, const da::Account& account,
                                        std::string_view name) {
  if (!ValidPackageName(name)) return Fail(Error("invalid package name"));
  // Users match in any letter case although the list matches exactly: a user on "GOLD" blocks the
  // delete of "gold".
  auto users = PackageUsers(root, account.Username, name);
  if (users && !users->empty()) {
    return Fail(Errorf("package is in use by {}", Join(*users, ", ")));
  }
  std::vector<std::string> list = TRY(UserPackages(root, account.Username));
  return DeleteSet(root, "Delete package " + std::string(name),
                   root.User(account.Username, "packages"),
                   root.User(account.Username, "packages.list"), list, name);
}

Result<da::ChangeSet> DeleteResellerPackage(const da::Root& root, const da::Account& account,
                                            std::string_view name) {
  if (account.Level != da::kLevelAdmin) return Fail(NotAdmin());
  if (!ValidPackageName(name)) return Fail(Error("invalid package name"));
  auto resellers = da::Resellers(root);
  // The conditional yields a vector by value, which the range-for keeps alive until the loop ends.
  for (const std::string& reseller : resellers ? *resellers : std::vector<std::string>{}) {
    auto conf = da::LoadResellerConf(root, reseller);
    // Exact, unlike the match for users: a conf that holds "R" does not block the delete of "r".
    if (conf && conf->Package == name) {
      return Fail(Errorf("package is in use by reseller {}", reseller));
    }
  }
  std::vector<std::string> list = TRY(ResellerPackages(root));
  return DeleteSet(root, "Delete reseller package " + std::string(name), root.Admin("packages"),
                   root.Admin("packages.list"), list, name);
}

}  // namespace zorvik::accounts
