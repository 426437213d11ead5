// Readers of DirectAdmin's statistics files: the monthly usage histories, a
// user's day-by-day bandwidth of the current or a past month, and a user's
// disk-usage breakdown. DirectAdmin's nightly tally writes them; the panel
// only reads them, keeps nothing between calls and converts no units
// (history bandwidth and quota in MB, day figures and sizes in bytes).
//
// Every file is a record list (da::ReadRecordList): a missing file reads as
// empty, a record that does not decode fails the whole read with the record
// list's error. Numbers are read leniently (text that is not a number is 0).
#ifndef ZORVIK_INTERNAL_ACCOUNTS_STATS_H_
#define ZORVIK_INTERNAL_ACCOUNTS_STATS_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"

namespace zorvik::accounts {

// One month of a history file.
struct MonthlyUsage {
  std::string Month;  // the record's name, every space replaced by "-"
  double Bandwidth = 0;
  double Quota = 0;
  int64_t Inode = 0;
  int64_t NUsers = 0;  // left out of the JSON when 0
};

// One day of a month's bandwidth, or the month's total (Date "").
struct BandwidthDay {
  std::string Date;
  int64_t HTTP = 0;
  int64_t HTTPUpload = 0;
  int64_t FTP = 0;
  int64_t Email = 0;
  int64_t EmailCount = 0;
  int64_t EmailCountIncoming = 0;
  int64_t EmailCountOutgoing = 0;
  int64_t IMAP = 0;
  int64_t POP = 0;
  int64_t DA = 0;
  int64_t Other = 0;
  int64_t Total = 0;
};

struct BandwidthBreakdown {
  std::string Month;               // YYYY-MM
  std::vector<BandwidthDay> Days;  // ascending by Date (byte order)
  BandwidthDay Total;              // the record "total"; all zeros without one
};

// One measured location of du_breakdown.list.
struct DUBreakdownEntry {
  std::string Key;  // the record's name
  std::string Descriptor;
  int64_t Size = 0;      // bytes
  bool Counted = false;  // true only for the value "1" exactly
};

// True for exactly four digits, "-" and a month 01 to 12.
bool ValidMonth(std::string_view month);

// A day from one record: the name trimmed of white space with every space
// replaced by "-" as the date, each figure parseInt of its key.
BandwidthDay bandwidthDayFromRecord(std::string_view name, const da::Record& record);

// The monthly rows of a history in file order: kind "user" or "" reads
// data/users/USER/user.history, "reseller" reseller.history, "admin"
// data/admin/admin.history (the user name then plays no part). Errors:
// "invalid history kind %q", "invalid username %q" (before any path is
// built), the record list's read error. Never null: a missing file is [].
Result<std::vector<MonthlyUsage>> LoadHistory(const da::Root& root, std::string_view user,
                                              std::string_view kind);

// The month's bandwidth: month "" reads bandwidth.tally.cache and names the
// current month in local time; any other month must be ValidMonth ("invalid
// month %q" otherwise) and reads history/MONTH.log. The record "simpletotal"
// is skipped, "total" becomes Total. A missing file gives no days and a zero
// total. "invalid username %q" before any path is built.
Result<BandwidthBreakdown> LoadBandwidthBreakdown(const da::Root& root, std::string_view user,
                                                  std::string_view month);

// The months with a history/MONTH.log file, ascending. A missing history
// directory is []; any other listing error is returned.
Result<std::vector<std::string>> HistoryMonths(const da::Root& root, std::string_view user);

// The entries of du_breakdown.list in file order; [] when it is missing.
Result<std::vector<DUBreakdownEntry>> LoadDUBreakdown(const da::Root& root, std::string_view user);

// JSON forms, keys in field order.
void to_json(nlohmann::ordered_json& j, const MonthlyUsage& m);
void to_json(nlohmann::ordered_json& j, const BandwidthDay& d);
void to_json(nlohmann::ordered_json& j, const BandwidthBreakdown& b);
void to_json(nlohmann::ordered_json& j, const DUBreakdownEntry& e);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_STATS_H_
