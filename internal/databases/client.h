// The database client: DirectAdmin's administrator login from conf/mysql.conf,
// the server's own command-line clients (mysql, mysqldump) run as child
// processes through the one process runner, and the operations built on them.
//
// Secrets never stand on a command line: a login reaches a client only in a
// private option file (mode 0600, removed after the run), statements travel on
// standard input, and the administrator password is masked as "****" in every
// error text.
//
// Every session the client opens first removes NO_BACKSLASH_ESCAPES from its
// sql_mode, so the quoting of names.h holds whatever the server's global mode.
//
// All methods may be called from several threads at once; each run has its own
// option file and process.
#ifndef ZORVIK_INTERNAL_DATABASES_CLIENT_H_
#define ZORVIK_INTERNAL_DATABASES_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"
#include "internal/databases/models.h"
#include "internal/platform/process.h"

namespace zorvik::databases {

// DirectAdmin's administrator database login.
struct MySQLCreds {
  std::string User;    // "user", default "da_admin"
  std::string Passwd;  // "passwd"; a secret
  std::string Host;    // "host", default "localhost"
  int Port = 0;        // "port"; <= 0 is the client's default
  std::string Socket;  // "socket"; "" for none

  // A new option file in $TMPDIR (else /tmp) named ".zorvik-my-*.cnf", mode
  // 0600: "[client]", user and password (mysqlCnfQuote), then "socket=" when
  // Socket is set and Host is "" or "localhost", else "host=" and, when Port
  // > 0, "port=". Returns its path; on failure no file is left.
  Result<std::string> defaultsFile() const;
  // The option file's content written to `path`, replaced atomically with
  // mode 0600 (never rewritten in place, so no reader sees a partial file and
  // an existing file's wider mode is not kept).
  Result<void> WriteDefaultsFile(std::string_view path) const;
};

// Reads conf/mysql.conf: "mysql.conf: %w" when it cannot be read; "mysql.conf
// has no user/passwd" when either is empty. A present key keeps its value even
// when empty; defaults apply to missing keys only.
Result<MySQLCreds> LoadMySQLCreds(const da::Root& root);

// Double-quoted option-file value: "\\" doubled, then '"' escaped.
std::string mysqlCnfQuote(std::string_view text);

// A streamed source of bytes (a request body part). Read fills at most `n`
// bytes and returns how many; 0 means the end. An error ends the stream.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

// A ByteReader over bytes in memory (tests, small inputs).
class StringReader : public ByteReader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::string data_;
  size_t off_ = 0;
};

// A sink for streamed output: each call receives the next chunk; an error
// stops the producer.
using ByteWriter = std::function<Result<void>(std::string_view chunk)>;

// One run of a client program, as the client's Runner receives it.
struct ClientRun {
  std::string exe;                   // "mysql" or "mysqldump"
  std::vector<std::string> args;     // the arguments after the option file
  std::optional<std::string> input;  // standard input bytes; nullopt: empty
  // Streamed standard input (Import's pipe, fed by the client's own thread);
  // when >= 0 it replaces `input`. Owned by the caller.
  int input_fd = -1;
  ByteWriter output;  // standard output in chunks; empty: dropped
  // Run as this account through runuser with a cleared environment and an
  // option file in a 0700 folder the account owns; "" runs as the panel.
  std::string as_user;
  // The login of the option file; null means the client's own.
  const MySQLCreds* login = nullptr;
  // Secrets besides the administrator password to mask in the error text.
  std::vector<std::string> secrets;
};

// The seam every client command runs through: returns nothing on success,
// else an error whose text is the program's trimmed standard error (secrets
// masked) or, when that is empty, the run's own error.
using ClientRunner =
    std::function<Result<void>(const platform::CancelToken& ctx, const ClientRun& run)>;

// One row of a query result: the column texts as raw batch mode prints them
// (NULL arrives as "NULL").
using Row = std::vector<std::string>;

class MySQLClient {
 public:
  // `root` is used for the exact-ownership test (names.h ownsName) and the
  // usage counters.
  MySQLClient(da::Root root, MySQLCreds creds);
  // The default Runner refers to this object: not copied or moved.
  MySQLClient(const MySQLClient&) = delete;
  MySQLClient& operator=(const MySQLClient&) = delete;

  // Replaceable; defaults to cliRun. Set before the client is shared.
  ClientRunner Runner;

  const MySQLCreds& creds() const { return creds_; }
  const da::Root& root() const { return root_; }

  // The default Runner: an option file from defaultsFile (or, as an account,
  // in a private folder of the account), the program found through PATH with
  // "--defaults-extra-file=FILE" (as the account "--defaults-file=FILE") first,
  // bound to `ctx`; the option file is removed after the run. Standard error
  // is kept up to 64 KiB apart from standard output.
  Result<void> cliRun(const platform::CancelToken& ctx, const ClientRun& run) const;

