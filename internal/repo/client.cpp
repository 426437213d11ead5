/*
 * Fetches a URL over HTTPS through libcurl and streams the body to a sink. Redirects are followed
 * here rather than by libcurl, so that the caller's allow function is asked about each target
 * first. Every hop gets a new handle and a new Transfer, which the callbacks fill while
 * easy_perform runs: headers first, then the accept decision at the first body bytes, then the
 * sink. Get reads the Transfer's flags afterwards to tell a deliberate stop from a failure. One
 * deadline covers all hops, and the progress callback polls the Context for cancellation.
 */
#include "internal/repo/client.h"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>

#include "internal/base/strings.h"
#include "internal/repo/curl_lib.h"

namespace zorvik::repo {

Error ContextCanceled() { return Error("context canceled").WithId(platform::kCanceled); }

void Context::Cancel() {
  {
    // Set under the mutex, so a Wait that has checked the flag but not yet gone to sleep cannot
    // miss the notify.
    std::lock_guard<std::mutex> lock(mu_);
    canceled_.store(true);
  }
  cv_.notify_all();
}

// True when all of `d` passed, false when canceled; an already canceled context returns at once,
// as the flag is checked before sleeping.
bool Context::Wait(std::chrono::nanoseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return canceled_.load(); });
}

// OnHeader stores names in lower case, so "Location" would find nothing. A missing header and an
// empty one look the same.
std::string Response::Header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  return it == headers.end() ? "" : it->second;
}

std::string HostOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return std::string(rest);
}

namespace {

// State of one transfer (one hop).
struct Transfer {
  Context* ctx = nullptr;
  const std::function<bool(const Response&)>* accept = nullptr;
  const BodySink* sink = nullptr;
  Response resp;
  bool head_done = false;
  // accept has been asked or ruled out; keeps it to one decision per hop.
  bool decided = false;
  bool wanted = false;
  bool dropped = false;  // the write callback refused the body on purpose
  bool stopped = false;  // the sink asked to stop
  std::optional<Error> sink_error;
};

size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {  // a new response: forget an earlier one's headers
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) t->resp.status = std::atoi(line.data() + sp + 1);
    t->resp.headers.clear();
    t->resp.content_length = -1;
    return line.size();
  }
  Cut kv = CutString(line, ":");
  if (!kv.found) return line.size();
  std::string name = ToLower(TrimSpace(kv.before));
  std::string value = TrimSpaceCopy(kv.after);
  // The first value wins when a name repeats.
  if (!t->resp.headers.count(name)) t->resp.headers[name] = value;
  if (name == "content-length") {
    char* end = nullptr;
    long long v = std::strtoll(value.c_str(), &end, 10);
    // The whole value must be a non-negative number; "12x" or "-5" leaves the length as it was.
    if (end != value.c_str() && *end == 0 && v >= 0) t->resp.content_length = v;
  }
  return line.size();
}

// Returning 0 for a chunk makes libcurl end the transfer with CURLE_WRITE_ERROR; dropped, stopped
// and sink_error record why.
size_t OnData(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  if (!t->decided) {
    t->decided = true;
    // A redirect's body is never wanted; whether it is followed is decided
    // after the transfer.
    t->wanted =
        !(t->resp.status >= 300 && t->resp.status < 400 && !t->resp.Header("location").empty()) &&
        (*t->accept)(t->resp);
  }
  if (!t->wanted) {
    t->dropped = true;
    return 0;
  }
  auto r = (*t->sink)(std::string_view(data, size * n));
  if (!r) {
    if (r.error().Is(kStopBody)) {
      t->stopped = true;
    } else {
      t->sink_error = r.error();
    }
    return 0;
  }
  return size * n;
}

// A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
int OnProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(p)->ctx->Canceled() ? 1 : 0;
}

class CurlClient : public Client {
 public:
  CurlClient(std::chrono::seconds limit, std::function<bool(std::string_view)> allow,
             std::string library)
      : limit_(limit), allow_(std::move(allow)), library_(std::move(library)) {}

