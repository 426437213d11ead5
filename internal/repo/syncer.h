// One run of the package repository mirror: discovery, fetching with
// retries and rate-limit handling, verified downloads, pruning and the
// catalogue files of the destination. The files:
//   run.cpp       the run over the manifest, pruning, the catalogue files
//   discover.cpp  the newest versions of a component, the discovery hosts
//   fetch.cpp     one request: host pause, retries, rate-limit notes
//   download.cpp  one version's files, verified, and the free-space check
#ifndef ZORVIK_INTERNAL_REPO_SYNCER_H_
#define ZORVIK_INTERNAL_REPO_SYNCER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/repo/client.h"
#include "internal/repo/model.h"

namespace zorvik::repo {

// "not found": the upstream answered 404 or 410.
inline constexpr ErrorId errUpstreamNotFound{"not found"};
// "rate limited by upstream": the host rate-limited this run.
inline constexpr ErrorId errRateLimited{"rate limited by upstream"};

// The discovery hosts of GitHub and PECL, unless the environment names
// others (ZORVIK_REPO_GITHUB, ZORVIK_REPO_PECL; https:// only).
struct Bases {
  std::string github = "https://github.com";
  std::string pecl = "https://pecl.php.net";
};
Result<Bases> BasesFromEnv();

// The fixed text of Verified for verify "sha256".
inline constexpr char kPHPDomain[] = "php.net";

class Syncer {
 public:
  // Settings, set by the caller.
  std::string Dest;
  Manifest manifest;
  std::optional<std::set<std::string>> Only;
  bool Large = false;
  bool DryRun = false;
  std::shared_ptr<Client> client;               // null: libcurl, 30 minutes per request
  std::string UserAgent;                        // empty: "ZorvikPanel-repo"
  std::function<void(const std::string&)> Log;  // one progress line, no line feed
  int64_t MinFree = 0;                          // 0: 512 MiB
  std::function<Time()> Now;
  // Waits between requests; false when cancelled first. Null: ctx.Wait.
  std::function<bool(Context&, std::chrono::nanoseconds)> Sleep;
  // Free bytes of the file system holding a directory; null: statvfs.
  std::function<std::optional<int64_t>(const std::string& dir)> FreeSpace;
  Bases bases;

  // One pass over the manifest. The report is null only when the run ended
  // before its first component (destination not creatable, index unreadable).
  struct Outcome {
    std::optional<Report> report;
    std::optional<Error> error;
  };
  Outcome Run(Context& ctx);

  // The pieces of a run, public for their tests.
  Result<std::pair<std::string, std::string>> discover(
      Context& ctx, const std::map<std::string, std::string>& found, const Component& c);
  // What get does with a 200 answer: `start` sees its head before the first
  // byte (an error there ends the request with it), `write` takes the body.
  struct BodyHandler {
    std::function<Result<void>(const Response&)> start;
    BodySink write;
  };
  // One GET with the host pause, three tries, rate-limit notes and the
  // status rules; on success (200) the body has gone to `body`.
  Result<Response> get(Context& ctx, const std::string& url, const BodyHandler& body);
  Result<std::string> getBody(Context& ctx, const std::string& url, size_t cap);
  Result<IndexVersion> fetchVersion(Context& ctx, const std::string& version,
                                    const std::string& published, const Component& c);
  struct Downloaded {
    int64_t bytes = 0;
    std::string sha256;
    std::string url;
  };
  Result<Downloaded> download(Context& ctx, const std::string& url, const std::string& fallback,
                              const std::string& version, const std::string& target,
                              const std::string& expected);
  Result<void> checkSpace(const std::string& dir, int64_t needed);
  Result<std::string> fetchSum(Context& ctx, const std::string& url, const std::string& name);
  std::vector<std::string> prune(IndexComponent& ic, const Component& c);

  const Report& report() const { return report_; }
  Time now() const;
  void logf(const std::string& line) const {
    if (Log) Log(line);
  }

 private:
  void Defaults();

  std::mutex mu_;
  std::map<std::string, RateLimitNote> limited_;
  std::map<std::string, Time> last_req_;
  Report report_;
};

// "x-ratelimit-remaining" style lookups: the first non-empty value.
std::string firstHeader(const Response& r, const std::vector<std::string>& names);
std::optional<RateLimitNote> rateLimitNote(const Response& r, const std::string& url);

Result<void> writeCatalogue(const std::string& dest, const Index& index);
std::string indexHTML(const Index& index, const std::vector<std::string>& names);
Result<void> writeAtomic(const std::string& path, std::string_view bytes);

}  // namespace zorvik::repo

#endif  // ZORVIK_INTERNAL_REPO_SYNCER_H_
