// IMAP migrations through the real route table: refusals, previews and the
// history on the demo tree (bob, mailbox info@bob.test), and the migration
// itself as a throwaway system account with a fake imapsync that records its
// arguments and the password files it was given.
#include "internal/mail/imapsync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/auth/password.h"
#include "internal/base/strings.h"
#include "internal/domains/throwaway_testutil.h"
#include "internal/httpapi/jobs.h"
#include "testing/eventually.h"
#include "testing/routetest.h"

namespace zorvik::mail {
namespace {

namespace fs = std::filesystem;
using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using testing::Eventually;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* kLocalPassword = "Local-pw1";

// The password files in a home.
std::vector<std::string> PasswordFilesIn(const std::string& home) {
  // Returns full paths. With the error code overload, a home that cannot be opened gives an empty
  // list instead of an exception.
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home, ec)) {
    if (IsIMAPPasswordFile(e.path().filename().string())) out.push_back(e.path().string());
  }
  return out;
}

// A passwd line for `name` of `domain` with the local password.
std::string MailboxLine(const std::string& name, const std::string& home) {
  // Builds a seven-field line: name, hash, uid, gid, an empty field, home and shell. The hash is
  // made from kLocalPassword, so a start that sends that password passes the mailbox check.
  auto hash = auth::HashPassword(kLocalPassword);
  EXPECT_TRUE(hash);
  return name + ":" + *hash + ":1003:12::" + home + "/imap/x/" + name + ":/bin/false\n";
}

// A complete, acceptable request. Tests change one field at a time, so a refusal can be traced to
// that field. No remote_port is given, and with "ssl" true the tests below expect 993.
json StartBody(const std::string& mailbox) {
  return {{"direction", "import"},
          {"mailbox", mailbox},
          {"local_password", kLocalPassword},
          {"remote_host", "imap.example.test"},
          {"remote_user", "old@example.test"},
          {"remote_password", "Remote-pw"},
          {"ssl", true}};
}

// Works on the demo tree with bob signed in. The fake program is written but not configured, so
// each test decides through Configure whether imapsync counts as installed.
class IMAPSyncRouteTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    bob_ = Session("bob", "user");
    const std::string passwd = dir_.Path("etc/virtual/bob.test/passwd");
    // The existing lines are read back and the new one appended, so mailboxes already in the demo
    // tree stay in place.
    dir_.WriteFile("etc/virtual/bob.test/passwd",
                   testing::ReadFileOrEmpty(passwd) + MailboxLine("info", dir_.Path("home/bob")),
                   0600);
    fake_ = dir_.WriteFile("bin/imapsync", "#!/bin/sh\nexit 0\n", 0755);
  }
  // The query goes straight onto the path, so it must bring its own "?", as in "?dry_run=1".
  Reply Start(const json& body, const std::string& query = "") {
    return WithCookie("POST", "/api/user/imapsync" + query, bob_, body.dump());
  }
  // The same file imapPath names for bob, spelled out so that a change of location makes the tests
  // fail.
  std::string State() const { return dir_.Path("zorvik/state/imapsync/bob.json"); }

  Cookie bob_;
  std::string fake_;
};

TEST_F(IMAPSyncRouteTest, ListWithoutHistoryShowsTheMailboxes) {
  Configure("imapsync_bin=" + fake_ + "\n");
  Reply r = Get("/api/user/imapsync", bob_);
  ASSERT_EQ(r.code, 200) << r.text;
  // Compared as text to pin the key order and the final newline. Without a history file
  // "migrations" is null, not an empty array.
  EXPECT_EQ(r.text,
            "{\"allowed\":true,\"installed\":true,\"migrations\":null,"
            "\"mailboxes\":[\"info@bob.test\"]}\n");
  // Switching the feature off does not hide the listing: it still answers, with "allowed" false.
  Configure("imapsync_default=off\n");
  r = Get("/api/user/imapsync", bob_);
  EXPECT_EQ(r.body["allowed"], false);
}

