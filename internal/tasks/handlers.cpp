/*
 * Turns one queued task into a change set and leaves applying it to the caller. A static table
 * maps a key, either action and value joined by a slash or the action alone, to a handler
 * function. Handlers read their input from the task's fields and from Env, check the domain or
 * user name they plan with, and return either a change set or an error. An empty change set means
 * success with nothing to do, and the note then usually says why.
 */
#include "internal/tasks/handlers.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/cache_write.h"
#include "internal/domains/zone_edit.h"
#include "internal/domains/zone_write.h"
#include "internal/support/messages.h"

namespace zorvik::tasks {
namespace {

bool EmptySet(const da::ChangeSet& s) { return s.Empty(); }

Result<da::ChangeSet> handleDNS(const platform::CancelToken&, const Env& env, const da::Task& t,
                                std::string& note) {
  std::string domain = t.Get("domain");
  if (!da::ValidDomain(domain)) return Fail(Errorf("invalid domain {}", Quote(domain)));
  std::string op = t.Get("do");
  if (op == "add") {
    // A ttl that does not parse is passed on as 0 and does not fail the task, so ttl=abc still
    // adds the record.
    auto set = TRY(domains::ZoneAddRecord(env.NamedDir, domain, t.Get("type"), t.Get("name"),
                                          ParseInt64(t.Get("ttl"), /*allow_plus=*/false).value_or(0), t.Get("value"), env.now()));
    if (EmptySet(set)) note = "record already present";
    return set;
  }
  if (op == "delete") {
    auto set = TRY(domains::ZoneDeleteRecord(env.NamedDir, domain, t.Get("type"), t.Get("name"),
                                             t.Get("value"), env.now()));
    if (EmptySet(set)) note = "no matching record";
    return set;
  }
  if (op == "delete_zone") {
    da::ChangeSet set;
    set.Title = "Delete zone " + domain;
    // RemoveZone adds its changes to the set it is handed, so the set and its title are made here
    // first.
    TRY(domains::RemoveZone(env.Root, set, env.NamedDir, domain));
    return set;
  }
  return Fail(Errorf("dns: unknown do={}", Quote(op)));
}

Result<da::ChangeSet> handleRewriteNamed(const platform::CancelToken&, const Env& env,
                                         const da::Task& t, std::string&) {
  std::string domain = t.Get("domain");
  // A missing domain fails the same check as a malformed one, so both end in this message.
  if (!da::ValidDomain(domain)) return Fail(Errorf("rewrite named needs a domain"));
  return domains::ZoneTouch(env.NamedDir, domain, env.now());
}

// Builds one setquota command and writes no file. For an account with an unlimited quota and
// 200000 inodes the arguments come out as -u bob 0 0 200000 200000 -a.
Result<da::ChangeSet> handleRewriteQuota(const platform::CancelToken&, const Env& env,
                                         const da::Task& t, std::string&) {
  std::string user = t.Get("user");
  if (!da::ValidUsername(user)) return Fail(Errorf("rewrite quota needs a user"));
  da::Account acct = TRY(da::LoadAccount(env.Root, user));
  if (env.SetquotaBin.empty()) return Fail(Errorf("setquota_bin is not configured"));
  // A limit the account does not carry becomes a default Limit, and quotaArg decides how that is
  // written.
  auto limit = [&](const char* k) {
    auto it = acct.Limits.find(k);
    return it == acct.Limits.end() ? da::Limit{} : it->second;
  };
  // Setquota counts blocks in KiB, so the quota is multiplied by 1024 while inodes are passed as
  // they are: a quota of 2.5 becomes 2560.
  std::string blocks = quotaArg(limit("quota"), 1024);
  std::string inodes = quotaArg(limit("inode"), 1);
  da::ChangeSet set;
  set.Title = "Apply quota for " + user;
  da::Command c;
  c.Path = env.SetquotaBin;
  // The order is fixed by setquota: soft and hard block limit, then soft and hard inode limit.
  // Giving each pair the same number leaves no grace range between soft and hard. The -a applies
  // the limits to every mounted filesystem that has quotas.
  c.Args = {"-u", user, blocks, blocks, inodes, inodes, "-a"};
  c.Why = fmt::format("quota {}: {} KiB, {} inodes", user, blocks, inodes);
  set.Cmds.push_back(std::move(c));
  return set;
}

Result<da::ChangeSet> handleCacheShowAllUsers(const platform::CancelToken&, const Env& env,
                                              const da::Task& t, std::string&) {
  std::string user = t.Get("user");
  // An empty user is accepted and handed on unchanged; a name that is given has to be valid.
  if (!user.empty() && !da::ValidUsername(user)) {
    return Fail(Errorf("invalid user {}", Quote(user)));
  }
  return da::RebuildShowAllUsersCache(env.Root, user);
}

// The returned handler holds its own copy of the text, since it lives on in the static table after
// this call has returned.
Handler handleNoop(std::string note_text) {
  return [note_text](const platform::CancelToken&, const Env&, const da::Task&,
                     std::string& note) -> Result<da::ChangeSet> {
    da::ChangeSet set;
    set.Title = "no-op";
    note = note_text;
    return set;
  };
}

Result<da::ChangeSet> handleNotifyUsers(const platform::CancelToken&, const Env& env,
                                        const da::Task& t, std::string& note) {
  std::string requester = t.Get("requestedby");
  if (requester.empty() || !da::ValidUsername(requester)) requester = "diradmin";
  std::string display = "Message System";
  std::string creator;
  if (requester != "diradmin") {
    display = requester;
    // An account that fails to load is no error here: the message then goes out under the plain
    // login name. For a reseller, creator narrows the recipients to the users that reseller
    // created.
    if (auto acct = da::LoadAccount(env.Root, requester)) {
      if (!acct->Name.empty()) display = acct->Name;
      if (acct->Level == da::Level(da::kLevelReseller)) creator = requester;
    }
  }
  auto recipients = TRY(support::NotifyRecipients(env.Root, t.Get("users"), creator));
  if (recipients.empty()) {
    note = "no recipients";
    da::ChangeSet set;
    set.Title = "no recipients";
    return set;
  }
  std::string names;
  for (const auto& r : recipients) names += (names.empty() ? "" : ", ") + r;
  // Set before the delivery so that it survives a failure: a blank subject ends in an error, yet
  // the outcome still lists the recipients.
  note = fmt::format("{} recipient(s): {}", recipients.size(), names);
  return support::DeliverMessage(env.Root, requester, display, t.Get("subject"), t.Get("message"),
                                recipients, env.now());
}

struct Entry {
  Handler h;
  std::string what;
};

// Built on first use and deliberately not freed, so the handler pointers that lookup gives out
// stay valid until the process ends.
const std::map<std::string, Entry, std::less<>>& Table() {
  static const auto* table = new std::map<std::string, Entry, std::less<>>{
      {"dns", {handleDNS, "add / delete records, delete a zone"}},
      {"rewrite/named", {handleRewriteNamed, "bump a zone's serial and reload it"}},
      {"rewrite/quota",
       {handleRewriteQuota, "apply the account's disk and inode quota with setquota"}},
      {"cache/showallusers", {handleCacheShowAllUsers, "rebuild data/admin/show_all_users.cache"}},
      {"cache/safemode",
       {handleNoop("the PHP safe-mode cache is not used by PHP 5.4+; nothing to do"), "no-op"}},
      {"notify/users", {handleNotifyUsers, "deliver a message to users' inboxes"}},
  };
  return *table;
}

}  // namespace

// Tries the more specific key first: action rewrite with value named finds rewrite/named, while
// dns with any record data misses and is found again as dns. The result points into the table and
// is not the caller's to delete.
const Handler* lookup(const da::Task& task) {
  const auto& table = Table();
  std::string action = task.Get("action");
  auto it = table.find(action + "/" + task.Get("value"));
  if (it == table.end()) it = table.find(action);
  return it == table.end() ? nullptr : &it->second.h;
}

std::string key(const da::Task& task) {
  std::string value = task.Get("value");
  return value.empty() ? task.Get("action") : task.Get("action") + "/" + value;
}

// Uses the same lookup as the processor, so a kind accepted here has a handler when it runs. The
// other fields are not looked at, and the handler may still refuse them.
Result<void> Check(const da::Task& task) {
  if (lookup(task) != nullptr) return Ok();
  return Fail(Wrapf(Error(kNotHandled), "{}", key(task)));
}

std::map<std::string, std::string> Supported() {
  std::map<std::string, std::string> out;
  for (const auto& [k, e] : Table()) out[k] = e.what;
  return out;
}

std::string quotaArg(const da::Limit& limit, double factor) {
  // Setquota reads 0 as no limit, so unlimited and non-positive limits share that form.
  if (limit.Unlimited || limit.Value <= 0) return "0";
  return fmt::format("{}", static_cast<int64_t>(std::trunc(limit.Value * factor)));
}

}  // namespace zorvik::tasks
