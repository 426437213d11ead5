/*
 * Exercises the settings planner, the ownership check and the FTP reader against a demo tree in a
 * temporary folder. The planner's results are inspected as change sets and never applied, so the
 * files on disk change solely through the tests' own writes. One table covers accepted changes
 * with their reason, tasks and resulting keys; another covers refusals with their exact messages.
 * The fixture supplies the account, whose features and limits are set in memory and not read from
 * the tree.
 */
#include "internal/domains/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "internal/da/kv.h"
#include "internal/da/root.h"
#include "testing/tempdir.h"

namespace zorvik::domains {
namespace {

// bob.test of the demo tree, planned for an account whose features and
// limits each case sets.
class ModifyDomainTest : public ::testing::Test {
 protected:
  // The tree has to be written before the root is opened on it, and the original text is read last
  // because Conf() needs the open root. Php and ssl are granted while cgi is stored as false, so
  // both outcomes of the feature check can be reached.
  void SetUp() override {
    testing::WriteDemoTree(dir_.path());
    root_ = da::Root::Open(dir_.Path("directadmin"));
    bob_.Username = "bob";
    bob_.Features = {{"php", true}, {"cgi", false}, {"ssl", true}};
    original_ = testing::ReadFileOrEmpty(Conf());
  }
  std::string Conf(const std::string& domain = "bob.test") const {
    return root_.User("bob", "domains", domain + ".conf");
  }
  // Appends lines to bob.test.conf (a later line of a key wins).
  void AppendConf(const std::string& lines) {
    dir_.WriteFile("directadmin/data/users/bob/domains/bob.test.conf",
                   testing::ReadFileOrEmpty(Conf()) + lines, 0600);
  }
  // Encodes the tasks in queue order, so a comparison with plain strings checks their content and
  // their sequence together.
  static std::vector<std::string> Tasks(const da::ChangeSet& set) {
    std::vector<std::string> out;
    for (const da::Task& t : set.Tasks) out.push_back(t.Encode());
    return out;
  }

