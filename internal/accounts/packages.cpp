/*
 * Turns package files and their list files into Package values, and a Package into JSON. Loading
 * by name checks the names first, builds the path from them and hands the parsed file to
 * packageFromKV. The bulk loaders read a list and run the single loader on each name, so a listed
 * name passes the same checks as one given by a caller. No call leaves state behind for another;
 * the root argument decides which tree is read.
 */
#include "internal/accounts/packages.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/patterns.h"

namespace zorvik::accounts {
namespace {

Error InvalidUsername(std::string_view name) { return Errorf("invalid username {}", Quote(name)); }
Error InvalidPackageName(std::string_view name) {
  return Errorf("invalid package name {}", Quote(name));
}

// The package file at `path`: kNotFound, unwrapped, when it does not exist.
Result<Package> LoadPackageFile(const std::string& path, std::string_view name,
                                std::string_view owner) {
  auto kv = da::ReadKV(path);
  if (!kv) {
    if (IsNotExist(kv.error())) return Fail(kNotFound);
    return Fail(kv.error());
  }
  return packageFromKV(name, owner, std::move(*kv));
}

// The result can be shorter than `names`, with no sign of which entries failed; a name that occurs
// twice is loaded twice and appears twice.
template <typename Load>
std::vector<Package> LoadListed(const std::vector<std::string>& names, Load load) {
  std::vector<Package> out;
  for (const std::string& name : names) {
    auto p = load(name);
    if (p) out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace

bool ValidPackageName(std::string_view name) {
  return da::Matches(da::PatternId::kPackageName, name);
}

Package packageFromKV(std::string_view name, std::string_view owner, da::KV kv) {
  Package p;
  p.Name = name;
  p.Owner = owner;
  for (std::string_view key : da::LimitKeys) {
    if (auto v = kv.Lookup(key)) p.Limits.emplace(std::string(key), da::ParseLimit(*v));
  }
  for (std::string_view key : da::FeatureKeys) {
    // A feature the file holds with a value that is not true is stored as false, while an absent
    // one gets no entry, so the two stay distinct.
    if (auto v = kv.Lookup(key)) p.Features.emplace(std::string(key), da::IsTrue(*v));
  }
  p.Skin = kv.Get("skin");
  p.Language = kv.Get("language");
  p.EmailDailyLimit = da::parseInt(kv.Get("email_daily_limit"));
  p.Raw = kv.Map();
  // The move has to come last: the lookups and the filling of Raw above still need kv intact.
  p.File = std::move(kv);
  return p;
}

Result<std::vector<std::string>> UserPackages(const da::Root& root, std::string_view reseller) {
  if (!da::ValidUsername(reseller)) return Fail(InvalidUsername(reseller));
  return da::ReadList(root.User(reseller, "packages.list"));
}

Result<Package> LoadUserPackage(const da::Root& root, std::string_view reseller,
                                std::string_view name) {
  if (!da::ValidUsername(reseller)) return Fail(InvalidUsername(reseller));
  // The name becomes part of the path, so a name such as "../x", which does not start with a
  // letter or digit, has to be refused before the path is built.
  if (!ValidPackageName(name)) return Fail(InvalidPackageName(name));
  return LoadPackageFile(root.User(reseller, "packages", std::string(name) + ".pkg"), name,
                         reseller);
}

Result<std::vector<Package>> AllUserPackages(const da::Root& root, std::string_view reseller) {
  std::vector<std::string> names = TRY(UserPackages(root, reseller));
  return LoadListed(names,
                    [&](const std::string& n) { return LoadUserPackage(root, reseller, n); });
}

Result<std::vector<std::string>> ResellerPackages(const da::Root& root) {
  return da::ReadList(root.Admin("packages.list"));
}

Result<Package> LoadResellerPackage(const da::Root& root, std::string_view name) {
  if (!ValidPackageName(name)) return Fail(InvalidPackageName(name));
  return LoadPackageFile(root.Admin("packages", std::string(name) + ".pkg"), name, "");
}

Result<std::vector<Package>> AllResellerPackages(const da::Root& root) {
  std::vector<std::string> names = TRY(ResellerPackages(root));
  return LoadListed(names, [&](const std::string& n) { return LoadResellerPackage(root, n); });
}

Result<std::vector<std::string>> PackageUsers(const da::Root& root, std::string_view reseller,
                                              std::string_view name) {
  std::vector<std::string> users = TRY(da::UsersOf(root, reseller));
  std::vector<std::string> out;
  for (const std::string& user : users) {
    auto account = da::LoadAccount(root, user);
    // `name` is only compared, not put in a path, so it needs no check of its form. An account
    // whose package reads "GOLD" is returned for "Gold" and for "gold" alike.
    if (account && EqualFoldUnicode(account->Package, name)) out.push_back(user);
  }
  return out;
}

void to_json(nlohmann::ordered_json& j, const Package& p) {
  // Starting from object() makes a package without limits come out as {} and not as null; features
  // and raw do the same.
  nlohmann::ordered_json limits = nlohmann::ordered_json::object();
  for (const auto& [key, limit] : p.Limits) da::internal::SetJSONLimit(limits[key], limit);
  nlohmann::ordered_json features = nlohmann::ordered_json::object();
  for (const auto& [key, on] : p.Features) features[key] = on;
  j = nlohmann::ordered_json::object();
  j["name"] = p.Name;
  j["owner"] = p.Owner;
  j["limits"] = std::move(limits);
  j["features"] = std::move(features);
  j["skin"] = p.Skin;
  j["language"] = p.Language;
  j["email_daily_limit"] = p.EmailDailyLimit;
  nlohmann::ordered_json raw = nlohmann::ordered_json::object();
  // Raw is a sorted map, so these keys come out in key order, not in the order of the file.
  for (const auto& [key, value] : p.Raw) raw[key] = value;
  j["raw"] = std::move(raw);
}

}  // namespace zorvik::accounts
