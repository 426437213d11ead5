// The account model of the data tree: user.conf as an Account, the account
// lists, the usage counters, a reseller's reseller.conf and allocation files,
// and the summary row of an account in account lists.
//
// Every operation reads the files when it is called; nothing is cached and
// nothing is written here. Operations that take an account name test it with
// ValidUsername before any path is built from it. Numbers are read leniently
// (a damaged value reads as 0); a missing side file (list, usage, allocation)
// reads as empty; a missing main record (user.conf, reseller.conf) is
// kNotFound, returned unwrapped.
#ifndef ZORVIK_INTERNAL_DA_ACCOUNTS_H_
#define ZORVIK_INTERNAL_DA_ACCOUNTS_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/kv.h"
#include "internal/da/limit.h"
#include "internal/da/root.h"

namespace zorvik::da {

// A date of the data tree. std::nullopt is the zero time: no date known.
using Date = std::optional<std::chrono::system_clock::time_point>;

// The account levels.
inline constexpr std::string_view kLevelUser = "user";
inline constexpr std::string_view kLevelReseller = "reseller";
inline constexpr std::string_view kLevelAdmin = "admin";

// An account level as stored ("user", "reseller", "admin"). A level read from
// a file is kept exactly as read, valid or not; ranking levels is the request
// guards' business.
class Level {
 public:
  Level() = default;
  Level(const char* text) : text_(text) {}             // NOLINT: a text type
  Level(std::string text) : text_(std::move(text)) {}  // NOLINT
  Level(std::string_view text) : text_(text) {}        // NOLINT

  // True for exactly "user", "reseller" and "admin" (letter case matters).
  bool Valid() const;
  const std::string& String() const { return text_; }

  bool operator==(const Level&) const = default;

 private:
  std::string text_;
};

// The 13 DirectAdmin limit keys and the 22 feature keys, in the order the
// account, reseller and package models read and write them.
inline constexpr std::array<std::string_view, 13> LimitKeys = {
    "bandwidth", "quota",   "inode", "vdomains",  "nsubdomains", "nemails", "nemailf",
    "nemailml",  "nemailr", "mysql", "domainptr", "ftp",         "nusers",
};

inline constexpr std::array<std::string_view, 22> FeatureKeys = {
    "aftp",    "cgi",  "php",       "ssl",        "ssh",        "cron",
    "sysinfo", "spam", "catchall",  "dnscontrol", "login_keys", "suspend_at_limit",
    "jail",    "git",  "wordpress", "redis",      "clamav",     "auto_security_txt",
    "userssh", "dns",  "serverip",  "oversell",
};

// One hosting account, read from user.conf of its account directory.
struct Account {
  std::string Username;  // key "username", else the name asked for
  da::Level Level;       // key "usertype" (even when empty), else "user"
  std::string Creator;
  std::string Package;
  std::string Domain;  // the default domain
  std::string Email;
  std::string Name;
  std::string IP;
  std::string NS1;
  std::string NS2;
  std::string Skin;
  std::string Language;  // key "language" (even when empty), else "en"
  bool Suspended = false;
  bool Active = true;  // false only when "account" is exactly "OFF"
  bool Demo = false;
  bool TwoStepAuth = false;
  Date DateCreated;
  // One entry per limit / feature key the file has. A missing entry means
  // the zero Limit (finite 0) or false.
  std::map<std::string, da::Limit> Limits;
  std::map<std::string, bool> Features;
  // Every key of the file with its value.
  std::map<std::string, std::string> Raw;
  // The file as read, keys in file order. Writers copy it through KV(), set
  // keys and write it back whole, so keys unknown to this model survive.
  da::KV File;

  const da::KV& KV() const { return File; }
};

// The counters of one user.usage, reseller.usage or admin.usage, in MB where
// they are sizes.
struct Usage {
  double Bandwidth = 0;
  double Quota = 0;
  double QuotaWithoutSystem = 0;
  double Inode = 0;
  double VDomains = 0;
  double NSubdomains = 0;
  double NEmails = 0;
  double NEmailF = 0;
  double NEmailML = 0;
  double NEmailR = 0;
  double MySQL = 0;
  double DomainPtr = 0;
  double FTP = 0;
  double NUsers = 0;
  double DBQuota = 0;
  double EmailQuota = 0;
  double OtherQuota = 0;
  double EmailDeliveries = 0;
  double EmailDeliveriesIncoming = 0;
  double EmailDeliveriesOutgoing = 0;
  int64_t LastTally = 0;
  bool RedisEnabled = false;
  std::map<std::string, std::string> Raw;

