// The CustomBuild routes through the real route table, with a fake build
// script in a temporary CustomBuild directory: it records its arguments,
// working directory and TERM, prints coloured `versions` lines, rewrites
// options.conf on `set` (adding a final line feed and changing its mode) or
// prints a refusal for chosen values, and has targets that print, fail or
// wait.
#include "internal/admin/routes_custombuild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/admin/custombuild.h"
#include "internal/base/strings.h"
#include "internal/httpapi/jobs.h"
#include "testing/eventually.h"
#include "testing/routetest.h"

namespace zorvik::admin {
namespace {

namespace fs = std::filesystem;
using httpapi::logintest::Cookie;
using httpapi::logintest::JSONText;
using httpapi::logintest::Keys;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using testing::Eventually;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The file has no final line feed on purpose: awk in the fake `set` writes one, so a restore that
// is not byte for byte shows up in a plain comparison. The lines starting with # become section
// names in the state. In file order webserver and b_opt come before a_opt, which tells name order
// from file order, and php3_release is left out so that a probe of it can be refused.
constexpr const char* kOptions =
    "#PHP\nphp1_release=8.3\nphp1_mode=php-fpm\nphp2_release=no\n#Database\nmysql_inst=mariadb\n"
    "mariadb=10.11\nmysql=8.0\n#Web\nwebserver=nginx\nb_opt=1\na_opt=1";

// Builds the script text with cb pasted into its paths, so its helper files sit in the test's own
// directory: `calls` receives the record of runs, `versions.mode` selects how `versions` ends, and
// the php arm stays busy for as long as `hold` exists, looking again every 0.05 seconds. Tests
// steer the script by writing or removing these files.
std::string FakeBuild(const std::string& cb) {
  std::string labels;
  for (const char* t : {"all", "apache", "clamav", "composer", "curl", "dovecot", "exim", "ioncube",
                        "mariadb", "mysql", "nginx", "opcache", "openssl", "pcre", "phpmyadmin",
                        "proftpd", "redis", "roundcube", "zlib"}) {
    // These arms are indented and quoted, while the ones written out below start at the margin
    // without quotes, so the reader of target names meets both forms.
    labels += std::string("  \"") + t + "\")\n    echo built " + t + "\n    ;;\n";
  }
  // The record is appended before the case is entered, so a refused, failing or still sleeping run
  // is already in `calls`. A refusal such as 8.5 exits with 0 and leaves options.conf alone, so it
  // can be told from success by its text but not by its status. An accepted value replaces the
  // file through mv and sets mode 600, which a restore has to undo as well as the changed line.
  return "#!/bin/bash\n"
         "printf '%s|%s|%s\\n' \"$PWD\" \"$TERM\" \"$*\" >> '" + cb + "/calls'\n"
         "case \"$1\" in\n" + labels +
         "versions)\n"
         "  mode=$(cat '" + cb + "/versions.mode' 2>/dev/null)\n"
         "  [ \"$mode\" = blank ] && exit 3\n"
         "  printf '\\033[1;32mLatest version of exim: 4.98\\033[0m\\nInstalled version of exim: 4.97\\n"
         "Update is available for exim (4.97 to 4.98)\\ndovecot is up to date\\n'\n"
         "  [ \"$mode\" = fail ] && exit 2\n"
         "  ;;\n"
         "set)\n"
         "  case \"$3\" in\n"
         "    8.5) echo \"$3 is not a valid setting for $2\"; exit 0 ;;\n"
         "    late) head -c 450 /dev/zero | tr '\\0' x; echo ' is not supported'; exit 0 ;;\n"
         "    fail) echo boom; exit 1 ;;\n"
         "    slow) sleep 2 ;;\n"
         "  esac\n"
         "  awk -v k=\"$2\" -v v=\"$3\" -F= '$1==k {print k\"=\"v; next} {print}' options.conf > options.new\n"
         "  mv options.new options.conf; chmod 600 options.conf\n"
         "  echo \"$2 set to $3\"\n"
         "  ;;\n"
         "update) echo updated ;;\n"
         "php)\n  echo building php; while [ -e '" + cb + "/hold' ]; do sleep 0.05; done ;;\n"
         "d)\n  ;;\n"
         "x) echo not a label ;;\n"
         "broken) exit 4 ;;\n"
         "esac\n";
}

// Tests send requests through the helpers below and then compare three things: the reply, the
// script's `calls` record and the bytes of options.conf. A request that must not reach the script
// is checked by an empty or unchanged record.
class CustomBuildRouteTest : public httpapi::logintest::LoginTest {
 protected:
  // The base SetUp has to come first, because the session and the temporary directory used here
  // depend on it. Configure comes last, since its settings name the paths just created.
  void SetUp() override {
    LoginTest::SetUp();
    admin_ = Session("admin", "admin");
    cb_ = dir_.MkdirAll("cb");
    // Mode 0644 differs from the 600 that the fake `set` leaves behind, so the probe test can see
    // whether the mode was put back.
    options_ = dir_.WriteFile("cb/options.conf", kOptions, 0644);
    build_ = dir_.WriteFile("cb/build", FakeBuild(cb_), 0755);
    // The custombuild line is there twice with different values, and the state must show the later
    // one. The two php lines supply the release choices 8.2 and 8.3.
    dir_.WriteFile("cb/versions.txt", "custombuild:2.0:\nphp8.2:8.2.1:\nphp8.3:8.3.4:\ncustombuild:2.1:\n");
    Configure("custombuild_dir=" + cb_ + "\nbuild_bin=" + build_ + "\nwrites=on\n");
  }
  // Returns one entry for each script run, oldest first, in the form directory|TERM|arguments. The
  // script's printf ends every record with a line feed, and the loop relies on that to step from
  // one record to the next.
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    std::string text = testing::ReadFileOrEmpty(cb_ + "/calls");
    for (size_t p = 0; p < text.size();) {
      size_t nl = text.find('\n', p);
      out.push_back(text.substr(p, nl - p));
      p = nl + 1;
    }
    return out;
  }
  // The query string is separate so that the same body can be sent as a real change or, with
  // "?dry_run=1", as a preview.
  Reply Set(const json& set, const std::string& query = "") {
    return Post("/api/custombuild/options" + query, admin_, {{"set", set}});
  }
  Reply Probe(const std::string& option, const std::vector<std::string>& values,
              const std::string& query = "") {
    return Post("/api/custombuild/options/probe" + query, admin_, {{"option", option}, {"values", values}});
  }
  // Takes the whole body, unlike Set and Probe, because "arg" and "deps" are optional and the
  // tests need to leave them out.
  Reply Run(const json& body, const std::string& query = "") {
    return Post("/api/custombuild/run" + query, admin_, body);
  }

