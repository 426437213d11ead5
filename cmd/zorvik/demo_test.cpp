// The demo tree of `make run` (scripts/demo-tree.sh --sandbox): every
// location and every host program the panel's settings name lies inside the
// tree, so the sandbox cannot touch the host through a setting. The program
// keys are taken from the sources, so a new `*_bin` setting fails here until
// the demo gives it a stand-in.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "cmd/zorvik/dev.h"
#include "internal/da/config.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "testing/tempdir.h"

namespace zorvik::cmd {
namespace {

// Keys that look like program settings but are not: the license view's reply
// field (the program is the tree's own "directadmin").
const std::set<std::string> kNotSettings = {"directadmin_bin"};

// The location settings read outside the path table.
const char* const kLocations[] = {"backup_dir", "jobs_dir", "wp_cli_phar", "exim_mainlog"};

// Every "NAME_bin" literal of the panel's sources (tests left out).
std::set<std::string> ProgramKeys() {
  static const RE2 kKey("\"([a-z0-9_]+_bin)\"");
  std::set<std::string> keys;
  for (const char* top : {"internal", "cmd"}) {
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(testing::SourceDir() + "/" + top)) {
      const std::string p = e.path().string();
      if (!e.is_regular_file() || p.ends_with("_test.cpp") || p.ends_with("_testutil.h")) continue;
      if (!p.ends_with(".cpp") && !p.ends_with(".h")) continue;
      const std::string text = testing::ReadFileOrEmpty(p);
      re2::StringPiece in(text);
      std::string key;
      while (RE2::FindAndConsume(&in, kKey, &key)) {
        if (!kNotSettings.contains(key)) keys.insert(key);
      }
    }
  }
  return keys;
}

class DemoSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteDemoTree(dir_.path(), /*sandbox=*/true);
    auto cfg = da::LoadConfigWithOverride(da::Root::Open(dir_.Path("directadmin")),
                                          dir_.Path("zorvik/custom/zorvik.conf"));
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    cfg_ = *cfg;
  }
  bool Inside(const std::string& p) const {
    return p == dir_.path() || p.starts_with(dir_.path() + "/");
  }

  testing::TempDir dir_;
  da::Config cfg_;
};

TEST_F(DemoSandboxTest, EveryProgramSettingIsAStandInOfTheTree) {
  const std::set<std::string> keys = ProgramKeys();
  // The scan finds the settings it must (a broken pattern finds none).
  for (const char* k : {"systemctl_bin", "crontab_bin", "pkg_bin", "shutdown_bin", "rndc_bin"}) {
    EXPECT_TRUE(keys.contains(k)) << k;
  }
  for (const std::string& key : keys) {
    const std::string v = cfg_.Get(key);
    EXPECT_TRUE(v.starts_with(dir_.Path("bin/"))) << key << "=" << v;
    EXPECT_EQ(::access(v.c_str(), X_OK), 0) << key << "=" << v;
  }
}

TEST_F(DemoSandboxTest, EveryLocationSettingIsInsideTheTree) {
  for (const da::PathSettingDef& def : da::PathSettingDefs()) {
    const std::string key(def.key);
    const std::string v = cfg_.Has(key) ? cfg_.Get(key) : std::string(def.def);
    if (key == "zone_owner") {
      EXPECT_EQ(v, "0:0");  // an owner every host has, not a path
    } else if (!key.ends_with("_bin")) {
      // Set in the custom file: the host family's defaults never apply.
      EXPECT_TRUE(cfg_.Has(key)) << key;
      EXPECT_TRUE(Inside(v)) << key << "=" << v;
    }
  }
  for (const char* key : kLocations) EXPECT_TRUE(Inside(cfg_.Get(key))) << key;
}

TEST_F(DemoSandboxTest, SandboxSwitchesAndOwners) {
  EXPECT_EQ(cfg_.Get("writes"), "on");
  EXPECT_EQ(cfg_.Get("task_processor"), "zorvik");
  EXPECT_EQ(cfg_.Get("process_actions"), "own");

  // Without --sandbox the tests choose these themselves.
  testing::TempDir plain;
  testing::WriteDemoTree(plain.path());
  auto cfg = da::LoadConfigWithOverride(da::Root::Open(plain.Path("directadmin")),
                                        plain.Path("zorvik/custom/zorvik.conf"));
  ASSERT_TRUE(cfg.has_value());
  for (const char* key :
       {"writes", "task_processor", "process_actions", "systemctl_bin", "runuser_bin"}) {
    EXPECT_FALSE(cfg->Has(key)) << key;
  }

  if (::geteuid() != 0)
    GTEST_SKIP() << "the homes change owner only when the tree is written as root";
  for (const char* rel :
       {"home/alice", "home/alice/domains/alice.test/public_html", "home/bob/imap"}) {
    struct stat st;
    ASSERT_EQ(::stat(dir_.Path(rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(kDevUID)) << rel;
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(kDevGID)) << rel;
  }
}

// The custom file `make install` writes shows every path setting with its
// built-in default.
TEST(InstalledCustomFile, ShowsEveryPathSettingDefault) {
  const std::string text =
      testing::ReadFileOrEmpty(testing::SourceDir() + "/scripts/zorvik.conf.in");
  ASSERT_FALSE(text.empty());
  for (const da::PathSettingDef& def : da::PathSettingDefs()) {
    const std::string line = fmt::format("\n#{}={}", def.key, def.def);
    // The two the host family changes say so.
    const bool debian = def.key == "named_conf" || def.key == "zone_owner";
    EXPECT_NE(text.find(line + (debian ? " (Debian)\n" : "\n")), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zorvik::cmd