TEST_F(IMAPSyncRouteTest, RefusalsInOrderWriteNothing) {
  // Not installed: no setting and neither system path (skipped where the
  // host has imapsync, since the test may not touch those paths).
  if (::access("/usr/bin/imapsync", F_OK) != 0 && ::access("/usr/local/bin/imapsync", F_OK) != 0) {
    // The body is valid, so the missing program is the one thing left to refuse.
    Reply r = Start(StartBody("info@bob.test"));
    EXPECT_EQ(r.code, 409);
    EXPECT_EQ(r.ErrorCode(), "not_installed");
    EXPECT_THAT(r.ErrorMessage(), ::testing::Not(HasSubstr("apt install")));
    EXPECT_EQ(Get("/api/user/imapsync", bob_).body["installed"], false);
  }
  // Writes are on, so the answers below come from the checks themselves and not from read-only
  // mode.
  Configure("imapsync_bin=" + fake_ + "\nwrites=on\n");
  // Each case spoils one field of a valid body. "Import" shows that the direction is
  // case-sensitive, 65536 is one above the highest port, and "\n" and "\r" stand for line breaks
  // inside a password. The wrong local password is otherwise a complete request, so it gets
  // through the other checks and has its own error code.
  struct Case {
    // Edits the body in place before it is sent.
    std::function<void(json&)> change;
    int code;
    std::string error, message;
  } cases[] = {
      {[](json& b) { b["direction"] = "Import"; }, 400, "invalid", "direction import or export"},
      {[](json& b) { b["mailbox"] = "nobody@bob.test"; }, 400, "invalid",
       "choose one of your e-mail accounts"},
      {[](json& b) { b["mailbox"] = "info@alice.test"; }, 400, "invalid",
       "choose one of your e-mail accounts"},
      {[](json& b) { b["mailbox"] = "info"; }, 400, "invalid",
       "choose one of your e-mail accounts"},
      {[](json& b) { b["remote_host"] = "-oProxy.test"; }, 400, "invalid",
       "invalid remote server name"},
      {[](json& b) { b["remote_host"] = "imap example.test"; }, 400, "invalid",
       "invalid remote server name"},
      {[](json& b) { b["remote_port"] = 65536; }, 400, "invalid",
       "remote port, user and password are required"},
      {[](json& b) { b["remote_user"] = ""; }, 400, "invalid",
       "remote port, user and password are required"},
      {[](json& b) { b["remote_user"] = std::string(201, 'u'); }, 400, "invalid",
       "remote port, user and password are required"},
      {[](json& b) { b["remote_password"] = "a\nb"; }, 400, "invalid",
       "remote port, user and password are required"},
      {[](json& b) { b["local_password"] = "a\rb"; }, 400, "invalid",
       "remote port, user and password are required"},
      {[](json& b) { b["delete"] = true; }, 400, "bad_request",
       "invalid JSON body: json: unknown field \"delete\""},
      {[](json& b) { b["local_password"] = "wrong"; }, 400, "local_password",
       "the password of info@bob.test is not correct"},
  };
  for (const Case& c : cases) {
    // A fresh body per case keeps one change from leaking into the next.
    json body = StartBody("info@bob.test");
    c.change(body);
    Reply r = Start(body);
    EXPECT_EQ(r.code, c.code) << body;
    EXPECT_EQ(r.ErrorCode(), c.error) << body;
    EXPECT_EQ(r.ErrorMessage(), c.message) << body;
  }
  Configure("imapsync_default=off\n");
  // The unchanged, valid body shows that the feature switch alone causes this 403.
  Reply r = Start(StartBody("info@bob.test"));
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.ErrorCode(), "feature");
  EXPECT_EQ(r.ErrorMessage(), "IMAP Sync is not enabled for this account");

  // None of the refusals may leave a trace: no password file, no history, no job and no audit
  // entry.
  EXPECT_TRUE(PasswordFilesIn(dir_.Path("home/bob")).empty());
  EXPECT_FALSE(fs::exists(State()));
  EXPECT_TRUE(server_->jobsRunner().List().empty());
  EXPECT_TRUE(Audit("imapsync_start").empty());
}

