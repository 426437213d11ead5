// DirectAdmin's brute-force data as the panel shows and clears it: the
// failed-login counts per client address (data/admin/brute_ip.data) and per
// user name (brute_user.data), the log of noticed attempts
// (brute_log_entries.list), all record lists, and DirectAdmin's brute-force
// settings from the merged configuration. The panel runs no monitor of its
// own here; it reads these files and rewrites them through change sets.
#ifndef ZORVIK_INTERNAL_ADMIN_BRUTEFORCE_H_
#define ZORVIK_INTERNAL_ADMIN_BRUTEFORCE_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/config.h"
#include "internal/da/root.h"

namespace zorvik::admin {

// A time read from the files: whole seconds since 1970, or none when the
// record lacks the key (shown as the zero time "0001-01-01T00:00:00Z").
using BruteTime = std::optional<int64_t>;

// One address or user name. JSON keys: key, first_entry, last_entry,
// last_notify, counts, total; times in RFC 3339, the server's local zone.
struct BruteEntry {
  std::string Key;  // the record name unescaped ("+" a blank, %XX a byte)
  BruteTime FirstEntry;
  BruteTime LastEntry;
  BruteTime LastNotify;
  std::map<std::string, int64_t> Counts;  // every other key with a whole number
  int64_t Total = 0;                      // the sum of Counts
};
void to_json(nlohmann::ordered_json& j, const BruteEntry& e);

// One line of the attempt log. JSON keys: id, attempts, filter, ip, log,
// time.
struct BruteLogEntry {
  std::string ID;  // the record name
  int64_t Attempts = 0;
  std::string Filter;
  std::string IP;
  std::string Log;
  int64_t Time = 0;  // seconds since 1970; 0 when missing or not a number
};
void to_json(nlohmann::ordered_json& j, const BruteLogEntry& e);

// DirectAdmin's brute-force settings. JSON keys: enabled, brutecount,
// ip_brutecount, user_brutecount, brute_force_time_limit,
// unblock_brute_ip_time, clear_brute_log_entry_time, clear_brute_log_time,
// brute_force_log_scanner, brute_force_scan_apache_logs,
// hide_brute_force_notifications.
struct BruteConfig {
  bool Enabled = false;
  int64_t BruteCount = 20;
  int64_t IPBruteCount = 100;
  int64_t UserBruteCount = 100;
  int64_t TimeLimit = 1200;
  int64_t UnblockAfter = 86400;
  int64_t ClearEntryHours = 4;
  int64_t ClearLogHours = 24;
  bool LogScanner = false;
  bool ScanApacheLogs = false;
  bool HideNotifications = false;
};
void to_json(nlohmann::ordered_json& j, const BruteConfig& c);

// The settings as the configuration holds them; an integer that is missing
// or not a number takes its default.
BruteConfig ReadBruteConfig(const da::Config& cfg);

// The entries of a brute-force data file, newest last_entry first; a missing
// file is an empty list; ReadRecordList's errors are returned.
Result<std::vector<BruteEntry>> readBruteData(std::string_view path);
Result<std::vector<BruteEntry>> BruteIPs(const da::Root& root);
Result<std::vector<BruteEntry>> BruteUsers(const da::Root& root);

// The last `limit` log records, newest (the file's end) first; a limit
// outside 1 to 2000 is 500.
Result<std::vector<BruteLogEntry>> BruteLog(const da::Root& root, int64_t limit);

// "Clear brute force entries": brute_ip.data without the records of `ips`
// (each named as sent and URL-escaped; every address must pass ValidIP, else
// "invalid ip %q"), brute_user.data without those of `users` (non-empty,
// without a line feed, "&" or "=", else "invalid user %q") and, with
// `clear_log`, an empty brute_log_entries.list; each file is read here and
// written whole (mode 0600, the data files' owner). Reading errors are
// returned. Nothing asked for gives an empty change set.
Result<da::ChangeSet> ClearBruteEntries(const da::Root& root, const std::vector<std::string>& ips,
                                        const std::vector<std::string>& users, bool clear_log);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_BRUTEFORCE_H_
