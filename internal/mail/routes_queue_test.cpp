// The mail queue routes through the real route table, against a fake exim
// (a script that prints canned texts and records every call's arguments) and,
// as root, against Debian's exim 4.96 on a spool in the test's directory.
#include "internal/mail/routes_queue.h"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/mail/queue.h"
#include "internal/platform/process.h"
#include "testing/fakeprog.h"
#include "testing/routetest.h"

namespace zorvik::mail {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using ::testing::HasSubstr;

// Each call appends its arguments, one per line, and a line "--". -bp prints
// bp.txt and exits with the status in bp.rc (0 without), after 30 seconds
// when bp.sleep exists; -Mvh, -Mvb print
// head.txt and body.txt; -Mvl fails as exim does for a message it lost; any
// other option exits with the status in act.rc (0 without).
const std::string kFakeExim = std::string(testing::kRecordCalls) + R"sh(case "$1" in
  -bp) [ -f "$d/bp.sleep" ] && sleep 30
    cat "$d/bp.txt" 2>/dev/null; exit "$(cat "$d/bp.rc" 2>/dev/null || echo 0)" ;;
  -Mvh) cat "$d/head.txt" ;;
  -Mvb) cat "$d/body.txt" ;;
  -Mvl) echo "Failed to open input file for $2-H: No such file or directory"; exit 1 ;;
  *) echo "done $1"; exit "$(cat "$d/act.rc" 2>/dev/null || echo 0)" ;;
esac
)sh";

// Four entries that each test one parser rule. The first has a delivered recipient (marked D) and
// an open one, the second has an empty sender and no recipients, and the third uses the longer id
// form, 6-11-4 characters. The last id is 6-12-3 characters, which fits neither form, so the entry
// and its recipient line must be missing from the reply.
constexpr const char* kListing =
    " 2h  1.2K 1xhc9y-0003in-0Y <sender@queue.test> *** frozen ***\n"
    "          D done@queue.test\n"
    "          open@queue.test\n"
    "\n"
    " 0m   238 1xhc9y-0003iw-0b <>\n"
    "\n"
    " 3m   512 1xhcAB-00000000ABC-0Abc <new@queue.test> *** frozen ***\n"
    "          z@queue.test\n"
    "\n"
    " 5m   100 1xhcAB-000000000000-0Ab <toolong@queue.test>\n"
    "          lost@queue.test\n";

// Runs the routes as an administrator against the fake exim. Writes are off after SetUp, so a test
// that applies changes has to turn them on itself with Configure.
class QueueRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  // The base SetUp comes first because the session, the directory and the configuration all build
  // on it. The script is written before Configure because the setting needs the path that
  // WriteFile returns.
  void SetUp() override {
    LoginTest::SetUp();
    admin_ = Session("admin", "admin");
    exim_ = dir_.WriteFile("exim/exim", kFakeExim, 0755);
    Configure("exim_bin=" + exim_ + "\n");
  }

  // Puts a file beside the script, which reads it at its next call. A second call with the same
  // name replaces the text, so one test can change exim's answer between requests.
  void Canned(const std::string& name, const std::string& text) {
    dir_.WriteFile("exim/" + name, text);
  }
  // The recorded calls, each its argument list.
  std::vector<std::vector<std::string>> Calls() const {
    // The script appends to one file, so this returns the calls since the test began or since the
    // last ClearCalls. It is empty when exim has not run.
    return testing::ReadCalls(dir_.Path("exim/calls"));
  }
  // Lets a later part of a test count its calls from zero. The result of unlink is ignored because
  // a missing file already means no calls.
  void ClearCalls() { ::unlink(dir_.Path("exim/calls").c_str()); }
  // The query is appended as it stands, so it must bring its own question mark, as in
  // "?dry_run=1".
  Reply Action(const json& body, const std::string& query = "") {
    return Post("/api/admin/mail-queue/action" + query, admin_, body);
  }

  Cookie admin_;
  // Path of the fake script, kept because a previewed command starts with it.
  std::string exim_;
};

