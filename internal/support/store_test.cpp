// The store's readers and planners on small hand-written trees.
#include "internal/support/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/da/accounts.h"
#include "internal/da/tickets.h"
#include "internal/support/messages.h"
#include "internal/support/tickets.h"
#include "testing/tempdir.h"

namespace zorvik::support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A fixed clock, so the planned headers can be compared as whole strings with time=1700000000.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

// Builds a three-level account tree: admin, created by root; resel, created by admin; bob and dan,
// created by resel. There is no counter and no list at the start. The planners return change sets
// that the tests inspect without applying, so files on disk change just where a test writes them
// itself.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MkdirAll("data/admin");
    dir_.WriteFile("data/admin/admin.list", "admin\n");
    AddAccount("admin", "admin", "root");
    AddAccount("resel", "reseller", "admin");
    AddAccount("bob", "user", "resel");
    AddAccount("dan", "user", "resel");
  }
  void AddAccount(const std::string& name, const std::string& level, const std::string& creator) {
    dir_.WriteFile("data/users/" + name + "/user.conf", "username=" + name + "\nusertype=" + level +
                                                            "\ncreator=" + creator +
                                                            "\nname=" + name + " Name\n");
  }
  // A ticket directory with its opening header (and more entries).
  void Ticket(const std::string& dir, const std::string& header, const std::string& body = "") {
    dir_.WriteFile("data/tickets/" + dir + "/000.conf", header);
    if (!body.empty()) dir_.WriteFile("data/tickets/" + dir + "/000.msg", body);
  }
  da::Account Load(const std::string& name) { return da::LoadAccount(root_, name).value(); }
  // The planned content of `rel` (first change to it), or "" when none.
  std::string Planned(const da::ChangeSet& set, const std::string& rel) {
    // The returned "" can also mean that the file is planned with empty content, so tests that
    // need to tell the two apart look at Files directly.
    for (const auto& f : set.Files) {
      if (f.Path == dir_.Path(rel)) return f.Data;
    }
    return "";
  }
  // Keeps the order of the plan, so the ElementsAre checks fix the sequence of the changes as well
  // as their set.
  std::vector<std::string> Reasons(const da::ChangeSet& set) {
    std::vector<std::string> out;
    for (const auto& f : set.Files) out.push_back(f.Why);
    return out;
  }

  testing::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  da::Root root_ = da::Root::Open(dir_.path());
};

TEST_F(StoreTest, TicketDirAndIds) {
  // Padding makes the short and the long form meet: 1234 and 000001234 both give 000001/234. Ten
  // digits leave four for the second part.
  EXPECT_EQ(TicketDir(root_, "1234").value(), dir_.Path("data/tickets/000001/234"));
  EXPECT_EQ(TicketDir(root_, "000001234").value(), dir_.Path("data/tickets/000001/234"));
  EXPECT_EQ(TicketDir(root_, "1234567890").value(), dir_.Path("data/tickets/123456/7890"));
  // A negative number, trailing text, the empty id, a leading blank and a value beyond 64 bits are
  // all refused with the id quoted as given.
  for (const char* bad : {"-1", "12a", "", " 1", "99999999999999999999"}) {
    auto d = TicketDir(root_, bad);
    ASSERT_FALSE(d.has_value()) << bad;
    EXPECT_EQ(d.error().message(), std::string("invalid ticket id \"") + bad + "\"");
  }
  // Short numbers are padded to nine digits, longer ones are left whole.
  EXPECT_EQ(strconvPad(7), "000000007");
  EXPECT_EQ(strconvPad(1234567890), "1234567890");
}

TEST_F(StoreTest, LoadTicketFallbacks) {
  // Leaves out "type" and "time" and gives a priority that is no number, so each of these takes
  // its fallback.
  Ticket("000000/042", "subject=Hi\nfrom=resel\npriority=x\n", "body\n");
  auto t = LoadTicket(root_, "42", true);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(t->ID, "000000042");
  EXPECT_EQ(t->Type, "message");  // no type key
  EXPECT_EQ(t->Priority, 0);
  EXPECT_EQ(t->Body, "body\n");
  EXPECT_FALSE(t->New);
  // No time: the header's modification time.
  struct stat st;
  ASSERT_EQ(::stat(dir_.Path("data/tickets/000000/042/000.conf").c_str(), &st), 0);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*t->Time), st.st_mtim.tv_sec);

  // A time of 0 counts as missing and leads to the file's modification time too.
  Ticket("000000/043", "time=0\ntype=ticket\n");
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*LoadTicket(root_, "43", false)->Time),
            st.st_mtim.tv_sec);
  EXPECT_TRUE(LoadTicket(root_, "44", false).error().Is(kNotFound));
}

