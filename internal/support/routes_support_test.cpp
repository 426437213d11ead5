// The support routes through the real route table on the demo tree: admin,
// the reseller resel and its user bob, and alice (created by admin).
#include "internal/support/routes_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/routetest.h"

namespace zorvik::support {
namespace {

using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using ::testing::HasSubstr;

// Gives the tests a session cookie for each of the four accounts, plus helpers that read and write
// store files directly, so a test can compare what a route answers with what is on disk. Tests
// that expect a write call Configure("writes=on\n") first.
class SupportRoutesTest : public httpapi::logintest::LoginTest {
 protected:
  // `rel` is relative to the tree's data directory. The tests compare the result with "" to show
  // that a file was not written.
  std::string Data(const std::string& rel) const {
    return testing::ReadFileOrEmpty(Tree() + "/data/" + rel);
  }
  // `dir` is the split form that TicketDir builds, such as "000000/007" for ticket 7; any other
  // form would not be found by the routes. An empty body leaves 000.msg out.
  void Ticket(const std::string& dir, const std::string& header, const std::string& body = "") {
    dir_.WriteFile("directadmin/data/tickets/" + dir + "/000.conf", header, 0600);
    if (!body.empty()) dir_.WriteFile("directadmin/data/tickets/" + dir + "/000.msg", body, 0600);
  }
  // Replaces the account's whole list. Each line is the nine-digit id, "=", then the record's own
  // pairs, as in "000000007=new=yes&type=message".
  void List(const std::string& user, const std::string& text) {
    dir_.WriteFile("directadmin/data/users/" + user + "/tickets.list", text, 0600);
  }
  void SetUp() override {
    LoginTest::SetUp();
    admin_ = Session("admin", "admin");
    resel_ = Session("resel", "reseller");
    bob_ = Session("bob", "user");
    alice_ = Session("alice", "user");
  }
  Cookie admin_, resel_, bob_, alice_;
};

// Follows one ticket from bob to his creator resel and back, checking after each step the answer,
// the files and both unread counts.
TEST_F(SupportRoutesTest, TicketOpenedAnsweredAndClosed) {
  Configure("writes=on\n");
  // A dry run names the number the ticket would take.
  Reply dry = Post("/api/tickets?dry_run=1", bob_,
                   json{{"subject", "Site down"}, {"body", "Help\r\n"}, {"priority", 30}});
  ASSERT_EQ(dry.code, 200) << dry.text;
  EXPECT_EQ(dry.body["dry_run"], true);
  EXPECT_EQ(dry.headers.Get("X-Ticket-Id"), "000000001");
  // The dry run must leave the counter alone, otherwise the real opening below would draw 2
  // instead of the announced 1.
  EXPECT_EQ(Data("admin/next_ticket.number"), "");

  Reply open = Post("/api/tickets", bob_, json{{"subject", "Site down"}, {"body", "Help\r\n"}});
  ASSERT_EQ(open.code, 200) << open.text;
  EXPECT_EQ(open.headers.Get("X-Ticket-Id"), "000000001");
  // The counter holds the number to try next, so after ticket 1 it reads 2.
  EXPECT_EQ(Data("admin/next_ticket.number"), "2\n");
  // The ticket is addressed to bob's creator, so it is resel's list that gets the unread record.
  EXPECT_EQ(Data("users/resel/tickets.list"), "000000001=new=yes&type=ticket\n");
  struct stat st;
  // Ticket 1 is padded to 000000001 and split after six digits, which gives 000000/001. The mask
  // in the next check drops the file type bits and leaves the permissions.
  ASSERT_EQ(::stat((Tree() + "/data/tickets/000000/001/000.msg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two posts were made but one audit record exists: a dry run is not recorded.
  ASSERT_EQ(Audit("write").size(), 1u);
  EXPECT_EQ(Audit("write")[0]["what"], "ticket_create");

  Reply list = Get("/api/messages/list", resel_);
  ASSERT_EQ(list.code, 200);
  EXPECT_EQ(list.body["unread"], 1);
  ASSERT_EQ(list.body["messages"].size(), 1u);
  EXPECT_EQ(list.body["messages"][0]["subject"], "Site down");
  EXPECT_EQ(list.body["messages"][0]["new"], true);
  // The ticket has a body on disk, yet to_json writes the key just when Body is filled, so its
  // absence shows that the inbox answers without bodies.
  EXPECT_FALSE(list.body["messages"][0].contains("body"));

  // "1" and "000000001" name the same ticket, since the id is parsed to a number before the
  // directory is built. One request both adds the entry and closes the ticket.
  Reply reply = Post("/api/tickets/1/reply", resel_, json{{"body", "Fixed."}, {"close", true}});
  ASSERT_EQ(reply.code, 200) << reply.text;
  Reply thread = Get("/api/tickets/000000001", bob_);
  ASSERT_EQ(thread.code, 200);
  EXPECT_EQ(thread.body["ticket"]["status"], "closed");
  ASSERT_EQ(thread.body["entries"].size(), 2u);
  // The body was sent as "Help\r\n"; line ends are stored as a bare newline.
  EXPECT_EQ(thread.body["entries"][0]["body"], "Help\n");
  EXPECT_EQ(thread.body["entries"][1]["body"], "Fixed.");
  // The answer makes the ticket unread for bob, who opened it. The inbox and the session state
  // have to agree on that count.
  EXPECT_EQ(Get("/api/messages/list", bob_).body["unread"], 1);
  EXPECT_EQ(Get("/api/session/state", bob_).body["unread"], 1);

  // alice is neither party nor holder; the administrator sees every thread.
  EXPECT_EQ(Get("/api/tickets/1", alice_).code, 404);
  EXPECT_EQ(Post("/api/tickets/1/reply", alice_, json{{"body", "x"}}).ErrorMessage(),
            "ticket not found");
  EXPECT_EQ(Get("/api/tickets/1", admin_).code, 200);
  EXPECT_EQ(Get("/api/tickets/abc", admin_).ErrorMessage(), "ticket not found");
}

// Openings at the same moment each draw their own number and no list record
// is lost: the store has one writer at a time.
TEST_F(SupportRoutesTest, ConcurrentOpeningsNeverShareANumber) {
  Configure("writes=on\n");
  constexpr int kOpeners = 6;
  // Sized before the threads start: each thread writes its own element and the vector never grows,
  // so no lock is needed around it.
  std::vector<std::string> ids(kOpeners);
  std::vector<std::thread> threads;
  for (int i = 0; i < kOpeners; ++i) {
    threads.emplace_back([&, i] {
      // Odd openers are bob and even ones alice. Their tickets go to different creators, resel and
      // admin, so the six openings touch two recipient lists but share one counter.
      Reply r = Post("/api/tickets", i % 2 ? bob_ : alice_,
                     json{{"subject", "s" + std::to_string(i)}, {"body", "b"}});
      // A failed opening leaves its error text here instead of an id, which then shows up in the
      // checks after the join.
      ids[i] = r.code == 200 ? r.headers.Get("X-Ticket-Id") : r.text;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), size_t{kOpeners});
  // Six openings from an absent counter use 1 to 6 and leave 7. A lost update would leave a lower
  // number.
  EXPECT_EQ(Data("admin/next_ticket.number"), std::to_string(kOpeners + 1) + "\n");
  // Three records must survive in each creator's list; two writers reading the same old list would
  // drop one.
  EXPECT_EQ(Get("/api/messages/list", resel_).body["messages"].size(), size_t{kOpeners / 2});
  EXPECT_EQ(Get("/api/messages/list", admin_).body["messages"].size(), size_t{kOpeners / 2});
}

// Configure is not called here, so writes are off. The ticket is still planned far enough to name
// its number in the header, although the answer is a 403.
TEST_F(SupportRoutesTest, ReadOnlyModeNamesTheTicketAndWritesNothing) {
  Reply r = Post("/api/tickets", bob_, json{{"subject", "s"}, {"body", "b"}});
  EXPECT_EQ(r.code, 403);
  EXPECT_EQ(r.ErrorCode(), "writes_disabled");
  EXPECT_EQ(r.headers.Get("X-Ticket-Id"), "000000001");
  EXPECT_EQ(Data("admin/next_ticket.number"), "");
  EXPECT_EQ(Data("users/resel/tickets.list"), "");
}

TEST_F(SupportRoutesTest, RefusalsWriteNothing) {
  Configure("writes=on\n");
  // Ticket 4 exists and bob is its sender, so the refused replies to it below fail on their body
  // and not on visibility.
  Ticket("000000/004", "from=bob\nsubject=S\ntype=ticket\nuser=resel\n");
  List("bob", "000000004=new=no&type=ticket\n");
  // An empty `message` means that the text is not compared, which the two cases with an unknown
  // body key use.
  struct Case {
    std::string path;
    Cookie who;
    json body;
    int code;
    std::string error, message;
  } cases[] = {
      {"/api/tickets",
       bob_,
       {{"subject", ""}, {"body", "b"}},
       400,
       "invalid",
       "subject is required (one line)"},
      {"/api/tickets", bob_, {{"subject", "s"}, {"body", "b"}, {"x", 1}}, 400, "bad_request", ""},
      {"/api/tickets/4/reply",
       bob_,
       {{"body", ""}},
       400,
       "invalid",
       "reply is required (max 64 KB)"},
      {"/api/tickets/4/reply", bob_, {{"bogus", ""}}, 400, "bad_request", ""},
      {"/api/tickets/5/reply", bob_, {{"body", "x"}}, 404, "not_found", "ticket not found"},
      {"/api/messages/read", bob_, {{"ids", {"x"}}}, 400, "invalid", "invalid id \"x\""},
      {"/api/messages/delete", bob_, {{"ids", {"9"}}}, 404, "not_found", "no such message"},
      {"/api/messages/send",
       bob_,
       {{"subject", "s"}, {"message", "m"}, {"users", {"bob"}}},
       403,
       "forbidden",
       "insufficient privileges"},
      {"/api/messages/send",
       resel_,
       {{"subject", "s"}, {"message", "m"}, {"users", {"alice"}}},
       403,
       "forbidden",
       "not your user: alice"},
      {"/api/messages/send",
       resel_,
       {{"subject", "s"}, {"message", " "}, {"users", {"bob"}}},
       400,
       "invalid",
       "message is required"},
      // The administrator may act as anyone, but no account is made up.
      {"/api/messages/send",
       admin_,
       {{"subject", "s"}, {"message", "m"}, {"users", {"ghost"}}},
       403,
       "forbidden",
       "not your user: ghost"},
      {"/api/messages/send",
       admin_,
       {{"subject", "s"}, {"message", "m"}, {"users", {"Ghost"}}},
       400,
       "invalid",
       "invalid username \"Ghost\""},
  };
  // Every case runs on the same tree, so a refusal that wrote something would show in the checks
  // after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.dump());
    Reply r = Post(c.path, c.who, c.body);
    EXPECT_EQ(r.code, c.code) << r.text;
    EXPECT_EQ(r.ErrorCode(), c.error);
    if (!c.message.empty()) EXPECT_EQ(r.ErrorMessage(), c.message);
  }
  EXPECT_EQ(Queue(), "");
  EXPECT_EQ(Data("admin/next_ticket.number"), "");
  // Neither the refused mark nor the refused delete may rewrite the list, so it must match the
  // text set up above byte for byte.
  EXPECT_EQ(Data("users/bob/tickets.list"), "000000004=new=no&type=ticket\n");
  EXPECT_FALSE(Audit("write").size());
  struct stat st;
  // Naming an account that does not exist must not create its directory as a side effect.
  EXPECT_NE(::stat((Tree() + "/data/users/ghost").c_str(), &st), 0);
}

TEST_F(SupportRoutesTest, SendQueuesOneNotifyTask) {
  Configure("writes=on\n");
  // A reseller's "all" is its own users.
  Reply r = Post("/api/messages/send", resel_,
                 json{{"subject", " News "},
                      {"message", "line1\nline2"},
                      {"all", true},
                      {"users", json::array()}});
  ASSERT_EQ(r.code, 200) << r.text;
  // The subject is trimmed. The recipients are a query string of their own inside the task line,
  // so the "=" of select0=bob is escaped to %3D, and the line break in the message becomes %0A to
  // keep the task on one line.
  EXPECT_EQ(Queue(),
            "action=notify&message=line1%0Aline2&requestedby=resel&subject=News&users=select0%"
            "3Dbob&value=users\n");
  Reply admin_all = Post("/api/messages/send?dry_run=1", admin_,
                         json{{"subject", "s"}, {"message", "m"}, {"all", true}});
  ASSERT_EQ(admin_all.code, 200) << admin_all.text;
  // For the administrator the word "all" is queued as it is and not expanded into names. The dry
  // run shows the queue line as the target of the change.
  EXPECT_THAT(admin_all.body["changes"][0]["target"].get<std::string>(),
              HasSubstr("requestedby=admin&subject=s&users=all"));
}

TEST_F(SupportRoutesTest, InboxAndOneMessage) {
  Ticket("000000/007", "from=resel\nsubject=seven\ntime=1700000000\n", "Body seven");
  Ticket("000000/012", "from=resel\nsubject=twelve\ntype=ticket\n");
  Ticket("000000/009", "from=resel\nsubject=nine\n");
  // The file order is 7, 12, 9, so the order 12, 9 in the answer can come just from sorting by
  // number.
  List("bob", "000000007=new=yes&type=message\n000000012=new=no\n000000009=new=no\n");
  Reply list = Get("/api/messages/list?limit=2", bob_);
  ASSERT_EQ(list.code, 200);
  ASSERT_EQ(list.body["messages"].size(), 2u);
  EXPECT_EQ(list.body["messages"][0]["number"], 12);
  EXPECT_EQ(list.body["messages"][1]["number"], 9);
  // Counted over the whole list: the one unread record is 7, which the limit of 2 left out of the
  // page.
  EXPECT_EQ(list.body["unread"], 1);
  // None of these limits is an error: each answer holds all three messages.
  for (const char* limit : {"0", "1000", "x"}) {
    EXPECT_EQ(Get(std::string("/api/messages/list?limit=") + limit, bob_).body["messages"].size(),
              3u);
  }

  Reply one = Get("/api/messages/id/7", bob_);
  ASSERT_EQ(one.code, 200);
  EXPECT_EQ(one.body["body"], "Body seven");
  // The list says new=yes, but the single view answers false: LoadTicket reads the header alone
  // and leaves New at its default.
  EXPECT_EQ(one.body["new"], false);
  EXPECT_EQ(one.body["id"], "000000007");
  EXPECT_EQ(Get("/api/messages/list", bob_).body["unread"], 1);  // reading does not mark
  EXPECT_EQ(Get("/api/messages/id/7", alice_).ErrorMessage(), "message not found");
  EXPECT_EQ(Get("/api/messages/id/7", admin_).code, 200);
  EXPECT_EQ(Get("/api/messages/id/abc", bob_).ErrorMessage(), "invalid id");
  // "%zz" is not a valid percent escape, so the list cannot be parsed. The single message now
  // fails as well, where it was merely not found before: a broken list is reported and not treated
  // as an empty one.
  List("alice", "x=%zz\n");
  EXPECT_EQ(Get("/api/messages/list", alice_).code, 500);
  EXPECT_EQ(Get("/api/messages/id/7", alice_).code, 500);
}

TEST_F(SupportRoutesTest, MarkAndDelete) {
  Configure("writes=on\n");
  Ticket("000000/007", "from=resel\nuser=bob\n");
  List("bob", "000000007=new=yes&type=message\n000000008=new=yes\n");
  Reply read = Post("/api/messages/read", bob_, json{{"ids", {"7"}}});
  ASSERT_EQ(read.code, 200) << read.text;
  EXPECT_EQ(Data("users/bob/tickets.list"), "000000007=new=no&type=message\n000000008=new=yes\n");
  // A null "read" counts as read=true. Message 7 is already read, so nothing is left to write and
  // the answer says no_change.
  Reply again = Post("/api/messages/read", bob_, json{{"ids", {"7"}}, {"read", nullptr}});
  EXPECT_EQ(again.body["no_change"], true);
  Reply del = Post("/api/messages/delete", bob_, json{{"ids", {"7"}}});
  ASSERT_EQ(del.code, 200) << del.text;
  EXPECT_EQ(Data("users/bob/tickets.list"), "000000008=new=yes\n");
  struct stat st;
  // The message is addressed to bob alone, so deleting it removes the ticket directory along with
  // his record.
  EXPECT_NE(::stat((Tree() + "/data/tickets/000000/007").c_str(), &st), 0);
}

// Covers reading and storing the texts, then the refusals by kind, by content and by privilege.
TEST_F(SupportRoutesTest, WelcomeTexts) {
  Configure("writes=on\n");
  Reply get = Get("/api/reseller/welcome/user", resel_);
  ASSERT_EQ(get.code, 200);
  EXPECT_EQ(get.body["kind"], "user");
  EXPECT_EQ(get.body["subject"], "Your account for |domain| is now ready for use.");

  const std::string before = Data("admin/admin.conf");
  // The path decides which text is set: the body says "user", but the admin files are the ones
  // that change. A subject of 200 characters is accepted.
  Reply set = Post("/api/reseller/welcome/admin", admin_,
                   json{{"kind", "user"}, {"subject", std::string(200, 's')}, {"body", "Hi\n"}});
  ASSERT_EQ(set.code, 200) << set.text;
  // The two halves are stored apart: the body in a file of its own, the subject as a key of
  // admin.conf.
  EXPECT_EQ(Data("admin/a_welcome.txt"), "Hi\n");
  EXPECT_THAT(Data("admin/admin.conf"), HasSubstr("subject_admin=" + std::string(200, 's')));
  EXPECT_EQ(Get("/api/reseller/welcome/admin", admin_).body["body"], "Hi\n");
  EXPECT_EQ(Audit("write").back()["what"], "welcome_message");

  // The strings with a NUL are built with an explicit length, because the plain constructor would
  // stop at the NUL and test a harmless text. The body of 65537 bytes is one more than 64 KB.
  struct Case {
    std::string kind;
    Cookie who;
    json body;
    int code;
    std::string message;
  } cases[] = {
      {"reseller",
       resel_,
       {{"subject", "s"}},
       400,
       "only administrators edit the reseller welcome message"},
      {"admin",
       resel_,
       {{"subject", "s"}},
       400,
       "only administrators edit the admin welcome message"},
      {"other", admin_, {{"subject", "s"}}, 400, "unknown message kind"},
      {"user", resel_, {{"subject", "a\nb"}}, 400, "message too long"},
      {"user", resel_, {{"subject", std::string("a\0b", 3)}}, 400, "message too long"},
      {"user",
       resel_,
       {{"subject", "s"}, {"body", std::string("b\0", 2)}},
       400,
       "message too long"},
      {"user",
       resel_,
       {{"subject", "s"}, {"body", std::string(65537, 'b')}},
       400,
       "message too long"},
      {"user", bob_, {{"subject", "s"}}, 403, "insufficient privileges"},
  };
  // Taken before the loop so that the refused posts can be shown to have changed neither the
  // subject nor the body.
  const std::string resel_conf = Data("users/resel/reseller.conf");
  const std::string resel_body = Data("users/resel/u_welcome.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.message);
    Reply r = Post("/api/reseller/welcome/" + c.kind, c.who, c.body);
    EXPECT_EQ(r.code, c.code);
    if (c.code == 400) {
      EXPECT_EQ(r.ErrorCode(), "invalid");
    }
    EXPECT_EQ(r.ErrorMessage(), c.message);
  }
  EXPECT_EQ(Data("users/resel/reseller.conf"), resel_conf);
  EXPECT_EQ(Data("users/resel/u_welcome.txt"), resel_body);
  // Reading is restricted in the same way as writing: a reseller gets a 400 for the reseller kind.
  EXPECT_EQ(Get("/api/reseller/welcome/reseller", resel_).code, 400);
}

}  // namespace
}  // namespace zorvik::support
