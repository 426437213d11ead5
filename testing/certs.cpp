/*
 * Builds throwaway keys and X.509 certificates with OpenSSL and hands them to tests as PEM text. A
 * key is generated first, then a certificate is filled in and signed with its own key or its
 * issuer's, so an issuer has to exist before what it signs. Keys and certificates sit behind
 * shared pointers, which makes copies cheap views of the same OpenSSL object. Most OpenSSL
 * failures that matter end the process through Die, since a test can't go on without its
 * certificate. The last functions run the openssl program itself, so that a test can compare
 * against it.
 */
#include "testing/certs.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <ctime>

#include "testing/exec.h"

namespace zorvik::testing {

// Holds the one reference to the key. Copies of a TestKey share this object, so the key is freed
// once, when the last copy goes.
struct TestKey::Impl {
  EVP_PKEY* pkey = nullptr;
  ~Impl() { EVP_PKEY_free(pkey); }
};

struct TestCert::Impl {
  X509* x509 = nullptr;
  ~Impl() { X509_free(x509); }
};

namespace {

// Takes ownership of `bio`: the text is copied out before the BIO, which owns the buffer, is
// freed. The caller must not use it afterwards.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, n > 0 ? static_cast<size_t>(n) : 0);
  BIO_free(bio);
  return out;
}

// Prints OpenSSL's error queue before aborting, as that is where the actual reason is.
[[noreturn]] void Die(const char* what) {
  ERR_print_errors_fp(stderr);
  fprintf(stderr, "test certificates: %s failed\n", what);
  abort();
}

// `value` is in the syntax of OpenSSL's configuration files, such as "critical,CA:TRUE".
// X509_add_ext stores a copy, so the extension made here is still ours to free.
void AddExt(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(x, ext, -1) != 1) Die("extension");
  X509_EXTENSION_free(ext);
}

}  // namespace

TestKey::TestKey(KeyKind kind) : impl_(std::make_shared<Impl>()) {
  switch (kind) {
    case KeyKind::kRSA2048: impl_->pkey = EVP_RSA_gen(2048); break;
    case KeyKind::kP256: impl_->pkey = EVP_EC_gen("P-256"); break;
    case KeyKind::kP384: impl_->pkey = EVP_EC_gen("P-384"); break;
    case KeyKind::kEd25519: impl_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); break;
    case KeyKind::kX25519: impl_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"); break;
  }
  // The generators return null on failure, so one check after the switch covers all five kinds.
  if (impl_->pkey == nullptr) Die("key generation");
}

std::string TestKey::TraditionalPEM() const {
  int id = EVP_PKEY_get_base_id(impl_->pkey);
  if (id != EVP_PKEY_RSA && id != EVP_PKEY_EC) return PKCS8PEM();
  BIO* bio = BIO_new(BIO_s_mem());
  if (PEM_write_bio_PrivateKey_traditional(bio, impl_->pkey, nullptr, nullptr, 0, nullptr,
                                           nullptr) != 1)
    Die("traditional PEM");
  return BioText(bio);
}

