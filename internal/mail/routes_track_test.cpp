// The tracking and summary routes through the whole handler chain on a demo
// tree (alice owns alice.test and alice-shop.test, bob owns bob.test, resel
// is a reseller, admin the administrator), with main logs the tests write,
// and once with the log of a real exim.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/platform/process.h"
#include "testing/routetest.h"

namespace zorvik::mail {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Holds a session for each role and writes the main log that the routes are configured to read.
// Tests call WriteLog before their requests, except where the log's absence is the point.
class MailTrackRouteTest : public httpapi::logintest::LoginTest {
 protected:
  // The log's times carry no zone, so UTC is set before the base fixture starts; otherwise an
  // expected time such as 10:02:00Z would depend on the machine.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    LoginTest::SetUp();
    Configure("exim_mainlog=" + LogPath() + "\n");
    alice_ = Session("alice", "user");
    bob_ = Session("bob", "user");
    resel_ = Session("resel", "reseller");
    admin_ = Session("admin", "admin");
  }

  std::string LogPath() const { return dir_.Path("var/log/exim/mainlog"); }
  void WriteLog(const std::string& text) {
    dir_.WriteFile("var/log/exim/mainlog", text, 0640);
    // A rewrite within the same second and of the same size must still be
    // seen: give every version its own modification time.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + ++version_, 0}};
    // UTIME_OMIT leaves the access time alone. The first version gets 1700000001 as its
    // modification time, the second 1700000002, so the cache key differs even for equal text.
    ASSERT_EQ(::utimensat(AT_FDCWD, LogPath().c_str(), times, 0), 0);
  }

  // Keeps the order of the answer, so comparing with ElementsAre checks the sorting as well as the
  // choice. The reply must have "messages".
  static std::vector<std::string> Ids(const Reply& r) {
    std::vector<std::string> out;
    for (const json& m : r.body["messages"]) out.push_back(m["id"]);
    return out;
  }

  Cookie alice_, bob_, resel_, admin_;
  int version_ = 0;
};

// Builds one log line in exim's layout of date, time, id and rest. The date is fixed, which is why
// the summary test expects a single day.
std::string Line(const std::string& time, const std::string& id, const std::string& tail) {
  return "2026-12-01 " + time + " " + id + " " + tail + "\n";
}

// Ids of the fixture (6-11-4 and 6-6-2 forms).
constexpr const char* kForged = "1tQ3aB-00000000001-Aa01";
// The one message with A=login:alice, that is, submitted by alice after signing in; the forged one
// merely names her as sender.
constexpr const char* kSent = "1tQ3aB-00000000002-Aa02";
// Has recipients of two accounts with different outcomes, to show how a record is cut.
constexpr const char* kMixed = "1rKx8d-000ABC-2s";

// Gives five records: three messages with ids and two rejections, which have no id in the log and
// are numbered reject-1 and reject-2 as they occur. Each outcome the tests filter by occurs at
// least once.
std::string Fixture() {
  return Line("10:00:00", kForged,
              "<= alice@alice.test H=evil [192.0.2.66] P=esmtp S=10 T=\"hi\" for x@evil.test") +
         Line("10:00:01", kForged, "=> x@evil.test R=dnslookup") +
         Line("10:01:00", kSent,
              "<= alice@alice.test H=h [192.0.2.1] P=esmtpsa A=login:alice S=20 T=\"report\" for "
              "y@evil.test z@evil.test") +
         Line("10:01:01", kSent, "=> y@evil.test R=dnslookup") +
         Line("10:01:02", kSent, "** z@evil.test: unknown user") +
         Line("10:02:00", kMixed,
              "<= mallory@evil.test H=h [192.0.2.9] P=esmtp S=30 T=\"Invoice\" for "
              "bob@bob.test shop@ALICE-SHOP.test") +
         Line("10:02:01", kMixed, "=> shop@alice-shop.test R=virtual") +
         Line("10:02:02", kMixed, "** bob@bob.test: mailbox is full") +
         "2026-12-01 10:03:00 H=h [192.0.2.5] F=<alice@alice.test> rejected RCPT <q@evil.test>: "
         "no\n"
         "2026-12-01 10:04:00 H=h [192.0.2.5] F=<q@evil.test> rejected RCPT <alice@alice.test>: "
         "no\n";
}

