// A domain's certificate file set in the account's domains directory
// (<domain>.cert, .key, .cacert, .cert.combined, .cert.creation_time, .csr,
// .csr_info): reading certificates and keys, the state report, the raw
// files, and the plan of installing a certificate with its key and chain.
//
// Parsing is DER only (the PEM armour is read by scanPEM), so no passphrase
// prompt of the crypto library is ever reachable. Certificates and keys are
// opaque handles; no crypto library type appears here. Nothing in this
// header writes a file: every write is a ChangeSet.
#ifndef ZORVIK_INTERNAL_DOMAINS_SSL_H_
#define ZORVIK_INTERNAL_DOMAINS_SSL_H_

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/domains.h"
#include "internal/da/root.h"

namespace zorvik::domains {

// One parsed X.509 certificate. Cheap to copy (shared, immutable).
class Certificate {
 public:
  struct Impl;
  Certificate() = default;
  explicit Certificate(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  bool valid() const { return impl_ != nullptr; }
  // The DER bytes as read.
  std::string DER() const;
  // One "CERTIFICATE" PEM block of the DER bytes.
  std::string PEM() const;
  const Impl* impl() const { return impl_.get(); }

 private:
  std::shared_ptr<const Impl> impl_;
};

// One parsed private key (RSA, ECDSA or Ed25519). Cheap to copy. Its key
// material is never part of any error text.
class PrivateKey {
 public:
  struct Impl;
  PrivateKey() = default;
  explicit PrivateKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  bool valid() const { return impl_ != nullptr; }
  const Impl* impl() const { return impl_.get(); }

