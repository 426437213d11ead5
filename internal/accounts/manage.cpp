/*
 * Plans the changes to existing accounts: modifying, suspending, deleting, moving them between
 * resellers, setting a password and applying a package to its users. The functions read the
 * current files and return a da::ChangeSet; applying it is left to the caller. ModifyUser and
 * ApplyUserPackage both go through Modify, which takes a Memo that caches reads and keeps reseller
 * totals up to date for the length of one operation, so a batch is checked as a whole. In a
 * modification a failed check returns an error in place of the set, so no half of a plan reaches
 * the caller.
 */
#include "internal/accounts/manage.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/accounts/limits.h"
#include "internal/accounts/newaccount.h"
#include "internal/accounts/packages.h"
#include "internal/accounts/passwords.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/chown.h"
#include "internal/da/data_owner.h"
#include "internal/da/domains.h"
#include "internal/da/kv.h"
#include "internal/da/limit.h"
#include "internal/da/paths.h"
#include "internal/da/tasks.h"

namespace zorvik::accounts {
namespace {

using LimitMap = std::map<std::string, da::Limit>;

bool IsLimitKey(std::string_view key) {
  return std::find(da::LimitKeys.begin(), da::LimitKeys.end(), key) != da::LimitKeys.end();
}
bool IsFeatureKey(std::string_view key) {
  return std::find(da::FeatureKeys.begin(), da::FeatureKeys.end(), key) != da::FeatureKeys.end();
}

// The keys a package hands to an account: never usertype, creator,
// suspended, username or whatever else a package file may hold.
bool PackageKey(std::string_view key) {
  return IsLimitKey(key) || IsFeatureKey(key) || key == "skin" || key == "language" ||
         key == "email_daily_limit";
}

// A free text stored in a key=value file: at most `max` bytes, no "=" and no
// control character (line breaks and NUL among them).
bool ValidFreeText(std::string_view text, size_t max) {
  if (text.size() > max) return false;
  // The unsigned type matters: as signed char, bytes from 0x80 up would be negative, fall below
  // 0x20 and turn away UTF-8 text with accents.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '=') return false;
  }
  return true;
}

bool ValidLanguage(std::string_view text) {
  static const RE2 kLanguage("^[a-z]{2}(_[A-Za-z]{2,4})?$");
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), kLanguage);
}

LimitMap LimitsOf(const da::KV& kv) {
  LimitMap out;
  for (std::string_view k : da::LimitKeys) {
    if (auto v = kv.Lookup(k)) out[std::string(k)] = da::ParseLimit(*v);
  }
  return out;
}

std::string ShellOf(const da::KV& conf) {
  if (!conf.Bool("ssh")) return "/bin/false";
  return conf.Bool("jail") ? "/usr/bin/jailshell" : "/bin/bash";
}

// The held allowance of one creator within one operation: what each listed
// user holds and the totals, so checking many of its users reads every
// account once.
struct Allowance {
  bool check = false;  // false: nothing to hold against (no reseller.conf, oversell)
  da::ResellerConf conf;
  std::map<std::string, int> entries;  // users.list entries per name
  std::map<std::string, LimitMap> held;
  std::map<std::string, double> total;

  // The factor is the number of list entries, or its negative to take limits off again; a limit
  // counted as 10 for a user listed twice adds 20.
  void Add(const LimitMap& limits, double times) {
    for (const auto& [k, l] : limits) {
      if (!l.Unlimited) total[k] += times * allowanceCounted(l);
    }
  }
  // The limits of `user` held against the allowance, its own left out.
  Result<void> Check(const std::string& user, const LimitMap& limits) const {
    if (!check) return Ok();
    // Works on a copy, so a refused change leaves the totals alone. With a total of 100 of which
    // the user holds 30, the new limits are held against 70 used by others.
    std::map<std::string, double> others = total;
    auto n = entries.find(user);
    auto own = held.find(user);
    if (n != entries.end() && own != held.end()) {
      for (const auto& [k, l] : own->second) {
        if (!l.Unlimited) others[k] -= n->second * allowanceCounted(l);
      }
    }
    return withinResellerAllowance(conf, others, limits);
  }
  // After a planned change: the user holds `limits` from now on.
  void Update(const std::string& user, const LimitMap& limits) {
    auto n = entries.find(user);
    if (!check || n == entries.end()) return;
    auto own = held.find(user);
    // Old limits off, then new ones on: a total of 100 goes to 120 when the user moves from 30 to
    // 50. held is replaced too, or the next call would take off 30 again.
    if (own != held.end()) Add(own->second, -n->second);
    Add(limits, n->second);
    held[user] = limits;
  }
};

