/*
 * Reads an account's statistics files into typed rows and turns those rows into JSON. A loader
 * settles on a path, refusing a bad user name, month or history kind before anything is opened,
 * then walks the record list's names in file order and converts each record. Bandwidth days share
 * one converter with the month's total, and both are told apart by record name alone. The month
 * check serves twice: it guards the month that becomes a file name and filters the directory
 * listing of past months. No state is shared between calls, so the loaders can run in any order.
 */
#include "internal/accounts/stats.h"

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"

namespace zorvik::accounts {
namespace {

Error InvalidUsername(std::string_view name) { return Errorf("invalid username {}", Quote(name)); }

// Replaces one for one: "2024 05 01" becomes "2024-05-01", two spaces in a row become two dashes,
// and a tab stays as it is.
std::string SpacesToDashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), ' ', '-');
  return out;
}

// The current month as YYYY-MM in the server's local time.
std::string CurrentMonth() {
  const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // localtime_r fills this local struct, so concurrent calls do not share the static buffer that
  // localtime would use.
  struct tm tm = {};
  ::localtime_r(&now, &tm);
  // A four-digit year needs 8 bytes here, seven characters and the terminating NUL.
  char buf[16];
  ::strftime(buf, sizeof buf, "%Y-%m", &tm);
  return buf;
}

// Compares against the ASCII range, so the answer depends on neither the locale nor the sign of
// char.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// LoadBandwidthBreakdown puts an accepted month into a file name, so loosening this check would
// let other characters, such as a slash or a dot, into the path. The size test comes first because
// the fixed indexes below rely on seven characters.
bool ValidMonth(std::string_view m) {
  if (m.size() != 7 || m[4] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6}) {
    if (!IsDigit(m[i])) return false;
  }
  // For "2024-13" this gives 1 * 10 + 3 = 13, which the range check refuses; "2024-00" gives 0 and
  // fails too.
  const int month = (m[5] - '0') * 10 + (m[6] - '0');
  return month >= 1 && month <= 12;
}

BandwidthDay bandwidthDayFromRecord(std::string_view name, const da::Record& rec) {
  // A key the record lacks ends up as 0, so a day with only "http" and "total" still has every
  // other figure set.
  auto n = [&](std::string_view key) { return da::parseInt(da::RecordValue(rec, key)); };
  BandwidthDay d;
  // Trimming has to come before the replacement: " 2024 05 01 " gives "2024-05-01", while the
  // other order would turn the outer spaces into dashes.
  d.Date = SpacesToDashes(TrimSpace(name));
  d.HTTP = n("http");
  d.HTTPUpload = n("http_ul");
  d.FTP = n("ftp");
  d.Email = n("email");
  d.EmailCount = n("email_count");
  d.EmailCountIncoming = n("email_count_incoming");
  d.EmailCountOutgoing = n("email_count_outgoing");
  d.IMAP = n("imap");
  d.POP = n("pop");
  d.DA = n("da");
  d.Other = n("other");
  d.Total = n("total");
  return d;
}

Result<std::vector<MonthlyUsage>> LoadHistory(const da::Root& root, std::string_view user,
                                              std::string_view kind) {
  std::string path;
  // The admin history has a fixed path, so this branch skips the user name check and accepts even
  // an empty name.
  if (kind == "admin") {
    path = root.Admin("admin.history");
  } else if (kind == "user" || kind.empty() || kind == "reseller") {
    if (!da::ValidUsername(user)) return Fail(InvalidUsername(user));
    path = root.User(user, kind == "reseller" ? "reseller.history" : "user.history");
  } else {
    // The kind is decided before the name is looked at, so a call with both wrong reports the
    // kind.
    return Fail(Errorf("invalid history kind {}", Quote(kind)));
  }
  const da::RecordList list = TRY(da::ReadRecordList(path));
  std::vector<MonthlyUsage> out;
  out.reserve(list.Names.size());
  for (const std::string& name : list.Names) {
    const da::Record* rec = list.Get(name);
    if (rec == nullptr) continue;
    // Unlike a bandwidth day's date, the name is not trimmed here: " 2024 05" gives "-2024-05".
    out.push_back(MonthlyUsage{
        .Month = SpacesToDashes(name),
        .Bandwidth = da::parseFloat(da::RecordValue(*rec, "bandwidth")),
        .Quota = da::parseFloat(da::RecordValue(*rec, "quota")),
        .Inode = da::parseInt(da::RecordValue(*rec, "inode")),
        .NUsers = da::parseInt(da::RecordValue(*rec, "nusers")),
    });
  }
  return out;
}