TEST_F(IMAPSyncRouteTest, DryRunPreviewsWithoutCheckingThePassword) {
  Configure("imapsync_bin=" + fake_ + "\n");
  // The capitals and the trailing space test that the mailbox is matched in a normalised form but
  // shown exactly as sent.
  json body = StartBody("Info@Bob.test ");
  // A wrong password has to pass here, because a preview does not verify it.
  body["local_password"] = "not checked";
  body["direction"] = "export";
  body.erase("remote_port");
  Reply r = Start(body, "?dry_run=1");
  ASSERT_EQ(r.code, 200) << r.text;
  // An ordered object is needed because the reply is compared as text. For an export the local
  // mailbox stands left of the arrow. Its own trailing space and the separator give the two spaces
  // before "(this server)", and the port is the 993 default.
  nlohmann::ordered_json want = {
      {"dry_run", true},
      {"title", "IMAP Sync export"},
      {"changes",
       {{{"kind", "command"},
         {"target",
          "imapsync Info@Bob.test  (this server) \xE2\x86\x92 "
          "old@example.test@imap.example.test:993"},
         {"why",
          "copies every folder and message; nothing is deleted on either side; "
          "runs as bob in the background"}}}},
      {"writes_enabled", false}};
  EXPECT_EQ(r.text, httpapi::EncodeJSON(want));

  // The same body without dry_run meets read-only mode. Its local password is wrong as well, so
  // this answer also shows that the write switch is tested before the password.
  r = Start(body);
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.text, httpapi::logintest::JSONText(R"({"error":{"code":"writes_disabled",
      "message":"ZorvikPanel is in read-only mode."}})"));
  // Neither the preview nor the refused start may create a history.
  EXPECT_FALSE(fs::exists(State()));
}

TEST_F(IMAPSyncRouteTest, ListReportsJobStatusesNewestFirst) {
  fs::create_directories(dir_.Path("zorvik/state/imapsync"));
  // The entries are out of order on purpose. "a" and "b" differ by a quarter of a second, the
  // number 7 is not an object and must be dropped, and the last entry has a numeric id, which
  // reads as an empty string. None of the job ids belongs to a job this server knows.
  dir_.WriteFile("zorvik/state/imapsync/bob.json", R"([
  {"id": "a", "job_id": "gone1", "started": "2026-01-01T10:00:00.5Z", "status": "running"},
  7,
  {"id": "b", "job_id": "gone2", "started": "2026-01-01T10:00:00.25Z"},
  {"id": "c", "job_id": "gone3", "started": "2026-01-02T00:00:00Z", "status": "stopped"},
  {"id": 5, "job_id": "gone4", "started": "2025-12-31T00:00:00Z"}
])",
                 0600);
  Reply r = Get("/api/user/imapsync", bob_);
  ASSERT_EQ(r.code, 200);
  // Gathered in reply order, so both lists can be compared position by position.
  std::vector<std::string> order, statuses;
  for (const json& m : r.body["migrations"]) {
    order.push_back(m["id"]);
    statuses.push_back(m["status"]);
  }
  // By start time: "c" on 2 January, "a" at .5 and "b" at .25 seconds on 1 January, then the entry
  // of 31 December with its empty id.
  EXPECT_THAT(order, ElementsAre("c", "a", "b", ""));
  // A stored "stopped" is kept. "running" or no status at all, with the job unknown, turns into
  // the text about the missing log.
  EXPECT_THAT(statuses, ElementsAre("stopped", "finished (log no longer in memory)",
                                    "finished (log no longer in memory)",
                                    "finished (log no longer in memory)"));

  // A damaged file is listed like a missing one, as null.
  dir_.WriteFile("zorvik/state/imapsync/bob.json", "{not json", 0600);
  EXPECT_TRUE(Get("/api/user/imapsync", bob_).body["migrations"].is_null());
}

TEST_F(IMAPSyncRouteTest, HistoryKeepsTheNewestFifty) {
  // Writes 51 starts with ids 0 to 50, one more than the history holds.
  for (int i = 0; i < 51; ++i) {
    // The values follow the member order of imapMigration, so a reordered struct would silently
    // shift them.
    imapMigration m{std::to_string(i),      "job",    "import", "info@bob.test", "r@h:993",
                    "2026-01-01T00:00:00Z", "running"};
    ASSERT_TRUE(recordIMAPMigration(*server_, "bob", m));
  }
  auto list = imapList(*server_, "bob");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 50u);
  // Id 0 was pushed out, which leaves 1 to 50 with the oldest in front.
  EXPECT_EQ(list->front().ID, "1");
  EXPECT_EQ(list->back().ID, "50");
  struct stat st {};
  ASSERT_EQ(::stat(State().c_str(), &st), 0);
  // The mask strips the file type bits, so the comparison covers just the permission and set-id
  // bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(dir_.Path("zorvik/state/imapsync").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Pins the two-space indentation and "id" as the first key.
  EXPECT_THAT(testing::ReadFileOrEmpty(State()), HasSubstr("[\n  {\n    \"id\": \"1\",\n"));
}

