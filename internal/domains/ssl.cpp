/*
 * Parses certificates and private keys with OpenSSL, describes a domain's TLS state for the panel
 * and plans the installation of a new certificate. Pasted text goes through the PEM scanner into
 * Certificate and PrivateKey handles, which own the OpenSSL objects, and the helpers read names,
 * dates and keys from those. LoadSSLState tolerates missing or broken files and reports what it
 * finds, whereas InstallCertificate refuses at the first failed check and adds files to its change
 * set afterwards. OpenSSL's per-thread error queue is shared state, so functions here clear or
 * drain it to keep one call's errors out of another's message.
 */
#include "internal/domains/ssl.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/da/data_owner.h"
#include "internal/da/kv.h"
#include "internal/da/services.h"
#include "internal/da/tasks.h"
#include "internal/domains/pem.h"
#include "internal/domains/ssl_internal.h"

namespace zorvik::domains {

using std::chrono::system_clock;

// Copies of a handle share one Impl through a shared_ptr, so the OpenSSL object is freed with the
// last copy. Both free functions accept null.
Certificate::Impl::~Impl() { X509_free(x509); }
PrivateKey::Impl::~Impl() { EVP_PKEY_free(pkey); }

// An empty handle has no Impl and gives an empty string.
std::string Certificate::DER() const { return impl_ ? impl_->der : ""; }
std::string Certificate::PEM() const { return impl_ ? encodePEM("CERTIFICATE", impl_->der) : ""; }

namespace internal {

// Drains OpenSSL's error queue and reports its newest entry; the queue hands out the oldest first,
// so the last one fetched is kept. The queue is empty afterwards, so a second call would return
// the fallback.
std::string LibraryError(std::string_view fallback) {
  unsigned long last = 0;
  unsigned long e = 0;
  while ((e = ERR_get_error()) != 0) last = e;
  if (last == 0) return std::string(fallback);
  // Some codes have no reason text; those fall through to the generic formatted string below.
  const char* reason = ERR_reason_error_string(last);
  if (reason != nullptr) return reason;
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

// Takes over the X509, which the caller must not free afterwards. The DER bytes are kept beside it
// so that the fingerprint and the PEM form come from the exact input, not from a new encoding.
Certificate WrapCertificate(X509* x509, std::string der) {
  auto impl = std::make_shared<Certificate::Impl>();
  impl->x509 = x509;
  impl->der = std::move(der);
  return Certificate(std::move(impl));
}

// Takes over the key in the same way.
PrivateKey WrapKey(EVP_PKEY* pkey) {
  auto impl = std::make_shared<PrivateKey::Impl>();
  impl->pkey = pkey;
  return PrivateKey(std::move(impl));
}

Result<Certificate> ParseCertificateDER(std::string_view der) {
  // Leftover errors from earlier calls would otherwise end up in this parse's message.
  ERR_clear_error();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  // d2i_X509 moves p past what it consumed, so p short of end means extra bytes after the
  // certificate, which are refused.
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (x == nullptr) return Fail(Error(LibraryError("malformed certificate")));
  if (p != end) {
    X509_free(x);
    return Fail(Error("trailing data after the certificate"));
  }
  return WrapCertificate(x, std::string(der));
}

std::string NameString(const X509_NAME* name) {
  if (name == nullptr) return "";
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return "";
  // RFC 2253 order puts the last name component first. Removing the ESC_MSB flag leaves bytes
  // above 127 as they are, so accented names stay readable instead of turning into backslash
  // escapes.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The buffer belongs to the BIO, so the text is copied out before BIO_free.
  std::string out(data != nullptr && n > 0 ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
  BIO_free(bio);
  return out;
}

}  // namespace internal

namespace {

using internal::LibraryError;

// The library may report a curve by its SECG or X9.62 name or by its NIST name; both spellings map
// to the NIST form. Other curves keep the library's name, and a key without a named group gives
// "".
std::string CurveName(const EVP_PKEY* pkey) {
  char name[80] = {0};
  size_t len = 0;
  if (EVP_PKEY_get_group_name(pkey, name, sizeof name, &len) != 1) return "";
  std::string_view n(name, len);
  if (n == "prime256v1" || n == "P-256") return "P-256";
  if (n == "secp384r1" || n == "P-384") return "P-384";
  if (n == "secp521r1" || n == "P-521") return "P-521";
  if (n == "secp224r1" || n == "P-224") return "P-224";
  return std::string(n);
}

std::string PublicKeyDER(EVP_PKEY* pkey) {
  if (pkey == nullptr) return "";
  unsigned char* buf = nullptr;
  // With a null buffer pointer the encoder allocates the output itself, which is why it is
  // released with OPENSSL_free.
  int n = i2d_PUBKEY(pkey, &buf);
  if (n <= 0 || buf == nullptr) {
    ERR_clear_error();
    return "";
  }
  std::string out(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_free(buf);
  return out;
}

// Seconds since the epoch of an ASN.1 time (UTC).
system_clock::time_point TimeOf(const ASN1_TIME* t) {
  struct tm tm = {};
  // A missing or unreadable time becomes the epoch.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
  // The fields are in UTC; mktime would shift them by the server's time zone.
  return system_clock::from_time_t(timegm(&tm));
}

// Tries a fixed table of short names, then the RSA-PSS parameters, then the library's long name,
// then the dotted object identifier, and "unknown" as a last resort.
std::string SignatureName(const X509* x) {
  int nid = X509_get_signature_nid(x);
  switch (nid) {
    case NID_md2WithRSAEncryption: return "MD2-RSA";
    case NID_md5WithRSAEncryption: return "MD5-RSA";
    case NID_sha1WithRSAEncryption: return "SHA1-RSA";
    case NID_sha224WithRSAEncryption: return "SHA224-RSA";
    case NID_sha256WithRSAEncryption: return "SHA256-RSA";
    case NID_sha384WithRSAEncryption: return "SHA384-RSA";
    case NID_sha512WithRSAEncryption: return "SHA512-RSA";
    case NID_dsaWithSHA1: return "DSA-SHA1";
    case NID_dsa_with_SHA256: return "DSA-SHA256";
    case NID_ecdsa_with_SHA1: return "ECDSA-SHA1";
    case NID_ecdsa_with_SHA224: return "ECDSA-SHA224";
    case NID_ecdsa_with_SHA256: return "ECDSA-SHA256";
    case NID_ecdsa_with_SHA384: return "ECDSA-SHA384";
    case NID_ecdsa_with_SHA512: return "ECDSA-SHA512";
    case NID_ED25519: return "Ed25519";
    case NID_ED448: return "Ed448";
    default: break;
  }
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* alg = nullptr;
  X509_get0_signature(&sig, &alg, x);
  if (nid == NID_rsassaPss && alg != nullptr) {
    // The hash is a parameter of the algorithm; an absent one means SHA-1.
    int ptype = 0;
    const void* pval = nullptr;
    // Yields the type and value of the parameters, both borrowed from the certificate. A type
    // other than a sequence leaves the SHA-1 default in place.
    X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
    int hash = NID_sha1;
    if (ptype == V_ASN1_SEQUENCE) {
      const ASN1_STRING* seq = static_cast<const ASN1_STRING*>(pval);
      // The decoder advances this local pointer, not the string's own data.
      const unsigned char* p = ASN1_STRING_get0_data(seq);
      RSA_PSS_PARAMS* params = d2i_RSA_PSS_PARAMS(nullptr, &p, ASN1_STRING_length(seq));
      if (params == nullptr) {
        ERR_clear_error();
        return "RSASSA-PSS";
      }
      if (params->hashAlgorithm != nullptr)
        hash = OBJ_obj2nid(params->hashAlgorithm->algorithm);
      RSA_PSS_PARAMS_free(params);
    }
    switch (hash) {
      case NID_sha1: return "SHA1-RSAPSS";
      case NID_sha256: return "SHA256-RSAPSS";
      case NID_sha384: return "SHA384-RSAPSS";
      case NID_sha512: return "SHA512-RSAPSS";
      default: return "RSASSA-PSS";
    }
  }
  if (nid != NID_undef) {
    const char* ln = OBJ_nid2ln(nid);
    if (ln != nullptr) return ln;
  }
  if (alg != nullptr) {
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    // The final argument 1 asks for the numeric form, since no registered name is available at
    // this point.
    char buf[128];
    if (obj != nullptr && OBJ_obj2txt(buf, sizeof buf, obj, 1) > 0) return buf;
  }
  return "unknown";
}

// Converts through a BIGNUM because certificate serials may be longer than 64 bits.
std::string SerialDecimal(const X509* x) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
  BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
  if (bn == nullptr) {
    ERR_clear_error();
    return "";
  }
  char* dec = BN_bn2dec(bn);
  std::string out = dec != nullptr ? dec : "";
  OPENSSL_free(dec);
  BN_free(bn);
  return out;
}

// SHA-256 over the DER bytes, printed as capital hex pairs with colons: the bytes 0x0A 0xFF would
// print as "0A:FF". The 32 bytes of a digest give 95 characters.
std::string Fingerprint(std::string_view der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(der.data(), der.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    if (i > 0) out += ':';
    out += fmt::format("{:02X}", md[i]);
  }
  return out;
}

std::string TimeJSON(system_clock::time_point t) {
  std::time_t secs = system_clock::to_time_t(t);
  struct tm tm = {};
  gmtime_r(&secs, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions: time 0 has 70 and 0 and
  // prints as 1970-01-01T00:00:00Z.
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The file's text; "" when it cannot be read.
std::string ReadOrEmpty(const std::string& path) {
  if (path.empty()) return "";
  auto text = da::ReadWholeFile(path);
  return text ? *text : "";
}

Error KeyError(std::string_view text) { return Error(std::string(text)); }

}  // namespace

void to_json(nlohmann::ordered_json& j, const CertInfo& c) {
  j = nlohmann::ordered_json::object();
  j["subject"] = c.Subject;
  j["issuer"] = c.Issuer;
  j["sans"] = c.SANs;
  j["not_before"] = TimeJSON(c.NotBefore);
  j["not_after"] = TimeJSON(c.NotAfter);
  j["days_left"] = c.DaysLeft;
  j["expired"] = c.Expired;
  j["self_signed"] = c.SelfSigned;
  j["lets_encrypt"] = c.LetsEncrypt;
  j["key_type"] = c.KeyType;
  j["serial"] = c.Serial;
  j["sha256_fingerprint"] = c.Fingerprint;
  j["signature_algorithm"] = c.SignatureAlg;
}

void to_json(nlohmann::ordered_json& j, const SSLState& s) {
  j = nlohmann::ordered_json::object();
  j["domain"] = s.Domain;
  j["ssl_enabled"] = s.SSLEnabled;
  j["force_ssl"] = s.ForceSSL;
  j["has_cert"] = s.HasCert;
  j["has_key"] = s.HasKey;
  j["has_chain"] = s.HasChain;
  j["has_csr"] = s.HasCSR;
  // cert, cert_error and csr_info are left out when there is nothing to show; the other fields are
  // present in every answer.
  if (s.Cert) j["cert"] = *s.Cert;
  if (!s.CertError.empty()) j["cert_error"] = s.CertError;
  j["key_matches"] = s.KeyMatches;
  j["created"] = da::FormatJSONTime(s.Created);
  j["acme_enabled"] = s.ACMEEnabled;
  j["acme_provider"] = s.ACMEProvider;
  j["acme_key_type"] = s.ACMEKeyType;
  j["acme_skip_dns_names"] = s.ACMESkipNames;
  j["acme_prefer_wildcard"] = s.ACMEWildcard;
  j["hostnames"] = s.Hostnames;
  j["acme_log"] = s.ACMELog;
  if (!s.CSRInfo.empty()) {
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    for (const auto& [k, v] : s.CSRInfo) info[k] = v;
    j["csr_info"] = std::move(info);
  }
}

// The first certificate becomes the leaf and later ones follow in input order, so the leaf must be
// pasted first. Blocks of other types are skipped, but one malformed certificate rejects the whole
// text.
Result<CertChain> ParseCertificate(std::string_view text) {
  CertChain chain;
  bool found = false;
  for (const PEMBlock& block : scanPEM(text)) {
    if (block.Type != "CERTIFICATE") continue;
    auto cert = internal::ParseCertificateDER(block.Bytes);
    if (!cert) return Fail(Error("invalid certificate: " + cert.error().message()));
    if (!found) {
      chain.Leaf = std::move(*cert);
      found = true;
    } else {
      chain.More.push_back(std::move(*cert));
    }
  }
  if (!found) return Fail(Error("no CERTIFICATE block found"));
  return chain;
}

// The first block with a known key label decides the result, whether it parses or not;
// certificates and other blocks before it are passed over.
Result<PrivateKey> ParsePrivateKey(std::string_view text) {
  static constexpr std::string_view kEncrypted =
      "encrypted private keys are not supported; remove the passphrase first";
  for (const PEMBlock& block : scanPEM(text)) {
    const std::string& type = block.Type;
    if (type != "PRIVATE KEY" && type != "EC PRIVATE KEY" && type != "RSA PRIVATE KEY" &&
        type != "ENCRYPTED PRIVATE KEY")
      continue;
    // A legacy encrypted block carries "Proc-Type: 4,ENCRYPTED"; its body is
    // ciphertext and is never handed to the parser.
    if (type == "ENCRYPTED PRIVATE KEY" ||
        block.Header("Proc-Type").find("ENCRYPTED") != std::string::npos)
      return Fail(KeyError(kEncrypted));
    ERR_clear_error();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(block.Bytes.data());
    const unsigned char* end = p + block.Bytes.size();
    long len = static_cast<long>(block.Bytes.size());
    EVP_PKEY* pkey = nullptr;
    if (type == "PRIVATE KEY") {
      // PKCS#8 is decoded in two steps so that a malformed wrapper, trailing bytes and an
      // algorithm that cannot be loaded get separate messages.
      PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len);
      if (info == nullptr) return Fail(KeyError(LibraryError("malformed PKCS#8 private key")));
      if (p != end) {
        PKCS8_PRIV_KEY_INFO_free(info);
        return Fail(KeyError("trailing data after the private key"));
      }
      pkey = EVP_PKCS82PKEY(info);
      PKCS8_PRIV_KEY_INFO_free(info);
      if (pkey == nullptr) {
        std::string why = LibraryError("");
        // A well-formed structure of an algorithm the library cannot load.
        if (why.find("unsupported") != std::string::npos || why.empty())
          return Fail(KeyError("unsupported private key type"));
        return Fail(KeyError(why));
      }
      int id = EVP_PKEY_get_base_id(pkey);
      // PKCS#8 can wrap many algorithms, so the kind of key has to be checked after loading.
      if (id != EVP_PKEY_RSA && id != EVP_PKEY_EC && id != EVP_PKEY_ED25519) {
        EVP_PKEY_free(pkey);
        return Fail(KeyError("unsupported private key type"));
      }
    } else {
      // These older formats hold no algorithm identifier around the key, so the block's label
      // tells the decoder what to expect.
      int want = type == "EC PRIVATE KEY" ? EVP_PKEY_EC : EVP_PKEY_RSA;
      pkey = d2i_PrivateKey(want, nullptr, &p, len);
      if (pkey == nullptr)
        return Fail(KeyError(LibraryError(want == EVP_PKEY_EC ? "malformed EC private key"
                                                               : "malformed RSA private key")));
      // The key was created successfully, so each refusal from here on has to free it.
      if (p != end || EVP_PKEY_get_base_id(pkey) != want) {
        EVP_PKEY_free(pkey);
        return Fail(KeyError(p != end ? "trailing data after the private key"
                                      : "malformed private key"));
      }
    }
    // A successful decode can leave errors from attempts made on the way; they are dropped before
    // returning.
    ERR_clear_error();
    return internal::WrapKey(pkey);
  }
  return Fail(KeyError("no private key found"));
}

std::string keyDescription(const Certificate& cert) {
  if (!cert.valid()) return "unknown";
  // A borrowed pointer into the certificate, so it must not be freed.
  EVP_PKEY* pub = X509_get0_pubkey(cert.impl()->x509);
  if (pub == nullptr) {
    ERR_clear_error();
    return "unknown";
  }
  // Gives texts such as "RSA 2048" or "ECDSA P-256"; other algorithms are reported as "unknown".
  switch (EVP_PKEY_get_base_id(pub)) {
    case EVP_PKEY_RSA: return fmt::format("RSA {}", EVP_PKEY_get_bits(pub));
    case EVP_PKEY_EC: {
      std::string curve = CurveName(pub);
      return curve.empty() ? "unknown" : "ECDSA " + curve;
    }
    default: return "unknown";
  }
}

// Encodes the public half of each side as a SubjectPublicKeyInfo and compares the bytes, which
// works the same for every key type. The emptiness test matters: two failed encodings would both
// be "" and count as a match.
bool publicKeysMatch(const Certificate& cert, const PrivateKey& key) {
  if (!cert.valid() || !key.valid()) return false;
  std::string a = PublicKeyDER(X509_get0_pubkey(cert.impl()->x509));
  std::string b = PublicKeyDER(key.impl()->pkey);
  ERR_clear_error();
  return !a.empty() && a == b;
}

std::vector<std::string> certDNSNames(const Certificate& cert) {
  std::vector<std::string> names;
  if (!cert.valid()) return names;
  // Returns a decoded copy owned by this function, freed below. Null covers both a certificate
  // without the extension and one that cannot be decoded.
  auto* gens = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.impl()->x509, NID_subject_alt_name, nullptr, nullptr));
  if (gens == nullptr) {
    ERR_clear_error();
    return names;
  }
  for (int i = 0; i < sk_GENERAL_NAME_num(gens); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(gens, i);
    if (g->type != GEN_DNS) continue;
    const ASN1_STRING* s = g->d.dNSName;
    // The length is passed explicitly because ASN.1 strings are not defined by a terminating zero
    // and may contain one.
    names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       static_cast<size_t>(ASN1_STRING_length(s)));
  }
  GENERAL_NAMES_free(gens);
  return names;
}

CertInfo certInfo(const Certificate& cert, system_clock::time_point now) {
  CertInfo info;
  if (!cert.valid()) return info;
  const X509* x = cert.impl()->x509;
  info.Subject = internal::NameString(X509_get_subject_name(x));
  info.Issuer = internal::NameString(X509_get_issuer_name(x));
  info.SANs = certDNSNames(cert);
  info.NotBefore = TimeOf(X509_get0_notBefore(x));
  info.NotAfter = TimeOf(X509_get0_notAfter(x));
  double hours = std::chrono::duration<double, std::ratio<3600>>(info.NotAfter - now).count();
  // Rounds towards zero: 36 hours left is 1.5 and gives 1, and 12 hours past expiry is -0.5 and
  // gives 0. DaysLeft can thus be 0 with Expired true, so readers need both fields.
  info.DaysLeft = static_cast<int64_t>(std::trunc(hours / 24));
  info.Expired = now > info.NotAfter;
  // Judged by equal printed names; no signature is verified here.
  info.SelfSigned = info.Issuer == info.Subject;
  info.LetsEncrypt = info.Issuer.find("Let's Encrypt") != std::string::npos ||
                     info.Issuer.find("(STAGING)") != std::string::npos;
  info.KeyType = keyDescription(cert);
  info.Serial = SerialDecimal(x);
  info.Fingerprint = Fingerprint(cert.impl()->der);
  info.SignatureAlg = SignatureName(x);
  ERR_clear_error();
  return info;
}

bool certCoversDomain(const Certificate& cert, std::string_view domain) {
  // An empty name must stop here: X509_check_host takes a length of 0 as a request to measure the
  // text up to a zero byte, which a string_view need not have.
  if (!cert.valid() || domain.empty()) return false;
  // Names count from the subject alternative names alone, not the common name, and a wildcard must
  // fill its whole label, so "w*.bob.test" matches nothing.
  constexpr unsigned int kFlags =
      X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;
  X509* x = cert.impl()->x509;
  std::string www = "www." + std::string(domain);
  bool ok = X509_check_host(x, domain.data(), domain.size(), kFlags, nullptr) == 1 ||
            X509_check_host(x, www.data(), www.size(), kFlags, nullptr) == 1;
  ERR_clear_error();
  return ok;
}

// Returns the last n lines without trailing line feeds, reading from the end so that a large log
// is not loaded whole. Anything that cannot be opened or read gives "".
std::string tailFile(const std::string& path, int n) {
  if (n <= 0 || path.empty()) return "";
  // O_NONBLOCK: a FIFO in the file's place must not hang the request.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  struct stat st;
  // Checked on the open descriptor, so the answer concerns the very file that is read next.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "";
  }
  // Read chunks backwards until the kept part holds more than n line feeds
  // beyond the trailing ones, or the start is reached.
  constexpr off_t kChunk = 8192;
  std::string buf;
  off_t pos = st.st_size;
  while (pos > 0) {
    off_t start = pos > kChunk ? pos - kChunk : 0;
    std::string chunk(static_cast<size_t>(pos - start), '\0');
    ssize_t got = ::pread(fd, chunk.data(), chunk.size(), start);
    if (got < 0) {
      ::close(fd);
      return "";
    }
    chunk.resize(static_cast<size_t>(got));
    buf.insert(0, chunk);
    pos = start;
    // Nothing read means the file shrank after fstat; what was collected so far is used.
    if (got == 0) break;
    std::string_view body(buf);
    while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    // n line feeds inside the trimmed text guarantee that the last n lines are complete. Trailing
    // ones are excluded because they would count as lines and end the loop too early.
    if (std::count(body.begin(), body.end(), '\n') >= n) break;
  }
  ::close(fd);
  std::string_view body(buf);
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  // Keep what follows the n-th line feed from the end (the read may begin
  // mid-line; that line is dropped when more than n lines are there).
  int seen = 0;
  size_t cut = 0;
  // For "a\nb\nc" and n = 2, the scan meets the feeds at offsets 3 and 1; the second sets cut to 2
  // and leaves "b\nc". With fewer than n feeds cut stays 0 and the whole text is returned.
  for (size_t i = body.size(); i > 0; --i) {
    if (body[i - 1] == '\n' && ++seen == n) {
      cut = i;
      break;
    }
  }
  return std::string(body.substr(cut));
}

