// The DNS record routes of accounts and administrators, the administrator's
// zone view and raw edit (routes_dns.h; the zone list is routes_dns_list.cpp).
#include "internal/domains/routes_dns.h"

#include <sys/stat.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/domains.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"
#include "internal/da/tasks.h"
#include "internal/domains/webextras.h"
#include "internal/domains/zone.h"
#include "internal/domains/zone_edit.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::domains {
namespace {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using httpapi::writeError;
using nlohmann::ordered_json;

constexpr size_t kRecordBodyLimit = 16384;
constexpr size_t kRawBodyLimit = 2 << 20;

constexpr std::string_view kUserZoneNote =
    "Changes are applied by DirectAdmin's task queue within about a minute.";

// The body of the record routes.
struct RecordReq {
  std::string type;
  std::string name;
  std::string value;
  int64_t ttl = 0;
};

bool ReadRecordReq(ResponseWriter& w, Request& r, RecordReq& req) {
  return httpapi::readJSON(w, r,
                           BodyFields()
                               .Add("type", &req.type)
                               .Add("name", &req.name)
                               .Add("value", &req.value)
                               .Add("ttl", &req.ttl),
                           kRecordBodyLimit);
}

// Types whose records are DNSSEC material the panel never edits.
bool EditableInView(std::string_view type) {
  return type != "DS" && type != "NSEC" && type != "NSEC3" && type != "RRSIG" && type != "DNSKEY" &&
         type != "NSEC3PARAM";
}

ordered_json SOAJSON(const std::optional<SOARecord>& soa) {
  if (!soa) return nullptr;
  ordered_json j = *soa;
  return j;
}

ordered_json RecordJSON(const DNSRecord& rec) {
  ordered_json j = rec;
  return j;
}

// The account's domain named by the path, as its domains.list writes it;
// answers the refusal and returns nullopt otherwise. Checked before the body
// is read.
std::optional<std::string> dnsDomain(Server& s, ResponseWriter& w, const Request& r) {
  const Result<std::string> d = pathDomain(r);
  if (!d) {
    writeError(w, 400, "invalid", "invalid domain");
    return std::nullopt;
  }
  const da::Account& account = *httpapi::accountFrom(r);
  auto feature = account.Features.find("dnscontrol");
  if (feature == account.Features.end() || !feature->second) {
    writeError(w, 403, "forbidden", "DNS control is not enabled for this account");
    return std::nullopt;
  }
  auto list = da::Domains(s.root(), account.Username);
  if (list) {
    for (const std::string& listed : *list) {
      if (ToLower(listed) == *d) return listed;
    }
  }
  writeError(w, 404, "not_found", "domain does not belong to this account");
  return std::nullopt;
}

// A record of `type` at `name` next to the zone's records: BIND refuses a
// CNAME beside any other record of its name, so such an add would queue a
// task that breaks the zone. A zone that cannot be read is not checked here;
// the task meets it when it runs.
Result<void> CheckCNAMEConflict(const Server& s, std::string_view domain, std::string_view type,
                                std::string_view name, std::string_view value) {
  auto zone = LoadZone(namedDir(s), domain);
  if (!zone) return Ok();
  const bool adding_cname = ToLower(type) == "cname";
  const std::string owner = fqdnName(name, domain);
  for (const DNSRecord& rec : zone->Records) {
    if (fqdnName(rec.Name, domain) != owner) continue;
    const bool is_cname = rec.Type == "CNAME";
    if (!adding_cname && !is_cname) continue;
    // The same CNAME again is a duplicate, which the task leaves alone.
    if (adding_cname && is_cname && normRdata("CNAME", rec.Value) == normRdata("CNAME", value)) {
      continue;
    }
    return Fail(Error("a CNAME record cannot share its name with other records"));
  }
  return Ok();
}

// Commits a set the record functions built, or answers their refusal.
void CommitRecordSet(Server& s, ResponseWriter& w, Request& r, const Result<da::ChangeSet>& set,
                     std::string_view what) {
  if (!set) {
    writeError(w, 400, "invalid", set.error().message());
    return;
  }
  httpapi::commit(s, w, r, *set, what);
}

// An add: the record's checks, then its place in the zone as it is now.
void AddRecord(Server& s, ResponseWriter& w, Request& r, std::string_view domain,
               const RecordReq& req, std::string_view what) {
  const std::string name = TrimSpaceCopy(req.name);
  Result<da::ChangeSet> set = AddDNSRecord(domain, req.type, name, req.value, req.ttl);
  if (set) {
    auto fits = CheckCNAMEConflict(s, domain, req.type, name, TrimSpace(req.value));
    if (!fits) set = Fail(fits.error());
  }
  CommitRecordSet(s, w, r, set, what);
}

}  // namespace

// --- Account routes ------------------------------------------------------------

