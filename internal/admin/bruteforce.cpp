/*
 * Turns DirectAdmin's brute-force record files and settings into structs, writes those structs as
 * JSON, and prepares the clearing of the files. BruteIPs and BruteUsers share readBruteData, whose
 * keys are unescaped for display; ClearBruteEntries takes such names back and has to find the
 * stored record again, which is why it deletes by two spellings. Clearing reads each affected file
 * anew, edits the list in memory and puts the complete new content into a change set for the
 * caller. A reading error or an invalid name ends the call without a change set.
 */
#include "internal/admin/bruteforce.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/data_owner.h"
#include "internal/da/ips.h"
#include "internal/da/kv.h"
#include "internal/da/system_info.h"

namespace zorvik::admin {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

std::string TimeText(int64_t secs) {
  return da::internal::FormatRFC3339Seconds(std::chrono::system_clock::from_time_t(secs));
}
// Unset and 0 are different: an unset time gives the zero-time text, while 0 is formatted as the
// epoch.
std::string TimeText(const BruteTime& t) { return t ? TimeText(*t) : std::string(kZeroTime); }

// Every name in `names` is removed as sent and as URL-escaped.
void RemoveNames(da::RecordList& list, const std::vector<std::string>& names) {
  // The listing shows names unescaped while the file may hold them escaped, so a name copied from
  // the listing may match in its second spelling only.
  for (const std::string& name : names) {
    list.Delete(name);
    list.Delete(QueryEscape(name));
  }
}

}  // namespace

void to_json(ordered_json& j, const BruteEntry& e) {
  // An ordered_json object keeps its insertion order, so the order of these assignments is the
  // order of the keys in the output.
  j = ordered_json::object();
  j["key"] = e.Key;
  j["first_entry"] = TimeText(e.FirstEntry);
  j["last_entry"] = TimeText(e.LastEntry);
  j["last_notify"] = TimeText(e.LastNotify);
  j["counts"] = e.Counts;
  j["total"] = e.Total;
}

void to_json(ordered_json& j, const BruteLogEntry& e) {
  j = ordered_json::object();
  j["id"] = e.ID;
  j["attempts"] = e.Attempts;
  j["filter"] = e.Filter;
  j["ip"] = e.IP;
  j["log"] = e.Log;
  // Time is a plain integer here, which picks the first overload: a missing time comes out as the
  // epoch, not as the zero-time text.
  j["time"] = TimeText(e.Time);
}

void to_json(ordered_json& j, const BruteConfig& c) {
  j = ordered_json::object();
  j["enabled"] = c.Enabled;
  j["brutecount"] = c.BruteCount;
  j["ip_brutecount"] = c.IPBruteCount;
  j["user_brutecount"] = c.UserBruteCount;
  j["brute_force_time_limit"] = c.TimeLimit;
  j["unblock_brute_ip_time"] = c.UnblockAfter;
  j["clear_brute_log_entry_time"] = c.ClearEntryHours;
  j["clear_brute_log_time"] = c.ClearLogHours;
  j["brute_force_log_scanner"] = c.LogScanner;
  j["brute_force_scan_apache_logs"] = c.ScanApacheLogs;
  j["hide_brute_force_notifications"] = c.HideNotifications;
}

BruteConfig ReadBruteConfig(const da::Config& cfg) {
  BruteConfig c;
  c.Enabled = da::IsTrue(cfg.Get("bruteforce"));
  // Each integer passes its own member as the fallback, so the defaults live in the struct alone
  // and are changed there.
  c.BruteCount = cfg.Int("brutecount", c.BruteCount);
  c.IPBruteCount = cfg.Int("ip_brutecount", c.IPBruteCount);
  c.UserBruteCount = cfg.Int("user_brutecount", c.UserBruteCount);
  c.TimeLimit = cfg.Int("brute_force_time_limit", c.TimeLimit);
  c.UnblockAfter = cfg.Int("unblock_brute_ip_time", c.UnblockAfter);
  c.ClearEntryHours = cfg.Int("clear_brute_log_entry_time", c.ClearEntryHours);
  c.ClearLogHours = cfg.Int("clear_brute_log_time", c.ClearLogHours);
  c.LogScanner = da::IsTrue(cfg.Get("brute_force_log_scanner"));
  c.ScanApacheLogs = da::IsTrue(cfg.Get("brute_force_scan_apache_logs"));
  c.HideNotifications = da::IsTrue(cfg.Get("hide_brute_force_notifications"));
  return c;
}