// What one operation has read, so that applying a package to many users
// loads each account, package and allowance once.
class Memo {
 public:
  explicit Memo(const da::Root& root) : root_(root) {}

  // The reference stays valid while further accounts are loaded, since std::map does not move its
  // nodes on insert. A failed load is remembered like a good one and is not tried again in this
  // operation.
  const Result<da::Account>& Account(const std::string& name) {
    auto it = accounts_.find(name);
    if (it == accounts_.end()) it = accounts_.emplace(name, da::LoadAccount(root_, name)).first;
    return it->second;
  }

  const Result<Package>& UserPackage(const std::string& owner, const std::string& name) {
    auto key = std::make_pair(owner, name);
    auto it = packages_.find(key);
    if (it == packages_.end()) {
      it = packages_.emplace(key, LoadUserPackage(root_, owner, name)).first;
    }
    return it->second;
  }

  const std::optional<da::ResellerConf>& ResellerConf(const std::string& name) {
    auto it = confs_.find(name);
    if (it == confs_.end()) {
      auto conf = da::LoadResellerConf(root_, name);
      it = confs_.emplace(name, conf ? std::optional(std::move(*conf)) : std::nullopt).first;
    }
    return it->second;
  }

  // The allowance of a creator of level reseller (an administrator creator
  // holds nothing); the read error of its users.list.
  Result<Allowance*> AllowanceOf(const da::Account& creator) {
    auto it = allowances_.find(creator.Username);
    if (it != allowances_.end()) return it->second.get();
    auto a = std::make_unique<Allowance>();
    const auto& conf = creator.Level == da::kLevelAdmin ? kNone : ResellerConf(creator.Username);
    if (conf && !conf->Oversell) {
      a->check = true;
      a->conf = *conf;
      // A failure leaves here before the emplace below, so it is passed on and not cached as an
      // allowance with empty totals.
      const std::vector<std::string> users = TRY(da::UsersOf(root_, creator.Username));
      // Counts entries instead of collecting names: a name that stands twice in users.list weighs
      // twice in the totals, and Check and Update use the same count.
      for (const std::string& u : users) ++a->entries[u];
      for (const auto& [u, n] : a->entries) {
        const auto& acc = Account(u);
        if (!acc) continue;
        a->held[u] = acc->Limits;
        a->Add(acc->Limits, n);
      }
    }
    Allowance* out = a.get();
    allowances_.emplace(creator.Username, std::move(a));
    return out;
  }

  const da::Root& root() const { return root_; }

 private:
  static inline const std::optional<da::ResellerConf> kNone;
  const da::Root& root_;
  std::map<std::string, Result<da::Account>, std::less<>> accounts_;
  std::map<std::pair<std::string, std::string>, Result<Package>> packages_;
  std::map<std::string, std::optional<da::ResellerConf>> confs_;
  std::map<std::string, std::unique_ptr<Allowance>> allowances_;
};

