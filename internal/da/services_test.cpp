/*
 * Runs the service list against files in a temporary data tree, including a missing and an
 * unreadable one, and the list splitter against a table of texts.
 */
#include "internal/da/services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ServicesTest, StatusFile) {
  testing::TempDir dir;
  Root root = Root::Open(dir.path());

  auto missing = Services(root);
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_THAT(*missing, IsEmpty());

  // The pure-ftpd line has white space after ON, so its value does not equal "on" and the service
  // is expected as disabled. The commented line yields no entry.
  dir.WriteFile("data/admin/services.status",
                "httpd=ON\nexim=off\nnamed=On\n#comment=ON\nhttpd=OFF\ndovecot=\n"
                "pure-ftpd=ON \r\n");
  auto services = Services(root);
  ASSERT_TRUE(services) << services.error().message();
  // A repeated key keeps its first place and takes its last value.
  EXPECT_THAT(*services, ElementsAre(ServiceState{"httpd", false}, ServiceState{"exim", false},
                                     ServiceState{"named", true}, ServiceState{"dovecot", false},
                                     ServiceState{"pure-ftpd", false}));

  nlohmann::ordered_json j = (*services)[2];
  // Comparing the dumped text also fixes the order of the members.
  EXPECT_EQ(j.dump(), R"({"name":"named","enabled":true})");
}

TEST(ServicesTest, UnreadableFileFails) {
  testing::TempDir dir;
  // A directory at the file's path exists but cannot be read as a file, which must be an error and
  // not the empty list of a missing file.
  dir.MkdirAll("data/admin/services.status");
  EXPECT_FALSE(Services(Root::Open(dir.path())));
}

TEST(SplitListTest, Entries) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,, b ,", {"a", "b"}},
      {" , ,", {}},
      {"php-fpm81,\tphp-fpm82\n", {"php-fpm81", "php-fpm82"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitList(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace zorvik::da
