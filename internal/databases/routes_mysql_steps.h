// Steps the database handlers share (routes_mysql*.cpp only).
#ifndef ZORVIK_INTERNAL_DATABASES_ROUTES_MYSQL_STEPS_H_
#define ZORVIK_INTERNAL_DATABASES_ROUTES_MYSQL_STEPS_H_

#include <memory>
#include <string_view>

#include "internal/da/accounts.h"
#include "internal/databases/client.h"
#include "internal/httpapi/http.h"
#include "internal/platform/process.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::databases {

// A cancellation token for one request: cancelled when its client goes away,
// so a running client command stops with it. Watches until destroyed.
class RequestContext {
 public:
  explicit RequestContext(const httpapi::Request& r);
  ~RequestContext();
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  const platform::CancelToken& token() const { return token_; }

 private:
  struct Watch;
  platform::CancelToken token_;
  std::unique_ptr<Watch> watch_;
};

// The process-wide client, or null after answering 503 "mysql_unavailable"
// "database server access is not configured: " + the cause.
std::shared_ptr<MySQLClient> mysqlOr503(const httpapi::Server& s, httpapi::ResponseWriter& w);

// False after answering 403 "forbidden" "databases are not enabled for this
// account" when the account's mysql limit is present, not unlimited and 0 or
// less.
bool mysqlAllowed(httpapi::ResponseWriter& w, const da::Account& account);

// The lexical test of the export and import names: the account's prefix and
// "^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$".
bool exportNameOK(std::string_view account, std::string_view db);

}  // namespace zorvik::databases

#endif  // ZORVIK_INTERNAL_DATABASES_ROUTES_MYSQL_STEPS_H_