// Switches turned on by a reseller must be in its own reseller.conf; switches
// that were on already stay.
Result<void> CheckTurnedOn(Memo& memo, const da::Account& actor, const da::KV& before,
                           const da::KV& after) {
  if (actor.Level == da::kLevelAdmin) return Ok();
  const auto& conf = memo.ResellerConf(actor.Username);
  if (!conf) return Ok();
  auto turned_on = [&](std::string_view k) { return after.Bool(k) && !before.Bool(k); };
  if (turned_on("ssh") && !conf->UserSSH) {
    return Fail(Error("shell access is not in your reseller allowance"));
  }
  for (std::string_view k : da::FeatureKeys) {
    auto held = conf->KV().Lookup(k);
    // Only a feature that the conf names and sets to something not true is refused; a key it does
    // not have puts no bound on the user.
    if (held && !da::IsTrue(*held) && turned_on(k)) {
      return Fail(Errorf("feature {} is not in your reseller allowance", k));
    }
  }
  return Ok();
}

// Builds the new user.conf in memory, then checks it, and only then plans the write. The order of
// the steps decides which value wins: the package first, single limits and features over it. With
// a package quota of 500 and a request for 800 the user gets 800.
Result<da::ChangeSet> Modify(Memo& memo, const da::Account& actor, const std::string& user,
                             const ModifyUserRequest& req) {
  const da::Root& root = memo.root();
  const da::Account account = TRY(memo.Account(user));
  const da::KV& before = account.KV();
  da::KV kv = before;
  std::vector<std::string> changed;
  auto set_key = [&](std::string_view k, std::string_view v) {
    if (kv.Has(k) && kv.Get(k) == v) return;
    kv.Set(k, v);
    // A key counts as changed from its first write on, even when a later one puts the old value
    // back: quota 100, package 200, request 100 still lists quota.
    if (std::find(changed.begin(), changed.end(), k) == changed.end()) {
      changed.emplace_back(k);
    }
  };

  if (!req.Package.empty() && req.Package != "custom") {
    // The package is looked up under the user's creator and not under the acting account, so an
    // administrator applies the reseller's package of that name, not one of its own.
    const auto& p = memo.UserPackage(kv.Get("creator"), req.Package);
    if (!p) return Fail(Errorf("package {} not found", req.Package));
    for (const std::string& k : p->KV().Keys()) {
      if (PackageKey(k)) set_key(k, p->KV().Get(k));
    }
    set_key("package", req.Package);
  } else if (req.Package == "custom") {
    set_key("package", "custom");
  }
  for (const auto& [k, v] : req.Limits) {
    if (!IsLimitKey(k) || k == "nusers") return Fail(Errorf("unknown limit {}", Quote(k)));
    // Parsed and written back, so that the stored value has the spelling of da::Limit and set_key
    // compares like with like.
    set_key(k, da::ParseLimit(v).String());
  }
  for (const auto& [k, v] : req.Features) {
    if (!IsFeatureKey(k)) return Fail(Errorf("unknown feature {}", Quote(k)));
    set_key(k, da::IsTrue(v) ? "ON" : "OFF");
  }
  if (!req.Email.empty()) {
    if (!ValidEmail(req.Email)) return Fail(Error("invalid email"));
    set_key("email", req.Email);
  }
  if (!req.Name.empty()) {
    if (!ValidFreeText(req.Name, 64)) return Fail(Error("invalid name"));
    set_key("name", req.Name);
  }
  if (!req.Skin.empty()) {
    if (!ValidPackageName(req.Skin)) return Fail(Error("invalid skin"));
    set_key("skin", req.Skin);
  }
  if (!req.Language.empty()) {
    if (!ValidLanguage(req.Language)) return Fail(Error("invalid language"));
    set_key("language", req.Language);
  }

  da::ChangeSet set;
  set.Title = "Modify user " + user;
  // Nothing changed: the set carries only its title and the allowance checks are skipped, so
  // reapplying a package to a user who already has its values passes even where the reseller's
  // totals are exceeded.
  if (changed.empty()) return set;

  TRY(CheckTurnedOn(memo, actor, before, kv));
  const LimitMap limits = LimitsOf(kv);
  if (actor.Level != da::kLevelAdmin) {
    // The limits are held against the creator, in whose users.list the user counts, and that need
    // not be the actor.
    if (const auto& creator = memo.Account(kv.Get("creator"))) {
      Allowance* a = TRY(memo.AllowanceOf(*creator));
      TRY(a->Check(user, limits));
      // Books the new limits right after the check has passed. In a package run over two users
      // going from 10 to 40 each, the second check sees the first at 40, not at 10.
      a->Update(user, limits);
    }
  }

  set.WriteFileOwned(root.User(user, "user.conf"), TRY(kv.BytesSorted()), 0600,
                     da::ownerOfDataFiles(root), "user.conf: " + Join(changed, ", "));
  auto any = [&](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) {
      if (std::find(changed.begin(), changed.end(), k) != changed.end()) return true;
    }
    return false;
  };
  if (any({"quota", "inode"})) TRY(set.Enqueue(da::NewTask("rewrite", "quota", {"user", user})));
  if (any({"php", "cgi", "ssl", "package"})) {
    TRY(set.Enqueue(da::NewTask("rewrite", "httpd", {"user", user})));
  }
  if (any({"ssh", "jail"})) set.Run("login shell", da::UsermodBin(), {"-s", ShellOf(kv), user});
  TRY(set.Enqueue(da::NewTask("cache", "showallusers", {"user", user})));
  return set;
}

