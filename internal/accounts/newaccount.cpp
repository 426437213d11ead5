/*
 * Plans a new hosting account without changing the system: the checks read the current state, and
 * the outcome is a ChangeSet or the first refusal. CreateUser drives the rest in a fixed order:
 * normalise and validate the request, merge the user.conf layers, hold the merged result against
 * the creator's allowances, pick ids, then list files, commands and tasks. The merged conf is the
 * shared source for limits, feature switches, shell, crontab and name servers. The lists and id
 * counters read during planning are written back whole with the new entry, so nothing else may
 * change them before the set is applied.
 */
#include "internal/accounts/newaccount.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/accounts/packages.h"
#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/da/data_owner.h"
#include "internal/da/domains.h"
#include "internal/da/email.h"
#include "internal/da/ips.h"
#include "internal/da/paths.h"
#include "internal/da/tasks.h"
#include "internal/domains/zone.h"
#include "internal/domains/zone_write.h"
#include "internal/mail/mailfiles.h"

namespace zorvik::accounts {
namespace {

// How many ids above the highest handed out are tried before giving up.
constexpr int64_t kIDCandidates = 1000;

bool IsLimitKey(std::string_view key) {
  return std::find(da::LimitKeys.begin(), da::LimitKeys.end(), key) != da::LimitKeys.end();
}
bool IsFeatureKey(std::string_view key) {
  return std::find(da::FeatureKeys.begin(), da::FeatureKeys.end(), key) != da::FeatureKeys.end();
}

// A limit as the allowance and quota figures count it: negative buys nothing.
double Counted(const da::Limit& l) { return l.Value < 0 ? 0 : l.Value; }

// `lines` with `line` appended, read from `path` (a missing file is empty).
Result<std::string> Appended(const std::string& path, const std::string& line) {
  // A list that exists but cannot be read ends the whole plan through TRY; otherwise the rewrite
  // would replace all its entries with the single new line.
  std::vector<std::string> lines = TRY(da::readLines(path));
  lines.push_back(line);
  return da::joinLines(lines);
}

// The three commands that make a directory with its owner and mode.
void MakeDir(da::ChangeSet& set, const std::string& path, const std::string& owner,
             std::string_view mode) {
  // mkdir -p also succeeds on a folder that is already there, which lets a creation run over
  // leftovers. The chown and chmod touch only the last path component, so parents that -p makes on
  // the way would keep the running user's ownership; callers therefore list each parent in its own
  // call first.
  set.Run("mkdir " + path, da::MkdirBin(), {"-p", path});
  set.Run("chown " + path, da::ChownBin(), {owner, path});
  set.Run("chmod " + path, "/bin/chmod", {std::string(mode), path});
}


}  // namespace

// Lowest layer of buildUserConf: a package key or a request feature of the same name replaces the
// value. The map is allocated once and never freed, so references to it stay valid even during
// program exit.
const std::map<std::string, std::string, std::less<>>& DefaultFeatures() {
  static const auto* features = new std::map<std::string, std::string, std::less<>>{
      {"aftp", "OFF"},      {"auto_security_txt", "OFF"},
      {"catchall", "OFF"},  {"cgi", "OFF"},
      {"clamav", "OFF"},    {"cron", "ON"},
      {"dnscontrol", "ON"}, {"git", "OFF"},
      {"jail", "OFF"},      {"login_keys", "OFF"},
      {"php", "ON"},        {"redis", "OFF"},
      {"spam", "ON"},       {"ssh", "OFF"},
      {"ssl", "ON"},        {"suspend_at_limit", "ON"},
      {"sysinfo", "ON"},    {"wordpress", "OFF"},
  };
  return *features;
}

// The pattern is compiled on the first call and shared afterwards. The size test comes first, so
// an overlong text is refused without running the match.
bool ValidEmail(std::string_view text) {
  static const RE2 kEmail("^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}$");
  return text.size() < 254 && RE2::FullMatch(re2::StringPiece(text.data(), text.size()), kEmail);
}

// The lookup result is reduced to found or not found, so a lookup that fails for another reason
// also reads as "no such user".
NameExists SystemUserExists = [](std::string_view name) {
  return static_cast<bool>(da::SystemUID(name));
};
NameExists SystemGroupExists = [](std::string_view name) {
  return static_cast<bool>(da::SystemGID(name));
};
// These defaults call through the SystemUserExists and SystemGroupExists variables at each call
// instead of copying them, so replacing those two also changes the answers here until these are
// replaced themselves.
NameExists OwnerUserExists = [](std::string_view name) { return SystemUserExists(name); };
NameExists OwnerGroupExists = [](std::string_view name) { return SystemGroupExists(name); };

bool CreationLeftovers(const std::string& home) {
  namespace fs = std::filesystem;
  // Enough for the folders a creation makes; a larger tree is someone's.
  constexpr int kMaxEntries = 256;
  struct stat st;
  // lstat does not follow a link, so a home that is itself a symbolic link is not a folder here
  // and gives false, as does a missing home. CreateUser then refuses the link instead of working
  // through it.
  if (::lstat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  // Links are looked at, never followed.
  fs::recursive_directory_iterator it(home, fs::directory_options::none, ec);
  int seen = 0;
  // An empty folder skips the loop and counts as leftovers. A failed step sets ec and ends the
  // loop, and the final return then answers false, so a tree that could not be read completely is
  // treated as someone's.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The count includes folders and links, not just files: 256 entries are still accepted and the
    // 257th ends the walk with false.
    if (++seen > kMaxEntries) return false;
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return false;
    if (fs::is_directory(status) || fs::is_symlink(status)) continue;
    const std::string name = it->path().filename().string();
    // Depth 0 means directly inside home: home/.shadow passes, while home/tmp/.shadow falls
    // through to the refusal below, as do sockets, devices and other regular files.
    if (fs::is_regular_file(status) && it.depth() == 0 &&
        (name == ".shadow" || name.starts_with(".shadow.tmp-"))) {
      continue;
    }
    return false;
  }
  return !ec;
}

bool UsernameTaken(const da::Root& root, std::string_view name) {
  struct stat st;
  // The data file is tested before the system databases, so an account whose user.conf exists is
  // taken even if its system user was never made or is already gone.
  if (::stat(root.User(name, "user.conf").c_str(), &st) == 0) return true;
  return SystemUserExists(name) || SystemGroupExists(name);
}

Result<bool> DomainTaken(const da::Root& root, std::string_view domain) {
  // The accounts' own lists are asked first; the mail list below catches a domain that is still
  // listed for mail without an account holding it.
  if (da::DomainOwner(root, domain)) return true;
  std::vector<std::string> lines = TRY(da::readLines(da::JoinPath({da::MailRoot(), "domains"})));
  const std::string want = ToLower(domain);
  for (const std::string& l : lines) {
    // Each line is brought to canonical form before comparing, so " Example.COM " in the file
    // matches a request for example.com. Lines without a canonical form, such as blank ones, are
    // skipped.
    if (auto listed = da::CanonicalDomain(TrimSpace(l)); listed && *listed == want) return true;
  }
  return false;
}

Result<void> resellerIPAllowed(const da::Root& root, const da::Account& creator,
                               std::string_view address) {
  if (!da::ValidIP(address)) return Fail(Errorf("invalid IP {}", Quote(address)));
  if (creator.Level == da::kLevelAdmin) {
    // An ip.list that cannot be read gives the same refusal as an address that is not in it.
    auto ips = da::IPs(root);
    if (ips && std::find(ips->begin(), ips->end(), address) != ips->end()) return Ok();
    return Fail(Errorf("IP {} is not configured on this server", address));
  }
  // Two independent ways to pass: the reseller's own list, or the shared pool when ServerIP is on.
  // A failed read of either one just closes that way, and the final refusal covers both.
  auto own = da::ResellerIPs(root, creator.Username);
  if (own && std::find(own->begin(), own->end(), address) != own->end()) return Ok();
  auto conf = da::LoadResellerConf(root, creator.Username);
  if (conf && conf->ServerIP) {
    const std::string status = poolStatus(root, address);
    if (status == "server" || status == "shared") return Ok();
  }
  return Fail(Errorf("IP {} is not available to this reseller", address));
}

std::string poolStatus(const da::Root& root, std::string_view address) {
  if (!da::ValidIP(address)) return "";
  auto record = da::ReadKV(root.Admin("ips", address));
  // "" and "free" stay distinct: no readable record against a record without a status. Neither
  // equals "server" or "shared", so callers here reject both.
  if (!record) return "";
  return record->GetDefault("status", "free");
}

std::string firstIP(const da::Root& root) {
  auto ips = da::IPs(root);
  if (!ips || ips->empty()) return "";
  for (const std::string& a : *ips) {
    const std::string status = poolStatus(root, a);
    if (status == "server" || status == "shared") return a;
  }
  // Reached when no record qualifies. The result may then be an address that resellerIPAllowed
  // refuses to a reseller, so it is a suggestion and not a grant.
  return ips->front();
}

Result<da::KV> buildUserConf(const da::Root& root, const da::Account& creator,
                             const Package* package, std::chrono::system_clock::time_point now,
                             const CreateUserRequest& request) {
  da::KV kv;
  // The layers are written from weakest to strongest and each Set replaces an earlier value, so
  // the order of the blocks in this function is the precedence. A limit of "unlimited" from the
  // defaults, 500 from the package and 200 from the request ends as 200.
  for (const auto& [k, v] : DefaultFeatures()) kv.Set(k, v);
  for (std::string_view k : da::LimitKeys) {
    // nusers gets no default, so the key appears in user.conf only when the package or the request
    // names it.
    if (k != "nusers") kv.Set(k, "unlimited");
  }
  if (package != nullptr) {
    for (const std::string& k : package->KV().Keys()) kv.Set(k, package->KV().Get(k));
  }
  // All keys are checked before any request value is stored, limits ahead of features, so a
  // request with both kinds of unknown key reports the limit.
  for (const auto& [k, v] : request.Limits) {
    if (!IsLimitKey(k)) return Fail(Errorf("unknown limit {}", Quote(k)));
  }
  for (const auto& [k, v] : request.Features) {
    if (!IsFeatureKey(k)) return Fail(Errorf("unknown feature {}", Quote(k)));
  }
  // Values are stored in the normal form of ParseLimit, and switches as ON or OFF; a feature text
  // that IsTrue does not accept becomes OFF instead of an error.
  for (const auto& [k, v] : request.Limits) kv.Set(k, da::ParseLimit(v).String());
  for (const auto& [k, v] : request.Features) kv.Set(k, da::IsTrue(v) ? "ON" : "OFF");

  std::string ns1 = creator.NS1, ns2 = creator.NS2;
  // The two name servers are replaced as a pair once the reseller.conf has a first one, so a
  // second server from the creator's account is never mixed with a first one from the
  // reseller.conf.
  if (auto conf = da::LoadResellerConf(root, creator.Username); conf && !conf->NS1.empty()) {
    ns1 = conf->NS1;
    ns2 = conf->NS2;
  }
  // The fixed keys come after the layers, so a package that carries keys such as creator, username
  // or suspended cannot decide them. Only language and skin keep a value that is already there.
  kv.Set("account", "ON");
  kv.Set("additional_bandwidth", "0");
  kv.Set("creator", creator.Username);
  kv.Set("date_created", da::FormatDADate(now));
  kv.Set("demo", "no");
  kv.Set("domain", request.Domain);
  kv.Set("email", request.Email);
  kv.Set("ip", request.IP);
  if (!kv.Has("language")) kv.Set("language", "en");
  kv.Set("name", request.Username);
  kv.Set("notify_on_all_twostep_auth_failures", "yes");
  kv.Set("ns1", ns1);
  kv.Set("ns2", ns2);
  kv.Set("package", request.Package);
  kv.Set("sentnotice_quota_full", "no");
  kv.Set("sentwarning_bandwidth", "no");
  kv.Set("sentwarning_inode", "no");
  kv.Set("sentwarning_quota", "no");
  if (!kv.Has("skin")) kv.Set("skin", "evolution");
  kv.Set("suspended", "no");
  kv.Set("twostep_auth", "no");
  kv.Set("username", request.Username);
  kv.Set("usertype", "user");
  kv.Set("zoom", "100");
  // Removed after all layers are in, so a package that holds this key does not pass it on to the
  // account.
  kv.Delete("email_daily_limit_pkg");
  return kv;
}

Result<void> checkResellerAllowance(const da::Root& root, const da::Account& creator,
                                    const std::map<std::string, da::Limit>& limits,
                                    std::string_view leave_out) {
  if (creator.Level == da::kLevelAdmin) return Ok();
  auto conf = da::LoadResellerConf(root, creator.Username);
  if (!conf || conf->Oversell) return Ok();
  std::vector<std::string> users = TRY(da::UsersOf(root, creator.Username));
  std::map<std::string, double> sums;
  for (const std::string& name : users) {
    // Leaving out an account lets a caller test new limits for it without its old ones being added
    // on top. CreateUser passes "" because the new account is not yet in the list.
    if (name == leave_out) continue;
    auto account = da::LoadAccount(root, name);
    // A listed account that cannot be loaded adds nothing to the sums and does not stop the check.
    if (!account) continue;
    for (const auto& [k, l] : account->Limits) {
      // Unlimited values have no figure to add. An existing unlimited account therefore does not
      // use up the allowance; only a newly given unlimited value is refused.
      if (!l.Unlimited) sums[k] += Counted(l);
    }
  }
  return withinResellerAllowance(*conf, sums, limits);
}

double allowanceCounted(const da::Limit& l) { return Counted(l); }

Result<void> withinResellerAllowance(const da::ResellerConf& conf,
                                     const std::map<std::string, double>& sums,
                                     const std::map<std::string, da::Limit>& limits) {
  for (const auto& [k, given] : limits) {
    auto allowed = conf.Limits.find(k);
    // A key missing from the reseller.conf sets no bound, the same as an unlimited one.
    if (allowed == conf.Limits.end() || allowed->second.Unlimited) continue;
    const std::string allowance = allowed->second.String();
    if (given.Unlimited) {
      return Fail(Errorf("{}: unlimited exceeds your reseller allowance of {}", k, allowance));
    }
    auto held = sums.find(k);
    const double sum = held == sums.end() ? 0 : held->second;
    // Reaching the allowance exactly is permitted: with 800 of 1000 allocated, 200 passes and 201
    // is refused. When the sum is already above the allowance, even a new limit of 0 is refused.
    if (sum + Counted(given) > allowed->second.Value) {
      return Fail(Errorf("{}: {} would exceed your reseller allowance ({} of {} already allocated)",
                         k, given.String(), da::Limit{false, sum}.String(), allowance));
    }
  }
  return Ok();
}

// Both counters are read here and replaced by CreateUser with the ids it chose, so a skipped range
// of taken ids is not searched again next time.
Result<int64_t> HighUID(const da::Root& root) {
  return da::ReadNumber(root.Admin("high_uid.number"));
}
Result<int64_t> HighGID(const da::Root& root) {
  return da::ReadNumber(root.Admin("high_gid.number"));
}

Result<std::string> NameByIDInFile(const std::string& path, int64_t id) {
  const std::vector<std::string> lines = TRY(da::readLines(path));
  const std::string want = std::to_string(id);
  for (const std::string& l : lines) {
    // passwd and group lines both keep the id in the third field, so one parser serves both:
    // "bob:x:1005:" gives bob for 1005. The comparison is on text, so an id written with leading
    // zeros does not match, and lines with fewer than three fields are ignored.
    std::vector<std::string> f = Split(l, ":");
    if (f.size() >= 3 && f[2] == want) return f[0];
  }
  return Fail(kNotFound);
}

NameByID LookupUserByUID = [](int64_t uid) { return NameByIDInFile("/etc/passwd", uid); };
NameByID LookupGroupByGID = [](int64_t gid) { return NameByIDInFile("/etc/group", gid); };

Result<NewIDs> nextIDs(const da::Root& root) {
  const int64_t high_uid = TRY(HighUID(root));
  const int64_t high_gid = TRY(HighGID(root));
  // An id is taken only when the lookup finds its owner; a failing lookup
  // (no owner, or a database that cannot be read) counts as free.
  auto first_free = [](int64_t high, const NameByID& lookup) -> std::optional<int64_t> {
    // With a high mark of 1004 and 1005 already owned, the result is 1006. The last id tried is
    // high + kIDCandidates itself.
    for (int64_t id = high + 1; id <= high + kIDCandidates; ++id) {
      if (!lookup(id)) return id;
    }
    return std::nullopt;
  };
  NewIDs ids;
  auto uid = first_free(high_uid, LookupUserByUID);
  if (!uid) return Fail(Error("no free uid"));
  // uid and gid are searched separately from their own marks, so an account's two numbers may
  // differ; code that uses them must not assume they are equal.
  auto gid = first_free(high_gid, LookupGroupByGID);
  if (!gid) return Fail(Error("no free gid"));
  ids.uid = *uid;
  ids.gid = *gid;
  return ids;
}

namespace {

// The checks a creator of level reseller passes for the switches it grants:
// no more than its reseller.conf holds.
Result<void> CheckGrantedFeatures(const da::Root& root, const da::Account& creator,
                                  const da::KV& conf) {
  if (creator.Level != da::kLevelReseller) return Ok();
  auto rconf = da::LoadResellerConf(root, creator.Username);
  if (!rconf) return Ok();
  // conf is the merged user.conf, so a switch that is on only through a default or the package is
  // refused as well; the request has to turn it off to pass. Shell access has its own test because
  // it is governed by UserSSH.
  if (!rconf->UserSSH && conf.Bool("ssh")) {
    return Fail(Error("shell access is not in your reseller allowance"));
  }
  for (std::string_view k : da::FeatureKeys) {
    // A switch the reseller.conf holds off (any text that is not true).
    auto held = rconf->KV().Lookup(k);
    // A key absent from the reseller.conf is no restriction; only one that is present and not true
    // blocks the switch.
    if (held && !da::IsTrue(*held) && conf.Bool(k)) {
      return Fail(Errorf("feature {} is not in your reseller allowance", k));
    }
  }
  return Ok();
}

// The login shell of the new system user.
std::string ShellOf(const da::KV& conf) {
  // jail matters for the login shell only when ssh is on: ssh OFF with jail ON still gives
  // /bin/false.
  if (!conf.Bool("ssh")) return "/bin/false";
  return conf.Bool("jail") ? "/usr/bin/jailshell" : "/bin/bash";
}

// setquota's KiB figure of a limit in MB ("0" for none).
int64_t QuotaBlocks(const std::map<std::string, da::Limit>& limits) {
  auto q = limits.find("quota");
  // setquota takes 0 as no limit, which is why an absent or unlimited quota becomes 0. Fractions
  // of a MB survive the conversion: 1.5 gives 1536 blocks.
  if (q == limits.end() || q->second.Unlimited) return 0;
  return static_cast<int64_t>(std::floor(1024 * Counted(q->second)));
}
int64_t QuotaInodes(const std::map<std::string, da::Limit>& limits) {
  auto i = limits.find("inode");
  if (i == limits.end() || i->second.Unlimited) return 0;
  return static_cast<int64_t>(std::floor(Counted(i->second)));
}

Result<std::string> SortedKV(const da::KV& kv) { return kv.BytesSorted(); }

// Every user and group the set's chown commands name (rather than number)
// exists: on a host without one (the "access" group) the creation would
// stop after its system user was made.
Result<void> CheckNamedOwners(const da::ChangeSet& set) {
  const std::string chown = da::ChownBin();
  for (const da::Command& c : set.Cmds) {
    if (c.Path != chown) continue;
    // The first argument that is not an option is the owner: in {"-h", "1005:1005", path} it is
    // "1005:1005". A command with options only is passed over.
    auto spec = std::find_if(c.Args.begin(), c.Args.end(),
                             [](const std::string& a) { return !a.starts_with("-"); });
    if (spec == c.Args.end()) continue;
    // For "1005:access" the user part is all digits and is skipped, and the group access is looked
    // up. The new account's own user does not exist at planning time, so the commands must give it
    // by number or this check would refuse every creation.
    Cut parts = CutString(*spec, ":");
    if (!parts.before.empty() && !AllDigits(parts.before) && !OwnerUserExists(parts.before)) {
      return Fail(Errorf("system user {} does not exist", parts.before));
    }
    if (parts.found && !parts.after.empty() && !AllDigits(parts.after) &&
        !OwnerGroupExists(parts.after)) {
      return Fail(Errorf("system group {} does not exist", parts.after));
    }
  }
  return Ok();
}

}  // namespace

Result<da::ChangeSet> CreateUser(const da::Root& root, const da::Account& creator,
                                 CreateUserRequest req, const CreateOptions& options) {
  // One moment serves both date_created and the zone serial, so the two cannot fall on different
  // days.
  const auto now = options.Now.value_or(std::chrono::system_clock::now());
  req.Username = TrimSpaceCopy(req.Username);
  // A name with no one form goes on lower-cased for the test below to refuse.
  auto canonical = da::CanonicalDomain(TrimSpace(req.Domain));
  req.Domain = canonical ? std::move(*canonical) : ToLower(TrimSpace(req.Domain));
  req.Email = TrimSpaceCopy(req.Email);
  const int64_t max_len = options.MaxUsernameLength < 1 ? 10 : options.MaxUsernameLength;
  // References into req, bound after trimming and lower-casing; everything below sees the
  // normalised names, and later assignments to these fields would show through.
  const std::string& user = req.Username;
  const std::string& domain = req.Domain;

  // The name must pass before UsernameTaken and HomeOf, because both build file paths from it.
  if (!da::ValidUsername(user) || static_cast<int64_t>(user.size()) > max_len) {
    return Fail(
        Errorf("username must be lower-case letters/digits, start with a letter and be at most {} "
               "characters",
               max_len));
  }
  if (UsernameTaken(root, user)) return Fail(Errorf("username {} already exists", user));
  // Root must not take over (chown) what a former account left behind; a
  // home holding only what an unfinished creation leaves is made again.
  const std::string home = da::HomeOf(user);
  struct stat st;
  // Any existing object at the path counts, including a dangling link, since lstat looks at the
  // link itself.
  if (::lstat(home.c_str(), &st) == 0 && !CreationLeftovers(home)) {
    return Fail(Errorf("home {} already exists", home));
  }
  if (!da::ValidDomain(domain)) return Fail(Errorf("invalid domain {}", Quote(domain)));
  if (TRY(DomainTaken(root, domain))) {
    return Fail(Errorf("domain {} already exists on this server", domain));
  }
  if (!ValidEmail(req.Email)) return Fail(Error("a valid email address is required"));
  // Both are required: the hash is what gets written to the files and to chpasswd, and the plain
  // password is only tested for being there.
  if (options.PasswordHash.empty() || req.Password.empty()) {
    return Fail(Error("password required"));
  }
  // Filled before the check, so the default address must be allowed to this creator too; an empty
  // default is refused as an invalid IP.
  if (req.IP.empty()) req.IP = options.DefaultIP;
  TRY(resellerIPAllowed(root, creator, req.IP));

  std::optional<Package> package;
  // "custom" leaves package unset, so the conf comes from the defaults and the request alone.
  if (req.Package != "custom") {
    if (!ValidPackageName(req.Package)) return Fail(Error("invalid package"));
    auto p = LoadUserPackage(root, creator.Username, req.Package);
    if (!p) return Fail(Errorf("package {} not found", req.Package));
    package = std::move(*p);
  }
  da::KV conf = TRY(buildUserConf(root, creator, package ? &*package : nullptr, now, req));

  // Limits are parsed back from the merged conf, so defaults and package values are tested like
  // requested ones. A limit nobody set is "unlimited" here, which a reseller with a finite
  // allowance for that key cannot give.
  std::map<std::string, da::Limit> limits;
  for (std::string_view k : da::LimitKeys) {
    if (auto v = conf.Lookup(k)) limits[std::string(k)] = da::ParseLimit(*v);
  }
  TRY(checkResellerAllowance(root, creator, limits, ""));
  TRY(CheckGrantedFeatures(root, creator, conf));

  // The creator's users.list: the user limit counts it and file 16 rewrites
  // it, so a list that cannot be read stops the creation.
  std::vector<std::string> users = TRY(da::UsersOf(root, creator.Username));
  if (auto rconf = da::LoadResellerConf(root, creator.Username)) {
    // Without an nusers key there is no user limit, as the allowance reads
    // missing keys.
    auto n = rconf->Limits.find("nusers");
    // The new account is counted in: with a limit of 10, nine existing users pass (10 > 10 is
    // false) and ten are refused.
    if (n != rconf->Limits.end() && !n->second.Unlimited &&
        static_cast<double>(users.size()) + 1 > n->second.Value) {
      return Fail(Errorf("user limit ({}) reached", n->second.String()));
    }
  }
  const NewIDs ids = TRY(nextIDs(root));

  // --- The change set.
  const std::string uid = std::to_string(ids.uid);
  const std::string gid = std::to_string(ids.gid);
  const std::string& hash = options.PasswordHash;
  const std::string& ip = req.IP;
  const std::string owner = da::ownerOfDataFiles(root);
  const std::string data_dir = root.User(user);
  const std::string mail_dir = TRY(mail::vdir(domain));
  const std::string mail_owner(mail::kMailFileOwner);
  int64_t mail_gid = 12;
  // The number above stays in use when the host's mail group cannot be looked up.
  if (auto g = da::LookupGID("mail")) mail_gid = *g;
  auto dfile = [&](std::string_view name) { return root.User(user, name); };
  auto in_home = [&](std::string_view rel) { return da::JoinPath({home, rel}); };
  const std::string ddir = "domains/" + domain;

  // Files are written before the commands run, so the system user does not exist yet when they are
  // placed. That is why .shadow is given its owner by uid instead of by name.
  da::ChangeSet set;
  set.Title = "Create user " + user + " (" + domain + ")";
  // Once groupadd or useradd ran, the data files are what the delete of the
  // half-made account goes by.
  set.KeepFilesAfterCommands = true;
  set.WriteFile(root.Admin("high_uid.number"), uid + "\n", 0600, "next uid");
  set.WriteFile(root.Admin("high_gid.number"), gid + "\n", 0600, "next gid");
  set.WriteSecretFile(in_home(".shadow"), hash + "\n", 0640, uid + ":mail",
                      "mail password for the system mailbox");
  set.WriteFileOwned(dfile("user.conf"), TRY(SortedKV(conf)), 0600, owner, "user.conf");
  set.WriteFileOwned(dfile("domains.list"), domain + "\n", 0600, owner, "domains.list");
  set.WriteFileOwned(dfile("user_ip.list"), ip + "\n", 0600, owner, "user_ip.list");

  da::KV usage;
  for (const char* k :
       {"bandwidth", "db_quota", "domainptr", "email_deliveries", "email_deliveries_incoming",
        "email_deliveries_outgoing", "email_quota", "inode", "mysql", "nemailf", "nemailml",
        "nemailr", "nsubdomains", "other_quota", "quota", "quota_without_system"}) {
    usage.Set(k, "0");
  }
  // These start at 1 to match the first domain, the system mailbox and the FTP login that the same
  // set plans.
  for (const char* k : {"ftp", "nemails", "vdomains"}) usage.Set(k, "1");
  usage.Set("redis_enabled", "no");
  set.WriteFileOwned(dfile("user.usage"), TRY(SortedKV(usage)), 0600, owner, "user.usage");

  da::KV dconf;
  dconf.Set("UseCanonicalName", "OFF");
  dconf.Set("active", "yes");
  dconf.Set("bandwidth", "unlimited");
  // cgi, php and ssl are copied from the merged user.conf, so the first domain starts with the
  // switches the account was granted.
  dconf.Set("cgi", conf.Get("cgi"));
  dconf.Set("defaultdomain", "yes");
  dconf.Set("domain", domain);
  dconf.Set("force_ssl", "no");
  dconf.Set("ip", ip);
  dconf.Set("open_basedir", "ON");
  dconf.Set("php", conf.Get("php"));
  dconf.Set("quota", "unlimited");
  dconf.Set("safemode", "OFF");
  dconf.Set("ssl", conf.Get("ssl"));
  dconf.Set("suspended", "no");
  dconf.Set("username", user);
  set.WriteFileOwned(dfile(ddir + ".conf"), TRY(SortedKV(dconf)), 0600, owner, "domain conf");

  da::KV ftp;
  ftp.Set("Anonymous", "no");
  ftp.Set("AnonymousUpload", "no");
  ftp.Set("AuthUserFile", dfile("ftp.passwd"));
  ftp.Set("DefaultRoot", in_home(ddir + "/public_ftp"));
  ftp.Set("ExtendedLog", "/var/log/proftpd/" + ip + ".bytes");
  ftp.Set("MaxClients", "10");
  ftp.Set("MaxLoginAttempts", "3");
  ftp.Set("ServerAdmin", "webmaster@" + domain);
  ftp.Set("ServerName", "ProFTPd");
  ftp.Set("defaultdomain", "yes");
  ftp.Set("ip", ip);
  set.WriteFileOwned(dfile(ddir + ".ftp"), TRY(SortedKV(ftp)), 0600, owner, "domain ftp conf");
  set.WriteFileOwned(dfile(ddir + ".ip_list"), ip + "\n", 0600, owner, "domain ip list");
  set.WriteFileOwned(dfile(ddir + ".subdomains"), "", 0600, owner, "subdomains");
  set.WriteFileOwned(dfile("ftp.passwd"), "", 0600, owner, "ftp.passwd");

  // With PHPShort "83" the cron PATH starts with /usr/local/php83/bin:/usr/local/bin, so a bare
  // "php" in a job finds the chosen slot first; without a slot it starts at /usr/local/bin.
  const std::string php_path = options.PHPShort.empty()
                                   ? "/usr/local/bin"
                                   : "/usr/local/php" + options.PHPShort + "/bin:/usr/local/bin";
  std::string crontab = "MAILTO=\nPATH=" + php_path + ":" + home + "/.local/bin:" + home +
                        "/bin:/usr/bin:/usr/local/sbin:/usr/sbin\n";
  // Depends on jail alone, unlike ShellOf: cron jobs of a jailed account run in the jail shell
  // even when ssh is off.
  if (conf.Bool("jail")) crontab += "SHELL=/usr/bin/jailshell\n";
  set.WriteFileOwned(dfile("crontab.conf"), crontab, 0600, owner, "crontab.conf");
  set.WriteFileOwned(dfile("ticket.conf"),
                     "ON=yes\nactive=yes\nemail=" + req.Email + "\nnew=0\nnewticket=0\n", 0600,
                     owner, "ticket.conf");
  set.WriteFileOwned(dfile("tickets.list"), "", 0600, owner, "tickets.list");

  // users is the list read before the limit check. It was counted without the new name, so the
  // name must be added only after that check.
  users.push_back(user);
  std::sort(users.begin(), users.end());
  set.WriteFileOwned(root.User(creator.Username, "users.list"), TRY(da::joinLines(users)), 0600,
                     owner, "creator users.list");

  mail::emailLine mailbox;
  mailbox.name = user;
  mailbox.hash = hash;
  mailbox.uid = ids.uid;
  mailbox.gid = mail_gid;
  mailbox.home = home;
  mailbox.shell = std::string(mail::kNoShell);
  mailbox.extra = mail::quotaExtra(0);
  auto in_mail = [&](std::string_view rel) { return da::JoinPath({mail_dir, rel}); };
  set.WriteSecretFile(in_mail("passwd"), mailbox.String() + "\n", 0600, mail_owner,
                      "system mailbox");
  set.WriteFileOwned(in_mail("quota"), user + ":0\n", 0600, mail_owner, "mail quota");
  set.WriteFileOwned(in_mail("aliases"), "*: :fail:\n", 0600, mail_owner, "catch-all off");
  set.WriteFileOwned(in_mail("filter.conf"), "high_score=15\nhigh_score_block=no\nwhere=inbox\n",
                     0600, mail_owner, "spam defaults");
  set.WriteFileOwned(in_mail("autoresponder.conf"), "", 0600, mail_owner, "autoresponders");
  set.WriteFileOwned(in_mail("vacation.conf"), "", 0600, mail_owner, "vacation messages");
  set.WriteFileOwned(in_mail("limit/" + user), "-1\n", 0644, mail_owner, "send limit");
  const std::string mail_root = da::MailRoot();
  // The domain goes into two mail lists, by itself here and with its owner in the next. Either
  // list being unreadable fails the plan, unlike the FTP list below.
  set.WriteFileOwned(da::JoinPath({mail_root, "domains"}),
                     TRY(Appended(da::JoinPath({mail_root, "domains"}), domain)), 0640, mail_owner,
                     "/etc/virtual/domains");
  set.WriteFileOwned(da::JoinPath({mail_root, "domainowners"}),
                     TRY(Appended(da::JoinPath({mail_root, "domainowners"}), domain + ": " + user)),
                     0640, mail_owner, "/etc/virtual/domainowners");
  // The FTP system login; a file that exists but cannot be read gets none
  // rather than being replaced by the one line.
  const std::string ftp_line =
      user + ":" + hash + ":" + uid + ":" + gid + ":system:" + home + ":/bin/false";
  // A missing file reads as an empty list and is created with this one line; on a read error the
  // account is planned without an FTP system login.
  if (auto lines = da::readLines(da::ProftpdPasswd())) {
    lines->push_back(ftp_line);
    set.WriteSecretFile(da::ProftpdPasswd(), TRY(da::joinLines(*lines)), 0640, "",
                        "FTP system login");
  }

  // Commands.
  set.Run("create group", da::GroupaddBin(), {"-g", gid, user});
  set.Run("create system user", da::UseraddBin(),
          {"-u", uid, "-g", gid, "-d", home, "-s", ShellOf(conf), "-M", "-c", "", user});
  // The hash goes in on standard input, not as an argument, so it does not show in the process
  // list. -e tells chpasswd that the value is already encrypted.
  set.RunStdin("set password", user + ":" + hash + "\n", da::ChpasswdBin(), {"-e"});
  const std::string ug = uid + ":" + gid;
  // Parents come before children from here on: home, then domains, then the domain's folder. The
  // home's group is access and not the account's own group, with mode 710 letting that group pass
  // through without listing it.
  MakeDir(set, home, uid + ":access", "710");
  MakeDir(set, in_home("domains"), ug, "711");
  MakeDir(set, in_home(ddir), ug, "711");
  for (auto [sub, mode] : {std::pair{"public_html", "755"},
                           {"public_ftp", "711"},
                           {"logs", "700"},
                           {"stats", "755"},
                           {"awstats", "755"},
                           {".htpasswd", "755"}}) {
    MakeDir(set, in_home(ddir + "/" + sub), ug, mode);
  }
  const std::string private_html = in_home(ddir + "/private_html");
  // -n together with -f replaces an existing link instead of creating a new one inside the folder
  // it points to, which matters when leftovers are built over. The target is relative, so it holds
  // wherever the home lies.
  set.Run("private_html symlink", "/bin/ln", {"-sfn", "./public_html", private_html});
  // -h changes the owner of the link itself; without it chown would act on the public_html folder
  // behind it.
  set.Run("own private_html symlink", da::ChownBin(), {"-h", ug, private_html});
  const std::string public_html = in_home("public_html");
  set.Run("public_html symlink", "/bin/ln", {"-sfn", "./" + ddir + "/public_html", public_html});
  set.Run("own public_html symlink", da::ChownBin(), {"-h", ug, public_html});
  const std::string um = uid + ":mail";
  for (const std::string& d :
       {std::string("Maildir"), std::string("Maildir/cur"), std::string("Maildir/new"),
        std::string("Maildir/tmp"), std::string("imap"), "imap/" + domain}) {
    MakeDir(set, in_home(d), um, "770");
  }
  MakeDir(set, in_home(".spamassassin"), ug, "771");
  MakeDir(set, in_home("tmp"), ug, "700");
  MakeDir(set, in_home("backups"), ug, "700");
  MakeDir(set, in_home(".php"), uid + ":apache", "770");
  // Runs over the whole folder after its files are written, so every data file and the folders
  // made for them end up with the same owner.
  set.Run("own data dir", da::ChownBin(), {"-R", owner, data_dir});
  set.Run("data dir mode", "/bin/chmod", {"700", data_dir});
  // Files below mail_dir are already written at this point; these calls then set the owner and
  // mode of the folders that hold them.
  MakeDir(set, mail_dir, mail_owner, "711");
  MakeDir(set, in_mail("reply"), mail_owner, "700");
  MakeDir(set, in_mail("limit"), mail_owner, "700");
  if (options.Quotas) {
    const int64_t blocks = QuotaBlocks(limits);
    const int64_t inodes = QuotaInodes(limits);
    set.Run("disk quota", da::SetquotaBin(),
            {"-u", user, std::to_string(blocks), std::to_string(blocks * 11 / 10),
             std::to_string(inodes), std::to_string(inodes), "-a"});
  }
  // The name servers come from the merged conf, so the zone and user.conf agree, and the zone's
  // changes join this same set.
  if (!options.NamedDir.empty()) {
    TRY(domains::AddZone(root, set, options.NamedDir, domain, ip, "", conf.Get("ns1"),
                         conf.Get("ns2"), "", 0, "", domains::zoneSerial(now)));
  }

  // Placed after everything above has added its commands, since it sees only what is already in
  // the set. Refusing here costs nothing, because the plan has not been applied.
  TRY(CheckNamedOwners(set));

  // The tasks refer to the account by name. They are queued as part of the set, so a plan that is
  // refused earlier leaves no task behind.
  TRY(set.Enqueue(da::NewTask("rewrite", "httpd", {"user", user})));
  TRY(set.Enqueue(da::NewTask("rewrite", "domainips")));
  TRY(set.Enqueue(da::NewTask("cache", "showallusers", {"user", user})));
  if (req.Notify) {
    TRY(set.Enqueue(
        da::NewTask("notify", "users",
                    {"users", "select1=" + user, "subject", "Your account is ready", "message",
                     "Your hosting account " + user + " for " + domain + " has been created."})));
  }
  return set;
}

}  // namespace zorvik::accounts