  // --- Primitives -------------------------------------------------------------
  // "mysql --batch --raw --skip-column-names -e SQL", 60 seconds; the output
  // cut into rows at LF (CR before it dropped, empty lines skipped) and
  // columns at tab. A line over 64 MiB fails with "line too long".
  Result<std::vector<Row>> Query(const platform::CancelToken& ctx, std::string_view sql) const;
  // The statements (each trimmed, trailing ";" removed, one ";" + LF added) as
  // one script on standard input of "mysql --batch --raw"; no time limit of
  // its own. An empty list runs nothing. Stops at the first failing statement;
  // nothing is rolled back. Has the shape of da::SQLRunner.
  Result<void> Exec(const platform::CancelToken& ctx,
                    const std::vector<std::string>& statements) const;
  // SELECT VERSION(), cached after the first non-empty answer.
  Result<std::string> Version(const platform::CancelToken& ctx) const;
  // The version text holds "mariadb" (any case); a failure counts as false.
  bool IsMariaDB(const platform::CancelToken& ctx) const;

  // Streams "mysqldump --single-transaction --quick --routines --triggers
  // --events -- DB" through a gzip compressor (default level) into `w`. A name
  // outside validDBIdent fails with "invalid database name" and runs nothing.
  // On success `w` received one complete gzip stream; after an error its
  // content is incomplete.
  Result<void> Dump(const platform::CancelToken& ctx, std::string_view db,
                    const ByteWriter& w) const;

  // Feeds a plain or gzip dump (told apart by the magic 1f 8b) from `r` into
  // the database `db`, never with the administrator's rights: as the system
  // account `account` (runuser, cleared environment) the client logs in as a
  // one-time database user ("zk$i" and 16 random characters) that holds ALL
  // PRIVILEGES on `db` only and is dropped on every way out. The client runs
  // with --local-infile=0 and --sandbox (MariaDB) or --commands=OFF (MySQL),
  // whichever `mysql --help` offers; with neither the import is refused.
  // The body is read in 64 KiB chunks on a thread of its own; a read error
  // cancels the client's process group (the input is not closed, so a cut
  // upload never looks complete) and is returned. A bad gzip header fails
  // before anything runs. Statements run before a failure stay applied.
  Result<void> Import(const platform::CancelToken& ctx, std::string_view account,
                      std::string_view db, ByteReader& r) const;

  // Drops every one-time import user left by an earlier process.
  Result<void> DropImportLeftovers(const platform::CancelToken& ctx) const;

  // --- An account's databases and users (ops.cpp; plans only, nothing written) ---
  Result<std::vector<Database>> ListDatabases(const platform::CancelToken& ctx,
                                              const da::Account& account) const;
  Result<std::vector<DBUser>> ListDBUsers(const platform::CancelToken& ctx,
                                          const da::Account& account) const;
  // The hosts of the user in host order; empty when it does not exist.
  Result<std::vector<std::string>> userHosts(const platform::CancelToken& ctx,
                                             std::string_view user) const;
  // The SQL runs first and the usage file last (ChangeSet::FilesLast), so a
  // failed statement leaves user.usage as it was.
  Result<da::ChangeSet> CreateDatabase(const platform::CancelToken& ctx, const da::Root& root,
                                       const da::Account& account, std::string_view suffix,
                                       std::string_view user_mode, std::string_view db_user,
                                       std::string_view password) const;
  Result<da::ChangeSet> DeleteDatabase(const platform::CancelToken& ctx, const da::Root& root,
                                       const da::Account& account, std::string_view name) const;
  Result<da::ChangeSet> CreateDBUser(const platform::CancelToken& ctx, const da::Account& account,
                                     std::string_view suffix, std::string_view password,
                                     const std::vector<std::string>& hosts) const;
  Result<da::ChangeSet> ChangeDBUserPassword(const platform::CancelToken& ctx,
                                             const da::Account& account, std::string_view user,
                                             std::string_view password) const;
  Result<da::ChangeSet> DeleteDBUser(const platform::CancelToken& ctx, const da::Account& account,
                                     std::string_view user) const;
  Result<da::ChangeSet> SetDBUserHosts(const platform::CancelToken& ctx, const da::Account& account,
                                       std::string_view user,
                                       const std::vector<std::string>& hosts) const;
  Result<da::ChangeSet> SetDBPrivileges(const platform::CancelToken& ctx,
                                        const da::Account& account, std::string_view db,
                                        std::string_view user,
                                        const std::vector<std::string>& privileges) const;

  // --- The server's status (status.cpp) ---------------------------------------
  Result<ServerInfo> Info(const platform::CancelToken& ctx) const;
  // Longest-running first; an empty list when none.
  Result<std::vector<Process>> Processes(const platform::CancelToken& ctx) const;
  // "KILL <id>" as a change set; id <= 0 fails with "invalid process id".
  Result<da::ChangeSet> KillProcess(int64_t id) const;

 private:
  // The client options that turn off the client's own commands, detected once.
  Result<std::vector<std::string>> sandboxArgs(const platform::CancelToken& ctx) const;

  da::Root root_;
  MySQLCreds creds_;
  mutable std::mutex mu_;  // guards ver_ and sandbox_
  mutable std::string ver_;
  mutable std::optional<std::vector<std::string>> sandbox_;
};

// LoadMySQLCreds and a client with the default Runner (its error as is).
Result<std::shared_ptr<MySQLClient>> NewMySQLClient(const da::Root& root);

}  // namespace zorvik::databases

#endif  // ZORVIK_INTERNAL_DATABASES_CLIENT_H_