TEST_F(IMAPSyncRouteTest, StartUpRemovesLeftoverPasswordFilesOnly) {
  const std::string home = dir_.Path("home/bob");
  // The target of the link planted below; its content shows at the end whether the clean-up
  // followed the link.
  const std::string outside = dir_.WriteFile("outside.txt", "keep");
  dir_.WriteFile("home/bob/.zorvik-imapsync-abcdefghij.local", "pw\n", 0600);
  // The token "abc_EFG-ij" covers the two characters that are neither letters nor digits, and
  // ".remote" the second suffix.
  dir_.WriteFile("home/bob/.zorvik-imapsync-abc_EFG-ij.remote", "pw\n", 0600);
  // Right prefix and suffix but a token of five characters, so the name must not match.
  dir_.WriteFile("home/bob/.zorvik-imapsync-short.local", "x", 0600);
  // The name matches fully, so what keeps this entry is the test for a regular file.
  ASSERT_EQ(::symlink(outside.c_str(), (home + "/.zorvik-imapsync-klmnopqrst.local").c_str()), 0);
  dir_.WriteFile("home/alice/.zorvik-imapsync-abcdefghij.local", "pw\n", 0600);
  // Only accounts with a history are looked at.
  fs::create_directories(dir_.Path("zorvik/state/imapsync"));
  // An empty history is enough, since the clean-up looks at the file name and not at its content.
  dir_.WriteFile("zorvik/state/imapsync/bob.json", "[]", 0600);

  // Building the server runs the start-up clean-up, so the files above have to be in place before
  // this call.
  MakeServer();
  EXPECT_FALSE(fs::exists(home + "/.zorvik-imapsync-abcdefghij.local"));
  EXPECT_FALSE(fs::exists(home + "/.zorvik-imapsync-abc_EFG-ij.remote"));
  EXPECT_TRUE(fs::exists(home + "/.zorvik-imapsync-short.local"));
  // Asks about the link itself; exists() would follow it and test the target instead.
  EXPECT_TRUE(fs::is_symlink(home + "/.zorvik-imapsync-klmnopqrst.local"));
  EXPECT_EQ(testing::ReadFileOrEmpty(outside), "keep");
  // The name is a proper match, but alice has no history file, so her home is not searched.
  EXPECT_TRUE(fs::exists(dir_.Path("home/alice/.zorvik-imapsync-abcdefghij.local")));
}

TEST(ImapsyncArgs, SidesInOrderWithCertificateChecks) {
  // The trailing space in the user has to reach the argument list unchanged.
  IMAPSide local{"127.0.0.1", "993", "Info@x.test ", "/h/u/.z.local", "ssl", true};
  IMAPSide remote{"imap.old.test", "143", "old", "/h/u/.z.remote", "tls", false};
  // The local side skips the certificate check although insecure_tls is false, while the remote
  // side gets both the check and the host name scheme.
  EXPECT_THAT(ImapsyncArgs("/bin/imapsync", local, remote, false),
              ElementsAre("/bin/imapsync", "--nolog", "--noreleasecheck", "--useuid", "--host1",
                          "127.0.0.1", "--port1", "993", "--user1", "Info@x.test ", "--passfile1",
                          "/h/u/.z.local", "--ssl1", "--sslargs1", "SSL_verify_mode=0", "--host2",
                          "imap.old.test", "--port2", "143", "--user2", "old", "--passfile2",
                          "/h/u/.z.remote", "--tls2", "--sslargs2", "SSL_verify_mode=1",
                          "--sslargs2", "SSL_verifycn_scheme=imap"));
  // The sides are swapped to show that the number follows the position and not which side is
  // local.
  auto insecure = ImapsyncArgs("/bin/imapsync", remote, local, true);
  EXPECT_THAT(
      std::vector<std::string>(insecure.begin() + 4, insecure.begin() + 15),
      ElementsAre("--host1", "imap.old.test", "--port1", "143", "--user1", "old", "--passfile1",
                  "/h/u/.z.remote", "--tls1", "--sslargs1", "SSL_verify_mode=0"));
}