TEST_F(StoreTest, ThreadTakesThreeDigitHeadersOnly) {
  Ticket("000000/007", "subject=S\ntime=100\ntype=ticket\n", "open");
  // 001 and 005 are entries. The name 1000.conf is too long, 00a is not all digits and readme.conf
  // fails on length. The gap between 1 and 5 is allowed.
  for (const char* name : {"001", "005", "1000", "00a", "readme"}) {
    dir_.WriteFile(std::string("data/tickets/000000/007/") + name + ".conf",
                   std::string("from=") + (name[0] == 'r' ? "x" : "bob") + "\ntime=200\n");
  }
  dir_.WriteFile("data/tickets/000000/007/005.msg", "five");
  auto th = LoadTicketThread(root_, "7");
  ASSERT_TRUE(th.has_value());
  std::vector<int> seqs;
  for (const auto& e : th->Entries) seqs.push_back(e.Seq);
  EXPECT_THAT(seqs, ElementsAre(0, 1, 5));
  EXPECT_EQ(th->Entries[0].Body, "open");
  EXPECT_EQ(th->Entries[2].Body, "five");
  // Entry 001 has a header but no 001.msg, which gives an empty body and keeps the entry.
  EXPECT_EQ(th->Entries[1].Body, "");
  nlohmann::ordered_json j = *th;
  EXPECT_EQ(j["ticket"]["body"], "open");
  EXPECT_EQ(j["entries"].size(), 3u);
}

TEST_F(StoreTest, InboxNewestFirstWithListState) {
  Ticket("000000/007", "type=ticket\nsubject=seven\n");
  Ticket("000000/012", "type=ticket\nsubject=twelve\n");
  Ticket("000000/009", "subject=nine\n");
  // Just the value "yes" means unread, so "YES" and "1" read as seen. The record of 9 carries a
  // type where its header has none, and 12 is the other way round.
  dir_.WriteFile("data/users/bob/tickets.list",
                 "000000007=new=yes&type=ticket\n000000012=new=YES\n000000009=new=1&type=ticket\n"
                 "000000003=new=yes&type=message\n");
  auto m = Messages(root_, "bob", false);
  ASSERT_TRUE(m.has_value());
  std::vector<std::string> order;
  for (const auto& t : *m) order.push_back(t.Subject + (t.New ? "*" : "") + ":" + t.Type);
  // 3 has no directory: left out, but still counted as unread.
  EXPECT_THAT(order, ElementsAre("twelve:ticket", "nine:ticket", "seven*:ticket"));
  // The count reads the list alone: 7 and the ticketless 3 are "yes", which makes 2.
  EXPECT_EQ(da::UnreadCount(root_, "bob").value(), 2);
  auto two = Messages(root_, "bob", false, 2);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].Subject, "nine");
  // An account without a list file has an empty inbox and not an error.
  EXPECT_TRUE(Messages(root_, "dan", false)->empty());  // no list
}

TEST_F(StoreTest, CreateTicketPlansHeaderBodyCounterAndLists) {
  // The list already holds a record for number 1 although no such ticket exists, so the plan must
  // replace it and not add a second line.
  dir_.WriteFile("data/users/resel/tickets.list", "000000001=new=no&type=message\n");
  // Exercises the normalisation: the subject is trimmed, the line end is reduced to a newline, the
  // blank at the end of the body is kept, and the priority 15 becomes 20.
  auto t = CreateTicket(root_, Load("bob"), "  Help me  ", "line1\r\nline2 ", 15, kNow);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(t->id, "000000001");  // no counter: number 1
  EXPECT_EQ(t->set.Title, "Open ticket: Help me");
  // The recipient's list comes before the opener's own, and both follow the ticket files and the
  // counter.
  EXPECT_THAT(Reasons(t->set), ElementsAre("ticket header", "ticket message", "next ticket number",
                                           "tickets.list of resel", "tickets.list of bob"));
  // Keys are written in alphabetical order. The addressee is resel because he created bob.
  EXPECT_EQ(Planned(t->set, "data/tickets/000000/001/000.conf"),
            "from=bob\nname=bob Name\npriority=20\nstatus=open\nsubject=Help me\n"
            "time=1700000000\ntype=ticket\nuser=resel\n");
  EXPECT_EQ(Planned(t->set, "data/tickets/000000/001/000.msg"), "line1\nline2 ");
  EXPECT_EQ(Planned(t->set, "data/admin/next_ticket.number"), "2\n");
  EXPECT_EQ(Planned(t->set, "data/users/resel/tickets.list"),
            "000000001=new=yes&type=ticket\n");  // the record replaced whole
  // The opener gets a record as well, so the ticket appears in his inbox, but already read.
  EXPECT_EQ(Planned(t->set, "data/users/bob/tickets.list"), "000000001=new=no&type=ticket\n");
  for (const auto& f : t->set.Files) EXPECT_EQ(f.Mode, 0600u) << f.Path;
}

