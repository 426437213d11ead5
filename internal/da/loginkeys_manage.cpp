/*
 * Checks requests to create, update or delete a login key and turns them into change sets, and
 * lists the keys an account has. Create and update both fill in the request's values with
 * SetSpecKeys and build the file change with KeyConfChange, so the two store these values alike.
 * Names are checked before they become part of a path. The overloads without a time argument take
 * the current time and call the ones that have it.
 */
#include "internal/da/loginkeys_manage.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/da/data_owner.h"
#include "internal/da/ips.h"
#include "internal/da/kv.h"
#include "internal/da/loginkeys.h"
#include "internal/da/patterns.h"
#include "internal/da/services.h"

namespace zorvik::da {
namespace {

using Clock = std::chrono::system_clock;

int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

Clock::time_point FromUnix(int64_t s) { return Clock::time_point(std::chrono::seconds(s)); }

// "^(CMD_|HTM_)?[A-Z0-9_]{1,64}$". The prefixes consist of characters of the
// class, so a name fits when it is 1 to 64 of them, or 65 to 68 of them
// after one of the prefixes.
bool ValidCommand(std::string_view c) {
  // Only capitals, digits and underscores pass, so no comma can get into the list that SetSpecKeys
  // joins with commas. "CMD_" alone has nothing after the prefix, falls through to the last test
  // and is accepted as four plain characters.
  auto in_class = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) {
      return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
    });
  };
  if (c.starts_with("CMD_") || c.starts_with("HTM_")) {
    std::string_view rest = c.substr(4);
    if (!rest.empty() && rest.size() <= 64 && in_class(rest)) return true;
  }
  return !c.empty() && c.size() <= 64 && in_class(c);
}

std::string YesNo(bool b) { return b ? "yes" : "no"; }

// The spec's values that create and update write.
void SetSpecKeys(KV& kv, const LoginKeySpec& spec) {
  kv.Set("allow_htm", YesNo(spec.AllowHTM));
  kv.Set("client_read_only", YesNo(spec.ReadOnly));
  kv.Set("expiry", std::to_string(spec.Expiry));
  kv.Set("login_keys_notify_on_creation", YesNo(spec.NotifyOnUse));
  // Removed first because an update starts from the stored file: without this, a request with an
  // empty IPs list would leave the old address restriction in place. A missing key means no
  // restriction, so empty lists and a limit of 0 are not written.
  kv.Delete("commands");
  kv.Delete("ips");
  kv.Delete("max_uses");
  if (!spec.Commands.empty()) kv.Set("commands", Join(spec.Commands, ","));
  if (!spec.IPs.empty()) kv.Set("ips", Join(spec.IPs, ","));
  if (spec.MaxUses > 0) kv.Set("max_uses", std::to_string(spec.MaxUses));
}

Result<void> CheckUser(std::string_view user) {
  if (!ValidUsername(user)) return Fail(Errorf("invalid username {}", Quote(user)));
  return Ok();
}

std::string KeyDir(const Root& root, std::string_view user, std::string_view name) {
  return root.User(user, "login_keys", name);
}

// Fails when the format cannot carry one of the keys or values (a key.conf
// read back with a NUL byte, say).
Result<ChangeSet> KeyConfChange(const Root& root, const std::string& dir, const KV& kv,
                                std::string title) {
  ChangeSet set;
  set.Title = std::move(title);
  // A failure here returns before the file is added to the set, so the caller gets the error and
  // no partial change set.
  std::string text = TRY(kv.BytesSorted());
  set.WriteSecretFile(dir + "/key.conf", std::move(text), 0600, ownerOfDataFiles(root),
                      "login key");
  return set;
}

}  // namespace

Result<void> LoginKeySpec::validate(int64_t now_unix) const {
  // The name becomes a directory name, and LoginKeyDirNames filters by the same pattern, so a key
  // stored under another name would not be found again.
  if (!Matches(PatternId::kLoginKeyName, Name)) {
    return Fail(Errorf("invalid key name {}", Quote(Name)));
  }
  // With now at 1000, an expiry of 0 or 1000 passes, while 999 and -1 fail. LoginKeyCandidates
  // draws the line at the same second.
  if (Expiry < 0 || (Expiry > 0 && Expiry < now_unix)) {
    return Fail(Error("expiry must be in the future"));
  }
  for (const std::string& c : Commands) {
    if (!ValidCommand(c)) return Fail(Errorf("invalid command {}", Quote(c)));
  }
  for (const std::string& ip : IPs) {
    if (!ValidIPOrCIDR(ip)) return Fail(Errorf("invalid ip {}", Quote(ip)));
  }
  if (MaxUses < 0) return Fail(Error("max uses"));
  return Ok();
}

Result<void> LoginKeySpec::validate() const { return validate(NowUnix()); }

void to_json(nlohmann::ordered_json& j, const LoginKeyMeta& m) {
  j = nlohmann::ordered_json::object();
  j["name"] = m.Name;
  j["created_by"] = m.CreatedBy;
  j["created"] = FormatJSONTime(m.Created);
  if (m.Expiry) j["expiry"] = FormatJSONTime(*m.Expiry);
  j["client_read_only"] = m.ReadOnly;
  j["allow_htm"] = m.AllowHTM;
  // Empty lists are written as [], unlike an absent expiry, which has no field at all.
  j["commands"] = m.Commands;
  j["ips"] = m.IPs;
}

