// A canned Runner for the database client: answers each query with the
// reply of the first rule whose text occurs in the SQL, records every run
// (an Exec's script, an Import's streamed input) and can fail chosen runs.
#ifndef ZORVIK_INTERNAL_DATABASES_CANNED_TESTUTIL_H_
#define ZORVIK_INTERNAL_DATABASES_CANNED_TESTUTIL_H_

#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/databases/client.h"

namespace zorvik::databases::testutil {

struct CannedRun {
  std::string exe;
  std::vector<std::string> args;
  std::string sql;    // the -e text of a query
  std::string input;  // standard input (Exec's script, Import's stream)
  std::string as_user;
  std::string login_user;
  bool canceled = false;  // the run's token was cancelled while it ran
};

class Canned {
 public:
  // Queries whose SQL contains `needle` print `output`.
  void Reply(std::string needle, std::string output) {
    replies_.emplace_back(std::move(needle), std::move(output));
  }
  // Runs whose SQL, script or input contains `needle` fail with `message`.
  void FailOn(std::string needle, std::string message) {
    fails_.emplace_back(std::move(needle), std::move(message));
  }
  // Forgets the rules and the runs.
  void Reset() {
    std::lock_guard<std::mutex> l(mu_);
    replies_.clear();
    fails_.clear();
    runs_.clear();
  }
  // What `mysql --help` prints.
  std::string help = "  --sandbox           Disallow commands that access the file system\n";

  ClientRunner Fn() {
    return [this](const platform::CancelToken& ctx, const ClientRun& run) -> Result<void> {
      CannedRun rec;
      rec.exe = run.exe;
      rec.args = run.args;
      rec.as_user = run.as_user;
      rec.login_user = run.login ? run.login->User : "";
      for (size_t i = 0; i + 1 < run.args.size(); ++i) {
        if (run.args[i] == "-e") rec.sql = run.args[i + 1];
      }
      if (run.input) rec.input = *run.input;
      if (run.input_fd >= 0) {
        // Read until the end of input or the token's cancel.
        char buf[4096];
        for (;;) {
          if (ctx.Canceled()) {
            rec.canceled = true;
            break;
          }
          pollfd p{run.input_fd, POLLIN, 0};
          if (poll(&p, 1, 20) <= 0) continue;
          ssize_t n = read(run.input_fd, buf, sizeof buf);
          if (n <= 0) break;
          rec.input.append(buf, static_cast<size_t>(n));
        }
      }
      std::string output;
      if (run.args.size() == 1 && run.args[0] == "--help") {
        output = help;
      } else {
        for (const auto& [needle, out] : replies_) {
          if (!rec.sql.empty() && rec.sql.find(needle) != std::string::npos) {
            output = out;
            break;
          }
        }
      }
      std::optional<Error> fail;
      for (const auto& [needle, msg] : fails_) {
        std::string hay = rec.sql + rec.input;
        if (hay.find(needle) != std::string::npos) fail = Error(msg);
      }
      {
        std::lock_guard<std::mutex> l(mu_);
        runs_.push_back(rec);
      }
      if (fail) return Fail(*fail);
      if (run.output && !output.empty()) {
        // In small chunks, as a pipe delivers them.
        for (size_t off = 0; off < output.size(); off += 7) TRY(run.output(output.substr(off, 7)));
      }
      if (rec.canceled) return Fail(Error("canceled"));
      return Ok();
    };
  }

  std::vector<CannedRun> runs() const {
    std::lock_guard<std::mutex> l(mu_);
    return runs_;
  }
  // The SQL texts of the queries, in order.
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& r : runs()) {
      if (!r.sql.empty()) out.push_back(r.sql);
    }
    return out;
  }
  // The scripts Exec sent, in order.
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const auto& r : runs()) {
      if (r.sql.empty() && !r.input.empty() && r.as_user.empty()) out.push_back(r.input);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> replies_;
  std::vector<std::pair<std::string, std::string>> fails_;
  std::vector<CannedRun> runs_;
};

// A client over `root` with a fixed login whose Runner is the canned one.
inline std::shared_ptr<MySQLClient> CannedClient(Canned& canned, da::Root root = {}) {
  MySQLCreds creds;
  creds.User = "da_admin";
  creds.Passwd = "adm1n-pw";
  creds.Host = "localhost";
  auto c = std::make_shared<MySQLClient>(std::move(root), creds);
  c->Runner = canned.Fn();
  return c;
}

}  // namespace zorvik::databases::testutil

#endif  // ZORVIK_INTERNAL_DATABASES_CANNED_TESTUTIL_H_
