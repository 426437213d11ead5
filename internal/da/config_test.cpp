/*
 * Checks how settings are layered from built-in defaults, directadmin.conf and an optional custom
 * file, and how CustomBuild's options.conf turns into reader values and a Stack. Each test builds
 * a Tree, writes the files it needs and then loads them, so a file has to be written before Load
 * or LoadOptions is called. Tests driven by a table of file contents make a new Tree for each row,
 * which keeps one row's files out of the next. Read failures are provoked by a directory standing
 * where a file is expected.
 */
#include "internal/da/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zorvik::testing::TempDir;

// A DirectAdmin tree in a temporary directory with optional directadmin.conf,
// custom file and options.conf.
struct Tree {
  TempDir dir;
  // Built from dir, so dir has to stay declared above it: members are initialised in declaration
  // order.
  Root root = Root::Open(dir.path());

  void DAConf(std::string_view text) const { dir.WriteFile("conf/directadmin.conf", text); }
  // Hands back the result of WriteFile, so a test can write the custom file and pass it to a
  // loader in one expression.
  std::string Custom(std::string_view text) const {
    return dir.WriteFile("custom/zorvik.conf", text);
  }
  // Names the custom file without creating it, which lets a test load with a custom path that does
  // not exist.
  std::string CustomPath() const { return dir.Path("custom/zorvik.conf"); }
  void Options(std::string_view text) const { dir.WriteFile("custombuild/options.conf", text); }

  // A failed load is recorded as a non-fatal failure and a default Config is returned, so the test
  // runs on without dereferencing an empty result. That Config still holds the built-in defaults,
  // so later checks on default keys can pass even then. The streamed error text is evaluated only
  // when the expectation fails.
  Config Load(std::string_view custom) const {
    auto cfg = LoadConfigWithOverride(root, custom);
    EXPECT_TRUE(cfg.has_value()) << cfg.error().message();
    return cfg.has_value() ? *cfg : Config();
  }
  // Works like Load: a failure is recorded and empty options stand in for the result.
  CustomBuildOptions LoadOptions() const {
    auto cb = LoadCustomBuildOptions(root);
    EXPECT_TRUE(cb.has_value()) << cb.error().message();
    return cb.has_value() ? *cb : CustomBuildOptions();
  }
};

// The table has to list each built-in default once. A new default needs a row here and a higher
// count, both in this test and in KeyOrderDefaultsThenFilesInOrder.
TEST(ConfigDefaults, All48AsBuiltIn) {
  const std::pair<const char*, const char*> want[] = {
      {"port", "2222"},
      {"ssl", "0"},
      {"servername", ""},
      {"ns1", ""},
      {"ns2", ""},
      {"timeout", "60"},
      {"session_minutes", "60"},
      {"system_skin", "evolution"},
      {"docsroot", "./data/skins"},
      {"maxfilesize", "10485760"},
      {"max_username_length", "10"},
      {"max_filesystem_quota", "0"},
      {"enforce_difficult_passwords", "1"},
      {"difficult_password_length", "6"},
      {"nginx", "0"},
      {"nginx_proxy", "0"},
      {"litespeed", "0"},
      {"openlitespeed", "0"},
      {"unit", "0"},
      {"letsencrypt", "1"},
      {"ipv6", "0"},
      {"jail", "0"},
      {"dkim", "0"},
      {"dnssec", "0"},
      {"dns_ttl", "0"},
      {"bruteforce", "1"},
      {"brutecount", "20"},
      {"user_brutecount", "100"},
      {"ip_brutecount", "100"},
      {"lost_password", "1"},
      {"webmail_link", "roundcube"},
      {"mail_sni", "0"},
      {"one_click_webmail_login", "1"},
      {"ethernet_dev", "eth0"},
      {"secure_access_group", "access"},
      {"apache_public_html", "0"},
      {"awstats", "0"},
      {"webalizer", "1"},
      {"backup_gzip", "1"},
      {"update_channel", "current"},
      {"twostep_auth", "1"},
      {"api_with_password", "1"},
      {"login_keys", "1"},
      {"check_subdomain_owner", "1"},
      {"unified_ftp_password_file", "0"},
      {"pureftp", "0"},
      {"redis", "0"},
      {"evo_version_check", "1"},
  };
  Tree t;  // neither file exists
  Config cfg = t.Load(t.CustomPath());
  // With 48 distinct keys looked up below, an exact length of 48 shows that no default exists
  // outside the table.
  ASSERT_EQ(cfg.Len(), 48u);
  EXPECT_EQ(cfg.Sources().size(), 48u);
  for (const auto& [key, value] : want) {
    SCOPED_TRACE(key);
    // Lookup gives an optional, so a default of empty text, such as servername, is told apart from
    // a key that is not set.
    EXPECT_EQ(cfg.Lookup(key), std::optional<std::string>(value));
    EXPECT_EQ(cfg.Source(key), "default");
  }
  EXPECT_EQ(cfg.Port(), 2222);
  EXPECT_EQ(cfg.WebServer(), "apache");
  // Keys outside the defaults have no layer at all.
  for (const char* key : {"writes", "backup_dir", "task_processor", "redis_default"}) {
    // An unset key is not an error: its source is empty text and it reads as false.
    EXPECT_FALSE(cfg.Has(key)) << key;
    EXPECT_EQ(cfg.Source(key), "") << key;
    EXPECT_FALSE(cfg.Bool(key)) << key;
  }
  // A Config made without loading holds the same defaults.
  Config plain;
  EXPECT_EQ(plain.Map(), cfg.Map());
  EXPECT_EQ(plain.Sources(), cfg.Sources());
  EXPECT_EQ(plain.OverridePath(), "");
}

