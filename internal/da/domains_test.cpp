/*
 * Runs domain loading, listing and owner lookup against real files in a temporary DirectAdmin
 * tree. The fixture gives each test its own tree, with bob as the usual account and alpha.test as
 * the usual domain. A test writes the files it needs, calls the library and compares fields,
 * errors or JSON text. Where a file has to be unreadable, a directory is created under its name,
 * so the path exists but reading it fails.
 */
#include "internal/da/domains.h"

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
using Clock = std::chrono::system_clock;

class DomainTree : public ::testing::Test {
 protected:
  DomainTree() : root_(Root::Open(dir_.path())) {
    // data/users has to exist before accounts can be listed; without it DomainOwner fails with an
    // error other than kNotFound, as the end of the Owner test shows. No account is created here:
    // bob's directory appears with the first file written for him.
    dir_.MkdirAll("data/admin");
    dir_.MkdirAll("data/users");
  }
  // Writes a file of bob's domain group: "alpha.test" + suffix.
  void Domain(std::string_view suffix, std::string_view content,
              std::string_view domain = "alpha.test") {
    dir_.WriteFile("data/users/bob/domains/" + std::string(domain) + std::string(suffix), content);
  }
  void Write(std::string_view rel, std::string_view content) { dir_.WriteFile(rel, content); }

  // Inside zorvik::da the plain name testing means zorvik::testing, which is why GoogleTest's
  // names are written with a leading ::. Declared before root_, which is built from its path.
  testing::TempDir dir_;
  Root root_;
};

TEST_F(DomainTree, DomainFile) {
  // The spelling of the domain is kept in the path; nothing is lowered on the way.
  auto path = domainFile(root_, "bob", "Alpha.TEST", ".conf");
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, dir_.path() + "/data/users/bob/domains/Alpha.TEST.conf");

  struct Case {
    const char* account;
    const char* domain;
    const char* want;
  } cases[] = {
      {"bob", "alpha..test", "invalid domain \"alpha..test\""},
      {"bob", "../../admin/x.test", "invalid domain \"../../admin/x.test\""},
      {"bob", "alpha", "invalid domain \"alpha\""},
      {"Bob", "alpha.test", "invalid username \"Bob\""},
      {"", "alpha.test", "invalid username \"\""},
  };
  for (const Case& c : cases) {
    auto r = domainFile(root_, c.account, c.domain, ".conf");
    ASSERT_FALSE(r) << c.account << " " << c.domain;
    EXPECT_EQ(r.error().message(), c.want);
    // LoadDomain must pass on the same error. No file of bob exists in this test, so a "not found"
    // here would mean that the disk was consulted before the names were checked.
    auto d = LoadDomain(root_, c.account, c.domain);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), c.want);
  }
}

TEST_F(DomainTree, SettingsFromConf) {
  struct Case {
    const char* name;
    const char* conf;
    const char* want_name;
    const char* want_user;
    // Only the exact text "no" switches a domain off; the rows with "No" and "off" stay active.
    bool active;
    std::vector<std::string> ips;
  } cases[] = {
      {"no keys", "", "alpha.test", "bob", true, {}},
      {"active no", "active=no\n", "alpha.test", "bob", false, {}},
      {"active No", "active=No\n", "alpha.test", "bob", true, {}},
      {"active off", "active=off\n", "alpha.test", "bob", true, {}},
      {"stored name and user",
       "domain=Alpha.Test\nusername=robert\n",
       "Alpha.Test",
       "robert",
       true,
       {}},
      {"ip fallback", "ip=192.0.2.10\n", "alpha.test", "bob", true, {"192.0.2.10"}},
      {"empty ip", "ip=\n", "alpha.test", "bob", true, {}},
  };
  for (const Case& c : cases) {
    // Each row overwrites the same .conf, so a row sees its own keys only. No .ip_list is written,
    // which leaves the ip key as the only source for IPs.
    Domain(".conf", c.conf);
    auto d = LoadDomain(root_, "bob", "alpha.test");
    ASSERT_TRUE(d) << c.name << ": " << d.error().message();
    EXPECT_EQ(d->Name, c.want_name) << c.name;
    EXPECT_EQ(d->Username, c.want_user) << c.name;
    EXPECT_EQ(d->Active, c.active) << c.name;
    EXPECT_EQ(d->IPs, c.ips) << c.name;
  }
}

