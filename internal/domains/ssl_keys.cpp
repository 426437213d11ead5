/*
 * Generates RSA and EC keys, builds certificate requests and self-signed certificates with
 * OpenSSL, and prepares the changes that put them in a domain's file set. A request passes the
 * same checks first (ssl feature, domain, subject, key type), then a key is generated, an X.509
 * object is filled, signed and PEM-encoded, and the result goes into a da::ChangeSet; nothing is
 * written to disk here. The ACME path makes no key: it edits the domain's settings and queues a
 * task. The steps share no state except OpenSSL's error queue, which is cleared before each build
 * so that an error text belongs to the current operation.
 */
#include "internal/domains/ssl_keys.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <set>

#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/da/data_owner.h"
#include "internal/da/kv.h"
#include "internal/da/tasks.h"
#include "internal/domains/pem.h"
#include "internal/domains/ssl_internal.h"

namespace zorvik::domains {

namespace {

using internal::LibraryError;

// rsa_bits also selects the algorithm: above 0 generateKey makes an RSA key of that size and
// ignores the curve, otherwise it passes curve to the EC generator, so an EC row must name one.
struct KeyRow {
  std::string_view type;
  int rsa_bits;  // 0 for EC
  const char* curve;
};
constexpr KeyRow kKeyRows[] = {
    {"", 2048, nullptr},       {"rsa2048", 2048, nullptr}, {"rsa4096", 4096, nullptr},
    {"ec256", 0, "P-256"},     {"ec384", 0, "P-384"},
};

// The match is exact and case-sensitive. The result points into the static table, so it stays
// valid; nullptr means an unknown type, and callers turn that into an error.
const KeyRow* FindKeyRow(std::string_view key_type) {
  for (const KeyRow& row : kKeyRows)
    if (row.type == key_type) return &row;
  return nullptr;
}

// The free function is a template argument, so the deleter holds no state and the smart pointers
// stay the size of a raw pointer. They are what releases the OpenSSL objects on the many early
// returns below.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using GensPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BNPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// The text in `what` is a fallback, not a prefix: when the library has queued an error, its reason
// text is returned alone.
Error LibError(std::string_view what) { return Error(LibraryError(what)); }

// The digest the library picks by default for the key: SHA-384 on P-384,
// SHA-256 otherwise.
const EVP_MD* DigestFor(EVP_PKEY* pkey) {
  // The key kind is tested along with the size because the bit count alone does not identify a
  // curve.
  if (EVP_PKEY_get_base_id(pkey) == EVP_PKEY_EC && EVP_PKEY_get_bits(pkey) == 384)
    return EVP_sha384();
  // Ed25519 hashes internally, and OpenSSL's sign calls require a null digest for it.
  if (EVP_PKEY_get_base_id(pkey) == EVP_PKEY_ED25519) return nullptr;
  return EVP_sha256();
}

// Attributes are encoded in the order given. OpenSSL applies its own length limits per attribute,
// so a value can still be refused here after validate accepted it.
Result<NamePtr> BuildName(const std::vector<std::pair<std::string, std::string>>& attrs) {
  NamePtr name(X509_NAME_new());
  if (!name) return Fail(LibError("cannot allocate a name"));
  for (const auto& [field, value] : attrs) {
    // Position -1 appends at the end, and set 0 starts a new RDN for the entry, so no two
    // attributes are merged into one multi-valued component.
    if (X509_NAME_add_entry_by_txt(name.get(), field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) != 1)
      return Fail(LibError("cannot encode the subject"));
  }
  return name;
}

// One general name of type `type` (GEN_DNS, GEN_EMAIL) added to `gens`.
Result<void> AddGeneralName(GENERAL_NAMES* gens, int type, const std::string& value) {
  GENERAL_NAME* g = GENERAL_NAME_new();
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  if (g == nullptr || s == nullptr ||
      ASN1_STRING_set(s, value.data(), static_cast<int>(value.size())) != 1) {
    // Until GENERAL_NAME_set0_value runs, the name and the string are separate objects and both
    // need freeing; either may be null here, which the free functions accept.
    GENERAL_NAME_free(g);
    ASN1_IA5STRING_free(s);
    return Fail(LibError("cannot encode a subject alternative name"));
  }
  // From here `g` owns `s`. After a successful push `gens` owns `g`, so the failure branch below
  // frees `g` alone; freeing `s` as well would be a double free.
  GENERAL_NAME_set0_value(g, type, s);
  if (sk_GENERAL_NAME_push(gens, g) == 0) {
    GENERAL_NAME_free(g);
    return Fail(LibError("cannot encode a subject alternative name"));
  }
  return Ok();
}

Result<ExtPtr> SANExtension(const std::vector<std::string>& dns, const std::string& email) {
  GensPtr gens(GENERAL_NAMES_new());
  if (!gens) return Fail(LibError("cannot allocate names"));
  for (const std::string& n : dns) TRY(AddGeneralName(gens.get(), GEN_DNS, n));
  if (!email.empty()) TRY(AddGeneralName(gens.get(), GEN_EMAIL, email));
  // The names are encoded into the extension's own bytes, so `gens` can be released on return. The
  // 0 marks the extension as not critical.
  ExtPtr ext(X509V3_EXT_i2d(NID_subject_alt_name, 0, gens.get()));
  if (!ext) return Fail(LibError("cannot encode the subject alternative names"));
  return ext;
}

// The extension from its configuration text ("critical,CA:FALSE").
Result<void> AddConfExtension(X509* x, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject, which fits a self-signed one.
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so `ext` is still ours and is freed at the end of the scope.
  if (!ext || X509_add_ext(x, ext.get(), -1) != 1)
    return Fail(LibError("cannot add a certificate extension"));
  return Ok();
}

// Takes over a buffer allocated by an i2d call and frees it, so the caller must not use `buf`
// afterwards. A length of 0 or less gives an empty string.
std::string DERString(unsigned char* buf, int n) {
  std::string out(reinterpret_cast<char*>(buf), n > 0 ? static_cast<size_t>(n) : 0);
  OPENSSL_free(buf);
  return out;
}

bool IsFieldByteOK(unsigned char c) { return c >= 0x20 && c != '/' && c != '=' && c != ','; }

// At most 128 characters (UTF-8 sequences counted once), none of them a
// control character U+0000..U+001F, "/", "=" or ",".
bool ValidSubjectField(std::string_view v) {
  size_t chars = 0;
  for (unsigned char c : v) {
    if (!IsFieldByteOK(c)) return false;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. For the bytes C3 A9
    // (one accented letter), C3 adds 1 and A9 adds nothing, so the field counts as one character.
    if ((c & 0xc0) != 0x80) ++chars;
  }
  return chars <= 128;
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F as UTF-8).
bool HasControlChar(std::string_view v) {
  if (HasControlByte(v)) return true;
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]), d = static_cast<unsigned char>(v[i + 1]);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so U+0085 (C2 85) is caught while U+00A9 (C2
    // A9) passes. C2 is never a continuation byte, so the pair cannot match in the middle of
    // another character.
    if (c == 0xc2 && d >= 0x80 && d <= 0x9f) return true;
  }
  return false;
}

