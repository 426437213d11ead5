// Keys and certificates made at run time for tests (none is committed):
// RSA, ECDSA, Ed25519 and X25519 keys in their PEM forms, and certificates
// with chosen names, validity, issuer and signature digest.
#ifndef ZORVIK_TESTING_CERTS_H_
#define ZORVIK_TESTING_CERTS_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::testing {

enum class KeyKind { kRSA2048, kP256, kP384, kEd25519, kX25519 };

// One generated key pair.
class TestKey {
 public:
  struct Impl;
  explicit TestKey(KeyKind kind);
  // PKCS#1 "RSA PRIVATE KEY" for RSA, SEC 1 "EC PRIVATE KEY" for ECDSA; the
  // other kinds have no such form and give PKCS#8.
  std::string TraditionalPEM() const;
  // PKCS#8 "PRIVATE KEY".
  std::string PKCS8PEM() const;
  // PKCS#8 "ENCRYPTED PRIVATE KEY" under `passphrase`.
  std::string EncryptedPKCS8PEM(const std::string& passphrase) const;
  // The traditional form with "Proc-Type: 4,ENCRYPTED" and "DEK-Info".
  std::string LegacyEncryptedPEM(const std::string& passphrase) const;
  const Impl* impl() const { return impl_.get(); }

 private:
  std::shared_ptr<Impl> impl_;
};

// What a certificate holds. Offsets are from now.
struct CertOptions {
  std::string common_name = "";        // "" leaves CN out
  std::string organization = "";       // "" leaves O out
  std::vector<std::string> dns_names = {};  // no names: no SAN extension
  std::vector<std::string> ip_addresses = {};  // IP entries of the SAN extension
  std::chrono::seconds not_before = std::chrono::hours(-1);
  std::chrono::seconds not_after = std::chrono::hours(24 * 90);
  bool ca = false;
  std::string digest = "sha256";  // "sha256", "sha384"; ignored for Ed25519
  bool rsa_pss = false;           // RSA-PSS signature with `digest`
  long serial = 1;
};

// One certificate with the key it certifies.
class TestCert {
 public:
  struct Impl;
  // Signed by `issuer`'s key with its subject as issuer; by its own key when
  // `issuer` is null.
  TestCert(const TestKey& key, const CertOptions& options, const TestCert* issuer = nullptr);
  std::string PEM() const;
  const TestKey& key() const { return key_; }
  const Impl* impl() const { return impl_.get(); }

 private:
  TestKey key_;
  std::shared_ptr<Impl> impl_;
};

// A leaf for `dns_names` under two intermediates under a root whose
// organisation is "Let's Encrypt"; every key ECDSA P-256 except the leaf's.
struct TestChain {
  TestKey root_key{KeyKind::kP256};
  TestKey inter1_key{KeyKind::kP256};
  TestKey inter2_key{KeyKind::kP256};
  std::unique_ptr<TestCert> root, inter1, inter2, leaf;
};
TestChain MakeChain(const TestKey& leaf_key, const std::vector<std::string>& dns_names);

// Runs the openssl command with the arguments (and `stdin_file` as -in when
// not empty is the caller's business): combined output and exit code.
struct OpenSSLResult {
  int exit_code = -1;
  std::string out;  // standard output followed by standard error
};
OpenSSLResult RunOpenSSL(const std::vector<std::string>& args);
// True when /usr/bin/openssl can be run.
bool HaveOpenSSL();

}  // namespace zorvik::testing

#endif  // ZORVIK_TESTING_CERTS_H_
