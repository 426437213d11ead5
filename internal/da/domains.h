// The hosted domains of an account: the group of files named after the
// domain in the account's domains directory, and the owner of a domain.
//
// Read on every call, never cached, never written here; the domain writers
// use domainFile and the parsed .conf kept in a Domain to rewrite the files.
#ifndef ZORVIK_INTERNAL_DA_DOMAINS_H_
#define ZORVIK_INTERNAL_DA_DOMAINS_H_

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/kv.h"
#include "internal/da/limit.h"
#include "internal/da/root.h"

namespace zorvik::da {

// One domain pointer of a domain's .pointers file.
struct Pointer {
  std::string Name;    // the pointer domain
  bool Alias = false;  // the stored kind is exactly "alias"

  bool operator==(const Pointer&) const = default;
};

// One hosted domain.
struct Domain {
  std::string Name;      // key "domain" of .conf, else the domain asked for
  std::string Username;  // key "username" of .conf, else the account asked for
  bool Active = true;    // false only when "active" is exactly "no"
  bool DefaultDomain = false;
  bool Suspended = false;
  std::string IP;
  // The lines of .ip_list; when there are none, IP alone (if set).
  std::vector<std::string> IPs;
  bool PHP = false;
  bool CGI = false;
  bool SSL = false;
  bool ForceSSL = false;
  bool OpenBasedir = false;
  bool SafeMode = false;
  bool UseCanonicalName = false;
  da::Limit Bandwidth;  // absent or empty: unlimited
  da::Limit Quota;
  std::string PHPSelect;  // key php1_select
  std::vector<std::string> Subdomains;
  std::vector<da::Pointer> Pointers;  // in file order
  double BandwidthUsed = 0;           // .usage, MB
  double QuotaUsed = 0;
  double LogQuotaUsed = 0;
  da::Date CertCreated;  // .cert.creation_time when > 0
  bool HasCert = false;  // .cert exists
  // Every key of .conf.
  std::map<std::string, std::string> Raw;
  // The parsed .conf, keys in file order, for the writers that rewrite it.
  da::KV File;

  const da::KV& KV() const { return File; }
};

// The path of the domain's file with `suffix` (".conf", ".ip_list", ...) in
// the account's domains directory; the domain is used as passed. Errors
// "invalid username %q" / "invalid domain %q" before any path is built.
Result<std::string> domainFile(const Root& root, std::string_view account, std::string_view domain,
                               std::string_view suffix);

// The names in domains.list of the account directory (file order; a missing
// file is an empty list). "invalid username %q" first.
Result<std::vector<std::string>> Domains(const Root& root, std::string_view account);

// The entry of the account's domains.list that is `name` in its
// CanonicalDomain form, spelt as the list spells it; nullopt when the name is
// invalid, the list cannot be read or holds no such entry.
std::optional<std::string> ListedDomain(const Root& root, std::string_view account,
                                        std::string_view name);

// The domain's files. Only the name tests can fail besides the .conf read:
// kNotFound when .conf does not exist, other .conf read errors unchanged;
// every other file is optional and its read errors are ignored.
Result<Domain> LoadDomain(const Root& root, std::string_view account, std::string_view domain);

// LoadDomain of every name of Domains(account), in list order; domains that
// fail to load are left out. Only the list's error is returned.
Result<std::vector<Domain>> AllDomains(const Root& root, std::string_view account);

// The first account, in AllAccountNames order, whose domains.list holds the
// domain, both names compared in their CanonicalDomain form (so "Man.Test."
// finds man.test); kNotFound when none does. CanonicalDomain's "invalid
// domain %q" first; the error of listing the accounts is returned.
Result<std::string> DomainOwner(const Root& root, std::string_view domain);

// JSON forms, fields in declaration order; ips, subdomains and pointers are
// always lists, php1_select is left out when empty, cert_created is always
// sent; Raw and the parsed file are not sent.
void to_json(nlohmann::ordered_json& j, const Pointer& p);
void to_json(nlohmann::ordered_json& j, const Domain& d);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_DOMAINS_H_
