// Tests against the private MariaDB server of scripts/test-mariadb.sh (the
// CTest fixture "mariadb"; its location file is named by the environment
// variable ZORVIK_MARIADB_FIXTURE, which the test properties set).
//
//   MariaDBTree db;              // a data tree whose conf/mysql.conf logs in
//   if (!db.ok()) GTEST_SKIP() << db.why();
//   auto alice = db.AddAccount("alice");   // a unique account name
//
// The server is shared by every test process: names of accounts, databases
// and users are made unique per test (AddAccount adds a random tail), and
// everything a test creates is dropped by the destructor.
#ifndef ZORVIK_INTERNAL_DATABASES_MARIADB_TESTUTIL_H_
#define ZORVIK_INTERNAL_DATABASES_MARIADB_TESTUTIL_H_

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "internal/da/accounts.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"
#include "testing/tempdir.h"

namespace zorvik::databases::testutil {

class MariaDBTree {
 public:
  MariaDBTree() {
    const char* env = std::getenv("ZORVIK_MARIADB_FIXTURE");
    if (env == nullptr || *env == '\0') {
      why_ = "ZORVIK_MARIADB_FIXTURE is not set: run through ctest (fixture \"mariadb\")";
      return;
    }
    auto kv = da::ReadKV(env);
    if (!kv) {
      why_ = "the MariaDB fixture is not running: " + kv.error().message();
      return;
    }
    socket_ = kv->Get("socket");
    std::string conf = testing::ReadFileOrEmpty(kv->Get("mysql_conf"));
    if (socket_.empty() || conf.empty()) {
      why_ = "the MariaDB fixture file is incomplete";
      return;
    }
    dir_.MkdirAll("da/data/admin");
    dir_.MkdirAll("da/data/users");
    dir_.WriteFile("da/conf/mysql.conf", conf, 0600);
    root_ = da::Root::Open(dir_.Path("da"));
  }

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const da::Root& root() const { return root_; }
  const std::string& socket() const { return socket_; }
  const testing::TempDir& dir() const { return dir_; }

  // A random tail of lower-case letters and digits.
  static std::string Tail(size_t n = 6) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += kChars[rng() % 36];
    return s;
  }

  // Writes data/users/NAME/user.conf with the extra lines and returns the
  // loaded account. NAME is used as given (callers add Tail() for unique
  // names).
  da::Account AddAccount(const std::string& name, const std::string& extra = "") {
    dir_.WriteFile("da/data/users/" + name + "/user.conf",
                   "username=" + name + "\nusertype=user\n" + extra, 0600);
    auto a = da::LoadAccount(root_, name);
    return a ? *a : da::Account{};
  }

  // Runs SQL as the fixture's root (socket authentication), bypassing the
  // code under test; the output of mariadb --batch --skip-column-names.
  std::string RootSQL(const std::string& sql) const {
    std::string path = dir_.Path("root.sql");
    {
      std::ofstream f(path, std::ios::trunc);
      f << sql << "\n";
    }
    std::string cmd = "mariadb --no-defaults --protocol=socket --socket='" + socket_ +
                      "' -uroot --force --batch --skip-column-names < '" + path + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }

  // Databases and users (exact names) dropped at the end of the test.
  void DropLater(std::string db_or_user_like) { cleanup_.push_back(std::move(db_or_user_like)); }

  ~MariaDBTree() {
    if (!ok()) return;
    for (const std::string& prefix : cleanup_) {
      // Every database and user whose name begins with the prefix.
      std::string drops;
      std::istringstream dbs(
          RootSQL("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE LEFT(SCHEMA_NAME, " +
                  std::to_string(prefix.size()) + ") = '" + prefix + "'"));
      for (std::string line; std::getline(dbs, line);) {
        if (!line.empty()) drops += "DROP DATABASE `" + line + "`;\n";
      }
      std::istringstream users(RootSQL("SELECT User, Host FROM mysql.user WHERE LEFT(User, " +
                                       std::to_string(prefix.size()) + ") = '" + prefix + "'"));
      for (std::string line; std::getline(users, line);) {
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        drops += "DROP USER '" + line.substr(0, tab) + "'@'" + line.substr(tab + 1) + "';\n";
      }
      if (!drops.empty()) RootSQL(drops);
    }
  }

 private:
  std::string why_;
  testing::TempDir dir_;
  da::Root root_;
  std::string socket_;
  std::vector<std::string> cleanup_;
};

}  // namespace zorvik::databases::testutil

#endif  // ZORVIK_INTERNAL_DATABASES_MARIADB_TESTUTIL_H_