// The migration as a real account: the fake imapsync runs through runuser
// as the throwaway user and records what it got.
class IMAPSyncJobTest : public domains::ThrowawayAccountTest {
 protected:
  void SetUp() override {
    ThrowawayAccountTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // tested here before the account is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // Here the passwd file is replaced as a whole, which leaves "info" as the domain's one
    // mailbox.
    dir_.WriteFile("etc/virtual/" + domain_ + "/passwd", MailboxLine("info", home_), 0600);
    Configure("writes=on\n");
    who_ = Session(user_, "user");
  }

  // A fake imapsync: its arguments one per line in HOME/fake.args; for each
  // password file "mode owner content" in HOME/fake.files; then `then`.
  void Fake(const std::string& then) {
    // Each call writes a new numbered script, so a second fake does not overwrite one that may be
    // running. The script remembers the previous argument in "prev": when that was --passfile1 or
    // --passfile2, the current one is the file to inspect. fake.files is emptied first and filled
    // in argument order, before the test's own command runs.
    const std::string path = dir_.WriteFile(
        "bin/imapsync-" + std::to_string(++fakes_),
        "#!/bin/sh\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/fake.args\"\n"
        "prev=\n"
        ": > \"$HOME/fake.files\"\n"
        "for a in \"$@\"; do\n"
        "  case $prev in --passfile1|--passfile2)\n"
        "    echo \"$(stat -c '%a %U' \"$a\") $(cat \"$a\")\" >> \"$HOME/fake.files\";;\n"
        "  esac\n"
        "  prev=$a\n"
        "done\n" +
            then + "\n",
        0755);
    Configure("imapsync_bin=" + path + "\n");
  }
  // Takes the body by value, so filling in a missing mailbox does not alter the caller's copy.
  Reply Start(json body) {
    body["mailbox"] = body.value("mailbox", "info@" + domain_);
    return Post("/api/user/imapsync", who_, body);
  }
  json StartJSON() { return StartBody("info@" + domain_); }
  // Looks the job up by the id in the reply, so it applies just to a start that succeeded.
  std::shared_ptr<httpapi::Job> JobOf(const Reply& r) {
    return server_->jobsRunner().Get(r.body["job"]["id"].get<std::string>());
  }
  // Polls, because the files are removed as the job ends and not at a moment the test can observe
  // directly.
  bool NoPasswordFiles() {
    return Eventually([&] { return PasswordFilesIn(home_).empty(); });
  }
  // Index 0 is the newest start, as the listing runs from newest to oldest.
  std::string Status(size_t i = 0) {
    return Get("/api/user/imapsync", who_).body["migrations"][i]["status"];
  }
  std::string Home(const std::string& f) { return testing::ReadFileOrEmpty(home_ + "/" + f); }

  Cookie who_;
  // Numbers the scripts Fake writes, beginning with 1.
  int fakes_ = 0;
};