// Keeps the user of the data files but swaps the group for the numeric id of "access": "u:g" with
// id 12 becomes "u:12". Without that group the data owner is used unchanged.
std::string certOwner(const da::Root& root) {
  std::string owner = da::ownerOfDataFiles(root);
  if (owner.empty()) return "";
  auto gid = da::LookupGID("access");
  if (!gid) return owner;
  Cut cut = CutString(owner, ":");
  return fmt::format("{}:{}", cut.before, *gid);
}

// Turns a refused user or domain name into "", which ReadOrEmpty treats like a missing file.
std::string sslFile(const da::Root& root, std::string_view user, std::string_view domain,
                    std::string_view suffix) {
  auto path = da::domainFile(root, user, domain, suffix);
  return path ? *path : "";
}

// Lists six names for the domain, then two for each subdomain and each pointer, so one of each
// gives ten. Duplicates are kept: a subdomain called mail repeats the fixed mail name.
std::vector<std::string> sslHostnames(const da::Domain& domain) {
  const std::string& d = domain.Name;
  std::vector<std::string> names = {d,           "www." + d, "mail." + d,
                                    "ftp." + d,  "pop." + d, "smtp." + d};
  for (const std::string& s : domain.Subdomains) {
    names.push_back(s + "." + d);
    names.push_back("www." + s + "." + d);
  }
  for (const da::Pointer& p : domain.Pointers) {
    names.push_back(p.Name);
    names.push_back("www." + p.Name);
  }
  return names;
}

