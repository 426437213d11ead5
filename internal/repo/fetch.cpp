// One upstream request with the host pause, retries and the rate-limit notes
// (Syncer::get, getBody); declared in syncer.h.
#include "internal/repo/syncer.h"

#include <fmt/format.h>

#include "internal/base/strings.h"

namespace zorvik::repo {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The Now hook, when set, replaces the system clock, so the host pause and the note's timestamp
// both follow a test's clock.
Time Syncer::now() const { return Now ? Now() : std::chrono::system_clock::now(); }

// Returns the first non-empty value in the order given, so earlier spellings win. Names are
// lower-cased before the lookup, and a header present with an empty value counts as absent.
std::string firstHeader(const Response& r, const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    std::string v = r.Header(ToLower(n));
    if (!v.empty()) return v;
  }
  return "";
}

// Decides from status and headers whether a response means "rate limited" and, if so, collects the
// details; nullopt otherwise.
std::optional<RateLimitNote> rateLimitNote(const Response& r, const std::string& url) {
  const std::string remaining = firstHeader(r, {"X-RateLimit-Remaining", "RateLimit-Remaining"});
  const std::string retry_after = r.Header("retry-after");
  // A 429 is enough alone. A 403 or 503 has other common causes, so it needs a Retry-After header
  // or a remaining count of exactly "0". The comparison is textual: "00" does not count.
  const bool limited = r.status == 429 || ((r.status == 403 || r.status == 503) &&
                                           (!retry_after.empty() || remaining == "0"));
  if (!limited) return std::nullopt;
  RateLimitNote n;
  // The host that answered, which after a redirect can differ from the host of the url stored
  // beside it.
  n.host = r.host;
  n.url = url;
  n.status = r.status;
  n.retry_after = retry_after;
  n.limit = firstHeader(r, {"X-RateLimit-Limit", "RateLimit-Limit"});
  n.remaining = remaining;
  n.reset = firstHeader(r, {"X-RateLimit-Reset", "RateLimit-Reset"});
  return n;
}

// Sends one GET with up to three attempts and returns a response only for status 200; everything
// else becomes an error. The checks for cancellation, URL and an earlier rate limit come first, so
// a refused call sends nothing.
Result<Response> Syncer::get(Context& ctx, const std::string& url, const BodyHandler& body) {
  if (ctx.Canceled()) return Fail(ContextCanceled());
  const std::string host = HostOf(url);
  if (host.empty()) return Fail(Errorf("parse {}: invalid URL", Quote(url)));
  // Returns false when the wait was cut short by cancellation; both callers turn that into the
  // cancelled error.
  auto sleep = [&](std::chrono::nanoseconds d) { return Sleep ? Sleep(ctx, d) : ctx.Wait(d); };
  // The zero time stands for "no earlier request to this host" and skips the pause below.
  Time last{};
  {
    // The mutex guards limited_ and last_req_ and is held only for the lookups, not while sleeping
    // or transferring, so a slow host does not hold up requests to others.
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = limited_.find(host); it != limited_.end())
      return Fail(Errorf("{}: {} (status {} earlier this run)", host, errRateLimited.text,
                         it->second.status)
                      .WithId(errRateLimited));
    if (auto it = last_req_.find(host); it != last_req_.end()) last = it->second;
  }
  if (last != Time{}) {
    // Keeps 500 ms between the end of the last request to a host and the next call. If that one
    // ended at 10.0 s and it is now 10.2 s, the wait is 300 ms; from 10.5 s on it is zero or
    // negative and skipped.
    const auto wait = last + milliseconds(500) - now();
    if (wait.count() > 0 && !sleep(wait)) return Fail(ContextCanceled());
  }
  const std::string ua = UserAgent.empty() ? "ZorvikPanel-repo" : UserAgent;

  std::optional<Error> start_error;
  // Called by the client with the response before its body: only a 200 may reach body.write, so an
  // error page never ends up in the caller's file. body.start can still refuse, for example over
  // the declared size.
  auto accept = [&](const Response& r) {
    if (r.status != 200 || rateLimitNote(r, url)) return false;
    if (body.start) {
      if (auto s = body.start(r); !s) {
        // accept can only answer yes or no, so the reason is kept outside the lambda and returned
        // after the client call.
        start_error = s.error();
        return false;
      }
    }
    return true;
  };
  Response resp;
  for (int attempt = 1;; ++attempt) {
    // Waits 2 s before the second attempt and 4 s before the third.
    if (attempt > 1 && !sleep(seconds(attempt == 2 ? 2 : 4))) return Fail(ContextCanceled());
    auto r = client->Get(ctx, url, ua, accept, body.write);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded after every attempt, failed ones included, so the pause counts from the end of
      // the request and not from its start.
      last_req_[host] = now();
    }
    // Tested before the result, because a refusal by body.start is final whatever the client made
    // of the aborted transfer.
    if (start_error) return Fail(*start_error);
    if (!r) {
      // Cancellation and a failed receiver end the call at once: the receiver may already have
      // taken bytes, and a second attempt would send them again. Other transport errors are
      // retried until the third attempt.
      if (r.error().Is(platform::kCanceled) || r.error().Is(kBodyFailed) || attempt == 3 ||
          ctx.Canceled())
        return Fail(r.error());
      continue;
    }
    resp = std::move(*r);
    // Statuses of 500 and above are retried. The third response is kept whatever it is and judged
    // below, so a 503 with Retry-After is noted as a rate limit only after three attempts.
    if (resp.status < 500 || attempt == 3) break;
  }

  if (auto note = rateLimitNote(resp, url)) {
    note->at = now();
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Keyed by the host that was asked, which is the key the check at the top looks up. From
      // here on every call for this host on this Syncer fails without a request.
      limited_[host] = *note;
    }
    logf(fmt::format("RATE LIMIT {}: HTTP {} retry-after={} remaining={} reset={}", host,
                     resp.status, Quote(note->retry_after), Quote(note->remaining),
                     Quote(note->reset)));
    return Fail(
        Errorf("{}: {} (HTTP {})", host, errRateLimited.text, resp.status).WithId(errRateLimited));
  }
  if (resp.status == 200) return resp;
  // The attached id lets callers recognise "not found" with Is() instead of comparing message
  // text.
  if (resp.status == 404 || resp.status == 410)
    return Fail(Errorf("{}: {} (HTTP {})", url, errUpstreamNotFound.text, resp.status)
                    .WithId(errUpstreamNotFound));
  return Fail(Errorf("{}: HTTP {}", url, resp.status));
}

// Reads a body into memory, at most cap bytes. Reaching the cap is a success with a truncated
// string, not an error.
Result<std::string> Syncer::getBody(Context& ctx, const std::string& url, size_t cap) {
  std::string out;
  BodyHandler h;
  h.write = [&](std::string_view chunk) -> Result<void> {
    // Cannot underflow, since out never grows past cap. With cap 100, 60 bytes held and a chunk of
    // 70, room is 40: 40 bytes are appended and the transfer is stopped.
    const size_t room = cap - out.size();
    out.append(chunk.substr(0, room));
    // kStopBody is the handler's way to end a transfer early without a failure; a body of exactly
    // cap bytes also takes this path.
    if (out.size() >= cap) return Fail(Error(kStopBody));
    return Ok();
  };
  Response r = TRY(get(ctx, url, h));
  // An incomplete body is an error only below the cap. At the cap the cut was made here on
  // purpose.
  if (!r.partial.empty() && out.size() < cap) return Fail(Error(r.partial));
  return out;
}

}  // namespace zorvik::repo
