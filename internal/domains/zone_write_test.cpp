/*
 * Plans zone additions and removals inside a temporary DirectAdmin tree, compares the rendered
 * text, planned changes and error messages, and lets BIND's own checkers judge what lands on disk.
 * The fixture writes both templates and points the path settings at the tree. A test then builds a
 * change set with AddZone or RemoveZone, inspects it, writes it out through Apply and reads the
 * files back. The path settings outlive a fixture object, so teardown resets them. The last test
 * repeats an addition under injected faults and requires that a further addition can still
 * succeed.
 */
#include "internal/domains/zone_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "internal/da/applyfaults_testutil.h"
#include "internal/da/changeset.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/domains/zone.h"
#include "testing/exec.h"
#include "testing/tempdir.h"

namespace zorvik::domains {
namespace {

// named.db and zone.conf written from their documented variables.
constexpr char kNamedDB[] =
    "$TTL |DEFAULT_TTL|\n"
    "@\tIN\tSOA\t|NS1|\t|EMAIL| (\n"
    "\t\t|SERIAL| ; serial\n"
    "\t\t3600 3600 1209600 |DEFAULT_TTL| )\n"
    "\n"
    "|NS|\n"
    "|A|\n"
    "|MX|\n"
    "|TXT|\n"
    "|*if AAAA|\n"
    "|AAAA|\n"
    "|*endif|\n";
// Ends in its only newline, because AddZone refuses a registration that renders to more than one
// line. For bob.test it gives zone "bob.test" with file "<named_>/bob.test.db".
constexpr char kZoneConf[] = "zone \"|DOMAIN|\" { type master; file \"|PATH|/|DOMAIN|.db\"; };\n";

// GoogleTest builds a new object for each test, so every test starts with its own temporary tree
// and no registrations left by another.
class ZoneWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile("da/data/templates/named.db", kNamedDB);
    dir_.WriteFile("da/data/templates/zone.conf", kZoneConf);
    dir_.MkdirAll("da/data/users");
    dir_.MkdirAll("da/data/admin");
    root_ = da::Root::Open(dir_.Path("da"));
    named_ = dir_.MkdirAll("named");
    // Only the path is set here. A test that needs existing registrations writes the file itself
    // before it plans.
    conf_ = dir_.Path("named.conf.local");
    da::SetPathSetting("named_conf", conf_);
    da::SetPathSetting("zone_owner", "0:1");
    // The stub exits 0, so the reload command in a set succeeds without a running name server.
    da::SetPathSetting("rndc_bin", dir_.WriteFile("rndc", "#!/bin/sh\nexit 0\n", 0755));
  }
  void TearDown() override { da::ResetPathSettingsForTesting(); }

  // A failed assertion leaves only this helper, not the calling test, which goes on to its next
  // statement.
  void Apply(const da::ChangeSet& set) {
    auto out = da::Apply(root_, platform::CancelToken(), set, dir_.Path("backups"));
    ASSERT_TRUE(out.ok()) << out.err->message();
  }
  // named-checkconf -z over a named.conf that includes the registrations.
  void CheckConf() {
    // With -z the checker also loads the primary zones, so a registration that points at a missing
    // or broken zone file fails here, not just bad syntax.
    std::string main = dir_.WriteFile(
        "named.conf", "options { directory \"" + named_ + "\"; };\ninclude \"" + conf_ + "\";\n");
    auto r = testing::Exec({"/usr/bin/named-checkconf", "-z", main});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err << testing::ReadFileOrEmpty(conf_);
  }
  // Fixes the domain, address, first name server and serial, and leaves the email empty, so
  // callers vary only what they test. A render error is recorded as a failure and yields an empty
  // string.
  std::string Render(std::string ipv6, std::string ns2, std::string extra, int64_t ttl) {
    auto r = RenderZone(root_, "bob.test", "192.0.2.1", ipv6, "ns1.bob.test.", ns2, "", ttl,
                        extra, 2024010101);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or("");
  }

  testing::TempDir dir_;
  da::Root root_;
  std::string named_, conf_;
};

