/*
 * Runs SystemInfo against a temporary tree that holds both services.status and a small /proc
 * directory, so the CPU, load and memory replies do not depend on the host. InfoTree owns the tree
 * and asks for items through Ok, which returns the JSON text, or Refused, which returns the
 * refusal. Its service query answers by a fixed rule and records the names it was asked for. The
 * failure test builds its own broken tree, and the last test formats one instant under several
 * time zones.
 */
#include "internal/da/system_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using zorvik::testing::TempDir;

Account Signed(std::string_view level, bool sysinfo) {
  Account a;
  a.Username = "someone";
  a.Level = Level(level);
  if (sysinfo) a.Features["sysinfo"] = true;
  return a;
}

// A tree with services.status and a /proc fixture.
class InfoTree {
 public:
  InfoTree() : root_(Root::Open(dir_.path())) {
    // The flags differ in case on purpose: ON and On both count as on, so only exim is left out of
    // the services reply.
    dir_.WriteFile("data/admin/services.status", "httpd=ON\nexim=off\nnamed=On\nsshd=ON\n");
    dir_.WriteFile("proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU\ncpu MHz\t: 1000\n");
    dir_.WriteFile("proc/loadavg", "0.25 0.5 1 2/300 99\n");
    dir_.WriteFile("proc/meminfo", "MemTotal: 2 kB\nMemFree: 1 kB\n");
    dir_.WriteFile("proc/uptime", "3725.9 10.0\n");
    std::string mnt = dir_.MkdirAll("mnt");
    dir_.WriteFile("proc/mounts", "/dev/vdb " + mnt + " ext4 rw 0 0\n");
  }
  const Root& root() const { return root_; }
  std::string proc() const { return dir_.Path("proc"); }
  TempDir& dir() { return dir_; }

  // Runs the item; on success returns the body's JSON text.
  std::string Ok(const Account& a, std::string_view what) {
    nlohmann::ordered_json body;
    auto refusal = SystemInfo(root_, a, what, Query(), &body, proc());
    // The streamed text is evaluated only when the check fails, so an empty refusal is not
    // dereferenced on success.
    EXPECT_FALSE(refusal.has_value()) << what << ": " << refusal->Message;
    return body.dump();
  }
  std::optional<SystemInfoRefusal> Refused(const Account& a, std::string_view what) {
    nlohmann::ordered_json body;
    return SystemInfo(root_, a, what, Query(), &body, proc());
  }

  // Names in the order they were queried, added up over all calls on this tree and not cleared
  // between them.
  std::vector<std::string> asked;

 private:
  ServiceQuery Query() {
    return [this](std::string_view name) {
      asked.emplace_back(name);
      return name == "httpd" ? ServiceUnitState{true, "active"}
                             : ServiceUnitState{false, "inactive"};
    };
  }

  // Must stay above root_: members are built in declaration order, and root_ is opened on this
  // directory's path.
  TempDir dir_;
  Root root_;
};

TEST(SystemInfoItems, Replies) {
  InfoTree tree;
  Account admin = Signed("admin", false);
  // The texts are compared exactly, which also fixes the key order and the number format: a load
  // of 1 prints as 1, not 1.0.
  EXPECT_EQ(tree.Ok(admin, "cpu"), R"({"model":"Test CPU","cores":1,"mhz":1000})");
  EXPECT_EQ(tree.Ok(admin, "load"),
            R"({"load1":0.25,"load5":0.5,"load15":1,"running":2,"total":300,"cpus":1})");
  // The fixture's kB figures come back in bytes (2 kB is 2048), and fields missing from meminfo
  // read as 0.
  EXPECT_EQ(tree.Ok(admin, "memory"),
            R"({"total":2048,"free":1024,"available":0,"buffers":0,"cached":0,)"
            R"("swap_total":0,"swap_free":0})");
  EXPECT_EQ(tree.Ok(admin, "services"),
            R"({"services":[{"name":"httpd","running":true,"active":"active"},)"
            R"({"name":"named","running":false,"active":"inactive"},)"
            R"({"name":"sshd","running":false,"active":"inactive"}]})");
  EXPECT_EQ(tree.asked, (std::vector<std::string>{"httpd", "named", "sshd"}));

  auto fs = nlohmann::json::parse(tree.Ok(admin, "fs"));
  ASSERT_EQ(fs["filesystems"].size(), 1u);
  EXPECT_EQ(fs["filesystems"][0]["device"], "/dev/vdb");
  EXPECT_EQ(fs["filesystems"][0]["mount"], tree.dir().Path("mnt"));

  // Taken before the call, so the reply's own clock reading may fall in the next second; two
  // results are therefore accepted. With 10:00:00.85 here, the uptime of 3725.9 s gives 08:57:54,
  // while a reading 0.1 s later gives 08:57:55.
  auto before = std::chrono::system_clock::now();
  auto up = nlohmann::json::parse(tree.Ok(admin, "uptime"));
  EXPECT_EQ(up["seconds"], 3725);
  std::string since = up["since"];
  // The shortest valid form is 19 characters of date and time plus "Z"; stopping here keeps the
  // index below in range.
  ASSERT_GE(since.size(), 20u);
  EXPECT_EQ(since[10], 'T');
  EXPECT_EQ(since.find('.'), std::string::npos);  // no fractions
  // The boot time, to the second.
  EXPECT_TRUE(since ==
                  internal::FormatRFC3339Seconds(before - std::chrono::milliseconds(3725900)) ||
              since == internal::FormatRFC3339Seconds(before - std::chrono::milliseconds(3724900)))
      << since;
}