void Append(da::ChangeSet& to, da::ChangeSet&& from) {
  for (auto& f : from.Files) to.Files.push_back(std::move(f));
  for (auto& c : from.Cmds) to.Cmds.push_back(std::move(c));
  for (auto& t : from.Tasks) to.Tasks.push_back(std::move(t));
  for (auto& q : from.SQL) to.SQL.push_back(std::move(q));
}

// The suspension of one account and, for a reseller, of the accounts of its
// users.list that `visited` does not hold yet.
Result<da::ChangeSet> PlanSuspend(const da::Root& root, std::string_view user, bool suspend,
                                  std::string_view reason, std::set<std::string>& visited) {
  const da::Account account = TRY(da::LoadAccount(root, user));
  if (account.Level == da::kLevelAdmin) {
    return Fail(Error("administrators cannot be suspended"));
  }
  da::ChangeSet set;
  // An account already in the wanted state ends the plan here, so for a reseller its users are not
  // visited either.
  if (suspend == account.Suspended) {
    set.Title = "No change";
    return set;
  }
  const std::string name(user);
  const std::string flag = suspend ? "yes" : "no";
  set.Title = std::string(suspend ? "Suspend" : "Unsuspend") + " user " + name;
  da::KV kv = account.KV();
  kv.Set("suspended", flag);
  if (suspend && !reason.empty()) {
    if (!ValidFreeText(reason, 200)) return Fail(Error("invalid suspension reason"));
    kv.Set("suspended_reason", reason);
  } else {
    // Reached on unsuspending and on a suspension without a reason, so an old reason does not stay
    // behind in either case.
    kv.Delete("suspended_reason");
  }
  const std::string owner = da::ownerOfDataFiles(root);
  set.WriteFileOwned(root.User(name, "user.conf"), TRY(kv.BytesSorted()), 0600, owner,
                     "user.conf suspended=" + flag);
  std::vector<std::string> domains;
  if (auto d = da::Domains(root, name)) domains = std::move(*d);
  for (const std::string& domain : domains) {
    auto dom = da::LoadDomain(root, name, domain);
    if (!dom) continue;
    da::KV dkv = dom->KV();
    dkv.Set("suspended", flag);
    const std::string path = TRY(da::domainFile(root, name, domain, ".conf"));
    set.WriteFileOwned(path, TRY(dkv.BytesSorted()), 0600, owner, "domain " + domain);
  }
  if (suspend) {
    // -L locks only the password; the expiry day 1, long past, also shuts out logins that need no
    // password, such as SSH keys.
    set.Run("lock system password", da::UsermodBin(), {"-L", "-e", "1", name});
  } else {
    set.Run("unlock system password", da::UsermodBin(), {"-U", "-e", "", name});
  }
  TRY(set.Enqueue(da::NewTask("rewrite", "httpd", {"user", name})));
  TRY(set.Enqueue(da::NewTask("rewrite", "email_passwd", {"user", name})));
  TRY(set.Enqueue(da::NewTask("cache", "showallusers", {"user", name})));

  if (account.Level == da::kLevelReseller) {
    std::vector<std::string> users;
    if (auto u = da::UsersOf(root, name)) users = std::move(*u);
    for (const std::string& u : users) {
      // The insert fails for a name seen before, so a repeated entry is planned once and a
      // users.list that leads back to a reseller above ends the recursion. SuspendUser puts the
      // first name in.
      if (!visited.insert(u).second) continue;
      auto sub = PlanSuspend(root, u, suspend, reason, visited);
      // A user that cannot be planned, such as an administrator in the list, is left out and the
      // rest go on; the title keeps naming the account asked for.
      if (sub) Append(set, std::move(*sub));
    }
  }
  return set;
}

}  // namespace

