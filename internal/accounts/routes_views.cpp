#include "internal/accounts/routes_views.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/accounts/stats.h"
#include "internal/accounts/views.h"
#include "internal/base/jsonstr.h"
#include "internal/da/accounts.h"
#include "internal/da/domains.h"
#include "internal/da/kv.h"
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

constexpr size_t kMaxHits = 50;

// The caller as the guard stored it. Every route here is guarded, so it is
// present; a handler reached without one is wired wrongly and answers as for
// a missing session.
const da::Account* Caller(ResponseWriter& w, const Request& r) {
  const da::Account* a = httpapi::accountFrom(r);
  if (a == nullptr) httpapi::writeError(w, 401, "unauthorized", "authentication required");
  return a;
}

// The compact JSON text of a value as writeJSON writes it, without the final
// line feed.
std::string Text(const json& j) {
  std::string out = httpapi::EncodeJSON(j);
  out.pop_back();
  return out;
}

// A 200 reply {"<key>": [rows...]<tail>} written while the rows are made. The
// rows and the tail are JSON texts ready to send; the tail, when given,
// starts with ",".
class ListReply {
 public:
  ListReply(ResponseWriter& w, std::string_view key) : w_(w) {
    w_.Header().Set("Content-Type", "application/json; charset=utf-8");
    w_.Header().Set("Cache-Control", "no-store");
    w_.WriteHeader(200);
    buf_ = "{";
    AppendJSONString(buf_, key);
    buf_ += ":[";
  }

  void Add(std::string_view row) {
    if (rows_++ > 0) buf_ += ',';
    buf_ += row;
    if (buf_.size() >= kFlushAt) {
      (void)w_.Write(buf_);
      buf_.clear();
    }
  }

  void Finish(std::string_view tail = "") {
    buf_ += ']';
    buf_ += tail;
    buf_ += "}\n";
    (void)w_.Write(buf_);
    buf_.clear();
  }

 private:
  static constexpr size_t kFlushAt = 64 * 1024;
  ResponseWriter& w_;
  std::string buf_;
  size_t rows_ = 0;
};

// One list row as made by a worker: the row's text, or why it is missing.
struct RowSlot {
  std::string text;                 // empty: no row
  std::optional<Error> load_error;  // LoadAccount failed
  std::optional<Error> summary_error;
};

// The summary row of one account, or why there is none. `extend` may add to
// the row (reseller rows); it runs on a worker thread.
using Extend = std::function<void(const da::Account&, json& row)>;

void MakeRow(const da::Root& root, const std::string& name, const Extend& extend, RowSlot& slot) {
  auto account = da::LoadAccount(root, name);
  if (!account) {
    slot.load_error = Wrapf(account.error(), "{}", name);
    return;
  }
  auto summary = da::Summary(root, *account);
  if (!summary) {
    slot.summary_error = summary.error();
    return;
  }
  json row = *summary;
  if (extend) extend(*account, row);
  slot.text = Text(row);
}

// Streams {"<key>": [the summary row of each name, in order]}. Names whose
// account or summary fails are left out; their errors are collected in
// `load_errors` and `summary_errors` (name order) when given. `tail` is
// called after the rows and gives the JSON text after the list.
void StreamRows(const Server& s, ResponseWriter& w, std::string_view key,
                const std::vector<std::string>& names, const Extend& extend,
                const std::function<std::string(const std::vector<Error>& load_errors,
                                                const std::vector<Error>& summary_errors)>& tail) {
  const da::Root& root = s.root();
  std::vector<RowSlot> slots(names.size());
  std::vector<Error> load_errors;
  std::vector<Error> summary_errors;
  ListReply reply(w, key);
  RunInOrder(
      names.size(), [&](size_t i) { MakeRow(root, names[i], extend, slots[i]); },
      [&](size_t i) {
        RowSlot& slot = slots[i];
        if (!slot.text.empty()) reply.Add(slot.text);
        if (slot.load_error) load_errors.push_back(std::move(*slot.load_error));
        if (slot.summary_error) summary_errors.push_back(std::move(*slot.summary_error));
        slot = RowSlot{};  // the row is sent: free it
      });
  reply.Finish(tail ? tail(load_errors, summary_errors) : std::string());
}

json LimitJSON(const da::Limit& l) {
  json j;
  da::internal::SetJSONLimit(j, l);
  return j;
}

json NumberJSON(double v) {
  json j;
  da::internal::SetJSONNumber(j, v);
  return j;
}

