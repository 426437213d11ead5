/*
 * Serves the brute-force monitor: one view that gathers recorded addresses, users, log, settings
 * and the detected firewall, and three writes. Each write reads its JSON body first and stops if
 * readJSON has already answered. Clearing hands a planning function to planAndCommit, since its
 * plan depends on files that may change; blocking and unblocking build their change set first and
 * pass it to commit. Bad input found while planning is answered through Invalid.
 */
#include "internal/admin/routes_brute.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/admin/bruteforce.h"
#include "internal/admin/firewall.h"
#include "internal/base/files.h"
#include "internal/da/kv.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::admin {
namespace {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;

// 1,048,576 bytes, far more than the other bodies get, because a clear request may list many
// addresses and users.
constexpr size_t kClearLimit = 1 << 20;
constexpr size_t kBlockLimit = 4096;

// Every refusal of a builder is 400 "invalid" (a file it cannot read is a
// fault, which planAndCommit answers 500).
void Invalid(ResponseWriter& w, const Error& err) {
  httpapi::writeError(w, 400, "invalid", err.message());
}

}  // namespace

void handleBruteForce(Server& s, ResponseWriter& w, Request& r) {
  // The addresses are the one required part: if they cannot be read, the view fails before the
  // other files are opened.
  Result<std::vector<BruteEntry>> ips = BruteIPs(s.root());
  if (!ips) {
    httpapi::writeError(w, 500, "internal", ips.error().message());
    return;
  }
  Result<std::vector<BruteEntry>> users = BruteUsers(s.root());
  // A missing or non-numeric `log` is not refused here; BruteLog settles the length.
  Result<std::vector<BruteLogEntry>> log = BruteLog(s.root(), da::parseInt(r.Query("log")));
  ordered_json out = ordered_json::object();
  out["ips"] = *ips;
  // A null tells the client that reading failed, as opposed to an empty list, which means no
  // entries.
  out["users"] = users ? ordered_json(*users) : ordered_json(nullptr);
  out["log"] = log ? ordered_json(*log) : ordered_json(nullptr);
  out["config"] = ReadBruteConfig(s.Config()->cfg);
  out["firewall"] = DetectFirewall(Exists);
  httpapi::writeJSON(w, 200, out);
}

void handleBruteClear(Server& s, ResponseWriter& w, Request& r) {
  std::vector<std::string> ips;
  std::vector<std::string> users;
  bool clear_log = false;
  if (!httpapi::readJSON(
          w, r, BodyFields().Add("ips", &ips).Add("users", &users).Add("clear_log", &clear_log),
          kClearLimit)) {
    return;
  }
  // The files are read under the write lock of the request that applies
  // the change, so entries the monitor added since any preview survive.
  httpapi::planAndCommit(
      s, w, r, "brute_clear", [&]() { return ClearBruteEntries(s.root(), ips, users, clear_log); },
      Invalid);
}

void handleBruteBlock(Server& s, ResponseWriter& w, Request& r) {
  std::string ip;
  std::string comment;
  if (!httpapi::readJSON(w, r, BodyFields().Add("ip", &ip).Add("comment", &comment), kBlockLimit)) {
    return;
  }
  if (comment.empty()) {
    // The account may be null, and then the comment ends after "by ".
    const da::Account* account = httpapi::accountFrom(r);
    comment = "blocked via ZorvikPanel by " + (account ? account->Username : std::string());
  }
  // This plan rests on the request and on which firewall exists, not on the data files, so it is
  // made before the commit step.
  Result<da::ChangeSet> set = BlockIP(ip, comment, Exists);
  if (!set) {
    Invalid(w, set.error());
    return;
  }
  httpapi::commit(s, w, r, *set, "brute_block");
}

void handleBruteUnblock(Server& s, ResponseWriter& w, Request& r) {
  std::string ip;
  if (!httpapi::readJSON(w, r, BodyFields().Add("ip", &ip), kBlockLimit)) return;
  // Takes no comment: the address alone identifies the block to lift.
  Result<da::ChangeSet> set = UnblockIP(ip, Exists);
  if (!set) {
    Invalid(w, set.error());
    return;
  }
  httpapi::commit(s, w, r, *set, "brute_unblock");
}

}  // namespace zorvik::admin
