// An account's databases and database users: listings and the plans of every
// change. Ownership is exact (names.h ownsName): alice never sees or touches
// the objects of an account named alice_bob. These are MySQLClient methods,
// declared in client.h.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "internal/base/strings.h"
#include "internal/da/accounts_usage.h"
#include "internal/databases/client.h"
#include "internal/databases/names.h"

namespace zorvik::databases {
namespace {

// Has to equal the row count of the privilege table in names.cpp: it bounds the index into
// PrivilegeNames() and decides what counts as ALL PRIVILEGES.
constexpr size_t kPrivCount = 18;

// Reads a numeric column from text. Empty text, trailing characters or a value outside the 64-bit
// range give 0, so a bad cell does not fail the listing. errno is cleared first because strtoll
// leaves it alone on success.
int64_t Num(const std::string& s) {
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(s.c_str(), &end, 10);
  if (s.empty() || end == nullptr || *end != '\0' || errno != 0) return 0;
  return v;
}

bool IsY(const std::string& s) { return s == "Y" || s == "y"; }

// The privileges whose columns (from `first` on, in table order) read "Y".
std::vector<std::string> HeldPrivileges(const Row& row, size_t first) {
  static const std::vector<std::string> names = PrivilegeNames();
  std::vector<std::string> out;
  // Column first + i pairs with names[i] since both follow one table. ListDatabases passes 3, past
  // Db, User and Host; SetDBUserHosts passes 1, past Db alone.
  for (size_t i = 0; i < kPrivCount && first + i < row.size(); ++i) {
    if (IsY(row[first + i])) out.push_back(names[i]);
  }
  return out;
}

// An empty list gives an empty string, which would make an invalid GRANT, so callers skip the
// statement in that case.
std::string GrantList(const std::vector<std::string>& privs) {
  if (privs.size() == kPrivCount) return "ALL PRIVILEGES";
  std::string out;
  for (const auto& p : privs) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// The secret of a value as it stands between the quotes of its literal.
std::string Secret(std::string_view value) {
  // The statement contains the escaped form: a'b stands there as a\'b, so the raw value would not
  // be found in it.
  std::string q = sqlStr(value);
  return q.substr(1, q.size() - 2);
}

// Decodes the output of HEX(): "2A" gives 2 * 16 + 10 = 42, the byte '*'. An odd last digit is
// dropped.
std::string Hex(std::string_view hex_text) {
  std::string out;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
  };
  for (size_t i = 0; i + 1 < hex_text.size(); i += 2) {
    out += static_cast<char>(val(hex_text[i]) * 16 + val(hex_text[i + 1]));
  }
  return out;
}

}  // namespace

// MySQL treats each user@host pair as an account of its own, so the methods below plan one
// statement per host. An empty list means the user does not exist.
Result<std::vector<std::string>> MySQLClient::userHosts(const platform::CancelToken& ctx,
                                                        std::string_view user) const {
  auto rows = TRY(
      Query(ctx, "SELECT Host FROM mysql.user WHERE User = " + sqlStr(user) + " ORDER BY Host"));
  std::vector<std::string> hosts;
  for (const Row& r : rows) {
    if (!r.empty()) hosts.push_back(r[0]);
  }
  return hosts;
}

// Runs two queries and joins them in memory: the first yields the databases, the second attaches
// grants to them through index. The LEFT JOIN keeps a database without tables, for which COUNT
// gives 0 and IFNULL turns the NULL sum into 0.
Result<std::vector<Database>> MySQLClient::ListDatabases(const platform::CancelToken& ctx,
                                                         const da::Account& account) const {
  const std::string& name = account.Username;
  const std::string pattern = accountPattern(name);
  auto rows = TRY(Query(
      ctx,
      "SELECT s.SCHEMA_NAME, IFNULL(SUM(t.DATA_LENGTH + t.INDEX_LENGTH), 0), "
      "COUNT(t.TABLE_NAME) FROM information_schema.SCHEMATA s LEFT JOIN "
      "information_schema.TABLES t ON t.TABLE_SCHEMA = s.SCHEMA_NAME WHERE s.SCHEMA_NAME LIKE " +
          pattern + " GROUP BY s.SCHEMA_NAME ORDER BY s.SCHEMA_NAME"));
  std::vector<Database> dbs;
  std::unordered_map<std::string, size_t> index;  // name -> position in dbs
  for (const Row& r : rows) {
    // The LIKE pattern only narrows the rows: for alice it also matches alice_bob_shop, which
    // ownsName rejects when an account alice_bob exists.
    if (r.size() < 3 || !ownsName(root_, name, r[0], false)) continue;
    index.emplace(r[0], dbs.size());
    dbs.push_back(Database{r[0], Num(r[1]), static_cast<int>(Num(r[2])), {}});
  }
  // The grants, stored under the plain or the escaped name (GRANT names the
  // database through likeDB).
  const std::string escaped = sqlStr(likeDB(name + "\\_") + "%");
  auto grants =
      TRY(Query(ctx, "SELECT Db, User, Host, " + privColumns() + " FROM mysql.db WHERE Db LIKE " +
                         pattern + " OR Db LIKE " + escaped + " ORDER BY Db, User, Host"));
  for (const Row& g : grants) {
    if (g.size() < 3 + kPrivCount) continue;
    // A grant stored as alice\_shop decodes to alice_shop, the key used above. Grants on databases
    // outside the listing are passed over.
    auto it = index.find(unlikeDB(g[0]));
    if (it == index.end()) continue;
    DBGrant grant{g[1], g[2], HeldPrivileges(g, 3), false};
    grant.All = grant.Privileges.size() == kPrivCount;
    dbs[it->second].Users.push_back(std::move(grant));
  }
  return dbs;
}

// Groups the rows of mysql.user into one DBUser per name, then adds database names from mysql.db.
// A user named exactly like the account is not listed, since the pattern requires the underscore.
Result<std::vector<DBUser>> MySQLClient::ListDBUsers(const platform::CancelToken& ctx,
                                                     const da::Account& account) const {
  const std::string& name = account.Username;
  const std::string pattern = accountPattern(name);
  auto rows = TRY(Query(ctx, "SELECT User, Host FROM mysql.user WHERE User LIKE " + pattern +
                                 " ORDER BY User, Host"));
  std::vector<DBUser> users;
  std::unordered_map<std::string, size_t> index;  // name -> position in users
  for (const Row& r : rows) {
    if (r.size() < 2) continue;
    auto it = index.find(r[0]);
    if (it == index.end()) {
      if (!ownsName(root_, name, r[0], true)) continue;
      it = index.emplace(r[0], users.size()).first;
      users.push_back(DBUser{r[0], {}, {}});
    }
    users[it->second].Hosts.push_back(r[1]);
  }
  auto dbs = TRY(Query(ctx, "SELECT DISTINCT User, Db FROM mysql.db WHERE User LIKE " + pattern +
                                " ORDER BY User, Db"));
  for (const Row& r : dbs) {
    if (r.size() < 2) continue;
    auto it = index.find(r[0]);
    if (it == index.end()) continue;
    std::vector<std::string>& list = users[it->second].Databases;
    std::string db = unlikeDB(r[1]);
    // DISTINCT compares the stored text, so the plain and the escaped spelling of one database
    // arrive as two rows and become equal only after unlikeDB.
    if (std::find(list.begin(), list.end(), db) == list.end()) list.push_back(db);
  }
  return users;
}

// Plans a new database, optionally with a grant to a user. The queries only read; changes are
// collected in the returned set. db_user is a suffix in mode "new" but the full name in
// "existing", and password matters only in "new".
Result<da::ChangeSet> MySQLClient::CreateDatabase(const platform::CancelToken& ctx,
                                                  const da::Root& root, const da::Account& account,
                                                  std::string_view suffix,
                                                  std::string_view user_mode,
                                                  std::string_view db_user,
                                                  std::string_view password) const {
  const std::string& acct = account.Username;
  std::string name = TRY(DBName(acct, suffix));
  auto listed = ListDatabases(ctx, account);
  if (!listed) return Fail(Wrapf(listed.error(), "list databases"));
  for (const Database& d : *listed) {
    if (d.Name == name) return Fail(Errorf("database {} already exists", name));
  }
  // Counts the databases the server lists, not the stored usage counter. With a limit of 5, a
  // fifth database passes because 5 > 5 is false, and a sixth fails. An account without a "mysql"
  // limit is not checked.
  if (auto it = account.Limits.find("mysql"); it != account.Limits.end() && !it->second.Unlimited) {
    if (static_cast<double>(listed->size()) + 1 > it->second.Value) {
      return Fail(Errorf("database limit ({}) reached", it->second.String()));
    }
  }
  da::ChangeSet set;
  set.Title = "Create database " + name;
  // The counter is written after the statements: a failed one leaves it.
  set.FilesLast = true;
  set.AddSQL("CREATE DATABASE " + bt(name) + " DEFAULT CHARACTER SET utf8mb4", "create database");
  // In the database part of a GRANT, _ and % are wildcards: unescaped, alice_shop would also cover
  // aliceXshop. CREATE DATABASE takes the name literally and so gets no likeDB.
  const std::string on = "GRANT ALL PRIVILEGES ON " + bt(likeDB(name)) + ".* TO ";
  if (user_mode == "new") {
    std::string user = TRY(DBUserName(acct, db_user));
    TRY(ValidDBPassword(password));
    auto hosts = userHosts(ctx, user);
    if (hosts && !hosts->empty()) {
      return Fail(Errorf("database user {} already exists; choose \"existing user\"", user));
    }
    set.AddSecretSQL(
        "CREATE USER " + userAt(user, "localhost") + " IDENTIFIED BY " + sqlStr(password),
        Secret(password), "create user " + user);
    set.AddSQL(on + userAt(user, "localhost"), "grant all on " + name + " to " + user);
  } else if (user_mode == "existing") {
    std::string user = TrimSpaceCopy(db_user);
    // ownsName is false for a user named like the account itself, because no underscore and suffix
    // follow, so the second test admits that user.
    if (!ownsName(root_, acct, user, true) && user != acct) {
      return Fail(Error("that database user does not belong to this account"));
    }
    auto hosts = TRY(userHosts(ctx, user));
    if (hosts.empty()) return Fail(Errorf("database user {} does not exist", user));
    for (const auto& h : hosts) {
      set.AddSQL(on + userAt(user, h), "grant all on " + name + " to " + user + "@" + h);
    }
  } else if (!user_mode.empty() && user_mode != "none") {
    return Fail(Error("user_mode must be new, existing or none"));
  }
  TRY(da::bumpUsage(root, set, acct, "mysql", +1));
  return set;
}

Result<da::ChangeSet> MySQLClient::DeleteDatabase(const platform::CancelToken& ctx,
                                                  const da::Root& root, const da::Account& account,
                                                  std::string_view name) const {
  const std::string& acct = account.Username;
  if (!ownsName(root_, acct, name, false)) {
    return Fail(Error("that database does not belong to this account"));
  }
  auto listed = TRY(ListDatabases(ctx, account));
  auto it =
      std::find_if(listed.begin(), listed.end(), [&](const Database& d) { return d.Name == name; });
  if (it == listed.end()) return Fail(Error(kNotFound));
  da::ChangeSet set;
  set.Title = "Delete database " + std::string(name);
  set.FilesLast = true;
  for (const DBGrant& g : it->Users) {
    set.AddSQL("REVOKE ALL PRIVILEGES ON " + bt(likeDB(name)) + ".* FROM " + userAt(g.User, g.Host),
               "revoke " + g.User + "@" + g.Host);
  }
  // DROP DATABASE leaves grants on the name in place, and a later database of the same name would
  // take them over.
  set.AddSQL("DROP DATABASE " + bt(name), "drop database");
  TRY(da::bumpUsage(root, set, acct, "mysql", -1));
  return set;
}

// Plans one CREATE USER per host, all with the same password. Name, password and hosts are checked
// before the server is asked, so bad input costs no query.
Result<da::ChangeSet> MySQLClient::CreateDBUser(const platform::CancelToken& ctx,
                                                const da::Account& account, std::string_view suffix,
                                                std::string_view password,
                                                const std::vector<std::string>& hosts) const {
  std::string user = TRY(DBUserName(account.Username, suffix));
  TRY(ValidDBPassword(password));
  std::vector<std::string> want = hosts.empty() ? std::vector<std::string>{"localhost"} : hosts;
  for (const auto& h : want) {
    if (!ValidDBHost(h)) return Fail(Errorf("invalid host {}", Quote(h)));
  }
  auto present = userHosts(ctx, user);
  if (present && !present->empty()) return Fail(Errorf("database user {} already exists", user));
  da::ChangeSet set;
  set.Title = "Create database user " + user;
  for (const auto& h : want) {
    set.AddSecretSQL("CREATE USER " + userAt(user, h) + " IDENTIFIED BY " + sqlStr(password),
                     Secret(password), "create " + user + "@" + h);
  }
  return set;
}

Result<da::ChangeSet> MySQLClient::ChangeDBUserPassword(const platform::CancelToken& ctx,
                                                        const da::Account& account,
                                                        std::string_view user,
                                                        std::string_view password) const {
  if (!ownsName(root_, account.Username, user, true)) {
    return Fail(Error("that database user does not belong to this account"));
  }
  TRY(ValidDBPassword(password));
  auto hosts = TRY(userHosts(ctx, user));
  if (hosts.empty()) return Fail(Error(kNotFound));
  da::ChangeSet set;
  set.Title = "Change password of database user " + std::string(user);
  // ALTER USER affects only the user@host it names; skipping a host would leave the old password
  // valid there.
  for (const auto& h : hosts) {
    set.AddSecretSQL("ALTER USER " + userAt(user, h) + " IDENTIFIED BY " + sqlStr(password),
                     Secret(password), "password for " + std::string(user) + "@" + h);
  }
  return set;
}

Result<da::ChangeSet> MySQLClient::DeleteDBUser(const platform::CancelToken& ctx,
                                                const da::Account& account,
                                                std::string_view user) const {
  if (!ownsName(root_, account.Username, user, true)) {
    return Fail(Error("that database user does not belong to this account"));
  }
  auto hosts = TRY(userHosts(ctx, user));
  if (hosts.empty()) return Fail(Error(kNotFound));
  da::ChangeSet set;
  set.Title = "Delete database user " + std::string(user);
  // DROP USER also removes the privileges of the user@host it drops, so no REVOKE is planned.
  for (const auto& h : hosts) {
    set.AddSQL("DROP USER " + userAt(user, h), "drop " + std::string(user) + "@" + h);
  }
  return set;
}

Result<da::ChangeSet> MySQLClient::SetDBUserHosts(const platform::CancelToken& ctx,
                                                  const da::Account& account, std::string_view user,
                                                  const std::vector<std::string>& hosts) const {
  if (!ownsName(root_, account.Username, user, true)) {
    return Fail(Error("that database user does not belong to this account"));
  }
  if (hosts.empty()) return Fail(Error("at least one host is required"));
  // A set, so a host given twice yields one CREATE USER; trimming first makes differently padded
  // entries equal.
  std::set<std::string> want;
  for (const auto& raw : hosts) {
    std::string h = TrimSpaceCopy(raw);
    if (!ValidDBHost(h)) return Fail(Errorf("invalid host {}", Quote(h)));
    want.insert(std::move(h));
  }
  auto present = TRY(userHosts(ctx, user));
  if (present.empty()) return Fail(Error(kNotFound));
  // The first host in the server's order is the model; where hosts differ in password or grants,
  // its values are copied.
  const std::string& model = present.front();
  // The authentication string as hex: a binary string survives the client's
  // text output and the statement unchanged.
  auto auth =
      TRY(Query(ctx, "SELECT plugin, HEX(authentication_string) FROM mysql.user WHERE User = " +
                         sqlStr(user) + " AND Host = " + sqlStr(model)));
  if (auth.empty() || auth[0].size() < 2) {
    return Fail(Error("could not read the user's authentication"));
  }
  const std::string plugin = auth[0][0];
  const std::string hex = auth[0][1];
  auto grants =
      TRY(Query(ctx, "SELECT Db, " + privColumns() + " FROM mysql.db WHERE User = " + sqlStr(user) +
                         " AND Host = " + sqlStr(model)));
  const bool maria = IsMariaDB(ctx);

  da::ChangeSet set;
  set.Title = "Change hosts of database user " + std::string(user);
  const std::string u(user);
  for (const std::string& h : want) {
    if (std::find(present.begin(), present.end(), h) != present.end()) continue;
    if (maria) {
      // MariaDB gets the hash as quoted text, so the hex is decoded first. An empty plugin is
      // handled like mysql_native_password.
      std::string text = Hex(hex);
      if (plugin.empty() || plugin == "mysql_native_password") {
        set.AddSecretSQL("CREATE USER " + userAt(u, h) + " IDENTIFIED BY PASSWORD " + sqlStr(text),
                         Secret(text), "add host " + h);
      } else {
        set.AddSecretSQL("CREATE USER " + userAt(u, h) + " IDENTIFIED VIA " + bt(plugin) +
                             " USING " + sqlStr(text),
                         Secret(text), "add host " + h);
      }
    } else {
      // MySQL gets the bytes as a hex literal. 0x without digits is not a literal, so an empty
      // authentication string becomes '' and there is no secret to pass along.
      std::string literal = hex.empty() ? std::string("''") : "0x" + hex;
      set.AddSecretSQL(
          "CREATE USER " + userAt(u, h) + " IDENTIFIED WITH " + bt(plugin) + " AS " + literal,
          hex.empty() ? std::string() : literal, "add host " + h);
    }
    // Only database-level grants are copied. g[0] is already in stored form, so it goes through bt
    // alone; likeDB would escape its backslashes a second time.
    for (const Row& g : grants) {
      if (g.size() < 1 + kPrivCount) continue;
      auto privs = HeldPrivileges(g, 1);
      if (privs.empty()) continue;
      set.AddSQL("GRANT " + GrantList(privs) + " ON " + bt(g[0]) + ".* TO " + userAt(u, h),
                 "copy grants to " + h);
    }
  }
  // Drops follow the creates, so statements run in this order leave the user a host even when the
  // whole list is replaced. The model may go too, as its hash and grants were read above.
  for (const std::string& h : present) {
    if (want.count(h) == 0) set.AddSQL("DROP USER " + userAt(u, h), "remove host " + h);
  }
  return set;
}

// Replaces the user's privileges on one database at each of its hosts. GRANT only adds, so the old
// grant is revoked first: a user going from SELECT, INSERT to SELECT would otherwise keep INSERT.
Result<da::ChangeSet> MySQLClient::SetDBPrivileges(
    const platform::CancelToken& ctx, const da::Account& account, std::string_view db,
    std::string_view user, const std::vector<std::string>& privileges) const {
  const std::string& acct = account.Username;
  if (!ownsName(root_, acct, db, false)) {
    return Fail(Error("that database does not belong to this account"));
  }
  if (!ownsName(root_, acct, user, true) && user != acct) {
    return Fail(Error("that database user does not belong to this account"));
  }
  auto privs = TRY(normalizePrivs(privileges));
  auto hosts = TRY(userHosts(ctx, user));
  if (hosts.empty()) return Fail(Errorf("database user {} does not exist", user));
  // REVOKE fails (ERROR 1141) for a host that holds no grant on the
  // database, so only the hosts that hold one are reset, under the name the
  // grant is stored by.
  auto held = TRY(Query(ctx, "SELECT Host, Db FROM mysql.db WHERE User = " + sqlStr(user) +
                                 " AND (Db = " + sqlStr(likeDB(db)) + " OR Db = " + sqlStr(db) +
                                 ") ORDER BY Host, Db"));
  da::ChangeSet set;
  set.Title = fmt::format("Set privileges of {} on {}", user, db);
  const std::string u(user);
  for (const auto& h : hosts) {
    // A host can have two rows, one for the plain and one for the escaped name, and then gets two
    // revokes.
    for (const Row& r : held) {
      if (r.size() < 2 || r[0] != h) continue;
      set.AddSQL("REVOKE ALL PRIVILEGES ON " + bt(r[1]) + ".* FROM " + userAt(u, h),
                 "reset " + u + "@" + h);
    }
    // An empty list ends with the revokes. Otherwise the new grant uses the escaped name, even
    // where the old one was stored plain.
    if (!privs.empty()) {
      set.AddSQL("GRANT " + GrantList(privs) + " ON " + bt(likeDB(db)) + ".* TO " + userAt(u, h),
                 "grant " + u + "@" + h);
    }
  }
  return set;
}

}  // namespace zorvik::databases
