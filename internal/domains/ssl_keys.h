// New keys, certificate signing requests, self-signed certificates and ACME
// requests for a domain.
//
// Generating a key can take seconds (RSA 4096), so it never happens under
// the write lock: a route checks the request (CheckCertRequest), generates
// the key (generateKey), then plans with the key in hand (PlanCSR,
// PlanSelfSigned) inside planAndCommit, where the domain is loaded again.
// CreateCSR and CreateSelfSigned do all three steps in one call.
#ifndef ZORVIK_INTERNAL_DOMAINS_SSL_KEYS_H_
#define ZORVIK_INTERNAL_DOMAINS_SSL_KEYS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"
#include "internal/domains/ssl.h"

namespace zorvik::domains {

// A key type text: "rsa2048" (and ""), "rsa4096", "ec256", "ec384".
using KeySpec = std::string;

// A freshly generated key and its PEM ("RSA PRIVATE KEY" or
// "EC PRIVATE KEY"). The PEM is secret: it goes only into a secret file
// change.
struct GeneratedKey {
  PrivateKey Key;
  std::string PEM;
};

// Generates a key of the type; "unknown key type %q" for any other text.
Result<GeneratedKey> generateKey(std::string_view key_type);

// A name of a certificate in the one form of domain names (CanonicalDomain:
// lower case, no final dot), one leading "*." kept; a name that has no such
// form is returned as given, for the checks to refuse in their own words.
std::string certName(std::string_view name);

// The subject a caller supplies for a request or a self-signed certificate.
struct CSRSubject {
  std::string CommonName = "";  // empty: the domain
  std::string Country = "";
  std::string State = "";
  std::string City = "";
  std::string Organization = "";
  std::string OrgUnit = "";
  std::string Email = "";  // requests only
  std::vector<std::string> AltNames = {};

  // The first failure of: "common name must be %s or one of its hostnames"
  // (it must equal the domain or end in "." + domain, and pass ValidDomain
  // with one leading "*." allowed); "invalid subject field %q"; "country
  // must be a 2-letter code"; "invalid email address" (needs "@", no space
  // and no control character); "invalid alternative name %q".
  Result<void> validate(std::string_view domain) const;
  // The attributes in encoding order C, ST, L, O, OU, CN; empty ones left
  // out, CN the common name (the domain when empty).
  std::vector<std::pair<std::string, std::string>> name(std::string_view domain) const;
  // The common name, the alternative names and, when the common name is the
  // domain, "www." + domain; duplicates removed, ascending byte order.
  std::vector<std::string> dnsNames(std::string_view domain) const;
};

// The ACME choices of a request.
struct ACMERequest {
  std::string KeyType = "";   // "" means "ec256"
  std::string Provider = "";  // "" keeps the stored provider
  std::vector<std::string> SkipNames = {};
  bool PreferWildcard = false;
};

// A planned signing request: the change set and the request's PEM.
struct CSRPlan {
  da::ChangeSet Set;
  std::string CSR;
};

// The checks before a key is generated: the ssl feature, LoadDomain (its
// error unchanged), subject.validate of the stored name, and the key type
// ("unknown key type %q"). Returns the loaded domain.
Result<da::Domain> CheckCertRequest(const da::Root& root, const da::Account& account,
                                    std::string_view domain, std::string_view key_type,
                                    const CSRSubject& subject);

// A signing request for `key` (made by generateKey of `key_type`): loads and
// checks again, then a set titled "Create certificate request for <domain>"
// with .key (secret), .csr and .csr_info.
Result<CSRPlan> PlanCSR(const da::Root& root, const da::Account& account, std::string_view domain,
                        std::string_view key_type, const CSRSubject& subject,
                        const GeneratedKey& key);

// A self-signed certificate for `key`, valid `days` (outside 1..3650: 365):
// a set titled "Create self-signed certificate for <domain>" filled by
// writeCertFiles with no chain.
Result<da::ChangeSet> PlanSelfSigned(const da::Root& root, const da::Account& account,
                                     std::string_view domain, std::string_view key_type,
                                     int64_t days, const CSRSubject& subject,
                                     const GeneratedKey& key);

// CheckCertRequest, generateKey and PlanCSR / PlanSelfSigned in one call.
Result<CSRPlan> CreateCSR(const da::Root& root, const da::Account& account,
                          std::string_view domain, std::string_view key_type,
                          const CSRSubject& subject);
Result<da::ChangeSet> CreateSelfSigned(const da::Root& root, const da::Account& account,
                                       std::string_view domain, std::string_view key_type,
                                       int64_t days, const CSRSubject& subject);

// The ACME request: validates the choices, sets the acme_* settings (and ssl
// "ON") and queues rewrite/letsencrypt; titled "Request Let's Encrypt
// certificate for <domain>". The settings file is written even when nothing
// changed.
Result<da::ChangeSet> RequestACME(const da::Root& root, const da::Account& account,
                                  std::string_view domain, const ACMERequest& request);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_SSL_KEYS_H_