  // Declared before root_, so it is destroyed after it and the folder outlives the root opened
  // inside.
  testing::TempDir dir_;
  da::Root root_;
  da::Account bob_;
  std::string original_;  // bob.test.conf as the demo tree writes it
};

// The encoded forms of the two tasks ModifyDomain can queue. The rewrite comes first in the
// expected lists because it is queued before the changed keys are searched for the cache task.
const std::string kRewrite = "action=rewrite&user=bob&value=httpd";
const std::string kSafemode = "action=cache&value=safemode";

// Runs each accepted request and compares the reason, the tasks and the resulting keys with the
// table. Requests that match the stored text must give a set without files.
TEST_F(ModifyDomainTest, Changes) {
  struct Case {
    std::string name;
    std::string conf_extra;  // appended to bob.test.conf first
    DomainSettings settings;
    std::string why;                                        // "" when nothing changes
    std::vector<std::string> tasks;                         // when something changes
    std::vector<std::pair<std::string, std::string>> keys;  // expected in the file; "-" absent
  };
  auto limit = [](double v) { return da::Limit{false, v}; };
  const da::Limit unlimited{true, 0};
  // Several rows differ from their neighbour in one detail: "php=on" is rewritten for its letter
  // case alone, and switching php off passes without consulting the feature. The row with two
  // changes expects "php, bandwidth", the order of the steps in ModifyDomain, not that of the
  // sorted file.
  const std::vector<Case> cases = {
      {"empty body", "", {}, "", {}, {}},
      {"php already ON", "", {.PHP = true}, "", {}, {}},
      {"php on in lower case",
       "php=on\n",
       {.PHP = true},
       "domain settings: php",
       {kRewrite, kSafemode},
       {{"php", "ON"}}},
      {"php off needs no feature",
       "",
       {.PHP = false},
       "domain settings: php",
       {kRewrite, kSafemode},
       {{"php", "OFF"}}},
      {"cgi off unchanged", "", {.CGI = false}, "", {}, {}},
      {"force_ssl",
       "",
       {.ForceSSL = true},
       "domain settings: force_ssl",
       {kRewrite},
       {{"force_ssl", "yes"}}},
      {"ssl off", "", {.SSL = false}, "domain settings: ssl", {kRewrite}, {{"ssl", "OFF"}}},
      {"open_basedir off",
       "",
       {.OpenBasedir = false},
       "domain settings: open_basedir",
       {kRewrite, kSafemode},
       {{"open_basedir", "OFF"}}},
      {"safemode on",
       "",
       {.SafeMode = true},
       "domain settings: safemode",
       {kRewrite, kSafemode},
       {{"safemode", "ON"}}},
      {"bandwidth unlimited under a limit",
       "bandwidth=100\n",
       {.Bandwidth = unlimited},
       "domain settings: bandwidth",
       {kRewrite},
       {{"bandwidth", "unlimited"}}},
      {"bandwidth at the limit",
       "",
       {.Bandwidth = limit(5000)},
       "domain settings: bandwidth",
       {kRewrite},
       {{"bandwidth", "5000"}}},
      {"bandwidth fraction",
       "",
       {.Bandwidth = limit(2.5)},
       "domain settings: bandwidth",
       {kRewrite},
       {{"bandwidth", "2.5"}}},
      {"quota zero",
       "",
       {.Quota = limit(0)},
       "domain settings: quota",
       {kRewrite},
       {{"quota", "0"}}},
      {"php1_select trimmed",
       "",
       {.PHPSelect = " 3 "},
       "domain settings: php1_select",
       {kRewrite, kSafemode},
       {{"php1_select", "3"}}},
      {"php1_select 1 removes the key",
       "php1_select=2\n",
       {.PHPSelect = "1"},
       "domain settings: php1_select",
       {kRewrite, kSafemode},
       {{"php1_select", "-"}}},
      {"php1_select empty removes the key",
       "php1_select=2\n",
       {.PHPSelect = ""},
       "domain settings: php1_select",
       {kRewrite, kSafemode},
       {{"php1_select", "-"}}},
      {"php1_select 1 without the key", "", {.PHPSelect = "1"}, "", {}, {}},
      {"keys in the order they changed",
       "php=on\n",
       {.PHP = true, .Bandwidth = limit(10)},
       "domain settings: php, bandwidth",
       {kRewrite, kSafemode},
       {{"php", "ON"}, {"bandwidth", "10"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restoring the original text first keeps lines appended by one case out of the next.
    dir_.WriteFile("directadmin/data/users/bob/domains/bob.test.conf", original_, 0600);
    AppendConf(c.conf_extra);
    // The same finite limit of 5000 applies to each row. It makes the row asking for exactly 5000
    // a boundary test and shows that "unlimited" is accepted beneath it. Quota has no entry, so
    // any quota that is not negative passes.
    bob_.Limits = {{"bandwidth", limit(5000)}};
    auto set = ModifyDomain(root_, bob_, "bob.test", c.settings);
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(set->Title, "Modify domain bob.test");
    if (c.why.empty()) {
      // The title was already checked above, so this also shows that a title alone does not make a
      // set count as non-empty.
      EXPECT_TRUE(set->Empty());
      continue;
    }
    ASSERT_EQ(set->Files.size(), 1u);
    const da::FileChange& f = set->Files[0];
    EXPECT_EQ(f.Path, Conf());
    EXPECT_EQ(f.Mode, 0600u);
    // A settings write names no owner, unlike the certificate files, which carry one.
    EXPECT_EQ(f.Owner, "");
    EXPECT_EQ(f.Why, c.why);
    EXPECT_EQ(Tasks(*set), c.tasks);
    // The planned data is parsed again, so the expectations concern keys and values and not the
    // layout of the text.
    auto kv = da::ParseKV(f.Data);
    ASSERT_TRUE(kv);
    for (const auto& [key, want] : c.keys) {
      if (want == "-") {
        EXPECT_FALSE(kv->Has(key)) << key;
      } else {
        EXPECT_EQ(kv->Get(key), want) << key;
      }
    }
  }
}

// Checks the exact message of each refusal; the rows vary the account's limits along with the
// request, since both decide the outcome.
TEST_F(ModifyDomainTest, Refusals) {
  struct Case {
    DomainSettings settings;
    std::map<std::string, da::Limit> limits;
    std::string error;
  };
  // The negative quota is tried with no account limit, a finite one and an unlimited one, because
  // the limit test does not catch it: -1 is not above 100. "02" is refused since the slot is
  // compared as text and not as a number.
  const std::vector<Case> cases = {
      {{.CGI = true}, {}, "cgi is not enabled for this account"},
      {{.Bandwidth = da::Limit{false, 6000}},
       {{"bandwidth", da::Limit{false, 5000}}},
       "domain bandwidth cannot exceed the account limit of 5000"},
      {{.Quota = da::Limit{false, -1}}, {}, "quota cannot be negative"},
      {{.Quota = da::Limit{false, -1}},
       {{"quota", da::Limit{false, 100}}},
       "quota cannot be negative"},
      {{.Quota = da::Limit{false, -1}},
       {{"quota", da::Limit{true, 0}}},
       "quota cannot be negative"},
      {{.PHPSelect = "5"}, {}, "php1_select must be 1-4"},
      {{.PHPSelect = "02"}, {}, "php1_select must be 1-4"},
      // An earlier step's change in memory is dropped with the error.
      {{.PHP = false, .Bandwidth = da::Limit{false, 6000}},
       {{"bandwidth", da::Limit{false, 5000}}},
       "domain bandwidth cannot exceed the account limit of 5000"},
  };
  for (const Case& c : cases) {
    bob_.Limits = c.limits;
    auto set = ModifyDomain(root_, bob_, "bob.test", c.settings);
    ASSERT_FALSE(set) << c.error;
    EXPECT_EQ(set.error().message(), c.error);
  }

  // Here the feature is missing from the map, whereas the cgi row above has it stored as false;
  // both must be refused. The file already says ON, so this also shows that the feature test
  // precedes the comparison.
  bob_.Features.erase("php");
  auto no_php = ModifyDomain(root_, bob_, "bob.test", {.PHP = true});
  ASSERT_FALSE(no_php);
  EXPECT_EQ(no_php.error().message(), "php is not enabled for this account");

  // Switching php off needs no feature, so the error can come only from loading a domain this
  // account lacks.
  auto missing = ModifyDomain(root_, bob_, "alice.test", {.PHP = false});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kNotFound));
  // Even an empty request is refused, because the domain is loaded before any setting is looked
  // at.
  auto bad = ModifyDomain(root_, bob_, "../bob.test", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid domain \"../bob.test\"");
}

TEST_F(ModifyDomainTest, WritesTheFileItReadSortedWithUnknownKeys) {
  // A "domain" key naming another domain must not redirect the write.
  AppendConf("domain=alice.test\nzz_custom=kept\n");
  auto set = ModifyDomain(root_, bob_, "bob.test", {.ForceSSL = true});
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_EQ(set->Files.size(), 1u);
  EXPECT_EQ(set->Files[0].Path, Conf());
  const std::string& data = set->Files[0].Data;
  // Sorting is by byte value, which puts capitals before small letters, so UseCanonicalName has to
  // open the file and active follows it.
  EXPECT_EQ(data.find("UseCanonicalName=OFF\nactive=yes\n"), 0u) << data;
  EXPECT_NE(data.find("force_ssl=yes\n"), std::string::npos);
  // A key the panel does not know survives because the whole loaded record is written back, not
  // just the known settings.
  EXPECT_NE(data.find("zz_custom=kept\n"), std::string::npos);
  auto kv = da::ParseKV(data);
  ASSERT_TRUE(kv);
  std::vector<std::string> keys = kv->Keys();
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST_F(ModifyDomainTest, CheckDomainOwned) {
  struct Case {
    std::string domain;
    bool owned;
  };
  // The last row ends in the UTF-8 bytes of U+017F, which full Unicode folding would turn into "s"
  // and so match bob.test.
  const std::vector<Case> cases = {
      {"bob.test", true},         {"BOB.Test", true},
      {" bob.test", false},  // compared as given
      {"alice.test", false},      {"", false},
      {"bob.te\xc5\xbft", false},  // long s: no Unicode folding onto "s"
  };
  for (const Case& c : cases) {
    auto got = checkDomainOwned(root_, bob_, c.domain);
    if (c.owned) {
      EXPECT_TRUE(got) << c.domain;
    } else {
      ASSERT_FALSE(got) << c.domain;
      EXPECT_TRUE(got.error().Is(kNotFound)) << c.domain;
    }
  }
  // A username that fails validation must stay distinguishable from a domain that is simply not
  // owned, so the error may not be kNotFound.
  da::Account bad;
  bad.Username = "../bob";
  auto got = checkDomainOwned(root_, bad, "bob.test");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().Is(kNotFound));
  EXPECT_EQ(got.error().message(), "invalid username \"../bob\"");
}

TEST_F(ModifyDomainTest, LoadFTPConf) {
  auto ftp = LoadFTPConf(root_, "bob", "bob.test");
  ASSERT_TRUE(ftp) << ftp.error().message();
  EXPECT_FALSE(ftp->Anonymous);
  EXPECT_EQ(ftp->DefaultRoot, dir_.Path("home/bob/domains/bob.test/public_ftp"));
  EXPECT_EQ(ftp->MaxClients, 10);
  EXPECT_EQ(ftp->MaxLoginAttempts, 3);
  EXPECT_EQ(ftp->ServerAdmin, "webmaster@bob.test");
  EXPECT_EQ(ftp->ServerName, "ProFTPd");
  // Raw also exposes keys that have no field of their own, such as ip.
  EXPECT_EQ(ftp->Raw.at("ip"), "192.0.2.20");

  // The last line differs from the first in letter case alone. Were keys folded, the later "no"
  // would win and Anonymous would come out false.
  dir_.WriteFile("directadmin/data/users/bob/domains/bob.test.ftp",
                 "Anonymous=ON\nAnonymousUpload=yes\nMaxClients= 7 \nMaxLoginAttempts=x\n"
                 "anonymous=no\n",
                 0600);
  ftp = LoadFTPConf(root_, "bob", "bob.test");
  ASSERT_TRUE(ftp);
  EXPECT_TRUE(ftp->Anonymous);  // keys matched with their letter case
  EXPECT_TRUE(ftp->AnonymousUpload);
  EXPECT_EQ(ftp->MaxClients, 7);
  EXPECT_EQ(ftp->MaxLoginAttempts, 0);

  // No settings file exists for this name, yet the result is an empty record and not an error.
  // Whether the account holds the domain is a separate question, answered by checkDomainOwned.
  auto none = LoadFTPConf(root_, "bob", "other.test");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->MaxClients, 0);
  EXPECT_TRUE(none->Raw.empty());
  auto bad = LoadFTPConf(root_, "bob", "bad..test");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid domain \"bad..test\"");
}

}  // namespace
}  // namespace zorvik::domains