TEST_F(MailTrackRouteTest, AdministratorSeesEveryRecord) {
  WriteLog(Fixture());
  Reply r = Get("/api/admin/email/tracking", admin_);
  ASSERT_EQ(r.code, 200) << r.text;
  // Newest first, the reverse of the order in the fixture.
  EXPECT_THAT(Ids(r), ElementsAre("reject-2", "reject-1", kMixed, kSent, kForged));
  EXPECT_EQ(r.body["scanned"], 5);
  EXPECT_FALSE(r.body.contains("error"));
  const json& mixed = r.body["messages"][2];
  // The recipients keep the spelling of the receipt line, upper case included.
  EXPECT_EQ(mixed["to"], json({"bob@bob.test", "shop@ALICE-SHOP.test"}));
  // One bounce outweighs the successful delivery to the other recipient.
  EXPECT_EQ(mixed["status"], "bounced");
  EXPECT_EQ(mixed["time"], "2026-12-01T10:02:00Z");

  struct Case {
    std::string query;
    std::vector<std::string> ids;
  } cases[] = {
      {"?q=INVOICE", {kMixed}},
      {"?q=1rkx8d", {kMixed}},
      {"?q=evil.test&status=bounced", {kMixed, kSent}},
      {"?status=rejected", {"reject-2", "reject-1"}},
      {"?status=Delivered", {}},
      {"?q=192.0.2.66", {}},  // hosts are not searched
      {"?status=delivered&status=bounced", {kForged}},
  };
  // The cases show that the query ignores case in subjects and ids, that the status does not
  // ("Delivered" finds nothing), that both filters must hold together, and that the first value
  // counts when a parameter is repeated.
  for (const Case& c : cases) {
    Reply f = Get("/api/admin/email/tracking" + c.query, admin_);
    EXPECT_EQ(Ids(f), c.ids) << c.query;
    EXPECT_EQ(f.body["scanned"], 5) << c.query;
    // Looping over null would also give no ids, so this makes sure that an empty result is an
    // empty array.
    EXPECT_TRUE(f.body["messages"].is_array()) << c.query;
  }
}

TEST_F(MailTrackRouteTest, AccountsSeeOnlyTheirPart) {
  WriteLog(Fixture());
  // alice: what she submitted herself, whole; what reached her shop, cut to
  // her recipient; the rejection of mail to her. Not the forged message, nor
  // the rejection claiming her as sender.
  Reply a = Get("/api/user/email/tracking", alice_);
  ASSERT_EQ(a.code, 200) << a.text;
  EXPECT_THAT(Ids(a), ElementsAre("reject-2", kMixed, kSent));
  // Three records are shown, yet the count is that of the whole window.
  EXPECT_EQ(a.body["scanned"], 5);
  const json& mixed = a.body["messages"][1];
  EXPECT_EQ(mixed["to"], json({"shop@ALICE-SHOP.test"}));
  // The bounce was bob's, so it does not count in the status alice sees.
  EXPECT_EQ(mixed["status"], "delivered");
  // Two of the three events remain, the receipt and the delivery to the shop; bob's bounce is left
  // out, and the receipt's text names the shop alone.
  ASSERT_EQ(mixed["events"].size(), 2u);
  EXPECT_EQ(
      mixed["events"][0]["detail"],
      "<= mallory@evil.test H=h [192.0.2.9] P=esmtp S=30 T=\"Invoice\" for shop@ALICE-SHOP.test");
  // The event has the spelling of the delivery line, in lower case, unlike "to" above.
  EXPECT_EQ(mixed["events"][1]["addr"], "shop@alice-shop.test");
  const json& sent = a.body["messages"][2];
  EXPECT_EQ(sent["to"], json({"y@evil.test", "z@evil.test"}));
  // The receipt, the delivery and the bounce all stay, although neither recipient is alice's: her
  // own submission is not cut.
  EXPECT_EQ(sent["events"].size(), 3u);

  // The filters apply to the part: the message bounced only for bob.
  EXPECT_THAT(Ids(Get("/api/user/email/tracking?status=bounced", alice_)), ElementsAre(kSent));
  // Finding the message by bob's address would tell alice who else received it, so the query must
  // not reach the removed recipients.
  EXPECT_THAT(Ids(Get("/api/user/email/tracking?q=bob@bob", alice_)), ElementsAre());
  Reply b = Get("/api/user/email/tracking?status=bounced", bob_);
  ASSERT_EQ(b.code, 200);
  EXPECT_THAT(Ids(b), ElementsAre(kMixed));
  // From bob's side the same record is a bounce, with the shop's address removed.
  EXPECT_EQ(b.body["messages"][0]["to"], json({"bob@bob.test"}));
}