  // Not constant for a test: the one that makes a second server has to replace it with a new
  // session.
  Cookie admin_;
  // build_ is the script's full path and also the start of each command the replies are expected
  // to show. It keeps its value when a test points build_bin elsewhere.
  std::string cb_, options_, build_;
};

// A build that cannot start for the system's own reason (the job log folder
// is a file) is a fault: 500 "internal", logged once.
TEST_F(CustomBuildRouteTest, JobStartFaultIsInternal) {
  // A regular file where a directory is expected makes creating the job's log fail, and the path
  // must then appear in the error message.
  const std::string jobs = dir_.WriteFile("jobs-file", "");
  Configure("jobs_dir=" + jobs + "\n");
  Reply r = Post("/api/custombuild/update", admin_, json::object());
  EXPECT_EQ(r.code, 500) << r.text;
  EXPECT_EQ(r.ErrorCode(), "internal");
  EXPECT_THAT(r.ErrorMessage(), HasSubstr(jobs));
  std::vector<json> logged = ProgramLog("internal error");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["level"], "ERROR");
  EXPECT_EQ(logged[0]["err"], r.ErrorMessage());
  // The failed start must not leave a half-made job in the list, where it could pass for a running
  // one.
  EXPECT_TRUE(server_->jobsRunner().List().empty());
}