  // The field of one of the 13 LimitKeys; for any other key the number in
  // Raw (0 when absent or not a number).
  double Get(std::string_view key) const;
};

// The row of an account in account lists.
struct UserSummary {
  std::string Username;
  da::Level Level;
  std::string Creator;
  std::string Package;
  std::string Domain;
  std::vector<std::string> Domains;
  std::string IP;
  std::vector<std::string> IPs;
  std::string Email;
  bool Suspended = false;
  Date DateCreated;
  double BandwidthUsed = 0;
  da::Limit BandwidthLimit;
  double QuotaUsed = 0;
  da::Limit QuotaLimit;
  double InodeUsed = 0;
  da::Limit InodeLimit;
  double VDomainsUsed = 0;
  da::Limit VDomainsLimit;
  double MySQLUsed = 0;
  da::Limit MySQLLimit;
  double NEmailsUsed = 0;
  da::Limit NEmailsLimit;
  int64_t EmailDailyLimit = 0;
  double EmailSentToday = 0;
};

// A reseller's reseller.conf.
struct ResellerConf {
  std::string Package;
  std::string IPMode;  // key "ip" (even when empty), else "shared"
  int64_t IPs = 0;
  std::string NS1;
  std::string NS2;
  bool Oversell = false;
  bool ServerIP = false;
  bool DNS = false;
  bool UserSSH = false;
  std::string Subject;
  std::map<std::string, da::Limit> Limits;
  std::map<std::string, bool> Features;
  std::map<std::string, std::string> Raw;
  da::KV File;

  const da::KV& KV() const { return File; }
};

// An allocation file: every key with ParseLimit of its value.
using Allocation = std::map<std::string, Limit>;

// The result of AllAccounts: the accounts that loaded, in name order, and
// one error per account that did not ("<name>: <cause>").
struct AccountList {
  std::vector<Account> Accounts;
  std::vector<Error> Errors;
};

// DirectAdmin's date_created text: a positive count of Unix seconds, or
// "Tue Mar 5 14:03:22 2024" (one or two blanks before a one-digit day, the
// hour in one or two digits, English abbreviations in any letter case), the
// latter optionally with a zone abbreviation before the year. Dates without
// a zone, and zone abbreviations the local zone uses, are local time; other
// abbreviations read as UTC. Anything else is the zero time; never fails.
Date ParseDADate(std::string_view text);

// "Tue Mar 5 14:03:22 2024" in the local zone, as the account writers store
// date_created.
std::string FormatDADate(std::chrono::system_clock::time_point t);

// The JSON text of a date: RFC 3339 in the local zone with up to nine
// fractional digits (trailing zeros dropped) and the offset ("Z" for UTC);
// the zero time is "0001-01-01T00:00:00Z".
std::string FormatJSONTime(const Date& t);

// user.conf of the account. "invalid username %q" before any file is read;
// kNotFound when the file does not exist; other read errors unchanged.
Result<Account> LoadAccount(const Root& root, std::string_view name);

// The names in admin.list / reseller.list of the admin directory and in
// users.list of an account directory ("invalid username %q" first): file
// order, trimmed, blank lines dropped; a missing file is an empty list.
Result<std::vector<std::string>> Admins(const Root& root);
Result<std::vector<std::string>> Resellers(const Root& root);
Result<std::vector<std::string>> UsersOf(const Root& root, std::string_view name);

// The sorted names of every account: the directories (not symbolic links) of
// data/users whose name passes ValidUsername and which hold a reachable
// user.conf. Fails only when data/users cannot be listed.
Result<std::vector<std::string>> AllAccountNames(const Root& root);

// LoadAccount for every name of AllAccountNames. When the names cannot be
// listed: no accounts and that one error.
AccountList AllAccounts(const Root& root);

// user.usage / reseller.usage of the account directory, admin.usage of the
// admin directory. A missing file gives all zeros; other read errors are
// returned.
Result<Usage> LoadUsage(const Root& root, std::string_view name);
Result<Usage> LoadResellerUsage(const Root& root, std::string_view name);
Result<Usage> LoadAdminUsage(const Root& root);

// reseller.conf of the account directory; kNotFound when it does not exist.
Result<ResellerConf> LoadResellerConf(const Root& root, std::string_view name);

// reseller.allocation of the reseller, or admin.allocation for the empty
// name. A missing file gives an empty map.
Result<Allocation> LoadAllocation(const Root& root, std::string_view reseller);

// The summary row of an account: its usage (whose error is returned), its
// domains.list and user_ip.list (read errors ignored; an empty address list
// falls back to the account's IP) and its figures and limits.
Result<UserSummary> Summary(const Root& root, const Account& account);

// JSON forms, fields in declaration order; Raw and the parsed file are not
// sent. Usage leaves last_tally out when it is 0.
void to_json(nlohmann::json& j, const Level& l);
void to_json(nlohmann::ordered_json& j, const Level& l);
void to_json(nlohmann::ordered_json& j, const Account& a);
void to_json(nlohmann::ordered_json& j, const Usage& u);
void to_json(nlohmann::ordered_json& j, const UserSummary& s);
void to_json(nlohmann::ordered_json& j, const ResellerConf& r);

namespace internal {
// Shared by the JSON forms of the data-tree models: a number as Go writes a
// float (whole values without a fraction), and a Limit as its JSON value.
void SetJSONNumber(nlohmann::ordered_json& j, double v);
void SetJSONLimit(nlohmann::ordered_json& j, const Limit& l);
// The entries of a list file, or those read before a read error (none when
// the file cannot be opened): for callers that ignore list read errors.
std::vector<std::string> ReadListLenient(const std::string& path);
}  // namespace internal

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_ACCOUNTS_H_