TEST_F(IMAPSyncJobTest, RunsImapsyncAsTheAccountWithBothPasswordFiles) {
  Fake("echo copied; exit 0");
  json body = StartJSON();
  body["mailbox"] = "Info@" + domain_ + " ";  // found through its trimmed lower-case form
  Reply r = Start(body);
  ASSERT_EQ(r.code, 200) << r.text;
  // Keys are compared in the order of the reply text, which a parsed object would not keep.
  EXPECT_THAT(httpapi::logintest::Keys(r.text),
              ::testing::ElementsAre("ok", "title", "changes", "job", "migration"));
  EXPECT_EQ(r.body["title"], "Migration started");
  EXPECT_EQ(r.body["changes"], json::array());
  const json& m = r.body["migration"];
  EXPECT_EQ(m["direction"], "import");
  // The stored address keeps the capital and the trailing space as sent, although the lookup used
  // the normalised form.
  EXPECT_EQ(m["mailbox"], body["mailbox"]);
  EXPECT_EQ(m["remote"], "old@example.test@imap.example.test:993");
  EXPECT_EQ(m["status"], "running");
  // The id has the same length as the token in the password file names.
  EXPECT_EQ(m["id"].get<std::string>().size(), 10u);
  EXPECT_THAT(m["started"].get<std::string>(), ::testing::EndsWith("Z"));
  // The kind carries the account name. A second start of the same kind is refused as busy, as a
  // later test shows.
  EXPECT_EQ(r.body["job"]["kind"], "imapsync:" + user_);
  // For an import the remote side stands left of the arrow, the reverse of the export preview.
  EXPECT_EQ(r.body["job"]["title"],
            "IMAP Sync import: old@example.test@imap.example.test:993 "
            "\xE2\x86\x92 Info@" +
                domain_ + "  (this server)");
  // The command is visible to the account, so it may name the password files but not contain a
  // password.
  EXPECT_THAT(r.body["job"]["command"].get<std::string>(), ::testing::Not(HasSubstr("Remote-pw")));

  auto job = JobOf(r);
  ASSERT_TRUE(job);
  // The bound keeps a hanging job from blocking the whole test run.
  ASSERT_TRUE(job->WaitFinished(20s));
  EXPECT_EQ(job->ExitCode(), 0) << job->Buffer();
  EXPECT_THAT(job->Buffer(), HasSubstr("copied"));

  std::vector<std::string> args = Split(Home("fake.args"), "\n");
  // Three fixed options, 13 arguments for the checked remote side and 11 for the local side make
  // 27. At least that many are asked for, since the text ends in a newline and splitting it can
  // add an empty last element.
  ASSERT_GE(args.size(), 27u) << Home("fake.args");
  // The script does not see its own name in "$@", so the indexes are one lower than in
  // ImapsyncArgs. An import reads from the remote side, which puts that side's file first: value
  // of --passfile1 at 10, value of --passfile2 at 23.
  const std::string remote_file = args[10], local_file = args[23];
  EXPECT_TRUE(remote_file.starts_with(home_ + "/.zorvik-imapsync-") &&
              remote_file.ends_with(".remote"))
      << remote_file;
  // Cutting the 7 characters of ".remote" leaves the common stem, so both files must share one
  // token.
  EXPECT_EQ(local_file, remote_file.substr(0, remote_file.size() - 7) + ".local");
  EXPECT_THAT(std::vector<std::string>(args.begin(), args.begin() + 27),
              ElementsAre("--nolog", "--noreleasecheck", "--useuid", "--host1", "imap.example.test",
                          "--port1", "993", "--user1", "old@example.test", "--passfile1",
                          remote_file, "--ssl1", "--sslargs1", "SSL_verify_mode=1", "--sslargs1",
                          "SSL_verifycn_scheme=imap", "--host2", "127.0.0.1", "--port2", "993",
                          "--user2", "Info@" + domain_ + " ", "--passfile2", local_file, "--ssl2",
                          "--sslargs2", "SSL_verify_mode=0"));
  // One line per file in argument order, remote first. Mode 600 and the account as owner show who
  // created the files, and each holds nothing but its password.
  EXPECT_EQ(Home("fake.files"),
            "600 " + user_ + " Remote-pw\n600 " + user_ + " " + kLocalPassword + "\n");
  EXPECT_TRUE(NoPasswordFiles());
  // Exit code 0 is listed as "done", although the entry was stored as "running".
  EXPECT_EQ(Status(), "done");

  auto audit = Audit("imapsync_start");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["user"], user_);
  EXPECT_EQ(audit[0]["as"], "");
  EXPECT_EQ(audit[0]["mailbox"], body["mailbox"]);
  EXPECT_EQ(audit[0]["remote"], "old@example.test@imap.example.test:993");
  // The whole entry is searched as text, so a password under any key would be found.
  EXPECT_EQ(audit[0].dump().find("Remote-pw"), std::string::npos);
  EXPECT_EQ(audit[0].dump().find(kLocalPassword), std::string::npos);
}