// A limit read from a loaded limits map: a missing key is the number 0.
da::Limit LimitOf(const std::map<std::string, da::Limit>& limits, const char* key) {
  auto it = limits.find(key);
  return it == limits.end() ? da::Limit{} : it->second;
}

// The five keys a reseller row adds to the summary, with the reseller's
// allowance in place of its own bandwidth and quota limits when its
// reseller.conf loads.
void ExtendResellerRow(const da::Root& root, const da::Account& account, json& row) {
  da::Limit nusers_limit;
  std::string ip_mode;
  if (auto conf = da::LoadResellerConf(root, account.Username)) {
    nusers_limit = LimitOf(conf->Limits, "nusers");
    ip_mode = conf->IPMode;
    row["bandwidth_limit"] = LimitJSON(LimitOf(conf->Limits, "bandwidth"));
    row["quota_limit"] = LimitJSON(LimitOf(conf->Limits, "quota"));
  }
  da::Usage usage;
  if (auto u = da::LoadResellerUsage(root, account.Username)) usage = std::move(*u);
  row["nusers_used"] = NumberJSON(usage.NUsers);
  row["nusers_limit"] = LimitJSON(nusers_limit);
  row["reseller_bandwidth_used"] = NumberJSON(usage.Bandwidth);
  row["reseller_quota_used"] = NumberJSON(usage.Quota);
  row["ip_mode"] = ip_mode;
}

// The candidates of a search, in order (see handleSearchUsers).
std::vector<std::string> SearchCandidates(const da::Root& root, const da::Account& caller) {
  const std::string& level = caller.Level.String();
  if (level == da::kLevelAdmin) {
    auto names = da::AllAccountNames(root);
    return names ? std::move(*names) : std::vector<std::string>{};
  }
  if (level == da::kLevelReseller) {
    auto names = da::UsersOf(root, caller.Username);
    if (!names) return {};
    std::erase(*names, caller.Username);
    return std::move(*names);
  }
  return {caller.Username};
}

bool HoldsLineBreakOrNUL(std::string_view q) {
  return q.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

}  // namespace

void handleAdminAllUsers(Server& s, ResponseWriter& w, Request&) {
  auto names = da::AllAccountNames(s.root());
  if (!names) {
    json out = json::object();
    out["users"] = json::array();
    out["warnings"] = json::array({names.error().message()});
    httpapi::writeJSON(w, 200, out);
    return;
  }
  StreamRows(s, w, "users", *names, nullptr,
             [](const std::vector<Error>& load_errors, const std::vector<Error>& summary_errors) {
               if (load_errors.empty() && summary_errors.empty()) return std::string();
               json warnings = json::array();
               for (const Error& e : load_errors) warnings.push_back(e.message());
               for (const Error& e : summary_errors) warnings.push_back(e.message());
               return ",\"warnings\":" + Text(warnings);
             });
}

void handleAdminResellers(Server& s, ResponseWriter& w, Request&) {
  const da::Root& root = s.root();
  auto resellers = da::Resellers(root);
  if (!resellers) {
    httpapi::writeError(w, 500, "internal", resellers.error().message());
    return;
  }
  std::vector<std::string> names;
  if (auto admins = da::Admins(root)) names = std::move(*admins);
  names.insert(names.end(), resellers->begin(), resellers->end());
  std::stable_sort(names.begin(), names.end());
  StreamRows(
      s, w, "resellers", names,
      [&root](const da::Account& a, json& row) { ExtendResellerRow(root, a, row); }, nullptr);
}

void handleAdminAdmins(Server& s, ResponseWriter& w, Request&) {
  auto admins = da::Admins(s.root());
  if (!admins) {
    httpapi::writeError(w, 500, "internal", admins.error().message());
    return;
  }
  StreamRows(s, w, "admins", *admins, nullptr, nullptr);
}

void handleResellerUsers(Server& s, ResponseWriter& w, Request& r) {
  const da::Account* caller = Caller(w, r);
  if (caller == nullptr) return;
  auto users = da::UsersOf(s.root(), caller->Username);
  if (!users) {
    httpapi::writeError(w, 500, "internal", users.error().message());
    return;
  }
  StreamRows(s, w, "users", *users, nullptr, nullptr);
}

