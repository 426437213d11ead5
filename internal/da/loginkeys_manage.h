// Managing an account's login keys: the request record and its validation,
// the change sets that create, update and delete a key's key.conf (the file
// is described in loginkeys.h), and the listing of the keys.
//
// key.conf holds the key's crypt hash, so its file changes are marked secret:
// previews show their size, never their content.
#ifndef ZORVIK_INTERNAL_DA_LOGINKEYS_MANAGE_H_
#define ZORVIK_INTERNAL_DA_LOGINKEYS_MANAGE_H_

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::da {

// What create and update requests ask for.
struct LoginKeySpec {
  std::string Name;                   // the key's name, also its directory name
  int64_t Expiry = 0;                 // Unix seconds; 0 means no expiry
  bool ReadOnly = false;              // only GET and HEAD at the door
  bool AllowHTM = false;              // stored and listed
  std::vector<std::string> Commands;  // command names; empty means all
  std::vector<std::string> IPs;       // addresses or CIDR ranges; empty means any
  int64_t MaxUses = 0;                // stored when above 0
  bool NotifyOnUse = false;           // stored as login_keys_notify_on_creation

  // The first failing rule's error, or nothing:
  //   "invalid key name %q" (the login-key name pattern),
  //   "expiry must be in the future" (negative, or above 0 and below now),
  //   "invalid command %q" ("^(CMD_|HTM_)?[A-Z0-9_]{1,64}$", first bad one),
  //   "invalid ip %q" (neither a CIDR range nor an IPv4/IPv6 address),
  //   "max uses" (negative).
  Result<void> validate(int64_t now_unix) const;
  Result<void> validate() const;
};

// One key of the listing. Created is date_created, Expiry the stored expiry
// when it is above 0.
struct LoginKeyMeta {
  std::string Name;
  std::string CreatedBy;
  std::chrono::system_clock::time_point Created;
  std::optional<std::chrono::system_clock::time_point> Expiry;
  bool ReadOnly = false;
  bool AllowHTM = false;
  std::vector<std::string> Commands;
  std::vector<std::string> IPs;
};

// JSON keys in this order: name, created_by, created (RFC 3339, local zone),
// expiry (left out when absent), client_read_only, allow_htm, commands, ips.
void to_json(nlohmann::ordered_json& j, const LoginKeyMeta& m);

// The change set of a new key: checks that the account has its login_keys
// feature ("login keys are not enabled for this account"), validates the
// spec, refuses an empty hash ("hash required") and a taken name ("a key
// named NAME already exists"), then writes data/users/USER/login_keys/NAME/
// key.conf (sorted, 0600, ownerOfDataFiles, reason "login key") with
// created_by, date_created = `now_unix`, key = the hash and the spec's
// values. Title "Create login key NAME".
Result<ChangeSet> CreateLoginKey(const Root& root, const Account& account, std::string_view hash,
                                 const LoginKeySpec& spec, int64_t now_unix);
Result<ChangeSet> CreateLoginKey(const Root& root, const Account& account, std::string_view hash,
                                 const LoginKeySpec& spec);

// The change set that rewrites an existing key's key.conf with the spec's
// values: allow_htm, client_read_only, expiry, login_keys_notify_on_creation
// set; commands, ips and max_uses removed and written again when not empty /
// above 0; every other key kept. Validates first; kNotFound when key.conf is
// missing; other read errors unchanged. Title "Update login key NAME".
Result<ChangeSet> UpdateLoginKey(const Root& root, const Account& account, const LoginKeySpec& spec,
                                 int64_t now_unix);
Result<ChangeSet> UpdateLoginKey(const Root& root, const Account& account,
                                 const LoginKeySpec& spec);

// The change set that removes the key's directory with "/bin/rm -rf
// --one-file-system DIR" (reason "remove key directory"). "invalid key name"
// (without the value) for a bad name; kNotFound when the key has no
// key.conf. Title "Delete login key NAME".
Result<ChangeSet> DeleteLoginKey(const Root& root, const Account& account, std::string_view name);

// The keys of `user`: every directory entry of its login_keys directory that
// is a directory (not a link), in name order, from key.conf (a missing file
// gives an entry with only the name and an epoch creation time; an unreadable
// one is skipped). Expired keys are listed too. "invalid username %q" first;
// a missing login_keys directory gives no keys; other read errors returned.
Result<std::vector<LoginKeyMeta>> LoginKeys(const Root& root, std::string_view user);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_LOGINKEYS_MANAGE_H_
