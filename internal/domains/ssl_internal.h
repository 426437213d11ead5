// The crypto library's objects behind Certificate and PrivateKey, shared by
// the files of this folder only.
#ifndef ZORVIK_INTERNAL_DOMAINS_SSL_INTERNAL_H_
#define ZORVIK_INTERNAL_DOMAINS_SSL_INTERNAL_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/domains/ssl.h"

namespace zorvik::domains {

struct Certificate::Impl {
  X509* x509 = nullptr;  // owned
  std::string der;
  ~Impl();
};

struct PrivateKey::Impl {
  EVP_PKEY* pkey = nullptr;  // owned
  ~Impl();
};

namespace internal {
// The reason text of the last error on the library's queue (which is
// emptied), `fallback` when there is none.
std::string LibraryError(std::string_view fallback);
// Takes ownership of the object.
Certificate WrapCertificate(X509* x509, std::string der);
PrivateKey WrapKey(EVP_PKEY* pkey);
// A DER certificate; trailing bytes are refused.
Result<Certificate> ParseCertificateDER(std::string_view der);
// The RFC 2253 string form with UTF-8 kept readable.
std::string NameString(const X509_NAME* name);
}  // namespace internal

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_SSL_INTERNAL_H_