TEST_F(MailTrackRouteTest, AnUnreadableDomainListShowsNothing) {
  WriteLog(Fixture());
  std::string list = UserFile("alice", "domains.list");
  ASSERT_EQ(::unlink(list.c_str()), 0);
  // A folder in the file's place makes the read fail even for root, which file permissions would
  // not stop.
  ASSERT_EQ(::mkdir(list.c_str(), 0700), 0);
  Reply r = Get("/api/user/email/tracking", alice_);
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body["messages"], json::array());
  // Five scanned records show that the log was read and that the missing domains, not a log error,
  // emptied the list.
  EXPECT_EQ(r.body["scanned"], 5);
}

TEST_F(MailTrackRouteTest, TheAdministratorRoutesRefuseOthers) {
  WriteLog(Fixture());
  for (const std::string path : {"/api/admin/email/tracking", "/api/admin/email/summary"}) {
    for (const Cookie* who : {&alice_, &resel_}) {
      Reply r = Get(path, *who);
      EXPECT_EQ(r.code, 403) << path;
      EXPECT_EQ(r.ErrorCode(), "forbidden") << path;
    }
  }
  // A reseller is turned away from the administrator's routes alone; the account route answers.
  EXPECT_EQ(Get("/api/user/email/tracking", resel_).code, 200);
}

TEST_F(MailTrackRouteTest, AnUnreadableLogAnswersItsReason) {
  ::unlink(LogPath().c_str());  // the demo tree has an empty one
  // The fixed prefix is followed by the failed operation, the path and the system's reason.
  std::string why =
      "the mail log is not readable: stat " + LogPath() + ": no such file or directory";
  for (const Cookie* who : {&alice_, &admin_}) {
    std::string path = who == &admin_ ? "/api/admin/email/tracking" : "/api/user/email/tracking";
    Reply r = Get(path, *who);
    ASSERT_EQ(r.code, 200);
    // Comparing the entire body also proves that "scanned" is absent when nothing was read.
    EXPECT_EQ(r.body, json({{"messages", json::array()}, {"error", why}})) << path;
  }
  Reply s = Get("/api/admin/email/summary", admin_);
  ASSERT_EQ(s.code, 200);
  // The summary has no list to show, so its error stands without "messages".
  EXPECT_EQ(s.body, json({{"error", why}}));
}

TEST_F(MailTrackRouteTest, SummaryCountsTheWindow) {
  WriteLog(Fixture());
  Reply r = Get("/api/admin/email/summary", admin_);
  ASSERT_EQ(r.code, 200) << r.text;
  // Rejections count as records here, so three messages and two rejections make five.
  EXPECT_EQ(r.body["messages"], 5);
  EXPECT_EQ(r.body["log"], LogPath());
  const json& s = r.body["summary"];
  EXPECT_EQ(
      s["days"],
      json::parse(R"([{"day":"2026-12-01","counts":{"bounced":2,"delivered":1,"rejected":2}}])"));
  // Bounced are the mixed message and alice's report, delivered is the forged one, and two were
  // rejected. With a single day the totals equal that day's counts.
  EXPECT_EQ(s["totals"], json::parse(R"({"bounced":2,"delivered":1,"rejected":2})"));
  EXPECT_EQ(s["top_senders"][0], json::parse(R"({"key":"alice@alice.test","count":3})"));
  // The four are x, y and z of the messages and q of the first rejection, so recipients of
  // rejected mail count too.
  EXPECT_EQ(s["top_recipient_domains"][0], json::parse(R"({"key":"evil.test","count":4})"));
}