TEST_F(CustomBuildRouteTest, StateShowsTheInstallation) {
  Reply r = Get("/api/custombuild", admin_);
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body["dir"], cb_);
  EXPECT_EQ(r.body["script_present"], true);
  // The value is what follows the first colon, so "custombuild:2.1:" gives "2.1:" with its last
  // colon kept, and the later line wins over 2.0.
  EXPECT_EQ(r.body["custombuild"], "2.1:");
  EXPECT_EQ(r.body["sections"][0], json({{"name", "PHP"},
                                         {"options",
                                          {{{"key", "php1_release"}, {"value", "8.3"}},
                                           {{"key", "php1_mode"}, {"value", "php-fpm"}},
                                           {{"key", "php2_release"}, {"value", "no"}}}}}));
  // "no" is offered ahead of the releases, since an unused PHP slot holds it, as php2_release does
  // here.
  EXPECT_EQ(r.body["choices"]["php1_release"], json({"no", "8.2", "8.3"}));
  // versions.txt has four lines, but the count is 2: the custombuild lines are not counted as
  // entries.
  EXPECT_EQ(r.body["choices_source"], json({{"versions_txt", true}, {"entries", 2}}));
  EXPECT_EQ(r.body["verdicts"], json::object());
  EXPECT_EQ(r.body["probeable"],
            json({"mysql", "mariadb", "php1_release", "php2_release", "php3_release", "php4_release"}));
  // The script has 26 case arms, nineteen from the loop and seven written out, so 22 also proves
  // that some arms are kept off the list.
  ASSERT_EQ(r.body["targets"].size(), 22u);  // the script's own labels, sorted
  EXPECT_EQ(r.body["targets"][0], "all");
  // Null and the zero time mean that no report has been fetched. The cache belongs to the process,
  // so this holds only while no earlier test in the same process has asked for one.
  EXPECT_TRUE(r.body["versions"].is_null());
  EXPECT_EQ(r.body["versions_at"], "0001-01-01T00:00:00Z");
  EXPECT_TRUE(r.body["running_job"].is_null());
  EXPECT_EQ(r.body["stack"]["webserver"], "nginx");
  EXPECT_EQ(r.body["stack"]["mysql"], "8.0");
  EXPECT_THAT(r.body["license_note"].get<std::string>(), HasSubstr("DirectAdmin's build script"));

  // The script is still present here, so a missing options.conf is a fault. The same file missing
  // along with the script is a normal answer, as WithoutTheScriptCustomBuildIsNotInstalled checks.
  fs::remove(options_);
  Reply missing = Get("/api/custombuild", admin_);
  EXPECT_EQ(missing.code, 500);
  EXPECT_THAT(missing.ErrorMessage(), ::testing::StartsWith("options.conf: "));

  // The third session differs from the first by its extra "admin" argument and must be refused
  // just the same.
  for (const Cookie& who : {Session("bob", "user"), Session("resel", "reseller"),
                            Session("bob", "user", "admin")}) {
    for (const char* path : {"/api/custombuild", "/api/custombuild/versions", "/api/custombuild/logs"}) {
      EXPECT_EQ(Get(path, who).code, 403) << path;
    }
    // Writes are on in this fixture, so the 403 comes from who is asking and not from read-only
    // mode.
    EXPECT_EQ(Post("/api/custombuild/update", who, json::object()).code, 403);
  }
}

TEST_F(CustomBuildRouteTest, VersionsAreCachedForTenMinutes) {
  Reply first = Get("/api/custombuild/versions", admin_);
  ASSERT_EQ(first.code, 200) << first.text;
  // One entry is put together from three output lines about exim: the latest version, the
  // installed version and the notice, whose bracketed part becomes the note.
  EXPECT_EQ(first.body["versions"][0],
            json({{"software", "exim"}, {"installed", "4.97"}, {"latest", "4.98"}, {"up_to_date", false},
                  {"note", "(4.97 to 4.98)"}}));
  EXPECT_EQ(first.body["versions"][1]["up_to_date"], true);
  // The raw text keeps its colour codes, although the first parsed line is wrapped in them and
  // still gave "4.98" cleanly above.
  EXPECT_THAT(first.body["raw"].get<std::string>(), HasSubstr("\x1b[1;32m"));
  // "true" does not force a refresh, only "1" does among the values tried here; the equal time and
  // the single recorded run show that the cached report was served.
  Reply again = Get("/api/custombuild/versions?refresh=true", admin_);
  EXPECT_EQ(again.body["at"], first.body["at"]);
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0], cb_ + "|dumb|versions");
  // The state reads the same cache, so both routes must give the same time.
  EXPECT_EQ(Get("/api/custombuild", admin_).body["versions_at"], first.body["at"]);

  dir_.WriteFile("cb/versions.mode", "fail");
  Reply failed = Get("/api/custombuild/versions?refresh=1", admin_);
  ASSERT_EQ(failed.code, 200);  // printed lines count
  // The two runs can fall within the same second, so the times have to be finer than a second to
  // differ.
  EXPECT_NE(failed.body["at"], first.body["at"]);
  EXPECT_EQ(failed.body["versions"].size(), 2u);
  // In this mode the script exits with 3 before printing, so there is nothing to parse and the
  // exit status becomes the error.
  dir_.WriteFile("cb/versions.mode", "blank");
  Reply blank = Get("/api/custombuild/versions?refresh=1", admin_);
  EXPECT_EQ(blank.code, 500);
  EXPECT_EQ(blank.ErrorCode(), "failed");
  EXPECT_EQ(blank.ErrorMessage(), "./build versions: exit status 3");
}

