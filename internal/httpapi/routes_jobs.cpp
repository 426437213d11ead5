// The job list, view, log, event stream and cancellation.
#include "internal/httpapi/routes_jobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "internal/da/accounts.h"
#include "internal/base/strings.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/jobs.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/server.h"

namespace zorvik::httpapi {
namespace {

// The log route sends at most this much of a log file.
constexpr size_t kLogRouteLimit = 64 << 20;

// The job named by the path, when the request's account may see it;
// otherwise answers 404 and returns null.
std::shared_ptr<Job> jobFromReq(Server& s, ResponseWriter& w, const Request& r) {
  std::shared_ptr<Job> job = s.jobsRunner().Get(r.PathValue("id"));
  const da::Account* a = accountFrom(r);
  bool visible = job != nullptr && a != nullptr &&
                 (levelAtLeast(a->Level.String(), da::kLevelAdmin) ||
                  (!a->Username.empty() && job->Owner() == a->Username));
  if (!visible) {
    writeError(w, 404, "not_found", "no such job");
    return nullptr;
  }
  return job;
}

// One event: "event: NAME", the id when given, one "data: " line per piece
// of `data`, and an empty line. Browsers end an event-stream line at a line
// feed, a carriage return or both, so `data` is split at each of them: a
// carriage return in a command's output (a progress bar, or text an account
// controls) can never start a line of its own such as "event: done".
std::string EventFrame(std::string_view name, std::optional<uint64_t> id, std::string_view data) {
  std::string f;
  f.reserve(data.size() + 64);
  if (!name.empty()) f.append("event: ").append(name).append("\n");
  if (id) f.append(fmt::format("id: {}\n", *id));
  for (;;) {
    size_t nl = data.find_first_of("\r\n");
    f.append("data: ").append(data.substr(0, nl)).append("\n");
    if (nl == std::string_view::npos) break;
    size_t skip = data[nl] == '\r' && nl + 1 < data.size() && data[nl + 1] == '\n' ? 2 : 1;
    data.remove_prefix(nl + skip);
  }
  f.append("\n");
  return f;
}

// Writes and flushes; false when the client is gone.
bool Send(ResponseWriter& w, std::string_view frame) {
  if (!w.Write(frame)) return false;
  w.Flush();
  return true;
}

// The byte count of a Last-Event-ID header; nullopt when absent or not a
// decimal number.
std::optional<uint64_t> LastEventID(const Request& r) {
  std::string v = r.headers.Get("Last-Event-ID");
  return ParseUint64(v);
}

}  // namespace

void Server::handleJobsList(ResponseWriter& w, Request&) {
  std::vector<nlohmann::ordered_json> views;
  for (const auto& job : jobsRunner().List()) views.push_back(job->view());
  // Whole seconds: jobs of one second keep the list's newest-first order.
  std::stable_sort(views.begin(), views.end(), [](const auto& a, const auto& b) {
    return a["started"].template get<std::string>() > b["started"].template get<std::string>();
  });
  nlohmann::ordered_json out;
  out["jobs"] = nlohmann::ordered_json::array();
  for (auto& v : views) out["jobs"].push_back(std::move(v));
  writeJSON(w, 200, out);
}

void Server::handleJobGet(ResponseWriter& w, Request& r) {
  auto job = jobFromReq(*this, w, r);
  if (job == nullptr) return;
  writeJSON(w, 200, job->view());
}

void Server::handleJobLog(ResponseWriter& w, Request& r) {
  auto job = jobFromReq(*this, w, r);
  if (job == nullptr) return;
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  int fd = ::open(job->LogFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No log file (deleted, or never writable): the newest output from
    // memory, without the header.
    w.WriteHeader(200);
    (void)w.Write(job->Buffer());
    return;
  }
  w.WriteHeader(200);
  // Streamed in pieces: a log can be far larger than what is sent.
  std::string buf(64 << 10, '\0');
  size_t sent = 0;
  while (sent < kLogRouteLimit) {
    ssize_t n = ::read(fd, buf.data(), std::min(buf.size(), kLogRouteLimit - sent));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!w.Write(std::string_view(buf.data(), static_cast<size_t>(n)))) break;
    sent += static_cast<size_t>(n);
  }
  ::close(fd);
}

void Server::handleJobCancel(ResponseWriter& w, Request& r) {
  auto job = jobFromReq(*this, w, r);
  if (job == nullptr) return;
  auto res = jobsRunner().Cancel(job->ID);
  if (!res) {
    // A finished job is 400 "invalid", one that outlived its cancel a fault.
    WriteErrorOf(log(), w, r, res.error(), "no such job");
    return;
  }
  const da::Account* a = accountFrom(r);
  audit().Info("job_cancel", {{"job", job->ID},
                              {"title", job->Title},
                              {"user", a != nullptr ? a->Username : std::string()},
                              {"ip", clientIP(r, trust_)}});
  writeJSON(w, 200, nlohmann::json{{"ok", true}});
}

void Server::handleJobSSE(ResponseWriter& w, Request& r) {
  auto job = jobFromReq(*this, w, r);
  if (job == nullptr) return;
  const JobStreamTiming t = jobsRunner().streamTiming();
  const auto start = platform::Clock::now();
  w.Header().Set("Content-Type", "text/event-stream");
  w.Header().Set("Cache-Control", "no-store");
  w.Header().Set("X-Accel-Buffering", "no");
  w.WriteHeader(200);
  w.Flush();

  Job::Subscription sub = job->subscribe();
  // The queue goes away on every way out.
  struct Unsubscribe {
    Job& job;
    std::shared_ptr<JobListener> queue;
    ~Unsubscribe() {
      if (queue) job.unsubscribe(queue);
    }
  } unsubscribe{*job, sub.queue};

  // The buffer, or what of it follows the last event the client has.
  const uint64_t total = sub.offset + sub.buf.size();
  std::string_view first = sub.buf;
  if (auto have = LastEventID(r); have && *have <= total && *have >= sub.offset) {
    first.remove_prefix(*have - sub.offset);
  }
  if (!first.empty() && !Send(w, EventFrame("output", total, first))) return;

  if (sub.queue != nullptr) {
    auto next_tick = start + t.keepalive;
    const auto end = start + t.limit;
    for (;;) {
      if (r.ClientGone()) return;
      auto now = platform::Clock::now();
      // Before the transport's write limit: end the reply cleanly, without
      // "done"; the client reconnects and resumes.
      if (now >= end) return;
      if (now >= next_tick) {
        if (!Send(w, ": keepalive\n\n")) return;
        next_tick += t.keepalive;
        continue;
      }
      auto wait =
          std::min({t.poll, platform::Duration(next_tick - now), platform::Duration(end - now)});
      JobChunk chunk;
      auto next = sub.queue->Take(&chunk, wait);
      if (next == JobListener::Next::kClosed) break;
      if (next == JobListener::Next::kChunk &&
          !Send(w, EventFrame("output", chunk.end, chunk.data))) {
        return;
      }
    }
  }
  (void)Send(w, EventFrame("done", std::nullopt, fmt::format("exit={}", job->ExitCode())));
}

}  // namespace zorvik::httpapi
