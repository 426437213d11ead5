// A small data tree for the certificate tests: bob with bob.test.
#ifndef ZORVIK_INTERNAL_DOMAINS_SSL_TEST_UTIL_H_
#define ZORVIK_INTERNAL_DOMAINS_SSL_TEST_UTIL_H_

#include <string>

#include "internal/da/accounts.h"
#include "internal/da/root.h"
#include "testing/tempdir.h"

namespace zorvik::domains {

class SSLTree {
 public:
  SSLTree() {
    dir_.MkdirAll("da/data/admin");
    Write("bob.test.conf", "domain=bob.test\nssl=OFF\nusername=bob\n");
    dir_.WriteFile("da/data/users/bob/domains.list", "bob.test\n");
    root_ = da::Root::Open(dir_.Path("da"));
    bob_.Username = "bob";
    bob_.Features = {{"ssl", true}};
  }
  // Writes a file of bob's domains directory.
  std::string Write(const std::string& name, const std::string& text) {
    return dir_.WriteFile("da/data/users/bob/domains/" + name, text, 0600);
  }
  std::string Path(const std::string& name) const { return root_.User("bob", "domains", name); }
  std::string Read(const std::string& name) const { return testing::ReadFileOrEmpty(Path(name)); }

  testing::TempDir dir_;
  da::Root root_;
  da::Account bob_;
};

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_SSL_TEST_UTIL_H_