Result<da::ChangeSet> ModifyUser(const da::Root& root, const da::Account& actor,
                                 std::string_view user, const ModifyUserRequest& request) {
  Memo memo(root);
  return Modify(memo, actor, std::string(user), request);
}

Result<da::ChangeSet> SuspendUser(const da::Root& root, const da::Account& /*actor*/,
                                  std::string_view user, bool suspend, std::string_view reason) {
  std::set<std::string> visited{std::string(user)};
  return PlanSuspend(root, user, suspend, reason, visited);
}

namespace {

// What an account creation that did not get to write user.conf left of
// `name`: its data folder (only temporary files in it) and a home of
// CreationLeftovers, without a system user or group. nullopt when there is
// nothing, or something that is not such a leftover.
struct Leftovers {
  std::vector<std::string> data_files;  // regular files of the data folder
  bool data_dir = false;
  bool home = false;
};
std::optional<Leftovers> FindLeftovers(const da::Root& root, const std::string& name) {
  struct stat st;
  if (::lstat(root.User(name, "user.conf").c_str(), &st) == 0) return std::nullopt;
  if (SystemUserExists(name) || SystemGroupExists(name)) return std::nullopt;
  Leftovers left;
  const std::string data_dir = root.User(name);
  if (::lstat(data_dir.c_str(), &st) == 0) {
    // lstat reports a link as a link, so a data folder that is a link to elsewhere is refused
    // instead of being emptied.
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data_dir, ec)) {
      // is_regular_file follows links, hence the second test. A single subfolder, link or special
      // file makes the whole search give up, and DeleteUser then reports the load error.
      if (!e.is_regular_file(ec) || e.is_symlink(ec)) return std::nullopt;
      left.data_files.push_back(e.path().string());
    }
    if (ec) return std::nullopt;
    std::sort(left.data_files.begin(), left.data_files.end());
    left.data_dir = true;
  }
  const std::string home = da::HomeOf(name);
  if (::lstat(home.c_str(), &st) == 0) {
    if (!CreationLeftovers(home)) return std::nullopt;
    left.home = true;
  }
  if (!left.data_dir && !left.home) return std::nullopt;
  return left;
}