void handleDNSZone(Server& s, ResponseWriter& w, Request& r) {
  const std::optional<std::string> domain = dnsDomain(s, w, r);
  if (!domain) return;
  auto zone = LoadZone(namedDir(s), *domain);
  if (!zone) {
    if (zone.error().Is(kNotFound)) {
      writeError(w, 404, "not_found", "no zone file for this domain on this server");
    } else {
      writeError(w, 500, "internal", zone.error().message());
    }
    return;
  }
  ordered_json records = ordered_json::array();
  for (const DNSRecord& rec : zone->Records) {
    ordered_json j = RecordJSON(rec);
    j["protected"] = ProtectedDNSRecord(rec, zone->Domain);
    j["editable"] = EditableInView(rec.Type);
    records.push_back(std::move(j));
  }
  ordered_json out = ordered_json::object();
  out["domain"] = zone->Domain;
  out["default_ttl"] = zone->DefaultTTL;
  out["soa"] = SOAJSON(zone->SOA);
  out["dnssec"] = zone->DNSSEC || da::IsTrue(s.Config()->cfg.Get("dnssec"));
  out["records"] = std::move(records);
  out["note"] = kUserZoneNote;
  httpapi::writeJSON(w, 200, out);
}

void handleDNSAdd(Server& s, ResponseWriter& w, Request& r) {
  const std::optional<std::string> domain = dnsDomain(s, w, r);
  if (!domain) return;
  RecordReq req;
  if (!ReadRecordReq(w, r, req)) return;
  AddRecord(s, w, r, *domain, req, "dns_add");
}

void handleDNSDelete(Server& s, ResponseWriter& w, Request& r) {
  const std::optional<std::string> domain = dnsDomain(s, w, r);
  if (!domain) return;
  RecordReq req;
  if (!ReadRecordReq(w, r, req)) return;
  const std::string name = TrimSpaceCopy(req.name);
  if (ToLower(req.type) == "ns" && IsApexName(name, *domain)) {
    writeError(w, 400, "invalid", "the domain's own NS records cannot be deleted here");
    return;
  }
  CommitRecordSet(s, w, r, DeleteDNSRecord(*domain, req.type, name, req.value), "dns_delete");
}

// --- Administrator routes --------------------------------------------------------

void handleAdminDNSZone(Server& s, ResponseWriter& w, Request& r) {
  const std::string d = domainParam(r);
  auto zone = LoadZone(namedDir(s), d);
  if (!zone) {
    httpapi::WriteErrorOf(s.log(), w, r, zone.error(), "no zone file");
    return;
  }
  ordered_json records = ordered_json::array();
  for (const DNSRecord& rec : zone->Records) records.push_back(RecordJSON(rec));
  ordered_json out = ordered_json::object();
  out["domain"] = zone->Domain;
  out["default_ttl"] = zone->DefaultTTL;
  out["soa"] = SOAJSON(zone->SOA);
  out["dnssec"] = zone->DNSSEC;
  out["records"] = std::move(records);
  out["raw"] = zone->Raw;
  out["file"] = zone->File;
  httpapi::writeJSON(w, 200, out);
}

void handleAdminDNSAdd(Server& s, ResponseWriter& w, Request& r) {
  RecordReq req;
  if (!ReadRecordReq(w, r, req)) return;
  const std::string d = domainParam(r);
  AddRecord(s, w, r, d, req, "admin_dns_add");
}

void handleAdminDNSDelete(Server& s, ResponseWriter& w, Request& r) {
  RecordReq req;
  if (!ReadRecordReq(w, r, req)) return;
  const std::string d = domainParam(r);
  CommitRecordSet(s, w, r, DeleteDNSRecord(d, req.type, TrimSpaceCopy(req.name), req.value),
                  "admin_dns_delete");
}

void handleAdminDNSRaw(Server& s, ResponseWriter& w, Request& r) {
  std::string content;
  if (!httpapi::readJSON(w, r, BodyFields().Add("content", &content), kRawBodyLimit)) return;
  const std::string d = domainParam(r);
  auto path = ZoneFile(namedDir(s), d);
  if (!path) {
    writeError(w, 400, "invalid", path.error().message());
    return;
  }
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) {
    writeError(w, 404, "not_found", "no zone file");
    return;
  }
  if (TrimSpace(content).empty() || content.find("SOA") == std::string::npos) {
    writeError(w, 400, "invalid", "zone must contain an SOA record");
    return;
  }
  if (!content.ends_with('\n')) content += '\n';
  // The zone file is replaced under the write lock, as every zone writer's.
  httpapi::planAndCommit(
      s, w, r, "admin_dns_raw",
      [&]() -> Result<da::ChangeSet> {
        da::ChangeSet set;
        set.Title = "Replace zone file " + d;
        // No owner: the replaced file's stays.
        set.WriteFile(*path, content, 0644, "raw zone edit");
        TRY(set.Enqueue(da::NewTask("rewrite", "named", {"domain", d})));
        return set;
      },
      [](ResponseWriter& w, const Error& err) { writeError(w, 400, "invalid", err.message()); });
}

}  // namespace zorvik::domains
