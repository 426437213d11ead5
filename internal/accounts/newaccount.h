// New hosting accounts: the checks of a creation request, the system ids of
// the new account, its user.conf and the change set that makes the account
// (system user and group, home tree, data files, mail, FTP and DNS entries
// and DirectAdmin's tasks).
//
// CreateUser only reads: it returns the plan or the first refusal. It reads
// the id files, the creator's lists and the mail and FTP lists it rewrites,
// so callers plan and apply under the process-wide write lock
// (planAndCommit); then two creations never take one id, both pass a limit
// or drop one another's list entry.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_NEWACCOUNT_H_
#define ZORVIK_INTERNAL_ACCOUNTS_NEWACCOUNT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/kv.h"
#include "internal/da/limit.h"
#include "internal/da/root.h"

namespace zorvik::accounts {

struct Package;

// The body of a new account (JSON keys in lower snake case).
struct CreateUserRequest {
  std::string Username;
  std::string Email;
  std::string Password;  // only its presence is checked here
  std::string Domain;
  std::string IP;       // "" means CreateOptions::DefaultIP
  std::string Package;  // a user package of the creator, or "custom"
  bool Notify = false;
  std::map<std::string, std::string> Limits;    // limit key -> value
  std::map<std::string, std::string> Features;  // feature key -> value
};

// The server settings of one creation.
struct CreateOptions {
  int64_t MaxUsernameLength = 10;  // below 1 counts as 10
  std::string NamedDir;            // "" makes no zone
  std::string DefaultIP;
  std::string PHPShort;  // "83"; "" without a PHP slot
  bool Quotas = true;
  std::string PasswordHash;  // the crypt string of the new password
  // The moment of creation; unset means the current time.
  std::optional<std::chrono::system_clock::time_point> Now;
};

// The 18 feature values every new user.conf starts from.
const std::map<std::string, std::string, std::less<>>& DefaultFeatures();

// Shorter than 254 bytes and "^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$".
bool ValidEmail(std::string_view text);

// Whether the system user or group database holds a name. Process-wide,
// replaced only at start-up or in tests; the defaults ask the system
// databases directly (not da::LookupUID, which development mode answers for
// every name).
using NameExists = std::function<bool(std::string_view name)>;
extern NameExists SystemUserExists;
extern NameExists SystemGroupExists;

// Whether a user or group that a creation's chown commands name can be given
// as an owner; the defaults are SystemUserExists and SystemGroupExists.
// Development mode, whose programs are stand-ins on a host without
// DirectAdmin's groups ("access", "apache"), answers yes for every name.
extern NameExists OwnerUserExists;
extern NameExists OwnerGroupExists;

// True when the folder `home` holds only what an account creation that did
// not finish leaves: folders and symbolic links (not followed), and the file
// .shadow (or its temporary) directly in it. Such a home is made again by a
// new creation and removed by the delete; any other content is someone's.
bool CreationLeftovers(const std::string& home);

// True when data/users/<name>/user.conf exists, or a system user or a system
// group of that name exists (groupadd would fail after every file is
// written).
bool UsernameTaken(const da::Root& root, std::string_view name);

// True when an account lists the domain, or a line of the mail root's
// `domains` file names it (the line trimmed, in its CanonicalDomain form).
// A list that exists but cannot be read is returned as an error.
Result<bool> DomainTaken(const da::Root& root, std::string_view domain);

// Whether the creator may give the address. Errors: "invalid IP %q";
// administrators: "IP %s is not configured on this server" unless it is a
// line of data/admin/ip.list; others: "IP %s is not available to this
// reseller" unless it is in their own ip.list or, with `serverip` on in
// their reseller.conf, its record has the status "server" or "shared".
Result<void> resellerIPAllowed(const da::Root& root, const da::Account& creator,
                               std::string_view address);

// The status of a pool address's record in data/admin/ips ("free" when the
// record has none); "" when the address is not an IP address or its record
// cannot be read. Reads the one record, not the accounts that use it.
std::string poolStatus(const da::Root& root, std::string_view address);

// The first address of data/admin/ip.list whose record has the status
// "server" or "shared", else the list's first address, else "".
std::string firstIP(const da::Root& root);

// The user.conf of a new account from its layers: defaults, the package's
// keys (nullptr: none), the request's limits and features, the fixed keys.
// `request` must be normalised (trimmed name, lower-case domain) and its IP
// filled. Errors: "unknown limit %q", "unknown feature %q" (limits first).
Result<da::KV> buildUserConf(const da::Root& root, const da::Account& creator,
                             const Package* package, std::chrono::system_clock::time_point now,
                             const CreateUserRequest& request);

// Holds the limits against the creator's reseller.conf: administrators,
// creators without that file and creators with `oversell` pass. The sums are
// those of the creator's users.list accounts other than `leave_out`
// (negative limits count 0). Errors: "%s: unlimited exceeds your reseller
// allowance of %s", "%s: %s would exceed your reseller allowance (%s of %s
// already allocated)", and the read error of an unreadable users.list.
Result<void> checkResellerAllowance(const da::Root& root, const da::Account& creator,
                                    const std::map<std::string, da::Limit>& limits,
                                    std::string_view leave_out);

// The test of checkResellerAllowance with the other users' totals given
// (`sums`: limit key to the sum of their finite limits, each counted by
// allowanceCounted), for callers that check many accounts of one creator.
// `conf` must be checked already (not oversell; administrators skip it).
Result<void> withinResellerAllowance(const da::ResellerConf& conf,
                                     const std::map<std::string, double>& sums,
                                     const std::map<std::string, da::Limit>& limits);
// A finite limit as the allowance sums count it: negative limits count 0.
double allowanceCounted(const da::Limit& l);

// The highest ids handed out: data/admin/high_uid.number and
// high_gid.number. The read or parse error of either is returned unchanged.
Result<int64_t> HighUID(const da::Root& root);
Result<int64_t> HighGID(const da::Root& root);

// A lookup of the name owning a numeric id; fails (kNotFound when the id is
// free) when there is none.
using NameByID = std::function<Result<std::string>(int64_t id)>;
// Process-wide, replaced only at start-up or in tests. LookupUserByUID
// defaults to /etc/passwd, LookupGroupByGID to /etc/group: the first line
// whose third ":"-field is the id gives its first field.
extern NameByID LookupUserByUID;
extern NameByID LookupGroupByGID;
// The defaults over a password-format file (a missing file holds no ids; an
// unreadable one is an error).
Result<std::string> NameByIDInFile(const std::string& path, int64_t id);

struct NewIDs {
  int64_t uid = 0;
  int64_t gid = 0;
};
// The first of high + 1 ... high + 1000 that the lookup does not find, for
// the uid and the gid each. Errors: HighUID's, HighGID's, "no free uid",
// "no free gid".
Result<NewIDs> nextIDs(const da::Root& root);

// Plans a new account of level "user" made by `creator`. Every refusal is an
// error with the message of its check, nothing planned; the returned set is
// complete and never empty. An existing home is refused ("home %s already
// exists") unless it holds only CreationLeftovers; a user or group that a
// chown command names and the host lacks is refused ("system user %s does
// not exist", "system group %s does not exist"). The set keeps its files
// once its commands started (KeepFilesAfterCommands), so a failure there
// leaves an account that DeleteUser removes. Its one file whose path is the new user.conf
// holds the sorted user.conf (CreateReseller rewrites it).
Result<da::ChangeSet> CreateUser(const da::Root& root, const da::Account& creator,
                                 CreateUserRequest request, const CreateOptions& options);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_NEWACCOUNT_H_
