/*
 * Plans a rewrite of the Show All Users cache, which holds one record per account under its name.
 * An empty name builds the list from the accounts alone; a given name replaces or drops one record
 * in the list read from disk. Both ways end in Plan, which turns the whole list into a single file
 * write in the returned change set.
 */
#include "internal/da/cache_write.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "internal/da/data_owner.h"

namespace zorvik::da {
namespace {

constexpr std::string_view kTitle = "Rebuild show_all_users.cache";
constexpr std::string_view kWhy = "Show All Users cache";

std::string UsedOf(double used, const Limit& limit) {
  return fmtUsed(used) + " / " + limit.String();
}

// The break follows each item, the last included, so two items give two breaks and an empty list
// gives an empty string.
std::string BrList(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    out += item;
    out += "<br>";
  }
  return out;
}

Result<ChangeSet> Plan(const Root& root, const RecordList& list) {
  ChangeSet set;
  set.Title = std::string(kTitle);
  std::string text = TRY(list.Bytes());
  set.WriteFileOwned(root.Admin(kShowAllUsersCache), std::move(text), 0600, ownerOfDataFiles(root),
                     std::string(kWhy));
  return set;
}

}  // namespace

// Whole numbers get no decimal point and large ones no exponent: 3.0 gives 3, 12.5 gives 12.5.
std::string fmtUsed(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Fixed notation without a precision is the shortest text that reads back;
  // 310 digits and a sign cover every double.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// An admin's type is stored as reseller, and an account without a creation date gets no
// date_created key.
Record showAllUsersRecord(const UserSummary& s) {
  Record r;
  auto set = [&](std::string_view key, std::string value) {
    r[std::string(key)] = {std::move(value)};
  };
  set("bandwidth", UsedOf(s.BandwidthUsed, s.BandwidthLimit));
  set("creator", s.Creator);
  if (s.DateCreated) {
    // Floor rounds towards the earlier second, also for times before 1970.
    auto secs = std::chrono::floor<std::chrono::seconds>(s.DateCreated->time_since_epoch());
    set("date_created", std::to_string(secs.count()));
  }
  set("default", s.Domain);
  set("email_daily_limit", std::to_string(s.EmailDailyLimit));
  set("email_deliveries_outgoing", fmtUsed(s.EmailSentToday));
  set("inode", UsedOf(s.InodeUsed, s.InodeLimit));
  set("ip", s.IP);
  set("ips", BrList(s.IPs));
  set("list", BrList(s.Domains));
  set("mysql", UsedOf(s.MySQLUsed, s.MySQLLimit));
  set("package", s.Package);
  set("quota", UsedOf(s.QuotaUsed, s.QuotaLimit));
  set("suspended", s.Suspended ? "Yes" : "No");
  set("type", s.Level.String() == kLevelAdmin ? std::string(kLevelReseller) : s.Level.String());
  set("vdomains", UsedOf(s.VDomainsUsed, s.VDomainsLimit));
  return r;
}

Result<ChangeSet> RebuildShowAllUsersCache(const Root& root, std::string_view name) {
  if (name.empty()) {
    // The old cache is not read: every line comes from the accounts.
    RecordList list;
    for (const std::string& account_name : TRY(AllAccountNames(root))) {
      auto account = LoadAccount(root, account_name);
      // An account that fails to load or summarize is left out, so one bad account does not stop
      // the full rebuild.
      if (!account) continue;
      auto summary = Summary(root, *account);
      if (!summary) continue;
      list.Set(account_name, showAllUsersRecord(*summary));
    }
    return Plan(root, list);
  }

  RecordList list = TRY(ReadRecordList(root.Admin(kShowAllUsersCache)));
  auto account = LoadAccount(root, name);
  if (!account) {
    // Only a missing account drops its record; other load errors end the call, so a failed read is
    // not taken for a deletion.
    if (!account.error().Is(kNotFound)) return Fail(account.error());
    list.Delete(name);
  } else {
    UserSummary summary = TRY(Summary(root, *account));
    list.Set(name, showAllUsersRecord(summary));
  }
  return Plan(root, list);
}

}  // namespace zorvik::da