Result<void> checkSSLFeature(const da::Account& account) {
  auto it = account.Features.find("ssl");
  if (it == account.Features.end() || !it->second)
    return Fail(Error("SSL is not enabled for this account"));
  return Ok();
}

// Fails only when the domain cannot be loaded. Problems with the certificate files show up as
// fields of the state, so the page can still be displayed.
Result<SSLState> LoadSSLState(const da::Root& root, const da::Account& account,
                              std::string_view domain) {
  da::Domain d = TRY(da::LoadDomain(root, account.Username, domain));
  const std::string& user = account.Username;
  SSLState s;
  s.Domain = d.Name;
  s.SSLEnabled = d.SSL;
  s.ForceSSL = d.ForceSSL;
  s.Hostnames = sslHostnames(d);

  std::string cert_text = ReadOrEmpty(sslFile(root, user, d.Name, ".cert"));
  std::string key_text = ReadOrEmpty(sslFile(root, user, d.Name, ".key"));
  // A file of blanks counts as no certificate or key, whereas the chain and the request below are
  // tested for existence alone.
  s.HasCert = !TrimSpace(cert_text).empty();
  s.HasKey = !TrimSpace(key_text).empty();
  s.HasChain = Exists(sslFile(root, user, d.Name, ".cacert"));
  s.HasCSR = Exists(sslFile(root, user, d.Name, ".csr"));
  if (s.HasCert) {
    auto chain = ParseCertificate(cert_text);
    if (!chain) {
      s.CertError = chain.error().message();
    } else {
      s.Cert = certInfo(chain->Leaf);
      if (s.HasKey) {
        auto key = ParsePrivateKey(key_text);
        // A key that cannot be parsed leaves KeyMatches at its default, and its error is not
        // passed on.
        if (key) s.KeyMatches = publicKeysMatch(chain->Leaf, *key);
      }
    }
  }
  int64_t created = da::parseInt(ReadOrEmpty(sslFile(root, user, d.Name, ".cert.creation_time")));
  // A missing or unreadable time file parses to 0, which leaves Created unset.
  if (created > 0) s.Created = system_clock::from_time_t(static_cast<std::time_t>(created));

  const da::KV& conf = d.KV();
  s.ACMEEnabled = conf.Bool("acme_enabled");
  s.ACMEProvider = conf.GetDefault("acme_provider", "letsencrypt");
  s.ACMEKeyType = conf.GetDefault("acme_key_type", "ec256");
  s.ACMESkipNames = da::splitList(conf.Get("acme_skip_dns_names"));
  s.ACMEWildcard = conf.Bool("acme_prefer_wildcard");

  std::string info_path = sslFile(root, user, d.Name, ".csr_info");
  if (!info_path.empty()) {
    da::KV info;
    (void)da::ReadKVOptional(info_path, &info);
    for (const std::string& k : info.Keys()) s.CSRInfo[k] = info.Get(k);
  }
  // This path is built directly and not through domainFile, so both names are validated here
  // first.
  if (da::ValidUsername(user) && da::ValidDomain(d.Name))
    s.ACMELog = tailFile(root.User(user, "domains", "acme_provider_cert_logs", d.Name + ".log"), 60);
  return s;
}

