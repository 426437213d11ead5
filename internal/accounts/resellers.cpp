/*
 * Plans new resellers and administrators, and edits of a reseller.conf, as change sets; nothing is
 * written here. CreateReseller turns the reseller package, or unlimited defaults for an
 * administrator, into a user request and lets CreateUser plan the plain account. It then rewrites
 * user.conf inside that set and adds the reseller files and the level list. ModifyReseller
 * compares the wanted values with the stored ones and writes only when some key differs. Both
 * refuse an actor below administrator level before they read any file.
 */
#include "internal/accounts/resellers.h"

#include <algorithm>
#include <string>
#include <vector>

#include "internal/accounts/packages.h"
#include "internal/base/strings.h"
#include "internal/da/data_owner.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/tasks.h"

namespace zorvik::accounts {
namespace {

bool ValidIPMode(std::string_view mode) {
  return mode == "shared" || mode == "assign" || mode == "sharedreseller";
}
constexpr std::string_view kBadIPMode = "ip mode must be shared, assign or sharedreseller";

bool Contains(auto keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

Result<da::ChangeSet> CreateReseller(const da::Root& root, const da::Account& actor,
                                     const CreateResellerRequest& request,
                                     const CreateOptions& options) {
  if (actor.Level != da::kLevelAdmin) return Fail(Error("only administrators create resellers"));
  // The trimmed name is used for the account as well as for each path and the level list, so "
  // gold1 " cannot end up under two spellings.
  const std::string name = TrimSpaceCopy(request.User.Username);
  if (!request.IPMode.empty() && !ValidIPMode(request.IPMode)) {
    return Fail(Error(std::string(kBadIPMode)));
  }
  const std::string& package_name = request.User.Package;
  // Stays empty for an administrator, even when the request names a package; the branches below
  // use that to choose the unlimited defaults.
  std::optional<Package> package;
  if (!request.Admin) {
    // The name is checked before it is used to find a package. An empty name is refused here, as a
    // reseller must have a package.
    if (!ValidPackageName(package_name)) return Fail(Error("invalid package"));
    auto p = LoadResellerPackage(root, package_name);
    if (!p) return Fail(Errorf("reseller package {} not found", package_name));
    package = std::move(*p);
  } else if (!package_name.empty() && !ValidPackageName(package_name)) {
    return Fail(Error("invalid package"));
  }

  CreateUserRequest user = request.User;
  user.Username = name;
  // The request names a reseller package, so its values are passed on key by key instead; the real
  // name goes into user.conf further down.
  user.Package = "custom";
  if (package) {
    for (const std::string& k : package->KV().Keys()) {
      // nusers belongs to the reseller and is kept for reseller.conf only. From a package with
      // bandwidth=1000, nusers=10, cgi=ON and extra=kept, the account takes bandwidth as a limit
      // and cgi as a feature; the other two are left out.
      if (k != "nusers" && Contains(da::LimitKeys, k)) {
        user.Limits[k] = package->KV().Get(k);
      } else if (Contains(da::FeatureKeys, k)) {
        user.Features[k] = package->KV().Get(k);
      }
    }
  } else {
    for (std::string_view k : da::LimitKeys) user.Limits[std::string(k)] = "unlimited";
    for (std::string_view k : da::FeatureKeys) user.Features[std::string(k)] = "ON";
  }
  // The level list is read before anything is planned, so an unreadable one
  // stops the creation rather than being replaced by the one new name.
  const std::string list_name = request.Admin ? "admin.list" : "reseller.list";
  std::vector<std::string> level_list = TRY(da::ReadList(root.Admin(list_name)));

  da::ChangeSet set = TRY(CreateUser(root, actor, user, options));

  const std::string conf_path = root.User(name, "user.conf");
  // Edits the planned user.conf in place, so CreateUser's mode and owner for it stay. conf_file
  // points into set.Files, so its last use must come before the WriteFileOwned calls below add to
  // the set.
  auto conf_file = std::find_if(set.Files.begin(), set.Files.end(),
                                [&](const da::FileChange& f) { return f.Path == conf_path; });
  if (conf_file == set.Files.end()) return Fail(Error("new account has no user.conf"));
  da::KV conf = TRY(da::ParseKV(conf_file->Data));
  conf.Set("usertype", request.Admin ? "admin" : "reseller");
  conf.Set("package", request.Admin ? std::string("admin") : package_name);
  conf_file->Data = TRY(conf.BytesSorted());

  const std::string owner = da::ownerOfDataFiles(root);
  da::KV rconf;
  if (package) {
    // Unlike the account's own limits above, this copies all package keys, including nusers and
    // keys that are neither limit nor feature.
    for (const std::string& k : package->KV().Keys()) rconf.Set(k, package->KV().Get(k));
  } else {
    for (std::string_view k : da::LimitKeys) rconf.Set(k, "unlimited");
    for (std::string_view k : da::FeatureKeys) rconf.Set(k, "ON");
  }
  // These keys are set after the copy so that they win over the package: with ip=assign there and
  // no mode in the request, the result is "shared".
  rconf.Set("ip", request.IPMode.empty() ? "shared" : request.IPMode);
  rconf.Set("ips", "0");
  rconf.Set("ns1", actor.NS1);
  rconf.Set("ns2", actor.NS2);
  // An administrator created with a package name keeps that name here, while user.conf says
  // "admin" in either case.
  rconf.Set("package", package_name.empty() ? "admin" : package_name);
  rconf.Set("subject", kDefaultWelcomeSubject);
  rconf.Set("additional_bandwidth", "0");
  rconf.Set("sentwarning_bandwidth", "no");
  rconf.Set("sentwarning_inode", "no");
  rconf.Set("sentwarning_quota", "no");
  set.WriteFileOwned(root.User(name, "reseller.conf"), TRY(rconf.BytesSorted()), 0600, owner,
                     "reseller.conf");
  da::KV zeros;
  // A new reseller has given out and used nothing, so the allocation and usage files start with
  // the same zeros.
  for (std::string_view k : da::LimitKeys) zeros.Set(k, "0");
  const std::string zero_text = TRY(zeros.BytesSorted());
  set.WriteFileOwned(root.User(name, "reseller.allocation"), zero_text, 0600, owner,
                     "reseller.allocation");
  set.WriteFileOwned(root.User(name, "reseller.usage"), zero_text, 0600, owner, "reseller.usage");
  set.WriteFileOwned(root.User(name, "users.list"), "", 0600, owner, "users.list");
  set.WriteFileOwned(root.User(name, "packages.list"), "", 0600, owner, "packages.list");
  // CreateUser checked the address (ValidIP), so it is one line.
  set.WriteFileOwned(root.User(name, "ip.list"), request.User.IP + "\n", 0600, owner, "ip.list");
  const std::string packages_dir = root.User(name, "packages");
  set.Run("packages dir", da::MkdirBin(), {"-p", packages_dir});
  // The welcome text is optional: when the actor's cannot be read, the set simply has no such
  // file.
  if (auto welcome = da::ReadWholeFile(root.User(actor.Username, "u_welcome.txt"))) {
    set.WriteFileOwned(root.User(name, "u_welcome.txt"), *welcome, 0600, owner,
                       "default welcome message");
  }
  // Sorted again after the addition: "resel" plus "gold1" gives "gold1", "resel".
  level_list.push_back(name);
  std::sort(level_list.begin(), level_list.end());
  set.WriteFileOwned(root.Admin(list_name), TRY(da::joinLines(level_list)), 0600, owner, list_name);
  set.Title = (request.Admin ? "Create administrator " : "Create reseller ") + name;
  return set;
}

Result<da::ChangeSet> ModifyReseller(const da::Root& root, const da::Account& actor,
                                     std::string_view name,
                                     const std::map<std::string, std::string>& limits,
                                     const std::map<std::string, std::string>& features,
                                     std::string_view ip_mode) {
  if (actor.Level != da::kLevelAdmin) return Fail(Error("only administrators modify resellers"));
  da::ResellerConf conf = TRY(da::LoadResellerConf(root, name));
  da::KV kv = conf.KV();
  std::vector<std::string> changed;
  // Leaves a key alone when it already has the value, so changed holds only real differences, each
  // once and in the order they were made.
  auto set_key = [&](const std::string& k, const std::string& v) {
    auto old = kv.Lookup(k);
    if (old && *old == v) return;
    kv.Set(k, v);
    if (std::find(changed.begin(), changed.end(), k) == changed.end()) changed.push_back(k);
  };
  for (const auto& [k, v] : limits) {
    if (!Contains(da::LimitKeys, k)) return Fail(Errorf("unknown limit {}", Quote(k)));
    // Normalised before the comparison, so another spelling of the stored limit does not count as
    // a change.
    set_key(k, da::ParseLimit(v).String());
  }
  for (const auto& [k, v] : features) {
    if (!Contains(da::FeatureKeys, k)) return Fail(Errorf("unknown feature {}", Quote(k)));
    set_key(k, da::IsTrue(v) ? "ON" : "OFF");
  }
  if (!ip_mode.empty()) {
    if (!ValidIPMode(ip_mode)) return Fail(Error(std::string(kBadIPMode)));
    set_key("ip", std::string(ip_mode));
  }
  da::ChangeSet set;
  set.Title = "Modify reseller " + std::string(name);
  // Returns the titled set without a file or a task, so an edit without effect rewrites nothing
  // and queues no cache refresh.
  if (changed.empty()) return set;
  set.WriteFileOwned(root.User(name, "reseller.conf"), TRY(kv.BytesSorted()), 0600,
                     da::ownerOfDataFiles(root), "reseller.conf: " + Join(changed, ", "));
  TRY(set.Enqueue(da::NewTask("cache", "showallusers", {"user", name})));
  return set;
}

}  // namespace zorvik::accounts