  Result<Response> Get(Context& ctx, const std::string& url, const std::string& user_agent,
                       const std::function<bool(const Response&)>& accept,
                       const BodySink& sink) override {
    const CurlApi* api = TRY(LoadCurl(library_));
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    std::string current = url;
    for (int hop = 0;; ++hop) {
      if (ctx.Canceled()) return Fail(ContextCanceled());
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Must come before the timeout is set: libcurl takes 0 ms as no limit. With a 30 s limit and
      // 10 s spent on the first hop, the second gets 20 s.
      if (left.count() <= 0) return Fail(Errorf("Get {}: operation timed out", Quote(current)));
      Transfer t;
      t.ctx = &ctx;
      t.accept = &accept;
      t.sink = &sink;
      CURL* h = api->easy_init();
      if (h == nullptr) return Fail(Error("curl: cannot start a transfer"));
      // Zeroed so that an empty string means libcurl left no message.
      char errbuf[CURL_ERROR_SIZE] = {0};
      api->easy_setopt(h, CURLOPT_URL, current.c_str());
      api->easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
      api->easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
      api->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
      api->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
      api->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
      api->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
      api->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
      if (const char* f = std::getenv("SSL_CERT_FILE"); f != nullptr && *f)
        api->easy_setopt(h, CURLOPT_CAINFO, f);
      if (const char* d = std::getenv("SSL_CERT_DIR"); d != nullptr && *d)
        api->easy_setopt(h, CURLOPT_CAPATH, d);
      // Keeps libcurl from using signals for timeouts, which is unsuited to a threaded program.
      api->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
      api->easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
      api->easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
      api->easy_setopt(h, CURLOPT_HEADERDATA, &t);
      api->easy_setopt(h, CURLOPT_WRITEFUNCTION, OnData);
      api->easy_setopt(h, CURLOPT_WRITEDATA, &t);
      // libcurl calls the progress function only with this at 0.
      api->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
      api->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
      api->easy_setopt(h, CURLOPT_XFERINFODATA, &t);
      const CURLcode rc = api->easy_perform(h);
      long code = 0;
      api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      char* redirect = nullptr;
      api->easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
      // Copied because the string belongs to the handle and goes with easy_cleanup. libcurl has
      // already resolved a relative Location.
      const std::string next = redirect != nullptr ? redirect : "";
      api->easy_cleanup(h);

      // The receiver's own failure: never a reason to try again.
      if (t.sink_error) return Fail(t.sink_error->WithId(kBodyFailed));
      const bool deliberate = rc == CURLE_WRITE_ERROR && (t.dropped || t.stopped);
      // The connection ended early, but the sink already has the bytes that came: the response is
      // returned with `partial` set, not an error.
      if (rc == CURLE_PARTIAL_FILE && t.wanted) {
        t.resp.partial = fmt::format("Get {}: {}", Quote(current), errbuf);
      } else if (rc != CURLE_OK && !deliberate) {
        if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Canceled()) return Fail(ContextCanceled());
        std::string text = errbuf[0] ? std::string(errbuf) : api->easy_strerror(rc);
        Error e = Errorf("Get {}: {}", Quote(current), text);
        // A failure after the body began is a read error, never retried.
        return Fail(t.wanted ? e.WithId(kBodyFailed) : e);
      }
      t.resp.status = static_cast<int>(code);
      t.resp.url = current;
      t.resp.host = HostOf(current);
      // At most ten redirects, so eleven requests. Past that, or when allow_ refuses, the 3xx
      // response itself is returned.
      if (code >= 300 && code < 400 && !next.empty() && hop < 10 && allow_(next)) {
        current = next;
        continue;
      }
      // Without a body OnData never ran, so accept is asked here.
      if (!t.decided) {
        t.decided = true;
        t.wanted = accept(t.resp);
      }
      return t.resp;
    }
  }

 private:
  std::chrono::seconds limit_;
  std::function<bool(std::string_view)> allow_;
  std::string library_;
};

}  // namespace

// The library is loaded in Get, so a failure to load it shows there, not here.
std::unique_ptr<Client> NewCurlClient(std::chrono::seconds limit,
                                      std::function<bool(std::string_view url)> allow,
                                      std::string library) {
  return std::make_unique<CurlClient>(limit, std::move(allow), std::move(library));
}

}  // namespace zorvik::repo