// Removes one leading "*." only: "*.*.example.com" becomes "*.example.com". The result is a view
// into the argument and must not outlive it.
std::string_view StripWildcard(std::string_view name) {
  if (name.starts_with("*.")) name.remove_prefix(2);
  return name;
}

// Expects a subject that CheckCertRequest has accepted. `key_type` is only recorded, not compared
// with the key, so the caller must pass the type the key was generated with.
Result<CSRPlan> BuildCSRPlan(const da::Root& root, const da::Account& account,
                             const da::Domain& d, std::string_view key_type,
                             const CSRSubject& subject, const GeneratedKey& key) {
  if (!key.Key.valid()) return Fail(Error("no key"));
  EVP_PKEY* pkey = key.Key.impl()->pkey;
  ERR_clear_error();
  ReqPtr req(X509_REQ_new());
  if (!req) return Fail(LibError("cannot allocate a request"));
  NamePtr name = TRY(BuildName(subject.name(d.Name)));
  // Version 0 is the encoded value of PKCS#10 version 1.
  if (X509_REQ_set_version(req.get(), 0) != 1 || X509_REQ_set_subject_name(req.get(), name.get()) != 1 ||
      X509_REQ_set_pubkey(req.get(), pkey) != 1)
    return Fail(LibError("cannot build the request"));
  ExtPtr san = TRY(SANExtension(subject.dnsNames(d.Name), subject.Email));
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  if (exts == nullptr || sk_X509_EXTENSION_push(exts, san.get()) == 0) {
    sk_X509_EXTENSION_free(exts);
    return Fail(LibError("cannot build the request"));
  }
  int added = X509_REQ_add_extensions(req.get(), exts);
  sk_X509_EXTENSION_free(exts);  // the extension itself stays owned by `san`
  if (added != 1) return Fail(LibError("cannot build the request"));
  // Signing comes last because the signature covers the subject, public key and extensions; a
  // later change would invalidate it. The call returns the signature length, so 0 means failure.
  if (X509_REQ_sign(req.get(), pkey, DigestFor(pkey)) <= 0)
    return Fail(LibError("cannot sign the request"));
  unsigned char* der = nullptr;
  int n = i2d_X509_REQ(req.get(), &der);
  if (n <= 0) return Fail(LibError("cannot encode the request"));
  std::string csr = encodePEM("CERTIFICATE REQUEST", DERString(der, n));

  // The subject is kept beside the request as key-value text. Unlike in the encoded subject, empty
  // fields are passed on here too.
  da::KV info;
  std::string cn = subject.CommonName.empty() ? d.Name : subject.CommonName;
  info.Set("NAME", cn);
  info.Set("C", subject.Country);
  info.Set("ST", subject.State);
  info.Set("L", subject.City);
  info.Set("O", subject.Organization);
  info.Set("OU", subject.OrgUnit);
  info.Set("emailAddress", subject.Email);
  info.Set("key_type", key_type);
  std::string info_text = TRY(info.Bytes());

  const std::string& user = account.Username;
  const std::string owner = certOwner(root);
  CSRPlan plan;
  plan.Set.Title = "Create certificate request for " + d.Name;
  plan.Set.WriteSecretFile(sslFile(root, user, d.Name, ".key"), key.PEM, 0640, owner,
                           "new private key (the CSR is bound to it)");
  // `csr` is passed without a move because plan.CSR still needs it below.
  plan.Set.WriteFileOwned(sslFile(root, user, d.Name, ".csr"), csr, 0644, owner,
                          "certificate request");
  plan.Set.WriteFileOwned(sslFile(root, user, d.Name, ".csr_info"), std::move(info_text), 0644,
                          da::ownerOfDataFiles(root), "request subject");
  plan.CSR = std::move(csr);
  return plan;
}

