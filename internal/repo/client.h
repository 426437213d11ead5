// The mirror's HTTPS client seam and the run's cancellation.
#ifndef ZORVIK_INTERNAL_REPO_CLIENT_H_
#define ZORVIK_INTERNAL_REPO_CLIENT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/platform/process.h"

namespace zorvik::repo {

// "context canceled", tagged platform::kCanceled (the one cancel sentinel):
// every request and pause of a cancelled run fails with it.
Error ContextCanceled();

// The cancellation of one run. Cancel may be called from any thread (the
// command's signal watcher); waits end at once when it is.
class Context {
 public:
  void Cancel();
  bool Canceled() const { return canceled_.load(); }
  // Waits `d`; false when the context was or became cancelled.
  bool Wait(std::chrono::nanoseconds d);

 private:
  std::atomic<bool> canceled_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

// One answer's status line and headers (names in lower case, first value).
struct Response {
  int status = 0;
  std::string url;   // the URL that answered, after redirects
  std::string host;  // its host, with the port when the URL names one
  std::map<std::string, std::string> headers;
  int64_t content_length = -1;  // -1: not declared
  // The body ended before its declared length; `partial` holds the
  // transport's text. Callers that compare lengths report it themselves.
  std::string partial = "";

  std::string Header(std::string_view lower_name) const;
};

// Receives the body of an accepted response, chunk by chunk; an error stops
// the transfer and becomes the request's error, except kStopBody, which ends
// the transfer early without one.
using BodySink = std::function<Result<void>(std::string_view)>;
inline constexpr ErrorId kStopBody{"body not wanted further"};
// Carried by a failure after the body began, of the transport or of the
// receiver (never retried).
inline constexpr ErrorId kBodyFailed{"body read failed"};

// One GET, redirects included. `accept` sees the final answer's head and
// says whether its body is wanted; a refused body is dropped unread.
class Client {
 public:
  virtual ~Client() = default;
  virtual Result<Response> Get(Context& ctx, const std::string& url, const std::string& user_agent,
                               const std::function<bool(const Response&)>& accept,
                               const BodySink& sink) = 0;
};

// libcurl with TLS peer and host verification always on (CA store: the
// system's, or SSL_CERT_FILE / SSL_CERT_DIR when set). Redirects are
// followed here, at most 10, each target held to `allow` first (nothing is
// sent to a refused one; its 3xx becomes the answer); `limit` covers the
// whole request with its redirects and body. `library` is loaded at the
// first request (LoadCurl in curl_lib.h); when it cannot be, every request
// fails with LoadCurl's error ("curl: libcurl.so.4: cannot open shared
// object file: No such file or directory").
std::unique_ptr<Client> NewCurlClient(std::chrono::seconds limit,
                                      std::function<bool(std::string_view url)> allow,
                                      std::string library = "libcurl.so.4");

// The host of a URL, with the port when it names one ("" when it has none).
std::string HostOf(std::string_view url);

}  // namespace zorvik::repo

#endif  // ZORVIK_INTERNAL_REPO_CLIENT_H_