// The removal of leftovers: the data folder's files and the folder, then
// every entry of the home (removed beneath it) and the emptied home.
void RemoveLeftovers(da::ChangeSet& set, const std::string& name, const Leftovers& left,
                     const da::Root& root) {
  for (const std::string& f : left.data_files) set.DeleteFile(f, "unfinished account " + name);
  if (left.data_dir) set.DeleteFile(root.User(name), "unfinished account " + name);
  if (!left.home) return;
  const std::string home = da::HomeOf(name);
  std::error_code ec;
  std::vector<std::pair<std::string, bool>> entries;  // path, is a folder
  for (const auto& e : std::filesystem::directory_iterator(home, ec)) {
    // is_directory follows links too; without the second test a link to a folder would go to rm -r
    // instead of being deleted as a link.
    entries.emplace_back(e.path().string(), e.is_directory(ec) && !e.is_symlink(ec));
  }
  std::sort(entries.begin(), entries.end());
  // Links and .shadow go as files of the set (a link itself, never its
  // target); folders with what lies in them, beneath the home.
  for (const auto& [e, folder] : entries) {
    if (folder) {
      set.Run("remove " + e, "/bin/rm", {"-r", "-f", "--one-file-system", e});
    } else {
      set.DeleteFile(e, "unfinished account " + name);
    }
  }
  // rmdir and not rm -r: the entries were listed when the plan was made, so a file that appeared
  // since makes this step fail and is not lost. It needs the set's file deletions done before this
  // command.
  set.Run("remove home " + home, "/bin/rmdir", {home});
}

}  // namespace

// Sorts the names into finished accounts, whose deletion is queued as a task, and leftovers, which
// the set removes itself. One refused name fails the whole request.
Result<da::ChangeSet> DeleteUser(const da::Root& root, const da::Account& actor,
                                 const std::vector<std::string>& names) {
  if (names.empty()) return Fail(Error("no users selected"));
  std::vector<std::string> accounts;
  std::vector<std::pair<std::string, Leftovers>> unfinished;
  std::vector<std::string> dropins;
  for (const std::string& n : names) {
    auto account = da::LoadAccount(root, n);
    if (!account) {
      // A creation that stopped before user.conf: the panel removes what it
      // left, as DirectAdmin has no account to delete.
      if (auto left = FindLeftovers(root, n)) {
        unfinished.emplace_back(n, std::move(*left));
        continue;
      }
      return Fail(account.error().Wrap(n));
    }
    if (account->Level == da::kLevelAdmin) return Fail(Errorf("{} is an administrator", n));
    if (n == actor.Username) return Fail(Error("you cannot delete your own account"));
    accounts.push_back(n);
    // The resource-limit drop-in is named by the uid, which a later account
    // may receive again.
    auto uid = LookupUIDText(n);
    // The uid has to be read now, while the system user exists; once the deletion has run, the
    // name may no longer lead to the drop-in. No uid means there is no path to look at.
    if (!uid) continue;
    const std::string path = LimitsDropIn(*uid);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) dropins.push_back(path);
  }
  da::ChangeSet set;
  set.Title = "Delete " + Join(names, ", ");
  if (!accounts.empty()) {
    da::Task task = da::NewTask("delete", "account", {"requestedby", actor.Username});
    for (size_t i = 0; i < accounts.size(); ++i) {
      // Numbered over accounts, not over names, so there are no gaps: names a, x, b with x
      // unfinished give select0=a and select1=b.
      task.Values["select" + std::to_string(i)] = {accounts[i]};
    }
    TRY(set.Enqueue(std::move(task)));
  }
  for (size_t i = 0; i < dropins.size(); ++i) {
    set.DeleteFile(dropins[i], "resource limits of a deleted account");
  }
  if (!dropins.empty()) {
    set.Run("apply (systemd reload)", da::SystemctlBin(), {"daemon-reload"});
  }
  for (const auto& [n, left] : unfinished) RemoveLeftovers(set, n, left, root);
  return set;
}

Result<da::ChangeSet> ResetUserPassword(const da::Root& root, std::string_view user,
                                        std::string_view password, std::string_view hash) {
  const da::Account account = TRY(da::LoadAccount(root, user));
  return ChangeAccountPassword(root, account, password, hash);
}