// The result includes the private key's text, so callers must handle it as a secret. A file that
// is missing or unreadable comes back as "".
Result<SSLFileTexts> SSLFiles(const da::Root& root, const da::Account& account,
                              std::string_view domain) {
  da::Domain d = TRY(da::LoadDomain(root, account.Username, domain));
  const std::string& user = account.Username;
  SSLFileTexts t;
  t.Cert = ReadOrEmpty(sslFile(root, user, d.Name, ".cert"));
  t.Key = ReadOrEmpty(sslFile(root, user, d.Name, ".key"));
  t.Chain = ReadOrEmpty(sslFile(root, user, d.Name, ".cacert"));
  t.CSR = ReadOrEmpty(sslFile(root, user, d.Name, ".csr"));
  return t;
}

// Validates everything before the change set is created, in the order feature, domain, characters,
// parsing, key match, chain and host name, so the first failure is the one reported.
Result<da::ChangeSet> InstallCertificate(const da::Root& root, const da::Account& account,
                                         std::string_view domain, std::string_view cert,
                                         std::string_view key, std::string_view chain) {
  TRY(checkSSLFeature(account));
  da::Domain d = TRY(da::LoadDomain(root, account.Username, domain));
  // Text kept between blocks ends up in the written files: no control bytes.
  if (hasControlBytes(cert)) return Fail(Error("certificate holds a control character"));
  if (hasControlBytes(key)) return Fail(Error("private key holds a control character"));
  if (hasControlBytes(chain)) return Fail(Error("CA chain holds a control character"));
  CertChain certs = TRY(ParseCertificate(cert));
  auto pkey = ParsePrivateKey(key);
  if (!pkey) return Fail(pkey.error().Wrap("private key"));
  if (!publicKeysMatch(certs.Leaf, *pkey))
    return Fail(Error("the private key does not match the certificate"));
  std::string cert_text(cert);
  std::string chain_text(chain);
  // A separately supplied chain takes precedence and leaves the certificate text as given.
  // Otherwise a bundle is split: three blocks pasted together put one in the certificate file and
  // two in the chain file.
  if (!TrimSpace(chain).empty()) {
    auto ca = ParseCertificate(chain);
    if (!ca) return Fail(ca.error().Wrap("CA chain"));
  } else if (!certs.More.empty()) {
    cert_text = certs.Leaf.PEM();
    chain_text.clear();
    for (const Certificate& c : certs.More) chain_text += c.PEM();
  }
  // Comes last and lists the certificate's own names, which shows the user which domain it belongs
  // to.
  if (!certCoversDomain(certs.Leaf, d.Name))
    return Fail(Errorf("the certificate is not issued for {} (names: {})", d.Name,
                       Join(certDNSNames(certs.Leaf), ", ")));
  da::ChangeSet set;
  set.Title = "Install certificate for " + d.Name;
  TRY(writeCertFiles(set, root, account.Username, d, cert_text, key, chain_text));
  return set;
}