TEST_F(IMAPSyncJobTest, AFailedRunIsListedWithItsExitCodeAndLeavesNoFiles) {
  Fake("exit 3");
  // Export with every connection setting changed: no SSL, an explicit port and no certificate
  // check.
  json body = StartJSON();
  body["direction"] = "export";
  body["ssl"] = false;
  body["insecure_tls"] = true;
  body["remote_port"] = 143;
  Reply r = Start(body);
  ASSERT_EQ(r.code, 200) << r.text;
  ASSERT_TRUE(JobOf(r)->WaitFinished(20s));
  std::vector<std::string> args = Split(Home("fake.args"), "\n");
  // With insecure_tls the remote side has one --sslargs pair instead of two, so the total falls to
  // 3 + 11 + 11 = 25.
  ASSERT_GE(args.size(), 25u);
  // An export reads from the local mailbox, so this server is now side 1.
  EXPECT_THAT(std::vector<std::string>(args.begin() + 3, args.begin() + 5),
              ElementsAre("--host1", "127.0.0.1"));
  EXPECT_THAT(
      std::vector<std::string>(args.begin() + 14, args.begin() + 25),
      ElementsAre("--host2", "imap.example.test", "--port2", "143", "--user2", "old@example.test",
                  "--passfile2", args[21], "--tls2", "--sslargs2", "SSL_verify_mode=0"));
  EXPECT_TRUE(NoPasswordFiles());
  // The exit code of the fake program has to come through the job's shell unchanged.
  EXPECT_EQ(Status(), "failed (exit 3)");
}

TEST_F(IMAPSyncJobTest, CancelAndABusySecondStartLeaveNoFiles) {
  // Long enough for the job to be alive during every step below.
  Fake("sleep 60");
  Reply first = Start(StartJSON());
  ASSERT_EQ(first.code, 200) << first.text;
  // Waiting for the record shows that the program has really started and opened a password file,
  // so the cancel does not hit a job still starting up.
  ASSERT_TRUE(Eventually([&] { return !Home("fake.files").empty(); }));
  EXPECT_EQ(Status(), "running");

  // The same account gives the same job kind, and this is what the runner refuses.
  Reply second = Start(StartJSON());
  EXPECT_EQ(second.code, 409);
  EXPECT_EQ(second.ErrorCode(), "busy");
  EXPECT_EQ(second.ErrorMessage(), "another imapsync:" + user_ + " job (" +
                                       first.body["job"]["title"].get<std::string>() +
                                       ") is still running");
  // Had the refused start left its own pair behind, four files would be found.
  EXPECT_EQ(PasswordFilesIn(home_).size(), 2u);  // the running job's only

  ASSERT_TRUE(server_->jobsRunner().Cancel(first.body["job"]["id"].get<std::string>()));
  EXPECT_TRUE(NoPasswordFiles());
  // A cancelled job has no exit code of its own and is listed with -1.
  EXPECT_EQ(Status(), "failed (exit -1)");
}

// A job that cannot start for the system's own reason (its log folder is a
// file) is a fault: 500 "internal", logged once, the password files removed.
TEST_F(IMAPSyncJobTest, JobStartFaultIsInternal) {
  Fake("exit 0");
  // A regular file stands where a directory is needed, so the log cannot be created.
  Configure("jobs_dir=" + dir_.WriteFile("jobs-file", "") + "\n");
  Reply r = Start(StartJSON());
  EXPECT_EQ(r.code, 500) << r.text;
  EXPECT_EQ(r.ErrorCode(), "internal");
  std::vector<json> logged = ProgramLog("internal error");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["level"], "ERROR");
  // The reply and the log have to carry the same text.
  EXPECT_EQ(logged[0]["err"], r.ErrorMessage());
  EXPECT_TRUE(NoPasswordFiles());
  // A job that failed to start must not remain in the list.
  EXPECT_TRUE(server_->jobsRunner().List().empty());
}

TEST_F(IMAPSyncJobTest, AnImapsyncIgnoringTerminationIsKilledAndTheFilesRemoved) {
  // An ignored signal stays ignored in child processes, so sleep does not react to TERM either and
  // the job has to be ended by force.
  Fake("trap '' TERM; sleep 60");
  Reply r = Start(StartJSON());
  ASSERT_EQ(r.code, 200) << r.text;
  ASSERT_TRUE(Eventually([&] { return !Home("fake.files").empty(); }));
  ASSERT_TRUE(server_->jobsRunner().Cancel(r.body["job"]["id"].get<std::string>()));
  // The job's own shell cannot be relied on after a kill, so this covers removal by the panel.
  EXPECT_TRUE(NoPasswordFiles());
}

}  // namespace
}  // namespace zorvik::mail