TEST_F(MailTrackRouteTest, AChangedLogIsReadAgain) {
  WriteLog(Fixture());
  // Fills the cache, so the next request can see the added line only if the change is noticed.
  EXPECT_EQ(Get("/api/admin/email/tracking", admin_).body["scanned"], 5);
  WriteLog(Fixture() + Line("11:00:00", "1tQ3aB-00000000009-Aa09", "<= new@x.test S=1"));
  Reply r = Get("/api/admin/email/tracking", admin_);
  EXPECT_EQ(r.body["scanned"], 6);
  // The added record is the newest and therefore comes first.
  EXPECT_EQ(r.body["messages"][0]["id"], "1tQ3aB-00000000009-Aa09");
  // A window of nothing: no records.
  Configure("exim_log_scan_mb=0\n");
  // Writing again moves the modification time, so the next request parses with the new window
  // size.
  WriteLog(Fixture());
  EXPECT_EQ(Get("/api/admin/email/tracking", admin_).body["scanned"], 0);
}

// Enough records for the filter to work in parallel ranges: the caps and the
// order must be those of one walk from the newest record.
TEST_F(MailTrackRouteTest, ListsAreCappedInOrder) {
  // Must stay above the filter's threshold of 50000 records, or a single thread would do all the
  // work.
  constexpr int kCount = 60000;
  // Pads to eleven digits, the width of the middle part in the long id form: 7 becomes
  // 1tQ3aB-00000000007-Aa00.
  auto id = [](int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "1tQ3aB-%011d-Aa00", i);
    return std::string(buf);
  };
  std::string text;
  for (int i = 0; i < kCount; ++i) {
    // Every seventh record is bob's, 8572 in all, well above the cap of 300.
    std::string rcpt = i % 7 == 0 ? "bob@bob.test" : "x@y.test";
    // All lines have the same time, and the expected lists start at id(0): equal times keep the
    // order of the log. The number in the subject lets one query hit 5999 and 59990 to 59999, far
    // apart in the log.
    text += Line("10:00:00", id(i),
                 "<= s@x.test P=esmtp S=1 T=\"n" + std::to_string(i) + "\" for " + rcpt);
  }
  WriteLog(text);
  Reply admin = Get("/api/admin/email/tracking", admin_);
  ASSERT_EQ(admin.body["messages"].size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(admin.body["messages"][i]["id"], id(i));
  EXPECT_EQ(admin.body["scanned"], kCount);
  Reply bob = Get("/api/user/email/tracking", bob_);
  ASSERT_EQ(bob.body["messages"].size(), 300u);
  // The last one is id(2093), as 299 times 7 is 2093; a gap or a swap where ranges meet would show
  // here.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(bob.body["messages"][i]["id"], id(i * 7));
  // Matches far apart come in order.
  EXPECT_THAT(Ids(Get("/api/admin/email/tracking?q=n5999", admin_)),
              ElementsAre(id(5999), id(59990), id(59991), id(59992), id(59993), id(59994),
                          id(59995), id(59996), id(59997), id(59998), id(59999)));
}