TEST_F(CustomBuildRouteTest, OptionChangesRunTheScriptsSetInNameOrder) {
  // A single bad entry refuses the whole request: the first case pairs a good b_opt with a bad
  // a_opt, and the check after the loop proves that b_opt was not set either. A leading dash is
  // refused too, as the value is handed to the script as an argument.
  struct Case {
    json set;
    std::string message;
  } refusals[] = {
      {{{"b_opt", "x"}, {"a_opt", "bad value"}}, "invalid value for a_opt"},
      {{{"nope", "1"}}, "unknown option nope (only keys present in options.conf can be set)"},
      {{{"Bad-Key", "1"}}, "unknown option Bad-Key (only keys present in options.conf can be set)"},
      {{{"a_opt", "-x"}}, "invalid value for a_opt"},
      {{{"a_opt", "a\nb"}}, "invalid value for a_opt"},
  };
  for (const Case& c : refusals) {
    Reply r = Set(c.set);
    EXPECT_EQ(r.code, 400) << c.set;
    EXPECT_EQ(r.ErrorMessage(), c.message) << c.set;
  }
  EXPECT_TRUE(Calls().empty());

  // php1_release already holds 8.3, so it drops out and three options give two commands. b_opt
  // comes ahead of webserver although options.conf has them the other way round.
  Reply dry = Set({{"php1_release", "8.3"}, {"webserver", "apache"}, {"b_opt", "2"}}, "?dry_run=1");
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_EQ(dry.body["title"], "Change CustomBuild options");
  ASSERT_EQ(dry.body["changes"].size(), 2u);
  EXPECT_EQ(dry.body["changes"][0], json({{"kind", "command"}, {"target", build_ + " set b_opt 2"}, {"why", "b_opt: 1 -> 2"}}));
  EXPECT_EQ(dry.body["changes"][1]["target"], build_ + " set webserver apache");
  EXPECT_THAT(Keys(dry.text), ElementsAre("changes", "dry_run", "title", "writes_enabled"));

  // With nothing to change the script is not run. The reply is still a success, with an empty
  // results array but a null "changes", so a client has to accept both.
  Reply same = Set({{"php1_release", "8.3"}});
  ASSERT_EQ(same.code, 200);
  EXPECT_EQ(same.body["ok"], true);
  EXPECT_EQ(same.body["results"], json::array());
  EXPECT_TRUE(same.body["changes"].is_null());

  // a_opt is accepted, b_opt=8.5 is refused and the run stops there. The a_opt change stays in
  // options.conf; it is not rolled back.
  Reply r = Set({{"a_opt", "2"}, {"b_opt", "8.5"}, {"webserver", "apache"}});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(Keys(r.text), ElementsAre("ok", "refused", "results", "changes", "title"));
  // A refusal by the script is reported in the body with status 200; the 400 replies above are for
  // input that was turned down before any run.
  EXPECT_EQ(r.body["ok"], false);
  EXPECT_EQ(r.body["refused"], true);
  ASSERT_EQ(r.body["results"].size(), 2u);  // webserver is not run after the refusal
  EXPECT_EQ(r.body["results"][0], json({{"option", "a_opt"}, {"value", "2"}, {"output", "a_opt set to 2"}, {"ok", true}}));
  EXPECT_EQ(r.body["results"][1]["error"], "refused by the build script");
  // "changes" lists the whole plan of three, while "results" has just the two commands that were
  // run.
  EXPECT_EQ(r.body["changes"].size(), 3u);
  // Two records in total also prove that the refusals, the dry run and the unchanged request above
  // did not start the script.
  EXPECT_THAT(Calls(), ElementsAre(cb_ + "|dumb|set a_opt 2", cb_ + "|dumb|set b_opt 8.5"));
  // The audit follows the commands run and not the plan, and a refused one is recorded with "ok"
  // false.
  EXPECT_EQ(Audit("custombuild_set").size(), 2u);
  EXPECT_EQ(Audit("custombuild_set")[1]["ok"], false);
  // Both answers are kept as verdicts of this build of the script.
  json verdicts = Get("/api/custombuild", admin_).body["verdicts"];
  EXPECT_EQ(verdicts["a_opt"]["2"]["ok"], true);
  EXPECT_EQ(verdicts["b_opt"]["8.5"]["source"], "set");
  EXPECT_THAT(verdicts["b_opt"]["8.5"]["message"].get<std::string>(), HasSubstr("not a valid setting"));
  // The script changed and the verdicts no longer apply.
  dir_.WriteFile("cb/build", FakeBuild(cb_) + "# changed\n", 0755);
  EXPECT_EQ(Get("/api/custombuild", admin_).body["verdicts"], json::object());

  Configure("writes=off\n");
  const std::string read_only = JSONText(
      R"({"error":{"code":"writes_disabled","message":"ZorvikPanel is in read-only mode."}})");
  Reply ro = Set({{"a_opt", "3"}});
  EXPECT_EQ(ro.code, 403);
  EXPECT_EQ(ro.text, read_only);
  Reply ro_probe = Probe("php1_release", {"8.1"});
  EXPECT_EQ(ro_probe.code, 403);
  EXPECT_EQ(ro_probe.text, read_only);
  Reply ro_run = Run({{"target", "php"}});
  EXPECT_EQ(ro_run.code, 403);
  EXPECT_EQ(ro_run.text, read_only);
  // A preview changes nothing, so it is answered in read-only mode as well, and "writes_enabled"
  // tells the client that the real request would be refused.
  EXPECT_EQ(Probe("php1_release", {"8.1"}, "?dry_run=1").body["writes_enabled"], false);
}

