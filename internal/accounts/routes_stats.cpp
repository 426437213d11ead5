/*
 * Builds the JSON replies for account statistics at admin, reseller and user level, plus the
 * caller's bandwidth and disk-usage breakdowns. A handler first makes the reads its reply cannot
 * do without and, if one fails, sends an error and returns. Side reads follow, and their failures
 * are folded into the 200 reply. Nothing is sent until the whole object is built, so the status
 * stays open while files are read. Keys are assigned in alphabetical order because ordered_json
 * writes them in insertion order.
 */
#include "internal/accounts/routes_stats.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/accounts/newaccount.h"
#include "internal/accounts/stats.h"
#include "internal/accounts/views.h"
#include "internal/da/accounts.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/routes_session.h"
#include "internal/httpapi/server.h"

namespace zorvik::accounts {
namespace {

using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using json = nlohmann::ordered_json;

// On null the 401 has already been written, so a handler must return at once without writing a
// second reply.
const da::Account* Caller(ResponseWriter& w, const Request& r) {
  const da::Account* a = httpapi::accountFrom(r);
  if (a == nullptr) httpapi::writeError(w, 401, "unauthorized", "authentication required");
  return a;
}

// A list of records, or null when it could not be read.
template <typename T>
json ListOrNull(const Result<std::vector<T>>& list) {
  // An empty list passes this test and becomes [], which keeps "no records" apart from a failed
  // read.
  if (!list) return nullptr;
  json out = json::array();
  for (const T& e : *list) out.push_back(e);
  return out;
}

json AllocationOrNull(const Result<da::Allocation>& alloc) {
  if (!alloc) return nullptr;
  json out = json::object();
  for (const auto& [key, limit] : *alloc) da::internal::SetJSONLimit(out[key], limit);
  return out;
}

// The accounts per level text, and the suspended ones: every account of
// data/users that loads, read on the row pool.
json Counts(const da::Root& root) {
  // The four seeded keys appear even at 0, and stay 0 when the names cannot be listed. The
  // std::map also sorts them: an account of level owner adds a key between admin and reseller.
  std::map<std::string, int64_t> counts = {
      {"admin", 0}, {"reseller", 0}, {"user", 0}, {"suspended", 0}};
  if (auto names = da::AllAccountNames(root)) {
    struct Seen {
      std::optional<std::string> level;  // none: did not load
      bool suspended = false;
    };
    // Sized up front so that each worker fills its own slot without a lock; the shared counts are
    // touched only in the second callback, which takes the slots in index order.
    std::vector<Seen> seen(names->size());
    RunInOrder(
        names->size(),
        [&](size_t i) {
          if (auto a = da::LoadAccount(root, (*names)[i])) {
            seen[i].level = a->Level.String();
            seen[i].suspended = a->Suspended;
          }
        },
        [&](size_t i) {
          // An account that did not load adds nothing, while a suspended reseller adds one to
          // reseller and one to suspended.
          if (!seen[i].level) return;
          ++counts[*seen[i].level];
          if (seen[i].suspended) ++counts["suspended"];
        });
  }
  json out = json::object();
  for (const auto& [level, n] : counts) out[level] = n;
  return out;
}

}  // namespace

void handleAdminStats(Server& s, ResponseWriter& w, Request&) {
  const da::Root& root = s.root();
  auto usage = da::LoadAdminUsage(root);
  if (!usage) {
    httpapi::writeError(w, 500, "internal", usage.error().message());
    return;
  }
  auto high_uid = HighUID(root);
  auto high_gid = HighGID(root);
  json out = json::object();
  out["allocation"] = AllocationOrNull(da::LoadAllocation(root, ""));
  out["counts"] = Counts(root);
  out["high_gid"] = high_gid ? *high_gid : 0;
  out["high_uid"] = high_uid ? *high_uid : 0;
  out["history"] = ListOrNull(LoadHistory(root, "", "admin"));
  out["usage"] = *usage;
  httpapi::writeJSON(w, 200, out);
}

void handleResellerStats(Server& s, ResponseWriter& w, Request& r) {
  const da::Account* caller = Caller(w, r);
  if (caller == nullptr) return;
  const da::Root& root = s.root();
  // Read before the usage, since its limits are what the usage is measured against below.
  auto conf = da::LoadResellerConf(root, caller->Username);
  if (!conf) {
    httpapi::writeError(w, 500, "internal", conf.error().message());
    return;
  }
  auto usage = da::LoadResellerUsage(root, caller->Username);
  if (!usage) {
    httpapi::writeError(w, 500, "internal", usage.error().message());
    return;
  }
  json out = json::object();
  out["allocation"] = AllocationOrNull(da::LoadAllocation(root, caller->Username));
  out["config"] = *conf;
  out["history"] = ListOrNull(LoadHistory(root, caller->Username, "reseller"));
  out["usage"] = httpapi::usageWithLimits(*usage, conf->Limits);
  httpapi::writeJSON(w, 200, out);
}

void handleUserStats(Server& s, ResponseWriter& w, Request& r) {
  const da::Account* caller = Caller(w, r);
  if (caller == nullptr) return;
  const da::Root& root = s.root();
  auto usage = da::LoadUsage(root, caller->Username);
  if (!usage) {
    httpapi::writeError(w, 500, "internal", usage.error().message());
    return;
  }
  json out = json::object();
  out["account"] = httpapi::publicAccount(*caller);
  out["history"] = ListOrNull(LoadHistory(root, caller->Username, "user"));
  out["usage"] = httpapi::usageWithLimits(*usage, caller->Limits);
  httpapi::writeJSON(w, 200, out);
}

void handleUserBandwidth(Server& s, ResponseWriter& w, Request& r) {
  const da::Account* caller = Caller(w, r);
  if (caller == nullptr) return;
  auto breakdown = LoadBandwidthBreakdown(s.root(), caller->Username, r.Query("month"));
  if (!breakdown) {
    httpapi::writeError(w, 400, "bad_request", breakdown.error().message());
    return;
  }
  // Starts as null and stays so when the months cannot be listed; an empty listing gives [].
  json months;
  if (auto m = HistoryMonths(s.root(), caller->Username)) months = *m;
  json out = json::object();
  out["breakdown"] = *breakdown;
  out["months"] = std::move(months);
  httpapi::writeJSON(w, 200, out);
}

void handleUserDU(Server& s, ResponseWriter& w, Request& r) {
  const da::Account* caller = Caller(w, r);
  if (caller == nullptr) return;
  auto entries = LoadDUBreakdown(s.root(), caller->Username);
  if (!entries) {
    httpapi::writeError(w, 500, "internal", entries.error().message());
    return;
  }
  json out = json::object();
  // A failed read has returned above, so the helper gives an array here, [] when there are no
  // entries.
  out["entries"] = ListOrNull(entries);
  httpapi::writeJSON(w, 200, out);
}

}  // namespace zorvik::accounts