 private:
  std::shared_ptr<const Impl> impl_;
};

// The certificates of a text: the first is the leaf, the rest in order.
struct CertChain {
  Certificate Leaf;
  std::vector<Certificate> More;
};

// The description of one certificate. JSON keys: subject, issuer, sans,
// not_before, not_after, days_left, expired, self_signed, lets_encrypt,
// key_type, serial, sha256_fingerprint, signature_algorithm.
struct CertInfo {
  std::string Subject;            // RFC 2253 form, most specific first
  std::string Issuer;             // the same form
  std::vector<std::string> SANs;  // DNS names in certificate order
  std::chrono::system_clock::time_point NotBefore;
  std::chrono::system_clock::time_point NotAfter;
  int64_t DaysLeft = 0;  // whole hours to NotAfter / 24, toward zero
  bool Expired = false;
  bool SelfSigned = false;   // issuer string == subject string
  bool LetsEncrypt = false;  // issuer holds "Let's Encrypt" or "(STAGING)"
  std::string KeyType;       // keyDescription
  std::string Serial;        // decimal
  std::string Fingerprint;   // SHA-256 of the DER, "AB:CD:..."
  std::string SignatureAlg;  // "SHA256-RSA", "ECDSA-SHA384", "Ed25519", ...
};

// The state report of a domain's certificate. JSON keys in field order:
// domain, ssl_enabled, force_ssl, has_cert, has_key, has_chain, has_csr,
// cert (left out when there is none), cert_error (left out when empty),
// key_matches, created, acme_enabled, acme_provider, acme_key_type,
// acme_skip_dns_names, acme_prefer_wildcard, hostnames, acme_log, csr_info
// (left out when empty).
struct SSLState {
  std::string Domain;
  bool SSLEnabled = false;
  bool ForceSSL = false;
  bool HasCert = false;
  bool HasKey = false;
  bool HasChain = false;
  bool HasCSR = false;
  std::optional<CertInfo> Cert;
  std::string CertError;
  bool KeyMatches = false;
  da::Date Created;  // .cert.creation_time when > 0
  bool ACMEEnabled = false;
  std::string ACMEProvider;
  std::string ACMEKeyType;
  std::vector<std::string> ACMESkipNames;
  bool ACMEWildcard = false;
  std::vector<std::string> Hostnames;
  std::string ACMELog;
  std::map<std::string, std::string> CSRInfo;
};

// The four raw texts of the file set ("" for a file that cannot be read).
struct SSLFileTexts {
  std::string Cert;
  std::string Key;
  std::string Chain;
  std::string CSR;
};

void to_json(nlohmann::ordered_json& j, const CertInfo& c);
void to_json(nlohmann::ordered_json& j, const SSLState& s);

// The "CERTIFICATE" blocks of `text` parsed in order. Other block types and
// text between blocks are skipped. Errors: "no CERTIFICATE block found";
// "invalid certificate: <library text>" for the first block that fails.
Result<CertChain> ParseCertificate(std::string_view text);

// The first private-key block of `text` decides ("PRIVATE KEY" PKCS#8,
// "EC PRIVATE KEY" SEC 1, "RSA PRIVATE KEY" PKCS#1, "ENCRYPTED PRIVATE KEY");
// other blocks are skipped. Errors: "no private key found"; "encrypted
// private keys are not supported; remove the passphrase first" (also for a
// legacy block with "Proc-Type: 4,ENCRYPTED"); "unsupported private key type"
// (a key that cannot sign, X25519 say); the library's parse error.
Result<PrivateKey> ParsePrivateKey(std::string_view text);

// "RSA <bits>", "ECDSA P-256" / "ECDSA P-384" / "ECDSA <curve>", else
// "unknown" (Ed25519 included).
std::string keyDescription(const Certificate& cert);

// The DER SubjectPublicKeyInfo of the certificate and of the key's public
// half are both encodable and byte-equal.
bool publicKeysMatch(const Certificate& cert, const PrivateKey& key);

// The certificate described at `now` (one reading of the clock).
CertInfo certInfo(const Certificate& cert,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Host-name verification of `domain`, else of "www." + domain, against the
// DNS names only (no common-name fallback, "*" only as a whole first label),
// ignoring ASCII letter case.
bool certCoversDomain(const Certificate& cert, std::string_view domain);

// The DNS names of the certificate in certificate order.
std::vector<std::string> certDNSNames(const Certificate& cert);

// The last `n` lines of the file, trailing line feeds removed, joined by line
// feeds; "" on any error. Reads backwards from the end, never the whole file.
std::string tailFile(const std::string& path, int n);

// The owner of certificate files: ownerOfDataFiles's user id with the group
// id of the system group "access" (through da::LookupGID); without that
// group ownerOfDataFiles unchanged; "" when that is empty.
std::string certOwner(const da::Root& root);

// <Dir>/data/users/<user>/domains/<domain><suffix>; naming errors give a path
// that cannot be read.
std::string sslFile(const da::Root& root, std::string_view user, std::string_view domain,
                    std::string_view suffix);

// The domain, its www., mail., ftp., pop. and smtp. names, then each
// subdomain s as s.domain and www.s.domain, then each pointer p as p and
// www.p; duplicates kept.
std::vector<std::string> sslHostnames(const da::Domain& domain);

// "SSL is not enabled for this account" unless the account's ssl feature is
// on.
Result<void> checkSSLFeature(const da::Account& account);

// The state of the account's domain (the path value as given). Only
// LoadDomain's errors are returned; broken files only change the flags.
Result<SSLState> LoadSSLState(const da::Root& root, const da::Account& account,
                              std::string_view domain);

// The four raw texts; LoadDomain's error first.
Result<SSLFileTexts> SSLFiles(const da::Root& root, const da::Account& account,
                              std::string_view domain);

// The plan of installing a certificate: checks the feature, loads the
// domain, refuses control bytes in the three texts ("certificate holds a
// control character", "private key holds ...", "CA chain holds ..."), parses
// the certificate and key ("private key: %w"), matches them, reads the chain
// ("CA chain: %w", or splits a certificate text holding several
// certificates), checks the names ("the certificate is not issued for %s
// (names: %s)"), then fills a set titled "Install certificate for <domain>"
// with writeCertFiles.
Result<da::ChangeSet> InstallCertificate(const da::Root& root, const da::Account& account,
                                         std::string_view domain, std::string_view cert,
                                         std::string_view key, std::string_view chain);

// Appends the file set to `set` (titled by the caller): .cert, .key (a
// secret change), .cacert or its deletion ("no CA chain supplied"),
// .cert.combined, .cert.creation_time; the settings file when ssl is off or
// acme_enabled on; the task rewrite/httpd for the account. `domain` is the
// loaded domain (its stored name and parsed settings file).
Result<void> writeCertFiles(da::ChangeSet& set, const da::Root& root, std::string_view account,
                            const da::Domain& domain, std::string_view cert, std::string_view key,
                            std::string_view chain);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_SSL_H_