TEST_F(CustomBuildRouteTest, ProbeRestoresOptionsConfAfterEveryTry) {
  // The first two cases fail for opposite reasons: webserver is in options.conf but not probeable,
  // php3_release is probeable but not in options.conf. The next two sit just outside the range of
  // 1 to 30, with 0 and 31 values, and the rest show that one bad value refuses the whole probe.
  struct Case {
    std::string option;
    std::vector<std::string> values;
    std::string message;
  } refusals[] = {
      {"webserver", {"apache"}, "option cannot be probed: webserver"},
      {"php3_release", {"8.2"}, "php3_release is not in options.conf"},
      {"php1_release", {}, "give 1-30 values"},
      {"php1_release", std::vector<std::string>(31, "8.1"), "give 1-30 values"},
      {"php1_release", {"8.1", ""}, "invalid value "},
      {"php1_release", {"8/1"}, "invalid value 8/1"},
      {"php1_release", {"8:1"}, "invalid value 8:1"},
      {"php1_release", {"-8"}, "invalid value -8"},
  };
  for (const Case& c : refusals) {
    Reply r = Probe(c.option, c.values);
    EXPECT_EQ(r.code, 400) << c.option;
    EXPECT_EQ(r.ErrorMessage(), c.message) << c.option;
  }
  Reply dry = Probe("php1_release", {"8.1", "8.3"}, "?dry_run=1");
  ASSERT_EQ(dry.code, 200);
  // An ordered object, because the reply is compared as text and a plain json would sort the keys.
  // Two values were sent but one command is expected: 8.3 is the current value and needs no try.
  nlohmann::ordered_json want = {
      {"dry_run", true},
      {"title", "Ask CustomBuild which php1_release values it accepts"},
      {"changes",
       {{{"kind", "file"},
         {"target", options_},
         {"why", "copied first, restored byte for byte afterwards (current php1_release=8.3)"}},
        {{"kind", "command"},
         {"target", build_ + " set php1_release 8.1"},
         {"why", "the build script validates the value; its answer is recorded"}}}},
      {"writes_enabled", true}};
  EXPECT_EQ(dry.text, httpapi::EncodeJSON(want));
  EXPECT_TRUE(Calls().empty());

  const std::string before = testing::ReadFileOrEmpty(options_);
  // The error code overload gives an empty list when the backup folder does not exist yet, where
  // the other form would throw.
  const auto backups = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(server_->backupRoot(), ec)) {
      names.push_back(e.path().string());
    }
    return names;
  };
  const std::vector<std::string> backups_before = backups();
  // One value for each way a try can end: 8.1 is accepted, 8.5 is refused, late is refused after
  // long output, and 8.3 is current and skipped, which leaves three results.
  Reply r = Probe("php1_release", {"8.1", "8.5", "late", "8.3"});
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_THAT(Keys(r.text), ElementsAre("ok", "title", "option", "current", "results", "changes"));
  // Empty because the probe leaves options.conf as it was, although the script did rewrite it for
  // 8.1.
  EXPECT_EQ(r.body["changes"], json::array());
  EXPECT_EQ(r.body["option"], "php1_release");
  EXPECT_EQ(r.body["title"], "CustomBuild answers for php1_release");
  EXPECT_EQ(r.body["current"], "8.3");
  ASSERT_EQ(r.body["results"].size(), 3u);
  EXPECT_EQ(r.body["results"][0], json({{"value", "8.1"}, {"ok", true}, {"output", "php1_release set to 8.1"}}));
  EXPECT_EQ(r.body["results"][1]["ok"], false);
  // The refusal after byte 400 still counts; the kept text is cut.
  EXPECT_EQ(r.body["results"][2]["ok"], false);
  // The script prints 450 x's and then " is not supported", so the 400 characters kept hold no
  // trace of the refusal. The verdict therefore has to come from the full output before it is cut.
  EXPECT_EQ(r.body["results"][2]["output"].get<std::string>().size(), 400u);
  EXPECT_EQ(testing::ReadFileOrEmpty(options_), before);
  struct stat st {};
  ASSERT_EQ(::stat(options_.c_str(), &st), 0);
  // The mask includes the set-id and sticky bits, so the whole mode is compared. The try of 8.1
  // had left it at 600.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  json verdicts = Get("/api/custombuild", admin_).body["verdicts"]["php1_release"];
  // The current value gets a verdict without a script run, so it shows as accepted next to the
  // probed ones.
  EXPECT_EQ(verdicts["8.3"]["message"], "current value");
  EXPECT_EQ(verdicts["8.1"]["ok"], true);
  EXPECT_EQ(verdicts["late"]["ok"], false);
  // One record covers the whole probe, and its values are those tried, without the skipped 8.3.
  ASSERT_EQ(Audit("custombuild_probe").size(), 1u);
  EXPECT_EQ(Audit("custombuild_probe")[0]["values"], "8.1,8.5,late");
  EXPECT_EQ(Audit("custombuild_probe")[0]["option"], "php1_release");
  EXPECT_EQ(Audit("custombuild_probe")[0]["user"], "admin");
  // Each try is put back with no backup copy kept.
  EXPECT_EQ(backups(), backups_before);
}

