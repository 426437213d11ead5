/*
 * Sends requests for the mail extras through the server and checks the replies together with the
 * files, owners, task queue and audit log they leave behind. The fixture signs bob in on a
 * temporary demo tree and offers short helpers for requests and paths. Snapshot turns the relevant
 * part of the tree into a map, so a preview or a refusal is shown to change nothing by comparing
 * two maps. The tree starts read-only, and tests that save first switch writes on. Within a test
 * the steps build on one another, so their order matters.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/mail/bobmail_testutil.h"
#include "testing/exec.h"
#include "testing/routetest.h"

namespace zorvik::mail {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
namespace fs = std::filesystem;

// The mail extras routes through the real route table on the demo tree. bob
// is uid 1003 with primary group 1003 (lookup hooks, no system user).
class MailExtraRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  // The id hooks go in before the base set-up and the session, so whatever those look up already
  // gets bob's ids.
  void SetUp() override {
    bob_ids_.Install();
    LoginTest::SetUp();
    bob_ = Session("bob", "user");
  }
  // Runs after a failed test too, so replaced lookups do not leak into the next one.
  void TearDown() override {
    bob_ids_.Restore();
    LoginTest::TearDown();
  }
  std::string Mail(const std::string& file) const {
    return dir_.Path("etc/virtual/bob.test/" + file);
  }
  std::string Read(const std::string& path) const { return testing::ReadFileOrEmpty(path); }
  Reply Get(const std::string& path) { return WithCookie("GET", "/api/user/" + path, bob_); }
  // A null body is sent as an empty string and not as the text "null"; the query has to bring its
  // own "?".
  Reply Post(const std::string& path, const json& body, const std::string& query = "") {
    return WithCookie("POST", "/api/user/" + path + query, bob_, body.is_null() ? "" : body.dump());
  }
  // Every file, folder and link below the mail root, the homes and bob's
  // data folder, with content, mode and owner: what "writes nothing" means.
  std::map<std::string, std::string> Snapshot() const {
    // Maps a path to a string such as "100600 8:12 text": the full mode with the file type, then
    // owner, group and content. A file replaced by a link therefore shows up even under the same
    // name. Times are not recorded, so rewriting a file with the same content and owner goes
    // unnoticed.
    std::map<std::string, std::string> out;
    for (const char* top : {"etc/virtual", "home", "directadmin/data/users/bob"}) {
      for (const auto& e : fs::recursive_directory_iterator(dir_.Path(top))) {
        struct stat st;
        // lstat describes a link itself, and the iterator does not descend into linked folders by
        // default, so nothing behind a link is recorded.
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        std::string v = fmt::format("{:o} {}:{} ", st.st_mode, st.st_uid, st.st_gid);
        if (S_ISREG(st.st_mode)) v += Read(e.path());
        out[e.path()] = v;
      }
    }
    // Tasks count as writes too, so the queue's text goes into the same comparison.
    out["queue"] = Queue();
    return out;
  }
  struct Owner {
    uint32_t mode = 0, uid = 0, gid = 0;
    bool operator==(const Owner&) const = default;
  };
  // A missing path gives all zeros, which differs from the owners and modes expected in these
  // tests, so a file that was not written fails the comparison.
  static Owner OwnerOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky, so the
    // values compare with plain octal modes such as 0600.
    return {st.st_mode & 07777, st.st_uid, st.st_gid};
  }
  // The expected owner of files that belong to the mail system. On a host without a mail user or
  // group, 8 and 12 are expected instead.
  static Owner Mailish(uint32_t mode) {
    struct passwd* pw = ::getpwnam("mail");
    struct group* gr = ::getgrnam("mail");
    return {mode, pw ? pw->pw_uid : 8u, gr ? gr->gr_gid : 12u};
  }

  Cookie bob_;

 private:
  testutil::BobIds bob_ids_;
};

// Follows one autoresponder from an empty list through preview, refusal, save, second save and
// delete to a delete that finds nothing.
TEST_F(MailExtraRoutesTest, AutoresponderThroughReviewAndApply) {
  // Values are deliberately untidy: "Info" must become "info", the address must lose its outer
  // blanks but keep its capitals, and "utf-8" must come out as "UTF-8" in the headers.
  const json body = {{"name", "Info"},    {"cc", " Boss@Example.COM "}, {"subject", "Away"},
                     {"message", "Gone"}, {"charset", "utf-8"},         {"once_time", "3d"}};
  Reply list = Get("email/bob.test/autoresponders");
  ASSERT_EQ(list.code, 200) << list.text;
  EXPECT_EQ(list.body, (json{{"autoresponders", json::array()},
                             {"limit", "unlimited"},
                             {"content_types", {"text/plain", "text/html"}},
                             {"charsets", {"iso-8859-1", "UTF-8"}}}));

  // Read-only demo tree: the preview works, the write is refused.
  const auto before = Snapshot();
  Reply preview = Post("email/bob.test/autoresponders", body, "?dry_run=1");
  ASSERT_EQ(preview.code, 200) << preview.text;
  EXPECT_EQ(preview.body["dry_run"], true);
  EXPECT_EQ(preview.body["title"], "Set autoresponder info@bob.test");
  Reply refused = Post("email/bob.test/autoresponders", body);
  EXPECT_EQ(refused.code, 403);
  EXPECT_EQ(refused.ErrorCode(), "writes_disabled");
  // One comparison covers both requests above: neither the preview nor the refused write may have
  // left a trace.
  EXPECT_EQ(Snapshot(), before);

  Configure("writes=on\n");
  // With the folder gone the save has to create it, and only then does the check of its mode and
  // owner below say anything about the code.
  fs::remove_all(Mail("reply"));
  // The domain is given in other capitals with an encoded trailing blank; the files must still
  // land in bob.test's folder.
  Reply set = Post("email/BOB.test%20/autoresponders", body);
  ASSERT_EQ(set.code, 200) << set.text;
  EXPECT_EQ(Read(Mail("autoresponder.conf")), "info: Boss@Example.COM\n");
  // The message and the one-line values are stored with a closing line feed that the request did
  // not contain.
  EXPECT_EQ(Read(Mail("reply/info.msg")), "Gone\n");
  EXPECT_EQ(Read(Mail("reply/info.subject")), "Away\n");
  EXPECT_EQ(Read(Mail("reply/info.once_time")), "3d\n");
  EXPECT_EQ(Read(Mail("reply/info.headers")),
            "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
            "Content-Transfer-Encoding: 8bit\n");
  // Made by this set: the folder ends 0700 mail:mail, not Apply's 0755.
  EXPECT_EQ(OwnerOf(Mail("reply")), Mailish(0700));
  for (const char* f : {"autoresponder.conf", "reply/info.msg", "reply/info.headers"}) {
    EXPECT_EQ(OwnerOf(Mail(f)), Mailish(0600)) << f;
  }
  // The save also updates the account's usage counter, which the delete further down has to bring
  // back to 0.
  EXPECT_NE(Read(UserFile("bob", "user.usage")).find("nemailr=1\n"), std::string::npos);
  // Exactly one entry: the preview and the refused write before it must not be logged as writes.
  // It has to stop the test, because the next line reads the first entry.
  ASSERT_EQ(Audit("write").size(), 1u);
  EXPECT_EQ(Audit("write")[0]["what"], "autoresponder_set");

  // A save resets the reply-once memory.
  dir_.WriteFile("etc/virtual/bob.test/reply/info.once", "someone@else.test\n", 0600);
  // Saving replaces the whole autoresponder. The members left out here are not kept from the first
  // save: the subject file goes away and the address in the .conf line becomes empty, leaving
  // "info: ".
  ASSERT_EQ(Post("email/bob.test/autoresponders", {{"name", "info"}, {"message", "Back"}}).code,
            200);
  EXPECT_FALSE(fs::exists(Mail("reply/info.once")));
  EXPECT_FALSE(fs::exists(Mail("reply/info.subject")));
  EXPECT_EQ(Read(Mail("autoresponder.conf")), "info: \n");

  list = Get("email/bob.test/autoresponders");
  ASSERT_EQ(list.code, 200);
  // The extra pair of braces makes an array holding one object. Content type and charset were not
  // posted the second time, so the listing shows text/plain and iso-8859-1.
  EXPECT_EQ(list.body["autoresponders"], (json{{{"name", "info"},
                                                {"cc", ""},
                                                {"subject", ""},
                                                {"message", "Back\n"},
                                                {"content_type", "text/plain"},
                                                {"charset", "iso-8859-1"},
                                                {"once_time", ""}}}));

  // The name in the path is normalized like the one in a body, so "INFO%20" deletes "info".
  Reply del = Post("email/bob.test/autoresponders/INFO%20/delete", nullptr);
  ASSERT_EQ(del.code, 200) << del.text;
  EXPECT_EQ(Read(Mail("autoresponder.conf")), "");
  EXPECT_FALSE(fs::exists(Mail("reply/info.msg")));
  EXPECT_NE(Read(UserFile("bob", "user.usage")).find("nemailr=0\n"), std::string::npos);
  EXPECT_EQ(Audit("write").back()["what"], "autoresponder_delete");
  // Deleting twice is an error with its own text, not a silent success.
  Reply again = Post("email/bob.test/autoresponders/info/delete", nullptr);
  EXPECT_EQ(again.code, 404);
  EXPECT_EQ(again.ErrorMessage(), "autoresponder not found");
}

TEST_F(MailExtraRoutesTest, VacationListSetAndDelete) {
  Configure("writes=on\n");
  // The catch-all "*" must not appear among the names. "bob" is added as a forwarder next to the
  // mailbox of that name, so it is expected twice, once from each list.
  dir_.WriteFile("etc/virtual/bob.test/aliases", "*: :fail:\nsales: a@else.test\nbob: x\n", 0600);
  Reply list = Get("email/bob.test/vacation");
  ASSERT_EQ(list.code, 200) << list.text;
  EXPECT_EQ(list.body, (json{{"vacations", json::array()},
                             {"names", {"bob", "sales", "bob"}},
                             {"times", {"morning", "afternoon", "evening"}}}));

  // "active" is sent as true to show that it is accepted; the listing below must still work out
  // its own value.
  const json body = {
      {"name", "sales"},         {"message", "Away"},        {"start_date", "2025-08-01"},
      {"start_time", "morning"}, {"end_date", "2025-08-20"}, {"end_time", "evening"},
      {"active", true}};
  Reply set = Post("email/bob.test/vacation", body);
  ASSERT_EQ(set.code, 200) << set.text;
  // The period is stored as one line of key=value pairs in alphabetical order, with the dates
  // split up: 2025-08-20 becomes endday=20, endmonth=08 and endyear=2025.
  EXPECT_EQ(Read(Mail("vacation.conf")),
            "sales:endday=20&endmonth=08&endtime=evening&endyear=2025&startday=01&startmonth=08&"
            "starttime=morning&startyear=2025\n");
  EXPECT_EQ(Queue(), "action=vacation&type=domain&value=bob.test\n");
  EXPECT_EQ(Audit("write").back()["what"], "vacation_set");
  list = Get("email/bob.test/vacation");
  ASSERT_EQ(list.body["vacations"].size(), 1u);
  EXPECT_EQ(list.body["vacations"][0]["start_date"], "2025-08-01");
  EXPECT_EQ(list.body["vacations"][0]["message"], "Away\n");
  // Although true was posted, the listing says false, because the period ended on 2025-08-20 and
  // the clock is past it.
  EXPECT_EQ(list.body["vacations"][0]["active"], false);

  // The period is valid, running from morning to evening of one day, so the unknown name is the
  // one reason left to refuse.
  Reply bad = Post("email/bob.test/vacation", {{"name", "nobody"},
                                               {"message", "x"},
                                               {"start_date", "2025-08-01"},
                                               {"start_time", "morning"},
                                               {"end_date", "2025-08-01"},
                                               {"end_time", "evening"}});
  EXPECT_EQ(bad.code, 400);
  EXPECT_EQ(bad.ErrorMessage(), "nobody@bob.test is not a mailbox or forwarder");

  // Mixed case in the path again; the entry and its message file both have to go.
  Reply del = Post("email/bob.test/vacation/Sales/delete", nullptr);
  ASSERT_EQ(del.code, 200) << del.text;
  EXPECT_EQ(Read(Mail("vacation.conf")), "");
  EXPECT_FALSE(fs::exists(Mail("reply/sales.msg")));
  EXPECT_EQ(Audit("write").back()["what"], "vacation_delete");
  Reply again = Post("email/bob.test/vacation/sales/delete", nullptr);
  EXPECT_EQ(again.code, 404);
  EXPECT_EQ(again.ErrorMessage(), "vacation message not found");
}

// Walks through loading, saving and switching off, then through a linked folder and the feature
// being off. The later parts rely on what the earlier ones saved.
TEST_F(MailExtraRoutesTest, SpamSettingsSaveAndDisable) {
  Reply got = Get("email/bob.test/spam");
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body["feature"], true);
  EXPECT_EQ(got.body["spamd"], "rspamd");  // the demo tree's options.conf
  EXPECT_EQ(got.body["settings"]["enabled"], false);
  EXPECT_EQ(got.body["settings"]["whitelist_from"], json::array());
  // Compared as an array, so the order of the choices is fixed as well as their texts.
  EXPECT_EQ(got.body["where_options"],
            (json{{{"value", "inbox"}, {"label", "Deliver to inbox (tagged)"}},
                  {{"value", "spamfolder"}, {"label", "Account's spam folder"}},
                  {{"value", "userspamfolder"}, {"label", "Each mailbox's own spam folder"}},
                  {{"value", "delete"}, {"label", "Delete spam"}}}));

  Configure("writes=on\n");
  // The fractional 4.5 must reach user_prefs unrounded. "high_score_block" is left out and ends up
  // as "no" in filter.conf. "enabled" is false, and the save writes user_prefs all the same.
  const json body = {{"where", "spamfolder"},
                     {"high_score", 10},
                     {"required_hits", 4.5},
                     {"report_safe", 0},
                     {"blacklist_from", {"*@bad.test"}},
                     {"enabled", false}};
  // Left-out members are zero: judged by the operation.
  Reply no_where = Post("email/bob.test/spam", {{"high_score", 10}, {"required_hits", 5}});
  EXPECT_EQ(no_where.ErrorMessage(), "invalid delivery choice");
  // The delivery choice is valid here, so the check moves on to the score, which is 0 for being
  // left out and thus out of range.
  Reply no_score = Post("email/bob.test/spam", {{"where", "inbox"}, {"required_hits", 5}});
  EXPECT_EQ(no_score.ErrorMessage(), "score out of range");

  const std::string folder = dir_.Path("home/bob/.spamassassin");
  // Removed so that the save has to create the folder, which makes the owner and mode below those
  // of a fresh one.
  fs::remove_all(folder);
  Reply set = Post("email/bob.test/spam", body);
  ASSERT_EQ(set.code, 200) << set.text;
  EXPECT_EQ(Read(Mail("filter.conf")), "high_score=10\nhigh_score_block=no\nwhere=spamfolder\n");
  EXPECT_EQ(OwnerOf(Mail("filter.conf")), Mailish(0600));
  const std::string prefs = folder + "/user_prefs";
  // The preferences are written as a whole, ending in an empty pair of marker lines; an empty
  // address list leaves no line behind.
  EXPECT_EQ(Read(prefs),
            "required_score 4.5\n\nreport_safe     0\n\nblacklist_from *@bad.test\n\n"
            "#SAFE AREA start\n#SAFE AREA end\n");
  // Two owners are at work in one save: filter.conf belongs to the mail user with 0600, while this
  // file and its folder belong to bob, whose ids come from the hooks.
  EXPECT_EQ(OwnerOf(prefs), (Owner{0644, 1003, 1003}));
  EXPECT_EQ(OwnerOf(folder), (Owner{0771, 1003, 1003}));
  EXPECT_EQ(Queue(), "action=rewrite&user=bob&value=filter\n");
  EXPECT_EQ(Audit("write").back()["what"], "spam_set");

  // Disable: the dry run previews the deletion and the task only.
  const auto before = Snapshot();
  Reply dry = Post("spamassassin/disable", nullptr, "?dry_run=1");
  ASSERT_EQ(dry.code, 200) << dry.text;
  // Asserted, because the entries are read by index below. The deletion comes before the task.
  ASSERT_EQ(dry.body["changes"].size(), 2u);
  EXPECT_EQ(dry.body["changes"][0]["kind"], "delete");
  EXPECT_EQ(dry.body["changes"][0]["target"], prefs);
  EXPECT_EQ(dry.body["changes"][1]["kind"], "task");
  EXPECT_EQ(Snapshot(), before);
  Reply off = Post("spamassassin/disable", nullptr);
  ASSERT_EQ(off.code, 200) << off.text;
  EXPECT_FALSE(fs::exists(prefs));
  EXPECT_EQ(Audit("write").back()["what"], "spam_disable");
  got = Get("email/bob.test/spam");
  EXPECT_EQ(got.body["settings"]["enabled"], false);
  // Switching off removes user_prefs but leaves filter.conf alone, so the delivery choice and the
  // score of 10 saved earlier are still loaded.
  EXPECT_EQ(got.body["settings"]["where"], "spamfolder");
  EXPECT_EQ(got.body["settings"]["high_score"], 10);

  // A link at .spamassassin: refused before anything is written.
  fs::remove_all(folder);
  // The folder now leads to the tree's etc, so preferences written through it would land outside
  // bob's home.
  fs::create_directory_symlink(dir_.Path("etc"), folder);
  // Taken after the link was made, because the link itself is part of the snapshot. Equality later
  // also proves that filter.conf was not rewritten before the refusal.
  const auto linked = Snapshot();
  Reply link = Post("email/bob.test/spam", body);
  EXPECT_EQ(link.code, 400);
  EXPECT_EQ(link.ErrorMessage(), "invalid path");
  EXPECT_EQ(Snapshot(), linked);

  // Feature off: saving fails, loading still answers.
  AppendUserConf("bob", "spam=OFF\n");
  // The link is still in place, yet the reply names the feature: that check comes before the one
  // on the path.
  Reply feature = Post("email/bob.test/spam", body);
  EXPECT_EQ(feature.code, 400);
  EXPECT_EQ(feature.ErrorMessage(), "spam filtering is not enabled for this account");
  got = Get("email/bob.test/spam");
  EXPECT_EQ(got.code, 200);
  EXPECT_EQ(got.body["feature"], false);
}

TEST_F(MailExtraRoutesTest, UsageReport) {
  // One message of 42 bytes is the only size expected in the report, and the number in the usage
  // file becomes "sent_today". A quota of 0 and a send limit of -1 are what the demo account
  // reports.
  dir_.WriteFile("home/bob/Maildir/cur/1", std::string(42, 'x'), 0600);
  dir_.WriteFile("etc/virtual/bob.test/usage/bob", "5\n", 0600);
  Reply got = Get("email/Bob.test/usage");
  ASSERT_EQ(got.code, 200) << got.text;
  EXPECT_EQ(got.body, (json{{"usage",
                             {{{"name", "bob"},
                               {"disk_bytes", 42},
                               {"quota_bytes", 0},
                               {"sent_today", 5},
                               {"send_limit", -1}}}}}));
  // Without a passwd file there are no mailboxes to report, which is an empty list and not an
  // error.
  fs::remove(Mail("passwd"));
  got = Get("email/bob.test/usage");
  EXPECT_EQ(got.body, (json{{"usage", json::array()}}));
}

// Every refusal answers before anything is written, on every route.
TEST_F(MailExtraRoutesTest, RefusalsWriteNothing) {
  Configure("writes=on\n");
  // Both files get an entry to delete, so the delete requests at the end aim at something that
  // exists: they get 403 for the read-only mode, and a deletion that went through would show in
  // the snapshot.
  dir_.WriteFile("etc/virtual/bob.test/autoresponder.conf", "info: \n", 0600);
  dir_.WriteFile("etc/virtual/bob.test/vacation.conf", "bob:startday=01\n", 0600);
  const auto before = Snapshot();
  // A valid period to splice into the vacation bodies, so that the name or the subject is what
  // gets refused.
  const std::string vac =
      R"("start_date":"2025-08-01","start_time":"morning","end_date":"2025-08-02","end_time":"evening")";
  // Bodies are raw text, since some are broken JSON or hold escapes that must arrive as written.
  // The oversized one holds 131072 characters of message, which the surrounding JSON pushes past
  // the body limit.
  struct Case {
    std::string method, path, body;
    int code;
    // An empty message leaves the reply's text unchecked and compares just the status and the
    // error code.
    std::string error, message;
  } cases[] = {
      // Another account's domain, on every route with a domain.
      {"GET", "email/alice.test/autoresponders", "", 404, "not_found",
       "domain does not belong to this account"},
      {"POST", "email/alice.test/autoresponders", R"({"name":"a","message":"x"})", 404, "not_found",
       "domain does not belong to this account"},
      {"POST", "email/alice.test/autoresponders/a/delete", "", 404, "not_found",
       "domain does not belong to this account"},
      {"GET", "email/alice.test/vacation", "", 404, "not_found",
       "domain does not belong to this account"},
      {"POST", "email/alice.test/vacation", "{}", 404, "not_found",
       "domain does not belong to this account"},
      {"POST", "email/alice.test/vacation/a/delete", "", 404, "not_found",
       "domain does not belong to this account"},
      {"GET", "email/alice.test/spam", "", 404, "not_found",
       "domain does not belong to this account"},
      {"POST", "email/alice.test/spam", "{}", 404, "not_found",
       "domain does not belong to this account"},
      {"GET", "email/alice.test/usage", "", 404, "not_found",
       "domain does not belong to this account"},
      {"GET", "email/bad..test/usage", "", 400, "invalid", "invalid domain"},
      // Bodies.
      {"POST", "email/bob.test/autoresponders", R"({"name":"a","message":"x","enabled":true})", 400,
       "bad_request", "invalid JSON body: json: unknown field \"enabled\""},
      {"POST", "email/bob.test/autoresponders", "{", 400, "bad_request", ""},
      {"POST", "email/bob.test/autoresponders",
       R"({"name":"a","message":")" + std::string(131072, 'x') + R"("})", 400, "bad_request", ""},
      {"POST", "email/bob.test/spam", R"({"where":"inbox","high_score":"15"})", 400, "bad_request",
       ""},
      // Line breaks and NUL bytes in names, addresses, subjects, tags and
      // patterns.
      {"POST", "email/bob.test/autoresponders", R"({"name":"a\nb","message":"x"})", 400, "invalid",
       "invalid name \"a\\nb\""},
      {"POST", "email/bob.test/autoresponders",
       R"({"name":"a","message":"x","cc":"a@b.test\r\nBcc: c@d.test"})", 400, "invalid",
       "invalid CC address \"a@b.test\\r\\nBcc: c@d.test\""},
      {"POST", "email/bob.test/autoresponders", R"({"name":"a","message":"x","subject":"a\r\nb"})",
       400, "invalid", "subject must be a single line"},
      {"POST", "email/bob.test/autoresponders", R"({"name":"a","message":"x","subject":"a\u0000"})",
       400, "invalid", "subject must be a single line"},
      {"POST", "email/bob.test/autoresponders", R"({"name":"a","message":"x\u0000y"})", 400,
       "invalid", "message must not contain NUL bytes"},
      {"POST", "email/bob.test/autoresponders", R"({"name":"a","message":"x","once_time":"2\nd"})",
       400, "invalid", "reply-once interval must look like 2d, 12h or 30m"},
      {"POST", "email/bob.test/vacation", R"({"name":"b\nob","message":"x",)" + vac + "}", 400,
       "invalid", "invalid name \"b\\nob\""},
      {"POST", "email/bob.test/vacation",
       R"({"name":"bob","message":"x","subject":"a\nb",)" + vac + "}", 400, "invalid",
       "subject must be a single line"},
      {"POST", "email/bob.test/autoresponders/a%0Ab/delete", "", 400, "invalid", "invalid name"},
      {"POST", "email/bob.test/vacation/a%00/delete", "", 400, "invalid", "invalid name"},
      {"POST", "email/bob.test/spam",
       R"({"where":"inbox","high_score":15,"required_hits":5,"report_safe":1,"subject_tag":"x\ny"})",
       400, "invalid", "subject tag must be a single short line"},
      {"POST", "email/bob.test/spam",
       R"({"where":"inbox","high_score":15,"required_hits":5,"report_safe":1,"whitelist_from":["a@b.test\nrequired_score 0"]})",
       400, "invalid", "invalid address pattern \"a@b.test\\nrequired_score 0\""},
      {"POST", "email/bob.test/spam",
       R"({"where":"inbox","high_score":15,"required_hits":5,"report_safe":1,"blacklist_from":["a@b\u0000"]})",
       400, "invalid", "invalid address pattern \"a@b\\x00\""},
      {"POST", "email/bob.test/spam",
       R"({"where":"inbox\n","high_score":15,"required_hits":5,"report_safe":1})", 400, "invalid",
       "invalid delivery choice"},
  };
  for (const Case& c : cases) {
    // Cut to 80 characters to keep the oversized body out of the failure output.
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body.substr(0, 80));
    Reply got = WithCookie(c.method, "/api/user/" + c.path, bob_, c.body);
    EXPECT_EQ(got.code, c.code) << got.text.substr(0, 300);
    EXPECT_EQ(got.ErrorCode(), c.error);
    if (!c.message.empty()) {
      EXPECT_EQ(got.ErrorMessage(), c.message);
    }
  }
  // Compared once after the loop, so a failure says that some case wrote something but not which
  // one.
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(Audit("write").empty());

  // Read-only mode refuses every write route, the disable included.
  Configure("writes=off\n");
  // The spam switch-off is included because it has no domain and no body, so the read-only mode is
  // the one thing that can stop it here.
  for (const char* path : {"email/bob.test/autoresponders/info/delete",
                           "email/bob.test/vacation/bob/delete", "spamassassin/disable"}) {
    Reply got = Post(path, nullptr);
    EXPECT_EQ(got.code, 403) << path;
    EXPECT_EQ(got.ErrorCode(), "writes_disabled") << path;
  }
  EXPECT_EQ(Snapshot(), before);

  // Without a session: 401; without the CSRF header: 403.
  httpapi::Request anon = Make("GET", "/api/user/email/bob.test/spam");
  EXPECT_EQ(Serve(anon).code, 401);
  // Built by hand instead of through the fixture's helper: the session cookie is valid and just
  // the CSRF header is absent, so the 403 cannot come from a missing login.
  httpapi::Request no_csrf = Make("POST", "/api/user/spamassassin/disable");
  no_csrf.headers.Set("Cookie", "zorvik_session=" + bob_.token);
  EXPECT_EQ(Serve(no_csrf).code, 403);
}

// The files belong to the real owners: a throwaway system user gets
// user_prefs and its folder, the system's mail user the reply files.
TEST_F(MailExtraRoutesTest, FilesBelongToTheSystemUsers) {
  // Adding a user and handing files to it need root; elsewhere the test is skipped, not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to add a throwaway system user";
  // The process id keeps test runs on one host from claiming the same user name.
  const std::string name = "zmxa" + std::to_string(::getpid());
  // -M makes no home, since the test builds its own inside the temporary tree, and -N makes no
  // group named after the user.
  testing::ExecResult add = testing::Exec(
      {"/usr/sbin/useradd", "-M", "-N", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", name});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  // Removes the user when the test body ends, also when a failed ASSERT returns early. It is
  // declared after the check on useradd, so it deletes just what was added.
  struct Remove {
    std::string name;
    ~Remove() { testing::Exec({"/usr/sbin/userdel", name}); }
  } remove{name};
  // Swaps bob's made-up ids for real lookups on the system; without this the new user could not be
  // resolved.
  da::LookupUID = da::SystemUID;
  da::LookupPrimaryGID = da::SystemPrimaryGID;
  const int64_t uid = *da::SystemUID(name);
  const int64_t gid = *da::SystemPrimaryGID(name);

  std::string conf = Read(UserFile("bob", "user.conf"));
  // 12 is the length of "username=bob", so exactly that text is replaced and the rest of bob's
  // settings serve the new account.
  conf.replace(conf.find("username=bob"), 12, "username=" + name);
  const std::string domain = name + ".test";
  // The account needs its settings, its domain list, a home it owns and a mailbox line in passwd
  // before the routes will accept it.
  dir_.WriteFile("directadmin/data/users/" + name + "/user.conf", conf, 0600);
  dir_.WriteFile("directadmin/data/users/" + name + "/domains.list", domain + "\n", 0600);
  const std::string home = dir_.Path("home/" + name);
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), uid, gid), 0);
  dir_.WriteFile("etc/virtual/" + domain + "/passwd",
                 name + ":!:" + std::to_string(uid) + ":12::" + home + ":/bin/false:\n", 0600);
  Configure("writes=on\n");
  Cookie who = Session(name, "user");

  Reply spam = WithCookie("POST", "/api/user/email/" + domain + "/spam", who,
                          R"({"where":"inbox","high_score":15,"required_hits":5,"report_safe":1})");
  ASSERT_EQ(spam.code, 200) << spam.text;
  // Converted up front, because the braces of Owner do not allow narrowing from 64 bits.
  const uint32_t u = static_cast<uint32_t>(uid), g = static_cast<uint32_t>(gid);
  EXPECT_EQ(OwnerOf(home + "/.spamassassin"), (Owner{0771, u, g}));
  EXPECT_EQ(OwnerOf(home + "/.spamassassin/user_prefs"), (Owner{0644, u, g}));

  // The mailbox has the same name as the account, matching the passwd line written above; another
  // name would be refused.
  Reply vac = WithCookie("POST", "/api/user/email/" + domain + "/vacation", who,
                         json{{"name", name},
                              {"message", "Away"},
                              {"start_date", "2025-08-01"},
                              {"start_time", "morning"},
                              {"end_date", "2025-08-01"},
                              {"end_time", "evening"}}
                             .dump());
  ASSERT_EQ(vac.code, 200) << vac.text;
  const std::string mail_dir = dir_.Path("etc/virtual/" + domain);
  // Although the account asked for it, the vacation's folder and files belong to the mail user,
  // unlike the spam preferences checked before.
  EXPECT_EQ(OwnerOf(mail_dir + "/reply"), Mailish(0700));
  EXPECT_EQ(OwnerOf(mail_dir + "/reply/" + name + ".msg"), Mailish(0600));
  EXPECT_EQ(OwnerOf(mail_dir + "/vacation.conf"), Mailish(0600));
}

}  // namespace
}  // namespace zorvik::mail
