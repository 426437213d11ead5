// The one database client of the process, shared by the database routes and
// every other feature that plans SQL (the WordPress installer).
#ifndef ZORVIK_INTERNAL_DATABASES_SHARED_H_
#define ZORVIK_INTERNAL_DATABASES_SHARED_H_

#include <memory>

#include "internal/base/result.h"
#include "internal/da/root.h"
#include "internal/databases/client.h"

namespace zorvik::databases {

// The process-wide client. Under one process-wide lock: a stored client is
// returned (and its Exec installed as the change engine's SQL runner when
// none is installed); otherwise one is built on `root` with NewMySQLClient.
// A failed build stores nothing and returns its error, so the next call tries
// again; a successful one stores the client for the life of the process,
// installs its SQL runner and drops the one-time import users an earlier
// process left behind.
Result<std::shared_ptr<MySQLClient>> SharedMySQLClient(const da::Root& root);

// The start-up attempt: SharedMySQLClient, so change sets with SQL apply
// after a restart before any database route is used. Returns the error for
// the caller to log as a warning.
Result<void> StartMySQLClient(const da::Root& root);

// Tests only: forgets the stored client and uninstalls the SQL runner.
void ResetSharedMySQLClientForTesting();
// Tests only: whether building the client drops leftover one-time import
// users (on by default). Test processes share one server, so a sweep in one
// would drop the one-time user of an import running in another; the test
// binary turns it off.
void SetImportLeftoverSweepForTesting(bool on);

}  // namespace zorvik::databases

#endif  // ZORVIK_INTERNAL_DATABASES_SHARED_H_
