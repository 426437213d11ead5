// A small HTTP/1.1 test server on 127.0.0.1, over TLS or plain, whose
// answers a test scripts per request: status, headers, body, a declared
// length that differs from the body, and a slow (trickled) body. One request
// per connection. For tests of HTTP clients; no production code uses it.
#ifndef ZORVIK_TESTING_HTTPS_SERVER_H_
#define ZORVIK_TESTING_HTTPS_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorvik::testing {

struct TestRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case
};

struct TestReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::string body = "";
  // Content-Length sent: -1 the body's size, -2 none (the body ends with the
  // connection), any other value as given (the body is sent as it is).
  int64_t length = -1;
  // Pause after each 64 KiB of the body.
  std::chrono::milliseconds trickle = std::chrono::milliseconds(0);
};

class TestHTTPServer {
 public:
  using Handler = std::function<TestReply(const TestRequest&)>;
  // Listens on 127.0.0.1 on a free port; TLS with the PEM certificate chain
  // and key when `cert_pem` is not empty, plain HTTP otherwise.
  TestHTTPServer(Handler handler, std::string cert_pem = "", std::string key_pem = "");
  ~TestHTTPServer();
  TestHTTPServer(const TestHTTPServer&) = delete;
  TestHTTPServer& operator=(const TestHTTPServer&) = delete;

  int port() const;
  // "https://127.0.0.1:PORT" (or http://).
  std::string URL() const;
  // The requests served so far, in order of arrival.
  std::vector<TestRequest> Requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Certificates for a TLS test server, made at run time: a CA (its PEM for
// SSL_CERT_FILE), a leaf for 127.0.0.1 under it, a leaf of an unknown CA and
// a leaf under the CA for another name.
struct TestTLS {
  std::string ca_pem;
  std::string leaf_pem, leaf_key;
  std::string unknown_pem, unknown_key;
  std::string wrong_name_pem, wrong_name_key;
};
const TestTLS& TestTLSCerts();

}  // namespace zorvik::testing

#endif  // ZORVIK_TESTING_HTTPS_SERVER_H_
