/*
 * Turns an account's domain files into Domain values and JSON, and finds the account that lists a
 * domain. Account and domain names are validated before they become part of a path: domainFile
 * does this for the files of one domain, and LoadDomain extends the path it returns. AllDomains
 * feeds the names from Domains to LoadDomain, while DomainOwner reads only the lists, account by
 * account, until one matches.
 */
#include "internal/da/domains.h"

#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "internal/base/strings.h"

namespace zorvik::da {

namespace {

Error InvalidUsername(std::string_view name) { return Errorf("invalid username {}", Quote(name)); }
Error InvalidDomain(std::string_view name) { return Errorf("invalid domain {}", Quote(name)); }

}  // namespace

Result<std::string> domainFile(const Root& root, std::string_view account, std::string_view domain,
                               std::string_view suffix) {
  // When both names are bad, the username error is the one reported.
  if (!ValidUsername(account)) return Fail(InvalidUsername(account));
  if (!ValidDomain(domain)) return Fail(InvalidDomain(domain));
  return root.User(account, "domains", std::string(domain) + std::string(suffix));
}

Result<std::vector<std::string>> Domains(const Root& root, std::string_view account) {
  if (!ValidUsername(account)) return Fail(InvalidUsername(account));
  return ReadList(root.User(account, "domains.list"));
}

std::optional<std::string> ListedDomain(const Root& root, std::string_view account,
                                        std::string_view name) {
  const Result<std::string> canonical = CanonicalDomain(name);
  if (!canonical) return std::nullopt;
  auto listed = Domains(root, account);
  if (!listed) return std::nullopt;
  for (const std::string& d : *listed) {
    if (ToLower(d) == *canonical) return d;
  }
  return std::nullopt;
}

Result<Domain> LoadDomain(const Root& root, std::string_view account, std::string_view domain) {
  // The names are tested here; every other file of the group shares the base
  // path, so only the suffix changes below.
  const std::string base = TRY(domainFile(root, account, domain, ""));
  auto conf = ReadKV(base + ".conf");
  if (!conf) {
    if (IsNotExist(conf.error())) return Fail(kNotFound);
    return Fail(conf.error());
  }
  const KV& kv = *conf;

  Domain d;
  d.Name = kv.GetDefault("domain", domain);
  d.Username = kv.GetDefault("username", account);
  // Active is on unless switched off: a missing key, "No" or "off" leaves it true. The flags below
  // work the other way round and need a true value.
  d.Active = kv.Get("active") != "no";
  d.DefaultDomain = IsTrue(kv.Get("defaultdomain"));
  d.Suspended = IsTrue(kv.Get("suspended"));
  d.IP = kv.Get("ip");
  d.PHP = IsTrue(kv.Get("php"));
  d.CGI = IsTrue(kv.Get("cgi"));
  d.SSL = IsTrue(kv.Get("ssl"));
  d.ForceSSL = IsTrue(kv.Get("force_ssl"));
  d.OpenBasedir = IsTrue(kv.Get("open_basedir"));
  d.SafeMode = IsTrue(kv.Get("safemode"));
  d.UseCanonicalName = IsTrue(kv.Get("UseCanonicalName"));
  d.Bandwidth = ParseLimit(kv.Get("bandwidth"));
  d.Quota = ParseLimit(kv.Get("quota"));
  d.PHPSelect = kv.Get("php1_select");

  d.IPs = internal::ReadListLenient(base + ".ip_list");
  if (d.IPs.empty() && !d.IP.empty()) d.IPs.push_back(d.IP);
  d.Subdomains = internal::ReadListLenient(base + ".subdomains");

  if (auto pointers = ReadKVOptional(base + ".pointers")) {
    for (const std::string& name : pointers->Keys()) {
      // A stored kind other than "alias", such as "pointer", still yields an entry, with Alias
      // false.
      d.Pointers.push_back(Pointer{name, pointers->Get(name) == "alias"});
    }
  }
  if (auto usage = ReadKVOptional(base + ".usage")) {
    // A missing key or text that is not a number counts as 0.
    d.BandwidthUsed = parseFloat(usage->Get("bandwidth"));
    d.QuotaUsed = parseFloat(usage->Get("quota"));
    d.LogQuotaUsed = parseFloat(usage->Get("log_quota"));
  }
  struct stat st;
  // Only existence is tested; the certificate is neither opened nor parsed.
  d.HasCert = ::stat((base + ".cert").c_str(), &st) == 0;
  if (auto created = ReadTrimmed(base + ".cert.creation_time")) {
    // Zero, a negative number or a word leaves CertCreated unset.
    if (int64_t secs = parseInt(*created); secs > 0) {
      d.CertCreated = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(secs)));
    }
  }
  // Has to come before the move below: kv refers to *conf and must not be read once its content
  // has gone into File.
  d.Raw = kv.Map();
  d.File = std::move(*conf);
  return d;
}