// exim itself writes the log: one message delivered to a file, one to an
// address no router accepts.
TEST_F(MailTrackRouteTest, TracksTheLogOfARealExim) {
  const char* exim = "/usr/sbin/exim4";
  if (::access(exim, X_OK) != 0) GTEST_SKIP() << "exim4 is not installed (exim4-daemon-light)";
  if (::geteuid() != 0) GTEST_SKIP() << "the exim test runs as root (deliveries as Debian-exim)";
  std::string base = dir_.MkdirAll("exim");
  // Writable for everyone, since exim changes to another user for its deliveries.
  for (const char* sub : {"spool", "log", "box"}) {
    std::string d = dir_.MkdirAll(std::string("exim/") + sub);
    ASSERT_EQ(::chmod(d.c_str(), 0777), 0);
  }
  // The deliveries run as Debian-exim, which must reach the folders.
  for (std::string d = base; d.size() >= dir_.path().size(); d = d.substr(0, d.rfind('/'))) {
    // Removes one path component per step and ends after the tree's root, so each folder on the
    // way can be entered.
    ASSERT_EQ(::chmod(d.c_str(), 0755), 0) << d;
  }
  // The two added log selectors put the subject and the recipients on the receipt line, which the
  // checks below rely on. The one router accepts the local part "box" and nothing else, so any
  // other address fails at once.
  std::string conf = dir_.WriteFile("exim/exim.conf",
                                    "log_selector = +subject +received_recipients\n"
                                    "primary_hostname = test.local\n"
                                    "qualify_domain = test.local\n"
                                    "domainlist local_domains = test.local\n"
                                    "log_file_path = " +
                                        base +
                                        "/log/%slog\n"
                                        "spool_directory = " +
                                        base +
                                        "/spool\n"
                                        "keep_environment =\n"
                                        "begin routers\n"
                                        "tofile:\n"
                                        "  driver = accept\n"
                                        "  domains = +local_domains\n"
                                        "  local_parts = box\n"
                                        "  transport = filedelivery\n"
                                        "begin transports\n"
                                        "filedelivery:\n"
                                        "  driver = appendfile\n"
                                        "  file = " +
                                        base +
                                        "/box/mbox\n"
                                        "  user = Debian-exim\n"
                                        "  group = Debian-exim\n"
                                        "begin retry\n"
                                        "* * F,1h,15m\n",
                                    0644);
  // Sends one message and waits for it: -odi delivers in the foreground, so its delivery lines are
  // in the log when Run returns. A failed ASSERT leaves the lambda, not the test.
  auto send = [&](const std::string& rcpt, const std::string& subject) {
    platform::Cmd cmd;
    cmd.path = exim;
    cmd.args = {"-C", conf, "-odi", "-f", "sender@test.local", rcpt};
    cmd.stdin_data = "Subject: " + subject + "\n\nhello\n";
    cmd.timeout = std::chrono::seconds(60);
    platform::RunResult res = platform::PosixRunner().Run(cmd);
    ASSERT_TRUE(res.ok()) << res.output;
  };
  // The quotes must come back unescaped, and the "for" inside the subject must not be taken for
  // the start of the recipients.
  send("box@test.local", "first \"one\" for you");
  send("missing@test.local", "second");
  ASSERT_THAT(testing::ReadFileOrEmpty(base + "/box/mbox"), HasSubstr("first"));
  // Points the routes from the tree's log to the one exim has just written.
  Configure("exim_mainlog=" + base + "/log/mainlog\n");

  Reply r = Get("/api/admin/email/tracking?q=sender@test.local", admin_);
  ASSERT_EQ(r.code, 200) << r.text;
  ASSERT_FALSE(r.body.contains("error")) << r.text;
  json delivered, bounced;
  // The failed message makes exim send a notice back to the sender, so the list may hold more than
  // the two; the subject tells them apart.
  for (const json& m : r.body["messages"]) {
    if (m.value("subject", "") == "first \"one\" for you") delivered = m;
    if (m.value("subject", "") == "second") bounced = m;
  }
  // Both values start as null, so this fails when no record had the subject.
  ASSERT_TRUE(delivered.is_object()) << r.text;
  ASSERT_TRUE(bounced.is_object()) << r.text;
  // exim 4.96 writes ids of the 6-6-2 form.
  EXPECT_EQ(delivered["id"].get<std::string>().size(), 16u);
  EXPECT_EQ(delivered["from"], "sender@test.local");
  EXPECT_EQ(delivered["to"], json({"box@test.local"}));
  EXPECT_EQ(delivered["status"], "delivered");
  std::vector<std::string> kinds;
  for (const json& e : delivered["events"]) kinds.push_back(e["kind"]);
  EXPECT_THAT(kinds, ElementsAre("received", "delivered", "completed"));
  EXPECT_EQ(bounced["to"], json({"missing@test.local"}));
  EXPECT_EQ(bounced["status"], "bounced");
  // Event 0 is the receipt, so the failure is next.
  EXPECT_EQ(bounced["events"][1]["addr"], "missing@test.local");

  // The same message found by its id.
  Reply one = Get("/api/admin/email/tracking?q=" + delivered["id"].get<std::string>(), admin_);
  // Ids consist of letters, digits and hyphens, so the query needs no escaping.
  EXPECT_THAT(Ids(one), ElementsAre(delivered["id"].get<std::string>()));
}

}  // namespace
}  // namespace zorvik::mail