Result<void> writeCertFiles(da::ChangeSet& set, const da::Root& root, std::string_view account,
                            const da::Domain& domain, std::string_view cert, std::string_view key,
                            std::string_view chain) {
  // Resolved first, so a refused name ends the plan before any file has been added to the set.
  std::string conf_path = TRY(da::domainFile(root, account, domain.Name, ".conf"));
  auto file = [&](std::string_view suffix) { return sslFile(root, account, domain.Name, suffix); };
  const std::string owner = certOwner(root);
  const std::string cert_pem = normalisePEM(cert);
  set.WriteFileOwned(file(".cert"), cert_pem, 0644, owner, "certificate");
  // Uses the secret variant and mode 0640, which gives other users no access, while the public
  // parts are 0644.
  set.WriteSecretFile(file(".key"), normalisePEM(key), 0640, owner, "private key");
  // The leaf has to come first in the combined file, followed by the chain, because TLS servers
  // send the certificates in that order.
  std::string combined = cert_pem;
  if (!TrimSpace(chain).empty()) {
    std::string chain_pem = normalisePEM(chain);
    set.WriteFileOwned(file(".cacert"), chain_pem, 0644, owner, "CA chain");
    combined += chain_pem;
  } else {
    // Without the deletion the previous certificate's chain would remain beside the new one.
    set.DeleteFile(file(".cacert"), "no CA chain supplied");
  }
  set.WriteFileOwned(file(".cert.combined"), combined, 0644, owner,
                     "certificate + chain (used by Apache, Exim, Dovecot)");
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 system_clock::now().time_since_epoch())
                 .count();
  // Plain seconds since the epoch, which LoadSSLState reads back. It gets the ordinary data owner,
  // not the certificate group.
  set.WriteFileOwned(file(".cert.creation_time"), fmt::format("{}\n", now), 0644,
                     da::ownerOfDataFiles(root), "creation time");

  da::KV conf = domain.KV();
  std::vector<std::string> reasons;
  // The settings are rewritten only when one of these two switches has to change, and the reasons
  // collected double as the sign that one did.
  if (!conf.Bool("ssl")) {
    conf.Set("ssl", "ON");
    reasons.push_back("enable ssl for the domain");
  }
  if (conf.Bool("acme_enabled")) {
    conf.Set("acme_enabled", "no");
    reasons.push_back("stop ACME auto-renewal (a custom certificate was installed)");
  }
  if (!reasons.empty()) {
    std::string data = TRY(conf.BytesSorted());
    set.WriteFile(conf_path, std::move(data), 0600, Join(reasons, "; "));
  }
  // Queued even when the settings stay the same, since the certificate files are replaced in any
  // case.
  TRY(set.Enqueue(da::NewTask("rewrite", "httpd", {"user", account})));
  return Ok();
}

}  // namespace zorvik::domains