TEST_F(ZoneWriteTest, RendersStandardRecords) {
  // A TTL of 0 becomes 14400 and the empty email becomes hostmaster.bob.test. The name server
  // ns2.other.test gains its final dot but no A record, as it lies outside the zone, while
  // ns1.bob.test. gets one. Without an IPv6 address the AAAA block leaves no line behind.
  std::string z = Render("", "ns2.other.test", "", 0);
  EXPECT_EQ(z,
            "$TTL 14400\n"
            "@\tIN\tSOA\tns1.bob.test.\thostmaster.bob.test. (\n"
            "\t\t2024010101 ; serial\n"
            "\t\t3600 3600 1209600 14400 )\n"
            "\n"
            "bob.test.\t14400\tIN\tNS\tns1.bob.test.\n"
            "bob.test.\t14400\tIN\tNS\tns2.other.test.\n"
            "ftp\t14400\tIN\tA\t192.0.2.1\n"
            "mail\t14400\tIN\tA\t192.0.2.1\n"
            "ns1.bob.test.\t14400\tIN\tA\t192.0.2.1\n"
            "pop\t14400\tIN\tA\t192.0.2.1\n"
            "bob.test.\t14400\tIN\tA\t192.0.2.1\n"
            "smtp\t14400\tIN\tA\t192.0.2.1\n"
            "www\t14400\tIN\tA\t192.0.2.1\n"
            "bob.test.\t14400\tIN\tMX\t10 mail.bob.test.\n"
            "bob.test.\t14400\tIN\tTXT\t\"v=spf1 a mx ip4:192.0.2.1 ~all\"\n");
  // The trailing space of the extra SPF text must not survive: exactly one space stands before
  // ~all. An empty second name server leaves no record that mentions ns2.
  std::string v6 = Render("2001:db8::1", "", "include:mx.test ", 3600);
  EXPECT_NE(v6.find("\"v=spf1 a mx ip4:192.0.2.1 ip6:2001:db8::1 include:mx.test ~all\""),
            std::string::npos);
  EXPECT_NE(v6.find("www\t3600\tIN\tAAAA\t2001:db8::1\n"), std::string::npos);
  EXPECT_EQ(v6.find("ns2"), std::string::npos);
  // Extra text of spaces alone counts as none, so no double space appears before ~all.
  EXPECT_NE(Render("", "", "   ", 0).find("192.0.2.1  ~all\""), std::string::npos);
  // A long SPF text is cut into strings BIND accepts.
  std::string long_spf = Render("", "", std::string(300, 'a'), 0);
  // One TXT string holds at most 255 bytes, so 300 extra characters must produce at least one
  // closing and reopening quote.
  EXPECT_NE(long_spf.find("\" \""), std::string::npos);
}

TEST_F(ZoneWriteTest, RenderRefusals) {
  // Each row is valid except for the one field its error names. A lone "." counts as no name
  // server, and the expected text for the name with a line break lacks its last dot, so the dot is
  // cut before the check. Quotes, backslashes and line breaks are refused in SPF text because they
  // could end or alter the quoted string.
  struct {
    std::string domain, ipv4, ipv6, ns1, ns2, email, extra, err;
  } cases[] = {
      {"bad..test", "192.0.2.1", "", "ns1.x.test", "", "", "", "invalid domain"},
      {"bob.test", "2001:db8::1", "", "ns1.x.test", "", "", "",
       "a valid IPv4 address is required for the zone"},
      {"bob.test", "::ffff:192.0.2.1", "", "ns1.x.test", "", "", "",
       "a valid IPv4 address is required for the zone"},
      {"bob.test", "192.0.2.1", "", ".", "", "", "", "ns1 is required"},
      {"bob.test", "192.0.2.1", "192.0.2.1", "ns1.x.test", "", "", "", "invalid IPv6 address"},
      {"bob.test", "192.0.2.1", "", "ns1.x.test\n@ IN NS evil.", "", "", "",
       "invalid name server \"ns1.x.test\\n@ IN NS evil\""},
      {"bob.test", "192.0.2.1", "", "ns1.x.test", "_ns.x.test", "", "",
       "invalid name server \"_ns.x.test\""},
      {"bob.test", "192.0.2.1", "", "ns1.x.test", "", "a b. (", "", "invalid zone email \"a b. (\""},
      {"bob.test", "192.0.2.1", "", "ns1.x.test", "", "", "a\" ; x", "invalid SPF text"},
      {"bob.test", "192.0.2.1", "", "ns1.x.test", "", "", "a\\", "invalid SPF text"},
      {"bob.test", "192.0.2.1", "", "ns1.x.test", "", "", "a\nb", "invalid SPF text"},
  };
  for (const auto& c : cases) {
    auto r = RenderZone(root_, c.domain, c.ipv4, c.ipv6, c.ns1, c.ns2, c.email, 0, c.extra, 0);
    // Success compares as an empty string, which no row expects, so an input that is wrongly
    // accepted fails too.
    EXPECT_EQ(r ? "" : r.error().message(), c.err);
  }
}