TEST_F(CustomBuildRouteTest, OneScriptUserAtATime) {
  // A probe holds the script: a second probe and an option change wait for
  // nothing and are refused.
  auto probe = std::async(std::launch::async, [&] { return Probe("mariadb", {"slow"}); });
  // The script records its arguments before it sleeps, so seeing "slow" means that the probe
  // already holds the lock. The requests that follow have to arrive within that sleep of 2
  // seconds.
  ASSERT_TRUE(Eventually([&] { return testing::ReadFileOrEmpty(cb_ + "/calls").find("slow") != std::string::npos; }));
  Reply second = Probe("mariadb", {"10.6"});
  EXPECT_EQ(second.code, 409);
  EXPECT_EQ(second.ErrorMessage(), "a probe is already running");
  Reply change = Set({{"a_opt", "5"}});
  EXPECT_EQ(change.code, 409);
  EXPECT_EQ(change.ErrorMessage(), "a probe is already running");
  Reply build = Run({{"target", "php"}});
  EXPECT_EQ(build.code, 409);
  EXPECT_EQ(build.ErrorMessage(), "a probe is already running");
  // Waits for the probe to end, which must come before options.conf is read: until then the file
  // may hold the tried value.
  EXPECT_EQ(probe.get().code, 200);
  EXPECT_EQ(testing::ReadFileOrEmpty(options_), kOptions);
}