Result<ChangeSet> CreateLoginKey(const Root& root, const Account& account, std::string_view hash,
                                 const LoginKeySpec& spec, int64_t now_unix) {
  auto feature = account.Features.find("login_keys");
  // An entry in Features decides alone, even when it is false; the value in the account's file
  // counts only when there is no such entry.
  const bool enabled =
      feature != account.Features.end() ? feature->second : IsTrue(account.File.Get("login_keys"));
  if (!enabled) return Fail(Error("login keys are not enabled for this account"));
  TRY(spec.validate(now_unix));
  // LoginKeyCandidates skips keys with an empty hash, so such a key could be listed but not used.
  if (hash.empty()) return Fail(Error("hash required"));
  TRY(CheckUser(account.Username));
  const std::string dir = KeyDir(root, account.Username, spec.Name);
  // Looks for the file and not the directory, so a directory without key.conf does not block the
  // name.
  if (Exists(dir + "/key.conf")) {
    return Fail(Errorf("a key named {} already exists", spec.Name));
  }
  KV kv;
  kv.Set("clear_key", "");
  kv.Set("created_by", account.Username);
  kv.Set("date_created", std::to_string(now_unix));
  kv.Set("key", hash);
  kv.Set("plain_text_password", "");
  kv.Set("redirect-url", "");
  // Comes after the fixed keys and touches none of them; only the values from the request are set
  // here.
  SetSpecKeys(kv, spec);
  return KeyConfChange(root, dir, kv, "Create login key " + spec.Name);
}

Result<ChangeSet> CreateLoginKey(const Root& root, const Account& account, std::string_view hash,
                                 const LoginKeySpec& spec) {
  return CreateLoginKey(root, account, hash, spec, NowUnix());
}

// Takes no hash: the stored "key" value is read and written back, so the secret stays the same, as
// do the creator and the creation date. The spec is checked in full against the current time, so
// an expired key can only be saved with a new expiry or with 0. The name picks the key to change,
// which means that a key cannot be renamed this way.
Result<ChangeSet> UpdateLoginKey(const Root& root, const Account& account, const LoginKeySpec& spec,
                                 int64_t now_unix) {
  TRY(spec.validate(now_unix));
  TRY(CheckUser(account.Username));
  const std::string dir = KeyDir(root, account.Username, spec.Name);
  auto kv = ReadKV(dir + "/key.conf");
  if (!kv) {
    if (IsNotExist(kv.error())) return Fail(kNotFound);
    return Fail(kv.error());
  }
  SetSpecKeys(*kv, spec);
  return KeyConfChange(root, dir, *kv, "Update login key " + spec.Name);
}

Result<ChangeSet> UpdateLoginKey(const Root& root, const Account& account,
                                 const LoginKeySpec& spec) {
  return UpdateLoginKey(root, account, spec, NowUnix());
}

Result<ChangeSet> DeleteLoginKey(const Root& root, const Account& account, std::string_view name) {
  // The name ends up in the path given to rm -rf, so it has to pass the pattern before the path is
  // built.
  if (!Matches(PatternId::kLoginKeyName, name)) return Fail(Error("invalid key name"));
  TRY(CheckUser(account.Username));
  const std::string dir = KeyDir(root, account.Username, name);
  // A directory without key.conf counts as not found and is left in place.
  if (!Exists(dir + "/key.conf")) return Fail(kNotFound);
  ChangeSet set;
  set.Title = "Delete login key " + std::string(name);
  // The option --one-file-system keeps rm from descending into another file system mounted below
  // the directory.
  set.Run("remove key directory", "/bin/rm", {"-rf", "--one-file-system", dir});
  return set;
}

// Unlike LoginKeyCandidates, this applies no expiry, address or hash test, so it also shows keys
// that can no longer be used. The hash is not copied into the result, which keeps it out of the
// JSON listing.
Result<std::vector<LoginKeyMeta>> LoginKeys(const Root& root, std::string_view user) {
  TRY(CheckUser(user));
  const std::string dir = root.User(user, "login_keys");
  const std::vector<std::string> names = TRY(LoginKeyDirNames(dir));

  std::vector<LoginKeyMeta> out;
  for (const std::string& name : names) {
    auto conf = ReadKVOptional(dir + "/" + name + "/key.conf");
    if (!conf) continue;
    LoginKeyMeta m;
    m.Name = name;
    m.CreatedBy = conf->Get("created_by");
    m.Created = FromUnix(parseInt(conf->Get("date_created")));
    // A stored 0 leaves Expiry unset, so the key shows no expiry instead of a date in 1970.
    if (int64_t expiry = parseInt(conf->Get("expiry")); expiry > 0) m.Expiry = FromUnix(expiry);
    m.ReadOnly = conf->Bool("client_read_only");
    m.AllowHTM = conf->Bool("allow_htm");
    m.Commands = splitList(conf->Get("commands"));
    m.IPs = splitList(conf->Get("ips"));
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace zorvik::da