Result<std::string> BuildSelfSigned(const da::Domain& d, int64_t days, const CSRSubject& subject,
                                    const GeneratedKey& key) {
  if (!key.Key.valid()) return Fail(Error("no key"));
  EVP_PKEY* pkey = key.Key.impl()->pkey;
  // A lifetime out of range is replaced, not refused: 0 and 4000 both become 365, while 3650
  // stays. The bound also keeps the seconds computed below far from overflow.
  if (days < 1 || days > 3650) days = 365;
  ERR_clear_error();
  X509Ptr x(X509_new());
  if (!x) return Fail(LibError("cannot allocate a certificate"));

  // A uniformly random serial in [0, 2^127): 16 random bytes, top bit cleared.
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) return Fail(LibError("random source failed"));
  // BN_bin2bn reads big-endian, so raw[0] is the most significant byte. With its top bit clear,
  // the signed DER integer needs no leading zero byte and stays within 16 bytes.
  raw[0] &= 0x7f;
  BNPtr bn(BN_bin2bn(raw, sizeof raw, nullptr));
  if (!bn || BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x.get())) == nullptr)
    return Fail(LibError("cannot set the serial number"));

  NamePtr name = TRY(BuildName(subject.name(d.Name)));
  std::time_t now = std::time(nullptr);
  // Version 2 encodes X.509 v3, which extensions require. Subject and issuer get the same name.
  // Validity starts an hour in the past, so a client whose clock is slightly behind does not see a
  // certificate from the future; 365 days ends 31,536,000 seconds after now.
  if (X509_set_version(x.get(), 2) != 1 || X509_set_subject_name(x.get(), name.get()) != 1 ||
      X509_set_issuer_name(x.get(), name.get()) != 1 ||
      ASN1_TIME_set(X509_getm_notBefore(x.get()), now - 3600) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(x.get()), now + days * 24 * 3600) == nullptr ||
      X509_set_pubkey(x.get(), pkey) != 1)
    return Fail(LibError("cannot build the certificate"));
  ExtPtr san = TRY(SANExtension(subject.dnsNames(d.Name), ""));
  if (X509_add_ext(x.get(), san.get(), -1) != 1)
    return Fail(LibError("cannot add a certificate extension"));
  TRY(AddConfExtension(x.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment"));
  TRY(AddConfExtension(x.get(), NID_ext_key_usage, "serverAuth"));
  TRY(AddConfExtension(x.get(), NID_basic_constraints, "critical,CA:FALSE"));
  if (X509_sign(x.get(), pkey, DigestFor(pkey)) <= 0)
    return Fail(LibError("cannot sign the certificate"));
  unsigned char* der = nullptr;
  int n = i2d_X509(x.get(), &der);
  if (n <= 0) return Fail(LibError("cannot encode the certificate"));
  return encodePEM("CERTIFICATE", DERString(der, n));
}

}  // namespace