TEST_F(StoreTest, CreateTicketSkipsTakenNumbersAndFindsItsRecipient) {
  dir_.WriteFile("data/admin/next_ticket.number", "5\n");
  Ticket("000000/005", "type=ticket\n");
  Ticket("000000/006", "type=ticket\n");
  // With no account behind the creator's name, the ticket goes to the first administrator instead.
  AddAccount("orphan", "user", "gone");  // its creator has no user.conf
  auto t = CreateTicket(root_, Load("orphan"), "s", "b", 30, kNow);
  ASSERT_TRUE(t.has_value()) << t.error().message();
  // The counter says 5, but 5 and 6 have headers, so 7 is drawn and the counter moves to 8.
  EXPECT_EQ(t->id, "000000007");
  EXPECT_EQ(Planned(t->set, "data/admin/next_ticket.number"), "8\n");
  EXPECT_THAT(Planned(t->set, "data/tickets/000000/007/000.conf"), HasSubstr("user=admin\n"));
  EXPECT_TRUE(Planned(t->set, "data/users/gone/tickets.list").empty());

  // The administrator itself (creator root) sends to the first administrator:
  // itself, and its own record, written last, reads new=no.
  auto self = CreateTicket(root_, Load("admin"), "s", "b", 10, kNow);
  ASSERT_TRUE(self.has_value());
  // The number is 7 again because the first plan was never applied. With opener and recipient the
  // same account, the last change to the list decides, and opening one's own ticket leaves nothing
  // unread.
  EXPECT_EQ(self->set.Files.back().Data, "000000007=new=no&type=ticket\n");
}

TEST_F(StoreTest, CreateTicketRefusals) {
  using namespace std::string_literals;
  // 65536 bytes is exactly the 64 KB that are allowed.
  const std::string max_body(65536, 'x');
  // Both limits are met at once. The subject is 203 characters as passed and 200 after trimming,
  // so its length is measured on the trimmed text.
  EXPECT_TRUE(
      CreateTicket(root_, Load("bob"), "  " + std::string(200, 's') + " ", max_body, 20, kNow)
          .has_value());
  // Each case breaks one rule. The body of 65536 bytes plus a blank is refused, so a body's length
  // is measured untrimmed, unlike the subject's. The s suffix keeps the NUL inside the string.
  struct Case {
    std::string subject, body, want;
  } cases[] = {
      {"", "b", "subject is required (one line)"},
      {std::string(201, 's'), "b", "subject is required (one line)"},
      {"a\nb", "b", "subject is required (one line)"},
      {"a\0b"s, "b", "subject is required (one line)"},
      {"s", "   \n", "message is required (max 64 KB)"},
      {"s", max_body + " ", "message is required (max 64 KB)"},
      {"s", "a\0b"s, "message is required (max 64 KB)"},
  };
  for (const auto& c : cases) {
    auto t = CreateTicket(root_, Load("bob"), c.subject, c.body, 20, kNow);
    ASSERT_FALSE(t.has_value()) << c.want;
    EXPECT_EQ(t.error().message(), c.want);
  }
  // The creator of admin is root, which has no account here, so the administrator list is the last
  // resort, and now it is empty.
  dir_.WriteFile("data/admin/admin.list", "");
  EXPECT_EQ(CreateTicket(root_, Load("admin"), "s", "b", 20, kNow).error().message(),
            "no administrator to send the ticket to");
  // A negative counter is an error and is not reset to 1. The sign takes one of the nine places,
  // hence eight digits after it.
  dir_.WriteFile("data/admin/next_ticket.number", "-3\n");
  EXPECT_EQ(CreateTicket(root_, Load("bob"), "s", "b", 20, kNow).error().message(),
            "invalid ticket id \"-00000003\"");
}

