// The log routes through the real route table, on a log root in the test's
// directory (the log_root setting) and a panel log directory of its own.
#include "internal/admin/routes_logs.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "internal/admin/host_testutil.h"

namespace zorvik::admin {
namespace {

using json = nlohmann::json;

class LogRoutesTest : public hosttest::HostTest {
 protected:
  // The panel log directory is set through a free function, not on the fixture, so it is cleared
  // here to keep a path into this test's directory from reaching the next test.
  void TearDown() override {
    SetPanelLogDir("");
    HostTest::TearDown();
  }
  // Id and query go into the URL as they are, so callers escape them: re%3A stands for "re:".
  hosttest::Reply Read(const std::string& id, const std::string& query = "") {
    return Get("/api/admin/logs/" + id + query, admin_);
  }
};

TEST_F(LogRoutesTest, Catalogue) {
  Log("var/log/messages", "one\ntwo\n");
  Log("var/log/httpd/domains/bob.test.error.log", "e\n");
  dir_.WriteFile("directadmin/custombuild/install.txt", "done\n");
  dir_.WriteFile("panel/audit.log", "{}\n");
  SetPanelLogDir(dir_.Path("panel"));
  hosttest::Reply got = Get("/api/admin/logs", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  const json& logs = got.body["logs"];
  // The count includes one row that exists only because of the bob.test error log written above.
  ASSERT_EQ(logs.size(), 27u);
  // An unknown id gives a null value, so the comparisons on it fail as expectations without ending
  // the test.
  auto row = [&](const std::string& id) {
    for (const json& r : logs) {
      if (r["id"] == id) return r;
    }
    return json();
  };
  EXPECT_EQ(row("messages"), json::parse(R"({"id": "messages", "name": "messages", "path": ")" +
                                         dir_.Path("logs/var/log/messages") +
                                         R"(", "group": "System", "size": 8, "exists": true})"));
  EXPECT_EQ(row("domain-bob.test")["exists"], true);
  EXPECT_EQ(row("cb-install")["path"], Tree() + "/custombuild/install.txt");
  EXPECT_EQ(row("cb-install")["exists"], true);
  EXPECT_EQ(row("zorvik-audit")["path"], dir_.Path("panel/audit.log"));
  EXPECT_EQ(row("zorvik-audit")["exists"], true);
  // A log that was never created keeps its row, with size 0.
  EXPECT_EQ(row("secure")["exists"], false);
  EXPECT_EQ(row("secure")["size"], 0);

  // custombuild_dir moves the CustomBuild row.
  Configure("custombuild_dir=" + dir_.Path("cb") + "\n");
  // The new directory is never created, so the row turns to not existing although install.txt
  // still lies in the old one. Index 26 is the last of the 27 rows.
  got = Get("/api/admin/logs", admin_);
  EXPECT_EQ(got.body["logs"][26]["path"], dir_.Path("cb/install.txt"));
  EXPECT_EQ(got.body["logs"][26]["exists"], false);
}

TEST_F(LogRoutesTest, Reads) {
  Log("var/log/messages", "Alpha\nbeta\nalpha two\n");
  struct Case {
    std::string query;
    json result;
  };
  // The size is that of the whole file, 6 + 5 + 10 = 21 bytes, whatever is returned. Searches
  // ignore case, in expressions too: ^alpha$ finds "Alpha", while its anchors leave out "alpha
  // two". With no hit, matched is absent, not 0.
  const std::vector<Case> cases = {
      {"", {{"lines", {"Alpha", "beta", "alpha two"}}, {"size", 21}, {"truncated", false}}},
      {"?lines=2", {{"lines", {"beta", "alpha two"}}, {"size", 21}, {"truncated", true}}},
      {"?lines=abc",
       {{"lines", {"Alpha", "beta", "alpha two"}}, {"size", 21}, {"truncated", false}}},
      {"?grep=ALPHA",
       {{"lines", {"Alpha", "alpha two"}}, {"size", 21}, {"truncated", false}, {"matched", 2}}},
      {"?grep=re%3A%5Ealpha%24&lines=5",
       {{"lines", {"Alpha"}}, {"size", 21}, {"truncated", false}, {"matched", 1}}},
      {"?grep=zzz", {{"lines", json::array()}, {"size", 21}, {"truncated", false}}},
      {"?grep=%20%20",
       {{"lines", {"Alpha", "beta", "alpha two"}}, {"size", 21}, {"truncated", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    hosttest::Reply got = Read("messages", c.query);
    ASSERT_EQ(got.code, 200) << got.text;
    // The whole object is compared, so a stray matched in a plain tail would fail as well.
    EXPECT_EQ(got.body["result"], c.result);
    EXPECT_EQ(got.body["file"]["id"], "messages");
    EXPECT_EQ(got.body["file"]["path"], dir_.Path("logs/var/log/messages"));
  }
}

TEST_F(LogRoutesTest, Failures) {
  Log("var/log/messages", "x\n");
  // This file exists, so its case below shows that the capitals in the id are refused before any
  // file is looked for.
  Log("var/log/httpd/domains/Caps.Test.error.log", "x\n");
  // A directory in the place of a log has to count as not present.
  dir_.MkdirAll("logs/var/log/secure");
  // The link points at a file that exists, so the 404 comes from its leaving the log directory and
  // not from a dangling target.
  ASSERT_EQ(::symlink(dir_.Path("directadmin/conf/directadmin.conf").c_str(),
                      dir_.Path("logs/var/log/httpd/domains/out.test.error.log").c_str()),
            0);
  Log("var/log/auth.log", "x\n");
  struct Case {
    std::string id;
    std::string query;
    int code;
    std::string error;
    std::string message;
  };
  // No file is made for cron, so a known id without its file answers just like an unknown id. An
  // empty message marks the case checked by its prefix alone.
  const std::vector<Case> cases = {
      {"Bad_Id", "", 400, "invalid", "invalid log id"},
      {"domain-Caps.Test", "", 400, "invalid", "invalid log id"},
      {"nosuch", "", 404, "not_found", "log file not present on this server"},
      {"cron", "", 404, "not_found", "log file not present on this server"},
      {"secure", "", 404, "not_found", "log file not present on this server"},
      {"domain-out.test", "", 404, "not_found", "log file not present on this server"},
      {"messages", "?grep=re%3A(", 500, "internal", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    hosttest::Reply got = Read(c.id, c.query);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.ErrorCode(), c.error);
    if (!c.message.empty()) {
      EXPECT_EQ(got.ErrorMessage(), c.message);
    } else {
      EXPECT_THAT(got.ErrorMessage(), ::testing::StartsWith("invalid regex: "));
    }
  }
  // A link out of its directory counts as no file in the catalogue too.
  const hosttest::Reply catalogue = Get("/api/admin/logs", admin_);
  for (const json& r : catalogue.body["logs"]) {
    if (r["id"] == "domain-out.test") {
      EXPECT_EQ(r["exists"], false);
    }
  }
  // A file the server may not read, as root can read anything.
  if (::geteuid() != 0) {
    ::chmod(dir_.Path("logs/var/log/auth.log").c_str(), 0);
    // The lookup still finds the file with mode 0, and opening it then fails with something other
    // than not found, hence 500 and not 404.
    hosttest::Reply got = Read("auth");
    EXPECT_EQ(got.code, 500);
    EXPECT_EQ(got.ErrorCode(), "internal");
  }
}

TEST_F(LogRoutesTest, BigSparseLogAtOnce) {
  // A 1 GiB log, holes but for its end: the read touches only its window.
  const std::string path = Log("var/log/messages", "");
  {
    std::string tail = "\n";
    for (int i = 1; i <= 6000; i++) tail += "line " + std::to_string(i) + "\n";
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const off_t size = off_t{1} << 30;
    // The file is first cut to 1 GiB less the tail, and the write at that offset brings it to
    // exactly 1 GiB.
    ASSERT_EQ(::ftruncate(fd, size - static_cast<off_t>(tail.size())), 0);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  hosttest::Reply got = Read("messages", "?lines=5000");
  ASSERT_EQ(got.code, 200);
  EXPECT_EQ(got.body["result"]["size"], int64_t{1} << 30);
  EXPECT_EQ(got.body["result"]["lines"].size(), 5000u);
  // The last 5000 of 6000 lines are 1001 to 6000, so index 4999 holds the final one.
  EXPECT_EQ(got.body["result"]["lines"][4999], "line 6000");
  got = Read("messages", "?grep=line%2059&lines=5000");
  ASSERT_EQ(got.code, 200);
  EXPECT_EQ(got.body["result"]["matched"], 111);
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace zorvik::admin