// Each row writes up to two files and checks one key for both its value and the layer that
// supplied it. For port=2222 below port=8443 the answer is 8443 from "custom"; with the custom
// layer off it is 2222 from "directadmin", although the custom file is still on disk.
TEST(ConfigLayers, ValueAndSource) {
  struct Case {
    const char* label;
    std::optional<std::string> da;      // directadmin.conf; nullopt: absent
    // nullopt leaves the file out, while empty text writes an empty file; both must load without
    // error.
    std::optional<std::string> custom;  // custom file; nullopt: absent
    bool custom_on;                     // whether the custom layer is given
    const char* key;
    // nullopt expects the key to be unset; empty text expects it to be set to nothing, which still
    // overrides a lower layer.
    std::optional<std::string> value;
    const char* source;
  };
  const Case cases[] = {
      {"custom over directadmin", "port=2222\n", "port=8443\n", true, "port", "8443", "custom"},
      {"custom layer off", "port=2222\n", "port=8443\n", false, "port", "2222", "directadmin"},
      {"custom file missing", "port=2223\n", std::nullopt, true, "port", "2223", "directadmin"},
      {"custom only", std::nullopt, "port=9000\n", true, "port", "9000", "custom"},
      {"empty value is set", "servername=host.example\n", "servername=\n", true, "servername", "",
       "custom"},
      {"directadmin empties a default", "ns1=\n", std::nullopt, false, "ns1", "", "directadmin"},
      {"new key from directadmin", "writes=1\n", "", true, "writes", "1", "directadmin"},
      {"new key from custom", "", "writes=yes\n", true, "writes", "yes", "custom"},
      {"last line wins in a file", "port=1\nport=2\n", std::nullopt, false, "port", "2",
       "directadmin"},
      {"value kept as written", "servername= a b \r\n", std::nullopt, false, "servername", " a b ",
       "directadmin"},
      {"comments are not keys", "#port=1\n", "# writes=1\n", true, "#port", std::nullopt, ""},
      {"unset anywhere", "a=1\n", "b=2\n", true, "c", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Tree t;
    if (c.da) t.DAConf(*c.da);
    if (c.custom) t.Custom(*c.custom);
    // An empty path switches the custom layer off. Load takes a view of the temporary string made
    // here, which lives until the call has returned.
    Config cfg = t.Load(c.custom_on ? t.CustomPath() : "");
    EXPECT_EQ(cfg.Lookup(c.key), c.value);
    EXPECT_EQ(cfg.Source(c.key), c.source);
    // The path is reported as it was given, even in the row where no such file exists.
    EXPECT_EQ(cfg.OverridePath(), c.custom_on ? t.CustomPath() : "");
  }
}

// A key's place is fixed by the first layer that sets it, its value and source by the last. So
// alpha stays where directadmin.conf put it, between zeta and beta, but reads 3 from the custom
// file.
TEST(ConfigLayers, KeyOrderDefaultsThenFilesInOrder) {
  Tree t;
  t.DAConf("zeta=1\nport=2224\nalpha=2\n");
  Config cfg = t.Load(t.Custom("alpha=3\nbeta=4\nssl=1\n"));
  std::vector<std::string> keys = cfg.Keys();
  // 48 defaults plus zeta, alpha and beta make 51; port, ssl and the second alpha replace values
  // and add no key. The assertion also guards the iterator arithmetic and the indexing below.
  ASSERT_EQ(keys.size(), 51u);
  EXPECT_THAT(std::vector<std::string>(keys.begin() + 48, keys.end()),
              ElementsAre("zeta", "alpha", "beta"));
  // Keys a later layer sets again keep their place among the defaults.
  for (size_t i = 0; i < 48; i++)
    EXPECT_EQ(cfg.Source(keys[i]) == "default", keys[i] != "port" && keys[i] != "ssl") << keys[i];
  EXPECT_EQ(cfg.Get("alpha"), "3");
  EXPECT_EQ(cfg.Source("alpha"), "custom");
  EXPECT_EQ(cfg.Source("zeta"), "directadmin");
  EXPECT_EQ(cfg.Source("port"), "directadmin");
  EXPECT_EQ(cfg.Source("ssl"), "custom");
  EXPECT_EQ(cfg.kv().Get("beta"), "4");
  auto sources = cfg.Sources();
  EXPECT_EQ(sources.size(), 51u);
  EXPECT_EQ(sources["beta"], "custom");
}

// The custom file is present with another port, so reading 2300 shows that LoadConfig does not
// pick it up by itself.
TEST(ConfigLayers, LoadConfigHasNoCustomLayer) {
  Tree t;
  t.DAConf("port=2300\n");
  t.Custom("port=2400\n");
  auto cfg = LoadConfig(t.root);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_EQ(cfg->Port(), 2300);
  EXPECT_EQ(cfg->OverridePath(), "");
}

TEST(ConfigLayers, UnreadableFileFailsTheLoad) {
  // A directory in place of a file opens but cannot be read, even as root.
  {
    Tree t;
    t.dir.MkdirAll("conf/directadmin.conf");
    // The custom file is readable here, so the failure can only come from directadmin.conf, and
    // the message has to name that path.
    auto cfg = LoadConfigWithOverride(t.root, t.Custom("port=1\n"));
    ASSERT_FALSE(cfg.has_value());
    EXPECT_THAT(cfg.error().message(), HasSubstr(t.root.ConfFile()));
  }
  {
    Tree t;
    t.DAConf("port=1\n");
    t.dir.MkdirAll("custom/zorvik.conf");
    // Now the first layer is fine and the second fails. A custom file that is missing is accepted,
    // but one that exists and cannot be read fails the whole load.
    auto cfg = LoadConfigWithOverride(t.root, t.CustomPath());
    ASSERT_FALSE(cfg.has_value());
    EXPECT_THAT(cfg.error().message(), HasSubstr(t.CustomPath()));
    // Without the custom layer the same tree loads.
    EXPECT_TRUE(LoadConfigWithOverride(t.root, "").has_value());
  }
}

// After surrounding blanks are dropped, the whole text must be one decimal integer that fits
// int64_t; otherwise the caller's fallback comes back. A valid prefix is not enough: "12abc" gives
// the fallback, not 12.
TEST(ConfigInt, Parsing) {
  struct Case {
    std::optional<std::string> value;  // nullopt: key absent
    int64_t want;
  };
  // No row parses to -77, so the fallback cannot be mistaken for a parsed value such as 0 or -3.
  const int64_t def = -77;
  // The last four rows sit on the int64_t limits and one step past them: 9223372036854775807 is
  // returned as it is, while 9223372036854775808 gives -77 instead of wrapping or being clamped.
  const Case cases[] = {
      {std::nullopt, def},
      {"", def},
      {"   ", def},
      {"8443", 8443},
      {" 42 \t", 42},
      {"+5", 5},
      {"-3", -3},
      {"0", 0},
      {"007", 7},
      {"abc", def},
      {"12abc", def},
      {"1.5", def},
      {"1e3", def},
      {"0x10", def},
      {"+-1", def},
      {"- 1", def},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", def},
      {"-9223372036854775809", def},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<absent>"));
    Tree t;
    // The absent case writes no file at all, and n is not among the defaults, so no layer holds
    // it.
    if (c.value) t.DAConf("n=" + *c.value + "\n");
    EXPECT_EQ(t.Load("").Int("n", def), c.want);
  }
}

// Port parses the stored text and Get returns it untouched. With "port= 8443" Port gives 8443 and
// Get keeps the leading space; with "port=abc" Port falls back to 2222 while Get still shows
// "abc".
TEST(ConfigInt, PortFallsBackButGetKeepsText) {
  struct Case {
    const char* conf;
    int64_t port;
    const char* text;
  };
  const Case cases[] = {
      {"", 2222, "2222"},
      {"port=abc\n", 2222, "abc"},
      {"port=\n", 2222, ""},
      {"port= 8443\n", 8443, " 8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    Tree t;
    t.DAConf(c.conf);
    Config cfg = t.Load("");
    EXPECT_EQ(cfg.Port(), c.port);
    EXPECT_EQ(cfg.Get("port"), c.text);
  }
}

// The order of the checks matters, not the order of lines in the file: nginx_proxy=yes with
// nginx=1 gives "nginx_apache", and litespeed=ON wins over nginx_proxy=1. Letter case and
// surrounding blanks do not matter for a true value, but "2" is not true, so nginx=2 ends at
// "apache".
TEST(ConfigWebServer, FirstTrueSettingDecides) {
  struct Case {
    const char* conf;
    const char* want;
  };
  const Case cases[] = {
      {"", "apache"},
      {"nginx=0\nnginx_proxy=no\nlitespeed=off\nopenlitespeed=\n", "apache"},
      {"openlitespeed=1\nnginx=1\n", "openlitespeed"},
      {"litespeed=ON\nnginx_proxy=1\n", "litespeed"},
      {"nginx_proxy=yes\nnginx=1\n", "nginx_apache"},
      {"nginx= true \n", "nginx"},
      {"nginx=2\n", "apache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    Tree t;
    t.DAConf(c.conf);
    EXPECT_EQ(t.Load("").WebServer(), c.want);
  }
}

// A key that is absent gives the reader's fallback, which for the MySQL version is itself empty
// text.
TEST(ConfigCustomBuild, Readers) {
  struct Case {
    const char* options;
    const char* webserver;
    const char* ftpd;
    const char* mysql_inst;
    const char* mysql;
    const char* spamd;
  };
  const Case cases[] = {
      {"", "apache", "proftpd", "mariadb", "", "no"},
      {"webserver=nginx_apache\nftpd=pureftpd\nmysql_inst=mysql\nmysql=8.0\nspamd=rspamd\n",
       "nginx_apache", "pureftpd", "mysql", "8.0", "rspamd"},
      // Present but empty: the empty text, not the fallback.
      {"webserver=\nftpd=\nmysql_inst=\nmysql=\nspamd=\n", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Tree t;
    t.Options(c.options);
    CustomBuildOptions cb = t.LoadOptions();
    EXPECT_EQ(cb.WebServer(), c.webserver);
    EXPECT_EQ(cb.FTPD(), c.ftpd);
    EXPECT_EQ(cb.MySQLInstall(), c.mysql_inst);
    EXPECT_EQ(cb.MySQLVersion(), c.mysql);
    EXPECT_EQ(cb.Spamd(), c.spamd);
  }
}

TEST(ConfigCustomBuild, MissingAndUnreadableFile) {
  Tree t;
  // Has to run before the directory is made below, while the path does not exist: a missing file
  // counts as empty options.
  CustomBuildOptions cb = t.LoadOptions();  // no options.conf
  EXPECT_EQ(cb.Len(), 0u);
  EXPECT_EQ(cb.WebServer(), "apache");

  t.dir.MkdirAll("custombuild/options.conf");
  // Calls the loader directly because LoadOptions would record the expected error as a test
  // failure.
  auto bad = LoadCustomBuildOptions(t.root);
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().message(), HasSubstr(t.root.CustomBuildOptions()));
}

// Results come in slot order whatever the order in the file, and a slot whose release is absent,
// empty or "no" is left out. The last field is the release without its dots, so 8.2 becomes 82 and
// 8.2.10 becomes 8210.
TEST(ConfigCustomBuild, PHPReleases) {
  struct Case {
    const char* label;
    const char* options;
    std::vector<PHPRelease> want;
  };
  const Case cases[] = {
      {"slots 1 and 3",
       "php1_release=8.2\nphp1_mode=php-fpm\nphp2_release=no\nphp2_mode=php-fpm\n"
       "php3_release=7.4\nphp3_mode=lsphp\n",
       {{1, "8.2", "php-fpm", "82"}, {3, "7.4", "lsphp", "74"}}},
      {"all four, mode absent",
       "php4_release=5.6\nphp3_release=7.0\nphp2_release=8.1\nphp1_release=8.3\n",
       {{1, "8.3", "", "83"}, {2, "8.1", "", "81"}, {3, "7.0", "", "70"}, {4, "5.6", "", "56"}}},
      {"empty release skipped, slot 5 ignored", "php1_release=\nphp5_release=8.0\n", {}},
      {"release with several dots",
       "php2_release=8.2.10\nphp2_mode=mod_php\n",
       {{2, "8.2.10", "mod_php", "8210"}}},
      {"none", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Tree t;
    t.Options(c.options);
    EXPECT_EQ(t.LoadOptions().PHPReleases(), c.want);
  }
}

TEST(ConfigCustomBuild, StackOfEmptyOptions) {
  Tree t;
  t.Options("");
  Stack s = t.LoadOptions().Stack();
  // Only the fields with a non-empty fallback are set; the rest are compared with the initial
  // values of a Stack.
  Stack want;
  want.WebServer = "apache";
  want.MySQLInst = "mariadb";
  want.FTPD = "proftpd";
  want.Spamd = "no";
  EXPECT_EQ(s, want);
  // ordered_json keeps insertion order, so comparing the dumped text fixes the order of the fields
  // as well as their values. Without any release, php is sent as null, not as an empty list.
  EXPECT_EQ(nlohmann::ordered_json(s).dump(),
            R"({"webserver":"apache","php":null,"mysql":"","mysql_inst":"mariadb",)"
            R"("ftpd":"proftpd","exim":false,"dovecot":false,"spamd":"no","clamav":false,)"
            R"("modsecurity":false,"redis":false,"phpmyadmin":false,"roundcube":false,)"
            R"("awstats":false,"webalizer":false})");
}

TEST(ConfigCustomBuild, StackOfAFullHost) {
  Tree t;
  t.Options(
      "webserver=litespeed\nphp1_release=8.2\nphp1_mode=lsphp\nmysql=10.11\nmysql_inst=mariadb\n"
      "ftpd=pureftpd\nexim=yes\ndovecot=yes\nspamd=spamassassin\nclamav=yes\nmodsecurity=yes\n"
      "redis=yes\nphpmyadmin=yes\nroundcube=yes\nawstats=no\nwebalizer=1\n");
  Stack s = t.LoadOptions().Stack();
  // Here php is a list and its "short" value 82 is derived from release 8.2. The switches accept 1
  // as well as yes: webalizer=1 comes out true, awstats=no false.
  EXPECT_EQ(nlohmann::ordered_json(s).dump(),
            R"({"webserver":"litespeed","php":[{"slot":1,"release":"8.2","mode":"lsphp",)"
            R"("short":"82"}],"mysql":"10.11","mysql_inst":"mariadb","ftpd":"pureftpd",)"
            R"("exim":true,"dovecot":true,"spamd":"spamassassin","clamav":true,)"
            R"("modsecurity":true,"redis":true,"phpmyadmin":true,"roundcube":true,)"
            R"("awstats":false,"webalizer":true})");
}

// The "apache" fallback is for an absent key only, and Stack must keep that distinction.
TEST(ConfigCustomBuild, EmptyWebServerLineStaysEmptyInStack) {
  Tree t;
  t.Options("webserver=\n");
  EXPECT_EQ(t.LoadOptions().Stack().WebServer, "");
}

}  // namespace
}  // namespace zorvik::da