// Both lower levels are turned away from all three routes, and the empty call record shows that
// this happens before exim is started.
TEST_F(QueueRoutesTest, OnlyAdministrators) {
  const Cookie resel = Session("resel", "reseller");
  const Cookie alice = Session("alice", "user");
  for (const Cookie* who : {&resel, &alice}) {
    EXPECT_EQ(Get("/api/admin/mail-queue", *who).code, 403);
    EXPECT_EQ(Get("/api/admin/mail-queue/1xhc9y-0003in-0Y", *who).code, 403);
    Reply act = Post("/api/admin/mail-queue/action", *who, {{"action", "flush"}});
    EXPECT_EQ(act.code, 403);
    // The status alone would not prove the level check, since a write with writes switched off is
    // also answered 403, but with the code "writes_disabled".
    EXPECT_EQ(act.ErrorCode(), "forbidden");
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(QueueRoutesTest, Listing) {
  Canned("bp.txt", kListing);
  Reply got = Get("/api/admin/mail-queue", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  // The D mark is stripped and the delivered recipient stays in the list. A message without
  // recipients gives null, not an empty array, and the sender <> gives an empty string.
  EXPECT_EQ(got.body, json::parse(R"({
    "messages": [
      {"id": "1xhc9y-0003in-0Y", "age": "2h", "size": "1.2K", "sender": "sender@queue.test",
       "recipients": ["done@queue.test", "open@queue.test"], "frozen": true},
      {"id": "1xhc9y-0003iw-0b", "age": "0m", "size": "238", "sender": "", "recipients": null,
       "frozen": false},
      {"id": "1xhcAB-00000000ABC-0Abc", "age": "3m", "size": "512", "sender": "new@queue.test",
       "recipients": ["z@queue.test"], "frozen": true}],
    "count": 3, "frozen": 2})"));
  // Keys in the order of the record.
  EXPECT_THAT(got.text, HasSubstr(R"({"messages":[{"id":"1xhc9y-0003in-0Y","age":"2h")"));
  EXPECT_EQ(Calls(), (std::vector<std::vector<std::string>>{{"-bp"}}));
}

TEST_F(QueueRoutesTest, ListingKeepsTheFirstTwoThousand) {
  std::string text;
  for (int i = 0; i < 2500; i++) {
    // i / 100 and i % 100 together give each message its own id in counting order, for example i =
    // 1999 becomes 1xhcAB-000019-99. Every third message, starting with the first, is frozen.
    text += fmt::format(" 1h 1K 1xhcAB-{:06}-{:02} <s@queue.test>{}\n  r@queue.test\n\n", i / 100,
                        i % 100, i % 3 == 0 ? " *** frozen ***" : "");
  }
  Canned("bp.txt", text);
  Reply got = Get("/api/admin/mail-queue", admin_);
  ASSERT_EQ(got.code, 200);
  EXPECT_EQ(got.body["count"], 2000);
  ASSERT_EQ(got.body["messages"].size(), 2000u);
  EXPECT_EQ(got.body["messages"][1999]["id"], "1xhcAB-000019-99");
  // Frozen messages are counted after the cut: 1998 / 3 + 1 = 667. Counting all 2500 would give
  // 834.
  EXPECT_EQ(got.body["frozen"], 667);  // 0, 3, ..., 1998
}

TEST_F(QueueRoutesTest, ListingFailures) {
  Canned("bp.rc", "3");
  Canned("bp.txt", "  spool directory unreadable \n");
  Reply got = Get("/api/admin/mail-queue", admin_);
  EXPECT_EQ(got.code, 500);
  EXPECT_EQ(got.ErrorCode(), "internal");
  EXPECT_EQ(got.ErrorMessage(), "exim -bp: exit status 3 spool directory unreadable");
  Canned("bp.txt", "");
  // With no output to append, the separator after the error still stays, so the message ends in a
  // space.
  EXPECT_EQ(Get("/api/admin/mail-queue", admin_).ErrorMessage(), "exim -bp: exit status 3 ");

  // A present but empty setting is used as it stands: nothing can start.
  EXPECT_EQ(eximBin(*server_), exim_);
  Configure("exim_bin=\n");
  EXPECT_EQ(eximBin(*server_), "");
  got = Get("/api/admin/mail-queue", admin_);
  EXPECT_EQ(got.code, 500);
  // Only the prefix is compared, because the rest is the text of the failure to start the program.
  EXPECT_THAT(got.ErrorMessage(), ::testing::StartsWith("exim -bp: "));
}

// A client that has gone away from the start.
struct GoneClient : httpapi::Request::GoneProbe {
  bool Gone() const override { return true; }
  // Returns at once instead of waiting out the given time, so the watch on the client learns
  // immediately that it has gone.
  bool WaitGone(std::chrono::milliseconds) const override { return true; }
};

TEST_F(QueueRoutesTest, ClientGoingAwayStopsTheListing) {
  // The script only tests whether this file exists, so empty content is enough to make it sleep
  // for 30 seconds.
  Canned("bp.sleep", "");
  // The request is built by hand so that the probe can be attached before it is served. The
  // session cookie therefore has to be set here too, or the admin check would refuse the request.
  httpapi::Request r = Make("GET", "/api/admin/mail-queue");
  r.headers.Set("Cookie", "zorvik_session=" + admin_.token);
  r.SetGoneProbe(std::make_shared<GoneClient>());
  const auto start = std::chrono::steady_clock::now();
  Reply got = Serve(r);
  // Ten seconds lies well below both the script's 30 second sleep and the 60 second listing limit,
  // so only the cancellation can explain an answer this early.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(got.code, 500);
  EXPECT_THAT(got.ErrorMessage(), HasSubstr("canceled"));
}

TEST_F(QueueRoutesTest, MessageView) {
  Canned("head.txt", "1xhc9y-0003in-0Y-H\nSubject: hi\n");
  Canned("body.txt", "1xhc9y-0003in-0Y-D\nhello\n");
  Reply got = Get("/api/admin/mail-queue/1xhc9y-0003in-0Y", admin_);
  ASSERT_EQ(got.code, 200) << got.text;
  // The fake -Mvl exits with 1, yet the reply is still 200 and its error text becomes the log. One
  // failing view must not hide the other two.
  EXPECT_EQ(got.body, (json{{"id", "1xhc9y-0003in-0Y"},
                            {"headers", "1xhc9y-0003in-0Y-H\nSubject: hi\n"},
                            {"body", "1xhc9y-0003in-0Y-D\nhello\n"},
                            {"log",
                             "Failed to open input file for 1xhc9y-0003in-0Y-H: No such file or "
                             "directory\n"}}));
  EXPECT_EQ(Calls(), (std::vector<std::vector<std::string>>{{"-Mvh", "1xhc9y-0003in-0Y"},
                                                            {"-Mvb", "1xhc9y-0003in-0Y"},
                                                            {"-Mvl", "1xhc9y-0003in-0Y"}}));

  // One byte over the cap: the reply keeps the first 200000 bytes and adds a line with an ellipsis
  // and "(truncated)". The request also covers the longer id form.
  Canned("body.txt", std::string(200001, 'b'));
  got = Get("/api/admin/mail-queue/1xhcAB-00000000ABC-0Abc", admin_);
  ASSERT_EQ(got.code, 200);
  EXPECT_EQ(got.body["body"], std::string(200000, 'b') + "\n\xE2\x80\xA6 (truncated)");
}

// The escapes are decoded before the id is checked: %3B is a semicolon, %20 a space, %0A a
// trailing newline and %2F a slash. An id starting with a dash matters most, as exim would read it
// as an option.
TEST_F(QueueRoutesTest, MessageViewRefusesBadIDs) {
  for (const char* id :
       {"-Mrm", "%3B", "%20", "1xhc9y-0003in-0Y%0A", "1xhcAB-000000000000-0Ab", "..%2F..%2Fetc"}) {
    Reply got = Get(std::string("/api/admin/mail-queue/") + id, admin_);
    EXPECT_EQ(got.code, 400) << id;
    EXPECT_EQ(got.ErrorMessage(), "invalid message id") << id;
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(QueueRoutesTest, ActionsPreviewRefuseAndApply) {
  const json freeze = {{"action", "freeze"},
                       {"ids", {"1xhc9y-0003in-0Y", "1xhcAB-00000000ABC-0Abc"}}};
  // A dry run is answered even though writes are still off, and it shows both ids joined in one
  // command.
  Reply preview = Action(freeze, "?dry_run=1");
  ASSERT_EQ(preview.code, 200) << preview.text;
  EXPECT_EQ(preview.body["title"], "Mail queue: freeze");
  EXPECT_EQ(preview.body["changes"],
            (json{{{"kind", "command"},
                   {"target", exim_ + " -Mf 1xhc9y-0003in-0Y 1xhcAB-00000000ABC-0Abc"},
                   {"why", "freeze 2 message(s)"}}}));
  Reply off = Action(freeze);
  EXPECT_EQ(off.code, 403);
  EXPECT_EQ(off.ErrorCode(), "writes_disabled");
  EXPECT_TRUE(Calls().empty());

  // Adds to the settings made in SetUp: exim_bin still points to the fake script, as the recorded
  // call below shows.
  Configure("writes=on\n");
  Reply done = Action(freeze);
  ASSERT_EQ(done.code, 200) << done.text;
  EXPECT_EQ(done.body["ok"], true);
  EXPECT_EQ(Calls(), (std::vector<std::vector<std::string>>{
                         {"-Mf", "1xhc9y-0003in-0Y", "1xhcAB-00000000ABC-0Abc"}}));
  // Three requests have been sent by now, but only the applied one leaves a write record. The
  // preview and the refused attempt leave none.
  auto writes = Audit("write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["what"], "mail_queue");
  EXPECT_EQ(writes[0]["user"], "admin");

  // exim's failure is the commit's.
  ClearCalls();
  Canned("act.rc", "1");
  // Flush acts on the whole queue, so an empty id list is accepted here, while deliver and thaw
  // refuse one.
  Reply failed = Action({{"action", "flush"}, {"ids", json::array()}});
  EXPECT_EQ(failed.code, 500);
  EXPECT_EQ(failed.ErrorCode(), "apply_failed");
  EXPECT_THAT(failed.ErrorMessage(), HasSubstr("-qff"));
  EXPECT_EQ(Calls(), (std::vector<std::vector<std::string>>{{"-qff"}}));
}

// Writes are on and the canned queue holds frozen messages, so nothing but the checks on the
// request itself can keep exim from running.
TEST_F(QueueRoutesTest, ActionRefusalsRunNothing) {
  Configure("writes=on\n");
  Canned("bp.txt", kListing);
  struct Case {
    json body;
    int code;
    const char* message;
  };
  // Ids are checked even for flush and delete_frozen, which do not act on them. A missing list and
  // an empty one get the same answer, and an unknown action is reported as such before the lack of
  // ids is.
  const Case cases[] = {
      {{{"action", "flush"}, {"ids", {"-M"}}}, 400, "invalid message id -M"},
      {{{"action", "delete_frozen"}, {"ids", {"1xhc9y-0003in-0Y", "a;b"}}},
       400,
       "invalid message id a;b"},
      {{{"action", "delete"}, {"ids", {"1xhc9y-0003in-0Y\n"}}},
       400,
       "invalid message id 1xhc9y-0003in-0Y\n"},
      {{{"action", "deliver"}}, 400, "no messages selected"},
      {{{"action", "thaw"}, {"ids", json::array()}}, 400, "no messages selected"},
      {{{"action", "shred"}}, 400, "unknown action"},
      {{{"action", "flush"}, {"force", true}},
       400,
       "invalid JSON body: json: unknown field \"force\""},
  };
  for (const Case& c : cases) {
    Reply got = Action(c.body);
    EXPECT_EQ(got.code, c.code) << c.body.dump();
    EXPECT_EQ(got.ErrorMessage(), c.message) << c.body.dump();
  }
  json many = json::array();
  // 501 valid and distinct ids, one above the limit, so the size of the list is the only reason to
  // refuse.
  for (int i = 0; i < 501; i++) many.push_back(fmt::format("1xhcAB-{:06}-{:02}", i / 100, i % 100));
  EXPECT_EQ(Action({{"action", "deliver"}, {"ids", many}}).ErrorMessage(),
            "at most 500 messages per action");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(QueueRoutesTest, DeleteFrozen) {
  // Nothing frozen: no change, whatever the mode, after one listing.
  Canned("bp.txt", " 0m   238 1xhc9y-0003iw-0b <>\n  r@queue.test\n");
  // Writes are still off, so the plain request would be answered 403 if it reached the commit. The
  // 200 shows that an empty set returns earlier.
  for (const char* query : {"", "?dry_run=1"}) {
    Reply got = Action({{"action", "delete_frozen"}}, query);
    ASSERT_EQ(got.code, 200) << got.text;
    EXPECT_EQ(got.body, (json{{"ok", true},
                              {"no_change", true},
                              {"title", "Mail queue: delete_frozen"},
                              {"changes", json::array()}}));
  }
  // One listing for each of the two requests and no removal.
  EXPECT_EQ(Calls().size(), 2u);

  // 1201 frozen messages behind a failing listing: three batches in listing
  // order, every id once.
  ClearCalls();
  std::string text;
  std::vector<std::string> frozen;
  for (int i = 0; i < 1500; i++) {
    const std::string id = fmt::format("1xhcAB-{:06}-{:02}", i / 100, i % 100);
    const bool is_frozen = i < 1201;
    if (is_frozen) frozen.push_back(id);
    text += " 1h 1K " + id + " <s@queue.test>" + (is_frozen ? " *** frozen ***" : "") + "\n\n";
  }
  Canned("bp.txt", text);
  // The listing prints its text and then exits with 1. Unlike the listing route, this action goes
  // on with what was printed.
  Canned("bp.rc", "1");
  Configure("writes=on\n");
  Reply got = Action({{"action", "delete_frozen"}, {"ids", json::array()}});
  ASSERT_EQ(got.code, 200) << got.text.substr(0, 500);
  auto calls = Calls();
  // One listing and three removals. The limit of 500 ids in a request does not stop the 1201 found
  // in the queue; they are split into 500 + 500 + 201.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], std::vector<std::string>{"-bp"});
  std::vector<std::string> removed;
  for (size_t i = 1; i < 4; i++) {
    ASSERT_FALSE(calls[i].empty());
    EXPECT_EQ(calls[i][0], "-Mrm");
    EXPECT_EQ(calls[i].size() - 1, i < 3 ? 500u : 201u);
    removed.insert(removed.end(), calls[i].begin() + 1, calls[i].end());
  }
  // Comparing the joined batches with the expected list proves the order and also that no id is
  // lost, repeated or taken from the 299 messages that are not frozen.
  EXPECT_EQ(removed, frozen);
  ASSERT_EQ(got.body["changes"].size(), 3u);
  EXPECT_EQ(got.body["changes"][2]["why"], "delete 201 frozen message(s)");
}

// Debian's exim4-daemon-light, run as root with a configuration that keeps
// its spool and logs in the test's directory and drops every delivery.
class RealEximTest : public QueueRoutesTest {
 protected:
  // A skip returns from SetUp before anything is created, and GoogleTest then does not run the
  // test body.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run exim with its own configuration";
    struct stat st {};
    if (::stat("/usr/sbin/exim4", &st) != 0) {
      GTEST_SKIP() << "/usr/sbin/exim4 is missing (scripts/install-deps.sh installs it)";
    }
    QueueRoutesTest::SetUp();
    // Exim replaces %s in the log path with the name of each log. The single router redirects all
    // addresses to :blackhole:, which discards a message instead of sending it, so no mail can
    // leave the machine.
    const std::string conf =
        dir_.WriteFile("realexim/exim.conf", "spool_directory = " + dir_.Path("realexim/spool") +
                                                 "\n"
                                                 "log_file_path = " +
                                                 dir_.Path("realexim/log/%slog") +
                                                 "\n"
                                                 "primary_hostname = queue.test\n"
                                                 "exim_user = root\n"
                                                 "exim_group = root\n"
                                                 "never_users =\n"
                                                 "keep_environment =\n"
                                                 "begin routers\n"
                                                 "drop:\n"
                                                 "  driver = redirect\n"
                                                 "  data = :blackhole:\n");
    dir_.MkdirAll("realexim/spool");
    dir_.MkdirAll("realexim/log");
    // The setting names one executable and has no room for arguments, so this script puts -C and
    // the configuration in front. The quoted "$@" passes each argument on unchanged, including the
    // empty sender that Queue uses.
    wrapper_ = dir_.WriteFile("realexim/exim",
                              "#!/bin/sh\nexec /usr/sbin/exim4 -C " + conf + " \"$@\"\n", 0755);
    Configure("exim_bin=" + wrapper_ + "\nwrites=on\n");
  }

  // Queues one message without delivering it.
  void Queue(const std::string& from, const std::string& to, const std::string& message) {
    // The option -odq makes exim accept the message and leave it in the queue. An empty from gives
    // the null sender that bounces carry. A failed ASSERT here ends only this helper, so the
    // caller still has to check the count.
    platform::Cmd cmd;
    cmd.path = wrapper_;
    cmd.args = {"-odq", "-f", from, to};
    cmd.stdin_data = message;
    cmd.timeout = std::chrono::seconds(30);
    platform::RunResult res = platform::DefaultRunner().Run(cmd);
    ASSERT_TRUE(res.ok()) << res.err->message() << ": " << res.output;
  }

  json Listing() {
    Reply got = Get("/api/admin/mail-queue", admin_);
    // EXPECT is used because GoogleTest's ASSERT macros need a function that returns void.
    EXPECT_EQ(got.code, 200) << got.text;
    return got.body;
  }

  std::string wrapper_;
};

TEST_F(RealEximTest, ListViewFreezeThawRemove) {
  Queue("sender@queue.test", "first@queue.test", "Subject: first\n\nbody one\n");
  Queue("", "second@queue.test", "Subject: second\n\nbody two\n");

  json list = Listing();
  ASSERT_EQ(list["count"], 2) << list.dump();
  EXPECT_EQ(list["frozen"], 0);
  // Relies on the listing showing the older message first, so that first and second match the
  // order of the Queue calls.
  const std::string first = list["messages"][0]["id"], second = list["messages"][1]["id"];
  EXPECT_TRUE(ValidQueueID(first)) << first;
  EXPECT_EQ(list["messages"][0]["sender"], "sender@queue.test");
  EXPECT_EQ(list["messages"][0]["recipients"], json{"first@queue.test"});
  EXPECT_EQ(list["messages"][1]["sender"], "");

  Reply view = Get("/api/admin/mail-queue/" + first, admin_);
  ASSERT_EQ(view.code, 200);
  EXPECT_THAT(view.body["headers"].get<std::string>(), HasSubstr("Subject: first"));
  EXPECT_THAT(view.body["body"].get<std::string>(), HasSubstr("body one"));
  EXPECT_THAT(view.body["log"].get<std::string>(), HasSubstr("Received from sender@queue.test"));

  ASSERT_EQ(Action({{"action", "freeze"}, {"ids", {first, second}}}).code, 200);
  list = Listing();
  EXPECT_EQ(list["frozen"], 2);
  // Thawing only the second message leaves one of each kind: the second is then deleted by id and
  // the first by delete_frozen.
  ASSERT_EQ(Action({{"action", "thaw"}, {"ids", {second}}}).code, 200);
  list = Listing();
  EXPECT_EQ(list["messages"][0]["frozen"], true);
  EXPECT_EQ(list["messages"][1]["frozen"], false);

  ASSERT_EQ(Action({{"action", "delete"}, {"ids", {second}}}).code, 200);
  ASSERT_EQ(Action({{"action", "delete_frozen"}}).code, 200);
  list = Listing();
  EXPECT_EQ(list["count"], 0);
  // An empty queue gives an empty array here, not null as a message's missing recipients do.
  EXPECT_EQ(list["messages"], json::array());

  // A message no longer queued: exim's own words.
  view = Get("/api/admin/mail-queue/" + first, admin_);
  ASSERT_EQ(view.code, 200);
  EXPECT_THAT(view.body["headers"].get<std::string>(), HasSubstr("Failed to open input file"));
}

}  // namespace
}  // namespace zorvik::mail