void handleShowUser(Server& s, ResponseWriter& w, Request& r) {
  const da::Account* caller = Caller(w, r);
  if (caller == nullptr) return;
  const da::Root& root = s.root();
  const std::string name = r.PathValue("name");
  if (!da::ValidUsername(name)) {
    httpapi::writeError(w, 400, "bad_request", "invalid username");
    return;
  }
  if (!httpapi::canLoginAs(root, *caller, name)) {
    httpapi::writeError(w, 403, "forbidden", "not your user");
    return;
  }
  auto account = da::LoadAccount(root, name);
  if (!account) {
    if (account.error().Is(kNotFound)) {
      httpapi::writeError(w, 404, "not_found", "user not found");
    } else {
      httpapi::writeError(w, 500, "internal", account.error().message());
    }
    return;
  }
  auto usage = da::LoadUsage(root, name);
  if (!usage) {
    httpapi::writeError(w, 500, "internal", usage.error().message());
    return;
  }

  // The side reads report no error: a list that fails is null.
  json domains;
  if (auto d = da::AllDomains(root, name)) {
    domains = json::array();
    for (const da::Domain& dom : *d) domains.push_back(dom);
  }
  json history;
  if (auto h = LoadHistory(root, name, "user")) {
    history = json::array();
    for (const MonthlyUsage& m : *h) history.push_back(m);
  }
  json ips;
  if (auto l = da::ReadList(root.User(name, "user_ip.list"))) ips = *l;

  // Keys in ascending order.
  json out = json::object();
  out["account"] = httpapi::publicAccount(*account);
  out["domains"] = std::move(domains);
  out["history"] = std::move(history);
  out["ips"] = std::move(ips);
  const bool reseller = httpapi::levelAtLeast(account->Level.String(), da::kLevelReseller);
  if (reseller) {
    if (auto conf = da::LoadResellerConf(root, name)) out["reseller"] = *conf;
    if (auto ru = da::LoadResellerUsage(root, name)) out["reseller_usage"] = *ru;
  }
  out["usage"] = httpapi::usageWithLimits(*usage, account->Limits);
  if (reseller) {
    json users;
    if (auto u = da::UsersOf(root, name)) users = *u;
    out["users"] = std::move(users);
  }
  httpapi::writeJSON(w, 200, out);
}

void handleUserConfig(Server&, ResponseWriter& w, Request& r) {
  const da::Account* caller = Caller(w, r);
  if (caller == nullptr) return;
  httpapi::writeJSON(w, 200, httpapi::publicAccount(*caller));
}

void handleUserUsage(Server& s, ResponseWriter& w, Request& r) {
  const da::Account* caller = Caller(w, r);
  if (caller == nullptr) return;
  auto usage = da::LoadUsage(s.root(), caller->Username);
  if (!usage) {
    httpapi::writeError(w, 500, "internal", usage.error().message());
    return;
  }
  httpapi::writeJSON(w, 200, httpapi::usageWithLimits(*usage, caller->Limits));
}

void handleResellerConfig(Server& s, ResponseWriter& w, Request& r) {
  const da::Account* caller = Caller(w, r);
  if (caller == nullptr) return;
  if (!httpapi::levelAtLeast(caller->Level.String(), da::kLevelReseller)) {
    httpapi::writeError(w, 403, "forbidden", "not a reseller");
    return;
  }
  auto conf = da::LoadResellerConf(s.root(), caller->Username);
  if (!conf) {
    if (conf.error().Is(kNotFound)) {
      httpapi::writeError(w, 404, "not_found", "no reseller.conf");
    } else {
      httpapi::writeError(w, 500, "internal", conf.error().message());
    }
    return;
  }
  httpapi::writeJSON(w, 200, json(*conf));
}

void handleSearchUsers(Server& s, ResponseWriter& w, Request& r) {
  const da::Account* caller = Caller(w, r);
  if (caller == nullptr) return;
  const std::string q = r.Query("q");
  json hits = json::array();
  // Names, domains and addresses never hold a line break or NUL: such a q
  // finds nothing and reads nothing.
  if (!HoldsLineBreakOrNUL(q)) {
    for (const std::string& name : SearchCandidates(s.root(), *caller)) {
      auto a = da::LoadAccount(s.root(), name);
      if (!a) continue;
      if (!q.empty() && !searchMatches(a->Username, q) && !searchMatches(a->Domain, q) &&
          !searchMatches(a->Email, q)) {
        continue;
      }
      json hit = json::object();
      hit["username"] = a->Username;
      hit["domain"] = a->Domain;
      hit["usertype"] = a->Level.String();
      hits.push_back(std::move(hit));
      if (hits.size() >= kMaxHits) break;
    }
  }
  json out = json::object();
  out["users"] = std::move(hits);
  httpapi::writeJSON(w, 200, out);
}

}  // namespace zorvik::accounts
