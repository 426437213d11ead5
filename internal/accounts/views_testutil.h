// Test support for the account views and statistics routes: the demo tree
// through the real route table (LoginTest) with helpers that add accounts
// and data files and record the state of the whole tree, so that a test can
// show that no request wrote anything.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_VIEWS_TESTUTIL_H_
#define ZORVIK_INTERNAL_ACCOUNTS_VIEWS_TESTUTIL_H_

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/routetest.h"

namespace zorvik::accounts::viewstest {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;

class ViewsTest : public httpapi::logintest::LoginTest {
 protected:
  Cookie Admin() { return Session("admin", "admin"); }
  Cookie Resel() { return Session("resel", "reseller"); }
  Cookie Bob() { return Session("bob", "user"); }

  // Writes a file under the DirectAdmin tree's data directory.
  void Data(const std::string& rel, const std::string& text) {
    dir_.WriteFile("directadmin/data/" + rel, text, 0600);
  }
  void Remove(const std::string& rel) { std::filesystem::remove_all(Tree() + "/data/" + rel); }
  // A file of the data directory replaced by a directory: reading it fails
  // with EISDIR even as root.
  void Unreadable(const std::string& rel) {
    Remove(rel);
    dir_.MkdirAll("directadmin/data/" + rel);
  }

  // A minimal account: user.conf with the level, creator, domain and extra
  // lines, and an empty user.usage.
  void AddAccount(const std::string& name, const std::string& level,
                  const std::string& creator = "admin", const std::string& extra = "") {
    Data("users/" + name + "/user.conf",
         "creator=" + creator + "\ndomain=" + name + ".test\nemail=" + name + "@" + name +
             ".test\nusername=" + name + "\nusertype=" + level + "\n" + extra);
    Data("users/" + name + "/user.usage", "");
  }

  // Every entry of the temporary tree with its type, size, mode and
  // modification time.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      struct stat st;
      if (::lstat(e.path().c_str(), &st) != 0) continue;
      out[e.path().string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                               std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
  }
};

}  // namespace zorvik::accounts::viewstest

#endif  // ZORVIK_INTERNAL_ACCOUNTS_VIEWS_TESTUTIL_H_