TEST_F(StoreTest, ReplyNextEntryStatusAndParties) {
  // The header carries a key the store does not know, extra=1, to show that the rewrite keeps it.
  Ticket("000000/002",
         "from=bob\nstatus=closed\nsubject=Disk\ntype=message\nuser=resel\nextra=1\n");
  dir_.WriteFile("data/tickets/000000/002/001.conf", "from=resel\n");
  // Entries 1 and 5 exist, so the reply becomes 6: one past the highest entry, not the first gap.
  dir_.WriteFile("data/tickets/000000/002/005.conf", "from=bob\n");
  // Unlike the body of a new ticket, the text of a reply is trimmed.
  auto set = ReplyTicket(root_, Load("resel"), "2", "  ok\r\ndone  ", false, kNow);
  ASSERT_TRUE(set.has_value()) << set.error().message();
  EXPECT_EQ(set->Title, "Reply to ticket #000000002");
  EXPECT_THAT(Reasons(*set), ElementsAre("reply header", "reply message", "ticket status",
                                         "tickets.list of bob", "tickets.list of resel"));
  EXPECT_EQ(Planned(*set, "data/tickets/000000/002/006.conf"),
            "from=resel\nname=resel Name\nsubject=Re: Disk\ntime=1700000000\n");
  EXPECT_EQ(Planned(*set, "data/tickets/000000/002/006.msg"), "ok\ndone");
  // A reply without close reopens a closed ticket. Apart from the status the header keeps its
  // keys, including the type "message", while the list records below say "ticket".
  EXPECT_EQ(Planned(*set, "data/tickets/000000/002/000.conf"),
            "extra=1\nfrom=bob\nstatus=open\nsubject=Disk\ntype=message\nuser=resel\n");
  // The other party's record turns unread and the author's stays read.
  EXPECT_EQ(Planned(*set, "data/users/bob/tickets.list"), "000000002=new=yes&type=ticket\n");
  EXPECT_EQ(Planned(*set, "data/users/resel/tickets.list"), "000000002=new=no&type=ticket\n");

  // A close without text adds no entry; the reply by the From marks the User.
  auto close = ReplyTicket(root_, Load("bob"), "2", "", true, kNow);
  ASSERT_TRUE(close.has_value());
  EXPECT_THAT(Reasons(*close),
              ElementsAre("ticket status", "tickets.list of resel", "tickets.list of bob"));
  EXPECT_THAT(close->Files[0].Data, HasSubstr("status=closed\n"));
  // Blank text is accepted together with a close, but not on its own, since the reply would then
  // do nothing.
  EXPECT_EQ(ReplyTicket(root_, Load("bob"), "2", "  ", false, kNow).error().message(),
            "reply is required (max 64 KB)");
  EXPECT_TRUE(ReplyTicket(root_, Load("bob"), "3", "x", false, kNow).error().Is(kNotFound));
}

TEST_F(StoreTest, ReplySkipsMultipleAndMissingAccountsAndStopsAtAFullThread) {
  // "multiple" stands in the user field for several recipients and is not an account, so it has no
  // list to update.
  Ticket("000000/003", "from=resel\nsubject=News\nuser=multiple\n");
  auto set = ReplyTicket(root_, Load("bob"), "3", "thanks", false, kNow);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(Reasons(*set).back(), "tickets.list of bob");
  // Four changes leave room for the reply header, its message, the ticket status and bob's list,
  // so no other list is planned.
  EXPECT_EQ(Reasons(*set).size(), 4u);

  Ticket("000000/004", "from=ghost\nsubject=Old\nuser=bob\n");
  set = ReplyTicket(root_, Load("bob"), "4", "anyone?", false, kNow);
  ASSERT_TRUE(set.has_value());
  EXPECT_TRUE(Planned(*set, "data/users/ghost/tickets.list").empty());

  // The next entry would be 1000, which no longer fits the three-digit file names.
  dir_.WriteFile("data/tickets/000000/004/999.conf", "from=bob\n");
  EXPECT_EQ(ReplyTicket(root_, Load("bob"), "4", "more", false, kNow).error().message(),
            "ticket thread is full (1000 entries)");
  // A full thread can still be closed, because a close without text adds no entry.
  EXPECT_TRUE(ReplyTicket(root_, Load("bob"), "4", "", true, kNow).has_value());
}

