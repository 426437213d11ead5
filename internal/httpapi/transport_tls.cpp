// The server's TLS configuration from PEM bytes or files.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

#include "internal/httpapi/transport_internal.h"

namespace zorvik::httpapi {

using transport_detail::ErrText;
using transport_detail::error_code;
namespace asio = boost::asio;

// Builds the context step by step and stops at the first failure, so a caller gets either a fully
// configured context or an error.
Result<std::shared_ptr<TLSContext>> LoadTLSConfig(std::string_view cert_pem, std::string_view key_pem) {
  auto tls = std::make_shared<TLSContext>();
  // A borrowed handle: the TLSContext still owns the SSL_CTX, so it must not be freed here.
  SSL_CTX* ctx = tls->ctx.native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    return Fail(Error("tls: cannot set the minimum protocol version"));
  }
  if (SSL_CTX_set1_groups_list(ctx, "X25519:P-256") != 1) {
    return Fail(Error("tls: cannot set the key-exchange groups"));
  }
  error_code ec;
  // The certificate goes in before the key, so that OpenSSL can compare the two while the key is
  // loaded.
  tls->ctx.use_certificate_chain(asio::buffer(cert_pem.data(), cert_pem.size()), ec);
  if (ec) return Fail(Errorf("tls: certificate: {}", ErrText(ec)));
  tls->ctx.use_private_key(asio::buffer(key_pem.data(), key_pem.size()), asio::ssl::context::pem, ec);
  if (ec) {
    // The category is checked first because only an OpenSSL error value is a packed code from
    // which ERR_GET_REASON can take a reason.
    if (ec.category() == asio::error::get_ssl_category() &&
        ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH) {
      return Fail(Error("tls: private key does not match public key"));
    }
    return Fail(Errorf("tls: private key: {}", ErrText(ec)));
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return Fail(Error("tls: private key does not match public key"));
  }
  return tls;
}

Result<std::shared_ptr<TLSContext>> LoadTLSFiles(const std::string& cert_path, const std::string& key_path,
                                                 const std::string& chain_path) {
  auto read = [](const std::string& path) -> Result<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(PathError("open", path, errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return Fail(PathError("read", path, errno));
    return ss.str();
  };
  std::string cert = TRY(read(cert_path));
  // The chain is optional: when it cannot be read, loading goes on with the certificate file
  // alone.
  if (auto chain = read(chain_path)) {
    // Keeps the PEM markers on lines of their own when the certificate file has no final newline.
    cert += "\n";
    cert += *chain;
  }
  std::string key = TRY(read(key_path));
  return LoadTLSConfig(cert, key);
}

}  // namespace zorvik::httpapi