TEST_F(DomainTree, WholeGroup) {
  // The empty bandwidth must read as unlimited and quota=100 as a limit of 100. The key "extra"
  // has no field of its own and must survive in Raw.
  Domain(".conf",
         "domain=alpha.test\nusername=bob\ndefaultdomain=yes\nsuspended=no\nip=192.0.2.10\n"
         "php=ON\ncgi=OFF\nssl=ON\nforce_ssl=1\nopen_basedir=ON\nsafemode=OFF\n"
         "UseCanonicalName=ON\nbandwidth=\nquota=100\nphp1_select=2\nextra=kept\n");
  // Holds other addresses than the ip key, which shows that the list wins over the fallback. The
  // blank line is dropped and the spaces around the second address are trimmed.
  Domain(".ip_list", "192.0.2.20\n\n 2001:db8::1 \n");
  Domain(".subdomains", "www\nshop\n");
  Domain(".pointers", "beta.test=alias\ngamma.test=pointer\n");
  // Covers the three outcomes of a number: 12.5 is taken as it is, "abc" becomes 0 and " 3 " is
  // trimmed to 3.
  Domain(".usage", "bandwidth=12.5\nquota=abc\nlog_quota= 3 \n");
  Domain(".cert", "-----BEGIN CERTIFICATE-----\n");
  Domain(".cert.creation_time", " 1700000000\n");

  auto d = LoadDomain(root_, "bob", "alpha.test");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_TRUE(d->DefaultDomain);
  EXPECT_FALSE(d->Suspended);
  EXPECT_EQ(d->IP, "192.0.2.10");
  EXPECT_THAT(d->IPs, ElementsAre("192.0.2.20", "2001:db8::1"));
  EXPECT_TRUE(d->PHP);
  EXPECT_FALSE(d->CGI);
  EXPECT_TRUE(d->SSL);
  EXPECT_TRUE(d->ForceSSL);
  EXPECT_TRUE(d->OpenBasedir);
  EXPECT_FALSE(d->SafeMode);
  EXPECT_TRUE(d->UseCanonicalName);
  EXPECT_TRUE(d->Bandwidth.Unlimited);
  EXPECT_EQ(d->Quota, (Limit{false, 100}));
  EXPECT_EQ(d->PHPSelect, "2");
  EXPECT_THAT(d->Subdomains, ElementsAre("www", "shop"));
  EXPECT_THAT(d->Pointers, ElementsAre(Pointer{"beta.test", true}, Pointer{"gamma.test", false}));
  EXPECT_EQ(d->BandwidthUsed, 12.5);
  EXPECT_EQ(d->QuotaUsed, 0);
  EXPECT_EQ(d->LogQuotaUsed, 3);
  EXPECT_TRUE(d->HasCert);
  EXPECT_EQ(d->CertCreated, Clock::time_point(std::chrono::seconds(1700000000)));
  EXPECT_EQ(d->Raw.at("extra"), "kept");
  // Shows that the parsed file keeps file order: in the sorted Raw map the first key would be
  // UseCanonicalName, since capitals sort before small letters.
  EXPECT_EQ(d->KV().Keys().front(), "domain");
}