Result<std::vector<Domain>> AllDomains(const Root& root, std::string_view account) {
  std::vector<std::string> names = TRY(Domains(root, account));
  std::vector<Domain> out;
  for (const std::string& name : names) {
    // A listed name without a .conf, or one that is not a valid domain, drops out here, so the
    // result can be shorter than the list.
    if (auto d = LoadDomain(root, account, name)) out.push_back(std::move(*d));
  }
  return out;
}

Result<std::string> DomainOwner(const Root& root, std::string_view domain) {
  // Normalised once, before any directory is read, so a bad name fails early.
  const std::string want = TRY(CanonicalDomain(domain));
  std::vector<std::string> accounts = TRY(AllAccountNames(root));
  // An account whose list cannot be read counts as listing nothing, and the search goes on with
  // the next one.
  for (const std::string& account : accounts) {
    // AllAccountNames only yields valid names.
    for (const std::string& name : internal::ReadListLenient(root.User(account, "domains.list"))) {
      auto listed = CanonicalDomain(name);
      // Entries are normalised too, so "Dotted.Test." matches dotted.test; an invalid entry is
      // passed over.
      if (listed && *listed == want) return account;
    }
  }
  return Fail(kNotFound);
}

void to_json(nlohmann::ordered_json& j, const Pointer& p) {
  j = nlohmann::ordered_json::object();
  j["name"] = p.Name;
  j["alias"] = p.Alias;
}

void to_json(nlohmann::ordered_json& j, const Domain& d) {
  // Starts from an empty object, dropping whatever j held. The assignments below set the order of
  // the output, since ordered_json keeps insertion order.
  j = nlohmann::ordered_json::object();
  j["domain"] = d.Name;
  j["username"] = d.Username;
  j["active"] = d.Active;
  j["defaultdomain"] = d.DefaultDomain;
  j["suspended"] = d.Suspended;
  j["ip"] = d.IP;
  j["ips"] = d.IPs;
  j["php"] = d.PHP;
  j["cgi"] = d.CGI;
  j["ssl"] = d.SSL;
  j["force_ssl"] = d.ForceSSL;
  j["open_basedir"] = d.OpenBasedir;
  j["safemode"] = d.SafeMode;
  j["UseCanonicalName"] = d.UseCanonicalName;
  // j["bandwidth"] creates the member first, which fixes its place, and the helper then fills it
  // in.
  internal::SetJSONLimit(j["bandwidth"], d.Bandwidth);
  internal::SetJSONLimit(j["quota"], d.Quota);
  if (!d.PHPSelect.empty()) j["php1_select"] = d.PHPSelect;
  j["subdomains"] = d.Subdomains;
  // Starting from an array makes a domain without pointers send [] instead of null.
  nlohmann::ordered_json pointers = nlohmann::ordered_json::array();
  for (const Pointer& p : d.Pointers) pointers.push_back(p);
  j["pointers"] = std::move(pointers);
  internal::SetJSONNumber(j["bandwidth_used"], d.BandwidthUsed);
  internal::SetJSONNumber(j["quota_used"], d.QuotaUsed);
  internal::SetJSONNumber(j["log_quota_used"], d.LogQuotaUsed);
  j["cert_created"] = FormatJSONTime(d.CertCreated);
  j["has_cert"] = d.HasCert;
}

}  // namespace zorvik::da