TEST(SystemInfoItems, WhoMaySeeWhat) {
  InfoTree tree;
  const SystemInfoRefusal disabled{403, "forbidden", "system info is disabled for this account"};
  const SystemInfoRefusal user_fs{403, "forbidden", "not available at user level"};
  const SystemInfoRefusal unknown{404, "not_found", "unknown system-info item"};

  Account plain = Signed("user", false);
  // Even "nope" gets the 403, so the account check comes before the item name is looked at.
  for (std::string_view what : {"cpu", "load", "memory", "uptime", "services", "fs", "nope"}) {
    EXPECT_EQ(tree.Refused(plain, what), disabled) << what;
  }

  Account allowed = Signed("user", true);
  for (std::string_view what : {"cpu", "load", "memory", "uptime", "services"}) {
    EXPECT_EQ(tree.Refused(allowed, what), std::nullopt) << what;
  }
  EXPECT_EQ(tree.Refused(allowed, "fs"), user_fs);
  EXPECT_EQ(tree.Refused(allowed, "FS"), unknown);

  // Resellers and administrators pass without the feature.
  for (std::string_view level : {"reseller", "admin"}) {
    EXPECT_EQ(tree.Refused(Signed(level, false), "fs"), std::nullopt) << level;
    EXPECT_EQ(tree.Refused(Signed(level, false), ""), unknown) << level;
  }
}

TEST(SystemInfoItems, ReadFailuresAreInternal) {
  TempDir dir;
  Root root = Root::Open(dir.path());
  dir.MkdirAll("proc");
  // A missing file would mean no services, as the end of this test shows, so the read has to fail
  // in another way.
  dir.MkdirAll("data/admin/services.status");  // a directory: unreadable
  Account admin = Signed("admin", false);
  auto query = [](std::string_view) { return ServiceUnitState{}; };
  for (std::string_view what : {"fs", "cpu", "load", "memory", "uptime", "services"}) {
    nlohmann::ordered_json body;
    auto r = SystemInfo(root, admin, what, query, &body, dir.Path("proc"));
    ASSERT_TRUE(r.has_value()) << what;
    EXPECT_EQ(r->Status, 500) << what;
    EXPECT_EQ(r->Code, "internal");
    EXPECT_FALSE(r->Message.empty());
  }

  // No services.status at all: no monitored services.
  TempDir empty;
  nlohmann::ordered_json body;
  EXPECT_FALSE(SystemInfo(Root::Open(empty.path()), admin, "services", query, &body).has_value());
  EXPECT_EQ(body.dump(), R"({"services":[]})");
}

TEST(SystemInfoTime, RFC3339Offsets) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv; afterwards old only tells an
  // unset TZ from an empty one.
  std::string saved = old ? old : "";
  auto t = std::chrono::system_clock::from_time_t(1709647402) + std::chrono::milliseconds(900);
  // POSIX zone strings count westward, so "XST-1:30" lies east of UTC and prints +01:30. The extra
  // 900 ms must be cut off, not rounded up to :23.
  struct Case {
    const char* tz;
    std::string_view want;
  } cases[] = {
      {"UTC0", "2024-03-05T14:03:22Z"},
      {"XST-1:30", "2024-03-05T15:33:22+01:30"},
      {"YST5", "2024-03-05T09:03:22-05:00"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(internal::FormatRFC3339Seconds(t), c.want) << c.tz;
  }
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace zorvik::da