Result<da::ChangeSet> MoveUsers(const da::Root& root, const std::vector<std::string>& names,
                                std::string_view target_in) {
  const std::string target(target_in);
  auto t = da::LoadAccount(root, target);
  if (!t) return Fail(t.error().Wrap("reseller " + target));
  if (t->Level != da::kLevelReseller && t->Level != da::kLevelAdmin) {
    return Fail(Errorf("{} is not a reseller", target));
  }
  std::optional<da::ResellerConf> tconf;
  // The nameservers are taken over only if the target's conf has an ns1; otherwise the moved users
  // keep their own.
  if (auto c = da::LoadResellerConf(root, target); c && !c->NS1.empty()) tconf = std::move(*c);

  da::ChangeSet set;
  set.Title = "Move users to " + target;
  // The users lists being rewritten, each read on first use. A list that
  // exists but cannot be read stops the move: writing it back from what
  // could be read would lose its other names.
  // Only lists that change are written: a creator whose list lacks the name
  // (or that has no account directory) gets no file.
  struct List {
    std::vector<std::string> names;
    bool changed = false;
  };
  std::map<std::string, List> lists;
  auto list_of = [&](const std::string& reseller) -> Result<List*> {
    auto it = lists.find(reseller);
    if (it == lists.end()) {
      it = lists.emplace(reseller, List{TRY(da::UsersOf(root, reseller))}).first;
    }
    return &it->second;
  };
  const std::string owner = da::ownerOfDataFiles(root);
  std::set<std::string> moved;
  for (const std::string& n : names) {
    auto a = da::LoadAccount(root, n);
    if (!a) return Fail(a.error().Wrap(n));
    if (a->Level != da::kLevelUser) return Fail(Errorf("{} is not a user", n));
    // Skips users who are there already and names given twice; a second pass would plan the same
    // user.conf again.
    if (a->Creator == target || !moved.insert(n).second) continue;
    // The creator is read from a file and becomes part of a path, so a value that is no valid
    // username is not followed; the user is then only added to the target's list.
    if (da::ValidUsername(a->Creator)) {
      List* from = TRY(list_of(a->Creator));
      if (std::erase(from->names, n) > 0) from->changed = true;
    }
    List* to = TRY(list_of(target));
    // The name may already stand in the target's list; a second entry would count its limits twice
    // in the Allowance totals.
    if (std::find(to->names.begin(), to->names.end(), n) == to->names.end()) {
      to->names.push_back(n);
      to->changed = true;
    }
    da::KV kv = a->KV();
    kv.Set("creator", target);
    if (tconf) {
      kv.Set("ns1", tconf->NS1);
      kv.Set("ns2", tconf->NS2);
    }
    set.WriteFileOwned(root.User(n, "user.conf"), TRY(kv.BytesSorted()), 0600, owner,
                       "creator=" + target);
  }
  for (auto& [reseller, list] : lists) {
    if (!list.changed) continue;
    std::sort(list.names.begin(), list.names.end());
    std::string data = TRY(da::joinLines(list.names));
    // A creator that has lost its last user gets a file with a single line break instead of no
    // data at all.
    if (data.empty()) data = "\n";
    set.WriteFileOwned(root.User(reseller, "users.list"), std::move(data), 0600, owner,
                       "users.list of " + reseller);
  }
  TRY(set.Enqueue(da::NewTask("cache", "showallusers")));
  return set;
}

Result<da::ChangeSet> ApplyUserPackage(const da::Root& root, const da::Account& account,
                                       std::string_view name) {
  const Package p = TRY(LoadUserPackage(root, account.Username, name));
  std::vector<std::string> users;
  if (auto u = PackageUsers(root, account.Username, p.Name)) users = std::move(*u);
  da::ChangeSet set;
  set.Title = fmt::format("Apply package {} to {} user(s)", p.Name, users.size());
  // One Memo serves the whole run: the package is loaded once per creator, and each user is
  // checked against totals that already contain the limits planned for the users before.
  Memo memo(root);
  ModifyUserRequest req;
  req.Package = p.Name;
  for (const std::string& u : users) {
    auto one = Modify(memo, account, u, req);
    // One refused user fails the run, with the name put in front of the error; since no set is
    // returned, the users planned before get nothing either.
    if (!one) return Fail(one.error().Wrap(u));
    Append(set, std::move(*one));
  }
  return set;
}

}  // namespace zorvik::accounts