TEST_F(DomainTree, OptionalFilesMissingOrDamaged) {
  struct Case {
    const char* name;
    const char* creation_time;  // nullptr: no file
  } cases[] = {{"no files", nullptr}, {"zero", "0\n"}, {"word", "soon\n"}, {"negative", "-4"}};
  for (const Case& c : cases) {
    // A tree of its own for each row, so that a creation time written for one row cannot reach
    // another.
    testing::TempDir dir;
    Root root = Root::Open(dir.path());
    dir.WriteFile("data/users/bob/domains/alpha.test.conf", "ip=192.0.2.10\n");
    if (c.creation_time) {
      dir.WriteFile("data/users/bob/domains/alpha.test.cert.creation_time", c.creation_time);
    }
    auto d = LoadDomain(root, "bob", "alpha.test");
    ASSERT_TRUE(d) << c.name << ": " << d.error().message();
    EXPECT_THAT(d->Subdomains, IsEmpty()) << c.name;
    EXPECT_THAT(d->Pointers, IsEmpty()) << c.name;
    EXPECT_EQ(d->BandwidthUsed, 0) << c.name;
    EXPECT_EQ(d->QuotaUsed, 0) << c.name;
    EXPECT_EQ(d->LogQuotaUsed, 0) << c.name;
    EXPECT_FALSE(d->HasCert) << c.name;
    EXPECT_FALSE(d->CertCreated) << c.name;
    // The assignment converts through to_json, which sends an unset creation time as the year 1
    // text expected below instead of leaving the field out.
    nlohmann::ordered_json j = *d;
    EXPECT_EQ(j["cert_created"], "0001-01-01T00:00:00Z") << c.name;
    EXPECT_EQ(j["has_cert"], false) << c.name;
  }
}

TEST_F(DomainTree, UnreadableSideFilesAreIgnored) {
  Domain(".conf", "ip=192.0.2.10\n");
  dir_.MkdirAll("data/users/bob/domains/alpha.test.ip_list");
  dir_.MkdirAll("data/users/bob/domains/alpha.test.pointers");
  dir_.MkdirAll("data/users/bob/domains/alpha.test.usage");
  auto d = LoadDomain(root_, "bob", "alpha.test");
  ASSERT_TRUE(d) << d.error().message();
  // The .ip_list path is a directory, so reading it yields nothing and the single ip from .conf
  // takes its place.
  EXPECT_THAT(d->IPs, ElementsAre("192.0.2.10"));
  EXPECT_THAT(d->Pointers, IsEmpty());
  EXPECT_EQ(d->BandwidthUsed, 0);
}

TEST_F(DomainTree, ConfErrors) {
  auto missing = LoadDomain(root_, "bob", "alpha.test");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kNotFound));
  EXPECT_EQ(missing.error().message(), "not found");

  // This path exists but cannot be read, so the error must stay distinct from the one for a domain
  // that does not exist.
  dir_.MkdirAll("data/users/bob/domains/beta.test.conf");
  auto unreadable = LoadDomain(root_, "bob", "beta.test");
  ASSERT_FALSE(unreadable);
  EXPECT_FALSE(unreadable.error().Is(kNotFound)) << unreadable.error().message();
}

TEST_F(DomainTree, ListsAndAllDomains) {
  // ghost.test gets no .conf: Domains still returns it, while AllDomains leaves it out, giving two
  // results for three names. The blank line and the spaces around beta.test must disappear as
  // well.
  Write("data/users/bob/domains.list", "alpha.test\n\nghost.test\n beta.test \n");
  // An empty .conf is enough for a domain to load; its Name then comes from the name asked for.
  Domain(".conf", "");
  Domain(".conf", "", "beta.test");

  auto names = Domains(root_, "bob");
  ASSERT_TRUE(names);
  EXPECT_THAT(*names, ElementsAre("alpha.test", "ghost.test", "beta.test"));

  auto all = AllDomains(root_, "bob");
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Name, "alpha.test");
  EXPECT_EQ((*all)[1].Name, "beta.test");

  // carol has no directory at all, which counts as an empty list and not as an error.
  auto none = AllDomains(root_, "carol");
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());

  auto bad = AllDomains(root_, "Bob");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid username \"Bob\"");
  // A list that exists but cannot be read does fail the call, unlike a single domain that cannot
  // be loaded.
  dir_.MkdirAll("data/users/dave/domains.list");
  EXPECT_FALSE(AllDomains(root_, "dave"));
}