Result<BandwidthBreakdown> LoadBandwidthBreakdown(const da::Root& root, std::string_view user,
                                                  std::string_view month) {
  if (!da::ValidUsername(user)) return Fail(InvalidUsername(user));
  BandwidthBreakdown out;
  std::string path;
  // Without a month the label comes from the clock and the days from the cache file; the two are
  // not compared.
  if (month.empty()) {
    out.Month = CurrentMonth();
    path = root.User(user, "bandwidth.tally.cache");
  } else {
    if (!ValidMonth(month)) return Fail(Errorf("invalid month {}", Quote(month)));
    out.Month = std::string(month);
    path = root.User(user, "history", std::string(month) + ".log");
  }
  const da::RecordList list = TRY(da::ReadRecordList(path));
  for (const std::string& name : list.Names) {
    const da::Record* rec = list.Get(name);
    // Without the name test, "simpletotal" would be listed as a day of the month.
    if (rec == nullptr || name == "simpletotal") continue;
    if (name == "total") {
      out.Total = bandwidthDayFromRecord(name, *rec);
      // The converter has just stored the record name "total" as the date; clearing it leaves the
      // empty date that marks a total.
      out.Total.Date.clear();
      continue;
    }
    out.Days.push_back(bandwidthDayFromRecord(name, *rec));
  }
  // For dates written YYYY-MM-DD byte order is also calendar order. The sort is stable, so two
  // records whose names normalize to the same date keep their file order.
  std::stable_sort(out.Days.begin(), out.Days.end(),
                   [](const BandwidthDay& a, const BandwidthDay& b) { return a.Date < b.Date; });
  return out;
}

Result<std::vector<std::string>> HistoryMonths(const da::Root& root, std::string_view user) {
  if (!da::ValidUsername(user)) return Fail(InvalidUsername(user));
  const std::string dir = root.User(user, "history");
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return std::vector<std::string>{};
    return Fail(PathError("open", dir, errno));
  }
  std::vector<std::string> months;
  int read_err = 0;
  for (;;) {
    // readdir returns null both at the end and on failure and leaves errno alone at the end, so
    // only an errno cleared before each call tells the two apart.
    errno = 0;
    const struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      // Saved now because closedir may change errno before the error is built.
      read_err = errno;
      break;
    }
    std::string_view name = e->d_name;
    constexpr std::string_view kSuffix = ".log";
    // Using <= also drops a file named just ".log", which has no month in front of the suffix.
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
    name.remove_suffix(kSuffix.size());
    // The same check guards LoadBandwidthBreakdown, so each month listed here is one it accepts.
    // The name is copied into a string because the next readdir may overwrite the entry it points
    // into.
    if (ValidMonth(name)) months.emplace_back(name);
  }
  ::closedir(d);
  // The directory is closed before this test, so neither way out leaks the handle; a failed
  // listing discards the months gathered so far.
  if (read_err != 0) return Fail(PathError("readdirent", dir, read_err));
  // readdir promises no order. With a fixed width of YYYY-MM, string order is calendar order.
  std::sort(months.begin(), months.end());
  return months;
}

Result<std::vector<DUBreakdownEntry>> LoadDUBreakdown(const da::Root& root, std::string_view user) {
  if (!da::ValidUsername(user)) return Fail(InvalidUsername(user));
  const da::RecordList list = TRY(da::ReadRecordList(root.User(user, "du_breakdown.list")));
  std::vector<DUBreakdownEntry> out;
  out.reserve(list.Names.size());
  for (const std::string& name : list.Names) {
    const da::Record* rec = list.Get(name);
    if (rec == nullptr) continue;
    out.push_back(DUBreakdownEntry{
        .Key = name,
        .Descriptor = da::RecordValue(*rec, "descriptor"),
        .Size = da::parseInt(da::RecordValue(*rec, "size")),
        .Counted = da::RecordValue(*rec, "counted") == "1",
    });
  }
  return out;
}

// The JSON library finds these overloads by argument type. An ordered_json object keeps insertion
// order, so the order of the statements is the order of the keys in the output.
void to_json(nlohmann::ordered_json& j, const MonthlyUsage& m) {
  j = nlohmann::ordered_json::object();
  j["month"] = m.Month;
  da::internal::SetJSONNumber(j["bandwidth"], m.Bandwidth);
  da::internal::SetJSONNumber(j["quota"], m.Quota);
  j["inode"] = m.Inode;
  if (m.NUsers != 0) j["nusers"] = m.NUsers;
}

void to_json(nlohmann::ordered_json& j, const BandwidthDay& d) {
  j = nlohmann::ordered_json::object();
  j["date"] = d.Date;
  j["http"] = d.HTTP;
  j["http_ul"] = d.HTTPUpload;
  j["ftp"] = d.FTP;
  j["email"] = d.Email;
  j["email_count"] = d.EmailCount;
  j["email_count_incoming"] = d.EmailCountIncoming;
  j["email_count_outgoing"] = d.EmailCountOutgoing;
  j["imap"] = d.IMAP;
  j["pop"] = d.POP;
  j["da"] = d.DA;
  j["other"] = d.Other;
  j["total"] = d.Total;
}

void to_json(nlohmann::ordered_json& j, const BandwidthBreakdown& b) {
  j = nlohmann::ordered_json::object();
  j["month"] = b.Month;
  // Starting from an explicit array makes a month without days come out as [] rather than null.
  nlohmann::ordered_json days = nlohmann::ordered_json::array();
  for (const BandwidthDay& d : b.Days) days.push_back(d);
  j["days"] = std::move(days);
  j["total"] = b.Total;
}

void to_json(nlohmann::ordered_json& j, const DUBreakdownEntry& e) {
  j = nlohmann::ordered_json::object();
  j["key"] = e.Key;
  j["descriptor"] = e.Descriptor;
  j["size"] = e.Size;
  j["counted"] = e.Counted;
}

}  // namespace zorvik::accounts
