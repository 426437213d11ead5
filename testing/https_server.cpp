/*
 * Runs a small HTTP or HTTPS server on the loopback address for tests. One thread accepts
 * connections and starts a further thread for each; that thread reads a single request, records
 * it, asks the handler for a reply and writes it out. All socket work is synchronous, so the
 * io_context is never run. The destructor stops accepting first and then waits for the connection
 * threads. A shared set of certificates for the HTTPS cases is made at the end.
 */
#include "testing/https_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <thread>

#include "testing/certs.h"

namespace zorvik::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// State shared by the accept thread, the connection threads and the test. `mu` guards `requests`
// and `conns`; the handler is called without it, possibly from several threads at once, so a
// handler has to protect its own state.
struct TestHTTPServer::Impl {
  Handler handler;
  bool tls = false;
  asio::io_context io;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  // Built from `io`, which therefore has to be declared above it.
  tcp::acceptor acceptor{io};
  std::atomic<bool> stop{false};
  std::thread accept_thread;
  mutable std::mutex mu;
  std::vector<TestRequest> requests;
  std::vector<std::thread> conns;

  // Serves plain and TLS streams alike. A request that can't be read is dropped without being
  // recorded or answered.
  template <typename Stream>
  void Serve(Stream& stream) {
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    beast::error_code ec;
    http::read(stream, buf, req, ec);
    if (ec) return;
    TestRequest tr;
    tr.method = std::string(req.method_string());
    tr.target = std::string(req.target());
    for (const auto& f : req) {
      std::string name(f.name_string());
      // Names are lowercased so that tests can look them up in one spelling. The cast matters
      // because tolower is undefined for negative values.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      tr.headers.emplace(name, std::string(f.value()));
    }
    {
      // Recorded before the handler runs, so a test can see the request while its reply is still
      // pending. The lock ends here, so a slow handler doesn't hold up other connections.
      std::lock_guard<std::mutex> lock(mu);
      requests.push_back(tr);
    }
    TestReply reply = handler(tr);
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    // A length of -1 states the body's true size, and zero or more is sent as given even if it
    // doesn't match: 100 with a 5-byte body promises 100 and delivers 5. Anything lower leaves the
    // header out, and closing the connection ends the body.
    if (reply.length == -1) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (reply.length >= 0) head += "Content-Length: " + std::to_string(reply.length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    asio::write(stream, asio::buffer(head), ec);
    if (ec) return;
    const size_t kChunk = 64 * 1024;
    // Writing in pieces lets a long reply notice `stop`: 150000 bytes go out as 65536, 65536 and
    // 18928.
    for (size_t off = 0; off < reply.body.size() && !stop; off += kChunk) {
      asio::write(stream,
                  asio::buffer(reply.body.data() + off, std::min(kChunk, reply.body.size() - off)),
                  ec);
      if (ec) return;
      if (reply.trickle.count() > 0) std::this_thread::sleep_for(reply.trickle);
    }
  }

  void Connection(tcp::socket sock) {
    beast::error_code ec;
    if (tls) {
      asio::ssl::stream<tcp::socket> s(std::move(sock), ssl);
      s.handshake(asio::ssl::stream_base::server, ec);
      if (ec) return;
      Serve(s);
      s.shutdown(ec);
    } else {
      Serve(sock);
      sock.shutdown(tcp::socket::shutdown_both, ec);
    }
  }
};

TestHTTPServer::TestHTTPServer(Handler handler, std::string cert_pem, std::string key_pem)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  // The certificate alone decides between HTTPS and HTTP.
  impl_->tls = !cert_pem.empty();
  if (impl_->tls) {
    impl_->ssl.use_certificate_chain(asio::buffer(cert_pem));
    impl_->ssl.use_private_key(asio::buffer(key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, which port() reads back. The socket is listening
  // before the thread starts, so clients can connect as soon as the constructor returns.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->accept_thread = std::thread([this] {
    while (!impl_->stop) {
      beast::error_code ec;
      tcp::socket sock(impl_->io);
      impl_->acceptor.accept(sock, ec);
      if (ec || impl_->stop) break;
      std::lock_guard<std::mutex> lock(impl_->mu);
      impl_->conns.emplace_back(
          [this, s = std::move(sock)]() mutable { impl_->Connection(std::move(s)); });
    }
  });
}

TestHTTPServer::~TestHTTPServer() {
  // Must be set before the wake-up connection, so that the accept loop sees it when accept returns
  // and leaves.
  impl_->stop = true;
  beast::error_code ec;
  // Wake the blocking accept with a connection of our own.
  {
    tcp::socket s(impl_->io);
    s.connect(impl_->acceptor.local_endpoint(), ec);
  }
  impl_->accept_thread.join();
  // Closed only after the join, as the accept thread uses the acceptor until then.
  impl_->acceptor.close(ec);
  std::vector<std::thread> conns;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // The threads are taken out under the lock but joined without it: a connection still in Serve
    // needs `mu` to record its request, and would otherwise deadlock with the join.
    conns.swap(impl_->conns);
  }
  for (std::thread& t : conns) t.join();
}

int TestHTTPServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string TestHTTPServer::URL() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

// Returns a copy, so the caller can read it while further requests arrive.
std::vector<TestRequest> TestHTTPServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

// Made on first use, which the language guarantees happens once even with several threads, and
// deliberately left allocated so that references stay valid until exit.
const TestTLS& TestTLSCerts() {
  static const TestTLS* certs = [] {
    auto* t = new TestTLS;
    TestKey ca_key(KeyKind::kP256);
    TestCert ca(ca_key, CertOptions{.common_name = "Zorvik Test CA", .ca = true});
    TestKey leaf_key(KeyKind::kP256);
    TestCert leaf(leaf_key, CertOptions{.common_name = "127.0.0.1", .ip_addresses = {"127.0.0.1"}},
                  &ca);
    // This pair has the right address but a CA other than the one in `ca_pem`, so a client
    // trusting that one fails on the issuer.
    TestKey other_ca_key(KeyKind::kP256);
    TestCert other_ca(other_ca_key, CertOptions{.common_name = "Unknown CA", .ca = true});
    TestKey unknown_key(KeyKind::kP256);
    TestCert unknown(unknown_key,
                     CertOptions{.common_name = "127.0.0.1", .ip_addresses = {"127.0.0.1"}},
                     &other_ca);
    // The opposite case: issued by the CA in `ca_pem`, but for a name that isn't the server's
    // address.
    TestKey wrong_key(KeyKind::kP256);
    TestCert wrong(wrong_key, CertOptions{.common_name = "other.test", .dns_names = {"other.test"}},
                   &ca);
    t->ca_pem = ca.PEM();
    t->leaf_pem = leaf.PEM();
    t->leaf_key = leaf_key.PKCS8PEM();
    t->unknown_pem = unknown.PEM();
    t->unknown_key = unknown_key.PKCS8PEM();
    t->wrong_name_pem = wrong.PEM();
    t->wrong_name_key = wrong_key.PKCS8PEM();
    return t;
  }();
  return *certs;
}

}  // namespace zorvik::testing