TEST_F(DomainTree, Owner) {
  for (const char* name : {"alice", "bob", "carol", "dave"}) {
    Write("data/users/" + std::string(name) + "/user.conf", "");
  }
  Write("data/users/bob/domains.list", "other.test\nalpha.test\n");
  // alpha.test is now listed by both bob and dave; the lookups below expect bob, the earlier
  // account.
  Write("data/users/dave/domains.list", "alpha.test\n");
  // A line written with a final dot still names the domain.
  Write("data/users/carol/domains.list", "Dotted.Test.\n");
  dir_.MkdirAll("data/users/alice/domains.list");  // unreadable: passed over
  // Listed by an entry that is not an account: not considered.
  Write("data/users/Zed/user.conf", "");
  // The capital letter makes Zed an invalid username, as with Bob in the tests above, so zed.test
  // must come out as not found.
  Write("data/users/Zed/domains.list", "zed.test\n");

  struct Case {
    const char* domain;
    const char* owner;  // nullptr: not found
  } cases[] = {{"alpha.test", "bob"},
               {"ALPHA.test", "bob"},
               {"Other.Test", "bob"},
               {"alpha.test.", "bob"},
               {"Alpha.Test.", "bob"},
               {"dotted.test", "carol"},
               {"zed.test", nullptr},
               {"nowhere.test", nullptr}};
  for (const Case& c : cases) {
    auto owner = DomainOwner(root_, c.domain);
    if (c.owner) {
      ASSERT_TRUE(owner) << c.domain << ": " << owner.error().message();
      EXPECT_EQ(*owner, c.owner) << c.domain;
    } else {
      ASSERT_FALSE(owner) << c.domain;
      EXPECT_TRUE(owner.error().Is(kNotFound)) << c.domain;
    }
  }
  auto bad = DomainOwner(root_, "bad..test");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid domain \"bad..test\"");
  // A lone dot is not a domain either, and the message quotes the name as it was passed.
  EXPECT_EQ(DomainOwner(root_, ".").error().message(), "invalid domain \".\"");

  // With no data/users the accounts cannot be listed. That must not look like "no account has this
  // domain".
  testing::TempDir empty;
  auto no_users = DomainOwner(Root::Open(empty.path()), "alpha.test");
  ASSERT_FALSE(no_users);
  EXPECT_FALSE(no_users.error().Is(kNotFound));
}

TEST_F(DomainTree, JSONShape) {
  Domain(".conf", "ip=192.0.2.10\nbandwidth=500\nquota=2.5\n");
  Domain(".pointers", "beta.test=alias\n");
  Domain(".usage", "bandwidth=3\nquota=1.5\n");
  auto d = LoadDomain(root_, "bob", "alpha.test");
  ASSERT_TRUE(d);
  nlohmann::ordered_json j = *d;
  // Comparing the whole text fixes the field order too. Whole numbers are sent without a fraction:
  // the usage of 3 is held as a double but appears as 3, next to 1.5. php1_select is missing
  // because no value was set.
  EXPECT_EQ(j.dump(),
            R"({"domain":"alpha.test","username":"bob","active":true,"defaultdomain":false,)"
            R"("suspended":false,"ip":"192.0.2.10","ips":["192.0.2.10"],"php":false,)"
            R"("cgi":false,"ssl":false,"force_ssl":false,"open_basedir":false,)"
            R"("safemode":false,"UseCanonicalName":false,"bandwidth":500,"quota":2.5,)"
            R"("subdomains":[],"pointers":[{"name":"beta.test","alias":true}],)"
            R"("bandwidth_used":3,"quota_used":1.5,"log_quota_used":0,)"
            R"("cert_created":"0001-01-01T00:00:00Z","has_cert":false})");
  // Set directly on the loaded value, to show that the field appears once it is not empty.
  d->PHPSelect = "1";
  j = *d;
  EXPECT_EQ(j["php1_select"], "1");
}

}  // namespace
}  // namespace zorvik::da