// A record's keys are either one of the three times or a counter. For example first_entry=100,
// sshd=3, ftp=4 and note=x give FirstEntry 100, Counts of ftp 4 and sshd 3, and Total 7; note is
// dropped because it is no whole number.
Result<std::vector<BruteEntry>> readBruteData(std::string_view path) {
  da::RecordList list = TRY(da::ReadRecordList(path));
  std::vector<BruteEntry> out;
  out.reserve(list.Names.size());
  for (const std::string& name : list.Names) {
    BruteEntry e;
    Result<std::string> key = QueryUnescape(name);
    // A name that cannot be unescaped is shown as stored, so the record is not lost from the list.
    e.Key = key ? *key : name;
    for (const auto& [k, values] : list.Records.at(name)) {
      if (values.empty()) continue;
      // Of a key that occurs several times in a record, the first value counts.
      const std::string& v = values.front();
      if (k == "first_entry") {
        e.FirstEntry = da::parseInt(v);
      } else if (k == "last_entry") {
        e.LastEntry = da::parseInt(v);
      } else if (k == "last_notify") {
        e.LastNotify = da::parseInt(v);
      } else if (std::optional<int64_t> n = ParseInt64(v)) {
        e.Counts[k] = *n;
        e.Total += *n;
      }
    }
    out.push_back(std::move(e));
  }
  // A missing time sorts as the oldest.
  std::stable_sort(out.begin(), out.end(), [](const BruteEntry& a, const BruteEntry& b) {
    // The sort is stable, so entries with the same last_entry keep their order in the file.
    return a.LastEntry.value_or(INT64_MIN) > b.LastEntry.value_or(INT64_MIN);
  });
  return out;
}

Result<std::vector<BruteEntry>> BruteIPs(const da::Root& root) {
  return readBruteData(root.Admin("brute_ip.data"));
}

Result<std::vector<BruteEntry>> BruteUsers(const da::Root& root) {
  return readBruteData(root.Admin("brute_user.data"));
}

Result<std::vector<BruteLogEntry>> BruteLog(const da::Root& root, int64_t limit) {
  da::RecordList list = TRY(da::ReadRecordList(root.Admin("brute_log_entries.list")));
  if (limit < 1 || limit > 2000) limit = 500;
  std::vector<BruteLogEntry> out;
  // Walks backwards from the end of the file: of three records and a limit of 2, the third and
  // then the second are returned.
  for (auto it = list.Names.rbegin();
       it != list.Names.rend() && static_cast<int64_t>(out.size()) < limit; ++it) {
    const da::Record& rec = list.Records.at(*it);
    BruteLogEntry e;
    e.ID = *it;
    e.Attempts = da::parseInt(da::RecordValue(rec, "attempts"));
    e.Filter = da::RecordValue(rec, "filter");
    e.IP = da::RecordValue(rec, "ip");
    e.Log = da::RecordValue(rec, "log");
    e.Time = da::parseInt(da::RecordValue(rec, "time"));
    out.push_back(std::move(e));
  }
  return out;
}

Result<da::ChangeSet> ClearBruteEntries(const da::Root& root, const std::vector<std::string>& ips,
                                        const std::vector<std::string>& users, bool clear_log) {
  da::ChangeSet cs;
  cs.Title = "Clear brute force entries";
  const std::string owner = da::ownerOfDataFiles(root);
  if (!ips.empty()) {
    const std::string path = root.Admin("brute_ip.data");
    da::RecordList list = TRY(da::ReadRecordList(path));
    // The whole request is checked before anything is removed from the list.
    for (const std::string& ip : ips) {
      if (!da::ValidIP(ip)) return Fail(Errorf("invalid ip {}", Quote(ip)));
    }
    RemoveNames(list, ips);
    std::string data = TRY(list.Bytes());
    // The description counts the names asked for, not the records found; the file is rewritten
    // even when none of them matched.
    cs.WriteFileOwned(path, std::move(data), 0600, owner,
                      fmt::format("remove {} ip(s)", ips.size()));
  }
  if (!users.empty()) {
    const std::string path = root.Admin("brute_user.data");
    da::RecordList list = TRY(da::ReadRecordList(path));
    for (const std::string& user : users) {
      // These characters separate records, fields and values in the file, so an unescaped name
      // cannot contain them.
      if (user.empty() || user.find_first_of("\n&=") != std::string::npos) {
        return Fail(Errorf("invalid user {}", Quote(user)));
      }
    }
    RemoveNames(list, users);
    std::string data = TRY(list.Bytes());
    cs.WriteFileOwned(path, std::move(data), 0600, owner,
                      fmt::format("remove {} user(s)", users.size()));
  }
  if (clear_log) {
    // The log is replaced without being read first, so an unreadable one does not stop the
    // clearing here.
    cs.WriteFileOwned(root.Admin("brute_log_entries.list"), "", 0600, owner,
                      "clear brute force log");
  }
  return cs;
}

}  // namespace zorvik::admin
