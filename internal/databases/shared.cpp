#include "internal/databases/shared.h"

#include <atomic>
#include <mutex>

#include "internal/da/tasks.h"

namespace zorvik::databases {
namespace {

std::mutex& Mu() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::atomic<bool> g_sweep{true};

std::shared_ptr<MySQLClient>& Stored() {
  static auto* c = new std::shared_ptr<MySQLClient>;
  return *c;
}

void Install(const std::shared_ptr<MySQLClient>& c) {
  da::InstallSQLRunner(
      [c](const platform::CancelToken& ctx, const std::vector<std::string>& statements) {
        return c->Exec(ctx, statements);
      });
}

}  // namespace

Result<std::shared_ptr<MySQLClient>> SharedMySQLClient(const da::Root& root) {
  std::lock_guard<std::mutex> l(Mu());
  if (Stored()) {
    if (!da::CurrentSQLRunner()) Install(Stored());
    return Stored();
  }
  std::shared_ptr<MySQLClient> c = TRY(NewMySQLClient(root));
  Stored() = c;
  Install(c);
  // One-time import users of a process that ended mid-import. A failure
  // here (the server is down just now) leaves them for the next start.
  if (g_sweep) {
    (void)c->DropImportLeftovers(platform::CancelToken().WithTimeout(std::chrono::seconds(30)));
  }
  return c;
}

Result<void> StartMySQLClient(const da::Root& root) {
  TRY(SharedMySQLClient(root));
  return Ok();
}

void ResetSharedMySQLClientForTesting() {
  std::lock_guard<std::mutex> l(Mu());
  Stored().reset();
  da::InstallSQLRunner(nullptr);
}

void SetImportLeftoverSweepForTesting(bool on) { g_sweep = on; }

}  // namespace zorvik::databases
