/*
 * Tests path cleaning, the layout of the tree, template lookup, the directory check and the name
 * rules, mostly as tables of inputs and expected results. Layout cases only compare text, whereas
 * the template and check tests build real files in a temporary directory. The name tests
 * concentrate on the length limits and on the handling of dots.
 */
#include "internal/da/root.h"

#include <gtest/gtest.h>

#include "internal/base/strings.h"
#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using testing::TempDir;

TEST(RootCleanPath, GoSemantics) {
  struct Case {
    std::string in, want;
  };
  // The rooted and relative cases differ on purpose: "/../a" drops the ".." because nothing lies
  // above the root, while "../a" must keep it.
  const Case cases[] = {
      {"", "."},
      {"/", "/"},
      {"abc", "abc"},
      {"a/b/", "a/b"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/../b", "b"},
      {"/../a", "/a"},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"./", "."},
      {"/a/b/../../..", "/"},
      {"//x//y/.", "/x/y"},
      {"a/b/../../../c", "../c"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(JoinPath({"a", "", "b/"}), "a/b");
  // The leading slash of a later part does not restart the path, and ".." works across parts:
  // "/x/../y" becomes "/y".
  EXPECT_EQ(JoinPath({"/x", "../y"}), "/y");
}

TEST(RootOpen, Cleans) {
  EXPECT_EQ(Root::Open("").Dir, "/usr/local/directadmin");
  EXPECT_EQ(Root::Open("/srv/da/").Dir, "/srv/da");
  EXPECT_EQ(Root::Open("/srv/./da//x/..").Dir, "/srv/da");
  EXPECT_EQ(Root::Open("rel/da/").Dir, "rel/da");
}

// Compares strings only, so "/da" need not exist.
TEST(RootPaths, Layout) {
  Root r = Root::Open("/da");
  struct Case {
    std::string got, want;
  };
  // Covers empty parts, which vanish without leaving a double slash, and a mix of literals and
  // std::string arguments in one call.
  const Case cases[] = {
      {r.Path(), "/da"},
      {r.Path("conf", "x"), "/da/conf/x"},
      {r.Data(), "/da/data"},
      {r.Data("users", "", "bob"), "/da/data/users/bob"},
      {r.Admin(), "/da/data/admin"},
      {r.Admin("ips", "10.0.0.1"), "/da/data/admin/ips/10.0.0.1"},
      {r.User("bob"), "/da/data/users/bob"},
      {r.User("bob", "domains", std::string("example.com.conf")),
       "/da/data/users/bob/domains/example.com.conf"},
      {r.TaskQueue(), "/da/data/task.queue"},
      {r.ConfFile(), "/da/conf/directadmin.conf"},
      {r.RuntimeConfFile(), "/da/data/admin/runtime.directadmin.conf"},
      {r.CustomBuildOptions(), "/da/custombuild/options.conf"},
      // Joining resolves "..": names must be validated before they get here.
      {r.User("../admin", "x"), "/da/data/admin/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// One Root object is used throughout, so the changing answers show that the choice is made at each
// call and not remembered.
TEST(RootTemplate, CustomCopyWhileItExists) {
  TempDir dir;
  Root r = Root::Open(dir.path());
  // Neither file exists yet; the standard path is returned without a test that it is there.
  EXPECT_EQ(r.Template("virtual_host2.conf"), dir.Path("data/templates/virtual_host2.conf"));
  std::string custom = dir.WriteFile("data/templates/custom/virtual_host2.conf", "x");
  EXPECT_EQ(r.Template("virtual_host2.conf"), custom);
  // An assertion, since the last expectation means nothing while the custom copy is still in
  // place.
  ASSERT_EQ(::unlink(custom.c_str()), 0);
  EXPECT_EQ(r.Template("virtual_host2.conf"), dir.Path("data/templates/virtual_host2.conf"));
}

// Each case builds its own tree and expects either success or the exact message for the first
// directory that fails.
TEST(RootCheck, Tree) {
  struct Case {
    std::string name;
    std::vector<std::string> dirs, files;
    std::string want_err;  // with "@" for the tree path; "" for success
  };
  const Case cases[] = {
      {"complete", {"data/admin", "data/users"}, {}, ""},
      {"empty tree: data first", {}, {}, "stat @/data: no such file or directory"},
      {"data/admin a file", {"data/users"}, {"data/admin"}, "stat @/data/admin: invalid argument"},
      {"no data/users", {"data/admin"}, {}, "stat @/data/users: no such file or directory"},
      {"data a file", {}, {"data"}, "stat @/data: invalid argument"},
  };
  for (const Case& c : cases) {
    // Adds the case name to any failure reported inside the loop body.
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& d : c.dirs) dir.MkdirAll(d);
    for (const auto& f : c.files) dir.WriteFile(f, "");
    auto res = Root::Open(dir.path()).Check();
    if (c.want_err.empty()) {
      // The message after << is evaluated only on failure, so error() is not called on a
      // successful result.
      EXPECT_TRUE(res.has_value()) << res.error().message();
      continue;
    }
    ASSERT_FALSE(res.has_value());
    std::string want = c.want_err;
    // The temporary path is known only at run time, so it replaces the "@" here.
    want.replace(want.find('@'), 1, dir.path());
    EXPECT_EQ(res.error().message(), want);
  }
}

TEST(RootNames, ValidUsername) {
  struct Case {
    std::string name;
    bool want;
  };
  // The two long names mark the limit: 1 + 31 = 32 characters pass and 1 + 32 = 33 do not.
  const Case cases[] = {
      {"a", true},
      {"bob_2", true},
      {"a" + std::string(31, 'b'), true},
      {"a" + std::string(32, 'b'), false},
      {"", false},
      {"1bob", false},
      {"_bob", false},
      {"Bob", false},
      {"bo-b", false},
      {"bo.b", false},
      {"bob\n", false},
      {"../x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidUsername(c.name), c.want) << c.name;
}

TEST(RootNames, ValidDomain) {
  std::string label63(63, 'a');
  // 63+1+63+1+63+1+61 = 253 characters.
  std::string d253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct Case {
    std::string name;
    bool want;
  };
  // With one more "b", d253 has 254 characters and fails on total length alone, as its last label
  // is then only 62 long. The label of 64 characters gets through the pattern and is refused by
  // the separate label check.
  const Case cases[] = {
      {"example.com", true},
      {"EXAMPLE.COM", true},
      {"example.com.", true},
      {"a-b.c0", true},
      {"x." + label63, true},
      {d253, true},
      {d253 + "b", false},
      {"localhost", false},
      {"-a.com", false},
      {"a-.com", false},
      {"x." + label63 + "a", false},
      {"a..com", false},
      {"example.com..", false},
      {"exa_mple.com", false},
      {"example.com\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidDomain(c.name), c.want) << c.name;
}

TEST(RootNames, CanonicalDomain) {
  std::string label63(63, 'a');
  std::string d253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct Case {
    std::string name;
    std::string want;  // "" when refused
  };
  // "man." is refused because one label remains once the dot is gone, and "man.test.." because
  // only one dot is removed.
  const Case cases[] = {
      {"man.test", "man.test"},
      {"man.test.", "man.test"},
      {"MAN.TEST", "man.test"},
      {"Man.Test.", "man.test"},
      // The final dot does not count against the name's 253 characters.
      {d253 + ".", d253},
      {d253 + "b", ""},
      {".", ""},
      {"", ""},
      {"man.test..", ""},
      {"man..test", ""},
      {".man.test", ""},
      {"man.", ""},
      {"man", ""},
      {" man.test", ""},
  };
  for (const Case& c : cases) {
    Result<std::string> got = CanonicalDomain(c.name);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name;
      // The message must quote the name as it was given, before the dot is removed or the case
      // lowered.
      EXPECT_EQ(got.error().message(), "invalid domain " + Quote(c.name));
    } else {
      // Stops the test on failure, because the next line dereferences the result.
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace zorvik::da