Result<GeneratedKey> generateKey(std::string_view key_type) {
  const KeyRow* row = FindKeyRow(key_type);
  if (row == nullptr) return Fail(Errorf("unknown key type {}", Quote(key_type)));
  ERR_clear_error();
  EVP_PKEY* pkey = row->rsa_bits > 0 ? EVP_RSA_gen(static_cast<unsigned int>(row->rsa_bits))
                                     : EVP_EC_gen(row->curve);
  if (pkey == nullptr) return Fail(LibError("key generation failed"));
  GeneratedKey out;
  // The wrapper takes ownership at once, so the failure returns below free the key. `pkey` stays
  // usable because `out` holds it.
  out.Key = internal::WrapKey(pkey);
  // RSA keys encode as PKCS#1, EC keys as SEC 1 (the type-specific forms).
  unsigned char* der = nullptr;
  int n = i2d_PrivateKey(pkey, &der);
  if (n <= 0 || der == nullptr) return Fail(LibError("cannot encode the key"));
  std::string raw(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  // Both DER buffers hold the private key in plain form, so they are wiped rather than just
  // released. The key remains in out.Key and out.PEM.
  OPENSSL_clear_free(der, static_cast<size_t>(n));
  // The label must agree with the encoding, since ParsePrivateKey picks its decoder by block type.
  out.PEM = encodePEM(row->rsa_bits > 0 ? "RSA PRIVATE KEY" : "EC PRIVATE KEY", raw);
  OPENSSL_cleanse(raw.data(), raw.size());
  return out;
}

// The wildcard label is set aside while the rest is canonicalised, then put back. A name that
// da::CanonicalDomain refuses comes back unchanged, so the result still needs validation.
std::string certName(std::string_view name) {
  const bool wildcard = name.starts_with("*.");
  auto canonical = da::CanonicalDomain(StripWildcard(name));
  if (!canonical) return std::string(name);
  return wildcard ? "*." + *canonical : *canonical;
}

Result<void> CSRSubject::validate(std::string_view domain) const {
  std::string_view cn = CommonName.empty() ? domain : std::string_view(CommonName);
  bool under = cn == domain || (cn.size() > domain.size() + 1 && cn.ends_with(domain) &&
                                cn[cn.size() - domain.size() - 1] == '.');
  // The name also becomes a line of the subject record: it must be a host
  // name (one leading "*." allowed).
  if (!under || !da::ValidDomain(StripWildcard(cn)))
    return Fail(Errorf("common name must be {} or one of its hostnames", domain));
  for (const std::string* field : {&Country, &State, &City, &Organization, &OrgUnit})
    if (!ValidSubjectField(*field)) return Fail(Errorf("invalid subject field {}", Quote(*field)));
  if (!Country.empty() && Country.size() != 2)
    return Fail(Error("country must be a 2-letter code"));
  // Email skips the subject field check, so "=" and "/" are allowed in it, but control characters
  // are refused because it also goes into the key-value record.
  if (!Email.empty() && (Email.find('@') == std::string::npos ||
                         Email.find(' ') != std::string::npos || HasControlChar(Email)))
    return Fail(Error("invalid email address"));
  for (const std::string& alt : AltNames)
    if (!da::ValidDomain(StripWildcard(alt)))
      return Fail(Errorf("invalid alternative name {}", Quote(alt)));
  return Ok();
}

// Empty attributes are left out, but CN is present even when CommonName is empty and comes last.
// With Country "US" and domain example.com the result is C=US, CN=example.com.
std::vector<std::pair<std::string, std::string>> CSRSubject::name(std::string_view domain) const {
  std::vector<std::pair<std::string, std::string>> attrs;
  auto add = [&](const char* field, const std::string& value) {
    if (!value.empty()) attrs.emplace_back(field, value);
  };
  add("C", Country);
  add("ST", State);
  add("L", City);
  add("O", Organization);
  add("OU", OrgUnit);
  attrs.emplace_back("CN", CommonName.empty() ? std::string(domain) : CommonName);
  return attrs;
}

std::vector<std::string> CSRSubject::dnsNames(std::string_view domain) const {
  std::string cn = CommonName.empty() ? std::string(domain) : CommonName;
  std::set<std::string> names = {cn};
  for (const std::string& alt : AltNames) names.insert(alt);
  if (cn == domain) names.insert("www." + std::string(domain));
  return {names.begin(), names.end()};
}

// Returns the loaded domain so that callers work with its stored name; the subject is validated
// against that name, not against the argument.
Result<da::Domain> CheckCertRequest(const da::Root& root, const da::Account& account,
                                    std::string_view domain, std::string_view key_type,
                                    const CSRSubject& subject) {
  TRY(checkSSLFeature(account));
  da::Domain d = TRY(da::LoadDomain(root, account.Username, domain));
  TRY(subject.validate(d.Name));
  if (FindKeyRow(key_type) == nullptr)
    return Fail(Errorf("unknown key type {}", Quote(key_type)));
  return d;
}

Result<CSRPlan> PlanCSR(const da::Root& root, const da::Account& account, std::string_view domain,
                        std::string_view key_type, const CSRSubject& subject,
                        const GeneratedKey& key) {
  da::Domain d = TRY(CheckCertRequest(root, account, domain, key_type, subject));
  return BuildCSRPlan(root, account, d, key_type, subject, key);
}

// The certificate is built from key.Key while key.PEM is what gets written, so both must hold the
// same key.
Result<da::ChangeSet> PlanSelfSigned(const da::Root& root, const da::Account& account,
                                     std::string_view domain, std::string_view key_type,
                                     int64_t days, const CSRSubject& subject,
                                     const GeneratedKey& key) {
  da::Domain d = TRY(CheckCertRequest(root, account, domain, key_type, subject));
  std::string cert = TRY(BuildSelfSigned(d, days, subject, key));
  da::ChangeSet set;
  set.Title = "Create self-signed certificate for " + d.Name;
  TRY(writeCertFiles(set, root, account.Username, d, cert, key.PEM, ""));
  return set;
}

Result<CSRPlan> CreateCSR(const da::Root& root, const da::Account& account,
                          std::string_view domain, std::string_view key_type,
                          const CSRSubject& subject) {
  // Checked before generating, so a bad request fails without the cost of a key. PlanCSR repeats
  // the check because it can also be called directly with a ready key.
  TRY(CheckCertRequest(root, account, domain, key_type, subject));
  GeneratedKey key = TRY(generateKey(key_type));
  return PlanCSR(root, account, domain, key_type, subject, key);
}

Result<da::ChangeSet> CreateSelfSigned(const da::Root& root, const da::Account& account,
                                       std::string_view domain, std::string_view key_type,
                                       int64_t days, const CSRSubject& subject) {
  TRY(CheckCertRequest(root, account, domain, key_type, subject));
  GeneratedKey key = TRY(generateKey(key_type));
  return PlanSelfSigned(root, account, domain, key_type, days, subject, key);
}

Result<da::ChangeSet> RequestACME(const da::Root& root, const da::Account& account,
                                  std::string_view domain, const ACMERequest& request) {
  TRY(checkSSLFeature(account));
  da::Domain d = TRY(da::LoadDomain(root, account.Username, domain));
  std::string key_type = request.KeyType.empty() ? "ec256" : request.KeyType;
  // This list is separate from kKeyRows, so a new key type has to be added in both places.
  if (key_type != "rsa2048" && key_type != "rsa4096" && key_type != "ec256" &&
      key_type != "ec384")
    return Fail(Errorf("invalid key type {}", Quote(key_type)));
  const std::string& provider = request.Provider;
  if (!provider.empty() && provider != "letsencrypt" && provider != "letsencrypt-staging" &&
      provider != "zerossl")
    return Fail(Errorf("invalid provider {}", Quote(provider)));
  std::vector<std::string> hosts = sslHostnames(d);
  std::set<std::string> host_set(hosts.begin(), hosts.end());
  for (const std::string& skip : request.SkipNames)
    if (!host_set.contains(skip))
      return Fail(Errorf("{} is not a hostname of {}", Quote(skip), d.Name));
  // sslHostnames keeps duplicates, so the limit is the number of distinct names. A domain without
  // subdomains or pointers has 6: five skipped names pass, six are refused.
  if (request.SkipNames.size() >= host_set.size())
    return Fail(Error("at least one hostname must be included"));
  if (request.PreferWildcard && !Exists(sslFile(root, account.Username, d.Name, ".dnsprovider")) &&
      !Exists(root.Admin("dnsprovider.conf")))
    return Fail(Error("wildcard certificates need a DNS provider (ACME DNS settings) configured "
                      "for this domain or globally"));

  // Starting from the current settings keeps the keys not touched below, since the whole file is
  // rewritten.
  da::KV conf = d.KV();
  conf.Set("acme_enabled", "yes");
  conf.Set("acme_key_type", key_type);
  // An empty provider leaves a stored one in place, whereas the skip list and wildcard flag are
  // deleted when not requested, so old choices do not carry over.
  if (!provider.empty()) conf.Set("acme_provider", provider);
  if (!request.SkipNames.empty())
    conf.Set("acme_skip_dns_names", Join(request.SkipNames, ","));
  else
    conf.Delete("acme_skip_dns_names");
  if (request.PreferWildcard)
    conf.Set("acme_prefer_wildcard", "yes");
  else
    conf.Delete("acme_prefer_wildcard");
  if (!conf.Bool("ssl")) conf.Set("ssl", "ON");
  std::string data = TRY(conf.BytesSorted());
  std::string conf_path = TRY(da::domainFile(root, account.Username, d.Name, ".conf"));

  // The set is filled only after the checks and the encoding have succeeded; if Enqueue fails, the
  // error is returned and the set is dropped.
  da::ChangeSet set;
  set.Title = "Request Let's Encrypt certificate for " + d.Name;
  set.WriteFile(conf_path, std::move(data), 0600,
                "ACME settings (acme_enabled, key type, provider, excluded names)");
  TRY(set.Enqueue(da::NewTask("rewrite", "letsencrypt", {"domain", d.Name})));
  return set;
}

}  // namespace zorvik::domains
