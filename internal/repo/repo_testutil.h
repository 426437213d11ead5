// Shared pieces of the mirror's tests: a scripted HTTPS server trusted via
// SSL_CERT_FILE, and a Syncer on a fake clock whose pauses are recorded
// instead of waited.
#ifndef ZORVIK_INTERNAL_REPO_REPO_TESTUTIL_H_
#define ZORVIK_INTERNAL_REPO_REPO_TESTUTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/repo/syncer.h"
#include "testing/https_server.h"
#include "testing/tempdir.h"

namespace zorvik::repo {

// Routes by request target; anything else answers 404.
class ScriptedServer {
 public:
  using Fn = std::function<testing::TestReply(const testing::TestRequest&)>;
  explicit ScriptedServer(const std::string& cert = testing::TestTLSCerts().leaf_pem,
                          const std::string& key = testing::TestTLSCerts().leaf_key)
      : server_(
            [this](const testing::TestRequest& r) {
              Fn fn;
              {
                std::lock_guard<std::mutex> lock(mu_);
                auto it = routes_.find(r.target);
                if (it != routes_.end()) fn = it->second;
              }
              if (!fn) return testing::TestReply{.status = 404, .body = "no"};
              return fn(r);
            },
            cert, key) {}

  void On(const std::string& target, Fn fn) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[target] = std::move(fn);
  }
  void Body(const std::string& target, std::string body) {
    On(target, [body](const testing::TestRequest&) { return testing::TestReply{.body = body}; });
  }
  void Status(const std::string& target, int status,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    On(target, [=](const testing::TestRequest&) {
      return testing::TestReply{.status = status, .headers = headers};
    });
  }
  std::string URL(const std::string& target = "") const { return server_.URL() + target; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  // Targets requested so far.
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) out.push_back(r.target);
    return out;
  }
  std::vector<testing::TestRequest> Requests() const { return server_.Requests(); }

 private:
  std::mutex mu_;
  std::map<std::string, Fn> routes_;
  testing::TestHTTPServer server_;
};

// Trusts the test CA for the whole test binary.
inline void TrustTestCA() {
  static const std::string path = [] {
    static testing::TempDir* dir = new testing::TempDir;
    std::string p = dir->WriteFile("ca.pem", testing::TestTLSCerts().ca_pem);
    setenv("SSL_CERT_FILE", p.c_str(), 1);
    return p;
  }();
  (void)path;
}

// A fake clock at a fixed start; Sleep advances it and records the pause.
struct FakeTime {
  Time t = Time(std::chrono::seconds(1798329600));  // 2026-12-27T00:00:00Z
  std::vector<std::chrono::nanoseconds> sleeps;
  std::mutex mu;

  void Install(Syncer& s) {
    s.Now = [this] {
      std::lock_guard<std::mutex> lock(mu);
      return t;
    };
    s.Sleep = [this](Context& ctx, std::chrono::nanoseconds d) {
      std::lock_guard<std::mutex> lock(mu);
      sleeps.push_back(d);
      t += std::chrono::duration_cast<Time::duration>(d);
      return !ctx.Canceled();
    };
  }
};

}  // namespace zorvik::repo

#endif  // ZORVIK_INTERNAL_REPO_REPO_TESTUTIL_H_