TEST_F(ZoneWriteTest, AddThenRemoveZonesLoadInBind) {
  // The blank lines at both ends are there to be trimmed: the exact comparison below expects the
  // comment first and the zones straight after it.
  dir_.WriteFile("named.conf.local", "\n// local zones\n\n");
  for (std::string d : {"bob.test", "carol.test"}) {
    da::ChangeSet set;
    ASSERT_TRUE(AddZone(root_, set, named_, d, "192.0.2.1", "2001:db8::1", "ns1." + d, "ns2." + d,
                        "", 0, "", 0)
                    .has_value());
    // The order matters to the checks below: the zone file comes first, then named_conf with the
    // new line.
    ASSERT_EQ(set.Files.size(), 2u);
    EXPECT_EQ(set.Files[0].Path, named_ + "/" + d + ".db");
    EXPECT_EQ(set.Files[1].Mode, 0640u);
    EXPECT_EQ(set.Cmds.at(0).Args, std::vector<std::string>{"reload"});
    Apply(set);
    // The option -k fail turns doubtful host names from warnings into errors, and -q leaves the
    // exit code as the result.
    auto r = testing::Exec(
        {"/usr/bin/named-checkzone", "-q", "-k", "fail", d, named_ + "/" + d + ".db"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  std::string conf = testing::ReadFileOrEmpty(conf_);
  EXPECT_EQ(conf, "// local zones\n"
                  "zone \"bob.test\" { type master; file \"" + named_ + "/bob.test.db\"; };\n"
                  "zone \"carol.test\" { type master; file \"" + named_ + "/carol.test.db\"; };\n");
  CheckConf();
  // A serial of 0 takes today's.
  auto today = LoadZone(named_, "bob.test").value().SOA->Serial;
  EXPECT_EQ(today, zoneSerial(std::chrono::system_clock::now()));

  // The name servers differ from the first addition, yet it is refused: the registration in
  // named_conf decides, not the zone's content.
  da::ChangeSet again;
  auto dup = AddZone(root_, again, named_, "bob.test", "192.0.2.1", "", "ns1.x.test", "", "", 0,
                     "", 0);
  EXPECT_EQ(dup.error().message(), "zone bob.test already present in " + conf_);

  da::ChangeSet rm;
  ASSERT_TRUE(RemoveZone(root_, rm, named_, "bob.test").has_value());
  // The rewritten named_conf comes first, then the two deletions. No ".signed" file was ever made
  // here, so applying the set also shows that deleting an absent file is no error.
  ASSERT_EQ(rm.Files.size(), 3u);
  EXPECT_TRUE(rm.Files[1].Delete);
  EXPECT_EQ(rm.Files[2].Path, named_ + "/bob.test.db.signed");
  Apply(rm);
  EXPECT_EQ(testing::ReadFileOrEmpty(conf_).find("bob.test"), std::string::npos);
  EXPECT_TRUE(LoadZone(named_, "bob.test").error().Is(kNotFound));
  // The zone of carol.test must still load after its neighbour is gone.
  CheckConf();

  // Not registered: named.conf untouched, the files still go.
  da::ChangeSet other;
  ASSERT_TRUE(RemoveZone(root_, other, named_, "none.test").has_value());
  EXPECT_EQ(other.Files.size(), 2u);
}

TEST_F(ZoneWriteTest, RegistrationsOverSeveralLinesAndTemplateErrors) {
  dir_.WriteFile("named.conf.local",
                 "zone \"bob.test\" { type master; file \"/x/bob.test.db\"; };\n"
                 "zone \"bob.test\" { type master; file \"/x/bob.test.db\"; };\n"
                 "zone \"carol.test\" {\n  type master;\n};\n");
  da::ChangeSet twice;
  ASSERT_TRUE(RemoveZone(root_, twice, named_, "bob.test").has_value());
  // Both copies of the bob.test line go in one removal, and the block of carol.test stays byte for
  // byte.
  EXPECT_EQ(twice.Files[0].Data, "zone \"carol.test\" {\n  type master;\n};\n");
  da::ChangeSet block;
  // The first line of this block opens a brace that it does not close. Dropping that line alone
  // would leave the rest of the block as broken syntax, so the removal is refused.
  EXPECT_EQ(RemoveZone(root_, block, named_, "carol.test").error().message(),
            "zone carol.test is registered over several lines in " + conf_);

  // The custom copy takes the place of the standard template and renders two lines.
  dir_.WriteFile("da/data/templates/custom/zone.conf", "zone \"|DOMAIN|\" {\n};\n");
  da::ChangeSet multi;
  EXPECT_EQ(AddZone(root_, multi, named_, "dave.test", "192.0.2.1", "", "ns1.x.test", "", "", 0,
                    "", 0)
                .error()
                .message(),
            "zone.conf must render one line");
  // The custom zone.conf is still the two-line one, yet the error now comes from named.db, so the
  // zone is rendered before its registration.
  dir_.WriteFile("da/data/templates/custom/named.db", "|*if DOMAIN|\n");
  da::ChangeSet unbalanced;
  EXPECT_EQ(AddZone(root_, unbalanced, named_, "dave.test", "192.0.2.1", "", "ns1.x.test", "",
                    "", 0, "", 0)
                .error()
                .message(),
            "unbalanced |*if| in template");
}

}  // namespace
}  // namespace zorvik::domains

namespace zorvik::domains {
namespace {

// A zone and its registration through the fault table: afterwards adding
// it again plans and applies, or it is registered and its removal applies.
TEST_F(ZoneWriteTest, AddUnderFaultsLeavesOldOrNew) {
  // The unlink result is ignored because the zone file may not exist yet. The remaining bob.test
  // line shows up as existing content that a rewrite has to carry over.
  auto reset = [&] {
    ::unlink((named_ + "/dave.test.db").c_str());
    dir_.WriteFile("named.conf.local", "zone \"bob.test\" { type master; file \"/x/b.db\"; };\n");
  };
  // Returns the error instead of failing the test, since recover expects a refusal in some states.
  // The fixed serial makes repeated plans render the same zone text.
  auto add = [&]() -> Result<da::ChangeSet> {
    da::ChangeSet set;
    TRY(AddZone(root_, set, named_, "dave.test", "192.0.2.1", "", "ns1.x.test", "", "", 0, "",
                2024010101));
    return set;
  };
  // Planning starts from the reset state, where an addition has no reason to be refused, so an
  // error here is a test failure.
  auto plan = [&] {
    auto set = add();
    EXPECT_TRUE(set) << set.error().message();
    return set.value_or(da::ChangeSet{});
  };
  auto apply = [&](const da::ChangeSet& set) {
    return da::Apply(root_, platform::CancelToken(), set, dir_.Path("backups"));
  };
  // If adding is refused, the registration is taken to have landed already: it must then be
  // removable, and adding must work afterwards. If adding is accepted, the old state held and the
  // new set is applied directly. Both ways must end with dave.test registered.
  auto recover = [&](const std::string& where) {
    auto again = add();
    if (!again) {
      da::ChangeSet rm;
      ASSERT_TRUE(RemoveZone(root_, rm, named_, "dave.test").has_value()) << where;
      ASSERT_TRUE(apply(rm).ok()) << where;
      again = add();
    }
    ASSERT_TRUE(again) << where << ": " << again.error().message();
    auto out = apply(*again);
    ASSERT_TRUE(out.ok()) << where << ": " << out.err->message();
    EXPECT_NE(testing::ReadFileOrEmpty(conf_).find("zone \"dave.test\""), std::string::npos)
        << where;
  };
  da::testutil::RunFaultTable(root_, dir_.Path("backups"), reset, plan, recover);
}

}  // namespace
}  // namespace zorvik::domains