TEST_F(StoreTest, MarkRead) {
  dir_.WriteFile("data/users/bob/tickets.list",
                 "000000001=new=yes&type=ticket\n000000002=type=message\n000000003=new=no\n");
  // An empty id list means the whole inbox.
  auto all = MarkMessagesRead(root_, "bob", {}, true);
  ASSERT_TRUE(all.has_value());
  // Two of the three records change: 1 was unread and 2 had no "new" value at all. Record 3
  // already says no and is not counted.
  EXPECT_EQ(all->Title, "Mark 2 message(s) as read");
  EXPECT_EQ(all->Files.at(0).Data,
            "000000001=new=no&type=ticket\n000000002=new=no&type=message\n000000003=new=no\n");
  // A record that is already in the wanted state and an id that is not in the list are both passed
  // over, which leaves an empty plan and not an error.
  auto none = MarkMessagesRead(root_, "bob", {"3", "99"}, true);
  EXPECT_TRUE(none->Empty());
  // Ids are compared as numbers, so "+3" finds 000000003.
  auto unread = MarkMessagesRead(root_, "bob", {"+3"}, false);
  EXPECT_EQ(unread->Title, "Mark 1 message(s) as unread");
  EXPECT_EQ(MarkMessagesRead(root_, "bob", {"x"}, true).error().message(), "invalid id \"x\"");
  EXPECT_EQ(MarkMessagesRead(root_, "Bob", {}, true).error().message(), "invalid username");
}

TEST_F(StoreTest, DeleteRemovesRecordsAndOnlyOwnDirectories) {
  Ticket("000000/005", "from=bob\nuser=resel\ntype=ticket\n");  // opened by bob
  Ticket("000000/006", "from=resel\nuser=multiple\ntype=message\n");
  Ticket("000000/007", "from=resel\n");  // no type: a message
  dir_.WriteFile("data/users/bob/tickets.list",
                 "000000005=new=no\n000000006=new=yes\n000000007=new=yes\n");
  // Asks for 5 twice and for 8, which is not in the list. Neither stops the deletion of the
  // others.
  auto set = DeleteMessages(root_, "bob", {"5", "5", "6", "7", "8"});
  ASSERT_TRUE(set.has_value());
  // The title counts the ids as passed, repeats and unknown ones included.
  EXPECT_EQ(set->Title, "Delete 5 message(s)");
  EXPECT_EQ(set->Files.at(0).Data, "");
  // Each of the three records goes, but just one directory: ticket 5 was opened by bob and its
  // addressee still needs it, and 6 was sent to several accounts that share it.
  ASSERT_EQ(set->Cmds.size(), 1u);
  EXPECT_EQ(set->Cmds[0].Line(),
            "/bin/rm -rf --one-file-system " + dir_.Path("data/tickets/000000/007"));
  // The reseller's own deletion of bob's ticket removes the directory.
  dir_.WriteFile("data/users/resel/tickets.list", "000000005=new=yes\n");
  EXPECT_EQ(DeleteMessages(root_, "resel", {"5"})->Cmds.size(), 1u);
  // When none of the ids is in the list the call fails, in contrast to the unknown 8 above, which
  // came with known ones.
  EXPECT_TRUE(DeleteMessages(root_, "bob", {"9"}).error().Is(kNotFound));
}

TEST_F(StoreTest, SendMessageTask) {
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back("u" + std::to_string(i));
  // The subject is trimmed while the message keeps its blanks.
  auto set = SendMessage("  Maintenance ", "  keep\nblanks  ", {"b", "a", "c"}, false);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->Title, "Send message: Maintenance");
  ASSERT_EQ(set->Tasks.size(), 1u);
  // Recipients are numbered in the order given and not sorted by name.
  EXPECT_EQ(set->Tasks[0].Get("users"), "select0=b&select1=a&select2=c");
  EXPECT_EQ(set->Tasks[0].Get("message"), "  keep\nblanks  ");
  // The recipient pairs are encoded once more as a single value, so their "=" and "&" become %3D
  // and %26. SendMessage is given no sender, so the line has no requestedby.
  EXPECT_EQ(set->Tasks[0].QueueLine().value(),
            "action=notify&message=++keep%0Ablanks++&subject=Maintenance&users=select0%3Db%"
            "26select1%3Da%26select2%3Dc&value=users\n");
  // The keys are sorted as text, which puts select10 before select2. Code reading the value must
  // not expect numeric order.
  EXPECT_THAT(SendMessage("s", "m", eleven, false)->Tasks[0].Get("users"),
              HasSubstr("select0=u0&select1=u1&select10=u10&select2=u2"));
  // With `all` set the list of names may be empty; without it the same empty list is refused in
  // the next check.
  EXPECT_EQ(SendMessage("s", "m", {}, true)->Tasks[0].Get("users"), "all");
  EXPECT_EQ(SendMessage("s", "m", {}, false).error().message(), "choose at least one user");
  EXPECT_EQ(SendMessage("s", "m", {"B"}, false).error().message(), "invalid username \"B\"");
  EXPECT_EQ(SendMessage("a\rb", "m", {}, true).error().message(), "subject is required");
  EXPECT_EQ(SendMessage("s", " \n", {}, true).error().message(), "message is required");
  EXPECT_EQ(SendMessage("s", std::string("a\0b", 3), {}, true).error().message(),
            "message is required");
}