TEST_F(CustomBuildRouteTest, BuildsRunAsOneJobAtATime) {
  // "d" is an arm of the script, yet it is refused as a target, since it is the word that "deps"
  // adds to a build. The arguments tried with php fail on a slash, a colon and a leading dash.
  struct Case {
    json body;
    std::string message;
  } refusals[] = {
      {{{"target", "nope"}}, "unknown build target nope"},
      {{{"target", "x; rm"}}, "unknown build target x; rm"},
      {{{"target", "d"}}, "unknown build target d"},
      {{{"target", "php"}, {"arg", "8/3"}}, "invalid argument"},
      {{{"target", "php"}, {"arg", "a:b"}}, "invalid argument"},
      {{{"target", "php"}, {"arg", "-x"}}, "invalid argument"},
  };
  for (const Case& c : refusals) {
    Reply r = Run(c.body);
    EXPECT_EQ(r.code, 400) << c.body;
    EXPECT_EQ(r.ErrorMessage(), c.message) << c.body;
  }
  // The spaces around the target are trimmed before it is looked up, and "deps" puts d last, after
  // the argument: php 8.3 d.
  Reply dry = Run({{"target", " php "}, {"arg", "8.3"}, {"deps", true}}, "?dry_run=1");
  ASSERT_EQ(dry.code, 200) << dry.text;
  nlohmann::ordered_json want = {
      {"dry_run", true},
      {"title", "CustomBuild: build php 8.3 d"},
      {"changes",
       {{{"kind", "command"},
         {"target", build_ + " php 8.3 d"},
         {"why", "runs in the background in " + cb_ + "; follow the live log"}}}},
      {"writes_enabled", true}};
  EXPECT_EQ(dry.text, httpapi::EncodeJSON(want));

  // Fills the cache first, so that the effect of a job start on an existing report can be seen
  // further down.
  ASSERT_EQ(Get("/api/custombuild/versions", admin_).code, 200);
  // Must exist before the job starts; otherwise the php arm could finish before the busy checks
  // are made.
  dir_.WriteFile("cb/hold", "");
  Reply started = Run({{"target", "php"}, {"deps", true}});
  ASSERT_EQ(started.code, 200) << started.text;
  EXPECT_THAT(Keys(started.text), ElementsAre("ok", "job"));
  EXPECT_EQ(started.body["job"]["title"], "CustomBuild: build php d");
  EXPECT_EQ(started.body["job"]["command"], build_ + " php d");
  // The refusal names the job that is running, so its title is looked for in the message.
  Reply busy = Post("/api/custombuild/update", admin_, json::object());
  EXPECT_EQ(busy.code, 409);
  EXPECT_THAT(busy.ErrorMessage(), HasSubstr("CustomBuild: build php d"));
  EXPECT_EQ(Set({{"a_opt", "5"}}).ErrorMessage(), "a CustomBuild job is running");
  // A forced refresh would run the script in the middle of the build, so it is refused as well.
  Reply versions = Get("/api/custombuild/versions?refresh=1", admin_);
  EXPECT_EQ(versions.code, 409);
  // The cached report stays listed while its time says it must be fetched again.
  json state = Get("/api/custombuild", admin_).body;
  EXPECT_EQ(state["versions_at"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(state["versions"].size(), 2u);
  EXPECT_EQ(state["running_job"]["id"], started.body["job"]["id"]);
  // The php arm notices the removal at its next look and exits, which lets the wait below end well
  // within its 20 seconds.
  fs::remove(cb_ + "/hold");
  auto job = server_->jobsRunner().Get(started.body["job"]["id"].get<std::string>());
  ASSERT_TRUE(job && job->WaitFinished(20s));
  EXPECT_THAT(job->Buffer(), HasSubstr("building php"));
  // A count of one shows that neither the dry run nor the refused update was recorded as a start.
  ASSERT_EQ(Audit("job_start").size(), 1u);
  EXPECT_EQ(Audit("job_start")[0]["cmd"], build_ + " php d");

  Reply update = Post("/api/custombuild/update?dry_run=1", admin_, json::object());
  EXPECT_EQ(update.body["changes"][0]["target"], build_ + " update");
  Configure("writes=off\n");
  EXPECT_EQ(Post("/api/custombuild/update?dry_run=1", admin_, json::object()).code, 200);
  EXPECT_EQ(Post("/api/custombuild/update", admin_, json::object()).code, 403);
}

TEST_F(CustomBuildRouteTest, WithoutTheScriptCustomBuildIsNotInstalled) {
  // The other settings from SetUp stay in force, so the directory and its options.conf are still
  // found and just the script is absent.
  Configure("build_bin=" + cb_ + "/missing\n");
  json state = Get("/api/custombuild", admin_).body;
  EXPECT_EQ(state["script_present"], false);
  // The target list is kept for the process: a fresh server reads the setting.
  MakeServer();
  // The old cookie was made with the former server, so the new one needs a session of its own.
  admin_ = Session("admin", "admin");
  // The target name is judged before the script is looked for: "versions" gets its own message
  // here, not the "not_installed" answer that php gets below.
  Reply wp = Run({{"target", "versions"}});
  EXPECT_EQ(wp.ErrorMessage(), "use the options editor for versions");

  // Every request that would run the script says so, and none runs or
  // records anything (the versions cache is the process's: compare).
  const json cached = Get("/api/custombuild", admin_).body["versions_at"];
  const std::string why =
      "CustomBuild is not installed at " + cb_ + " (no build script " + cb_ + "/missing)";
  // Stored as functions so that each request is sent inside the loop, next to its own checks, and
  // the name tells which one failed. The plain versions read is in the list too: it is refused
  // even without refresh=1.
  const std::vector<std::pair<std::string, std::function<Reply()>>> runs = {
      {"versions", [&] { return Get("/api/custombuild/versions", admin_); }},
      {"versions refresh", [&] { return Get("/api/custombuild/versions?refresh=1", admin_); }},
      {"set", [&] { return Set({{"php1_release", "8.2"}}); }},
      {"probe", [&] { return Probe("php1_release", {"8.2"}); }},
      {"run", [&] { return Run({{"target", "php"}, {"deps", true}}); }},
      {"update", [&] { return Post("/api/custombuild/update", admin_, json::object()); }},
  };
  for (const auto& [name, run] : runs) {
    Reply r = run();
    EXPECT_EQ(r.code, 409) << name << ": " << r.text;
    EXPECT_EQ(r.ErrorCode(), "not_installed") << name;
    EXPECT_EQ(r.ErrorMessage(), why) << name;
  }
  // Refused requests must leave no trace, so the audit, the verdicts, the cache time, the job and
  // options.conf are checked in turn.
  EXPECT_TRUE(Audit("custombuild_set").empty());
  EXPECT_TRUE(Audit("job_start").empty());
  state = Get("/api/custombuild", admin_).body;
  EXPECT_EQ(state["verdicts"], json::object());
  EXPECT_EQ(state["versions_at"], cached);
  EXPECT_TRUE(state["running_job"].is_null());
  EXPECT_EQ(testing::ReadFileOrEmpty(options_), kOptions);

  // With neither the script nor options.conf the state is shown, not a fault.
  fs::remove(options_);
  Reply bare = Get("/api/custombuild", admin_);
  ASSERT_EQ(bare.code, 200) << bare.text;
  EXPECT_EQ(bare.body["script_present"], false);
  // Null, not an empty array: there was no file to read sections from.
  EXPECT_TRUE(bare.body["sections"].is_null());
  EXPECT_EQ(bare.body["dir"], cb_);
}

TEST_F(CustomBuildRouteTest, LogsListAndTail) {
  std::string log;
  // 600 lines exceed the default of 500, so a reply without a limit is visibly cut, and the
  // numbering shows that the end of the file was kept.
  for (int i = 1; i <= 600; ++i) log += "line " + std::to_string(i) + "\n";
  dir_.WriteFile("cb/build.log", log);
  dir_.WriteFile("cb/install.txt", "installed\n");
  Reply list = Get("/api/custombuild/logs", admin_);
  ASSERT_EQ(list.code, 200);
  // The directory holds five files by now, so a count of 2 also shows that three of them are not
  // treated as logs.
  EXPECT_EQ(list.body["logs"].size(), 2u);
  // "%2020x" decodes to " 20x" and still gives 20, so a leading space and trailing letters are
  // tolerated, while "abc" has no number and falls back to 500. options.conf exists but is not a
  // log, hence 404; a name with a slash or with two dots in a row is malformed, hence 400.
  struct Case {
    std::string name;
    int code;
    size_t lines;
    std::string last;
  } cases[] = {
      {"build.log?lines=20", 200, 20, "line 600"},
      {"build.log?lines=%2020x", 200, 20, "line 600"},
      {"build.log?lines=abc", 200, 500, "line 600"},
      {"build.log", 200, 500, "line 600"},
      {"options.conf", 404, 0, ""},
      {"..%2foptions.conf", 400, 0, ""},
      {"a..log", 400, 0, ""},
  };
  for (const Case& c : cases) {
    Reply r = Get("/api/custombuild/logs/" + c.name, admin_);
    EXPECT_EQ(r.code, c.code) << c.name;
    // An error reply has no "result", so the checks below would read fields that are not there.
    if (c.code != 200) continue;
    EXPECT_EQ(r.body["name"], "build.log");
    EXPECT_EQ(r.body["result"]["lines"].size(), c.lines) << c.name;
    EXPECT_EQ(r.body["result"]["lines"].back(), c.last) << c.name;
  }
}

}  // namespace
}  // namespace zorvik::admin