std::string TestKey::PKCS8PEM() const {
  BIO* bio = BIO_new(BIO_s_mem());
  // A null cipher is what leaves the key unencrypted.
  if (PEM_write_bio_PKCS8PrivateKey(bio, impl_->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    Die("PKCS#8 PEM");
  return BioText(bio);
}

std::string TestKey::EncryptedPKCS8PEM(const std::string& passphrase) const {
  BIO* bio = BIO_new(BIO_s_mem());
  if (PEM_write_bio_PKCS8PrivateKey(bio, impl_->pkey, EVP_aes_256_cbc(), passphrase.data(),
                                    static_cast<int>(passphrase.size()), nullptr, nullptr) != 1)
    Die("encrypted PKCS#8 PEM");
  return BioText(bio);
}

std::string TestKey::LegacyEncryptedPEM(const std::string& passphrase) const {
  BIO* bio = BIO_new(BIO_s_mem());
  // The traditional writer takes a non-const passphrase pointer, hence the local copy.
  std::string pass = passphrase;
  if (PEM_write_bio_PrivateKey_traditional(
          bio, impl_->pkey, EVP_aes_128_cbc(), reinterpret_cast<unsigned char*>(pass.data()),
          static_cast<int>(pass.size()), nullptr, nullptr) != 1)
    Die("legacy encrypted PEM");
  return BioText(bio);
}

TestCert::TestCert(const TestKey& key, const CertOptions& o, const TestCert* issuer)
    : key_(key), impl_(std::make_shared<Impl>()) {
  X509* x = X509_new();
  impl_->x509 = x;
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), o.serial);
  X509_NAME* name = X509_NAME_new();
  auto add = [&](const char* field, const std::string& v) {
    if (v.empty()) return;
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(v.data()),
                               static_cast<int>(v.size()), -1, 0);
  };
  add("O", o.organization);
  add("CN", o.common_name);
  // The certificate takes a copy of the name, so the local one is freed right after.
  X509_set_subject_name(x, name);
  X509_NAME_free(name);
  // Without an issuer the certificate stands as its own. The subject must be set by now, because
  // the issuer name is copied from it.
  X509* issuer_x = issuer != nullptr ? issuer->impl_->x509 : x;
  X509_set_issuer_name(x, X509_get_subject_name(issuer_x));
  std::time_t now = std::time(nullptr);
  // Offsets are seconds added to now. The default of minus one hour starts validity in the past,
  // so the certificate is already valid when made.
  ASN1_TIME_set(X509_getm_notBefore(x), now + o.not_before.count());
  ASN1_TIME_set(X509_getm_notAfter(x), now + o.not_after.count());
  X509_set_pubkey(x, key.impl()->pkey);
  if (!o.dns_names.empty() || !o.ip_addresses.empty()) {
    std::string san;
    for (const std::string& n : o.dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
    for (const std::string& n : o.ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + n;
    AddExt(x, issuer_x, NID_subject_alt_name, san.c_str());
  }
  // Extensions are covered by the signature, so all of them have to be added before the signing
  // below.
  AddExt(x, issuer_x, NID_basic_constraints, o.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (o.ca) AddExt(x, issuer_x, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  EVP_PKEY* signer = issuer != nullptr ? issuer->key_.impl()->pkey : key.impl()->pkey;
  const EVP_MD* md = nullptr;
  int id = EVP_PKEY_get_base_id(signer);
  // Ed25519 hashes internally and OpenSSL wants a null digest for it. Any digest name other than
  // "sha384" falls back to SHA-256.
  if (id != EVP_PKEY_ED25519) md = o.digest == "sha384" ? EVP_sha384() : EVP_sha256();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestSignInit(ctx, &pctx, md, nullptr, signer) != 1) Die("sign init");
  // `pctx` belongs to `ctx` and is not freed separately. The salt is as long as the digest: 32
  // bytes for SHA-256, 48 for SHA-384.
  if (o.rsa_pss) {
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
  }
  // X509_sign_ctx returns the signature's size on success, so the test is for a positive number
  // and not for 1.
  if (X509_sign_ctx(x, ctx) <= 0) Die("certificate signature");
  EVP_MD_CTX_free(ctx);
}

std::string TestCert::PEM() const {
  BIO* bio = BIO_new(BIO_s_mem());
  if (PEM_write_bio_X509(bio, impl_->x509) != 1) Die("certificate PEM");
  return BioText(bio);
}

TestChain MakeChain(const TestKey& leaf_key, const std::vector<std::string>& dns_names) {
  // The three CA keys come from TestChain's member initialisers. Certificates are made from the
  // root down, as each constructor reads its issuer's name and key.
  TestChain c;
  c.root = std::make_unique<TestCert>(
      c.root_key, CertOptions{.common_name = "Test Root X1", .organization = "Let's Encrypt",
                              .ca = true, .serial = 10});
  c.inter1 = std::make_unique<TestCert>(
      c.inter1_key, CertOptions{.common_name = "Test Intermediate R1",
                                .organization = "Let's Encrypt", .ca = true, .serial = 11},
      c.root.get());
  c.inter2 = std::make_unique<TestCert>(
      c.inter2_key, CertOptions{.common_name = "Test Intermediate R2",
                                .organization = "Let's Encrypt", .ca = true, .serial = 12},
      c.inter1.get());
  // With no names the leaf has neither a CN nor a SAN extension; otherwise the first name is used
  // for both.
  c.leaf = std::make_unique<TestCert>(
      leaf_key,
      CertOptions{.common_name = dns_names.empty() ? "" : dns_names[0], .dns_names = dns_names,
                  .serial = 13},
      c.inter2.get());
  return c;
}

bool HaveOpenSSL() { return ::access("/usr/bin/openssl", X_OK) == 0; }

OpenSSLResult RunOpenSSL(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ExecResult r = Exec(argv);
  // The two streams are joined one after the other, so the order in which the program wrote across
  // them is lost.
  return {r.exit_code, r.out + r.err};
}

}  // namespace zorvik::testing
