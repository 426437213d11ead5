// Placeholder bodies: every operation answers an error until it is built.
#include "internal/databases/client.h"
#include "internal/databases/shared.h"

namespace zorvik::databases {
namespace {
// The one error that the failing bodies below wrap in Fail, so they all report the same text.
Error NotBuilt() { return Error("the database client is not built yet"); }
}  // namespace

Result<std::string> MySQLCreds::defaultsFile() const { return Fail(NotBuilt()); }
Result<void> MySQLCreds::WriteDefaultsFile(std::string_view) const { return Fail(NotBuilt()); }
// The root is not looked at, so the result does not depend on what the tree holds.
Result<MySQLCreds> LoadMySQLCreds(const da::Root&) { return Fail(NotBuilt()); }
// Returns an owned copy of the text and adds no quotes or escapes.
std::string mysqlCnfQuote(std::string_view t) { return std::string(t); }
// Copies as much as fits and moves the offset on. With 10 bytes of data, reads of 4 return 4, 4, 2
// and then 0, which marks the end; no error is ever returned. buf must have room for n bytes. The
// offset never passes the end, so the subtraction cannot wrap.
Result<size_t> StringReader::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - off_);
  std::copy_n(data_.data() + off_, k, buf);
  off_ += k;
  return k;
}
// Only stores its two arguments, taken by value and moved in. It runs no command and opens no
// connection, so a client can be built without a server.
MySQLClient::MySQLClient(da::Root root, MySQLCreds creds)
    : root_(std::move(root)), creds_(std::move(creds)) {}
// The token is not examined: a cancelled call and a live one get the same error.
Result<void> MySQLClient::cliRun(const platform::CancelToken&, const ClientRun&) const {
  return Fail(NotBuilt());
}
// Fails instead of returning no rows, so a caller can tell this from a query that matched nothing.
Result<std::vector<Row>> MySQLClient::Query(const platform::CancelToken&, std::string_view) const {
  return Fail(NotBuilt());
}
Result<void> MySQLClient::Exec(const platform::CancelToken&, const std::vector<std::string>&) const {
  return Fail(NotBuilt());
}
Result<std::string> MySQLClient::Version(const platform::CancelToken&) const { return Fail(NotBuilt()); }
// A bool has no room for an error. The answer false is the same as for Oracle MySQL, so a caller
// who needs to know whether the server answered must look at the Result of another call, such as
// Version.
bool MySQLClient::IsMariaDB(const platform::CancelToken&) const { return false; }
// The writer is never called, so the caller's output gets no partial dump.
Result<void> MySQLClient::Dump(const platform::CancelToken&, std::string_view, const ByteWriter&) const {
  return Fail(NotBuilt());
}
// Nothing is taken from the reader, which keeps its position.
Result<void> MySQLClient::Import(const platform::CancelToken&, std::string_view, std::string_view,
                                 ByteReader&) const {
  return Fail(NotBuilt());
}
Result<void> MySQLClient::DropImportLeftovers(const platform::CancelToken&) const { return Fail(NotBuilt()); }
// An error and not an empty list, which would read as an account without databases.
Result<std::vector<Database>> MySQLClient::ListDatabases(const platform::CancelToken&, const da::Account&) const {
  return Fail(NotBuilt());
}
Result<std::vector<DBUser>> MySQLClient::ListDBUsers(const platform::CancelToken&, const da::Account&) const {
  return Fail(NotBuilt());
}
Result<std::vector<std::string>> MySQLClient::userHosts(const platform::CancelToken&, std::string_view) const {
  return Fail(NotBuilt());
}
// No ChangeSet comes back, so there is nothing a caller could preview or apply. The same goes for
// the other planning methods below.
Result<da::ChangeSet> MySQLClient::CreateDatabase(const platform::CancelToken&, const da::Root&,
                                                  const da::Account&, std::string_view, std::string_view,
                                                  std::string_view, std::string_view) const {
  return Fail(NotBuilt());
}
Result<da::ChangeSet> MySQLClient::DeleteDatabase(const platform::CancelToken&, const da::Root&,
                                                  const da::Account&, std::string_view) const {
  return Fail(NotBuilt());
}
Result<da::ChangeSet> MySQLClient::CreateDBUser(const platform::CancelToken&, const da::Account&, std::string_view,
                                                std::string_view, const std::vector<std::string>&) const {
  return Fail(NotBuilt());
}
Result<da::ChangeSet> MySQLClient::ChangeDBUserPassword(const platform::CancelToken&, const da::Account&,
                                                        std::string_view, std::string_view) const {
  return Fail(NotBuilt());
}
Result<da::ChangeSet> MySQLClient::DeleteDBUser(const platform::CancelToken&, const da::Account&,
                                                std::string_view) const {
  return Fail(NotBuilt());
}
Result<da::ChangeSet> MySQLClient::SetDBUserHosts(const platform::CancelToken&, const da::Account&, std::string_view,
                                                  const std::vector<std::string>&) const {
  return Fail(NotBuilt());
}
Result<da::ChangeSet> MySQLClient::SetDBPrivileges(const platform::CancelToken&, const da::Account&,
                                                   std::string_view, std::string_view,
                                                   const std::vector<std::string>&) const {
  return Fail(NotBuilt());
}
Result<ServerInfo> MySQLClient::Info(const platform::CancelToken&) const { return Fail(NotBuilt()); }
Result<std::vector<Process>> MySQLClient::Processes(const platform::CancelToken&) const { return Fail(NotBuilt()); }
Result<da::ChangeSet> MySQLClient::KillProcess(int64_t) const { return Fail(NotBuilt()); }
Result<std::vector<std::string>> MySQLClient::sandboxArgs(const platform::CancelToken&) const {
  return Fail(NotBuilt());
}
// The failure travels in the Result, so callers do not receive a null pointer as a success.
Result<std::shared_ptr<MySQLClient>> NewMySQLClient(const da::Root&) { return Fail(NotBuilt()); }
Result<std::shared_ptr<MySQLClient>> SharedMySQLClient(const da::Root&) { return Fail(NotBuilt()); }
Result<void> StartMySQLClient(const da::Root&) { return Fail(NotBuilt()); }
// Nothing to do: no shared client is kept here, so a test may call it at any time and as often as
// it likes.
void ResetSharedMySQLClientForTesting() {}

}  // namespace zorvik::databases