TEST_F(StoreTest, NotifyRecipientsAndDelivery) {
  // The third argument limits "all" to the users that this account created. The empty name takes
  // the users of the whole tree, and admin and resel are in neither result.
  EXPECT_THAT(NotifyRecipients(root_, "all", "resel").value(), ElementsAre("bob", "dan"));
  EXPECT_THAT(NotifyRecipients(root_, "all", "").value(), ElementsAre("bob", "dan"));
  // The repeated name is taken once, a key that is not a select is ignored, and "B" is dropped
  // because it is not a valid username.
  EXPECT_THAT(NotifyRecipients(root_, "select0=a&select1=a&other=b&select2=B", "").value(),
              ElementsAre("a"));
  // A broken escape fails the whole call, where an invalid name is merely dropped.
  EXPECT_FALSE(NotifyRecipients(root_, "select0=%zz", "").has_value());

  // Here the subject is trimmed and line ends are normalised, as when a ticket is opened.
  auto one = DeliverMessage(root_, "resel", "Resel", " Hi ", "a\r\nb", {"bob"}, kNow);
  ASSERT_TRUE(one.has_value()) << one.error().message();
  EXPECT_EQ(one->Title, "Deliver message: Hi");
  // Just the recipient's list is planned: the sender resel has an account but gets no record of
  // the message.
  EXPECT_THAT(Reasons(*one), ElementsAre("message header", "message body", "next ticket number",
                                         "tickets.list of bob"));
  EXPECT_EQ(Planned(*one, "data/tickets/000000/001/000.conf"),
            "from=resel\nname=Resel\npriority=20\nstatus=open\nsubject=Hi\ntime=1700000000\n"
            "type=message\nuser=bob\n");
  EXPECT_EQ(Planned(*one, "data/tickets/000000/001/000.msg"), "a\nb");
  EXPECT_EQ(Planned(*one, "data/users/bob/tickets.list"), "000000001=new=yes&type=message\n");

  // A recipient without an account is skipped; two or more are "multiple".
  auto many = DeliverMessage(root_, "diradmin", "", "s", "b", {"dan", "ghost", "bob"}, kNow);
  ASSERT_TRUE(many.has_value());
  EXPECT_THAT(Planned(*many, "data/tickets/000000/001/000.conf"), HasSubstr("user=multiple\n"));
  // ghost is left out without an error, and the lists follow in the order in which the recipients
  // were given.
  EXPECT_THAT(Reasons(*many), ElementsAre("message header", "message body", "next ticket number",
                                          "tickets.list of dan", "tickets.list of bob"));
  // Skipping unknown accounts may leave nobody, which is refused in the same way as an empty list.
  EXPECT_EQ(DeliverMessage(root_, "r", "", "s", "b", {"ghost"}, kNow).error().message(),
            "no recipients");
  EXPECT_EQ(DeliverMessage(root_, "r", "", "s", "b", {}, kNow).error().message(), "no recipients");
  // A name that could not be an account at all is an error, where a well-formed but unknown one is
  // just skipped.
  EXPECT_EQ(DeliverMessage(root_, "r", "", "s", "b", {"a b"}, kNow).error().message(),
            "invalid recipient a b");
  EXPECT_EQ(DeliverMessage(root_, "r", "", "\n", "b", {"bob"}, kNow).error().message(),
            "subject is required");
}

}  // namespace
}  // namespace zorvik::support
