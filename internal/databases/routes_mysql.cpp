/*
 * Serves the MySQL routes: an account's databases and users, server information, the process list,
 * and the changes to them. A handler gets the shared client, or answers 503, and reads run under a
 * RequestContext that cancels the work when the browser goes away. Changes are planned as a change
 * set and then committed: creating and deleting a database plan under the write lock, while
 * changes made only of SQL statements go through CommitSQL. The helpers that return null or false
 * have already written the reply, so their caller must simply return.
 */
#include "internal/databases/routes_mysql.h"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/config.h"
#include "internal/da/limit.h"
#include "internal/databases/names.h"
#include "internal/databases/routes_mysql_steps.h"
#include "internal/databases/shared.h"
#include "internal/httpapi/errors.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"

namespace zorvik::databases {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using nlohmann::ordered_json;

namespace {

// The cap of every JSON body of these routes.
constexpr size_t kBodyLimit = 16384;
// The smallest password length the screens offer (the operations check their
// own rule).
constexpr int kMinPasswordLength = 6;

// How often the watch looks whether the client went away.
constexpr std::chrono::milliseconds kClientGonePoll{100};

// Gives the client the word "unlimited", an integer or a fraction. A limit of 5.0 equals its
// integer form and is sent as 5, while 2.5 does not and is sent as 2.5.
ordered_json LimitJSON(const da::Limit& l) {
  if (l.Unlimited) return "unlimited";
  if (l.Value == static_cast<double>(static_cast<int64_t>(l.Value))) {
    return static_cast<int64_t>(l.Value);
  }
  return l.Value;
}

// Plans a set made only of SQL statements outside the write lock and commits
// it; `plan` runs after every check of the handler.
template <typename Plan>
void CommitSQL(const Server& s, ResponseWriter& w, Request& r, std::string_view what, Plan plan) {
  // A failed plan is answered here and nothing is committed. The plan must not depend on state
  // that the write lock protects, since another request may change it before the commit; such
  // plans belong in planAndCommit.
  Result<da::ChangeSet> set = plan();
  if (!set) {
    httpapi::writeDAError(s.log(), w, r, set.error());
    return;
  }
  httpapi::commit(s, w, r, *set, what);
}

}  // namespace

// --- Shared steps -------------------------------------------------------------

struct RequestContext::Watch {
  // Guards `stop`, which the destructor sets and the watching thread reads.
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

// Starts a thread that asks about every 100 ms whether the client is gone and then cancels the
// token. The thread holds a reference to `r`, so the request must outlive this object. It is
// started last, when the token and the watch it uses already exist.
RequestContext::RequestContext(const Request& r)
    : token_(platform::CancelToken::Make()), watch_(std::make_unique<Watch>()) {
  Watch* w = watch_.get();
  platform::CancelToken token = token_;
  w->thread = std::thread([w, token, &r] {
    std::unique_lock l(w->mu);
    while (!w->stop) {
      // The lock is released during the check, so the destructor can set `stop` without waiting
      // for it.
      l.unlock();
      const bool gone = r.ClientGone();
      l.lock();
      if (gone) {
        // Cancelling once is enough, so the thread ends here; the destructor still joins it.
        token.Cancel();
        return;
      }
      // The predicate is tested before sleeping, so a stop set while the lock was released is seen
      // at once even though its notification came too early. Without a stop, the wait ends after
      // the poll interval and the loop checks again.
      w->cv.wait_for(l, kClientGonePoll, [w] { return w->stop; });
    }
  });
}

// Sets the flag under the lock, wakes the thread and joins it. The notification saves waiting out
// the poll interval. The join must come before the watch is freed, because the thread uses it and
// the request, and destroying a joinable std::thread ends the program.
RequestContext::~RequestContext() {
  {
    std::lock_guard l(watch_->mu);
    watch_->stop = true;
  }
  watch_->cv.notify_all();
  watch_->thread.join();
}

// Returns null after writing the 503, so a caller that gets null must not write a second reply.
std::shared_ptr<MySQLClient> mysqlOr503(const Server& s, ResponseWriter& w) {
  auto client = SharedMySQLClient(s.root());
  if (!client) {
    httpapi::writeError(w, 503, "mysql_unavailable",
                        "database server access is not configured: " + client.error().message());
    return nullptr;
  }
  return *client;
}

// Refuses only when a "mysql" limit is present, not unlimited, and zero or less. An account
// without that entry is allowed, which matches the overview showing such an account as unlimited.
bool mysqlAllowed(ResponseWriter& w, const da::Account& account) {
  auto it = account.Limits.find("mysql");
  if (it != account.Limits.end() && !it->second.Unlimited && it->second.Value <= 0) {
    httpapi::writeError(w, 403, "forbidden", "databases are not enabled for this account");
    return false;
  }
  return true;
}

// Accepts a database name only if it belongs to the account: for "alice", "alice_shop" passes,
// while "alice2_shop" fails because the character after the account name is not an underscore. The
// length test comes first and keeps the index db[account.size()] inside the name.
bool exportNameOK(std::string_view account, std::string_view db) {
  if (account.empty() || db.size() <= account.size() || !db.starts_with(account) ||
      db[account.size()] != '_') {
    return false;
  }
  // MySQL itself allows at most 64 characters in a database name.
  if (db.size() > 64) return false;
  auto alnum = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  // A name may not start with a dot, dash or underscore. A leading dash could be read as an option
  // on a command line.
  if (!alnum(db[0])) return false;
  for (char c : db) {
    // With only these ASCII characters allowed, slashes, spaces, quotes and other shell characters
    // are ruled out.
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// --- Reads --------------------------------------------------------------------

void handleMySQLOverview(Server& s, ResponseWriter& w, Request& r) {
  auto client = mysqlOr503(s, w);
  if (!client) return;
  // The account is dereferenced directly, so the route has to be registered in a way that sets it
  // before this handler runs.
  const da::Account& account = *httpapi::accountFrom(r);
  RequestContext ctx(r);
  auto dbs = client->ListDatabases(ctx.token(), account);
  if (!dbs) {
    httpapi::writeError(w, 502, "mysql_error",
                        "could not read databases: " + dbs.error().message());
    return;
  }
  auto users = client->ListDBUsers(ctx.token(), account);
  if (!users) {
    httpapi::writeError(w, 502, "mysql_error",
                        "could not read database users: " + users.error().message());
    return;
  }
  // The version is only extra information: if it cannot be read, the reply carries an empty
  // string, whereas a failed read of databases or users ends in 502.
  auto version = client->Version(ctx.token());

  // Starts as unlimited, so an account without a "mysql" entry is reported that way.
  da::Limit limit{.Unlimited = true};
  if (auto it = account.Limits.find("mysql"); it != account.Limits.end()) limit = it->second;
  ordered_json out = ordered_json::object();
  out["prefix"] = account.Username + "_";
  out["databases"] = ordered_json::array();
  for (const Database& d : *dbs) out["databases"].push_back(d);
  out["users"] = ordered_json::array();
  for (const DBUser& u : *users) out["users"].push_back(u);
  out["limit"] = LimitJSON(limit);
  // Counts the databases just listed, so the number agrees with the list in the same reply.
  out["used"] = dbs->size();
  out["privileges"] = PrivilegeNames();
  out["version"] = version ? *version : "";
  out["phpmyadmin"] = da::IsTrue(s.Config()->cb.Get("phpmyadmin"));
  out["policy"] = ordered_json{{"min_length", kMinPasswordLength}};
  httpapi::writeJSON(w, 200, out);
}

void handleMySQLInfo(Server& s, ResponseWriter& w, Request& r) {
  auto client = mysqlOr503(s, w);
  if (!client) return;
  RequestContext ctx(r);
  auto info = client->Info(ctx.token());
  if (!info) {
    httpapi::writeError(w, 502, "mysql_error", info.error().message());
    return;
  }
  // Holds one configuration snapshot for both values below, so the install option and the version
  // come from the same state.
  auto snap = s.Config();
  ordered_json out = ordered_json::object();
  out["info"] = *info;
  out["custombuild"] =
      ordered_json{{"install", snap->cb.MySQLInstall()}, {"version", snap->cb.MySQLVersion()}};
  httpapi::writeJSON(w, 200, out);
}

void handleMySQLProcesses(Server& s, ResponseWriter& w, Request& r) {
  auto client = mysqlOr503(s, w);
  if (!client) return;
  RequestContext ctx(r);
  // No account is passed, unlike the overview's reads: the request is for the server's processes
  // and not for one account's.
  auto procs = client->Processes(ctx.token());
  if (!procs) {
    httpapi::writeError(w, 502, "mysql_error", procs.error().message());
    return;
  }
  // Begins as an array so that an empty result is sent as [] and not as null.
  ordered_json list = ordered_json::array();
  for (const Process& p : *procs) list.push_back(p);
  httpapi::writeJSON(w, 200, ordered_json{{"processes", std::move(list)}});
}

// --- Writes -------------------------------------------------------------------

void handleMySQLCreateDB(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  // Checked before the body is read, so an account without databases gets 403 whatever it sent.
  if (!mysqlAllowed(w, account)) return;
  std::string name, user_mode, db_user, password;
  if (!httpapi::readJSON(w, r,
                         BodyFields()
                             .Add("name", &name)
                             .Add("user_mode", &user_mode)
                             .Add("db_user", &db_user)
                             .Add("password", &password),
                         kBodyLimit)) {
    return;
  }
  auto client = mysqlOr503(s, w);
  if (!client) return;
  RequestContext ctx(r);
  // The plan reads the usage counter: it runs under the write lock.
  httpapi::planAndCommit(s, w, r, "mysql_create_db", [&] {
    return client->CreateDatabase(ctx.token(), s.root(), account, name, user_mode, db_user,
                                  password);
  });
}

void handleMySQLDeleteDB(Server& s, ResponseWriter& w, Request& r) {
  auto client = mysqlOr503(s, w);
  if (!client) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string db = r.PathValue("db");
  RequestContext ctx(r);
  // Plans under the write lock, as creation does, and also passes the root. There is no
  // mysqlAllowed check, so an account whose limit was lowered to 0 can still remove what it has.
  httpapi::planAndCommit(s, w, r, "mysql_delete_db", [&] {
    return client->DeleteDatabase(ctx.token(), s.root(), account, db);
  });
}

void handleMySQLCreateUser(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  // A database user counts as part of the database feature, so the same limit of 0 refuses it,
  // although no limit on the number of users is checked here.
  if (!mysqlAllowed(w, account)) return;
  std::string name, password;
  std::vector<std::string> hosts;
  if (!httpapi::readJSON(
          w, r, BodyFields().Add("name", &name).Add("password", &password).Add("hosts", &hosts),
          kBodyLimit)) {
    return;
  }
  auto client = mysqlOr503(s, w);
  if (!client) return;
  RequestContext ctx(r);
  CommitSQL(s, w, r, "mysql_create_user",
            [&] { return client->CreateDBUser(ctx.token(), account, name, password, hosts); });
}

void handleMySQLUserPassword(Server& s, ResponseWriter& w, Request& r) {
  std::string password;
  // The body is read before the client is fetched, so a malformed request gets its own error even
  // when the database server is not configured.
  if (!httpapi::readJSON(w, r, BodyFields().Add("password", &password), kBodyLimit)) return;
  auto client = mysqlOr503(s, w);
  if (!client) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string user = r.PathValue("u");
  RequestContext ctx(r);
  CommitSQL(s, w, r, "mysql_user_password",
            [&] { return client->ChangeDBUserPassword(ctx.token(), account, user, password); });
}

void handleMySQLDeleteUser(Server& s, ResponseWriter& w, Request& r) {
  auto client = mysqlOr503(s, w);
  if (!client) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string user = r.PathValue("u");
  RequestContext ctx(r);
  // Like deleting a database, this works without the mysqlAllowed check.
  CommitSQL(s, w, r, "mysql_delete_user",
            [&] { return client->DeleteDBUser(ctx.token(), account, user); });
}

void handleMySQLUserHosts(Server& s, ResponseWriter& w, Request& r) {
  std::vector<std::string> hosts;
  if (!httpapi::readJSON(w, r, BodyFields().Add("hosts", &hosts), kBodyLimit)) return;
  auto client = mysqlOr503(s, w);
  if (!client) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string user = r.PathValue("u");
  RequestContext ctx(r);
  // The account goes along with the user name from the path, so the operation has what it needs to
  // tell whose user this is.
  CommitSQL(s, w, r, "mysql_user_hosts",
            [&] { return client->SetDBUserHosts(ctx.token(), account, user, hosts); });
}

void handleMySQLPrivs(Server& s, ResponseWriter& w, Request& r) {
  std::vector<std::string> privileges;
  if (!httpapi::readJSON(w, r, BodyFields().Add("privileges", &privileges), kBodyLimit)) return;
  auto client = mysqlOr503(s, w);
  if (!client) return;
  const da::Account& account = *httpapi::accountFrom(r);
  const std::string db = r.PathValue("db");
  const std::string user = r.PathValue("u");
  RequestContext ctx(r);
  CommitSQL(s, w, r, "mysql_privs",
            [&] { return client->SetDBPrivileges(ctx.token(), account, db, user, privileges); });
}

void handleMySQLKill(Server& s, ResponseWriter& w, Request& r) {
  auto client = mysqlOr503(s, w);
  if (!client) return;
  const std::string text = r.PathValue("id");
  // The whole path value has to be a number without a plus sign: "12" is taken, "+12" and "abc"
  // are answered with 400 before any statement is planned.
  const std::optional<int64_t> parsed = ParseInt64(text, /*allow_plus=*/false);
  const int64_t id = parsed.value_or(0);
  if (!parsed) {
    httpapi::writeError(w, 400, "invalid", "bad process id");
    return;
  }
  // Planning takes only the id and no cancel token, so this handler starts no RequestContext.
  CommitSQL(s, w, r, "mysql_kill", [&] { return client->KillProcess(id); });
}

}  // namespace zorvik::databases
